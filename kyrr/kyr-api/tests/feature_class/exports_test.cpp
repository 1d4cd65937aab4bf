// The feature class exports against the in-process stand-in over TLS: a feature class's whole
// life, the server's refusals as error kinds, the frame's own failures, values that cannot be
// sent (nothing reaches the server), the requests' bytes and the spans.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kyr3_api/api_error.hpp"
#include "kyr3_api/connection/ffi.hpp"
#include "kyr3_api/feature_api/ffi.hpp"
#include "kyr3_api/feature_class/ffi.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_feature_class.pb.h"
#include "kyr_helper/tracing.hpp"
#include "support/connection_support.hpp"

namespace {

using namespace kyr3_api;
using namespace kyr3_api::feature_class;
using Bytes = std::vector<std::uint8_t>;

// Gives a number as four little-endian bytes, the form in which the codec reads a variant index.
// The frame tests use it to send an index that no enum value has: 12 becomes 0C 00 00 00.
Bytes le32(std::uint32_t v) {
  return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
               static_cast<std::uint8_t>(v >> 24)};
}

// Encodes one value into a buffer of its own, because the exports take each argument as a separate
// pointer and length. A vector starts with an eight-byte count, so even an empty one is sent as
// bytes and not as a null argument.
template <typename T>
Bytes enc(const T& v) {
  Bytes out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::encode(w, v);
  return out;
}

// One result envelope, taken from the buffer an export handed over (the buffer is released).
struct Outcome {
  // The length the export returned. A call that succeeds without a value gives 4, the bare header.
  std::size_t length = 0;
  Bytes bytes;
  std::optional<ApiError> error;

  // Decodes the payload behind the four header bytes. The checks here are non-fatal: a payload
  // that can't be decoded marks the test as failed and yields a default T, so the caller runs on
  // and should assert sizes before it indexes into the result.
  template <typename T>
  T value() const {
    EXPECT_FALSE(error) << (error ? error->message : "");
    kyr_helper::codec::Reader r(bytes.data() + 4, bytes.size() - 4);
    auto v = kyr_helper::codec::decode<T>(r);
    EXPECT_TRUE(v.has_value());
    return v ? *v : T{};
  }
  // A success gives 999, so comparing it with the kind a test expects fails and doesn't pass by
  // chance.
  ErrorKind kind() const { return error ? error->kind : static_cast<ErrorKind>(999); }
  std::string message() const { return error ? error->message : "(success)"; }
};

// Copies the export's buffer and then releases it, so an Outcome owns its bytes and can be kept in
// a table of cases. The buffer comes from the C heap, hence std::free and not delete. The copy has
// to come first; with a null buffer or a length of zero there is nothing to release.
Outcome take(std::size_t length, std::uint8_t* buffer) {
  Outcome o;
  o.length = length;
  o.bytes.assign(buffer, buffer + length);
  if (buffer && length) std::free(buffer);
  // The first header byte tells the two results apart: 1 means an encoded ApiError follows at
  // offset 4, while a success without a value is 00 00 00 00.
  if (o.bytes.size() >= 4 && o.bytes[0] == 1) {
    kyr_helper::codec::Reader r(o.bytes.data() + 4, o.bytes.size() - 4);
    auto e = kyr_helper::codec::decode<ApiError>(r);
    EXPECT_TRUE(e.has_value());
    if (e) o.error = *e;
  }
  return o;
}

// Runs an export and yields its Outcome. The lambda is called on the spot, appends the address of
// the out pointer as the last argument and captures by reference, so client_ and the test's locals
// can be used. Buffers made by enc inside the arguments live until the export has returned, which
// is long enough since the result is handed over in a buffer of its own.
#define CALL(fn, ...)                                                                              \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = fn(__VA_ARGS__, &out_);                                                 \
    return take(n_, out_);                                                                         \
  }()
// Expands to the pointer and length pair of one argument. The expression is evaluated twice, so
// with enc(x) the pointer comes from one temporary and the length from another; this works because
// both encodings are equal. Keep expressions with side effects out of it. Commas inside braces
// need parentheses around them, as in Bytes({1, 0}), or the preprocessor splits them into two
// arguments.
#define ARG(bytes) (bytes).data(), (bytes).size()

// The recorder stores full call paths, so a method's name is put behind this prefix before
// comparing: "add_feature_property" is looked up as "/KyrFeatureClassApi/add_feature_property".
const std::string kPrefix = "/KyrFeatureClassApi/";

// Gives each test its own server and one connected client. The recorded calls and the stored
// classes therefore start afresh, and tests can compare absolute counts.
class FeatureClassExports : public ::testing::Test {
protected:
  // Connects with the test user and trusts the test certificate authority's PEM file. The
  // assertion is fatal, so without a client the test body isn't run.
  void SetUp() override {
    char* error = nullptr;
    client_ = connection::ffi_connect("127.0.0.1", server_.port(), kyr_api_testing::kUser, kyr_api_testing::kPassword,
                                      kyr_api_testing::ca_files().pem.c_str(), &error);
    ASSERT_NE(client_, nullptr) << (error ? error : "");
  }
  // Runs before the fixture's members are destroyed, so the client is released while the server
  // still exists.
  void TearDown() override { kyr3_api::connection::ffi_free_client(client_); }

  // Calls recorded on one method of the service.
  std::size_t calls(const std::string& method) {
    // Refusals before sending are proved with this count: a call that was held back leaves its
    // method's number unchanged.
    std::size_t n = 0;
    for (const auto& c : server_.recorder().calls()) n += c.path == kPrefix + method ? 1 : 0;
    return n;
  }
  template <typename M>
  M last_request(const std::string& method) {
    // Each matching call overwrites the message, so the latest one that carried a message remains.
    // M has to be the request type of that method. If nothing matched, a default message comes
    // back, so compare with a value that differs from the field's default.
    M m;
    for (const auto& c : server_.recorder().calls())
      if (c.path == kPrefix + method && !c.messages.empty()) m.CopyFrom(*c.messages.back());
    return m;
  }

