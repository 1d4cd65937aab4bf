#pragma once
// The axis directions of a regular grid as the grid writers use them: a direction as a point
// (x, y, z) and its length, the step of the grid along that axis; and the rewriting of a grid's
// axes into the directions a format can hold, every cell kept in its place with its values.

#include <cmath>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/types.hpp"

namespace kyr_writers {

/// A direction vector (u, v, w) as x, y, z.
inline kyr_geometry::Point direction_xyz(const kyr_geometry::Vec3& d) { return {d.u, d.v, d.w}; }

/// The Euclidean length of a direction.
inline double direction_length(const kyr_geometry::Point& d) { return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z); }
inline double direction_length(const kyr_geometry::Vec3& d) { return direction_length(direction_xyz(d)); }

/// Turns the grid's axis `axis` (0 u, 1 v, 2 w) round: its direction negated, its index range
/// mirrored to [1 - upper, 1 - lower) (index i at origin + i step is index -i) and the values of
/// every property of one value per cell reversed along it, so that each value keeps its place. For voxets and SEG-Y cubes (their
/// heights and region flags, which the callers do not write, are left as they are).
void flip_grid_axis(kyr_geometry::RegularGrid& grid, int axis);

/// Where u, v and w each lie along a world axis of their own (x, y or z, in any order and either
/// way), rewrites the grid with its axes along +x, +y and +z in that order, each cell kept in its
/// place with its values (as flip_grid_axis, for the same grids); false, and the grid unchanged,
/// where an axis is tilted or two lie along one world axis.
bool grid_along_world_axes(kyr_geometry::RegularGrid& grid);

} // namespace kyr_writers
