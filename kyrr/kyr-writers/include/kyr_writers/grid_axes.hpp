#pragma once
// The axis directions of a regular grid as the grid writers use them: a direction as a point
// (x, y, z) and its length, the step of the grid along that axis.

#include <cmath>

#include "kyr_geometry/types.hpp"

namespace kyr_writers {

/// A direction vector (u, v, w) as x, y, z.
inline kyr_geometry::Point direction_xyz(const kyr_geometry::Vec3& d) { return {d.u, d.v, d.w}; }

/// The Euclidean length of a direction.
inline double direction_length(const kyr_geometry::Point& d) { return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z); }
inline double direction_length(const kyr_geometry::Vec3& d) { return direction_length(direction_xyz(d)); }

} // namespace kyr_writers
