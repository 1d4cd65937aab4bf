#pragma once
// PNG encoding through libpng: 8 bits per channel, a palette image with a transparency table or
// an RGBA image.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

using Rgba = std::array<std::uint8_t, 4>;

/// Encodes a width x height image. With a non-empty `palette` (at most 256 entries, alpha going
/// into the transparency table) rows hold one palette index per pixel; with an empty one they
/// hold four bytes (r, g, b, a) per pixel. `fill_row(y, row)` writes row y into `row`. Fails for
/// a zero size, more than 256 palette entries, or with the encoder's message.
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const Rgba> palette,
                                             const std::function<void(std::uint32_t, std::span<std::uint8_t>)>& fill_row);

} // namespace kyr_helper
