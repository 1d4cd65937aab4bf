// IJK grids read as s-grids from "sgrids.epc" (tests/resqml/fixtures/make_reader_fixtures.py):
// the node flag words of a one-cell grid, a faulted grid with a split coordinate line, two pillar
// traces of one title, a K gap and an inactive cell, the faces and flags of a pillar trace, the
// refused grids, and the upload of s-grids against what memory holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>

#include "kyr_geometry/sgrid.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "reader_fixtures.hpp"
#include "kyr_testing/forwarding_sink.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace kyr_parsers::resqml {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::Point;
using kyr_geometry::PropertyValueType;

constexpr std::string_view kCell = "ffffffff-0000-4000-8000-000000000001";
constexpr std::string_view kDead = "ffffffff-0000-4000-8000-000000000002";
constexpr std::string_view kFaulted = "ffffffff-0000-4000-8000-000000000003";
constexpr std::string_view kTrace = "ffffffff-0000-4000-8000-000000000004";

// Node flag bits.
constexpr std::uint32_t kNextU = 1u << 0, kNextV = 1u << 1, kNextW = 1u << 2;
constexpr std::uint32_t kPreviousU = 1u << 3, kPreviousV = 1u << 4, kPreviousW = 1u << 5;
constexpr std::uint32_t kSplit = 1u << 11, kFaceUCut = 1u << 12, kFaceVCut = 1u << 13;
constexpr std::uint32_t kBorders = (1u << 15) | (1u << 16) | (1u << 17);
constexpr std::uint32_t kUCut = 1u << 18, kVCut = 1u << 19, kFaultEnd = 1u << 22;
constexpr std::uint32_t kDeadCell = 1u << 23;
constexpr std::uint32_t kDeadCellBorders = (1u << 24) | (1u << 25) | (1u << 26);
constexpr std::uint32_t kDeadNode = 1u << 27, kDeadNodeOnBorder = 1u << 28;

const std::filesystem::path& fixtures() { return reader_fixtures(); }

FileSource source() { return InputDirectory{fixtures()}; }
ResqmlParser parser(std::string_view uuid) { return ResqmlParser(*parse_uuid(uuid), FeatureGeometryType::SGrid); }
kyr_helper::Result<BufferedGeometry> read(std::string_view uuid) {
  return parse_file_in_memory(parser(uuid), source(), "sgrids.epc");
}

const kyr_geometry::SGrid& sgrid_of(const BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.size() != 1) throw std::runtime_error("not a collection of one part");
  const auto* s = whole->parts[0].get_if<kyr_geometry::SGrid>();
  if (s == nullptr) throw std::runtime_error("not an s-grid");
  return *s;
}

std::vector<std::uint32_t> words(const kyr_geometry::SGrid& s) {
  if (!s.node_flags || s.node_flags->flag_esize != 4) throw std::runtime_error("no node flag words");
  return kyr_geometry::NodeFlags::words_from_bytes(s.node_flags->flag_data);
}

