// Colour maps, dynamic colour scales and colour schemes end to end over TLS against the
// stand-in: stored, changed, fetched, listed and dropped, with the requests as the server saw
// them, the kind numbers of the wire, the replies a conversion refuses and the decode failures
// that send nothing.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "kyr3_api/color_scheme_api/ffi.hpp"
#include "kyr3_api/colormaps_api/ffi.hpp"
#include "kyr3_api/colormaps_api/records.hpp"
#include "kyr3_api/dynamic_color_scales/ffi.hpp"
#include "kyr3_api/dynamic_color_scales/records.hpp"
#include "kyr3_api/color_scheme_api/records.hpp"
#include "kyr_colors.pb.h"
#include "srs_api/services_fixture.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr_service_testing;
using kyr3_api::ColorNoAlpha;
using kyr3_api::ErrorKind;
using kyr3_api::MapTypeAbi;
using kyr3_api::WebAccessLevelAbi;
namespace cm = kyr3_api::colormaps_api;
namespace ds = kyr3_api::dynamic_color_scales;
namespace cs = kyr3_api::color_scheme_api;

// The recorder files requests under these paths, so a test that asks for the last request or the
// list of calls must use exactly the path the client called.
const std::string kCreate = "/KyrColormaps/CreateColormap";
const std::string kUpdate = "/KyrColormaps/UpdateColormap";
const std::string kGet = "/KyrColormaps/GetColormap";
const std::string kList = "/KyrColormaps/ListColormaps";
const std::string kDelete = "/KyrColormaps/DeleteColormap";

// Marks an error raised while decoding the arguments, before a request is made. Tests that look
// for it also look at the recorder where they need to show that nothing was sent.
const std::string kDecodePrefix = "KyrRecord decode Error: ";

// For exports that take the client handle and no further argument. full_ is a member of the
// fixture, so the macro works only inside its member functions and test bodies. As the length is
// stored first, out_ is set by the time take() reads it.
#define NO_ARG_CALL(ns, fn)                                                                        \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::ns::ffi_##fn(full_, &out_);                                 \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()

// Four bytes, the width of a variant index and of the result tag in front of a reply. Tests use it
// to build indices that the typed enums cannot express, such as 3 for an access level.
Bytes u32(std::uint32_t v) { return enc(v); }
using kyr_api_testing::cat;

// Shared by the map, scale and scheme tests. The helpers go through the exports and the network;
// colours() reaches around both, straight into the server's store.
class ColourServicesTest : public ServiceFixture {
protected:
  // Direct access to the store in the test process. The replace_ functions put in replies that no
  // create call would produce, such as a map without its colour.
  kyr_storage_server::ColourStore& colours() { return server_.server().colours(); }

  // Stores a map with fixed side fields: the no-data colour, the regex "^depth" and, by default,
  // partner access and transparency. The tests compare with these values, so a change here must be
  // followed there. The channels 0.25, 0.5 and 0.75 are exact in binary, which lets them be
  // compared for equality.
  Outcome insert_map(const std::string& name, const cm::NewColormapEntries& entries,
                     WebAccessLevelAbi level = WebAccessLevelAbi::Partner, bool transparent = true) {
    const Bytes n = enc(name), c = enc(ColorNoAlpha{0.25f, 0.5f, 0.75f}), r = enc(std::string("^depth")),
                l = enc(level), t = enc(transparent), e = enc(entries);
    return FULL_CALL(colormaps_api, insert_colormap2, ARG(n), ARG(c), ARG(r), ARG(l), ARG(t), ARG(e));
  }
  // Sends other side fields than insert_map does (red, an empty regex, private access), so a reply
  // that merely repeated the stored map would be told apart from an updated one.
  Outcome update_map(std::int64_t id, const std::string& name, const cm::NewColormapEntries& entries) {
    const Bytes i = enc(id), n = enc(name), c = enc(ColorNoAlpha{1, 0, 0}), r = enc(std::string("")),
                l = enc(WebAccessLevelAbi::Private), t = enc(true), e = enc(entries);
    return FULL_CALL(colormaps_api, update_colormap2, ARG(i), ARG(n), ARG(c), ARG(r), ARG(l), ARG(t), ARG(e));
  }
  // The id travels as eight bytes. An unknown id is no decode error; it reaches the server and
  // comes back as ColormapNotFound.
  Outcome get_map(std::int64_t id) {
    const Bytes i = enc(id);
    return FULL_CALL(colormaps_api, get_colormap2, ARG(i));
  }
  Outcome drop_map(std::int64_t id) {
    const Bytes i = enc(id);
    return FULL_CALL(colormaps_api, drop_colormap2, ARG(i));
  }

  // Out of order on purpose, as the service must keep the argument order where the file writers
  // sort. Two of the colours are black, that is all zero, the case in which a colour message could
  // be mistaken for an absent one.
  static std::vector<kyr3_api::NewColormapSegment> three_segments() {
    return {{"five", 5, {1, 1, 1}}, {"one", 1, {0, 0, 0}}, {"three", 3, {0, 0, 0}}};
  }
  // The same constraint with either form of colour column. The empty schema name and the negative
  // number are the values most easily lost on the way: one must return as an empty text, the other
  // with its sign.
  static kyr3_api::ConstraintColormapInfo constraint(bool hex) {
    // The colour column stays a default value here and is set in one of the two branches below.
    kyr3_api::ConstraintColormapInfo c{"units", "", -7, "code", {}, "label", "rank"};
    if (hex) c.color_column = kyr3_api::ColorHexColumn{"hex"};
    else c.color_column = kyr3_api::ColorRgbColumns{"r", "g", "b"};
    return c;
  }
};

// ---- colour maps ---------------------------------------------------------------------------

