// Every kind the GOCAD writer writes reads back through the GOCAD reader with its geometry and
// properties when the names hold blanks: geometry names (which name the companion files),
// property names and face-set names.

#include <gtest/gtest.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::gocad {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

// Builds one geometry of each kind in memory, writes it into a temporary directory, reads the main
// file back through the registry's parser and compares the result with a copy kept from before the
// write. The small builders supply property values and coordinates that can be compared for exact
// equality. Because the writer takes its input from a source that owns the geometry, the copy has
// to be made first. The main file is looked up by its extension, so the test does not depend on
// how a blank in a name appears in a file name.
constexpr const char* kProperty = "net to gross";

/// Values that survive 32-bit floats exactly, one missing.
PropertyValues ratios(std::size_t n) {
  auto v = PropertyValues::empty(PropertyValueType::Float32);
  // Multiples of one eighth are exact in binary, so equality can be strict. For n = 4 the column
  // is 0, missing, 0.25, 0.375.
  for (std::size_t i = 0; i < n; ++i)
    v.as<PropertyValueType::Float32>().push(i == 1 ? std::nullopt : std::optional<float>(0.125f * float(i)));
  return v;
}

// n has to fit the alignment, one value per point or per cell. The voxet of 3 by 2 by 2 cells and
// the s-grid of 3 by 2 by 2 nodes both take 12.
kg::PropertyList ratio_list(std::size_t n, PropertyAlignment alignment) {
  kg::PropertyList props;
  props.emplace_back(kProperty, alignment, ratios(n));
  return props;
}

std::vector<Point> corners(std::size_t n) {
  std::vector<Point> p;
  // The y value 5400000.25 needs 25 significant bits, one more than a 32-bit float holds, so a
  // detour through floats would show in the strict comparison. The points zigzag: the second is
  // (600001.5, 5399999.25, -1199.5).
  for (std::size_t i = 0; i < n; ++i) p.push_back({600000.5 + double(i), 5400000.25 - double(i % 2), -1200.5 + double(i)});
  return p;
}

// Brings a column to one common type, so that columns stored in different arithmetic types compare
// by value. Entries that are not arithmetic all become nullopt; for such a column the comparison
// covers its length only.
std::vector<std::optional<double>> as_doubles(const PropertyValues& v) {
  std::vector<std::optional<double>> out;
  v.visit([&](const auto& c) {
    for (std::size_t i = 0; i < c.len(); ++i) {
      const auto x = c.get_owned(i);
      if constexpr (std::is_arithmetic_v<std::decay_t<decltype(*x)>>)
        out.push_back(x ? std::optional<double>(static_cast<double>(*x)) : std::nullopt);
      else out.push_back(std::nullopt);
    }
  });
  return out;
}