TEST(ResqmlSGrid, OneCellNodesAndFlagWords) {
  auto g = read(kCell);
  ASSERT_TRUE(g) << g.error().full();
  const auto& s = sgrid_of(*g);
  EXPECT_EQ(g->common().name, "Cell");
  // The minimum corner, its z negated under the z-down CRS; every node's z negated.
  EXPECT_EQ(g->common().origin, (Point{0, 0, -100}));
  EXPECT_EQ(s.bounds.upper, (kyr_geometry::GridPoint{2, 2, 2}));
  EXPECT_EQ(s.prop_alignment, kyr_geometry::SGRID_CELL_PROPERTIES);
  EXPECT_EQ(s.points, (std::vector<Point>{{0, 0, -100}, {10, 0, -100}, {0, 10, -100}, {10, 10, -100},
                                          {0, 0, -105}, {10, 0, -105}, {0, 10, -105}, {10, 10, -105}}));
  ASSERT_EQ(s.common.properties.size(), 1u);
  EXPECT_EQ(s.common.properties[0].values.as<PropertyValueType::Float64>().len(), 1u);
  EXPECT_TRUE(s.split_faces.empty());
  EXPECT_EQ(s.split_nodes.len(), 0u);

  // Node 0 has the only cell; every other node has a dead cell and touches the live one.
  const std::uint32_t dead = kDeadCell | kDeadCellBorders | kDeadNodeOnBorder;
  const std::uint32_t expected[8] = {
      kNextU | kNextV | kNextW | kBorders,
      kPreviousU | kNextV | kNextW | kBorders | dead,
      kNextU | kPreviousV | kNextW | kBorders | dead,
      kPreviousU | kPreviousV | kNextW | kBorders | dead,
      kNextU | kNextV | kPreviousW | kBorders | dead,
      kPreviousU | kNextV | kPreviousW | kBorders | dead,
      kNextU | kPreviousV | kPreviousW | kBorders | dead,
      kPreviousU | kPreviousV | kPreviousW | kBorders | dead,
  };
  EXPECT_EQ(words(s), std::vector<std::uint32_t>(std::begin(expected), std::end(expected)));

  // With its cell undefined every node is dead, node 0 included.
  auto d = read(kDead);
  ASSERT_TRUE(d) << d.error().full();
  const auto dead_words = words(sgrid_of(*d));
  ASSERT_EQ(dead_words.size(), 8u);
  for (std::size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    const std::uint32_t want = (expected[n] & ~kDeadNodeOnBorder) | kDeadCell | kDeadCellBorders | kDeadNode;
    EXPECT_EQ(dead_words[n], want);
  }
  // A CRS that the package lacks keeps z.
  EXPECT_EQ(sgrid_of(*d).points[7], (Point{10, 10, 105}));
}

