#pragma once
// A coloured voxet as the web viewer's slice images: one PNG per slice along each grid axis and
// one JSON description of the slice counts, the used part of each image and the axes'
// orientation.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/tiling.hpp"

namespace kyr_writers::kyr_web {

/// How the viewer samples a slice texture: nearest pixel for padded images, its fastest filter
/// otherwise.
enum class SliceTextureFilter : std::uint8_t { Nearest = 0, Fastest = 1 };

/// The filter and the used fractions (u, v) of a width x height slice in its image (see
/// `slice_texture_scale`).
struct SliceTextureFit {
  SliceTextureFilter filter = SliceTextureFilter::Fastest;
  double fraction_u = 1.0;
  double fraction_v = 1.0;
};
SliceTextureFit slice_texture_fit(std::uint64_t width, std::uint64_t height, bool power_of_two);

/// One slice image "<name>_slice_<X|Y|Z>_<index>.png" of axis 0 (X, constant u), 1 (Y) or 2 (Z);
/// `extents` are the voxet's cell counts along u, v, w.
Status write_voxet_slice_image(OutputTarget& target, const std::array<std::uint64_t, 3>& extents, bool power_of_two,
                               std::span<const Color4> colours, std::uint8_t axis, std::string_view name,
                               std::uint64_t index);

/// Every Z, then Y, then X slice image, then "inline_<name>.json". `colours` holds one colour per
/// voxet cell, u fastest. Nothing of the description is written when an image fails.
Status write_voxet_slices(OutputTarget& target, bool power_of_two, std::span<const Color4> colours,
                          std::string_view name, const kyr_geometry::RegularGrid& voxet);

/// A regular grid coloured by one property: its slice images named by the colour map's id, then,
/// for a voxet, its iso-faces (see isofaces.hpp). Profiles and collections are merged first; the
/// result must be a voxet, a SEG-Y cube or an elevation grid ("Voxet slice writer expected a
/// voxet"). A missing property fails with "Desired property was not found" before any file.
Status write_voxet_slice_set(OutputTarget& target, kyr_geometry::BufferedGeometry geometry,
                             const kyr_geometry::Colormap& colormap, std::string_view property,
                             std::int64_t feature_id);

} // namespace kyr_writers::kyr_web
