#pragma once
// An s-grid coloured by one property for the web viewer: its hull as coloured POP files, every
// u, v and w slice as coloured mesh and outline arrays listed in "inline_<colour map id>.json",
// and its iso-faces (see isofaces.hpp). Slices are written round by round as the grid
// algorithms deliver them within the free-memory budget.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_algorithms/uvw_slices.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/geometry_source.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_writers::kyr_web {

/// One written slice of the slice index.
struct SliceEntry {
  std::string indices, coords, normals, colors, line_coords, line_indices;
  std::array<double, 3> position{};
  std::array<double, 3> size{};
};
kyr_helper::JsonValue slice_entry_json_serialize(const SliceEntry& e);

/// The slice index: the stacks of constant u ("yz_"), v ("xz_") and w ("xy_") slices.
struct SGridSlicesIndex {
  std::vector<SliceEntry> slices_x, slices_y, slices_z;
  std::int64_t colormap_id = 0;
};
kyr_helper::JsonValue slices_json_serialize(const SGridSlicesIndex& index);

/// Writes one slice of axis 0 (xy, w constant), 1 (xz) or 2 (yz) named "<xy|xz|yz>_<number>_
/// <property>_<map id>" and appends its entry. A slice without vertices writes nothing (the
/// property must still exist on it).
Status write_sgrid_slice_part(std::uint8_t axis, OutputTarget& target, const kyr_geometry::TriangleMesh& surface,
                              const kyr_geometry::LineMesh& outline, const kyr_geometry::Colormap& colormap,
                              std::uint64_t number, std::string_view property, SGridSlicesIndex& index);

/// The s-grid slice writer over a geometry as a writer receives it: the geometry is loaded
/// completely (a download awaited to its end), a profile or collection merged into one geometry,
/// and written by `write_sgrid_slices_web`. The source's error ends the write with nothing written.
Status sgrid_slice_writer_write(OutputTarget& target, kyr_geometry::GeometrySource& source,
                                const kyr_geometry::Colormap& colormap, std::string_view property,
                                std::int64_t feature_id, float maximal_free_ram_ratio,
                                kyr_algorithms::FreeMemoryFn free_memory = {});

/// The whole s-grid output: hull, slices and their index, iso-faces and their index. Anything but
/// an s-grid fails with "SGridSliceWriter given a non-SGrid." before writing.
Status write_sgrid_slices_web(OutputTarget& target, kyr_geometry::BufferedGeometry geometry,
                              const kyr_geometry::Colormap& colormap, std::string_view property,
                              std::int64_t feature_id, float maximal_free_ram_ratio,
                              kyr_algorithms::FreeMemoryFn free_memory = {});

} // namespace kyr_writers::kyr_web
