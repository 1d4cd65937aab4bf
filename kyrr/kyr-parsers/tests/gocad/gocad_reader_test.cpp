// The GOCAD reader into the in-memory sink: every object kind from its fixture, the faults of
// malformed files with their exact messages, the header preview and the region colour maps.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "gocad/fixture_files.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_helper/tracing.hpp"
#include "support/text_files.hpp"

namespace kyr_parsers::gocad {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::Point;
using kyr_geometry::PropertyValueType;
using test_files::fixtures;

// Resolves the name inside the shared fixture directory and parses it with a parser built from
// these options. It returns the Result unopened, so a test must check it before dereferencing, or
// read its error when a failure is wanted.
Result<BufferedGeometry> read(std::string_view name, GocadReadOptions options = {}) {
  return parse_file_in_memory(GocadFileParser(std::move(options)), fixtures().source(), name);
}

// Dereferences the lookup without a check, so g must hold a subdivided geometry. The first test
// pins this down for a plain surface file: the reader hands back a collection with the meshes as
// its parts, even when a file yields a single part.
const kyr_geometry::SubdividedGeometry& whole(const BufferedGeometry& g) {
  return *g.get_if<kyr_geometry::SubdividedGeometry>();
}

// Copies column k of one part into a plain vector so that a test can compare it whole. An entry
// without a value comes out as nullopt and keeps its place, so index i still means vertex or node
// i. V has to be the type the reader stored for that column, and k is bounds-checked by at().
template <PropertyValueType V>
std::vector<std::optional<kyr_geometry::element_t<V>>> values(const BufferedGeometry& part, std::size_t k) {
  std::vector<std::optional<kyr_geometry::element_t<V>>> out;
  const auto& c = part.common().properties.at(k).values.template as<V>();
  for (std::size_t i = 0; i < c.len(); ++i) out.push_back(c.get_owned(i));
  return out;
}

// Checks how one surface is split into a mesh per face, how file ids turn into positions local to
// a part, and how missing numbers are carried along with the vertices.
TEST(GocadReader, SurfaceOfTwoFacesWithAtomsWordsAndNoDataValues) {
  auto g = read("two_faces.ts");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->tag(), kyr_geometry::GeometryTag::Collection);
  EXPECT_EQ(g->common().name, "two_faces");
  const auto& parts = whole(*g).parts;
  ASSERT_EQ(parts.size(), 2u);
  const auto* first = parts[0].get_if<kyr_geometry::TriangleMesh>();
  const auto* second = parts[1].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_TRUE(first && second);
  // Points stand in order of appearance in the face, not sorted by id: the ids 10, 3 and 700 are
  // numbered 0, 1 and 2 as they come.
  EXPECT_EQ(first->points, (std::vector<Point>{{0, 0, 1}, {1, 0, 2}, {0, 1, 3}}));
  // Ids 10, 3, 700 are vertices 0, 1, 2: the triangle 10 700 3 is (0, 2, 1).
  ASSERT_EQ(first->primitives.size(), 1u);
  EXPECT_EQ(first->primitives[0].vertices, (std::array<std::uint64_t, 3>{0, 2, 1}));
  // The atom of the second face repeats a vertex of the first face in its own part.
  EXPECT_EQ(second->points, (std::vector<Point>{{5, 5, 5}, {0, 0, 1}, {6, 5, 5}}));
  // The atom takes the next position in its own part like an ordinary vertex, here 1, so the
  // triangle's indices never reach into the points of the first face.
  EXPECT_EQ(second->primitives[0].vertices, (std::array<std::uint64_t, 3>{0, 1, 2}));

  // The second vertex holds the declared no-data number. It becomes an empty entry instead of
  // being dropped, since a shorter column would shift 2.5 onto the wrong vertex.
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[0], 0), (std::vector<std::optional<double>>{1.5, std::nullopt, 2.5}));
  // The word "n/a" is a missing value: the zone keeps one entry per vertex.
  EXPECT_EQ(values<PropertyValueType::Int64>(parts[0], 1),
            (std::vector<std::optional<std::int64_t>>{3, 4, std::nullopt}));
  // The second part has columns of its own, three entries for its three points, the atom at
  // position 1 included.
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[1], 0), (std::vector<std::optional<double>>{7, 8, 9}));
  EXPECT_EQ(values<PropertyValueType::Int64>(parts[1], 1),
            (std::vector<std::optional<std::int64_t>>{1, 2, std::nullopt}));
}

TEST(GocadReader, VerticesOfMoreValuesThanDeclaredAreToldAsOneWarningWithTheirCountAndLines) {
  // Two of three vertices give more values than the one property declared: the values past it
  // are left out, and one warning tells how many vertices did so and where.
  namespace tr = kyr_helper::tracing;
  const test_support::TextFiles files(std::map<std::string, std::string>{
      {"more.ts", "GOCAD TSurf 1\nHEADER {\nname:m\n}\nPROPERTIES a\nTFACE\nVRTX 1 0 0 0 5 6\nVRTX 2 1 0 0 7\n"
                   "VRTX 3 0 1 0 8 9 10\nTRGL 1 2 3\nEND\n"}});
  const auto sink = std::make_shared<tr::CaptureSink>();
  // The filter and the list of sinks belong to the process, not to this test. Both have to be in
  // place before the parse, or the warning is not captured.
  tr::set_filter(tr::Filter::parse("warn"));
  tr::add_sink(sink);
  auto g = parse_file_in_memory(GocadFileParser({}), files.source(), "more.ts");
  // The sink is taken out and the filter switched off before the first ASSERT. A failing ASSERT
  // returns from the test at once and would otherwise leave both in force for the tests that
  // follow.
  tr::remove_sink(sink);
  tr::set_filter(tr::Filter::off());
  ASSERT_TRUE(g) << g.error().full();
  std::vector<std::string> told;
  for (const auto& e : sink->events())
    if (e.level == tr::Level::Warn) told.push_back(e.message);
  // The whole list is compared, so a second warning, for instance one per vertex, fails the test
  // just as a missing one does.
  EXPECT_EQ(told, std::vector<std::string>{"more.ts: found VRTX with more properties than PROPERTIES suggests: 2 "
                                           "vertices at line 7, line 9; the values past the declared ones are "
                                           "left out"});
  const auto& part = whole(*g).parts.at(0);
  // The first value after the coordinates is the one kept: 5 of "5 6", 7, and 8 of "8 9 10".
  EXPECT_EQ(values<PropertyValueType::Float64>(part, 0), (std::vector<std::optional<double>>{5, 7, 8}));
}

// Covers the three kinds whose parts are not triangles: point sets, line meshes and tetrahedral
// meshes, each from a file of its own.
TEST(GocadReader, PointsLinesAndSolids) {
  auto points = read("points.vs");
  ASSERT_TRUE(points) << points.error().full();
  ASSERT_EQ(whole(*points).parts.size(), 2u);
  // Without ZPOSITIVE, z is an elevation and kept.
  EXPECT_EQ(whole(*points).parts[0].get_if<kyr_geometry::PointSet>()->points,
            (std::vector<Point>{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(whole(*points).parts[1].get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{7, 8, 9}}));

  auto line = read("line.pl");
  ASSERT_TRUE(line) << line.error().full();
  ASSERT_EQ(whole(*line).parts.size(), 1u);
  const auto* l = whole(*line).parts[0].get_if<kyr_geometry::LineMesh>();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->points, (std::vector<Point>{{0, 0, -10}, {1, 0, -10}, {2, 0, -12}}));
  ASSERT_EQ(l->primitives.size(), 2u);
  // Segments hold positions in the points above, so this one runs from (1, 0, -10) to (2, 0, -12).
  EXPECT_EQ(l->primitives[1].vertices, (std::array<std::uint64_t, 2>{1, 2}));

  auto solid = read("solid.so");
  ASSERT_TRUE(solid) << solid.error().full();
  const auto& part = whole(*solid).parts.at(0);
  ASSERT_TRUE(part.get_if<kyr_geometry::TetrahedralMesh>());
  // An element size of 3 gives the components vel, vel_1 and vel_2.
  ASSERT_EQ(part.common().properties.size(), 3u);
  EXPECT_EQ(part.common().properties[2].name, "vel_2");
  // Values are interleaved by vertex: the first vertex gives 1 to vel and 3 to vel_2, the second 4
  // and 6. For the fourth vertex vel is missing while vel_2 is 0, so a missing value is decided
  // per component and not for the whole vertex.
  EXPECT_EQ(values<PropertyValueType::Float64>(part, 0), (std::vector<std::optional<double>>{1, 4, 7, std::nullopt}));
  EXPECT_EQ(values<PropertyValueType::Float64>(part, 2), (std::vector<std::optional<double>>{3, 6, 9, 0}));
}

