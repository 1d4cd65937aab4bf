/*
 * Turns "#rrggbb" text into colours in steps: characters become digits, digit pairs become bytes,
 * and the bytes become floats from 0 to 1, with failures passed up unchanged by KYR_TRY.
 */
#include "kyr_geometry/color/shared_color_types.hpp"

#include <optional>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry::color {

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// One two-character channel: two hex digits, or "+" and one hex digit.
std::optional<std::uint8_t> hex_channel(char hi, char lo) {
  auto l = hex_digit(lo);
  if (!l) return std::nullopt;
  // The sign takes the place of the high digit, so "+f" gives 15, the same as "0f"; "++" fails
  // above because the low character must be a digit.
  if (hi == '+') return *l;
  auto h = hex_digit(hi);
  if (!h) return std::nullopt;
  return static_cast<std::uint8_t>(*h * 16 + *l);
}

} // namespace

kyr_helper::Result<std::array<std::uint8_t, 3>> hex_to_rgb_bytes(std::string_view hex) {
  auto invalid = [&] { return geometry_fail(geometry_error::InvalidHex{std::string(hex)}); };
  if (hex.size() != 7 || hex[0] != '#') return invalid();
  for (char c : hex) {
    // Plain char may be signed, which would make such bytes negative; the cast lets them compare
    // as 128 to 255.
    if (static_cast<unsigned char>(c) >= 0x80) return invalid();
  }
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto channel = hex_channel(hex[1 + 2 * i], hex[2 + 2 * i]);
    if (!channel) return invalid();
    rgb[i] = *channel;
  }
  return rgb;
}

kyr_helper::Result<ColorNoAlpha> color_no_alpha_from_hex(std::string_view hex) {
  KYR_TRY(auto rgb, hex_to_rgb_bytes(hex));
  // Dividing by 255 maps 0 to 0.0 and 255 to 1.0; 0x80 becomes 128 / 255, about 0.502.
  return ColorNoAlpha{rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
}

kyr_helper::Result<Color> color_from_hex(std::string_view hex) {
  KYR_TRY(auto c, color_no_alpha_from_hex(hex));
  return Color::opaque(c);
}

} // namespace kyr_geometry::color
