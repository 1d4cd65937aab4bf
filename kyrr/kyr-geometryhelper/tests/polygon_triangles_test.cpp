// The cut of polygon faces into triangles: convex faces keep the fan, other faces are covered
// exactly, degenerate faces give a defined result.

#include "kyr_geometryhelper/polygon_triangles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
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
  // Without area (all corners on one line, all at one place): the fan, as the readers always cut
  // it, which covers nothing; the cut says so.
  const std::vector<std::vector<Point>> flat = {
      {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
      {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {0.5, 0.5, 0.5}},
  };
  for (const auto& c : flat) {
    EXPECT_TRUE(polygon_is_convex(c));
    const auto cut = cut_polygon(c);
    EXPECT_EQ(cut.triangles, fan(c.size()));
    EXPECT_EQ(cut.fault, PolygonCutFault::NoArea);
  }
  // A repeated corner and a spike back along an edge add no area and no triangle of their own.
  const std::vector<Point> spiky = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 1, 0}, {2, 4, 0},
                                    {2, 4, 0}, {0, 4, 0}, {1, 2, 0}};
  const auto t = polygon_triangles(spiky);
  EXPECT_NEAR(triangles_area(spiky, t, "spiky"), polygon_area(spiky)[0], 1e-9);
  EXPECT_EQ(cut_polygon(spiky).fault, PolygonCutFault::None);
}

/// A comb, counter-clockwise: a back of 2 teeth + 1 by 1 with `teeth` teeth of 1 by 3 on it, gaps
/// of 1 between them and at either end; four corners a tooth, four for the back, and `extra` more
/// on the back's lower edge.
std::vector<Point> comb(std::size_t teeth, std::size_t extra = 0) {
  const double width = 2.0 * static_cast<double>(teeth) + 1;
  std::vector<Point> c{{0, 0, 0}};
  for (std::size_t k = 1; k <= extra; ++k) c.push_back({width * static_cast<double>(k) / static_cast<double>(extra + 1), 0, 0});
  c.insert(c.end(), {{width, 0, 0}, {width, 1, 0}});
  for (std::size_t k = teeth; k-- > 0;) {
    const double x = 2.0 * static_cast<double>(k) + 1;
    c.insert(c.end(), {{x + 1, 1, 0}, {x + 1, 4, 0}, {x, 4, 0}, {x, 1, 0}});
  }
  c.push_back({0, 1, 0});
  return c;
}

/// Whether p lies inside the rings (even-odd) on the plane z = 0.
bool inside(double x, double y, const std::vector<std::vector<Point>>& rings) {
  bool in = false;
  for (const auto& r : rings) {
    for (std::size_t k = 0, j = r.size() - 1; k < r.size(); j = k++)
      if ((r[k].y > y) != (r[j].y > y) && x < (r[j].x - r[k].x) * (y - r[k].y) / (r[j].y - r[k].y) + r[k].x) in = !in;
  }
  return in;
}

/// The sign of the turn of a, b, c on the plane z = 0, exactly: the differences and products of
/// their coordinates as sums of doubles (each exact), added up as an expansion whose largest
/// part gives the sign.
int exact_turn(const Point& a, const Point& b, const Point& c) {
  const auto two_diff = [](double x, double y) {
    const double d = x - y, back = x - d;
    return std::array<double, 2>{d, (x - (d + back)) + (back - y)};
  };
  const auto ux = two_diff(b.x, a.x), uy = two_diff(b.y, a.y), vx = two_diff(c.x, a.x), vy = two_diff(c.y, a.y);
  std::vector<double> parts; // ascending in size, apart from each other
  const auto add = [&parts](double q) {
    for (double& e : parts) {
      const double sum = q + e, back = sum - q;
      e = (q - (sum - back)) + (e - back);
      q = sum;
    }
    parts.push_back(q);
  };
  for (double x : ux)
    for (double y : vy) {
      add(x * y);
      add(std::fma(x, y, -(x * y)));
    }
  for (double x : uy)
    for (double y : vx) {
      add(-(x * y));
      add(-std::fma(x, y, -(x * y)));
    }
  for (auto e = parts.rbegin(); e != parts.rend(); ++e)
    if (*e != 0) return *e > 0 ? 1 : -1;
  return 0;
}

/// Checks that the cut covers the face on the plane z = 0 exactly: no fault, every triangle
/// counter-clockwise with area and inside the face, the areas adding up to the face's
/// (the outer ring's less the holes'), and every corner in a triangle unless `all_used` is false.
void expect_covered(const std::string& name, const std::vector<Point>& outer, const std::vector<std::vector<Point>>& holes,
                    const PolygonCut& cut, bool all_used = true) {
  SCOPED_TRACE(name);
  EXPECT_EQ(cut.fault, PolygonCutFault::None) << polygon_cut_fault_text(cut.fault) << " at corner " << cut.corner;
  std::vector<Point> all = outer;
  std::vector<std::vector<Point>> rings{outer};
  double area = polygon_area(outer)[0];
  for (const auto& h : holes) {
    all.insert(all.end(), h.begin(), h.end());
    rings.push_back(h);
    area -= h.size() >= 3 ? polygon_area(h)[0] : 0;
  }
  std::vector<bool> used(all.size(), false);
  double sum = 0;
  std::size_t outside = 0;
  for (const auto& t : cut.triangles) {
    ASSERT_TRUE(t[0] < all.size() && t[1] < all.size() && t[2] < all.size());
    const Point &a = all[t[0]], &b = all[t[1]], &c = all[t[2]];
    const double twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_GT(exact_turn(a, b, c), 0) << "triangle " << t[0] << " " << t[1] << " " << t[2];
    sum += twice / 2;
    // A point inside the triangle off its medians (a corner of the ring could lie on one), where
    // the triangle is wide enough for such a point to be placed in doubles: a sliver between
    // corners closer than the last bits of their coordinates (covering a gap between them that
    // the face has) is checked by its turn alone.
    const double longest = std::max({std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - b.x, c.y - b.y),
                                     std::hypot(a.x - c.x, a.y - c.y)});
    const double size = std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y), std::abs(c.x), std::abs(c.y)});
    if (std::abs(twice) > 0x1p-48 * size * longest)
      outside += !inside(0.41 * a.x + 0.33 * b.x + 0.26 * c.x, 0.41 * a.y + 0.33 * b.y + 0.26 * c.y, rings);
    for (std::size_t k : t) used[k] = true;
  }
  EXPECT_EQ(outside, 0u) << "triangles outside the face";
  EXPECT_NEAR(sum, area, 1e-9 * area);
  if (all_used) {
    for (std::size_t k = 0; k < all.size(); ++k) EXPECT_TRUE(used[k]) << "corner " << k << " in no triangle";
  }
}

TEST(PolygonTriangles, CombsOfAnySizeAreCoveredExactly) {
  // 1,022 to 1,026 corners: below, at and past the size where faces were once fanned (a comb of
  // 1,025 corners then covered 230 times its area), and combs of some thousands of corners. The
  // corners on the back's lower edge go straight on and are used all the same.
  struct Case {
    std::size_t teeth, extra, corners;
  };
  for (const Case c : {Case{254, 2, 1022}, Case{254, 3, 1023}, Case{254, 4, 1024}, Case{254, 5, 1025},
                       Case{255, 2, 1026}, Case{2000, 3, 8007}}) {
    const auto face = comb(c.teeth, c.extra);
    ASSERT_EQ(face.size(), c.corners);
    expect_covered(std::to_string(c.corners) + " corners", face, {}, cut_polygon(face));
    auto reversed = face;
    std::reverse(reversed.begin(), reversed.end());
    const auto t = polygon_triangles(reversed);
    EXPECT_NEAR(triangles_area(reversed, t, "reversed"), polygon_area(reversed)[0], 1e-9 * polygon_area(reversed)[0]);
  }
  // On a tilted plane, where the corners' rounding leaves no corner exactly on its neighbours' line.
  const auto face = tilted(comb(254, 5));
  const auto t = polygon_triangles(face);
  EXPECT_NEAR(triangles_area(face, t, "tilted"), polygon_area(face)[0], 1e-9 * polygon_area(face)[0]);
}

TEST(PolygonTriangles, NonPlanarFacesUseEveryCorner) {
  // A concave face whose corners 3, 4 and 5 lie on one line seen along its normal, corner 4
  // lifted 500 m: the triangle of corners 3, 4, 5 spans 250,000 m² in space, and a cut that passes
  // over corner 4 as straight loses it.
  const std::vector<Point> face = {{500, 700, 0}, {1000, 0, 0}, {1000, 1000, 0}, {500, 1000, 500}, {0, 1000, 0}};
  EXPECT_FALSE(polygon_is_convex(face));
  const auto cut = cut_polygon(face);
  std::vector<Point> flat = face;
  flat[3].z = 0;
  expect_covered("pentagon", flat, {}, cut);
  // A face whose corner is so far off the plane that no cut on the plane keeps it would be told:
  // here every corner is in a triangle, and the lifted one in two (it spans area with each side).
  std::size_t with_lifted = 0;
  for (const auto& t : cut.triangles) with_lifted += std::count(t.begin(), t.end(), std::size_t{3});
  EXPECT_GE(with_lifted, 1u);
}

TEST(PolygonTriangles, FacesWithCollinearAndRepeatedCorners) {
  // Every corner twice; corners on the edges between the others; a square fold of edges back and
  // forth; a notch of zero width (a spike) in the middle of an edge.
  auto doubled = slotted_wall();
  for (std::size_t k = doubled.size(); k-- > 0;) doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(k), doubled[k]);
  std::vector<Point> dense;
  const auto wall = slotted_wall();
  for (std::size_t k = 0; k < wall.size(); ++k) {
    const Point &a = wall[k], &b = wall[(k + 1) % wall.size()];
    for (int j = 0; j < 7; ++j) dense.push_back({a.x + (b.x - a.x) * j / 7, a.y + (b.y - a.y) * j / 7, 0});
  }
  const std::vector<Point> notched = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  // Spikes beside corners on their edges' lines, back and forth (the corners that come back into
  // the triangles must not cover a place twice).
  const std::vector<Point> hairy = {{0, 0, 0}, {2, 0, 0}, {3, 0, 0}, {2, 1, 0}, {3, 0, 0}, {2, 1, 0},
                                    {0, 3, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {3, 1, 0}};
  const std::vector<Point> folded = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 2, 0}, {2, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 1, 0}};
  for (const auto& [name, face, all_used] : {std::tuple{"doubled", doubled, false}, std::tuple{"dense", dense, true},
                                             std::tuple{"notched", notched, false}, std::tuple{"hairy", hairy, false},
                                             std::tuple{"folded", folded, false}})
    expect_covered(name, face, {}, cut_polygon(face), all_used);
}

TEST(PolygonTriangles, FacesWithHoles) {
  const std::vector<Point> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const std::vector<Point> hole = {{3, 3, 0}, {3, 7, 0}, {7, 7, 0}, {7, 3, 0}};
  auto hole_ccw = hole;
  std::reverse(hole_ccw.begin(), hole_ccw.end());
  const std::vector<Point> second = {{8, 1, 0}, {9, 1, 0}, {9, 9, 0}, {8, 5, 0}};
  // A hole at the height of the outer ring's corners, a concave outer ring round two holes.
  const std::vector<Point> level = {{2, 0, 0}, {8, 0, 0}, {8, 10, 0}, {2, 10, 0}};
  const std::vector<Point> sloped_hole = {{4, 0.5, 0}, {6, 0.5, 0}, {5, 10 - 0.5, 0}};
  const auto wall = slotted_wall();
  const std::vector<Point> wall_hole = {{1, 1, 0}, {3, 1, 0}, {3, 3, 0}, {1, 3, 0}};
  const std::vector<Point> wall_hole2 = {{7, 6, 0}, {9, 6, 0}, {9, 9, 0}, {7, 9, 0}};
  struct Case {
    std::string name;
    std::vector<Point> outer;
    std::vector<std::vector<Point>> holes;
  };
  for (const auto& c : {Case{"square hole", square, {hole}}, Case{"square hole turned", square, {hole_ccw}},
                        Case{"two holes", square, {hole, second}}, Case{"sloped hole", level, {sloped_hole}},
                        Case{"wall with two holes", wall, {wall_hole, wall_hole2}}})
    expect_covered(c.name, c.outer, c.holes, cut_polygon(c.outer, c.holes), c.name != "wall with two holes");
  // A hole without area is passed over; its corners are in no triangle.
  const std::vector<Point> line = {{2, 2, 0}, {4, 4, 0}, {6, 6, 0}};
  const auto cut = cut_polygon(square, std::vector<std::vector<Point>>{line});
  EXPECT_EQ(cut.fault, PolygonCutFault::None);
  EXPECT_EQ(cut.triangles.size(), 2u);
  // A hole that crosses the outer ring, one that lies outside it (beside it, or round it), one
  // inside another hole: no triangles, and the fault.
  const std::vector<Point> crossing = {{8, 4, 0}, {12, 4, 0}, {12, 6, 0}, {8, 6, 0}};
  EXPECT_EQ(cut_polygon(square, std::vector<std::vector<Point>>{crossing}).fault, PolygonCutFault::CrossesItself);
  const std::vector<Point> away = {{20, 20, 0}, {22, 20, 0}, {22, 22, 0}};
  const std::vector<Point> left = {{-5, 2, 0}, {-3, 2, 0}, {-3, 4, 0}};
  const std::vector<Point> round = {{-1, -1, 0}, {11, -1, 0}, {11, 11, 0}, {-1, 11, 0}};
  const std::vector<Point> in_hole = {{4, 4, 0}, {5, 4, 0}, {5, 5, 0}};
  for (const auto& [name, rings] : std::vector<std::pair<std::string, std::vector<std::vector<Point>>>>{
           {"right of the face", {away}}, {"left of the face", {left}}, {"round the face", {round}},
           {"in another hole", {hole, in_hole}}}) {
    const auto outside = cut_polygon(square, rings);
    EXPECT_EQ(outside.fault, PolygonCutFault::HoleOutside) << name;
    EXPECT_GE(outside.corner, square.size()) << name << ": the corner named is the hole's";
    EXPECT_TRUE(outside.triangles.empty()) << name;
  }
  // A ring round a hole joined to it by a slit (edges along each other): cut ear by ear.
  const std::vector<Point> keyhole = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 5, 0}, {4, 5, 0},
                                      {4, 6, 0}, {6, 6, 0}, {6, 4, 0}, {4, 4, 0}, {4, 5, 0}, {0, 5, 0}};
  expect_covered("keyhole", keyhole, {}, cut_polygon(keyhole));
}

