// Shapefile and GeoPackage writes checked through ogrinfo: layer geometry types, features,
// fields, values and nulls; field naming; the two-stage archive; and that a failed write leaves
// nothing in the target directory.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include <gdal.h>

#include <algorithm>

#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::gdal {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;
using testing_support::TempDir;

// The values are 0, 1, ... n - 1. `n` has to equal the number of points, as the property is
// aligned to them.
kg::GeometryProperty float_property(std::string name, std::size_t n) {
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (std::size_t i = 0; i < n; ++i) v.as<kg::PropertyValueType::Float64>().push(static_cast<double>(i));
  return {std::move(name), kg::PropertyAlignment::PointAligned, std::move(v)};
}

// The same three points with or without a property `p`. The flag decides the form of the output:
// with it each point becomes a feature of its own, without it all three go into one multipoint
// feature.
BufferedGeometry point_set(std::string name, bool with_property, kg::AttributeList attributes = {}) {
  kg::PointSet ps;
  ps.common.name = std::move(name);
  ps.common.attributes = std::move(attributes);
  ps.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  if (with_property) ps.common.properties.push_back(float_property("p", 3));
  return BufferedGeometry::point_set(std::move(ps));
}

// Four points and two triangles that share the edge between points 1 and 2. The heights 0, 1, 2
// and 3 tell the corners apart in the report.
BufferedGeometry tin(std::string name) {
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.points = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 3}};
  m.primitives = {kg::Triangle{{0, 1, 2}}, kg::Triangle{{1, 3, 2}}};
  return BufferedGeometry::tin(std::move(m));
}

// Segments 0-1 and 1-2 join at point 1, and 3-4 is separate, so the output should hold one line of
// three points and one of two.
BufferedGeometry multi_line(std::string name, kg::AttributeList attributes = {}) {
  kg::LineMesh m;
  m.common.name = std::move(name);
  m.common.attributes = std::move(attributes);
  m.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}, {6, 6, 6}};
  m.primitives = {kg::Segment{{0, 1}}, kg::Segment{{1, 2}}, kg::Segment{{3, 4}}};
  return BufferedGeometry::multi_line(std::move(m));
}

// Sorted, because directory iteration has no defined order and the tests compare whole lists. If
// the directory cannot be opened, the list is empty and nothing is thrown.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One complete write through the vector writer without an SRS. An error returns before finish(),
// and `target` is gone by the time the caller examines the directory.
Status write(GdalVectorFormat format, const fs::path& dir, BufferedGeometry g) {
  FileWriter target(dir);
  GdalVectorWriter writer(format, std::nullopt);
  kg::InMemorySource source(std::move(g));
  KYR_TRY_VOID(writer.write_file(target, source));
  return target.finish();
}

// Returns the report as text. A failed run is recorded as a test failure but does not stop the
// test, so the searches that follow may fail as well.
std::string ogrinfo(const fs::path& file) {
  // The shapefile driver would narrow the layer type to what the first shape holds (no M values
  // were written); asked not to, it reports the type the file header declares.
  std::vector<std::string> args = {"-ro", "-al"};
  if (file.extension() == ".shp") args.insert(args.end(), {"-oo", "ADJUST_GEOM_TYPE=NO"});
  args.push_back(file.string());
  auto run = kyr_testing::run_program("ogrinfo", args);
  EXPECT_TRUE(run.ok()) << run.output;
  return run.output;
}

// Counts hits that do not overlap, since the search goes on behind the end of each one. `what`
// must not be empty, or the search would not move forward.
std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The expected names show the rules of a dBASE table. A name holds at most 10 characters, as in
// "m_captured"; spaces around it are dropped; and each character outside ASCII becomes one
// underscore, however many bytes it has, so "Größe" gives "Gr__e". Names that clash after the cut
// are reduced to 8 characters and numbered from 1. The clash ignores case: "Temperature" and
// "TEMPERATURE_2" become "Temperat1" and "TEMPERAT2", each in its own spelling.
TEST(GdalFieldNames, KeysBecomeShortUniqueNames) {
  const auto custom = [](std::string t) { return ObjectAttributeKey::custom(std::move(t)); };
  struct Case {
    std::vector<ObjectAttributeKey> keys;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{ObjectAttributeKey::color(), custom("colorval")}, {"colorval1", "colorval2"}},
      {{custom("Temperature"), custom("TEMPERATURE_2")}, {"Temperat1", "TEMPERAT2"}},
      {{custom("temperature"), custom("temperature of the rock")}, {"temperat1", "temperat2"}},
      {{ObjectAttributeKey::subfeature_kind(), ObjectAttributeKey::subfeature_image_metadata()},
       {"m_subfea1", "m_subfea2"}},
      {{custom("Größe"), custom(" x "), custom("Überdeckung")}, {"Gr__e", "x", "_berdeckun"}},
      {{ObjectAttributeKey::oname(), ObjectAttributeKey::constrained_color(), ObjectAttributeKey::captured_version()},
       {"name", "m_coc", "m_captured"}},
  };
  for (const auto& c : cases) {
    kg::AttributeList list;
    // The names depend on the keys alone, so every value is the same integer.
    for (const auto& k : c.keys) list.emplace_back(k, ObjectAttributeValue::integer(1));
    // The result has one name per attribute in the order of the list, which is why the whole
    // vector is compared.
    EXPECT_EQ(gdal_field_names(list), c.names) << c.names.front();
  }
}

TEST(GdalFieldValues, ColoursTimesAndUnsetValues) {
  // std::get throws if the value maps to another alternative, so this also tests that the field is
  // a text field.
  const auto text = [](const ObjectAttributeValue& v) {
    return std::get<std::optional<std::string>>(attribute_field_value(v));
  };
  // The first component, 0.5, does not appear in the text. The other three give the digits: 1.0
  // becomes ff, 0.5 becomes 80 (127.5 rounded up to 128) and 0.0 becomes 00.
  EXPECT_EQ(text(ObjectAttributeValue::color(kg::Color{0.5f, 1.0f, 0.5f, 0.0f})), "#ff8000");
  // Components outside 0 to 1 are clamped: -0.5 gives 00 and 2.0 gives ff.
  EXPECT_EQ(text(ObjectAttributeValue::color(kg::Color{1.0f, -0.5f, 2.0f, 0.0f})), "#00ff00");
  // A time stamp stays a date-time (a shapefile's field takes its RFC 3339 text).
  const auto stamp = *kyr_helper::DateTime::from_civil(2024, 5, 1, 12, 0, 0, 500'000'000);
  EXPECT_EQ(std::get<std::optional<kyr_helper::DateTime>>(attribute_field_value(ObjectAttributeValue::timestamp(stamp))),
            stamp);
  // An unset value is a text field without a value, so the column still exists and holds null.
  EXPECT_EQ(text(ObjectAttributeValue::not_set()), std::nullopt);
  EXPECT_EQ(std::get<std::optional<bool>>(attribute_field_value(ObjectAttributeValue::boolean(true))), true);
}

