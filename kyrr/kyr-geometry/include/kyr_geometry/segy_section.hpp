#pragma once
// SEG-Y 2D lines shown as upright images along the line: the textured vertical section of the
// glTF writer, the PNG plane image of the web viewer, the thinning of trace positions both use,
// the packing of colours into 32-bit words and the palette of at most 256 colours.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/mesh_conversions.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/png.hpp"

namespace kyr_geometry {

/// r in bits 0-7, g 8-15, b 16-23, a 24-31 (little-endian bytes r, g, b, a); each channel is the
/// component times 255 limited to 0..255 and truncated (NaN gives 0).
std::uint32_t pack_color(const color::Color& c);

/// Packed colour to palette index, in order of first appearance (the PNG encoder's palette).
using PaletteIndex = kyr_helper::PngPalette;
PaletteIndex palette_index_new(std::span<const std::uint32_t> packed);

/// Where the colour at stream position i lands: row after row (x = i mod width), or column after
/// column with `samples` rows per column (x = i div samples, y = i mod samples).
struct PixelPlacement {
  enum class Kind : std::uint8_t { RowMajor, ColumnMajor } kind = Kind::RowMajor;
  std::uint64_t samples = 0; // rows per column for ColumnMajor
};

/// A PNG of width x height pixels, 8 bits per channel: a palette image (with transparency table)
/// when the palette holds at most 256 colours, else RGBA. Pixels no colour reaches stay 0. A
/// colour placed outside the image, a zero dimension or an encoder failure is an error.
kyr_helper::Result<std::vector<std::uint8_t>> encode_png_colors(std::span<const std::uint32_t> packed,
                                                                 const PaletteIndex& palette, std::uint32_t width,
                                                                 std::uint32_t height, PixelPlacement placement);

/// Trace positions of a line: the points (index, position) and D, the diagonal of their
/// axis-aligned box. Fails with "No points in SEGY. Aborting." for no points.
struct SegyPoints {
  std::span<const Point> points;
  double diagonal = 0;
};
kyr_helper::Result<SegyPoints> segy_points_of_geometry(std::span<const Point> points);

/// The kept trace positions (index, point): the first and last always; a position C between the
/// last kept L and the next N is dropped when its offset t from the line L-N (at C's distance)
/// is below D / 1e6 and below 1e-4 of both |L - C| and |N - C|.
std::vector<std::pair<std::size_t, Point>> section_thinning(const SegyPoints& positions);

/// The largest sample count among the traces of a VecFloat32 property (0 when none has a value)
/// and the section height: samples / points x polyline length. Fails with "Feature property not
/// found <name>" when there is no such property or it is not VecFloat32.
kyr_helper::Result<std::pair<std::uint64_t, double>> segy_feature_property(const Linestring& line,
                                                                           std::string_view name);

/// The textured vertical section handed to the glTF writer: two vertices per kept trace position
/// (at the trace and `height` below it), texture coordinates (1 or 0, i / n, 0), and the PNG of
/// the coloured samples (row r = trace r, column s = sample s); the writer places the PNG bytes
/// in its binary buffer.
struct SegySectionMesh {
  TriangleMesh mesh;
  std::vector<std::array<float, 3>> tex_coords;
  std::vector<std::uint8_t> texture_png;
  friend bool operator==(const SegySectionMesh&, const SegySectionMesh&) = default;
};
KYR_DEBUG_RECORD(SegySectionMesh, "SegySectionMesh", mesh, tex_coords, texture_png)

/// Builds the section of the last linestring of the line. The property is the named one, else
/// the first whose name matches the map's pattern ("Couldn't select a single property based on
/// this pattern: <pattern>"). Samples are coloured with leading and trailing zero runs trimmed.
kyr_helper::Result<SegySectionMesh> segy2d_textured_section(LineMesh line, const color::ColormapSource& colormap,
                                                            std::optional<std::string> property_name);

/// The PNG of the coloured samples of a linestring (column x = trace x, row y = sample y).
kyr_helper::Result<std::vector<std::uint8_t>> segy_plane_png(std::uint32_t samples_per_trace, const Linestring& line,
                                                             const color::ColormapSource& colormap,
                                                             std::string_view property_name);

/// Writes the coloured samples of a linestring as "<sanitised name>.png" into `directory` (column
/// x = trace x, row y = sample y) and returns the file name. The image is written to a temporary
/// file beside the target and renamed on success, so a failed encode or write leaves no file.
kyr_helper::Result<std::string> write_segy_plane_png(const std::filesystem::path& directory, std::string_view name,
                                                     std::uint32_t samples_per_trace, const Linestring& line,
                                                     const color::ColormapSource& colormap,
                                                     std::string_view property_name);

} // namespace kyr_geometry
