// Whole GOCAD writes into memory and into a directory: the objects of every kind with their
// files, profiles and collections, the companion files byte for byte, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "support/one_by_one_source.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::gocad {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

// The coordinate block of an object written without an SRS and without a time axis.
constexpr const char* kCoordinates =
    "GOCAD_ORIGINAL_COORDINATE_SYSTEM\nNAME Default\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"m\" \"m\" \"m\"\n"
    "ZPOSITIVE Elevation\nEND_ORIGINAL_COORDINATE_SYSTEM\n\n";

// A file that was never written yields a marker text instead of an empty string. A failed
// comparison then shows the missing name, and a test can tell an empty file from an absent one.
std::string file_text(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing " + std::string(name) + ">");
}

// An absent file yields one odd byte, so it is not mistaken for a file that exists and is empty.
std::vector<std::uint8_t> file_bytes(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? *bytes : std::vector<std::uint8_t>{0xEE};
}

/// Writes `g` from memory, or with its property values arriving one by one as a download's do.
Status write(MemoryWriter& target, BufferedGeometry g, GocadWriter settings = {}, bool one_by_one = false) {
  GocadGeometryWriter writer(std::move(settings));
  // Both sources feed the writer through the same interface. InMemorySource lets it take whole
  // blocks of values, OneByOneSource makes it accept them singly, so a test can demand equal files
  // or equal errors from both paths. The geometry is moved in: callers that write twice must build
  // or copy it again.
  std::unique_ptr<kg::GeometrySource> source;
  if (one_by_one) source = std::make_unique<testing_support::OneByOneSource>(std::move(g));
  else source = std::make_unique<kg::InMemorySource>(std::move(g));
  return writer.write_file(target, *source);
}

// Builds a property column of kind V from a literal list, where std::nullopt stands for a missing
// value. The column has exactly as many values as the list, so a test decides whether it fits the
// geometry.
template <PropertyValueType V>
PropertyValues values(std::initializer_list<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

BufferedGeometry tin(std::string name, std::vector<Point> points, std::vector<kg::Triangle> triangles) {
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.points = std::move(points);
  m.primitives = std::move(triangles);
  return BufferedGeometry::tin(std::move(m));
}

// Four vertices and three triangles, of which the last, {3, 3, 1}, uses a vertex twice. The writer
// leaves such a triangle out, so the expected files have two TRGL lines. It still counts as an
// element when errors name one by index.
BufferedGeometry top_tin() {
  return tin("Top", {{0, 0, 10}, {10, 0, 12}, {10, 10, 11}, {0, 10, 9}}, {{{0, 1, 2}}, {{0, 2, 3}}, {{3, 3, 1}}});
}

TEST(GocadWriterTest, TinObjectInItsMainFile) {
  MemoryWriter target;
  ASSERT_TRUE(write(target, top_tin()));
  EXPECT_EQ(file_text(target, "Top.ts"), std::string("GOCAD TSurf 1.0\nHEADER{\nname: Top\n*solid*color: 0.8 0.8 0.8 1\n}\n\n") +
                                             kCoordinates +
                                             "TFACE\nVRTX 0 0 0 10\nVRTX 1 10 0 12\nVRTX 2 10 10 11\nVRTX 3 0 10 9\n"
                                             "TRGL 0 1 2\nTRGL 0 2 3\nEND\n");
  // A second TIN of the same name follows in the same file.
  ASSERT_TRUE(write(target, top_tin()));
  const std::string twice = file_text(target, "Top.ts");
  // One object is 21 lines: 5 of header, 6 of coordinate block, the 2 blank lines after them,
  // TFACE, 4 vertices, 2 triangles and END. Twice that many shows that the second write was
  // appended and did not replace the first.
  EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 2 * 21);
  EXPECT_EQ(target.written_files().size(), 1u);
}

// The extension is added only when the name lacks it, so there is no Model.ts.ts. The object
// inside keeps its full name, "Model.ts".
TEST(GocadWriterTest, MainFileNamedWithItsExtensionIsOneFile) {
  MemoryWriter target;
  auto g = top_tin();
  g.common().name = "Model.ts";
  ASSERT_TRUE(write(target, std::move(g)));
  EXPECT_EQ(target.written_files(), std::vector<fs::path>{"Model.ts"});
  EXPECT_NE(file_text(target, "Model.ts").find("name: Model.ts\n"), std::string::npos);
}

TEST(GocadWriterTest, LineWithPropertyAndTimeAxis) {
  kg::LineMesh m;
  m.common.name = "L1";
  m.common.temporal_z_axis = true;
  m.points = {{0, 0, 5}, {5, 0, 5}, {5, 5, 5}};
  // The segment {2, 2} has no length and is dropped, like the degenerate triangle of the TIN.
  m.primitives = {{{0, 1}}, {{1, 2}}, {{2, 2}}};
  m.common.properties.emplace_back("t", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Float64>({0.5, std::nullopt, 1.25}));
  // PVRTX lines carry one value per vertex, so this cell-aligned property is left out of both the
  // declaration and the lines.
  m.common.properties.emplace_back("c", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({1, 2, 3}));
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::multi_line(std::move(m))));
  // On a time axis each Z is negated, 5 to -5, and the block says "ms" and Depth. The missing
  // second value is written as the declared no-data value.
  EXPECT_EQ(file_text(target, "L1.pl"),
            "GOCAD PLine 1.0\nHEADER{\nname: L1\n*line*color: 0.8 0.8 0.8 1\n}\n\nGOCAD_ORIGINAL_COORDINATE_SYSTEM\n"
            "NAME Default\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"m\" \"m\" \"ms\"\nZPOSITIVE Depth\n"
            "END_ORIGINAL_COORDINATE_SYSTEM\n\nPROPERTIES t\nESIZES 1\nNO_DATA_VALUES -1.7976931348623157e+308\n\n"
            "ILINE\nPVRTX 0 0 0 -5 0.5\nPVRTX 1 5 0 -5 -1.7976931348623157e+308\nPVRTX 2 5 5 -5 1.25\nSEG 0 1\n"
            "SEG 1 2\nEND\n");
}