TEST_F(ColourServicesTest, MapsOfEveryKindStoredFetchedListedAndDropped) {
  const cm::NewColormapEntries continuous{std::in_place_index<0>, three_segments()};
  const cm::NewColormapEntries discrete{std::in_place_index<1>,
                                        std::vector<kyr3_api::NewColormapQuantum>{{"sand", "1", {1, 0.5f, 0}, 2},
                                                                                  {"clay", "2", {0, 0, 0}, 1}}};
  const cm::NewColormapEntries constrained_discrete{std::in_place_index<2>,
                                                    kyr3_api::CompleteConstraintColormapInfo{constraint(true), MapTypeAbi::Discrete}};
  const cm::NewColormapEntries constrained_continuous{
      std::in_place_index<2>, kyr3_api::CompleteConstraintColormapInfo{constraint(false), MapTypeAbi::Continuous}};

  // Kind on the wire: 2 x constrained + the kind's index; the reply folds it back.
  const struct {
    // The rows are ordered by their number on the wire: constrained continuous is 2 x 1 + 0 = 2
    // and constrained discrete is 2 x 1 + 1 = 3. As ids start at 1, map "wire" gets the id wire +
    // 1; the fetches below depend on that, so new rows belong at the end.
    const cm::NewColormapEntries* entries;
    int wire;
    MapTypeAbi kind;
  } kinds[] = {{&continuous, 0, MapTypeAbi::Continuous},
               {&discrete, 1, MapTypeAbi::Discrete},
               {&constrained_continuous, 2, MapTypeAbi::Continuous},
               {&constrained_discrete, 3, MapTypeAbi::Discrete}};
  std::vector<cm::ColormapDescAbi> stored;
  for (const auto& k : kinds) {
    auto done = insert_map("map " + std::to_string(k.wire), *k.entries);
    ASSERT_TRUE(done.ok()) << done.message();
    const auto desc = done.value<cm::ColormapDescAbi>();
    // Read back from the recorder right after the call, since the next insert makes another
    // request the last one.
    const auto sent = last_request<::CreateColormapRequest>(kCreate);
    EXPECT_EQ(sent.map_type(), k.wire);
    // The reply's kind has lost the constrained part: wire numbers 2 and 3 show here as Continuous
    // and Discrete.
    EXPECT_EQ(desc.map_type, k.kind);
    EXPECT_EQ(desc.id, static_cast<std::int64_t>(stored.size()) + 1); // the server's new id
    EXPECT_EQ(desc.name, "map " + std::to_string(k.wire));
    EXPECT_EQ(desc.nodata_color, (ColorNoAlpha{0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(desc.regex, "^depth");
    EXPECT_EQ(desc.web_access_level, WebAccessLevelAbi::Partner);
    EXPECT_TRUE(desc.nodata_is_transparent);
    // A date and time without a zone. The fraction is either missing or exactly three digits long.
    EXPECT_TRUE(std::regex_match(desc.updated_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3})?)")))
        << desc.updated_at;
    // Kept to compare with the fetched description and with the whole listing further down.
    stored.push_back(desc);
  }

  // The continuous request: segments in argument order with id 0 and a colour (also black), no
  // quanta, no constraint; field 5 carries the access level, 6 the transparency.
  const auto first = server_.recorder().calls(kCreate).front().message<::CreateColormapRequest>(0);
  // message<> gives a pointer, which is null if the call carried no such message; the lines below
  // dereference it.
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->segments_size(), 3);
  EXPECT_EQ(first->segments(0).label(), "five");
  EXPECT_EQ(first->segments(1).to_value(), 1);
  for (const auto& s : first->segments()) {
    // The caller has no ids to give. The server assigns them, and the fetch below expects a number
    // other than 0.
    EXPECT_EQ(s.id(), 0);
    // In protobuf a black colour is a message without content, yet it still has to be present: a
    // reply whose segment lacks it is refused with "to_color field is set".
    EXPECT_TRUE(s.has_to_color());
  }
  EXPECT_EQ(first->quanta_size(), 0);
  EXPECT_FALSE(first->has_constraint_infos());
  EXPECT_EQ(first->web_access_level(), 1);
  // A hex colour column is the string choice, three colour columns the message choice.
  const auto hex = last_request<::CreateColormapRequest>(kCreate);
  // The last insert was the constrained discrete map, the one with the hex column. Row 2 of the
  // table, the constrained continuous map, has the three columns and is read below through its
  // index in the list of calls.
  EXPECT_EQ(hex.constraint_infos().color_column_case(), ::ConstraintColormapInfos::kHex);
  // Both lists must be empty, because a constrained map takes its colours from the table it names;
  // a sum of 0 covers the two at once.
  EXPECT_EQ(hex.segments_size() + hex.quanta_size(), 0);
  EXPECT_EQ(server_.recorder().calls(kCreate)[2].message<::CreateColormapRequest>(0)->constraint_infos().rgb().color_g_column(),
            "g");

  // Fetched: the entries of the map's kind, the constraint of the constrained ones.
  auto c = get_map(1).value<cm::ColormapAbi>();
  // The whole description is compared, the time of change included, so a fetch must not touch the
  // map.
  EXPECT_EQ(c.desc, stored[0]);
  ASSERT_EQ(c.entries.index(), 0u);
  const auto& segments = std::get<0>(c.entries);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].label, "five"); // the server's order, not sorted
  EXPECT_EQ(segments[0].to_color, (ColorNoAlpha{1, 1, 1}));
  EXPECT_NE(segments[0].id, 0);
  EXPECT_FALSE(c.constraint_info);
  auto d = get_map(2).value<cm::ColormapAbi>();
  ASSERT_EQ(d.entries.index(), 1u);
  EXPECT_EQ(std::get<1>(d.entries)[0].value, "1");
  // The entry with ordering 2 still comes before the one with ordering 1: the fetch does not sort
  // by ordering either.
  EXPECT_EQ(std::get<1>(d.entries)[0].ordering, 2);
  EXPECT_EQ(std::get<1>(d.entries)[0].color, (ColorNoAlpha{1, 0.5f, 0}));
  auto k = get_map(4).value<cm::ColormapAbi>();
  EXPECT_EQ(k.desc.map_type, MapTypeAbi::Discrete);
  // No entries were stored, yet the variant is index 1, because it follows the kind of the map and
  // not the lists of the reply. Map 3 below, which is continuous, gives an empty index 0 in the
  // same way.
  EXPECT_EQ(k.entries, cm::ColormapEntriesAbi(std::in_place_index<1>));
  ASSERT_TRUE(k.constraint_info);
  EXPECT_EQ(*k.constraint_info, constraint(true)); // the empty schema name stays a text
  auto kc = get_map(3).value<cm::ColormapAbi>();
  EXPECT_EQ(kc.entries, cm::ColormapEntriesAbi(std::in_place_index<0>));
  EXPECT_EQ(kc.constraint_info, constraint(false));

  // Listed in the server's order.
  auto listed = NO_ARG_CALL(colormaps_api, list_colormaps2).value<std::vector<cm::ColormapDescAbi>>();
  EXPECT_EQ(listed, stored);

  // Updated: the id in field 2, the transparency in field 8, no kind; the server's fields return.
  auto updated = update_map(2, "renamed", cm::NewColormapEntries{std::in_place_index<1>,
                                                                 std::vector<kyr3_api::NewColormapQuantum>{{"x", "9", {}, 0}}});
  ASSERT_TRUE(updated.ok()) << updated.message();
  // The reply's description carries what update_map sent: the new name here, and private access in
  // place of the partner access set at the insert.
  EXPECT_EQ(updated.value<cm::ColormapDescAbi>().name, "renamed");
  EXPECT_EQ(updated.value<cm::ColormapDescAbi>().web_access_level, WebAccessLevelAbi::Private);
  const auto up = last_request<::UpdateColormapRequest>(kUpdate);
  EXPECT_EQ(up.id(), 2);
  EXPECT_TRUE(up.nodata_is_transparent());
  EXPECT_EQ(up.quanta_size(), 1);
  // A separate fetch shows that the old quanta "1" and "2" were replaced and not added to; "9" is
  // now at the front.
  EXPECT_EQ(std::get<1>(get_map(2).value<cm::ColormapAbi>().entries).front().value, "9");
  // A constraint on update is sent without its scale.
  ASSERT_TRUE(update_map(3, "c", constrained_discrete).ok());
  EXPECT_TRUE(last_request<::UpdateColormapRequest>(kUpdate).has_constraint_infos());

  // Dropped: the success tag alone; then the server's not-found kind for every call.
  auto dropped = drop_map(1);
  // Four zero bytes are the tag for success, and nothing follows because the call has no result
  // value.
  EXPECT_EQ(dropped.bytes, (Bytes{0, 0, 0, 0}));
  // A second drop is an error and not a silent success. Fetch and update of the same id must
  // report the same kind.
  EXPECT_EQ(drop_map(1).kind(), ErrorKind::ColormapNotFound);
  EXPECT_EQ(get_map(1).kind(), ErrorKind::ColormapNotFound);
  EXPECT_EQ(update_map(1, "x", continuous).kind(), ErrorKind::ColormapNotFound);
}