// A request names a property and the type wanted for it. The same column that comes as Float64
// without a request is read here once as Float32 and once as an integer.
TEST(GocadReader, CrossParseRequestsChooseTheValueType) {
  GocadReadOptions as_f32;
  as_f32.requests.push_back(CrossParseRequest{"depth", std::nullopt, ParserPropertyType::Float32});
  auto g = read("two_faces.ts", as_f32);
  ASSERT_TRUE(g) << g.error().full();
  // The missing entry stays missing under the requested type, and 1.5 and 2.5 are exact in a
  // float, so plain equality holds.
  EXPECT_EQ(values<PropertyValueType::Float32>(whole(*g).parts[0], 0),
            (std::vector<std::optional<float>>{1.5f, std::nullopt, 2.5f}));

  // The depth column holds 1.5 and 2.5. Asking for integers fails the read with the file and line
  // in the message; the values are not rounded to fit.
  GocadReadOptions depth_as_int;
  depth_as_int.requests.push_back(CrossParseRequest{"depth", std::nullopt, ParserPropertyType::Int64});
  auto refused = read("two_faces.ts", depth_as_int);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Mismatched property types found when parsing Gocad mesh. (two_faces.ts, line 12)");
}

// Follows a voxet from its header into its binary companions: the placement of the grid, one flag
// byte per entry, and two properties of different types.
TEST(GocadReader, VoxetWithRegionFlagsShortAndFloatProperties) {
  auto g = read("grid.vo");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().origin, (Point{1000, 2000, -50}));
  const auto* grid = whole(*g).parts.at(0).get_if<kyr_geometry::RegularGrid>();
  ASSERT_TRUE(grid);
  EXPECT_EQ(whole(*g).parts[0].tag(), kyr_geometry::GeometryTag::Voxet);
  // The counts 3, 2 and 2 give 12 entries, which is why the flag data and both property columns
  // below have length 12.
  EXPECT_EQ(grid->bounds.upper, (kyr_geometry::GridPoint{3, 2, 2}));
  EXPECT_EQ(grid->orientation.v_direction, (kyr_geometry::Vec3{0, 100, 0}));
  EXPECT_EQ(grid->orientation.w_direction, (kyr_geometry::Vec3{0, 0, 150}));
  ASSERT_TRUE(grid->region_flags);
  // With two regions declared, the bytes take just the four combinations of bits 0 and 2: neither
  // (0), one (1 or 4) and both (5). An entry can therefore lie in two regions at once, and the
  // byte is kept as a bit set.
  EXPECT_EQ(grid->region_flags->flag_data, (std::vector<std::uint8_t>{0, 1, 4, 5, 0, 0, 1, 4, 4, 5, 1, 0}));
  ASSERT_EQ(grid->region_flags->regions.size(), 2u);
  EXPECT_EQ(grid->region_flags->regions[0].region_name, "base");
  const auto& part = whole(*g).parts[0];
  ASSERT_EQ(part.common().properties.size(), 2u);
  EXPECT_EQ(values<PropertyValueType::Float32>(part, 0),
            (std::vector<std::optional<float>>{0.5f, 1.0f, std::nullopt, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f,
                                               5.5f, 6.0f}));
  // The integer property is widened to Int64 with its sign kept, as -2 shows, and its no-data
  // number at index 2 becomes an empty entry.
  EXPECT_EQ(values<PropertyValueType::Int64>(part, 1),
            (std::vector<std::optional<std::int64_t>>{1, -2, std::nullopt, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

// The height property is taken out of the list of properties and stored in the grid itself, so
// just the thickness remains as an ordinary column.
TEST(GocadReader, GSurfHeightsComeFromItsZProperty) {
  auto g = read("heights.gs");
  ASSERT_TRUE(g) << g.error().full();
  const auto& part = whole(*g).parts.at(0);
  EXPECT_EQ(part.tag(), kyr_geometry::GeometryTag::ElevationGrid);
  const auto* grid = part.get_if<kyr_geometry::RegularGrid>();
  ASSERT_TRUE(grid && grid->elevation);
  std::vector<std::optional<double>> heights;
  for (std::size_t i = 0; i < grid->elevation->len(); ++i) heights.push_back(grid->elevation->get_owned(i));
  std::vector<std::optional<double>> want;
  // The 12 heights are 0.5 times the node number, such as 5.5 at node 11. Node 5 holds the no-data
  // number and so has no height.
  for (int i = 0; i < 12; ++i) want.push_back(i == 5 ? std::nullopt : std::optional<double>(0.5 * i));
  EXPECT_EQ(heights, want);
  ASSERT_EQ(part.common().properties.size(), 1u);
  EXPECT_EQ(part.common().properties[0].name, "thickness");
  EXPECT_EQ(values<PropertyValueType::Float32>(part, 0).back(), 21.0f);
}

// The heights file holds each value as a 32-bit float: a declared no-data height that a float
// cannot hold exactly is stored as its nearest float, and that node has no height.
TEST(GocadReader, GSurfNoDataHeightIsRecognisedInItsStoredForm) {
  struct Case {
    // A null pointer leaves the PROP_NO_DATA_VALUE line out of the file altogether, which is a
    // different case from declaring a number.
    const char* declared; // PROP_NO_DATA_VALUE of the height property, or none
    float stored;         // the node's stored height
    bool missing;
  };
  // Floats of this size lie 1/128 apart, so -99999.99 is stored as -99999.9921875. Comparing the
  // stored height with the declared double would not match; the declared number has to be rounded
  // to a float first.
  const float declared_9999999 = static_cast<float>(-99999.99);
  // The case without a declaration shows that -9999 then counts as missing. The nextafter case
  // moves one float towards zero, to -99999.984375, and must stay a height: the comparison is
  // exact and has no tolerance.
  const Case cases[] = {
      {"-99999.99", declared_9999999, true},
      {"-1e+30", static_cast<float>(-1e30), true},
      {"-99999", -99999.0f, true},
      {nullptr, -9999.0f, true},
      // A float next to the stored no-data value is a height.
      {"-99999.99", std::nextafter(declared_9999999, 0.0f), false},
      {"-1e+30", 7.25f, false},
  };
  // Numbering the cases gives each its own pair of files, so a header cannot pick up the heights
  // of another case.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = fmt::format("nodata{}", n++);
    std::string heights;
    for (int i = 0; i < 4; ++i) {
      // Node 2 carries the height under test. The other three nodes get 0, 1.5 and 4.5, none of
      // which is a no-data number in these cases.
      const float h = i == 2 ? c.stored : 1.5f * static_cast<float>(i);
      const auto w = std::bit_cast<std::uint32_t>(h);
      // Writes the most significant byte first, whatever the byte order of the machine: 1.5 has
      // the bits 3FC00000 and goes out as 3F C0 00 00.
      for (int b = 3; b >= 0; --b) heights.push_back(static_cast<char>((w >> (8 * b)) & 0xff));
    }
    fixtures().write(name + "_z@@", heights);
    // The name in PROP_FILE has to equal the one the heights were just written under. AXIS_N 2 2
    // asks for four nodes, matching the 16 bytes there. Doubled braces are how fmt writes a single
    // one.
    fixtures().write(name + ".gs",
                     fmt::format("GOCAD GSurf 1\nHEADER {{\nname:g\n}}\nORIGIN 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\n"
                                 "AXIS_W 0 0 1\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 2 2\nPROPERTY 1 Z\n{}"
                                 "PROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 {}_z@@\nEND\n",
                                 c.declared ? fmt::format("PROP_NO_DATA_VALUE 1 {}\n", c.declared) : "", name));
    auto g = read(name + ".gs");
    ASSERT_TRUE(g) << name << ": " << g.error().full();
    const auto* grid = whole(*g).parts.at(0).get_if<kyr_geometry::RegularGrid>();
    ASSERT_TRUE(grid && grid->elevation) << name;
    ASSERT_EQ(grid->elevation->len(), 4u) << name;
    // A correct neighbour shows that the bytes were decoded rightly, so a missing height at node 2
    // is due to the no-data rule and not to a misread file.
    EXPECT_EQ(grid->elevation->get_owned(1), std::optional<double>(1.5)) << name;
    const auto h = grid->elevation->get_owned(2);
    // A stored height is widened from float to double, which is exact, so the surviving heights
    // can be compared by equality.
    if (c.missing) EXPECT_EQ(h, std::nullopt) << name << " declared " << (c.declared ? c.declared : "none");
    else EXPECT_EQ(h, std::optional<double>(c.stored)) << name;
  }
}

// Reads one stratigraphic-style grid with its points, split nodes, face sets, flags and cell
// property, and checks that all of them use the same numbering of nodes and cells.
TEST(GocadReader, SGridWithSplitNodesFaceSetsNodeFlagsAndDoublePoints) {
  auto g = read("grid.sg");
  ASSERT_TRUE(g) << g.error().full();
  const auto* s = whole(*g).parts.at(0).get_if<kyr_geometry::SGrid>();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->bounds.upper, (kyr_geometry::GridPoint{3, 2, 2}));
  // One point per node: 3 * 2 * 2 = 12. Nodes are numbered with the first axis fastest, so (1, 1,
  // 1) is 1 + 1 * 3 + 1 * 6 = 10, the index used by the checks that follow.
  ASSERT_EQ(s->points.size(), 12u);
  // Node (1, 1, 1) is node 10; without ZPOSITIVE z is an elevation.
  EXPECT_EQ(s->points[10], (Point{10, 20, 6}));
  ASSERT_EQ(s->split_nodes.len(), 1u) << "the node outside the grid is dropped";
  EXPECT_EQ(s->split_nodes.entries()[0].vertex_index, 10u);
  EXPECT_EQ(s->split_nodes.entries()[0].destination, (Point{0.5, 0.5, 7}));
  // Plain and sided sets are read and declared in file order; a repeated name is one set.
  ASSERT_EQ(s->split_faces.size(), 2u);
  EXPECT_EQ(s->split_faces[0].name, "faults");
  EXPECT_FALSE(s->split_faces[0].sided);
  // Cells and faces are parallel lists: entry i of one belongs to entry i of the other. A grid of
  // 3 by 2 by 2 nodes has 2 * 1 * 1 = 2 cells, so 0 and 1 are the valid cell numbers, and a cell
  // may occur more than once with different faces.
  EXPECT_EQ(s->split_faces[0].cells, (std::vector<std::uint64_t>{0, 1, 0}));
  EXPECT_EQ(s->split_faces[0].faces, (std::vector<std::uint8_t>{0, 5, 2}));
  EXPECT_EQ(s->split_faces[1].name, "contact");
  EXPECT_TRUE(s->split_faces[1].sided);
  // The node flags file is named on the last line, which has no line end.
  ASSERT_TRUE(s->node_flags);
  // For 12 nodes this is four bytes of flags each.
  EXPECT_EQ(s->node_flags->flag_data.size(), 48u);
  EXPECT_EQ(s->prop_alignment, kyr_geometry::SGRID_CELL_PROPERTIES);
  // The property belongs to cells, as the alignment says, so it has two values and not twelve.
  EXPECT_EQ(values<PropertyValueType::Float32>(whole(*g).parts[0], 0), (std::vector<std::optional<float>>{0.25f, 0.75f}));
}

// Reads one object out of a file that holds several, with the limits given in bytes from the start
// of the file.
TEST(GocadReader, ObjectOfAByteRange) {
  // The second of two objects, by its range.
  const std::string first = "GOCAD VSet 1\nHEADER {\nname:a\n}\nVRTX 1 0 0 0\nEND\n";
  const std::string second = "GOCAD VSet 1\nHEADER {\nname:b\n}\nVRTX 1 9 9 9\nEND\n";
  fixtures().write("two.vs", first + "\n" + second);
  GocadReadOptions options;
  // The extra byte is the blank line put between the two objects.
  options.read_offset_start = first.size() + 1;
  // Since the second object starts one byte after the end of the first, this sum is the offset of
  // its last byte, the line end after END.
  options.read_offset_end = first.size() + second.size();
  auto g = read("two.vs", options);
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "b");
  EXPECT_EQ(whole(*g).parts.at(0).get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{9, 9, 9}}));
  // A range whose start lies past its end is an error, not an empty read. The same options object
  // is reused with both limits replaced.
  options.read_offset_end = 2;
  options.read_offset_start = 5;
  EXPECT_FALSE(read("two.vs", options));
}

