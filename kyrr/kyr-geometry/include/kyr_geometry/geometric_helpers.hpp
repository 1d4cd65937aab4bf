#pragma once
// Small numeric helpers of the SEG-Y readers and several writers: polyline length, the box of
// three axis vectors, the world box of a grid index range and a tolerant less-or-equal.

#include <span>
#include <utility>

#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/types.hpp"

namespace kyr_geometry {

/// Sum of the 3D distances between consecutive points; 0 for fewer than two points.
double polyline_length(std::span<const Point> points);

/// (|a|, |b|, |c|) and origin + half of each length per axis. Only the lengths enter the centre.
std::pair<Point, Point> axis_box_extent(const Point& origin, const Vec3& a, const Vec3& b, const Vec3& c);

/// The box from the node at the lower indices to the node at the upper indices: its origin and
/// the three axis vectors scaled by the index extents.
struct WorldBox {
  Point origin;
  Vec3 a, b, c;
  friend bool operator==(const WorldBox&, const WorldBox&) = default;
};
KYR_DEBUG_RECORD(WorldBox, "WorldBox", origin, a, b, c)
WorldBox grid_bounds_world_box(const GridBound& bounds, const Point& origin, const Vec3& a, const Vec3& b,
                               const Vec3& c);

/// a <= b within 1e4 machine epsilons: b - a + 2.220446049250313e-12 > 0.
bool approx_le(double a, double b);

} // namespace kyr_geometry
