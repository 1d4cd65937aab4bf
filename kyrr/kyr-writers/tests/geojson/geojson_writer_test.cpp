// The GeoJSON writer: the pretty document byte for byte, what every kind becomes, the
// properties made from attributes, one file from many geometries, and ogrinfo reading the files.

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <sstream>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/geojson/geojson_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "support/arriving_source.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::geojson {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;

std::string text_of(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing " + std::string(name) + ">";
}

Status write(OutputTarget& target, BufferedGeometry g) {
  GeoJsonGeometryWriter writer;
  kg::InMemorySource source(std::move(g));
  return writer.write_file(target, source);
}

BufferedGeometry tin(std::string name, std::vector<Point> points, std::vector<kg::Triangle> triangles,
                     kg::AttributeList attributes = {}) {
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.common.attributes = std::move(attributes);
  m.points = std::move(points);
  m.primitives = std::move(triangles);
  return BufferedGeometry::tin(std::move(m));
}

kg::PointSet points(std::string name, std::vector<Point> pts) {
  kg::PointSet p;
  p.common.name = std::move(name);
  p.points = std::move(pts);
  return p;
}

BufferedGeometry one_triangle(std::string name) {
  return tin(std::move(name), {{0, 0, 0}, {1, 0, 0}, {0, 1, 2.5}}, {{{0, 1, 2}}});
}

BufferedGeometry collection(std::vector<BufferedGeometry> parts, std::string name = "Both") {
  kg::SubdividedGeometry s;
  s.common.name = std::move(name);
  s.parts = std::move(parts);
  return BufferedGeometry::collection(std::move(s));
}

/// Positions of the document as compact text (white space removed), for the kind table.
std::string compact(std::string text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\n'; });
  return text;
}

TEST(GeoJsonWriterTest, SingleFeatureDocumentByteForByte) {
  MemoryWriter target;
  ASSERT_TRUE(write(target, one_triangle("Top")));
  auto g = one_triangle("Top");
  g.common().attributes.push_back({ObjectAttributeKey::oname(), ObjectAttributeValue::string("Top")});
  MemoryWriter named;
  ASSERT_TRUE(write(named, std::move(g)));
  const std::string expected = R"({
  "type": "Feature",
  "geometry": {
    "type": "MultiPolygon",
    "coordinates": [
      [
        [
          [
            0.0,
            0.0,
            0.0
          ],
          [
            1.0,
            0.0,
            0.0
          ],
          [
            0.0,
            1.0,
            2.5
          ],
          [
            0.0,
            0.0,
            0.0
          ]
        ]
      ]
    ]
  },
  "properties": {
    "oname": "Top"
  },
  "id": "Top"
})";
  EXPECT_EQ(text_of(named, "Top.json"), expected);
  const std::string without = text_of(target, "Top.json");
  EXPECT_NE(without.find("\"properties\": null,\n"), std::string::npos) << without;
  EXPECT_EQ(without.back(), '}');
}