// Writes one broken file per case and checks how its message begins. The cases run from faults in
// the text, over axes that span no grid, to companions of the wrong size and face sets that point
// outside the grid.
TEST(GocadReader, MalformedFilesFailWithTheirMessages) {
  struct Case {
    std::string name;
    std::string text;
    // Compared as a prefix, so a case may stop before a part that depends on the system or on the
    // place of the file, as "Failed to open file: " does.
    std::string want;
  };
  // Gives the alignment, which an s-grid must have, and leaves AXIS_N and POINTS_FILE to the
  // cases, since those are what they vary.
  const std::string sgrid_head = "GOCAD SGrid 1\nHEADER {\nname:s\n}\nPROP_ALIGNMENT POINTS\n";
  // Unit axes from 0 to 1 form a valid box, so a case built on this head fails for the lines it
  // adds and not for its placement.
  const std::string voxet_head =
      "GOCAD Voxet 1\nHEADER {\nname:v\n}\nAXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
      "AXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\n";
  // Some numbers behind the messages: hugestep spans 2e308, past the largest double, so its step
  // is inf; farcorner has the finite step 5e307, yet 1e308 + 2 * 5e307 overflows. Eight values of
  // 4 bytes need 32. A point takes 12 bytes, so 13 bytes are corrupt and 24 are two points. A grid
  // of 2 by 2 by 2 nodes has the single cell 0. A property named "z" is no height, since the name
  // must be "Z". The companions named here must already lie in the fixture directory, as the loop
  // writes just the texts.
  const std::vector<Case> cases = {
      {"empty.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nVRTX 1 0 0 0\nEND\n", "The collection is empty."},
      {"nohead.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nEND\n", "The collection is empty."},
      {"vertex.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nVRTX 1 0 0 0\nTRGL 1 5 1\nEND\n", "Vertexindex 5 not found"},
      {"seg.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nVRTX 1 0 0 0\nSEG 1 1\nEND\n",
       "Invalid record found in TSurf file: a SEG record (a PLine's segment), which a TSurf does not hold (seg.ts, line 6)"},
      {"counts.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nPROPERTIES a b\nESIZES 1\nNO_DATA_VALUES 0 0\nVRTX 1 0 0 0\n",
       "PROPERTIES, ESIZES and NO_DATA_VALUES must have same data-count!"},
      {"less.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nPROPERTIES a b\nESIZES 1 1\nNO_DATA_VALUES 0 0\nVRTX 1 0 0 0 1\n",
       "found VRTX with less properties than PROPERTIES suggests"},
      {"kind.ts", "GOCAD Thing 1\n",
       "The GOCAD object kind \"Thing\" has no reader: the GOCAD readers take TSurf, TSolid, LightTSolid, PLine, VSet, "
       "Voxet, GSurf and SGrid objects (kind.ts, line 1)"},
      {"exp.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nVRTX 1 1e 0 0\n", "invalid syntax: 'Parser with message Digits' "},
      {"noname.ts", "GOCAD TSurf 1\nHEADER {\nk:e\n}\nVRTX 1 0 0 0\n", "no name in header found"},
      {"line.vo", voxet_head + "AXIS_N 10 1 1\nPROPERTY 1 a\n", "One dimensional grids are not yet supported."},
      {"parallel.vo",
       "GOCAD Voxet 1\nHEADER {\nname:v\n}\nAXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 2 0 0\nAXIS_W 0 0 1\n"
       "AXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 10 20 1\nPROPERTY 1 a\n",
       "Parallel vectors are not valid to describe a Grid."},
      {"flat.vo",
       "GOCAD Voxet 1\nHEADER {\nname:v\n}\nAXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
       "AXIS_MIN 0 0 0\nAXIS_MAX 1 0 1\nAXIS_N 2 2 2\nPROPERTY 1 a\n",
       "AXIS_MIN equals AXIS_MAX on the V axis (0): the grid has no extent along it"},
      {"twoaxes.vo", voxet_head + "AXIS_N 10 20\nPROPERTY 1 a\n", "No valid AXIS_N entry found"},
      // Numbers near the largest double: a step, or a corner of the grid, past it.
      {"hugestep.vo",
       "GOCAD Voxet 1\nHEADER {\nname:v\n}\nAXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
       "AXIS_MIN -1e308 0 0\nAXIS_MAX 1e308 1 1\nAXIS_N 2 2 2\nPROPERTY 1 a\n",
       "The U axis of the Voxet is not placed at finite coordinates: AXIS_U (1, 0, 0) from AXIS_MIN -1e+308 to AXIS_MAX "
       "1e+308 in 2 steps gives the step inf and places past the largest double"},
      {"farcorner.vo",
       "GOCAD Voxet 1\nHEADER {\nname:v\n}\nAXIS_O 1e308 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
       "AXIS_MIN 0 0 0\nAXIS_MAX 1e308 1 1\nAXIS_N 2 2 2\nPROPERTY 1 a\n",
       "The U axis of the Voxet is not placed at finite coordinates: AXIS_U (1, 0, 0) from AXIS_MIN 0 to AXIS_MAX 1e+308 "
       "in 2 steps gives the step 5e+307 and places past the largest double"},
      {"noprops.gs",
       "GOCAD GSurf 1\nHEADER {\nname:g\n}\nORIGIN 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
       "AXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 2 2\n",
       "No Property-Headers found"},
      {"prop5.vo",
       voxet_head + "AXIS_N 2 2 2\nPROPERTY 1 a\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 prop_5@@\n",
       "Failed to read property prop_5@@: the file holds 5 bytes, and the 8 values of property a (4 bytes each, from "
       "offset 0) need 32"},
      {"outside.vo",
       voxet_head + "AXIS_N 2 2 2\nPROPERTY 1 a\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 ../x\n",
       "Failed to open file: "},
      {"shortflags.vo",
       voxet_head + "AXIS_N 2 2 2\nFLAGS_ARRAY_LENGTH 12\nFLAGS_BIT_LENGTH 8\nFLAGS_ESIZE 1\nFLAGS_OFFSET 0\n"
                    "FLAGS_FILE flags_10@@\nREGION r 0\nPROPERTY 1 a\n",
       "The region flags file flags_10@@ is too short: expected 12 bytes of flags at offset 0, found 10"},
      {"zeroflags.vo",
       voxet_head + "AXIS_N 2 2 2\nFLAGS_ARRAY_LENGTH 12\nFLAGS_BIT_LENGTH 8\nFLAGS_ESIZE 0\nFLAGS_OFFSET 0\n"
                    "FLAGS_FILE flags_10@@\nREGION r 0\nPROPERTY 1 a\n",
       "Unsupported region flags element size 0: it must lie between 1 and 1048576 bytes"},
      {"noz.gs",
       "GOCAD GSurf 1\nHEADER {\nname:g\n}\nORIGIN 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
       "AXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 2 2\nPROPERTY 1 z\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 heights_z@@\n",
       "GSurf is broken: GSurf is missing height property."},
      {"h6.gs",
       "GOCAD GSurf 1\nHEADER {\nname:g\n}\nORIGIN 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
       "AXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 2 2\nPROPERTY 1 Z\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\nPROP_FILE 1 heights_6@@\n",
       "Failed to read elevation data"},
      {"nopoints.sg", sgrid_head + "AXIS_N 1 1 1\n", "No points file/AXIS_N found for SGrid"},
      {"p13.sg", sgrid_head + "AXIS_N 1 1 1\nPOINTS_FILE points_13@@\n", "Corrupt point file."},
      {"p24.sg", sgrid_head + "AXIS_N 1 1 1\nPOINTS_FILE points_24@@\n",
       "Point file size mismatch for the given sgrid: Expected 1 points, but got 2 points"},
      {"huge.sg", sgrid_head + "AXIS_N 60000 60000 1000\nPOINTS_FILE points_24@@\n",
       "Unsupported sgrid with GridBound { lower: Point { x: 0, y: 0, z: 0 }, upper: Point { x: 60000, y: 60000, z: 1000 } }"},
      {"noalign.sg", "GOCAD SGrid 1\nHEADER {\nname:s\n}\nAXIS_N 1 2 1\nPOINTS_FILE points_24@@\n",
       "SGrid header file should contain PROP_ALIGNMENT but it was not found."},
      {"cell.sg", sgrid_head + "AXIS_N 2 2 2\nPOINTS_FILE points_8@@\nFACE_SET f 1\n3 0+\nEND\n",
       "Face set f names cell 3, which is not one of the 1 cells of the s-grid"},
      {"negcell.sg", sgrid_head + "AXIS_N 2 2 2\nPOINTS_FILE points_8@@\nFACE_SET f 1\n-1 0+\nEND\n",
       "Face set f names cell -1, which is not one of the 1 cells of the s-grid"},
      {"oddface.sg", sgrid_head + "AXIS_N 2 2 2\nPOINTS_FILE points_8@@\nSIDED_FACE_SET f 1\n0 0+ 1\nEND\n",
       "Invalid Split Face:name=f, length=1, data=0 0+ 1\n"},
      {"facenum.sg", sgrid_head + "AXIS_N 2 2 2\nPOINTS_FILE points_8@@\nFACE_SET f 1\n0 3\nEND\n",
       "Invalid Face number: 3"},
  };
  // The file is written immediately before it is read, because names such as flat.vo are used
  // again by another test with other contents.
  for (const auto& c : cases) {
    fixtures().write(c.name, c.text);
    auto g = read(c.name);
    ASSERT_FALSE(g) << c.name;
    // A message shorter than expected is simply compared as it is, since substr cuts at the end of
    // the string and does not throw for position 0.
    EXPECT_EQ(g.error().display().substr(0, c.want.size()), c.want) << c.name << ": " << g.error().full();
  }
}

