#pragma once
// Regular grids (voxets, elevation grids, SEG-Y volumes): cells placed by an index box and three
// axis vectors, optional region flags and optional node heights. Each value of a property lies at
// its grid point, origin + i u + j v + k w (the origin is the place of the value at index 0), the
// centre of its cell; a cell reaches half a step along each axis either way.

#include <optional>
#include <string_view>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

struct RegularGrid {
  GeometryCommon common;
  std::optional<RegionFlags> region_flags;
  /// One optional height per node of the u-v plane, u fastest; absent for a plain voxet.
  ElevationValues elevation;
  GridBound bounds;
  GridOrientation orientation;
  friend bool operator==(const RegularGrid&, const RegularGrid&) = default;
};
/// Debug text: the record with its fields in order; heights print as a list of optional values.
void debug_write(kyr_helper::DebugWriter& w, const RegularGrid& grid);

RegularGrid regular_grid_new(std::string_view name, PropertyList properties, AttributeList attributes,
                             Point origin, bool temporal_z_axis, std::optional<RegionFlags> region_flags,
                             ElevationValues elevation, GridBound bounds, GridOrientation orientation);

/// The grid's oriented box: a voxet's that of the cells about its values (the origin, the place of
/// the first value, half a step in), an elevation grid's from its first node; with heights, the
/// vertical extent is the range of the present ones.
/// An elevation grid whose u or v axis is tilted has no such box: it gets the box without heights
/// and a warning is logged.
BoundingBox regular_grid_oriented_box(const RegularGrid& grid);

/// Moves the region flags out; the grid is left without them.
std::optional<RegionFlags> regular_grid_take_region_flags(RegularGrid& grid);

/// Triangulates a grid with heights: one vertex per present height, two triangles per complete
/// cell (diagonal chosen by the float64 midpoint test), one per cell with three corners. Fails
/// with InvalidElevationGrid without heights, with fewer than two nodes along u or v, or with a
/// height count other than the node count; a property of the wrong length fails the filter.
kyr_helper::Result<TriangleMesh> regular_grid_to_mesh(RegularGrid grid);

/// Grid-algorithm view of a regular grid: its stored box counts cells.
class RegularGridAccess final : public GridAccess {
public:
  explicit RegularGridAccess(const RegularGrid& grid) : grid_(grid) {}
  kyr_helper::Result<GridBound> node_bounds() const override;
  kyr_helper::Result<GridBound> cell_bounds() const override;
  std::optional<std::span<const std::uint8_t>> node_flag_bytes() const override { return std::nullopt; }
  std::uint8_t prop_alignment() const override { return 0; }
  const std::optional<RegionFlags>& region_flags() const override { return grid_.region_flags; }
  kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> inactive_cells() const override {
    return std::optional<std::vector<std::uint8_t>>{};
  }

private:
  const RegularGrid& grid_;
};

} // namespace kyr_geometry
