// The SFS writer: record texts per kind and flavour, number and value texts, property files
// and the refusals that keep every written file readable.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_geometry/factory.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_writers/sfs/sfs_geometry_writer.hpp"
#include "kyr_writers/sfs/sfs_writer.hpp"

namespace kyr_writers::sfs {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryProperty;
using kyr_geometry::Point;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

// Takes the points and properties as given and compares no counts, so the refusal tests can build
// a geometry whose property lengths disagree with its points.
BufferedGeometry points(std::string name, std::vector<Point> pts, kyr_geometry::PropertyList props = {}) {
  kyr_geometry::PointSet ps;
  ps.common.name = std::move(name);
  ps.common.properties = std::move(props);
  ps.points = std::move(pts);
  return BufferedGeometry::point_set(std::move(ps));
}

// The name is fixed to "m", which is why the messages and file names of mesh cases below read 'm',
// "m.SFSP" and "m_property.SFSP". Indices are not checked against the points, so a mesh with a
// broken primitive can be built too.
template <typename P>
kyr_geometry::Mesh<P> mesh(std::vector<Point> pts, std::vector<P> prims) {
  kyr_geometry::Mesh<P> m;
  m.common.name = "m";
  m.points = std::move(pts);
  m.primitives = std::move(prims);
  return m;
}

// A failed write is recorded without ending the test, since ASSERT macros need a void function;
// the caller then compares whatever text there is. The error is only read when the expectation
// fails.
std::string text_of(const BufferedGeometry& g, bool plus) {
  std::string out;
  auto r = write_sfs_geometry_text(out, g, plus);
  EXPECT_TRUE(r) << r.error().display();
  return out;
}

// A missing file gives a marker holding its name, not an empty text. It cannot pass for an empty
// file, and two different missing files never compare equal.
std::string content(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  if (bytes == nullptr) return "<missing " + std::string(name) + ">";
  return std::string(bytes->begin(), bytes->end());
}

// An empty optional is pushed as a missing value and keeps its place, so later values still belong
// to their own points.
GeometryProperty f64_property(std::string name, std::vector<std::optional<double>> values) {
  PropertyValues v = PropertyValues::empty(PropertyValueType::Float64);
  for (auto x : values) v.as<PropertyValueType::Float64>().push(x);
  return GeometryProperty(std::move(name), PropertyAlignment::PointAligned, std::move(v));
}

GeometryProperty string_property(std::string name, std::vector<std::optional<std::string>> values) {
  PropertyValues v = PropertyValues::empty(PropertyValueType::String);
  for (auto& x : values) v.as<PropertyValueType::String>().push(x);
  return GeometryProperty(std::move(name), PropertyAlignment::PointAligned, std::move(v));
}

TEST(SfsWriterTextTest, RecordsPerKindAndFlavour) {
  EXPECT_EQ(text_of(points("p", {{1, 2, 3}, {4, 5.5, 6}}), false), "multipoint z ((1 2 3), (4 5.5 6))");
  const std::vector<Point> v4 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  auto tin = BufferedGeometry::tin(mesh<kyr_geometry::Triangle>(v4, {{{0, 1, 2}}, {{1, 3, 2}}}));
  // Plain SFS repeats the first corner to close each ring: triangle (1, 3, 2) becomes 1 0 0, 1 1
  // 0, 0 1 0 and again 1 0 0.
  EXPECT_EQ(text_of(tin, false),
            "tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)), ((1 0 0, 1 1 0, 0 1 0, 1 0 0)))");
  // The plus flavour lists each vertex once and follows with zero-based index tuples, so shared
  // corners stay shared and no ring is closed.
  EXPECT_EQ(text_of(tin, true), "trianglenet z ((0 0 0, 1 0 0, 0 1 0, 1 1 0), 0 1 2, 1 3 2)");
  auto tet = BufferedGeometry::tetrahedral(mesh<kyr_geometry::Tetrahedron>(v4, {{{0, 1, 2, 3}}}));
  // A tetrahedron becomes one polygon of its four corners in index order; unlike the rings of a
  // TIN, the first corner is not repeated.
  EXPECT_EQ(text_of(tet, false), "multipolygon z (((0 0 0, 1 0 0, 0 1 0, 1 1 0)))");
  EXPECT_EQ(text_of(tet, true), "tetrahedronnet z ((0 0 0, 1 0 0, 0 1 0, 1 1 0), 0 1 2 3)");
  // Segments (0,1) and (1,2) meet at vertex 1 and join into one line string of three vertices;
  // (3,4) does not continue from vertex 2, so it starts a second one.
  const std::vector<Point> v5 = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}};
  auto lines = BufferedGeometry::multi_line(mesh<kyr_geometry::Segment>(v5, {{{0, 1}}, {{1, 2}}, {{3, 4}}}));
  EXPECT_EQ(text_of(lines, true), "multilinestring z ((0 0 0, 1 0 0, 2 0 0), (3 0 0, 4 0 0))");

  // Geometries without elements: a record of no members, in both flavours (a vertex list needs a
  // vertex, a net an index tuple); vertices that no primitive uses are not written.
  for (bool plus : {false, true}) {
    EXPECT_EQ(text_of(points("p", {}), plus), "multipoint z ()");
    EXPECT_EQ(text_of(BufferedGeometry::multi_line(mesh<kyr_geometry::Segment>(v4, {})), plus), "multilinestring z ()");
    // With no triangles the plus flavour also uses the plain keyword "tin", not "trianglenet"; the
    // same holds for "multipolygon" in place of "tetrahedronnet" below.
    EXPECT_EQ(text_of(BufferedGeometry::tin(mesh<kyr_geometry::Triangle>({}, {})), plus), "tin z ()");
    EXPECT_EQ(text_of(BufferedGeometry::tin(mesh<kyr_geometry::Triangle>(v4, {})), plus), "tin z ()");
    EXPECT_EQ(text_of(BufferedGeometry::tetrahedral(mesh<kyr_geometry::Tetrahedron>(v4, {})), plus),
              "multipolygon z ()");
  }

  // Primitives that refer past the vertices are refused, nothing is read outside.
  std::string out;
  auto broken = BufferedGeometry::tin(mesh<kyr_geometry::Triangle>(v4, {{{0, 1, 9}}}));
  EXPECT_FALSE(write_sfs_geometry_text(out, broken, true));
}