// Each case states the layer type and the number of features. For point sets both depend on
// whether there are properties: three single points with one, a single multipoint without.
TEST(GdalVectorWriter, GeometryKindsBecomeLayerTypes) {
  struct Case {
    GdalVectorFormat format;
    BufferedGeometry geometry;
    std::string file;
    std::string geometry_type;
    std::size_t features;
  };
  std::vector<Case> cases;
  cases.push_back({GdalVectorFormat::Shapefile, point_set("pts", true), "pts.shp", "3D Measured Point", 3});
  cases.push_back({GdalVectorFormat::Shapefile, point_set("pts", false), "pts.shp", "3D Measured Multi Point", 1});
  // The shapefile format has one arc type for lines and multilines, and stores a TIN as a
  // multipatch, which GDAL reads back without a layer type.
  cases.push_back({GdalVectorFormat::Shapefile, multi_line("lines"), "lines.shp", "3D Measured Line String", 1});
  cases.push_back({GdalVectorFormat::Shapefile, tin("surf"), "surf.shp", "Unknown (any)", 1});
  cases.push_back({GdalVectorFormat::Geopackage, point_set("pts", true), "pts.gpkg", "3D Measured Point", 3});
  cases.push_back({GdalVectorFormat::Geopackage, point_set("pts", false), "pts.gpkg", "3D Measured Multi Point", 1});
  cases.push_back(
      {GdalVectorFormat::Geopackage, multi_line("lines"), "lines.gpkg", "3D Measured Multi Line String", 1});
  cases.push_back({GdalVectorFormat::Geopackage, tin("surf"), "surf.gpkg", "3D Measured TIN", 1});
  for (auto& c : cases) {
    TempDir dir;
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(write(c.format, dir.path(), std::move(c.geometry))) << c.file;
    const auto out = ogrinfo(dir.path() / c.file);
    // The newline ends the search text, so the type has to match up to the end of its line and not
    // only as a prefix.
    EXPECT_NE(out.find("Geometry: " + c.geometry_type + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Feature Count: " + std::to_string(c.features)), std::string::npos) << out;
    // "Feature Count: 1" would also be found in "Feature Count: 10". Counting the listed features
    // closes that gap and shows that they can really be read.
    EXPECT_EQ(count_of(out, "OGRFeature("), c.features) << out;
  }
}

// ogrinfo reads every kind back at the written coordinates, in both formats: the points one
// feature each or together, both polylines of a line set, the triangles of a TIN.
TEST(GdalVectorWriter, OgrinfoReadsTheWrittenCoordinates) {
  struct Case {
    GdalVectorFormat format;
    BufferedGeometry geometry;
    std::string file;
    std::vector<std::string> geometries;
  };
  std::vector<Case> cases;
  // Both formats must give the same geometry texts, so the expectations are written once and only
  // the extension differs. In the TIN each triangle is a closed ring: triangle 0, 1, 2 is listed
  // as points 0, 1, 2, 0.
  for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
    const std::string ext = format == GdalVectorFormat::Shapefile ? ".shp" : ".gpkg";
    cases.push_back({format, point_set("pts", true), "pts" + ext, {"POINT Z (1 2 3)", "POINT Z (4 5 6)", "POINT Z (7 8 9)"}});
    cases.push_back({format, point_set("pts", false), "pts" + ext, {"MULTIPOINT Z ((1 2 3),(4 5 6),(7 8 9))"}});
    cases.push_back({format, multi_line("lines"), "lines" + ext, {"MULTILINESTRING Z ((0 0 0,1 0 0,2 0 0),(5 5 5,6 6 6))"}});
    cases.push_back({format, tin("surf"), "surf" + ext, {"TIN Z (((0 0 0,1 0 1,0 1 2,0 0 0)),((1 0 1,1 1 3,0 1 2,1 0 1)))"}});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    ASSERT_TRUE(write(c.format, dir.path(), std::move(c.geometry)));
    const auto out = ogrinfo(dir.path() / c.file);
    std::vector<std::string> geometries;
    std::istringstream lines(out);
    // Geometry lines are indented by two spaces and contain " (". Field lines such as "  p (Real)
    // = 0" look alike but contain "=", which sorts them out.
    for (std::string l; std::getline(lines, l);)
      if (l.starts_with("  ") && l.find(" (") != std::string::npos && l.find('=') == std::string::npos) {
        // A shapefile holds "no measure" as its no-data value (below -1e38), which GDAL passes on.
        std::string g = l.substr(2);
        // The search text is 23 characters long, the leading space included. Removing it
        // repeatedly takes the measure off every point of a line or TIN, so "(1 2 3
        // -1.79769313486232E+308)" becomes "(1 2 3)".
        for (std::size_t at; (at = g.find(" -1.79769313486232E+308")) != std::string::npos;) g.erase(at, 23);
        // `zm` points at the space, so zm + 2 is the M: " ZM (" becomes " Z (". With the measures
        // gone, shapefile and GeoPackage texts can be compared with the same expectation.
        if (const auto zm = g.find(" ZM ("); zm != std::string::npos) g.erase(zm + 2, 1);
        geometries.push_back(g);
      }
    // Comparing the whole vector also covers the order of the features and rules out extra ones.
    EXPECT_EQ(geometries, c.geometries) << out;
  }
}

// A layer names its SRS by authority and code (the shapefile's .prj as GDAL identifies it, the
// GeoPackage's SRS table) when the SRS names an EPSG code whose definition its PROJ.4 text
// agrees with; an SRS whose PROJ.4 text says otherwise is written as that text says.
TEST(GdalVectorWriter, TheLayerSrsNamesItsAuthorityWhereItsDefinitionAgrees) {
  struct Case {
    kg::Srs srs;
    std::string named;    // in ogrinfo's report
    std::string unnamed;  // not in it
  };
  // The third row has only authority and code and no PROJ.4 text, so there is nothing to disagree
  // with and the code is used. In the last row the text places the central meridian of zone 33 at
  // 15 degrees (6 * 33 - 183), while zone 32, which the code names, has 9. The report must then
  // show 15 and must not name the code.
  const Case cases[] = {
      {{25832, "ETRS89 / UTM zone 32N", "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs", "EPSG", "25832"},
       "ID[\"EPSG\",25832]", "unknown"},
      {{4326, "WGS 84", "+proj=longlat +datum=WGS84 +no_defs", "EPSG", "4326"}, "ID[\"EPSG\",4326]", "unknown"},
      {{std::nullopt, "", std::nullopt, "EPSG", "25832"}, "ID[\"EPSG\",25832]", "unknown"},
      // Labelled 25832, defined in zone 33: the definition wins.
      {{25832, "custom", "+proj=utm +zone=33 +ellps=GRS80 +units=m +no_defs", "EPSG", "25832"},
       "\"Longitude of natural origin\",15", "ID[\"EPSG\",25832]"},
  };
  for (const auto& c : cases) {
    for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
      const std::string file = format == GdalVectorFormat::Shapefile ? "pts.shp" : "pts.gpkg";
      SCOPED_TRACE(kyr_helper::debug_text(c.srs) + " " + file);
      TempDir dir;
      FileWriter target(dir.path());
      GdalVectorWriter writer(format, c.srs);
      kg::InMemorySource source(point_set("pts", false));
      ASSERT_TRUE(writer.write_file(target, source));
      ASSERT_TRUE(target.finish());
      // Only the summary is requested (-so), as the SRS is a property of the layer and the
      // features do not matter here.
      auto run = kyr_testing::run_program("ogrinfo", {"-ro", "-so", "-al", (dir.path() / file).string()});
      ASSERT_TRUE(run.ok()) << run.output;
      EXPECT_NE(run.output.find(c.named), std::string::npos) << run.output;
      // This second search is what makes the row count: it excludes an SRS that GDAL could not
      // name, or in the last row the code that the definition contradicts.
      EXPECT_EQ(run.output.find(c.unnamed), std::string::npos) << run.output;
    }
  }
}