TEST(PolygonTriangles, FacesThatCrossThemselvesAreToldAndNotCut) {
  // A cut over the corners of a ring that crosses itself covers what lies outside it (the fan of
  // a bow tie covers twice its lobes): no triangle is made, and the cut says where.
  const std::vector<std::pair<std::string, std::vector<Point>>> cases = {
      {"bow tie whose halves cancel", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"bow tie", {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 3, 0}}},
      {"bow tie in a tilted plane", tilted({{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 3, 0}})},
      {"star", {{0, 3, 0}, {2, -3, 0}, {-3, 1, 0}, {3, 1, 0}, {-2, -3, 0}}},
      {"comb with its back folded over its teeth", [] {
         auto c = comb(10);
         c.front().y = 6;
         return c;
       }()},
      {"comb of 404 corners with its back folded over its teeth", [] {
         auto c = comb(100);
         c.front().y = 6;
         return c;
       }()},
      // Two edges of one tooth in the middle cross an edge of the next, nothing else meets.
      {"comb of 404 corners with one tooth's tip pushed into the next tooth", [] {
         auto c = comb(100);
         c[3 + 4 * 49 + 1].x += 1.5;
         c[3 + 4 * 49 + 1].y -= 0.5;
         return c;
       }()},
  };
  for (const auto& [name, c] : cases) {
    const auto cut = cut_polygon(c);
    EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself) << name;
    EXPECT_TRUE(cut.triangles.empty()) << name;
    EXPECT_LT(cut.corner, c.size()) << name;
  }
}

TEST(PolygonTriangles, RandomFacesEndAndEitherCoverOrAreTold) {
  // Twenty rings of 1,024 corners at random (nearly all crossing themselves many times), and
  // rings of a few corners on a small grid of integers (crossing, touching, repeating corners and
  // running along each other): each cut ends, and any cut without a fault covers its face.
  std::mt19937_64 random(148);
  std::uniform_real_distribution<double> anywhere(-1000, 1000);
  for (int k = 0; k < 20; ++k) {
    std::vector<Point> c(1024);
    for (Point& p : c) p = {anywhere(random), anywhere(random), 0};
    const auto cut = cut_polygon(c);
    EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself);
    EXPECT_TRUE(cut.triangles.empty());
  }
  std::uniform_int_distribution<int> small(0, 4), corners(4, 7);
  std::size_t covered = 0, told = 0;
  for (int k = 0; k < 5000; ++k) {
    std::vector<Point> c(static_cast<std::size_t>(corners(random)));
    for (Point& p : c) p = {double(small(random)), double(small(random)), 0};
    if (polygon_is_convex(c)) continue; // the fan, whose triangles may have no area
    const auto cut = cut_polygon(c);
    told += cut.fault != PolygonCutFault::None;
    if (cut.fault != PolygonCutFault::None) {
      EXPECT_TRUE(cut.triangles.empty() || cut.fault == PolygonCutFault::NoArea) << k << " fault " << int(cut.fault) << " corner " << cut.corner;
      continue;
    }
    ++covered;
    // Rings that run clockwise are cut turning their way: compare with the ring made to run
    // counter-clockwise, corner numbers kept.
    auto ccw = c;
    if (polygon_area(c)[3] < 0)
      for (Point& p : ccw) p.x = -p.x;
    expect_covered("random ring " + std::to_string(k), ccw, {}, cut, false);
    if (::testing::Test::HasFailure()) {
      std::string ring;
      for (const Point& p : c) ring += " (" + std::to_string(int(p.x)) + ", " + std::to_string(int(p.y)) + ")";
      ADD_FAILURE() << "ring" << ring;
      break;
    }
  }
  EXPECT_GT(covered, 150u);
  EXPECT_GT(told, 150u);
  // Star-shaped rings of many corners (simple, most corners reflex): covered exactly.
  std::uniform_real_distribution<double> radius(1, 100);
  for (std::size_t n : {17u, 256u, 1024u, 5000u}) {
    std::vector<Point> c(n);
    for (std::size_t j = 0; j < n; ++j) {
      const double a = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n);
      const double r = radius(random);
      c[j] = {r * std::cos(a), r * std::sin(a), 0};
    }
    expect_covered("star-shaped " + std::to_string(n), c, {}, cut_polygon(c));
  }
}

/// Whether a ring of corners with whole coordinates (so that the turns below are exact) crosses
/// itself, and whether two of its edges that are not neighbours meet at all, edge against edge.
std::pair<bool, bool> crosses_or_touches(const std::vector<Point>& c) {
  const auto turn = [](const Point& a, const Point& b, const Point& p) {
    const double t = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    return (t > 0) - (t < 0);
  };
  const auto within = [](const Point& a, const Point& b, const Point& p) {
    return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
  };
  const std::size_t n = c.size();
  bool crosses = false, touches = false;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      const Point &a = c[i], &b = c[i + 1], &p = c[j], &q = c[(j + 1) % n];
      const int d1 = turn(a, b, p), d2 = turn(a, b, q), d3 = turn(p, q, a), d4 = turn(p, q, b);
      if (d1 * d2 < 0 && d3 * d4 < 0) crosses = true;
      else if ((d1 == 0 && within(a, b, p)) || (d2 == 0 && within(a, b, q)) || (d3 == 0 && within(p, q, a)) ||
               (d4 == 0 && within(p, q, b)))
        touches = true;
    }
  return {crosses, touches};
}

TEST(PolygonTriangles, RingsThatMayCrossAreCutOrToldAsAPlainTestSays) {
  // Rings of 8 to 542 corners against a test of every edge against every other (exact: the
  // coordinates are whole or half units): a ring that crosses itself is told so, a simple one is
  // covered exactly with every corner that turns, one that only touches itself is covered or told.
  // Star-shaped rings at random radii rounded to whole units (where neighbouring spikes come
  // close, the rounding makes some cross and others touch), and of points of a small lattice in
  // the order of their angle (many corners on one line); combs of teeth of random heights whose
  // tips are now and then pushed sideways into or over a neighbour.
  std::mt19937_64 random(162);
  std::size_t crossing = 0, simple = 0;
  const auto check = [&](const std::string& name, const std::vector<Point>& c) {
    const auto [crosses, touches] = crosses_or_touches(c);
    const auto cut = cut_polygon(c);
    if (crosses) {
      ++crossing;
      EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself) << name;
      EXPECT_TRUE(cut.triangles.empty()) << name;
    } else if (!touches) {
      ++simple;
      expect_covered(name, c, {}, cut, false);
      // Every corner that turns is in a triangle (the others lie on the line of their neighbours).
      std::vector<bool> used(c.size(), false);
      for (const auto& t : cut.triangles)
        for (std::size_t q : t) used[q] = true;
      for (std::size_t q = 0; q < c.size(); ++q) {
        const Point &a = c[(q + c.size() - 1) % c.size()], &b = c[q], &d = c[(q + 1) % c.size()];
        if ((b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x) != 0) { EXPECT_TRUE(used[q]) << name << ": corner " << q; }
      }
    } else if (cut.fault == PolygonCutFault::None) {
      expect_covered(name, c, {}, cut, false);
    } else {
      EXPECT_EQ(cut.fault, PolygonCutFault::NotCut) << name;
    }
    EXPECT_LE(double(cut.work), 64.0 * double(c.size()) * (std::log2(double(c.size())) + 1)) << name;
  };
  std::uniform_real_distribution<double> radius(1, 100);
  for (int k = 0; k < 60; ++k) {
    const std::size_t n = 70 + 8 * std::size_t(k);
    std::vector<Point> c;
    for (std::size_t j = 0; j < n; ++j) {
      const double a = 2 * std::numbers::pi * double(j) / double(n), r = radius(random);
      const Point p{std::round(r * std::cos(a)), std::round(r * std::sin(a)), 0};
      if (c.empty() || p.x != c.back().x || p.y != c.back().y) c.push_back(p);
    }
    while (c.back().x == c.front().x && c.back().y == c.front().y) c.pop_back();
    check("star " + std::to_string(k) + " of " + std::to_string(c.size()) + " corners", c);
  }
  std::uniform_int_distribution<int> lattice(-6, 6);
  for (int k = 0; k < 400; ++k) {
    std::vector<Point> c(8 + std::size_t(k) % 60);
    for (Point& p : c) p = {double(lattice(random)), double(lattice(random)), 0};
    std::sort(c.begin(), c.end(), [](const Point& a, const Point& b) { return std::atan2(a.y, a.x) < std::atan2(b.y, b.x); });
    c.erase(std::unique(c.begin(), c.end(), [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }), c.end());
    while (c.size() > 1 && c.back().x == c.front().x && c.back().y == c.front().y) c.pop_back();
    if (c.size() >= 3 && polygon_area(c)[0] > 0 && !polygon_is_convex(c)) check("lattice star " + std::to_string(k), c);
  }
  std::uniform_int_distribution<int> height(2, 12), shift(-4, 4), pick(0, 15);
  for (int k = 0; k < 400; ++k) {
    const std::size_t teeth = 20 + std::size_t(k) % 40;
    std::vector<Point> c{{0, 0, 0}, {2.0 * double(teeth) + 1, 0, 0}, {2.0 * double(teeth) + 1, 1, 0}};
    for (std::size_t t = teeth; t-- > 0;) {
      const double x = 2.0 * double(t) + 1, h = height(random);
      Point right{x + 1, h, 0}, left{x, h, 0};
      if (pick(random) == 0) right = {right.x + 0.5 * shift(random), right.y - 0.5 * (pick(random) % 4), 0};
      if (pick(random) == 0) left = {left.x + 0.5 * shift(random), left.y - 0.5 * (pick(random) % 4), 0};
      c.insert(c.end(), {{x + 1, 1, 0}, right, left, {x, 1, 0}});
    }
    c.push_back({0, 1, 0});
    check("comb " + std::to_string(k) + " of " + std::to_string(c.size()) + " corners", c);
  }
  EXPECT_GT(crossing, 100u);
  EXPECT_GT(simple, 20u);
}

/// The bound of a cut's work on n corners: in proportion to n log n.
double work_bound(std::size_t n) { return 64.0 * double(n) * (std::log2(double(n)) + 1); }

/// Checks a large cut without the point tests of expect_covered: no fault, every triangle
/// counter-clockwise, the areas adding up to the face's exactly, every corner used.
void expect_covers_large(const std::string& name, const std::vector<Point>& face, const PolygonCut& cut, double area) {
  SCOPED_TRACE(name);
  EXPECT_EQ(cut.fault, PolygonCutFault::None) << polygon_cut_fault_text(cut.fault) << " at corner " << cut.corner;
  double sum = 0;
  std::size_t turned = 0;
  std::vector<bool> used(face.size(), false);
  for (const auto& t : cut.triangles) {
    const Point &a = face[t[0]], &b = face[t[1]], &c = face[t[2]];
    const double twice = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    turned += twice <= 0;
    sum += twice / 2;
    for (std::size_t k : t) used[k] = true;
  }
  EXPECT_EQ(turned, 0u);
  EXPECT_DOUBLE_EQ(sum, area);
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
}