TEST(GocadWriterTest, PointSetsAndSolids) {
  kg::PointSet ps;
  ps.common.name = "Wells";
  ps.points = {{1, 2, 3}, {4, 5, 0}, {7, 8, 9}};
  // The null of an integer property shows up twice in the file, once declared under NO_DATA_VALUES
  // and once on vertex 1. The two texts must be the same for a reader to see the value as missing.
  ps.common.properties.emplace_back("k", PropertyAlignment::PointAligned,
                                    values<PropertyValueType::Int64>({3, std::nullopt, -7}));
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::point_set(std::move(ps))));
  EXPECT_EQ(file_text(target, "Wells.vs"),
            std::string("GOCAD VSet 1.0\nHEADER{\nname: Wells\n*atoms*color: 0.8 0.8 0.8 1\n}\n\n") + kCoordinates +
                "PROPERTIES k\nPROP_STORAGE_TYPES Long\nESIZES 1\nNO_DATA_VALUES -9223372036854775808\n\n"
                "SUBVSET\nPVRTX 0 1 2 3 3\nPVRTX 1 4 5 0 -9223372036854775808\nPVRTX 2 7 8 9 -7\nEND\n");

  kg::TetrahedralMesh t;
  t.common.name = "Block";
  t.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  // The second tetrahedron names vertex 1 twice and is left out: the file goes from TETRA 0 1 2 3
  // straight to TETRA 1 2 3 4.
  t.primitives = {{{0, 1, 2, 3}}, {{1, 2, 3, 1}}, {{1, 2, 3, 4}}};
  // The same target takes both objects; their names and kinds differ, so each gets a file of its
  // own.
  ASSERT_TRUE(write(target, BufferedGeometry::tetrahedral(std::move(t))));
  const std::string solid = file_text(target, "Block.so");
  EXPECT_NE(solid.find("TVOLUME\nVRTX 0 0 0 0\n"), std::string::npos) << solid;
  EXPECT_TRUE(solid.ends_with("VRTX 4 1 1 1\nTETRA 0 1 2 3\nTETRA 1 2 3 4\nEND\n")) << solid;
}

// PROPERTIES hold numbers: a point set's text attribute is left out, told, and its numbers are
// written as ever, from memory and arriving one by one as a download's do.
TEST(GocadWriterTest, APointSetsTextPropertyIsLeftOutAndTold) {
  for (const bool one_by_one : {false, true}) {
    SCOPED_TRACE(one_by_one ? "one by one" : "in memory");
    kg::PointSet ps;
    ps.common.name = "Wells";
    ps.points = {{1, 2, 3}, {4, 5, 6}};
    ps.common.properties.emplace_back("depth", PropertyAlignment::PointAligned,
                                      values<PropertyValueType::Float64>({10.5, -3}));
    // The text column sits between two numeric ones on purpose: leaving it out must drop its name
    // and its values alike, or the well ids would end up under the wrong heading.
    ps.common.properties.emplace_back("label", PropertyAlignment::PointAligned,
                                      values<PropertyValueType::String>({"top", "base"}));
    // 9000000001 is beyond 32 bits. Text objects hold it in full, while the binary property files
    // of grids would refuse it.
    ps.common.properties.emplace_back("wellid", PropertyAlignment::PointAligned,
                                      values<PropertyValueType::Int64>({101, 9000000001}));
    // The filter and the list of sinks are shared by the whole process. The filter must admit
    // warnings before the write, or the sink would stay empty.
    auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(sink);
    MemoryWriter target;
    const auto written = write(target, BufferedGeometry::point_set(std::move(ps)), {}, one_by_one);
    // The sink is removed and the filter reset before the first ASSERT, because a failing ASSERT
    // returns at once and would leave both in place for the tests that follow.
    kyr_helper::tracing::remove_sink(sink);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
    ASSERT_TRUE(written) << written.error().display();
    const std::string text = file_text(target, "Wells.vs");
    EXPECT_NE(text.find("PROPERTIES depth wellid\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("SUBVSET\nPVRTX 0 1 2 3 10.5 101\nPVRTX 1 4 5 6 -3 9000000001\nEND\n")) << text;
    std::vector<std::string> told;
    for (const auto& e : sink->events())
      if (e.level == kyr_helper::tracing::Level::Warn) told.push_back(e.message);
    // Comparing the whole list also shows that the warning comes once, not once for each vertex.
    EXPECT_EQ(told, std::vector<std::string>{
                        "GOCAD holds no text properties: the text attribute \"label\" of \"Wells\" is left out"});
  }
}

TEST(GocadWriterTest, CollectionInOneObjectNumbersVerticesOnAcrossParts) {
  // Vertex numbers run on through the object, so each part's indices are shifted by the vertices
  // before it. The parts have 3, 4 and 3 vertices, so their offsets are 0, 3 and 7: triangle {1,
  // 3, 2} of the second part becomes 4 6 5, and {2, 1, 0} of the third becomes 9 8 7.
  kg::SubdividedGeometry c;
  c.common.name = "Horizons";
  c.parts.push_back(tin("a", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}}));
  c.parts.push_back(tin("b", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, {{{0, 1, 2}}, {{1, 3, 2}}}));
  c.parts.push_back(tin("c", {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}}, {{{2, 1, 0}}}));
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::collection(std::move(c))));
  // There is one header, named after the collection, and one END. Each part only opens a new
  // TFACE, and the part names do not appear.
  EXPECT_EQ(file_text(target, "Horizons.ts"),
            std::string("GOCAD TSurf 1.0\nHEADER{\nname: Horizons\n*solid*color: 0.8 0.8 0.8 1\n}\n\n") + kCoordinates +
                "TFACE\nVRTX 0 0 0 0\nVRTX 1 1 0 0\nVRTX 2 0 1 0\nTRGL 0 1 2\n"
                "TFACE\nVRTX 3 0 0 1\nVRTX 4 1 0 1\nVRTX 5 0 1 1\nVRTX 6 1 1 1\nTRGL 3 4 5\nTRGL 4 6 5\n"
                "TFACE\nVRTX 7 0 0 2\nVRTX 8 1 0 2\nVRTX 9 0 1 2\nTRGL 9 8 7\nEND\n");
}

// A profile of two point sets with one point each. Their coordinates differ, so a test can see
// which part ended up in which file. Only the first part has a subfeature kind.
BufferedGeometry two_part_profile(std::string first, std::string second) {
  kg::SubdividedGeometry p;
  p.common.name = "Section";
  kg::PointSet a;
  a.common.name = first;
  a.common.attributes = {{ObjectAttributeKey::subfeature_kind(), ObjectAttributeValue::string("Fault")}};
  a.points = {{1, 1, 1}};
  kg::PointSet b;
  b.common.name = second;
  b.points = {{2, 2, 2}};
  p.parts.push_back(BufferedGeometry::point_set(std::move(a)));
  p.parts.push_back(BufferedGeometry::point_set(std::move(b)));
  return BufferedGeometry::profile(std::move(p));
}