/// The geometry records compared kind by kind: points, elements, grid frames and heights.
void expect_same_geometry(const BufferedGeometry& got, const BufferedGeometry& want, const std::string& what) {
  ASSERT_EQ(got.tag(), want.tag()) << what;
  std::visit(
      [&](const auto& w) {
        using R = std::decay_t<decltype(w)>;
        const auto* g = got.get_if<R>();
        // A failed ASSERT leaves only this visitor; the property comparison after the visit still
        // runs.
        ASSERT_NE(g, nullptr) << what;
        if constexpr (std::is_same_v<R, kg::RegularGrid>) {
          EXPECT_EQ(g->common.origin, w.common.origin) << what;
          EXPECT_EQ(g->bounds, w.bounds) << what;
          EXPECT_EQ(g->orientation.u_direction, w.orientation.u_direction) << what;
          EXPECT_EQ(g->orientation.v_direction, w.orientation.v_direction) << what;
          EXPECT_EQ(bool(g->elevation), bool(w.elevation)) << what;
          // With heights on both sides these are compared instead of the w axis. The four-iterator
          // form of std::equal also fails when the lengths differ.
          if (g->elevation && w.elevation)
            EXPECT_TRUE(std::equal(g->elevation->values().begin(), g->elevation->values().end(),
                                   w.elevation->values().begin(), w.elevation->values().end()))
                << what;
          else EXPECT_EQ(g->orientation.w_direction, w.orientation.w_direction) << what;
        } else if constexpr (std::is_same_v<R, kg::SGrid>) {
          EXPECT_EQ(g->bounds, w.bounds) << what;
          EXPECT_EQ(g->points, w.points) << what;
          ASSERT_EQ(g->split_faces.size(), w.split_faces.size()) << what;
          for (std::size_t k = 0; k < g->split_faces.size(); ++k) {
            EXPECT_EQ(g->split_faces[k].name, w.split_faces[k].name) << what;
            EXPECT_EQ(g->split_faces[k].cells, w.split_faces[k].cells) << what;
          }
        } else if constexpr (requires { w.points; }) {
          // The remaining kinds are chosen by their members, not by their type: a record with
          // points and primitives needs no branch of its own, while one without points is compared
          // by tag and properties alone.
          EXPECT_EQ(g->points, w.points) << what;
          if constexpr (requires { w.primitives; }) {
            EXPECT_EQ(g->primitives, w.primitives) << what;
          }
        }
      },
      want.record());
  const auto& gp = got.common().properties;
  const auto& wp = want.common().properties;
  // The sizes must agree before the loop indexes both lists by the same k. Properties are matched
  // by position, so a changed order fails as well.
  ASSERT_EQ(gp.size(), wp.size()) << what;
  for (std::size_t k = 0; k < gp.size(); ++k) {
    EXPECT_EQ(gp[k].name, wp[k].name) << what;
    EXPECT_EQ(as_doubles(gp[k].values), as_doubles(wp[k].values)) << what;
  }
}

BufferedGeometry named_collection() {
  kg::SubdividedGeometry c;
  c.common.name = "My Horizons";
  for (int k = 0; k < 2; ++k) {
    kg::TriangleMesh m;
    m.common.name = "part";
    // Both parts carry the same name and the same property values; just the height, z = 0 or z =
    // 1, tells them apart, so swapped or merged parts show.
    m.points = {{0, 0, double(k)}, {1, 0, double(k)}, {0, 1, double(k)}};
    m.primitives = {{{0, 1, 2}}};
    m.common.properties = ratio_list(3, PropertyAlignment::PointAligned);
    c.parts.push_back(BufferedGeometry::tin(std::move(m)));
  }
  return BufferedGeometry::collection(std::move(c));
}

BufferedGeometry named_sgrid() {
  kg::GeometryCommon common;
  common.name = "My Reservoir";
  common.properties = ratio_list(12, PropertyAlignment::PointAligned);
  auto faults = kg::FaceSet::with_capacity("main fault", false, 2);
  faults.push(0, 1);
  faults.push(1, 3);
  auto g = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 2, 2}}, {}, std::nullopt, false, kg::SplitNodes{},
                         {faults}, kg::SGRID_NODE_PROPERTIES);
  EXPECT_TRUE(g) << g.error().display();
  // u runs fastest, then v, then w, giving 3 * 2 * 2 = 12 points to go with the 12 property
  // values. The point at index 4 is u = 1, v = 1, w = 0, which is (10.5, 20.25, 100).
  for (int w = 0; w < 2; ++w)
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 3; ++u) g->push_point({double(u) * 10.5, double(v) * 20.25, 100.0 + double(w)});
  return BufferedGeometry::sgrid(std::move(*g));
}

