#pragma once
// Box and vector operations that the geometry records themselves need (oriented boxes of grids,
// unions of part boxes, triangle normals, grid axis checks). The remaining polygon and polyline
// operations live in kyr_geometryhelper, which re-exports these.

#include <array>
#include <optional>

#include "kyr_geometry/types.hpp"

namespace kyr_geometry {

/// Double-precision machine epsilon: components below it in magnitude count as zero.
inline constexpr double VECTOR_EPSILON = 2.220446049250313e-16;

/// A free 3D vector (x, y, z).
using Vector3 = std::array<double, 3>;

/// The minimum and the maximum corner of an axis-aligned extent.
struct AxisAlignedBox {
  Point min;
  Point max;
  friend bool operator==(const AxisAlignedBox&, const AxisAlignedBox&) = default;
};
KYR_DEBUG_RECORD(AxisAlignedBox, "AxisAlignedBox", min, max)

/// The eight corners: o, o+u, o+v, o+w, o+u+v, o+u+w, o+v+w, o+u+v+w.
std::array<Point, 8> bounding_box_corners(const BoundingBox& b);

/// u, v and w each lie along their own coordinate axis (within the tolerance).
bool bounding_box_is_axis_aligned(const BoundingBox& b);
/// The non-zero edges of both boxes point the same way.
bool bounding_box_same_orientation(const BoundingBox& a, const BoundingBox& b);
/// A box holding both: axis-aligned for two axis-aligned boxes, in A's frame for two boxes of the
/// same orientation, otherwise the axis-aligned box of all sixteen corners.
BoundingBox bounding_box_union(const BoundingBox& a, const BoundingBox& b);
/// The axis-aligned extent of the eight corners.
AxisAlignedBox oriented_box_bounding_box(const BoundingBox& b);

double vector3_length(const Vector3& v);
/// All three components below the machine epsilon in magnitude.
bool vector3_is_zero(const Vector3& v);
/// The unit vector, or none for a zero vector.
std::optional<Vector3> normalize_vector3(const Vector3& v);
/// (a.x*b.x + a.y*b.y) + a.z*b.z
double vector3_dot(const Vector3& a, const Vector3& b);

inline Vector3 to_vector3(const Vec3& v) { return {v.u, v.v, v.w}; }
inline Vector3 to_vector3(const Point& p) { return {p.x, p.y, p.z}; }

} // namespace kyr_geometry
