// The legacy VTK writers: whole files byte for byte in both flavours, the data blocks and their
// no-data values, s-grids as hexahedra (split points, dead cells, flag arrays), structured
// points, the BINARY limits, file naming, and VTK's own reader and meshio reading every kind back.

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::paraview {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;
using kyr_testing::Checker;
using namespace std::string_literals;

constexpr std::string_view kColorsAscii =
    "\nSCALARS colors float 1\nLOOKUP_TABLE color_table\n";
constexpr std::string_view kGreyTableAscii = "LOOKUP_TABLE color_table 2\n0.8 0.8 0.8 1\n1 1 1 1\n";

template <PropertyValueType V>
PropertyValues values(std::initializer_list<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

BufferedGeometry point_set(std::string name, std::vector<Point> points, kg::PropertyList props = {}) {
  kg::PointSet ps;
  ps.common.name = std::move(name);
  ps.common.properties = std::move(props);
  ps.points = std::move(points);
  return BufferedGeometry::point_set(std::move(ps));
}

template <typename P>
kg::Mesh<P> mesh(std::string name, std::vector<Point> points, std::vector<P> prims, kg::PropertyList props = {}) {
  kg::Mesh<P> m;
  m.common.name = std::move(name);
  m.common.properties = std::move(props);
  m.points = std::move(points);
  m.primitives = std::move(prims);
  return m;
}

std::string text_of(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

std::string write_memory(BufferedGeometry g, bool binary, bool as_grid = false, bool flags = false) {
  MemoryWriter target;
  const std::string name = g.common().name;
  ParaviewGeometryWriter writer = binary ? ParaviewGeometryWriter(ParaviewBinaryWriter{as_grid, flags})
                                         : ParaviewGeometryWriter(ParaviewWriter{as_grid, flags});
  kg::InMemorySource source(std::move(g));
  auto s = writer.write_file(target, source);
  EXPECT_TRUE(s) << s.error().full();
  return text_of(target, name + ".vtk");
}

std::string header(bool binary, std::string_view dataset) {
  return std::string("# vtk DataFile Version 3.0\nvtk output\n") + (binary ? "BINARY\n" : "ASCII\n") + "DATASET " +
         std::string(dataset) + "\n";
}

std::string be32(std::int32_t v) {
  const auto w = static_cast<std::uint32_t>(v);
  return {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8), static_cast<char>(w)};
}
std::string bef32(float v) { return be32(std::bit_cast<std::int32_t>(v)); }

/// The bytes after `marker` (the first occurrence), `n` of them.
std::string after(const std::string& file, std::string_view marker, std::size_t n) {
  const auto p = file.find(marker);
  if (p == std::string::npos) return "<no " + std::string(marker) + ">";
  return file.substr(p + marker.size(), n);
}

TEST(ParaviewFile, AsciiPointSetIsByteExact) {
  const std::string file = write_memory(point_set("pts", {{0, 0, 0}, {1, 2, 3}}), false);
  EXPECT_EQ(file, header(false, "POLYDATA") + "POINTS 2 float\n0 0 0\n1 2 3\n\nVERTICES 2 4\n1 0\n1 1\n\nPOINT_DATA 2\n" +
                      std::string(kColorsAscii) + "0\n0\n" + std::string(kGreyTableAscii));
}

TEST(ParaviewFile, EmptyPointSetAndEmptyMesh) {
  EXPECT_EQ(write_memory(point_set("none", {}), false),
            header(false, "POLYDATA") + "POINTS 0 float\n\nVERTICES 0 0\n\nPOINT_DATA 0\n" + std::string(kColorsAscii) +
                std::string(kGreyTableAscii));
  EXPECT_EQ(write_memory(BufferedGeometry::tin(mesh<kg::Triangle>("t", {}, {})), false),
            header(false, "UNSTRUCTURED_GRID") + "POINTS 0 float\n\nCELLS 0 0\nCELL_TYPES 0\n\nCELL_DATA 0\n" +
                std::string(kColorsAscii) + std::string(kGreyTableAscii));
  // BINARY: the colour block still has its line feed before the table.
  EXPECT_EQ(write_memory(BufferedGeometry::tin(mesh<kg::Triangle>("t", {}, {})), true),
            header(true, "UNSTRUCTURED_GRID") + "POINTS 0 float\n\nCELLS 0 0\nCELL_TYPES 0\n\nCELL_DATA 0\n" +
                std::string(kColorsAscii) + "\nLOOKUP_TABLE color_table 2\n\xCC\xCC\xCC\xFF\xFF\xFF\xFF\xFF\n");
}

TEST(ParaviewFile, BinaryPointSetRecords) {
  const std::string file = write_memory(point_set("pts", {{0, 0, 0}, {1, 2, 3}}), true);
  ASSERT_EQ(file.rfind(header(true, "POLYDATA"), 0), 0u);
  EXPECT_EQ(after(file, "POINTS 2 float\n", 24),
            bef32(0) + bef32(0) + bef32(0) + bef32(1) + bef32(2) + bef32(3));
  EXPECT_EQ(after(file, "\nVERTICES 2 4\n", 16), be32(1) + be32(0) + be32(1) + be32(1));
  EXPECT_EQ(after(file, "VERTICES 2 4\n", 17).substr(16), "\n");
  // The binary block at the end of the file ends with a line feed too.
  EXPECT_EQ(file.substr(file.size() - 9), "\xCC\xCC\xCC\xFF\xFF\xFF\xFF\xFF\n");
}

TEST(ParaviewFile, TrianglesWithPointAndCellData) {
  kg::PropertyList props;
  props.emplace_back("Rock Type", PropertyAlignment::PointAligned,
                     values<PropertyValueType::Int64>({1, std::nullopt, -3}));
  props.emplace_back("area", PropertyAlignment::CellAligned, values<PropertyValueType::Float64>({0.5}));
  auto tin = mesh<kg::Triangle>("tri", {{0, 0, 0}, {1, 0, -0.0}, {0.25, 1e21, 1e-7}}, {{{0, 1, 2}}}, std::move(props));
  tin.common.attributes.emplace_back(ObjectAttributeKey::color(),
                                     ObjectAttributeValue::color(kg::Color{0.5f, 1.2f, -0.5f, 0.25f}));
  const std::string ascii = write_memory(BufferedGeometry::tin(tin), false);
  // 1e21 and 1e-7 are no 32-bit floats: the points are doubles.
  EXPECT_EQ(ascii, header(false, "UNSTRUCTURED_GRID") +
                       "POINTS 3 double\n0 0 0\n1 0 -0\n0.25 1000000000000000000000 0.0000001\n"
                       "\nCELLS 1 4\n3 0 1 2 \nCELL_TYPES 1\n5\n"
                       "\nPOINT_DATA 3\nSCALARS Rock_Type long\nLOOKUP_TABLE default\n1\n-99999\n-3\n"
                       "\nFIELD FieldData 1\nvtkGhostType 1 3 unsigned_char\n0\n2\n0\n"
                       "\nCELL_DATA 1\nSCALARS area double\nLOOKUP_TABLE default\n0.5\n" +
                       std::string(kColorsAscii) + "0\nLOOKUP_TABLE color_table 2\n1.2 -0.5 0.25 0.5\n1 1 1 1\n");
  const std::string binary = write_memory(BufferedGeometry::tin(tin), true);
  // Every block of binary values ends with a line feed before the next keyword.
  EXPECT_EQ(after(binary, "\nCELLS 1 4\n", 16 + 14), be32(3) + be32(0) + be32(1) + be32(2) + "\nCELL_TYPES 1\n");
  EXPECT_EQ(after(binary, "CELL_TYPES 1\n", 15), be32(5) + "\nPOINT_DATA");
  EXPECT_EQ(after(binary, "SCALARS Rock_Type long\nLOOKUP_TABLE default\n", 24 + 7),
            "\0\0\0\0\0\0\0\x01"s + "\xFF\xFF\xFF\xFF\xFF\xFE\x79\x61"s + "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFD"s +
                "\nFIELD ");
  EXPECT_EQ(after(binary, "vtkGhostType 1 3 unsigned_char\n", 3 + 13), "\0\x02\0"s + "\nCELL_DATA 1\n");
  // Colour bytes: 1.2 limits to 255, -0.5 to 0, 0.25 x 255 truncates to 63, alpha 0.5 to 127.
  EXPECT_EQ(binary.substr(binary.size() - 9), "\xFF\x00\x3F\x7F\xFF\xFF\xFF\xFF\n"s);
}

TEST(ParaviewFile, OnlyCellOrOnlyPointPropertiesAndLineFeeds) {
  kg::PropertyList cell_only;
  cell_only.emplace_back("c", PropertyAlignment::CellAligned, values<PropertyValueType::Float32>({1.5f}));
  const std::string a = write_memory(
      BufferedGeometry::multi_line(mesh<kg::Segment>("l", {{0, 0, 0}, {1, 1, 1}}, {{{0, 1}}}, std::move(cell_only))),
      false);
  EXPECT_EQ(a.find("POINT_DATA"), std::string::npos);
  EXPECT_NE(a.find("CELLS 1 3\n2 0 1 \nCELL_TYPES 1\n3\n\nCELL_DATA 1\nSCALARS c float\n"), std::string::npos);

  kg::PropertyList point_only;
  point_only.emplace_back("p", PropertyAlignment::PointAligned, values<PropertyValueType::Bool>({true, false}));
  const std::string b = write_memory(
      BufferedGeometry::multi_line(mesh<kg::Segment>("l", {{0, 0, 0}, {1, 1, 1}}, {{{0, 1}}}, std::move(point_only))),
      false);
  EXPECT_NE(b.find("\nPOINT_DATA 2\nSCALARS p int\nLOOKUP_TABLE default\n1\n0\n\nCELL_DATA 1\n\nSCALARS colors"),
            std::string::npos);
}

// The no-data values and encodings of every writable value type, in both flavours.
TEST(ParaviewBlocks, ValueTypesAndNoData) {
  struct Case {
    PropertyValues values;
    std::string_view word;
    std::string ascii;
    std::string binary;
  };
  const std::vector<Case> cases = [] {
    std::vector<Case> c;
    c.push_back({values<PropertyValueType::Int64>({std::nullopt, -2}), "long", "-99999\n-2\n",
                 "\xFF\xFF\xFF\xFF\xFF\xFE\x79\x61\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"s});
    // BINARY floats hold NaN, which VTK reads as no value; the others are numbers that the
    // ghost array after them hides (ParaviewReadBack.NoDataIsNoValueToVtk).
    c.push_back({values<PropertyValueType::Float64>({std::nullopt, 2.0}), "double", "-99999.99\n2\n",
                 "\x7F\xF8\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00"s});
    c.push_back({values<PropertyValueType::Float32>({std::nullopt, 0.1f}), "float", "-99999.99\n0.1\n",
                 "\x7F\xC0\x00\x00"s + bef32(0.1f)});
    c.push_back({values<PropertyValueType::Bool>({std::nullopt, true}), "int", "-99999\n1\n",
                 "\xFF\xFE\x79\x61\x00\x00\x00\x01"s});
    return c;
  }();
  for (const auto& c : cases) {
    for (bool binary : {false, true}) {
      kg::PropertyList props;
      props.emplace_back("v", PropertyAlignment::PointAligned, c.values);
      const std::string file = write_memory(point_set("p", {{0, 0, 0}, {1, 1, 1}}, std::move(props)), binary);
      const std::string marker = fmt::format("SCALARS v {}\nLOOKUP_TABLE default\n", c.word);
      const std::string& want = binary ? c.binary : c.ascii;
      EXPECT_EQ(after(file, marker, want.size() + 1), want + "\n") << c.word << (binary ? " binary" : " ascii");
    }
  }
}

TEST(ParaviewBlocks, UnwritableTypeStopsTheWrite) {
  for (auto type : {PropertyValueType::String, PropertyValueType::VecFloat64, PropertyValueType::Timestamp}) {
    kg::PropertyList props;
    props.emplace_back("ok", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1}));
    props.emplace_back("bad", PropertyAlignment::PointAligned, PropertyValues::empty(type));
    MemoryWriter target;
    ParaviewGeometryWriter writer(ParaviewWriter{});
    kg::InMemorySource source(point_set("p", {{0, 0, 0}}, std::move(props)));
    auto s = writer.write_file(target, source);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "not implemented: Strings and vectoried properties not implemented for Vtk.");
    // What came before stays; nothing follows the refused property.
    const std::string file = text_of(target, "p.vtk");
    EXPECT_TRUE(file.ends_with("SCALARS ok long\nLOOKUP_TABLE default\n1\n")) << file;
  }
}