TEST(GocadWrittenNames, EveryKindReadsBackWithBlanksInItsNames) {
  struct Case {
    std::string what;
    BufferedGeometry g;
    // Without the dot, which is added when the main file is looked up.
    const char* extension;
  };
  std::vector<Case> cases;
  {
    kg::PointSet ps;
    ps.common.name = "My Wells";
    ps.points = corners(4);
    ps.common.properties = ratio_list(4, PropertyAlignment::PointAligned);
    cases.push_back({"point set", BufferedGeometry::point_set(std::move(ps)), "vs"});
    kg::LineMesh line;
    line.common.name = "My Trace";
    line.points = corners(3);
    line.primitives = {{{0, 1}}, {{1, 2}}};
    line.common.properties = ratio_list(3, PropertyAlignment::PointAligned);
    cases.push_back({"lines", BufferedGeometry::multi_line(std::move(line)), "pl"});
    kg::TriangleMesh surface;
    surface.common.name = "My Top";
    surface.points = corners(4);
    surface.primitives = {{{0, 1, 2}}, {{0, 2, 3}}};
    surface.common.properties = ratio_list(4, PropertyAlignment::PointAligned);
    cases.push_back({"TIN", BufferedGeometry::tin(std::move(surface)), "ts"});
    kg::TetrahedralMesh solid;
    solid.common.name = "My Body";
    solid.points = corners(4);
    solid.primitives = {{{0, 1, 2, 3}}};
    solid.common.properties = ratio_list(4, PropertyAlignment::PointAligned);
    cases.push_back({"solid", BufferedGeometry::tetrahedral(std::move(solid)), "so"});
  }
  cases.push_back({"voxet",
                   BufferedGeometry::voxet(kg::regular_grid_new(
                       "My Cube", ratio_list(12, PropertyAlignment::CellAligned), {}, {1000, 2000, -500}, false,
                       std::nullopt, std::nullopt, {{0, 0, 0}, {3, 2, 2}}, {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}})),
                   "vo"});
  {
    kg::ElevationValues heights = kg::NullableValues<double>();
    // Six distinct heights for 3 by 2 nodes, neither rising nor falling throughout, so a mirrored
    // or transposed grid does not compare equal.
    for (double h : {10.5, 11.0, 12.25, 9.0, 8.5, 7.75}) kg::elevation_values_push(heights, h);
    cases.push_back({"elevation grid",
                     BufferedGeometry::elevation_grid(kg::regular_grid_new(
                         "My Surface", {}, {}, {0, 0, 0}, false, std::nullopt, std::move(heights),
                         {{0, 0, 0}, {3, 2, 1}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 1}})),
                     "gs"});
  }
  cases.push_back({"s-grid", named_sgrid(), "sg"});
  cases.push_back({"collection in one object", named_collection(), "ts"});

  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The source below is given c.g by move, so the expected geometry is copied out beforehand.
    const BufferedGeometry original = c.g;
    // A directory for each case keeps one case's files from being found by the next.
    kyr_testing::TempDir dir{"kyr-gocad-names"};
    kyr_writers::FileWriter target(dir.path());
    kyr_writers::gocad::GocadGeometryWriter writer(kyr_writers::GocadWriter{});
    kg::InMemorySource source(std::move(c.g));
    auto s = writer.write_file(target, source);
    ASSERT_TRUE(s) << s.error().full();
    ASSERT_TRUE(target.finish());
    std::string main;
    // A write may leave companion files beside the main one, and the extension tells them apart.
    // If several files had it, the last would be taken.
    for (const auto& f : target.written_files())
      if (f.extension() == std::string(".") + c.extension) main = f.filename().string();
    ASSERT_FALSE(main.empty());

    auto parser = make_file_parser(FileFormat::GOCAD, ReaderOptions{});
    ASSERT_TRUE(parser);
    // The parser gets the whole directory and not just the main file, so that it can open
    // companions by the names written in it.
    auto back = parse_file_in_memory(**parser, InputDirectory{dir.path()}, main);
    ASSERT_TRUE(back) << back.error().full();
    const auto& parts = back->get_if<kg::SubdividedGeometry>()->parts;
    // A file reads back as a collection even when it holds a single object. A collection is
    // therefore compared part by part, and each other kind with the sole part.
    if (const auto* whole = original.get_if<kg::SubdividedGeometry>()) {
      ASSERT_EQ(parts.size(), whole->parts.size());
      for (std::size_t k = 0; k < parts.size(); ++k) expect_same_geometry(parts[k], whole->parts[k], c.what);
    } else {
      ASSERT_EQ(parts.size(), 1u);
      expect_same_geometry(parts[0], original, c.what);
      EXPECT_EQ(parts[0].common().name, original.common().name);
    }
  }
}

} // namespace
} // namespace kyr_parsers::gocad