// The second write of the same name must not touch the first. It takes the name "surf_1" for all
// of its files, so the parts of one shapefile stay together. There is no .prj because the writer
// has no SRS.
TEST(GdalVectorWriter, ShapefileLiesDirectlyInTheTargetWithUniqueNames) {
  TempDir dir;
  ASSERT_TRUE(write(GdalVectorFormat::Shapefile, dir.path(), tin("surf")));
  ASSERT_TRUE(write(GdalVectorFormat::Shapefile, dir.path(), tin("surf")));
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"surf.cpg", "surf.dbf", "surf.shp", "surf.shx", "surf_1.cpg",
                                                             "surf_1.dbf", "surf_1.shp", "surf_1.shx"}));
  // The second dataset is read, not the first, to show that the renamed files still belong
  // together.
  const auto out = ogrinfo(dir.path() / "surf_1.shp");
  // Ring A, B, C, A of the first triangle, z values kept.
  EXPECT_NE(out.find("TIN Z (((0 0 0,1 0 1,0 1 2,0 0 0)),((1 0 1,1 1 3,0 1 2,1 0 1)))"),
            std::string::npos)
      << out;
}

// A name as long as the file system allows (a feature's name may be) is shortened at a character
// boundary so that each of the shapefile's files fits beside the others, and a second write of it
// takes the next counter: for a shape layer and for a point cloud.
TEST(GdalVectorWriter, AShapefileOfAnOverlongNameIsNamedWithinTheLimit) {
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xc3\xa4"; // 150 times "ä", 300 bytes
  // The point-cloud counterpart of write(): the same steps with the other writer, and the point
  // set has a property so that each point is a feature.
  const auto cloud = [&](const fs::path& dir) -> Status {
    FileWriter target(dir);
    kg::InMemorySource source(point_set(name, true));
    KYR_TRY_VOID(GdalPointCloudWriter(GdalVectorFormat::Shapefile, std::nullopt).write_file(target, source));
    return target.finish();
  };
  // Each row pairs a way to write with a piece of text that its dataset must contain: the first
  // triangle of the TIN, or the second point of the cloud.
  const std::vector<std::pair<std::function<Status(const fs::path&)>, std::string>> rows = {
      {[&](const fs::path& dir) { return write(GdalVectorFormat::Shapefile, dir, tin(name)); },
       "TIN Z (((0 0 0,1 0 1,0 1 2,0 0 0))"},
      {cloud, "POINT ZM (4 5 6 "},
  };
  for (const auto& [write_one, shape] : rows) {
    TempDir dir;
    // The second round meets the files of the first, so a counter has to fit into the shortened
    // name as well.
    for (int round = 0; round < 2; ++round) {
      const auto written = write_one(dir.path());
      ASSERT_TRUE(written) << written.error().display();
    }
    const auto names = files_in(dir.path());
    std::vector<std::string> shapes;
    for (const auto& n : names) {
      // 255 bytes is the usual limit for a file name. The test demands 16 bytes less, 239, for
      // every file including its extension.
      EXPECT_LE(n.size(), 255u - 16u) << n;
      if (n.ends_with(".shp")) shapes.push_back(n);
    }
    // Both rounds must have left a shapefile of their own; a single one would mean that the second
    // write replaced the first.
    ASSERT_EQ(shapes.size(), 2u) << ::testing::PrintToString(names);
    for (const auto& s : shapes) {
      const std::string stem = s.substr(0, s.size() - 4);
      // What follows the last "ä", such as a counter, is cut off first. The remainder has to be
      // the beginning of the original name. The 2 is the length of that character in bytes.
      EXPECT_TRUE(name.starts_with(stem.substr(0, stem.rfind("\xc3\xa4") + 2))) << s;
      // Reading the dataset back shows that the .shp, .shx and .dbf were shortened to the same
      // stem.
      const auto out = ogrinfo(dir.path() / s);
      EXPECT_NE(out.find(shape), std::string::npos) << out;
    }
  }
}

TEST(GdalVectorWriter, AttributesBecomeFieldsWithNullsForUnsetValues) {
  // The colour and the custom key "colorval" lead to the same field name on purpose. The unset
  // value must still produce a column.
  const kg::AttributeList attributes = {
      {ObjectAttributeKey::color(), ObjectAttributeValue::color(kg::Color{1, 1, 0.5f, 0})},
      {ObjectAttributeKey::custom("colorval"), ObjectAttributeValue::string("dup")},
      {ObjectAttributeKey::custom("depth"), ObjectAttributeValue::float64(12.5)},
      {ObjectAttributeKey::custom("count"), ObjectAttributeValue::integer(-7)},
      {ObjectAttributeKey::custom("flag"), ObjectAttributeValue::boolean(true)},
      {ObjectAttributeKey::custom("missing"), ObjectAttributeValue::not_set()},
  };
  for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
    TempDir dir;
    ASSERT_TRUE(write(format, dir.path(), multi_line("well A", attributes)));
    const auto ext = format == GdalVectorFormat::Shapefile ? ".shp" : ".gpkg";
    const auto names = files_in(dir.path());
    // The dataset is found by its extension, so the test does not depend on how the space in "well
    // A" is treated in a file name.
    const auto main = std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.ends_with(ext); });
    ASSERT_NE(main, names.end());
    const auto out = ogrinfo(dir.path() / *main);
    // A shapefile numbers names its dBASE table holds twice; a GeoPackage keeps the first as it
    // is and numbers the later from 2.
    const bool shp = format == GdalVectorFormat::Shapefile;
    // The flag is reported as Integer 1 and the unset value as a null text. The field "name" is
    // not among the attributes above; it holds the name of the geometry.
    for (const char* line : {shp ? "colorval1 (String) = #ff8000" : "colorval (String) = #ff8000",
                             shp ? "colorval2 (String) = dup" : "colorval_2 (String) = dup", "depth (Real) = 12.5",
                             "count (Integer64) = -7", "flag (Integer) = 1", "missing (String) = (null)",
                             "name (String) = well A"})
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// The file takes its name from begin_output ("bundle"), while the layer takes the name of the
// first geometry written ("first"). The second geometry joins that layer as a further feature.
TEST(GdalVectorWriter, ArchiveCollectsSeveralGeometriesInOneDataset) {
  TempDir dir;
  FileWriter target(dir.path());
  GdalVectorWriter writer(GdalVectorFormat::Geopackage, std::nullopt);
  auto archive = writer.archive();
  // The kind has to be given before begin_output, which refuses to start without it. The false
  // says that there are no properties.
  ASSERT_TRUE(archive.check_geometry(GeometryKind::MultiLine, false));
  ASSERT_TRUE(archive.begin_output(target, "bundle"));
  ASSERT_TRUE(archive.write_geometry(target, multi_line("first")));
  // This geometry brings a field that the layer does not have yet. It has to be added to the
  // existing layer without losing the first feature.
  ASSERT_TRUE(archive.write_geometry(
      target, multi_line("second", {{ObjectAttributeKey::custom("extra"), ObjectAttributeValue::integer(5)}})));
  // The archive is closed before the target is finished; the dataset is complete only after both.
  auto files = archive.finish_output(target);
  ASSERT_TRUE(files);
  ASSERT_TRUE(target.finish());
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"bundle.gpkg"});
  const auto out = ogrinfo(dir.path() / "bundle.gpkg");
  EXPECT_NE(out.find("Layer name: first"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "OGRFeature("), 2u) << out;
  EXPECT_NE(out.find("name (String) = second"), std::string::npos) << out;
  // The first feature was written before the field existed and so reads as null; the second holds
  // 5.
  EXPECT_NE(out.find("extra (Integer64) = (null)"), std::string::npos) << out;
  EXPECT_NE(out.find("extra (Integer64) = 5"), std::string::npos) << out;
}