TEST(ResqmlSGrid, FaultedGridWithSplitLineTracesGapAndInactiveCell) {
  auto g = read(kFaulted);
  ASSERT_TRUE(g) << g.error().full();
  // The same grid with its inactive cell and its K gap given as index arrays.
  auto indexed = read("ffffffff-0000-4000-8000-000000000019");
  ASSERT_TRUE(indexed) << indexed.error().full();
  EXPECT_EQ(*indexed, *g);
  const auto& s = sgrid_of(*g);
  // Ni = Nj = 2, Nk = 2 and one K gap: four node layers of nine pillars, in pillar order.
  EXPECT_EQ(s.bounds.upper, (kyr_geometry::GridPoint{3, 3, 4}));
  ASSERT_EQ(s.points.size(), 36u);
  EXPECT_EQ(s.points[0], (Point{0, 0, 0}));
  EXPECT_EQ(s.points[4], (Point{10, 10, 0}));
  // Node 5 has no x: it takes the x of node 4.
  EXPECT_EQ(s.points[5], (Point{10, 10, 0}));
  EXPECT_EQ(s.points[35], (Point{20, 20, -20}));
  EXPECT_EQ(g->common().origin, (Point{0, 0, -0.0}));

  // One split coordinate line on the middle pillar serving columns (0, 0) and (0, 1): one split
  // node per node layer, from coordinate line 9.
  const double depths[4] = {0, 10, 12, 20};
  const auto& split = s.split_nodes.entries();
  ASSERT_EQ(split.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(split[k].vertex_index, 4 + 9 * k);
    EXPECT_EQ(split[k].shifted_cells, (std::array<bool, 8>{false, true, false, true, false, true, false, true}));
    EXPECT_EQ(split[k].destination, (Point{10.5, 10, -depths[k]}));
  }

  // Cell layer 1 is the gap: no values there; grid layer 1 is cell layer 2.
  const auto& props = s.common.properties;
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].name, "Perm");
  std::vector<std::optional<double>> perm;
  const auto& pc = props[0].values.as<PropertyValueType::Float64>();
  for (std::size_t i = 0; i < pc.len(); ++i) perm.push_back(kyr_geometry::to_owned<double>(pc.get(i)));
  const auto none = std::nullopt;
  EXPECT_EQ(perm, (std::vector<std::optional<double>>{1, 2, 3, 4, none, none, none, none, 5, 6, 7, 8}));
  std::vector<std::optional<std::int64_t>> zone;
  const auto& zc = props[1].values.as<PropertyValueType::Int64>();
  for (std::size_t i = 0; i < zc.len(); ++i) zone.push_back(kyr_geometry::to_owned<std::int64_t>(zc.get(i)));
  EXPECT_EQ(zone, (std::vector<std::optional<std::int64_t>>{7, 7, 7, 7, none, none, none, none, 7, 7, 7, 7}));

  // Two pillar traces of one title keep two face sets; the sub-representation of cells gives none.
  ASSERT_EQ(s.split_faces.size(), 2u);
  EXPECT_EQ(s.split_faces[0].name, "Fault");
  EXPECT_EQ(s.split_faces[1].name, "Fault_1");
  EXPECT_TRUE(s.split_faces[0].sided && s.split_faces[1].sided);
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint8_t>>;
  EXPECT_EQ(s.split_faces[0].pairs(), (Pairs{{1, 0}, {10, 0}, {19, 0}, {28, 0}, {4, 0}, {13, 0}, {22, 0}, {31, 0}}));
  EXPECT_EQ(s.split_faces[1].pairs(), (Pairs{{3, 2}, {12, 2}, {21, 2}, {30, 2}}));

  const auto w = words(s);
  ASSERT_EQ(w.size(), 36u);
  for (std::uint64_t n = 0; n < 36; ++n) {
    SCOPED_TRACE(n);
    const std::uint64_t p = n % 9, k = n / 9;
    EXPECT_EQ((w[n] & kSplit) != 0, p == 4);
    EXPECT_EQ((w[n] & kUCut) != 0, p == 1 || p == 4 || p == 7);
    EXPECT_EQ((w[n] & kVCut) != 0, p == 3 || p == 4);
    EXPECT_EQ((w[n] & kFaceUCut) != 0, p == 1 || p == 4);
    EXPECT_EQ((w[n] & kFaceVCut) != 0, p == 3);
    EXPECT_EQ((w[n] & kFaultEnd) != 0, p == 1 || p == 7 || p == 3 || p == 4);
    // Dead cells: the last column, row and layer, the gap layer and the inactive cell (1, 1) of
    // grid layer 1.
    const bool dead = p % 3 == 2 || p / 3 == 2 || k == 3 || k == 1 || (k == 2 && p == 4);
    EXPECT_EQ((w[n] & kDeadCell) != 0, dead);
  }
  // Node (0, 0, 2) touches the gap below and a live cell above; node (2, 2, 2) touches only the
  // gap, the inactive cell and cells that do not exist.
  EXPECT_EQ(w[18] & (kDeadNode | kDeadNodeOnBorder), kDeadNodeOnBorder);
  EXPECT_EQ(w[26] & (kDeadNode | kDeadNodeOnBorder), kDeadNode);
  EXPECT_EQ(w[0] & (kDeadNode | kDeadNodeOnBorder), 0u);
}