// The companion here has an ordinary local name, and it is the target of the link that lies
// outside the directory. A check of the name alone would let it through.
TEST(GocadReader, CompanionsLeavingTheInputDirectoryAreRefused) {
  const auto outside = fixtures().path().parent_path() / "kyr-gocad-outside@@";
  {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the read. The length is given explicitly because the text consists of zero bytes, at which a
    // plain string would end.
    std::ofstream(outside, std::ios::binary).write("\0\0\0\0", 4);
  }
  // A link left by an earlier run would make create_symlink throw; removing a path that does not
  // exist is no error.
  std::filesystem::remove(fixtures().path() / "link@@");
  std::filesystem::create_symlink(outside, fixtures().path() / "link@@");
  fixtures().write("link.vo",
                   "GOCAD Voxet 1\nHEADER {\nname:v\n}\nAXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
                   "AXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 1 2 2\nPROPERTY 1 a\nPROP_ESIZE 1 4\nPROP_ETYPE 1 IEEE\n"
                   "PROP_FILE 1 link@@\n");
  auto g = read("link.vo");
  // Deleted before the assertions, so a failing one does not leave a file behind outside the
  // fixture directory.
  std::filesystem::remove(outside);
  ASSERT_FALSE(g);
  // Looks for the reason as well as the failure: the file has 4 bytes where four values of 4 bytes
  // are declared, so a complaint about its size would also be an error, but not the one wanted.
  EXPECT_NE(g.error().display().find("non-local path"), std::string::npos) << g.error().display();
}

