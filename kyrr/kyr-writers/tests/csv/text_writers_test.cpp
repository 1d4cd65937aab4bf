// The Isatis, USD and CSV writers into memory: header and layer goldens, value texts, the
// refusals, and the faults they must not repeat (short property sources, header names without
// columns, lines built from neighbours instead of segments, unescaped names).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/isatis/isatis_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/usd/usd_writer.hpp"
#include "kyr_testing/checkers.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

// A file that was not written gives a marker text instead of a null dereference, so the failed
// comparison names the missing file.
std::string file_text(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing " + std::string(name) + ">");
}

// Builds a property column of kind V from a literal list; a `std::nullopt` in the list becomes a
// missing value in that row.
template <PropertyValueType V>
PropertyValues values(std::initializer_list<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

// The geometry is moved into the source, so each call needs its own. The target may be shared
// between calls and then collects the files of all of them.
Status write(const GeometryWriter& writer, MemoryWriter& target, BufferedGeometry g) {
  kg::InMemorySource source(std::move(g));
  return writer.write_file(target, source);
}

// `origin` is the place of index (0, 0, 0), not of the lower bound: a grid whose bounds start at 5
// begins five steps away from it. The upper bound is exclusive, so {0, 0, 0} to {2, 1, 1} has two
// cells.
BufferedGeometry voxet(std::string name, kg::PropertyList props, Point origin, kg::GridBound bounds,
                       kg::GridOrientation o) {
  return BufferedGeometry::voxet(
      kg::regular_grid_new(name, std::move(props), {}, origin, false, std::nullopt, std::nullopt, bounds, o));
}

// ---- Isatis ---------------------------------------------------------------------------------------

TEST(IsatisWriterTest, HeaderFieldsAndRows) {
  // One property for each way a field can be declared: floating kinds become numeric with f_type
  // Exponent, Int64 numeric with f_type Integer, and booleans and strings alpha. Each has two
  // values for the two cells of the grid.
  kg::PropertyList props;
  props.emplace_back("poro", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1.5, std::nullopt}));
  props.emplace_back("flag", PropertyAlignment::PointAligned, values<PropertyValueType::Bool>({true, false}));
  props.emplace_back("facies", PropertyAlignment::PointAligned, values<PropertyValueType::String>({"a,b", "c"}));
  props.emplace_back("n", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({-7, 3}));
  props.emplace_back("f", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>({0.1f, 100.f}));
  MemoryWriter target;
  isatis::IsatisGeometryWriter writer;
  ASSERT_TRUE(write(writer, target,
                    voxet("G", std::move(props), {100, 200, 300}, {{0, 0, 0}, {2, 1, 1}},
                          {{10, 0, 0}, {0, 20, 0}, {0, 0, 5}})));
  // Continuation lines are indented by a fixed width after the '#': 18 spaces in the grid block
  // and 11 in the field blocks.
  const std::string pad = "#" + std::string(18, ' ');
  const std::string field = "#" + std::string(11, ' ');
  // The data follow the header in the same file, starting with a row of column names. A missing
  // value is the text NODATA, the same as declared in `ffff`; booleans are 1 and 0; "a,b" is
  // quoted because it holds the separator while c is not. The 32-bit 0.1 is printed as 0.1, not
  // with the digits it gains as a double. The last row has no line end.
  EXPECT_EQ(file_text(target, "G.hd"),
            "# structure=grid, x_unit=\"m\", y_unit=\"m\", z_unit=\"m\";\n" + pad + "sorting=+X +Y +Z ;\n" + pad +
                "x0=100 , y0=200 , z0=300 ;\n" + pad + "dx=10 , dy=20 , dz=5 ;\n" + pad + "nx=2 , ny=1 , nz=1 ;\n" +
                pad + "theta=0 , phi=-0 , psi=0\n#\n# csv_file=Y, csv_separator=\",\", csv_decimal_symbol=\".\"\n# nskip=1\n" +
                "# field=1, type=numeric, name=\"poro\", bitlength=32;\n" + field + "ffff=\"NODATA\", unit=\"\";\n" + field +
                "f_type=Exponent, f_length=19, f_digits=0;\n" + field + "description=\"\"\n#\n" +
                "# field=2, type=alpha, name=\"flag\", bitlength=32;\n" + field + "ffff=\"NODATA\", unit=\"\";\n" + field +
                "description=\"\"\n#\n" + "# field=3, type=alpha, name=\"facies\", bitlength=32;\n" + field +
                "ffff=\"NODATA\", unit=\"\";\n" + field + "description=\"\"\n#\n" +
                "# field=4, type=numeric, name=\"n\", bitlength=32;\n" + field + "ffff=\"NODATA\", unit=\"\";\n" + field +
                "f_type=Integer, f_length=19, f_digits=0;\n" + field + "description=\"\"\n#\n" +
                "# field=5, type=numeric, name=\"f\", bitlength=32;\n" + field + "ffff=\"NODATA\", unit=\"\";\n" + field +
                "f_type=Exponent, f_length=19, f_digits=0;\n" + field + "description=\"\"\n#\n" +
                "poro,flag,facies,n,f\n1.5,1,\"a,b\",-7,0.1\nNODATA,0,c,3,100");
}