/// A 3 x 2 x 2 node s-grid (two cells along u) at integer positions.
kg::SGrid small_sgrid() {
  kg::SGrid s;
  s.common.name = "sg";
  s.bounds = {{0, 0, 0}, {3, 2, 2}};
  for (std::int64_t w = 0; w < 2; ++w)
    for (std::int64_t v = 0; v < 2; ++v)
      for (std::int64_t u = 0; u < 3; ++u) s.points.push_back({double(u), double(v), double(w)});
  return s;
}

void set_flags(kg::SGrid& s, const std::vector<std::uint32_t>& words) {
  s.node_flags = kg::NodeFlags{kg::NodeFlags::bytes_from_words(words), 4};
}

TEST(ParaviewSGrid, HexahedraWithSplitPointAndMaskedProperty) {
  kg::SGrid s = small_sgrid();
  // Node 1 (u=1, v=0, w=0) has a copy used by the second cell (the node is that cell's corner 0):
  // and a second entry at the same position for the first cell's view (corner 1).
  kg::FullSplitNode split;
  split.vertex_index = 1;
  split.shifted_cells[0] = true;
  split.destination = {1, 0, -0.5};
  s.split_nodes.push(split);
  kg::FullSplitNode same = split;
  same.vertex_index = 4; // node (1, 1, 0) moves to the same position: one extra point only
  same.shifted_cells = {};
  same.shifted_cells[2] = true; // the second cell sees node 4 at its (u, v+1) corner
  s.split_nodes.push(same);
  s.common.properties.emplace_back("poro", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Float64>({0.1, 0.2, 0.3}));
  const std::string file = write_memory(BufferedGeometry::sgrid(s), false, true);
  EXPECT_EQ(file, header(false, "UNSTRUCTURED_GRID") +
                      "\nCELLS 2 18\n8 0 1 4 3 6 7 10 9 \n8 12 2 5 12 7 8 11 10 \n"
                      "\nCELL_TYPES 2\n12\n12\nPOINTS 13 float\n"
                      "0 0 0\n1 0 0\n2 0 0\n0 1 0\n1 1 0\n2 1 0\n0 0 1\n1 0 1\n2 0 1\n0 1 1\n1 1 1\n2 1 1\n1 0 -0.5\n"
                      "\nCELL_DATA 2\nSCALARS poro double\nLOOKUP_TABLE default\n0.1\n0.2\n" +
                      std::string(kColorsAscii) + "0\n0\n" + std::string(kGreyTableAscii));
}

