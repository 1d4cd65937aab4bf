#include "kyr_geometryhelper/geometry_helper.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace kyr_geometryhelper {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(GeometryHelper, RegionInRadians) {
  const BoundingBox box{{0, -45, 10}, {180, 0, 0}, {0, 90, 0}, {0, 0, 5}};
  const Region r = bounding_box_region_radians(box);
  EXPECT_EQ(r.west, 0);
  EXPECT_DOUBLE_EQ(r.east, std::numbers::pi);
  EXPECT_DOUBLE_EQ(r.south, -std::numbers::pi / 4);
  EXPECT_DOUBLE_EQ(r.north, std::numbers::pi / 4);
  EXPECT_EQ(r.min_height, 10);
  EXPECT_EQ(r.max_height, 15);
}

TEST(GeometryHelper, ClosePolygonRing) {
  struct Case {
    std::vector<Point2> in, out;
  };
  const Case cases[] = {
      {{}, {}},
      {{{1, 2}}, {{1, 2}}},
      {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 0}}},
      {{{0, 0}, {1, 0}, {0, 0}}, {{0, 0}, {1, 0}, {0, 0}}},
      {{{0, 0}, {1, 0}, {0, 1e-300}}, {{0, 0}, {1, 0}, {0, 1e-300}, {0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(close_polygon_ring(c.in), c.out) << c.in.size();
  // NaN never equals itself: a copy is appended.
  EXPECT_EQ(close_polygon_ring({{NaN, 0}, {NaN, 0}}).size(), 3u);
}

TEST(GeometryHelper, SimplifyPolyline) {
  struct Case {
    const char* what;
    std::vector<Point> in;
    double tolerance;
    std::vector<Point> out;
  };
  const Case cases[] = {
      {"three points unchanged", {{0, 0, 0}, {1, 5, 0}, {2, 0, 0}}, 0.1, {{0, 0, 0}, {1, 5, 0}, {2, 0, 0}}},
      {"collinear", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, 0.0, {{0, 0, 0}, {3, 0, 0}}},
      {"peak within tolerance",
       {{0, 0, 0}, {1, 0.05, 0}, {2, 0, 0}, {3, 0, 0}},
       0.1,
       {{0, 0, 0}, {3, 0, 0}}},
      // The peak at index 2 splits into [p0, p1] and [p2 .. p5]; the latter splits again at p3.
      {"split keeps both halves",
       {{0, 0, 0}, {1, 0, 0}, {2, 4, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}},
       0.5,
       {{0, 0, 0}, {1, 0, 0}, {2, 4, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}},
      // Closed chord: distances are taken to the first point; the farthest point is the first of
      // two equally distant ones.
      {"closed loop",
       {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {0, 0, 1e-17}},
       0.5,
       {{0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {0, 0, 1e-17}}},
      {"NaN distances never chosen", {{0, 0, 0}, {NaN, 0, 0}, {NaN, 1, 0}, {3, 0, 0}}, 0.0, {{0, 0, 0}, {3, 0, 0}}},
  };
  for (const auto& c : cases) {
    auto simplified = simplify_polyline(c.in, c.tolerance);
    ASSERT_TRUE(simplified) << c.what;
    const auto& got = *simplified;
    ASSERT_EQ(got.size(), c.out.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].x, c.out[i].x) << c.what << " " << i;
      EXPECT_EQ(got[i].y, c.out[i].y) << c.what << " " << i;
      EXPECT_EQ(got[i].z, c.out[i].z) << c.what << " " << i;
    }
  }
}

TEST(GeometryHelper, SimplifyLongZigZagDoesNotRecurseDeeply) {
  // Every inner point lies outside the tolerance: nothing is dropped, and a long list must not
  // exhaust the stack.
  std::vector<Point> pts;
  for (int i = 0; i < 200000; ++i) pts.push_back({double(i), double(i) * double(i) * 1e-3, 0});
  auto simplified = simplify_polyline(pts, 0.0);
  ASSERT_TRUE(simplified);
  EXPECT_EQ(simplified->size(), pts.size());
}

TEST(GeometryHelper, SimplifyRefusesNegativeOrNaNTolerance) {
  const std::vector<Point> pts{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}};
  for (double tolerance : {-1e-9, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    auto r = simplify_polyline(pts, tolerance);
    ASSERT_FALSE(r) << tolerance;
    EXPECT_NE(r.error().display().find("tolerance"), std::string::npos);
  }
  // Short lists are refused too: the tolerance is checked first.
  EXPECT_FALSE(simplify_polyline({{0, 0, 0}}, -1.0));
}

} // namespace
} // namespace kyr_geometryhelper