TEST(GocadWriterTest, ProfilePartsAreObjectsOfTheirOwn) {
  MemoryWriter target;
  // The file takes the profile's name and the extension pl, although the objects in it are VSets.
  ASSERT_TRUE(write(target, two_part_profile("F1", "H1")));
  const std::string text = file_text(target, "Section.pl");
  // A part with a subfeature kind is named "kind: name"; the second part has none and keeps its
  // bare name.
  EXPECT_NE(text.find("name: Fault: F1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("END\nGOCAD VSet 1.0\nHEADER{\nname: H1\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("SUBVSET\nVRTX 0 2 2 2\nEND\n")) << text;

  // Separate files: each part in a file named after it; two parts of one name never share one.
  MemoryWriter separate;
  GocadWriter settings;
  settings.write_geometries_to_separate_files = true;
  // Both parts are called P, so the second must move to P_1.pl. Without the suffix it would be
  // appended to the first part's file, as happens with equal names in one shared target.
  ASSERT_TRUE(write(separate, two_part_profile("P", "P"), settings));
  const auto files = separate.written_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "P.pl");
  EXPECT_EQ(files[1], "P_1.pl");
  EXPECT_NE(file_text(separate, "P.pl").find("VRTX 0 1 1 1\n"), std::string::npos);
  EXPECT_NE(file_text(separate, "P_1.pl").find("VRTX 0 2 2 2\n"), std::string::npos);
}

TEST(GocadWriterTest, EmptyComposites) {
  MemoryWriter target;
  kg::SubdividedGeometry empty;
  empty.common.name = "None";
  // The collection is refused before anything is opened, so no file exists afterwards. A
  // collection gets its kind from its parts, and here there is none to ask.
  auto refused = write(target, BufferedGeometry::collection(empty));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(target.written_files().empty());
  ASSERT_TRUE(write(target, BufferedGeometry::profile(empty)));
  // An empty profile is accepted and leaves a file without any objects. The empty string proves
  // that the file exists, since file_text would return its marker otherwise.
  EXPECT_EQ(file_text(target, "None.pl"), "");
}

TEST(GocadWriterTest, FaultyInputIsRefusedWithItsReason) {
  struct Case {
    const char* what;
    BufferedGeometry g;
    const char* message;
  };
  // Two values for four vertices: the write must end with an error naming the property and the
  // count, not fill up the missing values.
  auto short_property = top_tin();
  std::get<kg::TriangleMesh>(short_property.record())
      .common.properties.emplace_back("depth", PropertyAlignment::PointAligned,
                                      values<PropertyValueType::Float32>({1.0f, 2.0f}));
  auto past_end = top_tin();
  // The index 4 is the first one past the vertices 0 to 3. The pushed triangle is reported as
  // element 3 because the degenerate third one keeps its place in the count.
  std::get<kg::TriangleMesh>(past_end.record()).primitives.push_back({{1, 2, 4}});
  // The column is empty as well as of the wrong kind. The expected message is the one about the
  // kind, so that check comes before the values are counted.
  auto vector_property = top_tin();
  std::get<kg::TriangleMesh>(vector_property.record())
      .common.properties.emplace_back("v", PropertyAlignment::PointAligned, PropertyValues::empty(PropertyValueType::VecFloat64));
  Case cases[] = {
      {"short property", std::move(short_property), "Property 'depth' of 'Top' ends after 2 values, before the last of its vertices"},
      {"index past the vertices", std::move(past_end), "Element 3 of 'Top' refers to vertex 4, past its 4 vertices"},
      {"vector property", std::move(vector_property), "Gocad Ascii does not support non-float/non-int property types."},
  };
  // The loop variable is not const because each geometry is moved into the write and cannot be
  // used again.
  for (auto& c : cases) {
    MemoryWriter target;
    auto s = write(target, std::move(c.g));
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().display(), c.message) << c.what;
  }
}

// ---- grids ----------------------------------------------------------------------------------------

BufferedGeometry voxet(kg::PropertyList properties, bool temporal = false) {
  // The bounds {0, 0, 0} to {10, 20, 5} give 10 * 20 * 5 = 1000 cells, and each property of this
  // grid must have that many values. Tests that want a fault pass fewer.
  auto grid = kg::regular_grid_new("Cube", std::move(properties), {}, {1000, 2000, -500}, temporal, std::nullopt,
                                   std::nullopt, {{0, 0, 0}, {10, 20, 5}}, {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}});
  return BufferedGeometry::voxet(std::move(grid));
}

// The grid lines for the helper's voxet on a depth axis. AXIS_N is the difference of the two
// bounds.
constexpr const char* kVoxetLines = "AXIS_O 1000 2000 -500\nAXIS_U 25 0 0\nAXIS_V 0 25 0\nAXIS_W 0 0 10\n"
                                    "AXIS_MIN 0 0 0\nAXIS_MAX 10 20 5\nAXIS_N 10 20 5\nAXIS_NAME axis-1 axis-2 axis-3\n"
                                    "AXIS_UNIT \"unitless\" \"unitless\" \"unitless\"\nAXIS_TYPE even even even\n\n";

// Value i equals its own index, and none is missing.
PropertyValues filled_f32(std::size_t n) {
  auto v = PropertyValues::empty(PropertyValueType::Float32);
  for (std::size_t i = 0; i < n; ++i) v.as<PropertyValueType::Float32>().push(float(i));
  return v;
}

TEST(GocadWriterTest, VoxetObjectAndValueFiles) {
  kg::PropertyList props;
  auto ints = values<PropertyValueType::Int64>({1, std::nullopt, -2});
  // The interesting values come first and zeros fill the column up to 1000, the number of cells; a
  // shorter column would be refused.
  for (int i = 3; i < 1000; ++i) ints.as<PropertyValueType::Int64>().push(0);
  auto doubles = values<PropertyValueType::Float64>({0.1, std::nullopt});
  for (int i = 2; i < 1000; ++i) doubles.as<PropertyValueType::Float64>().push(0.0);
  props.emplace_back("facies", PropertyAlignment::CellAligned, std::move(ints));
  props.emplace_back("poro", PropertyAlignment::CellAligned, std::move(doubles));
  MemoryWriter target;
  ASSERT_TRUE(write(target, voxet(std::move(props))));
  const std::string text = file_text(target, "Cube.vo");
  // The text is compared only up to the first property block, as the blocks have byte-for-byte
  // tests of their own.
  EXPECT_EQ(text.substr(0, text.find("PROPERTY 1")),
            std::string("GOCAD Voxet 1.0\nHEADER{\nname: Cube\ncolor: 0.8 0.8 0.8 1\n}\n\n") + kCoordinates + kVoxetLines);
  // The name of a value file is built from the object, the word property and the property's name,
  // and ends in @@.
  EXPECT_NE(text.find("PROP_FILE 1 Cube_property_facies@@\n\nPROPERTY 2 poro\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("PROP_FILE 2 Cube_property_poro@@\n\nEND\n")) << text;
  // Integers as big-endian 4-byte integers, doubles as 8-byte doubles, a missing value as the
  // element's lowest value.
  const auto facies = file_bytes(target, "Cube_property_facies@@");
  ASSERT_EQ(facies.size(), 4000u);
  // The three values 1, missing and -2: 00000001, then 80000000 as the lowest 32-bit integer, then
  // FFFFFFFE. Values held as 64-bit integers are thus narrowed to half their size.
  EXPECT_EQ(std::vector<std::uint8_t>(facies.begin(), facies.begin() + 12),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE}));
  const auto poro = file_bytes(target, "Cube_property_poro@@");
  ASSERT_EQ(poro.size(), 8000u);
  // 0.1 is 3FB999999999999A, and the missing value is the lowest double, FFEFFFFFFFFFFFFF.
  EXPECT_EQ(std::vector<std::uint8_t>(poro.begin(), poro.begin() + 16),
            (std::vector<std::uint8_t>{0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF}));
}