// The parts are named "a" and "b", yet file and layer are called "group": the vector writer uses
// the collection's name and merges the parts into one feature.
TEST(GdalVectorWriter, CollectionIsMergedAndNamedAfterItself) {
  TempDir dir;
  kg::SubdividedGeometry c;
  c.common.name = "group";
  c.parts.push_back(tin("a"));
  c.parts.push_back(tin("b"));
  ASSERT_TRUE(write(GdalVectorFormat::Shapefile, dir.path(), BufferedGeometry::collection(std::move(c))));
  const auto out = ogrinfo(dir.path() / "group.shp");
  EXPECT_NE(out.find("Layer name: group"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "OGRFeature("), 1u) << out;
  // Triangles are separated by this text, so four of them give three hits. Each of the two parts
  // contributes two triangles.
  EXPECT_EQ(count_of(out, ")),(("), 3u) << out; // four triangles in one TIN
}

// Refused input must give the stated message and an empty directory. A grid is a kind these
// writers do not take, and a collection without parts has nothing to write.
TEST(GdalVectorWriter, RefusalsLeaveNothingBehind) {
  kg::RegularGrid grid;
  grid.common.name = "vox";
  struct Case {
    std::string what;
    BufferedGeometry geometry;
    std::string_view message;
  };
  std::vector<Case> cases;
  cases.push_back({"voxet", BufferedGeometry::voxet(grid), kUnsupportedKind});
  cases.push_back({"empty collection", BufferedGeometry::collection(kg::SubdividedGeometry{}), kNoParts});
  for (auto& c : cases) {
    for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
      TempDir dir;
      // The geometry is copied into the call, because the same case runs again for the other
      // format.
      auto st = write(format, dir.path(), c.geometry);
      ASSERT_FALSE(st) << c.what;
      EXPECT_NE(st.error().display().find(c.message), std::string::npos) << st.error().display();
      EXPECT_TRUE(files_in(dir.path()).empty()) << c.what;
    }
  }
  // The geometry here is a valid one; the refusal is about the target alone. GDAL writes to files,
  // so a target in memory is turned down and must stay without written files.
  MemoryWriter memory;
  kg::InMemorySource source(point_set("pts", true));
  auto st = GdalVectorWriter(GdalVectorFormat::Geopackage, std::nullopt).write_file(memory, source);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().display().find(kMemoryTargetRefused), std::string::npos);
  EXPECT_TRUE(memory.written_files().empty());
}