  // Creates a class of type Tin and returns the server's description of it. A refusal fails the
  // test through value(). It sends one create_feature_class request, which tests that count this
  // method have to include.
  FeatureClassDescriptionAbi create(const std::string& name, std::int32_t srs = 4326,
                                    std::vector<NewFeatureAttributeAbi> attributes = {},
                                    std::vector<NewFeaturePropertyAbi> properties = {}) {
    // The export takes its arguments in a fixed order, each as a pair, and the lists that stay
    // empty here are still encoded.
    const auto o = CALL(ffi_create_feature_class2, client_, ARG(enc(name)), ARG(enc(std::int32_t{3})),
                        ARG(enc(srs)), ARG(enc(FeatureTypeAbi::Tin)), ARG(enc(attributes)), ARG(enc(properties)),
                        ARG(enc(std::int32_t{0})), ARG(enc(std::vector<FeatureClassTagAbi>{})),
                        ARG(enc(std::vector<SubFeatureDefinitionAbi>{})));
    return o.value<FeatureClassDescriptionAbi>();
  }

  // SetUp asks for the port straight away, so the server has to be listening once it is
  // constructed.
  kyr_api_testing::AuthServer server_;
  KyrClient* client_ = nullptr;
};

// The steps build on each other: the aliases need the attribute and the property, the lookup needs
// the rename, and the deletion at the end needs the protection lifted. A step can't be moved
// without checking those after it.
TEST_F(FeatureClassExports, FeatureClassLifeFromCreationToDeletion) {
  const auto fc = create("wells", 4326, {NewFeatureAttributeAbi{"depth", AttributeDataTypeAbi::Float, {}, {}}});
  EXPECT_EQ(fc.name, "wells");
  EXPECT_EQ(fc.feature_type, FeatureTypeAbi::Tin);
  EXPECT_EQ(fc.srs.code, "4326");
  ASSERT_EQ(fc.object_attributes.size(), 1u);
  const Bytes id = enc(fc.id);

  // Describe: the full model holds it.
  auto model = CALL(ffi_reset_full_model2, client_).value<std::vector<FeatureClassDataAbi>>();
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(model.size(), 1u);
  // Compares the whole description, so a field that the creation and the listing report
  // differently shows up here.
  EXPECT_EQ(model[0].feature_class_description, fc);

  const auto attr = CALL(ffi_add_feature_attribute2, client_, ARG(id),
                         ARG(enc(NewFeatureAttributeAbi{"rock", AttributeDataTypeAbi::String, {}, {}})))
                        .value<FeatureAttributeAbi>();
  EXPECT_EQ(attr.name, "rock");
  const auto prop = CALL(ffi_add_feature_property2, client_, ARG(id),
                         ARG(enc(NewFeaturePropertyAbi{"flags", PropertyDataTypeAbi::VecBool, 4,
                                                       FeaturePropertyKindAbi::Primitive, {}})))
                        .value<FeaturePropertyAbi>();
  EXPECT_EQ(prop.dtype, PropertyDataTypeAbi::VecBool);
  // Checks the number in the request itself. VecBool travels as 7, and the decoded answer alone
  // wouldn't reveal a number that was wrong in the same way in both directions.
  EXPECT_EQ(last_request<::AddFeaturePropertyRequest>("add_feature_property").property().dtype(), 7);

  // An attribute can be named in two ways, by name and class id as here or by its own id as for
  // the property below. The alias that comes back carries attr.id, which shows that the name was
  // resolved to the attribute added above.
  const FeatureAttributeIdentifierAbi by_name = kyr3_api::AttributeNameAndId{"rock", fc.id, std::nullopt};
  const auto alias = CALL(ffi_create_update_feature_attribute_alias2, client_, ARG(enc(by_name)), ARG(enc(std::string("Gestein"))),
                          ARG(enc(WebAccessLevelAbi::Partner)), ARG(enc(true)))
                         .value<AttributeAliasAbi>();
  EXPECT_EQ(alias, (AttributeAliasAbi{attr.id, "Gestein", WebAccessLevelAbi::Partner, true}));
  const FeaturePropertyIdentifierAbi prop_id = FeatureItemIdAbi{prop.id};
  // The result is dropped here; the listing that follows shows whether the alias was stored.
  CALL(ffi_create_update_feature_property_alias2, client_, ARG(enc(prop_id)), ARG(enc(std::string("Marken"))),
       ARG(enc(WebAccessLevelAbi::Private)));
  const auto listed = CALL(ffi_list_feature_property_aliases2, client_, ARG(id)).value<std::vector<PropertyAliasAbi>>();
  EXPECT_EQ(listed, (std::vector{PropertyAliasAbi{prop.id, "Marken", WebAccessLevelAbi::Private}}));

  const auto renamed = CALL(ffi_rename_feature_class2, client_, ARG(id), ARG(enc(std::string(" boreholes "))));
  EXPECT_EQ(renamed.value<std::string>(), "boreholes"); // the server's name, not the one sent
  // Looks the attribute up under the class's new name, which works only if the server has stored
  // the rename. The id has to be the one given when the attribute was added.
  const auto resolved = CALL(ffi_resolve_feature_attribute_by_name2, client_, ARG(enc(std::string("boreholes"))),
                             ARG(enc(std::string("rock"))), ARG(enc(std::string())))
                            .value<FeatureAttributeAbi>();
  EXPECT_EQ(resolved.id, attr.id);

  // The whole envelope is compared: a success without a value is the header alone, four zero
  // bytes.
  EXPECT_EQ(CALL(ffi_protect_feature_class2, client_, ARG(id)).bytes, (Bytes{0, 0, 0, 0}));
  // A protected class can't be deleted. The model is read again afterwards to show that the
  // refused deletion left the class and both aliases in place.
  const auto refused = CALL(ffi_delete_feature_class2, client_, ARG(id));
  EXPECT_EQ(refused.kind(), ErrorKind::AccessDenied) << refused.message();
  model = CALL(ffi_reset_full_model2, client_).value<std::vector<FeatureClassDataAbi>>();
  ASSERT_EQ(model.size(), 1u);
  EXPECT_TRUE(model[0].feature_class_description.is_protected);
  EXPECT_EQ(model[0].attribute_aliases.size(), 1u);
  EXPECT_EQ(model[0].property_aliases.size(), 1u);

  // Lifting the protection has to come first, since the same deletion was refused with
  // AccessDenied a few lines up.
  EXPECT_EQ(CALL(ffi_deprotect_feature_class2, client_, ARG(id)).length, 4u);
  EXPECT_EQ(CALL(ffi_delete_feature_class2, client_, ARG(id)).bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_TRUE(CALL(ffi_reset_full_model2, client_).value<std::vector<FeatureClassDataAbi>>().empty());
}

// A name too long for any listing to carry is refused before it is sent, in the class itself and
// in its attributes; the class listing goes on working. The stand-in refuses what slips past.
TEST_F(FeatureClassExports, OverLongNamesAreRefusedBeforeSending) {
  const auto fc = create("kept");
  // Two sizes beyond the limit of 65,536 bytes: 16 << 20 is 16,777,216 bytes, far above it, and
  // 65,537 is one byte above it.
  const std::string huge(16u << 20, 'n');
  const std::string just_over(65537, 'n');
  struct Case {
    const char* what;
    Outcome outcome;
  };
  // The calls run while this array is being filled, in the order written. When the loop starts,
  // every outcome is already there, and the counts below cover all three calls.
  const Case cases[] = {
      {"class name", CALL(ffi_create_feature_class2, client_, ARG(enc(huge)), ARG(enc(std::int32_t{3})),
                          ARG(enc(std::int32_t{4326})), ARG(enc(FeatureTypeAbi::Tin)),
                          ARG(enc(std::vector<NewFeatureAttributeAbi>{})), ARG(enc(std::vector<NewFeaturePropertyAbi>{})),
                          ARG(enc(std::int32_t{0})), ARG(enc(std::vector<FeatureClassTagAbi>{})),
                          ARG(enc(std::vector<SubFeatureDefinitionAbi>{})))},
      {"attribute name", CALL(ffi_create_feature_class2, client_, ARG(enc(std::string("c"))), ARG(enc(std::int32_t{3})),
                              ARG(enc(std::int32_t{4326})), ARG(enc(FeatureTypeAbi::Tin)),
                              ARG(enc(std::vector{NewFeatureAttributeAbi{just_over, AttributeDataTypeAbi::Int, {}, {}}})),
                              ARG(enc(std::vector<NewFeaturePropertyAbi>{})), ARG(enc(std::int32_t{0})),
                              ARG(enc(std::vector<FeatureClassTagAbi>{})), ARG(enc(std::vector<SubFeatureDefinitionAbi>{})))},
      {"rename", CALL(ffi_rename_feature_class2, client_, ARG(enc(fc.id)), ARG(enc(just_over)))},
  };
  for (const auto& c : cases) {
    // Fatal and labelled with the case, so a name that was accepted stops the test here instead of
    // giving a confusing message mismatch.
    ASSERT_TRUE(c.outcome.error) << c.what;
    EXPECT_NE(c.outcome.message().find("at most 65536 bytes"), std::string::npos) << c.what << ": " << c.outcome.message();
  }
  EXPECT_EQ(calls("create_feature_class"), 1u); // only the class that was kept
  EXPECT_EQ(calls("rename_feature_class"), 0u);
  // Reads the listing after the refusals: the class made first has to be the one entry, which also
  // shows that the connection still works.
  const auto model = CALL(ffi_reset_full_model2, client_).value<std::vector<FeatureClassDataAbi>>();
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(model[0].feature_class_description.name, "kept");

}

// A class name holding a NUL byte (where a C caller's copy of it would end) is refused before it
// is sent wherever a class is named: its creation, a rename, a snapshot, a selection copy and a
// change of owner; an empty one too, but in a change of owner, where no name keeps the class's own;
// one of blanks alone everywhere.
TEST_F(FeatureClassExports, ClassNamesWithANulByteEmptyOrBlankAreRefusedBeforeSending) {
  const auto fc = create("kept");
  const Bytes id = enc(fc.id);
  using Call = std::function<Outcome(const std::string&)>;
  // One export and how it treats names. The call is kept as a function because each case is run
  // with several names, and the argument is the label that its error message has to contain. With
  // empty_taken set, the check for an empty name is skipped in the loop.
  struct Case {
    const char* argument;
    Call call;
    bool empty_taken;
  };
  // The order matters: the change of owner is called again below as cases[4], so a case inserted
  // before it shifts that index.
  const Case cases[] = {
      {"feature class name",
       [&](const std::string& name) {
         return CALL(ffi_create_feature_class2, client_, ARG(enc(name)), ARG(enc(std::int32_t{3})),
                     ARG(enc(std::int32_t{4326})), ARG(enc(FeatureTypeAbi::Tin)),
                     ARG(enc(std::vector<NewFeatureAttributeAbi>{})), ARG(enc(std::vector<NewFeaturePropertyAbi>{})),
                     ARG(enc(std::int32_t{0})), ARG(enc(std::vector<FeatureClassTagAbi>{})),
                     ARG(enc(std::vector<SubFeatureDefinitionAbi>{})));
       },
       false},
      {"new feature class name",
       [&](const std::string& name) { return CALL(ffi_rename_feature_class2, client_, ARG(id), ARG(enc(name))); }, false},
      {"snapshot's feature class name",
       [&](const std::string& name) {
         // The second text is a plain "note", so the class name is the one argument that can cause
         // the refusal.
         return CALL(ffi_create_feature_class_snapshot2, client_, ARG(enc(name)), ARG(enc(std::string("note"))),
                     ARG(enc(std::int32_t{3})), ARG(id));
       },
       false},
      {"copy's feature class name",
       [&](const std::string& name) {
         // This export belongs to the feature API but sends the same method as the snapshot,
         // create_feature_class_snapshot. One count below therefore covers both.
         return CALL(feature_api::ffi_copy_feature_selection2, client_, ARG(enc(name)), ARG(enc(std::string())),
                     ARG(enc(std::uint32_t{3})), ARG(enc(std::vector<std::int64_t>{1})),
                     ARG(enc(std::optional<AreaLimiterAbi>{})));
       },
       false},
      {"new feature class name",
       [&](const std::string& name) {
         return CALL(ffi_chown_feature_class2, client_, ARG(id), ARG(enc(std::int32_t{3})), ARG(enc(name)));
       },
       true},
  };
  // The length has to be given. Built from the literal alone, the string would end at the NUL byte
  // and hold just "ke"; with 5 it holds k, e, NUL, p, t, so the NUL is at index 2, as the message
  // says.
  const std::string nul("ke\0pt", 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(c.call(nul).message(), fmt::format("The {} holds a NUL byte at index 2 of its 5 bytes; a name sent "
                                                 "to the server may not hold one",
                                                 c.argument));
    // The change of owner is left out here because it accepts an empty name; that call is made
    // after the counts have been checked.
    if (!c.empty_taken) {
      EXPECT_EQ(c.call("").message(),
                fmt::format("The {} is empty; what is sent to the server needs a name", c.argument));
    }
    // Blanks alone are no name, also where an empty one keeps the class's own: ASCII blanks, the
    // other Unicode ones (no-break and ideographic spaces) and zero-width characters, alone or mixed.
    for (const std::string blank : {"   ", "\t\n", "\u00a0", "\u3000", "\u200b", " \u00a0\t", "\u2060\ufeff\u00ad"}) {
      EXPECT_EQ(c.call(blank).message(),
                fmt::format("The {} holds only blanks; what is sent to the server needs a name", c.argument));
    }
  }
  // The one creation is that of "kept" at the start of the test.
  EXPECT_EQ(calls("create_feature_class"), 1u);
  EXPECT_EQ(calls("rename_feature_class"), 0u);
  EXPECT_EQ(calls("create_feature_class_snapshot"), 0u);
  // Has to be checked before the change of owner below, which does send a request and would raise
  // this count to 1.
  EXPECT_EQ(calls("chown_feature_class"), 0u);
  // Without a name, a change of owner keeps the class's name.
  EXPECT_FALSE(cases[4].call("").error);
  const auto model = CALL(ffi_reset_full_model2, client_).value<std::vector<FeatureClassDataAbi>>();
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(model[0].feature_class_description.name, "kept");
  // The owner is the 3 passed to the change of owner, while the name above stayed "kept".
  EXPECT_EQ(model[0].feature_class_description.owner.id, 3);
}

// Every other name and text of the class exports that holds a NUL byte is refused before it is
// sent, naming the argument: an attribute's name in a creation and an addition, an attribute's
// new name, a snapshot's and a copy's second text; and, through the one check of every request,
// any text no export checks itself (the resolve's names). Empty and blank ones go as the caller
// gave them.
TEST_F(FeatureClassExports, NamesAndTextsWithANulByteAreRefusedBeforeSending) {
  const auto fc = create("kept", 4326, {NewFeatureAttributeAbi{"depth", AttributeDataTypeAbi::Int, {}, {}}});
  const Bytes id = enc(fc.id);
  // Identifies the attribute by id and not by name, so the identifier stays valid while the rename
  // case gives the attribute other names.
  const FeatureAttributeIdentifierAbi depth = FeatureItemIdAbi{fc.object_attributes.at(0).id};
  const auto attribute = [](const std::string& name) { return NewFeatureAttributeAbi{name, AttributeDataTypeAbi::Int, {}, {}}; };
  using Call = std::function<Outcome(const std::string&)>;
  // A case without an argument label is one where the export makes no check of its own. Its
  // message then comes from the check on the finished request and names the request's field and
  // type.
  struct Case {
    const char* argument;
    const char* method;
    Call call;
    bool blank_taken; // an empty and a blank text are sent
  };
  const Case cases[] = {
      {"attribute name", "create_feature_class",
       [&](const std::string& text) {
         // The text goes into the second attribute, behind a valid one, so a check that looked
         // only at the first list element would fail this case.
         return CALL(ffi_create_feature_class2, client_, ARG(enc(std::string("other"))), ARG(enc(std::int32_t{3})),
                     ARG(enc(std::int32_t{4326})), ARG(enc(FeatureTypeAbi::Tin)),
                     ARG(enc(std::vector{attribute("a"), attribute(text)})), ARG(enc(std::vector<NewFeaturePropertyAbi>{})),
                     ARG(enc(std::int32_t{0})), ARG(enc(std::vector<FeatureClassTagAbi>{})),
                     ARG(enc(std::vector<SubFeatureDefinitionAbi>{})));
       },
       false},
      {"attribute name", "add_feature_attribute",
       [&](const std::string& text) { return CALL(ffi_add_feature_attribute2, client_, ARG(id), ARG(enc(attribute(text)))); },
       false},
      {"new attribute name", "rename_feature_attribute",
       [&](const std::string& text) { return CALL(ffi_rename_feature_attribute2, client_, ARG(enc(depth)), ARG(enc(text))); },
       true},
      {"snapshot's second text", "create_feature_class_snapshot",
       [&](const std::string& text) {
         return CALL(ffi_create_feature_class_snapshot2, client_, ARG(enc(std::string("snap"))), ARG(enc(text)),
                     ARG(enc(std::int32_t{3})), ARG(id));
       },
       true},
      {"copy's second text", "create_feature_class_snapshot",
       [&](const std::string& text) {
         return CALL(feature_api::ffi_copy_feature_selection2, client_, ARG(enc(std::string("copy"))), ARG(enc(text)),
                     ARG(enc(std::uint32_t{3})), ARG(enc(std::vector<std::int64_t>{})),
                     ARG(enc(std::optional<AreaLimiterAbi>{})));
       },
       true},
      {nullptr, "resolve_feature_attribute_by_name",
       [&](const std::string& text) {
         // Only the third name varies. The message expected for this case names the field
         // sub_feature_kind for that reason.
         return CALL(ffi_resolve_feature_attribute_by_name2, client_, ARG(enc(std::string("kept"))),
                     ARG(enc(std::string("depth"))), ARG(enc(text)));
       },
       true},
  };
  const std::string nul("ke\0pt", 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Taken anew for each case, because the snapshot and the copy share one method and the earlier
    // case has already added calls to it. An absolute number would depend on the order of the
    // cases.
    const std::size_t before = calls(c.method);
    const std::string want =
        c.argument ? fmt::format("The {} holds a NUL byte at index 2 of its 5 bytes; a name sent to the server may not hold one",
                                 c.argument)
                   : "The text `sub_feature_kind` of ResolveFeatureAttributeByNameRequest holds a NUL byte at index 2 of "
                     "its 5 bytes; a name or text sent to the server may not hold one";
    EXPECT_EQ(c.call(nul).message(), want);
    EXPECT_EQ(calls(c.method), before) << "sent";
    if (c.blank_taken)
      for (const std::string text : {"", " ", "\u3000"}) {
        // The outcome is ignored on purpose: what counts is that the request reached the server,
        // whether or not the server accepts the text.
        c.call(text);
        EXPECT_GT(calls(c.method), before) << "not sent: '" << text << "'";
      }
  }
  // The class keeps its one attribute, with no NUL byte in its name, and no class "other" was made.
  const auto model = CALL(ffi_reset_full_model2, client_).value<std::vector<FeatureClassDataAbi>>();
  // The snapshot and copy cases may have added classes, so the original one is found by its id and
  // not by its position. Its attribute may have been renamed to a blank text by then, so the test
  // checks the number of attributes and the absence of a NUL byte, not the name.
  for (const auto& m : model) {
    EXPECT_NE(m.feature_class_description.name, "other");
    if (m.feature_class_description.id != fc.id) continue;
    ASSERT_EQ(m.feature_class_description.object_attributes.size(), 1u);
    EXPECT_EQ(m.feature_class_description.object_attributes[0].name.find('\0'), std::string::npos);
  }
}

// The limit itself: a class name or a property name of 65,536 bytes is sent and listed back
// whole, one byte more is refused before it is sent.
TEST_F(FeatureClassExports, TextsOfTheLimitAreTakenOneByteMoreIsRefused) {
  struct Case {
    const char* what;
    std::size_t bytes;
    bool taken;
  };
  const Case cases[] = {{"class name", 65536, true},    {"class name", 65537, false},
                        {"property name", 65536, true}, {"property name", 65537, false}};
  // Counts the creations that should have reached the server. Over the four cases it goes 1, 1, 2,
  // 2, and the loop compares it with the recorder after each one, so a refused text that was sent
  // shows up at the case that sent it.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    const bool class_name = std::string_view(c.what) == "class name";
    const std::string text(c.bytes, class_name ? 'c' : 'p');
    const std::vector<NewFeaturePropertyAbi> properties =
        class_name ? std::vector<NewFeaturePropertyAbi>{}
                   : std::vector{NewFeaturePropertyAbi{text, PropertyDataTypeAbi::Float64, 1, FeaturePropertyKindAbi::Vertex, {}}};
    // In the property cases the class has the short name "props", so a refusal can come only from
    // the property's name.
    const auto o = CALL(ffi_create_feature_class2, client_, ARG(enc(class_name ? text : std::string("props"))),
                        ARG(enc(std::int32_t{3})), ARG(enc(std::int32_t{4326})), ARG(enc(FeatureTypeAbi::Tin)),
                        ARG(enc(std::vector<NewFeatureAttributeAbi>{})), ARG(enc(properties)), ARG(enc(std::int32_t{0})),
                        ARG(enc(std::vector<FeatureClassTagAbi>{})), ARG(enc(std::vector<SubFeatureDefinitionAbi>{})));
    if (c.taken) {
      ++sent;
      const auto fc = o.value<FeatureClassDescriptionAbi>();
      if (class_name) {
        EXPECT_EQ(fc.name.size(), c.bytes) << c.what;
      } else {
        // Fatal, because the next line reads the first property.
        ASSERT_EQ(fc.simplex_properties.size(), 1u) << c.what;
        EXPECT_EQ(fc.simplex_properties[0].name.size(), c.bytes) << c.what;
      }
    } else {
      ASSERT_TRUE(o.error) << c.what << " of " << c.bytes << " bytes";
      EXPECT_NE(o.message().find("at most 65536 bytes"), std::string::npos) << c.what << ": " << o.message();
    }
    EXPECT_EQ(calls("create_feature_class"), sent) << c.what << " of " << c.bytes << " bytes";
  }
  // Two classes remain, one for each text that was exactly at the limit.
  EXPECT_EQ(CALL(ffi_reset_full_model2, client_).value<std::vector<FeatureClassDataAbi>>().size(), 2u);
}