// The origin and all three axis vectors have their Z negated: -500 becomes 500 and 10 becomes -10.
// A zero turns into "-0", which stays visible in the text, while X and Y are unchanged.
TEST(GocadWriterTest, VoxetOnATimeAxisFlipsZ) {
  MemoryWriter target;
  ASSERT_TRUE(write(target, voxet({}, true)));
  const std::string text = file_text(target, "Cube.vo");
  EXPECT_NE(text.find("AXIS_O 1000 2000 500\nAXIS_U 25 0 -0\nAXIS_V 0 25 -0\nAXIS_W 0 0 -10\n"), std::string::npos)
      << text;
  // Only the grid lines: no companion file.
  EXPECT_EQ(target.written_files().size(), 1u);
}

TEST(GocadWriterTest, CollectionsOfGridsAndNestedCollections) {
  // Grid parts are whole objects, each closed by its own END line.
  kg::SubdividedGeometry grids;
  // The parts of a mesh collection share one object, but a grid cannot be merged that way, so two
  // voxets give two GOCAD headers in the one file.
  grids.common.name = "Cubes";
  grids.parts.push_back(voxet({}));
  grids.parts.push_back(voxet({}));
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::collection(std::move(grids))));
  const std::string text = file_text(target, "Cubes.vo");
  std::size_t objects = 0, ends = 0;
  // The search moves on by one character after each hit, so both objects are counted rather than
  // the first one twice.
  for (std::size_t at = text.find("GOCAD Voxet 1.0\n"); at != std::string::npos; at = text.find("GOCAD Voxet 1.0\n", at + 1)) ++objects;
  for (std::size_t at = text.find("\nEND\n"); at != std::string::npos; at = text.find("\nEND\n", at + 1)) ++ends;
  EXPECT_EQ(objects, 2u);
  EXPECT_EQ(ends, 2u);
  EXPECT_TRUE(text.ends_with("AXIS_TYPE even even even\n\nEND\n")) << text;

  // A collection whose first part is a collection of TINs takes their extension.
  kg::SubdividedGeometry inner;
  inner.common.name = "inner";
  inner.parts.push_back(top_tin());
  kg::SubdividedGeometry outer;
  outer.common.name = "Outer";
  // The outer collection has no leaf geometry of its own, so its kind has to be looked up through
  // the inner one. The result is a single TSurf that carries the outer name.
  outer.parts.push_back(BufferedGeometry::collection(std::move(inner)));
  MemoryWriter nested;
  ASSERT_TRUE(write(nested, BufferedGeometry::collection(std::move(outer))));
  EXPECT_EQ(nested.written_files(), std::vector<fs::path>{"Outer.ts"});
  EXPECT_NE(file_text(nested, "Outer.ts").find("name: Outer\n*solid*color"), std::string::npos);
}

TEST(GocadWriterTest, GridValueFaults) {
  struct Case {
    const char* what;
    kg::PropertyList props;
    const char* message;
    // The values before the faulty one have already gone out when the error is found. Two good
    // integers leave 2 * 4 = 8 bytes, and 999 floats leave 3996.
    std::size_t bytes_before; // of the faulty property's file
  };
  std::vector<Case> cases;
  {
    kg::PropertyList p;
    // An integer past 32 bits is refused, naming the property and value.
    p.emplace_back("big", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({7, 40000, 2147483648}));
    cases.push_back({"value past 32 bits", std::move(p),
                     "The integer property big of 'Cube' holds the value 2147483648 at value 2: a GOCAD grid property "
                     "file holds integers as 4-byte signed integers (-2147483647 to 2147483647; -2147483648 is no "
                     "data)",
                     8});
  }
  {
    kg::PropertyList p;
    // One value short of the 1000 cells, so the fault shows only at the very end of the column.
    p.emplace_back("poro", PropertyAlignment::CellAligned, filled_f32(999));
    cases.push_back({"short property", std::move(p),
                     "Property 'poro' of 'Cube' ends after 999 values, before the last of its 1000 cells", 3996});
  }
  for (auto& c : cases)
    for (const bool one_by_one : {false, true}) {
      MemoryWriter target;
      const std::string name = "Cube_property_" + c.props.front().name + "@@";
      // The properties are copied into each grid, so both sources see the same input. Message and
      // number of bytes must agree whether values come in blocks or singly; a block path that
      // wrote nothing of a faulty block would fail here.
      auto s = write(target, voxet(c.props), {}, one_by_one);
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().display(), c.message) << c.what;
      EXPECT_EQ(file_bytes(target, name).size(), c.bytes_before) << c.what;
    }
}

