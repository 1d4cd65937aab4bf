// The property list of a geometry source held in memory.

#include "kyr_geometry/geometry_source.hpp"

#include <gtest/gtest.h>

#include "kyr_geometry/factory.hpp"

namespace kyr_geometry {
namespace {

// Each property gets an empty value array that carries only its type. The point set has no points,
// so a test can tell sources apart by property names and types alone.
BufferedGeometry points_with(std::vector<std::pair<std::string, PropertyValueType>> props) {
  PropertyList list;
  for (auto& [name, type] : props) list.emplace_back(name, PropertyAlignment::PointAligned, PropertyValues::empty(type));
  PointSet ps;
  ps.common = geometry_common_new("p", {}, std::move(list), {}, false);
  return BufferedGeometry::point_set(std::move(ps));
}

// Any tag other than Profile yields a collection, and an empty part list is allowed.
BufferedGeometry group(GeometryTag tag, std::vector<BufferedGeometry> parts) {
  SubdividedGeometry s;
  s.parts = std::move(parts);
  return tag == GeometryTag::Profile ? BufferedGeometry::profile(std::move(s)) : BufferedGeometry::collection(std::move(s));
}

TEST(GeometrySourceProperties, FirstPartDescribesTheWhole) {
  using D = std::vector<PropertyDescriptor>;
  // Order counts here, since the vectors are compared element by element.
  const D two{{"a", PropertyAlignment::PointAligned, PropertyValueType::Float32},
              {"b", PropertyAlignment::PointAligned, PropertyValueType::String}};
  struct Case {
    const char* what;
    BufferedGeometry g;
    D expected;
  };
  // Left non-const because each geometry is moved out of its case below. The collection of a
  // profile shows that the lookup goes down through nested first parts until it meets a point set.
  Case cases[] = {
      {"point set", points_with({{"a", PropertyValueType::Float32}, {"b", PropertyValueType::String}}), two},
      {"collection of different parts",
       group(GeometryTag::Collection, {points_with({{"a", PropertyValueType::Float32}, {"b", PropertyValueType::String}}),
                                       points_with({{"c", PropertyValueType::Int64}})}),
       two},
      {"empty collection", group(GeometryTag::Collection, {}), {}},
      {"collection of a profile",
       group(GeometryTag::Collection,
             {group(GeometryTag::Profile, {points_with({{"a", PropertyValueType::Float32}, {"b", PropertyValueType::String}})}),
              points_with({})}),
       two},
      {"no properties", points_with({}), {}},
  };
  for (auto& c : cases) {
    // This empties c.g, so later checks may use only c.what and c.expected.
    InMemorySource source(std::move(c.g));
    auto got = source.properties();
    // Stops before the result is dereferenced; an empty list still counts as success.
    ASSERT_TRUE(got) << c.what;
    EXPECT_EQ(*got, c.expected) << c.what;
    // Taking parts does not change the answer.
    (void)source.next_part();
    EXPECT_EQ(*source.properties(), c.expected) << c.what;
  }
}

} // namespace
} // namespace kyr_geometry
