/*
 * Checks the arithmetic that places a regular grid in space and numbers its cells, along with the
 * byte storage of region flags. An orientation is first validated from three axes, then used to
 * map local coordinates to world ones and, through its inverse, back again. Bounds are half-open
 * boxes whose points are numbered with u running fastest. Much of the input is extreme on purpose:
 * integer limits, near-infinite doubles and zero sizes must give an empty result or an error, not
 * a wrapped number.
 */
#include "kyr_geometry/grids.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(Grids, OrientationFromAxes) {
  struct Case {
    Vec3 u, v, w;
    bool ok;
  };
  // The check looks at pairs of axes, so a coplanar triple passes as long as no two point the same
  // way. In the last row v and w differ by an angle of about 3e-10, well below the limit. A
  // near-zero axis gives the same error as a parallel pair.
  const Case cases[] = {
      {{1, 0, 0}, {0, 2, 0}, {0, 0, 0.5}, true},
      {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}, false},
      {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, true},   // opposite axes pass
      {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}, true},    // coplanar, none parallel
      {{1e-17, 0, 0}, {0, 1, 0}, {0, 0, 1}, false}, // zero axis
      {{1, 0, 0}, {0, 1, 0}, {0, 3, 1e-9}, false},  // within 1e-7 of parallel
  };
  for (const auto& c : cases) {
    auto r = grid_orientation_from_axes(c.u, c.v, c.w);
    ASSERT_EQ(r.has_value(), c.ok) << kyr_helper::debug_text(c.u) << kyr_helper::debug_text(c.v);
    if (c.ok) {
      // The axes come back with their lengths unchanged, since these are the cell steps.
      EXPECT_EQ(*r, (GridOrientation{c.u, c.v, c.w}));
    } else {
      EXPECT_EQ(r.error().display(), "Parallel vectors are not valid to describe a Grid.");
      const auto* e = r.error().get<GeometryError>();
      ASSERT_NE(e, nullptr);
      const auto* inner = e->as<geometry_error::InvalidGridOrientation>();
      ASSERT_NE(inner, nullptr);
      // The error carries the three axes as they were passed in.
      EXPECT_EQ(inner->axis, (std::array<Vec3, 3>{c.u, c.v, c.w}));
    }
  }
}

TEST(Grids, InverseAndWorldMapping) {
  // u and v are not perpendicular, so projecting onto each axis would not recover the local
  // coordinates; a true inverse is needed.
  const GridOrientation o{{2, 0, 0}, {1, 1, 0}, {0, 0, 4}};
  auto n = grid_orientation_inverse(o);
  ASSERT_TRUE(n);
  const Point origin{10, 20, 30};
  const Point local{1.5, -2, 0.25};
  const Point world = grid_local_to_world(origin, o, local);
  // The sum is origin + 1.5*u - 2*v + 0.25*w, which gives (11, 18, 31).
  EXPECT_EQ(world, (Point{10 + 3 - 2, 20 - 2, 31}));
  // The inverse works on offsets, so the origin has to be subtracted first.
  const Point back = grid_offset_to_local(*n, {world.x - origin.x, world.y - origin.y, world.z - origin.z});
  EXPECT_DOUBLE_EQ(back.x, local.x);
  EXPECT_DOUBLE_EQ(back.y, local.y);
  EXPECT_DOUBLE_EQ(back.z, local.z);

  // Coplanar axes pass the axis check but cannot be inverted: an error, not a stop.
  auto coplanar = grid_orientation_from_axes({1, 0, 0}, {0, 1, 0}, {1, 1, 0});
  ASSERT_TRUE(coplanar);
  auto singular = grid_orientation_inverse(*coplanar);
  ASSERT_FALSE(singular);
  EXPECT_EQ(singular.error().display(), "`GridOrientation` should not have parallel axis");
}

