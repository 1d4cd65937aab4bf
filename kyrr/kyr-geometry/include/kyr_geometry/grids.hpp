#pragma once
// Grid placement shared by regular grids and s-grids: integer index boxes, axis vectors, the
// mapping between grid indices and world positions, and per-cell region flags.
//
// Index order: u runs fastest, then v, then w; boxes are half-open (lower <= i < upper). The world
// position of grid point (i, j, k) is origin + i*u_direction + j*v_direction + k*w_direction with
// absolute indices (not relative to `lower`).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// An integer grid point: x = u index, y = v index, z = w index.
struct GridPoint {
  std::int64_t x = 0, y = 0, z = 0;
  friend bool operator==(const GridPoint&, const GridPoint&) = default;
  friend auto operator<=>(const GridPoint&, const GridPoint&) = default;
};
KYR_DEBUG_RECORD(GridPoint, "Point", x, y, z)

/// A half-open index box. Readers store lower <= upper.
struct GridBound {
  GridPoint lower;
  GridPoint upper;
  friend bool operator==(const GridBound&, const GridBound&) = default;
};
KYR_DEBUG_RECORD(GridBound, "GridBound", lower, upper)

/// The world vectors from a node to its neighbours at u+1, v+1 and w+1 (lengths kept).
struct GridOrientation {
  Vec3 u_direction;
  Vec3 v_direction;
  Vec3 w_direction;
  friend bool operator==(const GridOrientation&, const GridOrientation&) = default;
};
KYR_DEBUG_RECORD(GridOrientation, "GridOrientation", u_direction, v_direction, w_direction)

/// Handedness of a coordinate system (writer and parser option).
enum class CoordinateOrientation : std::uint8_t { RightHanded = 0, LeftHanded = 1 };
void debug_write(kyr_helper::DebugWriter& w, CoordinateOrientation o);

/// A 3x3 matrix, row by row.
using Matrix3 = std::array<double, 9>;

/// Checks the axes: fails with InvalidGridOrientation (carrying u, v, w) when an axis is zero or
/// two axes point the same way. Opposite or coplanar axes pass.
kyr_helper::Result<GridOrientation> grid_orientation_from_axes(Vec3 u, Vec3 v, Vec3 w);

/// The inverse of the matrix whose rows are u, v and w. A singular orientation (possible for
/// coplanar axes, which `grid_orientation_from_axes` accepts) is reported as an error.
kyr_helper::Result<Matrix3> grid_orientation_inverse(const GridOrientation& orientation);

/// Fractional grid indices of a world offset d from the grid origin: d * N as a row vector.
Point grid_offset_to_local(const Matrix3& inverse, const Point& offset);

/// origin + local.x*u + local.y*v + local.z*w, summed in that order per component.
Point grid_local_to_world(const Point& origin, const GridOrientation& orientation, const Point& local);

/// The first axis (0 u, 1 v, 2 w) along which a grid is not placed at finite coordinates: its
/// step is not finite, or a corner of the box of the axes up to it (from the origin, along each
/// axis to its lower and its upper bound) leaves the doubles. None when every corner of the box
/// is finite; the origin is the caller's to check.
std::optional<int> grid_first_non_finite_axis(const Point& origin, const GridOrientation& orientation,
                                              const GridBound& bounds);

/// |upper - lower| per axis. Counted as unsigned so that no pair of bounds can overflow.
std::array<std::uint64_t, 3> grid_bounds_extent(const GridBound& bound);

/// The number of points of the box, or none when it does not fit into 64 bits.
std::optional<std::uint64_t> grid_bounds_count(const GridBound& bound);

/// The grid point at a linear index, or none past the end of the box.
std::optional<GridPoint> grid_bounds_index_to_point(const GridBound& bound, std::uint64_t index);

/// The linear index of a grid point, or none when the point lies outside the box.
std::optional<std::uint64_t> grid_bounds_point_to_index(const GridBound& bound, const GridPoint& point);

/// One region of the region flags: its name and its bit number in a cell's flag word.
struct FlagRegion {
  std::string region_name;
  std::uint64_t position = 0;
  friend bool operator==(const FlagRegion&, const FlagRegion&) = default;
};
KYR_DEBUG_RECORD(FlagRegion, "Region", region_name, position)

/// Per-cell region membership: one flag word of `flag_esize` bytes per cell, in cell order.
struct RegionFlags {
  std::vector<FlagRegion> regions;
  std::vector<std::uint8_t> flag_data;
  std::uint64_t flag_esize = 0;
  friend bool operator==(const RegionFlags&, const RegionFlags&) = default;
};
KYR_DEBUG_RECORD(RegionFlags, "RegionFlags", regions, flag_data, flag_esize)

/// Empty region flags with the element size of a source. A size of 0 cannot hold a flag word and
/// fails with InvalidRegionFlags.
kyr_helper::Result<RegionFlags> region_flags_new(std::vector<FlagRegion> regions, std::uint64_t flag_esize);

/// The flag word of a cell, or none past the last whole word (also for a zero element size).
std::optional<std::span<const std::uint8_t>> region_flags_get(const RegionFlags& flags, std::uint64_t cell);

/// Appends one or more whole flag words. A byte count that is not a multiple of `flag_esize` (or
/// a zero `flag_esize`) fails with InvalidRegionFlags and leaves the data unchanged.
kyr_helper::Status region_flags_push_words(RegionFlags& flags, std::span<const std::uint8_t> bytes);

/// Appends bytes without a check (flag messages of a download).
void region_flags_push_bytes(RegionFlags& flags, std::span<const std::uint8_t> bytes);

/// The queries through which the grid algorithms read regular grids and s-grids alike.
class GridAccess {
public:
  virtual ~GridAccess() = default;
  /// The box of the nodes.
  virtual kyr_helper::Result<GridBound> node_bounds() const = 0;
  /// The box of the cells.
  virtual kyr_helper::Result<GridBound> cell_bounds() const = 0;
  /// The node flag bytes, when the grid keeps them.
  virtual std::optional<std::span<const std::uint8_t>> node_flag_bytes() const = 0;
  /// 0: properties on the cells; 1: on the nodes.
  virtual std::uint8_t prop_alignment() const = 0;
  virtual const std::optional<RegionFlags>& region_flags() const = 0;
  /// One byte per cell (1 = inactive), when the grid can tell.
  virtual kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> inactive_cells() const = 0;
};

} // namespace kyr_geometry
