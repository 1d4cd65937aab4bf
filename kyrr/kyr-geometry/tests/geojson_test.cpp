/*
 * Checks how a LineMesh becomes a GeoJSON feature: segments to MultiLineString coordinates, the
 * name to the id, and attributes to properties. mesh_of builds meshes whose x coordinate equals
 * the point index, so the expected lines can be read as indices. Most checks run on the feature
 * after it was written as text and parsed again; the colour and integer limits are checked
 * directly on the properties object.
 */
#include "kyr_geometry/geojson.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kyr_geometry {
namespace {

// Point i is (i, i/2, -i), so point 2 is (2, 1, -2). The quotes in the name make the id need
// escaping in the JSON text. Segments must index below `points`, 7 by default.
LineMesh mesh_of(std::vector<Segment> segments, std::size_t points = 7) {
  LineMesh m;
  m.common.name = "fault \"A\"";
  for (std::size_t i = 0; i < points; ++i) m.points.push_back({double(i), 0.5 * double(i), -double(i)});
  m.primitives = std::move(segments);
  return m;
}

// The feature as text and parsed back, so that what a GeoJSON reader sees is checked.
nlohmann::json round_trip(const nlohmann::json& feature) { return nlohmann::json::parse(feature.dump()); }

// Reduces a line to three numbers that show where it starts, where it ends and how many positions
// it has. It reads the first and last position, so a line must not be empty.
std::vector<std::vector<double>> first_coordinates(const nlohmann::json& f) {
  std::vector<std::vector<double>> out;
  for (const auto& line : f["geometry"]["coordinates"]) out.push_back({line[0][0].get<double>(), line.back()[0].get<double>(), double(line.size())});
  return out;
}

TEST(LineMeshGeoJson, LinestringsFollowTheSegmentOrder) {
  struct Case {
    std::vector<Segment> segments;
    std::vector<std::vector<double>> lines; // first x, last x, point count
  };
  // A segment extends the current line if it starts where the previous one ended: 0-1 and 1-2 join
  // into three points, while 5-6 opens a new line. In the last case 1-2 follows 2-3, so it stays
  // separate although it would fit after 0-1; segments are neither sorted nor searched.
  const std::vector<Case> cases = {
      {{}, {}},
      {{{{0, 1}}, {{1, 2}}, {{5, 6}}}, {{0, 2, 3}, {5, 6, 2}}},
      {{{{0, 1}}, {{2, 3}}, {{1, 2}}}, {{0, 1, 2}, {2, 3, 2}, {1, 2, 2}}},
  };
  for (const Case& c : cases) {
    const auto f = round_trip(line_mesh_to_geojson_feature(mesh_of(c.segments)));
    EXPECT_EQ(f["type"], "Feature");
    EXPECT_EQ(f["geometry"]["type"], "MultiLineString");
    // A null would also iterate as empty and pass the comparison below, so the mesh without
    // segments needs this check to prove that it yields an empty array.
    ASSERT_TRUE(f["geometry"]["coordinates"].is_array());
    EXPECT_EQ(first_coordinates(f), c.lines);
    EXPECT_FALSE(f.contains("bbox"));
    EXPECT_FALSE(f["geometry"].contains("bbox"));
    EXPECT_EQ(f["id"], "fault \"A\"");
    // The member is present with the value null when there are no attributes.
    EXPECT_TRUE(f["properties"].is_null());
  }
}

TEST(LineMeshGeoJson, PositionsAreStoredCoordinatesWithoutOrigin) {
  LineMesh m = mesh_of({{{1, 2}}});
  // The segment starts at point 1, stored as (1, 0.5, -1). Adding the origin would give x = 101.
  m.common.origin = {100, 0, 0};
  // An empty name is still written, as an empty id.
  m.common.name.clear();
  const auto f = round_trip(line_mesh_to_geojson_feature(std::move(m)));
  EXPECT_EQ(f["geometry"]["coordinates"][0][0], nlohmann::json::parse("[1.0, 0.5, -1.0]"));
  EXPECT_EQ(f["id"], "");
  // Same content as a SEG-Y line: the record is the same, so is the feature.
}

TEST(LineMeshGeoJson, PropertiesFromAttributes) {
  LineMesh unset = mesh_of({{{0, 1}}});
  // An attribute that is not set is dropped, and with nothing left the properties are null rather
  // than an empty object.
  unset.common.attributes.push_back({ObjectAttributeKey::color(), ObjectAttributeValue::not_set()});
  EXPECT_TRUE(round_trip(line_mesh_to_geojson_feature(std::move(unset)))["properties"].is_null());

  LineMesh m = mesh_of({{{0, 1}}});
  m.common.attributes = {
      {ObjectAttributeKey::custom("zeta"), ObjectAttributeValue::integer(-4)},
      {ObjectAttributeKey::color(), ObjectAttributeValue::color(Color{0.2f, 1.0f, 0.5f, 0.0f})},
      {ObjectAttributeKey::custom("alpha"), ObjectAttributeValue::float64(2.5)},
      {ObjectAttributeKey::custom("inf"), ObjectAttributeValue::float64(std::numeric_limits<double>::infinity())},
      {ObjectAttributeKey::custom("flag"), ObjectAttributeValue::boolean(true)},
      {ObjectAttributeKey::custom("zeta"), ObjectAttributeValue::string("later wins")},
      {ObjectAttributeKey::custom("skipped"), ObjectAttributeValue::not_set()},
      {ObjectAttributeKey::custom("when"), ObjectAttributeValue::timestamp(*DateTime::from_civil(2024, 5, 1, 12, 0, 0, 500'000'000))},
      {ObjectAttributeKey::custom("noon"), ObjectAttributeValue::timestamp(*DateTime::from_civil(2024, 5, 1, 12))},
  };
  // The text is kept beside the parsed form because nlohmann::json sorts members on parsing; only
  // the text shows the order as written.
  const std::string text = line_mesh_to_geojson_feature(std::move(m)).dump();
  const auto f = nlohmann::json::parse(text);
  const auto& p = f["properties"];
  // "zeta" occurs twice, first as the integer -4; the later attribute replaces it.
  EXPECT_EQ(p["zeta"], "later wins");
  // The first colour component, 0.2, does not appear. The other three become the hex pairs: 1.0
  // gives ff, 0.5 × 255 = 127.5 rounds to 128 (80), and 0.0 gives 00.
  EXPECT_EQ(p["Color"], "#ff8000");
  EXPECT_EQ(p["alpha"], 2.5);
  // JSON has no infinity, so the value turns into null while the key stays, unlike an attribute
  // that is not set.
  EXPECT_TRUE(p["inf"].is_null());
  EXPECT_EQ(p["flag"], true);
  EXPECT_FALSE(p.contains("skipped"));
  // Half a second is written as three decimals; a time on a whole second has no fraction.
  EXPECT_EQ(p["when"], "2024-05-01T12:00:00.500+00:00");
  EXPECT_EQ(p["noon"], "2024-05-01T12:00:00+00:00");
  // Members in byte order of their names ("Color" before the lower-case ones).
  const auto at = [&text](const char* name) { return text.find(std::string("\"") + name + "\":"); };
  EXPECT_LT(at("Color"), at("alpha"));
  EXPECT_LT(at("alpha"), at("flag"));
  EXPECT_LT(at("when"), at("zeta"));
}

TEST(GeoJsonProperties, ColorChannelsAreRoundedAndLimited) {
  const auto p = geojson_properties_from_attributes(
      {{ObjectAttributeKey::color(), ObjectAttributeValue::color(Color{1.0f, 1.2f, -0.1f, 0.5f / 255.0f})},
       {ObjectAttributeKey::id(), ObjectAttributeValue::integer(std::numeric_limits<std::int64_t>::min())}});
  // Out-of-range channels are clamped: 1.2 gives ff and -0.1 gives 00. The last channel scales to
  // 0.5, which rounds up to 01.
  EXPECT_EQ(p["Color"], "#ff0001");
  // The smallest 64-bit integer must come back unchanged, stored under the key's display text.
  EXPECT_EQ(p[object_attribute_key_display(ObjectAttributeKey::id())].get<std::int64_t>(),
            std::numeric_limits<std::int64_t>::min());
}

} // namespace
} // namespace kyr_geometry
