// The RESQML reader over packages that python's zipfile and h5py write from hand-written parts
// (tests/resqml/fixtures/make_reader_fixtures.py): TINs of several patches, point sets and
// polyline sets with their properties, the refused objects and arrays, the header listing, and
// the upload of each kind against what memory holds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_testing/bytes_read.hpp"
#include "kyr_parsers/resqml/epc.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "reader_fixtures.hpp"
#include "kyr_testing/keeping_sink.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::resqml {
namespace detail {
// The alignment of an indexable element, from the reader's own support code.
Result<kyr_geometry::PropertyAlignment> element_alignment(const IndexableElement& e);
} // namespace detail
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryProperty;
using kyr_geometry::Point;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValueType;

constexpr std::string_view kTin = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr std::string_view kPoints = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr std::string_view kOpenLines = "aaaaaaaa-0000-4000-8000-000000000003";
constexpr std::string_view kClosedLines = "aaaaaaaa-0000-4000-8000-000000000004";
constexpr std::string_view kBloscPoints = "aaaaaaaa-0000-4000-8000-000000000005";
constexpr std::string_view kGrid = "dddddddd-0000-4000-8000-000000000001";
constexpr std::string_view kGridFromRepresentation = "dddddddd-0000-4000-8000-000000000002";
constexpr std::string_view kVoxet = "eeeeeeee-0000-4000-8000-000000000001";
constexpr std::string_view kGappedGrid = "eeeeeeee-0000-4000-8000-000000000004";
// layouts.epc: objects as resqpy lays them out.
constexpr std::string_view kLayoutPoints = "56565656-0000-4000-8000-000000000001";
constexpr std::string_view kLayoutTin = "56565656-0000-4000-8000-000000000002";
constexpr std::string_view kLayoutTinEither = "56565656-0000-4000-8000-000000000003";
constexpr std::string_view kLayoutGrid = "56565656-0000-4000-8000-000000000004";
constexpr std::string_view kLayoutGridFlat = "56565656-0000-4000-8000-000000000005";
constexpr std::string_view kLayoutGridOneLayer = "56565656-0000-4000-8000-000000000006";
constexpr std::string_view kLayoutGridVector = "56565656-0000-4000-8000-000000000007";
constexpr std::string_view kLayoutLines = "56565656-0000-4000-8000-000000000008";
constexpr std::string_view kLayoutPointsOtherCrs = "56565656-0000-4000-8000-000000000009";

const std::filesystem::path& fixtures() { return reader_fixtures(); }

FileSource source() { return InputDirectory{fixtures()}; }

ResqmlParser parser(std::string_view uuid, FeatureGeometryType type = FeatureGeometryType::Undefined) {
  return ResqmlParser(*parse_uuid(uuid), type);
}

kyr_helper::Result<BufferedGeometry> read(std::string_view uuid, FeatureGeometryType type = FeatureGeometryType::Undefined) {
  return parse_file_in_memory(parser(uuid, type), source(), "surfaces.epc");
}

const std::vector<BufferedGeometry>& parts(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr) throw std::runtime_error("not a collection");
  return whole->parts;
}

template <PropertyValueType V>
std::vector<std::optional<kyr_geometry::element_t<V>>> values(const GeometryProperty& p) {
  std::vector<std::optional<kyr_geometry::element_t<V>>> out;
  const auto& c = p.values.as<V>();
  for (std::size_t i = 0; i < c.len(); ++i) out.push_back(kyr_geometry::to_owned<kyr_geometry::element_t<V>>(c.get(i)));
  return out;
}

kyr_helper::Result<BufferedGeometry> read_layout(std::string_view uuid) {
  return parse_file_in_memory(parser(uuid), source(), "layouts.epc");
}

namespace tr = kyr_helper::tracing;

/// The warnings logged while it lives.
class Warnings {
public:
  Warnings() {
    tr::set_filter(tr::Filter::parse("warn"));
    tr::add_sink(sink_);
  }
  ~Warnings() {
    tr::remove_sink(sink_);
    tr::set_filter(tr::Filter::off());
  }
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events())
      if (e.level == tr::Level::Warn) out.push_back(e.message);
    return out;
  }
  void clear() { sink_->clear(); }

private:
  std::shared_ptr<tr::CaptureSink> sink_ = std::make_shared<tr::CaptureSink>();
};

std::vector<std::array<std::uint64_t, 2>> segments(const kyr_geometry::LineMesh& m) {
  std::vector<std::array<std::uint64_t, 2>> out;
  for (const auto& s : m.primitives) out.push_back(s.vertices);
  return out;
}

TEST(ResqmlReader, TinOfTwoPatchesWithProperties) {
  auto g = read(kTin);
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "Horizon");
  // A z-down CRS: the origin's z and every vertex's z are negated.
  EXPECT_TRUE(std::signbit(g->common().origin.z));
  ASSERT_EQ(parts(*g).size(), 2u);
  const auto* first = parts(*g)[0].get_if<kyr_geometry::TriangleMesh>();
  const auto* second = parts(*g)[1].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->points, (std::vector<Point>{{0, 0, -5}, {1, 0, -6}, {0, 1, -7}}));
  EXPECT_EQ(second->points, (std::vector<Point>{{10, 10, -1}, {11, 10, -2}, {10, 11, -3}, {11, 11, -4}}));
  // The second patch's node numbers 3 to 6 are its vertices 0 to 3.
  ASSERT_EQ(second->primitives.size(), 2u);
  EXPECT_EQ(second->primitives[0].vertices, (std::array<std::uint64_t, 3>{0, 1, 2}));
  EXPECT_EQ(second->primitives[1].vertices, (std::array<std::uint64_t, 3>{1, 3, 2}));
  // The pillar property has no alignment and is left out; the others keep relationship order.
  const auto& p0 = first->common.properties;
  const auto& p1 = second->common.properties;
  ASSERT_EQ(p0.size(), 2u);
  EXPECT_EQ(p0[0].name, "Depth");
  EXPECT_EQ(p0[1].name, "Facies");
  EXPECT_EQ(p0[1].alignment, PropertyAlignment::CellAligned);
  using F = std::vector<std::optional<double>>;
  using S = std::vector<std::optional<std::string>>;
  // The null value and NaN are missing; the second patch reads elements 3 to 6.
  EXPECT_EQ(values<PropertyValueType::Float64>(p0[0]), (F{1.5, std::nullopt, 3.5}));
  EXPECT_EQ(values<PropertyValueType::Float64>(p1[0]), (F{std::nullopt, 5.5, 6.5, 7.5}));
  // Triangle codes, one per triangle numbered across the patches, through the string table
  // (key 1 given twice keeps its last text); -1 is missing.
  EXPECT_EQ(values<PropertyValueType::String>(p0[1]), (S{"sand"}));
  EXPECT_EQ(values<PropertyValueType::String>(p1[1]), (S{"shale", std::nullopt}));
}

