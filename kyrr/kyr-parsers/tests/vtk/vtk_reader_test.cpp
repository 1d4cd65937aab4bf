// The VTK reader: classification and property declarations, the conversions of every kind with
// their bounds, values and refusals, the exact messages, pieces in other files, the same geometry
// through the uploads, and the meshes python3-meshio writes in five encodings read alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/vtk/reader.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "support/warnings.hpp"
#include "support/zlib_block.hpp"

#ifndef KYR_PARSERS_VTK_FIXTURES
#error "the VTK fixture folder is not set"
#endif

namespace kyr_parsers::vtk {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryProperty;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;
using kyr_geometry::SubdividedGeometry;

// Builds a file source that holds one file in memory. The text is copied byte by byte over the
// view's whole length, so binary bodies with zero bytes survive. The key is `name` as given: a
// parse must ask for that same name, and a test that asks for another one gets the source's error
// instead.
ParserFileCache cache_of(std::string_view name, std::string_view text) {
  return ParserFileCache{{std::string(name), std::vector<std::uint8_t>(text.begin(), text.end())}};
}

// Reads `text` through the parser and hands back the finished geometry or the refusal. The name
// matters as much as the text: a name ending in .vtk is read as a legacy file, while names such as
// m.vtp or m.vtu are read as XML, so an XML text must come with its own name. The default suits
// the legacy texts made by `ug` and `poly`.
Result<BufferedGeometry> read(std::string_view text, std::string_view name = "m.vtk") {
  return parse_file_in_memory(VtkFileParser(), cache_of(name, text), name);
}

// Unwraps the collection that a read gives and returns its single part. It throws instead of using
// an assertion because an assertion returns void and cannot stand in a function with a result;
// GoogleTest reports the exception as the test's failure. The reference points into `g`, so the
// read geometry has to be kept in a named variable for as long as the part is used.
const BufferedGeometry& only_part(const BufferedGeometry& g) {
  const auto* whole = g.get_if<SubdividedGeometry>();
  if (whole == nullptr || whole->parts.size() != 1) throw std::runtime_error("not a collection of one part");
  return whole->parts[0];
}

// Flattens a property into doubles so that columns of integers and floats compare with one kind of
// literal list. An entry without a value becomes NaN, which equals nothing, so a list with such an
// entry has to be compared value by value. Integers above 2^53 are rounded: 9223372036854775807
// comes out as 2^63.
std::vector<double> values_of(const GeometryProperty& p) {
  std::vector<double> out;
  p.values.visit([&](const auto& c) {
    for (std::size_t i = 0; i < c.len(); ++i) {
      auto v = c.get_owned(i);
      // A column whose values are not numbers adds nothing here, so its result is an empty list
      // and fails against a list of expected numbers instead of failing to compile.
      if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*v)>>) out.push_back(v ? static_cast<double>(*v) : NAN);
    }
  });
  return out;
}

// Copies the vertex indices of each primitive into plain 64-bit lists, so that segments, triangles
// and tetrahedra all compare with nested literals. Neither the primitives nor the indices within
// one are sorted: {0, 1, 2} and {1, 0, 2} differ, and a comparison therefore checks the order of
// the cells and the facing of each triangle too.
template <typename P>
std::vector<std::vector<std::uint64_t>> primitives_of(const kyr_geometry::Mesh<P>& m) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const auto& p : m.primitives) out.emplace_back(p.vertices.begin(), p.vertices.end());
  return out;
}

const std::string kHead = "# vtk DataFile Version 3.0\ntitle\nASCII\n";
// Composes a legacy unstructured grid from its sections. `points` starts with the count and value
// type, `cells` brings its own CELLS keyword, and `types` starts with the number of cells but has
// no keyword. For two triangles: points "4 float\n...", cells "CELLS 2 8\n3 0 1 2\n3 1 3 2", types
// "2\n5 5". The 8 counts every integer of the list, each cell's own length included. `extra`
// follows on a new line and holds the arrays.
std::string ug(std::string_view points, std::string_view cells, std::string_view types, std::string_view extra = "") {
  return fmt::format("{}DATASET UNSTRUCTURED_GRID\nPOINTS {}\n{}\nCELL_TYPES {}\n{}", kHead, points, cells, types, extra);
}
std::string poly(std::string_view body) { return kHead + "DATASET POLYDATA\nPOINTS 3 float\n0 0 0 1 0 0 2 0 0\n" + std::string(body); }

// Checks the kind of feature from the header alone, without converting the geometry. Each case
// gives either the expected type or the exact refusal.
TEST(VtkClassification, FeatureTypesAndRefusals) {
  // Four corners of a unit square in row order: 0 and 1 below, 2 and 3 above. A quad therefore has
  // to name them as 0 1 3 2 to run around the square, which is why the quad cases do not count
  // straight up.
  const std::string pts4 = "4 float\n0 0 0 1 0 0 0 1 0 1 1 0";
  struct Case {
    const char* label;
    std::string text;
    std::string name = "m.vtk";
    // An empty optional selects the refusal branch of the loop, where `message` must equal the
    // displayed error in full, place included. A case that is accepted does not look at `message`.
    std::optional<FeatureGeometryType> type; // none: refused with `message`
    std::string message = {};
  };
  // The number after the cell count is the sum of the lengths plus one for each cell: a triangle
  // and a quad need 4 + 5 = 9. Quads show how arrays decide the type: alone or with a point array
  // they are an elevation grid, but a cell array turns the same cell into a TIN. For the uneven Z
  // axis -10, -5, 1 the steps are 5 and 6, so step 2 is the one named.
  const std::vector<Case> cases = {
      {"poly data without cells", poly(""), "m.vtk", FeatureGeometryType::PointSet},
      {"poly data with an empty lines section", poly("LINES 0 0\n"), "m.vtk", FeatureGeometryType::PointSet},
      {"poly data of lines", poly("LINES 1 3\n2 0 1\n"), "m.vtk", FeatureGeometryType::MultiLine},
      {"poly data of triangle strips", poly("TRIANGLE_STRIPS 1 4\n3 0 1 2\n"), "m.vtk", FeatureGeometryType::Tin},
      {"poly data of vertices", poly("VERTICES 1 2\n1 0\n"), "m.vtk", std::nullopt,
       "Unsupported geometry type: vertex cells (VERTICES) (m.vtk, piece 0)"},
      {"poly data of polygons", poly("POLYGONS 1 4\n3 0 1 2\n"), "m.vtk", FeatureGeometryType::Tin},
      {"lines and vertices", poly("VERTICES 1 2\n1 0\nLINES 1 3\n2 0 1\n"), "m.vtk", std::nullopt,
       "Contains multiple data types: the poly data holds vertices (VERTICES) and lines (LINES); a piece is read as "
       "one kind of cells, so keep each kind in a piece or file of its own (m.vtk, piece 0)"},
      {"polygons and strips", poly("POLYGONS 1 4\n3 0 1 2\nTRIANGLE_STRIPS 1 4\n3 0 1 2\n"), "m.vtk",
       FeatureGeometryType::Tin},
      {"lines, polygons and strips", poly("LINES 1 3\n2 0 1\nPOLYGONS 1 4\n3 0 1 2\nTRIANGLE_STRIPS 1 4\n3 0 1 2\n"),
       "m.vtk", std::nullopt,
       "Contains multiple data types: the poly data holds lines (LINES) and polygons (POLYGONS) and triangle strips "
       "(TRIANGLE_STRIPS); a piece is read as one kind of cells, so keep each kind in a piece or file of its own "
       "(m.vtk, piece 0)"},
      {"no cells", ug(pts4, "CELLS 0 0", "0"), "m.vtk", std::nullopt, "Empty geometry (m.vtk, piece 0)"},
      {"triangles and quads", ug(pts4, "CELLS 2 9\n3 0 1 2\n4 0 1 3 2", "2\n5 9"), "m.vtk", FeatureGeometryType::Tin, ""},
      {"triangles and lines", ug(pts4, "CELLS 2 8\n3 0 1 2\n3 0 1 3", "2\n5 4"), "m.vtk", std::nullopt,
       "Cell types are not equal: cell 0 is a Triangle, cell 1 a PolyLine (m.vtk, cell 1)"},
      {"hexahedra", ug(pts4, "CELLS 1 9\n8 0 1 2 3 0 1 2 3", "1\n12"), "m.vtk", std::nullopt,
       "Unsupported geometry (cell) type: Hexahedron (m.vtk, cell 0)"},
      {"polygons", ug(pts4, "CELLS 1 5\n4 0 1 3 2", "1\n7"), "m.vtk", FeatureGeometryType::Tin},
      {"polygons and quads", ug(pts4, "CELLS 2 10\n4 0 1 3 2\n4 0 1 3 2", "2\n7 9"), "m.vtk", FeatureGeometryType::Tin},
      {"polygons and lines", ug(pts4, "CELLS 2 8\n4 0 1 3 2\n2 0 1", "2\n7 3"), "m.vtk", std::nullopt,
       "Cell types are not equal: cell 0 is a Polygon, cell 1 a Line (m.vtk, cell 1)"},
      {"quadratic linear quads", ug(pts4, "CELLS 1 5\n4 0 1 3 2", "1\n30"), "m.vtk", std::nullopt,
       "Unsupported geometry (cell) type: QuadraticLinearQuad (m.vtk, cell 0)"},
      {"vertices", ug(pts4, "CELLS 1 2\n1 0", "1\n1"), "m.vtk", FeatureGeometryType::PointSet},
      {"poly-vertices", ug(pts4, "CELLS 1 3\n2 0 1", "1\n2"), "m.vtk", FeatureGeometryType::PointSet},
      {"lines", ug(pts4, "CELLS 1 3\n2 0 1", "1\n3"), "m.vtk", FeatureGeometryType::MultiLine},
      {"poly-lines", ug(pts4, "CELLS 1 4\n3 0 1 2", "1\n4"), "m.vtk", FeatureGeometryType::MultiLine},
      {"triangles", ug(pts4, "CELLS 1 4\n3 0 1 2", "1\n5"), "m.vtk", FeatureGeometryType::Tin},
      {"triangle strips", ug(pts4, "CELLS 1 5\n4 0 1 2 3", "1\n6"), "m.vtk", FeatureGeometryType::Tin},
      {"quads", ug(pts4, "CELLS 1 5\n4 0 1 3 2", "1\n9"), "m.vtk", FeatureGeometryType::ElevationGrid},
      {"quads with a point array", ug(pts4, "CELLS 1 5\n4 0 1 3 2", "1\n9", "POINT_DATA 4\nSCALARS h float\n1 2 3 4\n"),
       "m.vtk", FeatureGeometryType::ElevationGrid},
      {"quads with a cell array", ug(pts4, "CELLS 1 5\n4 0 1 3 2", "1\n9", "CELL_DATA 1\nSCALARS MaterialIDs int\n1\n"),
       "m.vtk", FeatureGeometryType::Tin},
      {"tetrahedra", ug(pts4, "CELLS 1 5\n4 0 1 2 3", "1\n10"), "m.vtk", FeatureGeometryType::Tetrahedral},
      {"image data", kHead + "DATASET STRUCTURED_POINTS\nDIMENSIONS 2 2 2\nORIGIN 0 0 0\nSPACING 1 1 1\n", "m.vtk",
       FeatureGeometryType::Voxet},
      {"structured grid", kHead + "DATASET STRUCTURED_GRID\nDIMENSIONS 1 1 1\nPOINTS 1 float\n0 0 0\n", "m.vtk",
       FeatureGeometryType::SGrid},
      {"rectilinear grid",
       kHead + "DATASET RECTILINEAR_GRID\nDIMENSIONS 2 1 1\nX_COORDINATES 2 float\n0 1\nY_COORDINATES 1 float\n0\n"
               "Z_COORDINATES 1 float\n0\n",
       "m.vtk", FeatureGeometryType::Voxet},
      {"rectilinear grid of unequal steps",
       kHead + "DATASET RECTILINEAR_GRID\nDIMENSIONS 1 1 3\nX_COORDINATES 1 float\n0\nY_COORDINATES 1 float\n0\n"
               "Z_COORDINATES 3 double\n-10 -5 1\n",
       "m.vtk", std::nullopt,
       "The Z axis of the rectilinear grid is not regular: its step 2, from -5 to 1, is 6 where its first step is 5; "
       "the reader takes axes of equal steps only (m.vtk, piece 0)"},
      {"rectilinear grid decreasing",
       kHead + "DATASET RECTILINEAR_GRID\nDIMENSIONS 2 1 1\nX_COORDINATES 2 float\n1 0\nY_COORDINATES 1 float\n0\n"
               "Z_COORDINATES 1 float\n0\n",
       "m.vtk", std::nullopt,
       "The X axis of the rectilinear grid does not increase: its first step, from 1 to 0, is -1 (m.vtk, piece 0)"},
      {"rectilinear grid of fewer lines than its extent",
       "<VTKFile type=\"RectilinearGrid\"><RectilinearGrid WholeExtent=\"0 2 0 0 0 0\"><Piece Extent=\"0 2 0 0 0 0\">"
       "<Coordinates><DataArray type=\"Float64\">0 1</DataArray><DataArray type=\"Float64\">0</DataArray>"
       "<DataArray type=\"Float64\">0</DataArray></Coordinates></Piece></RectilinearGrid></VTKFile>",
       "m.vtr", std::nullopt,
       "The X coordinates of the rectilinear grid hold 2 values where its extent has 3 points along that axis "
       "(m.vtr, piece 0)"},
      {"rectilinear grid without coordinates",
       "<VTKFile type=\"RectilinearGrid\"><RectilinearGrid WholeExtent=\"0 0 0 0 0 0\"><Piece Extent=\"0 0 0 0 0 0\">"
       "</Piece></RectilinearGrid></VTKFile>",
       "m.vtr", std::nullopt,
       "The rectilinear grid holds 0 coordinate arrays where it needs three (X, Y and Z) (m.vtr, piece 0)"},
      {"field data", kHead + "FIELD f 1\na 1 1 float\n1\n", "m.vtk", std::nullopt,
       "Input geometry type is not supported by the vtk parser. (m.vtk, data set FieldData)"},
      {"poly data without piece", "<VTKFile type=\"PolyData\"><PolyData/></VTKFile>", "m.vtp", std::nullopt,
       "File does not contain data (m.vtp, data set PolyData)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The header is parsed under the case's own name, since that name decides between the legacy
    // and the XML form. The rectilinear and poly data cases written as XML would not be understood
    // as m.vtk.
    auto headers = parse_header(cache_of(c.name, c.text), c.name);
    if (c.type) {
      ASSERT_TRUE(headers) << headers.error().full();
      // One file gives one feature here, and the size is asserted before `front()`, which must not
      // be called on an empty list.
      ASSERT_EQ(headers->size(), 1u);
      EXPECT_EQ(headers->front().feature_type, *c.type);
    } else {
      ASSERT_FALSE(headers);
      EXPECT_EQ(headers.error().display(), c.message);
    }
  }
}

// Checks the properties a header announces: their names, their order, where their values sit and
// their stored kind. These must agree with what the reading later fills, since values are paired
// with the announced properties by position.
TEST(VtkClassification, DeclaredProperties) {
  using T = ParserPropertyType;
  struct Case {
    const char* label;
    std::string text;
    // In these cases the second field is 1 for the array under CELL_DATA and 0 for the arrays
    // under POINT_DATA. The order is part of the expectation: `A` comes first although its section
    // stands last in the text.
    std::vector<HeaderPropertyDescriptor> want;
  };
  // An array of one component keeps its own name, while one of several gives a property for each
  // component. Two or three components end in _X, _Y and _Z, six in _XX, _YY, _ZZ, _XY, _YZ and
  // _XZ, and nine are numbered from 0 to 8. Names from COMPONENT_NAMES replace these endings after
  // decoding: up%20dip makes the property "w_up dip". Integer kinds of any width are announced as
  // Int64, while float and double keep their own width.
  const std::vector<Case> cases = {
      {"cell scalars first, then point scalars; vectors give one property a component",
       poly("POINT_DATA 3\nSCALARS B unsigned_char\nLOOKUP_TABLE default\n1 2 3\nVECTORS C float\n1 2 3 4 5 6 7 8 9\n"
            "CELL_DATA 0\nSCALARS A double\nLOOKUP_TABLE default\n"),
       {{"A", 1, T::Float64}, {"B", 0, T::Int64}, {"C_X", 0, T::Float32}, {"C_Y", 0, T::Float32}, {"C_Z", 0, T::Float32}}},
      {"field arrays named by the array, or by it and each component",
       poly("POINT_DATA 3\nFIELD fd 2\np 1 3 int\n1 2 3\nq 2 3 float\n1 2 3 4 5 6\n"),
       {{"p", 0, T::Int64}, {"q_X", 0, T::Float32}, {"q_Y", 0, T::Float32}}},
      {"colour scalars and texture coordinates; 64-bit unsigned and bits are integers",
       poly("POINT_DATA 3\nCOLOR_SCALARS c 1\n0 0.5 1\nTEXTURE_COORDINATES t 1 float\n1 2 3\n"
            "SCALARS u unsigned_long\n1 2 3\nSCALARS b bit\n0 1 0\nSCALARS i short 1\n-1 2 3\n"
            "SCALARS multi float 2\n1 2 3 4 5 6\n"),
       {{"c", 0, T::Float32}, {"t", 0, T::Float32}, {"u", 0, T::Int64}, {"b", 0, T::Int64}, {"i", 0, T::Int64},
        {"multi_X", 0, T::Float32}, {"multi_Y", 0, T::Float32}}},
      {"tensors of nine and six components, and names the file gives the components",
       poly("POINT_DATA 3\nTENSORS n double\n1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\nTENSORS6 s float\n"
            "2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2\nFIELD f 1\nw 2 3 int\n1 2 3 4 5 6\nMETADATA\nCOMPONENT_NAMES\nup%20dip\nsouth\n\n"),
       {{"n_0", 0, T::Float64}, {"n_1", 0, T::Float64}, {"n_2", 0, T::Float64}, {"n_3", 0, T::Float64},
        {"n_4", 0, T::Float64}, {"n_5", 0, T::Float64}, {"n_6", 0, T::Float64}, {"n_7", 0, T::Float64},
        {"n_8", 0, T::Float64}, {"s_XX", 0, T::Float32}, {"s_YY", 0, T::Float32}, {"s_ZZ", 0, T::Float32},
        {"s_XY", 0, T::Float32}, {"s_YZ", 0, T::Float32}, {"s_XZ", 0, T::Float32}, {"w_up dip", 0, T::Int64},
        {"w_south", 0, T::Int64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto headers = parse_header(cache_of("m.vtk", c.text), "m.vtk");
    ASSERT_TRUE(headers) << headers.error().full();
    EXPECT_EQ(headers->front().properties, c.want);
    // The feature takes its name from the title line of the legacy head, not from the file name
    // m.vtk.
    EXPECT_EQ(headers->front().name, "title");
  }
}

// Checks which field arrays the walk hands on. An array of no components and VTK's own ghost array
// are left out, and the others keep their order; neither the value type nor the number of
// components makes an array unusable.
TEST(VtkClassification, FieldArraysHandOnTheUsableOnesInOrder) {
  struct Case {
    const char* label;
    std::vector<FieldArray> arrays;
    // Positions count from 0 in `arrays`. For the ghost case the array at 0 is skipped, so the
    // list is {1}.
    std::vector<std::size_t> want; // positions of the arrays handed on
  };
  const std::vector<Case> cases = {
      {"one of each",
       {{"temperature", 1, std::vector<float>{1}},
        {"velocity", 3, std::vector<double>{1, 2, 3}},
        {"flags", 1, BitValues{{1}}},
        {"id", 1, std::vector<std::uint64_t>{1}},
        {"count", 1, std::vector<std::int32_t>{1}}},
       {0, 1, 2, 3, 4}},
      {"several components", {{"a", 2, std::vector<float>{1, 2}}, {"b", 9, std::vector<double>(9)}}, {0, 1}},
      {"no arrays", {}, {}},
      {"no components", {{"z", 0, std::vector<float>{}}}, {}},
      {"VTK's ghost array", {{"vtkGhostType", 1, std::vector<std::uint8_t>{0}}, {"s", 1, std::vector<std::int64_t>{1}}}, {1}},
      {"unsigned and signed 64-bit", {{"u", 1, std::vector<std::uint64_t>{1}}, {"s", 1, std::vector<std::int64_t>{1}}}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The walk gives pointers to the value buffers held by `c.arrays` and ends with a null
    // pointer, so the arrays have to outlive the walk.
    auto walk = field_array_values(c.arrays);
    std::vector<std::size_t> got;
    while (const ValueBuffer* v = walk.next()) {
      // Arrays are recognised by the address of their buffer, not by their contents. Two arrays
      // with equal values would otherwise be taken for each other, and a copied buffer would go
      // unnoticed; here a copy matches no address and leaves `got` too short.
      for (std::size_t i = 0; i < c.arrays.size(); ++i)
        if (&c.arrays[i].values == v) got.push_back(i);
    }
    EXPECT_EQ(got, c.want);
  }
}

// Checks what the collection itself carries: its name, its list of properties and its origin, for
// legacy and XML files.
TEST(VtkReader, CollectionNamesPropertiesAndOrigins) {
  // Two cell arrays and one point array: the cell properties first, in file order.
  auto g = read(poly("LINES 1 3\n2 0 1\nPOINT_DATA 3\nSCALARS p float\n1 2 3\n"
                     "CELL_DATA 1\nSCALARS c1 int\n7\nSCALARS c2 double\n0.5\n"));
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(g->tag(), GeometryTag::Collection);
  EXPECT_EQ(g->common().name, "title");
  std::vector<std::string> names;
  for (const auto& p : g->common().properties) names.push_back(p.name);
  // The file gives the point array first, yet it ends up last. The two cell arrays keep the order
  // in which the file declares them.
  EXPECT_EQ(names, (std::vector<std::string>{"c1", "c2", "p"}));
  // An `int` array is stored as 64-bit integers, while `double` and `float` keep their own kinds.
  // The alignment is checked apart from the kind, since it tells whether the values belong to
  // cells or points.
  EXPECT_EQ(g->common().properties[0].type(), kyr_geometry::PropertyValueType::Int64);
  EXPECT_EQ(g->common().properties[0].alignment, kyr_geometry::PropertyAlignment::CellAligned);
  EXPECT_EQ(g->common().properties[1].type(), kyr_geometry::PropertyValueType::Float64);
  EXPECT_EQ(g->common().properties[2].type(), kyr_geometry::PropertyValueType::Float32);
  EXPECT_EQ(g->common().origin, (Point{0, 0, 0}));

  // The title line is there but empty, and it has to stay in the text: without it ASCII would be
  // taken for the title and the head would shift by a line. The name is then empty and is not
  // filled from the file name.
  auto untitled = read("# vtk DataFile Version 3.0\n\nASCII\nDATASET POLYDATA\nPOINTS 1 float\n1 2 3\n");
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->common().name, "");
  EXPECT_TRUE(untitled->common().properties.empty());

  // For each axis the expected origin is the file's origin plus half the spacing: 1.5 + 0.5 = 2,
  // 2.5 + 0.5 = 3 and 3.5 + 0.5 = 4.
  auto image = read(kHead + "DATASET STRUCTURED_POINTS\nDIMENSIONS 2 2 2\nORIGIN 1.5 2.5 3.5\nSPACING 1 1 1\n");
  ASSERT_TRUE(image) << image.error().full();
  // Image data without point arrays is a voxet of its cells: the origin is the first cell's
  // centre, half a spacing past the image's origin.
  EXPECT_EQ(image->common().origin, (Point{2, 3, 4}));

  auto xml = read("<VTKFile type=\"PolyData\"><PolyData><Piece><Points><DataArray type=\"Float64\" "
                  "NumberOfComponents=\"3\">1 2 3</DataArray></Points></Piece></PolyData></VTKFile>",
                  "m.vtp");
  ASSERT_TRUE(xml) << xml.error().full();
  // This XML text has no title to take a name from, so the name stays empty as it does for an
  // untitled legacy file.
  EXPECT_EQ(xml->common().name, "");
  EXPECT_EQ(only_part(*xml).get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{1, 2, 3}}));
}

// Without a cell section the points themselves are the geometry, so each of the three points and
// each of its values must arrive in file order. The negative value shows that `int` data is read
// as signed.
TEST(VtkReader, PointSetsKeepEveryPointAndItsValues) {
  // Vertex cells that use only some points still give every point.
  auto g = read(poly("POINT_DATA 3\nSCALARS s int\n-1 0 4294967\n"));
  ASSERT_TRUE(g) << g.error().full();
  const auto& part = only_part(*g);
  ASSERT_EQ(part.tag(), GeometryTag::PointSet);
  EXPECT_EQ(part.get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{-1, 0, 4294967}));
}

// Checks how polylines turn into segments. A line of n points gives n - 1 segments and its cell
// value is repeated for each of them, so lines of one point or none give neither segments nor
// values.
TEST(VtkReader, MultilineSegmentsAndCellValuesPerSegment) {
  // Polylines of 3, 1 and 4 points, a one-point cell in between, and an empty cell.
  const std::string text = kHead +
                           "DATASET POLYDATA\nPOINTS 8 float\n0 0 0 1 0 0 2 0 0 3 0 0 4 0 0 5 0 0 6 0 0 7 0 0\n"
                           "LINES 4 12\n3 0 1 2\n1 3\n4 4 5 6 7\n0\nCELL_DATA 4\nSCALARS c double\n10 20 30 40\n";
  auto g = read(text);
  ASSERT_TRUE(g) << g.error().full();
  // The four lines hold 3, 1, 4 and 0 points and give 2, 0, 3 and 0 segments. The values 10, 20,
  // 30 and 40 thus become 10, 10, 30, 30, 30: those of the second and fourth line have no segment
  // to sit on.
  const auto* m = only_part(*g).get_if<kyr_geometry::LineMesh>();
  ASSERT_NE(m, nullptr);
  // Point 3 belongs to a line without segments and is kept all the same. Dropping it would shift
  // the indices of the points after it.
  EXPECT_EQ(m->points.size(), 8u);
  EXPECT_EQ(primitives_of(*m), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}, {4, 5}, {5, 6}, {6, 7}}));
  EXPECT_EQ(values_of(m->common.properties[0]), (std::vector<double>{10, 10, 30, 30, 30}));
}

