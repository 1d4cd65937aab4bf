#pragma once
// PNG encoding through libpng: 8 bits per channel, a palette image with a transparency table or
// an RGBA image.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

using Rgba = std::array<std::uint8_t, 4>;

/// r in bits 0-7, g 8-15, b 16-23, a 24-31 (the little-endian bytes r, g, b, a).
constexpr std::uint32_t pack_rgba(const Rgba& c) {
  return std::uint32_t{c[0]} | (std::uint32_t{c[1]} << 8) | (std::uint32_t{c[2]} << 16) | (std::uint32_t{c[3]} << 24);
}
constexpr Rgba unpack_rgba(std::uint32_t c) {
  return {static_cast<std::uint8_t>(c & 0xff), static_cast<std::uint8_t>((c >> 8) & 0xff),
          static_cast<std::uint8_t>((c >> 16) & 0xff), static_cast<std::uint8_t>(c >> 24)};
}

/// Colour -> palette index, in order of first appearance. Insertion stops once 257 colours are
/// held: more than 256 means the image is written in full colour.
class PngPalette {
public:
  void insert(const Rgba& c) { insert(pack_rgba(c)); }
  void insert(std::uint32_t packed);
  std::size_t size() const { return order_.size(); }
  bool fits_palette() const { return order_.size() <= 256; }
  /// The packed colours in index order.
  const std::vector<std::uint32_t>& colors() const { return order_; }
  std::optional<std::uint8_t> index_of(std::uint32_t packed) const;
  std::optional<std::uint8_t> index_of(const Rgba& c) const { return index_of(pack_rgba(c)); }
  /// The table for `encode_png`: the colours when they fit a palette, else empty (RGBA image).
  std::vector<Rgba> table() const;

private:
  std::unordered_map<std::uint32_t, std::uint16_t> map_;
  std::vector<std::uint32_t> order_;
};

/// Encodes a width x height image. With a non-empty `palette` (at most 256 entries, alpha going
/// into the transparency table) rows hold one palette index per pixel; with an empty one they
/// hold four bytes (r, g, b, a) per pixel. `fill_row(y, row)` writes row y into `row`. Fails for
/// a zero size, more than 256 palette entries, or with the encoder's message.
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const Rgba> palette,
                                             const std::function<void(std::uint32_t, std::span<std::uint8_t>)>& fill_row);

} // namespace kyr_helper