TEST_F(FeatureClassExports, AttributesPropertiesAliasesAndSnapshots) {
  const auto fc = create("faults", 25832, {}, {NewFeaturePropertyAbi{"dip", PropertyDataTypeAbi::Float64, 8,
                                                                     FeaturePropertyKindAbi::Vertex, {}}});
  const Bytes id = enc(fc.id);
  // An attribute of type Constrained has to bring this table data along; without it the export
  // refuses the call before anything is sent.
  const NewConstrainedAttributeDataAbi table{TableDescriptionAbi{"rocks", "geo", 1, "key", AttributeDataTypeAbi::Int},
                                             {NewConstrainedColumnAbi{"hex", AdditionalConstrainedInfoAbi::ColorHex}}};
  // The last field, "log", places the attribute in a sub-feature. That is why its alias appears
  // further down in a group of that kind and not in the plain list.
  const auto attr = CALL(ffi_add_feature_attribute2, client_, ARG(id),
                         ARG(enc(NewFeatureAttributeAbi{"rock", AttributeDataTypeAbi::Constrained, table, std::string("log")})))
                        .value<FeatureAttributeAbi>();
  ASSERT_TRUE(attr.constrained_data);
  EXPECT_EQ(attr.constrained_data->table.table_name, "rocks");
  EXPECT_EQ(attr.constrained_data->columns.at(0).info, AdditionalConstrainedInfoAbi::ColorHex);

  // The id outlives the rename below, so this one identifier serves up to the deletion at the end.
  const FeatureAttributeIdentifierAbi by_id = FeatureItemIdAbi{attr.id};
  // An empty optional removes the constraint. Besides the result, the request is checked: the
  // field has to be absent from it, which is not the same as a field that is set but has no
  // content.
  const auto updated = CALL(ffi_update_constraint_feature_attribute2, client_, ARG(enc(by_id)),
                            ARG(enc(std::optional<NewConstrainedAttributeDataAbi>{})))
                           .value<FeatureAttributeAbi>();
  EXPECT_FALSE(updated.constrained_data);
  EXPECT_FALSE(last_request<::UpdateConstrainedFeatureAttributeRequest>("update_constrained_feature_attribute")
                   .has_constrained_data());
  EXPECT_EQ(CALL(ffi_rename_feature_attribute2, client_, ARG(enc(by_id)), ARG(enc(std::string("lithology"))))
                .value<FeatureAttributeAbi>()
                .name,
            "lithology");

  // An alias of a sub-feature attribute is listed in its kind's group.
  CALL(ffi_create_update_feature_attribute_alias2, client_, ARG(enc(by_id)), ARG(enc(std::string("L"))),
       ARG(enc(WebAccessLevelAbi::Public)), ARG(enc(false)));
  const auto aliases = CALL(ffi_list_feature_attribute_aliases2, client_, ARG(id)).value<AttributeAliasesAbi>();
  // The class's one attribute belongs to a sub-feature, so the plain list stays empty.
  EXPECT_TRUE(aliases.aliases.empty());
  ASSERT_EQ(aliases.subfeature_aliases.size(), 1u);
  EXPECT_EQ(aliases.subfeature_aliases[0].subfeature_kind, "log");
  // The flag is the same false with which the alias was created, and the drop below passes it as
  // well.
  EXPECT_EQ(CALL(ffi_get_feature_attribute_alias2, client_, ARG(enc(by_id)), ARG(enc(false))).value<AttributeAliasAbi>().alias, "L");
  EXPECT_EQ(CALL(ffi_drop_feature_attribute_alias2, client_, ARG(enc(by_id)), ARG(enc(false))).length, 4u);

  // Names the property by its name at this point. After the rename it no longer matches anything,
  // and the test uses that near its end.
  const FeaturePropertyIdentifierAbi dip = kyr3_api::PropertyNameAndId{"dip", fc.id};
  EXPECT_EQ(CALL(ffi_rename_feature_property2, client_, ARG(enc(dip)), ARG(enc(std::string("dip angle"))))
                .value<FeaturePropertyAbi>()
                .name,
            "dip angle");

  // The 8 passed here comes back as the copy's owner, and the copy gets an id of its own.
  const auto copy = CALL(ffi_create_feature_class_snapshot2, client_, ARG(enc(std::string("faults v2"))),
                         ARG(enc(std::string("note"))), ARG(enc(std::int32_t{8})), ARG(id))
                        .value<FeatureClassDescriptionAbi>();
  EXPECT_NE(copy.id, fc.id);
  EXPECT_EQ(copy.owner.id, 8);
  // Looks at what the caller doesn't see: the export sets from_feature_class itself, and the
  // second text travels as extra_text.
  const auto snap = last_request<::CreateFeatureClassSnapshotRequest>("create_feature_class_snapshot");
  EXPECT_TRUE(snap.from_feature_class());
  EXPECT_EQ(snap.extra_text(), "note");

  EXPECT_EQ(CALL(ffi_change_feature_class_srs2, client_, ARG(id), ARG(enc(std::int32_t{4326}))).length, 4u);
  EXPECT_EQ(CALL(ffi_change_feature_class_srs_without_transformations, client_, ARG(id), ARG(enc(std::int32_t{25832}))).length, 4u);
  EXPECT_EQ(last_request<::ChangeFeatureClassSrsRequest>("change_feature_class_srs").feature_class_id(), fc.id);
  // A negative owner id is passed through as it is; the request has to hold -1.
  EXPECT_EQ(CALL(ffi_chown_feature_class2, client_, ARG(id), ARG(enc(std::int32_t{-1})), ARG(enc(std::string("x")))).length, 4u);
  EXPECT_EQ(last_request<::ChownFeatureClassRequest>("chown_feature_class").owner_id(), -1);
  EXPECT_EQ(CALL(ffi_change_feature_class_tag2, client_, ARG(id),
                 ARG(enc(std::vector{FeatureClassTagAbi::SHPCollection, FeatureClassTagAbi::TexturedGeometry})))
                .length,
            4u);
  const auto tag_request = last_request<::ChangeFeatureClassTagRequest>("change_feature_class_tag");
  // The numbers in the request aren't the codec's variant indexes, which stay below 3:
  // SHPCollection goes out as 5 and TexturedGeometry as 3. The caller's order is kept.
  EXPECT_EQ(std::vector<int>(tag_request.tags().begin(), tag_request.tags().end()), (std::vector<int>{5, 3}));

  // The feature is put straight into the server's state, since nothing in this test creates one
  // through an export.
  server_.state().add_feature("well 1", fc.id, 1, 0);
  const auto features =
      CALL(ffi_setup_feature_class_widget2, client_, ARG(id)).value<std::vector<FeatureWithSubgeometriesAbi>>();
  ASSERT_EQ(features.size(), 1u);
  EXPECT_EQ(features[0].feature_description.name, "well 1");
  EXPECT_EQ(features[0].feature_description.bbox.w.w, 1.0);

  // The deletion needs the new name. Repeating it with the old identifier gives PropertyNotFound,
  // as no property of that name is left in the class.
  const FeaturePropertyIdentifierAbi renamed_dip = kyr3_api::PropertyNameAndId{"dip angle", fc.id};
  EXPECT_EQ(CALL(ffi_delete_feature_property2, client_, ARG(enc(renamed_dip))).length, 4u);
  EXPECT_EQ(CALL(ffi_delete_feature_property2, client_, ARG(enc(dip))).kind(), ErrorKind::PropertyNotFound);
  EXPECT_EQ(CALL(ffi_delete_feature_attribute2, client_, ARG(enc(by_id))).length, 4u);
}