TEST(GocadReader, LongBodiesMixingPlainAndOtherLinesReadWhole) {
  // Over 3 MiB of body in which plain lines alternate with lines only the record grammar reads
  // (a word value, a signed id, a comment, CR LF ends), so the buffer is refilled many times in
  // the middle of both kinds.
  std::string text = "GOCAD TSurf 1\nHEADER {\nname:mixed\n}\nZPOSITIVE Elevation\nPROPERTIES a\nESIZES 1\nNO_DATA_VALUES -9\nTFACE\n";
  constexpr int n = 70000;
  // Each id is also the x coordinate, and the value is i % 7. With -9 as the no-data number, none
  // of the values 0 to 6 is taken for missing; the gaps come from the word in every third line.
  for (int i = 1; i <= n; ++i) {
    if (i % 3 == 0) text += "PVRTX " + std::to_string(i) + " " + std::to_string(i) + " 0 1 n/a\r\n";
    else text += "PVRTX " + std::to_string(i) + " " + std::to_string(i) + " 0 1 " + std::to_string(i % 7) + "\n";
    if (i % 1000 == 0) text += "# a comment line\n";
  }
  // A strip over consecutive vertices gives n - 2 triangles. Every fifth one has a plus sign
  // before its first id, which must read as the same number.
  for (int i = 1; i + 2 <= n; ++i)
    text += (i % 5 == 0 ? "TRGL +" : "TRGL ") + std::to_string(i) + " " + std::to_string(i + 1) + " " +
            std::to_string(i + 2) + "\n";
  // The last line has no line end, so the end of the file also has to finish a record.
  text += "END";
  // Guards the purpose of the test: with a smaller n the text might fit in too few buffers, and
  // the test would still pass without refilling in the middle of lines.
  ASSERT_GT(text.size(), std::size_t{3} << 20);
  fixtures().write("mixed.ts", text);
  auto g = read("mixed.ts");
  ASSERT_TRUE(g) << g.error().full();
  const auto& parts = whole(*g).parts;
  ASSERT_EQ(parts.size(), 1u);
  const auto* mesh = parts[0].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->points.size(), std::size_t{n});
  ASSERT_EQ(mesh->primitives.size(), std::size_t{n - 2});
  const auto a = values<PropertyValueType::Float64>(parts[0], 0);
  for (int i = 1; i <= n; ++i) {
    // Walks all vertices, since a line lost or read twice at a buffer edge would shift every later
    // point by one. ASSERT stops at the first difference instead of printing thousands.
    ASSERT_EQ(mesh->points[i - 1], (Point{double(i), 0, 1})) << i;
    ASSERT_EQ(a[i - 1], i % 3 == 0 ? std::nullopt : std::optional<double>(i % 7)) << i;
  }
  // Ids start at 1 and rise by one, so id i is position i - 1 and triangle i must be (i - 1, i, i
  // + 1).
  for (int i = 1; i + 2 <= n; ++i)
    ASSERT_EQ(mesh->primitives[i - 1].vertices,
              (std::array<std::uint64_t, 3>{std::uint64_t(i - 1), std::uint64_t(i), std::uint64_t(i + 1)}))
        << i;
}

// The second vertex line carries a number of 2 MiB of digits, twice the limit for one record. The
// read ends in an error that names the line on which the record starts: four lines of head and one
// vertex come before it.
TEST(GocadReader, ABodyRecordLongerThanTheBufferFails) {
  fixtures().write("long.vs", "GOCAD VSet 1\nHEADER {\nname:l\n}\nVRTX 1 0 0 0\nVRTX 2 0 0 0 " +
                                  std::string(std::size_t{1} << 21, '1') + "\nEND\n");
  auto g = read("long.vs");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().display(), "A record of the GOCAD body is longer than 1 MiB (long.vs, line 6)");
}

// ---- Header preview and region colors ---------------------------------------------------------

TEST(GocadHeader, ColourAttributeIsTheFirstColourValuedColorKey) {
  using kyr_geometry::ObjectAttributeKey;
  using kyr_geometry::ObjectAttributeValue;
  // The first component is alpha, then red, green and blue, so both colours are fully opaque.
  const kyr_geometry::color::Color red{1, 1, 0, 0}, blue{1, 0, 0, 1};
  struct Case {
    const char* what;
    kyr_geometry::AttributeList attributes;
    std::optional<kyr_geometry::color::Color> want;
  };
  // Both the key and the type of the value must fit. In the last case the text under Color is
  // passed over without ending the search, and blue is returned because it comes before red.
  const Case cases[] = {
      {"no attributes", {}, std::nullopt},
      {"a colour under another key", {{ObjectAttributeKey::custom("note"), ObjectAttributeValue::color(red)}}, std::nullopt},
      {"a text under Color", {{ObjectAttributeKey::color(), ObjectAttributeValue::string("red")}}, std::nullopt},
      {"the first colour value wins",
       {{ObjectAttributeKey::color(), ObjectAttributeValue::string("x")},
        {ObjectAttributeKey::color(), ObjectAttributeValue::color(blue)},
        {ObjectAttributeKey::color(), ObjectAttributeValue::color(red)}},
       blue},
  };
  for (const auto& c : cases) EXPECT_EQ(find_color_item(c.attributes), c.want) << c.what;
}

// Takes a file of two objects through the listing of ranges, then the headers and the filter by
// kind, and ends with a file that is cut short and one without objects.
TEST(GocadHeader, ObjectsRangesKindsColoursAndProperties) {
  // This object has CR LF line ends and the next one plain LF, so the byte offsets below also
  // check that the carriage return is counted.
  const std::string a = "GOCAD TSurf 1\r\nHEADER {\r\nname:s\r\n*solid*color:0 1 0\r\nnote:x\r\n}\r\n"
                        "PROPERTIES p q\r\nESIZES 1 1\r\nNO_DATA_VALUES 0 0\r\nPROP_STORAGE_TYPES Float Long\r\n"
                        "VRTX 1 0 0 0\r\nEND\r\n";
  // The line END_ORIGINAL_COORDINATE_SYSTEM begins with END but does not finish the object; the
  // end of the second range would come out too small if it did.
  const std::string b = "GOCAD PLine 1\nHEADER {\nname:l\n*solid*color:1 0 0\n}\nEND_ORIGINAL_COORDINATE_SYSTEM\nEND\n";
  // The junk line takes 5 bytes, hence the first start at 5. The two blank lines account for the +
  // 2 below, and the stray END at the end of the file belongs to no object and adds no range.
  fixtures().write("multi.ts", "junk\n" + a + "\n\n" + b + "END\n");
  auto ranges = split_gocad_objects(fixtures().source(), "multi.ts");
  ASSERT_TRUE(ranges) << ranges.error().full();
  ASSERT_EQ(ranges->size(), 2u);
  // The end is one past the last byte, with the line end of END included, so end minus start is
  // the size of the object.
  EXPECT_EQ((*ranges)[0], (ObjectRange{5, 5 + a.size()}));
  EXPECT_EQ((*ranges)[1].start, 5 + a.size() + 2);
  EXPECT_EQ((*ranges)[1].end, 5 + a.size() + 2 + b.size());

  auto headers = parse_header(fixtures().source(), "multi.ts", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  ASSERT_EQ(headers->size(), 2u);
  const auto& s = (*headers)[0];
  EXPECT_EQ(s.name, "s");
  EXPECT_EQ(s.feature_type, FeatureGeometryType::Tin);
  // The text "0 1 0" gives red, green and blue, and an alpha of 1 is put in front.
  EXPECT_EQ(s.color, (kyr_geometry::color::Color{1, 0, 1, 0}));
  // The storage type Float is reported as Float64 and Long as Int64, paired with the names by
  // position.
  EXPECT_EQ(s.properties, (std::vector<HeaderPropertyDescriptor>{{"p", 0, ParserPropertyType::Float64},
                                                                   {"q", 0, ParserPropertyType::Int64}}));
  // The HEADER block has three entries; the name and the colour are delivered in fields of their
  // own, which leaves one.
  ASSERT_EQ(s.attributes.size(), 1u);
  EXPECT_EQ(s.start, 5);
  EXPECT_EQ((*headers)[1].color, std::nullopt) << "a line takes no solid colour";
  // A map is present even though this surface declares no region. Its name is built from the
  // object's name.
  ASSERT_EQ(s.region_colors.size(), 1u);
  EXPECT_EQ(s.region_colors[0].name, "m_regions_s");

  // One PLine answers to two filters, Profile and MultiLine. A filter that fits no object gives an
  // empty list and not an error.
  for (auto [filter, count] : {std::pair{FeatureGeometryType::Profile, 1u}, {FeatureGeometryType::MultiLine, 1u},
                               {FeatureGeometryType::Tin, 1u}, {FeatureGeometryType::Voxet, 0u}}) {
    auto filtered = parse_header(fixtures().source(), "multi.ts", filter);
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->size(), count) << static_cast<int>(filter);
  }

  // Cuts off the last 5 bytes, which are END with its CR LF, so the object is never finished.
  fixtures().write("open.ts", a.substr(0, a.size() - 5));
  auto open = parse_header(fixtures().source(), "open.ts", FeatureGeometryType::Undefined);
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().display(), "Gocad file ends with incomplete geometry.");
  fixtures().write("none.ts", "nothing here\n");
  // A file with no object in it is not a failure, unlike one whose object lacks its END.
  EXPECT_TRUE(parse_header(fixtures().source(), "none.ts", FeatureGeometryType::Undefined)->empty());
}

