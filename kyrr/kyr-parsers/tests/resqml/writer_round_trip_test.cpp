// Packages of the RESQML writer read back by the RESQML reader: each kind's geometry and its
// properties come back as they were written (z up: the writer's CRS does not negate z).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <limits>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/resqml_env.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"

namespace kyr_parsers::resqml {
namespace {

namespace kg = kyr_geometry;
namespace kw = kyr_writers;
using kg::BufferedGeometry;
using kg::Point;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

// The id round_trip asks the reader for. It has to match the id that the writer's counting
// environment gives to the object under test, so a change in the order in which the writer draws
// its ids sends these tests to another object or to none.
constexpr std::string_view kFirst = "00000000-0000-4000-8000-000000000001";

// V has to be named at the call, as it cannot be deduced from the list. An empty optional is
// pushed like any other entry, so a missing value keeps its index in the column.
template <PropertyValueType V>
PropertyValues values(std::initializer_list<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

// V must be the type the column has after reading, which need not be the type it was written with.
// Missing entries come out as nullopt at their own index, so comparing the result with a list also
// checks where the gaps are.
template <PropertyValueType V>
std::vector<std::optional<kg::element_t<V>>> read_values(const kg::GeometryProperty& p) {
  std::vector<std::optional<kg::element_t<V>>> out;
  const auto& c = p.values.as<V>();
  for (std::size_t i = 0; i < c.len(); ++i) out.push_back(kg::to_owned<kg::element_t<V>>(c.get(i)));
  return out;
}

/// Writes the geometry as a package into a directory and reads its first object back.
kyr_helper::Result<BufferedGeometry> round_trip(const kyr_testing::TempDir& dir, BufferedGeometry g,
                                                FeatureGeometryType type = FeatureGeometryType::Undefined) {
  // Copied before g is moved into the source below; the package is looked up under this name at
  // the end, so "Top" is read from Top.epc. Two trips into one directory therefore need geometries
  // of different names.
  const std::string name = g.common().name;
  // Each call makes its own writer and counting environment. That is what lets a second round trip
  // within one test find its object under the same kFirst.
  kw::resqml::ResqmlGeometryWriter writer(kw::resqml::ResqmlWriter{std::nullopt, "25832", kyr_parsers::testing::counting_resqml_env()});
  kw::FileWriter target(dir.path());
  kg::InMemorySource source(std::move(g));
  // The package is written, then finished, and only then read. A failure in any of these steps
  // becomes this function's result, which lets a test look at a refusal as well as at a geometry.
  KYR_TRY_VOID(writer.write_file(target, source));
  KYR_TRY_VOID(target.finish());
  return parse_file_in_memory(ResqmlParser(*parse_uuid(kFirst), type), InputDirectory{dir.path()}, name + ".epc");
}

// Throws instead of using an ASSERT macro, because those return without a value and this function
// has to return a reference; GoogleTest reports the exception as a failure. The reference points
// into g, so the caller must keep the read geometry in a variable for as long as it uses the part.
const BufferedGeometry& only_part(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kg::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.size() != 1) throw std::runtime_error("not a collection of one part");
  return whole->parts[0];
}

TEST(ResqmlWriterRoundTrip, TinWithProperties) {
  kyr_testing::TempDir dir("kyr-resqml-round-trip");
  kg::TriangleMesh m;
  m.common.name = "Top";
  m.points = {{0, 0, 10}, {10, 0, 12.5}, {10, 10, 11}, {0, 10, -9}};
  m.primitives = {{{0, 1, 2}}, {{0, 2, 3}}};
  m.common.properties.emplace_back("depth", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Float64>({1.5, std::nullopt, 3, 4}));
  // The values include a negative number and 0, so neither may be mistaken for the missing entry
  // at index 1.
  m.common.properties.emplace_back("zone", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::Int64>({7, std::nullopt, -3, 0}));
  // "sand" stands at both 0 and 3 with the gap between them at 2, so a repeated text has to come
  // back at both of its places.
  m.common.properties.emplace_back("facies", PropertyAlignment::PointAligned,
                                   values<PropertyValueType::String>({"sand", "shale", std::nullopt, "sand"}));
  auto g = round_trip(dir, BufferedGeometry::tin(m));
  ASSERT_TRUE(g) << g.error().full();
  // get_if gives null when the part is of another kind, so the pointer is asserted before it is
  // used. The same pattern guards the other kinds below.
  const auto* tin = only_part(*g).get_if<kg::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  EXPECT_EQ(tin->points, m.points);
  EXPECT_EQ(tin->primitives, m.primitives);
  const auto& props = tin->common.properties;
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0].name, "depth");
  EXPECT_EQ(read_values<PropertyValueType::Float64>(props[0]), (std::vector<std::optional<double>>{1.5, std::nullopt, 3, 4}));
  EXPECT_EQ(read_values<PropertyValueType::Int64>(props[1]), (std::vector<std::optional<std::int64_t>>{7, std::nullopt, -3, 0}));
  EXPECT_EQ(read_values<PropertyValueType::String>(props[2]),
            (std::vector<std::optional<std::string>>{"sand", "shale", std::nullopt, "sand"}));
}