TEST(SfsWriterTextTest, PointsOfNoFiniteNumberAreRefusedBeforeAFileIsMade) {
  // The SFS and SFSPLUS readers refuse such a point: written, the file could not be read back.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Point> v4 = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // Works on a copy, so v4 stays intact and each case has exactly one bad point, at the index its
  // message must name.
  auto spoilt = [&](std::size_t at, Point p) {
    auto v = v4;
    v[at] = p;
    return v;
  };
  struct Case {
    BufferedGeometry geometry;
    std::string message;
  };
  // One case per kind, with the bad point at a different index each time, counted from zero. In
  // the mesh cases a primitive refers to that point, so it belongs to the written record.
  const std::vector<Case> cases = {
      {points("wells", spoilt(1, {1, nan, 0})),
       "Point 1 of the geometry 'wells' has a coordinate that is not a finite number (1 nan 0): SFS files hold finite "
       "coordinates only"},
      {BufferedGeometry::multi_line(mesh<kyr_geometry::Segment>(spoilt(3, {-inf, 1, 0}), {{{0, 1}}, {{2, 3}}})),
       "Point 3 of the geometry 'm' has a coordinate that is not a finite number (-inf 1 0): SFS files hold finite "
       "coordinates only"},
      {BufferedGeometry::tin(mesh<kyr_geometry::Triangle>(spoilt(0, {0, 0, inf}), {{{0, 1, 2}}})),
       "Point 0 of the geometry 'm' has a coordinate that is not a finite number (0 0 inf): SFS files hold finite "
       "coordinates only"},
      {BufferedGeometry::tetrahedral(mesh<kyr_geometry::Tetrahedron>(spoilt(2, {nan, nan, nan}), {{{0, 1, 2, 3}}})),
       "Point 2 of the geometry 'm' has a coordinate that is not a finite number (nan nan nan): SFS files hold finite "
       "coordinates only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    for (bool plus : {false, true}) {
      std::string out;
      auto text = write_sfs_geometry_text(out, c.geometry, plus);
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().display(), c.message);
      // The same geometry goes through the file route as well: the message must be identical, and
      // the empty target shows that the check comes before any file is opened.
      MemoryWriter target;
      auto file = write_sfs_with_properties(plus, target, c.geometry);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().display(), c.message);
      EXPECT_TRUE(target.written_files().empty());
    }
  }
}

