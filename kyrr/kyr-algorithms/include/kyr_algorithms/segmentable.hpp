#pragma once
// The segmentation operations that voxets and s-grids offer to writers, readers and the download
// path: entry points over any SegmentableGrid.

#include <memory>
#include <optional>

#include "kyr_algorithms/iso_faces.hpp"
#include "kyr_algorithms/segmentation.hpp"
#include "kyr_algorithms/uvw_slices.hpp"
#include "kyr_geometry/buffered_geometry.hpp"

namespace kyr_algorithms {

/// The segmentation view of a voxet or an s-grid geometry; none for every other kind. The view
/// refers to the geometry, which must outlive it.
std::unique_ptr<SegmentableGrid> segmentable_grid(const kyr_geometry::BufferedGeometry& geometry);

/// The slice rounds of the grid; each `next()` yields one round's slices.
inline kyr_helper::Result<std::unique_ptr<UvwSliceRounds>> grid_convert_to_meshes(const SegmentableGrid& grid,
                                                                                  kyr_geometry::Colormap colormap,
                                                                                  float maximial_free_ram_ratio) {
  return convert_to_meshes(grid, std::move(colormap), UvwSlicesConfig{maximial_free_ram_ratio});
}

inline kyr_helper::Result<kyr_geometry::BufferedGeometry> convert_to_mesh_shared_vertices(const SegmentableGrid& grid,
                                                                                         bool with_properties) {
  return convert_to_mesh(grid, with_properties, MeshMode::SharedVertices);
}
inline kyr_helper::Result<kyr_geometry::BufferedGeometry> convert_to_mesh_separate_vertices(
    const SegmentableGrid& grid, bool with_properties) {
  return convert_to_mesh(grid, with_properties, MeshMode::SeparateVertices);
}
inline kyr_helper::Result<kyr_geometry::BufferedGeometry> convert_to_mesh_column_surface(const SegmentableGrid& grid,
                                                                                        bool with_properties) {
  return convert_to_mesh(grid, with_properties, MeshMode::ColumnSurface);
}

/// Iso faces with line cages by property value; none when the vertex budget was exceeded.
inline kyr_helper::Result<std::optional<IsoFacesWithCages>> isofaces_with_line_cages_by_property(
    const SegmentableGrid& grid, kyr_geometry::Colormap colormap, std::optional<float> vertex_ratio) {
  return convert_to_isofaces_with_line_cages(grid, std::move(colormap), false, vertex_ratio);
}

/// Iso faces with line cages by region flags (no vertex budget, so there is always a result).
kyr_helper::Result<IsoFacesWithCages> isofaces_with_line_cages_by_region_flags(const SegmentableGrid& grid,
                                                                               kyr_geometry::Colormap colormap);

} // namespace kyr_algorithms