TEST(ResqmlWriterRoundTrip, PointSetAndPolylines) {
  kyr_testing::TempDir dir("kyr-resqml-round-trip");
  kg::PointSet p;
  p.common.name = "Wells";
  p.points = {{1, 2, 3}, {4, 5, 6}};
  p.common.properties.emplace_back("flag", PropertyAlignment::PointAligned, values<PropertyValueType::Bool>({true, false}));
  auto points = round_trip(dir, BufferedGeometry::point_set(p));
  ASSERT_TRUE(points) << points.error().full();
  const auto* set = only_part(*points).get_if<kg::PointSet>();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->points, p.points);
  ASSERT_EQ(set->common.properties.size(), 1u);
  // The Bool column comes back as Int64, true as 1 and false as 0, hence the other type argument
  // here.
  EXPECT_EQ(read_values<PropertyValueType::Int64>(set->common.properties[0]), (std::vector<std::optional<std::int64_t>>{1, 0}));

  kg::LineMesh l;
  l.common.name = "Faults";
  l.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}, {6, 6, 6}};
  // Segments 0-1 and 1-2 form one chain and 3-4 stands apart. No segment 2-3 may appear between
  // the two lines, and the shared point 1 must not be doubled.
  l.primitives = {{{0, 1}}, {{1, 2}}, {{3, 4}}};
  auto lines = round_trip(dir, BufferedGeometry::multi_line(l));
  ASSERT_TRUE(lines) << lines.error().full();
  const auto* mesh = only_part(*lines).get_if<kg::LineMesh>();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->points, l.points);
  EXPECT_EQ(mesh->primitives, l.primitives);
}

