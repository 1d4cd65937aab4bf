/*
 * Checks the colour images by decoding the PNG bytes with libpng and comparing pixels with known
 * colours, and also covers the choice of a preferred colour and of a property by pattern. `decode`
 * reads from memory through a libpng callback and keeps palette indices or RGBA bytes as stored.
 * The tests then look pixels up through the palette, so they rely on the colours and not on the
 * order of palette entries, except where index 0 is checked on purpose.
 */
#include "kyr_writers/color.hpp"

#include <gtest/gtest.h>

#include <png.h>

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;

// An image decoded by libpng without transformations.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int color_type = -1;
  std::vector<Color4> palette; // PLTE with tRNS alpha
  // One byte per pixel for a palette image, which is an index into `palette`, and four bytes per
  // pixel for RGBA.
  std::vector<std::vector<std::uint8_t>> rows;
};

// The cursor that libpng's read callback works on. The span does not own the bytes, so they have
// to outlive the reading.
struct MemoryReader {
  std::span<const std::uint8_t> data;
  std::size_t pos = 0;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t len) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // `png_error` does not return, so the copy below never runs past the end of the data.
  if (r->pos + len > r->data.size()) png_error(png, "read past end");
  std::copy_n(r->data.begin() + static_cast<std::ptrdiff_t>(r->pos), len, out);
  r->pos += len;
}

Decoded decode(const std::vector<std::uint8_t>& bytes) {
  Decoded d;
  // The first 8 bytes of a PNG are its fixed signature.
  EXPECT_EQ(png_sig_cmp(bytes.data(), 0, 8), 0);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  MemoryReader reader{bytes};
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, info);
  d.width = png_get_image_width(png, info);
  d.height = png_get_image_height(png, info);
  d.color_type = png_get_color_type(png, info);
  // With 8 bits per channel or index, the rows can be compared byte by byte.
  EXPECT_EQ(png_get_bit_depth(png, info), 8);
  if (d.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp plte = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &plte, &n);
    png_bytep trns = nullptr;
    int nt = 0;
    png_get_tRNS(png, info, &trns, &nt, nullptr);
    // PNG allows fewer alpha values than palette entries; the writer is expected to give one for
    // each.
    EXPECT_EQ(nt, n);
    for (int i = 0; i < n; ++i)
      d.palette.push_back({plte[i].red, plte[i].green, plte[i].blue, i < nt ? trns[i] : std::uint8_t{255}});
  }
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  d.rows.assign(d.height, std::vector<std::uint8_t>(row_bytes));
  // libpng wants an array of row pointers; these point into `d.rows`, which must not be resized
  // until the image is read.
  std::vector<png_bytep> rows;
  for (auto& r : d.rows) rows.push_back(r.data());
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return d;
}

// Colours that differ for each number used here: red wraps after 255, but green then tells them
// apart, as with 0 -> (0, 0) and 256 -> (0, 128). Alpha is 255, so none of them is transparent
// black.
Color4 color_no(int i) { return {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 2), 7, 255}; }

