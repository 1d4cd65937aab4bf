// The GDAL vector readers on shapefiles and GeoPackages written by ogr2ogr: the choice and naming
// of features, geometry conversion, attribute values, the merged point set with its columns,
// the collection of sub-features, the header listings, and refused inputs.

#include <gtest/gtest.h>

#include <gdal.h>
#include <ogr_api.h>

#include <cmath>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "gdal_based/vector_fixtures.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/gdal_based/readers.hpp"
#include "kyr_parsers/registry.hpp"
#include "support/warnings.hpp"

namespace kyr_parsers::gdal_based {
namespace {

using kyr_geometry::AttributeList;
using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryTag;
using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::Point;
using kyr_geometry::SubdividedGeometry;
using testing::make_parcels;
using testing::make_roads;
using testing::make_site;
using testing::make_wells;

// The result of from_civil is dereferenced without a check, so pass real calendar dates and times
// only. The clock parts default to zero, which makes at(2020, 3, 1) midnight, the value that a
// pure date field is compared with below.
DateTime at(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0, std::uint32_t mi = 0,
            std::uint32_t s = 0) {
  return *DateTime::from_civil(y, mo, d, h, mi, s);
}

// Gives a reference into g, so g must outlive whatever is bound to it; the tests keep the result
// of a read in a named local for that reason. Another kind of geometry throws instead of returning
// null, which gtest reports as a failure of the running test, so callers can chain .parts or
// .common without a check.
const SubdividedGeometry& whole_of(const BufferedGeometry& g) {
  const auto* w = g.get_if<SubdividedGeometry>();
  if (w == nullptr) throw std::runtime_error("not a collection");
  return *w;
}

// Copies the points out, so the result stays valid after the geometry is gone. A part that is
// neither a point set nor a line mesh gives an empty list, which then fails the caller's
// comparison of points or sizes rather than crashing.
std::vector<Point> points_of(const BufferedGeometry& part) {
  if (const auto* ps = part.get_if<kyr_geometry::PointSet>()) return ps->points;
  if (const auto* ml = part.get_if<kyr_geometry::LineMesh>()) return ml->points;
  return {};
}

// The index pairs refer to positions in the list that points_of gives for the same part. A point
// set has no segments and gives an empty list.
std::vector<std::array<std::uint64_t, 2>> segments_of(const BufferedGeometry& part) {
  std::vector<std::array<std::uint64_t, 2>> out;
  if (const auto* ml = part.get_if<kyr_geometry::LineMesh>())
    for (const auto& s : ml->primitives) out.push_back({s.vertices[0], s.vertices[1]});
  return out;
}

// The key text goes through the same parser as other attribute keys, so special keys can be
// written as text too. What comes back is a reference: do not call this on a list that lives in a
// temporary and keep the result beyond that expression.
const kyr_geometry::ObjectAttributeValue& attr(const AttributeList& list, std::string_view key) {
  return kyr_geometry::geometry_attribute_get(list, kyr_geometry::object_attribute_key_parse(key));
}

// Keeps the order of the list, because the header tests compare the order of the attributes as
// well as their presence.
std::vector<std::string> keys_of(const AttributeList& list) {
  std::vector<std::string> out;
  for (const auto& [k, v] : list) out.push_back(kyr_geometry::object_attribute_key_display(k));
  return out;
}

// gtest builds a new fixture object for each TEST_F, so each test starts with its own empty
// directory and has to write the files it reads. Files of the same name in two tests, such as
// nothing.shp, therefore do not meet.
class GdalReaders : public ::testing::Test {
protected:
  kyr_testing::TempDir dir{"gdal-readers"};
  FileSource source() const { return InputDirectory{dir.path()}; }
};

TEST_F(GdalReaders, ShapefileFeatureIsChosenByItsUniqueName) {
  // An ASSERT here, not an EXPECT: without the written file the reads below would fail with open
  // errors that hide the real cause.
  ASSERT_TRUE(make_roads(dir));
  struct Case {
    std::optional<std::string> model_name;
    std::optional<std::string> name_attribute;
    // The expected name of the whole geometry. With a model name it is that name; without one it
    // is the stem of the file, so reading the first feature of roads.shp gives "roads" and not the
    // feature's own "A".
    std::string geometry_name;
    std::vector<Point> points;
    std::optional<double> len;
  };
  // The first two features are both named A, so the second is reached as A_1. Generated names
  // carry the feature's zero-based position: the third feature, whose name is null, is
  // roads_shape_2, and the second becomes roads_shape_1 once the name field is replaced by "len".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "roads", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1.5},
      {"A", std::nullopt, "A", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 1.5},
      {"A_1", std::nullopt, "A_1", {{5, 5, 0}, {6, 6, 0}}, 2.5},
      // A feature whose name field is null is found by the generated name.
      {"roads_shape_2", std::nullopt, "roads_shape_2", {{7, 7, 0}, {8, 8, 0}}, std::nullopt},
      // Named by another field: the LEN texts do not exist, so every feature is generated.
      {"roads_shape_1", "len", "roads_shape_1", {{5, 5, 0}, {6, 6, 0}}, 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometry_name);
    auto g = parse_file_in_memory(ShapefileParser(c.model_name, c.name_attribute), source(), "roads.shp");
    ASSERT_TRUE(g) << g.error().full();
    const auto& whole = whole_of(*g);
    EXPECT_EQ(whole.common.name, c.geometry_name);
    ASSERT_EQ(whole.parts.size(), 1u);
    EXPECT_EQ(whole.parts[0].tag(), GeometryTag::MultiLine);
    EXPECT_EQ(points_of(whole.parts[0]), c.points);
    // One open polyline of n points has n - 1 segments: the three points of A give two, the two
    // points of A_1 give one. A segment back to the start, or a missing one, shows up here.
    EXPECT_EQ(segments_of(whole.parts[0]).size(), c.points.size() - 1);
    const auto& len = attr(whole.common.attributes, "LEN");
    if (c.len) EXPECT_EQ(len, kyr_geometry::ObjectAttributeValue::float64(*c.len));
    else EXPECT_FALSE(len.is_set());
  }
  // Three ways to miss: "B" is nobody's name, "a" differs from "A" in case, and roads_shape_0
  // would be the generated name of the first feature, which has none because its name field is
  // filled. A generated name exists for a feature without a name only.
  for (const char* missing : {"B", "a", "roads_shape_0"}) {
    auto r = parse_file_in_memory(ShapefileParser(std::string(missing), std::nullopt), source(), "roads.shp");
    ASSERT_FALSE(r) << missing;
    EXPECT_EQ(r.error().display(), "Desired feature not found in Shapefile (roads.shp)");
  }
}

TEST_F(GdalReaders, FeatureAttributesBecomeGeometryAttributes) {
  ASSERT_TRUE(make_roads(dir));
  auto first = parse_file_in_memory(ShapefileParser(), source(), "roads.shp");
  ASSERT_TRUE(first) << first.error().full();
  const AttributeList& a = whole_of(*first).common.attributes;
  EXPECT_EQ(attr(a, "NAME"), kyr_geometry::ObjectAttributeValue::string("A"));
  // A DBF date has no clock part, so it arrives as a timestamp at midnight.
  EXPECT_EQ(attr(a, "DAY"), kyr_geometry::ObjectAttributeValue::timestamp(at(2020, 3, 1)));
  // "colorval" is the colour key with its colour.
  EXPECT_EQ(kyr_geometry::geometry_attribute_get(a, ObjectAttributeKey::color()),
            kyr_geometry::ObjectAttributeValue::color({1, 1, 0, 0}));
  auto second = parse_file_in_memory(ShapefileParser(std::string("A_1"), std::nullopt), source(), "roads.shp");
  ASSERT_TRUE(second);
  // A null colour is the default grey; a null date is not set.
  EXPECT_EQ(kyr_geometry::geometry_attribute_get(whole_of(*second).common.attributes, ObjectAttributeKey::color()),
            kyr_geometry::ObjectAttributeValue::color({1, 0.8f, 0.8f, 0.8f}));
  // The key is asked for through the same lookup as a filled one; what tells a null apart is
  // is_set, not a failing call.
  EXPECT_FALSE(attr(whole_of(*second).common.attributes, "DAY").is_set());
}

// Rings are flattened into one line mesh: their points are appended one after another and the
// segments are numbered by position in that common list. The closing vertex of a ring is kept as a
// point of its own, so a ring of n stored points has n - 1 segments.
TEST_F(GdalReaders, PolygonRingsBecomePolylines) {
  ASSERT_TRUE(make_parcels(dir));
  auto g = parse_file_in_memory(ShapefileParser(), source(), "parcels.shp");
  ASSERT_TRUE(g) << g.error().full();
  const auto& part = whole_of(*g).parts.at(0);
  EXPECT_EQ(part.tag(), GeometryTag::MultiLine);
  // Five points of the outer ring and four of the hole. With 4 + 3 segments this gives the seven
  // pairs below, and the absence of a pair {4, 5} is what keeps the hole from being joined to the
  // outer ring.
  EXPECT_EQ(points_of(part).size(), 9u);
  // Outer ring 0..4, hole 5..8: the hole's segments start at its own first vertex.
  const std::vector<std::array<std::uint64_t, 2>> want = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {5, 6}, {6, 7}, {7, 8}};
  EXPECT_EQ(segments_of(part), want);
  // The rings of every polygon of a multi-polygon, each its own polyline.
  auto multi = parse_file_in_memory(ShapefileParser(std::string("parcels_shape_1"), std::nullopt), source(), "parcels.shp");
  ASSERT_TRUE(multi) << multi.error().full();
  const auto& rings = whole_of(*multi).parts.at(0);
  // Two closed triangles of four stored points each. The second ring therefore begins at index 4,
  // which is why its first vertex is looked up there and its first segment is {4, 5}.
  ASSERT_EQ(points_of(rings).size(), 8u);
  EXPECT_EQ(points_of(rings)[0], (Point{20, 0, 0}));
  EXPECT_EQ(points_of(rings)[4], (Point{30, 0, 0}));
  const std::vector<std::array<std::uint64_t, 2>> two = {{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}};
  EXPECT_EQ(segments_of(rings), two);
}

