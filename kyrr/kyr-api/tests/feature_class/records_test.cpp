// Feature class records: their bytes in the record encoding, their conversion from reply
// messages (mandatory parts, unknown numbers, the swapped vector types, alias levels) and the
// request messages built from them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "feature_class/convert.hpp"
#include "kyr3_api/feature_class/records.hpp"
#include "kyr_helper/tracing.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr3_api;
using namespace kyr3_api::feature_class;
using kyr_api_testing::Bytes;
using kyr_api_testing::le;
using kyr_api_testing::text;
using kyr_api_testing::cat;

template <typename T>
Bytes encoded(const T& v) {
  // The writer appends to the vector it was given, so `out` holds the complete encoding once
  // `encode` returns.
  Bytes out;
  kyr_helper::codec::Writer w(out);
  kyr_helper::codec::encode(w, v);
  return out;
}

// The text of the panic `f` raises; empty when it returns.
std::string panic_text(const std::function<void()>& f) {
  // Catches only `kyr_helper::Panic`. Another exception leaves the function and fails the calling
  // test, so a wrong kind of failure is not mistaken for a panic with the wrong text.
  try {
    f();
  } catch (const kyr_helper::Panic& p) {
    return p.what();
  }
  // A normal return gives the empty string. Comparing with a non-empty expected text therefore
  // also fails when the conversion wrongly succeeds.
  return "";
}

::FeatureClassDescription minimal_class() {
  ::FeatureClassDescription d;
  d.set_id(7);
  d.set_name("wells");
  // `mutable_owner` and `mutable_srs` create their sub-messages, which marks them as present. The
  // conversion panics without either one, so tests of other parts start from this message and
  // tests of these two clear one of them.
  d.mutable_owner()->set_id(3);
  d.mutable_srs()->set_id(4326);
  return d;
}

// Integers are little-endian with the width given to `le`, a text is an 8-byte length followed by
// its characters, and an optional value is one byte, 0 or 1, followed by the value if it is 1.
TEST(FeatureClassRecordBytes, AttributeWithAndWithoutConstrainedData) {
  FeatureAttributeAbi plain{5, "depth", AttributeDataTypeAbi::Float, std::nullopt};
  // An absent option costs one byte and nothing after it: 8 for the id, 8 + 5 for "depth", 4 for
  // the type and 1 for the option make 26 bytes.
  EXPECT_EQ(encoded(plain), cat({le(5, 8), text("depth"), le(1, 4), Bytes{0}}));

  FeatureAttributeAbi constrained{6, "rock", AttributeDataTypeAbi::Constrained,
                                  ConstrainedDataAbi{{ConstrainedColumnAbi{9, "hex", true, AttributeDataTypeAbi::String,
                                                                           AdditionalConstrainedInfoAbi::ColorHex}},
                                                     TableDescriptionAbi{"rocks", "geo", 2, "key", AttributeDataTypeAbi::Int}}};
  // Enumerations take 4 bytes. The data type appears with three values here, Constrained as 5,
  // String as 3 and Int as 0, so a record that wrote the wrong one of them would not match.
  EXPECT_EQ(encoded(constrained),
            cat({le(6, 8), text("rock"), le(5, 4), Bytes{1},                              // option present
                 le(1, 8), le(9, 8), text("hex"), Bytes{1}, le(3, 4), le(5, 4),           // one column
                 text("rocks"), text("geo"), le(2, 4), text("key"), le(0, 4)}));          // then the table
}