TEST(ResqmlReader, PointSetsWithProperties) {
  auto g = read(kPoints);
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(parts(*g).size(), 1u);
  const auto* set = parts(*g)[0].get_if<kyr_geometry::PointSet>();
  ASSERT_NE(set, nullptr);
  // A time CRS whose z increases upward: z is kept.
  EXPECT_EQ(set->points, (std::vector<Point>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}));
  EXPECT_FALSE(std::signbit(g->common().origin.z));
  const auto& props = set->common.properties;
  ASSERT_EQ(props.size(), 2u);
  using I = std::vector<std::optional<std::int64_t>>;
  EXPECT_EQ(values<PropertyValueType::Int64>(props[0]), (I{7, -3, std::nullopt}));
  // A categorical property whose lookup is no string table gives its codes as integers; a
  // constant array gives its value everywhere.
  EXPECT_EQ(props[1].name, "Codes");
  EXPECT_EQ(values<PropertyValueType::Int64>(props[1]), (I{4, 4, 4}));

  auto blosc = read(kBloscPoints);
  ASSERT_TRUE(blosc) << blosc.error().full();
  const auto* big = parts(*blosc)[0].get_if<kyr_geometry::PointSet>();
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->points.size(), 1000u);
  EXPECT_EQ(big->points[999], (Point{2997, 2998, 2999}));
}

TEST(ResqmlReader, OpenAndClosedPolylines) {
  auto open = read(kOpenLines);
  ASSERT_TRUE(open) << open.error().full();
  const auto* lines = parts(*open)[0].get_if<kyr_geometry::LineMesh>();
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->points, (std::vector<Point>{{0, 0, -0.0}, {1, 0, -0.0}, {2, 0, -0.0}, {5, 5, -1}, {6, 5, -1}}));
  EXPECT_TRUE(std::signbit(lines->points[0].z));
  EXPECT_EQ(segments(*lines), (std::vector<std::array<std::uint64_t, 2>>{{0, 1}, {1, 2}, {3, 4}}));
  ASSERT_EQ(lines->common.properties.size(), 1u);
  EXPECT_EQ(values<PropertyValueType::Float64>(lines->common.properties[0]),
            (std::vector<std::optional<double>>{10, 11, 12, 13, 14}));

  auto closed = read(kClosedLines);
  ASSERT_TRUE(closed) << closed.error().full();
  const auto* rings = parts(*closed)[0].get_if<kyr_geometry::LineMesh>();
  ASSERT_NE(rings, nullptr);
  // A CRS missing from the package keeps z.
  EXPECT_EQ(rings->points[3], (Point{5, 5, 1}));
  EXPECT_EQ(segments(*rings), (std::vector<std::array<std::uint64_t, 2>>{{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 3}}));
}

std::vector<std::optional<double>> heights(const kyr_geometry::RegularGrid& g) {
  std::vector<std::optional<double>> out;
  for (std::size_t i = 0; i < g.elevation->len(); ++i) out.push_back(kyr_geometry::to_owned<double>(g.elevation->get(i)));
  return out;
}

TEST(ResqmlReader, ElevationGrids) {
  auto g = read(kGrid);
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(parts(*g).size(), 1u);
  ASSERT_EQ(parts(*g)[0].tag(), kyr_geometry::GeometryTag::ElevationGrid);
  const auto* grid = parts(*g)[0].get_if<kyr_geometry::RegularGrid>();
  ASSERT_NE(grid, nullptr);
  // The first node is the origin, its z negated under the z-down CRS.
  EXPECT_EQ(g->common().origin, (Point{100, 200, -1}));
  // u steps along the fast index (here y), v along the slow one; z differences as stored.
  EXPECT_EQ(grid->orientation.u_direction, (kyr_geometry::Vec3{0, 20, 1}));
  EXPECT_EQ(grid->orientation.v_direction, (kyr_geometry::Vec3{10, 0, 3}));
  EXPECT_EQ(grid->orientation.w_direction, (kyr_geometry::Vec3{0, 0, -1}));
  EXPECT_EQ(grid->bounds.upper, (kyr_geometry::GridPoint{3, 2, 1}));
  EXPECT_EQ(heights(*grid), (std::vector<std::optional<double>>{-1, -2, -3, -4, -5, -6}));
  ASSERT_EQ(grid->common.properties.size(), 1u);
  EXPECT_EQ(values<PropertyValueType::Float64>(grid->common.properties[0]),
            (std::vector<std::optional<double>>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));

  // z values in one dimension over the lattice of another 2D grid.
  auto base = read(kGridFromRepresentation);
  ASSERT_TRUE(base) << base.error().full();
  const auto* b = parts(*base)[0].get_if<kyr_geometry::RegularGrid>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(base->common().origin, (Point{0, 0, 1}));
  EXPECT_EQ(b->orientation.u_direction, (kyr_geometry::Vec3{5, 0, 1}));
  EXPECT_EQ(b->orientation.v_direction, (kyr_geometry::Vec3{0, 5, 3}));
  EXPECT_EQ(heights(*b), (std::vector<std::optional<double>>{1, 2, 3, 4, 5, 6}));
}

TEST(ResqmlReader, OneCellVoxet) {
  auto g = read(kVoxet, FeatureGeometryType::Voxet);
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(parts(*g).size(), 1u);
  ASSERT_EQ(parts(*g)[0].tag(), kyr_geometry::GeometryTag::Voxet);
  const auto* voxet = parts(*g)[0].get_if<kyr_geometry::RegularGrid>();
  ASSERT_NE(voxet, nullptr);
  // The centre of the one cell, the place of its values (its first node (100, 200, -50) and half
  // its edges on), and the edges of the cell, with z negated under the z-down CRS.
  EXPECT_EQ(g->common().origin, (Point{105, 210, -67.5}));
  EXPECT_EQ(voxet->orientation.u_direction, (kyr_geometry::Vec3{10, 0, -5}));
  EXPECT_EQ(voxet->orientation.v_direction, (kyr_geometry::Vec3{0, 20, 0}));
  EXPECT_EQ(voxet->orientation.w_direction, (kyr_geometry::Vec3{0, 0, -30}));
  EXPECT_EQ(voxet->bounds.upper, (kyr_geometry::GridPoint{1, 1, 1}));
  // Every property is read at the cells (k, j, i), a node property included.
  const auto& props = voxet->common.properties;
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(values<PropertyValueType::Float64>(props[0]), (std::vector<std::optional<double>>{0.25}));
  EXPECT_EQ(values<PropertyValueType::Int64>(props[1]), (std::vector<std::optional<std::int64_t>>{3}));
}