TEST(ParaviewSGrid, ASplitPointThatAFloatRoundsMakesThePointsDoubles) {
  // The grid's nodes all fit a float; the copy of node 1 lies at a depth a float rounds.
  kg::SGrid s = small_sgrid();
  kg::FullSplitNode split;
  split.vertex_index = 1;
  split.shifted_cells[0] = true;
  split.destination = {1, 0, 6780020.25};
  s.split_nodes.push(split);
  const std::string file = write_memory(BufferedGeometry::sgrid(s), false, true);
  EXPECT_NE(file.find("\nPOINTS 13 double\n0 0 0\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\n2 1 1\n1 0 6780020.25\n\nCELL_DATA 2\n"), std::string::npos) << file;
}

TEST(ParaviewSGrid, DeadCellsAndFlagArrays) {
  kg::SGrid s = small_sgrid();
  std::vector<std::uint32_t> words(12, 0);
  words[0] = 1u << 23;                        // the first cell is dead
  words[1] = (1u << 27) | (1u << 6) | (1u << 30); // a dead node; bits 6 and 30 are never written
  words[2] = 1u << 24;                        // on the upper u face: no cell value
  set_flags(s, words);
  s.common.properties.emplace_back("c", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({7, 8, 9}));
  const std::string plain = write_memory(BufferedGeometry::sgrid(s), false, true);
  EXPECT_NE(plain.find("\nCELLS 1 9\n8 1 2 5 4 7 8 11 10 \n"), std::string::npos);
  EXPECT_NE(plain.find("SCALARS c long\nLOOKUP_TABLE default\n8\n\nSCALARS colors"), std::string::npos);
  EXPECT_EQ(plain.find("DEAD_CELL"), std::string::npos);

  const std::string flagged = write_memory(BufferedGeometry::sgrid(s), false, true, true);
  EXPECT_NE(flagged.find("SCALARS DEAD_CELL int\nLOOKUP_TABLE default\n0\nSCALARS DEAD_CELL_U_BORDER int\n"
                         "LOOKUP_TABLE default\n0\n"),
            std::string::npos);
  // Between the last cell array and the first node array: the colour block and POINT_DATA.
  EXPECT_NE(flagged.find("SCALARS DEAD_CELL_W_BORDER int\nLOOKUP_TABLE default\n0\n" + std::string(kColorsAscii) +
                         "0\n" + std::string(kGreyTableAscii) + "POINT_DATA 12\nSCALARS NEXT_U_MASK int\n"),
            std::string::npos);
  EXPECT_NE(flagged.find("SCALARS DEAD_NODE int\nLOOKUP_TABLE default\n0\n1\n0\n0\n"), std::string::npos);
  EXPECT_NE(flagged.find("SCALARS UNINITIALIZED_MASK int\nLOOKUP_TABLE default\n0\n0\n0\n"), std::string::npos);
  std::size_t arrays = 0;
  for (auto p = flagged.find("SCALARS "); p != std::string::npos; p = flagged.find("SCALARS ", p + 1)) ++arrays;
  EXPECT_EQ(arrays, 1u + 4u + 1u + 22u); // property, cell flags, colours, node flags
}