TEST(FeatureClassRecordBytes, AliasesAndFullModelItemInTheirOrder) {
  const AttributeAliasAbi a{11, "Tiefe", WebAccessLevelAbi::Partner, true};
  const Bytes a_bytes = cat({le(11, 8), text("Tiefe"), le(1, 4), Bytes{1}});
  EXPECT_EQ(encoded(a), a_bytes);
  // The fixed part is 8 for the id, 8 for the text length, 4 for the level and 1 for the flag,
  // which makes 21. The 5 letters of "Tiefe" come on top.
  EXPECT_EQ(a_bytes.size(), 21u + 5u);
  const PropertyAliasAbi p{12, "", WebAccessLevelAbi::Private};
  const Bytes p_bytes = cat({le(12, 8), text(""), le(2, 4)});
  // A property alias has no constrained flag, and an empty name still writes its length: 8 + 8 + 4
  // = 20.
  EXPECT_EQ(p_bytes.size(), 20u);

  FeatureClassDataAbi item;
  item.feature_class_description.id = 7;
  item.attribute_aliases = {a};
  item.property_aliases = {p};
  item.feature_count = 42;
  item.subfeature_attribute_aliases = {SubfeatureAttributeAliasesAbi{"log", {a}}};
  // The description is encoded separately and used as a prefix, so this test checks only what
  // follows it. The layout of the description has its own test below.
  const Bytes description = encoded(item.feature_class_description);
  // The 8-byte feature count stands between the property aliases and the sub-feature aliases. Each
  // sub-feature entry is its name followed by a counted list of its own, which is why the bytes of
  // `a` appear twice.
  EXPECT_EQ(encoded(item), cat({description, le(1, 8), a_bytes, le(1, 8), p_bytes, le(42, 8), le(1, 8), text("log"),
                                le(1, 8), a_bytes}));

  // An empty list result: two zero counts.
  EXPECT_EQ(encoded(AttributeAliasesAbi{}), cat({le(0, 8), le(0, 8)}));
}

TEST(FeatureClassRecordBytes, DescriptionPutsTagsAfterPropertiesAndKindsBetweenSubFeatureLists) {
  FeatureClassDescriptionAbi d;
  d.id = 1;
  d.name = "n";
  d.feature_type = FeatureTypeAbi::Tin;
  d.owner = UserAbi{3, "u", AccessLevelAbi::Write};
  d.srs = SrsAbi{4326, "WGS 84", "+proj", "EPSG", "4326"};
  // A negative value shows that the field is written as a 4-byte two's complement number: -1
  // becomes FF FF FF FF.
  d.coordinatesystem = -1;
  d.tags = {FeatureClassTagAbi::SHPCollection};
  d.is_protected = true;
  // The three sub-feature lists get one entry each, with the different names "a", "k" and "p".
  // Empty lists would all encode as the same zero count and hide an exchange of their order.
  d.sub_feature_attributes = {SubFeatureAttributesAbi{"a", {}}};
  d.sub_feature_kinds = {SubFeatureDefinitionAbi{"k", FeatureTypeAbi::MultiLine, true, false, true}};
  d.sub_feature_properties = {SubFeaturePropertiesAbi{"p", {}}};
  // Fields are written one after another without names or separators, so a reader depends on this
  // exact order. Moving a field in the record breaks every reader that was not changed with it.
  EXPECT_EQ(encoded(d), cat({le(1, 8), text("n"), le(1, 4), le(3, 4), text("u"), le(2, 4), le(4326, 4), text("WGS 84"),
                             text("+proj"), text("EPSG"), text("4326"), le(0xFFFFFFFF, 4),
                             le(0, 8), le(0, 8),                                  // attributes, properties
                             le(1, 8), le(1, 4), Bytes{1},                        // tags, is_protected
                             le(1, 8), text("a"), le(0, 8),                       // sub-feature attributes
                             le(1, 8), text("k"), le(2, 4), Bytes{1, 0, 1},       // sub-feature kinds
                             le(1, 8), text("p"), le(0, 8)}));                    // sub-feature properties
}

