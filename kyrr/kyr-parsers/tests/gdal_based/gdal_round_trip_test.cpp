// Shapefiles written by our GDAL writers read back by our GDAL readers: a point cloud with its
// property columns and missing values, and a multiline with its attribute fields.

#include <gtest/gtest.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_source.hpp"
#include "kyr_parsers/gdal_based/readers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::gdal_based {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using T = kg::PropertyValueType;

// Builds one column whose element type is picked at compile time by V. Entry i of the list belongs
// to point i, so a list needs as many entries as the set has points; std::nullopt marks a point
// without a value.
template <T V>
kg::GeometryProperty property(std::string name, std::vector<std::optional<kg::element_t<V>>> list) {
  auto v = kg::PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return {std::move(name), kg::PropertyAlignment::PointAligned, std::move(v)};
}

// Takes the geometry by value and moves it into the source, so a test keeps its own original to
// compare with. An error from write_file returns at once, and finish() runs only after a
// successful write.
kyr_helper::Status write(const kyr_writers::GeometryWriter& writer, const std::filesystem::path& dir, BufferedGeometry g) {
  kyr_writers::FileWriter target(dir);
  kg::InMemorySource source(std::move(g));
  KYR_TRY_VOID(writer.write_file(target, source));
  return target.finish();
}

TEST(GdalRoundTrip, PointCloudShapefileGivesBackItsColumns) {
  kyr_testing::TempDir dir{"gdal-trip"};
  kg::PointSet ps;
  ps.common.name = "cloud";
  ps.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // The gaps are staggered: row 0 is full, row 1 lacks porosity and rock, row 2 lacks only facies.
  // A reader that dropped rows or shifted values would fail the checks below.
  ps.common.properties.push_back(property<T::Float64>("porosity", {0.25, std::nullopt, 0.5}));
  ps.common.properties.push_back(property<T::Int64>("facies", {1, 2, std::nullopt}));
  ps.common.properties.push_back(property<T::String>("rock", {"sand", std::nullopt, "clay"}));
  ASSERT_TRUE(write(kyr_writers::gdal::GdalPointCloudWriter(kyr_writers::gdal::GdalVectorFormat::Shapefile, std::nullopt),
                    dir.path(), BufferedGeometry::point_set(ps)));

  // The file stem is the geometry's name, so "cloud" is read back as cloud.shp.
  auto g = parse_file_in_memory(MergeShapefileParser({}, std::string("back")), InputDirectory{dir.path()}, "cloud.shp");
  ASSERT_TRUE(g) << g.error().full();
  const auto* whole = g->get_if<kg::SubdividedGeometry>();
  ASSERT_NE(whole, nullptr);
  // Even a single point layer comes back wrapped as a subdivided geometry, here with exactly one
  // part.
  ASSERT_EQ(whole->parts.size(), 1u);
  const auto* back = whole->parts[0].get_if<kg::PointSet>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->points, ps.points);
  const auto& props = back->common.properties;
  // Columns are checked by index, so their order has to survive too; the size is asserted first to
  // keep the indexing in range.
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].name, "porosity");
  // 0.25 has an exact binary form, so plain equality needs no tolerance.
  EXPECT_EQ(props[0].values.as<T::Float64>().get_owned(0), 0.25);
  EXPECT_EQ(props[0].values.as<T::Float64>().get_owned(1), std::nullopt);
  EXPECT_EQ(props[1].name, "facies");
  EXPECT_EQ(props[1].values.as<T::Int64>().get_owned(1), 2);
  EXPECT_EQ(props[1].values.as<T::Int64>().get_owned(2), std::nullopt);
  EXPECT_EQ(props[2].name, "rock");
  EXPECT_EQ(props[2].values.as<T::String>().get_owned(2), "clay");
  EXPECT_EQ(props[2].values.as<T::String>().get_owned(1), std::nullopt);
}

TEST(GdalRoundTrip, MultilineShapefileGivesBackItsLinesAndFields) {
  kyr_testing::TempDir dir{"gdal-trip"};
  kg::LineMesh m;
  m.common.name = "road";
  // One real and one integer field, so that both number types make the trip.
  m.common.attributes = {{kg::ObjectAttributeKey::custom("depth"), kg::ObjectAttributeValue::float64(12.5)},
                         {kg::ObjectAttributeKey::custom("lanes"), kg::ObjectAttributeValue::integer(3)}};
  m.points = {{0, 0, 1}, {1, 0, 2}, {2, 1, 3}};
  // Both segments use point 1, which makes one chain 0-1-2.
  m.primitives = {kg::Segment{{0, 1}}, kg::Segment{{1, 2}}};
  ASSERT_TRUE(write(kyr_writers::gdal::GdalVectorWriter(kyr_writers::gdal::GdalVectorFormat::Shapefile, std::nullopt),
                    dir.path(), BufferedGeometry::multi_line(m)));

  auto g = parse_file_in_memory(ShapefileParser(), InputDirectory{dir.path()}, "road.shp");
  ASSERT_TRUE(g) << g.error().full();
  const auto* whole = g->get_if<kg::SubdividedGeometry>();
  ASSERT_NE(whole, nullptr);
  ASSERT_FALSE(whole->parts.empty());
  const auto* line = whole->parts[0].get_if<kg::LineMesh>();
  ASSERT_NE(line, nullptr);
  // Equality also shows that the shared point is stored once: two separate segments would give
  // four points, not three.
  EXPECT_EQ(line->points, m.points);
  ASSERT_EQ(line->primitives.size(), 2u);
  // The fields are set on the line mesh but read from the enclosing geometry, not from its part.
  // Lookup is by key, so field order does not matter here.
  const auto& a = whole->common.attributes;
  EXPECT_EQ(kg::geometry_attribute_get(a, kg::ObjectAttributeKey::custom("depth")), kg::ObjectAttributeValue::float64(12.5));
  EXPECT_EQ(kg::geometry_attribute_get(a, kg::ObjectAttributeKey::custom("lanes")), kg::ObjectAttributeValue::integer(3));
}

} // namespace
} // namespace kyr_parsers::gdal_based