// Points, triangles and values of several read blocks, each element distinct: every one comes
// back at its own index.
TEST(ResqmlWriterRoundTrip, SeveralBlocksOfPointsTrianglesAndValues) {
  kyr_testing::TempDir dir("kyr-resqml-round-trip");
  // n is 131075, two runs of 65536 and a rest of 3; m is 65606, one run and a rest of 70. Points
  // and values thus cross two run boundaries and triangles one, each ending in a short run.
  constexpr std::uint64_t n = 2 * 65536 + 3, m = 65536 + 70;
  kg::TriangleMesh t;
  t.common.name = "Big";
  auto depth = PropertyValues::empty(PropertyValueType::Float64);
  auto zone = PropertyValues::empty(PropertyValueType::Int64);
  for (std::uint64_t i = 0; i < n; ++i) {
    t.points.push_back({double(i), 0.5 * double(i), -double(i)});
    // Gaps fall at 5, 1002, 1999 and so on. As 997 does not divide 65536, they sit at different
    // offsets in each run. The multiples of 0.25 are exact in a double, so the values can be
    // compared with == later.
    depth.as<PropertyValueType::Float64>().push(i % 997 == 5 ? std::nullopt : std::optional<double>(0.25 * double(i)));
    zone.as<PropertyValueType::Int64>().push(std::int64_t(i) * 3 + 5); // -1 is the format's null
  }
  // The remainder keeps the indices below n: at k = 18725, k * 7 + 1 is 131076 and wraps to 1. The
  // corners of one triangle mostly lie far apart, in different runs of points.
  for (std::uint64_t k = 0; k < m; ++k) t.primitives.push_back({{k, (k * 7 + 1) % n, (k * 13 + 2) % n}});
  t.primitives.back() = {{0, 1, n - 1}};
  t.common.properties.emplace_back("depth", PropertyAlignment::PointAligned, std::move(depth));
  t.common.properties.emplace_back("zone", PropertyAlignment::PointAligned, std::move(zone));
  auto g = round_trip(dir, BufferedGeometry::tin(t));
  ASSERT_TRUE(g) << g.error().full();
  const auto* tin = only_part(*g).get_if<kg::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  ASSERT_EQ(tin->points.size(), n);
  // n means that nothing is misplaced, as it is no valid index. The loop stops at the first
  // difference, so a shift of the whole array gives one message with its start and not thousands
  // of them.
  std::uint64_t wrong = n;
  for (std::uint64_t i = 0; i < n && wrong == n; ++i)
    if (tin->points[i] != t.points[i]) wrong = i;
  EXPECT_EQ(wrong, n) << "first misplaced point";
  ASSERT_EQ(tin->primitives.size(), m);
  wrong = m;
  for (std::uint64_t k = 0; k < m && wrong == m; ++k)
    if (tin->primitives[k] != t.primitives[k]) wrong = k;
  EXPECT_EQ(wrong, m) << "first misplaced triangle";
  const auto& props = tin->common.properties;
  ASSERT_EQ(props.size(), 2u);
  const auto d = read_values<PropertyValueType::Float64>(props[0]);
  const auto z = read_values<PropertyValueType::Int64>(props[1]);
  ASSERT_EQ(d.size(), n);
  ASSERT_EQ(z.size(), n);
  wrong = n;
  for (std::uint64_t i = 0; i < n && wrong == n; ++i) {
    const auto want = i % 997 == 5 ? std::nullopt : std::optional<double>(0.25 * double(i));
    if (d[i] != want || z[i] != std::optional<std::int64_t>(std::int64_t(i) * 3 + 5)) wrong = i;
  }
  EXPECT_EQ(wrong, n) << "first misplaced value";
}