TEST(ResqmlSGrid, PillarTraceFacesAndFlags) {
  // The trace (0, 0) -> (0, 1) -> (1, 1) in a grid of one cell.
  auto g = read(kTrace);
  ASSERT_TRUE(g) << g.error().full();
  const auto& s = sgrid_of(*g);
  ASSERT_EQ(s.split_faces.size(), 1u);
  EXPECT_EQ(s.split_faces[0].name, "");
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint8_t>>;
  EXPECT_EQ(s.split_faces[0].pairs(), (Pairs{{0, 0}, {4, 0}, {2, 2}, {6, 2}}));
  struct Bits {
    std::uint64_t node;
    std::uint32_t bits;
  };
  const Bits table[] = {
      {0, kUCut | kFaceUCut | kFaultEnd},
      {1, 0},
      {2, kUCut | kVCut | kFaceUCut | kFaceVCut},
      {3, kVCut | kFaultEnd},
      {4, kUCut | kFaceUCut | kFaultEnd},
      {5, 0},
      {6, kUCut | kVCut | kFaceUCut | kFaceVCut},
      {7, kVCut | kFaultEnd},
  };
  const auto w = words(s);
  const std::uint32_t mask = kUCut | kVCut | kFaceUCut | kFaceVCut | kFaultEnd | kSplit;
  for (const auto& row : table) {
    SCOPED_TRACE(row.node);
    EXPECT_EQ(w[row.node] & mask, row.bits);
  }
}

// Forwards to an in-memory sink but refuses every split face.
class SplitFaceRefusingSink final : public kyr_testing::ForwardingSink {
public:
  kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t, std::uint64_t, std::uint8_t) override {
    return kyr_helper::fail_message("face set full");
  }
};

TEST(ResqmlSGrid, ARefusedSplitFaceEndsTheRead) {
  SplitFaceRefusingSink sink;
  auto r = parser(kTrace).parse_file(source(), "sgrids.epc", sink);
  ASSERT_FALSE(r);
  EXPECT_TRUE(names_part(r.error().display(), "Failed to add split face cell", "sgrids.epc", kTrace));
  EXPECT_NE(r.error().chain().find("face set full"), std::string::npos) << r.error().chain();
}

constexpr std::string_view kLarge = "ffffffff-0000-4000-8000-000000000017"; // 5733 nodes

// Every grid of the fixtures, read or refused, gives the same geometry or the same error whether
// the in-memory sink takes node positions and flags in blocks or one by one.
TEST(ResqmlSGrid, BlocksAndOneByOneGiveTheSameGrid) {
  const std::string_view grids[] = {
      kCell, kDead, kFaulted, kTrace, kLarge,
      "ffffffff-0000-4000-8000-000000000014",
      "ffffffff-0000-4000-8000-000000000010", // refused at the first node's cell
      "ffffffff-0000-4000-8000-00000000000b", // refused after the node loop
      "ffffffff-0000-4000-8000-00000000000f", // refused before it
  };
  for (const std::string_view uuid : grids) {
    SCOPED_TRACE(uuid);
    auto in_blocks = read(uuid);
    kyr_testing::ForwardingSink one_by_one;
    auto r = parser(uuid).parse_file(source(), "sgrids.epc", one_by_one);
    ASSERT_EQ(bool(in_blocks), bool(r)) << (r ? in_blocks.error().full() : r.error().full());
    if (!r) {
      EXPECT_EQ(in_blocks.error().display(), r.error().display());
      continue;
    }
    ASSERT_EQ(one_by_one.inner.geometries().size(), 1u);
    EXPECT_TRUE(*in_blocks == one_by_one.inner.geometries()[0]);
  }
}

// Counts the node positions it is handed and refuses the one at `refuse_at`.
class PointRefusingSink final : public kyr_testing::ForwardingSink {
public:
  explicit PointRefusingSink(std::uint64_t refuse_at) : refuse_at_(refuse_at) {}
  kyr_helper::Result<std::uint64_t> push_point(const Point& p) override {
    if (seen++ == refuse_at_) return kyr_helper::fail_message("node position refused");
    return ForwardingSink::push_point(p);
  }
  std::uint64_t seen = 0;

private:
  std::uint64_t refuse_at_;
};