TEST(ResqmlReader, LatticeOffsetsAreListedSlowestFirst) {
  // Lattices whose axes differ in direction, spacing and node count: each offset must step the
  // index whose extent it counts, the last listed offset the fastest index.
  struct Case {
    std::string_view uuid;
    FeatureGeometryType type;
    kyr_geometry::GeometryTag tag;
    Point origin;
    kyr_geometry::Vec3 u, v, w;
    kyr_geometry::GridPoint upper;
    std::vector<std::optional<double>> heights; // of an elevation grid, fast index fastest
  };
  std::vector<std::optional<double>> one_to_twelve;
  for (int h = 1; h <= 12; ++h) one_to_twelve.emplace_back(h);
  const Case cases[] = {
      // 4 x 3 nodes of a map grid under a time CRS (z kept): u along x, v along y, z differences
      // of the heights 1..12 stored row by row.
      {"dddddddd-0000-4000-8000-000000000006", FeatureGeometryType::Undefined, kyr_geometry::GeometryTag::ElevationGrid,
       {0, 0, 1}, {10, 0, 1}, {0, 20, 4}, {0, 0, 1}, {4, 3, 1}, one_to_twelve},
      // 2D grids whose points are a lattice of two offsets, slow then fast: flat, and rising 2
      // per node along x and 1 along y.
      {"dddddddd-0000-4000-8000-000000000003", FeatureGeometryType::Undefined, kyr_geometry::GeometryTag::ElevationGrid,
       {0, 0, 0}, {5, 0, 0}, {0, 5, 0}, {0, 0, 1}, {3, 2, 1}, {0, 0, 0, 0, 0, 0}},
      {"dddddddd-0000-4000-8000-000000000007", FeatureGeometryType::Undefined, kyr_geometry::GeometryTag::ElevationGrid,
       {0, 0, 0}, {5, 0, 2}, {0, 5, 1}, {0, 0, 1}, {3, 2, 1}, {0, 2, 4, 1, 3, 5}},
      // 3 x 2 x 1 cells of an IJK grid under a z-down CRS, its first node at 0: the origin is the
      // first cell's centre.
      {"eeeeeeee-0000-4000-8000-000000000005", FeatureGeometryType::Voxet, kyr_geometry::GeometryTag::Voxet,
       {5, 10, -2.5}, {10, 0, 0}, {0, 20, 0}, {0, 0, -5}, {3, 2, 1}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto g = read(c.uuid, c.type);
    ASSERT_TRUE(g) << g.error().full();
    ASSERT_EQ(parts(*g).size(), 1u);
    ASSERT_EQ(parts(*g)[0].tag(), c.tag);
    const auto* grid = parts(*g)[0].get_if<kyr_geometry::RegularGrid>();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(g->common().origin, c.origin);
    EXPECT_EQ(grid->orientation.u_direction, c.u);
    EXPECT_EQ(grid->orientation.v_direction, c.v);
    EXPECT_EQ(grid->orientation.w_direction, c.w);
    EXPECT_EQ(grid->bounds.upper, c.upper);
    if (c.tag == kyr_geometry::GeometryTag::ElevationGrid) {
      EXPECT_EQ(heights(*grid), c.heights);
    }
  }
}

TEST(ResqmlReader, LatticeOrderAsResqpyWritesIt) {
  // The 2D grid "perturbed surface" of resqpy's block example: z values over a lattice whose
  // first offset (0, 1, 0) x 10 steps the slow index and whose second (1, 0, 0) x 9 the fast one,
  // under a depth CRS. The heights are compared node by node with what h5py reads of the z value
  // dataset (slow index first), so a transposed reading shows.
  const char* corpus = std::getenv("KYR_CORPUS_DIR");
  if (corpus == nullptr) GTEST_SKIP() << "KYR_CORPUS_DIR is not set";
  const std::filesystem::path dir = std::filesystem::path(corpus) / "resqml";
  constexpr std::string_view kSurface = "d9740faa-c90a-11eb-920e-80e650222718";
  auto g = parse_file_in_memory(parser(kSurface), InputDirectory{dir}, "block.epc");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "perturbed surface");
  ASSERT_EQ(parts(*g).size(), 1u);
  ASSERT_EQ(parts(*g)[0].tag(), kyr_geometry::GeometryTag::ElevationGrid);
  const auto* grid = parts(*g)[0].get_if<kyr_geometry::RegularGrid>();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(g->common().origin.x, -9);
  EXPECT_EQ(g->common().origin.y, -10);
  // In the map plane: the fast axis 9 along x, the slow one 10 along y.
  EXPECT_EQ(grid->orientation.u_direction.u, 9);
  EXPECT_EQ(grid->orientation.u_direction.v, 0);
  EXPECT_EQ(grid->orientation.v_direction.u, 0);
  EXPECT_EQ(grid->orientation.v_direction.v, 10);
  EXPECT_EQ(grid->bounds.upper.x, 23);
  EXPECT_EQ(grid->bounds.upper.y, 23);

  kyr_testing::TempDir out("kyr-resqml-corpus");
  const auto dump = out.path() / "z.txt";
  const std::string cmd = fmt::format(
      "/usr/bin/python3 -c \"import h5py,sys; z=h5py.File(sys.argv[1],'r')[sys.argv[2]][()]; "
      "print(z.shape[0], z.shape[1]); [print(repr(float(v))) for row in z for v in row]\" '{}' '{}' > '{}'",
      (dir / "block.h5").string(), fmt::format("/RESQML/{}/zvalues", kSurface), dump.string());
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dump);
  std::size_t slow = 0, fast = 0;
  in >> slow >> fast;
  ASSERT_EQ(slow, 23u);
  ASSERT_EQ(fast, 23u);
  std::vector<std::optional<double>> want;
  for (double z = 0; in >> z;) want.emplace_back(-z); // z increases downward: heights are negated
  ASSERT_EQ(want.size(), slow * fast);
  EXPECT_NE(want[1], want[fast]) << "the fixture tells the two axes apart";
  EXPECT_EQ(heights(*grid), want);
}

// A property in deflated chunks of 40 k-layers (more than HDF5's chunk cache holds) is read in
// whole chunks: read 16 layers at a time, each chunk was read and inflated for every 16 layers.
// The file's compressed chunks are read twice: the storage check inflates each before HDF5 does;
// and the whole file once more by the probe's guard, whose kept verdict holds for the bytes it
// hashes.
TEST(ResqmlReader, ChunksOfManyLayersAreReadOnce) {
  const auto read_wide = [] {
    return parse_file_in_memory(parser("56565656-0000-4000-8000-000000000001", FeatureGeometryType::Voxet), source(),
                                "wide.epc");
  };
  // A first reading starts what the process starts once (thread pools, whose stacks the sanitizer
  // finds by reading the process's memory map): only the second is counted.
  ASSERT_TRUE(read_wide());
  const std::uint64_t before = kyr_testing::bytes_read();
  auto g = read_wide();
  const std::uint64_t read = kyr_testing::bytes_read() - before;
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_LT(read, 3 * std::filesystem::file_size(fixtures() / "wide.h5") +
                      std::filesystem::file_size(fixtures() / "wide.epc") + (std::uint64_t{1} << 20));
  const auto& props = parts(*g).at(0).common().properties;
  ASSERT_EQ(props.size(), 1u);
  const auto& v = props[0].values.as<PropertyValueType::Float64>();
  constexpr std::uint64_t n = 64 * 64 * 70;
  ASSERT_EQ(v.len(), n);
  std::uint64_t wrong = n;
  for (std::uint64_t c = 0; c < n && wrong == n; ++c)
    if (v.get_owned(c) != std::optional<double>(static_cast<double>(c * 2654435761u % (std::uint64_t{1} << 32)) / 7.0))
      wrong = c;
  EXPECT_EQ(wrong, n) << "first misplaced value (k, j, i with i fastest)";
}

TEST(ResqmlReader, OnlyNodesCellsAndTrianglesHaveAnAlignment) {
  using K = IndexableElement::Kind;
  EXPECT_EQ(detail::element_alignment(IndexableElement{K::Nodes, {}}).value(), PropertyAlignment::PointAligned);
  EXPECT_EQ(detail::element_alignment(IndexableElement{K::Cells, {}}).value(), PropertyAlignment::CellAligned);
  EXPECT_EQ(detail::element_alignment(IndexableElement{K::Triangles, {}}).value(), PropertyAlignment::CellAligned);
  const std::pair<IndexableElement, std::string> refused[] = {
      {{K::Pillars, {}}, "Pillars"},
      {{K::IntervalEdge, {}}, "IntervalEdge"},
      {{K::Other, "faces \"x\""}, "Other(\"faces \\\"x\\\"\")"},
  };
  for (const auto& [element, text] : refused) {
    auto a = detail::element_alignment(element);
    ASSERT_FALSE(a) << text;
    EXPECT_EQ(a.error().display(), "Unknown alignment type for element type: " + text);
  }
  // Through the reader such a property is left out (TinOfTwoPatchesWithProperties: "OnPillars").
}