TEST(FeatureClassFromWire, DescriptionConvertsEnumerationsByName) {
  auto d = minimal_class();
  d.set_type(::FeatureClassType_Segy3d);
  d.add_tags(::FeatureClassTag_ShpCollection);
  // The cast puts a number without a named tag into the message. It stands between two known tags
  // so that the test can see whether its position survives.
  d.add_tags(static_cast<::FeatureClassTag>(4));
  d.add_tags(::FeatureClassTag_TexturedGeometry);
  // `mutable_owner` returns the sub-message that `minimal_class` already created, so the owner id
  // stays set and only the right is added.
  d.mutable_owner()->set_right(::AccessLevel_Admin);
  auto* p = d.add_feature_property_descriptions();
  // VecFloat64 and VecBool are both converted because their numbers are easily exchanged: the
  // request side sends them as 6 and 7. A conversion by the wrong number would show in at least
  // one of the two checks below.
  p->set_type(::PropertyDataType_VecFloat64);
  p->set_kind(::FeaturePropertyKind_Primitive);
  auto* q = d.add_feature_property_descriptions();
  q->set_type(::PropertyDataType_VecBool);
  q->set_kind(static_cast<::FeaturePropertyKind>(5));
  auto* a = d.add_feature_attribute_descriptions();
  a->set_type(static_cast<::AttributeDataType>(99));

  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // The filter lets warnings through and drops the levels below, so the number of captured events
  // can be compared exactly.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  // The conversion consumes the message. `p`, `q` and `a` point into it and must not be used after
  // this call.
  const auto out = feature_class_description_from_proto(std::move(d));
  // Sink and filter are set through free functions and do not end with this scope. Without these
  // two calls the following tests would run with them still in place.
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("off"));

  EXPECT_EQ(out.feature_type, FeatureTypeAbi::Segy3D);
  // An unknown tag is kept as Unknown in its place rather than dropped, so the list keeps its
  // length and order: the wire numbers 5, 4, 3 become SHPCollection, Unknown, TexturedGeometry.
  EXPECT_EQ(out.tags, (std::vector{FeatureClassTagAbi::SHPCollection, FeatureClassTagAbi::Unknown,
                                   FeatureClassTagAbi::TexturedGeometry}));
  EXPECT_EQ(out.owner.access_level, AccessLevelAbi::Admin);
  EXPECT_EQ(out.simplex_properties[0].dtype, PropertyDataTypeAbi::VecFloat64);
  EXPECT_EQ(out.simplex_properties[0].kind, FeaturePropertyKindAbi::Primitive);
  EXPECT_EQ(out.simplex_properties[1].dtype, PropertyDataTypeAbi::VecBool);
  EXPECT_EQ(out.simplex_properties[1].kind, FeaturePropertyKindAbi::Unknown);
  EXPECT_EQ(out.object_attributes[0].dtype, AttributeDataTypeAbi::Unknown);
  std::vector<std::string> messages;
  for (const auto& e : sink->events()) messages.push_back(e.message);
  // One event for each value without a name: tag 4, property kind 5 and attribute type 99. The
  // values that were recognised log nothing.
  EXPECT_EQ(messages.size(), 3u);
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Received unknown feature class tag value=4"), messages.end());
}

TEST(FeatureClassFromWire, MissingMandatoryPartsAbortWithTheirFieldName) {
  struct Case {
    const char* name;
    std::function<void()> convert;
    std::string expected;
  };
  // The first missing part ends a conversion, so each message must be complete up to the part its
  // case is about. The withdrawn tag is a different matter: Default is a named tag and still
  // panics, while the unnamed number 4 in the test above merely becomes Unknown.
  const std::vector<Case> cases = {
      {"owner", [] { auto d = minimal_class(); d.clear_owner(); feature_class_description_from_proto(std::move(d)); },
       "owner field is set"},
      {"srs", [] { auto d = minimal_class(); d.clear_srs(); feature_class_description_from_proto(std::move(d)); },
       "srs field is set"},
      {"constraint table",
       [] {
         auto d = minimal_class();
         // `mutable_constrained_data` makes the constrained data present, and only then is its
         // table mandatory. An attribute without constrained data converts without one.
         d.add_feature_attribute_descriptions()->mutable_constrained_data()->add_fields();
         feature_class_description_from_proto(std::move(d));
       },
       "table field is set"},
      {"withdrawn tag", [] { auto d = minimal_class(); d.add_tags(::FeatureClassTag_Default); feature_class_description_from_proto(std::move(d)); },
       "internal error: entered unreachable code: Tag Default has been deprecated"},
      {"model item", [] { feature_class_data_from_proto(::FeatureClassData()); }, "feature_class_description field is set"},
      {"widget item", [] { (void)feature_with_subgeometries_from_proto(::FeatureWithAttributes()); },
       "feature_description field is set"},
      {"box", [] { feature_description_from_proto(::FeatureDescription()); }, "bbox field is set"},
      {"box axis w",
       [] {
         ::FeatureDescription d;
         // Three of the four parts of the box are created, empty but present, so that `w` is the
         // one that is missing. Presence is what counts here, not the coordinates.
         d.mutable_box()->mutable_o();
         d.mutable_box()->mutable_u();
         d.mutable_box()->mutable_v();
         feature_description_from_proto(std::move(d));
       },
       "`w` is set"},
      {"attribute value description",
       [] {
         ::FeatureWithAttributes item;
         *item.mutable_feature_description()->mutable_box()->mutable_o() = ::Point();
         // The box is completed with all its parts, otherwise the conversion would stop there and
         // never reach the attribute values.
         item.mutable_feature_description()->mutable_box()->mutable_u();
         item.mutable_feature_description()->mutable_box()->mutable_v();
         item.mutable_feature_description()->mutable_box()->mutable_w();
         // The added value is empty and therefore has no description, which is the part this case
         // expects the panic for.
         item.add_feature_attribute_values();
         (void)feature_with_subgeometries_from_proto(std::move(item));
       },
       "description field is set"},
  };
  for (const auto& c : cases) EXPECT_EQ(panic_text(c.convert), c.expected) << c.name;
}