TEST(ParaviewSGrid, SplitPointsAreNoDataInNodeFlags) {
  kg::SGrid s = small_sgrid();
  set_flags(s, std::vector<std::uint32_t>(12, 1u)); // NEXT_U_MASK everywhere
  kg::FullSplitNode split;
  split.vertex_index = 1;
  split.shifted_cells[0] = true;
  split.destination = {9, 9, 9};
  s.split_nodes.push(split);
  const std::string file = write_memory(BufferedGeometry::sgrid(s), false, true, true);
  EXPECT_NE(file.find("POINT_DATA 13\nSCALARS NEXT_U_MASK int\n"), std::string::npos);
  const std::string marker = "SCALARS NEXT_U_MASK int\nLOOKUP_TABLE default\n";
  std::string want;
  for (int i = 0; i < 12; ++i) want += "1\n";
  want += "-99999\n";
  EXPECT_EQ(after(file, marker, want.size()), want);
}

TEST(ParaviewSGrid, WithoutGridOptionAsTetrahedra) {
  const std::string file = write_memory(BufferedGeometry::sgrid(small_sgrid()), false, false);
  ASSERT_EQ(file.rfind(header(false, "UNSTRUCTURED_GRID") + "POINTS ", 0), 0u);
  EXPECT_NE(file.find("\nCELL_TYPES "), std::string::npos);
  EXPECT_NE(file.find("\n10\n"), std::string::npos);
  EXPECT_EQ(file.find("\n12\n"), std::string::npos);
}

// A grid whose v lies along +z and w along -y is written along +x, +y and +z: w's cells turned
// round (its index range -2 to -1), each value at its place, the centre of its cell: ORIGIN is
// the first cell's corner, half a spacing before the first value.
TEST(ParaviewStructuredPoints, OriginSpacingAndCellData) {
  kg::GridOrientation o{{2, 0, 0}, {0, 0, 3}, {0, -1, 0}};
  kg::PropertyList props;
  props.emplace_back("amp", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>({1, 2, 3, 4}));
  auto grid = kg::regular_grid_new("vox", std::move(props), {}, Point{100, 200, 300}, false, std::nullopt, {},
                                   kg::GridBound{{1, 0, 2}, {3, 2, 3}}, o);
  for (auto make : {&BufferedGeometry::voxet, &BufferedGeometry::segy3d}) {
    EXPECT_EQ(write_memory(make(grid), false),
              header(false, "STRUCTURED_POINTS") +
                  "DIMENSIONS 3 2 3\nORIGIN 101 197.5 298.5\nSPACING 2 1 3\nCELL_DATA 4\n"
                  "SCALARS amp float\nLOOKUP_TABLE default\n1\n2\n3\n4\n");
  }
}

TEST(ParaviewFile, BinaryRefusesIndicesBeyond32Bits) {
  const auto big = std::uint64_t{1} << 31;
  auto tin = mesh<kg::Triangle>("t", {{0, 0, 0}}, {{{0, 0, big}}});
  MemoryWriter target;
  ParaviewGeometryWriter writer(ParaviewBinaryWriter{});
  kg::InMemorySource source(BufferedGeometry::tin(tin));
  auto s = writer.write_file(target, source);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().display().find("32-bit"), std::string::npos) << s.error().display();
  // ASCII has no such limit.
  EXPECT_NE(write_memory(BufferedGeometry::tin(tin), false).find("3 0 0 2147483648 \n"), std::string::npos);
}

TEST(ParaviewFile, NamesCollectionsAndRegistry) {
  MemoryWriter target;
  target.reserve_name("Fault.vtk");
  auto writer = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi{writer_options::VtkBin{true}});
  ASSERT_TRUE(writer);
  EXPECT_EQ((*writer)->debug_text(),
            "ParaviewBinaryWriter { write_sgrid_as_grid: true, write_sgrid_flags_as_property: false }");
  kg::InMemorySource one(point_set("Fault", {{1, 1, 1}}));
  ASSERT_TRUE((*writer)->write_file(target, one));
  EXPECT_NE(target.content("Fault_1.vtk"), nullptr);

  kg::SubdividedGeometry col;
  col.common.name = "both";
  col.parts.push_back(point_set("a", {{0, 0, 0}}));
  col.parts.push_back(point_set("b", {{1, 1, 1}, {2, 2, 2}}));
  const std::string file = write_memory(BufferedGeometry::collection(std::move(col)), false);
  EXPECT_NE(file.find("DATASET POLYDATA\nPOINTS 3 float\n"), std::string::npos);

  auto ascii = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi{writer_options::VtkAscii{false}});
  ASSERT_TRUE(ascii);
  EXPECT_EQ((*ascii)->debug_text(), "ParaviewWriter { write_sgrid_as_grid: false, write_sgrid_flags_as_property: false }");
  MemoryWriter empty_target;
  kg::SubdividedGeometry none;
  none.common.name = "none";
  kg::InMemorySource empty(BufferedGeometry::collection(std::move(none)));
  auto refused = (*ascii)->write_file(empty_target, empty);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(empty_target.written_files().empty());
}

// ---- VTK's own reader and meshio read every kind back ----

struct ReadBack {
  std::string name;
  BufferedGeometry geometry;
  bool as_grid = false;
  std::string vtk_type;
  std::size_t points;
  std::vector<nlohmann::json> cells; // [type, [ids]]
  std::vector<std::string> point_arrays;
  std::vector<std::string> cell_arrays;
  bool meshio = true;
};