TEST(ResqmlReader, RefusedObjectsAndArrays) {
  struct Case {
    std::string_view uuid;
    std::string message;
    FeatureGeometryType type = FeatureGeometryType::Undefined;
  };
  const Case cases[] = {
      {kGappedGrid, "Cannot parse IjkGrid as voxet. Try parsing as SGrid.", FeatureGeometryType::Voxet},
      {"eeeeeeee-0000-4000-8000-000000000003", "Broken voxet: Point count is 1100 but grid size is (9, 9, 9)",
       FeatureGeometryType::Voxet},
      {"eeeeeeee-0000-4000-8000-000000000002",
       "The node (2, 1, 1) lies 1 off the lattice of the first cell: the grid is not regular and cannot be parsed as "
       "voxet (try parsing as sgrid).",
       FeatureGeometryType::Voxet},
      {"bbbbbbbb-0000-4000-8000-000000000001", "Out of bound triangle access"},
      // The corners fit neither the patch's nodes numbered across the patches (3 to 6) nor from 0.
      {"bbbbbbbb-0000-4000-8000-000000000002",
       "Triangles: corner 2 of triangle 0 of the patch with index 7 names node 2, outside the patch's nodes 3 to 6 "
       "(numbered across the patches); numbered from 0 within the patch, corner 1 of triangle 0 names node 4, outside "
       "its nodes 0 to 3"},
      {"bbbbbbbb-0000-4000-8000-000000000003",
       "All TrianglePatches must use the same crs (\"11111111-0000-4000-8000-000000000001\"), but patch with index 7 "
       "uses crs with uuid (\"11111111-0000-4000-8000-000000000002\")."},
      {"bbbbbbbb-0000-4000-8000-000000000004", "The property \"Short\" has no value at index 2"},
      {"bbbbbbbb-0000-4000-8000-000000000005", "Failed to get value via lookup table"},
      // The lookup names the local CRS: listed as text, the codes are refused.
      {"bbbbbbbb-0000-4000-8000-0000000000c1",
       fmt::format("Invalid property type: Expected Integer but got {}", kyr_geometry::type_name(PropertyValueType::String))},
      {"bbbbbbbb-0000-4000-8000-000000000006", "Broken polyline: Wrong line count."},
      {"bbbbbbbb-0000-4000-8000-000000000007", "NodeCountPerPolyline: the polylines up to index 2 need 6 nodes, the points hold 5"},
      {"bbbbbbbb-0000-4000-8000-000000000008", "NodeCountPerPolyline: negative node count -1 at index 1"},
      {"bbbbbbbb-0000-4000-8000-000000000009", "NodeCountPerPolyline: closed polyline 1 has no nodes"},
      {"bbbbbbbb-0000-4000-8000-00000000000b",
       "Unsupported point index variant: the points of the point set \"Lattice\" are a Point3dLatticeArray, which the "
       "point set reader does not read; it reads points given by their coordinates (Point3dHdf5Array)"},
      {"bbbbbbbb-0000-4000-8000-00000000000c", "Unsupported knot_count (not 2)"},
      {"dddddddd-0000-4000-8000-000000000004", "Broken elevation grid: Point count is 6 but grid size is (3, 3, 1)"},
      {"dddddddd-0000-4000-8000-000000000005",
       "Malformed dataset, object not found for \"11111111-0000-4000-8000-0000000000ff\"."},
      // A local CRS and a property have no reader.
      {"11111111-0000-4000-8000-000000000001", "Unsupported geometry type"},
      {"cccccccc-0000-4000-8000-000000000001", "Unsupported geometry type"},
      {"0000000f-0000-4000-8000-000000000000", "Feature with given subfeature id not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto g = read(c.uuid, c.type);
    ASSERT_FALSE(g);
    // The package names the part of the object; an object that no part holds, the package alone.
    if (c.message == "Feature with given subfeature id not found")
      EXPECT_EQ(g.error().display(), c.message + " (surfaces.epc)");
    else
      EXPECT_TRUE(names_part(g.error().display(), c.message, "surfaces.epc", c.uuid));
  }
  // A dataset behind an external link is refused.
  auto external = read("bbbbbbbb-0000-4000-8000-00000000000a");
  ASSERT_FALSE(external);
}

// Nodes and triangles go to the sink 4096 at a time: in runs into a sink that numbers the points
// in order, the nodes one by one into a sink that numbers them its own way. Either way the
// triangles name the sink's indices of their patch's nodes, and a corner outside the patch's nodes
// fails once the triangles before it are pushed (runs.epc: a second patch of 5000 nodes and
// triangles, one with a corner of triangle 4500 outside; a point set of exactly 4096 nodes).
TEST(ResqmlReader, PushedRunsNameTheSinksIndicesAndEndAtAFailure) {
  struct Case {
    std::string_view uuid;
    std::string message; // empty: read
    std::size_t points, triangles;
  };
  const Case cases[] = {
      {"34343434-0000-4000-8000-000000000001", "", 5003, 5001},
      {"34343434-0000-4000-8000-000000000002",
       "Triangles: corner 1 of triangle 4500 of the patch with index 7 names node 5003, outside the patch's nodes 3 to 5002 "
       "(numbered across the patches); numbered from 0 within the patch, corner 1 of triangle 4500 names node 5003, "
       "outside its nodes 0 to 4999",
       5003, 4501},
      {"34343434-0000-4000-8000-000000000003", "", 4096, 0},
  };
  for (const auto& c : cases)
    for (const bool own : {false, true}) {
      SCOPED_TRACE(std::string(c.uuid) + (own ? ", own numbers" : ", in order"));
      kyr_testing::KeepingSink sink(own);
      auto r = parser(c.uuid).parse_file(source(), "runs.epc", sink);
      if (c.message.empty()) ASSERT_TRUE(r) << r.error().full();
      else {
        ASSERT_FALSE(r);
        EXPECT_TRUE(names_part(r.error().display(), c.message, "runs.epc", c.uuid));
      }
      ASSERT_EQ(sink.points.size(), c.points);
      ASSERT_EQ(sink.primitives.size(), c.triangles);
      // The nodes of the last patch or the point set: x runs 0, 1, 2, ...
      const std::size_t first = c.points == 4096 ? 0 : 3;
      std::size_t wrong = c.points;
      for (std::size_t i = first; i < c.points && wrong == c.points; ++i)
        if (sink.points[i].x != double(i - first)) wrong = i;
      EXPECT_EQ(wrong, c.points) << "first misplaced node";
      if (c.triangles == 0) continue;
      // The sink's index of node `i` of patch `patch` (patch 1 starts at sink point 3).
      const auto id = [&](std::size_t patch, std::uint64_t i) { return own ? 1000 + 3 * (i + 3 * patch) : i; };
      EXPECT_EQ(sink.primitives[0], (std::vector<std::uint64_t>{id(0, 0), id(0, 1), id(0, 2)}));
      wrong = c.triangles;
      for (std::uint64_t t = 0; t + 1 < c.triangles && wrong == c.triangles; ++t)
        if (sink.primitives[t + 1] != std::vector<std::uint64_t>{id(1, t % 5000), id(1, (t + 1) % 5000), id(1, (t + 2) % 5000)})
          wrong = t;
      EXPECT_EQ(wrong, c.triangles) << "first triangle of the second patch that names other nodes";
    }
  // What memory holds of the TIN of two patches: the second names its own points from 0.
  auto g = parse_file_in_memory(parser("34343434-0000-4000-8000-000000000001"), source(), "runs.epc");
  ASSERT_TRUE(g) << g.error().full();
  const auto* second = parts(*g).at(1).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->points.size(), 5000u);
  ASSERT_EQ(second->primitives.size(), 5000u);
  EXPECT_EQ(second->primitives[4999].vertices, (std::array<std::uint64_t, 3>{4999, 0, 1}));
}