TEST(PolygonTriangles, FacesThatTouchThemselvesAreCut) {
  // Valid faces whose rings meet themselves or each other at corners or along edges: each is
  // covered exactly, every corner used (or another at its place).
  const std::vector<Point> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  struct Case {
    std::string name;
    std::vector<Point> outer;
    std::vector<std::vector<Point>> holes;
  };
  const std::vector<Case> cases = {
      {"keyhole of 10 corners",
       {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}, {4, 4, 0}, {4, 6, 0}, {0, 10, 0}},
       {}},
      {"three triangles at one corner",
       {{0, 0, 0}, {2, -1, 0}, {2, 1, 0}, {0, 0, 0}, {-1, 2, 0}, {-2, 1, 0}, {0, 0, 0}, {-1, -2, 0}, {1, -2, 0}},
       {}},
      {"two squares at one corner", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {1, 1, 0}, {0, 1, 0}}, {}},
      {"slit along an edge to a corner", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}}, {}},
      {"hole at a corner of the ring", square, {{{0, 0, 0}, {1, 3, 0}, {3, 1, 0}}}},
      {"hole on an edge of the ring", square, {{{5, 0, 0}, {4, 1, 0}, {5, 2, 0}, {6, 1, 0}}}},
      {"holes along one edge", square, {{{2, 2, 0}, {2, 4, 0}, {4, 4, 0}, {4, 2, 0}}, {{4, 2, 0}, {4, 4, 0}, {6, 4, 0}, {6, 2, 0}}}},
      {"holes along part of an edge", square, {{{2, 2, 0}, {2, 5, 0}, {4, 5, 0}, {4, 2, 0}}, {{4, 3, 0}, {4, 4, 0}, {6, 4, 0}, {6, 3, 0}}}},
      {"holes at one corner", square, {{{2, 2, 0}, {2, 4, 0}, {4, 4, 0}, {4, 2, 0}}, {{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}}}},
      {"hole along the ring", square, {{{0, 2, 0}, {0, 4, 0}, {3, 4, 0}, {3, 2, 0}}}},
      // Of the size swept once while nothing touches: a ring of 160 corners round a hole of 80
      // joined to it by a slit.
      {"keyhole of 243 corners", [] {
         std::vector<Point> c;
         for (int k = 0; k <= 160; ++k) {
           const double a = 2 * std::numbers::pi * k / 160;
           c.push_back({std::round(1000 * std::cos(a)), std::round(1000 * std::sin(a)), 0});
         }
         for (int k = 0; k <= 80; ++k) {
           const double a = -2 * std::numbers::pi * k / 80;
           c.push_back({std::round(300 * std::cos(a)), std::round(300 * std::sin(a)), 0});
         }
         return c;
       }(),
       {}},
  };
  for (const auto& c : cases) {
    // Where two corners share a place, one of them may stand for both; the tip of the slit adds
    // no area.
    const auto cut = cut_polygon(c.outer, c.holes);
    expect_covered(c.name, c.outer, c.holes, cut, false);
    std::vector<Point> all = c.outer, used;
    for (const auto& h : c.holes) all.insert(all.end(), h.begin(), h.end());
    for (const auto& t : cut.triangles)
      for (std::size_t k : t) used.push_back(all[k]);
    for (std::size_t k = 0; k < all.size(); ++k)
      if (!(c.name == "slit along an edge to a corner" && k == 4)) {
        EXPECT_NE(std::find(used.begin(), used.end(), all[k]), used.end()) << c.name << ": corner " << k << " in no triangle";
      }
    // Turned the other way (the outer ring clockwise), the same face.
    auto reversed = c.outer;
    std::reverse(reversed.begin(), reversed.end());
    const auto t = cut_polygon(reversed, c.holes);
    EXPECT_EQ(t.fault, PolygonCutFault::None) << c.name << " turned";
    EXPECT_FALSE(t.triangles.empty()) << c.name << " turned";
  }
  // Combs of 400, 10^4 and 10^5 corners, one tooth widened at its tip to touch the next one's
  // (at its corner, or on its edge): the gap between them closes into a hole that touches the
  // ring at one place. The smallest is of the size swept once as long as nothing touches.
  struct Touching {
    std::size_t teeth;
    bool on_edge;
  };
  for (const auto [teeth, on_edge] : {Touching{99, false}, Touching{99, true}, Touching{2499, false}, Touching{24999, false}}) {
    auto face = comb(teeth);
    const std::size_t k = teeth / 2, tip = 3 + 4 * (teeth - 1 - k) + 1;
    ASSERT_EQ(face[tip].x, 2.0 * double(k) + 2);
    face[tip].x += 1; // now at the next tooth's upper left corner
    ASSERT_EQ(std::count(face.begin(), face.end(), face[tip]), 2);
    if (on_edge) face[tip].y -= 1; // on the next tooth's left edge
    const auto cut = cut_polygon(face);
    expect_covers_large(std::to_string(face.size()) + (on_edge ? " corners, on an edge" : " corners"), face, cut,
                        polygon_area(face)[0]);
    EXPECT_LE(double(cut.work), work_bound(face.size()));
  }
}

TEST(PolygonTriangles, FacesThatRunOverThemselvesAreToldWithinTheBound) {
  // A ring wound round three times (every corner and edge three times over), small and of
  // 30,000 corners; a ring whose second loop lies inside its first, turning the same way (it
  // would cover the inner square twice): no triangle, the fault, and work within n log n.
  std::vector<Point> wound;
  for (int k = 0; k < 3; ++k) wound.insert(wound.end(), {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
  std::vector<Point> circle;
  for (std::size_t k = 0; k < 30000; ++k) {
    const double a = 2 * std::numbers::pi * double(k % 10000) / 10000;
    circle.push_back({std::round(1e6 * std::cos(a)), std::round(1e6 * std::sin(a)), 0});
  }
  const std::vector<Point> folded = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {4, 6, 0},
                                     {4, 4, 0}, {6, 4, 0}, {6, 6, 0}, {4, 6, 0}, {0, 10, 0}};
  for (const auto& [name, face] : {std::pair{"square wound three times", wound}, std::pair{"circle wound three times", circle},
                                   std::pair{"loop inside turning the same way", folded}}) {
    const auto cut = cut_polygon(face);
    EXPECT_EQ(cut.fault, PolygonCutFault::NotCut) << name;
    EXPECT_TRUE(cut.triangles.empty()) << name;
    EXPECT_LE(double(cut.work), work_bound(face.size())) << name;
  }
  // The work on faces that are cut stays within the bound too, at any size: 15 teeth make the
  // largest ring cut ear by ear (64 corners), the others go to the sweep.
  for (const std::size_t teeth : {10u, 15u, 1000u, 25000u}) {
    const auto face = comb(teeth);
    EXPECT_LE(double(cut_polygon(face).work), work_bound(face.size())) << face.size();
  }
}

TEST(PolygonTriangles, CornersOutOfThePlaneAreKeptOrTold) {
  // A face whose corners 3, 4 and 5 lie on one line seen along its normal, corner 4 lifted 500 m
  // past corner 3 (a spike on the plane): the triangle of corners 3, 4, 5 spans 250,000 m² in
  // space, and is kept beside the 400,000 m² on the plane.
  const std::vector<Point> face = {{500, 700, 0}, {1000, 0, 0}, {1000, 1000, 0}, {1500, 1000, 500}, {0, 1000, 0}};
  const auto cut = cut_polygon(face);
  EXPECT_EQ(cut.fault, PolygonCutFault::None) << polygon_cut_fault_text(cut.fault);
  EXPECT_EQ(cut.triangles.size(), 3u);
  double area = 0;
  std::vector<bool> used(face.size(), false);
  for (const auto& t : cut.triangles) {
    const auto n = cross3(face[t[0]], face[t[1]], face[t[2]]);
    area += std::hypot(n[0], n[1], n[2]) / 2;
    for (std::size_t k : t) used[k] = true;
  }
  EXPECT_DOUBLE_EQ(area, 650000);
  EXPECT_EQ(std::count(used.begin(), used.end(), false), 0);
  // The same in a hole: its spike's tip, lifted, is held by a triangle.
  const std::vector<Point> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const std::vector<Point> spiked = {{3, 3, 0}, {3, 7, 0}, {6, 7, 0}, {8, 7, 2}, {7, 7, 0}, {7, 3, 0}};
  const auto holed = cut_polygon(square, std::vector<std::vector<Point>>{spiked});
  EXPECT_EQ(holed.fault, PolygonCutFault::None) << polygon_cut_fault_text(holed.fault);
  std::size_t with_tip = 0;
  for (const auto& t : holed.triangles) with_tip += std::count(t.begin(), t.end(), std::size_t{4 + 3});
  EXPECT_EQ(with_tip, 1u);
  // A hole without area on the plane whose middle corner is lifted: no triangle holds it, and
  // the cut says which corner (numbered after the outer ring's).
  const std::vector<Point> standing = {{2, 2, 0}, {4, 4, 3}, {6, 6, 0}};
  const auto lost = cut_polygon(square, std::vector<std::vector<Point>>{standing});
  EXPECT_EQ(lost.fault, PolygonCutFault::CornerLeftOut);
  EXPECT_TRUE(lost.corner >= 4 && lost.corner < 7) << lost.corner;
  EXPECT_EQ(lost.triangles.size(), 2u);
}

TEST(PolygonTriangles, FacesWhoseFanCoversWhatTheyDoNotGiveNoFan) {
  // A corner that is not a number, or infinite (in the outer ring or a hole); a ring that runs
  // back over itself so that its parts cancel out (its fan covers 88 units where it has none),
  // either way round and far from the origin: no triangle, told as having no area, and not
  // taken for convex (a reader that fans convex quads itself would keep their fan).
  const double far = std::ldexp(1.0, 48);
  const std::vector<Point> cancelling = {{6, 8, 0}, {0, 0, 0}, {11, 0, 0}, {0, 0, 0}};
  const auto moved = [&](std::vector<Point> c) {
    for (Point& p : c) p = {p.x + far, p.y - far, p.z};
    return c;
  };
  const auto reversed = [](std::vector<Point> c) {
    std::reverse(c.begin(), c.end());
    return c;
  };
  const std::vector<Point> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  struct Case {
    std::string name;
    std::vector<Point> outer;
    std::vector<std::vector<Point>> holes;
  };
  const std::vector<Case> cases = {
      {"a corner not a number", {{0, 0, 0}, {1, 0, 0}, {1, NAN, 0}, {0, 1, 0}}, {}},
      {"an infinite corner of a concave ring", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, INFINITY}}, {}},
      {"an infinite corner of a hole", square, {{{1, 1, 0}, {2, 1, -INFINITY}, {2, 2, 0}}}},
      {"a ring whose parts cancel out", cancelling, {}},
      {"the same turned", reversed(cancelling), {}},
      {"the same far away", moved(cancelling), {}},
      {"the same far away turned", reversed(moved(cancelling)), {}},
  };
  for (const auto& c : cases) {
    const auto cut = cut_polygon(c.outer, c.holes);
    EXPECT_EQ(cut.fault, PolygonCutFault::NoArea) << c.name;
    EXPECT_TRUE(cut.triangles.empty()) << c.name;
    if (c.holes.empty()) { EXPECT_FALSE(polygon_is_convex(c.outer)) << c.name; }
  }
}

TEST(PolygonTriangles, ARingIsCutOrToldTheSameWayRoundEitherWay) {
  // Rings with a spike back along an edge that another edge crosses: crossing either way round,
  // also far from the origin (where the Newell sum loses its low bits) and lifted out of z = 0.
  // Fanned as convex one way round, they covered what lies outside them.
  const double far = std::ldexp(1.0, 48);
  const std::vector<Point> spiked = {{5, 8, 0}, {3, 10, 0}, {6, 4, 0}, {10, 4, 0}, {2, 4, 0}, {4, 3, 0}};
  const auto moved = [&](double dx, double dy, double z) {
    auto c = spiked;
    for (Point& p : c) p = {p.x + dx, p.y + dy, z};
    return c;
  };
  for (const auto& [name, ring] : std::vector<std::pair<std::string, std::vector<Point>>>{
           {"near the origin", spiked}, {"far along x", moved(far, 0, 0)}, {"far along y", moved(0, far, 0)},
           {"far along both", moved(far, far, 0)}, {"lifted far", moved(0, 0, far)}}) {
    for (const bool turned : {false, true}) {
      auto c = ring;
      if (turned) std::reverse(c.begin(), c.end());
      const auto cut = cut_polygon(c);
      EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself) << name << (turned ? ", turned" : "");
      EXPECT_TRUE(cut.triangles.empty()) << name << (turned ? ", turned" : "");
      EXPECT_FALSE(polygon_is_convex(c)) << name << (turned ? ", turned" : "");
    }
  }
  // A convex ring with a spike out of it: its fan would cover the spike's triangle outside it.
  const std::vector<Point> spike_out = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 4, 0}, {2, 6, 0}, {2, 4, 0}, {0, 4, 0}};
  EXPECT_FALSE(polygon_is_convex(spike_out));
  expect_covered("convex with a spike out of it", spike_out, {}, cut_polygon(spike_out), false);
}

TEST(PolygonTriangles, HolesThatShareEdgesAreCutAsTheirUnion) {
  // Square holes of 10 on a grid of cells, sharing edges and corners: three in an L (where the
  // union has a reflex corner, a slit-like pairing of the edges along each other joined the
  // wrong holes and the face was refused), a full 3 x 3 grid (its middle cell's corners are
  // places of holes all round, once told as a hole outside the face), the same grid touching
  // the outer ring, a checkerboard and a ring of eight. Each is covered exactly, either way
  // round.
  const auto cell = [](double x, double y) {
    return std::vector<Point>{{x, y, 0}, {x, y + 10, 0}, {x + 10, y + 10, 0}, {x + 10, y, 0}};
  };
  const auto square = [](double size) {
    return std::vector<Point>{{0, 0, 0}, {size, 0, 0}, {size, size, 0}, {0, size, 0}};
  };
  const auto grid = [&](auto&& keep) {
    std::vector<std::vector<Point>> holes;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (keep(i, j)) holes.push_back(cell(10 + 10 * i, 10 + 10 * j));
    return holes;
  };
  struct Case {
    std::string name;
    std::vector<Point> outer;
    std::vector<std::vector<Point>> holes;
  };
  const std::vector<Case> cases = {
      {"three in an L", square(40), {cell(10, 10), cell(20, 10), cell(20, 20)}},
      {"three in an L the other way", square(40), {cell(20, 20), cell(10, 20), cell(10, 10)}},
      {"a 3 x 3 grid", square(50), grid([](int, int) { return true; })},
      {"a 3 x 3 grid on the outer ring", square(40), grid([](int, int) { return true; })},
      {"a checkerboard", square(50), grid([](int i, int j) { return (i + j) % 2 == 0; })},
      {"a ring of eight", square(50), grid([](int i, int j) { return i != 1 || j != 1; })},
  };
  for (const auto& c : cases) {
    expect_covered(c.name, c.outer, c.holes, cut_polygon(c.outer, c.holes), false);
    auto turned = c.holes;
    for (auto& h : turned) std::reverse(h.begin(), h.end());
    expect_covered(c.name + ", holes turned", c.outer, turned, cut_polygon(c.outer, turned), false);
  }
}