// A malformed argument has to be caught before the request is built. The recorder must therefore
// show no call at all for the exports tried in the first half of the test.
TEST_F(ColourServicesTest, MapArgumentsThatDoNotDecodeSendNothing) {
  // Seven bytes are one short of an id, which takes eight. The other buffers here are valid, so
  // that a case can go wrong in a single place.
  const Bytes seven(7, 0), n = enc(std::string("m")), c = enc(ColorNoAlpha{}), r = enc(std::string("")),
              l = enc(WebAccessLevelAbi::Public), t = enc(false),
              e = enc(cm::NewColormapEntries{std::in_place_index<0>});
  const struct {
    const char* name;
    // The broken buffers are complete up to the bad part. Index 3 for the entries is followed by a
    // well-formed count of zero, and the colour column case spells out the constraint's fields by
    // hand until it reaches the column's index. Thus the error can only come from the index named
    // in the cause.
    Bytes level, transparent, entries;
    const char* cause;
  } cases[] = {
      {"access level 3", u32(3), t, e, "variant index 0 <= i < 3"},
      {"transparency byte 2", l, Bytes{2}, e, "invalid boolean value: 2"},
      {"entries index 3", l, t, cat({u32(3), enc(std::uint64_t{0})}), "variant index 0 <= i < 3"},
      {"constraint scale 2", l, t,
       cat({u32(2), enc(constraint(true)), u32(2)}), "variant index 0 <= i < 2"},
      {"colour column 2", l, t, cat({u32(2), enc(std::string("t")), enc(std::string("")), enc(std::int32_t{0}),
                                     enc(std::string("v")), u32(2)}),
       "variant index 0 <= i < 2"},
  };
  // The valid n, c and r are reused in each round. The prefix shows where the call failed, and the
  // cause shows which check failed.
  for (const auto& k : cases) {
    auto o = FULL_CALL(colormaps_api, insert_colormap2, ARG(n), ARG(c), ARG(r), ARG(k.level), ARG(k.transparent),
                       ARG(k.entries));
    EXPECT_EQ(o.kind(), ErrorKind::Internal) << k.name;
    EXPECT_NE(o.message().find(kDecodePrefix), std::string::npos) << k.name << ": " << o.message();
    EXPECT_NE(o.message().find(k.cause), std::string::npos) << k.name << ": " << o.message();
  }
  // A null regex pointer is an empty buffer, whatever its length.
  std::uint8_t* out = nullptr;
  // Called without the macro because ARG cannot produce a null pointer with a length of 8. An
  // empty buffer is not an empty text: the encoding of "" is an eight-byte count of zero, so no
  // bytes at all fail to decode. The length is stored first because C++ does not fix the order in
  // which function arguments are evaluated, and out is set by the call.
  const std::size_t null_regex_len =
      kyr3_api::colormaps_api::ffi_insert_colormap2(full_, ARG(n), ARG(c), nullptr, 8, ARG(l), ARG(t), ARG(e), &out);
  auto null_regex = take(null_regex_len, out);
  EXPECT_NE(null_regex.message().find(kDecodePrefix), std::string::npos) << null_regex.message();
  auto short_id = FULL_CALL(colormaps_api, update_colormap2, ARG(seven), ARG(n), ARG(c), ARG(r), ARG(l), ARG(t), ARG(e));
  EXPECT_NE(short_id.message().find(kDecodePrefix), std::string::npos);
  EXPECT_NE(FULL_CALL(colormaps_api, get_colormap2, ARG(seven)).message().find(kDecodePrefix), std::string::npos);
  // These three must come before the valid fetches further down, which do reach the server.
  EXPECT_TRUE(calls(kCreate).empty());
  EXPECT_TRUE(calls(kUpdate).empty());
  EXPECT_TRUE(calls(kGet).empty());

  // 12 bytes: an id and 4 bytes behind it are refused, as 7 are; id 0 goes out as an empty request.
  Bytes twelve = enc(std::int64_t{-5});
  // Eight bytes of id and four more make twelve. The decoder must use up the whole buffer;
  // otherwise this would pass as a request for map -5.
  twelve.insert(twelve.end(), {9, 9, 9, 9});
  EXPECT_NE(FULL_CALL(colormaps_api, get_colormap2, ARG(twelve)).message().find(kDecodePrefix), std::string::npos);
  EXPECT_TRUE(calls(kGet).empty());
  // The same id without the extra bytes is accepted, goes out with its sign and is answered by the
  // server. So the refusal above was about the length, not the negative number.
  EXPECT_EQ(FULL_CALL(colormaps_api, get_colormap2, ARG(enc(std::int64_t{-5}))).kind(), ErrorKind::ColormapNotFound);
  EXPECT_EQ(last_request<::IdRequest>(kGet).id(), -5);
  // The result is of no interest here, just the request it leaves in the recorder.
  get_map(0);
  // Protobuf does not write a number field that holds its default of 0, so a request for id 0 has
  // a length of zero bytes.
  EXPECT_EQ(calls(kGet).back().messages.front()->ByteSizeLong(), 0u);
  // A null client handle.
  std::uint8_t* o2 = nullptr;
  const Bytes id = enc(std::int64_t{1});
  // The id is valid, so the null handle is the one thing wrong. Its text stands alone, without the
  // decode prefix, and is compared whole.
  const std::size_t null_client_len = kyr3_api::colormaps_api::ffi_get_colormap2(nullptr, ARG(id), &o2);
  auto null_client = take(null_client_len, o2);
  EXPECT_EQ(null_client.message(), "This pointer is null");
}