// Objects as resqpy writes them (layouts.epc) -----------------------------------------------------

TEST(ResqmlReader, EveryNodePatchAndLinePatchIsAPart) {
  // Two node patches of 2 and 3 points: a point-set part each, the property's values numbered
  // across the patches (the second patch takes values 2 to 4). Two line patches likewise.
  auto points = read_layout(kLayoutPoints);
  ASSERT_TRUE(points) << points.error().full();
  ASSERT_EQ(parts(*points).size(), 2u);
  const auto* first = parts(*points)[0].get_if<kyr_geometry::PointSet>();
  const auto* second = parts(*points)[1].get_if<kyr_geometry::PointSet>();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->points, (std::vector<Point>{{0, 0, -1}, {1, 0, -2}}));
  EXPECT_EQ(second->points, (std::vector<Point>{{5, 5, -3}, {6, 5, -4}, {7, 5, -5}}));
  using F = std::vector<std::optional<double>>;
  ASSERT_EQ(second->common.properties.size(), 1u);
  EXPECT_EQ(values<PropertyValueType::Float64>(first->common.properties.at(0)), (F{10, 11}));
  EXPECT_EQ(values<PropertyValueType::Float64>(second->common.properties[0]), (F{12, 13, 14}));

  auto lines = read_layout(kLayoutLines);
  ASSERT_TRUE(lines) << lines.error().full();
  ASSERT_EQ(parts(*lines).size(), 2u);
  const auto* open = parts(*lines)[0].get_if<kyr_geometry::LineMesh>();
  const auto* last = parts(*lines)[1].get_if<kyr_geometry::LineMesh>();
  ASSERT_TRUE(open && last);
  EXPECT_EQ(segments(*open), (std::vector<std::array<std::uint64_t, 2>>{{0, 1}, {1, 2}}));
  EXPECT_EQ(last->points, (std::vector<Point>{{5, 5, -1}, {6, 5, -1}}));
  EXPECT_EQ(segments(*last), (std::vector<std::array<std::uint64_t, 2>>{{0, 1}}));
  EXPECT_EQ(values<PropertyValueType::Float64>(last->common.properties.at(0)), (F{23, 24}));

  // Patches in different local CRSs are refused, as for a TIN.
  auto other = read_layout(kLayoutPointsOtherCrs);
  ASSERT_FALSE(other);
  EXPECT_TRUE(names_part(other.error().display(),
                         "All NodePatches must use the same crs (\"11111111-0000-4000-8000-000000000001\"), but patch "
                         "with index 1 uses crs with uuid (\"11111111-0000-4000-8000-000000000002\").",
                         "layouts.epc", kLayoutPointsOtherCrs));
}

TEST(ResqmlReader, TrianglesNumberTheNodesOfTheirPatch) {
  // resqpy numbers the nodes of each patch from 0, as RESQML does: the second square's triangles
  // name its nodes 0 to 3 (across the patches they would be 4 to 7).
  Warnings warnings;
  auto g = read_layout(kLayoutTin);
  ASSERT_TRUE(g) << g.error().full();
  ASSERT_EQ(parts(*g).size(), 2u);
  const auto* second = parts(*g)[1].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->points, (std::vector<Point>{{10, 0, -2}, {11, 0, -2}, {10, 1, -2}, {11, 1, -2}}));
  ASSERT_EQ(second->primitives.size(), 2u);
  EXPECT_EQ(second->primitives[0].vertices, (std::array<std::uint64_t, 3>{0, 1, 2}));
  EXPECT_EQ(second->primitives[1].vertices, (std::array<std::uint64_t, 3>{1, 3, 2}));
  // Node properties are still numbered across the patches.
  EXPECT_EQ(values<PropertyValueType::Float64>(second->common.properties.at(0)),
            (std::vector<std::optional<double>>{4, 5, 6, 7}));
  EXPECT_TRUE(warnings.texts().empty()) << warnings.texts().front();

  // Corners 4 to 7 of a second patch of 8 nodes fit both numberings: read from 0, with a warning.
  auto either = read_layout(kLayoutTinEither);
  ASSERT_TRUE(either) << either.error().full();
  const auto* eight = parts(*either).at(1).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(eight, nullptr);
  ASSERT_EQ(eight->primitives.size(), 2u);
  EXPECT_EQ(eight->primitives[0].vertices, (std::array<std::uint64_t, 3>{4, 5, 6}));
  EXPECT_EQ(eight->primitives[1].vertices, (std::array<std::uint64_t, 3>{5, 7, 6}));
  EXPECT_EQ(warnings.texts(),
            (std::vector<std::string>{"Triangles: the corners of the patch with index 1 fit both the numbering of its 8 "
                                      "nodes from 0 and their numbering across the patches from 4: they are read as "
                                      "numbered from 0 within the patch"}));
  // Numbered across the patches (TinOfTwoPatchesWithProperties), the nodes are found too.
}

TEST(ResqmlReader, ElevationGridOfExplicitPoints) {
  // 3 x 2 nodes of explicit coordinates: [nj][ni][3] as resqpy writes them, [nj * ni][3] and
  // [1][nj][ni][3]. Every layout gives one grid: u along the fast axis, v along the slow one, z
  // differences as stored, heights negated under the z-down CRS.
  for (const std::string_view uuid : {kLayoutGrid, kLayoutGridFlat, kLayoutGridOneLayer}) {
    SCOPED_TRACE(uuid);
    auto g = read_layout(uuid);
    ASSERT_TRUE(g) << g.error().full();
    ASSERT_EQ(parts(*g).size(), 1u);
    const auto* grid = parts(*g)[0].get_if<kyr_geometry::RegularGrid>();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(g->common().origin, (Point{0, 0, -1}));
    EXPECT_EQ(grid->orientation.u_direction, (kyr_geometry::Vec3{10, 0, 1}));
    EXPECT_EQ(grid->orientation.v_direction, (kyr_geometry::Vec3{0, 20, 3}));
    EXPECT_EQ(grid->bounds.upper, (kyr_geometry::GridPoint{3, 2, 1}));
    EXPECT_EQ(heights(*grid), (std::vector<std::optional<double>>{-1, -2, -3, -4, -5, -6}));
  }
}