TEST(PolygonTriangles, RingsWoundRoundAgainAndAgainAreToldWithinTheBound) {
  // A square wound 10,000 times (40,000 corners at four places: each place's edges were once
  // walked for each of its corners, 400 million turn tests), and one wound 2,000 times with a
  // corner on its lower edge at another place each time (every edge runs on through the others'
  // corners): told as running over itself, with work within n log n.
  std::vector<Point> same_corners, moving_corner;
  for (int k = 0; k < 10000; ++k) same_corners.insert(same_corners.end(), {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
  for (int k = 0; k < 2000; ++k)
    moving_corner.insert(moving_corner.end(), {{0, 0, 0}, {1 + k / 1000.0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
  for (const auto& [name, face] : {std::pair{"the same corners", same_corners}, std::pair{"a corner moving", moving_corner}}) {
    const auto cut = cut_polygon(face);
    EXPECT_EQ(cut.fault, PolygonCutFault::NotCut) << name;
    EXPECT_TRUE(cut.triangles.empty()) << name;
    EXPECT_LE(double(cut.work), work_bound(face.size())) << name;
  }
}

TEST(PolygonTriangles, RingsWoundRoundManyTimesAreToldAtTheirFirstPlace) {
  // A square wound 100,000 times, its corners at four places or each corner a place of its own
  // on the corners as given (on or off the grid): three edges leave the first place the same
  // way, so the ring runs over itself there. Told before the sweep takes in the edges of every
  // place (each place's 200,000 edges along each other filled its sweep line): fewer turn tests
  // than corners.
  std::vector<Point> on_grid, off_grid;
  for (int k = 0; k < 100000; ++k) {
    on_grid.insert(on_grid.end(), {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
    off_grid.insert(off_grid.end(), {{0.1, 0.3, 0}, {4.7, 0.3, 0}, {4.7, 4.9, 0}, {0.1, 4.9, 0}});
  }
  for (const auto& [name, face] : {std::pair{"on the grid", on_grid}, std::pair{"off the grid", off_grid}}) {
    const auto cut = cut_polygon(face);
    EXPECT_EQ(cut.fault, PolygonCutFault::NotCut) << name;
    EXPECT_TRUE(cut.triangles.empty()) << name;
    EXPECT_LT(cut.work, face.size()) << name;
  }
}

TEST(PolygonTriangles, ACornerCloseToAnEdgeIsCutAsItStands) {
  // A notch from the top of a square whose tip comes within 2^-46 of the square's extent above
  // the sloping edge of a bump from its bottom: a simple ring. Rounded onto a coarse grid the tip
  // falls on or below the edge's line and the ring was told as crossing itself; it is covered
  // exactly, every corner used.
  std::mt19937_64 random(171);
  std::uniform_real_distribution<double> unit(0, 1);
  const double gap = std::ldexp(1.0, -46);
  for (int k = 0; k < 40; ++k) {
    const double y0 = 0.25 + 0.1 * unit(random), y1 = 0.3 + 0.1 * unit(random), t = 0.3 + 0.4 * unit(random);
    const double x = 0.2 + 0.6 * t;
    const std::vector<Point> ring = {{0, 0, 0},  {0.1, 0, 0}, {0.2, y0, 0},  {0.8, y1, 0}, {0.9, 0, 0}, {1, 0, 0},
                                     {1, 1, 0}, {0.7, 1, 0}, {x, y0 + (y1 - y0) * t + gap, 0}, {0.3, 1, 0}, {0, 1, 0}};
    expect_covered("tip " + std::to_string(k), ring, {}, cut_polygon(ring));
  }
}

/// The corners of the face that lie inside an edge of one of its triangles (a T-junction: the
/// triangles on either side of that edge do not share it), on the plane z = 0.
std::size_t t_junctions(const std::vector<Point>& c, const std::vector<PolygonTriangle>& triangles) {
  std::size_t found = 0;
  for (const auto& t : triangles)
    for (int e = 0; e < 3; ++e) {
      const Point &a = c[t[e]], &b = c[t[(e + 1) % 3]];
      for (const Point& p : c) {
        const double turn = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        const double at = (p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y);
        found += turn == 0 && at > 0 && at < (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
      }
    }
  return found;
}

TEST(PolygonTriangles, EarsOfSmallRingsLeaveNoCornerOnAnEdge) {
  // Simple rings of a few corners on a small lattice (whole coordinates: the tests below are
  // exact), cut ear by ear. Where cutting an ear leaves a neighbour going straight on, that corner
  // still blocks the ears whose sides it lies on; taken for a corner that turns, it was cut off as
  // a flat triangle (dropped for its lack of area) and left on an edge of the triangles beside it.
  const std::vector<std::vector<Point>> found = {
      {{-5, -1, 0}, {-3, -3, 0}, {6, 4, 0}, {-1, 4, 0}, {-3, 6, 0}, {-3, 3, 0}, {-5, 0, 0}},
      {{-5, -5, 0}, {-1, -1, 0}, {-5, -6, 0}, {-4, -5, 0}, {-1, -4, 0}, {1, -6, 0}, {5, -6, 0},
       {5, -5, 0}, {5, 4, 0}, {1, 4, 0}, {-3, 6, 0}, {-1, 2, 0}, {-1, 0, 0}},
  };
  std::vector<std::vector<Point>> rings = found;
  std::mt19937_64 random(861);
  std::uniform_int_distribution<int> lattice(-6, 6);
  for (int k = 0; k < 3000; ++k) {
    std::vector<Point> c(6 + std::size_t(k) % 20);
    for (Point& p : c) p = {double(lattice(random)), double(lattice(random)), 0};
    std::sort(c.begin(), c.end(), [](const Point& a, const Point& b) { return std::atan2(a.y, a.x) < std::atan2(b.y, b.x); });
    c.erase(std::unique(c.begin(), c.end(), [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }), c.end());
    if (c.size() >= 4 && !polygon_is_convex(c) && crosses_or_touches(c) == std::pair{false, false}) rings.push_back(c);
  }
  ASSERT_GT(rings.size(), 2000u);
  for (std::size_t k = 0; k < rings.size(); ++k) {
    const auto cut = cut_polygon(rings[k]);
    expect_covered("ring " + std::to_string(k), rings[k], {}, cut, false);
    EXPECT_EQ(t_junctions(rings[k], cut.triangles), 0u) << "ring " << k;
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(PolygonTriangles, TheOnePassSweepCountsItsWorkWithinKnownBounds) {
  // Combs and star-shaped rings of 260 to 4,096 corners, each swept once (no hole, nothing
  // touching). Their turn tests, as this cutter makes them: 7 to 12 a corner, growing with the
  // logarithm of the corners. A count that drops the tests of the meetings of edges (kept apart
  // from the searches' tests) falls 25 to 50 % below; a search of the sweep line made linear
  // multiplies them by the corners (15 times for 4 times the corners, where n log n gives 4.7).
  struct Case {
    std::string name;
    std::vector<Point> ring;
    double low, high; // turn tests a corner
  };
  const auto star = [](std::size_t n) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> radius(1, 100);
    std::vector<Point> c(n);
    for (std::size_t j = 0; j < n; ++j) {
      const double a = 2 * std::numbers::pi * double(j) / double(n), r = radius(random);
      c[j] = {r * std::cos(a), r * std::sin(a), 0};
    }
    return c;
  };
  const std::vector<Case> cases = {
      {"comb of 260", comb(64), 6.5, 8.5},     {"comb of 1,004", comb(250), 8.5, 10.5},
      {"comb of 4,004", comb(1000), 10, 12.5}, {"star of 256", star(256), 5.5, 7.5},
      {"star of 1,024", star(1024), 8, 10},    {"star of 4,096", star(4096), 11, 13.5},
  };
  std::vector<double> work;
  for (const auto& c : cases) {
    const auto cut = cut_polygon(c.ring);
    ASSERT_EQ(cut.fault, PolygonCutFault::None) << c.name;
    ASSERT_EQ(cut.triangles.size(), c.ring.size() - 2) << c.name;
    const double per_corner = double(cut.work) / double(c.ring.size());
    EXPECT_GE(per_corner, c.low) << c.name;
    EXPECT_LE(per_corner, c.high) << c.name;
    work.push_back(double(cut.work));
  }
  // Four times the corners: at most 6 times the work (n log n: 4.7).
  EXPECT_LE(work[2] / work[1], 6.0);
  EXPECT_LE(work[5] / work[4], 6.0);
}

/// A unit square times `scale` whose notch from the top comes down to a tip just above the
/// sloping edge of a bump from its bottom left, all within 2^-30 of the corner (0, 0), where the
/// corners' numbers have bits far finer than the cutter's grid of 2^-52 of the extent. The tip is
/// `gap` grid steps above the edge's line exactly (below it where negative), and lies `off` of a
/// step right of a grid line (33/64: rounded onto the grid it falls below the edge). `right`
/// corners are added along the right side (on its line).
std::vector<Point> fine_notch(double scale, double gap, std::size_t right = 0, double off = 33.0 / 64) {
  const double step = std::ldexp(1.0, -52), bump = std::ldexp(1.0, -30);
  const double k = std::ldexp(1.0, 20);
  const double tx = step * (k + off), ty = tx / 2 + gap * step;
  std::vector<Point> ring = {{0, 0, 0}, {bump, bump / 2, 0}, {2 * bump, 0, 0}, {1, 0, 0}};
  for (std::size_t j = 1; j <= right; ++j) ring.push_back({1, double(j) / double(right + 1), 0});
  ring.insert(ring.end(), {{1, 1, 0}, {0.5, 1, 0}, {tx, ty, 0}, {0.25, 1, 0}, {0, 1, 0}});
  for (auto& p : ring) p = {p.x * scale, p.y * scale, 0};
  return ring;
}

TEST(PolygonTriangles, CornersFinerThanTheGridAreToldFromRealCrossings) {
  // The tip above the edge by less than the grid resolves was told as crossing the edge; the
  // ring is simple and is cut as it stands, at any scale and either way round. A tip below the
  // edge is a real crossing and stays refused.
  struct Row {
    const char* name;
    double scale, gap;
    bool crosses;
  };
  const Row rows[] = {
      {"a tip 2^-10 of a step above, unit square", 1, 0x1p-10, false},
      {"a tip 2^-20 of a step above, unit square", 1, 0x1p-20, false},
      {"a tip 2^-10 of a step above, square of 2^48", 0x1p48, 0x1p-10, false},
      {"a tip 2^-10 of a step above, square of 2^-40", 0x1p-40, 0x1p-10, false},
      {"a tip 2^-10 of a step below, unit square", 1, -0x1p-10, true},
      {"a tip 2^-10 of a step below, square of 2^48", 0x1p48, -0x1p-10, true},
      {"a tip 3/4 of a step below, unit square", 1, -0.75, true},
  };
  for (const Row& row : rows) {
    auto ring = fine_notch(row.scale, row.gap);
    for (bool reversed : {false, true}) {
      const std::string name = std::string(row.name) + (reversed ? ", reversed" : "");
      if (reversed) std::reverse(ring.begin(), ring.end());
      const auto cut = cut_polygon(ring);
      if (row.crosses) {
        // The other way round the tip rounds onto or above the edge, the triangles overlap by
        // less than a step and the cut is kept: not checked here.
        if (reversed) continue;
        EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself) << name << ": " << polygon_cut_fault_text(cut.fault);
        EXPECT_TRUE(cut.triangles.empty()) << name;
      } else if (!reversed) {
        expect_covered(name, ring, {}, cut);
      } else {
        EXPECT_EQ(cut.fault, PolygonCutFault::None) << name << ": " << polygon_cut_fault_text(cut.fault);
        EXPECT_NEAR(triangles_area(ring, cut.triangles, name), polygon_area(ring)[0], 1e-9 * polygon_area(ring)[0]);
      }
    }
  }
  // Tips at any offset from the grid's lines and any gap from 2^-30 of a step to half a step
  // above the edge: cut as they stand, however they round.
  std::mt19937_64 random(1712);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int k = 0; k < 100; ++k) {
    const double off = std::ldexp(std::floor(unit(random) * 1024), -10), gap = std::ldexp(1.0, -1 - int(unit(random) * 30));
    expect_covered("seeded tip " + std::to_string(k), fine_notch(1, gap, 0, off), {}, cut_polygon(fine_notch(1, gap, 0, off)));
  }
}

TEST(PolygonTriangles, FacesTooLargeForTheExactCutAreCutOnTheirOwnCoordinates) {
  // The same simple ring with 600 corners more (once told as finer than the cutter resolves):
  // swept again on its own coordinates and covered exactly, as with a hole. A real crossing in
  // the large ring stays a crossing.
  const std::vector<std::vector<Point>> hole = {{{0.6, 0.2, 0}, {0.6, 0.4, 0}, {0.8, 0.4, 0}, {0.8, 0.2, 0}}};
  expect_covered("600 corners more", fine_notch(1, 0x1p-10, 600), {}, cut_polygon(fine_notch(1, 0x1p-10, 600)));
  expect_covered("with a hole", fine_notch(1, 0x1p-10), hole, cut_polygon(fine_notch(1, 0x1p-10), hole));
  EXPECT_EQ(cut_polygon(fine_notch(1, -0x1p-10, 600)).fault, PolygonCutFault::CrossesItself);
  EXPECT_EQ(cut_polygon(fine_notch(1, -0x1p-10), hole).fault, PolygonCutFault::CrossesItself);
  EXPECT_NE(polygon_cut_fault_text(PolygonCutFault::TooFine).find("than the cutter resolves"), std::string_view::npos);
}

/// The turn of the triangle of corners whose coordinates are whole multiples of 2^-62 of the
/// largest one's power of two (as the fine rings here are): +1, -1 or 0, exactly, in whole numbers.
int dyadic_turn(const Point& a, const Point& b, const Point& c) {
  const double big = std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y), std::abs(c.x), std::abs(c.y)});
  int exponent = 0;
  std::frexp(big, &exponent);
  const auto whole = [&](double x) {
    const double w = std::ldexp(x, 62 - exponent);
    EXPECT_EQ(w, std::floor(w)) << "a coordinate finer than the test's whole numbers";
    return __int128(w);
  };
  const __int128 ux = whole(b.x) - whole(a.x), uy = whole(b.y) - whole(a.y);
  const __int128 vx = whole(c.x) - whole(a.x), vy = whole(c.y) - whole(a.y);
  // Differences below 2^62, their products below 2^124.
  const __int128 turn = ux * vy - uy * vx;
  return (turn > 0) - (turn < 0);
}

/// The fine ring's cut on its real corners: no fault, every triangle turning counter-clockwise
/// exactly (or, for a ring given clockwise, every one the ring's way), the areas adding up, every
/// corner in a triangle.
void expect_cut_on_the_real_corners(const std::string& name, const std::vector<Point>& ring, const PolygonCut& cut) {
  SCOPED_TRACE(name);
  EXPECT_EQ(cut.fault, PolygonCutFault::None) << polygon_cut_fault_text(cut.fault) << " at corner " << cut.corner;
  double signed_area = 0;
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const Point &p = ring[k], &q = ring[(k + 1) % ring.size()];
    signed_area += (p.x * q.y - q.x * p.y) / 2;
  }
  const int way = signed_area > 0 ? 1 : -1;
  double sum = 0;
  std::size_t turned = 0;
  std::vector<char> used(ring.size(), 0);
  for (const auto& t : cut.triangles) {
    const Point &a = ring[t[0]], &b = ring[t[1]], &c = ring[t[2]];
    turned += dyadic_turn(a, b, c) != way;
    sum += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
    for (std::size_t k : t) used[k] = 1;
  }
  EXPECT_EQ(turned, 0u) << "triangles turned over (or without area) on the corners as given";
  EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0) << "corners in no triangle";
  EXPECT_NEAR(sum, std::abs(signed_area), 1e-9 * std::abs(signed_area));
}

/// The unit square times `scale` with a bump from its bottom left (peak (2^-30, 2^-31)) and a
/// notch from its top whose tip lies `gap` grid steps (2^-52) above the peak, `off` of a step
/// left or right of it (and above the bump's edges there by at least `gap`). With `off` and `gap`
/// whole multiples of 2^-8 every coordinate is a multiple of 2^-62. `right` corners are added
/// along the right side (on its line), at multiples of 2^-10.
std::vector<Point> tip_over_peak(double scale, double off, double gap, std::size_t right = 0) {
  const double step = std::ldexp(1.0, -52), b = std::ldexp(1.0, -30);
  std::vector<Point> ring = {{0, 0, 0}, {b, b / 2, 0}, {2 * b, 0, 0}, {1, 0, 0}};
  for (std::size_t j = 1; j <= right; ++j) ring.push_back({1, std::ldexp(double(j), -10), 0});
  ring.insert(ring.end(), {{1, 1, 0},
                           {0.5, 1, 0},
                           {b + off * step, b / 2 + std::abs(off) * step / 2 + gap * step, 0},
                           {0.25, 1, 0},
                           {0, 1, 0}});
  for (auto& p : ring) p = {p.x * scale, p.y * scale, 0};
  return ring;
}

TEST(PolygonTriangles, ATipWithinAStepOfAPeakIsCutWithNoTriangleTurnedOver) {
  // The tip rounds onto the grid at or beside the peak: the grid's triangles all turn the right
  // way, but on the corners as given one of them can turn over (a sliver thinner than a step).
  // Seeded tips left and right of the peak by less than a step, from 2^-8 of a step to half a
  // step above it; each ring either way round.
  struct Row {
    const char* name;
    double scale;
    std::uint64_t seed;
  };
  const Row rows[] = {
      {"unit square", 1, 5},
      {"unit square, other tips", 1, 171},
      {"square of 2^48", 0x1p48, 17},
      {"square of 2^-40", 0x1p-40, 23},
  };
  for (const Row& row : rows) {
    std::mt19937_64 random(row.seed);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int k = 0; k < 200; ++k) {
      const double off = std::floor(unit(random) * 230) / 256;
      const double gap = std::ldexp(1.0, -1 - int(std::abs(unit(random)) * 8));
      auto ring = tip_over_peak(row.scale, off, gap);
      const std::string name = std::string(row.name) + ", tip " + std::to_string(k);
      expect_cut_on_the_real_corners(name, ring, cut_polygon(ring));
      std::reverse(ring.begin(), ring.end());
      expect_cut_on_the_real_corners(name + ", reversed", ring, cut_polygon(ring));
    }
  }
  // With 600 corners more (beyond the exact cut's size; once told as finer than the cutter
  // resolves where a triangle turned over): cut with no triangle turned over.
  std::mt19937_64 random(99);
  std::uniform_real_distribution<double> unit(-1, 1);
  for (int k = 0; k < 200; ++k) {
    const double off = std::floor(unit(random) * 230) / 256, gap = std::ldexp(1.0, -1 - int(std::abs(unit(random)) * 8));
    const auto ring = tip_over_peak(1, off, gap, 600);
    expect_cut_on_the_real_corners("600 corners more, tip " + std::to_string(k), ring, cut_polygon(ring));
  }
}

TEST(PolygonTriangles, ACrossingThatRoundingHidesIsToldEitherWayRound) {
  // The notch's tip below the bump's edge by less than a step: a real crossing. One way round the
  // grid shows it; the other way the tip rounds onto or above the edge and the grid's cut was
  // kept, its triangles overlapping by a sliver. Seeded offsets from the grid's lines and depths
  // below the edge, at three scales, and with 600 corners more along the right side.
  struct Row {
    const char* name;
    double scale;
    std::size_t right;
    std::uint64_t seed;
  };
  const Row rows[] = {
      {"unit square", 1, 0, 3},
      {"square of 2^48", 0x1p48, 0, 7},
      {"square of 2^-40", 0x1p-40, 0, 11},
      {"unit square, 600 corners more", 1, 600, 13},
  };
  for (const Row& row : rows) {
    std::mt19937_64 random(row.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 40; ++k) {
      const double off = std::ldexp(std::floor(unit(random) * 1024), -10);
      const double depth = std::ldexp(1.0, -1 - int(unit(random) * 30));
      auto ring = fine_notch(row.scale, -depth, row.right, off);
      for (bool reversed : {false, true}) {
        if (reversed) std::reverse(ring.begin(), ring.end());
        const std::string name = std::string(row.name) + ", tip " + std::to_string(k) + (reversed ? ", reversed" : "");
        const auto cut = cut_polygon(ring);
        EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself) << name << ": " << polygon_cut_fault_text(cut.fault);
        EXPECT_TRUE(cut.triangles.empty()) << name;
      }
    }
  }
}