// The header turns a grid by angles and holds no mirrored one: a grid whose v descends in y
// (its values at y = 200 and 180) is written ascending from y = 180, its rows of cells turned
// round with it, so that each value stays at its place.
TEST(IsatisWriterTest, DescendingAxisWrittenAscending) {
  kg::PropertyList props;
  // The first index runs fastest, so 1 and 2 lie at y = 200, and 3 and 4 at y = 180.
  props.emplace_back("v", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2, 3, 4}));
  MemoryWriter target;
  isatis::IsatisGeometryWriter writer;
  ASSERT_TRUE(write(writer, target,
                    voxet("D", std::move(props), {100, 200, 300}, {{0, 0, 0}, {2, 2, 1}},
                          {{10, 0, 0}, {0, -20, 0}, {0, 0, 5}})));
  const std::string text = file_text(target, "D.hd");
  // The new start is the last row's place, 200 + 1 x (-20) = 180, and the step turns positive with
  // it.
  EXPECT_NE(text.find("x0=100 , y0=180 , z0=300 ;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("dx=10 , dy=20 , dz=5 ;\n"), std::string::npos) << text;
  EXPECT_NE(text.find("theta=0 , phi=-0 , psi=0\n"), std::string::npos) << text;
  // Whole rows change places while the order within a row stays, because only the second axis was
  // turned: 3, 4 come before 1, 2.
  EXPECT_TRUE(text.ends_with("\nv\n3\n4\n1\n2")) << text;
}

// A turned grid's header gives the centre of its first cell, the place of its first value, about
// which the angles turn it: the origin, not moved by half the step lengths along x and y (u (6, 8,
// 0) and v (-16, 12, 0)).
TEST(IsatisWriterTest, TurnedGridPlacedByTheCentreOfItsFirstCell) {
  kg::PropertyList props;
  props.emplace_back("v", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2}));
  MemoryWriter target;
  isatis::IsatisGeometryWriter writer;
  ASSERT_TRUE(write(writer, target,
                    voxet("T", std::move(props), {100, 200, 300}, {{0, 0, 0}, {2, 1, 1}},
                          {{6, 8, 0}, {-16, 12, 0}, {0, 0, 5}})));
  const std::string text = file_text(target, "T.hd");
  EXPECT_NE(text.find("x0=100 , y0=200 , z0=300 ;\n"), std::string::npos) << text;
  // The steps are the lengths of the axis vectors, not their x and y parts: the root of 6² + 8² is
  // 10 and the root of 16² + 12² is 20.
  EXPECT_NE(text.find("dx=10 , dy=20 , dz=5 ;\n"), std::string::npos) << text;
}

