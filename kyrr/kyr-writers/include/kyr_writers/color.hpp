#pragma once
// Colour helpers of the writers: the preferred single colour of a geometry, PNG images of
// per-pixel colours (indexed with a lookup table when at most 256 colours, counting transparent
// black, else RGBA), and the choice of a colouring property by a colour map's name pattern.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/png.hpp"
#include "kyr_writers/errors.hpp"
#include "kyr_writers/tiling.hpp"

namespace kyr_writers {

using kyr_geometry::Color;

/// Which attribute a writer prefers: "Color" (Feature) or "m_coc" (Constrained).
enum class PreferredColor : std::uint8_t { Feature = 0, Constrained = 1 };

/// A colour channel of [0, 1] as a byte: 255 times the channel, truncated, clamped to 0..255
/// (NaN as 0).
inline std::uint8_t color_byte(float channel) {
  const double x = 255.0 * static_cast<double>(channel);
  if (!(x > 0.0)) return 0;
  return static_cast<std::uint8_t>(x < 255.0 ? x : 255.0);
}

/// The fallback colour "grey80".
inline constexpr Color kGrey80{1.0f, 0.8f, 0.8f, 0.8f};

/// The colour under the preferred key, else under the other key, else grey80. `lookup` gives
/// the value of an attribute key (NotSet when absent).
Color pick_preferred_color(
    const std::function<const kyr_geometry::ObjectAttributeValue&(const kyr_geometry::ObjectAttributeKey&)>& lookup,
    PreferredColor preferred);
/// The same over an attribute list.
Color pick_preferred_color(const kyr_geometry::AttributeList& attributes, PreferredColor preferred);

/// Pixel colour -> palette index, in order of first appearance; transparent black is index 0.
/// Insertion stops at 257 entries (too many for a lookup table).
class ColorPalette : public kyr_helper::PngPalette {
public:
  ColorPalette() { insert(Color4{0, 0, 0, 0}); }
};

/// A PNG image of one slice of a grid's colour array (u fastest, then v, then w): slice axis 2
/// is w = slice, 1 is v = slice, any other is u = slice. With `power_of_two` each side is
/// rounded up to a power of two, the added pixels transparent black. Indices past the colour
/// list and images whose size does not fit 32 bits are errors.
Result<std::vector<std::uint8_t>> colour_lut(std::uint64_t stride, std::uint64_t height, std::uint64_t width,
                                             bool power_of_two, std::span<const Color4> colors,
                                             std::uint8_t slice_axis, std::uint64_t slice);

/// A PNG image of width x height pixels placed by (position, colour) pairs, indexed when the
/// palette (built by the caller from the same colours) is usable. Positions past the image,
/// and colours missing from a usable palette, are errors.
Result<std::vector<std::uint8_t>> write_colour_png(
    const std::function<void(const std::function<void(std::uint64_t, const Color4&)>&)>& pixels,
    ColorPalette palette, std::uint32_t width, std::uint32_t height);

/// Pixel sources: consecutive four-byte groups; a colour list from `start`; the colours of a
/// SEG-Y section stored trace by trace with `samples` per trace (column = i / samples).
Result<std::vector<std::uint8_t>> color_png_from_bytes(std::span<const std::uint8_t> bytes, ColorPalette palette,
                                                        std::uint32_t width, std::uint32_t height);
Result<std::vector<std::uint8_t>> color_png_from_colors(std::span<const Color4> colors, std::uint64_t start,
                                                          ColorPalette palette, std::uint32_t width,
                                                          std::uint32_t height);
Result<std::vector<std::uint8_t>> color_png_from_traces(std::span<const Color4> colors, std::uint64_t samples,
                                                         ColorPalette palette, std::uint32_t width,
                                                         std::uint32_t height);

/// The requested name unchanged, else the first property whose name matches the colour map's
/// pattern; fails with "Couldn't select a single property based on this pattern: " and the
/// pattern.
Result<std::string> select_property_by_pattern(const kyr_geometry::color::ColormapSource& colormap,
                                               std::span<const kyr_geometry::GeometryProperty> properties,
                                               std::optional<std::string> requested);

} // namespace kyr_writers