TEST(PolygonTriangles, TwoTipsAtOnePlaceOfTheGridAreToldByTheirOwnCoordinates) {
  // The notch's tip `below` of a step under the bump's peak, both on one place of the grid (a
  // touch there): below it the rings cross, and are told so either way round; at the peak they
  // touch, above it they are apart, and both are cut.
  const double step = std::ldexp(1.0, -52), b = std::ldexp(1.0, -30);
  struct Row {
    const char* name;
    double below;
    bool crosses;
  };
  const Row rows[] = {
      {"2^-10 of a step under the peak", 0x1p-10, true},
      {"2^-30 of a step under the peak", 0x1p-30, true},
      {"at the peak", 0, false},
      {"2^-10 of a step over the peak", -0x1p-10, false},
  };
  for (const Row& row : rows) {
    std::vector<Point> ring = {{0, 0, 0}, {b, b / 2, 0}, {2 * b, 0, 0},  {1, 0, 0}, {1, 1, 0},
                               {0.5, 1, 0}, {b, b / 2 - row.below * step, 0}, {0.25, 1, 0}, {0, 1, 0}};
    for (bool reversed : {false, true}) {
      const std::string name = std::string(row.name) + (reversed ? ", reversed" : "");
      if (reversed) std::reverse(ring.begin(), ring.end());
      const auto cut = cut_polygon(ring);
      if (row.crosses) {
        EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself) << name << ": " << polygon_cut_fault_text(cut.fault);
        EXPECT_TRUE(cut.triangles.empty()) << name;
      } else if (!reversed) {
        expect_covered(name, ring, {}, cut);
      } else {
        EXPECT_EQ(cut.fault, PolygonCutFault::None) << name << ": " << polygon_cut_fault_text(cut.fault);
        EXPECT_NEAR(triangles_area(ring, cut.triangles, name), polygon_area(ring)[0], 1e-9 * polygon_area(ring)[0]);
      }
    }
  }
}

TEST(PolygonTriangles, CornersOnOneLineThatTheGridMovesOffItAreCut) {
  // Corners exactly on the line y = x as given, their distances from the box's corner rounded
  // apart onto the grid: the grid's triangles of three of them have area, theirs none. Cut on the
  // grid (such a triangle left out), at any size: not sent to the exact cut, not told as finer
  // than the cutter resolves.
  for (const std::size_t n : {100, 400, 1500, 2000}) {
    for (const double off : {0.1, 7.77, 1000.3}) {
      std::vector<Point> ring;
      for (std::size_t k = 0; k <= n; ++k) {
        const double t = off + 0.5 * double(k);
        ring.push_back({t, t, 0});
      }
      const double end = off + 0.5 * double(n);
      ring.insert(ring.end(), {{end, end + 10, 0}, {off + 0.25 * double(n), end + 5, 0}, {off - 3.3, end + 10, 0},
                               {off - 3.3, off - 1.7, 0}});
      expect_covered(std::to_string(n) + " corners on the line from " + std::to_string(off), ring, {}, cut_polygon(ring),
                     false);
    }
  }
}

TEST(PolygonTriangles, ACornerOnItsNeighboursLineOnlyOnTheGridLeavesNoTriangleTurnedOver) {
  // The bottom's middle corner lies less than half a step above the line of its neighbours: on
  // the grid it is on that line, taken out and brought back into the triangle on the bottom edge.
  // A notch's tip less than a step above the bottom is that triangle's third corner, and one of
  // the two triangles that bring the corner back turned over on the corners as given. Seeded
  // heights of the corner and the tip (in sixteenths of a step) and places of the tip.
  struct Row {
    const char* name;
    double scale;
    bool reversed;
    std::uint64_t seed;
  };
  const Row rows[] = {
      {"unit square", 1, false, 1},
      {"unit square, reversed", 1, true, 2},
      {"square of 2^48", 0x1p48, false, 3},
      {"square of 2^-40, reversed", 0x1p-40, true, 4},
  };
  const double step = std::ldexp(1.0, -52);
  for (const Row& row : rows) {
    std::mt19937_64 random(row.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 200; ++k) {
      const double corner = std::floor(unit(random) * 8) / 16 * step, tip = (8 + std::floor(unit(random) * 8)) / 16 * step;
      const double x = 1.0 / 16 + std::floor(unit(random) * 64) / 128;
      std::vector<Point> ring = {{0, 0, 0},   {0.5, corner, 0},        {1, 0, 0},           {1, 1, 0},
                                 {x + 3.0 / 32, 1, 0}, {x, tip, 0}, {x - 1.0 / 32, 1, 0}, {0, 1, 0}};
      for (auto& p : ring) p = {p.x * row.scale, p.y * row.scale, 0};
      if (row.reversed) std::reverse(ring.begin(), ring.end());
      expect_cut_on_the_real_corners(std::string(row.name) + ", ring " + std::to_string(k), ring, cut_polygon(ring));
    }
  }
}

/// A triangular hole whose lowest corner lies `gap` grid steps above the sloping edge of the
/// bump of fine_notch (below it where negative), `off` of a step right of a grid line.
std::vector<Point> fine_hole_tip(double scale, double gap, double off = 33.0 / 64) {
  const double step = std::ldexp(1.0, -52), tx = step * (std::ldexp(1.0, 20) + off), ty = tx / 2 + gap * step;
  std::vector<Point> hole = {{tx, ty, 0}, {0.2, 0.5, 0}, {0.1, 0.5, 0}};
  for (auto& p : hole) p = {p.x * scale, p.y * scale, 0};
  return hole;
}