// A refused node position ends the read with that refusal, wherever it falls among the blocks of
// positions, and no position after it is pushed; a grid refused at a node's cell has had the
// positions up to that node pushed, as when each node was pushed in turn.
TEST(ResqmlSGrid, ARefusedNodePositionEndsTheRead) {
  struct Case {
    std::string_view uuid;
    std::uint64_t refuse_at;
    std::string message; // empty: read
    std::uint64_t seen;
  };
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {kLarge, 0, "node position refused", 1},
      {kLarge, 4095, "node position refused", 4096},
      {kLarge, 4096, "node position refused", 4097},
      {kLarge, 5732, "node position refused", 5733},
      {kLarge, kNone, "", 5733},
      {"ffffffff-0000-4000-8000-000000000010", kNone,
       "CellGeometryIsDefined has no value at index (0, 0, 0) for the cell (0, 0, 0)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.uuid << " refusing " << c.refuse_at);
    PointRefusingSink sink(c.refuse_at);
    auto r = parser(c.uuid).parse_file(source(), "sgrids.epc", sink);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().full();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(names_part(r.error().display(), c.message, "sgrids.epc", c.uuid));
    }
    EXPECT_EQ(sink.seen, c.seen);
  }
}

// Parametric lines one per coordinate line (knot, line, xyz), and the same lines laid out in rows
// and columns of pillars (knot, j, i, xyz), their parameters and kinds likewise.
constexpr std::string_view kParametric = "ffffffff-0000-4000-8000-000000000014";
constexpr std::string_view kParametricRows = "ffffffff-0000-4000-8000-00000000001b";
constexpr std::string_view kParametricSplit = "ffffffff-0000-4000-8000-00000000001a";
constexpr std::string_view kParametricSplitRows = "ffffffff-0000-4000-8000-00000000001c";

TEST(ResqmlSGrid, ParametricPillars) {
  // Nodes on linear parametric lines: x = ((x1 - x0) / (s1 - s0)) * (t - s0) + x0, likewise y and z;
  // the line kinds and a property are stored as booleans.
  for (const std::string_view uuid : {kParametric, kParametricRows}) {
    SCOPED_TRACE(uuid);
    auto g = read(uuid);
    ASSERT_TRUE(g) << g.error().full();
    const auto& s = sgrid_of(*g);
    EXPECT_EQ(s.points, (std::vector<Point>{{5, 0, -10}, {10, 0, -10}, {0, 10, -10}, {10, 10, -10},
                                            {10, 0, -20}, {10, 0, -20}, {0, 10, -20}, {10, 10, -20}}));
    EXPECT_EQ(g->common().origin, (Point{0, 0, -10}));
    ASSERT_EQ(s.common.properties.size(), 1u);
    const auto& active = s.common.properties[0].values.as<PropertyValueType::Float64>();
    ASSERT_EQ(active.len(), 1u);
    EXPECT_EQ(kyr_geometry::to_owned<double>(active.get(0)), std::optional<double>(1.0));
  }
}

TEST(ResqmlSGrid, ParametricLinesOnePerPillarServeTheSplitLines) {
  // A 2 x 1 x 1 grid of six vertical pillars whose parametric lines are one per pillar: the split
  // coordinate line of pillar 1 (its column 6 of parameters) lies on that pillar's line, 5 deeper.
  for (const std::string_view uuid : {kParametricSplit, kParametricSplitRows}) {
    SCOPED_TRACE(uuid);
    auto g = read(uuid);
    ASSERT_TRUE(g) << g.error().full();
    const auto& s = sgrid_of(*g);
    std::vector<Point> want;
    for (const double z : {-10.0, -20.0})
      for (int p = 0; p < 6; ++p) want.push_back({10.0 * (p % 3), 10.0 * (p / 3), z});
    EXPECT_EQ(s.points, want);
    const auto& split = s.split_nodes.entries();
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].vertex_index, 1u);
    EXPECT_EQ(split[0].destination, (Point{10, 0, -15}));
    EXPECT_EQ(split[1].vertex_index, 7u);
    EXPECT_EQ(split[1].destination, (Point{10, 0, -25}));
  }
  // The listing offers both layouts as s-grids.
  auto headers = parse_header(source(), "sgrids.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  std::size_t listed = 0;
  for (const auto& h : *headers)
    if (h.subfeature_id == kParametricSplitRows || h.subfeature_id == kParametricRows) {
      EXPECT_EQ(h.feature_type, FeatureGeometryType::SGrid);
      ++listed;
    }
  EXPECT_EQ(listed, 2u);
}