// The server's replies are changed one field at a time, so that each conversion error can be
// matched with its cause.
TEST_F(ColourServicesTest, MapRepliesThatConversionsRefuse) {
  // The smallest reply that converts: the description, its no-data colour and its time of change
  // must be present. The kind keeps its default of 0 and the map is therefore continuous. A new
  // copy is made for each case, so changes do not add up.
  const auto good = [] {
    ::GetColormapResponse m;
    auto& d = *m.mutable_colormap();
    d.set_name("seeded");
    // Calling mutable_ is enough to make the colour present; its channels stay 0, which is a valid
    // black.
    d.mutable_nodata_color();
    // 86400 x 365 = 31536000 seconds, the start of 1971.
    d.mutable_updated_at()->set_seconds(86400 * 365);
    return m;
  };
  const struct {
    const char* name;
    // Edits the good reply in place. Where a case breaks two fields at once, the expected text
    // tells which one is checked first: the no-data colour comes before the access level.
    std::function<void(::GetColormapResponse&)> change;
    std::string text; // empty: converts
  } cases[] = {
      {"no description", [](auto& m) { m.clear_colormap(); }, "Field `colormap` is Some."},
      {"no no-data colour", [](auto& m) { m.mutable_colormap()->clear_nodata_color(); }, "nodata_color field is set"},
      {"web access level 3", [](auto& m) { m.mutable_colormap()->set_web_access_level(static_cast<::WebAccessLevel>(3)); },
       "Bad value"},
      {"no-data colour checked first",
       [](auto& m) {
         m.mutable_colormap()->clear_nodata_color();
         m.mutable_colormap()->set_web_access_level(static_cast<::WebAccessLevel>(3));
       },
       "nodata_color field is set"},
      {"map type 4", [](auto& m) { m.mutable_colormap()->set_map_type(static_cast<::MapType>(4)); }, "Valid `MapType`.: "},
      {"no change time", [](auto& m) { m.mutable_colormap()->clear_updated_at(); }, "Timestamp field is set"},
      {"continuous segment without colour", [](auto& m) { m.add_segments(); }, "to_color field is set"},
      {"discrete quantum without colour",
       [](auto& m) {
         m.mutable_colormap()->set_map_type(::MapType_Discrete);
         m.add_quanta();
       },
       "color field is set"},
      {"constraint without colour column", [](auto& m) { m.mutable_constraint_infos(); }, "Field is set."},
      // The other kind's list is never looked at.
      {"discrete with a colourless segment",
       [](auto& m) {
         m.mutable_colormap()->set_map_type(::MapType_ConstrainedDiscrete);
         m.add_segments();
       },
       ""},
      {"continuous with a colourless quantum", [](auto& m) { m.add_quanta(); }, ""},
  };
  for (const auto& k : cases) {
    auto m = good();
    k.change(m);
    // Overwrites map 50 in every round, without going through the checks of a create call.
    colours().replace_map(50, m);
    auto o = get_map(50);
    if (k.text.empty()) {
      EXPECT_TRUE(o.ok()) << k.name << ": " << o.message();
      continue;
    }
    EXPECT_EQ(o.kind(), ErrorKind::Internal) << k.name;
    // rfind with position 0 asks whether the message starts with the text. Some messages go on
    // after it, as the one for the kind does, where the rejected number follows.
    EXPECT_EQ(o.message().rfind("Panic: '" + k.text, 0), 0u) << k.name << ": " << o.message();
  }
  // The rejected kind's number is named.
  auto m = good();
  m.mutable_colormap()->set_map_type(static_cast<::MapType>(4));
  colours().replace_map(50, m);
  EXPECT_NE(get_map(50).message().find('4'), std::string::npos);

  // A listing fails whole on the first bad description, and on a failing stream item.
  colours().replace_map(50, good());
  colours().replace_map(51, good());
  auto bad = good();
  bad.mutable_colormap()->clear_nodata_color();
  colours().replace_map(52, bad);
  auto listed = NO_ARG_CALL(colormaps_api, list_colormaps2);
  // Maps 50 and 51 are good and come first, yet nothing of them is returned. The text is that of
  // the single fetch.
  EXPECT_EQ(listed.message(), "Panic: 'nodata_color field is set'");
  // Map 52 is made good again before the script is set, so the failure below is due to the
  // scripted refusal and not to the stored data.
  colours().replace_map(52, good());
  server_.state().set_script(kList, {kyr_storage_server::Refusal{5, "gone", "\"ColormapNotFound\"", 2}, {}, {}});
  EXPECT_EQ(NO_ARG_CALL(colormaps_api, list_colormaps2).kind(), ErrorKind::ColormapNotFound);
  server_.state().clear_scripts();
  // With the script gone, the same three maps are listed: the failures above did not change the
  // store.
  EXPECT_EQ(NO_ARG_CALL(colormaps_api, list_colormaps2).value<std::vector<cm::ColormapDescAbi>>().size(), 3u);
}

// An empty list is a success of twelve bytes: four for the tag and eight for the count, both zero.
// The three services must agree on this.
TEST_F(ColourServicesTest, EmptyListingsAreTheCountZero) {
  EXPECT_EQ(NO_ARG_CALL(colormaps_api, list_colormaps2).bytes, cat({u32(0), enc(std::uint64_t{0})}));
  EXPECT_EQ(NO_ARG_CALL(dynamic_color_scales, list_dynamic_colorscales2).bytes, cat({u32(0), enc(std::uint64_t{0})}));
  EXPECT_EQ(NO_ARG_CALL(color_scheme_api, list_color_scheme).bytes, cat({u32(0), enc(std::uint64_t{0})}));
}