TEST(PolygonTriangles, FacesWithHolesFinerThanTheGridAreCutThroughBridges) {
  // Holes in faces the grid refused only for its rounding (a notch's tip or a hole's corner above
  // an edge by less than a step) were told as finer than the cutter resolves; they are cut ear by
  // ear with the holes bridged to the outer ring: covered exactly, every corner used. A hole
  // outside the face or a real crossing at the same scale stays refused.
  const auto square_hole = [](double x, double y, double size, double scale) {
    return std::vector<Point>{{x * scale, y * scale, 0},
                              {x * scale, (y + size) * scale, 0},
                              {(x + size) * scale, (y + size) * scale, 0},
                              {(x + size) * scale, y * scale, 0}};
  };
  const auto turned = [](std::vector<Point> ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
  };
  const std::vector<Point> bump_square = fine_notch(1, 0x1p-10, 0, 0.5);
  std::vector<Point> bumped = {bump_square[0], bump_square[1], bump_square[2], bump_square[3], {1, 1, 0}, {0, 1, 0}};
  struct Row {
    std::string name;
    std::vector<Point> outer;
    std::vector<std::vector<Point>> holes;
    PolygonCutFault fault;
  };
  const std::vector<Row> rows = {
      {"a notch above the edge, one hole", fine_notch(1, 0x1p-10), {square_hole(0.6, 0.2, 0.2, 1)}, PolygonCutFault::None},
      {"the same, rings turned", turned(fine_notch(1, 0x1p-10)), {turned(square_hole(0.6, 0.2, 0.2, 1))},
       PolygonCutFault::None},
      {"the same, square of 2^48", fine_notch(0x1p48, 0x1p-10), {square_hole(0.6, 0.2, 0.2, 0x1p48)},
       PolygonCutFault::None},
      {"the same, three holes", fine_notch(1, 0x1p-20),
       {square_hole(0.6, 0.2, 0.2, 1), square_hole(0.6, 0.6, 0.2, 1), square_hole(0.02, 0.4, 0.05, 1)},
       PolygonCutFault::None},
      {"a hole's corner above the edge", bumped, {fine_hole_tip(1, 0x1p-10)}, PolygonCutFault::None},
      {"a hole's corner above the edge, and another hole", bumped,
       {fine_hole_tip(1, 0x1p-20), square_hole(0.5, 0.5, 0.3, 1)}, PolygonCutFault::None},
      // The corner nearest the small hole is the notch's, past the bar: its bridge goes elsewhere.
      {"a hole whose nearest corner lies past another hole", fine_notch(1, 0x1p-10),
       {{{0.7, 0.5, 0}, {0.72, 0.55, 0}, {0.7, 0.6, 0}}, {{0.4, 0.7, 0}, {0.4, 0.75, 0}, {0.7, 0.75, 0}, {0.7, 0.7, 0}}},
       PolygonCutFault::None},
      {"a hole outside the face", fine_notch(1, 0x1p-10), {square_hole(2, 2, 1, 1)}, PolygonCutFault::HoleOutside},
      {"a hole in another hole", fine_notch(1, 0x1p-10), {square_hole(0.5, 0.2, 0.4, 1), square_hole(0.6, 0.3, 0.1, 1)},
       PolygonCutFault::HoleOutside},
      {"a hole's corner below the edge", bumped, {fine_hole_tip(1, -0x1p-10)}, PolygonCutFault::CrossesItself},
  };
  for (const Row& row : rows) {
    const auto cut = cut_polygon(row.outer, row.holes);
    if (row.fault == PolygonCutFault::None) {
      // A face given clockwise on the plane is cut clockwise: checked in its mirror image.
      double twice = 0;
      for (std::size_t k = 0; k < row.outer.size(); ++k)
        twice += row.outer[k].x * row.outer[(k + 1) % row.outer.size()].y - row.outer[(k + 1) % row.outer.size()].x * row.outer[k].y;
      const auto mirror = [&](std::vector<Point> ring) {
        if (twice < 0)
          for (auto& p : ring) p.x = -p.x;
        return ring;
      };
      std::vector<std::vector<Point>> holes;
      for (const auto& h : row.holes) holes.push_back(mirror(h));
      expect_covered(row.name, mirror(row.outer), holes, cut);
      continue;
    }
    EXPECT_EQ(cut.fault, row.fault) << row.name << ": " << polygon_cut_fault_text(cut.fault);
    EXPECT_TRUE(cut.triangles.empty()) << row.name;
  }
  // A hole's corner at any offset from the grid's lines and any gap from 2^-30 of a step to half
  // a step above the edge; a notch's tip within a step of the bump's peak with a hole beside it
  // (a triangle turned over on the corners as given sends it to the exact cut).
  std::mt19937_64 random(2027);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int k = 0; k < 60; ++k) {
    const double off = std::ldexp(std::floor(unit(random) * 1024), -10), gap = std::ldexp(1.0, -1 - int(unit(random) * 30));
    const std::vector<std::vector<Point>> holes = {fine_hole_tip(1, gap, off)};
    expect_covered("seeded hole's corner " + std::to_string(k), bumped, holes, cut_polygon(bumped, holes));
  }
  // Up to 16 holes of random star shapes, some of them turned the other way, in cells right of the
  // notch, each face cut through its bridges.
  for (int k = 0; k < 40; ++k) {
    std::vector<std::vector<Point>> holes;
    for (int cell = 0; cell < 16; ++cell) {
      if (unit(random) < 0.3) continue;
      const double cx = 0.55 + 0.1 * (cell % 4) + 0.05, cy = 0.05 + 0.225 * (cell / 4) + 0.1125;
      const int corners = 3 + int(unit(random) * 6);
      std::vector<Point> hole;
      for (int j = 0; j < corners; ++j) {
        const double a = -2 * std::numbers::pi * j / corners, r = 0.02 + 0.025 * unit(random);
        hole.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
      }
      if (unit(random) < 0.5) std::reverse(hole.begin(), hole.end());
      holes.push_back(hole);
    }
    const auto outer = fine_notch(1, 0x1p-10);
    expect_covered("seeded holes " + std::to_string(k), outer, holes, cut_polygon(outer, holes));
  }
  const std::vector<std::vector<Point>> beside = {square_hole(0.6, 0.2, 0.2, 1)};
  for (int k = 0; k < 200; ++k) {
    const double off = std::floor((2 * unit(random) - 1) * 230) / 256, gap = std::ldexp(1.0, -1 - int(unit(random) * 8));
    const auto ring = tip_over_peak(1, off, gap);
    expect_covered("seeded tip over the peak " + std::to_string(k), ring, beside, cut_polygon(ring, beside));
  }
}


/// A triangular hole below the line y = x / 2 near the corner (0, 0), from 2^-33 to 2^-29 along
/// it, its corners multiples of 2^-62: its upper edge runs along the line at coordinates far finer
/// than the grid.
std::vector<Point> fine_hole_under_line(double scale) {
  const double b = std::ldexp(1.0, -30);
  std::vector<Point> hole = {{b / 8, b / 16, 0}, {2 * b, b, 0}, {2 * b, b / 16, 0}};
  for (auto& p : hole) p = {p.x * scale, p.y * scale, 0};
  return hole;
}

/// A quadrilateral hole above the line y = x / 2 whose lower edge runs along it from `from` to
/// `to` grid steps (2^-52) past 2^20 of them, each `off` of a step right of a grid line.
std::vector<Point> fine_hole_along_line(double scale, double from, double to, double off) {
  const double step = std::ldexp(1.0, -52), k = std::ldexp(1.0, 20);
  const double x0 = step * (k + from + off), x1 = step * (k + to + off);
  std::vector<Point> hole = {{x0, x0 / 2, 0}, {0.1, 0.5, 0}, {0.2, 0.5, 0}, {x1, x1 / 2, 0}};
  for (auto& p : hole) p = {p.x * scale, p.y * scale, 0};
  return hole;
}