std::vector<ReadBack> read_back_cases() {
  std::vector<ReadBack> out;
  {
    kg::PropertyList p;
    p.emplace_back("depth m", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1.5, std::nullopt}));
    p.emplace_back("skipped", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({1}));
    // meshio's legacy reader has no POLYDATA.
    out.push_back({"points", point_set("points", {{600000.5, 5400000.25, -12.5}, {1, 2, 3}}, std::move(p)), false,
                   "vtkPolyData", 2, {{1, {0}}, {1, {1}}}, {"depth_m", "colors"}, {}, false});
  }
  {
    kg::PropertyList p;
    p.emplace_back("id", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({4, 5}));
    out.push_back({"lines", BufferedGeometry::multi_line(mesh<kg::Segment>(
                                "lines", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{{0, 1}}, {{1, 2}}}, std::move(p))),
                   false, "vtkUnstructuredGrid", 3, {{3, {0, 1}}, {3, {1, 2}}}, {}, {"id", "colors"}});
  }
  {
    kg::PropertyList p;
    p.emplace_back("z", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>({0, 1, std::nullopt}));
    p.emplace_back("ok", PropertyAlignment::CellAligned, values<PropertyValueType::Bool>({true}));
    out.push_back({"tin", BufferedGeometry::tin(mesh<kg::Triangle>("tin", {{0, 0, 0}, {1, 0, 1}, {0, 1, -1}},
                                                                    {{{0, 1, 2}}}, std::move(p))),
                   false, "vtkUnstructuredGrid", 3, {{5, {0, 1, 2}}}, {"z"}, {"ok", "colors"}});
  }
  out.push_back({"tet", BufferedGeometry::tetrahedral(mesh<kg::Tetrahedron>(
                           "tet", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{{0, 1, 2, 3}}})),
                 false, "vtkUnstructuredGrid", 4, {{10, {0, 1, 2, 3}}}, {}, {"colors"}});
  {
    kg::SGrid s = small_sgrid();
    s.common.name = "hex";
    kg::FullSplitNode split;
    split.vertex_index = 1;
    split.shifted_cells[0] = true;
    split.destination = {1, 0, -0.5};
    s.split_nodes.push(split);
    s.common.properties.emplace_back("perm", PropertyAlignment::CellAligned,
                                     values<PropertyValueType::Float64>({10, 20}));
    out.push_back({"hex", BufferedGeometry::sgrid(std::move(s)), true, "vtkUnstructuredGrid", 13,
                   {{12, {0, 1, 4, 3, 6, 7, 10, 9}}, {12, {12, 2, 5, 4, 7, 8, 11, 10}}}, {}, {"perm", "colors"}});
  }
  {
    kg::PropertyList p;
    p.emplace_back("amp", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>({1, 2}));
    auto grid = kg::regular_grid_new("vox", std::move(p), {}, Point{10, 20, 30}, false, std::nullopt, {},
                                     kg::GridBound{{0, 0, 0}, {2, 1, 1}}, kg::GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    out.push_back({"vox", BufferedGeometry::voxet(std::move(grid)), false, "vtkStructuredPoints", 0, {}, {},
                   {"amp"}});
  }
  return out;
}

nlohmann::json summary(Checker c, const std::filesystem::path& file) {
  const auto run = kyr_testing::run_checker(c, file);
  EXPECT_TRUE(run.ok()) << kyr_testing::checker_name(c) << " refused " << file << ":\n" << run.output;
  if (!run.ok()) return {};
  return nlohmann::json::parse(run.output);
}

/// The summary as VTK's filters see it: a value whose element the section's ghost array hides
/// is no value ("NaN", as a BINARY file holds it), and the ghost array no data array (the colour
/// block, which holds no values of the geometry, is left as it is).
nlohmann::json as_vtk_sees(nlohmann::json s) {
  for (const char* key : {"point_data", "cell_data"}) {
    auto& section = s[key];
    if (!section.contains("vtkGhostType")) continue;
    const int bit = std::string_view(key) == "point_data" ? kVtkHiddenPoint : kVtkHiddenCell;
    const auto ghosts = section["vtkGhostType"];
    section.erase("vtkGhostType");
    for (auto& [name, values] : section.items())
      for (std::size_t i = 0; name != "colors" && i < values.size() && i < ghosts.size(); ++i)
        if ((ghosts[i].get<int>() & bit) != 0) values[i] = "NaN";
  }
  return s;
}

