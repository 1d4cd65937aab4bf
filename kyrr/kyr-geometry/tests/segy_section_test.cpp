/*
 * Covers the way from a seismic line to a textured section: packing colours, indexing them for a
 * palette, encoding PNGs, thinning the line, and building the mesh or the image file. Encoded
 * images are read back through libpng, so the tests compare pixels and not encoder bytes. Lines
 * come from segy_line, whose traces are all alike, and grey_map supplies the colours as well as
 * the pattern that selects a property. Tests that write files run in a fixture with its own
 * temporary directory, where the full file list is checked after a write.
 */
#include "kyr_geometry/segy_section.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include <png.h>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

namespace fs = std::filesystem;

// A PNG read back with libpng: whether it is a palette image, its palette size and RGBA pixels.
struct Decoded {
  bool palette = false;
  std::uint32_t colormap_entries = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Uses EXPECT because ASSERT needs a function returning void; after a failure the caller still
// gets a Decoded, whose contents then mean nothing.
Decoded decode(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  // libpng's simplified API requires the structure to be zeroed and the version set before the
  // first call.
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()), 0) << image.message;
  Decoded d;
  // The format and palette size describe the stored image only until `format` is overwritten
  // below, so they have to be copied first.
  d.palette = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
  d.colormap_entries = image.colormap_entries;
  d.width = image.width;
  d.height = image.height;
  // Asking for RGBA makes libpng expand palette images too, so both kinds can be compared pixel by
  // pixel. PNG_IMAGE_SIZE depends on this field, so the buffer must be sized afterwards.
  image.format = PNG_FORMAT_RGBA;
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which is why pixel (x, y) is found at 4 * (y *
  // width + x). No colour map buffer is needed for RGBA output.
  EXPECT_NE(png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr), 0) << image.message;
  return d;
}

// A file that cannot be opened yields an empty vector, not an error.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Red sits in the lowest byte: rgba(1, 2, 0, 255) is 0xFF000201. The widening before each shift
// matters, because a plain uint8_t is promoted to signed int and a large alpha shifted by 24 would
// reach its sign bit.
std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return r | (std::uint32_t{g} << 8) | (std::uint32_t{b} << 16) | (std::uint32_t{a} << 24);
}

TEST(SegySection, PackColor) {
  // The first component of the colour is alpha, which moves to the last place when packed. Scaling
  // truncates: 0.5 * 255 = 127.5 becomes 127.
  EXPECT_EQ(pack_color(color::Color{1.0f, 1.0f, 0.5f, 0.0f}), rgba(255, 127, 0, 255));
  // Values outside 0 to 1 are clamped and NaN becomes 0; converting them to an integer unchecked
  // would be undefined behaviour.
  EXPECT_EQ(pack_color(color::Color{0.0f, 1.2f, -0.1f, std::numeric_limits<float>::quiet_NaN()}), rgba(255, 0, 0, 0));
}

TEST(SegySection, PaletteIndexStopsAt257) {
  std::vector<std::uint32_t> many;
  // The index is spread over red and green, since red alone would repeat after 256 colours.
  for (std::uint32_t i = 0; i < 300; ++i) many.push_back(rgba(std::uint8_t(i), std::uint8_t(i >> 8), 0, 255));
  const PaletteIndex full = palette_index_new(many);
  // A PNG palette holds at most 256 entries, so the 257th distinct colour already settles the
  // question and the remaining 43 are not collected.
  EXPECT_EQ(full.size(), 257u);
  EXPECT_FALSE(full.fits_palette());

  std::vector<std::uint32_t> some = {7, 7, 3, 7, 9, 3};
  const PaletteIndex p = palette_index_new(some);
  // Colours keep the order in which they first appear, and that position is the palette index.
  EXPECT_EQ(p.colors(), (std::vector<std::uint32_t>{7, 3, 9}));
  EXPECT_EQ(p.index_of(9), 2);
  EXPECT_FALSE(p.index_of(8).has_value());
}