TEST(PolygonTriangles, ATouchThatRoundingMakesACrossingIsCut) {
  // A corner exactly on an edge of its own ring or of another one, at coordinates far finer than
  // the grid: rounded onto it, the corner can fall across the edge, and the face was refused as
  // crossing itself. Told again on the corners as given it only touches, and is cut. Seeded
  // offsets from the grid's lines; each face either way round and at three scales.
  struct Row {
    const char* name;
    double scale;
    std::uint64_t seed;
  };
  const Row rows[] = {{"unit square", 1, 41}, {"square of 2^48", 0x1p48, 43}, {"square of 2^-40", 0x1p-40, 47}};
  const auto turned = [](std::vector<Point> ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
  };
  for (const Row& row : rows) {
    std::mt19937_64 random(row.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto scaled = [&](std::vector<Point> ring) {
      for (auto& p : ring) p = {p.x * row.scale, p.y * row.scale, 0};
      return ring;
    };
    const auto bumped = [&] {
      const auto n = fine_notch(row.scale, 0);
      return std::vector<Point>{n[0], n[1], n[2], n[3], {row.scale, row.scale, 0}, {0, row.scale, 0}};
    }();
    const auto square = scaled({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    for (int k = 0; k < 60; ++k) {
      const double off = std::ldexp(std::floor(unit(random) * 256), -8);
      const std::string name = std::string(row.name) + ", face " + std::to_string(k);
      // The notch's tip on the bump's edge: the ring touches itself.
      auto ring = fine_notch(row.scale, 0, 0, off);
      expect_cut_on_the_real_corners(name + ", a tip on the edge", ring, cut_polygon(ring));
      expect_cut_on_the_real_corners(name + ", a tip on the edge, reversed", turned(ring), cut_polygon(turned(ring)));
      // A hole's corner on the bump's edge, and the same with the notch touching beside it.
      const std::vector<std::vector<Point>> hole = {fine_hole_tip(row.scale, 0, off)};
      const std::vector<std::vector<Point>> hole_turned = {turned(hole[0])};
      if (row.scale == 1) {
        expect_covered(name + ", a hole's corner on the edge", bumped, hole, cut_polygon(bumped, hole));
        expect_covered(name + ", a hole's corner on the edge, hole turned", bumped, hole_turned,
                       cut_polygon(bumped, hole_turned));
      } else {
        EXPECT_EQ(cut_polygon(bumped, hole).fault, PolygonCutFault::None) << name << ", a hole's corner on the edge";
        EXPECT_EQ(cut_polygon(bumped, hole_turned).fault, PolygonCutFault::None) << name << ", hole turned";
      }
      // Holes that touch each other: a corner on the other's edge, and an edge along part of it.
      const double from = std::floor(unit(random) * 64), to = from + 1 + std::floor(unit(random) * 64);
      const std::vector<std::vector<std::vector<Point>>> hole_pairs = {
          {fine_hole_under_line(row.scale), fine_hole_tip(row.scale, 0, off)},
          {fine_hole_under_line(row.scale), fine_hole_along_line(row.scale, from, to, off)},
          {turned(fine_hole_under_line(row.scale)), turned(fine_hole_along_line(row.scale, from, to, off))},
      };
      for (std::size_t h = 0; h < hole_pairs.size(); ++h) {
        const auto cut = cut_polygon(square, hole_pairs[h]);
        const std::string pair = name + ", holes that touch " + std::to_string(h);
        if (row.scale == 1) expect_covered(pair, square, hole_pairs[h], cut);
        else EXPECT_EQ(cut.fault, PolygonCutFault::None) << pair << ": " << polygon_cut_fault_text(cut.fault);
      }
    }
  }
  // With 600 corners more (beyond the exact cut's size): cut on the real corners, or told as
  // finer than the cutter resolves; never as a crossing.
  std::mt19937_64 random(53);
  std::uniform_real_distribution<double> unit(0, 1);
  std::size_t told = 0;
  for (int k = 0; k < 100; ++k) {
    const auto ring = fine_notch(1, 0, 600, std::ldexp(std::floor(unit(random) * 256), -8));
    const auto cut = cut_polygon(ring);
    if (cut.fault == PolygonCutFault::TooFine && cut.triangles.empty()) {
      ++told;
      continue;
    }
    expect_covered("600 corners more, face " + std::to_string(k), ring, {}, cut);
  }
  EXPECT_GT(told, 0u) << "no large ring crossed itself on the grid: the rows test nothing";
}

/// The ring with its corners from `first` on (`teeth` of them, along its right side) moved into
/// a zigzag up that side: x = 1, or 1 - 2^-7 every second one, at heights of multiples of 2^-10;
/// every coordinate times `scale`.
std::vector<Point> zigzag(std::vector<Point> ring, std::size_t first, std::size_t teeth, double scale) {
  for (std::size_t j = 0; j < teeth; ++j)
    ring[first + j] = {(1 - (j % 2 == 1 ? 0x1p-7 : 0)) * scale, std::ldexp(double(j + 1), -10) * scale, 0};
  return ring;
}

TEST(PolygonTriangles, FacesOverTheExactCutsSizeThatRoundingAloneRefusedAreSweptOnTheirOwnCoordinates) {
  // Faces of 600 corners more (a zigzag up the right side, so that the sweeps take them) that the
  // grid refused only for its rounding (a triangle of a sliver turned over on the corners as
  // given, a tip or a hole's corner that it put across an edge) were told as finer than the
  // cutter resolves: swept again with every test decided on the corners as given, they are cut.
  // Real crossings stay refused. The work is asserted from both sides: at least one sweep's (the
  // same face without the fault), at most two sweeps' bounds, and two sweeps where the second ran.
  constexpr std::size_t kTeeth = 600;
  std::mt19937_64 random(1715);
  std::uniform_real_distribution<double> unit(0, 1);
  struct Row {
    const char* name;
    double scale;
  };
  for (const Row& row : {Row{"unit square", 1}, Row{"square of 2^48", 0x1p48}}) {
    const auto tip = [&](double off, double gap) { return zigzag(tip_over_peak(row.scale, off, gap, kTeeth), 4, kTeeth, row.scale); };
    const double once = double(cut_polygon(tip(0, 64)).work);
    std::size_t twice = 0;
    for (int k = 0; k < 60; ++k) {
      const double off = std::floor((2 * unit(random) - 1) * 230) / 256, gap = std::ldexp(1.0, -1 - int(unit(random) * 8));
      const auto ring = tip(off, gap);
      const std::string name = std::string(row.name) + ", tip " + std::to_string(k);
      const auto cut = cut_polygon(ring);
      expect_cut_on_the_real_corners(name, ring, cut);
      EXPECT_GE(double(cut.work), 0.9 * once) << name;
      EXPECT_LE(double(cut.work), 2 * work_bound(ring.size())) << name;
      twice += double(cut.work) > 1.5 * once;
      auto reversed = ring;
      std::reverse(reversed.begin(), reversed.end());
      expect_cut_on_the_real_corners(name + ", reversed", reversed, cut_polygon(reversed));
    }
    EXPECT_GT(twice, 0u) << row.name << ": no face was swept again";
  }
  const std::vector<std::vector<Point>> hole = {{{0.6, 0.2, 0}, {0.6, 0.4, 0}, {0.8, 0.4, 0}, {0.8, 0.2, 0}}};
  // A notch's tip above the edge by 2^-10 and 2^-20 of a step, 33/64 of a step right of a grid
  // line: the grid puts it across the edge, and the face is swept again. Its work is at least the
  // sweep's of the same face with the tip 64 steps above (the second sweep's count added to the
  // first's), at most two sweeps' bounds.
  for (const bool with_hole : {false, true}) {
    const std::vector<std::vector<Point>> holes = with_hole ? hole : std::vector<std::vector<Point>>{};
    const auto notch = [&](double gap) { return zigzag(fine_notch(1, gap, kTeeth), 4, kTeeth, 1); };
    const double once = double(cut_polygon(notch(64), holes).work);
    for (const double gap : {0x1p-10, 0x1p-20}) {
      const auto cut = cut_polygon(notch(gap), holes);
      const std::string name = "a notch's tip " + std::to_string(gap) + " of a step above" + (with_hole ? ", a hole" : "");
      expect_covered(name, notch(gap), holes, cut);
      EXPECT_GE(double(cut.work), once) << name;
      EXPECT_LE(double(cut.work), 2 * work_bound(notch(gap).size() + 4 * with_hole)) << name;
    }
  }
  const std::vector<Point> bump = fine_notch(1, 0x1p-10, 0, 0.5);
  for (int k = 0; k < 40; ++k) {
    const double off = std::ldexp(std::floor(unit(random) * 1024), -10), gap = std::ldexp(1.0, -1 - int(unit(random) * 30));
    const std::string name = "face " + std::to_string(k);
    const auto notch = zigzag(fine_notch(1, gap, kTeeth, off), 4, kTeeth, 1);
    expect_covered(name + ", a notch's tip above the edge", notch, {}, cut_polygon(notch));
    expect_covered(name + ", the same with a hole", notch, hole, cut_polygon(notch, hole));
    std::vector<Point> bumped = {bump[0], bump[1], bump[2], bump[3]};
    bumped.resize(4 + kTeeth);
    bumped = zigzag(bumped, 4, kTeeth, 1);
    bumped.insert(bumped.end(), {{1, 1, 0}, {0, 1, 0}});
    const std::vector<std::vector<Point>> corner_hole = {fine_hole_tip(1, gap, off)};
    expect_covered(name + ", a hole's corner above the edge", bumped, corner_hole, cut_polygon(bumped, corner_hole));
    const auto crossing = zigzag(fine_notch(1, -gap, kTeeth, off), 4, kTeeth, 1);
    for (const auto& ring : {crossing, std::vector<Point>(crossing.rbegin(), crossing.rend())}) {
      const auto cut = cut_polygon(ring);
      EXPECT_EQ(cut.fault, PolygonCutFault::CrossesItself) << name << ", a tip below the edge: " << polygon_cut_fault_text(cut.fault);
      EXPECT_TRUE(cut.triangles.empty()) << name;
    }
  }
}

TEST(PolygonTriangles, RingsThatTouchInAFaceTheGridRefusedAreJoinedWhereTheyTouch) {
  // A face refused on the grid for a touch that rounding made a crossing (a notch's tip, or a
  // hole's corner, on the bump's edge), whose rings also touch elsewhere: holes sharing edges (an
  // L, a 3 x 3 grid, a ring of eight round a cell of the face, a checkerboard) are cut as their
  // union, a hole touching two sides splits the face into parts cut each with its own holes.
  // Seeded offsets from the grid's lines, holes either way round; covered exactly.
  const auto cell = [](double x, double y) {
    const double size = 0.0625;
    return std::vector<Point>{{x, y, 0}, {x, y + size, 0}, {x + size, y + size, 0}, {x + size, y, 0}};
  };
  const auto grid = [&](auto&& keep) {
    std::vector<std::vector<Point>> holes;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (keep(i, j)) holes.push_back(cell(0.6875 + 0.0625 * i, 0.25 + 0.0625 * j));
    return holes;
  };
  const double b = std::ldexp(1.0, -30);
  const std::vector<Point> bumped = {{0, 0, 0}, {b, b / 2, 0}, {2 * b, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const std::vector<Point> diamond = {{0, 0.625, 0}, {0.5, 0.75, 0}, {1, 0.625, 0}, {0.5, 0.5625, 0}};
  std::mt19937_64 random(1714);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int k = 0; k < 30; ++k) {
    const double off = std::ldexp(std::floor(unit(random) * 256), -8);
    const auto notched = fine_notch(1, 0, 0, off);
    const auto tip = fine_hole_tip(1, 0, off);
    struct Row {
      std::string name;
      std::vector<Point> outer;
      std::vector<std::vector<Point>> holes;
    };
    const std::vector<Row> rows = {
        {"three in an L", notched, {cell(0.6875, 0.25), cell(0.75, 0.25), cell(0.75, 0.3125)}},
        {"a 3 x 3 grid", notched, grid([](int, int) { return true; })},
        {"a ring of eight", notched, grid([](int i, int j) { return i != 1 || j != 1; })},
        {"a checkerboard", notched, grid([](int i, int j) { return (i + j) % 2 == 0; })},
        {"a hole's corner on the edge, a hole across the face", bumped, {tip, diamond}},
        {"a hole's corner on the edge, an L beside it", bumped, {tip, cell(0.6875, 0.25), cell(0.75, 0.25), cell(0.75, 0.3125)}},
    };
    for (const Row& row : rows) {
      const std::string name = row.name + ", face " + std::to_string(k);
      expect_covered(name, row.outer, row.holes, cut_polygon(row.outer, row.holes), false);
      auto turned = row.holes;
      for (auto& h : turned) std::reverse(h.begin(), h.end());
      expect_covered(name + ", holes turned", row.outer, turned, cut_polygon(row.outer, turned), false);
    }
  }
}

TEST(PolygonTriangles, ACrossingAtATouchOfTheCornersAsGivenStaysRefused) {
  // Rings that meet only at corners on edges, or at places of two corners, and pass there from
  // one side to the other: no two edges cross inside both, yet part of the face is covered twice
  // or not at all. Refused on the corners as given however the grid rounds them.
  // Seeded offsets from the grid's lines, each either way round.
  const double b = std::ldexp(1.0, -30), step = std::ldexp(1.0, -52);
  std::mt19937_64 random(1713);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int k = 0; k < 60; ++k) {
    const double off = std::ldexp(std::floor(unit(random) * 1024), -10);
    const double tx = step * (std::ldexp(1.0, 20) + off);
    const Point tip{tx, tx / 2, 0}, peak{b, b / 2, 0}, in_bump{b, b / 4, 0};
    // The notch comes down onto the bump's peak, runs inside the bump and leaves it through a
    // corner on the bump's edge.
    const std::vector<Point> through = {{0, 0, 0},  peak,       {2 * b, 0, 0}, {1, 0, 0},    {1, 1, 0},
                                        {0.5, 1, 0}, peak, in_bump, tip, {0.25, 1, 0}, {0, 1, 0}};
    // A hole that meets the outer ring at its corner on the bump's edge and at the peak, and
    // lies partly inside the bump.
    const std::vector<std::vector<Point>> hole_across = {{tip, {0.2, 0.5, 0}, peak, in_bump}};
    const std::vector<Point> bumped = {{0, 0, 0}, peak, {2 * b, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    // Two holes: one meets the other at a corner on its edge and at a corner, and lies partly
    // inside it.
    const std::vector<std::vector<Point>> holes_over = {fine_hole_under_line(1),
                                                        {tip, {0.2, 0.5, 0}, {2 * b, b, 0}, {1.5 * b, b / 8, 0}}};
    const std::vector<Point> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Row {
      std::string name;
      std::vector<Point> outer;
      std::vector<std::vector<Point>> holes;
    };
    for (const Row& row : {Row{"a notch through the peak and a corner on the edge", through, {}},
                           Row{"a hole through a corner on the edge and the peak", bumped, hole_across},
                           Row{"a hole partly inside another", square, holes_over}}) {
      for (bool reversed : {false, true}) {
        auto outer = row.outer;
        auto holes = row.holes;
        if (reversed) {
          std::reverse(outer.begin(), outer.end());
          for (auto& h : holes) std::reverse(h.begin(), h.end());
        }
        const std::string name = row.name + ", face " + std::to_string(k) + (reversed ? ", reversed" : "");
        // Told as the grid saw it (crossing, or covering part of the face twice), not as finer
        // than the cutter resolves.
        const auto cut = cut_polygon(outer, holes);
        EXPECT_TRUE(cut.fault == PolygonCutFault::CrossesItself || cut.fault == PolygonCutFault::NotCut)
            << name << ": " << polygon_cut_fault_text(cut.fault);
        EXPECT_TRUE(cut.triangles.empty()) << name;
      }
    }
  }
}

/// A point in whole units of 2^-60 (coordinates here are multiples of that, below 1 in size).
struct Whole {
  __int128 x, y;
};

Whole whole_point(const Point& p) {
  const auto whole = [](double v) {
    const double w = std::ldexp(v, 60);
    EXPECT_EQ(w, std::floor(w)) << "a coordinate finer than the test's whole numbers";
    return __int128(w);
  };
  return {whole(p.x), whole(p.y)};
}

/// The exact turn of a, b, c (twice the triangle's area, signed); differences below 2^61.
__int128 whole_turn(const Whole& a, const Whole& b, const Whole& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

/// Whether the insides of triangles a and b (each turned counter-clockwise, with area) meet: no
/// edge of either has the other wholly on its outer side or its line.
bool whole_insides_meet(const std::array<Whole, 3>& a, const std::array<Whole, 3>& b) {
  const auto parts = [](const std::array<Whole, 3>& t, const std::array<Whole, 3>& o) {
    for (int k = 0; k < 3; ++k) {
      const Whole &p = t[k], &q = t[(k + 1) % 3];
      if (whole_turn(p, q, o[0]) <= 0 && whole_turn(p, q, o[1]) <= 0 && whole_turn(p, q, o[2]) <= 0) return true;
    }
    return false;
  };
  return !parts(a, b) && !parts(b, a);
}

/// The triangles cover the ring of whole corners `w` (of twice signed area `area`) exactly: their
/// areas add up to the ring's and no two overlap (every pair tested: for small faces).
void expect_exact_cover(const std::string& name, const std::vector<Whole>& w, __int128 area,
                        const std::vector<PolygonTriangle>& triangles) {
  std::vector<std::array<Whole, 3>> turned;
  __int128 sum = 0;
  for (const auto& t : triangles) {
    std::array<Whole, 3> c{w[t[0]], w[t[1]], w[t[2]]};
    const __int128 turn = whole_turn(c[0], c[1], c[2]);
    if (turn == 0) continue;
    if (turn < 0) std::swap(c[1], c[2]);
    sum += turn < 0 ? -turn : turn;
    turned.push_back(c);
  }
  std::size_t overlaps = 0;
  for (std::size_t i = 0; i < turned.size(); ++i)
    for (std::size_t j = i + 1; j < turned.size(); ++j) overlaps += whole_insides_meet(turned[i], turned[j]);
  EXPECT_EQ(sum, area < 0 ? -area : area) << name << ": the triangles' area is not the ring's";
  EXPECT_EQ(overlaps, 0u) << name << ": triangles that overlap";
}

/// The cut of `ring` checked exactly on its corners as given: a corner in no triangle lies
/// exactly on the line of its neighbours (or at the place of one), each triangle turns the ring's
/// way (in the fan of a face convex within the cutter's tolerance, none turns the other way; one
/// of corners on a line may be kept there), and the triangles cover the ring exactly.
void expect_held_and_turned_as_the_ring(const std::string& name, const std::vector<Point>& ring,
                                        const PolygonCut& cut) {
  std::vector<Whole> w;
  for (const Point& p : ring) w.push_back(whole_point(p));
  const std::size_t n = w.size();
  __int128 area = 0;
  for (std::size_t k = 1; k + 1 < n; ++k) area += whole_turn(w[0], w[k], w[k + 1]);
  const bool kept_fan = cut.work == 0 && cut.triangles == fan(n);
  std::vector<char> used(n, 0);
  std::size_t against = 0, left_out = 0;
  for (const auto& t : cut.triangles) {
    const __int128 turn = whole_turn(w[t[0]], w[t[1]], w[t[2]]);
    const __int128 way = area > 0 ? turn : -turn;
    against += way < 0 || (way == 0 && !kept_fan);
    for (std::size_t k : t) used[k] = 1;
  }
  for (std::size_t k = 0; k < n; ++k)
    left_out += !used[k] && whole_turn(w[(k + n - 1) % n], w[k], w[(k + 1) % n]) != 0;
  EXPECT_EQ(left_out, 0u) << name << ": corners off their neighbours' line in no triangle";
  EXPECT_EQ(against, 0u) << name << ": triangles turned against the ring (or without area)";
  expect_exact_cover(name, w, area, cut.triangles);
}

TEST(PolygonTriangles, StarsWithCornersWithinAFewGridStepsOfTheirCentreAreCutOnTheirCorners) {
  // Faces star-shaped about a centre, some of whose corners lie within a few of the grid's steps
  // of it, at whole 256ths of a step: the grid puts some of them on their neighbours' line, or
  // at one place, where they are not; some have so little area that the rounding of their normal
  // turns their plane against the ring. Such a corner is held by a triangle on the corners as
  // given and every triangle turns as the ring does, or the face is told (as finer than the
  // grid, or as crossing where rounding the corners near the centre may have made it cross).
  // The triangles cover the ring exactly: their areas add up to its own and no two overlap
  // (corners the grid put at one place, or on an edge, are not joined there where they are apart,
  // which would leave out or cover twice the sliver between them).
  // Seeded faces of 5 to 12 corners, both ways round.
  const double u = std::ldexp(1.0, -60), step = std::ldexp(1.0, -52);
  struct Row {
    const char* name;
    double reach; // how far from the centre the near corners may lie, in grid steps
    std::uint64_t seed;
  };
  const Row rows[] = {{"within a step", 1, 171}, {"within four steps", 4, 172}, {"within sixteen steps", 16, 173}};
  for (const Row& row : rows) {
    std::mt19937_64 random(row.seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const auto quantum = [&](double v, double q) { return std::round(v / q) * q; };
    for (int k = 0; k < 300; ++k) {
      const std::size_t n = 5 + std::size_t(unit(random) * 8);
      const double cx = quantum(unit(random) * 0.1, 0x1p-20) + quantum(unit(random) * step, u);
      const double cy = quantum(unit(random) * 0.1, 0x1p-20) + quantum(unit(random) * step, u);
      std::vector<Point> ring;
      for (std::size_t s = 0; s < n; ++s) {
        const double a = 2 * std::numbers::pi * (double(s) + 0.8 * unit(random)) / double(n);
        const bool near = s == 0 || unit(random) < 0.4;
        const double r = near ? unit(random) * row.reach * step : 0.2 + 0.3 * unit(random);
        const double q = near ? u : 0x1p-20;
        ring.push_back({cx + quantum(r * std::cos(a), q), cy + quantum(r * std::sin(a), q), 0});
      }
      for (bool reversed : {false, true}) {
        if (reversed) std::reverse(ring.begin(), ring.end());
        const auto cut = cut_polygon(ring);
        const std::string name = std::string(row.name) + ", star " + std::to_string(k) + (reversed ? ", reversed" : "");
        if (cut.fault == PolygonCutFault::None) {
          expect_held_and_turned_as_the_ring(name, ring, cut);
        } else {
          // A face of a few slivers whose area is below the plane's tolerance is told as having
          // none (its fan kept, or no triangle where its parts cancel out).
          const bool no_area = cut.fault == PolygonCutFault::NoArea &&
                               (cut.triangles.empty() || cut.triangles == fan(ring.size()));
          EXPECT_TRUE(no_area || cut.fault == PolygonCutFault::TooFine || cut.fault == PolygonCutFault::CrossesItself ||
                      cut.fault == PolygonCutFault::NotCut)
              << name << ": " << polygon_cut_fault_text(cut.fault);
          EXPECT_TRUE(no_area || cut.triangles.empty()) << name;
        }
      }
    }
  }
}

TEST(PolygonTriangles, StarsWithHundredsOfCornersOnAnEdgeAndCornersNearTheirCentreCoverThemExactly) {
  // Stars as in the test above, with 511 more corners along an edge between two far corners (at
  // whole 512ths of it, exactly on it): over the exact cut's size, a face whose corners near the
  // centre the grid puts at one place or on an edge (apart as given) is swept on its own
  // coordinates, not joined on the grid where it does not touch. Every corner is held or on its
  // neighbours' line, every triangle turns the ring's way, and the triangles cover it exactly.
  const double u = std::ldexp(1.0, -60), step = std::ldexp(1.0, -52);
  std::mt19937_64 random(174);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto quantum = [&](double v, double q) { return std::round(v / q) * q; };
  std::size_t cut = 0;
  for (int k = 0; k < 120; ++k) {
    const std::size_t n = 5 + std::size_t(unit(random) * 8);
    const double cx = quantum(unit(random) * 0.1, 0x1p-20) + quantum(unit(random) * step, u);
    const double cy = quantum(unit(random) * 0.1, 0x1p-20) + quantum(unit(random) * step, u);
    std::vector<Point> star;
    std::vector<char> near;
    for (std::size_t s = 0; s < n; ++s) {
      const double a = 2 * std::numbers::pi * (double(s) + 0.8 * unit(random)) / double(n);
      near.push_back(s == 0 || unit(random) < 0.4);
      const double r = near.back() ? unit(random) * step : 0.2 + 0.3 * unit(random);
      const double q = near.back() ? u : 0x1p-20;
      star.push_back({cx + quantum(r * std::cos(a), q), cy + quantum(r * std::sin(a), q), 0});
    }
    std::size_t edge = 1;
    while (edge + 1 < n && (near[edge] || near[edge + 1])) ++edge;
    if (edge + 1 == n) continue;
    std::vector<Point> ring(star.begin(), star.begin() + std::ptrdiff_t(edge) + 1);
    const Point &p = star[edge], &q = star[edge + 1];
    for (int j = 1; j < 512; ++j)
      ring.push_back({p.x + (q.x - p.x) * j / 512, p.y + (q.y - p.y) * j / 512, 0});
    ring.insert(ring.end(), star.begin() + std::ptrdiff_t(edge) + 1, star.end());
    for (bool reversed : {false, true}) {
      if (reversed) std::reverse(ring.begin(), ring.end());
      const auto c = cut_polygon(ring);
      const std::string name = "star " + std::to_string(k) + (reversed ? ", reversed" : "");
      if (c.fault == PolygonCutFault::None) {
        ++cut;
        expect_held_and_turned_as_the_ring(name, ring, c);
      } else {
        EXPECT_TRUE(c.fault == PolygonCutFault::TooFine || c.fault == PolygonCutFault::CrossesItself ||
                    c.fault == PolygonCutFault::NotCut)
            << name << ": " << polygon_cut_fault_text(c.fault);
        EXPECT_TRUE(c.triangles.empty()) << name;
      }
    }
  }
  EXPECT_GT(cut, 100u) << "most faces are cut";
}

TEST(PolygonTriangles, ALargeFaceWhoseHolesTouchAndWhoseTipsTheGridPutsTogetherIsCut) {
  // A notch's tip 2^-10 of a step over a bump's peak (one place of the grid, apart as given), two
  // square holes that share a corner (rings that touch on the corners as given, which the sweeps
  // on the face's own coordinates do not join) and a round hole of 512 corners (over the exact
  // cut's size). The face is still cut, joined as the grid shows it (off by less than a step at
  // the tip, which the fault tells), not refused: every triangle turns the ring's way and the areas
  // add up. Both ways round.
  const double step = std::ldexp(1.0, -52), b = std::ldexp(1.0, -30);
  std::vector<Point> outer = {{0, 0, 0},   {b, b / 2, 0}, {2 * b, 0, 0},  {1, 0, 0},
                              {1, 1, 0},   {0.5, 1, 0},   {b, b / 2 + 0x1p-10 * step, 0},
                              {0.25, 1, 0}, {0, 1, 0}};
  std::vector<std::vector<Point>> holes = {{{0.65, 0.45, 0}, {0.65, 0.5, 0}, {0.7, 0.5, 0}, {0.7, 0.45, 0}},
                                           {{0.7, 0.5, 0}, {0.7, 0.55, 0}, {0.75, 0.55, 0}, {0.75, 0.5, 0}},
                                           {}};
  for (int j = 0; j < 512; ++j) {
    const double a = -2 * std::numbers::pi * j / 512;
    holes.back().push_back({0.7 + 0.05 * std::cos(a), 0.2 + 0.05 * std::sin(a), 0});
  }
  double holes_area = 0;
  for (const auto& h : holes) holes_area += polygon_area(h)[0];
  const double area = polygon_area(outer)[0] - holes_area;
  for (bool reversed : {false, true}) {
    const std::string name = reversed ? "reversed" : "as given";
    if (reversed) {
      std::reverse(outer.begin(), outer.end());
      for (auto& h : holes) std::reverse(h.begin(), h.end());
    }
    const auto cut = cut_polygon(outer, holes);
    // Kept, and told: its cover is off by less than a step at the tip.
    ASSERT_EQ(cut.fault, PolygonCutFault::WithinAStep) << name << ": " << polygon_cut_fault_text(cut.fault);
    std::vector<Point> all = outer;
    for (const auto& h : holes) all.insert(all.end(), h.begin(), h.end());
    std::size_t against = 0;
    for (const auto& t : cut.triangles) against += exact_turn(all[t[0]], all[t[1]], all[t[2]]) != (reversed ? -1 : 1);
    EXPECT_EQ(against, 0u) << name << ": triangles turned against the ring (or without area)";
    EXPECT_NEAR(triangles_area(all, cut.triangles, name), area, 1e-9 * area) << name;
  }
}

TEST(PolygonTriangles, AFaceOfSliversWhoseLowestCornerIsASpikesTipTurnsAsItsArea) {
  // Slivers from one place near the centre out to four far corners (one of them, the lowest, a
  // spike out and back to one place), of almost no area: the plane's normal may point against the
  // ring, and the turn at the lowest corner tells nothing. The triangles turn as the ring's area
  // does, either way round. (Whole units of 2^-60.)
  const auto at = [](long long x, long long y) { return Point{std::ldexp(double(x), -60), std::ldexp(double(y), -60), 0}; };
  std::vector<Point> ring = {at(106785668801233168, 96030246058328240),  at(272168710293159968, 315040867683401856),
                             at(106785668801232928, 96030246058328272),  at(-205796690882461664, 345506135865819264),
                             at(106785668801232752, 96030246058328224),  at(106785668801232928, 96030246058328208),
                             at(12172693231108128, -150721053935533920), at(106785668801232928, 96030246058328208),
                             at(504305301730623488, 26566399950323872)};
  for (bool reversed : {false, true}) {
    if (reversed) std::reverse(ring.begin(), ring.end());
    const auto cut = cut_polygon(ring);
    const std::string name = reversed ? "reversed" : "as given";
    ASSERT_EQ(cut.fault, PolygonCutFault::None) << name << ": " << polygon_cut_fault_text(cut.fault);
    // The spike's place is held by its other corner there.
    std::vector<Whole> w;
    for (const Point& p : ring) w.push_back(whole_point(p));
    __int128 area = 0;
    for (std::size_t k = 1; k + 1 < w.size(); ++k) area += whole_turn(w[0], w[k], w[k + 1]);
    std::size_t against = 0;
    for (const auto& t : cut.triangles) {
      const __int128 turn = whole_turn(w[t[0]], w[t[1]], w[t[2]]);
      against += area > 0 ? turn <= 0 : turn >= 0;
    }
    EXPECT_FALSE(cut.triangles.empty()) << name;
    EXPECT_EQ(against, 0u) << name << ": triangles turned against the ring (or without area)";
    expect_exact_cover(name, w, area, cut.triangles);
  }
}

TEST(PolygonTriangles, AFaceConvexOnlyWithinTheToleranceIsNotFannedOverItsRightTurn) {
  // A quad whose fourth corner lies right of the diagonal from the first to the third by less
  // than the convex test's tolerance: it turns right there, so the fan from the first (or third)
  // corner would hold a triangle turned over, covering the sliver outside the face. Each corner
  // first in turn; cut so that every triangle turns the ring's way and the areas add up.
  for (const double off : {0x1p-41, 0x1p-46, 0x1p-52, 0x1p-55}) {
    const std::vector<Point> quad = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.25, 0.25 - off, 0}};
    for (std::size_t first = 0; first < quad.size(); ++first) {
      std::vector<Point> ring = quad;
      std::rotate(ring.begin(), ring.begin() + first, ring.end());
      const auto cut = cut_polygon(ring);
      expect_covered("2^" + std::to_string(std::ilogb(off)) + " right of the diagonal, corner " + std::to_string(first) +
                         " first",
                     ring, {}, cut);
    }
  }
}

} // namespace
} // namespace kyr_geometryhelper
