#pragma once
// The three slices through a regular grid that viewers show: per grid axis a slab one cell thick,
// a plane through the cell centres with 0/1 texture coordinates, and the wireframe of the slab's
// cell edges. All slices lie at the lower face of the grid along their axis.

#include <array>
#include <cstdint>
#include <vector>

#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

using TextureCoordinate = std::array<float, 3>;

/// The meshes of the slice across one grid axis.
struct SliceFamily {
  TriangleMesh slab;      // 8 points, 12 triangles: the slab's box
  TriangleMesh plane;     // 4 points, 2 triangles: the plane through cell centres
  LineMesh wireframe;     // the cell edges of the slab
  std::vector<TextureCoordinate> slab_texture;  // one per slab point
  std::vector<TextureCoordinate> plane_texture; // one per plane point
  friend bool operator==(const SliceFamily&, const SliceFamily&) = default;
};
KYR_DEBUG_RECORD(SliceFamily, "SliceFamily", slab, plane, wireframe, slab_texture, plane_texture)

struct GridSlices {
  std::array<SliceFamily, 3> slices; // across w (u-v plane), across v (u-w), across u (v-w)
  GridOrientation orientation;
  std::array<double, 3> positions{}; // always 0
  std::array<std::int64_t, 3> counts{}; // cells along u, v, w
  friend bool operator==(const GridSlices&, const GridSlices&) = default;
};
KYR_DEBUG_RECORD(GridSlices, "GridSlices", slices, orientation, positions, counts)

/// The slices of a grid. The colour map is only recorded in the operation's trace span. Fails with
/// "Elevation grids cannot be turned to Grid Slices." for a grid with heights, and with an error
/// for bounds with upper below lower or a node count beyond 64 bits.
kyr_helper::Result<GridSlices> convert_to_meshes(RegularGrid grid, const color::ColormapSource& colormap);

} // namespace kyr_geometry