TEST(GeoJsonWriterTest, EveryKindBecomesItsGeometry) {
  kg::TetrahedralMesh tet;
  tet.common.name = "Tet";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};

  kg::LineMesh lines;
  lines.common.name = "L";
  lines.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  lines.primitives = {{{0, 1}}, {{1, 2}}, {{3, 4}}};

  const auto grid = [](std::vector<std::optional<double>> heights) {
    kg::NullableValues<double> h;
    for (auto v : heights) h.push(v);
    kg::RegularGrid g;
    g.common.name = "E";
    g.elevation = std::move(h);
    g.bounds = {{0, 0, 0}, {3, 3, 1}};
    g.orientation = {{10, 0, 0}, {0, 10, 0}, {0, 0, 1}};
    return BufferedGeometry::elevation_grid(std::move(g));
  };
  kg::RegularGrid vox;
  vox.common.name = "V";
  vox.common.origin = {100, 200, 300};
  vox.bounds = {{1, 0, 0}, {3, 4, 5}};
  vox.orientation = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  struct Case {
    std::string name;
    BufferedGeometry geometry;
    std::string type;
    std::string coordinates_start;
    std::size_t polygons_or_lines;
  };
  std::vector<Case> cases;
  cases.push_back({"points", BufferedGeometry::point_set(points("Empty", {})), "MultiPoint", "[]", 0});
  cases.push_back({"tetrahedron as four face polygons", BufferedGeometry::tetrahedral(tet), "MultiPolygon",
                   "[[[[0.0,0.0,0.0],[1.0,0.0,0.0],[0.0,1.0,0.0],[0.0,0.0,0.0]]],"
                   "[[[1.0,0.0,0.0],[0.0,0.0,1.0],[0.0,1.0,0.0],[1.0,0.0,0.0]]],"
                   "[[[0.0,1.0,0.0],[0.0,0.0,1.0],[0.0,0.0,0.0],[0.0,1.0,0.0]]],"
                   "[[[0.0,0.0,0.0],[1.0,0.0,0.0],[0.0,0.0,1.0],[0.0,0.0,0.0]]]]",
                   4});
  cases.push_back({"line strings", BufferedGeometry::multi_line(lines), "MultiLineString",
                   "[[[0.0,0.0,0.0],[1.0,0.0,0.0],[2.0,0.0,0.0]],[[3.0,0.0,0.0],[4.0,0.0,0.0]]]", 2});
  cases.push_back({"elevation grid complete", grid({1, 2, 3, 4, 5, 6, 7, 8, 9}), "MultiPolygon",
                   "[[[[0.0,0.0,1.0],[10.0,0.0,2.0],[10.0,10.0,5.0],[0.0,10.0,4.0],[0.0,0.0,1.0]]]", 4});
  cases.push_back({"elevation grid without its centre", grid({1, 2, 3, 4, std::nullopt, 6, 7, 8, 9}),
                   "MultiPolygon", "[]", 0});
  // The box of the cells about the values, from half a step before the value at the lower bound.
  cases.push_back({"voxet box edges", BufferedGeometry::voxet(vox), "MultiLineString",
                   "[[[100.5,199.5,299.5],[102.5,199.5,299.5]],[[100.5,199.5,299.5],[100.5,203.5,299.5]]", 12});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWriter target;
    const std::string name = c.geometry.common().name;
    ASSERT_TRUE(write(target, std::move(c.geometry)));
    const std::string doc = compact(text_of(target, name + ".json"));
    EXPECT_NE(doc.find("\"type\":\"" + c.type + "\",\"coordinates\":" + c.coordinates_start), std::string::npos)
        << doc;
    if (c.type == "MultiPolygon" && c.polygons_or_lines > 0) {
      // Every polygon has exactly one ring: no ring is read as a hole.
      std::size_t rings = 0;
      for (std::size_t p = doc.find("[[[", 0); p != std::string::npos; p = doc.find("]],[[", p + 1)) ++rings;
      EXPECT_EQ(rings, c.polygons_or_lines);
    }
    if (c.type == "MultiLineString") {
      std::size_t starts = 0;
      for (std::size_t p = doc.find("[[", doc.find("\"coordinates\":") + 15); p != std::string::npos;
           p = doc.find("],[[", p + 1))
        ++starts;
      EXPECT_EQ(starts, c.polygons_or_lines);
    }
  }
}