TEST(IsatisWriterTest, AnglesAndHeaderValues) {
  struct Case {
    const char* what;
    kg::GridOrientation o;
    double theta, phi, psi;
  };
  // The vertical case is the special one: an axis pointing straight down has no direction in the
  // horizontal plane, so theta is 0 and phi is 90. Its length of 2 must not affect the angles.
  const Case cases[] = {
      {"axis-aligned", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0, -0.0, 0},
      {"rotated 30 degrees", {{std::cos(M_PI / 6), std::sin(M_PI / 6), 0}, {-std::sin(M_PI / 6), std::cos(M_PI / 6), 0}, {0, 0, 1}}, 30, -0.0, 0},
      {"first axis straight down", {{0, 0, -2}, {0, 1, 0}, {1, 0, 0}}, 0, 90, 0},
  };
  for (const auto& c : cases) {
    const auto a = isatis::isatis_angles(c.o);
    // The angles are compared exactly, so 30 degrees must come out as 30 and not as a neighbouring
    // double; the value is printed into the header as it is.
    EXPECT_EQ(a.theta, c.theta) << c.what;
    EXPECT_EQ(a.phi, c.phi) << c.what;
    // -0.0 and 0.0 compare equal, so the sign needs its own check. It shows in the file, where phi
    // of an unturned grid is written as "-0".
    EXPECT_EQ(std::signbit(a.phi), std::signbit(c.phi)) << c.what;
    EXPECT_EQ(a.psi, c.psi) << c.what;
  }
  // Counts are |upper - lower| also when upper is below lower.
  const auto header = isatis::isatis_grid_header({0, 0, 0}, {{5, 0, 0}, {2, 3, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // The start follows the lower bound even when it is the larger one: 0 + 5 x 1 = 5. The count is
  // |2 - 5| = 3.
  EXPECT_NE(header.find("x0=5 , y0=0 , z0=0 ;\n"), std::string::npos) << header;
  EXPECT_NE(header.find("nx=3 , ny=3 , nz=1 ;\n"), std::string::npos) << header;
}

TEST(IsatisWriterTest, Refusals) {
  isatis::IsatisGeometryWriter writer;
  {
    MemoryWriter target;
    kg::PointSet ps;
    ps.common.name = "P";
    auto s = write(writer, target, BufferedGeometry::point_set(std::move(ps)));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "non-voxet type does not support ISATIS");
    // The kind is refused before a file is opened in the target.
    EXPECT_TRUE(target.written_files().empty());
  }
  {
    kg::PropertyList props;
    props.emplace_back("a", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2}));
    // The list property comes second, after one that could be written, so the check has to look
    // past the first property. It is also one value short for the two cells, and the error must
    // still be about the list kind.
    props.emplace_back("v", PropertyAlignment::PointAligned, values<PropertyValueType::VecFloat64>({std::vector<double>{1.0}}));
    MemoryWriter target;
    auto s = write(writer, target, voxet("V", std::move(props), {}, {{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "Vectorised data is not supported in the ISATIS Writer.");
  }
  {
    // A property shorter than the grid is an error naming it, not a short file.
    kg::PropertyList props;
    // Three values for three cells: this property is complete, so the error has to name the other
    // one.
    props.emplace_back("long", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2, 3}));
    props.emplace_back("short", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2}));
    MemoryWriter target;
    auto s = write(writer, target, voxet("S", std::move(props), {}, {{0, 0, 0}, {3, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().display().find("'short'"), std::string::npos) << s.error().display();
  }
}

// ---- USD ------------------------------------------------------------------------------------------

/// The layer's head; `translate` is the prim's local origin in the layer's frame.
std::string usd_head(std::string_view prim, std::string_view file, std::string_view translate = "(0, 0, -0)") {
  // Doubled braces are literal ones for `fmt::format`. The text stops inside the open Geom scope;
  // a test adds its prim and closes that scope before appending `usd_tail`. The layer is Y-up, so
  // a point (x, y, z) is written as (x, z, -y), which is why a zero y shows up as -0 in third
  // place.
  return fmt::format("#usda 1.0\n(\n    defaultPrim = \"{0}\"\n    upAxis = \"Y\"\n)\n\ndef Xform \"{0}\" (\n"
                     "    assetInfo = {{\n        asset identifier = @{1}@\n        string name = \"{1}\"\n    }}\n"
                     "    kind = \"component\"\n)\n{{\n    double3 xformOp:translate = {2}\n"
                     "    uniform token[] xformOpOrder = [\"xformOp:translate\"]\n\n    def Scope \"Geom\"\n    {{\n",
                     prim, file, translate);
}

// Holds the material that the prim's `material:binding` points to, so `prim` must be the name
// given to `usd_head`. The last brace closes the Xform opened there, and no line end follows it.
std::string usd_tail(std::string_view prim, std::string_view color) {
  return fmt::format("    def Scope \"Materials\"\n    {{\n        def Material \"meshMaterial\"\n        {{\n"
                     "            token outputs:surface.connect = </{0}/Materials/meshMaterial/PBRShader.outputs:surface>\n\n"
                     "            def Shader \"PBRShader\"\n            {{\n"
                     "                uniform token info:id = \"UsdPreviewSurface\"\n"
                     "                color3f inputs:diffuseColor = ({1})\n                token outputs:surface\n"
                     "            }}\n        }}\n    }}\n}}",
                     prim, color);
}

TEST(UsdWriterTest, MeshLayer) {
  kg::TriangleMesh m;
  m.common.name = "T";
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.primitives = {{{0, 1, 2}}};
  // Both colours are set to show which one is used: the constrained colour wins. The first of its
  // four components is left out, so {1, 0, 0.5, 1} becomes "0, 0.5, 1"; the plain colour would
  // have given "1, 0, 0".
  m.common.attributes.emplace_back(kg::ObjectAttributeKey::color(), kg::ObjectAttributeValue::color({1, 1, 0, 0}));
  m.common.attributes.emplace_back(kg::ObjectAttributeKey::constrained_color(), kg::ObjectAttributeValue::color({1, 0, 0.5f, 1}));
  MemoryWriter target;
  usd::UsdGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::tin(std::move(m))));
  // The point (0, 1, 0) turns into (0, 0, -1), so the extent runs from -1 to -0 in its third
  // component. It has to be computed from the turned points, as swapping the sign of y also swaps
  // its minimum and maximum.
  EXPECT_EQ(file_text(target, "T.usda"),
            usd_head("mesh", "T.usda") +
                "        def Mesh \"mesh\"\n        {\n            float3[] extent = [(0, 0, -1), (1, 0, -0)]\n"
                "            int[] faceVertexCounts = [3]\n            int[] faceVertexIndices = [0, 1, 2]\n"
                "            rel material:binding = </mesh/Materials/meshMaterial>\n"
                "            point3f[] points = [(0, 0, -0), (1, 0, -0), (0, 0, -1)]\n"
                "            uniform token subdivisionScheme = \"none\"\n            uniform bool doubleSided = 1\n"
                "        }\n    }\n\n" +
                usd_tail("mesh", "0, 0.5, 1"));
}

