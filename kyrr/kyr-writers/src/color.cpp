/*
 * Picks a display colour from object attributes, selects the property a colormap applies to, and
 * encodes colours as PNG images. Every image route produces pairs of pixel position and colour:
 * colour_lut computes them from a grid slice, and the other routes push them through a callback
 * into write_colour_png. Both paths end in write_image, which stores one palette byte per pixel
 * when the palette is usable and four RGBA bytes otherwise. A palette passed in must therefore
 * already hold the colours drawn, while colour_lut fills its own.
 */
#include "kyr_writers/color.hpp"

#include <limits>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_helper/png.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

namespace {
constexpr const char* kTarget = "kyr_writers::writer_helper::colour_helper";
constexpr std::uint64_t kMaxSide = 0x7fffffff; // the PNG limit of a side
} // namespace

// Tries both colour keys, the preferred one first, and takes the first whose value really holds a
// colour. A value of another type is passed over like a missing one, so the grey fallback is
// reached only when neither key gives a colour.
Color pick_preferred_color(
    const std::function<const kg::ObjectAttributeValue&(const kg::ObjectAttributeKey&)>& lookup,
    PreferredColor preferred) {
  kyr_helper::tracing::Span span(kTarget, "pick_preferred_color");
  span.set_attribute("preferred_color", std::string(preferred == PreferredColor::Feature ? "Feature" : "Constrained"));
  const kg::ObjectAttributeKey feature = kg::ObjectAttributeKey::color();
  const kg::ObjectAttributeKey constrained = kg::ObjectAttributeKey::constrained_color();
  const kg::ObjectAttributeKey* order[2] = {&feature, &constrained};
  if (preferred == PreferredColor::Constrained) std::swap(order[0], order[1]);
  for (const auto* key : order) {
    const auto& v = lookup(*key);
    if (const auto* c = std::get_if<Color>(&v.value)) {
      KYR_DEBUG(kTarget, "Using {}", kg::object_attribute_key_display(*key));
      span.set_attribute("return", kyr_helper::debug_text(*c));
      return *c;
    }
  }
  KYR_DEBUG(kTarget, "Picking fallback color (grey80).");
  span.set_attribute("return", kyr_helper::debug_text(kGrey80));
  return kGrey80;
}

Color pick_preferred_color(const kg::AttributeList& attributes, PreferredColor preferred) {
  // The lambda spells out its reference return type because a plain lambda would return a copy,
  // and the reference handed on by std::function would then dangle.
  return pick_preferred_color(
      [&](const kg::ObjectAttributeKey& k) -> const kg::ObjectAttributeValue& {
        return kg::geometry_attribute_get(attributes, k);
      },
      preferred);
}

namespace {

// The image size in bytes, or an error when it does not fit 32 bits.
Result<std::uint32_t> image_bytes(std::uint64_t w, std::uint64_t h, std::uint64_t bytes_per_pixel) {
  // The side checks come first so that w * h stays below 2^62 and cannot wrap. Dividing the limit
  // instead of multiplying the product avoids a second overflow: at 4 bytes per pixel at most
  // 1073741823 pixels pass, so 32768 x 32768 is refused by one pixel.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || w * h > std::numeric_limits<std::uint32_t>::max() / bytes_per_pixel)
    return kyr_helper::fail_message(fmt::format("Image of {} x {} pixels is too large", w, h));
  return static_cast<std::uint32_t>(w * h * bytes_per_pixel);
}

// Writes an image from pixels placed at positions; indexed when the palette is usable.
Result<std::vector<std::uint8_t>> write_image(std::uint32_t w, std::uint32_t h, const ColorPalette& palette,
                                              std::span<const std::uint64_t> positions,
                                              std::span<const Color4> colors) {
  // This choice fixes the pixel size for the whole function: the buffer size, the write offsets
  // and the row stride must all follow it.
  const bool indexed = palette.fits_palette();
  KYR_DEBUG(kTarget, "{}", indexed ? "Lut" : "No lut");
  KYR_TRY(const std::uint32_t size, image_bytes(w, h, indexed ? 1 : 4));
  // Zero filling defines the pixels that no position names: palette index 0 in the indexed form,
  // transparent black in RGBA. If a position occurs twice, the later colour wins.
  std::vector<std::uint8_t> pixels(size, 0);
  const std::uint64_t count = static_cast<std::uint64_t>(w) * h;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const std::uint64_t pos = positions[i];
    if (pos >= count) return kyr_helper::fail_message(fmt::format("Pixel position {} is outside the image", pos));
    if (indexed) {
      // An indexed image has no way to store a colour outside its table, so an incomplete palette
      // fails the write instead of substituting another entry.
      const auto index = palette.index_of(colors[i]);
      if (!index) return kyr_helper::fail_message("A pixel colour is missing from the palette");
      pixels[pos] = *index;
    } else {
      std::copy(colors[i].begin(), colors[i].end(), pixels.begin() + static_cast<std::ptrdiff_t>(pos * 4));
    }
  }
  const std::vector<kyr_helper::Rgba> table = palette.table();
  const std::size_t stride = static_cast<std::size_t>(w) * (indexed ? 1 : 4);
  return kyr_helper::encode_png(w, h, table, [&](std::uint32_t y, std::span<std::uint8_t> row) {
    std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * stride), stride, row.begin());
  });
}

// Gives the smallest power of two not below v: 5 becomes 8, 8 stays 8, and 0 becomes 1. The loop
// stops once p passes kMaxSide, so a huge v yields 2^31, which image_bytes then refuses, rather
// than shifting p down to zero and looping forever.
std::uint64_t next_power_of_two(std::uint64_t v) {
  std::uint64_t p = 1;
  while (p < v && p <= kMaxSide) p <<= 1;
  return p;
}

} // namespace