TEST(SfsWriterTextTest, NumberTexts) {
  // Coordinates are written in plain decimals without an exponent, whatever their size, and
  // negative zero keeps its sign. This function formats infinities and NaN too; refusing them is
  // left to the geometry writer.
  const std::pair<double, std::string_view> coords[] = {
      {1.0, "1"}, {1.5, "1.5"}, {1234.5, "1234.5"}, {0.001, "0.001"}, {1e21, "1000000000000000000000"},
      {0.0, "0"}, {-0.0, "-0"}, {-300.0, "-300"}, {0.1, "0.1"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"}};
  for (const auto& [v, want] : coords) {
    std::string out;
    append_sfs_coordinate(out, v);
    EXPECT_EQ(out, want);
  }
  std::string tiny;
  append_sfs_coordinate(tiny, 1e-300);
  // 1e-300 has its only digit at the 300th decimal place, hence 299 zeros after the point.
  EXPECT_EQ(tiny, "0." + std::string(299, '0') + "1");
  // Property values use an exponent form instead: one digit before the point, no trailing zeros,
  // no plus sign, and an exponent even when it is zero. 1234.5 gives 1.2345E3.
  const std::pair<double, std::string_view> values[] = {
      {1.0, "1E0"}, {1.5, "1.5E0"}, {1234.5, "1.2345E3"}, {0.001, "1E-3"}, {1e21, "1E21"},
      {0.0, "0E0"}, {-0.0, "-0E0"}, {-300.0, "-3E2"}, {2.0, "2E0"}};
  for (const auto& [v, want] : values) {
    std::string out;
    append_sfs_float_value(out, v);
    EXPECT_EQ(out, want);
  }
  // The digits must come from the float itself: 0.1f widened to double is about 0.10000000149 and
  // would give a longer text. The second call also shows that the function appends to what the
  // string holds.
  std::string f;
  append_sfs_float_value(f, 0.1f);
  f += ' ';
  append_sfs_float_value(f, 0.25f);
  EXPECT_EQ(f, "1E-1 2.5E-1");
}

TEST(SfsWriterFileTest, MainAndPropertyFiles) {
  MemoryWriter target;
  kyr_geometry::PropertyList props;
  // The second depth is missing, to show how a gap is written in the middle of the rows.
  props.push_back(f64_property("depth", {1.5, std::nullopt, -300.0}));
  props.push_back(string_property("label", {"top", "middle", "bottom"}));
  auto g = points("model", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, props);
  ASSERT_TRUE(write_sfs_with_properties(true, target, g));
  EXPECT_EQ(content(target, "model.SFSP"), "multipoint z ((1 0 0), (2 0 0), (3 0 0))");
  // Names, types, then all rows in one bracket, vertex by vertex: (1.5E0, top), (nothing, middle),
  // (-3E2, bottom). The missing depth leaves an empty field, seen as ";;", so six fields always
  // stand between the brackets and the reader can count them off in pairs.
  EXPECT_EQ(content(target, "model_property.SFSP"), "depth;label\nfloat;string\n(1.5E0;top;;middle;-3E2;bottom)\n");

  // SFS writes no property file; a geometry without properties has none either.
  MemoryWriter plain;
  ASSERT_TRUE(write_sfs_with_properties(false, plain, g));
  EXPECT_EQ(plain.written_files(), std::vector<std::filesystem::path>{"model.SFS"});

  // A second geometry of the same name gets files of its own (never appended to the first
  // one's): a numbered main file and the property file the reader derives from exactly that name.
  ASSERT_TRUE(write_sfs_with_properties(true, target, g));
  EXPECT_EQ(content(target, "model.SFSP"), "multipoint z ((1 0 0), (2 0 0), (3 0 0))");
  EXPECT_EQ(content(target, "model_1.SFSP"), "multipoint z ((1 0 0), (2 0 0), (3 0 0))");
  // The number goes last, after "_property", and not between the name and that suffix.
  EXPECT_EQ(content(target, "model_property_1.SFSP"), content(target, "model_property.SFSP"));

  // A geometry whose name ends in "_<digits>" pairs with the numbered property name.
  MemoryWriter numbered;
  auto well = points("well_7", {{1, 0, 0}}, {f64_property("h", {2.0})});
  ASSERT_TRUE(write_sfs_with_properties(true, numbered, well));
  EXPECT_EQ(numbered.written_files(),
            (std::vector<std::filesystem::path>{"well_7.SFSP", "well_property_7.SFSP"}));

  // A main file whose property name is another geometry's main file is refused rather than
  // appended to that file.
  MemoryWriter clash;
  // This geometry has no properties, so it makes only its main file, whose name is the one that
  // 'well_7' needs for its property file.
  ASSERT_TRUE(write_sfs_with_properties(true, clash, points("well_property_7", {{0, 0, 0}})));
  auto refused = write_sfs_with_properties(true, clash, well);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("well_property_7.SFSP"), std::string::npos);
}

TEST(SfsWriterFileTest, RefusalsBeforeAnyFile) {
  // Each call gets a fresh target, so the empty file list speaks for that refusal alone. A write
  // that succeeds returns "<written>", which matches none of the expected messages.
  const auto refused = [](BufferedGeometry g) {
    MemoryWriter t;
    auto r = write_sfs_with_properties(true, t, std::move(g));
    EXPECT_TRUE(t.written_files().empty());
    return r ? std::string("<written>") : r.error().display();
  };
  const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}};
  // A ';' separates fields in the property file, so the value "a;b" would be read as two and shift
  // all the values after it.
  EXPECT_EQ(refused(points("p", pts, {string_property("s", {"a;b", "c"})})),
            "SFS escape character (\";\", \"(\" or \")\") found in string SFS Writer when writing geometry");
  EXPECT_NE(refused(points("p", pts, {f64_property("a b", {1.0, 2.0})})).find("Property name 'a b'"), std::string::npos);
  EXPECT_NE(refused(points("p", pts, {f64_property("a;b", {1.0, 2.0})})).find("Property name 'a;b'"), std::string::npos);
  // Three values for two points cannot be laid out as one row per vertex.
  EXPECT_NE(refused(points("p", pts, {f64_property("d", {1.0, 2.0, 3.0})})).find("holds 3 values for 2 vertices"),
            std::string::npos);
  // The helper makes point-aligned properties, so the alignment is changed afterwards. One value
  // for one segment is a matching count, which leaves the alignment as the reason for the refusal.
  auto cell = f64_property("c", {1.0});
  cell.alignment = PropertyAlignment::CellAligned;
  auto line = BufferedGeometry::multi_line(mesh<kyr_geometry::Segment>(pts, {{{0, 1}}}));
  line.common().properties.push_back(cell);
  EXPECT_NE(refused(line).find("one value per cell"), std::string::npos);
  // The vector property is empty although there are two points, yet the message expected is the
  // one about its type, not about the count.
  PropertyValues vec = PropertyValues::empty(PropertyValueType::VecFloat64);
  EXPECT_EQ(refused(points("p", pts, {GeometryProperty("v", PropertyAlignment::PointAligned, vec)})),
            "Vectorised properties not supported in SFS writer.");
  // The same grid is passed as two kinds, since each is refused with a text of its own.
  kyr_geometry::RegularGrid grid;
  grid.common.name = "g";
  EXPECT_EQ(refused(BufferedGeometry::voxet(grid)), "Voxet does not support SFS-Writer");
  EXPECT_EQ(refused(BufferedGeometry::elevation_grid(grid)), "Voxet does not support SFS");
}