// ---- dynamic colour scales -------------------------------------------------------------------

class ColourScalesTest : public ColourServicesTest {
protected:
  using Intervals = std::optional<std::vector<kyr3_api::NewDynamicColorValueInterval>>;
  using Quanta = std::optional<std::vector<kyr3_api::NewDynamicColorValueQuantum>>;
  using Constraint = std::optional<kyr3_api::ConstraintDynamicColorScaleInfo>;

  // Stores a scale with fixed side fields. Kind and constraint are passed apart, and the request
  // joins them into one number. The lists are optional here, so a test can tell an absent list
  // from an empty one.
  Outcome insert(ds::DynamicColorScaleTypeAbi kind, const Intervals& i, const Quanta& q, const Constraint& c) {
    const Bytes l = enc(std::string("scale")), nc = enc(kyr3_api::Color{0.5f, 0.1f, 0.2f, 0.3f}), k = enc(kind),
                r = enc(std::string("re")), dom = enc(true), nl = enc(std::string("none")),
                al = enc(WebAccessLevelAbi::Private), iv = enc(i), qv = enc(q), cv = enc(c);
    return FULL_CALL(dynamic_color_scales, insert_dynamic_colorscale2, ARG(l), ARG(nc), ARG(k), ARG(r), ARG(dom), ARG(nl),
                     ARG(al), ARG(iv), ARG(qv), ARG(cv));
  }
  // Sets the label to "changed" and the remaining side fields to empty, zero, false or public, so
  // leftovers of the inserted scale would be visible in the reply.
  Outcome update(std::int64_t id, ds::DynamicColorScaleTypeAbi kind, const Intervals& i, const Quanta& q,
                 const Constraint& c) {
    const Bytes idb = enc(id), l = enc(std::string("changed")), nc = enc(kyr3_api::Color{}), k = enc(kind),
                r = enc(std::string("")), dom = enc(false), nl = enc(std::string("")), al = enc(WebAccessLevelAbi::Public),
                iv = enc(i), qv = enc(q), cv = enc(c);
    return FULL_CALL(dynamic_color_scales, update_dynamic_colorscale2, ARG(idb), ARG(l), ARG(nc), ARG(k), ARG(r),
                     ARG(dom), ARG(nl), ARG(al), ARG(iv), ARG(qv), ARG(cv));
  }
  Outcome get(std::int64_t id) {
    const Bytes i = enc(id);
    return FULL_CALL(dynamic_color_scales, get_dynamic_colorscale2, ARG(i));
  }
  // The schema name is optional for scales, while for maps it is a plain text. The colour columns
  // are four, with one for the opacity, or a single hex column.
  static kyr3_api::ConstraintDynamicColorScaleInfo constraint(std::optional<std::string> schema, bool hex) {
    kyr3_api::ConstraintDynamicColorScaleInfo c{"t", std::move(schema), 3, "v", {}, "l", "o"};
    if (hex) c.color_column = kyr3_api::ColorHexColumn{"hex"};
    else c.color_column = kyr3_api::ColorRgbaColumns{"r", "g", "b", "a"};
    return c;
  }
};