TEST(VtkReader, XmlLineOffsetsWithTheZeroBeforeTheFirstCellReadAsTheLines) {
  // Offsets as the ends of the cells, or with the 0 before the first one too (one more than the
  // piece's count of lines): one line of two points either way, in text and in compressed blocks.
  const auto h64 = [](std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  // The header words of the file below are UInt64, so each number of a block header takes eight
  // bytes, copied as they lie in memory.
  const auto raw = [](const auto& values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(values[0]));
  };
  // One compressed block with its header of four words: the number of blocks (1), the size of a
  // block, the size of the last block, and the packed size. The first two sizes are those of the
  // data before packing. The header takes 32 bytes, and the packed bytes follow it directly.
  const auto block = [&](const std::string& data) {
    const std::string packed = test_support::zlib_block(data, 1);
    return h64(1) + h64(data.size()) + h64(data.size()) + h64(packed.size()) + packed;
  };
  // Three points, though the line joins just two of them. The third must still come through, which
  // the size check in the loop shows.
  const std::vector<double> points{0, 0, 0, 1, 0, 0, 2, 5, 0};
  const std::vector<std::int64_t> connectivity{0, 1};
  const auto file = [&](const std::vector<std::int64_t>& offsets, bool compressed) {
    if (!compressed)
      return fmt::format("<VTKFile type=\"PolyData\"><PolyData><Piece NumberOfPoints=\"3\" NumberOfLines=\"1\">"
                         "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\">0 0 0 1 0 0 2 5 0</DataArray>"
                         "</Points><Lines><DataArray type=\"Int64\" Name=\"connectivity\">0 1</DataArray>"
                         "<DataArray type=\"Int64\" Name=\"offsets\">{}</DataArray></Lines></Piece></PolyData>"
                         "</VTKFile>",
                         fmt::join(offsets, " "));
    // The order of this list is the order in the appended section, and the offsets count from the
    // byte after the underscore. The points start at 0, the connectivity after the points' bytes
    // and the offsets after both, so a change of the order has to change the format arguments too.
    const std::string arrays[] = {block(raw(points)), block(raw(connectivity)), block(raw(offsets))};
    return fmt::format("<VTKFile type=\"PolyData\" header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">"
                       "<PolyData><Piece NumberOfPoints=\"3\" NumberOfLines=\"1\"><Points><DataArray type=\"Float64\" "
                       "NumberOfComponents=\"3\" format=\"appended\" offset=\"0\"/></Points><Lines>"
                       "<DataArray type=\"Int64\" Name=\"connectivity\" format=\"appended\" offset=\"{}\"/>"
                       "<DataArray type=\"Int64\" Name=\"offsets\" format=\"appended\" offset=\"{}\"/></Lines>"
                       "</Piece></PolyData><AppendedData encoding=\"raw\">_{}{}{}</AppendedData></VTKFile>",
                       arrays[0].size(), arrays[0].size() + arrays[1].size(), arrays[0], arrays[1], arrays[2]);
  };
  struct Case {
    const char* label;
    std::vector<std::int64_t> offsets;
    bool compressed;
  };
  // With the piece's NumberOfLines at 1, one offset is the end of the line and two offsets are a
  // start and an end. The offsets {2} and {0, 2} both mark the entries 0 and 1 as the line's
  // points.
  const Case cases[] = {
      {"the ends, in text", {2}, false},
      {"the 0 and the ends, in text", {0, 2}, false},
      {"the ends, compressed", {2}, true},
      {"the 0 and the ends, compressed", {0, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read(file(c.offsets, c.compressed), "lines.vtp");
    ASSERT_TRUE(g) << g.error().full();
    const auto* m = only_part(*g).get_if<kyr_geometry::LineMesh>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->points.size(), 3u);
    // Reading the extra 0 as the end of a first line would make an empty line followed by the real
    // one, and the count of offsets would no longer match the piece. One segment in all four cases
    // shows that it is taken as a start.
    EXPECT_EQ(primitives_of(*m), (std::vector<std::vector<std::uint64_t>>{{0, 1}}));
  }
}

TEST(VtkReader, CellListsThatBeginOnTheKeywordLine) {
  // VTK 1.0 files begin a text cell list on its keyword line ("LINES 1 45 44 ..."); VTK reads the
  // values as one stream.
  const std::string points = "DATASET POLYDATA\nPOINTS 4 float\n0 0 0 1 0 0 2 0 0 3 0 0\n";
  // Puts a cell list behind the same four points and reads it. The list is the only thing that
  // differs between the cases.
  const auto lines = [&](std::string_view list) { return read(kHead + points + std::string(list)); };
  const std::vector<std::vector<std::uint64_t>> want = {{0, 1}, {1, 2}, {2, 3}, {0, 2}};
  // The four texts hold the same numbers after the keyword: the counts 2 and 8, then 4 0 1 2 3 and
  // 2 0 2. Only the line breaks move, in the last one even into the middle of a line's indices.
  // The 8 is the five numbers of the first line plus the three of the second.
  for (const char* list : {"LINES 2 8\n4 0 1 2 3\n2 0 2\n", "LINES 2 8 4\n0 1 2 3\n2 0 2\n",
                           "LINES 2 8 4 0 1 2 3 2 0 2\n", "LINES 2 8 4 0\n1 2\n3 2 0\n2\n"}) {
    SCOPED_TRACE(list);
    auto g = lines(list);
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(primitives_of(*only_part(*g).get_if<kyr_geometry::LineMesh>()), want);
  }
  // The same for the cells of an unstructured grid; a list that falls short still names it.
  auto tin = read(ug("4 float\n0 0 0 1 0 0 0 1 0 1 1 0", "CELLS 2 8 3\n0 1 2\n3 1 3 2", "2\n5 5"));
  ASSERT_TRUE(tin) << tin.error().full();
  EXPECT_EQ(primitives_of(*only_part(*tin).get_if<kyr_geometry::TriangleMesh>()),
            (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {1, 3, 2}}));
  // The list declares five integers and gives three. The check looks for the keyword alone, so it
  // does not depend on the rest of the wording.
  auto short_list = lines("LINES 1 5 4 0 1\n");
  ASSERT_FALSE(short_list);
  EXPECT_NE(short_list.error().display().find("LINES"), std::string::npos) << short_list.error().display();
  // The cell types too ("CELL_TYPES 1 5"), wholly or in part on the keyword line; VTK's own reader
  // takes the same files.
  kyr_testing::TempDir dir("vtk-keyword-line");
  // Each entry is the text after CELL_TYPES: one type on the keyword line, two types split over
  // two lines, and two types on the keyword line. The cells in this loop start on their keyword
  // line as well.
  for (const char* types : {"1 5", "2 5\n5", "2 5 5"}) {
    SCOPED_TRACE(types);
    // The first character is the number of cells and chooses the matching cell list and the
    // expected triangles. That works as long as the counts have one digit.
    const bool two = types[0] == '2';
    const std::string text = ug("4 float\n0 0 0 1 0 0 0 1 0 1 1 0", two ? "CELLS 2 8 3 0 1 2 3 1 3 2" : "CELLS 1 4 3 0 1 2",
                                types);
    auto g = read(text);
    ASSERT_TRUE(g) << g.error().full();
    const std::vector<std::vector<std::uint64_t>> want =
        two ? std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {1, 3, 2}} : std::vector<std::vector<std::uint64_t>>{{0, 1, 2}};
    EXPECT_EQ(primitives_of(*only_part(*g).get_if<kyr_geometry::TriangleMesh>()), want);
    kyr_testing::write_file(dir.path() / "m.vtk", text);
    // The same text goes through VTK's own reader, so that the test does not rest on this reader's
    // view of the format alone. A checker that cannot read the file ends the test with the
    // checker's output as the message.
    const auto vtk = kyr_testing::run_checker(kyr_testing::Checker::VtkDataSetReader, dir.path() / "m.vtk");
    ASSERT_TRUE(vtk.ok()) << vtk.output;
    nlohmann::json cells = nlohmann::json::array();
    // The checker lists each cell as its type and its point indices, so the triangle 0 1 2 becomes
    // [5, [0, 1, 2]]. The expected list is built from `want`, which ties both readers to one
    // expectation.
    for (const auto& t : want) cells.push_back(nlohmann::json::array({5, t}));
    EXPECT_EQ(nlohmann::json::parse(vtk.output)["cells"], cells);
  }
  // Two types are declared and one is given. The message has to count what it found, 1 of 2
  // values, and name the section.
  auto short_types = read(ug("4 float\n0 0 0 1 0 0 0 1 0 1 1 0", "CELLS 2 8 3 0 1 2 3 1 3 2", "2 5"));
  ASSERT_FALSE(short_types);
  EXPECT_NE(short_types.error().display().find("CELL_TYPES: the text ends after 1 of 2 values"), std::string::npos)
      << short_types.error().display();
}

// Checks grids that mix single and multiple forms of one kind: poly-lines with lines, and
// poly-vertices with vertices. Each mix counts as one kind and is not refused for unequal cell
// types.
TEST(VtkReader, GridsOfPolyLinesAndPolyVerticesGiveLinesAndPoints) {
  const std::string pts = "5 float\n0 0 0 1 0 0 2 0 0 3 0 0 4 0 0";
  const std::string point_values = "POINT_DATA 5\nSCALARS p float\n10 11 12 13 14\n";
  // Poly-lines and lines: every point, each line's consecutive points a segment, a cell's value
  // on each of its segments.
  auto lines = read(ug(pts, "CELLS 2 8\n4 0 1 2 3\n2 3 4", "2\n4 3", "CELL_DATA 2\nSCALARS c int\n7 8\n"));
  ASSERT_TRUE(lines) << lines.error().full();
  const auto* m = only_part(*lines).get_if<kyr_geometry::LineMesh>();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->points.size(), 5u);
  EXPECT_EQ(primitives_of(*m), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  // The cell of four points gives three segments and the cell of two points gives one, so the
  // values 7 and 8 are spread as 7, 7, 7, 8.
  EXPECT_EQ(values_of(m->common.properties[0]), (std::vector<double>{7, 7, 7, 8}));
  // Poly-vertices and vertices: the points the cells name, cell by cell, with their point values
  // and their cell's value.
  auto points = read(ug(pts, "CELLS 2 6\n3 4 0 2\n1 1", "2\n2 1",
                        point_values + "CELL_DATA 2\nSCALARS c int\n7 8\n"));
  ASSERT_TRUE(points) << points.error().full();
  const auto& part = only_part(*points);
  ASSERT_EQ(part.tag(), GeometryTag::PointSet);
  // The cells name the points 4, 0, 2 and then 1, which is the order of the result. Point 3 is
  // named by no cell and is left out, unlike in poly data without cells, where each point stays.
  EXPECT_EQ(part.get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{4, 0, 0}, {0, 0, 0}, {2, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{7, 7, 7, 8}));
  // The point values follow their points through the reordering: points 4, 0, 2, 1 carry 14, 10,
  // 12, 11. A plain copy of the array would give 10, 11, 12, 13 and attach the values to the wrong
  // points.
  EXPECT_EQ(values_of(part.common().properties[1]), (std::vector<double>{14, 10, 12, 11}));
  // A cell naming a point the grid does not hold, and arrays that do not fit, are refused by name.
  auto outside = read(ug(pts, "CELLS 1 3\n2 0 9", "1\n2"));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), "Cell 0 refers to point 9, but the piece holds 5 points (m.vtk, cell 0)");
  // The array declares four values for five points. Although the cell uses just points 0 and 1,
  // the count must match the grid and not the points in use.
  auto short_array = read(ug(pts, "CELLS 1 3\n2 0 1", "1\n4", "POINT_DATA 4\nSCALARS p float\n1 2 3 4\n"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().display(),
            "The point array 'p' holds 4 values, but the unstructured grid has 5 points (m.vtk, piece 0)");
}