// At projected coordinates the points are 32-bit offsets from the prim's double translation, so
// that every vertex keeps its millimetres (a UTM northing as a 32-bit float is 0.5 m coarse).
TEST(UsdWriterTest, PointsAreOffsetsFromALocalOrigin) {
  kg::TriangleMesh m;
  m.common.name = "U";
  // The fractions are multiples of 1/8, which floats hold exactly at this size, so the offsets can
  // be compared as text.
  m.points = {{500000.125, 6863000.375, -1234.5}, {500041.125, 6863000.375, -1234.5}, {500000.125, 6863020.625, -1230}};
  m.primitives = {{{0, 1, 2}}};
  MemoryWriter target;
  usd::UsdGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::tin(std::move(m))));
  const std::string text = file_text(target, "U.usda");
  // The expected origin is the middle of the bounding box rounded down to whole units, then turned
  // to Y-up. In x the middle is 500020.625, giving 500020; in z it is -1232.25, giving -1233; in y
  // it is 6863010.5, giving 6863010, written as -6863010.
  EXPECT_TRUE(text.starts_with(usd_head("mesh", "U.usda", "(500020, -1233, -6863010)"))) << text;
  // For the first point: 500000.125 - 500020 = -19.875, then -1234.5 + 1233 = -1.5, then
  // -(6863000.375 - 6863010) = 9.625. The subtraction has to be done in double before narrowing,
  // or the millimetres would already be lost.
  EXPECT_NE(text.find("point3f[] points = [(-19.875, -1.5, 9.625), (21.125, -1.5, 9.625), (-19.875, 3, -10.625)]"),
            std::string::npos)
      << text;
  // The extent is in the same local frame as the points, so it too must have the origin taken off.
  EXPECT_NE(text.find("float3[] extent = [(-19.875, -1.5, -10.625), (21.125, 3, 9.625)]"), std::string::npos) << text;
}