TEST(ParaviewReadBack, VtkAndMeshioReadEveryKindInBothFlavours) {
  testing_support::TempDir dir;
  for (auto& c : read_back_cases()) {
    nlohmann::json flavours[2];
    for (bool binary : {false, true}) {
      const auto sub = dir.path() / (c.name + (binary ? "_bin" : "_ascii"));
      FileWriter target(sub);
      ParaviewGeometryWriter writer = binary ? ParaviewGeometryWriter(ParaviewBinaryWriter{c.as_grid, false})
                                             : ParaviewGeometryWriter(ParaviewWriter{c.as_grid, false});
      kg::InMemorySource source(c.geometry);
      ASSERT_TRUE(writer.write_file(target, source));
      ASSERT_TRUE(target.finish());
      const auto file = sub / (c.name + ".vtk");
      SCOPED_TRACE(file.string());
      const nlohmann::json raw = summary(Checker::VtkDataSetReader, file);
      ASSERT_FALSE(raw.is_null());
      const nlohmann::json s = as_vtk_sees(raw);
      EXPECT_EQ(s["type"], c.vtk_type);
      if (c.vtk_type == "vtkStructuredPoints") {
        EXPECT_EQ(s["dimensions"], nlohmann::json({3, 2, 2}));
        // The first cell's corner: its centre, the first value's place, is the grid's origin.
        EXPECT_EQ(s["origin"], nlohmann::json({9.5, 19.5, 29.5}));
        EXPECT_EQ(s["cell_data"]["amp"], nlohmann::json({1.0, 2.0}));
      } else {
        EXPECT_EQ(s["points"].size(), c.points);
        EXPECT_EQ(s["cells"], nlohmann::json(c.cells));
        for (const auto& a : c.point_arrays) EXPECT_TRUE(s["point_data"].contains(a)) << a << " " << s.dump();
        for (const auto& a : c.cell_arrays) EXPECT_TRUE(s["cell_data"].contains(a)) << a << " " << s.dump();
        EXPECT_EQ(s["point_data"].size(), c.point_arrays.size()) << s.dump();
        EXPECT_EQ(s["cell_data"].size(), c.cell_arrays.size()) << s.dump();
      }
      flavours[binary] = s;
      // meshio reads the sections line by line: it needs the line feed after every block of
      // binary values, which VTK's own reader does without. It reads a lookup table's entries
      // as text in either flavour, so a BINARY colour table (bytes, as VTK reads them) it cannot
      // take: in BINARY it reads the file up to the colour block, every other block included.
      if (c.meshio) {
        std::filesystem::path read = file;
        if (binary) {
          const std::string bytes = kyr_testing::read_file(file);
          const auto colours = bytes.find("\nSCALARS colors float 1\n");
          if (colours != std::string::npos) {
            read = sub / (c.name + "_without_colours.vtk");
            kyr_testing::write_file(read, bytes.substr(0, colours + 1)); // with the block's line feed
          }
        }
        const nlohmann::json m = summary(Checker::Meshio, read);
        ASSERT_FALSE(m.is_null());
        if (c.vtk_type == "vtkStructuredPoints") {
          EXPECT_EQ(m["points"].size(), 12u);
          EXPECT_EQ(m["points"][0], nlohmann::json({9.5, 19.5, 29.5}));
          EXPECT_EQ(m["cell_data"]["amp"], nlohmann::json({1.0, 2.0}));
          continue;
        }
        EXPECT_EQ(m["points"], s["points"]);
        EXPECT_EQ(m["cells"], s["cells"]);
        for (const auto& a : c.cell_arrays) {
          if (read == file || a != "colors") {
            EXPECT_EQ(m["cell_data"][a], raw["cell_data"][a]) << a;
          }
        }
        for (const auto& a : c.point_arrays) {
          if (read == file || a != "colors") {
            EXPECT_EQ(m["point_data"][a], raw["point_data"][a]) << a;
          }
        }
      }
    }
    EXPECT_EQ(flavours[0], flavours[1]) << c.name << ": ASCII and BINARY differ";
  }
}

// A grid goes out at the places it came in with, whichever way its axes point: VTK's reader
// (python3-vtk9) finds every value at its place (origin + index x step) as the centre of a cell,
// position by position, for axes
// descending (y = 40, 20, 0 as a netCDF file gives them), all three descending, and lying along
// other world axes.
TEST(ParaviewReadBack, GridsOfEveryAxisDirectionComeBackAtTheirPlaces) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    kg::GridOrientation o;
  };
  const Case cases[] = {
      {"descending_y", {{10, 0, 0}, {0, -20, 0}, {0, 0, 5}}},
      {"all_descending", {{-10, 0, 0}, {0, -20, 0}, {0, 0, -5}}},
      {"along_other_axes", {{0, 0, -5}, {10, 0, 0}, {0, 20, 0}}},
  };
  for (const Case& c : cases) {
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (binary ? " BINARY" : " ASCII"));
      const kg::GridBound bounds{{1, -2, 0}, {4, 0, 2}}; // 3 x 2 x 2 cells
      auto amp = PropertyValues::empty(PropertyValueType::Float64);
      for (int i = 0; i < 12; ++i) amp.as<PropertyValueType::Float64>().push(100.0 + i);
      kg::PropertyList props;
      props.emplace_back("amp", PropertyAlignment::CellAligned, std::move(amp));
      const Point origin{1000, 2000, -300};
      auto grid = kg::regular_grid_new(c.name, std::move(props), {}, origin, false, std::nullopt, {}, bounds, c.o);
      const auto sub = dir.path() / (std::string(c.name) + (binary ? "_bin" : "_ascii"));
      FileWriter target(sub);
      ParaviewGeometryWriter writer = binary ? ParaviewGeometryWriter(ParaviewBinaryWriter{}) : ParaviewGeometryWriter(ParaviewWriter{});
      kg::InMemorySource source(BufferedGeometry::voxet(grid));
      ASSERT_TRUE(writer.write_file(target, source));
      ASSERT_TRUE(target.finish());
      const nlohmann::json s = summary(Checker::VtkDataSetReader, sub / (std::string(c.name) + ".vtk"));
      ASSERT_FALSE(s.is_null());
      const auto dims = s["dimensions"].get<std::vector<int>>();
      const auto o = s["origin"].get<std::vector<double>>();
      const auto d = s["spacing"].get<std::vector<double>>();
      const auto values = s["cell_data"]["amp"].get<std::vector<double>>();
      ASSERT_EQ(values.size(), 12u);
      for (double step : d) EXPECT_GT(step, 0);
      // Each value of ours at its place, origin + index x step: the centre of a cell of VTK's,
      // found by its index along x, y and z.
      std::size_t n = 0;
      for (std::int64_t k = bounds.lower.z; k < bounds.upper.z; ++k)
        for (std::int64_t j = bounds.lower.y; j < bounds.upper.y; ++j)
          for (std::int64_t i = bounds.lower.x; i < bounds.upper.x; ++i, ++n) {
            const Point centre = kg::grid_local_to_world(origin, c.o, {double(i), double(j), double(k)});
            const double at[3] = {centre.x, centre.y, centre.z};
            int index[3];
            for (int a = 0; a < 3; ++a) {
              const double f = (at[a] - o[a]) / d[a] - 0.5;
              index[a] = static_cast<int>(std::lround(f));
              EXPECT_NEAR(f, index[a], 1e-9) << "cell " << n << " axis " << a;
              ASSERT_GE(index[a], 0);
              ASSERT_LT(index[a], dims[a] - 1);
            }
            const std::size_t cell = index[0] + (dims[0] - 1) * (index[1] + (dims[1] - 1) * index[2]);
            EXPECT_EQ(values[cell], 100.0 + static_cast<double>(n)) << "cell " << n;
          }
    }
  }
}

