/*
 * Wraps a voxet or SGrid geometry in the grid type that fits its tag, giving null for any other,
 * and forwards isoface extraction by region flags to the general conversion.
 */
#include "kyr_algorithms/segmentable.hpp"

namespace kyr_algorithms {

std::unique_ptr<SegmentableGrid> segmentable_grid(const kyr_geometry::BufferedGeometry& geometry) {
  if (geometry.tag() == kyr_geometry::GeometryTag::Voxet) {
    if (const auto* g = geometry.get_if<kyr_geometry::RegularGrid>()) return std::make_unique<VoxetGrid>(*g);
  }
  if (geometry.tag() == kyr_geometry::GeometryTag::SGrid) {
    if (const auto* g = geometry.get_if<kyr_geometry::SGrid>()) return std::make_unique<SGridGrid>(*g);
  }
  return nullptr;
}

kyr_helper::Result<IsoFacesWithCages> isofaces_with_line_cages_by_region_flags(const SegmentableGrid& grid,
                                                                               kyr_geometry::Colormap colormap) {
  // A conversion error returns to the caller here; only a success without a value reaches the
  // panic.
  KYR_TRY(auto r, convert_to_isofaces_with_line_cages(grid, std::move(colormap), true, std::nullopt));
  if (!r) kyr_helper::panic("We pass no vertex_ratio above, so this cannot be none");
  return std::move(*r);
}

} // namespace kyr_algorithms