// A map whose features mix polygons, polygons with holes and multi-polygons, as world maps do;
// the GeoPackage's first feature is a multi-polygon.
TEST_F(GdalReaders, EveryRingOfAMixedPolygonMapIsRead) {
  // The ring counts used below come from this text: islands has three polygons with 1, 2 and 1
  // rings, lake has 2 and plain has 1, seven in all. Each ring is written with four points, the
  // last repeating the first. Change a ring here and those numbers must follow.
  const std::string map = testing::feature_collection({
      R"({"type":"Feature","properties":{"name":"islands"},"geometry":{"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]],[[[2,0],[3,0],[3,1],[2,0]],[[2.2,0.1],[2.8,0.1],[2.8,0.5],[2.2,0.1]]],[[[4,0],[5,0],[5,1],[4,0]]]]}})",
      R"({"type":"Feature","properties":{"name":"lake"},"geometry":{"type":"Polygon","coordinates":[[[10,0],[20,0],[20,10],[10,0]],[[12,1],[18,1],[18,5],[12,1]]]}})",
      R"({"type":"Feature","properties":{"name":"plain"},"geometry":{"type":"Polygon","coordinates":[[[30,0],[31,0],[31,1],[30,0]]]}})",
  });
  ASSERT_TRUE(testing::ogr2ogr(dir, "map.geojson", map, "map.shp", "-f 'ESRI Shapefile' -a_srs EPSG:4326"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "map2.geojson", map, "map.gpkg", "-f GPKG -nln map -a_srs EPSG:4326"));
  // A ring ends where the next segment does not start at the last one's end.
  auto rings_of = [](const BufferedGeometry& part) {
    const auto segments = segments_of(part);
    // The first segment opens a ring by itself, so counting starts at one, and a part without
    // segments has none. For {0,1}, {1,2}, {2,3}, {4,5} the step from 3 to 4 is the one break,
    // which gives two rings.
    std::size_t n = segments.empty() ? 0 : 1;
    for (std::size_t k = 1; k < segments.size(); ++k) n += segments[k][0] != segments[k - 1][1] ? 1 : 0;
    return n;
  };
  // The collection: one part per polygon (the islands give three), each with its feature's
  // attributes.
  auto collection = parse_file_in_memory(ShapefileCollectionParser(), source(), "map.shp");
  ASSERT_TRUE(collection) << collection.error().full();
  const auto& parts = whole_of(*collection).parts;
  ASSERT_EQ(parts.size(), 5u);
  // Indexed like the parts: the three island polygons keep their order inside the multi-polygon,
  // then come lake and plain. The name array beside it repeats "islands" because the parts split
  // from one feature share its attributes.
  const std::size_t rings[] = {1, 2, 1, 2, 1};
  const char* names[] = {"islands", "islands", "islands", "lake", "plain"};
  std::size_t total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rings_of(parts[i]), rings[i]);
    EXPECT_EQ(attr(parts[i].common().attributes, "name"), kyr_geometry::ObjectAttributeValue::string(names[i]));
    total += rings_of(parts[i]);
  }
  // The sum of the per-part counts, 1 + 2 + 1 + 2 + 1. It equals the number of rings written in
  // the map, so a ring that is lost or counted in two parts changes it.
  EXPECT_EQ(total, 7u);
  // One feature as one geometry: the first is the multi-polygon, all its rings in one part.
  auto first = parse_file_in_memory(ShapefileParser(), source(), "map.shp");
  ASSERT_TRUE(first) << first.error().full();
  // The same feature that the collection splits into three parts stays a single part here, and its
  // rings add up to 1 + 2 + 1 = 4.
  EXPECT_EQ(rings_of(whole_of(*first).parts.at(0)), 4u);
  auto package = parse_file_in_memory(GeopackageParser(), source(), "map.gpkg");
  ASSERT_TRUE(package) << package.error().full();
  // Four rings of four stored points each, so the closing points are counted too.
  EXPECT_EQ(points_of(whole_of(*package).parts.at(0)).size(), 16u);
  EXPECT_EQ(rings_of(whole_of(*package).parts.at(0)), 4u);
}

TEST_F(GdalReaders, PointShapefileGivesOnePointOfTheChosenFeature) {
  ASSERT_TRUE(make_wells(dir));
  // W1 names the first and the third well, with W2 between them. The suffix counts repetitions of
  // the name and not positions in the file, so W1_1 is the third feature at (7, 8).
  auto g = parse_file_in_memory(ShapefileParser(std::string("W1_1"), std::nullopt), source(), "wells.shp");
  ASSERT_TRUE(g) << g.error().full();
  const auto& part = whole_of(*g).parts.at(0);
  EXPECT_EQ(part.tag(), GeometryTag::PointSet);
  // The file has two-dimensional points; the missing z is filled with 0.
  EXPECT_EQ(points_of(part), (std::vector<Point>{{7, 8, 0}}));
}

TEST_F(GdalReaders, GeopackageFeatureIsSearchedOverAllLayers) {
  ASSERT_TRUE(make_site(dir));
  struct Case {
    std::optional<std::string> model_name;
    std::string geometry_name;
    GeometryTag part;
    std::vector<Point> points;
  };
  // Without a name the search passes over the layer that has no features, yet the geometry is
  // still called "empty" after the file's first layer. With a name the layers are searched in file
  // order, so the B at (4, 5, 6) hides the one in the later layer.
  const std::vector<Case> cases = {
      // The first layer is empty: the second's first feature, named after the first layer.
      {std::nullopt, "empty", GeometryTag::PointSet, {{1, 2, 3}}},
      {"B_1", "B_1", GeometryTag::PointSet, {{7, 8, 9}}},
      // The same name in two layers is found in the first of them.
      {"B", "B", GeometryTag::PointSet, {{4, 5, 6}}},
      {"C", "C", GeometryTag::MultiLine, {{0, 0, 0}, {1, 1, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.geometry_name);
    auto g = parse_file_in_memory(GeopackageParser(c.model_name, std::nullopt), source(), "site.gpkg");
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(whole_of(*g).common.name, c.geometry_name);
    ASSERT_EQ(whole_of(*g).parts.size(), 1u);
    EXPECT_EQ(whole_of(*g).parts[0].tag(), c.part);
    EXPECT_EQ(points_of(whole_of(*g).parts[0]), c.points);
  }
  // The GeoPackage reader words a missing feature differently from the shapefile reader, and the
  // full text is compared, so the two messages must be changed separately.
  auto missing = parse_file_in_memory(GeopackageParser(std::string("Z"), std::nullopt), source(), "site.gpkg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Desired GDAL feature not found in file (site.gpkg).");
}

TEST_F(GdalReaders, UnconvertibleGeometriesFail) {
  // A TIN feature in a GeoPackage.
  ASSERT_TRUE(testing::ogr2ogr(dir, "tin.csv", "WKT,NAME\n\"TIN Z (((0 0 0,0 1 0,1 0 0,0 0 0)))\",t1\n", "tin.gpkg",
                               "-f GPKG -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nln tins"));
  // The message is built from a fixed opening, the type that was found, the place (file, layer,
  // feature) and the reason. Feature ids start at 1 in a GeoPackage, whereas the shapefile cases
  // further down speak of feature 0.
  auto tin = parse_file_in_memory(GeopackageParser(), source(), "tin.gpkg");
  ASSERT_FALSE(tin);
  EXPECT_EQ(tin.error().display(), "The geopackage can only be converted to Pointset, Lineset. (found: Tin vs fc: "
                                   "Undefined) in tin.gpkg, layer tins, feature 1 (a TIN geometry); surfaces (TINs, "
                                   "triangles, polyhedral surfaces, multi-surfaces) are not read: the reader reads points, "
                                   "lines and polygons");
  // A curve, and a shapefile of multipatch features (GDAL reads them as TINs): the texts say
  // what the file holds that is not read.
  ASSERT_TRUE(testing::ogr2ogr(dir, "curve.csv", "WKT,NAME\n\"CIRCULARSTRING (0 0,1 1,2 0)\",c1\n", "curve.gpkg",
                               "-f GPKG -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nln curves"));
  auto curve = parse_file_in_memory(GeopackageParser(), source(), "curve.gpkg");
  ASSERT_FALSE(curve);
  EXPECT_EQ(curve.error().display(),
            "The geopackage can only be converted to Pointset, Lineset. (found: Undefined vs fc: Undefined) in curve.gpkg, "
            "layer curves, feature 1 (a CIRCULARSTRING geometry); curves and geometry collections are not read: the "
            "reader reads points, lines and polygons (ogr2ogr -nlt CONVERT_TO_LINEAR makes curves lines)");
  ASSERT_TRUE(testing::ogr2ogr(dir, "patch.csv", "WKT,NAME\n\"TIN Z (((0 0 0,0 1 0,1 0 0,0 0 0)))\",t1\n", "patch.shp",
                               "-f 'ESRI Shapefile' -lco SHPT=MULTIPATCH -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO"));
  // Both shapefile readers add this same ending to their own, differently worded openings, so it
  // is kept once and appended to each expected text.
  const std::string multipatch = "; patch.shp is a shapefile of multipatch (TIN) features, which the shapefile readers do "
                                 "not read: they read points, lines and polygons";
  auto patch = parse_file_in_memory(ShapefileParser(), source(), "patch.shp");
  ASSERT_FALSE(patch);
  EXPECT_EQ(patch.error().display(), "The geopackage can only be converted to Pointset, Lineset. (found: Tin vs fc: "
                                     "Undefined) in patch.shp, layer patch, feature 0 (a TIN geometry)" + multipatch);
  auto patches = parse_file_in_memory(ShapefileCollectionParser(), source(), "patch.shp");
  ASSERT_FALSE(patches);
  EXPECT_EQ(patches.error().display(), "The geopackage can only be converted to Pointset, Lineset. Current FC type: Tin in "
                                       "patch.shp, layer patch, feature 0 (a TIN geometry)" + multipatch);
  // A feature without geometry.
  ASSERT_TRUE(testing::ogr2ogr(dir, "bare.geojson",
                               testing::feature_collection({R"({"type":"Feature","properties":{"NAME":"x"},"geometry":null})"}),
                               "bare.gpkg", "-f GPKG -nln bare -nlt POINT"));
  // Without a name the reader looks for the first feature that has a geometry and finds none in
  // the whole file, so the message speaks of the file. With the name x the feature itself is
  // found, and the message that follows speaks of that feature.
  auto bare = parse_file_in_memory(GeopackageParser(), source(), "bare.gpkg");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(), "No feature of bare.gpkg has a geometry");
  auto named = parse_file_in_memory(GeopackageParser(std::string("x"), std::nullopt), source(), "bare.gpkg");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().display(), "Failed to get geometry: the feature x of bare.gpkg has no geometry (NULL)");
}