TEST(UsdWriterTest, LinesFollowTheSegments) {
  kg::LineMesh l;
  l.common.name = "L";
  l.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  // Neighbours in the vertex list would give 0-1 and 1-2, so a writer that ignores the segments
  // cannot pass.
  l.primitives = {{{0, 2}}, {{2, 1}}}; // not the neighbours of the vertex list
  MemoryWriter target;
  usd::UsdGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::multi_line(std::move(l))));
  // Each segment is a curve of its own with two points, and vertex 2, shared by both, is written
  // twice. The origin is x = 1, so the vertices 0, 2, 2, 1 become -1, 1, 1, 0. Without a colour
  // attribute the material is the grey 0.8, 0.8, 0.8.
  EXPECT_EQ(file_text(target, "L.usda"),
            usd_head("lines", "L.usda", "(1, 0, -0)") +
                "        def BasisCurves \"lines\"\n        {\n            int[] curveVertexCounts = [2, 2]\n"
                "            point3f[] points = [(-1, 0, -0), (1, 0, -0), (1, 0, -0), (0, 0, -0)]\n"
                "            uniform token type = \"linear\"\n            uniform token wrap = \"nonperiodic\"\n"
                "            float3[] extent = [(-1, 0, -0), (1, 0, -0)]\n"
                "            rel material:binding = </lines/Materials/meshMaterial>\n        }\n    }\n\n" +
                usd_tail("lines", "0.8, 0.8, 0.8"));
  // A segment past the vertices is an error, not a read past the list.
  kg::LineMesh bad;
  bad.common.name = "B";
  bad.points = {{0, 0, 0}};
  // Vertex 5 of a list that holds one.
  bad.primitives = {{{0, 5}}};
  EXPECT_FALSE(write(writer, target, BufferedGeometry::multi_line(std::move(bad))));
}

// The USD text grammar parses the mesh and the lines layer; a broken layer is refused.
TEST(UsdWriterTest, TheUsdGrammarParsesWhatIsWritten) {
  kg::TriangleMesh m;
  m.common.name = "T";
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.primitives = {{{0, 1, 2}}};
  kg::LineMesh l;
  l.common.name = "L";
  l.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  l.primitives = {{{0, 1}}, {{1, 2}}};
  MemoryWriter target;
  usd::UsdGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::tin(std::move(m))));
  ASSERT_TRUE(write(writer, target, BufferedGeometry::multi_line(std::move(l))));
  testing_support::TempDir dir;
  for (const char* name : {"T.usda", "L.usda"}) {
    SCOPED_TRACE(name);
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the checker opens it.
    std::ofstream(dir.path() / name, std::ios::binary) << file_text(target, name);
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::UsdaParser, dir.path() / name));
  }
  std::string broken = file_text(target, "T.usda");
  // Cuts from the last closing brace to the end, which leaves the outermost Xform open. This
  // proves that the checker does refuse a bad layer, and so that its acceptance above means
  // something.
  broken.erase(broken.rfind('}'));
  std::ofstream(dir.path() / "broken.usda", std::ios::binary) << broken;
  EXPECT_EQ(kyr_testing::run_checker(kyr_testing::Checker::UsdaParser, dir.path() / "broken.usda").exit_code, 1);
}

TEST(UsdWriterTest, RefusalsAndEscapes) {
  usd::UsdGeometryWriter writer;
  struct Case {
    BufferedGeometry g;
    const char* message;
  };
  kg::PointSet ps;
  // The array is not const because each geometry is moved out of its case. The point set and the
  // lines are empty: the refusal depends on the kind of geometry, not on its contents.
  Case cases[] = {
      {BufferedGeometry::point_set(ps), "Pointset does not support USD-Writer"},
      {voxet("V", {}, {}, {{0, 0, 0}, {1, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), "Ordinary Voxet does not support USD-Writer"},
      {BufferedGeometry::segy2d(kg::LineMesh{}), "Segy2D does not support USD-Writer"},
  };
  for (auto& c : cases) {
    MemoryWriter target;
    auto s = write(writer, target, std::move(c.g));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), c.message);
    // As with the Isatis refusals, no partly written layer may stay in the target.
    EXPECT_TRUE(target.written_files().empty());
  }
  // Quotes, backslashes and line ends would otherwise end or break the quoted string in the layer.
  EXPECT_EQ(usd::usd_string_escape("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  EXPECT_EQ(usd::usd_asset_path("plain.usda"), "@plain.usda@");
  // A path is normally enclosed in single @ signs. One that contains an @ needs the triple form,
  // as the path would otherwise end at its own @.
  EXPECT_EQ(usd::usd_asset_path("a@b.usda"), "@@@a@b.usda@@@");
}

TEST(UsdWriterTest, TetrahedraGiveFourTrianglesEach) {
  kg::TetrahedralMesh t;
  t.common.name = "S";
  t.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  t.primitives = {{{0, 1, 2, 3}}};
  MemoryWriter target;
  usd::UsdGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::tetrahedral(std::move(t))));
  // The four faces of the tetrahedron are written as separate triangles. Only the counts are
  // checked here, not the order of the corners.
  EXPECT_NE(file_text(target, "S.usda").find("int[] faceVertexCounts = [3, 3, 3, 3]"), std::string::npos);
}