TEST(ResqmlWriterRoundTrip, VoxetAndMapGrid) {
  kyr_testing::TempDir dir("kyr-resqml-round-trip");
  kg::PropertyList props;
  props.emplace_back("poro", PropertyAlignment::PointAligned,
                     values<PropertyValueType::Float64>({0.5, 1.5, std::nullopt, 3.5, 4.5, 5.5}));
  auto voxet = kg::regular_grid_new("Cube", std::move(props), {}, {1000, 2000, -500}, false, std::nullopt, std::nullopt,
                                    {{0, 0, 0}, {2, 3, 1}}, {{25, 0, 0}, {0, 25, 0}, {0, 0, 10}});
  // The wanted type goes on to ResqmlParser. The surface further down is read with the default
  // Undefined and must still come back as an elevation grid, which its tag shows.
  auto g = round_trip(dir, BufferedGeometry::voxet(voxet), FeatureGeometryType::Voxet);
  ASSERT_TRUE(g) << g.error().full();
  const auto* grid = only_part(*g).get_if<kg::RegularGrid>();
  ASSERT_NE(grid, nullptr);
  // The origin is taken from the collection g, not from its part; the surface below is checked in
  // the same way.
  EXPECT_EQ(g->common().origin, (Point{1000, 2000, -500}));
  EXPECT_EQ(grid->orientation, voxet.orientation);
  EXPECT_EQ(grid->bounds.upper, (kg::GridPoint{2, 3, 1}));
  ASSERT_EQ(grid->common.properties.size(), 1u);
  EXPECT_EQ(read_values<PropertyValueType::Float64>(grid->common.properties[0]),
            (std::vector<std::optional<double>>{0.5, 1.5, std::nullopt, 3.5, 4.5, 5.5}));

  // 4 nodes along u, 3 along v, the axes of different lengths: each must come back on its own
  // index.
  kg::ElevationValues heights = kg::NullableValues<double>();
  for (int i = 0; i < 12; ++i) {
    // Node 6 is u = 2, v = 1, since 6 = 1 * 4 + 2. It is none of the nodes 0, 1 and 4, whose
    // heights the origin and the axes checked below depend on.
    if (i == 6) kg::elevation_values_push(heights, std::nullopt);
    else kg::elevation_values_push(heights, static_cast<double>(i + 1));
  }
  auto surface = kg::regular_grid_new("Surface", {}, {}, {100, 200, 0}, false, std::nullopt, std::move(heights),
                                      {{0, 0, 0}, {4, 3, 1}}, {{10, 0, 0}, {0, 20, 0}, {0, 0, 1}});
  auto s = round_trip(dir, BufferedGeometry::elevation_grid(surface));
  ASSERT_TRUE(s) << s.error().full();
  const auto* map = only_part(*s).get_if<kg::RegularGrid>();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(only_part(*s).tag(), kg::GeometryTag::ElevationGrid);
  // The surface was given z = 0, but the origin read back is the first node itself, and that node
  // has height 1.
  EXPECT_EQ(s->common().origin, (Point{100, 200, 1}));
  EXPECT_EQ(map->bounds.upper, (kg::GridPoint{4, 3, 1}));
  // The axes run from the first node to its neighbours along u and v, their height differences
  // included (node 1 is one higher, node 4 four).
  EXPECT_EQ(map->orientation.u_direction, (kg::Vec3{10, 0, 1}));
  EXPECT_EQ(map->orientation.v_direction, (kg::Vec3{0, 20, 4}));
  EXPECT_EQ(map->orientation.w_direction, (kg::Vec3{0, 0, 1}));
  // Heights in node order, u fastest; a missing height is stored as NaN and read back missing
  // (not as a height of NaN).
  ASSERT_TRUE(map->elevation.has_value());
  ASSERT_EQ(map->elevation->len(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    // The heights are still the written 1 to 12, not reduced by the origin's z of 1. The message
    // below may dereference h because it is evaluated only when the expectation fails, that is,
    // when h holds a value.
    const auto h = kg::to_owned<double>(map->elevation->get(i));
    if (i == 6) EXPECT_FALSE(h.has_value()) << *h;
    else EXPECT_EQ(h, std::optional<double>(static_cast<double>(i + 1))) << i;
  }
}

TEST(ResqmlWriterRoundTrip, SGridWithSplitLine) {
  kyr_testing::TempDir dir("kyr-resqml-round-trip");
  kg::GeometryCommon common;
  common.name = "Res";
  // 3 x 3 x 2 nodes enclose 2 x 2 x 1 cells, hence four cell values against eighteen points.
  common.properties.emplace_back("perm", PropertyAlignment::CellAligned, values<PropertyValueType::Float64>({1, 2, 3, 4}));
  // A split coordinate line splits the pillar's node on every layer.
  kg::SplitNodes split;
  kg::FullSplitNode node;
  // These flags serve both nodes: push is called twice with the same variable, and only the index
  // and the destination change in between. The two split nodes of the pillar therefore shift the
  // same cells.
  node.shifted_cells = {true, false, false, false, true, false, false, false};
  node.vertex_index = 4; // (1, 1, 0)
  node.destination = {10, 10, -1};
  split.push(node);
  // One layer has nine nodes, so the node above or below index 4 = 1 + 1 * 3 is 4 + 9 = 13. Each
  // destination lies 1 lower than the unsplit node: -1 against 0 and -11 against -10.
  node.vertex_index = 13; // (1, 1, 1)
  node.destination = {10, 10, -11};
  split.push(node);
  auto sgrid = kg::sgrid_new(std::move(common), {{0, 0, 0}, {3, 3, 2}}, {}, std::nullopt, true, std::move(split), {},
                             kg::SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(sgrid) << sgrid.error().display();
  // i runs fastest and k slowest, which is the order the vertex indices 4 and 13 count in. With
  // the loops swapped, the splits would belong to other nodes.
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) sgrid->push_point({10.0 * i, 10.0 * j, -10.0 * k});
  sgrid->node_flags->flag_esize = 4;
  // The flags are filled by hand: 4 bytes for each of the 18 nodes, 72 zero bytes in all.
  sgrid->node_flags->flag_data.assign(18 * 4, 0);
  auto g = round_trip(dir, BufferedGeometry::sgrid(*sgrid), FeatureGeometryType::SGrid);
  ASSERT_TRUE(g) << g.error().full();
  const auto* s = only_part(*g).get_if<kg::SGrid>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bounds.upper, (kg::GridPoint{3, 3, 2}));
  EXPECT_EQ(s->points, sgrid->points);
  EXPECT_EQ(s->split_nodes.entries(), sgrid->split_nodes.entries());
  ASSERT_EQ(s->common.properties.size(), 1u);
  EXPECT_EQ(read_values<PropertyValueType::Float64>(s->common.properties[0]), (std::vector<std::optional<double>>{1, 2, 3, 4}));
}