TEST_F(ColourScalesTest, ScalesStoredFetchedListedUpdatedAndDropped) {
  using K = ds::DynamicColorScaleTypeAbi;
  // "lo" has an all-zero colour and a negative value and comes after the higher one. This covers
  // presence, sign and order in one list.
  const std::vector<kyr3_api::NewDynamicColorValueInterval> intervals{{"hi", {0.9f, 1, 1, 1}, 10}, {"lo", {}, -1}};
  const std::vector<kyr3_api::NewDynamicColorValueQuantum> quanta{{"q", {1, 0, 1, 0}, "a", 5}};
  const std::string create = "/KyrDynamicColorScales/CreateColorscale";

  auto a = insert(K::Continuous, intervals, std::nullopt, std::nullopt);
  ASSERT_TRUE(a.ok()) << a.message();
  auto sa = a.value<ds::ColorScaleAbi>();
  // The whole reply is compared. The leading 1 is the id given by the server, and the rest are the
  // fixed fields of insert().
  EXPECT_EQ(sa, (ds::ColorScaleAbi{1, "scale", {0.5f, 0.1f, 0.2f, 0.3f}, K::Continuous, "re", true, "none",
                                   WebAccessLevelAbi::Private}));
  auto sent = last_request<::CreateColorscaleRequest>(create);
  EXPECT_EQ(sent.scale_type(), 0);
  EXPECT_EQ(sent.ndv_color().a(), 0.5f); // a, r, g, b in the message's own fields
  EXPECT_EQ(sent.ndv_color().b(), 0.3f);
  ASSERT_EQ(sent.interval_dcv_size(), 2);
  EXPECT_EQ(sent.interval_dcv(1).id(), 0);
  EXPECT_TRUE(sent.interval_dcv(1).has_color()); // present although all zero
  // Private is 2 on the wire. The public level would be 0 and could not be told from a field that
  // was never set.
  EXPECT_EQ(sent.access_level(), 2);

  // Kind numbers: 2 x constrained + index; both lists go out whatever the kind says.
  auto b = insert(K::Discrete, intervals, quanta, constraint(std::nullopt, true));
  ASSERT_TRUE(b.ok()) << b.message();
  sent = last_request<::CreateColorscaleRequest>(create);
  // Constrained discrete: 2 x 1 + 1 = 3. The two list sizes below show that the kind filters
  // nothing out of the request, although a discrete scale has no use for intervals.
  EXPECT_EQ(sent.scale_type(), 3);
  EXPECT_EQ(sent.interval_dcv_size(), 2);
  EXPECT_EQ(sent.quantum_dcv_size(), 1);
  // The absent schema name is sent as an empty text, as the message has no separate form for it.
  // That is why the fetch below has to turn an empty text back into an absent one.
  EXPECT_EQ(sent.constraint_infos().constraint_schema_name(), "");
  EXPECT_EQ(sent.constraint_infos().color_column_case(), ::ConstraintDynamicColorScaleInfos::kHex);
  EXPECT_EQ(b.value<ds::ColorScaleAbi>().scale_type, K::Discrete);
  // A schema name of a single space is not empty and must survive the trip as it is; the fetch of
  // scale 3 below compares it.
  ASSERT_TRUE(insert(K::Continuous, std::nullopt, std::nullopt, constraint(" ", false)).ok());
  // Constrained continuous: 2 x 1 + 0 = 2.
  EXPECT_EQ(last_request<::CreateColorscaleRequest>(create).scale_type(), 2);
  EXPECT_EQ(last_request<::CreateColorscaleRequest>(create).constraint_infos().rgb().color_a_column(), "a");
  // An absent list and an empty one make the same request.
  insert(K::Discrete, std::nullopt, std::nullopt, std::nullopt);
  // Kept as bytes, so that the comparison after the next insert covers the complete request and
  // not just the lists.
  const auto absent = last_request<::CreateColorscaleRequest>(create).SerializeAsString();
  insert(K::Discrete, Intervals{std::vector<kyr3_api::NewDynamicColorValueInterval>{}},
         Quanta{std::vector<kyr3_api::NewDynamicColorValueQuantum>{}}, std::nullopt);
  EXPECT_EQ(last_request<::CreateColorscaleRequest>(create).SerializeAsString(), absent);

  // Fetched: lists the server sent empty are absent; the constraint shows, the kind is folded.
  auto ga = get(1).value<ds::ColorScaleWithValuesAbi>();
  ASSERT_TRUE(ga.interval_dcv);
  // Both intervals are back, the all-zero one included.
  ASSERT_EQ(ga.interval_dcv->size(), 2u);
  EXPECT_EQ((*ga.interval_dcv)[0].label, "hi"); // the server's order
  EXPECT_EQ((*ga.interval_dcv)[0].color, (kyr3_api::Color{0.9f, 1, 1, 1}));
  // No quanta were passed for this scale. The server sent an empty list, which is reported as
  // absent and not as a list of length 0.
  EXPECT_FALSE(ga.quantum_dcv);
  EXPECT_FALSE(ga.constraint_info);
  auto gb = get(2).value<ds::ColorScaleWithValuesAbi>();
  EXPECT_EQ(gb.scale_type, K::Discrete);
  ASSERT_TRUE(gb.constraint_info);
  EXPECT_EQ(*gb.constraint_info, constraint(std::nullopt, true)); // an empty schema name is absent
  EXPECT_EQ(get(3).value<ds::ColorScaleWithValuesAbi>().constraint_info, constraint(" ", false));
  auto gd = get(4);
  // Byte table: the scale's eight fields, then the tags 0 of the absent lists and constraint.
  const Bytes tail(gd.bytes.end() - 3, gd.bytes.end());
  EXPECT_EQ(tail, (Bytes{0, 0, 0}));

  auto listed = NO_ARG_CALL(dynamic_color_scales, list_dynamic_colorscales2).value<std::vector<ds::ColorScaleAbi>>();
  // Five inserts were made: the three checked above and the two that compare an absent list with
  // an empty one. Row 2 of the listing is therefore scale 3.
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0], sa);
  EXPECT_EQ(listed[2].scale_type, K::Continuous); // constrained: only the kind shows

  // Updated: the id in field 2 and every other field one number higher.
  auto u = update(2, K::Continuous, std::nullopt, quanta, std::nullopt);
  ASSERT_TRUE(u.ok()) << u.message();
  EXPECT_EQ(u.value<ds::ColorScaleAbi>().label, "changed");
  // Scale 2 was a constrained discrete one. Updated without a constraint it becomes plain
  // continuous, so an update replaces the kind and does not merge it with the old one.
  EXPECT_EQ(u.value<ds::ColorScaleAbi>().scale_type, K::Continuous);
  const auto up = last_request<::UpdateColorscaleRequest>("/KyrDynamicColorScales/UpdateColorscale");
  EXPECT_EQ(up.id(), 2);
  // The quantum is sent although the new kind is continuous; update filters the lists as little as
  // insert does.
  EXPECT_EQ(up.quantum_dcv_size(), 1);
  EXPECT_FALSE(up.has_constraint_infos());

  const Bytes id2 = enc(std::int64_t{2});
  EXPECT_EQ(FULL_CALL(dynamic_color_scales, drop_dynamic_colorscale2, ARG(id2)).bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(get(2).kind(), ErrorKind::DynamicColorscaleNotFound);
  // The second drop must fail with the same kind as the fetch of a dropped scale.
  EXPECT_EQ(FULL_CALL(dynamic_color_scales, drop_dynamic_colorscale2, ARG(id2)).kind(),
            ErrorKind::DynamicColorscaleNotFound);
}