// The refused calls name either an object that doesn't exist or an existing one with a bad value,
// so that each refusal has one cause.
TEST_F(FeatureClassExports, ServerRefusalsBecomeTheirErrorKinds) {
  const Bytes missing = enc(std::int64_t{999});
  const FeatureAttributeIdentifierAbi no_attr = FeatureItemIdAbi{999};
  const FeaturePropertyIdentifierAbi no_prop = FeatureItemIdAbi{999};
  const auto fc = create("aliases");
  // The property and the attribute are created without aliases. The alias cases below then find
  // their target and fail on the missing alias, not on a missing attribute or property.
  CALL(ffi_add_feature_property2, client_, ARG(enc(fc.id)),
       ARG(enc(NewFeaturePropertyAbi{"p", PropertyDataTypeAbi::Int, 8, FeaturePropertyKindAbi::Vertex, {}})));
  CALL(ffi_add_feature_attribute2, client_, ARG(enc(fc.id)), ARG(enc(NewFeatureAttributeAbi{"a", AttributeDataTypeAbi::Int, {}, {}})));
  const FeatureAttributeIdentifierAbi attr = kyr3_api::AttributeNameAndId{"a", fc.id, std::nullopt};
  const FeaturePropertyIdentifierAbi p = kyr3_api::PropertyNameAndId{"p", fc.id};

  struct Case {
    const char* name;
    Outcome outcome;
    ErrorKind kind;
  };
  // The calls run while the vector is being built, before the loop looks at the first outcome. The
  // SRS case uses the existing class with -5, so the class can't be what is refused.
  const std::vector<Case> cases = {
      {"delete", CALL(ffi_delete_feature_class2, client_, ARG(missing)), ErrorKind::FeatureClassNotFound},
      {"rename", CALL(ffi_rename_feature_class2, client_, ARG(missing), ARG(enc(std::string("x")))), ErrorKind::FeatureClassNotFound},
      {"srs", CALL(ffi_change_feature_class_srs2, client_, ARG(enc(fc.id)), ARG(enc(std::int32_t{-5}))), ErrorKind::SrsNotFound},
      {"create srs", CALL(ffi_create_feature_class2, client_, ARG(enc(std::string("c"))), ARG(enc(std::int32_t{1})),
                          ARG(enc(std::int32_t{77})), ARG(enc(FeatureTypeAbi::PointSet)),
                          ARG(enc(std::vector<NewFeatureAttributeAbi>{})), ARG(enc(std::vector<NewFeaturePropertyAbi>{})),
                          ARG(enc(std::int32_t{0})), ARG(enc(std::vector<FeatureClassTagAbi>{})),
                          ARG(enc(std::vector<SubFeatureDefinitionAbi>{}))),
       ErrorKind::SrsNotFound},
      {"widget", CALL(ffi_setup_feature_class_widget2, client_, ARG(missing)), ErrorKind::FeatureClassNotFound},
      {"attribute", CALL(ffi_rename_feature_attribute2, client_, ARG(enc(no_attr)), ARG(enc(std::string("x")))), ErrorKind::AttributeNotFound},
      {"property", CALL(ffi_delete_feature_property2, client_, ARG(enc(no_prop))), ErrorKind::PropertyNotFound},
      {"attribute alias", CALL(ffi_get_feature_attribute_alias2, client_, ARG(enc(attr)), ARG(enc(false))),
       ErrorKind::FeatureAttributeAliasNotFound},
      {"property alias", CALL(ffi_drop_feature_property_alias2, client_, ARG(enc(p))), ErrorKind::FeaturePropertyAliasNotFound},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome.kind(), c.kind) << c.name << ": " << c.outcome.message();
    EXPECT_FALSE(c.outcome.message().empty()) << c.name;
  }

  // A refused stream gives its error and no list.
  kyr_storage_server::CallScript script;
  // Makes the server refuse the next listing with a prepared error. The export has to pass on both
  // parts, the kind as AccessDenied and the text unchanged.
  script.refusal = kyr_storage_server::Refusal{7, "no model for you", "\"AccessDenied\"", 0};
  server_.state().set_script(kPrefix + "reset_full_model", script);
  const auto stream = CALL(ffi_reset_full_model2, client_);
  EXPECT_EQ(stream.kind(), ErrorKind::AccessDenied);
  EXPECT_EQ(stream.message(), "no model for you");
}