// The archive first gets a matching geometry and then one that does not fit. The failed write does
// not itself delete the dataset; it disappears when archive and target are dropped without having
// been finished.
TEST(GdalVectorWriter, FailedAdditionRemovesTheCreatedDataset) {
  for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
    TempDir dir;
    {
      // The block sets the moment of removal: inside it the dataset still exists, after it the
      // directory has to be empty.
      FileWriter target(dir.path());
      GdalVectorArchive archive(format, std::nullopt);
      ASSERT_TRUE(archive.check_geometry(GeometryKind::PointSet, true));
      ASSERT_TRUE(archive.begin_output(target, "pts"));
      ASSERT_TRUE(archive.write_geometry(target, point_set("pts", true)));
      // A TIN does not fit a dataset whose first feature is a point.
      auto st = archive.write_geometry(target, tin("surf"));
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().display().find(kIncompatibleGeometry), std::string::npos) << st.error().display();
      // At this point the dataset is still there, with the features of the first write. This shows
      // that the emptiness below comes from the cleanup and not from a dataset that was never
      // made.
      EXPECT_FALSE(files_in(dir.path()).empty());
    }
    EXPECT_TRUE(files_in(dir.path()).empty());
  }
  // The shapefile's layer type is fixed when the dataset is made: a multipoint feature is refused.
  TempDir dir;
  {
    FileWriter target(dir.path());
    GdalVectorArchive archive(GdalVectorFormat::Shapefile, std::nullopt);
    // Declaring properties makes a layer of single points. The point set written below has none
    // and would be a multipoint, which such a layer cannot take.
    ASSERT_TRUE(archive.check_geometry(GeometryKind::PointSet, true));
    ASSERT_TRUE(archive.begin_output(target, "pts"));
    EXPECT_FALSE(archive.write_geometry(target, point_set("pts", false)));
  }
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(GdalVectorWriter, RecordsHoldTheDatasetUntilItIsFinished) {
  // The two formats keep different records: the shapefile stores the kind together with a flag for
  // skipping properties, the GeoPackage only the kind.
  EXPECT_EQ(GdalVectorWriter(GdalVectorFormat::Shapefile, std::nullopt).debug_text(),
            "GDALShapefileWriter { srs: None, pre_existing_archive: None, skip_props_geometry_kind: None }");
  EXPECT_EQ(GdalVectorWriter(GdalVectorFormat::Geopackage, std::nullopt).debug_text(),
            "GDALGeopackageWriter { srs: None, pre_existing_archive: None, geometry_kind: None }");

  // Shapefile: the kind with the skip-properties flag; the dataset is the ".shp" in the created
  // directory, its files registered beside the directory once finished.
  TempDir dir;
  {
    FileWriter target(dir.path());
    GdalVectorArchive archive(GdalVectorFormat::Shapefile, std::nullopt);
    // The argument false means "no properties" and appears in the record negated: the pair reads
    // (true, PointSet), where true stands for skipping them.
    ASSERT_TRUE(archive.check_geometry(GeometryKind::PointSet, false));
    EXPECT_EQ(archive.debug_text(), "GDALShapefileWriter { srs: None, pre_existing_archive: None, "
                                    "skip_props_geometry_kind: Some((true, PointSet)) }");
    ASSERT_TRUE(archive.begin_output(target, "wells"));
    // A reference into the archive's own record, not a copy. It shows the state while the dataset
    // is open, and finish_output empties the optional it refers to.
    const auto& data = std::get<GDALShapefileWriter>(archive.record()).pre_existing_archive;
    ASSERT_TRUE(data);
    // Until it is finished, the shapefile lies in a directory of its own, "wells/wells.shp", while
    // the file names recorded below are already the final ones directly in the target.
    EXPECT_EQ(data->archive_path, dir.path() / "wells" / "wells.shp");
    // One path covers the whole working directory with all its files. While it is armed, dropping
    // the archive removes the directory.
    ASSERT_EQ(data->self_destruct_paths.size(), 1u);
    EXPECT_TRUE(data->self_destruct_paths[0].armed());
    for (const char* f : {"wells.dbf", "wells.shp", "wells.shx"})
      EXPECT_NE(std::find(data->file_names.begin(), data->file_names.end(), (dir.path() / f).string()),
                data->file_names.end())
          << f;
    const std::string text = archive.debug_text();
    EXPECT_NE(text.find("pre_existing_archive: Some(GDALPersistentData { file_names: [\""), std::string::npos) << text;
    EXPECT_NE(text.find("self_destruct: true"), std::string::npos) << text;
    EXPECT_NE(text.find("archive_path: \"" + data->archive_path.string() + "\" })"), std::string::npos) << text;
    // Copied before finish_output, because `data` is empty afterwards and the list is needed for
    // the comparison.
    const auto created = data->file_names;
    ASSERT_TRUE(archive.write_geometry(target, point_set("wells", false)));
    auto files = archive.finish_output(target);
    ASSERT_TRUE(files) << files.error().display();
    // finish_output returns exactly the names that were recorded when the dataset was begun, so no
    // file was added or renamed on the way.
    EXPECT_EQ(*files, created);
    // The emptied record shows that the archive no longer holds a dataset, and nothing is left
    // that could remove the finished files.
    EXPECT_FALSE(std::get<GDALShapefileWriter>(archive.record()).pre_existing_archive);
    ASSERT_TRUE(target.finish());
  }
  // The working directory is gone and its files lie directly in the target. A leftover "wells"
  // directory would show up in this list.
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"wells.cpg", "wells.dbf", "wells.shp", "wells.shx"}));

  // GeoPackage: the kind alone; the dataset is the file itself, removed when the archive is
  // dropped unfinished.
  TempDir gpkg;
  {
    FileWriter target(gpkg.path());
    GdalVectorArchive archive(GdalVectorFormat::Geopackage, std::nullopt);
    // The true is passed here as well, but the GeoPackage record keeps only the kind.
    ASSERT_TRUE(archive.check_geometry(GeometryKind::Tin, true));
    ASSERT_TRUE(archive.begin_output(target, "surface"));
    const auto& record = std::get<GDALGeopackageWriter>(archive.record());
    EXPECT_EQ(record.geometry_kind, GeometryKind::Tin);
    ASSERT_TRUE(record.pre_existing_archive);
    // Unlike the shapefile there is no working directory: the file is made at its final place
    // right away.
    EXPECT_EQ(record.pre_existing_archive->archive_path, gpkg.path() / "surface.gpkg");
    EXPECT_EQ(record.pre_existing_archive->file_names,
              std::vector<std::string>{(gpkg.path() / "surface.gpkg").string()});
    EXPECT_NE(archive.debug_text().find("geometry_kind: Some(Tin) }"), std::string::npos) << archive.debug_text();
    // The file exists as soon as begin_output has returned, before any geometry is written. Its
    // absence after the block is therefore the work of the cleanup.
    EXPECT_EQ(files_in(gpkg.path()), std::vector<std::string>{"surface.gpkg"});
  }
  EXPECT_TRUE(files_in(gpkg.path()).empty());
}

// Each step is called before the one it depends on. begin_output needs the kind from
// check_geometry, and writing and finishing need the dataset from begin_output. The same archive
// serves for all three calls, so a refused step must not leave a state that lets the next one
// pass.
TEST(GdalVectorWriter, ArchiveStepsOutOfOrder) {
  TempDir dir;
  FileWriter target(dir.path());
  GdalVectorArchive archive(GdalVectorFormat::Geopackage, std::nullopt);
  auto st = archive.begin_output(target, "x");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().display().find(kKindNotSet), std::string::npos);
  st = archive.write_geometry(target, tin("t"));
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().display().find(kArchiveNotSet), std::string::npos);
  auto files = archive.finish_output(target);
  ASSERT_FALSE(files);
  EXPECT_NE(files.error().display().find(kArchiveNotSet), std::string::npos);
}


// Builds a point-aligned property from a literal list, one entry per point. A std::nullopt entry
// is a missing value and is reported as (null).
template <kg::PropertyValueType V>
kg::GeometryProperty property(std::string name, std::initializer_list<std::optional<kg::element_t<V>>> list) {
  auto v = kg::PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return {std::move(name), kg::PropertyAlignment::PointAligned, std::move(v)};
}

// Cutting works as for attribute names: 10 characters, one underscore for "Ü", and 8 characters
// plus a number where two names clash. The difference lies in the comparison, which here respects
// case, so "Porosity" and "porosity" are both kept without a number.
TEST(GdalMergedFieldNames, PropertyNamesBecomeShortUniqueNames) {
  EXPECT_EQ(merged_field_names({"temperature_top", "temperature_bottom", "depth", "Überdeckung"}),
            (std::vector<std::string>{"temperat1", "temperat2", "depth", "_berdeckun"}));
  // Exact comparison: names differing in case stay apart.
  EXPECT_EQ(merged_field_names({"Porosity", "porosity"}), (std::vector<std::string>{"Porosity", "porosity"}));
}