TEST(SfsWriterFileTest, MultilineRowsFollowTheWrittenVertices) {
  // Segments (0,1), (2,1): the second line string starts again at vertex 2 and repeats vertex 1,
  // so the rows are written per written vertex: 0, 1, 2, 1.
  auto line = BufferedGeometry::multi_line(
      mesh<kyr_geometry::Segment>({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{{0, 1}}, {{2, 1}}}));
  // One value per mesh point is enough: three values serve four written vertices, because the rows
  // are looked up by vertex index and 11 is written twice.
  line.common().properties.push_back(f64_property("h", {10.0, 11.0, 12.0}));
  MemoryWriter t;
  ASSERT_TRUE(write_sfs_with_properties(true, t, line));
  EXPECT_EQ(content(t, "m.SFSP"), "multilinestring z ((0 0 0, 1 0 0), (2 0 0, 1 0 0))");
  EXPECT_EQ(content(t, "m_property.SFSP"), "h\nfloat\n(1E1;1.1E1;1.2E1;1.1E1)\n");
}

TEST(SfsGeometryWriterTest, MergesCollectionsAndNamesItself) {
  SfsGeometryWriter sfs(false), plus(true);
  EXPECT_EQ(sfs.debug_text(), "SfsWriter");
  EXPECT_EQ(plus.debug_text(), "SfsPlusWriter");
  // A collection of one part is written as that part's plain record in a single file, with no
  // trace of the nesting.
  kyr_geometry::SubdividedGeometry whole;
  whole.common.name = "c";
  whole.parts.push_back(points("c", {{1, 2, 3}}));
  InMemorySource source(BufferedGeometry::collection(std::move(whole)));
  MemoryWriter target;
  auto r = plus.write_file(target, source);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(content(target, "c.SFSP"), "multipoint z ((1 2 3))");
}

} // namespace
} // namespace kyr_writers::sfs