// A grid turned against x, y and z (a turned survey or voxet) is no structured points: it is
// written as the structured grid of its cells' corners, and VTK finds every value at its place,
// the centre of its cell, in both flavours.
TEST(ParaviewReadBack, TurnedGridsAreStructuredGridsWithTheirCellsInPlace) {
  testing_support::TempDir dir;
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  const kg::GridOrientation turns[] = {
      {{25 * c30, 25 * s30, 0}, {-12.5 * s30, 12.5 * c30, 0}, {0, 0, -4}},
      // A tilted w as well (a turned GOCAD voxet), at UTM coordinates.
      {{10, 0, 1}, {0, 20, 0}, {-1, 0, 5}},
  };
  int t = 0;
  for (const auto& o : turns) {
    for (bool binary : {false, true}) {
      const std::string name = fmt::format("turned{}", t);
      SCOPED_TRACE(name + (binary ? " BINARY" : " ASCII"));
      const kg::GridBound bounds{{2, 0, -1}, {5, 2, 1}}; // 3 x 2 x 2 cells
      auto amp = PropertyValues::empty(PropertyValueType::Float64);
      for (int i = 0; i < 12; ++i) amp.as<PropertyValueType::Float64>().push(100.0 + i);
      kg::PropertyList props;
      props.emplace_back("amp", PropertyAlignment::CellAligned, std::move(amp));
      const Point origin{605123.25, 6078123.5, -300};
      auto grid = kg::regular_grid_new(name, std::move(props), {}, origin, false, std::nullopt, {}, bounds, o);
      const auto sub = dir.path() / (name + (binary ? "_bin" : "_ascii"));
      FileWriter target(sub);
      ParaviewGeometryWriter writer = binary ? ParaviewGeometryWriter(ParaviewBinaryWriter{}) : ParaviewGeometryWriter(ParaviewWriter{});
      kg::InMemorySource source(BufferedGeometry::voxet(grid));
      ::testing_support::LogCapture log("kyr_writers=warn");
      ASSERT_TRUE(writer.write_file(target, source));
      ASSERT_TRUE(target.finish());
      EXPECT_EQ(log.count("turned against"), 0u);
      const nlohmann::json s = summary(Checker::VtkDataSetReader, sub / (name + ".vtk"));
      ASSERT_FALSE(s.is_null());
      ASSERT_EQ(s["type"], "vtkStructuredGrid");
      const auto values = s["cell_data"]["amp"].get<std::vector<double>>();
      ASSERT_EQ(values.size(), 12u);
      ASSERT_EQ(s["cells"].size(), 12u);
      std::size_t n = 0;
      for (std::int64_t k = bounds.lower.z; k < bounds.upper.z; ++k)
        for (std::int64_t j = bounds.lower.y; j < bounds.upper.y; ++j)
          for (std::int64_t i = bounds.lower.x; i < bounds.upper.x; ++i, ++n) {
            const Point want = kg::grid_local_to_world(origin, o, {double(i), double(j), double(k)});
            // VTK's cell n: the mean of its eight corners.
            double centre[3] = {0, 0, 0};
            for (const auto& id : s["cells"][n][1])
              for (int a = 0; a < 3; ++a) centre[a] += s["points"][id.get<std::size_t>()][a].get<double>() / 8;
            EXPECT_NEAR(centre[0], want.x, 1e-6) << "cell " << n;
            EXPECT_NEAR(centre[1], want.y, 1e-6) << "cell " << n;
            EXPECT_NEAR(centre[2], want.z, 1e-6) << "cell " << n;
            EXPECT_EQ(values[n], 100.0 + static_cast<double>(n)) << "cell " << n;
          }
    }
    ++t;
  }
}

/// Whether VTK takes value `i` of `array` in a section of the summary for no value: NaN, or its
/// element hidden by the section's ghost array.
bool no_value_to_vtk(const nlohmann::json& section, const std::string& array, std::size_t i, bool on_points) {
  if (section[array][i] == "NaN") return true;
  if (!section.contains("vtkGhostType")) return false;
  const int bit = on_points ? kVtkHiddenPoint : kVtkHiddenCell;
  return (section["vtkGhostType"][i].get<int>() & bit) != 0;
}