TEST(FeatureClassFromWire, AliasLevelsOutsideTheThreeAbortTheWholeList) {
  for (int level : {0, 1, 2}) {
    ::AliasComplete a;
    a.set_web_access_level(static_cast<::WebAccessLevel>(level));
    // Only the attribute alias has a constrained flag. The same message also converts to a
    // property alias, which has no field for it.
    a.set_is_constrained(true);
    // Each conversion consumes its message, so the first one gets a copy and the second may take
    // the original.
    EXPECT_EQ(static_cast<int>(attribute_alias_from_proto(::AliasComplete(a)).web_access_level), level);
    EXPECT_EQ(static_cast<int>(property_alias_from_proto(std::move(a)).web_access_level), level);
  }
  // 3 is the first number past the valid range, -1 lies below it and 7 well beyond it. Unlike an
  // unknown tag or data type, an unknown level has no Unknown member to fall back on and panics.
  for (int level : {3, -1, 7}) {
    ::ListAliasesResponse reply;
    // Nine valid aliases come before the bad one, so the panic must come from the last element,
    // and none of the nine is returned as a partial list.
    for (int i = 0; i < 9; ++i) reply.add_aliases()->set_id(i);
    reply.add_aliases()->set_web_access_level(static_cast<::WebAccessLevel>(level));
    // The reply is copied here because the next check still needs its aliases.
    EXPECT_EQ(panic_text([&] { attribute_aliases_from_proto(::ListAliasesResponse(reply)); }), "Bad value") << level;
    EXPECT_EQ(panic_text([&] { property_aliases_from_proto(std::move(*reply.mutable_aliases())); }), "Bad value");
    ::ListAliasesResponse nested;
    // The class's own list stays empty, so the panic can only come from the alias nested in the
    // sub-feature entry.
    nested.add_subfeature_aliases()->add_aliases()->set_web_access_level(static_cast<::WebAccessLevel>(level));
    EXPECT_EQ(panic_text([&] { attribute_aliases_from_proto(std::move(nested)); }), "Bad value");
  }
}

TEST(FeatureClassFromWire, PropertyAliasListsOnlyTheClassesOwnAliases) {
  ::ListAliasesResponse reply;
  reply.add_aliases()->set_alias("own");
  reply.add_subfeature_aliases()->add_aliases()->set_alias("sub");
  ::ListAliasesResponse copy = reply;
  // The property conversion is handed only the repeated field `aliases`, so sub-feature aliases
  // cannot reach it. The attribute conversion below takes the whole reply, and the copy is made
  // first because this call moves the aliases out.
  const auto props = property_aliases_from_proto(std::move(*reply.mutable_aliases()));
  ASSERT_EQ(props.size(), 1u);
  EXPECT_EQ(props[0].alias, "own");
  const auto attrs = attribute_aliases_from_proto(std::move(copy));
  // The size is asserted before indexing, so a missing entry ends the test instead of reading past
  // the end of the vector.
  ASSERT_EQ(attrs.subfeature_aliases.size(), 1u);
  EXPECT_EQ(attrs.subfeature_aliases[0].aliases[0].alias, "sub");
}