TEST_F(FeatureClassExports, FrameFailuresSendNothing) {
  // An id takes eight bytes: seven is one byte short, and nine is the id 1 followed by a surplus
  // byte. The surplus byte goes with the null handle, and the handle is what gets reported.
  const Bytes seven(7, 0), nine = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  struct Case {
    const char* name;
    Outcome outcome;
    std::string message;
  };
  // Has to come before the count below, because this creation does reach the server.
  const auto fc = create("frame");
  const std::size_t before = server_.recorder().calls().size();
  // The messages follow from the bytes. An id of seven bytes lacks 1, and a null pointer counts as
  // no input whatever its length, so 8 are missing. The tag list holds the count 1 and then index
  // 3, where 0 to 2 are allowed. For the feature type 12, the arguments after it are null, yet the
  // error is the one of the type, the first bad argument.
  const std::vector<Case> cases = {
      {"null handle", CALL(ffi_delete_feature_class2, nullptr, ARG(nine)), "This pointer is null"},
      {"short id", CALL(ffi_delete_feature_class2, client_, ARG(seven)),
       "KyrRecord decode Error: unexpected end of input: 1 more bytes needed"},
      {"null id", CALL(ffi_protect_feature_class2, client_, nullptr, 8),
       "KyrRecord decode Error: unexpected end of input: 8 more bytes needed"},
      {"tag index", CALL(ffi_change_feature_class_tag2, client_, ARG(enc(fc.id)), ARG(Bytes({1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}))),
       "KyrRecord decode Error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"feature type", CALL(ffi_create_feature_class2, client_, ARG(enc(std::string("c"))), ARG(enc(std::int32_t{1})),
                            ARG(enc(std::int32_t{4326})), ARG(le32(12)), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
       "KyrRecord decode Error: invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {"flag byte", CALL(ffi_get_feature_attribute_alias2, client_, ARG(enc(FeatureAttributeIdentifierAbi{FeatureItemIdAbi{1}})),
                         ARG(Bytes{2})),
       "KyrRecord decode Error: invalid boolean value: 2 (expected 0 or 1)"},
      {"level", CALL(ffi_create_update_feature_property_alias2, client_, ARG(enc(FeaturePropertyIdentifierAbi{FeatureItemIdAbi{1}})),
                     ARG(enc(std::string("a"))), ARG(le32(3))),
       "KyrRecord decode Error: invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"unknown tag", CALL(ffi_change_feature_class_tag2, client_, ARG(enc(fc.id)),
                           ARG(enc(std::vector{FeatureClassTagAbi::TexturedGeometry, FeatureClassTagAbi::Unknown}))),
       "Panic: 'Sending a Unknown value is not supported'"},
      {"unknown kind", CALL(ffi_add_feature_property2, client_, ARG(enc(fc.id)),
                            ARG(enc(NewFeaturePropertyAbi{"p", PropertyDataTypeAbi::Int, 1, FeaturePropertyKindAbi::Unknown, {}}))),
       "Panic: 'Sending a Unknown value is not supported'"},
      {"unknown type", CALL(ffi_create_feature_class2, client_, ARG(enc(std::string("c"))), ARG(enc(std::int32_t{1})),
                            ARG(enc(std::int32_t{4326})), ARG(enc(FeatureTypeAbi::Unknown)),
                            ARG(enc(std::vector<NewFeatureAttributeAbi>{})), ARG(enc(std::vector<NewFeaturePropertyAbi>{})),
                            ARG(enc(std::int32_t{0})), ARG(enc(std::vector<FeatureClassTagAbi>{})),
                            ARG(enc(std::vector<SubFeatureDefinitionAbi>{}))),
       "Panic: 'Sending a Unknown value is not supported'"},
      {"constrained without data",
       CALL(ffi_add_feature_attribute2, client_, ARG(enc(fc.id)),
            ARG(enc(NewFeatureAttributeAbi{"c", AttributeDataTypeAbi::Constrained, {}, {}}))),
       "Attribute datatype is Constrained but no constrained data set"},
  };
  // These failures share the kind Internal, so only the full message tells them apart. An Unknown
  // value is a valid index and passes the decoding; it is refused afterwards, when the request is
  // built, which is why its message has no decode prefix.
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome.kind(), ErrorKind::Internal) << c.name;
    EXPECT_EQ(c.outcome.message(), c.message) << c.name;
  }
  // Compares the calls of all methods together, so a request sent under an unexpected method would
  // be noticed too.
  EXPECT_EQ(server_.recorder().calls().size(), before);
}

