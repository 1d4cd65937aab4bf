/*
 * Computes corners, extents and unions of oriented boxes, with the small vector helpers this
 * needs. The union picks the first of three methods that fits: componentwise for two axis-aligned
 * boxes, along the shared edge directions for equally oriented ones, and otherwise an axis-aligned
 * box around all corners. Orientation is therefore kept only when both boxes agree on it.
 */
#include "kyr_geometry/box_ops.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "kyr_helper/floats.hpp"

namespace kyr_geometry {
namespace {

Point add(const Point& p, const Vec3& e) { return {p.x + e.u, p.y + e.v, p.z + e.w}; }

// The componentwise extent of the points; a NaN candidate never replaces the current value.
template <typename It>
AxisAlignedBox extent(It first, It last) {
  // Reads the first point unconditionally, so the range must not be empty. A NaN taken from it
  // gives way to the first number that follows.
  AxisAlignedBox box{*first, *first};
  for (auto it = std::next(first); it != last; ++it) {
    box.min = {std::fmin(box.min.x, it->x), std::fmin(box.min.y, it->y), std::fmin(box.min.z, it->z)};
    box.max = {std::fmax(box.max.x, it->x), std::fmax(box.max.y, it->y), std::fmax(box.max.z, it->z)};
  }
  return box;
}

BoundingBox box_from_extent(const AxisAlignedBox& e) {
  return BoundingBox{e.min, {e.max.x - e.min.x, 0, 0}, {0, e.max.y - e.min.y, 0}, {0, 0, e.max.z - e.min.z}};
}

Point far_corner(const BoundingBox& b) { return add(add(add(b.o, b.u), b.v), b.w); }

} // namespace

std::array<Point, 8> bounding_box_corners(const BoundingBox& b) {
  return {b.o,
          add(b.o, b.u),
          add(b.o, b.v),
          add(b.o, b.w),
          add(add(b.o, b.u), b.v),
          add(add(b.o, b.u), b.w),
          add(add(b.o, b.v), b.w),
          far_corner(b)};
}

// Each edge may only have a component on its own axis, u on x, v on y and w on z; zero edges pass.
// A box turned by 90 degrees, with u along y, does not count.
bool bounding_box_is_axis_aligned(const BoundingBox& b) {
  using kyr_helper::approx_eq;
  return approx_eq(b.u.v, 0) && approx_eq(b.u.w, 0) && approx_eq(b.v.u, 0) && approx_eq(b.v.w, 0) &&
         approx_eq(b.w.u, 0) && approx_eq(b.w.v, 0);
}

bool bounding_box_same_orientation(const BoundingBox& a, const BoundingBox& b) {
  auto same_direction = [](const Vec3& x, const Vec3& y) {
    // Both edges must be non-zero, as normalize_vector3 returns nullopt otherwise and the results
    // are dereferenced directly. Opposite edges have a dot product of -1 and count as different.
    auto ux = normalize_vector3(to_vector3(x));
    auto uy = normalize_vector3(to_vector3(y));
    return kyr_helper::approx_eq(vector3_dot(*ux, *uy), 1.0);
  };
  bool compared = false;
  for (auto [x, y] : {std::pair{&a.u, &b.u}, std::pair{&a.v, &b.v}}) {
    // A flat edge has no direction, so it neither agrees nor disagrees. `compared` records that at
    // least one pair was really checked; two boxes without extent therefore do not count as
    // equally oriented.
    if (vector3_is_zero(to_vector3(*x)) || vector3_is_zero(to_vector3(*y))) continue;
    if (!same_direction(*x, *y)) return false;
    compared = true;
  }
  if (vector3_is_zero(to_vector3(a.w)) || vector3_is_zero(to_vector3(b.w))) return compared;
  return same_direction(a.w, b.w);
}

BoundingBox bounding_box_union(const BoundingBox& a, const BoundingBox& b) {
  if (bounding_box_is_axis_aligned(a) && bounding_box_is_axis_aligned(b)) {
    const Point o{std::fmin(a.o.x, b.o.x), std::fmin(a.o.y, b.o.y), std::fmin(a.o.z, b.o.z)};
    const Point fa = far_corner(a), fb = far_corner(b);
    const Point f{std::fmax(fa.x, fb.x), std::fmax(fa.y, fb.y), std::fmax(fa.z, fb.z)};
    return box_from_extent({o, f});
  }
  if (bounding_box_same_orientation(a, b)) {
    // Works in a frame at a's origin: d and f lead to b's origin and far corner, and their
    // projections on each direction widen a's range from 0 to its length. If a is 4 long and b
    // runs from -1 to 3, start is -1 and end is 4, so the origin moves back by 1 and the edge
    // becomes 5 long.
    const Vector3 d{b.o.x - a.o.x, b.o.y - a.o.y, b.o.z - a.o.z};
    const Point fb = far_corner(b);
    const Vector3 f{fb.x - a.o.x, fb.y - a.o.y, fb.z - a.o.z};
    Vector3 dir[3];
    double start[3], end[3];
    const Vec3* edges_a[3] = {&a.u, &a.v, &a.w};
    const Vec3* edges_b[3] = {&b.u, &b.v, &b.w};
    for (int k = 0; k < 3; ++k) {
      const Vector3 ea = to_vector3(*edges_a[k]);
      const Vector3 eb = to_vector3(*edges_b[k]);
      double len = vector3_length(ea);
      // Testing for zero first avoids dividing by a vanishing length; where a is flat, b's edge
      // supplies the direction.
      if (!vector3_is_zero(ea)) {
        dir[k] = {ea[0] / len, ea[1] / len, ea[2] / len};
      } else if (!vector3_is_zero(eb)) {
        len = vector3_length(eb);
        dir[k] = {eb[0] / len, eb[1] / len, eb[2] / len};
      } else {
        dir[k] = ea;
      }
      start[k] = std::fmin(0.0, vector3_dot(d, dir[k]));
      end[k] = std::fmax(len, vector3_dot(f, dir[k]));
    }
    BoundingBox r;
    r.o = a.o;
    for (int k = 0; k < 3; ++k) {
      r.o = {r.o.x + start[k] * dir[k][0], r.o.y + start[k] * dir[k][1], r.o.z + start[k] * dir[k][2]};
    }
    Vec3* edges_r[3] = {&r.u, &r.v, &r.w};
    for (int k = 0; k < 3; ++k) {
      const double span = end[k] - start[k];
      *edges_r[k] = {span * dir[k][0], span * dir[k][1], span * dir[k][2]};
    }
    return r;
  }
  // No common directions: the result encloses the eight corners of each box and is axis-aligned
  // even if neither input was.
  std::array<Point, 16> corners;
  const auto ca = bounding_box_corners(a), cb = bounding_box_corners(b);
  std::copy(ca.begin(), ca.end(), corners.begin());
  std::copy(cb.begin(), cb.end(), corners.begin() + 8);
  return box_from_extent(extent(corners.begin(), corners.end()));
}

AxisAlignedBox oriented_box_bounding_box(const BoundingBox& b) {
  const auto corners = bounding_box_corners(b);
  return extent(corners.begin(), corners.end());
}

double vector3_length(const Vector3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Compares components, not the length, with the tolerance; normalize_vector3 uses this to avoid
// dividing by a tiny length.
bool vector3_is_zero(const Vector3& v) {
  return std::abs(v[0]) < VECTOR_EPSILON && std::abs(v[1]) < VECTOR_EPSILON && std::abs(v[2]) < VECTOR_EPSILON;
}

std::optional<Vector3> normalize_vector3(const Vector3& v) {
  if (vector3_is_zero(v)) return std::nullopt;
  const double l = vector3_length(v);
  return Vector3{v[0] / l, v[1] / l, v[2] / l};
}

double vector3_dot(const Vector3& a, const Vector3& b) { return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]; }

} // namespace kyr_geometry