TEST(ResqmlSGrid, RefusedGrids) {
  struct Case {
    std::string_view uuid;
    std::string message;
  };
  const Case cases[] = {
      {"ffffffff-0000-4000-8000-000000000012", "IJK grid must have PillarGeometryIsDefined in order to be parsed as an SGrid."},
      {"ffffffff-0000-4000-8000-000000000005",
       "The point array of shape [1, 2, 2, 2, 3] has no node layout: it needs 2 or 3 dimensions (layers, coordinate "
       "lines) or 4 (layers, rows, columns), coordinates last"},
      {"ffffffff-0000-4000-8000-000000000006",
       "Out of bound point access: the point array of shape [1, 2, 2, 3] does not hold the 8 nodes of the grid (2 node "
       "layers of 2 by 2 nodes)"},
      // Counts far beyond the points fail before anything is sized after them.
      {"ffffffff-0000-4000-8000-000000000007",
       "Out of bound point access: the point array of shape [2, 2, 2, 3] does not hold the 1000003000003000001 nodes "
       "of the grid (1000001 node layers of 1000001 by 1000001 nodes)"},
      {"ffffffff-0000-4000-8000-000000000008",
       "The IJK grid of (18446744073709551615, 1, 1) cells with 0 K gaps has too many nodes"},
      {"ffffffff-0000-4000-8000-000000000009",
       "The pillar trace \"Diagonal\" steps from pillar 0 to pillar 3 at index 1: they are no neighbours"},
      // A constant trace of 10^12 pillars is refused by its count before it is walked.
      {"ffffffff-0000-4000-8000-00000000000a",
       "The constant array of type \"resqml2:IntegerConstantArray\" counts 1000000000000 elements, more than the "
       "16777216 that a constant may stand for"},
      {"ffffffff-0000-4000-8000-00000000000b",
       "Split coordinate line 0 of pillar (0, 0) serves the column (1, 1), which does not touch its pillar"},
      {"ffffffff-0000-4000-8000-00000000000c", "PillarIndices: value 99 at index 0 names no pillar of the grid (9 in all)"},
      {"ffffffff-0000-4000-8000-00000000000d", "Elements has no value at index 2"},
      // A constant stands for its count of values, not for every offset a line reaches.
      {"ffffffff-0000-4000-8000-00000000001d", "Elements has no value at index 2"},
      {"ffffffff-0000-4000-8000-000000000013",
       "Out of bound point access: split coordinate line 0 is coordinate line 4 + 0, which the point array of shape "
       "[2, 2, 2, 3] does not hold"},
      {"ffffffff-0000-4000-8000-00000000000e",
       "Indices of the pillar trace \"Far\": value 99 at index 1 names no pillar of the grid (4 in all)"},
      {"ffffffff-0000-4000-8000-00000000000f", "Expected SGrid property alignment does not match property alignments."},
      {"ffffffff-0000-4000-8000-000000000010",
       "CellGeometryIsDefined has no value at index (0, 0, 0) for the cell (0, 0, 0)"},
      {"ffffffff-0000-4000-8000-000000000018",
       "Out of bound point access: the point lattice of 2 by 2 by 2 nodes does not hold the 12 nodes of the grid (2 node "
       "layers of 3 by 2 nodes)"},
      {"ffffffff-0000-4000-8000-000000000015", "Unsupported line kind index: Vertical"},
      {"ffffffff-0000-4000-8000-000000000016", "Invalid Line Kind Index: 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uuid);
    auto g = read(c.uuid);
    ASSERT_FALSE(g);
    EXPECT_TRUE(names_part(g.error().display(), c.message, "sgrids.epc", c.uuid));
  }
  // The faulted grid has a K gap: no voxet.
  auto voxet = parse_file_in_memory(ResqmlParser(*parse_uuid(kFaulted), FeatureGeometryType::Voxet), source(), "sgrids.epc");
  ASSERT_FALSE(voxet);
  EXPECT_TRUE(names_part(voxet.error().display(), "Cannot parse IjkGrid as voxet. Try parsing as SGrid.", "sgrids.epc", kFaulted));
}

TEST(ResqmlSGrid, LatticeNodes) {
  // A point lattice (a regular grid) longer than the grid on each axis: the grid's nodes only,
  // i fastest, under the z-down CRS.
  auto g = read("ffffffff-0000-4000-8000-000000000011");
  ASSERT_TRUE(g) << g.error().full();
  const auto& s = sgrid_of(*g);
  EXPECT_EQ(s.bounds.upper, (kyr_geometry::GridPoint{2, 2, 2}));
  EXPECT_EQ(s.points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                          {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {1, 1, -1}}));
}