TEST_F(FeatureClassExports, EachExportSpansItsOperationButCreateDoesNot) {
  // Created before the sink is added, so this creation can't appear among the captured spans.
  const auto fc = create("spans");
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // Filter and sinks belong to the tracing module and not to this fixture, so they have to be
  // reset below or the following tests would run with them.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("kyr3_api::feature_class_api=info"));
  kyr_helper::tracing::add_sink(sink);
  // Three calls run while the sink listens, and only this one should leave a span. The outcomes
  // don't matter: the last call even uses the id of the class deleted here.
  CALL(ffi_delete_feature_class2, client_, ARG(enc(fc.id)));
  create("no span");
  CALL(ffi_change_feature_class_srs_without_transformations, client_, ARG(enc(fc.id)), ARG(enc(std::int32_t{4326})));
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  std::vector<std::string> names;
  for (const auto& s : sink->spans())
    if (s.target == "kyr3_api::feature_class_api") {
      names.push_back(s.name);
      // The span carries the operation's name and none of the call's arguments.
      EXPECT_TRUE(s.attributes.empty());
    }
  // The exact list is compared, so a span from the creation or from the change of SRS without
  // transformations would fail the test, as would a missing or doubled one.
  EXPECT_EQ(names, (std::vector<std::string>{"delete_feature_class2"}));
}

} // namespace
