/*
 * Small numeric helpers for lengths, box sizes and grid boxes, plus a comparison with a tolerance.
 */
#include "kyr_geometry/geometric_helpers.hpp"

#include <cmath>
#include <cstdlib>

#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {
double len(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }
double extent(std::int64_t a, std::int64_t b) {
  // The difference of two 64-bit integers can exceed the signed range; take it unsigned.
  const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  // With a = -2 and b = 3 the unsigned difference wraps to 5. The result is a distance, so
  // swapping the arguments changes nothing.
  return static_cast<double>(a > b ? ua - ub : ub - ua);
}
} // namespace

double polyline_length(std::span<const Point> points) {
  double sum = 0;
  // Starting at 1 gives 0 for an empty or one-point line.
  for (std::size_t i = 1; i < points.size(); ++i)
    sum += len(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y, points[i].z - points[i - 1].z);
  return sum;
}

std::pair<Point, Point> axis_box_extent(const Point& o, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Point size{len(a.u, a.v, a.w), len(b.u, b.v, b.w), len(c.u, c.v, c.w)};
  return {size, Point{o.x + 0.5 * size.x, o.y + 0.5 * size.y, o.z + 0.5 * size.z}};
}

WorldBox grid_bounds_world_box(const GridBound& g, const Point& o, const Vec3& a, const Vec3& b, const Vec3& c) {
  const double e0 = extent(g.lower.x, g.upper.x), e1 = extent(g.lower.y, g.upper.y), e2 = extent(g.lower.z, g.upper.z);
  const double l0 = static_cast<double>(g.lower.x), l1 = static_cast<double>(g.lower.y), l2 = static_cast<double>(g.lower.z);
  // The first member is the lower grid corner in world space; the others are the edges from it.
  // For x bounds 2 to 5 and a = (10, 0, 0), the corner shifts by 20 and the edge is 30 long.
  return WorldBox{{o.x + l0 * a.u + l1 * b.u + l2 * c.u, o.y + l0 * a.v + l1 * b.v + l2 * c.v,
                   o.z + l0 * a.w + l1 * b.w + l2 * c.w},
                  {e0 * a.u, e0 * a.v, e0 * a.w},
                  {e1 * b.u, e1 * b.v, e1 * b.w},
                  {e2 * c.u, e2 * c.v, e2 * c.w}};
}

bool approx_le(double a, double b) {
  // The tolerance is absolute: equal values pass, a being 1e-11 above b fails, and NaN gives
  // false.
  const double d = b - a + 2.220446049250313e-12;
  const bool r = d > 0;
  KYR_TRACE("kyr_geometry::geometric_helpers", "approx_le: difference {} gives {}", d, r);
  return r;
}

} // namespace kyr_geometry
