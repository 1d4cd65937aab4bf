// The three header constructors and the attribute mapping of the upload streams.

#include "kyr_network/sending_geometry/upload_headers.hpp"

#include <gtest/gtest.h>

namespace kyr_network::sending_geometry {
namespace {

using kyr_geometry::AttributeList;
using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::PropertyValueType;

// The id is zero apart from its first byte, so different numbers give different ids that are easy
// to compare.
GeometryId id_of(std::uint8_t n) {
  GeometryId id{};
  id[0] = n;
  return id;
}

// Headers carry an id as a byte string. Building it from the iterators keeps the zero bytes, at
// which a C string would end.
std::string bytes(const GeometryId& id) { return std::string(id.begin(), id.end()); }

// The subfeature kind stands between two custom attributes, so the tests also show that the order
// of the attributes is kept. The name differs from the one in CreateParams to reveal which of the
// two a header uses.
UploadMetadata metadata() {
  UploadMetadata m;
  m.name = "part";
  m.origin = {1, 2, 3};
  m.temporal_z_axis = true;
  m.attributes = {{ObjectAttributeKey::custom("colour"), ObjectAttributeValue::string("red")},
                  {ObjectAttributeKey::subfeature_kind(), ObjectAttributeValue::string("Fault")},
                  {ObjectAttributeKey::custom("depth"), ObjectAttributeValue::integer(7)}};
  return m;
}

// "b" has no id and stands in the middle, so leaving it out shifts the position of "c" from 2 to
// 1.
std::vector<PropertyIdEntry> three_properties() {
  return {{{"a", PropertyValueType::Float64, kyr_geometry::PropertyAlignment::PointAligned, true}, 11},
          {{"b", PropertyValueType::Int64, kyr_geometry::PropertyAlignment::PointAligned, true}, std::nullopt},
          {{"c", PropertyValueType::String, kyr_geometry::PropertyAlignment::CellAligned, true}, 13}};
}

TEST(UploadHeaders, CreateHeaderCarriesParametersMetadataAndIdentifiedProperties) {
  CreateParams p;
  p.name = "feature";
  p.feature_class_id = 5;
  p.commit_id = 9;
  p.coordinate_system = 2;
  p.srs.set_srs_id(4326);
  ::FeatureAttribute own;
  own.set_name("own");
  own.set_id(44);
  p.attribute_values.push_back(own);
  const auto m = metadata();
  const auto props = three_properties();
  ::GridExtras extras;
  extras.set_has_elevation(true);
  // HeaderInput takes the metadata and the grid extras by pointer, so both are named variables
  // that outlive the call. The 1 is the feature type and comes out as Tin. The first id is the
  // geometry's own, the second that of its parent.
  auto h = make_header(p, HeaderInput{&m, 1, props, &extras, id_of(1), id_of(2)});
  ASSERT_TRUE(h) << h.error().full();
  // The create header takes its name from the parameters, not from the metadata, whose name is
  // "part". The update header does the opposite.
  EXPECT_EQ(h->name(), "feature");
  EXPECT_EQ(h->origin().z(), 3);
  EXPECT_EQ(h->feature_type(), FeatureClassType_Tin);
  EXPECT_EQ(h->feature_class_id(), 5);
  EXPECT_EQ(h->commit_id(), 9);
  EXPECT_EQ(h->coordinatesystem(), 2);
  EXPECT_EQ(h->srs().srs_id(), 4326);
  EXPECT_TRUE(h->temporal_z_axis());
  EXPECT_TRUE(h->grid_extras().has_elevation());
  EXPECT_EQ(h->id(), bytes(id_of(1)));
  EXPECT_EQ(h->belongs_to(), bytes(id_of(2)));
  // No mapping: every attribute with id -1, then the caller's own values.
  ASSERT_EQ(h->feature_attribute_values_size(), 4);
  EXPECT_EQ(h->feature_attribute_values(0).name(), "colour");
  EXPECT_EQ(h->feature_attribute_values(0).id(), -1);
  EXPECT_EQ(h->feature_attribute_values(0).value().string_value(), "red");
  // The three metadata attributes take places 0 to 2, so the caller's own value comes at 3.
  EXPECT_EQ(h->feature_attribute_values(3).name(), "own");
  // The property without an id has no header; the others are numbered 0 and 1.
  ASSERT_EQ(h->properties_size(), 2);
  EXPECT_EQ(h->properties(0).name(), "a");
  EXPECT_EQ(h->properties(0).tpe(), PropertyDataType_Float64);
  EXPECT_EQ(h->properties(0).feature_property_id(), 11);
  EXPECT_EQ(h->properties(1).name(), "c");
  // "c" moved up into the place of the skipped "b", but keeps its own type and its own id.
  EXPECT_EQ(h->properties(1).tpe(), PropertyDataType_String);
  EXPECT_EQ(h->properties(1).kind(), FeaturePropertyKind_Primitive);

  // A collection header: no metadata gives no origin, no attributes (not even the own ones),
  // no temporal flag, and without a parent no belongs_to.
  auto bare = make_header(p, HeaderInput{nullptr, 5, {}, nullptr, id_of(3), std::nullopt});
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->has_origin());
  EXPECT_EQ(bare->feature_attribute_values_size(), 0);
  EXPECT_FALSE(bare->temporal_z_axis());
  // The presence of the field is checked because an empty id would still count as a parent that
  // was set.
  EXPECT_FALSE(bare->has_belongs_to());
  EXPECT_FALSE(bare->has_grid_extras());
}

TEST(UploadHeaders, UpdateHeaderPassesItsFieldsThrough) {
  // Only three fields are set. The others must come out as an empty text, a false flag and no srs,
  // not as values invented by the constructor.
  UpdateParams p;
  p.text = "why";
  p.geometry_id = 123;
  p.flag = true;
  const auto m = metadata();
  auto h = make_update_header(p, HeaderInput{&m, 2, {}, nullptr, id_of(1), id_of(2)});
  ASSERT_TRUE(h);
  // The name comes from the metadata, so the header built without metadata below has an empty one.
  EXPECT_EQ(h->name(), "part");
  EXPECT_EQ(h->text_10(), "why");
  EXPECT_EQ(h->text_11(), "");
  EXPECT_EQ(h->geometry_id(), 123u);
  EXPECT_TRUE(h->flag_16());
  EXPECT_FALSE(h->flag_17());
  EXPECT_FALSE(h->has_srs());
  auto bare = make_update_header(p, HeaderInput{nullptr, 2, {}, nullptr, id_of(1), std::nullopt});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->name(), "");
  EXPECT_FALSE(bare->has_origin());
}

