/*
 * Checks how a grid is cut into mesh and line slices along xy, xz and yz, and how the slices are
 * spread over rounds by free memory. convert_to_meshes either refuses the grid or returns a round
 * generator; next() then yields the slices of one round and, after the last, an empty optional,
 * while skip() passes over rounds. Free memory is read through a function handed in, so a fixed
 * number makes the rounds repeatable. The planner tests compare slice counts alone. The later
 * tests allow enough memory for a single round and look at which cell faces come out.
 */
#include "kyr_algorithms/uvw_slices.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kyr_geometry/errors.hpp"
#include "support/fixtures.hpp"

namespace kyr_algorithms {
namespace {

using kyr_geometry::Colormap;
using kyr_geometry::ColormapInterval;
using kyr_geometry::PropertyValueType;
using testing::f64_property;
using testing::make_sgrid;
using testing::make_voxet;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Colormap ramp(bool nodata_transparent, std::string regex = "*") {
  return kyr_geometry::color::colormap_new(1, "ramp", {0.5f, 0.5f, 0.5f}, std::move(regex), 0, nodata_transparent,
                                           std::vector<ColormapInterval>{{0.0, {0, 0, 1}}, {10.0, {1, 0, 0}}});
}

FreeMemoryFn fixed(std::uint64_t bytes) {
  return [bytes] { return bytes; };
}

// Counts in the order xy, xz, yz. Mesh and line lists must be equally long in each direction.
std::array<std::size_t, 3> sizes(const UvwSlices& s) {
  EXPECT_EQ(s.xy_meshes.size(), s.xy_lines.size());
  EXPECT_EQ(s.xz_meshes.size(), s.xz_lines.size());
  EXPECT_EQ(s.yz_meshes.size(), s.yz_lines.size());
  return {s.xy_meshes.size(), s.xz_meshes.size(), s.yz_meshes.size()};
}

std::vector<std::array<std::size_t, 3>> all_rounds(UvwSliceRounds& r) {
  std::vector<std::array<std::size_t, 3>> out;
  while (true) {
    auto next = generate_uvw_slices(r);
    EXPECT_TRUE(next);
    // EXPECT_TRUE does not leave the function, so an error has to end the loop here as well. An
    // empty optional is the normal end.
    if (!next || !*next) break;
    out.push_back(sizes(**next));
  }
  return out;
}

using Rounds = std::vector<std::array<std::size_t, 3>>;

TEST(UvwSlices, RangeReduction) {
  const std::uint64_t extent = 5;
  EXPECT_EQ(slice_count_in_range({SliceBound::included(1), SliceBound::excluded(3)}, extent), 2u);
  EXPECT_EQ(slice_count_in_range({SliceBound::excluded(1), SliceBound::included(3)}, extent), 2u);
  EXPECT_EQ(slice_count_in_range({SliceBound{}, SliceBound{}}, extent), 5u);
  // The end 9 is cut back to the extent 5, which leaves slice 4 alone.
  EXPECT_EQ(slice_count_in_range({SliceBound::included(4), SliceBound::excluded(9)}, extent), 1u);
  // A start past the end counts as nothing; the plain unsigned difference 2 - 4 would wrap to a
  // huge number.
  EXPECT_EQ(slice_count_in_range({SliceBound::included(4), SliceBound::excluded(2)}, extent), 0u);
  // One past UINT64_MAX wraps to 0, which would select all five slices; the expected answer is
  // none.
  EXPECT_EQ(slice_count_in_range({SliceBound::excluded(UINT64_MAX), SliceBound{}}, extent), 0u);
}

TEST(UvwSlices, PlannerWithZeroBudgetAndAcrossDirections) {
  // 2 x 3 x 4 cells: xy costs 6 cells, xz 8, yz 12.
  auto vox = make_voxet(2, 3, 4);
  struct Case {
    const char* what;
    std::uint64_t free_ram;
    float ratio;
    // Columns add up to the 4 xy, 3 xz and 2 yz slices. The 20-cell case at 1200 bytes a cell:
    // three xy slices use 18; the last xy and one xz use 6 + 8 = 14, and the 6 left are too few
    // for another xz; two xz use 16; each yz needs 12 and gets its own round.
    Rounds expected;
  };
  // A budget of zero still makes progress: nine slices in seven rounds. The round with the last xy
  // slice also takes the first xz slice, and the same happens from xz to yz.
  const Case cases[] = {
      {"no memory", 0, 0.5f,
       {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}},
      {"ratio 0", 1'000'000, 0.0f,
       {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}}},
      // 20 cells a round: the rest of a round's budget goes on to the next direction only when a
      // whole slice fits.
      {"20 cells", 20 * 1200, 1.0f, {{3, 0, 0}, {1, 1, 0}, {0, 2, 0}, {0, 0, 1}, {0, 0, 1}}},
      {"everything", 1'000'000'000, 1.0f, {{4, 3, 2}}},
  };
  for (const auto& c : cases) {
    auto rounds = convert_to_meshes(VoxetGrid(vox), ramp(false), {c.ratio}, fixed(c.free_ram));
    ASSERT_TRUE(rounds) << c.what;
    EXPECT_EQ(all_rounds(**rounds), c.expected) << c.what;
    // Finished state: nothing, also on repeated calls.
    for (int i = 0; i < 2; ++i) {
      auto again = (*rounds)->next();
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);
    }
  }
  auto skipped = convert_to_meshes(VoxetGrid(vox), ramp(false), {0.5f}, fixed(0));
  ASSERT_TRUE(skipped);
  // Skipping counts rounds, not slices. The first five zero-budget rounds hold six slices, and the
  // last two rounds remain.
  ASSERT_TRUE((*skipped)->skip(5));
  EXPECT_EQ(all_rounds(**skipped), (Rounds{{0, 1, 1}, {0, 0, 1}}));
}

TEST(UvwSlices, RefusedGrids) {
  auto flat = make_voxet(2, 0, 3);
  auto r = convert_to_meshes(VoxetGrid(flat), ramp(false), {}, fixed(0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Cannot cut slices from grid \"vox\": it has no cells along its v axis.");

  // An s-grid is sized in nodes, so a single node layer in w has no cells, while the voxet above
  // has a cell count of zero directly.
  auto thin = make_sgrid(3, 3, 1);
  auto t = convert_to_meshes(SGridGrid(thin), ramp(false), {}, fixed(0));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(), "Cannot cut slices from grid \"grid\": it has no cells along its w axis.");

  // The eight values fit the eight nodes, so the refusal is about their alignment and not about
  // their number.
  auto nodes = make_sgrid(2, 2, 2, {}, {f64_property("n", std::vector<double>(8, 1.0),
                                                     kyr_geometry::PropertyAlignment::PointAligned)},
                          kyr_geometry::SGRID_NODE_PROPERTIES);
  auto n = convert_to_meshes(SGridGrid(nodes), ramp(false), {}, fixed(0));
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().holds<kyr_geometry::GeometryError>());
  EXPECT_EQ(n.error().display(), "It is currently not possible to create this output for point-based properties.");