// Drives the filling of properties directly, without a file, to check when a cell value is
// repeated for the segments of its line. That takes both a cell-aligned target and a list of
// offsets; with one of them missing, values pass through one to one.
TEST(VtkProperties, CellValuesSpreadOverSegmentsOnlyForCellTargetsWithOffsets) {
  using kyr_geometry::PropertyAlignment;
  // Offsets are the ends of the lines in the connectivity: lines of 3, 1 and 4 points, which means
  // 2, 0 and 3 segments.
  const std::vector<std::uint64_t> offsets = {3, 4, 8};
  struct Case {
    const char* label;
    std::vector<double> values;
    PropertyAlignment alignment;
    // A null pointer means there are no lines to spread over. The cases point at the local
    // `offsets` above, which has to stay alive until the loop ends.
    const std::vector<std::uint64_t>* offsets;
    std::vector<double> want;
    std::string error = {};
  };
  // Values 1, 2, 3 over 2, 0 and 3 segments give 1, 1, 3, 3, 3. With two values the third line
  // gets none and the result ends after 1, 1, so too few values are accepted at this level. A
  // fourth value has no line to go to and is refused with both counts in the message.
  const std::vector<Case> cases = {
      {"cell target with offsets", {1, 2, 3}, PropertyAlignment::CellAligned, &offsets, {1, 1, 3, 3, 3}},
      {"fewer values than cells", {1, 2}, PropertyAlignment::CellAligned, &offsets, {1, 1}},
      {"point target", {1, 2, 3}, PropertyAlignment::PointAligned, &offsets, {1, 2, 3}},
      {"cell target without offsets", {1, 2, 3}, PropertyAlignment::CellAligned, nullptr, {1, 2, 3}},
      {"more values than cells", {1, 2, 3, 4}, PropertyAlignment::CellAligned, &offsets, {},
       "The cell property t holds 4 values for 3 cells"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Attribute> cells;
    cells.push_back(DataArray{"a", ArrayRole::Scalars, 1, c.values});
    // The target is an empty property that states the name, the alignment and the kind. Its kind
    // must be that of the values, Float64 here, because the filling does not convert floats to
    // another kind.
    const kyr_geometry::PropertyList targets = {
        GeometryProperty("t", c.alignment, kyr_geometry::PropertyValues::empty(kyr_geometry::PropertyValueType::Float64))};
    kyr_geometry::InMemoryGeometrySink sink;
    // The sink is driven in the order the reader uses: the geometry with its announced properties,
    // then the part, then the values, then both ends. The targets are given at the start so that
    // the values that follow have properties to land in.
    ASSERT_TRUE(sink.begin_geometry(BufferedGeometry::collection({kyr_geometry::geometry_common_new("", {}, targets, {}, false), {}})));
    ASSERT_TRUE(sink.begin_part(GeometryTag::MultiLine, {}, std::nullopt, std::monostate{}, std::nullopt));
    auto filled = fill_properties_from_attributes({}, cells, targets, c.offsets, sink);
    if (!c.error.empty()) {
      ASSERT_FALSE(filled);
      EXPECT_EQ(filled.error().display(), c.error);
      // A refused case leaves the part and the geometry open and does not look at the sink, which
      // goes away with this pass of the loop.
      continue;
    }
    ASSERT_TRUE(filled) << filled.error().full();
    ASSERT_TRUE(sink.end_part());
    // The geometry is closed before the sink's result is looked at, since the checks need a
    // finished collection with its one part.
    ASSERT_TRUE(sink.end_geometry());
    EXPECT_EQ(values_of(only_part(sink.geometries()[0]).common().properties[0]), c.want);
  }
}

// Checks how arrays find their targets: in order, one component at a time, and never by name. Each
// target must have the kind its array is stored as.
TEST(VtkProperties, ArraysPairWithTargetsInOrderAndMustMatchTheirKind) {
  using kyr_geometry::PropertyValueType;
  std::vector<Attribute> points;
  // The largest unsigned 32-bit value fits a signed 64-bit integer, so it must come out as
  // 4294967295 and not as -1.
  points.push_back(DataArray{"u32", ArrayRole::Scalars, 1, std::vector<std::uint32_t>{4294967295u}});
  points.push_back(DataArray{"lut", ArrayRole::LookupTable, 4, std::vector<float>{1, 2, 3, 4}});
  points.push_back(DataArray{"i8", ArrayRole::Scalars, 1, std::vector<std::int8_t>{-1}});
  points.push_back(DataArray{"vec", ArrayRole::Vectors, 3, std::vector<float>{1, 2, 3}});
  points.push_back(DataArray{"extra", ArrayRole::Scalars, 1, std::vector<double>{7}});
  // Gives each target the same name "t". As the arrays have names of their own, the results can be
  // right only if the pairing goes by position.
  const auto make = [](std::vector<PropertyValueType> kinds) {
    kyr_geometry::PropertyList l;
    for (auto k : kinds) l.emplace_back("t", kyr_geometry::PropertyAlignment::PointAligned, kyr_geometry::PropertyValues::empty(k));
    return l;
  };
  // Runs a whole geometry with one point set through the sink and returns the values of each
  // property, or the first error met. The early return on an error lets the mismatch case read the
  // refusal of the filling itself.
  const auto run = [&](const kyr_geometry::PropertyList& targets) -> Result<std::vector<std::vector<double>>> {
    kyr_geometry::InMemoryGeometrySink sink;
    KYR_TRY_VOID(sink.begin_geometry(BufferedGeometry::collection({kyr_geometry::geometry_common_new("", {}, targets, {}, false), {}})));
    KYR_TRY_VOID(sink.begin_part(GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
    KYR_TRY_VOID(fill_properties_from_attributes(points, {}, targets, nullptr, sink));
    KYR_TRY_VOID(sink.end_part());
    KYR_TRY_VOID(sink.end_geometry());
    std::vector<std::vector<double>> out;
    for (const auto& p : only_part(sink.geometries()[0]).common().properties) out.push_back(values_of(p));
    return out;
  };
  // The lookup table is no data; each component of the vectors fills a target; the extra array
  // finds no target and is dropped.
  const auto f32 = PropertyValueType::Float32;
  // Five targets take the components in turn: `u32`, `i8`, then the three of `vec`. The table
  // between the first two takes no place; if it did, its floats would meet an integer target and
  // the call would fail.
  auto ok = run(make({PropertyValueType::Int64, PropertyValueType::Int64, f32, f32, f32}));
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(*ok, (std::vector<std::vector<double>>{{4294967295.0}, {-1}, {1}, {2}, {3}}));
  // The first target fits `u32`, but the second is Float32 where `i8` needs Int64. The fault is
  // the kind of a later pair, so it is found although the first pair was right.
  auto mismatch = run(make({PropertyValueType::Int64, PropertyValueType::Float32}));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "Mismatch between input and target property containers encountered.");
}

// Unsigned 64-bit values and bits are 64-bit integers; an unsigned value above the largest signed
// one has no value, told naming the array, the value and its place, never stored wrapped to a
// negative; the file is read.
TEST(VtkProperties, UnsignedSixtyFourBitAndBitValuesAreIntegers) {
  using kyr_geometry::PropertyValueType;
  struct Case {
    const char* label;
    ValueBuffer values;
    // NaN marks a place where no value is expected. It matches the NaN that `values_of` gives for
    // a missing entry.
    std::vector<double> want; // NaN: no value
    const char* message;      // the warning, if any
  };
  // The largest signed 64-bit integer, 2^63 - 1. One more, 9223372036854775808, is the smallest
  // unsigned value that no longer fits.
  const std::uint64_t top = 9223372036854775807u;
  // In the second case 1 and 2 keep their places around the missing value, so the value count
  // still equals the point count. The literal 9223372036854775807.0 rounds to 2^63, as does the
  // conversion in `values_of`; that comparison shows the value is positive and large, not that its
  // last digit is right.
  const std::vector<Case> cases = {
      {"every value fits", std::vector<std::uint64_t>{0, top, 5}, {0, 9223372036854775807.0, 5}, ""},
      {"one value above the signed range", std::vector<std::uint64_t>{1, top + 1, 2}, {1, NAN, 2},
       "The point array 'u' holds 1 unsigned 64-bit value(s) above the largest 64-bit integer "
       "(9223372036854775807), the first 9223372036854775808 at point 1: they are stored without a value"},
      {"bits", BitValues{{1, 0, 1}}, {1, 0, 1}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Attribute> points;
    points.push_back(DataArray{"u", ArrayRole::Scalars, 1, c.values});
    kyr_geometry::PropertyList targets;
    targets.emplace_back("u", kyr_geometry::PropertyAlignment::PointAligned,
                         kyr_geometry::PropertyValues::empty(PropertyValueType::Int64));
    kyr_geometry::InMemoryGeometrySink sink;
    ASSERT_TRUE(sink.begin_geometry(
        BufferedGeometry::collection({kyr_geometry::geometry_common_new("", {}, targets, {}, false), {}})));
    ASSERT_TRUE(sink.begin_part(GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
    namespace tr = kyr_helper::tracing;
    // The captured events are the only sign of the lost value, since the call itself succeeds. A
    // sink of its own in each pass keeps the warnings of one case out of the next.
    const auto capture = std::make_shared<tr::CaptureSink>();
    tr::set_filter(tr::Filter::parse("warn"));
    tr::add_sink(capture);
    auto filled = fill_properties_from_attributes(points, {}, targets, nullptr, sink);
    // The sink and the filter are global, so they are put back before the first assertion after
    // the call. An assertion that fails leaves the test at once and would otherwise keep the
    // capture active for the tests that run later.
    tr::remove_sink(capture);
    tr::set_filter(tr::Filter::off());
    ASSERT_TRUE(filled) << filled.error().full();
    std::string warned;
    for (const auto& e : capture->events())
      if (e.level == tr::Level::Warn) warned += e.message;
    // Warnings are joined without a separator, so an empty string proves that there was none and
    // an exact match proves that there was one with this text.
    EXPECT_EQ(warned, c.message);
    ASSERT_TRUE(sink.end_part());
    ASSERT_TRUE(sink.end_geometry());
    const auto got = values_of(only_part(sink.geometries()[0]).common().properties[0]);
    ASSERT_EQ(got.size(), c.want.size());
    // Compared entry by entry, because NaN is unequal to itself and two lists with a missing value
    // would never compare equal as a whole.
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(std::isnan(c.want[i]) ? std::isnan(got[i]) : got[i] == c.want[i]) << i << ": " << got[i];
  }
}

// Checks the conversion of each kind of cell together with the limits of its indices and lengths,
// and the message of each refusal.
TEST(VtkReader, TrianglesAndTetrahedraAndTheirRefusals) {
  // Five points, so 4 is the last valid index and 5 the first invalid one. Both sides of that
  // limit are among the cases.
  const std::string pts = "5 float\n0 0 0 1 0 0 0 1 0 0 0 1 1 1 1";
  struct Case {
    const char* label;
    std::string text;
    GeometryTag tag;
    std::vector<std::vector<std::uint64_t>> want;
    std::string error = {};
  };
  // The strip 1 2 3 4 gives {1, 2, 3} and then {3, 2, 4}: the second triangle is turned so that
  // both face the same way. The tetrahedron cell with the six indices 4 3 2 1 0 0 keeps its first
  // four. The concave polygon is cut from its corner 0 to the inward corner 2 into two triangles
  // of area 2 each, together the polygon's area of 4.
  const std::vector<Case> cases = {
      {"triangles, a strip of four points gives two, facing alike", ug(pts, "CELLS 2 9\n3 0 1 2\n4 1 2 3 4", "2\n6 6"),
       GeometryTag::Tin, {{0, 1, 2}, {1, 2, 3}, {3, 2, 4}}},
      {"a triangle past the points", ug(pts, "CELLS 2 8\n3 0 1 2\n3 1 5 3", "2\n5 5"), GeometryTag::Tin, {},
       "Cell 1 refers to point 5, but the piece holds 5 points (m.vtk, cell 1)"},
      {"a triangle of two points", ug(pts, "CELLS 1 3\n2 0 1", "1\n5"), GeometryTag::Tin, {},
       "Cell 0 holds 2 points; a triangle needs three (m.vtk, cell 0)"},
      {"tetrahedra, six indices give the first four", ug(pts, "CELLS 2 12\n4 0 1 2 3\n6 4 3 2 1 0 0", "2\n10 10"),
       GeometryTag::Tetrahedral, {{0, 1, 2, 3}, {4, 3, 2, 1}}},
      {"a tetrahedron of three points", ug(pts, "CELLS 1 4\n3 0 1 2", "1\n10"), GeometryTag::Tetrahedral, {},
       "Cell 0 holds 3 points; a tetrahedron needs four (m.vtk, cell 0)"},
      {"a tetrahedron past the points", ug(pts, "CELLS 1 5\n4 0 1 2 99", "1\n10"), GeometryTag::Tetrahedral, {},
       "Cell 0 refers to point 99, but the piece holds 5 points (m.vtk, cell 0)"},
      {"a tetrahedron naming the last point", ug(pts, "CELLS 1 5\n4 0 1 2 4", "1\n10"), GeometryTag::Tetrahedral,
       {{0, 1, 2, 4}}},
      {"a tetrahedron one past the last point", ug(pts, "CELLS 1 5\n4 0 1 2 5", "1\n10"), GeometryTag::Tetrahedral, {},
       "Cell 0 refers to point 5, but the piece holds 5 points (m.vtk, cell 0)"},
      {"a line naming the last point", poly("LINES 1 3\n2 0 2\n"), GeometryTag::MultiLine, {}},
      {"a line past the points", poly("LINES 2 6\n2 0 1\n2 2 3\n"), GeometryTag::MultiLine, {},
       "Line 1 refers to point 3, but the piece holds 3 points (m.vtk, cell 1)"},
      {"lines of an unstructured grid", ug(pts, "CELLS 1 3\n2 0 1", "1\n3"), GeometryTag::MultiLine, {}},
      {"vertices of an unstructured grid", ug(pts, "CELLS 1 2\n1 0", "1\n1"), GeometryTag::PointSet, {}},
      {"triangle strips of poly data", poly("TRIANGLE_STRIPS 1 4\n3 0 1 2\n"), GeometryTag::Tin, {{0, 1, 2}}},
      {"a strip of two points", poly("TRIANGLE_STRIPS 1 3\n2 0 1\n"), GeometryTag::Tin, {},
       "Triangle strip 0 holds 2 points; a strip needs three (m.vtk, cell 0)"},
      {"a polygon of two points", poly("POLYGONS 1 3\n2 0 1\n"), GeometryTag::Tin, {},
       "Polygon 0 holds 2 points; a polygon needs three (m.vtk, cell 0)"},
      {"a polygon past the points", poly("POLYGONS 1 4\n3 0 1 7\n"), GeometryTag::Tin, {},
       "Polygon 0 refers to point 7, but the piece holds 3 points (m.vtk, cell 0)"},
      // A concave polygon is cut into triangles inside it.
      {"a concave polygon", kHead + "DATASET POLYDATA\nPOINTS 4 float\n0 0 0 4 0 0 1 1 0 0 4 0\nPOLYGONS 1 5\n4 0 1 2 3\n",
       GeometryTag::Tin, {{0, 1, 2}, {3, 0, 2}}},
      {"a convex polygon keeps its fan", kHead + "DATASET POLYDATA\nPOINTS 5 float\n0 0 0 4 0 0 5 2 0 2 4 0 0 3 0\n"
       "POLYGONS 1 6\n5 0 1 2 3 4\n", GeometryTag::Tin, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = only_part(*g);
    ASSERT_EQ(part.tag(), c.tag);
    // Connectivity is compared for triangles and tetrahedra. For lines and points the tag is the
    // whole check, and the empty `want` of those cases is not looked at.
    if (const auto* t = part.get_if<kyr_geometry::TriangleMesh>()) {
      EXPECT_EQ(primitives_of(*t), c.want);
    }
    if (const auto* t = part.get_if<kyr_geometry::TetrahedralMesh>()) {
      EXPECT_EQ(primitives_of(*t), c.want);
    }
  }
}

TEST(VtkReader, CellsOfNoPointsInAPieceWithoutPointsAreRefused) {
  // A polygon or strip of no points, in a piece that holds no points at all: refused as the same
  // cell is in a piece of points, in every form that declares it.
  const auto xml_poly = [](const char* section) {
    // The section name goes into both the count attribute and the element, as in NumberOfPolys and
    // Polys. The single offset 0 is the end of the one cell and not a leading zero, because the
    // number of offsets equals the declared number of cells. The cell therefore runs from 0 to 0.
    return fmt::format("<VTKFile type=\"PolyData\"><PolyData><Piece NumberOfPoints=\"0\" NumberOf{}=\"1\"><{}>"
                       "<DataArray type=\"Int64\" Name=\"connectivity\"></DataArray>"
                       "<DataArray type=\"Int64\" Name=\"offsets\">0</DataArray></{}></Piece></PolyData></VTKFile>",
                       section, section, section);
  };
  // The same empty cell in an unstructured grid, where its type 6 makes it a triangle strip. That
  // is why its refusal uses the strip's words.
  const std::string xml_grid = "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece NumberOfPoints=\"0\" "
                               "NumberOfCells=\"1\"><Cells><DataArray type=\"Int64\" Name=\"connectivity\"></DataArray>"
                               "<DataArray type=\"Int64\" Name=\"offsets\">0</DataArray>"
                               "<DataArray type=\"UInt8\" Name=\"types\">6</DataArray></Cells></Piece>"
                               "</UnstructuredGrid></VTKFile>";
  // Version 5.1 files list offsets with the 0 in front, so one cell needs two of them. "POLYGONS 2
  // 0" means two offsets and no connectivity, and the offsets 0 0 describe one cell without
  // points.
  const std::string head51 = "# vtk DataFile Version 5.1\ntitle\nASCII\n";
  const std::string polygon = "Polygon 0 holds 0 points; a polygon needs three";
  const std::string strip = "Triangle strip 0 holds 0 points; a strip needs three";
  struct Case {
    const char* label;
    std::string name;
    std::string text;
    std::string error;
  };
  // The message must not depend on how the file writes the cell. A reader that skips the check
  // when a piece has no points would accept some of these forms and store a surface of nothing.
  const std::vector<Case> cases = {
      {"XML polygon", "m.vtp", xml_poly("Polys"), polygon + " (m.vtp, cell 0)"},
      {"XML strip", "m.vtp", xml_poly("Strips"), strip + " (m.vtp, cell 0)"},
      {"XML grid strip", "m.vtu", xml_grid, strip + " (m.vtu, cell 0)"},
      {"legacy polygon", "m.vtk", kHead + "DATASET POLYDATA\nPOLYGONS 1 1\n0\n", polygon + " (m.vtk, cell 0)"},
      {"legacy polygon, 5.1 offsets", "m.vtk",
       head51 + "DATASET POLYDATA\nPOLYGONS 2 0\nOFFSETS vtktypeint64\n0 0\nCONNECTIVITY vtktypeint64\n",
       polygon + " (m.vtk, cell 0)"},
      {"legacy strip", "m.vtk", kHead + "DATASET POLYDATA\nTRIANGLE_STRIPS 1 1\n0\n", strip + " (m.vtk, cell 0)"},
      {"legacy strip, 5.1 offsets", "m.vtk",
       head51 + "DATASET POLYDATA\nTRIANGLE_STRIPS 2 0\nOFFSETS vtktypeint64\n0 0\nCONNECTIVITY vtktypeint64\n",
       strip + " (m.vtk, cell 0)"},
      {"legacy grid strip", "m.vtk", kHead + "DATASET UNSTRUCTURED_GRID\nCELLS 1 1\n0\nCELL_TYPES 1\n6\n",
       strip + " (m.vtk, cell 0)"},
      {"legacy grid strip, 5.1 offsets", "m.vtk",
       head51 + "DATASET UNSTRUCTURED_GRID\nCELLS 2 0\nOFFSETS vtktypeint64\n0 0\nCONNECTIVITY vtktypeint64\n"
                "CELL_TYPES 1\n6\n",
       strip + " (m.vtk, cell 0)"},
      {"legacy polygon with no points declared", "m.vtk",
       kHead + "DATASET POLYDATA\nPOINTS 0 float\nPOLYGONS 1 1\n0\n", polygon + " (m.vtk, cell 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read(c.text, c.name);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.error);
  }
}

// Checks how dimensions and extents become index bounds. A voxet without point arrays counts its
// cells, while an s-grid counts its nodes, so the same dimensions 3 4 5 give the upper bounds 2 3
// 4 in one and 3 4 5 in the other.
TEST(VtkReader, GridBoundsAndAxes) {
  using kyr_geometry::GridBound;
  using kyr_geometry::RegularGrid;
  // Returns the grid by value, since the geometry it comes from ends with this call. A part of
  // another kind turns into an error instead of a null pointer.
  const auto voxet = [](const std::string& text, std::string_view name) -> Result<RegularGrid> {
    KYR_TRY(auto g, read(text, name));
    const auto& part = only_part(g);
    if (part.tag() != GeometryTag::Voxet) return kyr_helper::fail_message("no voxet");
    return *part.get_if<RegularGrid>();
  };
  auto dims = voxet(kHead + "DATASET STRUCTURED_POINTS\nDIMENSIONS 3 4 5\nORIGIN 7 8 9\nSPACING 2 2 0.5\n", "m.vtk");
  ASSERT_TRUE(dims) << dims.error().full();
  // Three points along x have two cells between them, so the upper bounds are 3 - 1, 4 - 1 and 5 -
  // 1.
  EXPECT_EQ(dims->bounds, (GridBound{{0, 0, 0}, {2, 3, 4}}));
  // The three directions are the steps from one cell to the next: the spacing along each axis and
  // 0 elsewhere. The origin 7 8 9 has no part in them.
  EXPECT_EQ(dims->orientation.u_direction, (kyr_geometry::Vec3{2, 0, 0}));
  EXPECT_EQ(dims->orientation.v_direction, (kyr_geometry::Vec3{0, 2, 0}));
  EXPECT_EQ(dims->orientation.w_direction, (kyr_geometry::Vec3{0, 0, 0.5}));
  // An XML extent gives the first and last point of each axis and need not begin at 0. The bounds
  // keep that start: 10 to 12 has two cells and becomes 10 up to 12.
  auto ranges = voxet("<VTKFile type=\"ImageData\"><ImageData WholeExtent=\"10 12 0 3 -2 2\" Origin=\"0 0 0\" "
                      "Spacing=\"1 1 1\"><Piece Extent=\"10 12 0 3 -2 2\"/></ImageData></VTKFile>",
                      "m.vti");
  ASSERT_TRUE(ranges) << ranges.error().full();
  EXPECT_EQ(ranges->bounds, (GridBound{{10, 0, -2}, {12, 3, 2}}));

  // A spacing of 0 adds nothing to the collection.
  testing::RecordingSink sink;
  const std::string flat = kHead + "DATASET STRUCTURED_POINTS\nDIMENSIONS 3 4 5\nORIGIN 0 0 0\nSPACING 2 0 1\n";
  // Parses straight into a recording sink, since a finished geometry could not show how far the
  // reader got before it refused the file.
  auto refused = VtkFileParser().parse_file(cache_of("m.vtk", flat), "m.vtk", sink);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Parallel vectors are not valid to describe a Grid. (m.vtk, piece 0)");
  // One call was made, the start of the geometry. The refusal therefore comes before any part
  // begins, and the sink holds no half-built grid.
  ASSERT_EQ(sink.calls().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<testing::RecordingSink::BeginGeometry>(sink.calls()[0]));

  // Copies the s-grid out of the read geometry for the same reason as `voxet` above: the geometry
  // does not outlive the call.
  const auto sgrid = [](const std::string& text, std::string_view name) -> Result<kyr_geometry::SGrid> {
    KYR_TRY(auto g, read(text, name));
    return *only_part(g).get_if<kyr_geometry::SGrid>();
  };
  // Dimensions 3 4 5 need 60 points. Each one has its own number as x, so a point in the wrong
  // place shows at once.
  std::string text = kHead + "DATASET STRUCTURED_GRID\nDIMENSIONS 3 4 5\nPOINTS 60 float\n";
  for (int i = 0; i < 60; ++i) text += fmt::format("{} 0 0\n", i);
  auto s = sgrid(text, "m.vtk");
  ASSERT_TRUE(s) << s.error().full();
  EXPECT_EQ(s->bounds, (GridBound{{0, 0, 0}, {3, 4, 5}}));
  ASSERT_EQ(s->points.size(), 60u);
  EXPECT_EQ(s->points[59], (Point{59, 0, 0}));
  // Each node's flag word names its neighbours and the outer faces of the box it lies on: without
  // them no face of the grid is a boundary, and its surface is empty.
  auto flags = s->take_node_flags();
  ASSERT_TRUE(flags);
  // The flags come as a pair, the bytes for each node and then the bytes themselves: 4 bytes for
  // 60 nodes make 240.
  ASSERT_EQ(flags->first, 4u);
  ASSERT_EQ(flags->second.size(), 60u * 4);
  // Nodes run along u first, then v, then w, so the node (1, 0, 2) has the index 1 + 3 * (0 + 4 *
  // 2) = 25 and its word begins at byte 100. The four bytes are joined with the highest one first.
  const auto word = [&](int u, int v, int w) {
    const auto* b = flags->second.data() + 4 * (u + 3 * (v + 4 * w));
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  };
  // `next` holds the three bits for the neighbours ahead along the axes and `previous` the three
  // for those behind. The last three constants mark a node on an outer face across u, v or w.
  constexpr std::uint32_t next = 0x7, previous = 0x38, on_u = 1u << 15, on_v = 1u << 16, on_w = 1u << 17;
  EXPECT_EQ(word(0, 0, 0), next | on_u | on_v | on_w);
  EXPECT_EQ(word(1, 1, 1), next | previous);
  // The node (1, 0, 2) lies inside along u and w but at the start of v. It therefore lacks the bit
  // 0x10 for the neighbour behind it along v and carries the mark of the outer v face, while its
  // other neighbours are present.
  EXPECT_EQ(word(1, 0, 2), next | (previous & ~0x10u) | on_v);
  // The last node has no neighbour ahead on any axis, so it keeps the bits behind it and lies on
  // three faces at once, the mirror image of the node (0, 0, 0).
  EXPECT_EQ(word(2, 3, 4), previous | on_u | on_v | on_w);
  auto sx = sgrid("<VTKFile type=\"StructuredGrid\"><StructuredGrid WholeExtent=\"10 12 0 3 -2 2\"><Piece "
                  "Extent=\"10 12 0 3 -2 2\"><Points><DataArray type=\"Float32\" NumberOfComponents=\"3\">1 2 3"
                  "</DataArray></Points></Piece></StructuredGrid></VTKFile>",
                  "m.vts");
  ASSERT_TRUE(sx) << sx.error().full();
  // Nodes are counted here and the upper bound is one past the last of them: the extent 10 to 12
  // names three nodes and becomes 10 up to 13.
  EXPECT_EQ(sx->bounds, (GridBound{{10, 0, -2}, {13, 4, 3}}));
}

// Checks that quads in rows become a regular grid whose heights are kept apart from its horizontal
// steps.
TEST(VtkReader, ElevationGridFromQuads) {
  // The quads 0 1 4 3 and 1 2 5 4 lie side by side over two rows of three points. The step from 0
  // to 3 in the first quad shows that a row has three points.
  const std::string quads = "CELLS 2 10\n4 0 1 4 3\n4 1 2 5 4";
  auto g = read(ug("6 double\n100 200 1 110 200 2 120 200 3 100 205 4 110 205 5 120 205 6", quads, "2\n9 9"));
  ASSERT_TRUE(g) << g.error().full();
  // The origin is the first point with its height. The steps come from its neighbours: 110 - 100 =
  // 10 along a row and 205 - 200 = 5 between rows.
  EXPECT_EQ(g->common().origin, (Point{100, 200, 1}));
  const auto& part = only_part(*g);
  ASSERT_EQ(part.tag(), GeometryTag::ElevationGrid);
  const auto* grid = part.get_if<kyr_geometry::RegularGrid>();
  EXPECT_EQ(grid->bounds, (kyr_geometry::GridBound{{0, 0, 0}, {3, 2, 1}})) << "one layer of points";
  EXPECT_EQ(grid->orientation.u_direction, (kyr_geometry::Vec3{10, 0, 0}));
  EXPECT_EQ(grid->orientation.v_direction, (kyr_geometry::Vec3{0, 5, 0}));
  EXPECT_EQ(grid->orientation.w_direction, (kyr_geometry::Vec3{0, 0, 1}));
  std::vector<double> heights;
  const auto range = kyr_geometry::elevation_values_iter(grid->elevation);
  ASSERT_TRUE(range);
  for (auto h : *range) heights.push_back(*h);
  // Heights are the z values of the file as they stand. They are not reduced by the origin's own
  // height of 1, or the list would begin with 0.
  EXPECT_EQ(heights, (std::vector<double>{1, 2, 3, 4, 5, 6}));

  // Thirteen coordinate values: refused after the part was added.
  auto odd = read("<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece><Points><DataArray type=\"Float64\">"
                  "0 0 1 1 0 2 2 0 3 0 1 4 9</DataArray></Points><Cells><DataArray type=\"Int32\" Name=\"connectivity\">"
                  "0 1 4 3</DataArray><DataArray type=\"Int32\" Name=\"offsets\">4</DataArray><DataArray type=\"UInt8\" "
                  "Name=\"types\">9</DataArray></Cells></Piece></UnstructuredGrid></VTKFile>",
                  "m.vtu");
  // Thirteen values make four points and one number left over. The refusal names the piece, as the
  // fault lies in its points and not in a cell.
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().display(), "Number of coordinates not divisible by 3 (m.vtu, piece 0)");
}

// Checks the lattice worked out from the first cell alone: how many points a row has, how many
// rows there are, and the steps between points and between rows.
TEST(VtkReader, ElevationLattice) {
  // Makes a piece with one cell whose length is whatever was given. The single offset is therefore
  // the size of the connectivity, which lets a case have a cell of three points.
  const auto piece = [](std::vector<std::uint64_t> first_cell, ValueBuffer points) {
    PieceData p;
    p.points = std::move(points);
    p.cells.connectivity = std::move(first_cell);
    p.cells.offsets = {p.cells.connectivity.size()};
    return p;
  };
  // Two rows of three points, 1 apart along x and 2 apart along y, which is where the expected 3,
  // 2, 1, 2 come from.
  const std::vector<double> six = {0, 0, 9, 1, 0, 9, 2, 0, 9, 0, 2, 9, 1, 2, 9, 2, 2, 9};
  // One point more than two full rows. It does not make a third row: 7 divided by 3 leaves 2 rows,
  // and the lattice is that of the six points.
  const std::vector<double> seven = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 2, 0, 1, 2, 0, 2, 2, 0, 0, 4, 0};
  struct Case {
    const char* label;
    PieceData piece;
    std::optional<ElevationLattice> want;
    std::string error = {};
  };
  std::vector<Case> cases;
  cases.push_back({"quad 0 1 4 3", piece({0, 1, 4, 3}, six), ElevationLattice{3, 2, 1, 2}});
  // The same square begun at its opposite corner. The rows again differ by 3, this time downwards,
  // so the result must not depend on the sign of the difference or on the corner that comes first.
  cases.push_back({"quad 4 3 0 1", piece({4, 3, 0, 1}, six), ElevationLattice{3, 2, 1, 2}});
  cases.push_back({"seven points", piece({0, 1, 4, 3}, seven), ElevationLattice{3, 2, 1, 2}});
  cases.push_back({"32-bit coordinates", piece({0, 1, 4, 3}, std::vector<float>(six.begin(), six.end())),
                   ElevationLattice{3, 2, 1, 2}});
  cases.push_back({"integer coordinates", piece({0, 1, 4, 3}, std::vector<std::int32_t>(18)), std::nullopt,
                   "Unsupported point coordinate type"});
  cases.push_back({"a first cell of three points", piece({0, 1, 4}, six), std::nullopt,
                   "The elevation grid's first cell does not hold four points"});
  // All four indices are equal, so the difference between the rows is 0. It has to be refused
  // before the number of points is divided by it.
  cases.push_back({"rows of no point", piece({0, 0, 0, 0}, six), std::nullopt,
                   "The elevation grid's first cell gives rows of no point"});
  // Here the rows differ by 8 while there are six points, so not even one full row exists.
  cases.push_back({"a row longer than the points", piece({0, 1, 9, 8}, six), std::nullopt,
                   "The elevation grid holds fewer points than its first cell implies"});
  // 2^63 is one more than a signed 64-bit integer can hold, so the difference of the indices is
  // refused instead of turning negative.
  cases.push_back({"a difference of 2^63", piece({0, 0, 0, std::uint64_t{1} << 63}, six), std::nullopt,
                   "Unable to parse into i64"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto l = elevation_lattice(c.piece);
    if (c.want) {
      ASSERT_TRUE(l) << l.error().full();
      // The lattice is compared as a whole, so the counts and both steps have to be right at the
      // same time.
      EXPECT_EQ(*l, *c.want);
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().display(), c.error);
    }
  }
}

// Checks the step that turns a flat buffer of coordinates into points and pushes them one after
// the other to a callback.
TEST(VtkReader, PointExtraction) {
  struct Case {
    const char* label;
    std::optional<ValueBuffer> coords;
    std::vector<Point> want;
    std::string error = {};
  };
  std::vector<Case> cases;
  // The expected list is empty: ten values are refused before the first point is pushed, so the
  // receiver does not get three good points followed by an error.
  cases.push_back({"ten values", ValueBuffer(std::vector<double>(10)), {}, "Number of coordinates not divisible by 3"});
  cases.push_back({"integers", ValueBuffer(std::vector<std::int32_t>(3)), {}, "Unsupported point coordinate type"});
  cases.push_back({"empty", ValueBuffer(std::vector<double>{}), {}});
  // 0.1f is not the same number as 0.1 once widened, so the expected value is written as the
  // widened float. Parsing the decimal again as a double would give a different point.
  cases.push_back({"32-bit floats widened", ValueBuffer(std::vector<float>{0.1f, 2, 3}), {{double(0.1f), 2, 3}}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Point> got;
    // The callback answers with success for each point. An empty status means no error and lets
    // the pushing go on.
    auto r = push_points(c.coords, [&](const Point& p) -> Status {
      got.push_back(p);
      return {};
    });
    // Compared before the outcome is looked at, so the points pushed so far are checked for
    // refused buffers as well.
    EXPECT_EQ(got, c.want);
    if (c.error.empty()) EXPECT_TRUE(r);
    else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

// Checks how the name of a file chooses its reader and how names and pieces appear in the
// messages.
TEST(VtkReader, NamesPiecesAndExactMessages) {
  const std::string legacy = poly("");
  struct Case {
    const char* label;
    ParserFileCache cache;
    std::string name;
    std::string message; // empty: read
  };
  // Pieces are read as one (VtkVariants.EveryPieceIsReadAsVtkReadsIt); their arrays must agree.
  const auto piece = [](std::string_view array) {
    // One piece with one point and one point array of the given name. Two such pieces differ in
    // that name alone, so the refusal can have no other cause.
    return fmt::format("<Piece NumberOfPoints=\"1\"><PointData><DataArray type=\"Float32\" Name=\"{}\">1</DataArray>"
                       "</PointData><Points><DataArray type=\"Float32\" NumberOfComponents=\"3\">1 2 3</DataArray>"
                       "</Points></Piece>",
                       array);
  };
  const std::string two_pieces =
      "<VTKFile type=\"PolyData\"><PolyData>" + piece("a") + piece("b") + "</PolyData></VTKFile>";
  const std::string ten_values = "<VTKFile type=\"PolyData\"><PolyData><Piece><Points><DataArray type=\"Float32\">"
                                 "1 2 3 4 5 6 7 8 9 10</DataArray></Points></Piece></PolyData></VTKFile>";
  // The extension is what follows the last dot in the whole name. For data.old/model that is not
  // vtk, so the file is read as XML although the dot belongs to the folder. Capitals count too:
  // model.VTK goes to the XML reader, which stops at the first line of the legacy text.
  const std::vector<Case> cases = {
      {"no dot in an existing name", cache_of("model", legacy), "model", "No file extension could be extracted (model)"},
      {"a legacy file", cache_of("model.vtk", legacy), "model.vtk", ""},
      {"a legacy file named in capitals is read as XML", cache_of("model.VTK", legacy), "model.VTK",
       "Invalid VTK XML file: not well-formed (invalid token) at line 1 (model.VTK, line 1)"},
      {"a folder with a dot counts", cache_of("data.old/model", legacy), "data.old/model",
       "Invalid VTK XML file: not well-formed (invalid token) at line 1 (data.old/model, line 1)"},
      {"two pieces of other arrays", cache_of("m.vtp", two_pieces), "m.vtp",
       "Piece 1 holds the point array 'b' (Float32, 1 components) where piece 0 holds 'a' (Float32, 1 components): "
       "the pieces of a file hold the same arrays (m.vtp, piece 1)"},
      {"ten coordinate values", cache_of("m.vtp", ten_values), "m.vtp",
       "Number of coordinates not divisible by 3 (m.vtp, piece 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = parse_file_in_memory(VtkFileParser(), c.cache, c.name);
    if (c.message.empty()) {
      EXPECT_TRUE(g) << g.error().full();
    } else {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), c.message);
    }
  }
  // A name without a dot that is not there fails with the source's error.
  auto missing = parse_file_in_memory(VtkFileParser(), cache_of("x.vtk", legacy), "model");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display(), "No file extension could be extracted");
}

TEST(VtkReader, RefusalsNameTheFileAndThePlace) {
  // Each kind of refusal names the file and its place: a legacy text at the line, a BINARY
  // legacy file at the byte, an XML file at the line of the element, a fault found after the
  // import at the cell or piece; the report records the same place.
  using kyr_helper::InputLocation;
  const std::string binary = "# vtk DataFile Version 3.0\nt\nBINARY\nDATASET POLYDATA\n";
  const std::string bad_number = kHead + "DATASET POLYDATA\nPOINTS 2 float\n0 0 0\n1 x 0\n";
  const std::string bad_keyword = binary + "POINTS 0 float\nSHAPES 3\n";
  // Two float points need 24 bytes and 12 follow. The place expected is where the values begin, 12
  // bytes before the end, and not the end of the file where the bytes run out.
  const std::string short_points = binary + "POINTS 2 float\n" + std::string(12, '\0');
  const std::string xml_type = "<VTKFile type=\"PolyData\">\n<PolyData>\n<Piece>\n<Points><DataArray type=\"String\">"
                               "a</DataArray></Points>\n</Piece>\n</PolyData>\n</VTKFile>\n";
  const std::string xml_value = "<VTKFile type=\"PolyData\">\n<PolyData>\n<Piece>\n<Points>\n"
                                "<DataArray type=\"Float32\" NumberOfComponents=\"3\">0 0 0 1 x 0</DataArray>\n"
                                "</Points>\n</Piece>\n</PolyData>\n</VTKFile>\n";
  const std::string xml_section = "<VTKFile type=\"PolyData\">\n<PolyData>\n<Piece>\n<Lines>\n"
                                  "<DataArray type=\"Int32\" Name=\"connectivity\">0 1</DataArray>\n"
                                  "</Lines>\n</Piece>\n</PolyData>\n</VTKFile>\n";
  // The closing tag has no matching opening tag. Its expected place is two bytes after its start,
  // at the name that follows the bracket and the slash.
  const std::string xml_broken = "<VTKFile type=\"PolyData\">\n<PolyData>\n</Piece>\n";
  // Two triangles and then a poly-line, so the cell at fault is the third one. The message has to
  // give it as cell 2 and compare it with cell 0.
  const std::string mixed = ug("4 float\n0 0 0 1 0 0 0 1 0 1 1 0", "CELLS 3 13\n3 0 1 2\n3 1 3 2\n4 0 1 3 2", "3\n5 5 4");
  // The offsets 3 and 5 make one polygon of three points and one of two. The first is valid, so
  // the refusal has to count to cell 1.
  const std::string short_polygon = "<VTKFile type=\"PolyData\"><PolyData><Piece><Points><DataArray type=\"Float32\" "
                                    "NumberOfComponents=\"3\">0 0 0 4 0 0 1 1 0 0 4 0</DataArray></Points><Polys>"
                                    "<DataArray type=\"Int32\" Name=\"connectivity\">0 1 3 0 1</DataArray>"
                                    "<DataArray type=\"Int32\" Name=\"offsets\">3 5</DataArray></Polys></Piece></PolyData>"
                                    "</VTKFile>";
  const std::string short_values = poly("POLYGONS 1 4\n3 0 1 2\nPOINT_DATA 2\nSCALARS p float\n1 2\n");
  // The ring 0 1 2 3 crosses itself: the edge from (0, 0) to (2, 2) meets the edge from (2, 0) to
  // (0, 3) at (1.2, 1.2). Such a face has no cut into triangles inside it.
  const std::string bow_tie_points = "POINTS 4 double\n0 0 0 2 2 0 2 0 0 0 3 0\n";
  const std::string bow_tie = kHead + "DATASET POLYDATA\n" + bow_tie_points + "POLYGONS 1 5\n4 0 1 2 3\n";
  // The second face is the same ring run backwards. With two faces left out the message changes
  // from "one face" to "All 2 faces" and lists both cells.
  const std::string two_bow_ties = kHead + "DATASET POLYDATA\n" + bow_tie_points + "POLYGONS 2 10\n4 0 1 2 3\n4 3 2 1 0\n";
  const std::string bow_tie_cell = ug("4 double\n0 0 0 2 2 0 2 0 0 0 3 0", "CELLS 1 5\n4 0 1 2 3", "1\n7");
  const std::string pvtp = "<VTKFile type=\"PPolyData\"><PPolyData><Piece Source=\"p.vtp\"/></PPolyData></VTKFile>";
  struct Case {
    const char* label;
    ParserFileCache files;
    std::string name;
    std::string message;
    InputLocation where;
    // False marks a fault that only the conversion of the geometry finds. The header of such a
    // file is accepted, and the loop checks that too.
    bool in_header = true; // the header of the file is refused alike
  };
  // A place holds the file, the line and the byte. Legacy text and XML give all three, a binary
  // file has no line, and a fault tied to a cell or a piece has neither line nor byte, so its
  // position stands in the message alone. Strips are numbered after the polygons: behind two
  // polygons the first strip is cell 2. A fault inside a piece file names that file, not the one
  // that refers to it.
  const std::vector<Case> cases = {
      {"legacy text, a value", cache_of("m.vtk", bad_number), "m.vtk",
       "POINTS: \"x\" is not a number of the declared type (m.vtk, line 7)", {"m.vtk", 7, bad_number.find("x 0")}},
      {"legacy text, a keyword", cache_of("m.vtk", poly("SHAPES 3\n")), "m.vtk",
       "Legacy VTK file: unknown keyword \"SHAPES\" (m.vtk, line 7)", {"m.vtk", 7, poly("").size()}},
      {"legacy binary, a keyword", cache_of("m.vtk", bad_keyword), "m.vtk",
       fmt::format("Legacy VTK file: unknown keyword \"SHAPES\" (m.vtk, byte {})", bad_keyword.find("SHAPES")),
       {"m.vtk", std::nullopt, bad_keyword.find("SHAPES")}},
      {"legacy binary, values cut short", cache_of("m.vtk", short_points), "m.vtk",
       fmt::format("POINTS: 6 values need 24 bytes, but only 12 bytes follow (m.vtk, byte {})", short_points.size() - 12),
       {"m.vtk", std::nullopt, short_points.size() - 12}},
      {"XML, an element's attribute", cache_of("m.vtp", xml_type), "m.vtp",
       "Unsupported data array type \"String\" (m.vtp, line 4)", {"m.vtp", 4, xml_type.find("<DataArray")}},
      {"XML, an array's values", cache_of("m.vtp", xml_value), "m.vtp",
       "DataArray: \"x\" is not a number of the declared type (m.vtp, line 5)", {"m.vtp", 5, xml_value.find("<DataArray")}},
      {"XML, a cell section", cache_of("m.vtp", xml_section), "m.vtp",
       "Lines: connectivity and offsets must both be given (m.vtp, line 4)", {"m.vtp", 4, xml_section.find("<Lines>")}},
      {"XML, not well-formed", cache_of("m.vtp", xml_broken), "m.vtp",
       "Invalid VTK XML file: mismatched tag at line 3 (m.vtp, line 3)", {"m.vtp", 3, xml_broken.find("</Piece>") + 2}},
      {"classification, a cell", cache_of("m.vtk", mixed), "m.vtk", "Cell types are not equal: cell 0 is a Triangle, cell 2 a PolyLine (m.vtk, cell 2)",
       {"m.vtk", std::nullopt, std::nullopt}},
      {"conversion, a cell", cache_of("m.vtp", short_polygon), "m.vtp",
       "Polygon 1 holds 2 points; a polygon needs three (m.vtp, cell 1)",
       {"m.vtp", std::nullopt, std::nullopt}, false},
      {"conversion, a strip numbered after the polygons",
       cache_of("m.vtk", poly("POLYGONS 2 8\n3 0 1 2\n3 2 1 0\nTRIANGLE_STRIPS 1 3\n2 0 1\n")), "m.vtk",
       "Triangle strip 2 holds 2 points; a strip needs three (m.vtk, cell 2)", {"m.vtk", std::nullopt, std::nullopt},
       false},
      // A surface whose faces are all left out is refused, never stored empty: one face as two.
      {"conversion, the one face left out", cache_of("m.vtk", bow_tie), "m.vtk",
       "The file's one face could not be cut into triangles and was left out, and no other face is left to store: 1 "
       "face with a ring that crosses itself (cell 0) (m.vtk, data set)",
       {"m.vtk", std::nullopt, std::nullopt}, false},
      {"conversion, the one polygon cell left out", cache_of("m.vtk", bow_tie_cell), "m.vtk",
       "The file's one face could not be cut into triangles and was left out, and no other face is left to store: 1 "
       "face with a ring that crosses itself (cell 0) (m.vtk, data set)",
       {"m.vtk", std::nullopt, std::nullopt}, false},
      {"conversion, both faces left out", cache_of("m.vtk", two_bow_ties), "m.vtk",
       "All 2 faces of the file could not be cut into triangles and were left out, and no other face is left to "
       "store: 2 faces with a ring that crosses itself (cell 0, cell 1) (m.vtk, data set)",
       {"m.vtk", std::nullopt, std::nullopt}, false},
      {"conversion, the piece", cache_of("m.vtk", short_values), "m.vtk",
       "The point array 'p' holds 2 values, but the poly data has 3 points (m.vtk, piece 0)",
       {"m.vtk", std::nullopt, std::nullopt}, false},
      {"a piece file, at its own line",
       ParserFileCache{{"a.pvtp", std::vector<std::uint8_t>(pvtp.begin(), pvtp.end())},
                       {"p.vtp", std::vector<std::uint8_t>(xml_type.begin(), xml_type.end())}},
       "a.pvtp", "Cannot load the piece file p.vtp: Unsupported data array type \"String\" (p.vtp, line 4)",
       {"p.vtp", 4, xml_type.find("<DataArray")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = parse_file_in_memory(VtkFileParser(), c.files, c.name);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.message);
    ASSERT_TRUE(g.error().input_location());
    // The recorded place is compared apart from the message, because the text shows a line or a
    // byte while the record may hold both.
    EXPECT_EQ(*g.error().input_location(), c.where) << kyr_helper::input_location_text(*g.error().input_location());
    auto header = parse_header(c.files, c.name);
    // Checks both directions: a fault that belongs to the header must stop it, and a fault of the
    // conversion must not, or a listing would refuse more files than it is meant to.
    ASSERT_EQ(header.has_value(), !c.in_header);
    if (c.in_header) {
      EXPECT_EQ(header.error().display(), c.message);
    }
  }
}

TEST(VtkReader, ParallelPiecesStayInsideTheDirectory) {
  kyr_testing::TempDir dir("vtk-pieces");
  // The parser is given the folder `in`, one level below the temporary folder. That leaves room
  // for a real file beside it, which no name inside `in` may reach.
  std::filesystem::create_directories(dir / "in" / "sub");
  const std::string piece = "<VTKFile type=\"PolyData\"><PolyData><Piece><Points><DataArray type=\"Float32\" "
                            "NumberOfComponents=\"3\">1 2 3 4 5 6</DataArray></Points></Piece></PolyData></VTKFile>";
  kyr_testing::write_file(dir / "in" / "sub" / "piece.vtp", piece);
  kyr_testing::write_file(dir / "outside.vtp", piece);
  // A parallel file holds no points of its own, just the name of its piece. The name is given by
  // each case, with whatever separators and steps upwards it uses.
  const auto pvtp = [](std::string_view source) {
    return fmt::format("<VTKFile type=\"PPolyData\"><PPolyData><PPoints><PDataArray type=\"Float32\" "
                       "NumberOfComponents=\"3\"/></PPoints><Piece Source=\"{}\"/></PPolyData></VTKFile>",
                       source);
  };
  // The separator is a backslash, as some writers use. It has to lead to the file sub/piece.vtp on
  // disk as well as in the cache.
  kyr_testing::write_file(dir / "in" / "a.pvtp", pvtp("sub\\piece.vtp"));
  kyr_testing::write_file(dir / "in" / "b.pvtp", pvtp("../outside.vtp"));
  // This file lies in `sub` and names its piece without a folder. The name counts from the folder
  // of the file that holds it, not from the input directory.
  kyr_testing::write_file(dir / "in" / "sub" / "c.pvtp", pvtp("piece.vtp"));
  const FileSource source = InputDirectory{dir / "in"};
  for (const char* name : {"a.pvtp", "sub/c.pvtp"}) {
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(VtkFileParser(), source, name);
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(only_part(*g).get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{1, 2, 3}, {4, 5, 6}}));
  }
  // outside.vtp exists and can be read, so the failure cannot come from a missing file. The kind
  // of the error is checked to show that the path itself was refused.
  auto outside = parse_file_in_memory(VtkFileParser(), source, "b.pvtp");
  ASSERT_FALSE(outside);
  const auto* e = outside.error().get<kyr_helper::ParserError>();
  ASSERT_NE(e, nullptr) << outside.error().full();
  EXPECT_TRUE(e->is<kyr_helper::parser_error::NonLocalPath>());
  // From the file cache the piece is looked up by its joined name.
  ParserFileCache cache = cache_of("in/a.pvtp", pvtp("sub\\piece.vtp"));
  cache.emplace("in/sub/piece.vtp", std::vector<std::uint8_t>(piece.begin(), piece.end()));
  EXPECT_TRUE(parse_file_in_memory(VtkFileParser(), cache, "in/a.pvtp"));
}

// Checks that the format leads to this parser by both ways, by its enum value and by a file
// extension.
TEST(VtkReader, RegisteredForItsFormat) {
  auto parser = make_file_parser(FileFormat::VTK, ReaderOptions{});
  ASSERT_TRUE(parser) << parser.error().full();
  EXPECT_TRUE(parse_file_in_memory(**parser, cache_of("m.vtk", poly("")), "m.vtk"));
  // The extension is given without its dot, and exactly one reader must claim it.
  auto by_extension = reader_registry().find_by_extension("vtu");
  ASSERT_EQ(by_extension.size(), 1u);
  EXPECT_EQ(by_extension[0]->format, FileFormat::VTK);
}

// ---- python3-meshio's files -----------------------------------------------------------------

const char* const kEncodings[] = {"ascii.vtk", "binary.vtk", "ascii.vtu", "binary.vtu", "zlib.vtu"};

// The first encoding read serves as the measure for the others, which must give an equal geometry.
// The checks after the loop then need to look at one of them only.
TEST(VtkMeshio, EveryEncodingReadsIntoTheSamePart) {
  const FileSource source = InputDirectory{KYR_PARSERS_VTK_FIXTURES};
  for (const char* mesh : {"triangles", "tetra"}) {
    SCOPED_TRACE(mesh);
    // Starts empty for each mesh, so triangles are not compared with tetrahedra.
    std::optional<BufferedGeometry> first;
    for (const char* enc : kEncodings) {
      SCOPED_TRACE(enc);
      auto g = parse_file_in_memory(VtkFileParser(), source, fmt::format("{}_{}", mesh, enc));
      ASSERT_TRUE(g) << g.error().full();
      // The title (the collection's and its part's name) differs between the legacy files and
      // the XML ones.
      g->common().name.clear();
      for (auto& part : g->get_if<SubdividedGeometry>()->parts) part.common().name.clear();
      if (!first) first = std::move(*g);
      else EXPECT_EQ(*g, *first) << kyr_helper::debug_text(*g) << "\n" << kyr_helper::debug_text(*first);
    }
    ASSERT_TRUE(first);
    std::vector<std::string> names;
    for (const auto& p : first->common().properties) names.push_back(p.name);
    // The cell arrays `c` and `cf` come before the point arrays `h` and `ip`, the same order as
    // for the hand-written files.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "cf", "h", "ip"}));
    const auto& part = only_part(*first);
    EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{7, -8, 9}));
    // `ip` has a value for each of the six points, while `c` has one for each of the three cells.
    // Integers keep their sign in each encoding.
    EXPECT_EQ(values_of(part.common().properties[3]), (std::vector<double>{-2, -1, 0, 1, 2, 3}));
  }
}

TEST(VtkMeshio, QuadGridsWithCellArraysAreTins) {
  // meshio's quads carry two cell arrays (as a simulator's meshes carry their material ids), which
  // an elevation grid, one value per point, cannot hold: they are a TIN of two triangles per quad,
  // both with the quad's values, beside the point arrays.
  const FileSource source = InputDirectory{KYR_PARSERS_VTK_FIXTURES};
  for (const char* enc : kEncodings) {
    const std::string name = fmt::format("quads_{}", enc);
    SCOPED_TRACE(name);
    auto headers = parse_header(source, name);
    ASSERT_TRUE(headers) << headers.error().full();
    EXPECT_EQ(headers->front().feature_type, FeatureGeometryType::Tin);
    auto g = parse_file_in_memory(VtkFileParser(), source, name);
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = only_part(*g);
    ASSERT_EQ(part.tag(), GeometryTag::Tin);
    const auto& tin = *part.get_if<kyr_geometry::TriangleMesh>();
    EXPECT_EQ(tin.points.size(), 6u);
    EXPECT_EQ(tin.points[5], (Point{20, 5, 6.5}));
    // The quad 0 1 4 3 gives {0, 1, 4} and {0, 4, 3}, both starting at its first point. The third
    // quad names the same points as the first, and its triangles are kept as a second pair instead
    // of being merged.
    EXPECT_EQ(primitives_of(tin), (std::vector<std::vector<std::uint64_t>>{
                                      {0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {0, 1, 4}, {0, 4, 3}}));
    std::vector<std::string> names;
    for (const auto& p : part.common().properties) names.push_back(p.name);
    ASSERT_EQ(names, (std::vector<std::string>{"c", "cf", "h", "ip"}));
    EXPECT_EQ(part.common().properties[0].alignment, kyr_geometry::PropertyAlignment::CellAligned);
    // Three quads make six triangles, so the value of each quad stands twice in a row. The point
    // array `h` is not spread and keeps its six values.
    EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{7, 7, -8, -8, 9, 9}));
    EXPECT_EQ(values_of(part.common().properties[1]), (std::vector<double>{0.5, 0.5, 1.5, 1.5, 2.5, 2.5}));
    EXPECT_EQ(values_of(part.common().properties[2]), (std::vector<double>{3, 5, 7, 9, 11, 13}));
  }
  // A cell of three points is its triangle, as in every grid read as a TIN, with its value once;
  // a quad of more points is refused by name.
  auto three = read(ug("4 float\n0 0 0 1 0 0 0 1 0 1 1 0", "CELLS 2 9\n4 0 1 3 2\n3 0 1 3", "2\n9 9",
                       "CELL_DATA 2\nSCALARS MaterialIDs int\n1 2\n"));
  ASSERT_TRUE(three) << three.error().full();
  EXPECT_EQ(primitives_of(*only_part(*three).get_if<kyr_geometry::TriangleMesh>()),
            (std::vector<std::vector<std::uint64_t>>{{0, 1, 3}, {0, 3, 2}, {0, 1, 3}}));
  // The quad gives two triangles and the cell of three points one, so the values 1 and 2 become 1,
  // 1, 2.
  EXPECT_EQ(values_of(only_part(*three).common().properties[0]), (std::vector<double>{1, 1, 2}));
  auto five = read(ug("5 float\n0 0 0 1 0 0 0 1 0 1 1 0 2 2 0", "CELLS 2 11\n4 0 1 3 2\n5 0 1 3 2 4", "2\n9 9",
                      "CELL_DATA 2\nSCALARS MaterialIDs int\n1 2\n"));
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().display(), "Quad 1 holds 5 points; a quad has four (m.vtk, cell 1)");
}

TEST(VtkMeshio, VertexAndLineGridsGivePointsAndLines) {
  // meshio's six points in two rows, with three vertex cells (points 0 to 2) or three line cells.
  const FileSource source = InputDirectory{KYR_PARSERS_VTK_FIXTURES};
  // The two meshes share their points and arrays and differ in the cells. Vertex cells select
  // points, while line cells keep the full list.
  for (auto [mesh, type] : {std::pair{"vertex", FeatureGeometryType::PointSet}, std::pair{"lines", FeatureGeometryType::MultiLine}}) {
    for (const char* enc : kEncodings) {
      const std::string name = fmt::format("{}_{}", mesh, enc);
      SCOPED_TRACE(name);
      auto headers = parse_header(source, name);
      ASSERT_TRUE(headers) << headers.error().full();
      EXPECT_EQ(headers->front().feature_type, type);
      auto g = parse_file_in_memory(VtkFileParser(), source, name);
      ASSERT_TRUE(g) << g.error().full();
      const auto& part = only_part(*g);
      std::vector<std::string> names;
      for (const auto& p : g->common().properties) names.push_back(p.name);
      ASSERT_EQ(names, (std::vector<std::string>{"c", "cf", "h", "ip"}));
      if (type == FeatureGeometryType::PointSet) {
        EXPECT_EQ(part.get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{0, 0, 1.5}, {10, 0, 2.5}, {20, 0, 3.5}}));
        // Each cell here holds one point, so the three cell values need no spreading and stand
        // beside the points in the order of the cells.
        EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{7, -8, 9}));
        // The point values are cut down with the points: of the six values of `h` the first three
        // remain.
        EXPECT_EQ(values_of(part.common().properties[2]), (std::vector<double>{3, 5, 7}));
      } else {
        const auto* m = part.get_if<kyr_geometry::LineMesh>();
        ASSERT_NE(m, nullptr);
        // Point 5 belongs to none of the three lines and stays, as do its point values.
        EXPECT_EQ(m->points.size(), 6u);
        EXPECT_EQ(primitives_of(*m), (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1, 2}, {3, 4}}));
        EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{7, -8, 9}));
        EXPECT_EQ(values_of(part.common().properties[2]), (std::vector<double>{3, 5, 7, 9, 11, 13}));
      }
    }
  }
}

