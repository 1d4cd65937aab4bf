/*
 * Converts a box's extent to a region in radians, closes polygon rings and thins polylines. The
 * functions share no state; the polyline thinning splits index ranges on an explicit stack and
 * measures each point's offset from a chord with the small vector helpers.
 */
#include "kyr_geometryhelper/geometry_helper.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace kyr_geometryhelper {
namespace {

constexpr double DEGREES_TO_RADIANS = 0.017453292519943295;

Vector3 sub(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

} // namespace

Region bounding_box_region_radians(const BoundingBox& box) {
  const AxisAlignedBox e = oriented_box_bounding_box(box);
  // Only x and y are angles and get scaled (180 becomes pi); z is a height and passes through
  // unchanged.
  return Region{e.min.x * DEGREES_TO_RADIANS, e.min.y * DEGREES_TO_RADIANS, e.max.x * DEGREES_TO_RADIANS,
                e.max.y * DEGREES_TO_RADIANS, e.min.z,                      e.max.z};
}

std::vector<Point2> close_polygon_ring(std::vector<Point2> ring) {
  if (ring.empty()) return ring;
  const Point2 first = ring.front();
  const Point2& last = ring.back();
  if (!(first.x == last.x) || !(first.y == last.y)) ring.push_back(first);
  return ring;
}

kyr_helper::Result<std::vector<Point>> simplify_polyline(const std::vector<Point>& points, double tolerance) {
  // Negated so that a NaN tolerance is refused along with negative ones.
  if (!(tolerance >= 0)) {
    return kyr_helper::fail_message(
        fmt::format("Polyline simplification needs a tolerance of at least 0, got {}", tolerance));
  }
  if (points.size() <= 3) return points;
  std::vector<Point> out;
  // Half-open ranges still to simplify; the left half is always handled before the right one, so
  // the output keeps the order of a recursive simplification without its stack depth.
  std::vector<std::pair<std::size_t, std::size_t>> work{{0, points.size()}};
  while (!work.empty()) {
    const auto [lo, hi] = work.back();
    work.pop_back();
    // Up to three points are kept whole, even a middle one within tolerance.
    if (hi - lo <= 3) {
      out.insert(out.end(), points.begin() + static_cast<std::ptrdiff_t>(lo),
                 points.begin() + static_cast<std::ptrdiff_t>(hi));
      continue;
    }
    const Point& a = points[lo];
    const Point& b = points[hi - 1];
    const Vector3 chord = sub(b, a);
    // A closed chord has no direction and would divide by about 0, so distance to the first point
    // is used instead.
    const bool same_point = std::abs(chord[0]) < kyr_geometry::VECTOR_EPSILON &&
                            std::abs(chord[1]) < kyr_geometry::VECTOR_EPSILON &&
                            std::abs(chord[2]) < kyr_geometry::VECTOR_EPSILON;
    const double chord_length = vector3_length(chord);
    std::optional<std::size_t> farthest;
    double max_distance = 0;
    for (std::size_t i = lo + 1; i + 1 < hi; ++i) {
      const Vector3 offset = sub(points[i], a);
      const double d =
          same_point ? vector3_length(offset) : vector3_length(cross(offset, chord)) / chord_length;
      // A NaN taken as the first candidate would stay, since no later distance compares greater
      // than it.
      if (std::isnan(d)) continue;
      if (!farthest || d > max_distance) {
        farthest = i;
        max_distance = d;
      }
    }
    // The farthest point starts the right half and is not in the left: with 6 points and a peak at
    // index 2, the halves are [0, 2) and [2, 6). Being an inner point, it leaves both non-empty
    // and shorter, so the loop ends.
    if (farthest && max_distance > tolerance) {
      // Pushed first because the stack pops the last entry first.
      work.emplace_back(*farthest, hi);
      work.emplace_back(lo, *farthest);
    } else {
      out.push_back(a);
      out.push_back(b);
    }
  }
  return out;
}

} // namespace kyr_geometryhelper