TEST(GdalPointCloudWriter, PointsWithPropertiesAndNulls) {
  using T = kg::PropertyValueType;
  // Every property has three entries for the three points, with nulls at different places. A value
  // that slipped to a neighbouring point or a null written as zero would change the report.
  kg::PointSet ps;
  ps.common.name = "cloud";
  ps.points = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // This name and "temperature_bottom" agree in their first 10 characters, so the shapefile has to
  // number them, while the GeoPackage keeps both in full.
  ps.common.properties.push_back(property<T::Int64>("temperature_top", {1, std::nullopt, 3}));
  ps.common.properties.push_back(property<T::Float32>("temperature_bottom", {0.5f, 1.5f, std::nullopt}));
  ps.common.properties.push_back(property<T::Bool>("flag", {true, false, std::nullopt}));
  ps.common.properties.push_back(property<T::String>("rock", {"sand", std::nullopt, "clay"}));
  ps.common.properties.push_back(property<T::Timestamp>(
      "when", {kyr_helper::DateTime::from_civil(2020, 1, 2, 3, 4, 5), std::nullopt, std::nullopt}));
  ps.common.properties.push_back(property<T::Float64>("Überdeckung", {2.5, std::nullopt, std::nullopt}));
  for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
    TempDir dir;
    FileWriter target(dir.path());
    // `ps` is copied into the geometry because the second format needs it again.
    kg::InMemorySource source(BufferedGeometry::point_set(ps));
    ASSERT_TRUE(GdalPointCloudWriter(format, std::nullopt).write_file(target, source));
    ASSERT_TRUE(target.finish());
    const auto out = ogrinfo(dir.path() / (format == GdalVectorFormat::Shapefile ? "cloud.shp" : "cloud.gpkg"));
    EXPECT_NE(out.find("Geometry: 3D Measured Point\n"), std::string::npos) << out;
    // One feature per point, since each has its own property values.
    EXPECT_EQ(count_of(out, "OGRFeature("), 3u) << out;
    // A shapefile cuts names to 10 characters and keeps time stamps as text; a GeoPackage keeps
    // both as they are.
    const std::vector<const char*> lines =
        format == GdalVectorFormat::Shapefile
            ? std::vector<const char*>{"temperat1 (Integer64) = 1", "temperat1 (Integer64) = (null)",
                                       "temperat2 (Real) = 1.5", "temperat2 (Real) = (null)", "flag (Integer) = 0",
                                       "flag (Integer) = (null)", "rock (String) = clay", "rock (String) = (null)",
                                       "when (String) = 2020-01-02T03:04:05Z", "when (String) = (null)",
                                       "_berdeckun (Real) = 2.5", "(4 5 6"}
            : std::vector<const char*>{"temperature_top (Integer64) = 1", "temperature_top (Integer64) = (null)",
                                       "temperature_bottom (Real) = 1.5", "temperature_bottom (Real) = (null)",
                                       "flag (Integer) = 0", "flag (Integer) = (null)", "rock (String) = clay",
                                       "rock (String) = (null)", "when (DateTime) = 2020/01/02 03:04:05",
                                       "when (DateTime) = (null)", "Überdeckung (Real) = 2.5", "(4 5 6"};
    // A Float32 is reported as Real and a Bool as Integer with 0 or 1. The nulls are looked up
    // field by field, as a missing value must not turn into 0 or an empty text.
    for (const char* line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST(GdalPointCloudWriter, MergedPartsWithoutPropertiesAndRefusals) {
  {
    TempDir dir;
    kg::SubdividedGeometry c;
    c.common.name = "parts";
    // Without properties the parts are merged into a single multipoint. Both parts hold the same
    // three points, and none of them may be dropped as a duplicate.
    c.parts.push_back(point_set("a", false));
    c.parts.push_back(point_set("b", false));
    FileWriter target(dir.path());
    kg::InMemorySource source(BufferedGeometry::collection(std::move(c)));
    ASSERT_TRUE(GdalPointCloudWriter(GdalVectorFormat::Geopackage, std::nullopt).write_file(target, source));
    ASSERT_TRUE(target.finish());
    const auto names = files_in(dir.path());
    // Stops the test if the number of files is wrong, as names.front() needs at least one entry.
    ASSERT_EQ(names.size(), 1u);
    const auto out = ogrinfo(dir.path() / names.front());
    EXPECT_NE(out.find("Geometry: 3D Measured Multi Point"), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "OGRFeature("), 1u) << out;
    EXPECT_EQ(count_of(out, "(7 8 9"), 2u) << out; // the points of both parts
  }
  // A point set whose only property holds a vector of floats for its point. A table field takes
  // one scalar per feature, so the writer has to refuse it.
  kg::PointSet vectors;
  vectors.common.name = "v";
  vectors.points = {{0, 0, 0}};
  auto vv = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  vv.as<kg::PropertyValueType::VecFloat32>().push(std::vector<float>{1, 2});
  vectors.common.properties.emplace_back("dir", kg::PropertyAlignment::PointAligned, std::move(vv));
  struct Case {
    BufferedGeometry geometry;
    std::string_view message;
  };
  std::vector<Case> cases;
  cases.push_back({BufferedGeometry::point_set(vectors), kScalarPropertiesOnly});
  // The second refusal is about the kind: the point-cloud writer takes point sets, and a multiline
  // is none.
  cases.push_back({multi_line("l"), kPointCloudOnly});
  for (auto& c : cases) {
    for (const auto format : {GdalVectorFormat::Shapefile, GdalVectorFormat::Geopackage}) {
      TempDir dir;
      FileWriter target(dir.path());
      // The geometry is copied, since each case runs for both formats.
      kg::InMemorySource source(c.geometry);
      auto st = GdalPointCloudWriter(format, std::nullopt).write_file(target, source);
      ASSERT_FALSE(st);
      EXPECT_NE(st.error().display().find(c.message), std::string::npos) << st.error().display();
      EXPECT_TRUE(files_in(dir.path()).empty());
    }
  }
}

// Unlike the vector writer, this one does not merge: P, Q and R become three features of the layer
// "F". Their fields differ, so the layer needs the union of them, with nulls where a part lacks a
// key.
TEST(GdalShapefileCollectionWriter, PartsAreFeaturesOfOneLayerWithTheirOwnFields) {
  TempDir dir;
  kg::SubdividedGeometry c;
  c.common.name = "F";
  // This key shares its first characters with "TEMPERATURE_2" of the first part, ignoring case.
  // Names have to be made unique over the whole collection, which gives Temperat1 and TEMPERAT2 no
  // matter which part a key comes from.
  c.common.attributes = {{ObjectAttributeKey::custom("Temperature"), ObjectAttributeValue::float64(1.0)}};
  c.parts.push_back(multi_line("P", {{ObjectAttributeKey::custom("TEMPERATURE_2"), ObjectAttributeValue::float64(7.5)}}));
  // The explicit name attribute "q" fills the field "name" of this feature in place of the part's
  // name "Q".
  c.parts.push_back(multi_line("Q", {{ObjectAttributeKey::custom("Temperature"), ObjectAttributeValue::float64(2.5)},
                                     {ObjectAttributeKey::oname(), ObjectAttributeValue::string("q")}}));
  c.parts.push_back(multi_line("R"));
  FileWriter target(dir.path());
  kg::InMemorySource source(BufferedGeometry::collection(std::move(c)));
  ASSERT_TRUE(GdalShapefileCollectionWriter(std::nullopt).write_file(target, source));
  ASSERT_TRUE(target.finish());
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"F.cpg", "F.dbf", "F.shp", "F.shx"}));
  const auto out = ogrinfo(dir.path() / "F.shp");
  EXPECT_EQ(count_of(out, "OGRFeature("), 3u) << out;
  // The null for Temperat1 shows that a part without the key stays empty and that the collection's
  // own 1.0 is not spread over all parts.
  for (const char* line : {"Layer name: F", "TEMPERAT2 (Real) = 7.5", "Temperat1 (Real) = 2.5", "name (String) = q",
                           "Temperat1 (Real) = (null)"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  // A single TIN is not a collection and is refused, with nothing left in the second directory.
  TempDir other;
  FileWriter t2(other.path());
  kg::InMemorySource single(tin("t"));
  auto st = GdalShapefileCollectionWriter(std::nullopt).write_file(t2, single);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().display().find(kCollectionOnly), std::string::npos);
  EXPECT_TRUE(files_in(other.path()).empty());
}

