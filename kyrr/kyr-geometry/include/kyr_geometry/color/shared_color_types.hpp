#pragma once
// Colour values and the entries of colour maps. Components are 32-bit floats from 0.0 (none) to
// 1.0 (full); 8-bit components are divided by 255.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry::color {

/// An opaque colour.
struct ColorNoAlpha {
  float r = 0, g = 0, b = 0;
  friend bool operator==(const ColorNoAlpha&, const ColorNoAlpha&) = default;
};

/// A colour with opacity (1.0 opaque, 0.0 fully transparent).
struct Color {
  float a = 0, r = 0, g = 0, b = 0;
  friend bool operator==(const Color&, const Color&) = default;

  /// The opaque colour `c`.
  static constexpr Color opaque(const ColorNoAlpha& c) { return Color{1.0f, c.r, c.g, c.b}; }
};

/// One entry of a discrete colour map: the colour of the property value written as `value`.
struct ColormapQuantum {
  std::string value;
  ColorNoAlpha color;
  std::int64_t ordering = 0;
  std::string label;
  friend bool operator==(const ColormapQuantum&, const ColormapQuantum&) = default;
};

/// One entry of a continuous colour map: the colour at exactly `to_value`, the upper bound of
/// the interval that ends here.
struct ColormapInterval {
  double to_value = 0;
  ColorNoAlpha to_color;
  friend bool operator==(const ColormapInterval&, const ColormapInterval&) = default;
};

/// The prepared form of a quantum; `index` is its position in the quantum list.
struct OptimisedQuantum {
  ColorNoAlpha color;
  std::int64_t order = 0;
  std::string label;
  std::uint64_t index = 0;
  friend bool operator==(const OptimisedQuantum&, const OptimisedQuantum&) = default;
};

/// The prepared form of a continuous map: ascending bounds and the colour at each. Never empty.
struct Continuum {
  std::vector<ColorNoAlpha> segment_colors;
  std::vector<double> segment_values;
  friend bool operator==(const Continuum&, const Continuum&) = default;
};

KYR_DEBUG_RECORD(ColorNoAlpha, "ColorNoAlpha", r, g, b)
KYR_DEBUG_RECORD(Color, "Color", a, r, g, b)
KYR_DEBUG_RECORD(ColormapQuantum, "ColormapQuantum", value, color, ordering, label)
KYR_DEBUG_RECORD(ColormapInterval, "ColormapInterval", to_value, to_color)
KYR_DEBUG_RECORD(OptimisedQuantum, "OptimisedQuantum", color, order, label, index)
KYR_DEBUG_RECORD(Continuum, "Continuum", segment_colors, segment_values)

/// "#RRGGBB" to its three channels. The text must be 7 ASCII bytes starting with "#"; each
/// channel is two hex digits or "+" and one hex digit. Anything else fails with `InvalidHex`
/// carrying the whole text.
kyr_helper::Result<std::array<std::uint8_t, 3>> hex_to_rgb_bytes(std::string_view hex);
/// The colour of a "#RRGGBB" text, channels divided by 255.
kyr_helper::Result<ColorNoAlpha> color_no_alpha_from_hex(std::string_view hex);
/// The opaque colour of a "#RRGGBB" text, channels divided by 255.
kyr_helper::Result<Color> color_from_hex(std::string_view hex);

} // namespace kyr_geometry::color

namespace kyr_geometry {
// The colour values are used throughout the geometry model (attributes, slices, writers).
using color::Color;
using color::ColorNoAlpha;
} // namespace kyr_geometry