TEST_F(ColourScalesTest, ScaleRepliesAndArgumentsThatAreRefused) {
  // The no-data colour is the one part that has to be present. The other fields may keep their
  // defaults, under which the scale is continuous with public access.
  const auto good = [] {
    ::GetColorscaleResponse m;
    m.mutable_dynamic_colorscale()->mutable_ndv_color();
    return m;
  };
  const struct {
    const char* name;
    std::function<void(::GetColorscaleResponse&)> change;
    // Fetch and listing need separate texts because they convert different amounts: a listing
    // carries the scale's description alone, so a broken interval, quantum or constraint spoils
    // the fetch and leaves the listing intact. Even where both fail, the wording can differ, as
    // for the no-data colour.
    std::string fetch_text, list_text; // empty: converts
  } cases[] = {
      {"no scale", [](auto& m) { m.clear_dynamic_colorscale(); }, "Color scale is set", "ndv_color field is set"},
      {"no no-data colour", [](auto& m) { m.mutable_dynamic_colorscale()->clear_ndv_color(); }, "Ndv color is set",
       "ndv_color field is set"},
      {"kind 4", [](auto& m) { m.mutable_dynamic_colorscale()->set_scale_type(4); }, "Bad value.", "Bad value."},
      {"kind -1", [](auto& m) { m.mutable_dynamic_colorscale()->set_scale_type(-1); }, "Bad value.", "Bad value."},
      {"access level 3", [](auto& m) { m.mutable_dynamic_colorscale()->set_access_level(3); }, "Bad value", "Bad value"},
      {"access level 2", [](auto& m) { m.mutable_dynamic_colorscale()->set_access_level(2); }, "", ""},
      {"kind 3", [](auto& m) { m.mutable_dynamic_colorscale()->set_scale_type(3); }, "", ""},
      {"colourless interval", [](auto& m) { m.add_interval_dcv(); }, "color field is set", ""},
      {"colourless quantum", [](auto& m) { m.add_quantum_dcv(); }, "color field is set", ""},
      {"constraint without colour column", [](auto& m) { m.mutable_constraint_infos(); }, "`color_column` is set", ""},
  };
  // Scale 9 is overwritten in each round and is the only one in the store, so the verdict of the
  // listing is about this case.
  for (const auto& k : cases) {
    auto m = good();
    k.change(m);
    colours().replace_scale(9, m);
    auto fetched = get(9);
    if (k.fetch_text.empty()) EXPECT_TRUE(fetched.ok()) << k.name << ": " << fetched.message();
    else EXPECT_EQ(fetched.message().rfind("Panic: '" + k.fetch_text, 0), 0u) << k.name << ": " << fetched.message();
    auto listed = NO_ARG_CALL(dynamic_color_scales, list_dynamic_colorscales2);
    if (k.list_text.empty()) EXPECT_TRUE(listed.ok()) << k.name << ": " << listed.message();
    else EXPECT_EQ(listed.message().rfind("Panic: '" + k.list_text, 0), 0u) << k.name << ": " << listed.message();
  }

  // Arguments: a kind index 2, an access level 3, an empty constraint buffer (absent is the byte
  // 0), and a short id: decode errors, and nothing reaches the server.
  const Bytes l = enc(std::string("s")), nc = enc(kyr3_api::Color{}), k = enc(ds::DynamicColorScaleTypeAbi::Discrete),
              r = enc(std::string("")), dom = enc(false), nl = enc(std::string("")), al = enc(WebAccessLevelAbi::Public),
              none = Bytes{0}, empty;
  const struct {
    const char* name;
    // One of the three is broken per row and the rest are valid. The two constraint rows mark the
    // limits of the optional's tag: no byte at all and the byte 2 are refused, whereas the byte 0
    // means absent.
    Bytes kind, level, constraint;
  } bad[] = {{"kind 2", u32(2), al, none}, {"level 3", k, u32(3), none}, {"empty constraint", k, al, empty},
             {"constraint tag 2", k, al, Bytes{2}}};
  for (const auto& b : bad) {
    auto o = FULL_CALL(dynamic_color_scales, insert_dynamic_colorscale2, ARG(l), ARG(nc), ARG(b.kind), ARG(r), ARG(dom),
                       ARG(nl), ARG(b.level), ARG(none), ARG(none), ARG(b.constraint));
    EXPECT_NE(o.message().find(kDecodePrefix), std::string::npos) << b.name << ": " << o.message();
  }
  EXPECT_TRUE(calls("/KyrDynamicColorScales/CreateColorscale").empty());
  const Bytes seven(7, 1);
  // The loop above has already fetched scales, so the list of calls is not empty here. Comparing
  // the count before and after shows that the short id added no request.
  const auto fetches = calls("/KyrDynamicColorScales/GetColorscale").size();
  EXPECT_NE(FULL_CALL(dynamic_color_scales, get_dynamic_colorscale2, ARG(seven)).message().find(kDecodePrefix),
            std::string::npos);
  EXPECT_EQ(calls("/KyrDynamicColorScales/GetColorscale").size(), fetches);
}

// ---- colour schemes --------------------------------------------------------------------------

class ColourSchemesTest : public ColourServicesTest {
protected:
  // The variant alone determines the kind; no separate argument exists for it. Index 0 holds
  // quanta and index 1 segments, the reverse of the entries of a colour map.
  Outcome create(const std::string& name, const kyr3_api::ColorSchemeEntriesAbi& entries) {
    const Bytes n = enc(name), e = enc(entries);
    return FULL_CALL(color_scheme_api, create_color_scheme, ARG(n), ARG(e));
  }
  Outcome get(std::int64_t id) {
    const Bytes i = enc(id);
    return FULL_CALL(color_scheme_api, get_color_scheme, ARG(i));
  }
};