TEST(GocadHeader, AnObjectIsListedFromItsOwnBytes) {
  // The second object's END line ("END :x") ends it, though its HEADER block would read the line
  // as a key and value and stay open: the listing reads the object to that line and no further,
  // so the brace after it (outside every object) does not close the block.
  const std::string first = "GOCAD VSet 1\nHEADER {\nname:z\n}\nVRTX 1 0 0 0\nEND\n";
  const std::string open = "GOCAD VSet 1\nHEADER {\nname:a\nEND :x\n";
  const std::string last = "GOCAD VSet 1\nHEADER {\nname:b\n}\nVRTX 1 0 0 0\nEND\n";
  fixtures().write("open_block.vs", first + open + "}\n" + last);
  auto ranges = split_gocad_objects(fixtures().source(), "open_block.vs");
  ASSERT_TRUE(ranges) << ranges.error().full();
  ASSERT_EQ(ranges->size(), 3u);
  // The objects follow each other with nothing between them, so the second starts exactly where
  // the first ends. The brace after it lies in neither range.
  EXPECT_EQ((*ranges)[1], (ObjectRange{first.size(), first.size() + open.size()}));
  auto headers = parse_header(fixtures().source(), "open_block.vs", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  ASSERT_EQ(headers->size(), 3u);
  EXPECT_EQ((*headers)[0].name, "z");
  // The name was read inside the block, but a block that is not closed yields nothing, so even
  // "name:a" is not reported. The object still keeps its place in the list.
  EXPECT_EQ((*headers)[1].name, "") << "the block is closed by no brace of its own";
  EXPECT_EQ((*headers)[2].name, "b");
}

// The preview must describe grids as the reader would deliver them, with the same property names
// and types.
TEST(GocadHeader, GridObjects) {
  auto voxet = parse_header(fixtures().source(), "grid.vo", FeatureGeometryType::Undefined);
  ASSERT_TRUE(voxet) << voxet.error().full();
  EXPECT_EQ(voxet->at(0).properties, (std::vector<HeaderPropertyDescriptor>{{"density", 0, ParserPropertyType::Float32},
                                                                             {"facies", 0, ParserPropertyType::Int64}}));
  auto gsurf = parse_header(fixtures().source(), "heights.gs", FeatureGeometryType::Undefined);
  ASSERT_TRUE(gsurf) << gsurf.error().full();
  // The height property is left out here too, so the preview and the full read agree on the list.
  EXPECT_EQ(gsurf->at(0).properties,
            (std::vector<HeaderPropertyDescriptor>{{"thickness", 0, ParserPropertyType::Float32}}));
  EXPECT_EQ(gsurf->at(0).feature_type, FeatureGeometryType::ElevationGrid);

  // The missing alignment already fails the preview, with the same message as a full read, though
  // no points file is opened for it.
  fixtures().write("nalign.sg", "GOCAD SGrid 1\nHEADER {\nname:s\n}\nAXIS_N 1 1 1\nEND\n");
  auto sgrid = parse_header(fixtures().source(), "nalign.sg", FeatureGeometryType::Undefined);
  ASSERT_FALSE(sgrid);
  EXPECT_EQ(sgrid.error().display(), "SGrid header file should contain PROP_ALIGNMENT but it was not found.");
}

// Region colours come from two places: the REGION lines decide which regions exist and their
// numbers, and the HEADER keys supply the colours.
TEST(GocadHeader, RegionColourMaps) {
  fixtures().write("regions.vo",
                   "GOCAD Voxet 1\nHEADER {\nname:rv\n*regions*b*solid*color:#FF0000\n*regions*c*solid*color:red\n"
                   "*regions*x*solid*color:#00FF00\n*REGIONS*a*solid*color:#0000FF\n}\nREGION b 5\nREGION a 2\n"
                   "REGION c 9\nHEADER {\nname:second\n}\nEND\n"
                   "GOCAD SGrid 1\nHEADER {\nname:sg\n}\nEND\n"
                   "GOCAD Voxet 1\nREGION z 1\nEND\n");
  auto maps = read_region_colormaps(fixtures().source(), "regions.vo", FeatureGeometryType::Voxet);
  ASSERT_TRUE(maps) << maps.error().full();
  // The first voxet has a second HEADER block inside it, which neither adds a map nor replaces the
  // name rv.
  ASSERT_EQ(maps->size(), 1u) << "the s-grid is filtered out; the last voxet has no HEADER";
  const auto& m = maps->front();
  EXPECT_EQ(m.name, "m_regions_rv");
  const kyr_geometry::color::ColorNoAlpha grey{0.8f, 0.8f, 0.8f};
  // Entries are sorted by name, although the file lists b, a, c. Region b gets #FF0000 as (1, 0,
  // 0). Region a falls back to grey because its key is spelled in capitals, and c because "red" is
  // no hex colour. Region x has a colour but no REGION line, so it is absent.
  EXPECT_EQ(m.entries, (std::vector<kyr_geometry::color::ColormapQuantum>{
                           {"a", grey, 2, "a"}, {"b", {1, 0, 0}, 5, "b"}, {"c", grey, 9, "c"}}));
  auto all = read_region_colormaps(fixtures().source(), "regions.vo", FeatureGeometryType::Undefined);
  ASSERT_TRUE(all);
  // Without the filter the s-grid adds its map, though it has no regions. The voxet without a
  // HEADER still adds none.
  EXPECT_EQ(all->size(), 2u);

  // A REGION line with a name but no number is refused.
  fixtures().write("badregion.vo", "GOCAD Voxet 1\nHEADER {\nname:rv\n}\nREGION lonely\nEND\n");
  auto bad = read_region_colormaps(fixtures().source(), "badregion.vo", FeatureGeometryType::Undefined);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Invalid Region entry");
  // A HEADER that is present but holds no name is an error, whereas an object without a HEADER is
  // passed over, as above.
  fixtures().write("noname.vo", "GOCAD Voxet 1\nHEADER {\nk:v\n}\nEND\n");
  auto unnamed = read_region_colormaps(fixtures().source(), "noname.vo", FeatureGeometryType::Undefined);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().display(), "Geometry name not found.");
}

// Settings such as the direction of z and the numbering of vertices must start afresh with each
// object and not carry over from the one before.
TEST(GocadReaderFiles, EachObjectOfAFileIsReadWithItsOwnHeader) {
  auto g = read("two_objects.ts");
  ASSERT_TRUE(g) << g.error().full();
  const auto& parts = whole(*g).parts;
  ASSERT_EQ(parts.size(), 2u);
  const auto* top = parts[0].get_if<kyr_geometry::TriangleMesh>();
  const auto* base = parts[1].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_TRUE(top && base);
  EXPECT_EQ(top->points, (std::vector<Point>{{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}));
  // The second object's ZPOSITIVE Depth turns its depths into elevations.
  EXPECT_EQ(base->points, (std::vector<Point>{{0, 0, -500}, {1, 0, -500}, {0, 1, -510}}));
  // Its ids are its own: they name its vertices, not the first object's.
  EXPECT_EQ(base->primitives.at(0).vertices, (std::array<std::uint64_t, 3>{0, 2, 1}));
  // The second object's values land in its own part, one for each of its three points.
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[1], 0), (std::vector<std::optional<double>>{4, 5, 6}));
}