// Index 0 is reserved for transparent black, so 255 other colours fill the 256 entries of a
// palette and one more forces RGBA.
TEST(ColorLut, IndexedUpTo256EntriesCountingTransparentBlack) {
  std::vector<Color4> c255, c256;
  for (int i = 0; i < 255; ++i) c255.push_back(color_no(i));
  c256 = c255;
  c256.push_back(color_no(255));

  auto a = colour_lut(1, 1, 255, false, c255, 2, 0);
  ASSERT_TRUE(a) << a.error().display();
  auto da = decode(*a);
  EXPECT_EQ(da.color_type, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(da.palette.size(), 256u);
  EXPECT_EQ(da.palette[0], (Color4{0, 0, 0, 0}));
  for (int i = 0; i < 255; ++i) {
    // Shifted by one because transparent black comes first: colour 0 has index 1 and colour 254
    // has index 255.
    EXPECT_EQ(da.rows[0][i], i + 1);
    EXPECT_EQ(da.palette[i + 1], color_no(i));
  }

  auto b = colour_lut(1, 1, 256, false, c256, 2, 0);
  ASSERT_TRUE(b);
  auto db = decode(*b);
  EXPECT_EQ(db.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  for (int i = 0; i < 256; ++i)
    EXPECT_TRUE(std::equal(c256[i].begin(), c256[i].end(), db.rows[0].begin() + 4 * i)) << i;

  // Transparent black among the colours keeps index 0 and counts once.
  auto with_black = c255;
  // Leaves 255 opaque colours and one transparent black, which is the reserved entry itself, so
  // the total is 256 and the palette still suffices.
  with_black[10] = {0, 0, 0, 0};
  with_black.push_back(color_no(255));
  auto c = colour_lut(1, 1, 256, false, with_black, 2, 0);
  ASSERT_TRUE(c);
  auto dc = decode(*c);
  EXPECT_EQ(dc.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(dc.palette.size(), 256u);
  EXPECT_EQ(dc.rows[0][10], 0);
}

TEST(ColorLut, PowerOfTwoPaddingAndSliceAxes) {
  std::vector<Color4> colors;
  for (int i = 0; i < 15; ++i) colors.push_back(color_no(i + 1));
  // The first three arguments are stride, height and width: 3 rows of 5 pixels, padded to 4 rows
  // of 8.
  auto p = colour_lut(1, 3, 5, true, colors, 2, 0);
  ASSERT_TRUE(p);
  auto d = decode(*p);
  ASSERT_EQ(d.width, 8u);
  ASSERT_EQ(d.height, 4u);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const bool inside = x < 5 && y < 3;
      // The last pixel inside, x = 4 and y = 2, is colour 2 * 5 + 4 + 1 = 15; the padding is
      // transparent black.
      const Color4 expected = inside ? color_no(static_cast<int>(y * 5 + x) + 1) : Color4{0, 0, 0, 0};
      EXPECT_EQ(d.palette.at(d.rows[y][x]), expected) << x << "," << y;
    }
  auto plain = decode(*colour_lut(1, 3, 5, false, colors, 2, 0));
  EXPECT_EQ(plain.width, 5u);
  EXPECT_EQ(plain.height, 3u);

  // A grid of nu 3, nv 2, nw 2 with colour number u + 3v + 6w + 1.
  std::vector<Color4> grid;
  for (int i = 0; i < 12; ++i) grid.push_back(color_no(i + 1));
  const auto pixel = [](const Decoded& img, std::uint32_t x, std::uint32_t y) { return img.palette.at(img.rows[y][x]); };
  auto w1 = decode(*colour_lut(1, 2, 3, false, grid, 2, 1)); // w = 1
  // Pixel (2, 1) stands for u = 2, v = 1, w = 1, which is colour 12. The two other cuts reach the
  // same cell along their own axes.
  EXPECT_EQ(pixel(w1, 2, 1), color_no(2 + 3 + 6 + 1));
  auto v1 = decode(*colour_lut(2, 2, 3, false, grid, 1, 1)); // v = 1: width nu, stride nv, height nw
  EXPECT_EQ(pixel(v1, 2, 1), color_no(2 + 3 + 6 + 1));
  EXPECT_EQ(pixel(v1, 0, 0), color_no(0 + 3 + 0 + 1));
  auto u2 = decode(*colour_lut(3, 2, 2, false, grid, 0, 2)); // u = 2: width nv, stride nu, height nw
  EXPECT_EQ(pixel(u2, 1, 1), color_no(2 + 3 + 6 + 1));
  EXPECT_EQ(pixel(u2, 1, 0), color_no(2 + 3 + 0 + 1));
}

// Sizes and slice numbers that are too large must come back as errors, before any colour is read
// past the end of the list.
TEST(ColorLut, OversizedImagesAndShortColorListsAreErrors) {
  std::vector<Color4> few(4);
  EXPECT_FALSE(colour_lut(1, 1u << 20, 1u << 20, true, few, 2, 0));
  EXPECT_FALSE(colour_lut(1, 0x80000000ull, 1, false, few, 2, 0));
  EXPECT_FALSE(colour_lut(1, 2, 3, false, few, 2, 0));           // needs 6 colours
  EXPECT_FALSE(colour_lut(1, 1, 1, false, few, 2, 1ull << 62));  // slice far past the list
}

TEST(ColorPng, SourcesPlacePixels) {
  std::vector<Color4> section = {color_no(1), color_no(2), color_no(3), color_no(4), color_no(5), color_no(6)};
  ColorPalette palette;
  for (const auto& c : section) palette.insert(c);
  // Two traces of three samples: column = trace, row = sample.
  auto img = color_png_from_traces(section, 3, palette, 2, 3);
  ASSERT_TRUE(img);
  auto d = decode(*img);
  EXPECT_EQ(d.palette.at(d.rows[0][1]), color_no(4));
  EXPECT_EQ(d.palette.at(d.rows[2][0]), color_no(3));
  EXPECT_FALSE(color_png_from_traces(section, 3, palette, 1, 3)); // column 1 is outside

  std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  ColorPalette big;
  for (int i = 0; i < 300; ++i) big.insert(color_no(i));
  auto rgba = decode(*color_png_from_bytes(bytes, big, 2, 2));
  EXPECT_EQ(rgba.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(rgba.rows[0], (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(rgba.rows[1], std::vector<std::uint8_t>(8, 0));
  // A colour missing from a usable palette is refused.
  EXPECT_FALSE(color_png_from_colors(section, 0, ColorPalette{}, 3, 2));
}

TEST(PreferredColor, KeysInOrderAndFallback) {
  const Color red{1, 1, 0, 0}, blue{1, 0, 0, 1};
  kg::AttributeList both = {{kg::ObjectAttributeKey::color(), kg::ObjectAttributeValue::color(red)},
                            {kg::ObjectAttributeKey::constrained_color(), kg::ObjectAttributeValue::color(blue)}};
  EXPECT_EQ(pick_preferred_color(both, PreferredColor::Constrained), blue);
  EXPECT_EQ(pick_preferred_color(both, PreferredColor::Feature), red);
  kg::AttributeList text = {{kg::ObjectAttributeKey::color(), kg::ObjectAttributeValue::string("red")}};
  EXPECT_EQ(pick_preferred_color(text, PreferredColor::Constrained), kGrey80);
}

TEST(PropertyByPattern, FirstMatchOrRequested) {
  kg::color::Colormap map(1, "m", {}, "Amp*;Int?", 0, false, kg::color::ColormapSegments{});
  std::vector<kg::GeometryProperty> props;
  for (const char* n : {"Depth", "Int1", "Amplitude"})
    props.emplace_back(n, kg::PropertyAlignment::PointAligned, kg::PropertyValues::empty(kg::PropertyValueType::Float64));
  EXPECT_EQ(*select_property_by_pattern(map, props, std::nullopt), "Int1");
  EXPECT_EQ(*select_property_by_pattern(map, props, std::string("nope")), "nope");
  kg::color::Colormap ab(1, "m", {}, "*ab", 0, false, kg::color::ColormapSegments{});
  props.emplace_back("aab", kg::PropertyAlignment::PointAligned, kg::PropertyValues::empty(kg::PropertyValueType::Float64));
  auto none = select_property_by_pattern(ab, props, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "Couldn't select a single property based on this pattern: *ab");
}

} // namespace
} // namespace kyr_writers
