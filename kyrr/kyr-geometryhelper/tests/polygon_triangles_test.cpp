// The cut of polygon faces into triangles: convex faces keep the fan, other faces are covered
// exactly, degenerate faces give a defined result.

#include "kyr_geometryhelper/polygon_triangles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace kyr_geometryhelper {
namespace {

using kyr_geometry::Point;

std::array<double, 3> cross3(const Point& a, const Point& b, const Point& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

/// The area of the polygon (half its Newell normal's length) and its normal.
std::array<double, 4> polygon_area(const std::vector<Point>& c) {
  std::array<double, 3> n{0, 0, 0};
  for (std::size_t k = 0; k < c.size(); ++k) {
    const Point& a = c[k];
    const Point& b = c[(k + 1) % c.size()];
    n[0] += (a.y - b.y) * (a.z + b.z);
    n[1] += (a.z - b.z) * (a.x + b.x);
    n[2] += (a.x - b.x) * (a.y + b.y);
  }
  const double len = std::hypot(n[0], n[1], n[2]);
  return {len / 2, n[0] / len, n[1] / len, n[2] / len};
}

/// The triangles' area in all; each must face the polygon's way and have area.
double triangles_area(const std::vector<Point>& c, const std::vector<PolygonTriangle>& t, const std::string& name) {
  const auto poly = polygon_area(c);
  double sum = 0;
  for (const auto& tri : t) {
    const auto n = cross3(c[tri[0]], c[tri[1]], c[tri[2]]);
    const double area = std::hypot(n[0], n[1], n[2]) / 2;
    EXPECT_GT(area, 0) << name;
    EXPECT_GT(n[0] * poly[1] + n[1] * poly[2] + n[2] * poly[3], 0) << name << ": a triangle faces the other way";
    sum += area;
  }
  return sum;
}

std::vector<PolygonTriangle> fan(std::size_t n) {
  std::vector<PolygonTriangle> out;
  for (std::size_t k = 2; k < n; ++k) out.push_back({0, k - 1, k});
  return out;
}

/// A wall of 10 x 10 with a slot of 2 x 5 cut from its top (90 units), as 11 corners, three of them
/// on the lines of their neighbours; the fan from its first corner covers 120 units.
std::vector<Point> slotted_wall() {
  return {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 10, 0}, {6, 10, 0}, {6, 5, 0},
          {4, 5, 0}, {4, 10, 0}, {0, 10, 0}, {0, 5, 0}, {0, 2, 0}};
}

/// The points turned about a tilted axis and moved: a face that lies in no axis plane.
std::vector<Point> tilted(std::vector<Point> c) {
  const double a = 0.7, b = 0.4;
  for (Point& p : c) {
    const double y = p.y * std::cos(a) - p.z * std::sin(a), z = p.y * std::sin(a) + p.z * std::cos(a);
    const double x = p.x * std::cos(b) + z * std::sin(b), z2 = -p.x * std::sin(b) + z * std::cos(b);
    p = {x + 1000, y - 250, z2 + 3};
  }
  return c;
}

TEST(PolygonTriangles, ConvexFacesKeepTheFan) {
  const std::vector<std::pair<std::string, std::vector<Point>>> cases = {
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"square turned the other way", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
      {"hexagon in a tilted plane",
       tilted({{2, 0, 0}, {1, 1.7, 0}, {-1, 1.7, 0}, {-2, 0, 0}, {-1, -1.7, 0}, {1, -1.7, 0}})},
      {"square with a corner on an edge", {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"first corner on an edge", {{0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}},
      {"vertical quad", {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
  };
  for (const auto& [name, c] : cases) {
    EXPECT_TRUE(polygon_is_convex(c)) << name;
    EXPECT_EQ(polygon_triangles(c), fan(c.size())) << name;
  }
}

TEST(PolygonTriangles, ConcaveFacesAreCoveredExactly) {
  const std::vector<std::pair<std::string, std::vector<Point>>> cases = {
      {"slotted wall", slotted_wall()},
      {"slotted wall in a tilted plane", tilted(slotted_wall())},
      {"slotted wall turned the other way", [] {
         auto c = slotted_wall();
         std::reverse(c.begin(), c.end());
         return c;
       }()},
      {"dart, reflex first corner", {{0, 0, 0}, {2, -1, 0}, {1, 1, 0}, {-2, -1, 0}}},
      {"dart, reflex third corner", {{1, 1, 0}, {-2, -1, 0}, {0, 0, 0}, {2, -1, 0}}},
      {"L with corners on its edges",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {0, 3, 0}, {0, 1.5, 0}}},
      {"comb", {{0, 0, 0}, {5, 0, 0}, {5, 3, 0}, {4, 3, 0}, {4, 1, 0}, {3, 1, 0}, {3, 3, 0}, {2, 3, 0}, {2, 1, 0},
                {1, 1, 0}, {1, 3, 0}, {0, 3, 0}}},
  };
  for (const auto& [name, c] : cases) {
    EXPECT_FALSE(polygon_is_convex(c)) << name;
    const auto t = polygon_triangles(c);
    const double poly = polygon_area(c)[0];
    EXPECT_NEAR(triangles_area(c, t, name), poly, 1e-9 * poly) << name;
    for (const auto& tri : t)
      for (std::size_t k : tri) EXPECT_LT(k, c.size()) << name;
  }
  // What the fan of the wall made: triangles over 120 units where the wall has 90.
  double fan_area = 0;
  for (const auto& tri : fan(11)) {
    const auto n = cross3(slotted_wall()[tri[0]], slotted_wall()[tri[1]], slotted_wall()[tri[2]]);
    fan_area += std::hypot(n[0], n[1], n[2]) / 2;
  }
  EXPECT_DOUBLE_EQ(fan_area, 120);
  EXPECT_DOUBLE_EQ(polygon_area(slotted_wall())[0], 90);
}

TEST(PolygonTriangles, DegenerateFaces) {
  // Fewer than three corners: nothing; three: the triangle as it stands.
  EXPECT_TRUE(polygon_triangles(std::vector<Point>{}).empty());
  EXPECT_TRUE(polygon_triangles(std::vector<Point>{{0, 0, 0}, {1, 0, 0}}).empty());
  EXPECT_EQ(polygon_triangles(std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), fan(3));
  // Without area (all corners on one line, all at one place, a bow tie whose halves cancel):
  // the fan, as the readers always cut it.
  const std::vector<std::vector<Point>> flat = {
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
      {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}},
  };
  for (const auto& c : flat) {
    EXPECT_TRUE(polygon_is_convex(c));
    EXPECT_EQ(polygon_triangles(c), fan(c.size()));
  }
  // A repeated corner and a spike back along an edge add no area and no triangle of their own.
  const std::vector<Point> spiky = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 1, 0}, {2, 4, 0},
                                    {2, 4, 0}, {0, 4, 0}, {1, 2, 0}};
  const auto t = polygon_triangles(spiky);
  EXPECT_NEAR(triangles_area(spiky, t, "spiky"), polygon_area(spiky)[0], 1e-9);
  // A ring that crosses itself ends with triangles over its corners (no endless search).
  const std::vector<Point> star = {{0, 3, 0}, {2, -3, 0}, {-3, 1, 0}, {3, 1, 0}, {-2, -3, 0}};
  EXPECT_FALSE(polygon_is_convex(star));
  for (const auto& tri : polygon_triangles(star))
    for (std::size_t k : tri) EXPECT_LT(k, star.size());
}

/// A comb of `teeth` teeth of 1 x 3 with gaps of 1 between them, over a back of height 1: four
/// corners a tooth and two for the back's far end.
std::vector<Point> comb(std::size_t teeth) {
  std::vector<Point> c;
  for (std::size_t k = 0; k < teeth; ++k) {
    const double x = 2.0 * static_cast<double>(k);
    c.insert(c.end(), {{x, 4, 0}, {x, 1, 0}, {x + 1, 1, 0}, {x + 1, 4, 0}});
  }
  c.insert(c.end(), {{2.0 * static_cast<double>(teeth), 0, 0}, {0, 0, 0}});
  std::reverse(c.begin(), c.end()); // counter-clockwise
  return c;
}

TEST(PolygonTriangles, LargeFaces) {
  // Up to the bound a concave face is cut; past it (work of the square of its corners or more)
  // it keeps the fan.
  const auto cut = comb((kMostClippedCorners - 2) / 4);
  ASSERT_LE(cut.size(), kMostClippedCorners);
  const auto t = polygon_triangles(cut);
  EXPECT_NEAR(triangles_area(cut, t, "comb"), polygon_area(cut)[0], 1e-9 * polygon_area(cut)[0]);
  const auto past = comb(kMostClippedCorners / 4 + 1);
  ASSERT_GT(past.size(), kMostClippedCorners);
  EXPECT_EQ(polygon_triangles(past), fan(past.size()));
}

} // namespace
} // namespace kyr_geometryhelper
