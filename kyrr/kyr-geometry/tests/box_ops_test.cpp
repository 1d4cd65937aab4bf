/*
 * Checks the box functions: axis alignment, matching orientation, union of two boxes, extent of an
 * oriented box, and a few vector helpers. A box is an origin plus three edge vectors u, v and w,
 * and an edge may be negative or zero. The union tests cover two outcomes: boxes of the same
 * orientation are merged in A's frame, and others give an axis-aligned extent. Results that
 * involve the square root of one half are compared with a tolerance, the other unions exactly.
 */
#include "kyr_geometry/box_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kyr_geometry {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Lengths may be negative or zero, so the origin need not be the minimum corner.
BoundingBox aabb(Point o, double dx, double dy, double dz) { return {o, {dx, 0, 0}, {0, dy, 0}, {0, 0, dz}}; }

// Compares all twelve components, so rounding does not fail a test. The printed index tells which
// one differs: 0 to 2 are the origin, then three each for u, v and w.
void expect_box_near(const BoundingBox& got, const BoundingBox& want) {
  const double g[12] = {got.o.x, got.o.y, got.o.z, got.u.u, got.u.v, got.u.w,
                        got.v.u, got.v.v, got.v.w, got.w.u, got.w.v, got.w.w};
  const double e[12] = {want.o.x, want.o.y, want.o.z, want.u.u, want.u.v, want.u.w,
                        want.v.u, want.v.v, want.v.w, want.w.u, want.w.v, want.w.w};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(g[i], e[i], 1e-12) << i << ": " << kyr_helper::debug_text(got);
}

TEST(BoxOps, AxisAlignedAndOrientation) {
  const double s = std::sqrt(0.5);
  const BoundingBox rotated{{0, 0, 0}, {s, s, 0}, {-s, s, 0}, {0, 0, 1}};
  EXPECT_TRUE(bounding_box_is_axis_aligned(aabb({1, 2, 3}, -4, 5, 0)));
  // An off-axis component of 1e-13 still counts as aligned, so the check has a tolerance.
  EXPECT_TRUE(bounding_box_is_axis_aligned({{}, {1, 1e-13, 0}, {0, 1, 0}, {0, 0, 1}}));
  EXPECT_FALSE(bounding_box_is_axis_aligned(rotated));
  EXPECT_FALSE(bounding_box_is_axis_aligned({{}, {1, 0, 0}, {0, 1, 0}, {NaN, 0, 1}}));

  struct Case {
    BoundingBox a, b;
    bool same;
  };
  const Case cases[] = {
      {aabb({}, 1, 1, 1), aabb({5, 5, 5}, 2, 3, 4), true},
      {rotated, {{9, 9, 9}, {2 * s, 2 * s, 0}, {-3 * s, 3 * s, 0}, {0, 0, 7}}, true},
      {rotated, aabb({}, 1, 1, 1), false},
      // A zero w edge is skipped once u or v were compared.
      {aabb({}, 1, 1, 0), aabb({}, 2, 2, 2), true},
      // Opposite directions differ.
      {aabb({}, 1, 1, 1), aabb({}, -1, 1, 1), false},
      // Nothing compared at all: u and v are zero in one box and w is zero in the other.
      {aabb({}, 0, 0, 1), aabb({}, 1, 1, 0), false},
      {aabb({}, 0, 0, 1), aabb({}, 1, 1, 3), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bounding_box_same_orientation(c.a, c.b), c.same)
        << kyr_helper::debug_text(c.a) << " / " << kyr_helper::debug_text(c.b);
  }
}

TEST(BoxOps, UnionOfAxisAlignedBoxes) {
  EXPECT_EQ(bounding_box_union(aabb({}, 1, 1, 1), aabb({2, 0, 0}, 1, 1, 1)), aabb({}, 3, 1, 1));
  // A NaN origin component of A takes B's.
  EXPECT_EQ(bounding_box_union(aabb({NaN, 0, 0}, 1, 1, 1), aabb({2, 0, 0}, 1, 1, 1)), aabb({2, 0, 0}, 1, 1, 1));
}

TEST(BoxOps, UnionOfSameOrientedBoxesStaysInAFrame) {
  const double s = std::sqrt(0.5);
  const BoundingBox a{{0, 0, 0}, {s, s, 0}, {-s, s, 0}, {0, 0, 1}};
  // B starts one unit before A along u and is as long.
  const BoundingBox b{{-s, -s, 0}, {s, s, 0}, {-s, s, 0}, {0, 0, 1}};
  expect_box_near(bounding_box_union(a, b), {{-s, -s, 0}, {2 * s, 2 * s, 0}, {-s, s, 0}, {0, 0, 1}});
  // B beyond A along v and w.
  const BoundingBox c{{-2 * s, 2 * s, 1}, {s, s, 0}, {-s, s, 0}, {0, 0, 1}};
  expect_box_near(bounding_box_union(a, c), {{0, 0, 0}, {s, s, 0}, {-3 * s, 3 * s, 0}, {0, 0, 2}});
}

TEST(BoxOps, UnionOfDifferentOrientationsIsAxisAlignedExtent) {
  const double s = std::sqrt(0.5);
  const BoundingBox rotated{{0, 0, 0}, {s, s, 0}, {-s, s, 0}, {0, 0, 1}};
  // The rotated box spans x from -s to s and y from 0 to 2s, the other one 1 to 2 on both.
  // Together x runs from -s to 2, hence the edge 2 + s, and z from -1 to 1.
  expect_box_near(bounding_box_union(rotated, aabb({1, 1, -1}, 1, 1, 1)), aabb({-s, 0, -1}, 2 + s, 2, 2));
}

TEST(BoxOps, OrientedBoxExtent) {
  const BoundingBox b{{1, 1, 1}, {1, 1, 0}, {-1, 1, 0}, {0, 0, -2}};
  // The corners take x values 1, 2, 0 and 1, and y values 1, 2, 2 and 3. The negative w edge puts
  // the minimum z at 1 - 2 = -1.
  EXPECT_EQ(oriented_box_bounding_box(b), (AxisAlignedBox{{0, 1, -1}, {2, 3, 1}}));
  EXPECT_EQ(kyr_helper::debug_text(AxisAlignedBox{}),
            "AxisAlignedBox { min: Point { x: 0.0, y: 0.0, z: 0.0 }, max: Point { x: 0.0, y: 0.0, z: 0.0 } }");
}

TEST(BoxOps, Vectors) {
  EXPECT_EQ(vector3_length({3, 4, 0}), 5);
  // A length of 1e-17 is treated as zero, so there is no direction to return. The threshold lies
  // below 2.2e-16, which still counts as non-zero.
  EXPECT_FALSE(normalize_vector3({0, 0, 1e-17}));
  EXPECT_TRUE(vector3_is_zero({1e-17, -1e-17, 0}));
  EXPECT_FALSE(vector3_is_zero({0, 0, 2.220446049250313e-16}));
  auto n = normalize_vector3({3, 4, 0});
  ASSERT_TRUE(n);
  EXPECT_DOUBLE_EQ((*n)[0], 0.6);
  EXPECT_DOUBLE_EQ((*n)[1], 0.8);
  EXPECT_EQ((*n)[2], 0);
}

} // namespace
} // namespace kyr_geometry