// A value a geometry does not hold is no value to VTK and ParaView in every kind, type and
// flavour: NaN in BINARY floats, else its element hidden in "vtkGhostType" (VTK's ASCII reader
// stops at a "nan" token); present values are read as they are, and no element whose values are
// all present is hidden.
TEST(ParaviewReadBack, NoDataIsNoValueToVtk) {
  testing_support::TempDir dir;
  const auto props = [](PropertyAlignment a) {
    kg::PropertyList p;
    p.emplace_back("f64", a, values<PropertyValueType::Float64>({1.5, std::nullopt, 3.5, 4.5}));
    p.emplace_back("f32", a, values<PropertyValueType::Float32>({std::nullopt, 2, 3, 4}));
    p.emplace_back("i64", a, values<PropertyValueType::Int64>({1, 2, std::nullopt, 4}));
    p.emplace_back("ok", a, values<PropertyValueType::Bool>({true, false, true, true}));
    return p;
  };
  struct Case {
    BufferedGeometry geometry;
    bool on_points;
  };
  const kg::GridOrientation along{{10, 0, 0}, {0, 20, 0}, {0, 0, 5}};
  const kg::GridOrientation turned{{8, 6, 0}, {-6, 8, 0}, {0, 0, 5}};
  std::vector<Case> cases;
  cases.push_back({point_set("points", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, props(PropertyAlignment::PointAligned)),
                   true});
  cases.push_back({BufferedGeometry::tin(mesh<kg::Triangle>("tin", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                                           {{{0, 1, 2}}, {{1, 3, 2}}, {{0, 1, 3}}, {{0, 3, 2}}},
                                                           props(PropertyAlignment::CellAligned))),
                   false});
  cases.push_back({BufferedGeometry::tin(mesh<kg::Triangle>("tin_points", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                                           {{{0, 1, 2}}, {{1, 3, 2}}},
                                                           props(PropertyAlignment::PointAligned))),
                   true});
  cases.push_back({BufferedGeometry::voxet(kg::regular_grid_new("vox", props(PropertyAlignment::CellAligned), {},
                                                                Point{500000, 6000000, 0}, false, std::nullopt, {},
                                                                kg::GridBound{{0, 0, 0}, {2, 2, 1}}, along)),
                   false});
  cases.push_back({BufferedGeometry::voxet(kg::regular_grid_new("vox_turned", props(PropertyAlignment::CellAligned), {},
                                                                Point{500000, 6000000, 0}, false, std::nullopt, {},
                                                                kg::GridBound{{0, 0, 0}, {2, 2, 1}}, turned)),
                   false});
  for (const auto& c : cases) {
    const kg::PropertyList& list = c.geometry.common().properties;
    for (bool binary : {false, true}) {
      const std::string name = c.geometry.common().name;
      SCOPED_TRACE(name + (binary ? " BINARY" : " ASCII"));
      const auto sub = dir.path() / (name + (binary ? "_bin" : "_ascii"));
      FileWriter target(sub);
      ParaviewGeometryWriter writer = binary ? ParaviewGeometryWriter(ParaviewBinaryWriter{}) : ParaviewGeometryWriter(ParaviewWriter{});
      kg::InMemorySource source(c.geometry);
      ASSERT_TRUE(writer.write_file(target, source));
      ASSERT_TRUE(target.finish());
      const nlohmann::json s = summary(Checker::VtkDataSetReader, sub / (name + ".vtk"));
      ASSERT_FALSE(s.is_null());
      const nlohmann::json& section = s[c.on_points ? "point_data" : "cell_data"];
      std::vector<bool> all_present(4, true);
      for (const auto& p : list) {
        ASSERT_TRUE(section.contains(p.name)) << section.dump();
        for (std::size_t i = 0; i < 4; ++i) {
          double want = NAN;
          p.values.visit([&](const auto& v) {
            const auto x = v.get_owned(i);
            if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*x)>>)
              if (x) want = static_cast<double>(*x);
          });
          if (std::isnan(want)) {
            all_present[i] = false;
            EXPECT_TRUE(no_value_to_vtk(section, p.name, i, c.on_points)) << p.name << " " << i << ": " << section.dump();
          } else {
            EXPECT_EQ(section[p.name][i], want) << p.name << " " << i;
          }
        }
      }
      for (std::size_t i = 0; i < 4; ++i)
        if (all_present[i] && section.contains("vtkGhostType")) {
          EXPECT_EQ(section["vtkGhostType"][i], 0) << i;
        }
    }
  }
}

// Map coordinates that a 32-bit float rounds (a northing of 6780020.25 holds more than its 24
// bits) are written as doubles, and VTK and meshio read them back exactly; coordinates that every
// float holds stay floats. Properties of equal titles (also after blanks become underscores, and
// the colour block's own name) are written under names of their own, so that no reader drops one.
TEST(ParaviewReadBack, MapCoordinatesExactAndEqualTitlesUnique) {
  testing_support::TempDir dir;
  const std::vector<Point> map = {{600000.125, 6780020.25, -12.5}, {600010.5, 6780020.25, 0.1}, {600000.125, 6780030.75, 3}};
  kg::PropertyList p;
  p.emplace_back("depth", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1.5, 2.5, 3.5}));
  p.emplace_back("depth", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({10, 20, 30}));
  p.emplace_back("depth 2", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2, 3}));
  p.emplace_back("colors", PropertyAlignment::CellAligned, values<PropertyValueType::Float64>({7}));
  p.emplace_back("colors", PropertyAlignment::CellAligned, values<PropertyValueType::Float64>({8}));
  const auto tin = BufferedGeometry::tin(mesh<kg::Triangle>("map", map, {{{0, 1, 2}}}, p));
  nlohmann::json want_points = nlohmann::json::array();
  for (const Point& q : map) want_points.push_back({q.x, q.y, q.z});
  const nlohmann::json point_data = {{"depth", {1.5, 2.5, 3.5}}, {"depth_2", {10.0, 20.0, 30.0}}, {"depth_2_2", {1.0, 2.0, 3.0}}};
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "BINARY" : "ASCII");
    const auto sub = dir.path() / (binary ? "bin" : "ascii");
    FileWriter target(sub);
    ParaviewGeometryWriter writer = binary ? ParaviewGeometryWriter(ParaviewBinaryWriter{}) : ParaviewGeometryWriter(ParaviewWriter{});
    kg::InMemorySource source(tin);
    ASSERT_TRUE(writer.write_file(target, source));
    ASSERT_TRUE(target.finish());
    const auto file = sub / "map.vtk";
    EXPECT_NE(kyr_testing::read_file(file).find("\nPOINTS 3 double\n"), std::string::npos);
    const nlohmann::json s = summary(Checker::VtkDataSetReader, file);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s["points"], want_points);
    EXPECT_EQ(s["point_data"], point_data) << s.dump();
    EXPECT_EQ(s["cell_data"], nlohmann::json({{"colors_2", {7.0}}, {"colors_3", {8.0}}, {"colors", {0.0}}})) << s.dump();
    if (!binary) {
      // meshio reads a BINARY colour table as text (see above): the ASCII file only.
      const nlohmann::json m = summary(Checker::Meshio, file);
      ASSERT_FALSE(m.is_null());
      EXPECT_EQ(m["points"], want_points);
      EXPECT_EQ(m["point_data"], point_data) << m.dump();
    }
  }
  // Coordinates that every float holds keep the 32-bit form.
  const std::string small = write_memory(point_set("pts", {{0.5, -2, 1e6}, {16777216, 0.25, -0.0}}), true);
  EXPECT_EQ(after(small, "POINTS 2 float\n", 24),
            bef32(0.5f) + bef32(-2) + bef32(1e6f) + bef32(16777216.0f) + bef32(0.25f) + bef32(-0.0f));
}

} // namespace
} // namespace kyr_writers::paraview