TEST(ResqmlReader, NodeValuesOfA2dGridInAnyLayoutOfItsNodes) {
  // resqpy and h5py store a 2D grid's node values as [nj][ni] (or as one list) where the grid's
  // nodes are indexed (1, nj, ni): every layout gives the values in the order h5py reads them.
  auto g = read_layout(kLayoutGrid);
  ASSERT_TRUE(g) << g.error().full();
  const auto& properties = parts(*g).at(0).common().properties;
  ASSERT_EQ(properties.size(), 3u);
  const std::vector<std::optional<double>> halves = {0.5, 1.5, 2.5, 3.5, 4.5, 5.5};
  EXPECT_EQ(values<PropertyValueType::Float64>(properties[0]), halves);
  EXPECT_EQ(values<PropertyValueType::Float64>(properties[1]), halves);
  EXPECT_EQ(values<PropertyValueType::Int64>(properties[2]), (std::vector<std::optional<std::int64_t>>{3, 4, 5, 6, 7, 8}));
}

TEST(ResqmlReader, APropertyOfSeveralValuesPerElementIsLeftOutWithAWarning) {
  // A 2D grid and a point set, each with a property of Count 2: the geometry and the other
  // properties are read; a warning names the property left out.
  struct Case {
    std::string_view package, uuid;
    std::vector<std::string> properties;
  };
  const Case cases[] = {
      {"layouts.epc", kLayoutGridVector, {"Thickness"}},
      {"surfaces.epc", "bbbbbbbb-0000-4000-8000-0000000000d1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    Warnings warnings;
    auto g = parse_file_in_memory(parser(c.uuid), source(), c.package);
    ASSERT_TRUE(g) << g.error().full();
    std::vector<std::string> names;
    for (const auto& p : g->common().properties) names.push_back(p.name);
    EXPECT_EQ(names, c.properties);
    EXPECT_EQ(parts(*g).at(0).common().properties.size(), c.properties.size());
    EXPECT_EQ(warnings.texts(), (std::vector<std::string>{"The property \"Displacement\" has 2 values per element "
                                                          "(Count 2) and is left out: only properties of one value per "
                                                          "element are read"}));
  }
  auto grid = read_layout(kLayoutGridVector);
  ASSERT_TRUE(grid);
  EXPECT_EQ(values<PropertyValueType::Float64>(parts(*grid)[0].common().properties.at(0)),
            (std::vector<std::optional<double>>{0.5, 1.5, 2.5, 3.5, 4.5, 5.5}));
}

TEST(ResqmlReader, TheListingOfResqpyLayoutsAgreesWithTheirReading) {
  // Every object the listing offers reads as the kind it is listed as, with the properties it
  // lists (names and alignments in order), and every representation is offered.
  auto headers = parse_header(source(), "layouts.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  EXPECT_EQ(headers->size(), 9u);
  const std::map<FeatureGeometryType, kyr_geometry::GeometryTag> tags = {
      {FeatureGeometryType::PointSet, kyr_geometry::GeometryTag::PointSet},
      {FeatureGeometryType::Tin, kyr_geometry::GeometryTag::Tin},
      {FeatureGeometryType::ElevationGrid, kyr_geometry::GeometryTag::ElevationGrid},
      {FeatureGeometryType::MultiLine, kyr_geometry::GeometryTag::MultiLine}};
  for (const auto& h : *headers) {
    SCOPED_TRACE(*h.subfeature_id);
    if (h.subfeature_id == kLayoutPointsOtherCrs) continue; // refused on reading (EveryNodePatch...)
    auto g = read_layout(*h.subfeature_id);
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(g->common().name, h.name);
    for (const auto& part : parts(*g)) EXPECT_EQ(part.tag(), tags.at(h.feature_type));
    const auto& read = g->common().properties;
    ASSERT_EQ(read.size(), h.properties.size());
    for (std::size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(read[k].name, h.properties[k].name);
      EXPECT_EQ(read[k].alignment == PropertyAlignment::CellAligned ? 1 : 0, h.properties[k].alignment);
      EXPECT_EQ(read[k].type(), container_type_of(h.properties[k].value_type));
    }
  }
}

/// The warning of the mixed package's wellbore trajectory, a type no reader takes.
constexpr const char* kUnknownTrajectory =
    "Unknown RESQML TYPE obj=Override { part_name: "
    "\"/obj_WellboreTrajectoryRepresentation_abababab-0000-4000-8000-000000000002.xml\" } "
    "tpe=obj_WellboreTrajectoryRepresentation";

TEST(ResqmlReader, AnUnreadableObjectFailsAloneAndNamesItsPart) {
  // One grid without geometry and a wellbore trajectory (no reader) beside a TIN: the TIN reads,
  // each of the others fails with a message naming its part, and the listing holds the TIN.
  auto read_mixed = [](std::string_view uuid) {
    const auto p = parser(uuid);
    return parse_file_in_memory(p, source(), "mixed.epc");
  };
  {
    // The reading of the TIN tells of the part of a type no reader takes, and nothing of the
    // grid that the user did not choose.
    Warnings warnings;
    auto tin = read_mixed(kTin);
    ASSERT_TRUE(tin) << tin.error().full();
    EXPECT_EQ(parts(*tin).size(), 1u);
    EXPECT_EQ(warnings.texts(), std::vector<std::string>{kUnknownTrajectory});
  }

  auto grid = read_mixed("abababab-0000-4000-8000-000000000001");
  ASSERT_FALSE(grid);
  EXPECT_TRUE(names_part(grid.error().display(),
                         "The part obj_IjkGridRepresentation_abababab-0000-4000-8000-000000000001.xml cannot be read: the "
                         "IJK grid has no Geometry (no node positions; a regular grid that resqpy wrote without its "
                         "geometry gives only its cell lengths as properties), so no reader can place it",
                         "mixed.epc", "abababab-0000-4000-8000-000000000001"));
  auto well = read_mixed("abababab-0000-4000-8000-000000000002");
  ASSERT_FALSE(well);
  EXPECT_TRUE(names_part(well.error().display(),
                         "Unsupported geometry type: the part "
                         "obj_WellboreTrajectoryRepresentation_abababab-0000-4000-8000-000000000002.xml holds a "
                         "obj_WellboreTrajectoryRepresentation, which has no reader",
                         "mixed.epc", "abababab-0000-4000-8000-000000000002"));
  auto absent = read_mixed("abababab-0000-4000-8000-0000000000ff");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().display(), "Feature with given subfeature id not found (mixed.epc)");

  // The listing leaves the two out, each with a warning that names its part; the part of a type
  // no reader takes is also told as of an unknown type.
  Warnings warnings;
  auto headers = parse_header(source(), "mixed.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ((*headers)[0].subfeature_id, std::string(kTin));
  const auto w = warnings.texts();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], kUnknownTrajectory);
  EXPECT_TRUE(w[1].starts_with("The part obj_IjkGridRepresentation_abababab-0000-4000-8000-000000000001.xml cannot be "
                               "read: the IJK grid has no Geometry"))
      << w[1];
  EXPECT_TRUE(w[1].ends_with("; it is left out of the package")) << w[1];
  EXPECT_NE(w[2].find("obj_WellboreTrajectoryRepresentation_abababab-0000-4000-8000-000000000002.xml"), std::string::npos)
      << w[2];

  // The package reader alone still refuses the package as a whole.
  EXPECT_FALSE(from_epc(source(), "mixed.epc"));
}