// Builds a seismic section: one trace of samples per point along a line. A trace of std::nullopt
// has no samples, and without `interval` the attribute is left out altogether, which the failure
// cases below use.
BufferedGeometry section(std::string name, std::vector<std::optional<std::vector<float>>> traces,
                         std::optional<double> interval, std::vector<Point> points) {
  kg::LineMesh m;
  m.common.name = std::move(name);
  m.points = std::move(points);
  // Joins neighbouring points, so n points give n - 1 segments and a single point gives none.
  // Writing the bound as i + 1 < size also avoids an underflow for an empty list.
  for (std::size_t i = 0; i + 1 < m.points.size(); ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  for (auto& t : traces) v.as<kg::PropertyValueType::VecFloat32>().push(std::move(t));
  m.common.properties.emplace_back("samples", kg::PropertyAlignment::PointAligned, std::move(v));
  if (interval)
    m.common.attributes.emplace_back(
        ObjectAttributeKey::segy(kg::SegyAttributeKey::of(kg::SegyAttributeKey::Tag::SampleInterval)),
        ObjectAttributeValue::float64(*interval));
  return BufferedGeometry::segy2d(std::move(m));
}

// An SRS that gives only authority and code, without a PROJ.4 text.
kg::Srs epsg(std::string code) { return kg::Srs{std::nullopt, "", std::nullopt, "EPSG", std::move(code)}; }

// One complete write of a section with its SRS set, which is why a .prj file is among the results.
Status write_section(const fs::path& dir, BufferedGeometry g) {
  FileWriter target(dir);
  kg::InMemorySource source(std::move(g));
  KYR_TRY_VOID(GdalSegy2DGeoTiffWriter(epsg("25832")).write_file(target, source));
  return target.finish();
}

// The image is 5 wide and 3 high: the width is the longest trace, the height the number of traces.
// The control points map pixel corners to positions along the section: x runs from 0 to 10, the
// length of the line (5 + 5), and y from 20 down to 0, as 5 samples at an interval of 4 cover 20.
// So corner (5,3) lies at (10,0,0).
TEST(GdalSegy2DGeoTiffWriter, ImageGcpsAndLineShapefile) {
  TempDir dir;
  // Traces of 3, 5 and 4 samples along a line of length 5 + 5; interval 4.
  ASSERT_TRUE(write_section(dir.path(), section("L", {std::vector<float>{1, 2, 3}, std::vector<float>{1, 2, 3, 4, 5},
                                                      std::vector<float>{9, 8, 7, 6}},
                                                4.0, {{0, 0, 0}, {3, 4, 0}, {6, 8, 0}})));
  const auto names = files_in(dir.path());
  for (const char* n : {"L.shp", "L.shx", "L.dbf", "L.prj", "L.tif"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  auto info = kyr_testing::run_program("gdalinfo", {(dir.path() / "L.tif").string()});
  ASSERT_TRUE(info.ok()) << info.output;
  // GeoTIFF keeps the GCPs' positions, not their ids and texts.
  for (const char* text : {"Size is 5, 3", "Type=Float32",
                           "(0,0) -> (0,20,0)", "(5,0) -> (0,0,0)", "(0,3) -> (10,20,0)", "(5,3) -> (10,0,0)",
                           "COMPRESSION=LZW"})
    EXPECT_NE(info.output.find(text), std::string::npos) << text << "\n" << info.output;
  EXPECT_EQ(count_of(info.output, "Band "), 1u) << info.output;
  // One row per trace; rows end in zeros where the traces are shorter.
  {
    GDALAllRegister();
    GDALDatasetH ds = GDALOpen((dir.path() / "L.tif").c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    // 5 columns times 3 rows, read row by row.
    std::vector<float> pixels(15);
    ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, 5, 3, pixels.data(), 5, 3, GDT_Float32, 0, 0),
              CE_None);
    GDALClose(ds);
    // Row by row: 1 2 3 0 0, then 1 2 3 4 5, then 9 8 7 6 0. The shorter traces are filled up with
    // zeros at the end, not stretched to the full width.
    EXPECT_EQ(pixels, (std::vector<float>{1, 2, 3, 0, 0, 1, 2, 3, 4, 5, 9, 8, 7, 6, 0}));
  }
  // listgeo (geotiff-bin) reads the GeoTIFF keys; a missing listgeo fails here like any checker.
  auto listgeo = kyr_testing::run_program("listgeo", {(dir.path() / "L.tif").string()});
  EXPECT_TRUE(listgeo.ok()) << listgeo.output << (listgeo.exit_code == 127 ? "\n(run scripts/install-deps)" : "");
  EXPECT_NE(listgeo.output.find("Geotiff_Information:"), std::string::npos) << listgeo.output;
  const auto shp = ogrinfo(dir.path() / "L.shp");
  // The line shapefile keeps the original coordinates of the traces. Its fourth value is the
  // placeholder for a missing measure.
  EXPECT_NE(shp.find("(0 0 0 -1.79769313486232E+308,3 4 0 -1.79769313486232E+308,6 8 0"), std::string::npos) << shp;
}

TEST(GdalSegy2DGeoTiffWriter, GdalWarningsAreLoggedAsWarnings) {
  // A text field value past the 254 characters of a dBASE field: the shapefile driver warns and
  // cuts it, and the warning reaches the log as the writer's own warning event.
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  // The section itself is valid. Only the note added below is too long, so the write has to
  // succeed and merely warn.
  auto g = section("W", {std::vector<float>{1, 2}, std::vector<float>{3, 4}}, 2.0, {{0, 0, 0}, {1, 0, 0}});
  g.common().attributes.emplace_back(ObjectAttributeKey::custom("note"), ObjectAttributeValue::string(std::string(300, 'n')));
  TempDir dir;
  const auto written = write_section(dir.path(), std::move(g));
  // Sink and filter are global to the process. They are reset before the first ASSERT, because a
  // failing ASSERT leaves the function and would keep them active for the tests that follow.
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  ASSERT_TRUE(written) << written.error().display();
  std::vector<std::string> warnings;
  // Events from other sources may have been captured too, so only those with the writer's own
  // target are considered.
  for (const auto& e : sink->events())
    if (e.target == "kyr_writers::gdal_based::geotiff") {
      EXPECT_EQ(e.level, kyr_helper::tracing::Level::Warn) << e.message;
      warnings.push_back(e.message);
    }
  // Guards the calls of front() below, which need at least one entry.
  ASSERT_FALSE(warnings.empty());
  // rfind with position 0 can only match at the very start, so this tests for a prefix.
  EXPECT_EQ(warnings.front().rfind("GDAL warning No.1: ", 0), 0u) << warnings.front();
  EXPECT_NE(warnings.front().find("truncated"), std::string::npos) << warnings.front();
}

TEST(GdalSegy2DGeoTiffWriter, FailuresLeaveNothing) {
  struct Case {
    std::string what;
    BufferedGeometry geometry;
    std::string message;
  };
  std::vector<Case> cases;
  // One trace and one point are enough here, as the missing interval is the only thing wrong. The
  // message has to name the section.
  cases.push_back({"no interval", section("S", {std::vector<float>{1}}, std::nullopt, {{0, 0, 0}}),
                   "Segy2D GeoTIFF writer requires a sample interval to be set, but none was found in \"S\"."});
  cases.push_back({"plain multiline",
                   multi_line("m", {{ObjectAttributeKey::segy(kg::SegyAttributeKey::of(kg::SegyAttributeKey::Tag::SampleInterval)),
                                     ObjectAttributeValue::float64(2.0)}}),
                   std::string(kSegyOnlyMultiline)});
  // The traces exist but hold no samples, so the longest has length 0 and the image would have no
  // columns. This failure comes from GDAL when the image is created, later than the refusals of
  // the other cases.
  cases.push_back({"no samples at all: image of width 0", section("S", {std::nullopt, std::nullopt}, 2.0, {{0, 0, 0}, {1, 0, 0}}),
                   "GDALCreate"});
  // The writer takes the last property for the traces. Here an integer property follows the valid
  // "samples", so the section is refused even though it does contain trace data.
  auto wrong = section("S", {std::vector<float>{1}}, 2.0, {{0, 0, 0}});
  auto ints = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
  ints.as<kg::PropertyValueType::Int64>().push(1);
  wrong.common().properties.emplace_back("last", kg::PropertyAlignment::PointAligned, std::move(ints));
  cases.push_back({"last property not of traces", std::move(wrong), std::string(kNoTraceData)});
  for (auto& c : cases) {
    TempDir dir;
    auto st = write_section(dir.path(), std::move(c.geometry));
    ASSERT_FALSE(st) << c.what;
    EXPECT_NE(st.error().display().find(c.message), std::string::npos) << c.what << ": " << st.error().display();
    // The line shapefile is written before the image, so a failure at the image must also remove
    // the files that were already made.
    EXPECT_TRUE(files_in(dir.path()).empty()) << c.what << ": " << testing::PrintToString(files_in(dir.path()));
  }
}

/// Takes a GDAL driver out of the registry for the length of a test, as if it were not allowed.
class DriverMissing {
public:
  // An unknown driver name leaves driver_ null and the registry untouched; ok() lets the test stop
  // instead of passing for the wrong reason.
  explicit DriverMissing(const char* name) : driver_(GDALGetDriverByName(name)) {
    if (driver_ != nullptr) GDALDeregisterDriver(driver_);
  }
  // Puts the driver back even when a failing ASSERT leaves the scope early, so that later tests
  // find it again.
  ~DriverMissing() {
    if (driver_ != nullptr) GDALRegisterDriver(driver_);
  }
  // A copy would register the same driver a second time on destruction.
  DriverMissing(const DriverMissing&) = delete;
  DriverMissing& operator=(const DriverMissing&) = delete;
  bool ok() const { return driver_ != nullptr; }

private:
  GDALDriverH driver_;
};

TEST(GdalWriters, AMissingDriverLeavesNothing) {
  // The writers have registered GDAL's drivers once before the driver is taken away.
  {
    TempDir warm;
    // A first registration inside the guarded block could bring the driver back and make the
    // writes below succeed, so it has to happen here.
    ASSERT_TRUE(write(GdalVectorFormat::Geopackage, warm.path(), point_set("pts", true)));
  }
  {
    DriverMissing gpkg("GPKG");
    ASSERT_TRUE(gpkg.ok());
    TempDir dir;
    auto st = write(GdalVectorFormat::Geopackage, dir.path(), point_set("pts", true));
    ASSERT_FALSE(st);
    // The vector writer's error names the GDAL call that found nothing, while the point-cloud
    // writer below has a message of its own.
    EXPECT_NE(st.error().display().find("GDALGetDriverByName"), std::string::npos) << st.error().display();
    FileWriter target(dir.path());
    kg::InMemorySource source(point_set("pts", true));
    auto cloud = GdalPointCloudWriter(GdalVectorFormat::Geopackage, std::nullopt).write_file(target, source);
    ASSERT_FALSE(cloud);
    EXPECT_NE(cloud.error().display().find("Unable to find driver"), std::string::npos) << cloud.error().display();
    // Covers both writes, as they use the same directory.
    EXPECT_TRUE(files_in(dir.path()).empty()) << testing::PrintToString(files_in(dir.path()));
  }
  {
    // The line shapefile is written before the image's driver is looked up; it goes too.
    DriverMissing gtiff("GTiff");
    ASSERT_TRUE(gtiff.ok());
    TempDir dir;
    kg::LineMesh m;
    m.common.name = "S";
    m.points = {{0, 0, 0}, {1, 0, 0}};
    m.primitives = {kg::Segment{{0, 1}}};
    // Two traces of two samples with an interval make a complete section, so the missing driver is
    // the only possible reason for the failure.
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
    v.as<kg::PropertyValueType::VecFloat32>().push(std::vector<float>{1, 2});
    v.as<kg::PropertyValueType::VecFloat32>().push(std::vector<float>{3, 4});
    m.common.properties.emplace_back("samples", kg::PropertyAlignment::PointAligned, std::move(v));
    m.common.attributes.emplace_back(
        ObjectAttributeKey::segy(kg::SegyAttributeKey::of(kg::SegyAttributeKey::Tag::SampleInterval)),
        ObjectAttributeValue::float64(2.0));
    FileWriter target(dir.path());
    kg::InMemorySource source(BufferedGeometry::segy2d(std::move(m)));
    kg::Srs srs{std::nullopt, "", std::nullopt, "EPSG", "25832"};
    // The shapefile driver is still registered, so the line part succeeds and the error arises at
    // the image.
    auto st = GdalSegy2DGeoTiffWriter(srs).write_file(target, source);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().display().find("Unable to find driver"), std::string::npos) << st.error().display();
    EXPECT_TRUE(files_in(dir.path()).empty()) << testing::PrintToString(files_in(dir.path()));
  }
}

// Looks the writers up as the rest of the program would, through the registry, and makes each one
// with default options. A format without an entry stops the test before the entry is used.
TEST(GdalVectorWriter, RegisteredForShapefileAndGeopackageOptions) {
  for (const auto format : {FileFormat::SHP, FileFormat::GPKG, FileFormat::SHPPOINTCLOUD, FileFormat::GPKGPOINTCLOUD,
                            FileFormat::SHPCOLLECTION}) {
    auto entry = writer_registry().find(format);
    ASSERT_TRUE(entry);
    EXPECT_TRUE((*entry)->make(WriterOptionsAbi{}));
  }
  // The shapefile and GeoPackage writers put many geometries into one dataset.
  for (const auto format : {FileFormat::SHP, FileFormat::GPKG}) {
    auto entry = writer_registry().find(format);
    ASSERT_TRUE(entry);
    // make_incremental may be empty for a format that writes one geometry per file, so it is
    // tested before it is called.
    ASSERT_TRUE((*entry)->make_incremental);
    EXPECT_TRUE((*entry)->make_incremental(WriterOptionsAbi{}));
  }
}

} // namespace
} // namespace kyr_writers::gdal