// ---- CSV ------------------------------------------------------------------------------------------

TEST(CsvWriterTest, PointSetRowsAndValueTexts) {
  kg::PointSet ps;
  ps.common.name = "P";
  ps.points = {{1, 2, 3}, {4.5, 5, 6}, {-0.5, 0, 1e21}};
  // Each column has one missing value, and the text column also has an empty string, to show how
  // the two are written.
  ps.common.properties.emplace_back("id", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({7, std::nullopt, -1}));
  ps.common.properties.emplace_back("t", PropertyAlignment::PointAligned, values<PropertyValueType::String>({"a\"b", "", std::nullopt}));
  ps.common.properties.emplace_back("ok", PropertyAlignment::PointAligned, values<PropertyValueType::Bool>({true, false, std::nullopt}));
  ps.common.properties.emplace_back("f", PropertyAlignment::PointAligned, values<PropertyValueType::Float32>({1.5f, 0.1f, std::nullopt}));
  MemoryWriter target;
  csv::CsvGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::point_set(std::move(ps))));
  // A missing number or boolean is an empty field, but a missing string is written as "" just like
  // an empty one, so the file does not tell those two apart. A quote inside a text is doubled.
  // 1e21 is written with all its digits and no exponent, and the last row ends without a line end.
  EXPECT_EQ(file_text(target, "P.csv"), "x,y,z,id,t,ok,f\n1,2,3,7,\"a\"\"b\",1,1.5\n4.5,5,6,,\"\",0,0.1\n"
                                        "-0.5,0,1000000000000000000000,-1,\"\",,");
}

TEST(CsvWriterTest, HeaderNamesExactlyTheWrittenColumns) {
  kg::TriangleMesh m;
  m.common.name = "M";
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.primitives = {{{0, 1, 2}}};
  // Rows are vertices, so a value that belongs to a triangle has no row to go in: the property
  // gets neither a column nor a name in the header.
  m.common.properties.emplace_back("cell", PropertyAlignment::CellAligned, values<PropertyValueType::Int64>({9}));
  m.common.properties.emplace_back("a,\"b\"", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1, 2, 3}));
  MemoryWriter target;
  csv::CsvGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::tin(std::move(m))));
  // The header name follows the quoting rule of the values: it holds a comma and quotes, so it is
  // enclosed in quotes and each inner quote is doubled.
  EXPECT_EQ(file_text(target, "M.csv"), "x,y,z,\"a,\"\"b\"\"\"\n0,0,0,1\n1,0,0,2\n0,1,0,3");
}

TEST(CsvWriterTest, GridCellCentres) {
  kg::PropertyList props;
  props.emplace_back("v", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1, 2}));
  MemoryWriter target;
  csv::CsvGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, voxet("G", std::move(props), {0, 0, 0}, {{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}})));
  // The origin is the place of the first value, the centre of its cell.
  EXPECT_EQ(file_text(target, "G.csv"), "x,y,z,v\n0,0,0,1\n1,0,0,2");
  // Indices from a lower bound other than 0 (a SEG-Y cube's crosslines and inlines), along a
  // descending u: each row at its cell's centre, origin + index x step.
  kg::PropertyList shifted;
  shifted.emplace_back("v", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2}));
  ASSERT_TRUE(write(writer, target, voxet("H", std::move(shifted), {100, 200, 300}, {{5, -1, 2}, {7, 0, 3}},
                                          {{-1, 0, 0}, {0, 2, 0}, {0, 0, 3}})));
  // The first row has the indices (5, -1, 2): x = 100 - 5 = 95, y = 200 - 1 x 2 = 198, z = 300 + 2
  // x 3 = 306. The second has the first index 6, hence x = 94; the upper bound 7 is not reached.
  EXPECT_EQ(file_text(target, "H.csv"), "x,y,z,v\n95,198,306,1\n94,198,306,2");
}