// -1 marks a missing integer in the package; a property that stores -1 itself gets a null value
// that none of its values has, so every stored -1 and every missing value reads back as it was.
TEST(ResqmlWriterRoundTrip, IntegersThatHoldMinusOneKeepItApartFromMissingValues) {
  using Values = std::vector<std::optional<std::int64_t>>;
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min(), hi = std::numeric_limits<std::int64_t>::max();
  Values across_runs; // -1 stored in the second run, after runs with missing values were written
  // The values run from -70000 to 126618. -1 is reached at i = 69999, in the second run of 65536,
  // and is stored there because 69999 % 1000 is 999; the first gap is already at i = 7.
  for (std::int64_t i = 0; i < 3 * 65536 + 11; ++i)
    across_runs.push_back(i % 1000 == 7 ? std::nullopt : std::optional<std::int64_t>(i - 70000));
  // The third case holds both ends of the range and -1, and passes only because nothing is
  // missing. The next test adds a missing value to the same three and expects a refusal.
  const struct {
    const char* name;
    Values values;
  } cases[] = {
      {"stored and missing", {7, -1, std::nullopt, 9}},
      {"stored, nothing missing", {-1, 3, 5, -1}},
      {"every 64-bit value's ends, nothing missing", {lo, -1, hi, 0}},
      {"over several runs", across_runs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, since they all write a geometry called "Wells" and so the same
    // package name.
    kyr_testing::TempDir dir("kyr-resqml-round-trip");
    kg::PointSet p;
    p.common.name = "Wells";
    auto zone = PropertyValues::empty(PropertyValueType::Int64);
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      p.points.push_back({double(i), 1, 2});
      zone.as<PropertyValueType::Int64>().push(c.values[i]);
    }
    p.common.properties.emplace_back("zone", PropertyAlignment::PointAligned, std::move(zone));
    auto g = round_trip(dir, BufferedGeometry::point_set(std::move(p)));
    ASSERT_TRUE(g) << g.error().full();
    const auto* set = only_part(*g).get_if<kg::PointSet>();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->common.properties.size(), 1u);
    const Values got = read_values<PropertyValueType::Int64>(set->common.properties[0]);
    ASSERT_EQ(got.size(), c.values.size());
    std::size_t wrong = got.size();
    for (std::size_t i = 0; i < got.size() && wrong == got.size(); ++i)
      if (got[i] != c.values[i]) wrong = i;
    EXPECT_EQ(wrong, got.size()) << "first value read back otherwise";
  }
}

TEST(ResqmlWriterRoundTrip, IntegersWithBothEndsMinusOneAndMissingValuesAreRefused) {
  kyr_testing::TempDir dir("kyr-resqml-round-trip");
  kg::PointSet p;
  p.common.name = "Wells";
  p.points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  // It takes all of these together to be refused: the smallest value, -1, the largest value and a
  // gap. The result has to be an error that names the property and the geometry, not a column in
  // which a stored number reads as missing.
  p.common.properties.emplace_back(
      "zone", PropertyAlignment::PointAligned,
      values<PropertyValueType::Int64>(
          {std::numeric_limits<std::int64_t>::min(), -1, std::nullopt, std::numeric_limits<std::int64_t>::max()}));
  auto g = round_trip(dir, BufferedGeometry::point_set(std::move(p)));
  ASSERT_FALSE(g);
  EXPECT_NE(g.error().full().find("Property 'zone' of 'Wells' holds the smallest and the largest 64-bit integer"),
            std::string::npos)
      << g.error().full();
}
} // namespace
} // namespace kyr_parsers::resqml