TEST(ResqmlReader, APackageWithItsPartsInAFolderReadsAsTheFlatOne) {
  // Every part in "namespace_resqml20/", the relationships in its "_rels" folder.
  auto flat = parse_header(source(), "surfaces.epc", FeatureGeometryType::Undefined);
  auto folder = parse_header(source(), "in_folder.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(flat && folder) << (folder ? flat.error().full() : folder.error().full());
  ASSERT_EQ(folder->size(), flat->size());
  for (std::size_t i = 0; i < flat->size(); ++i) {
    SCOPED_TRACE(*(*flat)[i].subfeature_id);
    EXPECT_EQ((*folder)[i].subfeature_id, (*flat)[i].subfeature_id);
    EXPECT_EQ((*folder)[i].name, (*flat)[i].name);
    EXPECT_EQ((*folder)[i].feature_type, (*flat)[i].feature_type);
    EXPECT_EQ((*folder)[i].srs, (*flat)[i].srs);
    EXPECT_EQ((*folder)[i].properties, (*flat)[i].properties);
  }
  for (const auto& [uuid, type] : {std::pair{kTin, FeatureGeometryType::Undefined},
                                   std::pair{kPoints, FeatureGeometryType::Undefined},
                                   std::pair{kOpenLines, FeatureGeometryType::Undefined},
                                   std::pair{kGrid, FeatureGeometryType::Undefined},
                                   std::pair{kVoxet, FeatureGeometryType::Voxet}}) {
    SCOPED_TRACE(uuid);
    auto g = parse_file_in_memory(parser(uuid, type), source(), "in_folder.epc");
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(*g, *read(uuid, type));
  }
}

TEST(ResqmlReader, APartWithoutRelationshipsReadsWithoutThem) {
  // The TIN and its CRS have no relationships parts: the TIN is listed and read, placed by its
  // CRS (z down: negated), without the properties that only its relationships name.
  auto headers = parse_header(source(), "no_rels.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  const GeometryFileHeader* tin = nullptr;
  for (const auto& h : *headers)
    if (h.subfeature_id == kTin) tin = &h;
  ASSERT_NE(tin, nullptr);
  EXPECT_EQ(tin->srs, (LayerSrs{std::nullopt, 23031}));
  EXPECT_TRUE(tin->properties.empty());
  auto g = parse_file_in_memory(parser(kTin), source(), "no_rels.epc");
  ASSERT_TRUE(g) << g.error().full();
  auto with = read(kTin);
  ASSERT_TRUE(with);
  ASSERT_EQ(parts(*g).size(), parts(*with).size());
  const auto* mesh = parts(*g)[0].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->points, parts(*with)[0].get_if<kyr_geometry::TriangleMesh>()->points);
  EXPECT_TRUE(mesh->common.properties.empty());
}

TEST(ResqmlReader, DeclaredCountsAreBoundedByTheFileOrTheConstantCap) {
  // Tiny files that declare huge arrays: constants with huge counts, lattices of 2^20 nodes per
  // axis, datasets declared and never written. Each is refused (or read) at once, without memory
  // or loops sized after the declaration.
  struct Case {
    std::string_view uuid;
    FeatureGeometryType type;
    std::string message; ///< empty: read
  };
  const std::string cap = "more than the 16777216 that a constant may stand for";
  const Case cases[] = {
      {"abababab-0000-4000-8000-000000000001", FeatureGeometryType::Undefined,
       "The constant array of type \"resqml2:IntegerConstantArray\" counts 18446744073709551615 elements, " + cap},
      {"abababab-0000-4000-8000-000000000002", FeatureGeometryType::Undefined,
       "The constant array of type \"resqml2:DoubleConstantArray\" counts 3298534883328 elements, " + cap},
      {"abababab-0000-4000-8000-000000000003", FeatureGeometryType::Undefined,
       "The constant array of type \"resqml2:DoubleConstantArray\" counts 1099511627776 elements, " + cap},
      {"abababab-0000-4000-8000-000000000004", FeatureGeometryType::Voxet,
       "The property \"Everywhere\" is one constant for 1152921504606846976 elements, " + cap},
      {"abababab-0000-4000-8000-000000000009", FeatureGeometryType::Voxet, ""},
      {"abababab-0000-4000-8000-000000000006", FeatureGeometryType::Undefined,
       "The dataset /h/unwritten needs 805306368 values, but the file stores only 0 of them"},
      {"abababab-0000-4000-8000-000000000007", FeatureGeometryType::Undefined,
       "The dataset /h/unwritten_contiguous needs 201326592 values, but the file stores only 0 of them"},
      {"abababab-0000-4000-8000-000000000008", FeatureGeometryType::Undefined,
       "Triangles: one constant for the 18446744073709551615 triangles of the patch with index 0, " + cap},
      {"abababab-0000-4000-8000-00000000000b", FeatureGeometryType::Undefined,
       "The dataset /h/values_unwritten needs 2 values, but the file stores only 0 of them"},
      // Nodes at x = -1e308 and 1e308: the first cell's edge along I is no double.
      {"abababab-0000-4000-8000-00000000000c", FeatureGeometryType::Voxet,
       "The I axis of the IJK grid is not placed at finite coordinates: the edge (inf, 0, 0) of its first cell over 1 "
       "cells reaches past the largest double; the grid cannot be parsed as voxet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto g = parse_file_in_memory(parser(c.uuid, c.type), source(), "hostile.epc");
    if (c.message.empty()) {
      ASSERT_TRUE(g) << g.error().full();
      const auto* voxet = parts(*g).at(0).get_if<kyr_geometry::RegularGrid>();
      ASSERT_NE(voxet, nullptr);
      EXPECT_EQ(voxet->bounds.upper, (kyr_geometry::GridPoint{1 << 20, 1 << 20, 1 << 20}));
      continue;
    }
    ASSERT_FALSE(g);
    EXPECT_TRUE(names_part(g.error().display(), c.message, "hostile.epc", c.uuid));
  }
}

TEST(ResqmlReader, EntryNeedsTheCompanionFileAndAUuid) {
  kyr_testing::TempDir alone("kyr-resqml-alone");
  std::filesystem::copy_file(fixtures() / "surfaces.epc", alone.path() / "surfaces.epc");
  auto missing = parse_file_in_memory(parser(kTin), InputDirectory{alone.path()}, "surfaces.epc");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().display().find("Invalid path"), std::string::npos) << missing.error().display();

  // Cached input cannot name the companion file on disk.
  ParserFileCache cache;
  cache["surfaces.epc"] = {};
  EXPECT_FALSE(parse_file_in_memory(parser(kTin), cache, "surfaces.epc"));

  ReaderOptions options;
  auto none = make_file_parser(FileFormat::RESQML, options);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Uuid is obligatory for RESQML parser.");
  options.subfeature_id = "not a uuid";
  EXPECT_FALSE(make_file_parser(FileFormat::RESQML, options));
  options.subfeature_id = std::string(kTin);
  auto made = make_file_parser(FileFormat::RESQML, options);
  ASSERT_TRUE(made) << made.error().full();
  auto g = parse_file_in_memory(**made, source(), "surfaces.epc");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(parts(*g).size(), 2u);
}

TEST(ResqmlReader, HeaderListing) {
  Warnings warnings;
  auto headers = parse_header(source(), "surfaces.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  auto find = [&](std::string_view uuid) -> const GeometryFileHeader* {
    for (const auto& h : *headers)
      if (h.subfeature_id == uuid) return &h;
    return nullptr;
  };
  // CRSs, properties, tables and the proxy are not listed; every representation is.
  // IJK grids are listed as s-grids when they define their pillars, else left out with a warning.
  EXPECT_EQ(headers->size(), 27u);
  ASSERT_NE(find(kGappedGrid), nullptr);
  EXPECT_EQ(find(kGappedGrid)->feature_type, FeatureGeometryType::SGrid);
  EXPECT_EQ(find(kVoxet), nullptr);
  const auto left_out = warnings.texts();
  EXPECT_NE(std::find(left_out.begin(), left_out.end(),
                      "The IJK grid \"Block\" (eeeeeeee-0000-4000-8000-000000000001) is not listed: not as an s-grid, "
                      "which needs PillarGeometryIsDefined, nor as a voxet (voxets are listed when asked for)"),
            left_out.end());
  EXPECT_EQ(find("11111111-0000-4000-8000-000000000001"), nullptr);
  EXPECT_EQ(find("cccccccc-0000-4000-8000-000000000001"), nullptr);

  struct Case {
    std::string_view uuid;
    FeatureGeometryType type;
    std::optional<LayerSrs> srs;
    std::optional<bool> temporal; ///< unset when the package lacks the local CRS
    std::vector<HeaderPropertyDescriptor> properties;
  };
  const Case cases[] = {
      {kTin, FeatureGeometryType::Tin, LayerSrs{std::nullopt, 23031}, false,
       {{"Depth", 0, ParserPropertyType::Float64}, {"Facies", 1, ParserPropertyType::String}}},
      {kPoints, FeatureGeometryType::PointSet, LayerSrs{std::nullopt, 4326}, true,
       {{"Count", 0, ParserPropertyType::Int64}, {"Codes", 1, ParserPropertyType::Int64}}},
      {kOpenLines, FeatureGeometryType::MultiLine, LayerSrs{std::nullopt, 23031}, false, {{"Z", 0, ParserPropertyType::Float64}}},
      // A categorical property whose lookup is an object of the package other than a table.
      {"bbbbbbbb-0000-4000-8000-0000000000c1", FeatureGeometryType::PointSet, LayerSrs{std::nullopt, 23031}, false,
       {{"Other codes", 0, ParserPropertyType::String}}},
      {kClosedLines, FeatureGeometryType::MultiLine, std::nullopt, std::nullopt, {}},
      {kGrid, FeatureGeometryType::ElevationGrid, LayerSrs{std::nullopt, 23031}, false,
       {{"Thickness", 0, ParserPropertyType::Float64}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    const GeometryFileHeader* h = find(c.uuid);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->feature_type, c.type);
    EXPECT_EQ(h->srs, c.srs);
    EXPECT_EQ(h->temporal_z_axis, c.temporal);
    EXPECT_EQ(h->properties, c.properties);
    EXPECT_EQ(h->start, -1);
    ASSERT_EQ(h->attributes.size(), 2u);
    EXPECT_EQ(kyr_geometry::attribute_pair_to_text(h->attributes[0]).first, "Author");
    EXPECT_EQ(h->attributes[0].second, kyr_geometry::ObjectAttributeValue::string("fixture"));
    EXPECT_EQ(kyr_geometry::attribute_pair_to_text(h->attributes[1]).first, "Creation date");
    EXPECT_EQ(h->attributes[1].second,
              kyr_geometry::ObjectAttributeValue::timestamp(*kyr_helper::DateTime::from_civil(2024, 1, 31, 10)));
  }
  EXPECT_EQ(find(kTin)->name, "Horizon");

  // The registry's header reading is this listing.
  auto registered = read_file_headers(FileFormat::RESQML, source(), "surfaces.epc", HeaderRequest{});
  ASSERT_TRUE(registered) << registered.error().full();
  EXPECT_EQ(registered->size(), headers->size());

  // Asked for voxets, the grids that qualify are listed as such.
  auto voxets = parse_header(source(), "surfaces.epc", FeatureGeometryType::Voxet);
  ASSERT_TRUE(voxets) << voxets.error().full();
  std::map<std::string, FeatureGeometryType> grids;
  for (const auto& h : *voxets)
    if (h.subfeature_id->starts_with("eeeeeeee")) grids[*h.subfeature_id] = h.feature_type;
  EXPECT_EQ(grids, (std::map<std::string, FeatureGeometryType>{{std::string(kVoxet), FeatureGeometryType::Voxet},
                                                               {"eeeeeeee-0000-4000-8000-000000000002", FeatureGeometryType::Voxet},
                                                               {"eeeeeeee-0000-4000-8000-000000000003", FeatureGeometryType::Voxet},
                                                               {"eeeeeeee-0000-4000-8000-000000000005", FeatureGeometryType::Voxet},
                                                               {std::string(kGappedGrid), FeatureGeometryType::SGrid}}));

  // A creation date without a time zone fails the listing.
  EXPECT_FALSE(parse_header(source(), "no_zone.epc", FeatureGeometryType::Undefined));
}

template <typename S>
class ResqmlUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(ResqmlUpload, FeatureStreams);

template <typename S>
void expect_upload_and_download_equal_memory(upload_test::UploadFixture& fixture, std::string_view uuid,
                                             FeatureGeometryType type = FeatureGeometryType::Undefined,
                                             std::string_view package = "surfaces.epc") {
  const ResqmlParser p = parser(uuid, type);
  kyr_parsers::testing::expect_upload_carries_what_memory_holds<S>(fixture, p, source(), package);
  kyr_parsers::testing::expect_download_equals_memory<S>(fixture, p, source(), package);
}

TYPED_TEST(ResqmlUpload, Tin) { expect_upload_and_download_equal_memory<TypeParam>(*this, kTin); }
TYPED_TEST(ResqmlUpload, PointSet) { expect_upload_and_download_equal_memory<TypeParam>(*this, kPoints); }
TYPED_TEST(ResqmlUpload, OpenPolylines) { expect_upload_and_download_equal_memory<TypeParam>(*this, kOpenLines); }
TYPED_TEST(ResqmlUpload, ClosedPolylines) { expect_upload_and_download_equal_memory<TypeParam>(*this, kClosedLines); }
TYPED_TEST(ResqmlUpload, ElevationGrid) { expect_upload_and_download_equal_memory<TypeParam>(*this, kGrid); }
TYPED_TEST(ResqmlUpload, Voxet) {
  expect_upload_and_download_equal_memory<TypeParam>(*this, kVoxet, FeatureGeometryType::Voxet);
}
// Objects as resqpy lays them out: several patches, explicit 2D grid points, a vector property.
template <typename S>
void expect_layout_upload_equals_memory(upload_test::UploadFixture& fixture, std::string_view uuid) {
  expect_upload_and_download_equal_memory<S>(fixture, uuid, FeatureGeometryType::Undefined, "layouts.epc");
}
TYPED_TEST(ResqmlUpload, PointSetOfTwoPatches) { expect_layout_upload_equals_memory<TypeParam>(*this, kLayoutPoints); }
TYPED_TEST(ResqmlUpload, TinNumberedWithinItsPatches) { expect_layout_upload_equals_memory<TypeParam>(*this, kLayoutTin); }
TYPED_TEST(ResqmlUpload, ExplicitElevationGrid) { expect_layout_upload_equals_memory<TypeParam>(*this, kLayoutGrid); }
TYPED_TEST(ResqmlUpload, GridWithAVectorProperty) {
  expect_layout_upload_equals_memory<TypeParam>(*this, kLayoutGridVector);
}
TYPED_TEST(ResqmlUpload, PolylinesOfTwoPatches) { expect_layout_upload_equals_memory<TypeParam>(*this, kLayoutLines); }

} // namespace
} // namespace kyr_parsers::resqml