TEST(Grids, IndexToPoint) {
  const GridBound b{{0, 0, 0}, {3, 2, 2}};
  struct Case {
    std::uint64_t index;
    std::optional<GridPoint> point;
  };
  // The box is 3 x 2 x 2, so index = u + 3*(v + 2*w). Point (2, 1, 1) gives 2 + 3*(1 + 2) = 11,
  // the last valid index; 12 equals the count and has no point.
  const Case cases[] = {{0, GridPoint{0, 0, 0}}, {1, GridPoint{1, 0, 0}}, {3, GridPoint{0, 1, 0}},
                        {6, GridPoint{0, 0, 1}}, {11, GridPoint{2, 1, 1}}, {12, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(grid_bounds_index_to_point(b, c.index), c.point) << c.index;
    if (c.point) {
      EXPECT_EQ(grid_bounds_point_to_index(b, *c.point), c.index);
    }
  }
  // Indices are relative to the lower corner: index 1 is one step along u from (2, 5, 0).
  EXPECT_EQ(grid_bounds_index_to_point({{2, 5, 0}, {4, 6, 1}}, 1), (GridPoint{3, 5, 0}));
  EXPECT_EQ(grid_bounds_point_to_index({{2, 5, 0}, {4, 6, 1}}, {3, 5, 0}), 1u);
}

TEST(Grids, BoundsFromOutsideNeverOverflow) {
  const GridBound huge{{kMin, kMin, kMin}, {kMax, kMax, kMax}};
  // The distance from kMin to kMax is 2^64 - 1, which fits an unsigned 64-bit integer but not a
  // signed one. The product of three such extents does not fit, hence the absent count.
  EXPECT_EQ(grid_bounds_extent(huge)[0], std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(grid_bounds_count(huge), std::nullopt);
  // A small index still maps to a point although the count cannot be expressed. In the other
  // direction, (0, 0, 0) lies 2^63 steps in on each axis, so its index overflows and is absent.
  EXPECT_EQ(grid_bounds_index_to_point(huge, 5), (GridPoint{kMin + 5, kMin, kMin}));
  EXPECT_EQ(grid_bounds_point_to_index(huge, {0, 0, 0}), std::nullopt);
  // An empty axis makes the box empty even when the others overflow.
  const GridBound flat{{kMin, kMin, 0}, {kMax, kMax, 0}};
  EXPECT_EQ(grid_bounds_count(flat), 0u);
  EXPECT_EQ(grid_bounds_index_to_point(flat, 0), std::nullopt);
  // Reversed bounds: counted by distance, no point lies inside.
  const GridBound reversed{{kMax, 0, 0}, {kMax - 2, 1, 1}};
  EXPECT_EQ(grid_bounds_extent(reversed), (std::array<std::uint64_t, 3>{2, 1, 1}));
  EXPECT_EQ(grid_bounds_index_to_point(reversed, 1), std::nullopt); // kMax + 1 does not exist
  // kMax - 1 lies between the two ends, yet with lower above upper it is not inside the box.
  EXPECT_EQ(grid_bounds_point_to_index(reversed, {kMax - 1, 0, 0}), std::nullopt);
}

// A grid is placed at finite coordinates only when every corner of its box is: each axis alone
// may stay finite while the sum of two or three of them leaves the doubles.
TEST(Grids, FirstNonFiniteAxisJudgesTheCornersOfTheWholeBox) {
  // Two thirds of the largest double: one such step stays finite, while the sum of two is 4/3 of
  // the maximum and becomes infinite.
  constexpr double kBig = std::numeric_limits<double>::max() / 1.5; // finite alone, infinite twice
  const GridBound unit{{0, 0, 0}, {1, 1, 1}};
  struct Case {
    Point origin;
    GridOrientation o;
    GridBound bounds;
    std::optional<int> axis;
  };
  // The result is the first axis, in the order u, v, w, whose steps take a corner out of range.
  // With u and v both kBig along x, u alone is finite and adding v overflows, so the answer is 1.
  // In the last row the upper bound 4 times kBig/2 is 2*kBig, already infinite on u, while the
  // lower bound -2 gives a finite -kBig.
  const Case cases[] = {
      {{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, unit, std::nullopt},
      {{0, 0, 0}, {{kBig, 0, 0}, {0, kBig, 0}, {0, 0, kBig}}, unit, std::nullopt}, // each on its own component
      {{0, 0, 0}, {{kBig, 0, 0}, {kBig, 1, 0}, {0, 0, 1}}, unit, 1},              // u + v
      {{0, 0, 0}, {{kBig, 0, 0}, {0, 1, 0}, {kBig, 0, 1}}, unit, 2},              // u + w
      {{0, 0, 0}, {{1, 0, 0}, {0, -kBig, 0}, {0, -kBig, 1}}, unit, 2},            // v + w, downwards
      {{kBig, 0, 0}, {{kBig, 0, 0}, {0, 1, 0}, {0, 0, 1}}, unit, 0},              // origin + u
      {{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, std::numeric_limits<double>::infinity()}}, unit, 2},
      {{0, 0, 0}, {{kBig / 2, 0, 0}, {0, 1, 0}, {0, 0, 1}}, GridBound{{-2, 0, 0}, {4, 1, 1}}, 0}, // by the bounds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kyr_helper::debug_text(c.o));
    EXPECT_EQ(grid_first_non_finite_axis(c.origin, c.o, c.bounds), c.axis);
  }
}

TEST(Grids, RegionFlags) {
  auto flags = region_flags_new({{"top", 0}, {"base", 3}}, 2);
  ASSERT_TRUE(flags);
  const std::uint8_t five[] = {1, 2, 3, 4, 5};
  // Five bytes are not a whole number of 2-byte words. The push is refused as a whole, and the
  // data stays empty rather than keeping the first two words.
  auto bad = region_flags_push_words(*flags, five);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Voxet Region Flags data is corrupt.");
  EXPECT_TRUE(flags->flag_data.empty());
  ASSERT_TRUE(region_flags_push_words(*flags, std::span(five, 4)));
  EXPECT_EQ(flags->flag_data.size(), 4u);
  auto word = region_flags_get(*flags, 1);
  ASSERT_TRUE(word);
  EXPECT_EQ(std::vector<std::uint8_t>(word->begin(), word->end()), (std::vector<std::uint8_t>{3, 4}));
  EXPECT_FALSE(region_flags_get(*flags, 2));
  // The largest index times the element size exceeds 64 bits; a wrapped offset could land back
  // inside the data, so the lookup must report the word as absent.
  EXPECT_FALSE(region_flags_get(*flags, std::numeric_limits<std::uint64_t>::max()));
  // A word cut short by unchecked bytes reads as absent.
  region_flags_push_bytes(*flags, std::span(five, 1));
  EXPECT_FALSE(region_flags_get(*flags, 2));

  // A zero element size is refused on creation and never reads or accepts words.
  EXPECT_FALSE(region_flags_new({}, 0));
  // Built directly as an aggregate, which bypasses the size check on creation, so reading and
  // pushing must each handle a zero size themselves.
  RegionFlags zero{{}, {1, 2}, 0};
  EXPECT_FALSE(region_flags_get(zero, 0));
  EXPECT_FALSE(region_flags_push_words(zero, std::span(five, 2)));
  EXPECT_EQ(zero.flag_data.size(), 2u);
}

TEST(Grids, DebugForms) {
  // Grid points print as Point with integer coordinates, whereas the direction vectors below print
  // their components as u, v, w and keep a decimal part.
  EXPECT_EQ(kyr_helper::debug_text(GridBound{{-1, 0, 2}, {3, 4, 5}}),
            "GridBound { lower: Point { x: -1, y: 0, z: 2 }, upper: Point { x: 3, y: 4, z: 5 } }");
  EXPECT_EQ(kyr_helper::debug_text(GridOrientation{{1, 0, 0}, {0, 2, 0}, {0, 0, 0.5}}),
            "GridOrientation { u_direction: Vec3 { u: 1.0, v: 0.0, w: 0.0 }, v_direction: Vec3 { u: 0.0, v: 2.0, w: "
            "0.0 }, w_direction: Vec3 { u: 0.0, v: 0.0, w: 0.5 } }");
  EXPECT_EQ(kyr_helper::debug_text(CoordinateOrientation::LeftHanded), "LeftHanded");
  EXPECT_EQ(kyr_helper::debug_text(RegionFlags{{{"a", 2}}, {7}, 1}),
            "RegionFlags { regions: [Region { region_name: \"a\", position: 2 }], flag_data: [7], flag_esize: 1 }");
}

} // namespace
} // namespace kyr_geometry