Result<std::vector<std::uint8_t>> colour_lut(std::uint64_t stride, std::uint64_t height, std::uint64_t width,
                                             bool power_of_two, std::span<const Color4> colors,
                                             std::uint8_t slice_axis, std::uint64_t slice) {
  const std::uint64_t W = power_of_two ? next_power_of_two(width) : width;
  const std::uint64_t H = power_of_two ? next_power_of_two(height) : height;
  // This must precede the reserve calls and the casts to 32 bits below, since it bounds the padded
  // sides and with them width and height.
  KYR_TRY(auto checked, image_bytes(W, H, 4)); // the RGBA form bounds both forms
  (void)checked;
  ColorPalette palette;
  std::vector<Color4> pixels;
  std::vector<std::uint64_t> positions;
  pixels.reserve(width * height);
  positions.reserve(width * height);
  // Maps an image pixel to its place in the flat colour array, whose first axis runs fastest. For
  // a 2 x 3 x 4 grid, axis 0 has stride 2 and width 3, so slice 1 at x = 2, y = 1 gives 1 + (1 * 3
  // + 2) * 2 = 11. Axis 1 has width 2 and stride 3, so slice 1 at x = 0, y = 2 gives (1 + 2 * 3) *
  // 2 = 14.
  const auto index_of = [&](std::uint64_t x, std::uint64_t y) -> std::optional<std::uint64_t> {
    // Checked arithmetic: the slice numbers come from the caller's grid description.
    unsigned __int128 l;
    if (slice_axis == 2) l = (static_cast<unsigned __int128>(slice) * height + y) * width + x;
    else if (slice_axis == 1) l = (static_cast<unsigned __int128>(slice) + static_cast<unsigned __int128>(y) * stride) * width + x;
    else l = slice + (static_cast<unsigned __int128>(y) * width + x) * stride;
    if (l >= colors.size()) return std::nullopt;
    return static_cast<std::uint64_t>(l);
  };
  for (std::uint64_t y = 0; y < height; ++y)
    for (std::uint64_t x = 0; x < width; ++x) {
      auto l = index_of(x, y);
      if (!l) return kyr_helper::fail_message(fmt::format("Slice {} reaches past the {} colours", slice, colors.size()));
      const Color4& c = colors[*l];
      palette.insert(c);
      pixels.push_back(c);
      // Rows are spaced by the padded width W, not by width: with width 3 padded to 4, the second
      // row starts at position 4 and position 3 stays zero.
      positions.push_back(y * W + x);
    }
  return write_image(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H), palette, positions, pixels);
}

// Runs the source once and collects its pairs before encoding; positions need no order, and
// write_image checks them against the image size.
Result<std::vector<std::uint8_t>> write_colour_png(
    const std::function<void(const std::function<void(std::uint64_t, const Color4&)>&)>& source,
    ColorPalette palette, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint64_t> positions;
  std::vector<Color4> colors;
  source([&](std::uint64_t pos, const Color4& c) {
    positions.push_back(pos);
    colors.push_back(c);
  });
  return write_image(width, height, palette, positions, colors);
}

Result<std::vector<std::uint8_t>> color_png_from_bytes(std::span<const std::uint8_t> bytes, ColorPalette palette,
                                                        std::uint32_t width, std::uint32_t height) {
  return write_colour_png(
      [&](const auto& put) {
        // Four bytes make one pixel, and a tail of one to three bytes is ignored.
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4)
          put(i / 4, Color4{bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
      },
      std::move(palette), width, height);
}

Result<std::vector<std::uint8_t>> color_png_from_colors(std::span<const Color4> colors, std::uint64_t start,
                                                          ColorPalette palette, std::uint32_t width,
                                                          std::uint32_t height) {
  const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
  return write_colour_png(
      [&](const auto& put) {
        // Clips the run at the image's end, so surplus colours are dropped instead of failing in
        // write_image. For a 4 x 2 image with start 5 and 10 colours, n is 3 and positions 5, 6
        // and 7 are filled; a start at or past the end draws nothing, and testing it first keeps
        // count - start from wrapping.
        const std::uint64_t n = start >= count ? 0 : std::min<std::uint64_t>(colors.size(), count - start);
        for (std::uint64_t i = 0; i < n; ++i) put(start + i, colors[i]);
      },
      std::move(palette), width, height);
}

Result<std::vector<std::uint8_t>> color_png_from_traces(std::span<const Color4> colors, std::uint64_t samples,
                                                         ColorPalette palette, std::uint32_t width,
                                                         std::uint32_t height) {
  if (samples == 0) return kyr_helper::fail_message("A SEG-Y section needs at least one sample per trace");
  return write_colour_png(
      [&](const auto& put) {
        // Colours arrive trace by trace, and each trace becomes an image column with its samples
        // running down. With 3 samples and width 2, colour 4 is sample 1 of trace 1 and lands at 1
        // * 2 + 1 = 3.
        for (std::uint64_t i = 0; i < colors.size(); ++i) put((i % samples) * width + i / samples, colors[i]);
      },
      std::move(palette), width, height);
}

Result<std::string> select_property_by_pattern(const kg::color::ColormapSource& colormap,
                                               std::span<const kg::GeometryProperty> properties,
                                               std::optional<std::string> requested) {
  // An explicit request is returned without checking that such a property exists; otherwise the
  // first match in property order wins.
  if (requested) return std::move(*requested);
  for (const auto& p : properties)
    if (kg::color::name_matches_pattern(colormap.regex(), p.name)) return p.name;
  return kyr_helper::fail_message(
      fmt::format("Couldn't select a single property based on this pattern: {}", colormap.regex()));
}

} // namespace kyr_writers