TEST(SegySection, PngPaletteUpTo256ColorsRgbaAbove) {
  // 256 is the last count that fits a palette and 257 the first that does not.
  for (std::uint32_t distinct : {1u, 256u, 257u}) {
    // One row of `distinct` pixels, each a different colour, then one repeated pixel.
    std::vector<std::uint32_t> colors;
    for (std::uint32_t i = 0; i < distinct; ++i) colors.push_back(rgba(std::uint8_t(i), std::uint8_t(i >> 8), 9, 200));
    // The repeated pixel makes the number of pixels differ from the number of colours, so a
    // palette sized by pixels would be noticed.
    colors.push_back(colors.front());
    const std::uint32_t width = distinct + 1;
    auto png = encode_png_colors(colors, palette_index_new(colors), width, 2, {});
    ASSERT_TRUE(png) << png.error().display();
    const Decoded d = decode(*png);
    EXPECT_EQ(d.palette, distinct <= 256) << distinct;
    if (d.palette) {
      EXPECT_EQ(d.colormap_entries, distinct);
    }
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, 2u);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t c = colors[x];
      const std::uint8_t* px = &d.rgba[4 * x];
      EXPECT_EQ(rgba(px[0], px[1], px[2], px[3]), c) << distinct << " " << x;
    }
    // The second row is reached by no colour: index 0 (first colour) or transparent black.
    const std::uint8_t* second = &d.rgba[4 * width];
    EXPECT_EQ(rgba(second[0], second[1], second[2], second[3]), d.palette ? colors[0] : 0u);
  }
}

TEST(SegySection, PngPlacementAndRefusals) {
  // Column after column: colour i at column i / 2, row i % 2.
  const std::vector<std::uint32_t> c = {rgba(1, 0, 0, 255), rgba(2, 0, 0, 255), rgba(3, 0, 0, 255)};
  // With two rows per column, colour 2 goes to column 2 / 2 = 1, row 2 % 2 = 0. The red values 1,
  // 2, 3 identify the colours in the decoded image.
  auto png = encode_png_colors(c, palette_index_new(c), 2, 2, {PixelPlacement::Kind::ColumnMajor, 2});
  ASSERT_TRUE(png);
  const Decoded d = decode(*png);
  EXPECT_EQ(d.rgba[0], 1);      // (0, 0)
  EXPECT_EQ(d.rgba[4 * 2], 2);  // (0, 1)
  EXPECT_EQ(d.rgba[4 * 1], 3);  // (1, 0)
  EXPECT_FALSE(encode_png_colors(c, palette_index_new(c), 0, 2, {}));
  EXPECT_FALSE(encode_png_colors(c, palette_index_new(c), 1, 2, {}));                                      // 3 > 2 pixels
  EXPECT_FALSE(encode_png_colors(c, palette_index_new(c), 1, 2, {PixelPlacement::Kind::ColumnMajor, 2}));  // column 1
  // Five pixels would be enough for three colours, but colour 1 falls into row 1 of an image with
  // one row. Each target position has to be checked, not just the total.
  EXPECT_FALSE(encode_png_colors(c, palette_index_new(c), 5, 1, {PixelPlacement::Kind::ColumnMajor, 2}));  // row 1
}

TEST(SegySection, Thinning) {
  struct Case {
    std::vector<Point> points;
    std::vector<std::size_t> kept;
  };
  std::vector<Point> straight;
  for (int i = 0; i < 50; ++i) straight.push_back({2.0 * i, 1.0 * i, 0});
  // Only interior points on a straight run are dropped. Repeated positions survive, and so does a
  // sideways step of 0.001 over a length of 2, so the tolerance must stay below that.
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {0, 2, 3}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2, 3}},
      {straight, {0, 49}},
      {{{5, 5, 5}}, {0}},
      {{{0, 0, 0}, {1, 1e-3, 0}, {2, 0, 0}}, {0, 1, 2}},
      {{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, {0, 1, 2}},
      // Straight out and straight back loses the turning point.
      {{{0, 0, 0}, {10, 0, 0}, {5, 0, 0}}, {0, 2}},
  };
  for (const Case& c : cases) {
    auto pos = segy_points_of_geometry(c.points);
    ASSERT_TRUE(pos);
    std::vector<std::size_t> kept;
    // Each kept point comes with its index in the original line, which is still needed after
    // thinning to find the trace it belongs to.
    for (const auto& [i, p] : section_thinning(*pos)) {
      kept.push_back(i);
      EXPECT_EQ(p, c.points[i]);
    }
    EXPECT_EQ(kept, c.kept);
  }
  auto none = segy_points_of_geometry({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "No points in SEGY. Aborting.");
}

// `pattern` is matched against property names when the caller names no property. The scale runs
// from black at -1 to white at 1, which encloses the sample values produced by segy_line.
color::Colormap grey_map(std::string pattern) {
  return color::Colormap(1, "grey", color::ColorNoAlpha{0, 0, 0}, std::move(pattern), 0, false,
                         color::ColormapSegments(std::vector<color::ColormapInterval>{
                             {-1.0, color::ColorNoAlpha{0, 0, 0}}, {1.0, color::ColorNoAlpha{1, 1, 1}}}));
}