// ---- python3-vtk9's files (make_vtk9_fixtures.py) -------------------------------------------

const FileSource& vtk9() {
  // Made on the first call and shared by the tests. It is a directory source, so files are named
  // relative to the vtk9 folder.
  static const FileSource source = InputDirectory{std::filesystem::path(KYR_PARSERS_VTK_FIXTURES) / "vtk9"};
  return source;
}

// Checks the size a grid takes from its arrays. A voxet grows to one index per point for point
// arrays and per cell for cell arrays, while an s-grid has the bounds of its nodes in both cases.
TEST(VtkVtk9, GridsTakeTheirPointOrCellArrays) {
  using kyr_geometry::GridBound;
  struct Case {
    const char* file;
    GeometryTag tag;
    GridBound bounds;
    std::string property;
    std::vector<double> values;
  };
  // 24 is the number of points of the 4 x 3 x 2 image and 12 that of the 3 x 2 x 2 structured
  // grid. The rising values show a wrong order of the axes.
  std::vector<double> pressure, depth;
  for (int i = 0; i < 24; ++i) pressure.push_back(0.5 * i);
  for (int i = 0; i < 12; ++i) depth.push_back(i);
  // With cell arrays the image of 4 x 3 x 2 points has 3 x 2 x 1 = 6 indices, one for each value
  // of `facies`. The structured grid of 3 x 2 x 2 nodes keeps these bounds for `zone`, whose two
  // values belong to its 2 x 1 x 1 cells.
  const std::vector<Case> cases = {
      // 4 x 3 x 2 points: point arrays give one voxet index per point, cell arrays one per cell.
      {"image_points.vtk", GeometryTag::Voxet, {{0, 0, 0}, {4, 3, 2}}, "pressure", pressure},
      {"image_points.vti", GeometryTag::Voxet, {{0, 0, 0}, {4, 3, 2}}, "pressure", pressure},
      {"image_cells.vtk", GeometryTag::Voxet, {{0, 0, 0}, {3, 2, 1}}, "facies", {0, 1, 2, 3, 4, 5}},
      {"image_cells.vti", GeometryTag::Voxet, {{0, 0, 0}, {3, 2, 1}}, "facies", {0, 1, 2, 3, 4, 5}},
      {"sgrid_points.vtk", GeometryTag::SGrid, {{0, 0, 0}, {3, 2, 2}}, "depth", depth},
      {"sgrid_points.vts", GeometryTag::SGrid, {{0, 0, 0}, {3, 2, 2}}, "depth", depth},
      {"sgrid_cells.vtk", GeometryTag::SGrid, {{0, 0, 0}, {3, 2, 2}}, "zone", {7, 8}},
      {"sgrid_cells.vts", GeometryTag::SGrid, {{0, 0, 0}, {3, 2, 2}}, "zone", {7, 8}},
      {"quads_points.vtk", GeometryTag::ElevationGrid, {{0, 0, 0}, {3, 2, 1}}, "height", {1.5, 2.5, 3.5, 4.5, 5.5, 6.5}},
      {"quads_points.vtu", GeometryTag::ElevationGrid, {{0, 0, 0}, {3, 2, 1}}, "height", {1.5, 2.5, 3.5, 4.5, 5.5, 6.5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto g = parse_file_in_memory(VtkFileParser(), vtk9(), c.file);
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = only_part(*g);
    ASSERT_EQ(part.tag(), c.tag);
    if (const auto* grid = part.get_if<kyr_geometry::RegularGrid>()) {
      EXPECT_EQ(grid->bounds, c.bounds);
    }
    if (const auto* sgrid = part.get_if<kyr_geometry::SGrid>()) {
      EXPECT_EQ(sgrid->bounds, c.bounds);
      // The number of nodes stays 12 whether the file carries point or cell arrays, since an
      // s-grid stores the place of each node.
      EXPECT_EQ(sgrid->points.size(), 12u);
    }
    ASSERT_EQ(part.common().properties.size(), 1u);
    EXPECT_EQ(part.common().properties[0].name, c.property);
    EXPECT_EQ(values_of(part.common().properties[0]), c.values);
  }
  // A flat image (one point along z) with a cell array: one cell thick, as VTK counts it.
  auto flat = read(kHead + "DATASET STRUCTURED_POINTS\nDIMENSIONS 3 2 1\nORIGIN 0 0 0\nSPACING 1 1 1\nCELL_DATA 2\n"
                           "SCALARS c float\n4 5\n");
  ASSERT_TRUE(flat) << flat.error().full();
  // The dimensions 3 2 1 give 2 and 1 cells along x and y. Along z there would be 1 - 1 = 0, which
  // counts as 1, so the two values of the cell array fit the two cells.
  EXPECT_EQ(only_part(*flat).get_if<kyr_geometry::RegularGrid>()->bounds, (GridBound{{0, 0, 0}, {2, 1, 1}}));
  // Point and cell arrays in one image: a voxet holds values of one alignment only.
  for (const char* file : {"image_both.vtk", "image_both.vti"}) {
    auto both = parse_file_in_memory(VtkFileParser(), vtk9(), file);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().display(), fmt::format("The image data holds point arrays and cell arrays, but a voxet holds "
                                                  "values of one alignment only: keep the arrays of one kind ({}, piece 0)",
                                                  file));
  }
}

// VTK's rectilinear grids of equal steps are the image data of the same lines: each gives the
// voxet its image gives (bounds, orientation, origin, values), from legacy and XML files alike.
TEST(VtkVtk9, EvenRectilinearGridIsTheVoxetOfItsImage) {
  // Each grid is paired with the image of the same arrays. Both point files are compared with one
  // XML image and both cell files with the other, so the legacy and XML grids agree with each
  // other as well.
  const std::pair<const char*, const char*> cases[] = {{"rgrid_points.vtr", "image_points.vti"},
                                                       {"rgrid_points.vtk", "image_points.vti"},
                                                       {"rgrid_cells.vtr", "image_cells.vti"},
                                                       {"rgrid_cells.vtk", "image_cells.vti"}};
  for (const auto& [grid, image] : cases) {
    SCOPED_TRACE(grid);
    auto g = parse_file_in_memory(VtkFileParser(), vtk9(), grid);
    auto i = parse_file_in_memory(VtkFileParser(), vtk9(), image);
    ASSERT_TRUE(g) << g.error().full();
    ASSERT_TRUE(i) << i.error().full();
    EXPECT_EQ(g->common().origin, i->common().origin);
    const auto* got = only_part(*g).get_if<kyr_geometry::RegularGrid>();
    const auto* want = only_part(*i).get_if<kyr_geometry::RegularGrid>();
    // The kind of the grid is asserted before its fields are read. A rectilinear grid that came
    // out as something else would give a null pointer here.
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->bounds, want->bounds);
    EXPECT_EQ(got->orientation, want->orientation);
    ASSERT_EQ(got->common.properties.size(), 1u);
    EXPECT_EQ(got->common.properties[0].name, want->common.properties[0].name);
    EXPECT_EQ(values_of(got->common.properties[0]), values_of(want->common.properties[0]));
  }
  // VTK reads the y lines 0, 1, 3: no voxet has them.
  for (const char* file : {"rgrid_uneven.vtr", "rgrid_uneven.vtk"}) {
    auto uneven = parse_file_in_memory(VtkFileParser(), vtk9(), file);
    ASSERT_FALSE(uneven);
    EXPECT_EQ(uneven.error().display(),
              fmt::format("The Y axis of the rectilinear grid is not regular: its step 2, from 1 to 3, is 2 where its "
                          "first step is 1; the reader takes axes of equal steps only ({}, piece 0)",
                          file));
  }
  // The y lines 0, 2, 3: a later step shorter than the first is as irregular as a longer one.
  for (const char* file : {"rgrid_shorter.vtr", "rgrid_shorter.vtk"}) {
    auto shorter = parse_file_in_memory(VtkFileParser(), vtk9(), file);
    ASSERT_FALSE(shorter) << file;
    EXPECT_EQ(shorter.error().display(),
              fmt::format("The Y axis of the rectilinear grid is not regular: its step 2, from 2 to 3, is 1 where its "
                          "first step is 2; the reader takes axes of equal steps only ({}, piece 0)",
                          file));
  }
}