// An empty point (a GeoPackage's POINT EMPTY, which GDAL counts as one vertex at NaN) has no
// vertex: a feature of nothing else gives nothing to upload, never a point at NaN.
TEST_F(GdalReaders, AnEmptyPointHasNoVertex) {
  ASSERT_TRUE(testing::ogr2ogr(dir, "empty.csv", "WKT,NAME\n\"POINT EMPTY\",e\n\"POINT (1 2)\",p\n", "empty.gpkg",
                               "-f GPKG -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -nln pts -nlt POINT"));
  // The feature is found by its name, so this is no "feature not found": the read fails later,
  // when the converted geometry turns out to have no points. The feature p in the same layer still
  // reads, which shows that the failure belongs to the one feature.
  auto empty = parse_file_in_memory(GeopackageParser(std::string("e"), std::nullopt), source(), "empty.gpkg");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(),
            "GDAL file contains no compatible points. Cannot upload. (empty.gpkg, layer pts, feature 1)");
  auto point = parse_file_in_memory(GeopackageParser(std::string("p"), std::nullopt), source(), "empty.gpkg");
  ASSERT_TRUE(point) << point.error().full();
  EXPECT_EQ(points_of(whole_of(*point).parts.at(0)), (std::vector<Point>{{1, 2, 0}}));
}