TEST(UploadHeaders, HullHeaderCarriesOnlyItsFourFields) {
  const auto m = metadata();
  const auto props = three_properties();
  // Metadata and properties are passed in although the hull header has no place for them, to show
  // that they are ignored. The result is used directly, without a check, as this constructor
  // returns the header itself and has no failure to report.
  auto h = make_hull_header(HullParams{77}, HeaderInput{&m, 3, props, nullptr, id_of(1), id_of(2)});
  EXPECT_EQ(h.geometry_id(), 77u);
  EXPECT_EQ(h.feature_type(), FeatureClassType_Tetrahedral);
  EXPECT_EQ(h.id(), bytes(id_of(1)));
  EXPECT_EQ(h.belongs_to(), bytes(id_of(2)));
  EXPECT_TRUE(h.GetReflection()->GetUnknownFields(h).empty());
}

TEST(UploadHeaders, AttributeMappingMatchesKeyAndSubfeatureKindExactly) {
  struct Case {
    const char* name;
    // An entry whose kind is nullopt was mapped without a subfeature kind, which is not the same
    // as one that fits every kind.
    std::vector<std::pair<std::optional<std::string>, std::int64_t>> color_entries; // kind, id
    AttributeList attributes;
    // Only the ids that come from the mapping; the caller's own 50 is added in the loop.
    std::vector<std::int64_t> expected_ids;
  };
  const auto color = ObjectAttributeKey::custom("colour");
  const AttributeList with_kind = {{color, ObjectAttributeValue::string("red")},
                                   {ObjectAttributeKey::subfeature_kind(), ObjectAttributeValue::string("Fault")}};
  const AttributeList without_kind = {{color, ObjectAttributeValue::string("red")}};
  // The kind is present here but is an integer, so it cannot be compared with the text of an
  // entry.
  const AttributeList kind_not_text = {{color, ObjectAttributeValue::string("red")},
                                       {ObjectAttributeKey::subfeature_kind(), ObjectAttributeValue::integer(1)}};
  // In the first case the geometry's kind "Fault" equals the entry's, so "colour" gets id 3 and
  // the result is 3, 50. In the second the entry has no kind but the geometry does, so nothing
  // matches and only 50 remains. With a mapping, an attribute without a match is dropped, whereas
  // without one it is sent with id -1.
  const std::vector<Case> cases = {
      {"kind matches", {{"Fault", 3}}, with_kind, {3}},
      {"entry without kind does not match a geometry with one", {{std::nullopt, 4}}, with_kind, {}},
      {"no kind: only entries without kind", {{std::nullopt, 4}, {"Fault", 3}}, without_kind, {4}},
      {"a kind that is no text counts as none", {{std::nullopt, 4}}, kind_not_text, {4}},
      {"mapping that maps nothing", {}, without_kind, {}},
  };
  ::FeatureAttribute own;
  own.set_name("own");
  own.set_id(50);
  for (const auto& c : cases) {
    kyr_geometry::AttributeMapping mapping;
    // Every entry is for the same key, so the cases differ only in how the kinds are matched.
    for (const auto& [kind, id] : c.color_entries) mapping.insert(color, kind, id);
    auto values = make_attribute_values(c.attributes, mapping, std::vector{own});
    ASSERT_TRUE(values) << c.name;
    std::vector<std::int64_t> ids;
    for (const auto& v : *values) ids.push_back(v.id());
    auto expected = c.expected_ids;
    expected.push_back(50); // the caller's own values always follow
    EXPECT_EQ(ids, expected) << c.name;
  }
}

} // namespace
} // namespace kyr_network::sending_geometry