TEST(CsvWriterTest, Failures) {
  csv::CsvGeometryWriter writer;
  struct Case {
    const char* what;
    BufferedGeometry g;
    const char* message_part;
  };
  kg::PointSet bare;
  bare.common.name = "Bare";
  bare.points = {{0, 0, 0}};
  // Two points but one value: the write must fail rather than leave the second row short.
  kg::PointSet shortp;
  shortp.common.name = "Short";
  shortp.points = {{0, 0, 0}, {1, 1, 1}};
  shortp.common.properties.emplace_back("s", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1}));
  kg::PointSet vec;
  vec.common.name = "Vec";
  vec.points = {{0, 0, 0}};
  vec.common.properties.emplace_back("v", PropertyAlignment::PointAligned, values<PropertyValueType::VecInt64>({std::vector<std::int64_t>{1}}));
  kg::PropertyList gp;
  // One value for a grid of two cells. Grids report a shortage in their own words, with the number
  // of cells.
  gp.emplace_back("g", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1}));
  Case cases[] = {
      {"no properties", BufferedGeometry::point_set(std::move(bare)), "No Properties found"},
      {"short property", BufferedGeometry::point_set(std::move(shortp)), "Property 's' of 'Short' ends after 1 values"},
      {"list kind", BufferedGeometry::point_set(std::move(vec)), "Vectorised properties are not supported for CSV writer."},
      {"short grid property", voxet("G", std::move(gp), {}, {{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}),
       "Property 'g' of 'G' ends after 1 values, before the last of its 2 cells"},
      {"empty collection", BufferedGeometry::collection(kg::SubdividedGeometry{}), "The collection is empty."},
  };
  for (auto& c : cases) {
    MemoryWriter target;
    auto s = write(writer, target, std::move(c.g));
    ASSERT_FALSE(s) << c.what;
    // Only a part of the message is looked for, so the text around it may change without breaking
    // the case.
    EXPECT_NE(s.error().display().find(c.message_part), std::string::npos) << c.what << ": " << s.error().display();
  }
}