TEST_F(GdalReaders, NullGeometriesAreLeftOutWithAWarningNamingThem) {
  // A first feature whose geometry is NULL (GeoPackages and shapefiles of GIS tests carry them):
  // every reader reads the features that have one and names the others in a warning.
  const std::string features = testing::feature_collection({
      R"({"type":"Feature","properties":{"NAME":"gap"},"geometry":null})",
      R"({"type":"Feature","properties":{"NAME":"P"},"geometry":{"type":"Point","coordinates":[1,2]}})",
      R"({"type":"Feature","properties":{"NAME":"Q"},"geometry":{"type":"Point","coordinates":[3,4]}})",
      R"({"type":"Feature","properties":{"NAME":"late"},"geometry":null})",
  });
  ASSERT_TRUE(testing::ogr2ogr(dir, "nulls.geojson", features, "nulls.gpkg", "-f GPKG -nln nulls -nlt POINT"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "nulls.geojson", features, "nulls.shp", "-f 'ESRI Shapefile' -nlt POINT"));
  // The reads are kept as functions and run inside the loop, after the sink is installed. If the
  // table held their results, the warnings would be given before anything listened for them.
  struct Case {
    std::string label;
    std::function<Result<BufferedGeometry>()> read;
    std::vector<Point> points; // of all parts
    std::string warning;
  };
  // The readers of a single feature stop at the first one with a geometry, so they mention "gap",
  // which lies before it, and not "late", which lies behind it. The collection and the merged
  // reader go through the whole file, so they count two, and they name them by feature number.
  const std::vector<Case> cases = {
      {"GPKG", [&] { return parse_file_in_memory(GeopackageParser(), source(), "nulls.gpkg"); }, {{1, 2, 0}},
       "1 feature without a geometry (NULL) was left out of nulls.gpkg: gap"},
      {"SHP", [&] { return parse_file_in_memory(ShapefileParser(), source(), "nulls.shp"); }, {{1, 2, 0}},
       "1 feature without a geometry (NULL) was left out of nulls.shp: gap"},
      {"SHPCOLLECTION", [&] { return parse_file_in_memory(ShapefileCollectionParser(), source(), "nulls.shp"); },
       {{1, 2, 0}, {3, 4, 0}}, "2 features without a geometry (NULL) were left out of nulls.shp: feature 0, feature 3"},
      {"SHPPOINTCLOUD",
       [&] { return parse_file_in_memory(MergeShapefileParser({}, std::string("m")), source(), "nulls.shp"); },
       {{1, 2, 0}, {3, 4, 0}}, "2 features without a geometry (NULL) were left out of nulls.shp: feature 0, feature 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The filter and the sinks are global. Both are put back before the first ASSERT, because a
    // failing ASSERT leaves the test at once and would otherwise leave the sink registered for the
    // tests that follow.
    auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(sink);
    auto g = c.read();
    kyr_helper::tracing::remove_sink(sink);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
    ASSERT_TRUE(g) << g.error().full();
    std::vector<Point> points;
    for (const auto& part : whole_of(*g).parts)
      for (const Point& p : points_of(part)) points.push_back(p);
    EXPECT_EQ(points, c.points);
    std::vector<std::string> told;
    for (const auto& e : sink->events()) told.push_back(e.message);
    // Comparing the whole list also fails on a second warning or on none, so each read must tell
    // the omission exactly once.
    EXPECT_EQ(told, std::vector<std::string>{c.warning});
  }
  // The merged point set keeps one value per point that is read.
  auto merged = parse_file_in_memory(MergeShapefileParser({}, std::string("m")), source(), "nulls.shp");
  ASSERT_TRUE(merged);
  // Index 1 counts the points that were read, not the features of the file. Feature 0 is left out,
  // so point 0 is P and point 1 is Q; a column that kept a slot for the left-out feature would
  // give P here.
  const auto& names = whole_of(*merged).parts.at(0).common().properties.at(0);
  EXPECT_EQ(names.values.as<kyr_geometry::PropertyValueType::String>().get_owned(1), "Q");
}

// Measured geometries (shapefile LineStringM, GeoPackage LineStringZM): the points keep x, y and
// z, and the listing and the reading say that the M values are left out.
TEST_F(GdalReaders, MeasuresThatAreLeftOutAreTold) {
  // The two vertices have z 1 and 2 and measures 5 and 6. The values differ so that a measure
  // stored as z would be seen in the expected points.
  const std::string csv = "WKT,NAME\n\"LINESTRING ZM (0 0 1 5,1 0 2 6)\",a\n";
  ASSERT_TRUE(testing::ogr2ogr(dir, "m.csv", csv, "m.gpkg", "-f GPKG -nln m -nlt LINESTRINGZM -oo KEEP_GEOM_COLUMNS=NO"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "m.csv", csv, "m.shp", "-f 'ESRI Shapefile' -nlt LINESTRINGM -oo KEEP_GEOM_COLUMNS=NO"));
  // The third file is written from the same text with a type that has z but no M, so the measures
  // are already gone when it is read and nothing may be told. The measured shapefile has no z for
  // its part, which is why its points are expected at z 0.
  ASSERT_TRUE(testing::ogr2ogr(dir, "m.csv", csv, "z.shp", "-f 'ESRI Shapefile' -nlt LINESTRING25D -oo KEEP_GEOM_COLUMNS=NO"));
  struct Case {
    std::string file;
    std::function<Result<BufferedGeometry>()> read;
    std::function<bool()> list;
    std::vector<Point> points;
    std::vector<std::string> told;
  };
  const std::string gpkg = "The M values (measures) of the layer \"m\" (3D Measured Line String) are left out: only x, y "
                           "and z are stored";
  const std::string shp = "The M values (measures) of the layer \"m\" (Measured Line String) are left out: only x, y and z "
                          "are stored";
  const std::vector<Case> cases = {
      {"m.gpkg", [&] { return parse_file_in_memory(GeopackageParser(), source(), "m.gpkg"); },
       [&] { return parse_geopackage_header(source(), "m.gpkg", {}).has_value(); }, {{0, 0, 1}, {1, 0, 2}}, {gpkg}},
      {"m.shp", [&] { return parse_file_in_memory(ShapefileParser(), source(), "m.shp"); },
       [&] { return parse_shapefile_header(source(), "m.shp", {}).has_value(); }, {{0, 0, 0}, {1, 0, 0}}, {shp}},
      {"z.shp", [&] { return parse_file_in_memory(ShapefileParser(), source(), "z.shp"); },
       [&] { return parse_shapefile_header(source(), "z.shp", {}).has_value(); }, {{0, 0, 1}, {1, 0, 2}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<Point> points;
    // The points are copied into the outer variable because g ends with the lambda. A failing
    // ASSERT leaves just the lambda and not the test, so the points then stay empty and the
    // comparison after it fails as well.
    const auto read = test_support::warnings([&] {
      auto g = c.read();
      ASSERT_TRUE(g) << g.error().full();
      points = points_of(whole_of(*g).parts.at(0));
    });
    EXPECT_EQ(points, c.points);
    EXPECT_EQ(read, c.told);
    // The listing must give the same text as the read. Its success is checked inside the captured
    // call, since the list function opens the file each time it runs.
    EXPECT_EQ(test_support::warnings([&] { EXPECT_TRUE(c.list()); }), c.told);
  }
}

// A shapefile's texts as its code page says: a .cpg file, else the DBF's language driver id,
// else (neither declared) ISO-8859-1 for a text that is not UTF-8, told with its attribute and
// feature; UTF-8 texts of a file that declares nothing stay as they are. A text that is still not
// UTF-8 (a .cpg that says UTF-8 over Latin-1 bytes) is read as ISO-8859-1 too, told alike.
TEST_F(GdalReaders, ShapefileTextsAreReadInTheirCodePage) {
  // The escapes stand in a raw string, so C++ leaves them alone and the JSON reader decodes them.
  // The expected texts further down are ordinary literals, where the compiler turns the same
  // escapes into characters.
  const std::string point = testing::feature_collection({
      R"({"type":"Feature","properties":{"NAME":"caf\u00e9","NOTE":"\u00c5s \u00fcber"},"geometry":{"type":"Point","coordinates":[1,2]}})"});
  // Byte 29 of a DBF header holds the language driver id. It is overwritten in place, so the file
  // keeps its length, and at() throws if the file is shorter than that.
  const auto dbf_ldid = [&](const std::string& stem, unsigned char ldid) {
    const auto path = dir / (stem + ".dbf");
    std::string bytes = kyr_testing::read_file(path);
    bytes.at(29) = static_cast<char>(ldid);
    kyr_testing::write_file(path, bytes);
  };
  const std::string told_name = "The text of attribute \"NAME\" of feature 0 is not UTF-8 and is read as ISO-8859-1 "
                                "(\"caf\u00e9\"): the file declares no code page that makes it UTF-8 (a shapefile names "
                                "its code page in a .cpg file beside it)";
  const std::string told_note = "The text of attribute \"NOTE\" of feature 0 is not UTF-8 and is read as ISO-8859-1 "
                                "(\"\u00c5s \u00fcber\"): the file declares no code page that makes it UTF-8 (a "
                                "shapefile names its code page in a .cpg file beside it)";
  struct Case {
    std::string stem, encoding;        // written in this encoding (ogr2ogr's ENCODING)
    std::optional<std::string> cpg;    // the .cpg file afterwards (none: removed)
    std::optional<unsigned char> ldid; // the language driver id afterwards
    std::vector<std::string> told;
  };
  // Three things vary: the bytes in the DBF, the .cpg file and the driver id. The attribute values
  // must come out the same in each case; what differs is the warning. latin_ldid has no .cpg, so
  // its id alone has to give the code page, and utf8_bare shows that undeclared UTF-8 is not taken
  // for Latin-1.
  const std::vector<Case> cases = {
      {"latin_bare", "ISO-8859-1", std::nullopt, 0, {told_name, told_note}},
      {"latin_cpg", "ISO-8859-1", "ISO-8859-1", 0, {}},
      {"cp1252_cpg", "CP1252", "1252", 0, {}},
      {"latin_ldid", "ISO-8859-1", std::nullopt, 87, {}},
      {"utf8_bare", "UTF-8", std::nullopt, 0, {}},
      {"utf8_cpg", "UTF-8", "UTF-8", 0, {}},
      {"latin_as_utf8", "ISO-8859-1", "UTF-8", 0, {told_name, told_note}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    ASSERT_TRUE(testing::ogr2ogr(dir, c.stem + ".geojson", point, c.stem + ".shp",
                                 "-f 'ESRI Shapefile' -lco ENCODING=" + c.encoding));
    // ogr2ogr may have written a .cpg for the encoding it was given, which would decide every
    // case. It is removed first and then written anew where the case asks for one; removing a file
    // that does not exist is no error.
    std::filesystem::remove(dir / (c.stem + ".cpg"));
    if (c.cpg) kyr_testing::write_file(dir / (c.stem + ".cpg"), *c.cpg);
    if (c.ldid) dbf_ldid(c.stem, *c.ldid);
    const auto told = test_support::warnings([&] {
      auto g = parse_file_in_memory(ShapefileParser(), source(), c.stem + ".shp");
      ASSERT_TRUE(g) << g.error().full();
      EXPECT_EQ(attr(whole_of(*g).common.attributes, "NAME"), kyr_geometry::ObjectAttributeValue::string("caf\u00e9"));
      EXPECT_EQ(attr(whole_of(*g).common.attributes, "NOTE"),
                kyr_geometry::ObjectAttributeValue::string("\u00c5s \u00fcber"));
    });
    // The warnings come in the order of the fields, NAME before NOTE, one for each text that had
    // to be reinterpreted.
    EXPECT_EQ(told, c.told);
  }
}

TEST_F(GdalReaders, OnlyTheFormatsOwnDriverOpensAFile) {
  ASSERT_TRUE(make_site(dir));
  ASSERT_TRUE(make_wells(dir));
  // A VRT in disguise would make GDAL open whatever it names.
  kyr_testing::write_file(dir / "vrt.shp", "<OGRVRTDataSource><OGRVRTLayer name=\"w\"><SrcDataSource>wells.shp"
                                          "</SrcDataSource></OGRVRTLayer></OGRVRTDataSource>");
  // The vector is filled by a lambda that is called at once, because an initializer list copies
  // its elements and a unique_ptr cannot be copied.
  const std::vector<std::pair<std::unique_ptr<FileParser>, std::string>> cases = [] {
    std::vector<std::pair<std::unique_ptr<FileParser>, std::string>> v;
    v.emplace_back(std::make_unique<ShapefileParser>(), "vrt.shp");
    v.emplace_back(std::make_unique<ShapefileParser>(), "site.gpkg");
    v.emplace_back(std::make_unique<GeopackageParser>(), "wells.shp");
    v.emplace_back(std::make_unique<ShapefileCollectionParser>(), "vrt.shp");
    // The merged reader gets a model name here; without one it would refuse with "No model name
    // provided", and the case would say nothing about opening the file.
    v.emplace_back(std::make_unique<MergeShapefileParser>(std::vector<CrossParseRequest>{}, "m"), "vrt.shp");
    v.emplace_back(std::make_unique<ShapefileParser>(), "missing.shp");
    return v;
  }();
  for (const auto& [parser, file] : cases) {
    SCOPED_TRACE(file);
    auto r = parse_file_in_memory(*parser, source(), file);
    ASSERT_FALSE(r);
    // Just the prefix is compared: it shows that the file was refused on opening, before any layer
    // or feature was looked at. The text behind it depends on the file and on GDAL.
    EXPECT_TRUE(r.error().display().starts_with("GDALOpenEx failed: ")) << r.error().display();
  }
  // Files are named only inside the input directory, and the file cache has no path.
  EXPECT_FALSE(parse_file_in_memory(ShapefileParser(), source(), "../x/wells.shp"));
  // The cache names the file, so the refusal is not about a file that is missing from it: the GDAL
  // readers need a path on disk and report that this kind of source is not implemented.
  auto cached = parse_file_in_memory(ShapefileParser(), ParserFileCache{{"wells.shp", {}}}, "wells.shp");
  ASSERT_FALSE(cached);
  EXPECT_EQ(cached.error().display(), "not implemented");
}

TEST_F(GdalReaders, MergedPointShapefileGivesOneColumnPerField) {
  ASSERT_TRUE(make_wells(dir));
  auto g = parse_file_in_memory(MergeShapefileParser({}, std::string("merged")), source(), "wells.shp");
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = whole_of(*g);
  EXPECT_EQ(whole.common.name, "merged");
  ASSERT_EQ(whole.parts.size(), 1u);
  const auto& part = whole.parts[0];
  // The points stand in file order, and entry i of each column below belongs to point i.
  EXPECT_EQ(points_of(part), (std::vector<Point>{{1, 2, 0}, {4, 5, 0}, {7, 8, 0}}));
  const auto& props = part.common().properties;
  ASSERT_EQ(props.size(), 5u);
  using T = kyr_geometry::PropertyValueType;
  EXPECT_EQ(props[0].name, "NAME");
  EXPECT_EQ(props[0].type(), T::String);
  EXPECT_EQ(props[1].type(), T::Float64);
  EXPECT_EQ(props[2].type(), T::Int64);
  EXPECT_EQ(props[3].type(), T::Timestamp);
  EXPECT_EQ(props[4].type(), T::String);
  // A null field of a feature becomes an empty optional and not a zero or NaN, so it can be told
  // from a real value.
  const auto& depth = props[1].values.as<T::Float64>();
  EXPECT_EQ(depth.get_owned(0), 10.5);
  EXPECT_EQ(depth.get_owned(1), std::nullopt);
  const auto& count = props[2].values.as<T::Int64>();
  EXPECT_EQ(count.get_owned(2), std::nullopt);
  const auto& day = props[3].values.as<T::Timestamp>();
  EXPECT_EQ(day.get_owned(0), at(2020, 3, 1));
  EXPECT_EQ(day.get_owned(1), std::nullopt);
  // Columns with nulls are as long as the others. If a null were skipped instead of stored, the
  // values behind it would move up to the wrong points.
  for (const auto& p : props) EXPECT_EQ(p.len(), 3u) << p.name;
}

TEST_F(GdalReaders, MergedColumnsFollowCrossParseRequests) {
  ASSERT_TRUE(make_wells(dir));
  using T = kyr_geometry::PropertyValueType;
  const std::string fmt = "%d.%m.%Y %H:%M:%S";
  struct Case {
    std::string label;
    std::vector<CrossParseRequest> requests;
    std::optional<std::string> error;
  };
  // A request changes the type of the column whose field name matches exactly. A request that
  // matches no field is ignored without an error, so "depth" leaves DEPTH a Float64. Narrowing a
  // real to Float32 is refused, while an integer may become Float32 and a real may become Int64.
  const std::vector<Case> cases = {
      {"integer as Float32 with a null", {{"COUNT", std::nullopt, ParserPropertyType::Float32}}, std::nullopt},
      {"real as Int64", {{"DEPTH", std::nullopt, ParserPropertyType::Int64}}, std::nullopt},
      {"real as Float32 is refused",
       {{"DEPTH", std::nullopt, ParserPropertyType::Float32}},
       "Incompatible properties: Trying to parse a native Float64 property as Float32. This is not permitted. "
       "(wells.shp)"},
      {"a name differing in case matches nothing", {{"depth", std::nullopt, ParserPropertyType::Float32}}, std::nullopt},
      {"text as timestamp with the default formats", {{"STAMP", std::nullopt, ParserPropertyType::Timestamp}}, std::nullopt},
      {"text as timestamp with one format",
       {{"STAMP", fmt, ParserPropertyType::Timestamp}},
       "Expected timestamp in the `%d.%m.%Y %H:%M:%S`, got 2020-12-31T23:59:30+02:00 (wells.shp, layer wells, "
       "feature 1)"},
      {"the first request of a name counts",
       {{"STAMP", std::nullopt, ParserPropertyType::Timestamp}, {"STAMP", fmt, ParserPropertyType::String}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = parse_file_in_memory(MergeShapefileParser(c.requests, std::string("m")), source(), "wells.shp");
    // In the case with one format the error names feature 1: the text of feature 0 fits the format
    // and the second one, written with an offset, does not. Without a format both texts are
    // accepted.
    if (c.error) {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), *c.error);
      continue;
    }
    ASSERT_TRUE(g) << g.error().full();
    const auto& props = whole_of(*g).parts.at(0).common().properties;
    // The label selects the checks, so renaming a case in the table can send it to another branch.
    // The last branch takes both remaining timestamp cases, the default formats and the repeated
    // request.
    if (c.label.starts_with("integer")) {
      const auto& v = props[2].values.as<T::Float32>();
      EXPECT_EQ(v.get_owned(0), 3.0f);
      EXPECT_EQ(v.get_owned(2), std::nullopt) << "a null is missing";
    } else if (c.label.starts_with("real as Int64")) {
      const auto& v = props[1].values.as<T::Int64>();
      // The first well's depth of 10.5 becomes 10. The negative value of the third well is the one
      // that tells cutting off the fraction from rounding down, which would give -3.
      EXPECT_EQ(v.get_owned(0), 10);
      EXPECT_EQ(v.get_owned(2), -2) << "toward zero";
    } else if (c.label.starts_with("a name")) {
      EXPECT_EQ(props[1].type(), T::Float64);
    } else {
      // The second request for STAMP asks for a String column; reading the column as Timestamp
      // shows that it had no effect.
      const auto& v = props[4].values.as<T::Timestamp>();
      EXPECT_EQ(v.get_owned(0), at(2020, 12, 31, 23, 59, 30));
      EXPECT_EQ(v.get_owned(1), at(2020, 12, 31, 23, 59, 30)) << "the offset is read, not applied";
      EXPECT_EQ(v.get_owned(2), std::nullopt);
    }
  }
}

TEST_F(GdalReaders, MergedReaderRefusesWhatItCannotMerge) {
  ASSERT_TRUE(make_roads(dir));
  ASSERT_TRUE(make_wells(dir));
  // A collection without features still gives a shapefile here because the geometry type is given
  // on the command line. That separates an empty data set from a file that cannot be opened.
  ASSERT_TRUE(testing::ogr2ogr(dir, "nothing.geojson", testing::feature_collection({}), "nothing.shp",
                               "-f 'ESRI Shapefile' -nlt POINT"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "coloured.geojson",
                               testing::feature_collection({R"({"type":"Feature","properties":{"colorval":"#000000"},"geometry":{"type":"Point","coordinates":[1,2]}})"}),
                               "coloured.shp", "-f 'ESRI Shapefile'"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "multi.geojson",
                               testing::feature_collection({R"({"type":"Feature","properties":{"a":1},"geometry":{"type":"MultiPoint","coordinates":[[1,2],[3,4]]}})"}),
                               "multi.shp", "-f 'ESRI Shapefile'"));
  struct Case {
    std::string file;
    std::optional<std::string> model_name;
    std::string message;
  };
  // The same parser call refuses each file for a different reason. A multi-point layer counts as a
  // point set, so multi.shp passes the check that stops roads.shp and fails at its first feature,
  // whose geometry has two points; merging needs one point per row.
  const std::vector<Case> cases = {
      {"wells.shp", std::nullopt, "No model name provided (wells.shp)"},
      {"roads.shp", "m", "The MergeShapefileParser only supports pointsets (roads.shp)"},
      {"nothing.shp", "m", "Empty GDAL dataset (nothing.shp)"},
      {"coloured.shp", "m", "Color properties are not supported. (coloured.shp)"},
      {"multi.shp", "m", "Expected single point geometries (multi.shp, layer multi, feature 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = parse_file_in_memory(MergeShapefileParser({}, c.model_name), source(), c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST_F(GdalReaders, CollectionHasOnePartPerUsableFeature) {
  ASSERT_TRUE(make_roads(dir));
  ASSERT_TRUE(make_wells(dir));
  ASSERT_TRUE(make_parcels(dir));
  for (const char* file : {"roads.shp", "wells.shp"}) {
    SCOPED_TRACE(file);
    auto g = parse_file_in_memory(ShapefileCollectionParser(), source(), file);
    ASSERT_TRUE(g) << g.error().full();
    const auto& whole = whole_of(*g);
    // Both stems have five letters, so the first five characters are the file name without its
    // extension, and that is the name of the collection.
    EXPECT_EQ(whole.common.name, std::string(file).substr(0, 5));
    ASSERT_EQ(whole.parts.size(), 3u);
    for (const auto& part : whole.parts) {
      EXPECT_EQ(part.tag(), file[0] == 'r' ? GeometryTag::MultiLine : GeometryTag::PointSet);
      EXPECT_EQ(kyr_geometry::geometry_attribute_get(part.common().attributes, ObjectAttributeKey::subfeature_kind()),
                kyr_geometry::ObjectAttributeValue::string("shp-subfeature"));
    }
    // The second road also carries the name A. The parts keep the attribute as it stands in the
    // file; the suffix of A_1 belongs to the names used for finding and listing features and is
    // not written into the attributes.
    EXPECT_EQ(attr(whole.parts[1].common().attributes, "NAME"), kyr_geometry::ObjectAttributeValue::string(file[0] == 'r' ? "A" : "W2"));
  }
  // The polygon with its hole, then each polygon of the multi-polygon.
  auto parcels = parse_file_in_memory(ShapefileCollectionParser(), source(), "parcels.shp");
  ASSERT_TRUE(parcels) << parcels.error().full();
  // Two features give three parts: the polygon with its hole stays together with 5 + 4 points, and
  // the multi-polygon is split into its two polygons, which start at x = 20 and x = 30.
  ASSERT_EQ(whole_of(*parcels).parts.size(), 3u);
  EXPECT_EQ(points_of(whole_of(*parcels).parts[0]).size(), 9u);
  EXPECT_EQ(points_of(whole_of(*parcels).parts[1]).front(), (Point{20, 0, 0}));
  EXPECT_EQ(points_of(whole_of(*parcels).parts[2]).front(), (Point{30, 0, 0}));

  // A feature without a geometry cannot be a part: it is left out with a warning that counts it.
  ASSERT_TRUE(testing::ogr2ogr(dir, "gaps.geojson",
                               testing::feature_collection({
                                   R"({"type":"Feature","properties":{"n":1},"geometry":{"type":"Point","coordinates":[1,2]}})",
                                   R"({"type":"Feature","properties":{"n":2},"geometry":null})",
                                   R"({"type":"Feature","properties":{"n":3},"geometry":null})",
                               }),
                               "gaps.shp", "-f 'ESRI Shapefile' -nlt POINT"));
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  auto gaps = parse_file_in_memory(ShapefileCollectionParser(), source(), "gaps.shp");
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_TRUE(gaps) << gaps.error().full();
  EXPECT_EQ(whole_of(*gaps).parts.size(), 1u);
  // Two features are left out but a single message is given, which counts them and lists their
  // numbers. The numbers are positions in the file, so the first feature, which is read, is number
  // 0.
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message, "2 features without a geometry (NULL) were left out of gaps.shp: feature 1, feature 2");
  ASSERT_TRUE(testing::ogr2ogr(dir, "nothing.geojson", testing::feature_collection({}), "nothing.shp",
                               "-f 'ESRI Shapefile' -nlt POINT"));
  // A file that opens but has no features is an error and not a collection without parts.
  auto empty = parse_file_in_memory(ShapefileCollectionParser(), source(), "nothing.shp");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "GDAL file contains no compatible points. Cannot upload. (nothing.shp)");
}

// A table whose definition GDAL fails to read (a second geometry column, which GDAL 3.6 reports
// and then dereferences a null pointer on when it reads a feature) is refused, naming the layer,
// before any of its features is read, by the reader and by the header listing.
TEST_F(GdalReaders, GeopackageTableGdalCannotDefineIsRefusedBeforeItsFeatures) {
  ASSERT_TRUE(testing::ogr2ogr(
      dir, "two.geojson",
      testing::feature_collection({R"({"type":"Feature","properties":{"NAME":"a"},"geometry":{"type":"Point","coordinates":[1,2]}})"}),
      "two.gpkg", "-f GPKG -nln two"));
  {
    // Drivers must be registered before GDAL can open anything, and this code runs before any
    // reader has been called in this test. Registering again is harmless.
    GDALAllRegister();
    GDALDatasetH ds = GDALOpenEx((dir / "two.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    GDALDatasetReleaseResultSet(ds, GDALDatasetExecuteSQL(ds, "ALTER TABLE two ADD COLUMN second POINT", nullptr, nullptr));
    // Closing writes the change out and releases the file. It has to happen before the reader
    // opens the same path, or the reader might not see the second column.
    GDALClose(ds);
  }
  const std::string refusal =
      "GDAL cannot read the definition of the layer two: table 'two' has multiple geometry fields? not legal in gpkg";
  // The reader and the listing are both held to the same text, and it carries GDAL's own message
  // about the table, so a GDAL that words it differently changes the expected string.
  auto g = parse_file_in_memory(GeopackageParser(), source(), "two.gpkg");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().display(), refusal + " (two.gpkg)");
  auto h = parse_geopackage_header(source(), "two.gpkg", {});
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().display(), refusal + " (two.gpkg)");
}

TEST_F(GdalReaders, GeopackageWithoutTablesIsNoVectorDataSet) {
  GDALAllRegister();
  // A width, height and band count of zero with an unknown pixel type is how GDAL is asked for a
  // data set without a raster. No layer is created, so the file on disk holds no table of
  // features.
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), (dir / "none.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  GDALClose(ds);
  // With and without a model name the refusal comes from opening the file, before a name could
  // matter, so no "feature not found" appears.
  for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("x")}) {
    auto r = parse_file_in_memory(GeopackageParser(name, std::nullopt), source(), "none.gpkg");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("GDALOpenEx failed: ")) << r.error().display();
  }
  EXPECT_FALSE(parse_geopackage_header(source(), "none.gpkg", {}));
}

// ---- Headers ----

TEST_F(GdalReaders, FieldsAfterAnUndeliverableOneKeepTheirKinds) {
  // A binary field between a text and an integer field: GDAL does not deliver it, and the
  // fields after it are typed by their own definitions.
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), (dir / "blob.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(ds, nullptr);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "blobs", nullptr, wkbPoint, nullptr);
  // The binary field stands between the others on purpose. If the kinds were paired with the
  // delivered fields by position, C would take the kind of B and D that of C.
  const std::pair<const char*, OGRFieldType> fields[] = {{"A", OFTString}, {"B", OFTBinary}, {"C", OFTInteger}, {"D", OFTReal}};
  for (const auto& [name, type] : fields) {
    OGRFieldDefnH f = OGR_Fld_Create(name, type);
    ASSERT_EQ(OGR_L_CreateField(layer, f, TRUE), OGRERR_NONE);
    OGR_Fld_Destroy(f);
  }
  OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
  OGR_F_SetFieldString(f, 0, "x");
  GByte bytes[2] = {1, 2};
  OGR_F_SetFieldBinary(f, 1, 2, bytes);
  // The integer is null so that its kind cannot be worked out from a value: Integer has to come
  // from the field's definition.
  OGR_F_SetFieldNull(f, 2);
  OGR_F_SetFieldDouble(f, 3, 1.5);
  OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
  OGR_G_SetPoint_2D(g, 0, 1, 2);
  // This call hands the geometry over to the feature, so g is not destroyed separately;
  // OGR_F_Destroy below frees both.
  OGR_F_SetGeometryDirectly(f, g);
  ASSERT_EQ(OGR_L_CreateFeature(layer, f), OGRERR_NONE);
  OGR_F_Destroy(f);
  GDALClose(ds);

  auto h = parse_geopackage_header(source(), "blob.gpkg", {});
  ASSERT_TRUE(h) << h.error().full();
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ(keys_of((*h)[0].attributes), (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_EQ((*h)[0].attribute_kinds,
            (std::vector<AttributeValueKind>{AttributeValueKind::String, AttributeValueKind::Integer, AttributeValueKind::Float}));
  // Index 1 is C, since B has no entry at all. C is listed although its value is null, so
  // attributes and attribute_kinds stay the same length and match by position.
  EXPECT_FALSE((*h)[0].attributes[1].second.is_set());
}

TEST_F(GdalReaders, ShapefileHeaderListsAcceptedFeatures) {
  ASSERT_TRUE(make_roads(dir));
  struct Case {
    FeatureType fc;
    std::vector<std::string> names;
    FeatureType listed_type;
  };
  // The requested type filters the list and can also rename what is listed: lines asked for as
  // Profile are reported as Profile, and with Undefined they get the type of their own geometry.
  // Asking for point sets lists nothing and is no error, so the type in that row is never
  // compared.
  const std::vector<Case> cases = {
      {FeatureType::Undefined, {"A", "A_1", "roads_shape_2"}, FeatureType::MultiLine},
      {FeatureType::MultiLine, {"A", "A_1", "roads_shape_2"}, FeatureType::MultiLine},
      {FeatureType::Profile, {"A", "A_1", "roads_shape_2"}, FeatureType::Profile},
      {FeatureType::PointSet, {}, FeatureType::Undefined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kyr_helper::name_of(c.fc));
    GdalHeaderOptions o;
    o.fc_geometry_type = c.fc;
    auto h = parse_shapefile_header(source(), "roads.shp", o);
    ASSERT_TRUE(h) << h.error().full();
    std::vector<std::string> names;
    for (const auto& r : *h) {
      names.push_back(r.name);
      EXPECT_EQ(r.feature_type, c.listed_type);
      ASSERT_TRUE(r.srs);
      EXPECT_EQ(r.srs->epsg, 25832);
      EXPECT_NE(r.srs->proj4->find("+proj=utm +zone=32"), std::string::npos) << *r.srs->proj4;
    }
    EXPECT_EQ(names, c.names);
  }
  // Every name the header lists reads back its own feature.
  auto listed = parse_shapefile_header(source(), "roads.shp", {});
  ASSERT_TRUE(listed);
  // This is the rule that ties the listing to the reader: both must make names by the same
  // counting, including the suffix for a repeated name and the position in a generated one. A
  // change to one side alone breaks the choice of a feature from the list.
  for (const auto& r : *listed) {
    auto g = parse_file_in_memory(ShapefileParser(r.name, std::nullopt), source(), "roads.shp");
    ASSERT_TRUE(g) << r.name;
  }
  // The first record: colorval moved out into the colour; the last attribute takes its place;
  // a null date keeps its column's kind.
  const auto& first = (*listed)[0];
  EXPECT_EQ(first.color, (kyr_geometry::Color{1, 1, 0, 0}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.attributes) keys.push_back(kyr_geometry::object_attribute_key_display(k));
  // colorval is missing from the attributes because its value is carried by the record's colour
  // instead.
  EXPECT_EQ(keys, (std::vector<std::string>{"NAME", "LEN", "DAY"}));
  const auto& second = (*listed)[1];
  EXPECT_EQ(second.attribute_kinds,
            (std::vector<AttributeValueKind>{AttributeValueKind::String, AttributeValueKind::Float, AttributeValueKind::TimeStamp}));
  EXPECT_FALSE(second.attributes[2].second.is_set());
}

TEST_F(GdalReaders, HeaderOptionsNameColourAndTimestamp) {
  ASSERT_TRUE(make_wells(dir));
  GdalHeaderOptions o;
  o.timestamp_attribute = "STAMP";
  auto bad = parse_shapefile_header(source(), "wells.shp", o);
  // A single text that does not fit refuses the whole listing, in contrast to a colour attribute
  // that cannot be read, which just leaves its record without a colour.
  ASSERT_FALSE(bad) << "the second STAMP text is no %d.%m.%Y %H:%M:%S";
  EXPECT_EQ(bad.error().display(), "error while parsing timestamp: input contains invalid characters (wells.shp)");

  ASSERT_TRUE(testing::ogr2ogr(dir, "c.geojson",
                               testing::feature_collection({
                                   R"({"type":"Feature","properties":{"Label":"one","Name":"x","hue":"#00ff00","colorval":"#FF0000","Zeit":"01.02.2021 13:14:15"},"geometry":{"type":"Point","coordinates":[1,2]}})",
                                   R"({"type":"Feature","properties":{"Label":"two","Name":"y","hue":"blue","colorval":"#FF0000","Zeit":"01.02.2021 13:14:15"},"geometry":{"type":"Point","coordinates":[1,2]}})",
                               }),
                               "c.shp", "-f 'ESRI Shapefile'"));
  GdalHeaderOptions named;
  // The field is written "Label", so the match ignores case. The layer also has a field "Name",
  // which would be taken by default; naming an attribute replaces that default, so the record is
  // called "one" and not "x".
  named.name_attribute = "LABEL";
  named.color_attribute = "hue";
  named.timestamp_attribute = "Zeit";
  auto h = parse_shapefile_header(source(), "c.shp", named);
  ASSERT_TRUE(h) << h.error().full();
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0].name, "one");
  EXPECT_EQ((*h)[0].color, (kyr_geometry::Color{1, 0, 1, 0})) << "the colour attribute wins over colorval";
  // The colorval of this feature is a valid red, yet it is not used as a fallback: once a colour
  // attribute is named, it alone decides.
  EXPECT_EQ((*h)[1].color, std::nullopt) << "a colour attribute that is no colour leaves none";
  EXPECT_EQ(attr((*h)[0].attributes, "Zeit"), kyr_geometry::ObjectAttributeValue::timestamp(at(2021, 2, 1, 13, 14, 15)));
}

TEST_F(GdalReaders, GeopackageHeaderListsLayerAfterLayer) {
  ASSERT_TRUE(make_site(dir));
  auto h = parse_geopackage_header(source(), "site.gpkg", {});
  ASSERT_TRUE(h) << h.error().full();
  std::vector<std::string> names;
  for (const auto& r : *h) names.push_back(r.name);
  // The last B belongs to another layer and has no suffix, since the counting of names starts
  // again with each layer. Names are therefore unique within a layer but not within the file.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "B_1", "C", "B"}));
  for (const auto& r : *h) EXPECT_EQ(r.srs->epsg, 4326) << r.name;
}

// Features of equal names behind features the listing leaves out (no geometry), and a name in
// two layers: every record that a header lists reads its own feature, by the record's address
// (the upload's `subfeature_id`) and, within a file's first layer, by its name alone.
TEST_F(GdalReaders, EveryListedFeatureIsTheOneRead) {
  // ORD is the identity of a feature in this test, as names repeat. It is also used as the x of
  // the line, so each geometry is different. An empty name is written as a JSON null, which makes
  // the reader generate one.
  const auto line = [](int ord, std::string_view name) {
    const std::string n = name.empty() ? "null" : fmt::format("\"{}\"", name);
    return fmt::format(R"({{"type":"Feature","properties":{{"NAME":{},"ORD":{}}},"geometry":{{"type":"LineString","coordinates":[[{},0],[{},1]]}}}})",
                       n, ord, ord, ord);
  };
  const auto bare = [](int ord, std::string_view name) {
    return fmt::format(R"({{"type":"Feature","properties":{{"NAME":"{}","ORD":{}}},"geometry":null}})", name, ord);
  };
  // The order matters: the first A and the first B have no geometry and come before features of
  // the same name that do. If they took part in the counting, the listed names would be A_1 and
  // A_2 instead of A and A_1.
  const std::vector<std::string> features = {bare(0, "A"), line(1, "A"), line(2, "A"), line(3, ""), bare(4, "B"), line(5, "B")};
  const std::string dups = testing::feature_collection({features[0], features[1], features[2], features[3], features[4], features[5]});
  ASSERT_TRUE(testing::ogr2ogr(dir, "dups.geojson", dups, "dups.shp", "-f 'ESRI Shapefile' -nlt LINESTRING"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "dups.geojson", dups, "dups.gpkg", "-f GPKG -nln dups -nlt LINESTRING"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "more.geojson", testing::feature_collection({line(10, "A")}), "dups.gpkg",
                               "-f GPKG -update -nln more -nlt LINESTRING"));
  struct Case {
    FileFormat format;
    std::string file;
    std::vector<std::string> names;
    std::vector<std::string> ids;
    std::vector<std::int64_t> ords;
    std::size_t by_name; // the records that their name alone reads (the first layer's)
  };
  // Feature ids start at 0 in the shapefile and at 1 in the GeoPackage, so the line with ORD 1 is
  // 0/1 in one and 0/2 in the other. The generated name uses the position from zero in both, hence
  // dups_shape_3 twice.
  const Case cases[] = {
      {FileFormat::SHP, "dups.shp", {"A", "A_1", "dups_shape_3", "B"}, {"0/1", "0/2", "0/3", "0/5"}, {1, 2, 3, 5}, 4},
      {FileFormat::GPKG, "dups.gpkg", {"A", "A_1", "dups_shape_3", "B", "A"}, {"0/2", "0/3", "0/4", "0/6", "1/1"},
       {1, 2, 3, 5, 10}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto listed = read_file_headers(c.format, source(), c.file, HeaderRequest{});
    ASSERT_TRUE(listed) << listed.error().full();
    std::vector<std::string> names, ids;
    for (const auto& r : *listed) {
      names.push_back(r.name);
      ids.push_back(r.subfeature_id.value_or("-"));
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(ids, c.ids);
    for (std::size_t i = 0; i < listed->size(); ++i) {
      const auto& r = (*listed)[i];
      SCOPED_TRACE(r.name);
      for (const bool by_id : {true, false}) {
        // The fifth record of the GeoPackage is the A of the second layer. Its name alone would
        // find the A of the first layer, so it is read by its address only.
        if (!by_id && i >= c.by_name) continue;
        ReaderOptions o;
        o.model_name = r.name;
        if (by_id) o.subfeature_id = r.subfeature_id;
        auto parser = make_file_parser(c.format, o);
        ASSERT_TRUE(parser);
        auto g = parse_file_in_memory(**parser, source(), c.file);
        ASSERT_TRUE(g) << g.error().full();
        EXPECT_EQ(g->common().name, r.name);
        // The name was compared just above, but two records are called A; ORD shows that the right
        // one was read.
        EXPECT_EQ(attr(g->common().attributes, "ORD"), kyr_geometry::ObjectAttributeValue::integer(c.ords[i])) << by_id;
      }
    }
  }
  // An address the file does not hold, or no address at all, is refused naming the file.
  const std::pair<std::string, std::string> refused[] = {
      {"2/1", "The feature \"2/1\" is not in dups.gpkg: the file has 2 layers"},
      {"1/7", "The feature \"1/7\" is not in dups.gpkg: layer more has no feature 7"},
      {"A", "The feature \"A\" of dups.gpkg is no feature address: the header listing gives it as the layer's index "
            "and the feature's id, \"<layer>/<id>\""},
      {"0/1", "Failed to get geometry: the feature 0/1 of dups.gpkg has no geometry (NULL)"},
  };
  for (const auto& [id, text] : refused) {
    // A model name that no feature has is passed along with the address. Each message speaks of
    // the address, so the address decides and the name is not searched for. In the last case 0/1
    // is the A without geometry, which exists but was never listed.
    auto r = parse_file_in_memory(GeopackageParser(std::string("x"), std::nullopt, id), source(), "dups.gpkg");
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().display(), text);
  }
}

// A file's SRS reaches the header with its EPSG code where GDAL identifies one, and as its
// PROJ.4 text alone where it cannot (a transverse Mercator of its own), in every header routine.
TEST_F(GdalReaders, HeadersKeepTheFileSrsAlsoWithoutAnEpsgCode) {
  const std::string points = testing::feature_collection(
      {R"({"type":"Feature","properties":{"NAME":"w1"},"geometry":{"type":"Point","coordinates":[100000,5500000]}})"});
  ASSERT_TRUE(testing::ogr2ogr(dir, "coded.geojson", points, "coded.shp", "-f 'ESRI Shapefile' -a_srs EPSG:25832"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "custom.geojson", points, "custom.shp",
                               "-f 'ESRI Shapefile' -a_srs '+proj=tmerc +lat_0=0 +lon_0=10.3 +k=1 +x_0=100000 +y_0=0 "
                               "+ellps=GRS80 +units=m +no_defs'"));
  ASSERT_TRUE(testing::ogr2ogr(dir, "custom2.geojson", points, "custom.gpkg",
                               "-f GPKG -nln custom -a_srs '+proj=tmerc +lat_0=0 +lon_0=10.3 +k=1 +x_0=100000 +y_0=0 "
                               "+ellps=GRS80 +units=m +no_defs'"));
  GdalHeaderOptions o;
  o.fc_geometry_type = FeatureType::PointSet;
  // The table holds finished results: the five listings have run by the time the loop starts, and
  // a failure among them is reported under its label.
  const std::vector<std::pair<std::string, Result<std::vector<GeometryFileHeader>>>> cases = {
      {"shapefile, coded", parse_shapefile_header(source(), "coded.shp", o)},
      {"shapefile", parse_shapefile_header(source(), "custom.shp", o)},
      {"geopackage", parse_geopackage_header(source(), "custom.gpkg", o)},
      {"collection", parse_shapefile_collection_header(source(), "custom.shp", o)},
      {"merged", parse_merged_shapefile_header(source(), "custom.shp", o)},
  };
  for (const auto& [name, h] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(h) << h.error().full();
    ASSERT_EQ(h->size(), 1u);
    const auto& srs = (*h)[0].srs;
    ASSERT_TRUE(srs);
    ASSERT_TRUE(srs->proj4);
    // The label picks the file that GDAL can identify, so it must stay the same here and in the
    // table.
    if (name == "shapefile, coded") {
      EXPECT_EQ(srs->epsg, 25832);
      continue;
    }
    // The code must be absent rather than zero or a near match. The PROJ.4 text then is the only
    // description of the system, so its central meridian of 10.3 is checked too.
    EXPECT_EQ(srs->epsg, std::nullopt);
    EXPECT_NE(srs->proj4->find("+proj=tmerc"), std::string::npos) << *srs->proj4;
    EXPECT_NE(srs->proj4->find("+lon_0=10.3"), std::string::npos) << *srs->proj4;
  }
}

// A file's SRS whose geographic CRS claims the code of a geocentric one (PROJ reads a null pointer
// when it is asked for the PROJ.4 text of such an SRS) is refused by every header routine, naming
// the code; the features themselves read as ever.
TEST_F(GdalReaders, HeadersRefuseAGeographicSrsThatClaimsAGeocentricCode) {
  const std::string hostile = R"(GEOGCS["own",DATUM["own",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
                              R"(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4978"]])";
  const std::string points = testing::feature_collection(
      {R"({"type":"Feature","properties":{"NAME":"w1"},"geometry":{"type":"Point","coordinates":[9,50,1]}})"});
  // The GeoPackage's row of its SRS holds the definition; an organisation that is no authority
  // makes GDAL read the definition instead of the code.
  ASSERT_TRUE(testing::ogr2ogr(dir, "p.geojson", points, "hostile.gpkg", "-f GPKG -nln hostile -a_srs EPSG:4326"));
  {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpenEx((dir / "hostile.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, nullptr, nullptr, nullptr);
    ASSERT_NE(ds, nullptr);
    // The definition is put between single quotes in the statement, which works because the WKT
    // text uses double quotes only.
    const std::string sql =
        "UPDATE gpkg_spatial_ref_sys SET organization = 'NONE', definition = '" + hostile + "' WHERE srs_id = 4326";
    GDALDatasetReleaseResultSet(ds, GDALDatasetExecuteSQL(ds, sql.c_str(), nullptr, nullptr));
    GDALClose(ds);
  }
  // The shapefile is written first and its .prj replaced afterwards, so the definition does not
  // pass through ogr2ogr, which would have to interpret it.
  ASSERT_TRUE(testing::ogr2ogr(dir, "p2.geojson", points, "hostile.shp", "-f 'ESRI Shapefile'"));
  kyr_testing::write_file(dir / "hostile.prj", hostile);
  GdalHeaderOptions o;
  o.fc_geometry_type = FeatureType::PointSet;
  const std::vector<std::pair<std::string, Result<std::vector<GeometryFileHeader>>>> cases = {
      {"geopackage", parse_geopackage_header(source(), "hostile.gpkg", o)},
      {"shapefile", parse_shapefile_header(source(), "hostile.shp", o)},
      {"collection", parse_shapefile_collection_header(source(), "hostile.shp", o)},
      {"merged", parse_merged_shapefile_header(source(), "hostile.shp", o)},
  };
  for (const auto& [name, h] : cases) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(h);
    // The sentence is searched for inside the message and not compared with the whole, so the
    // routines may put their own words around it.
    EXPECT_NE(h.error().display().find(
                  "The spatial reference \"own\" is a geographic CRS but claims the code EPSG:4978, which names a "
                  "geocentric CRS"),
              std::string::npos)
        << h.error().display();
  }
  // Reading a feature does not need the PROJ.4 text, so the same files that the listings refuse
  // still give their geometry, with its z value of 1.
  auto g = parse_file_in_memory(GeopackageParser(), source(), "hostile.gpkg");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(points_of(whole_of(*g).parts.at(0)), (std::vector<Point>{{9, 50, 1}}));
  auto shp = parse_file_in_memory(ShapefileParser(), source(), "hostile.shp");
  ASSERT_TRUE(shp) << shp.error().full();
}

TEST_F(GdalReaders, CollectionHeaderTellsWhetherAFeatureFits) {
  ASSERT_TRUE(make_roads(dir));
  ASSERT_TRUE(make_wells(dir));
  ASSERT_TRUE(make_parcels(dir));
  struct Case {
    std::string file;
    FeatureType fc;
    bool listed;
  };
  // A type that does not fit gives an empty list and not an error. The missing file with the type
  // Undefined succeeds in the same way, while the call after the loop asks for point sets from the
  // same missing file and fails.
  const std::vector<Case> cases = {
      {"wells.shp", FeatureType::PointSet, true},   {"roads.shp", FeatureType::Profile, true},
      {"roads.shp", FeatureType::MultiLine, true},  {"wells.shp", FeatureType::MultiLine, false},
      {"roads.shp", FeatureType::Tin, false},       {"missing.shp", FeatureType::Undefined, false},
      {"parcels.shp", FeatureType::MultiLine, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + std::string(kyr_helper::name_of(c.fc)));
    GdalHeaderOptions o;
    o.fc_geometry_type = c.fc;
    auto h = parse_shapefile_collection_header(source(), c.file, o);
    ASSERT_TRUE(h) << h.error().full();
    ASSERT_EQ(h->size(), c.listed ? 1u : 0u);
    if (!c.listed) continue;
    // Cuts the four characters of ".shp". The whole file is one record, so the name comes from the
    // file and no attributes of single features are listed.
    EXPECT_EQ((*h)[0].name, c.file.substr(0, c.file.size() - 4));
    EXPECT_EQ((*h)[0].feature_type, c.fc);
    EXPECT_TRUE((*h)[0].attributes.empty());
    ASSERT_TRUE((*h)[0].srs);
    EXPECT_EQ((*h)[0].srs->epsg, c.file == "parcels.shp" ? 4326 : 25832);
  }
  GdalHeaderOptions points;
  points.fc_geometry_type = FeatureType::PointSet;
  EXPECT_FALSE(parse_shapefile_collection_header(source(), "missing.shp", points));
}

TEST_F(GdalReaders, MergedHeaderDescribesThePointSet) {
  ASSERT_TRUE(make_wells(dir));
  ASSERT_TRUE(make_roads(dir));
  GdalHeaderOptions o;
  o.fc_geometry_type = FeatureType::PointSet;
  auto h = parse_merged_shapefile_header(source(), "wells.shp", o);
  ASSERT_TRUE(h) << h.error().full();
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].name, "wells");
  EXPECT_EQ((*h)[0].feature_type, FeatureType::PointSet);
  EXPECT_EQ((*h)[0].srs->epsg, 25832);
  // One descriptor per field, in the order of the file and with the types that the merged reader
  // gives its columns when nothing is requested: the integer field is announced as Int64 and the
  // date as Timestamp.
  const std::vector<HeaderPropertyDescriptor> want = {{"NAME", 0, ParserPropertyType::String},
                                                      {"DEPTH", 0, ParserPropertyType::Float64},
                                                      {"COUNT", 0, ParserPropertyType::Int64},
                                                      {"DAY", 0, ParserPropertyType::Timestamp},
                                                      {"STAMP", 0, ParserPropertyType::String}};
  EXPECT_EQ((*h)[0].properties, want);
  // "colorval" gets no descriptor; lines are not looked at.
  auto roads = parse_merged_shapefile_header(source(), "roads.shp", o);
  ASSERT_TRUE(roads);
  ASSERT_EQ(roads->size(), 1u);
  // roads.shp has four fields, and the colour among them is dropped. A file of lines is still
  // listed here, though the merged reader itself refuses it.
  EXPECT_EQ((*roads)[0].properties.size(), 3u);
  o.fc_geometry_type = FeatureType::Tin;
  // The file does not exist, so success with an empty list is possible only if the requested type
  // is checked before anything is opened.
  auto tin = parse_merged_shapefile_header(source(), "missing.shp", o);
  ASSERT_TRUE(tin) << "the file is not touched";
  EXPECT_TRUE(tin->empty());
}

// ---- Helpers ----

TEST(GdalHelpers, NameFieldsAndUniqueNames) {
  struct Case {
    std::string field;
    std::optional<std::string> attribute;
    bool names;
  };
  // Without an attribute a built-in pattern decides, which accepts Name with a number behind it
  // and feature_name but not fname or objname. With an attribute the field must equal it apart
  // from case, also for letters beyond ASCII, and the pattern no longer counts: "Name" is then no
  // name field.
  const std::vector<Case> cases = {
      {"Name", std::nullopt, true},       {"NAME_1", std::nullopt, true},    {"name_2", std::nullopt, true},
      {"FeatureName", std::nullopt, true}, {"feature_name", std::nullopt, true}, {"objname", std::nullopt, false},
      {"fname", std::nullopt, false},     {"featurecode", std::nullopt, false}, {"LABEL", "Label", true},
      {"Name", "Label", false},           {"ÄNAME", "äname", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_name_field(c.field, c.attribute), c.names) << c.field;
  // The map is carried from call to call and counts how often each raw name came. The last call
  // gives Well_2 because Well was asked for twice before; the request for Well_1 in between has a
  // count of its own.
  RepetitionMap names;
  EXPECT_EQ(unique_feature_name("Well", names), "Well");
  EXPECT_EQ(unique_feature_name("Well", names), "Well_1");
  EXPECT_EQ(unique_feature_name("Well_1", names), "Well_1") << "a made name is not entered";
  EXPECT_EQ(unique_feature_name("Well", names), "Well_2");
}

TEST(GdalHelpers, OgrGeometryCodes) {
  struct Case {
    std::uint32_t code;
    FeatureType type;
  };
  // GDAL marks z on points, lines and polygons with the high bit and M by adding 2000 or 3000, so
  // 0x80000001 and 2001 are points while 1001 is not recognised. Surfaces use the ISO number
  // instead, hence 1016 is a TIN. Curves, collections and the code for no geometry stay Undefined.
  const std::vector<Case> cases = {
      {1, FeatureType::PointSet},          {4, FeatureType::PointSet},       {2001, FeatureType::PointSet},
      {3004, FeatureType::PointSet},       {0x80000001u, FeatureType::PointSet}, {2, FeatureType::MultiLine},
      {3, FeatureType::MultiLine},         {6, FeatureType::MultiLine},      {2006, FeatureType::MultiLine},
      {0x80000006u, FeatureType::MultiLine}, {15, FeatureType::Tin},          {1016, FeatureType::Tin},
      {3017, FeatureType::Tin},            {0, FeatureType::Undefined},      {7, FeatureType::Undefined},
      {8, FeatureType::Undefined},         {100, FeatureType::Undefined},    {101, FeatureType::Undefined},
      {1001, FeatureType::Undefined},      {1003, FeatureType::Undefined},   {1013, FeatureType::Undefined},
      {0x80000007u, FeatureType::Undefined},
  };
  for (const auto& c : cases) EXPECT_EQ(feature_type_of_ogr_code(c.code), c.type) << c.code;
}

TEST(GdalHelpers, FieldValuesAsAttributeValues) {
  using V = kyr_geometry::ObjectAttributeValue;
  struct Case {
    std::optional<GdalFieldValue> value;
    bool colour;
    std::optional<V> want; // nullopt: fails
  };
  // The colour flag matters for a null and for a text. A null becomes the default grey instead of
  // an unset value, and a text must be a hex colour, so "red" fails with the flag and is a plain
  // string without it. A number keeps its type even with the flag set. Lists are joined with
  // commas, and an empty list is an empty string, not an unset value.
  const std::vector<Case> cases = {
      {std::nullopt, true, V::color({1, 0.8f, 0.8f, 0.8f})},
      {std::nullopt, false, V::not_set()},
      {std::int32_t{-5}, false, V::integer(-5)},
      {std::int64_t{1} << 40, false, V::integer(std::int64_t{1} << 40)},
      {2.5, false, V::float64(2.5)},
      {std::string("#FF0000"), true, V::color({1, 1, 0, 0})},
      {std::string("red"), true, std::nullopt},
      {std::string("red"), false, V::string("red")},
      {std::int32_t{7}, true, V::integer(7)},
      {std::vector<double>{1.0, 2.5}, false, V::string("1,2.5")},
      {std::vector<std::int64_t>{}, false, V::string("")},
      {std::vector<std::string>{"a", "b c"}, false, V::string("a,b c")},
      {GdalDate{at(2020, 3, 1)}, false, V::timestamp(at(2020, 3, 1))},
  };
  // The cases have no label, so the index is printed with a failure; it is the zero-based position
  // in the table.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto r = field_value_to_attribute_value(cases[i].value, cases[i].colour);
    if (!cases[i].want) {
      EXPECT_FALSE(r) << i;
    } else {
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(*r, *cases[i].want) << i;
    }
  }
}

TEST(GdalHelpers, DateTimeFormats) {
  struct Case {
    std::string text;
    std::string format;
    std::optional<DateTime> want;
    std::string reason;
  };
  const std::string de = "%d.%m.%Y %H:%M:%S";
  // The rows separate the reasons: a wrong character, a text that ends too early, a text that goes
  // on too long, and a day that does not exist, such as 31 February. Days and months may have one
  // digit. The format %+ needs an offset or Z at the end, reads it without shifting the time, and
  // keeps fractions: .250 is 250,000,000 nanoseconds.
  const std::vector<Case> cases = {
      {"31.12.2020 23:59:30", de, at(2020, 12, 31, 23, 59, 30), ""},
      {"1.2.2021 3:04:05", de, at(2021, 2, 1, 3, 4, 5), ""},
      {"2021-02-01", de, std::nullopt, "input contains invalid characters"},
      {"31.12.2020", de, std::nullopt, "premature end of input"},
      {"31.12.2020 23:59:30 x", de, std::nullopt, "trailing input"},
      {"31.02.2020 23:59:30", de, std::nullopt, "input is out of range"},
      {"2020-12-31T23:59:30+02:00", "%+", at(2020, 12, 31, 23, 59, 30), ""},
      {"2020-12-31T23:59:30.250Z", "%+", *DateTime::from_civil(2020, 12, 31, 23, 59, 30, 250'000'000), ""},
      {"2020-12-31T23:59:30", "%+", std::nullopt, "premature end of input"},
      {"2020/12/31", "%+", std::nullopt, "input contains invalid characters"},
      {"2020-12-31 10:00:00", "%F %T", at(2020, 12, 31, 10), ""},
      {"x", "%Q", std::nullopt, "bad or unsupported format string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.format);
    auto r = parse_date_time(c.text, c.format);
    // An absent result means that the parse must fail, and then the reason is compared in full,
    // since it becomes part of the messages of the header listing.
    if (c.want) {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.reason);
    }
  }
}

TEST(GdalHelpers, RegistryBuildsTheReadersFromTheOptions) {
  // This test does not use the fixture and so makes a directory of its own.
  kyr_testing::TempDir dir("gdal-registry");
  ASSERT_TRUE(make_roads(dir));
  ASSERT_TRUE(make_wells(dir));
  ReaderOptions o;
  o.model_name = "A_1";
  auto shp = make_file_parser(FileFormat::SHP, o);
  ASSERT_TRUE(shp);
  auto g = parse_file_in_memory(**shp, InputDirectory{dir.path()}, "roads.shp");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "A_1");
  // The same options serve another reader, and the model name changes its meaning: for SHP it
  // chose the feature A_1, for the merged points it is simply the name of the result, and
  // wells.shp has no such feature.
  auto merged = make_file_parser(FileFormat::SHPPOINTCLOUD, o);
  ASSERT_TRUE(merged);
  auto m = parse_file_in_memory(**merged, InputDirectory{dir.path()}, "wells.shp");
  ASSERT_TRUE(m) << m.error().full();
  EXPECT_EQ(m->common().name, "A_1");
  // For these two formats it is checked only that a reader can be built from the options; no file
  // is read.
  for (FileFormat f : {FileFormat::GPKG, FileFormat::SHPCOLLECTION}) EXPECT_TRUE(make_file_parser(f, o));
  EXPECT_EQ(reader_registry().find_by_extension("gpkg").size(), 1u);
}

} // namespace
} // namespace kyr_parsers::gdal_based