// The x lines -1e308, 0, 1e308 are equal steps whose span no double holds: such a grid has no
// finite spacing and origin, and is refused naming its axis, in its header listing and reading.
TEST(VtkVtk9, RectilinearGridBeyondTheDoublesIsRefused) {
  // The largest double is about 1.8e308 and the span would be 2e308, so the subtraction overflows
  // although each line by itself is finite and the steps are equal.
  for (const char* file : {"rgrid_huge.vtr", "rgrid_huge.vtk"}) {
    SCOPED_TRACE(file);
    const std::string want = fmt::format(
        "The X axis of the rectilinear grid is not placed at finite coordinates: its lines from -1e+308 to 1e+308 span "
        "more than a double holds; the reader takes grids whose places are finite numbers ({}, piece 0)",
        file);
    // The header must refuse the file too, and in the same words. A listing that accepted it would
    // offer a feature that can never be read.
    auto headers = parse_header(vtk9(), file);
    ASSERT_FALSE(headers);
    EXPECT_EQ(headers.error().display(), want);
    auto read = parse_file_in_memory(VtkFileParser(), vtk9(), file);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), want);
  }
}

// Checks that each triangle cut from a face keeps the facing and the value of that face, for the
// legacy and the XML file.
TEST(VtkVtk9, PolygonsAndStripsBecomeTriangles) {
  for (const char* enc : {"vtk", "vtp"}) {
    SCOPED_TRACE(enc);
    // A triangle and two squares, each square cut into a fan; the polygon's value on each of its
    // triangles.
    auto polys = parse_file_in_memory(VtkFileParser(), vtk9(), fmt::format("polygons.{}", enc));
    ASSERT_TRUE(polys) << polys.error().full();
    const auto& part = only_part(*polys);
    ASSERT_EQ(part.tag(), GeometryTag::Tin);
    const auto* t = part.get_if<kyr_geometry::TriangleMesh>();
    EXPECT_EQ(t->points.size(), 9u);
    EXPECT_EQ(primitives_of(*t), (std::vector<std::vector<std::uint64_t>>{{0, 1, 4}, {1, 2, 5}, {1, 5, 4}, {3, 4, 7}, {3, 7, 6}}));
    ASSERT_EQ(part.common().properties.size(), 2u);
    EXPECT_EQ(part.common().properties[0].name, "face");
    // The triangle gives one value and each square two: 10, then 20 twice, then 30 twice. The
    // second property is a point array and keeps its nine values.
    EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{10, 20, 20, 30, 30}));
    EXPECT_EQ(values_of(part.common().properties[1]).size(), 9u);

    // Two strips: of six points four triangles, of four points two; every second one turned.
    auto strips = parse_file_in_memory(VtkFileParser(), vtk9(), fmt::format("strips.{}", enc));
    ASSERT_TRUE(strips) << strips.error().full();
    const auto* s = only_part(*strips).get_if<kyr_geometry::TriangleMesh>();
    ASSERT_NE(s, nullptr);
    // The first strip runs 0 3 1 4 2 5. Its second triangle would be 3 1 4 as it stands and is
    // turned to 1 3 4 to face as the first does; the fourth is turned likewise, from 4 2 5 to 2 4
    // 5. Counting starts again with the second strip, so its first triangle 3 6 4 is not turned.
    EXPECT_EQ(primitives_of(*s), (std::vector<std::vector<std::uint64_t>>{
                                     {0, 3, 1}, {1, 3, 4}, {1, 4, 2}, {2, 4, 5}, {3, 6, 4}, {4, 6, 7}}));
    EXPECT_EQ(values_of(only_part(*strips).common().properties[0]), (std::vector<double>{1.5, 1.5, 1.5, 1.5, 2.5, 2.5}));
  }
}

TEST(VtkVtk9, QuadsWithCellArraysAreCutInsideThemselves) {
  // A concave dart (area 6) whose diagonal from its first point to its third runs outside it (the
  // fan over it covered 10), a square that keeps that diagonal, and a bow tie, left out with a
  // warning naming the file and the cell; each triangle with its quad's material.
  for (const char* file : {"concave_quads.vtk", "concave_quads_binary.vtk", "concave_quads.vtu", "concave_quads_raw.vtu"}) {
    SCOPED_TRACE(file);
    // A face that is left out does not fail the read, so the warning has to be captured to prove
    // that it was told.
    auto capture = std::make_shared<kyr_helper::tracing::CaptureSink>();
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(capture);
    auto g = parse_file_in_memory(VtkFileParser(), vtk9(), file);
    // Put back right after the read and before the first assertion, since the sink and the filter
    // are shared by the whole program.
    kyr_helper::tracing::remove_sink(capture);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = only_part(*g);
    ASSERT_EQ(part.tag(), GeometryTag::Tin);
    const auto& tin = *part.get_if<kyr_geometry::TriangleMesh>();
    const auto triangles = primitives_of(tin);
    // Two triangles each for the dart and the square, none for the bow tie.
    ASSERT_EQ(triangles.size(), 4u);
    double dart = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      const Point &a = tin.points[triangles[k][0]], &b = tin.points[triangles[k][1]], &c = tin.points[triangles[k][2]];
      // Twice the signed area in the x-y plane. It is positive for a triangle that runs
      // counter-clockwise, so a triangle outside the dart, which would run the other way, is
      // caught by its sign even where the sum of the areas happens to be right.
      const double twice = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
      EXPECT_GT(twice, 0) << "a triangle of the dart turns back";
      dart += twice / 2;
    }
    // Compared exactly. The wrong fan would add the area outside the dart and reach 10.
    EXPECT_EQ(dart, 6);
    EXPECT_EQ(triangles[2], (std::vector<std::uint64_t>{4, 5, 6}));
    EXPECT_EQ(triangles[3], (std::vector<std::uint64_t>{4, 6, 7}));
    ASSERT_EQ(part.common().properties.size(), 1u);
    // The values of the dart and the square stand twice each. The value of the bow tie is missing,
    // so the values still match the triangles one to one.
    EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{1, 1, 2, 2}));
    std::string told;
    for (const auto& e : capture->events()) told += e.message;
    // All captured messages together must be this one line, so a second warning for the same face
    // would fail the test. The cell is counted from 0 in the file, not among the faces that are
    // left.
    EXPECT_EQ(told, fmt::format("{}: 1 face with a ring that crosses itself, left out: cell 2", file));
  }
}

// The header listing tells the faces the reading cuts with a fault, in the reading's words, so
// that they are known before the surface is read; a surface without such a face tells nothing.
TEST(VtkVtk9, TheHeaderListingTellsTheFacesTheReadingCutsWithAFault) {
  const std::string head = "# vtk DataFile Version 3.0\nfaces\nASCII\n";
  // The points 0 to 3 make the ring that crosses itself and the points 4 to 6 a sound triangle. A
  // file needs at least one sound face, since a surface with none left is refused outright.
  const std::string points = "POINTS 7 double\n0 0 0 2 2 0 2 0 0 0 3 0 5 5 0 6 5 0 5 6 0\n";
  struct Case {
    const char* file;
    FileSource source;
    // True where the file has a face that is cut with a fault. The check compares this with
    // whether anything was told.
    bool told;
  };
  const Case cases[] = {
      // A bow tie among the polygons of poly data, numbered before the strip after it.
      {"bowtie.vtk", cache_of("bowtie.vtk", head + "DATASET POLYDATA\n" + points +
                                                "POLYGONS 2 9\n3 4 5 6\n4 0 1 2 3\nTRIANGLE_STRIPS 1 4\n3 4 5 6\n"),
       true},
      // A bow-tie quad and a bow-tie polygon cell of an unstructured grid, between a triangle and a strip.
      {"grid.vtk", cache_of("grid.vtk", head + "DATASET UNSTRUCTURED_GRID\n" + points +
                                              "CELLS 4 18\n3 4 5 6\n4 0 1 2 3\n4 3 2 1 0\n3 4 5 6\nCELL_TYPES 4\n5\n9\n7\n6\n"),
       true},
      {"concave_quads.vtk", vtk9(), true},
      {"concave_quads_binary.vtk", vtk9(), true},
      {"concave_quads.vtu", vtk9(), true},
      {"concave_quads_raw.vtu", vtk9(), true},
      // Squares and a concave dart, cut without a fault.
      {"square.vtk", cache_of("square.vtk", head + "DATASET POLYDATA\nPOINTS 8 double\n0 0 0 1 0 0 1 1 0 0 1 0 "
                                                   "0 0 1 4 0 1 1 1 1 0 4 1\nPOLYGONS 2 10\n4 0 1 2 3\n4 4 5 6 7\n"),
       false},
      {"polygon_faces_points.vtu", vtk9(), false},
  };
  const auto warnings = [](const std::function<void()>& run) {
    // The filter lets through the warnings of this reader alone, so that messages of other parts
    // of the program do not enter the comparison.
    return test_support::warnings(run, "kyr_parsers::vtk=warn");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A failed header is reported but does not end the case, so the comparison below still runs
    // and shows what was told up to then.
    const auto listed = warnings([&] {
      auto headers = parse_header(c.source, c.file);
      if (!headers) ADD_FAILURE() << headers.error().full();
      EXPECT_TRUE(headers && headers->size() == 1 && headers->front().feature_type == FeatureGeometryType::Tin);
    });
    const auto read = warnings([&] {
      auto g = parse_file_in_memory(VtkFileParser(), c.source, c.file);
      if (!g) ADD_FAILURE() << g.error().full();
      EXPECT_TRUE(g.has_value());
    });
    // Both lists have to be equal, in text and order. The number of a cell is thus the same in the
    // listing and in the reading, also where strips follow the polygons.
    EXPECT_EQ(listed, read);
    EXPECT_EQ(listed.empty(), !c.told) << fmt::format("{}", fmt::join(listed, "; "));
  }
}

TEST(VtkVtk9, MixedFaceCellsAreTheTinVtkTriangulatesThemInto) {
  // Triangles, quads and a triangle strip in one cell list: a TIN whatever the arrays, of as many
  // triangles as VTK's triangle filter makes, covering the same area with the same facing (a
  // convex quad may be cut along either diagonal); cell values follow their cells' triangles.
  struct Case {
    const char* file;
    std::vector<double> cell_values; ///< empty: the point array "w"
  };
  const Case cases[] = {{"mixed_faces_points.vtu", {}},
                        {"mixed_faces_points.vtk", {}},
                        {"mixed_faces_cells.vtu", {1, 2, 2, 3, 4, 4, 5, 5}},
                        {"mixed_faces_cells.vtk", {1, 2, 2, 3, 4, 4, 5, 5}}};
  using Vec = std::array<double, 3>;
  // Half the cross product of two edges. Its length is the area of the triangle and its direction
  // the side it faces, so the sum over a surface changes when a single triangle is turned, while
  // the sum of the lengths does not.
  const auto vector_area = [](const Vec& a, const Vec& b, const Vec& c) {
    const Vec u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return Vec{(u[1] * v[2] - u[2] * v[1]) / 2, (u[2] * v[0] - u[0] * v[2]) / 2, (u[0] * v[1] - u[1] * v[0]) / 2};
  };
  const auto length = [](const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string stem = std::string(c.file).substr(0, std::string(c.file).find('.'));
    // The text file beside the fixtures holds the triangles VTK makes, nine numbers each. The .vtk
    // and the .vtu of one stem are measured against the same file, and a missing file shows as a
    // count of 0.
    std::ifstream vtk_triangles(std::filesystem::path(KYR_PARSERS_VTK_FIXTURES) / "vtk9" / (stem + ".triangles"));
    std::size_t vtk_count = 0;
    double vtk_area = 0;
    Vec vtk_vector{};
    for (std::array<Vec, 3> t; vtk_triangles >> t[0][0] >> t[0][1] >> t[0][2] >> t[1][0] >> t[1][1] >> t[1][2] >>
                               t[2][0] >> t[2][1] >> t[2][2];) {
      ++vtk_count;
      const Vec a = vector_area(t[0], t[1], t[2]);
      vtk_area += length(a);
      for (int k = 0; k < 3; ++k) vtk_vector[k] += a[k];
    }
    // Asserted on its own, so that an empty or shortened list of triangles cannot pass as a match.
    ASSERT_EQ(vtk_count, 8u);
    auto g = parse_file_in_memory(VtkFileParser(), vtk9(), c.file);
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = only_part(*g);
    ASSERT_EQ(part.tag(), GeometryTag::Tin);
    const auto& tin = *part.get_if<kyr_geometry::TriangleMesh>();
    const auto triangles = primitives_of(tin);
    ASSERT_EQ(triangles.size(), vtk_count);
    // Area and vector are summed here exactly as for VTK's triangles. The triangles are not
    // compared one by one, because the diagonal of a quad may differ while both sums stay the
    // same.
    double area = 0;
    Vec vector{};
    for (const auto& t : triangles) {
      const auto at = [&](std::uint64_t i) { return Vec{tin.points[i].x, tin.points[i].y, tin.points[i].z}; };
      const Vec a = vector_area(at(t[0]), at(t[1]), at(t[2]));
      area += length(a);
      for (int k = 0; k < 3; ++k) vector[k] += a[k];
    }
    EXPECT_NEAR(area, vtk_area, 1e-12);
    // A turned triangle would leave the area alone but change this sum by twice its own vector.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(vector[k], vtk_vector[k], 1e-12);
    ASSERT_EQ(part.common().properties.size(), 1u);
    if (c.cell_values.empty()) {
      EXPECT_EQ(tin.points.size(), 9u);
      EXPECT_EQ(values_of(part.common().properties[0]), (std::vector<double>{0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}));
    } else {
      // The values 1, 2 2, 3, 4 4, 5 5 show five cells, of which three give two triangles each.
      // Each value stands where the triangles of its cell stand.
      EXPECT_EQ(values_of(part.common().properties[0]), c.cell_values);
    }
  }
}