TEST(CsvWriterTest, OgrinfoReadsTheFile) {
  kg::TriangleMesh m;
  m.common.name = "ReadMe";
  m.points = {{0, 0, 0}, {1, 0, 0.5}, {0, 1, -2}};
  m.primitives = {{{0, 1, 2}}};
  m.common.properties.emplace_back("name, with comma", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::String>({"a", "b \"q\"", std::nullopt}));
  m.common.properties.emplace_back("depth", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({1, 2.5, std::nullopt}));
  testing_support::TempDir dir;
  // Writes to disk, not to memory, because ogrinfo needs a real file.
  FileWriter target(dir.path());
  csv::CsvGeometryWriter writer;
  kg::InMemorySource source(BufferedGeometry::tin(std::move(m)));
  ASSERT_TRUE(writer.write_file(target, source));
  // The writer has to be finished before the file is read by another program; written_files then
  // gives the path that is passed on.
  ASSERT_TRUE(target.finish());
  const auto file = target.written_files().at(0);
  EXPECT_EQ(file.filename(), "ReadMe.csv");
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::Ogrinfo, file));
  std::string out;
  // The command goes through a shell, so the path is quoted to remain one word. If it cannot be
  // started, `out` stays empty and the searches below fail.
  if (FILE* p = popen(("ogrinfo -ro -al -q '" + file.string() + "'").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  // The quoted header name and text value read back whole; missing values are empty fields.
  for (const char* want : {"OGRFeature(ReadMe):2\n  x (String) = 1\n  y (String) = 0\n  z (String) = 0.5\n"
                           "  name, with comma (String) = b \"q\"\n  depth (String) = 2.5\n",
                           "OGRFeature(ReadMe):3\n  x (String) = 0\n  y (String) = 1\n  z (String) = -2\n"
                           "  name, with comma (String) = \n  depth (String) = \n"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
}

/// A streamed geometry whose element stream can fail at its second item, and whose property
/// `gone` was taken before (as a download's stream can be).
class Faulty final : public kg::StreamedGeometry {
public:
  // `gone` is the index of the property whose stream is missing, or nullopt to keep them all. What
  // is not made to fail is handed on to the buffered geometry's own streams.
  Faulty(BufferedGeometry g, std::optional<std::size_t> gone, bool failing_elements)
      : inner_(kg::stream_buffered_geometry(std::move(g))), gone_(gone), failing_elements_(failing_elements) {}
  const kg::StreamedGeometryHeader& header() const override { return inner_->header(); }
  std::optional<kg::ItemStreamPtr<Point>> take_points() override { return inner_->take_points(); }
  // The error sits between good items: the first call gives a triangle, the second the error, the
  // third a triangle again, and the fourth ends the stream. A writer that merely skipped the error
  // would reach a normal end and report success.
  std::optional<kg::ItemStreamPtr<kg::ElementIndices>> take_elements() override {
    if (!failing_elements_) return inner_->take_elements();
    struct Failing final : kg::ItemStream<kg::ElementIndices> {
      int n = 0;
      std::optional<kyr_helper::Result<kg::ElementIndices>> next() override {
        if (++n == 2) return kyr_helper::Result<kg::ElementIndices>(kyr_helper::fail_message("element stream broke"));
        if (n > 3) return std::nullopt;
        // Three indices are in use, as the count says; the fourth place only fills the array.
        return kyr_helper::Result<kg::ElementIndices>(kg::ElementIndices{{0, 1, 2, 0}, 3});
      }
    };
    return std::make_unique<Failing>();
  }
  // A missing stream is nullopt, not a stream without items. The property stays listed in the
  // header, so a writer has to cope with a name that has no values behind it.
  std::optional<kg::ItemStreamPtr<kg::PropertyValueItem>> take_property(std::size_t index) override {
    if (gone_ && *gone_ == index) return std::nullopt;
    return inner_->take_property(index);
  }
  // The remaining parts are reported as absent, which these tests of a triangle mesh do not need.
  std::optional<kg::ItemStreamPtr<std::optional<double>>> take_elevation_source() override { return std::nullopt; }
  kyr_helper::Result<std::optional<kg::RegionFlags>> collect_region_flag_data() override { return std::optional<kg::RegionFlags>{}; }
  std::optional<kg::ItemStreamPtr<std::uint8_t>> take_node_flags() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<kg::FullSplitNode>> take_split_nodes() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<kg::CellFace>> take_faces(std::size_t) override { return std::nullopt; }

private:
  std::unique_ptr<kg::StreamedGeometry> inner_;
  std::optional<std::size_t> gone_;
  bool failing_elements_;
};

TEST(CsvWriterTest, StreamFaultsOfAMesh) {
  // A new mesh for each block, as `Faulty` takes it over. It has no triangles of its own, so any
  // elements come from the failing stream.
  auto mesh = [] {
    kg::TriangleMesh m;
    m.common.name = "M";
    m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.common.properties.emplace_back("a", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, 2, 3}));
    m.common.properties.emplace_back("b", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({4, 5, 6}));
    return BufferedGeometry::tin(std::move(m));
  };
  {
    // A failing element is a failed write, not a dropped item.
    MemoryWriter target;
    Faulty g(mesh(), std::nullopt, true);
    // Called directly because the fault lies in the stream itself, where the writer's `write_file`
    // would take a source. The rows hold no triangles, yet the element stream must still be read
    // for its error to be noticed.
    auto s = csv::csv_write_rows(target, g);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "element stream broke");
  }
  {
    // A later property whose stream is gone gets no column, and the header does not name it.
    MemoryWriter target;
    // Index 1 is the property "b". The column "a" before it must be written as usual, and the
    // write as a whole succeeds.
    Faulty g(mesh(), 1, false);
    ASSERT_TRUE(csv::csv_write_rows(target, g));
    EXPECT_EQ(file_text(target, "M.csv"), "x,y,z,a\n0,0,0,1\n1,0,0,2\n0,1,0,3");
  }
}

TEST(CsvWriterTest, CollectionOfPointSetsIsOneFile) {
  kg::SubdividedGeometry col;
  col.common.name = "Col";
  for (double x : {1.0, 2.0}) {
    kg::PointSet ps;
    // Both parts have the same name, and the collection has another, so the file name shows that
    // it is taken from the parts and not from the collection.
    ps.common.name = "First";
    ps.points = {{x, 0, 0}};
    ps.common.properties.emplace_back("p", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({int(x)}));
    col.parts.push_back(BufferedGeometry::point_set(std::move(ps)));
  }
  MemoryWriter target;
  csv::CsvGeometryWriter writer;
  ASSERT_TRUE(write(writer, target, BufferedGeometry::collection(std::move(col))));
  // The header is written once, and the rows of the second part follow directly on those of the
  // first.
  EXPECT_EQ(file_text(target, "First.csv"), "x,y,z,p\n1,0,0,1\n2,0,0,2");
}

TEST(TextWritersTest, Registered) {
  // Checks that each format has an entry in the registry, without making a writer or writing a
  // file.
  for (const auto f : {FileFormat::CSV, FileFormat::USD, FileFormat::ISATIS, FileFormat::NETCDF})
    EXPECT_TRUE(writer_registry().find(f));
}

} // namespace
} // namespace kyr_writers