TEST(ResqmlSGrid, HeaderListing) {
  auto headers = parse_header(source(), "sgrids.epc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(headers) << headers.error().full();
  std::set<std::string> listed;
  for (const auto& h : *headers) {
    EXPECT_EQ(h.feature_type, FeatureGeometryType::SGrid);
    listed.insert(*h.subfeature_id);
    if (h.subfeature_id == kFaulted) {
      EXPECT_EQ(h.properties, (std::vector<HeaderPropertyDescriptor>{{"Perm", 1, ParserPropertyType::Float64},
                                                                     {"Zone", 1, ParserPropertyType::Int64}}));
    }
  }
  EXPECT_TRUE(listed.contains(std::string(kFaulted)));
  // A grid without PillarGeometryIsDefined is left out.
  EXPECT_FALSE(listed.contains("ffffffff-0000-4000-8000-000000000012"));
}

template <typename S>
class ResqmlSGridUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(ResqmlSGridUpload, FeatureStreams);

template <typename S>
void expect_upload_and_download_equal_memory(upload_test::UploadFixture& fixture, std::string_view uuid) {
  const ResqmlParser p = parser(uuid);
  kyr_parsers::testing::expect_upload_carries_what_memory_holds<S>(fixture, p, source(), "sgrids.epc");
  kyr_parsers::testing::expect_download_equals_memory<S>(fixture, p, source(), "sgrids.epc");
}

TYPED_TEST(ResqmlSGridUpload, OneCell) { expect_upload_and_download_equal_memory<TypeParam>(*this, kCell); }
TYPED_TEST(ResqmlSGridUpload, Faulted) { expect_upload_and_download_equal_memory<TypeParam>(*this, kFaulted); }
TYPED_TEST(ResqmlSGridUpload, ParametricLinesInRowsWithSplitLines) {
  expect_upload_and_download_equal_memory<TypeParam>(*this, kParametricSplitRows);
}
// 5733 nodes, 260 faces and 13 split nodes: points and node flags span several upload messages.
TYPED_TEST(ResqmlSGridUpload, LargerThanOneMessage) {
  auto g = read("ffffffff-0000-4000-8000-000000000017");
  ASSERT_TRUE(g) << g.error().full();
  const auto& s = sgrid_of(*g);
  ASSERT_EQ(s.points.size(), 5733u);
  ASSERT_EQ(s.split_faces.size(), 1u);
  EXPECT_EQ(s.split_faces[0].len(), 260u);
  EXPECT_EQ(s.split_nodes.len(), 13u);
  expect_upload_and_download_equal_memory<TypeParam>(*this, "ffffffff-0000-4000-8000-000000000017");
}

} // namespace
} // namespace kyr_parsers::resqml