// A straight line of `n` traces 4 apart with `samples` samples each, in segment form.
LineMesh segy_line(std::size_t n, std::size_t samples, PropertyValueType type = PropertyValueType::VecFloat32) {
  LineMesh m;
  m.common.name = "line";
  m.common.origin = {1, 2, 3};
  for (std::size_t i = 0; i < n; ++i) m.points.push_back({4.0 * double(i), 0, 100});
  // Written as i + 1 < n because n - 1 would wrap around for an empty line.
  for (std::size_t i = 0; i + 1 < n; ++i) m.primitives.push_back({{i, i + 1}});
  PropertyValues v = PropertyValues::empty(type);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<float> trace(samples);
    // Samples rise within a trace, for example 0 and 0.5 for two samples, so neighbouring samples
    // get different colours.
    for (std::size_t s = 0; s < samples; ++s) trace[s] = float(s + 1) / float(samples) - 0.5f;
    // The scalar variant stores one number per point and serves as a property that is present but
    // has no samples.
    if (type == PropertyValueType::VecFloat32) v.as<PropertyValueType::VecFloat32>().push(trace);
    else v.as<PropertyValueType::Float64>().push(1.0);
  }
  m.common.properties.emplace_back("Amplitude", PropertyAlignment::PointAligned, std::move(v));
  return m;
}

TEST(SegySection, FeaturePropertyHeight) {
  auto lines = line_mesh_split_linestrings(segy_line(4, 3));
  ASSERT_TRUE(lines);
  auto f = segy_feature_property(lines->back(), "Amplitude");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first, 3u);
  // The height is samples / points * length: 3 / 4 * 12 = 9.
  EXPECT_DOUBLE_EQ(f->second, 9.0);
  auto missing = segy_feature_property(lines->back(), "Other");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Feature property not found Other");

  // The longest trace sets the height; traces without samples count as points only.
  Linestring mixed;
  for (int i = 0; i < 100; ++i) mixed.points.push_back({i * 10.0, 0, 0});
  auto samples = PropertyValues::empty(PropertyValueType::VecFloat32);
  auto& c = samples.as<PropertyValueType::VecFloat32>();
  for (int i = 0; i < 100; ++i) {
    // Index 3 is odd and would otherwise get no samples, so this test has to come first.
    if (i == 3) c.push(std::vector<float>(1200, 0.f));
    else if (i % 2) c.push(std::nullopt);
    else c.push(std::vector<float>(1000, 0.f));
  }
  mixed.common.properties.emplace_back("trace_data", PropertyAlignment::PointAligned, std::move(samples));
  auto longest = segy_feature_property(mixed, "trace_data");
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->first, 1200u);
  // All 100 points count in the divisor, including those without samples: 1200 / 100 * 990 =
  // 11880.
  EXPECT_DOUBLE_EQ(longest->second, 1200.0 / 100 * 990);
}

TEST(SegySection, TexturedSection) {
  // Three positions with a turn in the middle: all kept.
  LineMesh line = segy_line(3, 2);
  line.points[2] = {4, 4, 100};
  auto r = segy2d_textured_section(std::move(line), grey_map("Amp*"), std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->mesh.points.size(), 6u);
  EXPECT_EQ(r->tex_coords.size(), 6u);
  // Each kept position gives an upper vertex with an even index and a lower one with the next odd
  // index. Two neighbouring positions form a quad, which is split into two triangles.
  EXPECT_EQ(r->mesh.primitives,
            (std::vector<Triangle>{{{0, 1, 2}}, {{1, 3, 2}}, {{2, 3, 4}}, {{3, 5, 4}}}));
  EXPECT_TRUE(r->mesh.common.properties.empty());
  EXPECT_EQ(r->mesh.common.name, "line");
  EXPECT_EQ(r->mesh.common.origin, (Point{1, 2, 3}));
  // Height: 2 samples / 3 points x length 8.
  EXPECT_DOUBLE_EQ(r->mesh.points[1].z, 100 - 2.0 / 3.0 * 8.0);
  // The second coordinate is the trace index divided by the trace count, 1 / 3, and not by the
  // count less one. The first is 1 at the upper vertex and 0 at the lower.
  EXPECT_EQ(r->tex_coords[2], (std::array<float, 3>{1.0f, 1.0f / 3.0f, 0.0f}));
  EXPECT_EQ(r->tex_coords[3], (std::array<float, 3>{0.0f, 1.0f / 3.0f, 0.0f}));
  const Decoded d = decode(r->texture_png);
  // The texture holds one row per trace, whereas write_segy_plane_png lays traces out as columns.
  EXPECT_EQ(d.width, 2u);  // samples
  EXPECT_EQ(d.height, 3u); // traces

  LineMesh one = segy_line(1, 2);
  one.primitives = {{{0, 0}}}; // a line of one trace position
  auto single = segy2d_textured_section(std::move(one), grey_map("*"), std::string("Amplitude"));
  ASSERT_TRUE(single) << single.error().display();
  // One position still gives its two vertices, but a quad needs a second position.
  EXPECT_EQ(single->mesh.points.size(), 2u);
  EXPECT_TRUE(single->mesh.primitives.empty());

  auto empty = segy2d_textured_section(segy_line(0, 2), grey_map("*"), std::string("Amplitude"));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "No points in SEGY. Aborting.");

  auto unmatched = segy2d_textured_section(segy_line(3, 2), grey_map("Vel*"), std::nullopt);
  ASSERT_FALSE(unmatched);
  EXPECT_EQ(unmatched.error().display(), "Couldn't select a single property based on this pattern: Vel*");
  // An explicit name bypasses the pattern, and a scalar property is reported in the same way as
  // one that does not exist.
  auto wrong_type = segy2d_textured_section(segy_line(3, 2, PropertyValueType::Float64), grey_map("*"),
                                            std::string("Amplitude"));
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().display(), "Feature property not found Amplitude");
}