TEST(GocadReaderFiles, ObjectsWithOtherPropertiesKeepEachObjectsValues) {
  // As OpenGeode writes them: the second object declares other properties, in another order,
  // with other sizes and no-data values.
  fixtures().write("other_properties.ts",
                   "GOCAD TSurf 1\nHEADER {\nname:first\n}\nPROPERTIES a b\nNO_DATA_VALUES -99 -99\nTFACE\n"
                   "VRTX 1 0 0 0 1.5 10\nVRTX 2 1 0 0 -99 11\nVRTX 3 0 1 0 3.5 12\nTRGL 1 2 3\nEND\n"
                   "# the second object\n\nGOCAD TSurf 1\nHEADER {\nname:second\n}\nPROPERTIES c a\nESIZES 1 1\n"
                   "PROPERTY_CLASS_HEADER a {\nkind: x\n}\nTFACE\nVRTX 1 5 5 5 7 8\nVRTX 2 6 5 5 9 -1\nVRTX 3 5 6 5 1 2\n"
                   "TRGL 1 2 3\nEND\n");
  auto g = read("other_properties.ts");
  ASSERT_TRUE(g) << g.error().full();
  // The collection takes the name of the first object.
  EXPECT_EQ(g->common().name, "first");
  const auto& parts = whole(*g).parts;
  ASSERT_EQ(parts.size(), 2u);
  std::vector<std::string> names;
  for (const auto& p : parts[0].common().properties) names.push_back(p.name);
  // The parts share one list of properties: those of the first object in its order, followed by
  // the ones that just appear later. Every part has all three columns, so a column number means
  // the same property throughout.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  using F = std::vector<std::optional<double>>;
  // The first object has no c, the second no b; each keeps its own no-data values.
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[0], 0), (F{1.5, std::nullopt, 3.5}));
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[0], 1), (F{10, 11, 12}));
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[0], 2), (F{std::nullopt, std::nullopt, std::nullopt}));
  // The second object declares c before a, so "7 8" means c = 7 and a = 8. Values are matched by
  // name and not by position. It declares no no-data value, so -1 stays a value, and the -99 of
  // the first object does not apply.
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[1], 0), (F{8, -1, 2}));
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[1], 1), (F{std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(values<PropertyValueType::Float64>(parts[1], 2), (F{7, 9, 1}));
  EXPECT_EQ(parts[1].get_if<kyr_geometry::TriangleMesh>()->points, (std::vector<Point>{{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}));

  // A property stored as integers in one object and as reals in another is real in every part,
  // whichever object comes first.
  const std::string ints = "GOCAD VSet 1\nHEADER {\nname:ints\n}\nPROPERTIES p\nPROP_STORAGE_TYPES Long\n"
                           "VRTX 1 0 0 0 7\nVRTX 2 1 0 0 8\nEND\n";
  const std::string reals = "GOCAD VSet 1\nHEADER {\nname:reals\n}\nPROPERTIES p\nPROP_STORAGE_TYPES Float\n"
                            "VRTX 1 5 5 5 2.5\nEND\n";
  for (const bool integers_first : {true, false}) {
    SCOPED_TRACE(integers_first ? "integers first" : "reals first");
    fixtures().write("mixed_storage.vs", integers_first ? ints + reals : reals + ints);
    auto mixed = read("mixed_storage.vs");
    ASSERT_TRUE(mixed) << mixed.error().full();
    const auto& both = whole(*mixed).parts;
    ASSERT_EQ(both.size(), 2u);
    // The type of a column must be the same in all parts. With the reals second, the integers of
    // the first object can be typed correctly only if the later header is known as well.
    for (const auto& part : both) ASSERT_EQ(part.common().properties.at(0).type(), PropertyValueType::Float64);
    // Parts keep the order of the file, so the position of the integers depends on which object
    // was written first. 7 and 8 arrive as 7.0 and 8.0.
    EXPECT_EQ(values<PropertyValueType::Float64>(both[integers_first ? 0 : 1], 0), (F{7, 8}));
    EXPECT_EQ(values<PropertyValueType::Float64>(both[integers_first ? 1 : 0], 0), (F{2.5}));
  }

  // The further object's header lies megabytes into the file, past several buffers.
  std::string big = "GOCAD TSurf 1\nHEADER {\nname:big\n}\nPROPERTIES a\nTFACE\n";
  // At roughly 27 bytes a line this makes about 2.7 MB before the second object begins.
  for (int i = 1; i <= 100000; ++i) big += fmt::format("VRTX {} {} 0 0 {}\n", i, i, i);
  big += "TRGL 1 2 3\nEND\nGOCAD TSurf 1\nHEADER {\nname:small\n}\nPROPERTIES z\nTFACE\nVRTX 1 0 0 0 7\nVRTX 2 1 0 0 8\n"
         "VRTX 3 0 1 0 9\nTRGL 1 2 3\nEND\n";
  fixtures().write("big_first.ts", big);
  auto b = read("big_first.ts");
  ASSERT_TRUE(b) << b.error().full();
  ASSERT_EQ(whole(*b).parts.size(), 2u);
  // The first part already has a column for z, which is declared only by the object that follows
  // it.
  ASSERT_EQ(whole(*b).parts[0].common().properties.size(), 2u);
  EXPECT_EQ(whole(*b).parts[0].common().properties[1].name, "z");
  EXPECT_EQ(values<PropertyValueType::Float64>(whole(*b).parts[1], 1), (F{7, 8, 9}));
  // The last of the 100000 vertices has its own value, so the column stayed in step with the
  // points across the buffers.
  EXPECT_EQ(values<PropertyValueType::Float64>(whole(*b).parts[0], 0).at(99999), 100000);
}

TEST(GocadReaderFiles, CommentsBeforeTheHeaderKindsInOtherCaseAndSolidModels) {
  // Comment and blank lines before the first line, and the kind as GOCAD writes it.
  fixtures().write("commented.pl", "# exported\n   # by hand\n\nGOCAD Pline 1\nHEADER {\nname:l\n}\nILINE\n"
                                   "VRTX 1 0 0 0\nVRTX 2 1 0 0\nSEG 1 2\nEND\n");
  auto line = read("commented.pl");
  ASSERT_TRUE(line) << line.error().full();
  const auto* l = whole(*line).parts.at(0).get_if<kyr_geometry::LineMesh>();
  // "Pline" is accepted where other files write "PLine", so the kind is compared without regard to
  // case.
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}}));
  // A later failure is still placed at its line.
  fixtures().write("commented_bad.ts", "# one\n# two\nGOCAD TSurf 1\nHEADER {\nname:t\n}\nVRTX 1 0 0 0\nTRGL 1 2 3\nEND\n");
  auto bad = read("commented_bad.ts");
  ASSERT_FALSE(bad);
  ASSERT_TRUE(bad.error().input_location());
  EXPECT_EQ(bad.error().input_location()->line, 8u) << bad.error().display();

  // A light TSolid (SKUA) with a MODEL section: the TFACE blocks of TRGL lines over the solid's
  // vertices describe its boundary surfaces and are no tetrahedra.
  fixtures().write("model.lso", "GOCAD LightTSolid 1\nHEADER {\nname:m\n}\nTVOLUME\nVRTX 1 0 0 0\nVRTX 2 1 0 0\n"
                                "VRTX 3 0 1 0\nVRTX 4 0 0 1\nTETRA 1 2 3 4\n# CTETRA r none none none none\nMODEL\n"
                                "SURFACE fault\nTFACE 1\nKEYVERTICES 1 2 3\nTRGL 1 2 3\nTRGL 1 2 4\nMODEL_REGION r 1 +\nEND\n");
  auto solid = read("model.lso");
  ASSERT_TRUE(solid) << solid.error().full();
  // The TFACE inside the MODEL section opens no further part, though a TFACE in a surface does.
  ASSERT_EQ(whole(*solid).parts.size(), 1u);
  const auto* mesh = whole(*solid).parts[0].get_if<kyr_geometry::TetrahedralMesh>();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->points.size(), 4u);
  // One TETRA line gives one tetrahedron; the two TRGL lines after MODEL add nothing.
  ASSERT_EQ(mesh->primitives.size(), 1u);
}