// Follows one scheme through its life while the two numberings of the kind, the exported index and
// the number on the wire, run against each other: discrete is 0 and 1, continuous is 1 and 0.
TEST_F(ColourSchemesTest, SchemesOfBothKindsAndAKindChangedByUpdate) {
  using Q = kyr3_api::ColorSchemeQuantum;
  using S = kyr3_api::ColorSchemeSegment;
  const std::string path = "/KyrColorSchemeApi/CreateColorScheme";
  // The trap: Discrete is the exported index 0 and goes out as scheme_type 1.
  auto d = create("dq", kyr3_api::ColorSchemeEntriesAbi{std::in_place_index<0>, std::vector<Q>{{{1, 0, 0}, 5}, {{}, 2}}});
  ASSERT_TRUE(d.ok()) << d.message();
  auto sent = last_request<::CreateColorSchemeRequest>(path);
  EXPECT_EQ(sent.scheme_type(), 1);
  // A scheme request carries just the list of its kind, unlike a scale request, which sends both.
  EXPECT_EQ(sent.segments_size(), 0);
  ASSERT_EQ(sent.quanta_size(), 2);
  // The second quantum has an all-zero colour and must still carry the colour message, as a reply
  // without it is refused.
  EXPECT_TRUE(sent.quanta(1).has_color());
  auto ds_ = d.value<cs::ColorSchemeAbi>();
  EXPECT_EQ(ds_.id, 1);
  // The quanta return in argument order, ordering 5 before ordering 2.
  EXPECT_EQ(ds_.scheme_type, kyr3_api::ColorSchemeEntriesAbi(std::in_place_index<0>, std::vector<Q>{{{1, 0, 0}, 5}, {{}, 2}}));

  auto c = create("cs", kyr3_api::ColorSchemeEntriesAbi{std::in_place_index<1>, std::vector<S>{{3, {0, 1, 0}}, {1, {}}}});
  ASSERT_TRUE(c.ok()) << c.message();
  sent = last_request<::CreateColorSchemeRequest>(path);
  EXPECT_EQ(sent.scheme_type(), 0);
  // Reflection is used to ask about presence: for a plain number field HasField is false when the
  // value is the default. The getter above would return 0 in either case.
  EXPECT_EQ(calls(path).back().messages.front()->GetReflection()->HasField(
                *calls(path).back().messages.front(), ::CreateColorSchemeRequest::descriptor()->FindFieldByName("scheme_type")),
            false); // 0 is not written
  EXPECT_EQ(sent.segments(0).to_value(), 3);
  // The reply holds segments, index 1, although the number on the wire was 0.
  EXPECT_EQ(c.value<cs::ColorSchemeAbi>().scheme_type.index(), 1u);

  // Byte table: id 7, a two-letter name, Discrete with one quantum is 50 bytes.
  colours().replace_scheme(7, [] {
    ::ColorSchemeDesc m;
    // Put into the store directly, so the id, the kind and the channels are exactly those counted
    // below. Green and blue are never set and must appear as 0.0 in the bytes.
    m.set_id(7);
    m.set_name("ab");
    m.set_scheme_type(1);
    auto* q = m.add_quanta();
    q->mutable_color()->set_r(1);
    q->set_ordering(-3);
    return m;
  }());
  auto seven = get(7);
  // 50 = 8 (id) + 8 (length of the name) + 2 (letters) + 4 (variant index) + 8 (count) + 12 (three
  // channels) + 8 (ordering). The four bytes in front are the tag for success.
  ASSERT_EQ(seven.bytes.size(), 4u + 50u);
  // The second u32(0) is the exported index of Discrete, which came from the server as 1. Passing
  // the wire number through would put a 1 there and give the same length.
  EXPECT_EQ(seven.bytes, cat({u32(0), enc(std::int64_t{7}), enc(std::uint64_t{2}), Bytes{'a', 'b'}, u32(0),
                              enc(std::uint64_t{1}), enc(1.0f), enc(0.0f), enc(0.0f), enc(std::int64_t{-3})}));

  // Listed in the server's order.
  auto listed = NO_ARG_CALL(color_scheme_api, list_color_scheme).value<std::vector<cs::ColorSchemeAbi>>();
  // Two schemes were created, with the ids 1 and 2, and scheme 7 was placed in the store.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0], ds_);

  // Updating the discrete scheme with segments: no type is sent, the server reports continuous.
  const Bytes id1 = enc(std::int64_t{1}), n = enc(std::string("now continuous")),
              e = enc(kyr3_api::ColorSchemeEntriesAbi{std::in_place_index<1>, std::vector<S>{{2, {0, 0, 1}}}});
  auto u = FULL_CALL(color_scheme_api, update_color_scheme, ARG(id1), ARG(n), ARG(e));
  ASSERT_TRUE(u.ok()) << u.message();
  // The id stays 1, while the name, the kind and the entries are the new ones. Nothing is left of
  // the two quanta.
  EXPECT_EQ(u.value<cs::ColorSchemeAbi>(),
            (cs::ColorSchemeAbi{1, "now continuous",
                                kyr3_api::ColorSchemeEntriesAbi{std::in_place_index<1>, std::vector<S>{{2, {0, 0, 1}}}}}));
  const auto up = last_request<::UpdateColorSchemeRequest>("/KyrColorSchemeApi/UpdateColorScheme");
  EXPECT_EQ(up.id(), 1);
  EXPECT_EQ(up.quanta_size(), 0);
  // A new fetch confirms that the changed kind was stored and was not just part of the reply to
  // the update.
  EXPECT_EQ(get(1).value<cs::ColorSchemeAbi>().scheme_type.index(), 1u);

  // Success is again the bare tag. A second deletion reports the same kind of error as a fetch of
  // the deleted scheme.
  EXPECT_EQ(FULL_CALL(color_scheme_api, delete_color_scheme, ARG(id1)).bytes, (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(get(1).kind(), ErrorKind::ColorSchemeNotFound);
  EXPECT_EQ(FULL_CALL(color_scheme_api, delete_color_scheme, ARG(id1)).kind(), ErrorKind::ColorSchemeNotFound);
  // A variant index 2 and a short id are decode errors that send nothing.
  const Bytes two = cat({u32(2), enc(std::uint64_t{0})}), short_id(7, 0);
  // The index 2 is followed by a valid count of zero, so it is the index that is refused and not a
  // buffer that ends too early.
  EXPECT_NE(FULL_CALL(color_scheme_api, create_color_scheme, ARG(n), ARG(two)).message().find("variant index 0 <= i < 2"),
            std::string::npos);
  EXPECT_NE(FULL_CALL(color_scheme_api, update_color_scheme, ARG(short_id), ARG(n), ARG(e)).message().find(kDecodePrefix),
            std::string::npos);
  // The two are the creates of "dq" and "cs". Scheme 7 bypassed the service, and the refused
  // create was not sent.
  EXPECT_EQ(calls(path).size(), 2u);
}

TEST_F(ColourSchemesTest, SchemeRepliesReadOnlyTheListOfTheirKind) {
  // Each reply has one quantum and one segment, and the flags say which of them lacks its colour.
  // The type on the wire is discrete for 1 and continuous for the other numbers tried, 0, 7 and
  // -1; kind_index is the exported index, which runs the other way.
  const struct {
    const char* name;
    int type;
    bool bad_quantum, bad_segment;
    std::string text;
    std::size_t kind_index;
  } cases[] = {
      {"discrete with a colourless segment", 1, false, true, "", 0},
      {"continuous with a colourless quantum", 0, true, false, "", 1},
      {"unknown type 7 is continuous", 7, true, false, "", 1},
      {"type -1 is continuous", -1, true, false, "", 1},
      {"discrete quantum without colour", 1, true, false, "color field is set", 0},
      {"continuous segment without colour", 0, false, true, "to_color field is set", 1},
  };
  for (const auto& k : cases) {
    ::ColorSchemeDesc m;
    m.set_scheme_type(k.type);
    auto* q = m.add_quanta();
    // Asking for the mutable colour makes it present with zero channels, which converts. Left
    // alone, the quantum has no colour at all, which fails if the list is read.
    if (!k.bad_quantum) q->mutable_color();
    auto* s = m.add_segments();
    if (!k.bad_segment) s->mutable_to_color();
    // The same id in every round, so the store holds one scheme and the listing below is about
    // this case.
    colours().replace_scheme(3, m);
    auto o = get(3);
    if (k.text.empty()) {
      ASSERT_TRUE(o.ok()) << k.name << ": " << o.message();
      // A colourless entry in the other list did no harm, and the variant matches the kind on the
      // wire.
      EXPECT_EQ(o.value<cs::ColorSchemeAbi>().scheme_type.index(), k.kind_index) << k.name;
    } else {
      EXPECT_EQ(o.message(), "Panic: '" + k.text + "'") << k.name;
      // One such scheme fails the whole listing.
      EXPECT_EQ(NO_ARG_CALL(color_scheme_api, list_color_scheme).message(), "Panic: '" + k.text + "'") << k.name;
    }
  }
}

} // namespace