TEST(GeoJsonWriterTest, PropertiesFromAttributes) {
  struct Case {
    std::string name;
    kg::AttributeList attributes;
    std::string properties; // compact
  };
  const kg::Color orange{0.2f, 1.0f, 0.5f, 0.0f};
  const std::vector<Case> cases = {
      {"order by bytes", {{ObjectAttributeKey::oname(), ObjectAttributeValue::string("o")},
                          {ObjectAttributeKey::color(), ObjectAttributeValue::color(orange)},
                          {ObjectAttributeKey::custom("m_gid"), ObjectAttributeValue::integer(-5)}},
       R"({"Color":"#ff8000","m_gid":-5,"oname":"o"})"},
      {"floats", {{ObjectAttributeKey::custom("a"), ObjectAttributeValue::float64(3.0)},
                  {ObjectAttributeKey::custom("b"), ObjectAttributeValue::float64(std::nan(""))},
                  {ObjectAttributeKey::custom("c"), ObjectAttributeValue::float64(1e-6)},
                  {ObjectAttributeKey::custom("d"), ObjectAttributeValue::float64(0.00001)},
                  {ObjectAttributeKey::custom("e"), ObjectAttributeValue::float64(1e16)},
                  {ObjectAttributeKey::custom("f"), ObjectAttributeValue::float64(250000)},
                  {ObjectAttributeKey::custom("g"), ObjectAttributeValue::boolean(true)}},
       R"({"a":3.0,"b":null,"c":1e-6,"d":0.00001,"e":1e16,"f":250000.0,"g":true})"},
      {"later of equal keys wins", {{ObjectAttributeKey::custom("k"), ObjectAttributeValue::integer(1)},
                                    {ObjectAttributeKey::custom("k"), ObjectAttributeValue::integer(2)}},
       R"({"k":2})"},
      {"unset left out", {{ObjectAttributeKey::custom("k"), ObjectAttributeValue::not_set()}}, "null"},
      {"escaped text", {{ObjectAttributeKey::custom("q\"\\"), ObjectAttributeValue::string("a\nb\x01")}},
       R"({"q\"\\":"a\nb\u0001"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWriter target;
    auto g = one_triangle("T");
    g.common().attributes = c.attributes;
    ASSERT_TRUE(write(target, std::move(g)));
    const std::string doc = compact(text_of(target, "T.json"));
    EXPECT_NE(doc.find("\"properties\":" + c.properties + ",\"id\":\"T\""), std::string::npos) << doc;
  }
  // The form of a geometry still arriving keeps unset attributes of a point set as null.
  {
    kg::PointSet arriving = points("A", {{1, 2, 3}});
    arriving.common.attributes = {{ObjectAttributeKey::custom("k"), ObjectAttributeValue::not_set()}};
    MemoryWriter target;
    testing_support::ArrivingSource source(BufferedGeometry::point_set(arriving));
    ASSERT_TRUE(GeoJsonGeometryWriter().write_file(target, source));
    EXPECT_NE(compact(text_of(target, "A.json")).find(R"("properties":{"k":null})"), std::string::npos);
  }
  GeoJsonWriter w;
  kg::PointSet ps = points("P", {{1, 2, 3}});
  ps.common.attributes = {{ObjectAttributeKey::custom("k"), ObjectAttributeValue::not_set()}};
  ASSERT_TRUE(geojson_collect_features(w, BufferedGeometry::point_set(ps), true));
  EXPECT_NE(kyr_helper::json_text(w.features.at(0)).find(R"("properties":{"k":null})"), std::string::npos);
}

TEST(GeoJsonWriterTest, CollectionsAndManyGeometriesInOneFile) {
  MemoryWriter two;
  ASSERT_TRUE(write(two, collection({one_triangle("A"), one_triangle("B")})));
  const std::string doc = compact(text_of(two, "Both.json"));
  EXPECT_EQ(doc.rfind("{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\"", 0), 0u) << doc;
  EXPECT_NE(doc.find("\"id\":\"A\""), std::string::npos);
  EXPECT_NE(doc.find("\"id\":\"B\""), std::string::npos);

  MemoryWriter one;
  ASSERT_TRUE(write(one, collection({one_triangle("A")})));
  EXPECT_EQ(compact(text_of(one, "Both.json")).rfind("{\"type\":\"Feature\",", 0), 0u);

  MemoryWriter none;
  auto refused = write(none, collection({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The collection is empty.");
  EXPECT_TRUE(none.written_files().empty());
  // A profile without parts is an empty collection of features.
  kg::SubdividedGeometry no_parts;
  no_parts.common.name = "P";
  MemoryWriter profile;
  ASSERT_TRUE(write(profile, BufferedGeometry::profile(no_parts)));
  EXPECT_EQ(text_of(profile, "P.json"), "{\n  \"type\": \"FeatureCollection\",\n  \"features\": []\n}");

  // The incremental form: features of every geometry in order, one file.
  GeoJsonIncrementalWriter inc;
  MemoryWriter target;
  ASSERT_TRUE(inc.begin_output(target, "Archive"));
  ASSERT_TRUE(inc.write_geometry(target, one_triangle("A")));
  ASSERT_TRUE(inc.write_geometry(target, collection({one_triangle("B"), one_triangle("C")})));
  auto names = inc.finish_output(target);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"Archive.json"});
  const std::string all = compact(text_of(target, "Archive.json"));
  EXPECT_LT(all.find("\"id\":\"A\""), all.find("\"id\":\"B\""));
  EXPECT_LT(all.find("\"id\":\"B\""), all.find("\"id\":\"C\""));

  GeoJsonIncrementalWriter empty;
  MemoryWriter empty_target;
  ASSERT_TRUE(empty.begin_output(empty_target, "Nothing"));
  ASSERT_TRUE(empty.finish_output(empty_target));
  EXPECT_EQ(text_of(empty_target, "Nothing.json"), "{\n  \"type\": \"FeatureCollection\",\n  \"features\": []\n}");
}

TEST(GeoJsonWriterTest, OgrinfoReadsTheFiles) {
  testing_support::TempDir dir;
  kg::TetrahedralMesh tet;
  tet.common.name = "Tet";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  kg::PointSet ps = points("Wells", {{1, 2, 3}, {4, 5, std::numeric_limits<double>::quiet_NaN()}});
  ps.common.attributes = {{ObjectAttributeKey::custom("depth"), ObjectAttributeValue::float64(12.5)},
                          {ObjectAttributeKey::custom("nom"), ObjectAttributeValue::string("Müller")}};
  FileWriter target(dir.path());
  ASSERT_TRUE(write(target, collection({one_triangle("A"), BufferedGeometry::tetrahedral(tet),
                                        BufferedGeometry::point_set(ps)})));
  ASSERT_TRUE(write(target, one_triangle("Single")));
  ASSERT_TRUE(target.finish());
  for (const char* file : {"Both.json", "Single.json"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Ogrinfo, dir.path() / file));
  }
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::CheckGeojson, dir.path() / "Single.json"));
  // The non-finite coordinate is written as null, as JSON numbers are; check-geojson names
  // exactly that one position and nothing else.
  const auto checked = kyr_testing::run_checker(kyr_testing::Checker::CheckGeojson, dir.path() / "Both.json");
  EXPECT_EQ(checked.exit_code, 1) << checked.output;
  EXPECT_EQ(std::count(checked.output.begin(), checked.output.end(), '\n'), 1) << checked.output;
  EXPECT_NE(checked.output.find("Each element in a position must be a number."), std::string::npos) << checked.output;
  const auto run = kyr_testing::run_program("ogrinfo", {"-ro", "-al", (dir.path() / "Both.json").string()});
  ASSERT_TRUE(run.ok()) << run.output;
  EXPECT_NE(run.output.find("Feature Count: 3"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("depth (Real) = 12.5"), std::string::npos) << run.output;
}

// ogrinfo reads every kind of a collection back as one feature each, at the written positions:
// points, polylines (a run of segments joined, a separate one apart), a TIN's triangles, a
// tetrahedron's four faces, an elevation grid's complete cells and a voxet's box edges, each
// with the part's name as its id.
TEST(GeoJsonWriterTest, OgrinfoReadsEveryKindAtItsPositions) {
  kg::LineMesh lines;
  lines.common.name = "Fault";
  lines.points = {{0, 0, 0}, {1, 0, 0.5}, {1, 1, 1}, {5, 5, 5}, {6, 5, 5}};
  lines.primitives = {{{0, 1}}, {{1, 2}}, {{3, 4}}};
  kg::TetrahedralMesh tet;
  tet.common.name = "Tet";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  kg::NullableValues<double> h;
  for (std::optional<double> v : {std::optional<double>(1), std::optional<double>(2), std::optional<double>(3),
                                  std::optional<double>(4), std::optional<double>(), std::optional<double>(6)})
    h.push(v);
  auto grid = kg::regular_grid_new("Grid", {}, {}, {100, 200, 0}, false, std::nullopt, std::move(h),
                                   {{0, 0, 0}, {2, 3, 1}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 1}});
  auto box = kg::regular_grid_new("Box", {}, {}, {1, 2, 3}, false, std::nullopt, std::nullopt, {{0, 0, 0}, {1, 2, 3}},
                                  {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}});
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  ASSERT_TRUE(write(target, collection({BufferedGeometry::point_set(points("Wells", {{1.5, -2, 3}, {4, 5, -6.25}})),
                                        BufferedGeometry::multi_line(lines),
                                        tin("Top", {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}}, {{{0, 1, 2}}, {{1, 3, 2}}}),
                                        BufferedGeometry::tetrahedral(tet), BufferedGeometry::elevation_grid(grid),
                                        BufferedGeometry::voxet(box)},
                                       "Kinds")));
  ASSERT_TRUE(target.finish());
  const auto run = kyr_testing::run_program("ogrinfo", {"-ro", "-al", "-q", (dir.path() / "Kinds.json").string()});
  ASSERT_TRUE(run.ok()) << run.output;
  std::vector<std::string> names, geometries;
  std::istringstream out(run.output);
  for (std::string line; std::getline(out, line);) {
    const auto text = line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
    if (text.starts_with("id (String) = ")) names.push_back(text.substr(14));
    if (text.starts_with("MULTI")) geometries.push_back(text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Wells", "Fault", "Top", "Tet", "Grid", "Box"})) << run.output;
  const std::vector<std::string> want = {
      "MULTIPOINT Z ((1.5 -2 3),(4 5 -6.25))",
      "MULTILINESTRING Z ((0 0 0,1 0 0.5,1 1 1),(5 5 5,6 5 5))",
      "MULTIPOLYGON Z (((0 0 0,1 0 1,0 1 2,0 0 0)),((1 0 1,1 1 3,0 1 2,1 0 1)))",
      "MULTIPOLYGON Z (((0 0 0,1 0 0,0 1 0,0 0 0)),((1 0 0,0 0 1,0 1 0,1 0 0)),((0 1 0,0 0 1,0 0 0,0 1 0)),"
      "((0 0 0,1 0 0,0 0 1,0 0 0)))",
      // Only the lower row of cells has all four heights.
      "MULTIPOLYGON Z (((100 200 1,110 200 2,110 220 4,100 220 3,100 200 1)))",
      // The box of the cells about the values, half a step before the value at the origin.
      "MULTILINESTRING Z ((0.5 1.5 3.5,1.5 1.5 3.5),(0.5 1.5 3.5,0.5 3.5 3.5),(0.5 1.5 3.5,0.5 1.5 0.5),"
      "(1.5 1.5 3.5,1.5 3.5 3.5),(0.5 3.5 3.5,1.5 3.5 3.5),(1.5 1.5 3.5,1.5 1.5 0.5),(0.5 3.5 3.5,0.5 3.5 0.5),"
      "(1.5 3.5 3.5,1.5 3.5 0.5),(0.5 1.5 0.5,1.5 1.5 0.5),(0.5 1.5 0.5,0.5 3.5 0.5),(1.5 1.5 0.5,1.5 3.5 0.5),"
      "(0.5 3.5 0.5,1.5 3.5 0.5))"
  };
  EXPECT_EQ(geometries, want) << run.output;
}

TEST(GeoJsonWriterTest, ReachedThroughTheRegistry) {
  auto writer = write_feature_with_boxed_writer(writer_registry(), writer_options::GeoJson{});
  ASSERT_TRUE(writer);
  EXPECT_EQ((*writer)->debug_text(), "GeoJsonWriter { features: [], archive_name: None }");
  auto inc = make_incremental_writer(writer_registry(), writer_options::GeoJson{});
  ASSERT_TRUE(inc);
  EXPECT_NE(dynamic_cast<GeoJsonIncrementalWriter*>(inc->get()), nullptr);
}

} // namespace
} // namespace kyr_writers::geojson