TEST(VtkVtk9, PolygonsAmongOtherFacesAreTheTinVtkTriangulatesThemInto) {
  // Polygons of three to six corners (one concave, whose fan from its first corner turns back)
  // among triangles, a quad and a strip, in an unstructured grid or as poly data of polygons beside
  // triangle strips: one TIN of VTK's triangle filter's area, facing and corners, each cell's
  // value on its triangles (the area of each value's triangles as VTK's). The legacy files hold
  // ten digits of each coordinate.
  using Vec = std::array<double, 3>;
  struct Triangle {
    std::array<Vec, 3> corners;
    // The tenth number of a line in the .triangles file, the value of the cell the triangle came
    // from. For files with a point array it is not a cell's value, and the side built from the
    // reader uses 0.
    double value;
  };
  const auto vector_area = [](const std::array<Vec, 3>& t) {
    const Vec u{t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
    const Vec v{t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
    return Vec{(u[1] * v[2] - u[2] * v[1]) / 2, (u[2] * v[0] - u[0] * v[2]) / 2, (u[0] * v[1] - u[1] * v[0]) / 2};
  };
  const auto length = [](const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  // Total area, summed vector area, area per value and the corners (rounded to 1e-6) of triangles.
  struct Summary {
    double area = 0;
    Vec vector{};
    std::map<double, double> area_of_value;
    // Coordinates as whole millionths. The rounding makes corners equal that differ in their last
    // digits, so the two sets can be compared exactly.
    std::set<std::array<long long, 3>> corners;
  };
  // Reduces a list of triangles to what does not depend on how a face was cut. Both sides pass
  // through this one function, so a difference can come only from the triangles.
  const auto summary = [&](const std::vector<Triangle>& ts) {
    Summary s;
    for (const auto& t : ts) {
      const Vec a = vector_area(t.corners);
      s.area += length(a);
      for (int k = 0; k < 3; ++k) s.vector[k] += a[k];
      s.area_of_value[t.value] += length(a);
      for (const Vec& c : t.corners)
        s.corners.insert({std::llround(c[0] * 1e6), std::llround(c[1] * 1e6), std::llround(c[2] * 1e6)});
    }
    return s;
  };
  for (const char* stem : {"polygon_faces_points", "polygon_faces_cells", "polygons_strips_points", "polygons_strips_cells"}) {
    // The name of a fixture tells whether its array belongs to cells or points, and with it how
    // many values are expected below.
    const bool cell_values = std::string_view(stem).ends_with("cells");
    std::ifstream in(std::filesystem::path(KYR_PARSERS_VTK_FIXTURES) / "vtk9" / (std::string(stem) + ".triangles"));
    std::vector<Triangle> theirs;
    for (Triangle t; in >> t.corners[0][0] >> t.corners[0][1] >> t.corners[0][2] >> t.corners[1][0] >>
                     t.corners[1][1] >> t.corners[1][2] >> t.corners[2][0] >> t.corners[2][1] >> t.corners[2][2] >>
                     t.value;)
      theirs.push_back(t);
    // The number of triangles VTK makes is the same for the four stems. The reader has to reach it
    // too: a polygon of n corners gives n - 2 triangles whichever way it is cut.
    ASSERT_EQ(theirs.size(), 13u);
    const Summary want = summary(theirs);
    // Stems of polygon_faces are unstructured grids and the others poly data, which have different
    // XML extensions.
    const std::string xml = std::string_view(stem).starts_with("polygon_faces") ? ".vtu" : ".vtp";
    for (const std::string& file : {std::string(stem) + ".vtk", std::string(stem) + xml}) {
      SCOPED_TRACE(file);
      auto g = parse_file_in_memory(VtkFileParser(), vtk9(), file);
      ASSERT_TRUE(g) << g.error().full();
      const auto& part = only_part(*g);
      ASSERT_EQ(part.tag(), GeometryTag::Tin);
      const auto& tin = *part.get_if<kyr_geometry::TriangleMesh>();
      const auto triangles = primitives_of(tin);
      ASSERT_EQ(triangles.size(), theirs.size());
      ASSERT_EQ(part.common().properties.size(), 1u);
      const auto values = values_of(part.common().properties[0]);
      // Cell values stand one for each triangle, point values one for each point. The loop below
      // relies on this when it reads `values[k]`.
      ASSERT_EQ(values.size(), cell_values ? triangles.size() : tin.points.size());
      std::vector<Triangle> ours;
      for (std::size_t k = 0; k < triangles.size(); ++k) {
        Triangle t{{}, cell_values ? values[k] : 0};
        for (int c = 0; c < 3; ++c) {
          const Point& p = tin.points[triangles[k][c]];
          t.corners[c] = {p.x, p.y, p.z};
        }
        ours.push_back(t);
      }
      const Summary got = summary(ours);
      EXPECT_NEAR(got.area, want.area, 1e-8);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.vector[k], want.vector[k], 1e-8);
      ASSERT_EQ(got.area_of_value.size(), want.area_of_value.size());
      // The area for each value shows that a value sits on the triangles of its own cell. With two
      // values swapped the total area would be right and these would not. `at` throws if a value
      // is missing on the reader's side.
      for (const auto& [value, area] : want.area_of_value) EXPECT_NEAR(got.area_of_value.at(value), area, 1e-8) << value;
      EXPECT_EQ(got.corners, want.corners);
      if (!cell_values) {
        EXPECT_EQ(values[18], 9);
      }
    }
  }
}

// Checks that arrays are counted against the points or cells of their data set, and that the
// message names the array and both numbers.
TEST(VtkVtk9, ArraysThatDoNotFitTheirDataSetAreRefusedByName) {
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  // 2 x 2 x 2 points are 8 points but 1 cell, so seven point values are one short and two cell
  // values one too many. A flat structured grid is refused when it has cell arrays, whereas a flat
  // image counts as one cell thick.
  const std::vector<Case> cases = {
      {"image point array one short",
       kHead + "DATASET STRUCTURED_POINTS\nDIMENSIONS 2 2 2\nORIGIN 0 0 0\nSPACING 1 1 1\nPOINT_DATA 7\nSCALARS p float\n"
               "1 2 3 4 5 6 7\n",
       "The point array 'p' holds 7 values, but the image data has 8 points (m.vtk, piece 0)"},
      {"structured grid cell array one long",
       kHead + "DATASET STRUCTURED_GRID\nDIMENSIONS 2 2 2\nPOINTS 8 float\n0 0 0 1 0 0 0 1 0 1 1 0 0 0 1 1 0 1 0 1 1 1 1 1\n"
               "CELL_DATA 2\nSCALARS c float\n1 2\n",
       "The cell array 'c' holds 2 values, but the structured grid has 1 cells (m.vtk, piece 0)"},
      {"flat structured grid with a cell array",
       kHead + "DATASET STRUCTURED_GRID\nDIMENSIONS 2 2 1\nPOINTS 4 float\n0 0 0 1 0 0 0 1 0 1 1 0\nCELL_DATA 1\n"
               "SCALARS c float\n1\n",
       "The structured grid is one node thick along an axis: its s-grid has no cells for its cell arrays (m.vtk, "
       "piece 0)"},
      {"quad grid cell array one short",
       ug("4 double\n0 0 1 1 0 2 0 1 3 1 1 4", "CELLS 2 10\n4 0 1 3 2\n4 0 1 3 2", "2\n9 9",
          "CELL_DATA 1\nSCALARS c float\n1\n"),
       "The cell array 'c' holds 1 values, but the unstructured grid has 2 cells (m.vtk, piece 0)"},
      {"polygon cell array one short", poly("POLYGONS 2 8\n3 0 1 2\n3 2 1 0\nCELL_DATA 1\nSCALARS c float\n1\n"),
       "The cell array 'c' holds 1 values, but the poly data has 2 cells (m.vtk, piece 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read(c.text);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.message);
  }
}

// ---- python3-vtk9's binary encodings (make_vtk9_encoding_fixtures.py) -------------------------

/// The folder of the encodings' files, written once by python3-vtk9 with expected.json beside
/// them, which tells what VTK itself reads of each.
const std::filesystem::path& vtk9_encodings() {
  // The folder is made before the script runs and lasts until the program ends, because both are
  // static and the second uses the first. The script thus runs once, however many tests ask for
  // its files.
  static const kyr_testing::TempDir dir("vtk9-encodings");
  static const bool made = [] {
    const auto script = std::filesystem::path(KYR_PARSERS_VTK_FIXTURES).parent_path() / "make_vtk9_encoding_fixtures.py";
    // Python's own messages are dropped. A failed run shows as an exit code other than 0, which
    // becomes the exception below.
    const std::string cmd = fmt::format("/usr/bin/python3 {} {} 2>/dev/null", script.string(), dir.path().string());
    return std::system(cmd.c_str()) == 0;
  }();
  // Thrown on each call and not just on the first, so each test that needs the files fails with
  // the reason instead of running over an empty folder.
  if (!made) throw std::runtime_error("python3-vtk9 could not write the encodings' files");
  return dir.path();
}

const nlohmann::json& vtk9_expected() {
  // Parsed once from the folder that the script fills. The call to `vtk9_encodings` comes first,
  // so the file is there when it is opened.
  static const nlohmann::json expected = nlohmann::json::parse(std::ifstream(vtk9_encodings() / "expected.json"));
  return expected;
}

/// Whether VTK read every coordinate of the file as a finite number (it writes the others as text).
bool finite_in_vtk(const nlohmann::json& read) {
  for (const auto& p : read["points"])
    for (const auto& c : p)
      if (!c.is_number()) return false;
  return true;
}

TEST(VtkVtk9, EveryBinaryEncodingAndCompressorReadsWhatVtkReads) {
  // Legacy BINARY, and XML inline, appended raw and appended base64, each plain, zlib, LZ4 and
  // LZMA, as an unstructured grid (read from the file's bytes as the points are pushed) and as
  // poly data (read whole first).
  std::size_t finite = 0;
  for (const auto& [name, read] : vtk9_expected().items()) {
    // Files with coordinates that are not finite belong to the next test, where they must be
    // refused. This test and that one share the expected list between them.
    if (!finite_in_vtk(read)) continue;
    ++finite;
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(VtkFileParser(), InputDirectory{vtk9_encodings()}, name);
    ASSERT_TRUE(g) << g.error().full();
    const auto& part = only_part(*g);
    const auto* tin = part.get_if<kyr_geometry::TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    ASSERT_EQ(tin->points.size(), read["points"].size());
    for (std::size_t i = 0; i < tin->points.size(); ++i) {
      const auto& p = read["points"][i];
      // Exact equality, since binary values pass through no decimal text on either side.
      EXPECT_EQ(tin->points[i], (Point{p[0].get<double>(), p[1].get<double>(), p[2].get<double>()})) << "point " << i;
    }
    EXPECT_EQ(primitives_of(*tin).size(), 2u);
    ASSERT_EQ(part.common().properties.size(), 2u);
    // The cell values first, then the point values (the strip's one value on both its triangles).
    std::vector<double> cells = read["c"].get<std::vector<double>>();
    // A file with one cell is the one with a strip, which becomes two triangles. Its value is
    // doubled here, as the reader spreads it.
    if (cells.size() == 1) cells.push_back(cells[0]);
    EXPECT_EQ(values_of(part.common().properties[0]), cells);
    EXPECT_EQ(values_of(part.common().properties[1]), read["h"].get<std::vector<double>>());
  }
  // Counted so that a script that writes fewer files, or a list of names that comes out empty,
  // cannot let the loop pass without checking anything.
  EXPECT_EQ(finite, 26u);
}

TEST(VtkVtk9, CoordinatesOfNoFiniteNumberAreRefusedInEveryEncoding) {
  // Point 2's y is NaN (or -inf), which VTK reads as it stands: refused where the text forms
  // refuse it, at the byte of the value (legacy) or the line of the points' array (XML), whether
  // the array is read whole or from the file's bytes as the points are pushed.
  std::size_t refused = 0;
  for (const auto& [name, read] : vtk9_expected().items()) {
    if (finite_in_vtk(read)) continue;
    ++refused;
    SCOPED_TRACE(name);
    // The expected file gives the value as text because JSON has no number for it. The message
    // spells it the same way.
    const std::string value = read["points"][2][1].get<std::string>() == "nan" ? "nan" : "-inf";
    std::ifstream in(vtk9_encodings() / name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string place;
    if (name.ends_with(".vtk")) {
      const auto head = text.find("POINTS 4 double\n");
      ASSERT_NE(head, std::string::npos);
      // The line "POINTS 4 double" with its line break has 16 bytes. The y of point 2 is the value
      // 2 * 3 + 1 = 7, and each value takes 8 bytes, so it begins 56 bytes after that line.
      place = fmt::format("byte {}", head + 16 + 7 * 8);
    } else {
      const auto at = text.find("Name=\"Points\"");
      ASSERT_NE(at, std::string::npos);
      // XML places are lines: one more than the line breaks that come before the points' array.
      place = fmt::format("line {}", 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    }
    const std::string array = name.ends_with(".vtk") ? "POINTS" : "DataArray Points";
    const std::string message =
        fmt::format("{}: the coordinate {} of point 2 is not a finite number ({}, {})", array, value, name, place);
    // The same file from disk and from the cache. The two take different ways to the bytes and
    // must still name the same place.
    for (const FileSource& source : {FileSource(InputDirectory{vtk9_encodings()}),
                                     FileSource(ParserFileCache{{name, std::vector<std::uint8_t>(text.begin(), text.end())}})}) {
      auto g = parse_file_in_memory(VtkFileParser(), source, name);
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), message);
    }
  }
  // The count of refused files guards this loop as the count of finite ones guards the test
  // before.
  EXPECT_EQ(refused, 40u);
}

// ---- uploads --------------------------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& upload_files() {
  // Built once on the first call, since the larger texts take hundreds of thousands of appended
  // lines. The list pairs names with texts so that each can go to disk and to the cache alike.
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    std::vector<std::pair<std::string, std::string>> f;
    std::string many = kHead + "DATASET POLYDATA\nPOINTS 5000 float\n";
    for (int i = 0; i < 5000; ++i) many += fmt::format("{} {} {}\n", i, i % 7, i % 3);
    many += "POINT_DATA 5000\nSCALARS s float\n";
    for (int i = 0; i < 5000; ++i) many += fmt::format("{}\n", i * 0.5);
    f.emplace_back("points.vtk", many);
    // Properties of exactly one block of values (65,536) and of several, point values and cell
    // values spread over the segments: the values go to the upload in blocks, each block taken
    // by the stream.
    std::string block = kHead + "DATASET POLYDATA\nPOINTS 65536 float\n";
    for (int i = 0; i < 65536; ++i) block += fmt::format("{} {} 0\n", i % 256, i / 256);
    block += "POINT_DATA 65536\nSCALARS s int\n";
    for (int i = 0; i < 65536; ++i) block += fmt::format("{}\n", i);
    f.emplace_back("block.vtk", block);
    // Two full blocks of 65,536 values and three more, 131,075 in all, so the values end in the
    // middle of a third block.
    constexpr int kLong = 2 * 65536 + 3;
    std::string blocks = kHead + fmt::format("DATASET POLYDATA\nPOINTS {} float\n", kLong);
    for (int i = 0; i < kLong; ++i) blocks += fmt::format("{} {} 1\n", i % 512, i / 512);
    // The first line joins all points but the last, kLong - 1 of them, and gives 131,073 segments.
    // The second line holds the last point alone and gives none. With the two lengths the list has
    // (kLong - 1) + 1 + 2 = kLong + 2 numbers. The cell value 0.5 is thus spread over more than
    // two blocks, and 1.5 has no segment.
    blocks += fmt::format("LINES 2 {}\n{}", kLong + 2, kLong - 1);
    for (int i = 0; i + 1 < kLong; ++i) blocks += fmt::format(" {}", i);
    blocks += fmt::format("\n1 {}\nCELL_DATA 2\nSCALARS c double\n0.5 1.5\nPOINT_DATA {}\nSCALARS p float\n", kLong - 1,
                          kLong);
    for (int i = 0; i < kLong; ++i) blocks += fmt::format("{}\n", 0.25 * i);
    f.emplace_back("blocks.vtk", blocks);
    f.emplace_back("lines.vtk", kHead + "DATASET POLYDATA\nPOINTS 5 float\n0 0 0 1 0 0 2 0 0 3 0 0 4 0 0\n"
                                        "LINES 2 7\n3 0 1 2\n2 3 4\nCELL_DATA 2\nSCALARS c int\n5 6\n"
                                        "POINT_DATA 5\nSCALARS p double\n1 2 3 4 5\n");
    f.emplace_back("tin.vtu", "<VTKFile type=\"UnstructuredGrid\"><UnstructuredGrid><Piece><Points><DataArray "
                              "type=\"Float64\" NumberOfComponents=\"3\">0 0 0 1 0 0 0 1 0 1 1 1</DataArray></Points>"
                              "<Cells><DataArray type=\"Int64\" Name=\"connectivity\">0 1 2 1 3 2</DataArray>"
                              "<DataArray type=\"Int64\" Name=\"offsets\">3 6</DataArray><DataArray type=\"UInt8\" "
                              "Name=\"types\">5 5</DataArray></Cells><CellData><DataArray type=\"Float32\" "
                              "Name=\"cf\">0.5 1.5</DataArray></CellData></Piece></UnstructuredGrid></VTKFile>");
    f.emplace_back("tetra.vtk", ug("5 float\n0 0 0 1 0 0 0 1 0 0 0 1 1 1 1", "CELLS 2 10\n4 0 1 2 3\n4 1 2 3 4",
                                   "2\n10 10", "POINT_DATA 5\nSCALARS p int\n1 2 3 4 5\n"));
    std::string sgrid = kHead + "DATASET STRUCTURED_GRID\nDIMENSIONS 2 2 2\nPOINTS 8 float\n";
    // The bits of i are the coordinates of the eight corners of a unit cube, with x changing
    // fastest as the file format wants it.
    for (int i = 0; i < 8; ++i) sgrid += fmt::format("{} {} {}\n", i & 1, (i >> 1) & 1, (i >> 2) & 1);
    f.emplace_back("sgrid.vtk", sgrid);
    f.emplace_back("voxet.vtk", kHead + "DATASET STRUCTURED_POINTS\nDIMENSIONS 3 2 2\nORIGIN 1 2 3\nSPACING 1 1 1\n"
                                        "CELL_DATA 2\nSCALARS c float\n0.25 0.75\n");
    // Grids of poly-vertices and of poly-lines with point and cell arrays.
    const std::string five = "5 float\n0 0 0 1 0 0 2 0 0 3 0 0 4 0 0";
    const std::string arrays = "CELL_DATA 2\nSCALARS c int\n7 8\nPOINT_DATA 5\nSCALARS p float\n10 11 12 13 14\n";
    f.emplace_back("poly_vertices.vtk", ug(five, "CELLS 2 6\n3 4 0 2\n1 1", "2\n2 1", arrays));
    f.emplace_back("poly_lines.vtk", ug(five, "CELLS 2 8\n4 0 1 2 3\n2 3 4", "2\n4 3", arrays));
    // The one file here whose quads have no cell array, so it uploads as an elevation grid with
    // its heights.
    f.emplace_back("heights.vtk", ug("6 double\n0 0 1 10 0 2 20 0 3 0 5 4 10 5 5 20 5 6", "CELLS 2 10\n4 0 1 4 3\n4 1 2 5 4",
                                     "2\n9 9"));
    return f;
  }();
  return files;
}

// The fixture brings the upload server, and the test hands itself to the comparison as that
// fixture. Each test runs for both kinds of stream, the one that creates a feature and the one
// that updates it.
template <typename S>
class VtkUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(VtkUpload, FeatureStreams);

// Uploads each file, downloads it again and compares it with the same file read into memory. What
// the upload loses or reorders shows as a difference.
TYPED_TEST(VtkUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  kyr_testing::TempDir dir("vtk-upload");
  ParserFileCache cache;
  // Directory and cache are filled from the same bytes before the first upload, so a difference
  // between the two sources cannot come from the files.
  for (const auto& [name, text] : upload_files()) {
    kyr_testing::write_file(dir / name, text);
    cache.emplace(name, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  const FileSource sources[] = {InputDirectory{dir.path()}, cache};
  for (const auto& [name, text] : upload_files()) {
    SCOPED_TRACE(name);
    for (const auto& source : sources) {
      // The first alternative of the source is the directory. The label is needed because the two
      // passes have the same file name.
      SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
      kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, VtkFileParser(), source, name);
    }
  }
  // The upload checks every property's value count against its part's points or cells.
  for (const char* name : {"image_points.vti", "image_cells.vtk", "rgrid_points.vtr", "rgrid_cells.vtk",
                           "sgrid_points.vts", "sgrid_cells.vtk",
                           "quads_points.vtu", "polygons.vtp", "strips.vtk"}) {
    SCOPED_TRACE(name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, VtkFileParser(), vtk9(), name);
  }
  // The grids of every binary encoding and compressor, their points pushed from the file's bytes.
  for (const auto& [name, read] : vtk9_expected().items()) {
    // Files that are refused have nothing to upload. The prefix keeps the unstructured grids, the
    // ones whose points are pushed straight from the bytes.
    if (!finite_in_vtk(read) || !name.starts_with("mesh_")) continue;
    SCOPED_TRACE(name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, VtkFileParser(),
                                                                   InputDirectory{vtk9_encodings()}, name);
  }
}

TEST(VtkReader, LargeFilesOnDiskAreReadAsFromMemory) {
  // Files of several steps of copying (the points copied side by side): read from disk they are
  // mapped and given back part by part as they are copied (and the XML point arrays share their
  // bytes, read twice), read from the cache in place; both must give the arrays written.
  constexpr std::size_t kPoints = 1'500'000, kCells = 400'000;
  std::vector<double> coords(3 * kPoints);
  // 9973 does not divide the size of a copying step, so the same place in two steps holds
  // different values, and a step copied to the wrong place is noticed. Halves and whole numbers of
  // this size are exact in a double.
  for (std::size_t i = 0; i < coords.size(); ++i) coords[i] = 0.5 * static_cast<double>(i % 9973) + static_cast<double>(i / 9973);
  std::vector<float> h(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) h[i] = static_cast<float>(i % 1013) * 0.25f;
  std::vector<std::uint64_t> conn(3 * kCells), offsets(kCells);
  for (std::size_t c = 0; c < kCells; ++c) {
    // Cell c names the points 2c, 2c + 7 and 2c + 14. The largest is 800,012, below the number of
    // points, so each index is valid and the three of a cell differ.
    for (std::size_t k = 0; k < 3; ++k) conn[3 * c + k] = (c * 2 + k * 7) % kPoints;
    offsets[c] = 3 * (c + 1);
  }
  // The bytes of a whole array, with each value reversed for the big-endian legacy files. The
  // reversal goes value by value: turning the whole buffer would change the order of the values as
  // well.
  const auto bytes = [](const auto& v, bool big) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    std::string out(v.size() * sizeof(T), '\0');
    std::memcpy(out.data(), v.data(), out.size());
    if (big)
      for (std::size_t i = 0; i < out.size(); i += sizeof(T)) std::reverse(out.begin() + i, out.begin() + i + sizeof(T));
    return out;
  };
  const auto narrow = [](const std::vector<std::uint64_t>& v) { return std::vector<std::int32_t>(v.begin(), v.end()); };
  // Puts a number in front of a copy. The version 5.1 file needs its offsets to start with 0,
  // while the XML file and the reader's own model hold just the ends.
  const auto with = [](std::vector<std::uint64_t> v, std::uint64_t front) {
    v.insert(v.begin(), front);
    return v;
  };
  // The classic cell list, with the length 3 before the indices of each cell, so four numbers for
  // each triangle and 1,600,000 in all.
  std::vector<std::int32_t> lists;
  for (std::size_t c = 0; c < kCells; ++c) {
    lists.push_back(3);
    for (std::size_t k = 0; k < 3; ++k) lists.push_back(static_cast<std::int32_t>(conn[3 * c + k]));
  }
  // The types are 32-bit integers in a legacy file and single bytes in XML. The reader has to
  // bring both to the same list.
  const std::vector<std::int32_t> legacy_types(kCells, 5);
  const std::vector<std::uint8_t> types(kCells, 5);
  const std::string tail = fmt::format("\nCELL_TYPES {}\n{}\nPOINT_DATA {}\nSCALARS h float 1\nLOOKUP_TABLE default\n{}\n", kCells,
                                       bytes(legacy_types, true), kPoints, bytes(h, true));
  const std::string head = fmt::format("BINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS {} double\n{}\n", kPoints, bytes(coords, true));
  const std::string classic = "# vtk DataFile Version 3.0\nbig\n" + head +
                              fmt::format("CELLS {} {}\n{}", kCells, lists.size(), bytes(lists, true)) + tail;
  // The offsets are 64-bit and the connectivity 32-bit here, so the two arrays of one cell list
  // need different widths. CELLS counts offsets, one more than there are cells.
  const std::string v51 = "# vtk DataFile Version 5.1\nbig\n" + head +
                          fmt::format("CELLS {} {}\nOFFSETS vtktypeint64\n{}\nCONNECTIVITY vtktypeint32\n{}", kCells + 1, conn.size(),
                                      bytes(with(offsets, 0), true), bytes(narrow(conn), true)) +
                          tail;
  // XML appended data, raw or in zlib blocks of 32 KiB, with UInt64 headers.
  const auto encode = [](const std::string& data, bool zlib) {
    const auto h64 = [](std::uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
    if (!zlib) return h64(data.size()) + data;
    constexpr std::size_t kBlock = 32768;
    // Rounded up, so a last block that is not full counts too. The points take 36,000,000 bytes:
    // 1,098 full blocks and one of 20,736 bytes, which is the remainder written in the header.
    const std::size_t n = (data.size() + kBlock - 1) / kBlock;
    std::string sizes, packed;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string out = test_support::zlib_block(data.substr(k * kBlock, kBlock), 1);
      sizes += h64(out.size());
      packed += out;
    }
    return h64(n) + h64(kBlock) + h64(data.size() % kBlock) + sizes + packed;
  };
  const auto xml = [&](bool zlib) {
    const std::string arrays[] = {encode(bytes(coords, false), zlib), encode(bytes(conn, false), zlib),
                                  encode(bytes(offsets, false), zlib), encode(bytes(types, false), zlib),
                                  encode(bytes(h, false), zlib)};
    std::size_t at[5] = {};
    // Each array begins where the one before it ends. The place of `h` is given to two data
    // arrays, `h` and `again`, so those bytes are read twice and must not be given back after the
    // first.
    for (std::size_t i = 1; i < 5; ++i) at[i] = at[i - 1] + arrays[i - 1].size();
    return fmt::format(
               "<VTKFile type=\"UnstructuredGrid\" header_type=\"UInt64\"{}><UnstructuredGrid><Piece>"
               "<PointData><DataArray type=\"Float32\" Name=\"h\" format=\"appended\" offset=\"{}\"/>"
               "<DataArray type=\"Float32\" Name=\"again\" format=\"appended\" offset=\"{}\"/></PointData>"
               "<Points><DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"appended\" offset=\"0\"/></Points>"
               "<Cells><DataArray type=\"Int64\" Name=\"connectivity\" format=\"appended\" offset=\"{}\"/>"
               "<DataArray type=\"UInt64\" Name=\"offsets\" format=\"appended\" offset=\"{}\"/>"
               "<DataArray type=\"UInt8\" Name=\"types\" format=\"appended\" offset=\"{}\"/></Cells>"
               "</Piece></UnstructuredGrid><AppendedData encoding=\"raw\">_",
               zlib ? " compressor=\"vtkZLibDataCompressor\"" : "", at[4], at[4], at[1], at[2], at[3]) +
           arrays[0] + arrays[1] + arrays[2] + arrays[3] + arrays[4] + "</AppendedData></VTKFile>";
  };
  const std::pair<std::string, std::string> files[] = {
      {"classic.vtk", classic}, {"v51.vtk", v51}, {"raw.vtu", xml(false)}, {"zlib.vtu", xml(true)}};
  kyr_testing::TempDir dir("vtk-large");
  ParserFileCache cache;
  for (const auto& f : files) {
    // Opened as binary, since a translation of line breaks would alter the data and shift the
    // offsets.
    std::ofstream(dir / f.first, std::ios::binary) << f.second;
    cache.emplace(f.first, std::vector<std::uint8_t>(f.second.begin(), f.second.end()));
  }
  const FileSource sources[] = {InputDirectory{dir.path()}, cache};
  for (const auto& source : sources)
    for (const auto& f : files) {
      SCOPED_TRACE(f.first + (std::holds_alternative<InputDirectory>(source) ? " on disk" : " in memory"));
      // Opens the file into its model without making a geometry, so the arrays can be compared as
      // they were read.
      auto read = open_vtk_file(source, f.first);
      ASSERT_TRUE(read) << read.error().full();
      const auto& p = std::get<PieceData>(read->data.pieces.at(0));
      EXPECT_TRUE(p.points == ValueBuffer(coords));
      EXPECT_EQ(p.cells.connectivity, conn);
      // The offsets compare with the ends alone, whichever form the file used. The leading 0 of
      // version 5.1 and the lengths of the classic list are gone from the model.
      EXPECT_EQ(p.cells.offsets, offsets);
      EXPECT_EQ(p.cell_types, types);
      // The legacy files hold one point array and the XML files two, both with the values of `h`.
      ASSERT_GE(p.point_data.size(), 1u);
      for (const auto& a : p.point_data) EXPECT_TRUE(std::get<DataArray>(a).values == ValueBuffer(h));
    }
  // Into the geometry the same: the points, triangles and values in runs of many blocks each, the
  // file's arrays given back while they are pushed.
  for (const auto& source : sources)
    for (const auto& f : files) {
      SCOPED_TRACE(f.first + (std::holds_alternative<InputDirectory>(source) ? " on disk, geometry" : " in memory, geometry"));
      auto g = parse_file_in_memory(VtkFileParser(), source, f.first);
      ASSERT_TRUE(g) << g.error().full();
      const auto* tin = only_part(*g).get_if<kyr_geometry::TriangleMesh>();
      ASSERT_NE(tin, nullptr);
      ASSERT_EQ(tin->points.size(), kPoints);
      // Differences are counted and checked once. An expectation for each of the 1,500,000 points
      // would be slow and would flood the output when something is wrong.
      std::size_t wrong_points = 0, wrong_triangles = 0;
      for (std::size_t i = 0; i < kPoints; ++i)
        wrong_points += tin->points[i] != Point{coords[3 * i], coords[3 * i + 1], coords[3 * i + 2]};
      EXPECT_EQ(wrong_points, 0u);
      ASSERT_EQ(tin->primitives.size(), kCells);
      // The indices of each triangle must be the three entries of its cell in their order, since a
      // triangle is never turned or cut.
      for (std::size_t c = 0; c < kCells; ++c)
        wrong_triangles += !std::equal(conn.begin() + 3 * c, conn.begin() + 3 * c + 3, tin->primitives[c].vertices.begin());
      EXPECT_EQ(wrong_triangles, 0u);
      ASSERT_FALSE(tin->common.properties.empty());
      EXPECT_EQ(values_of(tin->common.properties[0]), std::vector<double>(h.begin(), h.end()));
    }
}

/// A small unstructured grid, written in the text forms and in the binary forms whose large arrays
/// the reader takes straight from the file's bytes.
struct SmallGrid {
  std::vector<double> points; // three per point
  std::vector<std::vector<std::int64_t>> cells;
  std::vector<int> types;
  std::vector<float> h;        // point values (of any length)
  std::vector<std::int32_t> c; // cell values, or none
};

/// A sheet of side x side points and its triangles, two per square, all of cell type 5; with
/// `values`, a point value x - y each.
SmallGrid triangle_sheet(std::int64_t side, double z_wave, bool values) {
  // Points run along x first, so the point (x, y) has the index y * side + x. With side 300 there
  // are 90,000 points and 2 * 299 * 299 = 178,802 triangles, and the triangles cover runs of many
  // blocks.
  SmallGrid g;
  for (std::int64_t y = 0; y < side; ++y)
    for (std::int64_t x = 0; x < side; ++x) {
      // A wave of 0 gives a flat sheet at height 1, any other value a height that changes with x.
      // The changing heights make the points pack less well in compressed files.
      g.points.insert(g.points.end(), {0.5 * x, 0.25 * y, z_wave == 0 ? 1.0 : std::sin(z_wave * x) * 3});
      if (values) g.h.push_back(static_cast<float>(x - y));
    }
  for (std::int64_t y = 0; y + 1 < side; ++y)
    for (std::int64_t x = 0; x + 1 < side; ++x) {
      // `a` is the lower corner of the square. Its triangles a, a + 1, a + side + 1 and a, a +
      // side + 1, a + side share the diagonal and face the same way. With side 3 the first square
      // gives {0, 1, 4} and {0, 4, 3}.
      const std::int64_t a = y * side + x;
      g.cells.push_back({a, a + 1, a + side + 1});
      g.cells.push_back({a, a + side + 1, a + side});
    }
  g.types.assign(g.cells.size(), 5);
  return g;
}

/// A value type of the files: its legacy and XML names, its size, whether it is a float.
struct ValueType {
  const char* legacy;
  const char* xml;
  std::size_t size;
  bool is_float;
};
// The size decides how many bytes `packed_values` writes, so it must agree with the two names
// beside it. The unsigned types are written from signed values and suit just the grids without
// negative indices.
const ValueType kF32{"float", "Float32", 4, true}, kF64{"double", "Float64", 8, true},
    kI16{"vtktypeint16", "Int16", 2, false}, kI32{"vtktypeint32", "Int32", 4, false},
    kU32{"vtktypeuint32", "UInt32", 4, false}, kI64{"vtktypeint64", "Int64", 8, false},
    kU64{"vtktypeuint64", "UInt64", 8, false};

/// `values` packed as values of type `t`, in the given byte order.
template <typename V>
std::string packed_values(const std::vector<V>& values, const ValueType& t, bool big) {
  std::string out;
  for (const V v : values) {
    std::uint8_t b[8] = {};
    if (t.is_float && t.size == 4) {
      const float f = static_cast<float>(v);
      std::memcpy(b, &f, 4);
    } else if (t.is_float) {
      const double d = static_cast<double>(v);
      std::memcpy(b, &d, 8);
    } else {
      // Integers of any width go through a signed 64-bit value, of which the low bytes are kept. A
      // -8 as Int32 becomes F8 FF FF FF, which reads back as -8; for Int16 the value must fit two
      // bytes.
      const auto i = static_cast<std::int64_t>(v);
      std::memcpy(b, &i, t.size); // the low bytes of a little-endian host
    }
    // Turns just the bytes in use. For a type of two bytes the other six of the buffer stay out of
    // it.
    if (big) std::reverse(b, b + t.size);
    out.append(reinterpret_cast<const char*>(b), t.size);
  }
  return out;
}

// Writes the values with a blank after each. Doubles are printed with the shortest digits that
// read back as the same number, so a text form can be compared exactly with a binary one. Bytes
// are printed as numbers, not as characters.
template <typename V>
std::string text_values(const std::vector<V>& values) {
  std::string out;
  for (const V v : values) out += fmt::format("{} ", v);
  return out;
}

struct GridArrays {
  // Starts with the 0 that version 5.1 writes, so n cells give n + 1 offsets. `xml_grid` takes
  // that first entry away again.
  std::vector<std::int64_t> offsets{0}, connectivity;
  std::vector<std::int32_t> types;
};
GridArrays arrays_of(const SmallGrid& g) {
  GridArrays a;
  for (const auto& cell : g.cells) {
    a.connectivity.insert(a.connectivity.end(), cell.begin(), cell.end());
    // The end of each cell is the length of the connectivity so far. Cells of three and four
    // points give the offsets 0, 3, 7.
    a.offsets.push_back(static_cast<std::int64_t>(a.connectivity.size()));
  }
  a.types.assign(g.types.begin(), g.types.end());
  return a;
}

/// The legacy file of version 5.1 (offsets and connectivity), in text or BINARY.
std::string legacy_grid(const SmallGrid& g, bool binary, const ValueType& pt, const ValueType& ot,
                        const ValueType& ct) {
  const GridArrays a = arrays_of(g);
  // The one switch between the text and the binary form. Binary legacy values are written
  // big-endian, whatever the host.
  const auto values = [&](const auto& v, const ValueType& t) { return binary ? packed_values(v, t, true) : text_values(v); };
  std::string out = fmt::format("# vtk DataFile Version 5.1\ng\n{}\nDATASET UNSTRUCTURED_GRID\nPOINTS {} {}\n{}\n",
                                binary ? "BINARY" : "ASCII", g.points.size() / 3, pt.legacy, values(g.points, pt));
  // The first count is that of the offsets, not of the cells. The line break after each block of
  // values ends the block in both forms, and a test below counts it when it cuts the file.
  out += fmt::format("CELLS {} {}\nOFFSETS {}\n{}\nCONNECTIVITY {}\n{}\n", a.offsets.size(), a.connectivity.size(),
                     ot.legacy, values(a.offsets, ot), ct.legacy, values(a.connectivity, ct));
  out += fmt::format("CELL_TYPES {}\n{}\n", a.types.size(), values(a.types, kI32));
  // A section for arrays is written just when the grid has them. Its count is taken from the array
  // and not from the points, so a case can hold fewer values than points and be refused for it.
  if (!g.h.empty())
    out += fmt::format("POINT_DATA {}\nSCALARS h float 1\nLOOKUP_TABLE default\n{}\n", g.h.size(), values(g.h, kF32));
  if (!g.c.empty())
    out += fmt::format("CELL_DATA {}\nSCALARS c int 1\nLOOKUP_TABLE default\n{}\n", g.c.size(), values(g.c, kI32));
  return out;
}

/// zlib compression of the XML file's raw appended arrays: blocks of `block` bytes; `spoil(array,
/// k, part)` may change the bytes of block k of an array ("Points", "connectivity", "offsets",
/// "types", "h", "c") before it is compressed, its header still claiming the block's own size,
/// and answers true to garble the block's compressed bytes.
struct Zlib {
  // 1000 is no multiple of the 24 bytes of a point of doubles nor of a triangle's 64-bit indices,
  // so blocks end in the middle of both.
  std::size_t block = 1000;
  std::function<bool(std::string_view, std::size_t, std::string&)> spoil = {};
};

/// The XML file, its arrays as text or as raw appended data with headers of `header` bytes
/// (with `zlib`, in compressed blocks).
std::string xml_grid(const SmallGrid& g, bool raw, const ValueType& pt, const ValueType& ot, const ValueType& ct,
                     std::size_t header, bool big, const Zlib* zlib = nullptr) {
  GridArrays a = arrays_of(g);
  a.offsets.erase(a.offsets.begin()); // XML offsets are the ends of the cells
  std::string appended;
  // Header words take the width that header_type declares, four or eight bytes, and the byte order
  // of the file.
  const auto integers = [&](const std::vector<std::uint64_t>& v) { return packed_values(v, header == 8 ? kU64 : kU32, big); };
  // Writes one array and returns its tag. In the raw form the bytes go to the common appended
  // section, and the tag records the length of that section before they are added. Each tag
  // carries its own offset, so the arrays may be added in any order.
  const auto array = [&](const char* attrs, const auto& v, const ValueType& t) {
    if (!raw) return fmt::format("<DataArray type=\"{}\" {} format=\"ascii\">{}</DataArray>", t.xml, attrs, text_values(v));
    const std::string bytes = packed_values(v, t, big);
    const std::string out =
        fmt::format("<DataArray type=\"{}\" {} format=\"appended\" offset=\"{}\"/>", t.xml, attrs, appended.size());
    if (zlib == nullptr) {
      // An uncompressed array is its length in bytes followed by the bytes.
      appended += integers({bytes.size()}) + bytes;
      return out;
    }
    std::string_view name(attrs);
    // Cuts the name out of the attributes so that `spoil` can tell the arrays apart:
    // Name="offsets" gives offsets. The points have no name in the file and are called Points
    // here.
    name = name.starts_with("Name=\"") ? name.substr(6, name.find('"', 6) - 6) : std::string_view("Points");
    const std::size_t n = (bytes.size() + zlib->block - 1) / zlib->block;
    // Number of blocks, size of a block, size of the last one if it is not full. They are taken
    // from the bytes before any change, so a spoiled block contradicts them. For 96 bytes in
    // blocks of 1000 they are 1, 1000, 96.
    std::vector<std::uint64_t> head{n, zlib->block, bytes.size() % zlib->block};
    std::string blocks;
    for (std::size_t k = 0; k < n; ++k) {
      std::string part = bytes.substr(k * zlib->block, zlib->block);
      // Holds the place of the packed size, which is known after the packing. The sizes of all
      // blocks stand in the header before the first block's bytes, so the blocks are gathered
      // apart.
      head.push_back(0);
      const bool garble = zlib->spoil && zlib->spoil(name, k, part);
      std::string packed = test_support::zlib_block(part, 1);
      if (garble)
        for (std::size_t i = 2; i < packed.size(); ++i) packed[i] = static_cast<char>(packed[i] ^ 0x5a);
      head.back() = packed.size();
      blocks += packed;
    }
    appended += integers(head) + blocks;
    return out;
  };
  // The grid's types become single bytes here, unlike in the legacy form. The arrays go through
  // one function, so the text, raw and packed forms differ in nothing but their storage.
  std::string piece = "<Points>" + array("NumberOfComponents=\"3\"", g.points, pt) + "</Points><Cells>" +
                      array("Name=\"connectivity\"", a.connectivity, ct) + array("Name=\"offsets\"", a.offsets, ot) +
                      array("Name=\"types\"", std::vector<std::uint8_t>(a.types.begin(), a.types.end()),
                            ValueType{"", "UInt8", 1, false}) +
                      "</Cells>";
  if (!g.h.empty()) piece += "<PointData>" + array("Name=\"h\"", g.h, kF32) + "</PointData>";
  if (!g.c.empty()) piece += "<CellData>" + array("Name=\"c\"", g.c, kI32) + "</CellData>";
  std::string out = fmt::format("<VTKFile type=\"UnstructuredGrid\" byte_order=\"{}\" header_type=\"{}\"{}>"
                                "<UnstructuredGrid><Piece NumberOfPoints=\"{}\" NumberOfCells=\"{}\">{}</Piece>"
                                "</UnstructuredGrid>",
                                big ? "BigEndian" : "LittleEndian", header == 8 ? "UInt64" : "UInt32",
                                zlib != nullptr ? " compressor=\"vtkZLibDataCompressor\"" : "", g.points.size() / 3, g.cells.size(), piece);
  // The underscore marks the start of the appended data, and the offsets count from the byte after
  // it.
  if (raw) out += "<AppendedData encoding=\"raw\">_" + appended + "</AppendedData>";
  return out + "</VTKFile>";
}

/// Reads `text` as the file `name`, from memory and from disk: both must give the same.
Result<BufferedGeometry> read_both_ways(const std::string& name, const std::string& text) {
  auto in_memory = read(text, name);
  // A folder for each call, so a file of an earlier case with the same name cannot be read by
  // mistake.
  kyr_testing::TempDir dir("vtk-binary-grid");
  std::ofstream(dir / name, std::ios::binary) << text;
  auto on_disk = parse_file_in_memory(VtkFileParser(), InputDirectory{dir.path()}, name);
  // Expectations rather than assertions, so the result is always returned and the caller can go on
  // to compare it with its text form. Both outcomes are compared: equal geometries, or equal
  // messages with their places.
  EXPECT_EQ(on_disk.has_value(), in_memory.has_value()) << name;
  if (on_disk && in_memory) {
    EXPECT_TRUE(*on_disk == *in_memory) << name;
  } else if (!on_disk && !in_memory) {
    EXPECT_EQ(on_disk.error().display(), in_memory.error().display()) << name;
  }
  return in_memory;
}

TEST(VtkBinaryGrids, ReadAsTheirTextForms) {
  // Each grid in each binary form gives the geometry (or the failure) of the same grid in text,
  // which the reader never takes from the file's bytes: cells all of three points go straight
  // from the bytes, every other shape through the file model.
  const std::vector<double> square = {0, 0, 0, 1, 0, 0.5, 0, 1, 0.25, 1, 1, -2};
  struct Case {
    const char* label;
    SmallGrid grid;
    GeometryTag tag;
    // The end of the message without the name of the array in front, as that differs between the
    // forms. An empty one means the grid is read.
    std::string error = {};
  };
  // An entry counts through the connectivity of all cells: after the cells 0 1 2 and 1 -1 3 the
  // negative number is entry 4. Cases with two faults fix the order of the checks: a negative
  // index is told before unequal types and before missing values, and missing values before an
  // index past the points.
  std::vector<Case> cases = {
      {"triangles with point and cell values", {square, {{0, 1, 2}, {1, 3, 2}}, {5, 5}, {1, 2, 3, 4}, {7, -8}},
       GeometryTag::Tin},
      {"one triangle", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {{2, 1, 0}}, {5}, {}, {}}, GeometryTag::Tin},
      {"triangle cells of three and four points", {square, {{0, 1, 2}, {1, 3, 2, 0}}, {5, 5}, {}, {1, 2}},
       GeometryTag::Tin},
      {"triangle cells of four points each", {square, {{0, 1, 2, 3}, {3, 2, 1, 0}}, {5, 5}, {}, {}}, GeometryTag::Tin},
      {"strips of three and four points, their cell values spread",
       {square, {{0, 1, 2}, {0, 1, 2, 3}}, {6, 6}, {}, {5, 6}}, GeometryTag::Tin},
      {"tetrahedra", {square, {{0, 1, 2, 3}, {3, 2, 1, 0}}, {10, 10}, {9, 8, 7, 6}, {}}, GeometryTag::Tetrahedral},
      {"lines", {square, {{0, 1}, {2, 3}}, {3, 3}, {}, {4, 5}}, GeometryTag::MultiLine},
      {"vertices", {square, {{3}, {1}}, {1, 1}, {}, {}}, GeometryTag::PointSet},
      {"a triangle naming the last point", {square, {{0, 1, 3}}, {5}, {}, {}}, GeometryTag::Tin},
      {"a triangle past the points", {square, {{0, 1, 2}, {1, 4, 3}}, {5, 5}, {}, {}}, GeometryTag::Tin,
       "Cell 1 refers to point 4, but the piece holds 4 points"},
      {"a negative index", {square, {{0, 1, 2}, {1, -1, 3}}, {5, 5}, {}, {}}, GeometryTag::Tin,
       "CONNECTIVITY: entry 4 is negative (-1)"},
      {"a negative index among cells of unequal types", {square, {{0, 1, 2}, {1, -1, 3}}, {5, 3}, {}, {}},
       GeometryTag::Tin, "CONNECTIVITY: entry 4 is negative (-1)"},
      {"a negative index among cells of three and four points", {square, {{0, 1, 2}, {1, -1, 3, 2}}, {5, 5}, {}, {}},
       GeometryTag::Tin, "CONNECTIVITY: entry 4 is negative (-1)"},
      {"a negative index and point values short of the points", {square, {{0, 1, 2}, {1, -1, 3}}, {5, 5}, {1, 2, 3}, {}},
       GeometryTag::Tin, "CONNECTIVITY: entry 4 is negative (-1)"},
      {"a negative index in tetrahedra with a triangle among them",
       {square, {{0, 1, 2, 3}, {3, 2, -1, 0}}, {10, 5}, {}, {}}, GeometryTag::Tetrahedral,
       "CONNECTIVITY: entry 6 is negative (-1)"},
      {"a triangle past the points and point values short of them", {square, {{0, 1, 2}, {1, 4, 3}}, {5, 5}, {1, 2, 3}, {}},
       GeometryTag::Tin, "The point array 'h' holds 3 values, but the unstructured grid has 4 points"},
      {"cells of unequal types", {square, {{0, 1, 2}, {1, 3, 2}}, {5, 3}, {}, {}}, GeometryTag::Tin,
       "Cell types are not equal: cell 0 is a Triangle, cell 1 a Line"},
      {"point values short of the points", {square, {{0, 1, 2}}, {5}, {1, 2, 3}, {}}, GeometryTag::Tin,
       "The point array 'h' holds 3 values, but the unstructured grid has 4 points"},
  };
  {
    // Many runs of triangles, long enough for the indices to be checked side by side, and the
    // same with an index past the points and a negative one in a late run.
    constexpr std::int64_t kSide = 300;
    const SmallGrid big = triangle_sheet(kSide, 0.1, true);
    cases.push_back({"many triangles", big, GeometryTag::Tin});
    SmallGrid past = big, negative = big;
    // The points are numbered 0 to 89,999, so 90,000 is the first index past them. It sits far
    // into the list, in cell 150,000 of 178,802, where many runs have already passed.
    past.cells[150'000][1] = kSide * kSide;
    cases.push_back({"many triangles, one past the points", past, GeometryTag::Tin,
                     fmt::format("Cell 150000 refers to point {}, but the piece holds {} points", kSide * kSide, kSide * kSide)});
    // The last index of cell 160,000, which is entry 3 * 160,000 + 2 = 480,002. The message counts
    // entries because the fault is found before the cells are looked at.
    negative.cells[160'000][2] = -3;
    cases.push_back({"many triangles, one index negative", negative, GeometryTag::Tin,
                     fmt::format("CONNECTIVITY: entry {} is negative (-3)", 3 * 160'000 + 2)});
    // Two faults: the negative index comes first, before the values short of the points.
    SmallGrid negative_short = negative;
    negative_short.h.pop_back();
    cases.push_back({"many triangles, one index negative and the point values short", negative_short,
                     GeometryTag::Tin, fmt::format("CONNECTIVITY: entry {} is negative (-3)", 3 * 160'000 + 2)});
    // Cells all of three points but the last: read through the file model after all.
    SmallGrid last_longer = big;
    // One more index on the last cell breaks the rule that all cells have three points, at the
    // latest place possible. What was begun on that assumption must still give the result of the
    // text form.
    last_longer.cells.back().push_back(0);
    cases.push_back({"many triangles, the last of four points", last_longer, GeometryTag::Tin});
  }
  struct Form {
    // Pointers to the shared value types, so that a form is one line. The header width and the
    // byte order matter to the XML files alone; legacy binary has one byte order.
    const ValueType *points, *offsets, *connectivity;
    std::size_t header; // XML
    bool big;           // XML
  };
  // The forms vary the widths of the three arrays independently and include unsigned and 16-bit
  // integers, which the reader has to widen. The 16-bit types cannot hold the indices of the large
  // grids, which keep to the first two forms.
  const Form forms[] = {
      {&kF64, &kI64, &kI64, 8, false}, {&kF32, &kI32, &kI32, 4, true},  {&kF64, &kI64, &kU32, 4, false},
      {&kF32, &kU64, &kU64, 8, true},  {&kF64, &kI32, &kI16, 8, false}, {&kF64, &kI16, &kI64, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const bool has_negative = c.error.find("negative") != std::string::npos;
    for (const auto& f : forms) {
      // Unsigned types cannot hold a negative index; the large grids in the first two forms only.
      if (has_negative && f.connectivity->legacy[7] == 'u') continue;
      // Gives the position of the form in the array. It works because `f` is a reference to the
      // element; a copy would have an address of its own.
      if (c.grid.points.size() > 3 * 1000 && &f - forms >= 2) continue;
      SCOPED_TRACE(fmt::format("points {}, offsets {}, connectivity {}, XML header {}{}", f.points->xml, f.offsets->xml,
                               f.connectivity->xml, f.header, f.big ? ", big-endian" : ""));
      const auto text = read(legacy_grid(c.grid, false, *f.points, *f.offsets, *f.connectivity), "g.vtk");
      const auto binary = read_both_ways("g.vtk", legacy_grid(c.grid, true, *f.points, *f.offsets, *f.connectivity));
      const auto xml_text = read(xml_grid(c.grid, false, *f.points, *f.offsets, *f.connectivity, f.header, f.big), "g.vtu");
      const auto xml_raw =
          read_both_ways("g.vtu", xml_grid(c.grid, true, *f.points, *f.offsets, *f.connectivity, f.header, f.big));
      // In compressed blocks whose ends fall inside points and cells.
      const Zlib zlib;
      // Packed with the default block size and without a `spoil`, so the blocks are sound and the
      // result must equal that of the XML text.
      const auto xml_zlib =
          read_both_ways("g.vtu", xml_grid(c.grid, true, *f.points, *f.offsets, *f.connectivity, f.header, f.big, &zlib));
      // Each binary form is compared with the text of its own format. The legacy and XML results
      // are not compared with each other, since their titles and places differ.
      const std::pair<const Result<BufferedGeometry>*, const Result<BufferedGeometry>*> pairs[] = {
          {&text, &binary}, {&xml_text, &xml_raw}, {&xml_text, &xml_zlib}};
      for (const auto& [want_of, got_of] : pairs) {
        const auto& want = *want_of;
        const auto& got = *got_of;
        if (c.error.empty()) {
          ASSERT_TRUE(want) << want.error().full();
          ASSERT_TRUE(got) << got.error().full();
          // Checks the kind on the text form. The equality on the next line carries it over to the
          // binary form.
          EXPECT_EQ(only_part(*want).tag(), c.tag);
          EXPECT_TRUE(*got == *want);
        } else {
          ASSERT_FALSE(want);
          ASSERT_FALSE(got);
          // The same refusal; its place is the same but for a legacy file's text, which names a
          // line where its binary form names a byte.
          EXPECT_EQ(got.error().cause_message(), want.error().cause_message());
          if (want_of != &text) {
            EXPECT_EQ(got.error().display(), want.error().display());
          }
          // The legacy and XML names of an array differ in case only.
          const auto lower = [](std::string t) {
            std::transform(t.begin(), t.end(), t.begin(), [](unsigned char ch) { return std::tolower(ch); });
            return t;
          };
          // The message ends with the expected text after whatever names the array, "CELLS
          // CONNECTIVITY" in one format and "Cells connectivity" in the other. Lower case on both
          // sides makes them alike.
          EXPECT_TRUE(lower(want.error().cause_message()).ends_with(lower(c.error))) << want.error().display();
        }
      }
    }
  }
}

TEST(VtkBinaryGrids, ArraysCutShortFailAsTheFileModelDoes) {
  // A binary file that ends inside each of its arrays fails with the message of reading it into
  // the file model, which takes nothing from the bytes later.
  const SmallGrid g{{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1}, {{0, 1, 2}, {1, 3, 2}}, {5, 5}, {1, 2, 3, 4}, {}};
  struct Case {
    const char* label;
    std::string name, text;
    std::string end_before; // the file ends 4 bytes before this text (empty: 7 bytes before its end)
    std::string message;    // named at the byte where the values begin, after the line of `keyword`
    std::string keyword;
  };
  // The arrays of this file are doubles and 64-bit integers: 96 bytes of points, 24 of offsets, 48
  // of connectivity. The byte counts in the messages below follow from these.
  const std::string legacy = legacy_grid(g, true, kF64, kI64, kI64);
  const std::string raw = xml_grid(g, true, kF64, kI64, kI64, 8, false);
  // The file ends 4 bytes before the next keyword. One of these is the line break after the
  // values, so the array loses 3 bytes: 96 - 3 = 93, 24 - 3 = 21, 48 - 3 = 45 and 8 - 3 = 5. For
  // the last array 7 bytes are taken from the end, the line break and 6 of its 16 bytes, which
  // leaves 10.
  const std::vector<Case> cases = {
      {"legacy, inside the points", "g.vtk", legacy, "CELLS", "POINTS: 12 values need 96 bytes, but only 93 bytes follow",
       "\nPOINTS"},
      {"legacy, inside the offsets", "g.vtk", legacy, "CONNECTIVITY",
       "CELLS OFFSETS: 3 values need 24 bytes, but only 21 bytes follow", "\nOFFSETS"},
      {"legacy, inside the connectivity", "g.vtk", legacy, "CELL_TYPES",
       "CELLS CONNECTIVITY: 6 values need 48 bytes, but only 45 bytes follow", "\nCONNECTIVITY"},
      {"legacy, inside the cell types", "g.vtk", legacy, "POINT_DATA",
       "CELL_TYPES: 2 values need 8 bytes, but only 5 bytes follow", "\nCELL_TYPES"},
      {"legacy, inside the point values", "g.vtk", legacy, "", "SCALARS: 4 values need 16 bytes, but only 10 bytes follow",
       "\nLOOKUP_TABLE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text = c.text;
    if (c.end_before.empty()) {
      text.resize(text.size() - 7);
    } else {
      const auto at = text.find(c.end_before);
      ASSERT_NE(at, std::string::npos);
      text.resize(at - 4);
    }
    // The file model reads each array whole at the start. The reading into a geometry may take the
    // arrays later, and has to fail with the same message.
    auto model = open_vtk_file(cache_of(c.name, text), c.name);
    auto got = read_both_ways(c.name, text);
    ASSERT_FALSE(model);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), model.error().display());
    // The keyword is searched with the line break in front, so it is found only at the start of a
    // line. The search then goes on past that break to the end of the keyword's line, and the
    // values begin on the next byte.
    const std::size_t values = text.find('\n', text.find(c.keyword) + 1) + 1;
    EXPECT_EQ(got.error().display(), fmt::format("{} ({}, byte {})", c.message, c.name, values));
  }
  // XML raw cell arrays left out, each in turn.
  for (const char* name : {"connectivity", "offsets", "types"}) {
    SCOPED_TRACE(fmt::format("XML without its {}", name));
    std::string text = raw;
    const auto at = text.find(fmt::format("Name=\"{}\"", name));
    ASSERT_NE(at, std::string::npos);
    // Takes out the whole element, from its opening bracket to the end of its closing mark. The
    // appended bytes stay, so the offsets of the other arrays remain right and the missing array
    // is the one fault.
    const auto begin = text.rfind("<DataArray", at);
    text.erase(begin, text.find("/>", at) + 2 - begin);
    auto model = open_vtk_file(cache_of("g.vtu", text), "g.vtu");
    auto got = read_both_ways("g.vtu", text);
    ASSERT_FALSE(got);
    ASSERT_FALSE(model);
    EXPECT_EQ(got.error().display(), model.error().display());
  }
  // XML raw arrays whose headers claim more bytes than follow: each array in turn.
  const std::string tag = "offset=\"";
  // Goes from one offset attribute to the next and spoils a fresh copy of the file each time, so
  // that each array is tested by itself.
  for (std::size_t at = raw.find(tag), k = 0; at != std::string::npos; at = raw.find(tag, at + 1), ++k) {
    SCOPED_TRACE(fmt::format("XML array {}", k));
    // The conversion stops at the quote after the digits, so the rest of the file may follow in
    // the string.
    const std::size_t offset = std::stoul(raw.substr(at + tag.size()));
    std::string text = raw;
    // The text searched for has 16 characters with the underscore, after which the appended data
    // begin. The array's header lies its own offset further on.
    const std::size_t header = text.find("encoding=\"raw\">_") + 16 + offset;
    // The header is eight bytes with the lowest first, so byte 5 counts in steps of 2^40. The
    // claimed length is far more than the file holds, and the reader has to notice that before it
    // makes room for the array.
    text[header + 5] = 1; // the length, little-endian, 2^40 bytes more
    auto model = open_vtk_file(cache_of("g.vtu", text), "g.vtu");
    auto got = read_both_ways("g.vtu", text);
    ASSERT_FALSE(got);
    ASSERT_FALSE(model);
    EXPECT_EQ(got.error().display(), model.error().display());
  }
}

TEST(VtkBinaryGrids, AFaultFoundAfterThePointsCancelsTheUpload) {
  // Many triangles, one index negative in a late run, from disk into an upload: the points may be
  // on their way before the cells are checked, but the read fails with the index's fault and the
  // call is cancelled; the in-memory sink gives the same failure.
  SmallGrid g = triangle_sheet(300, 0, false);
  // The first index of cell 170,000, which is entry 510,000. It is deep in the list, so many
  // triangles before it are sound.
  g.cells[170'000][0] = -2;
  const std::string message = fmt::format("connectivity: entry {} is negative (-2)", 3 * 170'000);
  kyr_testing::TempDir dir("vtk-late-fault");
  const std::pair<std::string, std::string> files[] = {
      {"g.vtk", legacy_grid(g, true, kF64, kI64, kI64)}, {"g.vtu", xml_grid(g, true, kF64, kI64, kI64, 8, false)}};
  upload_test::UploadFixture fixture;
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    std::ofstream(dir / name, std::ios::binary) << text;
    auto in_memory = parse_file_in_memory(VtkFileParser(), InputDirectory{dir.path()}, name);
    ASSERT_FALSE(in_memory);
    // "CELLS CONNECTIVITY" in the legacy file, "Cells connectivity" in the XML one.
    std::string said = in_memory.error().cause_message();
    std::transform(said.begin(), said.end(), said.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // Compared in lower case and by its end, so that one expected text serves both formats.
    EXPECT_TRUE(said.ends_with(message)) << said;
    auto request = fixture.request<upload_test::sg::CreateStream>();
    kyr_helper::Status read;
    {
      // The sink has a scope of its own and is gone before the call is received, so nothing of it
      // can still send when the outcome is looked at.
      kyr_network::sending_geometry::UploadGeometrySink<upload_test::sg::CreateStream> sink(request.sender);
      read = VtkFileParser().parse_file(InputDirectory{dir.path()}, name, sink);
    }
    ASSERT_FALSE(read);
    // The upload's failure must be word for word that of the in-memory read, with its place.
    EXPECT_EQ(read.error().display(), in_memory.error().display());
    { auto released = std::move(request.sender); }
    // A call is expected: the points were accepted and the upload had begun when the index was
    // checked.
    auto call = request.calls.receive();
    ASSERT_TRUE(call);
    // The read's failure cancels the call and is its result.
    auto finished = call->finish(read);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().display(), read.error().display());
  }
  // No upload was completed.
  for (const auto& c : fixture.server.recorder().calls()) EXPECT_NE(c.end, upload_test::CallEnd::Completed);
}

TEST(VtkBinaryGrids, ACompressedFaultFoundLateFailsAsTheWholeArrays) {
  // The points and triangles of a compressed grid are inflated block by block while the blocks
  // before are pushed. A fault found late (a block that does not inflate, inflates short or long, an
  // index negative or past the points) fails the read with the message of the import that inflates
  // every array whole, which meets the first fault in its own order, and cancels the upload.
  const SmallGrid g = triangle_sheet(300, 0.1, true);
  constexpr std::size_t kBlock = 32768;
  // 178,802 triangles of 24 bytes make 4,291,248 bytes and so 131 blocks, the last one not full.
  // The block numbers of the cases, up to 130, stay below that; the 90,000 points fill 66 blocks.
  const std::size_t conn_blocks = (g.cells.size() * 3 * 8 + kBlock - 1) / kBlock;
  struct Fault {
    std::string_view array;
    std::size_t block;
    // Garble damages the packed bytes, Short and Long change the length of the data before
    // packing, and Negative and Past replace one index by a wrong one while the block itself stays
    // sound.
    enum { Garble, Short, Long, Negative, Past } how;
  };
  struct Case {
    const char* label;
    // Faults are listed in no order that matters to the file: each one names its array and its
    // block, and the reader's own order decides which is told.
    std::vector<Fault> faults;
    std::string message; // the end of the message
  };
  const std::string past = "refers to point 90000, but the piece holds 90000 points";
  // A block holds 32,768 / 8 = 4,096 indices, so this is entry 110 * 4,096 + 5 = 450,565, the
  // second index of cell 150,188. It does not lie at the border of a block.
  const std::size_t late_entry = 110 * kBlock / 8 + 5; // an entry inside connectivity block 110
  // Where two faults meet, the import reports the points before the connectivity, whatever the
  // block numbers. A block that does not inflate is told before an index past the points, even if
  // the index lies in an earlier block, since indices are checked once the array is whole.
  // Messages that end in a colon continue with the words of the zlib library.
  const std::vector<Case> cases = {
      {"a garbled block in the middle of the points", {{"Points", 50, Fault::Garble}}, "block 50: "},
      {"a points block that inflates short", {{"Points", 40, Fault::Short}},
       "DataArray: block 40 does not inflate to its 32768 bytes (fewer bytes)"},
      {"a points block that inflates long", {{"Points", 60, Fault::Long}},
       "DataArray: block 60: a block inflates to more than its 32768 bytes"},
      {"a garbled block in the connectivity", {{"connectivity", 100, Fault::Garble}}, "DataArray connectivity: block 100: "},
      {"a connectivity block that inflates short", {{"connectivity", 120, Fault::Short}},
       "DataArray connectivity: block 120 does not inflate to its 32768 bytes (fewer bytes)"},
      {"a connectivity block that inflates long", {{"connectivity", 90, Fault::Long}},
       "DataArray connectivity: block 90: a block inflates to more than its 32768 bytes"},
      {"the last connectivity block garbled", {{"connectivity", conn_blocks - 1, Fault::Garble}},
       fmt::format("DataArray connectivity: block {}: ", conn_blocks - 1)},
      {"an index past the points, then a garbled connectivity block",
       {{"connectivity", 60, Fault::Past}, {"connectivity", 110, Fault::Garble}}, "DataArray connectivity: block 110: "},
      {"a garbled connectivity block, then a garbled points block",
       {{"connectivity", 2, Fault::Garble}, {"Points", 60, Fault::Garble}}, "DataArray: block 60: "},
      {"a garbled points block and a garbled block of point values",
       {{"Points", 60, Fault::Garble}, {"h", 5, Fault::Garble}}, "DataArray: block 60: "},
      {"an index negative in a late block", {{"connectivity", 110, Fault::Negative}},
       fmt::format("Cells connectivity: entry {} is negative (-1)", late_entry)},
      {"an index past the points in a late block", {{"connectivity", 110, Fault::Past}},
       fmt::format("Cell {} {}", late_entry / 3, past)},
  };
  kyr_testing::TempDir dir("vtk-late-block");
  upload_test::UploadFixture fixture;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Called for each block of each array before it is packed. Blocks that no fault names pass
    // unchanged.
    Zlib zlib{kBlock, [&](std::string_view array, std::size_t k, std::string& part) {
                for (const Fault& f : c.faults) {
                  if (f.array != array || f.block != k) continue;
                  // The place within the block is the same for each fault: 450,565 * 8 leaves 40
                  // bytes, the sixth index. In block 60 this is entry 60 * 4,096 + 5.
                  const std::size_t at = (late_entry * 8) % kBlock;
                  const auto put = [&](std::int64_t v) { std::memcpy(part.data() + at, &v, 8); };
                  switch (f.how) {
                  case Fault::Garble: return true;
                  // Eight bytes fewer or more than the header claims. The change is one whole
                  // value, and the packed block itself is sound, so just the comparison of the
                  // sizes can find it.
                  case Fault::Short: part.resize(part.size() - 8); break;
                  case Fault::Long: part += "12345678"; break;
                  case Fault::Negative: put(-1); break;
                  // 300 * 300 is the number of points and so the first index that names none.
                  case Fault::Past: put(300 * 300); break;
                  }
                }
                return false;
              }};
    const std::string text = xml_grid(g, true, kF64, kI64, kI64, 8, false, &zlib);
    // The message of the arrays inflated whole, or where they all inflate, of the grid in text.
    auto whole = open_vtk_file(cache_of("g.vtu", text), "g.vtu");
    std::string want, reason;
    // The import that inflates the arrays whole is the measure if it fails. If it accepts the
    // file, the fault is an index past the points, which it does not check, and the grid in text
    // gives the message.
    if (!whole) {
      want = whole.error().display();
      reason = whole.error().cause_message();
    } else {
      SmallGrid in_text = g;
      for (const Fault& f : c.faults)
        if (f.how == Fault::Past) {
          // The same entry that `spoil` changes, counted through the whole connectivity: the
          // blocks before it and the sixth place in its own block. Both files then have the fault
          // in the same cell.
          const std::size_t entry = f.block * kBlock / 8 + late_entry % (kBlock / 8);
          in_text.cells[entry / 3][entry % 3] = 300 * 300;
        }
      auto as_text = read(xml_grid(in_text, false, kF64, kI64, kI64, 8, false), "g.vtu");
      ASSERT_FALSE(as_text);
      want = as_text.error().display();
      reason = as_text.error().cause_message();
    }
    // A message ending in a colon and a blank needs only to occur, because the inflating library
    // adds its own words. The others have to be the end of the message.
    EXPECT_TRUE(reason.ends_with(c.message) || (c.message.ends_with(": ") && reason.find(c.message) != std::string::npos))
        << want;
    auto got = read_both_ways("g.vtu", text);
    ASSERT_FALSE(got);
    // Both the read from memory and the read from disk must tell the whole import's fault,
    // although they may meet another one first while the blocks arrive.
    EXPECT_EQ(got.error().display(), want);
    std::ofstream(dir / "g.vtu", std::ios::binary) << text;
    auto request = fixture.request<upload_test::sg::CreateStream>();
    kyr_helper::Status read_status;
    {
      kyr_network::sending_geometry::UploadGeometrySink<upload_test::sg::CreateStream> sink(request.sender);
      read_status = VtkFileParser().parse_file(InputDirectory{dir.path()}, "g.vtu", sink);
    }
    ASSERT_FALSE(read_status);
    EXPECT_EQ(read_status.error().display(), want);
    { auto released = std::move(request.sender); }
    // A fault of an array inflated when the import reads it fails before the upload begins.
    auto call = request.calls.receive();
    ASSERT_EQ(call.has_value(), c.label != std::string_view("a garbled points block and a garbled block of point values"));
    if (call) {
      // A call that was begun must not end well: it is finished with the status of the read, and
      // that failure is its result.
      EXPECT_FALSE(call->finish(read_status));
    }
  }
  for (const auto& call : fixture.server.recorder().calls()) EXPECT_NE(call.end, upload_test::CallEnd::Completed);
}

// Four points in one quad make an elevation grid, as there is no cell array. A hull upload has no
// place for heights, so the refusal comes from the sink, and the parser has to pass it on instead
// of ending as if the file were read.
TEST(VtkHullUpload, AnElevationGridEndsWithAnError) {
  upload_test::UploadFixture fixture;
  auto request = fixture.request<upload_test::sg::HullStream>();
  const std::string text = ug("4 double\n0 0 1 1 0 2 0 1 3 1 1 4", "CELLS 1 5\n4 0 1 3 2", "1\n9");
  kyr_helper::Status read;
  {
    kyr_network::sending_geometry::UploadGeometrySink<upload_test::sg::HullStream> sink(request.sender);
    read = VtkFileParser().parse_file(cache_of("e.vtk", text), "e.vtk", sink);
  }
  ASSERT_FALSE(read);
  // Looks for the sink's words within the message, so that the place the reader adds does not
  // matter.
  EXPECT_NE(read.error().display().find("Hulls do not have elevations"), std::string::npos) << read.error().full();
}

} // namespace
} // namespace kyr_parsers::vtk