TEST(FeatureClassFromWire, LockKeepsKeyOwnerTimeAndState) {
  ::LockInfo lock;
  lock.set_lock("ab");
  lock.set_owner("c");
  // 86400 seconds are exactly one day after the epoch and 5000000 nanoseconds are 5 milliseconds,
  // which gives 1970-01-02T00:00:00.005 with three decimals and no zone suffix.
  lock.mutable_created_at()->set_seconds(86400);
  lock.mutable_created_at()->set_nanos(5000000);
  lock.set_lock_state(2);
  const auto out = lock_info_from_proto(std::move(lock));
  EXPECT_EQ(out, (LockInfoAbi{"ab", "c", "1970-01-02T00:00:00.005", FeatureLockStateAbi::State2}));
  // Three texts with their lengths and a 4-byte state: (8 + 2) + (8 + 1) + (8 + 0) + 4 = 31. An
  // empty time still writes its length.
  EXPECT_EQ(encoded(LockInfoAbi{"ab", "c", "", FeatureLockStateAbi::State2}).size(), 31u);
}

TEST(FeatureClassToWire, TagsPropertiesAndSubFeaturesGoOutByName) {
  auto tags = feature_class_tags_to_proto({FeatureClassTagAbi::SHPCollection, FeatureClassTagAbi::TexturedGeometry,
                                           FeatureClassTagAbi::TexturedGeometry});
  // Order and duplicates are kept. The wire numbers are not those of the record encoding:
  // SHPCollection is 5 here, but 1 in the description bytes above.
  EXPECT_EQ(std::vector<int>(tags.begin(), tags.end()), (std::vector<int>{5, 3, 3}));

  struct Case {
    PropertyDataTypeAbi dtype;
    int wire;
  };
  // These are the numbers the request must carry. The vector types are listed one by one because
  // their wire order, VecFloat64, VecBool, VecFloat32, is easy to get wrong.
  for (const auto& c : std::vector<Case>{{PropertyDataTypeAbi::VecBool, 7},
                                         {PropertyDataTypeAbi::VecFloat64, 6},
                                         {PropertyDataTypeAbi::VecFloat32, 8},
                                         {PropertyDataTypeAbi::Timestamp, 9}}) {
    const auto m = new_feature_property_to_proto(
        NewFeaturePropertyAbi{"p", c.dtype, 3, FeaturePropertyKindAbi::Primitive, std::string()});
    EXPECT_EQ(m.dtype(), c.wire);
    EXPECT_EQ(m.kind(), 1);
    // The sub-feature kind was given as an empty string, not left out, and must arrive as present.
    // An absent one is checked with the attributes further down.
    EXPECT_TRUE(m.has_sub_feature_kind());
  }

  const auto defs = sub_feature_definitions_to_proto({SubFeatureDefinitionAbi{"k", FeatureTypeAbi::Segy2D, true, true, false}});
  EXPECT_EQ(defs[0].feature_type(), 9);
  EXPECT_TRUE(defs[0].is_position_line());
}