TEST(GocadWriterTest, ValueFilesOfValuesInMemoryAndArrivingOneByOne) {
  // Values held in memory are written a block at a time, values that arrive one by one (as a
  // download's) one by one: the files are the same. The grid's 32,000 cells take more than one
  // block; every 97th value is missing.
  const auto cube = [] {
    auto doubles = PropertyValues::empty(PropertyValueType::Float64);
    auto floats = PropertyValues::empty(PropertyValueType::Float32);
    auto ints = PropertyValues::empty(PropertyValueType::Int64);
    for (int i = 0; i < 32000; ++i) {
      // The first gap is at index 5, then at 102, 199 and so on. As 97 is prime, the gaps fall at
      // changing positions inside any block whose size is a power of two.
      const bool missing = i % 97 == 5;
      doubles.as<PropertyValueType::Float64>().push(missing ? std::nullopt : std::optional<double>(i * 0.1));
      floats.as<PropertyValueType::Float32>().push(missing ? std::nullopt : std::optional<float>(float(i) * 0.5f));
      // The integers run from -15000 to 14999, well inside 32 bits, so no value is refused here.
      ints.as<PropertyValueType::Int64>().push(missing ? std::nullopt : std::optional<std::int64_t>(i % 30000 - 15000));
    }
    kg::PropertyList props;
    props.emplace_back("d", PropertyAlignment::CellAligned, std::move(doubles));
    props.emplace_back("f", PropertyAlignment::CellAligned, std::move(floats));
    props.emplace_back("i", PropertyAlignment::CellAligned, std::move(ints));
    // 40 * 40 * 20 gives the 32,000 cells that the three columns are filled for.
    return BufferedGeometry::voxet(kg::regular_grid_new("Big", std::move(props), {}, {0, 0, 0}, false, std::nullopt,
                                                        std::nullopt, {{0, 0, 0}, {40, 40, 20}},
                                                        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  };
  MemoryWriter in_memory, one_by_one;
  ASSERT_TRUE(write(in_memory, cube()));
  ASSERT_TRUE(write(one_by_one, cube(), {}, true));
  for (const char* name : {"Big_property_d@@", "Big_property_f@@", "Big_property_i@@"}) {
    const auto bytes = file_bytes(in_memory, name);
    // 32,000 values take 256,000 bytes as doubles and 128,000 as floats or as 4-byte integers.
    EXPECT_EQ(bytes.size(), std::string_view(name).ends_with("d@@") ? 256000u : 128000u) << name;
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch reports the file's name and not
    // a dump of both byte vectors.
    EXPECT_TRUE(bytes == file_bytes(one_by_one, name)) << name;
  }
  // The sixth value is missing, the seventh is 6 * 0.1 (big-endian doubles).
  const auto d = file_bytes(in_memory, "Big_property_d@@");
  // Value 5 starts at byte 5 * 8 = 40. In doubles 6 * 0.1 is 0.6000000000000001, so the last byte
  // is 34, where a literal 0.6 would end in 33.
  EXPECT_EQ(std::vector<std::uint8_t>(d.begin() + 40, d.begin() + 56),
            (std::vector<std::uint8_t>{0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xE3, 0x33, 0x33, 0x33,
                                       0x33, 0x33, 0x34}));
}

TEST(GocadWriterTest, ElevationGridAsGSurf) {
  // Four heights for a grid of 2 by 2: a positive one, a missing one, a zero and a negative one,
  // so that the sign change on the time axis is seen on each sort.
  kg::ElevationValues heights = kg::NullableValues<double>();
  kg::elevation_values_push(heights, 120.5);
  kg::elevation_values_push(heights, std::nullopt);
  kg::elevation_values_push(heights, 0.0);
  kg::elevation_values_push(heights, -3.0);
  kg::PropertyList props;
  props.emplace_back("a", PropertyAlignment::CellAligned, filled_f32(4));
  props.emplace_back("b", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({1, 2, 3, 4}));
  auto grid = kg::regular_grid_new("Surf", std::move(props), {}, {0, 0, 7}, true, std::nullopt, std::move(heights),
                                   {{0, 0, 0}, {2, 2, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  MemoryWriter target;
  ASSERT_TRUE(write(target, BufferedGeometry::elevation_grid(std::move(grid))));
  const std::string text = file_text(target, "Surf.gs");
  EXPECT_NE(text.find("GOCAD GSurf 1.0\n"), std::string::npos);
  // AXIS_N has only two counts for a surface, while AXIS_MIN and AXIS_MAX keep all three
  // components. The heights are property 0 and the other properties start at 2, so the number 1 is
  // not used.
  EXPECT_NE(text.find("ORIGIN 0 0 -7\nAXIS_U 1 0 -0\nAXIS_V 0 1 -0\nAXIS_W 0 0 -1\nAXIS_MIN 0 0 0\nAXIS_MAX 2 2 1\n"
                      "AXIS_N 2 2\nAXIS_NAME axis-1 axis-2 axis-3\nAXIS_UNIT \"unitless\" \"unitless\" \"unitless\"\n"
                      "AXIS_TYPE even even even\nTYPE POINTS\n\nPROPERTY 0 W\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("PROP_FILE 0 Surf_W@@\n\nPROPERTY 2 a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PROPERTY 3 b\n"), std::string::npos) << text;
  // Heights (turned round on the time axis) as big-endian doubles, no height as the lowest double.
  EXPECT_EQ(file_bytes(target, "Surf_W@@"),
            (std::vector<std::uint8_t>{0xC0, 0x5E, 0x20, 0, 0, 0, 0, 0, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0x80, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x08, 0, 0, 0, 0, 0, 0}));
}

TEST(GocadWriterTest, TwoGridsOfOneNameKeepTheirOwnValueFiles) {
  MemoryWriter target;
  // Both objects are appended to Cube.vo, but a value file belongs to one object. The second
  // grid's file therefore gets the suffix _1 in front of the @@.
  for (float base : {0.0f, 100.0f}) {
    kg::PropertyList p;
    auto v = PropertyValues::empty(PropertyValueType::Float32);
    for (int i = 0; i < 1000; ++i) v.as<PropertyValueType::Float32>().push(base);
    p.emplace_back("poro", PropertyAlignment::CellAligned, std::move(v));
    ASSERT_TRUE(write(target, voxet(std::move(p))));
  }
  EXPECT_EQ(file_bytes(target, "Cube_property_poro@@").size(), 4000u);
  EXPECT_EQ(file_bytes(target, "Cube_property_poro_1@@").size(), 4000u);
  const std::string text = file_text(target, "Cube.vo");
  // The second object must refer to the renamed file; with the old name its values would be read
  // from the first grid.
  EXPECT_NE(text.find("PROP_FILE 1 Cube_property_poro_1@@\n"), std::string::npos) << text;
}

// ---- s-grids --------------------------------------------------------------------------------------

BufferedGeometry sample_sgrid(kg::PropertyList props, bool temporal = false) {
  // The shared s-grid: 3 * 2 * 2 = 12 nodes, with one region flag byte, one point and one node
  // flag for each. It also has two face sets and two split nodes, so that each section of the
  // object has something to write.
  kg::GeometryCommon common;
  common.name = "Res";
  common.temporal_z_axis = temporal;
  common.properties = std::move(props);
  auto flags = kg::region_flags_new({{"top", 0}, {"base", 3}}, 1);
  // The helper returns a value, and GoogleTest's ASSERT macros work only in functions returning
  // void, hence EXPECT.
  EXPECT_TRUE(flags);
  for (int i = 0; i < 12; ++i) flags->flag_data.push_back(static_cast<std::uint8_t>(i));
  // Seven entries overflow a line of five, and the codes i % 6 go through all six faces. The
  // second set is unsided and fills two lines exactly.
  auto faults = kg::FaceSet::with_capacity("faults", true, 7);
  for (std::uint64_t i = 0; i < 7; ++i) faults.push(4 + i, static_cast<std::uint8_t>(i % 6));
  auto plain = kg::FaceSet::with_capacity("plain", false, 10);
  for (std::uint64_t i = 0; i < 10; ++i) plain.push(i, 1);
  kg::SplitNodes split;
  kg::FullSplitNode node;
  node.shifted_cells = {false, true, false, false, false, false, false, false};
  // The index runs fastest along u: 1 + 1 * 3 + 0 * 6 = 4. In the same way 11 is 2 + 1 * 3 + 1 *
  // 6, the far corner.
  node.vertex_index = 4; // u 1, v 1, w 0 of a 3 x 2 x 2 grid
  node.destination = {250.5, 100, 1200};
  split.push(node);
  node.vertex_index = 11; // the last node
  node.destination = {0.25, -1, 0};
  split.push(node);
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 2, 2}}, {}, std::move(*flags), true, std::move(split),
                         {faults, plain}, kg::SGRID_NODE_PROPERTIES);
  EXPECT_TRUE(g) << g.error().display();
  const std::uint8_t nf[] = {0xA0, 0xB0};
  // Node i lies at (i, i + 0.5, -i), so any node's bytes can be worked out from its index.
  for (int i = 0; i < 12; ++i) g->push_point({double(i), double(i) + 0.5, double(-i)});
  // Two bytes a node, so the data below comes to 24 bytes; element size and data length have to
  // agree.
  g->node_flags->flag_esize = 2;
  for (int i = 0; i < 12; ++i) g->node_flags->flag_data.insert(g->node_flags->flag_data.end(), nf, nf + 2);
  return BufferedGeometry::sgrid(std::move(*g));
}

TEST(GocadWriterTest, SGridObjectAndFiles) {
  kg::PropertyList props;
  // Twelve values, one for each node, since the property is point-aligned. 32767 and -32768 are
  // the limits of 16 bits and must still take four bytes each.
  props.emplace_back("facies", PropertyAlignment::PointAligned,
                     values<PropertyValueType::Int64>({1, std::nullopt, 32767, -32768, 0, 0, 0, 0, 0, 0, 0, 0}));
  MemoryWriter target;
  ASSERT_TRUE(write(target, sample_sgrid(std::move(props))));
  const std::string text = file_text(target, "Res.sg");
  // The order of the sections is fixed: axes, points and flags, regions, properties, split nodes,
  // face sets. A SPLIT line has the node's u, v and w, its new position, a running number from 1
  // and the eight shifted-cell marks. The sided set "faults" appears twice, first as FACE_SET
  // without signs and then as SIDED_FACE_SET with them.
  const std::string want_body =
      "AXIS_NAME axis-1 axis-2 axis-3\nAXIS_UNIT \"unitless\" \"unitless\" \"unitless\"\nAXIS_TYPE even even even\n"
      "AXIS_N 3 2 2\nPROP_ALIGNMENT POINTS\n\n"
      "BINARY_POINTS_IN_DOUBLE_PRECISION 1\nPOINTS_OFFSET 0\nPOINTS_FILE Res__points@@\nFLAGS_OFFSET 0\n"
      "FLAGS_FILE Res__flags@@\n"
      "REGION_FLAGS_ARRAY_LENGTH 12\nREGION_FLAGS_BIT_LENGTH 4\nREGION_FLAGS_ESIZE 1\nREGION_FLAGS_OFFSET 0\n"
      "REGION_FLAGS_FILE Res__region_flags@@\n\nREGION top 0\nREGION base 3\n\n"
      "PROPERTY 1 facies\nPROP_UNIT 1 unitless\nPROP_NO_DATA_VALUE 1 -2147483648\nPROP_STORAGE_TYPE 1 Integer\n"
      "PROP_ESIZE 1 4\nPROP_SIGNED 1 1\nPROP_ETYPE 1 IEEE\nPROP_FORMAT 1 RAW\nPROP_OFFSET 1 0\n"
      "PROP_FILE 1 Res_property_facies@@\n\n"
      "SPLIT 1  1  0  250.5 100 1200  1 0 1 0 0 0 0 0 0 \n"
      "SPLIT 2  1  1  0.25 -1 0  2 0 1 0 0 0 0 0 0 \n"
      "FACE_SET faults 7\n4 \t0 \t5 \t0 \t6 \t1 \t7 \t1 \t8 \t2 \n9 \t2 \t10 \t0 \t\n"
      "SIDED_FACE_SET faults 7\n4 \t0+\t5 \t0-\t6 \t1+\t7 \t1-\t8 \t2+\n9 \t2-\t10 \t0+\t\n"
      "SIDED_FACE_SET plain 10\n0 \t0 \t1 \t0 \t2 \t0 \t3 \t0 \t4 \t0 \n5 \t0 \t6 \t0 \t7 \t0 \t8 \t0 \t9 \t0 \n\n"
      "END\n";
  // The cut is made at "AXIS_NAME axis" because the coordinate block has an AXIS_NAME line too; a
  // search for the keyword alone would stop there.
  EXPECT_EQ(text.substr(0, text.find("AXIS_NAME axis")),
            std::string("GOCAD SGrid 1.0\nHEADER{\nname: Res\ncolor: 0.8 0.8 0.8 1\n}\n\n") + kCoordinates);
  EXPECT_EQ(text.substr(text.find("AXIS_NAME axis")), want_body);
  const auto points = file_bytes(target, "Res__points@@");
  // Twelve nodes of three 8-byte doubles each, in keeping with the double precision flag in the
  // text.
  ASSERT_EQ(points.size(), 12u * 24u);
  // Node 1: (1, 1.5, -1) as big-endian doubles.
  EXPECT_EQ(std::vector<std::uint8_t>(points.begin() + 24, points.begin() + 48),
            (std::vector<std::uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0, 0xBF, 0xF0, 0, 0,
                                       0, 0, 0, 0}));
  // Node flags of two bytes a node are widened to the 4-byte big-endian words of the flags file.
  const auto flags = file_bytes(target, "Res__flags@@");
  ASSERT_EQ(flags.size(), 48u);
  // The two bytes A0 B0 end up in the low half of the word, with zeros in front. The last word is
  // checked as well, to show that the widening holds to the end of the file.
  EXPECT_EQ(std::vector<std::uint8_t>(flags.begin(), flags.begin() + 4), (std::vector<std::uint8_t>{0, 0, 0xA0, 0xB0}));
  EXPECT_EQ(std::vector<std::uint8_t>(flags.end() - 4, flags.end()), (std::vector<std::uint8_t>{0, 0, 0xA0, 0xB0}));
  const auto regions = file_bytes(target, "Res__region_flags@@");
  // Region flags keep their stored element size of one byte and are not widened as the node flags
  // are.
  EXPECT_EQ(regions, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  const auto facies = file_bytes(target, "Res_property_facies@@");
  ASSERT_EQ(facies.size(), 48u);
  // 1, missing, 32767 and -32768 as four-byte integers: the missing one is 80000000, and -32768 is
  // sign-extended to FFFF8000.
  EXPECT_EQ(std::vector<std::uint8_t>(facies.begin(), facies.begin() + 16),
            (std::vector<std::uint8_t>{0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0}));
  // Values arriving one by one give the same file.
  kg::PropertyList again;
  // The first property list was moved into the first grid, so the same values are built again.
  again.emplace_back("facies", PropertyAlignment::PointAligned,
                     values<PropertyValueType::Int64>({1, std::nullopt, 32767, -32768, 0, 0, 0, 0, 0, 0, 0, 0}));
  MemoryWriter arriving;
  ASSERT_TRUE(write(arriving, sample_sgrid(std::move(again)), {}, true));
  EXPECT_EQ(file_bytes(arriving, "Res_property_facies@@"), facies);
}

TEST(GocadWriterTest, SGridFaults) {
  struct Case {
    const char* what;
    // Each case damages an otherwise valid s-grid in one place, so the message can come only from
    // that change.
    std::function<void(kg::SGrid&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"split node past the nodes",
       [](kg::SGrid& s) {
         kg::FullSplitNode n;
         // The grid has nodes 0 to 11, so 12 is the first index out of range.
         n.vertex_index = 12;
         s.split_nodes.push(n);
       },
       "Split node points to an out of bounds point on SGrid"},
      {"integer past 32 bits",
       [](kg::SGrid& s) {
         // One below the lowest 32-bit integer. It is also the only value for twelve nodes, but it
         // is refused at value 0, before the end of the column is reached.
         s.common.properties.emplace_back("f", PropertyAlignment::PointAligned,
                                          values<PropertyValueType::Int64>({-2147483649}));
       },
       "The integer property f of 'Res' holds the value -2147483649 at value 0: a GOCAD grid property file holds "
       "integers as 4-byte signed integers (-2147483647 to 2147483647; -2147483648 is no data)"},
      {"short property",
       [](kg::SGrid& s) { s.common.properties.emplace_back("poro", PropertyAlignment::PointAligned, filled_f32(11)); },
       "Property 'poro' of 'Res' ends after 11 values, before the last of its 12 nodes"},
      {"text property",
       [](kg::SGrid& s) {
         // Text is refused by the check of kinds. The message speaks of a Voxet because both grid
         // kinds share that check.
         s.common.properties.emplace_back("t", PropertyAlignment::PointAligned, values<PropertyValueType::String>({"a"}));
       },
       "Gocad Voxet does not support Non-numeric found"},
  };
  // Property values held in memory (written a block at a time) and arriving one by one fail alike.
  for (const auto& c : cases)
    for (const bool one_by_one : {false, true}) {
      // A new grid for every run, since the write consumes it and the change must be applied once
      // only.
      auto g = sample_sgrid({});
      c.change(std::get<kg::SGrid>(g.record()));
      MemoryWriter target;
      auto s = write(target, std::move(g), {}, one_by_one);
      ASSERT_FALSE(s) << c.what;
      EXPECT_EQ(s.error().display(), c.message) << c.what;
    }
}

TEST(GocadWriterTest, SGridOnATimeAxisNegatesEveryZ) {
  MemoryWriter target;
  ASSERT_TRUE(write(target, sample_sgrid({}, true)));
  const std::string text = file_text(target, "Res.sg");
  // Split destinations are turned round like the points, 1200 to -1200. If only one of the two
  // were negated, split nodes would end up on the other side of the time axis.
  EXPECT_NE(text.find("SPLIT 1  1  0  250.5 100 -1200  1 "), std::string::npos) << text;
  EXPECT_NE(text.find("SPLIT 2  1  1  0.25 -1 -0  2 "), std::string::npos) << text;
  const auto points = file_bytes(target, "Res__points@@");
  // Node 1 at z -1 is written as +1.
  EXPECT_EQ(std::vector<std::uint8_t>(points.begin() + 40, points.begin() + 48),
            (std::vector<std::uint8_t>{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

// ---- directory target and the registry ----------------------------------------------------------

TEST(GocadWriterTest, DirectoryTargetGetsTheSameBytes) {
  testing_support::TempDir dir;
  MemoryWriter memory;
  ASSERT_TRUE(write(memory, sample_sgrid({})));
  FileWriter files(dir.path());
  {
    // Writer and source live only in this block; the target outlives them and is completed by
    // finish afterwards.
    GocadGeometryWriter writer({});
    kg::InMemorySource source(sample_sgrid({}));
    ASSERT_TRUE(writer.write_file(files, source));
  }
  // The directory is compared only after finish has reported success, since that call completes
  // the files.
  ASSERT_TRUE(files.finish());
  for (const auto& name : {"Res.sg", "Res__points@@", "Res__flags@@", "Res__region_flags@@"}) {
    const auto on_disk = testing_support::read_file(dir.path() / name);
    // The memory target is the reference here: its bytes are checked in detail above, so equality
    // is enough for the directory.
    EXPECT_EQ(std::vector<std::uint8_t>(on_disk.begin(), on_disk.end()), file_bytes(memory, name)) << name;
  }
}

// A write that fails part way leaves nothing in the target directory: neither the object's file
// nor the companion files already filled, and the files there before stay as they were.
TEST(GocadWriterTest, AFailedWriteLeavesNoFile) {
  // Both faults are found late. The split node is checked after companion files may already hold
  // data, and the short column only once its ten values have been used up.
  auto broken_split = sample_sgrid({});
  kg::FullSplitNode past;
  past.vertex_index = 12;
  std::get<kg::SGrid>(broken_split.record()).split_nodes.push(past);
  auto short_values = voxet({});
  std::get<kg::RegularGrid>(short_values.record())
      .common.properties.emplace_back("poro", PropertyAlignment::CellAligned, filled_f32(10));
  std::pair<const char*, BufferedGeometry> cases[] = {{"split node past the nodes", std::move(broken_split)},
                                                     {"short grid property", std::move(short_values)}};
  for (auto& [what, g] : cases) {
    testing_support::TempDir dir;
    // A file from before the write shows that clearing up after a failure touches only what the
    // write itself made.
    testing_support::write_file(dir.path() / "before.txt", "old");
    {
      // The target goes out of scope without finish being called, and the directory is listed only
      // after that, when its destructor has run.
      FileWriter files(dir.path());
      GocadGeometryWriter writer({});
      kg::InMemorySource source(std::move(g));
      ASSERT_FALSE(writer.write_file(files, source)) << what;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"before.txt"}) << what;
    EXPECT_EQ(testing_support::read_file(dir.path() / "before.txt"), "old");
  }
}

TEST(GocadWriterTest, RegisteredForItsOptions) {
  auto found = writer_registry().find(FileFormat::GOCAD);
  ASSERT_TRUE(found);
  const auto* format = *found;
  EXPECT_EQ(format->name, "GOCAD");
  // The two options are the attributes and the separate files, in that order. Both are set to
  // true, unlike the defaults the other tests write with.
  WriterOptionsAbi options{writer_options::Gocad{true, true}};
  auto writer = format->make(options);
  ASSERT_TRUE(writer);
  // The registry hands back the general writer type; the pointer form of dynamic_cast gives null
  // for any other writer, which the next line checks before the settings are read.
  const auto* gocad = dynamic_cast<const GocadGeometryWriter*>(writer->get());
  ASSERT_NE(gocad, nullptr);
  EXPECT_TRUE(gocad->settings().write_attributes);
  EXPECT_TRUE(gocad->settings().write_geometries_to_separate_files);
  // The options carry no SRS, so a writer made from them alone has none. It arrives only through
  // the context below.
  EXPECT_FALSE(gocad->settings().srs);

  // The download's SRS names the coordinate system of every object written.
  WriterContext context;
  context.srs = kg::Srs{7, "Californian", std::nullopt, "EPSG", "2227"};
  auto in_srs = write_feature_with_boxed_writer(writer_registry(), options, context);
  ASSERT_TRUE(in_srs) << in_srs.error().display();
  const auto* gocad_in_srs = dynamic_cast<const GocadGeometryWriter*>(in_srs->get());
  ASSERT_NE(gocad_in_srs, nullptr);
  EXPECT_EQ(gocad_in_srs->settings().srs, context.srs);
}

// ---- the coordinate system -------------------------------------------------------------------------

TEST(GocadWriterTest, CoordinateSystemOfTheSrs) {
  // Name and unit are found separately, so a case can fall back on one and still get the other:
  // the unnamed kilometre system becomes "Default" with "km".
  struct Case {
    const char* label;
    std::optional<kg::Srs> srs;
    GocadCoordinateSystem want;
  };
  // The record is named "shown", but none of these cases expects that text: the name registered
  // for the code is preferred.
  const auto epsg = [](const char* code) { return kg::Srs{1, "shown", std::nullopt, "EPSG", code}; };
  // An empty code stands for a definition without any authority, so the record's own name is the
  // only one left to use.
  const auto proj4 = [](const char* name, const char* text, const char* code) {
    return kg::Srs{std::nullopt, name, std::string(text), code[0] ? "EPSG" : "", code};
  };
  // The name comes from the EPSG code, else from the record, else it is "Default". The last case
  // has a name but no usable definition and gets the defaults for both. US survey feet and
  // international feet stay apart as "ftUS" and "ft", and degrees have no place here, so WGS 84 is
  // given "m".
  const Case cases[] = {
      {"no SRS", std::nullopt, {"Default", "m"}},
      {"UTM in metres", epsg("23031"), {"ED50 / UTM zone 31N", "m"}},
      {"US feet", epsg("2227"), {"NAD83 / California zone 3 (ftUS)", "ftUS"}},
      {"international feet", epsg("2222"), {"NAD83 / Arizona East (ft)", "ft"}},
      {"geographic", epsg("4326"), {"WGS 84", "m"}},
      // A PROJ.4 definition has no name of its own: its EPSG code's, else the record's.
      {"PROJ.4 text with its code", proj4("shown", "+proj=utm +zone=31 +ellps=intl +units=m +no_defs", "23031"),
       {"ED50 / UTM zone 31N", "m"}},
      {"PROJ.4 text alone", proj4("Local grid", "+proj=tmerc +lat_0=0 +lon_0=-120 +k=1 +units=us-ft", ""),
       {"Local grid", "ftUS"}},
      {"kilometres", proj4("", "+proj=tmerc +lat_0=0 +lon_0=3 +k=1 +units=km", ""), {"Default", "km"}},
      {"a unit GOCAD has no name for", proj4("Chains", "+proj=tmerc +lat_0=0 +lon_0=3 +k=1 +units=ch", ""),
       {"Chains", "chain"}},
      {"a definition that gives none", kg::Srs{1, "Mine", std::nullopt, "LOCAL", "1"}, {"Default", "m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(gocad_coordinate_system(c.srs), c.want);
  }
}

// The same block has to appear in each object kind, so a surface, a line, a voxet and an s-grid
// are written with one SRS. Its name contains spaces and is therefore quoted.
TEST(GocadWriterTest, CoordinateSystemBlockNamesTheSrsAndItsUnit) {
  struct Case {
    const char* label;
    BufferedGeometry g;
    const char* file;
    const char* block;
  };
  kg::LineMesh line;
  line.common.name = "L1";
  // Only the Z unit depends on the time axis: X and Y follow the SRS in feet while Z stays "ms".
  line.common.temporal_z_axis = true;
  line.points = {{0, 0, 5}, {5, 0, 5}};
  line.primitives = {{{0, 1}}};
  const auto grid = kg::regular_grid_new("Cube", {}, {}, {6000000, 2100000, -50}, false, std::nullopt, std::nullopt,
                                         {{0, 0, 0}, {2, 2, 2}}, {{100, 0, 0}, {0, 100, 0}, {0, 0, 10}});
  Case cases[] = {
      {"surface", top_tin(), "Top.ts",
       "NAME \"NAD83 / California zone 3 (ftUS)\"\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"ftUS\" \"ftUS\" \"ftUS\"\n"
       "ZPOSITIVE Elevation\n"},
      // A time axis keeps its milliseconds.
      {"line on a time axis", BufferedGeometry::multi_line(std::move(line)), "L1.pl",
       "NAME \"NAD83 / California zone 3 (ftUS)\"\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"ftUS\" \"ftUS\" \"ms\"\n"
       "ZPOSITIVE Depth\n"},
      {"voxet", BufferedGeometry::voxet(grid), "Cube.vo",
       "NAME \"NAD83 / California zone 3 (ftUS)\"\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"ftUS\" \"ftUS\" \"ftUS\"\n"
       "ZPOSITIVE Elevation\n"},
      {"s-grid", sample_sgrid({}), "Res.sg",
       "NAME \"NAD83 / California zone 3 (ftUS)\"\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"ftUS\" \"ftUS\" \"ftUS\"\n"
       "ZPOSITIVE Elevation\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    GocadWriter settings;
    settings.srs = kg::Srs{3, "Californian", std::nullopt, "EPSG", "2227"};
    MemoryWriter target;
    const auto written = write(target, std::move(c.g), settings);
    ASSERT_TRUE(written) << written.error().full();
    const std::string text = file_text(target, c.file);
    // The search text begins with the brace that closes HEADER, so the block must follow the
    // header directly, and it ends with the closing keyword, so nothing may be added inside.
    EXPECT_NE(text.find(std::string("}\n\nGOCAD_ORIGINAL_COORDINATE_SYSTEM\n") + c.block +
                        "END_ORIGINAL_COORDINATE_SYSTEM\n\n"),
              std::string::npos)
        << text;
  }
}

} // namespace
} // namespace kyr_writers::gocad