TEST(GocadReaderFiles, SharedSolidVerticesAndPropertiesWithoutSizesOrNoDataValues) {
  auto solid = read("light_solid.so");
  ASSERT_TRUE(solid) << solid.error().full();
  const auto* mesh = whole(*solid).parts.at(0).get_if<kyr_geometry::TetrahedralMesh>();
  ASSERT_TRUE(mesh);
  // Two tetrahedra refer to eight corners but there are five points, since a vertex shared by both
  // is stored once.
  ASSERT_EQ(mesh->points.size(), 5u);
  EXPECT_EQ(mesh->points[4], (Point{0, 0, 1}));
  ASSERT_EQ(mesh->primitives.size(), 2u);
  // Reuses positions 0, 1 and 2, and adds the fifth vertex as its own corner.
  EXPECT_EQ(mesh->primitives[1].vertices, (std::array<std::uint64_t, 4>{0, 1, 2, 4}));
  EXPECT_EQ(values<PropertyValueType::Float64>(whole(*solid).parts[0], 0),
            (std::vector<std::optional<double>>{2.5, 2.6, 2.7, 2.8, 2.9}));

  // No ZPOSITIVE (z is an elevation), no ESIZES (one component), no NO_DATA_VALUES (no value
  // stands for a missing one).
  auto plain = read("no_defaults.ts");
  ASSERT_TRUE(plain) << plain.error().full();
  const auto& part = whole(*plain).parts.at(0);
  EXPECT_EQ(part.get_if<kyr_geometry::TriangleMesh>()->points, (std::vector<Point>{{0, 0, 5}, {1, 0, 6}, {0, 1, 7}}));
  ASSERT_EQ(part.common().properties.size(), 1u);
  EXPECT_EQ(values<PropertyValueType::Float64>(part, 0), (std::vector<std::optional<double>>{1.5, -99999, 2.5}));
}

TEST(GocadReaderFiles, VoxetValuesInAnAsciiDataFileAreRefusedByName) {
  auto g = read("ascii_data.vo");
  ASSERT_FALSE(g);
  EXPECT_NE(g.error().display().find("ASCII data file ascii_data.txt"), std::string::npos) << g.error().display();
  // The failure is placed at the first line of the voxet and not in the data file, which the
  // message names separately.
  EXPECT_NE(g.error().display().find("(ascii_data.vo, line 1)"), std::string::npos) << g.error().display();
}

// Checks both forms in which a place is given: the text in the message and the line number carried
// by the error.
TEST(GocadReaderFiles, FailuresNameTheFileAndTheLine) {
  const std::string head = "HEADER {\nname:x\n}\n";
  struct Case {
    std::string name, text, message;
    std::uint64_t line;
  };
  const std::vector<Case> cases = {
      {"kind.ts", "GOCAD Foo 1\n" + head, "The GOCAD object kind \"Foo\" has no reader", 1},
      {"commented_kind.wl", "# a well\n\n# written by hand\nGOCAD Well 1\n" + head, "The GOCAD object kind \"Well\" has no reader", 4},
      // A TRGL line outside the MODEL section of a TSolid.
      {"triangle.so", "GOCAD TSolid 1\n" + head + "TVOLUME\nVRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\nTRGL 1 2 3\nEND\n",
       "Invalid record found in TSolid file: a TRGL record (a TSurf's triangle), which a TSolid does not hold", 9},
      {"esize.ts", "GOCAD TSurf 1\n" + head + "PROPERTIES a\nESIZES 300\nVRTX 1 0 0 0 1\nEND\n",
       "value after ESIZE is no unsigned integer", 1},
      {"missing.ts", "GOCAD TSurf 1\n" + head + "VRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\nTRGL 1 2 9\nEND\n",
       "Vertexindex 9 not found", 8},
      {"missing_after_words.ts",
       "GOCAD TSurf 1\n" + head + "VRTX 1 0 0 0\n# note\nVRTX 2 1 0 0\nVRTX 3 0 1 0\nTRGL +1 2 3\nTRGL +1 2 9\nEND\n",
       "Vertexindex 9 not found", 10},
      {"exponent.vs", "GOCAD VSet 1\n" + head + "VRTX 1 0 0 0\nVRTX 2 0 0 1e\nEND\n", "Parser with message Digits", 6},
      {"element.vs", "GOCAD VSet 1\n" + head + "VRTX 1 0 0 0\nSUBVSET\nTRGL 1 1 1\nEND\n",
       "Invalid record found in VSet file", 7},
      {"kinds.ts", "GOCAD TSurf 1\n" + head + "VRTX 1 0 0 0\nEND\nGOCAD PLine 1\n" + head + "VRTX 1 0 0 0\nEND\n",
       "The file's first object is a TSurf and this one a PLine", 7},
      // The vertex ids of an object are its own: a further object names none of the object's
      // before it, whether the id is small or far past the others.
      {"ids_of_before.ts",
       "GOCAD TSurf 1\n" + head + "VRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\nTRGL 1 2 3\nEND\nGOCAD TSurf 1\n" + head +
           "VRTX 1 0 0 0\nVRTX 2 1 0 0\nTRGL 1 2 3\nEND\n",
       "Vertexindex 3 not found", 16},
      {"far_ids_of_before.ts",
       "GOCAD TSurf 1\n" + head + "VRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 9000000 0 1 0\nTRGL 1 2 9000000\nEND\nGOCAD TSurf 1\n" +
           head + "VRTX 1 0 0 0\nVRTX 2 1 0 0\nTRGL 1 2 9000000\nEND\n",
       "Vertexindex 9000000 not found", 16},
      // A further object of no known kind is named as soon as its first line is read, however
      // much of the file follows it.
      {"kind_then_more.ts",
       "GOCAD TSurf 1\n" + head + "VRTX 1 0 0 0\nEND\nGOCAD Well 1\n" + head + "END\n" + [] {
         // Builds 1.5 MiB of comments from lines of 101 bytes, so no single line comes near the 1
         // MiB limit. The long_comment case puts the same amount into one line, and there the
         // limit itself is the fault.
         std::string pad;
         while (pad.size() < (std::size_t{3} << 19)) pad += "#" + std::string(99, 'p') + "\n";
         return pad;
       }(),
       "The GOCAD object kind \"Well\" has no reader", 7},
      {"long_comment.ts",
       "GOCAD TSurf 1\n" + head + "VRTX 1 0 0 0\nVRTX 2 1 0 0\nVRTX 3 0 1 0\nTRGL 1 2 3\nEND\n# " +
           std::string(3 << 19, 'x') + "\n",
       "A comment line between GOCAD objects is longer than 1 MiB", 10},
      // Voxets, GSurfs and s-grids: at the object's first line.
      {"flat.vo",
       "GOCAD Voxet 1\n" + head +
           "AXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\nAXIS_MIN 0 0 0\nAXIS_MAX 1 0 1\nAXIS_N 2 2 2\n"
           "PROPERTY 1 a\nEND\n",
       "AXIS_MIN equals AXIS_MAX on the V axis (0)", 1},
      {"line.vo",
       "GOCAD Voxet 1\n" + head +
           "AXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 10 1 1\n"
           "PROPERTY 1 a\nEND\n",
       "One dimensional grids are not yet supported.", 1},
      {"noz.gs",
       "GOCAD GSurf 1\n" + head +
           "ORIGIN 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\nAXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 2 2\n"
           "PROPERTY 1 q\nEND\n",
       "GSurf is broken: GSurf is missing height property.", 1},
      {"nopoints.sg", "GOCAD SGrid 1\n" + head + "PROP_ALIGNMENT POINTS\nAXIS_N 1 1 1\nEND\n",
       "No points file/AXIS_N found for SGrid", 1},
      {"face.sg", "GOCAD SGrid 1\n" + head + "PROP_ALIGNMENT POINTS\nAXIS_N 2 2 2\nPOINTS_FILE points_8@@\nFACE_SET f 1\n3 0+\nEND\n",
       "Face set f names cell 3, which is not one of the 1 cells of the s-grid", 1},
  };
  for (const auto& c : cases) {
    fixtures().write(c.name, c.text);
    auto g = read(c.name);
    ASSERT_FALSE(g) << c.name;
    // Must agree with the way the reader appends a place to its messages, the file name first and
    // then the line.
    const std::string shown = fmt::format("({}, line {})", c.name, c.line);
    EXPECT_NE(g.error().display().find(c.message), std::string::npos) << c.name << ": " << g.error().display();
    EXPECT_NE(g.error().display().find(shown), std::string::npos) << c.name << ": " << g.error().display();
    // Stops here if the error carries no location, because the next line dereferences it.
    ASSERT_TRUE(g.error().input_location()) << c.name;
    EXPECT_EQ(g.error().input_location()->line, c.line) << c.name;
  }
}

} // namespace
} // namespace kyr_parsers::gocad