TEST(FeatureClassToWire, UnknownCannotBeSentAnywhere) {
  const std::string message = "Sending a Unknown value is not supported";
  // `bad_key` has no columns, so its panic can only come from the key type of its table.
  NewConstrainedAttributeDataAbi bad_key{TableDescriptionAbi{"t", "s", 1, "k", AttributeDataTypeAbi::Unknown}, {}};
  NewConstrainedAttributeDataAbi bad_column{TableDescriptionAbi{}, {NewConstrainedColumnAbi{"c", AdditionalConstrainedInfoAbi::Unknown}}};
  // Received unknown values are tolerated as Unknown, but sending one panics. The first case puts
  // a valid tag before the Unknown one, and the third has a valid data type so that the panic
  // comes from the kind alone.
  const std::vector<std::function<void()>> cases = {
      [] { feature_class_tags_to_proto({FeatureClassTagAbi::TexturedGeometry, FeatureClassTagAbi::Unknown}); },
      [] { new_feature_property_to_proto({"p", PropertyDataTypeAbi::Unknown, 0, FeaturePropertyKindAbi::Unknown, {}}); },
      [] { new_feature_property_to_proto({"p", PropertyDataTypeAbi::Int, 0, FeaturePropertyKindAbi::Unknown, {}}); },
      [] { (void)new_feature_attribute_to_proto({"a", AttributeDataTypeAbi::Unknown, {}, {}}); },
      [&] { new_constrained_data_to_proto(bad_key); },
      [&] { new_constrained_data_to_proto(bad_column); },
      [] { sub_feature_definitions_to_proto({SubFeatureDefinitionAbi{"k", FeatureTypeAbi::Unknown}}); },
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(panic_text(cases[i]), message) << i;
}

TEST(FeatureClassToWire, ConstrainedAttributeNeedsItsDataOnlyWhenAdded) {
  NewFeatureAttributeAbi a{"rock", AttributeDataTypeAbi::Constrained, std::nullopt, std::nullopt};
  // Adding a single attribute reports the missing data as an ordinary error in its result, not as
  // a panic, so the caller can handle it.
  auto refused = new_feature_attribute_to_proto(a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Attribute datatype is Constrained but no constrained data set");
  // The list conversion does not make this check: the same attribute goes out as type 5 without
  // constrained data.
  const auto listed = new_feature_attributes_to_proto({a});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].dtype(), 5);
  EXPECT_FALSE(listed[0].has_constrained_data());

  // Constrained data goes along whatever the data type.
  NewFeatureAttributeAbi with_data{"n", AttributeDataTypeAbi::Int,
                                   NewConstrainedAttributeDataAbi{TableDescriptionAbi{"t", "s", 4, "k", AttributeDataTypeAbi::String},
                                                                  {NewConstrainedColumnAbi{"r", AdditionalConstrainedInfoAbi::ColorR}}},
                                   std::nullopt};
  auto sent = new_feature_attribute_to_proto(with_data);
  ASSERT_TRUE(sent);
  // The key type String goes out as 3 and the column info ColorR as 1, although the attribute
  // itself is an Int.
  EXPECT_EQ(sent->constrained_data().table().key_datatype(), 3);
  EXPECT_EQ(sent->constrained_data().columns(0).info(), 1);
  EXPECT_FALSE(sent->has_sub_feature_kind());
}

// The expected strings are protobuf wire bytes: each field starts with its number times 8 plus its
// wire type, so 08 is field 1 as a varint and 12 is field 2 with a length. The lengths are passed
// explicitly because the bytes contain zeros, and the literals are split before "a" because it
// would otherwise be read as another hex digit.
TEST(FeatureClassToWire, IdentifiersKeepTheCallersForm) {
  // By id: only the one-of's id, written even when 0.
  EXPECT_EQ(attribute_identifier_to_proto(FeatureItemIdAbi{0}).SerializeAsString(), std::string("\x08\x00", 2));
  // By name without a sub-feature kind: no field 3; with an empty one: field 3 present and empty.
  EXPECT_EQ(attribute_identifier_to_proto(kyr3_api::AttributeNameAndId{"a", 2, std::nullopt}).SerializeAsString(),
            std::string("\x12\x05\x0a\x01" "a\x10\x02", 7));
  // The empty kind adds the two bytes 1A 00, field 3 with length 0, so the inner length grows from
  // 5 to 7 and the whole from 7 to 9 bytes.
  EXPECT_EQ(attribute_identifier_to_proto(kyr3_api::AttributeNameAndId{"a", 2, std::string()}).SerializeAsString(),
            std::string("\x12\x07\x0a\x01" "a\x10\x02\x1a\x00", 9));
  // An empty name and the id 0 are defaults and are not written, but the chosen member of the
  // one-of still is: field 2 with length 0.
  EXPECT_EQ(property_identifier_to_proto(kyr3_api::PropertyNameAndId{"", 0}).SerializeAsString(), std::string("\x12\x00", 2));
}

TEST(FeatureClassFromWire, DataTableKeyTypeOutsideTheTableIsUnknown) {
  ::TableDescription t;
  t.set_table_name("rocks");
  // 9 names no attribute data type, so the key type becomes Unknown instead of ending the
  // conversion. Fields that were not set arrive as empty texts and 0.
  t.set_key_datatype(static_cast<::AttributeDataType>(9));
  EXPECT_EQ(table_description_from_proto(std::move(t)),
            (TableDescriptionAbi{"rocks", "", 0, "", AttributeDataTypeAbi::Unknown}));
}

} // namespace