  auto short_points = make_sgrid(2, 2, 2);
  short_points.points.pop_back();
  EXPECT_FALSE(convert_to_meshes(SGridGrid(short_points), ramp(false), {}, fixed(0)));
}

TEST(UvwSlices, OpaqueCellsGiveBothSidesAlongTheSliceDirection) {
  // Cell values run along u first: 1 and 2 lie in layer w = 0, 3 and 4 in layer w = 1.
  auto vox = make_voxet(2, 1, 2, {f64_property("p", {1, 2, 3, 4})});
  auto rounds = convert_to_meshes(VoxetGrid(vox), ramp(true, "nomatch"), {1.0f}, fixed(1'000'000'000));
  ASSERT_TRUE(rounds);
  auto s = (*rounds)->next();
  ASSERT_TRUE(s && *s);
  // Taking the meshes empties that list in the slices; the lines are a separate list and are taken
  // further down.
  auto xy = take_xy_meshes(**s);
  EXPECT_TRUE((*s)->xy_meshes.empty());
  ASSERT_EQ(xy.size(), 2u);
  // Layer w=0: both w sides of its two cells; per-direction shared vertices.
  EXPECT_EQ(xy[0].primitives.size(), 8u);
  // Two w directions, each with two adjoining faces on 6 shared vertices.
  EXPECT_EQ(xy[0].points.size(), 12u);
  // Layer w=1 lies about its values at z = 1: its cells' sides at z = 0.5 and 1.5.
  for (const auto& p : xy[1].points) EXPECT_TRUE(p.z == 0.5 || p.z == 1.5);
  // Cell values are carried per triangle.
  const auto& vals = xy[1].common.properties.at(0).values.as<PropertyValueType::Float64>();
  ASSERT_EQ(vals.len(), 8u);
  EXPECT_EQ(*vals.get_owned(0), 3.0);
  EXPECT_EQ(*vals.get_owned(7), 4.0);
  auto lines = take_xy_lines(**s);
  // Four faces with four edges each, so the edge between neighbouring cells is there once for both
  // faces.
  EXPECT_EQ(lines[0].primitives.size(), 16u);
  EXPECT_EQ(lines[0].common.name, "vox");
  auto yz = take_yz_meshes(**s);
  ASSERT_EQ(yz.size(), 2u);
  EXPECT_EQ(yz[0].primitives.size(), 8u);
}

TEST(UvwSlices, TransparentCellsOpenTheirNeighbours) {
  // Three cells along u; the middle one has no value and no-data is transparent.
  auto vox = make_voxet(3, 1, 1, {f64_property("p", {1, kNaN, 2})});
  for (bool transparent : {true, false}) {
    auto rounds = convert_to_meshes(VoxetGrid(vox), ramp(transparent), {1.0f}, fixed(1'000'000'000));
    ASSERT_TRUE(rounds);
    auto s = (*rounds)->next();
    ASSERT_TRUE(s && *s);
    const auto& xy = (*s)->xy_meshes.at(0);
    // Transparent: cells 0 and 2 give their w sides and both u sides (8 faces); opaque: 6 w sides.
    EXPECT_EQ(xy.primitives.size(), transparent ? 16u : 12u);
    const auto& yz = (*s)->yz_meshes;
    // The slice through the transparent cell stays in the list as an empty mesh, so a position in
    // the list still equals the cell's u index.
    ASSERT_EQ(yz.size(), 3u);
    EXPECT_EQ(yz[1].primitives.size(), transparent ? 0u : 4u);
    // The xz slice: the u sides of the outer cells join the v sides.
    EXPECT_EQ((*s)->xz_meshes.at(0).primitives.size(), transparent ? 16u : 12u);
  }
}

TEST(UvwSlices, SGridBoundaryFacesJoinEverySlice) {
  // One s-grid cell on every border: every face is an outer side and joins each slice.
  auto g = make_sgrid(2, 2, 2, testing::all_borders);
  auto rounds = convert_to_meshes(SGridGrid(g), ramp(false), {1.0f}, fixed(1'000'000'000));
  ASSERT_TRUE(rounds);
  auto s = (*rounds)->next();
  ASSERT_TRUE(s && *s);
  EXPECT_EQ(sizes(**s), (std::array<std::size_t, 3>{1, 1, 1}));
  // All six faces give 12 triangles, where the two w sides alone would give 4.
  EXPECT_EQ((*s)->xy_meshes[0].primitives.size(), 12u);
  EXPECT_EQ((*s)->xz_meshes[0].primitives.size(), 12u);
  EXPECT_EQ((*s)->yz_meshes[0].primitives.size(), 12u);
}

} // namespace
} // namespace kyr_algorithms