// Gives each test an empty directory and removes it afterwards, whether the test passes or not.
// The process id and the fixture's address make up the name, so test processes running side by
// side do not share one.
class PlanePngTest : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("kyr_plane_{}_{}", ::getpid(), reinterpret_cast<std::uintptr_t>(this));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Directory order is unspecified, so comparing against a list is only reliable while one file is
  // expected, as in the tests below. The comparison also catches temporary files left behind.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    return out;
  }
  fs::path dir_;
};

TEST_F(PlanePngTest, WritesColumnsPerTrace) {
  auto lines = line_mesh_split_linestrings(segy_line(5, 3));
  ASSERT_TRUE(lines);
  auto r = write_segy_plane_png(dir_, "line_a", 3, lines->back(), grey_map("*"), "Amplitude");
  ASSERT_TRUE(r) << r.error().display();
  // The result is the bare file name, relative to the directory passed in.
  EXPECT_EQ(*r, "line_a.png");
  EXPECT_EQ(files(), (std::vector<fs::path>{"line_a.png"}));
  const Decoded d = decode(read_file(dir_ / "line_a.png"));
  EXPECT_EQ(d.width, 5u);
  EXPECT_EQ(d.height, 3u);
  EXPECT_TRUE(d.palette);
  // Every trace is the same: each row is one colour across the columns.
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 1; x < 5; ++x)
      EXPECT_EQ(d.rgba[4 * (y * 5 + x)], d.rgba[4 * (y * 5)]) << x << "," << y;
}

TEST_F(PlanePngTest, NamesAreSanitisedAndStayInTheDirectory) {
  auto lines = line_mesh_split_linestrings(segy_line(2, 2));
  ASSERT_TRUE(lines);
  // Separators and the space turn into underscores while dots stay, so the name no longer refers
  // to a parent directory.
  auto r = write_segy_plane_png(dir_, "../up/a b", 2, lines->back(), grey_map("*"), "Amplitude");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, ".._up_a_b.png");
  EXPECT_EQ(files(), (std::vector<fs::path>{".._up_a_b.png"}));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "up"));
}

TEST_F(PlanePngTest, FailedEncodeLeavesNoFile) {
  auto lines = line_mesh_split_linestrings(segy_line(3, 2));
  ASSERT_TRUE(lines);
  // An existing image of that name survives a failed write.
  { std::ofstream(dir_ / "keep.png") << "old"; }
  // An image height of 0 cannot be encoded. The 3 bytes of "old" checked below show that the
  // target is not truncated before encoding has succeeded.
  auto zero = write_segy_plane_png(dir_, "keep", 0, lines->back(), grey_map("*"), "Amplitude");
  EXPECT_FALSE(zero);
  auto missing = write_segy_plane_png(dir_, "other", 2, lines->back(), grey_map("*"), "Nothing");
  EXPECT_FALSE(missing);
  EXPECT_EQ(files(), (std::vector<fs::path>{"keep.png"}));
  EXPECT_EQ(read_file(dir_ / "keep.png").size(), 3u);
  // The writer does not create a missing directory; the failure surfaces as an IoError.
  auto no_dir = write_segy_plane_png(dir_ / "absent", "x", 2, lines->back(), grey_map("*"), "Amplitude");
  ASSERT_FALSE(no_dir);
  EXPECT_TRUE(no_dir.error().holds<kyr_helper::IoError>());
}

} // namespace
} // namespace kyr_geometry
