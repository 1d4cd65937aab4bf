// Voxet slice images and their description: names and order, image sizes with and without
// power-of-two padding (read from the PNG header, checked by pngcheck), the texture rectangles
// and the axis scalings; a grid coloured by a property as a whole slice set, with iso-faces for
// voxets only.

#include "kyr_writers/kyr_web/voxet_slices.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_testing/checkers.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::kyr_web {
namespace {

namespace kg = kyr_geometry;
using json = nlohmann::ordered_json;

// A grid of 4 x 3 x 2 = 24 cells without properties; only the axis directions differ between
// tests.
kg::RegularGrid voxet(kg::Vec3 u, kg::Vec3 v, kg::Vec3 w) {
  kg::RegularGrid g;
  g.bounds = kg::GridBound{{0, 0, 0}, {4, 3, 2}};
  g.orientation = {u, v, w};
  return g;
}

// One colour per cell of voxet(). The red channel tells the cells apart, and its largest value, 10
// * 23 = 230, still fits a byte.
std::vector<Color4> cell_colours() {
  std::vector<Color4> c;
  for (std::uint8_t i = 0; i < 24; ++i) c.push_back({static_cast<std::uint8_t>(10 * i), 20, 30, 255});
  return c;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A PNG starts with an 8-byte signature, then the header chunk's length and type of 4 bytes each.
// Width and height follow at bytes 16 and 20, high byte first.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& b) {
  EXPECT_GE(b.size(), 24u);
  const auto be = [&](std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
  };
  return {be(16), be(20)};
}

TEST(VoxetSlices, NamesSizesAndDescription) {
  // The sizes run Z, Y, X, but the figures in uvs fit rectangles in the order X, Y, Z. Padding
  // takes the 3 x 2 X image to 4 x 2, so u ends at 3/4 = 0.75. It takes the 4 x 3 Z image to 4 x
  // 4, so v runs from 0.25 to 1. The 4 x 2 Y image needs no padding and keeps the full rectangle.
  struct Case {
    bool padded;
    std::vector<std::array<std::uint32_t, 2>> sizes; // Z, Y, X images
    json uvs;
  };
  const std::vector<Case> cases{
      {false, {{4, 3}, {4, 2}, {3, 2}}, json::parse("[[0.0,0.0,1.0,1.0],[0.0,0.0,1.0,1.0],[0.0,0.0,1.0,1.0]]")},
      {true, {{4, 4}, {4, 2}, {4, 2}}, json::parse("[[0.0,0.0,0.75,1.0],[0.0,0.0,1.0,1.0],[0.0,0.25,1.0,1.0]]")},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.padded ? "power of two" : "unpadded");
    testing_support::TempDir dir;
    FileWriter target(dir.path());
    const auto colours = cell_colours();
    ASSERT_TRUE(write_voxet_slices(target, cs.padded, colours, "vox", voxet({1, 0, 0}, {0, 1, 0}, {0, 0, 1})));
    // The files are read back from disk below, so the target has to be finished first.
    ASSERT_TRUE(target.finish());
    std::vector<std::string> expected;
    // One image per layer of cells: 2 along Z, 3 along Y, 4 along X, with the description written
    // last.
    for (int k = 0; k < 2; ++k) expected.push_back(fmt::format("vox_slice_Z_{}.png", k));
    for (int k = 0; k < 3; ++k) expected.push_back(fmt::format("vox_slice_Y_{}.png", k));
    for (int k = 0; k < 4; ++k) expected.push_back(fmt::format("vox_slice_X_{}.png", k));
    expected.push_back("inline_vox.json");
    std::vector<std::string> written;
    for (const auto& p : target.written_files()) written.push_back(p.filename().string());
    EXPECT_EQ(written, expected);
    for (std::size_t i = 0; i + 1 < expected.size(); ++i) {
      const auto path = dir.path() / expected[i];
      const auto bytes = read_bytes(path);
      // Maps the position in the name list to a row of sizes: 0 and 1 are Z, 2 to 4 are Y, 5 to 8
      // are X. The loop stops before the JSON file at the end.
      const std::size_t kind = i < 2 ? 0 : i < 5 ? 1 : 2;
      EXPECT_EQ(png_size(bytes), (std::pair{cs.sizes[kind][0], cs.sizes[kind][1]})) << expected[i];
      // Runs the external program pngcheck, which must be installed for this test to pass.
      const auto check = kyr_testing::run_program("pngcheck", {path.string()});
      EXPECT_TRUE(check.ok()) << check.output;
    }
    const auto text = read_bytes(dir.path() / "inline_vox.json");
    const json d = json::parse(std::string(text.begin(), text.end()));
    EXPECT_EQ(d["uvs"], cs.uvs);
    EXPECT_EQ(d["xSlices"], 4);
    EXPECT_EQ(d["ySlices"], 3);
    EXPECT_EQ(d["zSlices"], 2);
    EXPECT_EQ(d["yScaling"], 1);
    EXPECT_EQ(d["zScaling"], 1);
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"uvs", "xSlices", "ySlices", "zSlices", "yScaling", "zScaling"}));
  }
}

TEST(VoxetSlices, AxisScalings) {
  // zScaling follows the sign of w's z component. yScaling is that sign times the handedness, +1
  // for right-handed and -1 for left-handed axes. For example, left-handed with w down gives (-1)
  // * (-1) = 1 for y and -1 for z.
  struct Case {
    const char* what;
    kg::Vec3 u, v, w;
    int y, z;
  };
  const std::vector<Case> cases{
      {"right-handed, w up", {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1, 1},
      {"right-handed, w down", {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, -1, -1},
      {"left-handed, w down", {1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 1, -1},
      {"left-handed, w up", {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, -1, 1},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    MemoryWriter w;
    ASSERT_TRUE(write_voxet_slices(w, false, cell_colours(), "v", voxet(cs.u, cs.v, cs.w)));
    const auto* b = w.content("inline_v.json");
    ASSERT_NE(b, nullptr);
    const json d = json::parse(std::string(b->begin(), b->end()));
    EXPECT_EQ(d["yScaling"], cs.y);
    EXPECT_EQ(d["zScaling"], cs.z);
  }
}

TEST(VoxetSlices, WrongColourCountWritesNothing) {
  MemoryWriter w;
  auto colours = cell_colours();
  // Leaves 23 colours for 24 cells.
  colours.pop_back();
  ASSERT_FALSE(write_voxet_slices(w, true, colours, "v", voxet({1, 0, 0}, {0, 1, 0}, {0, 0, 1})));
  EXPECT_TRUE(w.written_files().empty());
  // The width 3 is no power of two, so the padded case has to stretch the image over 4 pixels and
  // takes the nearest filter. Without padding the image fills its texture and the fraction is 1.
  EXPECT_EQ(slice_texture_fit(3, 2, true).filter, SliceTextureFilter::Nearest);
  EXPECT_EQ(slice_texture_fit(3, 2, false).fraction_u, 1.0);
}

/// Two cells along u in the classes 1 and 2, the values under "facies" with the given alignment.
kg::RegularGrid two_classes(kg::PropertyAlignment alignment) {
  // Pushes one value per cell for the 2 x 1 x 1 bounds below, so the values fit the grid under
  // either alignment.
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  for (double x : {1.0, 2.0}) v.as<kg::PropertyValueType::Float64>().push(x);
  kg::PropertyList props;
  props.emplace_back("facies", alignment, std::move(v));
  return kg::regular_grid_new("vox", std::move(props), {}, {0, 0, 0}, false, std::nullopt, std::nullopt,
                              {{0, 0, 0}, {2, 1, 1}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

TEST(VoxetSliceSet, SlicesForEveryRegularGridIsofacesForVoxetsOnly) {
  std::vector<kg::ColormapQuantum> q{{"1", {1.0f, 0.0f, 0.0f}, 0, "sand"}, {"2", {0.0f, 0.0f, 1.0f}, 1, "clay"}};
  const auto map = kg::color::colormap_new(-4, "facies", {0, 0, 0}, "*", 0, false, std::move(q));
  const auto point = kg::PropertyAlignment::PointAligned;
  struct Case {
    const char* what;
    kg::BufferedGeometry geometry;
    const char* property;
    std::string failure; // empty: written
    bool isofaces;
  };
  kg::SubdividedGeometry parts;
  parts.common.name = "model";
  parts.parts.push_back(kg::BufferedGeometry::voxet(two_classes(point)));
  kg::TriangleMesh tin;
  tin.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  tin.primitives = {{{0, 1, 2}}};
  std::vector<Case> cases;
  cases.push_back({"voxet", kg::BufferedGeometry::voxet(two_classes(point)), "facies", "", true});
  // A collection holding a single voxet is treated as that voxet, iso-faces included.
  cases.push_back({"voxet in a collection", kg::BufferedGeometry::collection(parts), "facies", "", true});
  cases.push_back({"SEG-Y cube", kg::BufferedGeometry::segy3d(two_classes(point)), "facies", "", false});
  cases.push_back({"elevation grid", kg::BufferedGeometry::elevation_grid(two_classes(point)), "facies", "", false});
  cases.push_back({"TIN", kg::BufferedGeometry::tin(tin), "facies", "Voxet slice writer expected a voxet", false});
  // The name differs from the stored "facies" only in its capital, so the lookup is
  // case-sensitive.
  cases.push_back({"missing property", kg::BufferedGeometry::voxet(two_classes(point)), "Facies",
                   "Desired property was not found", false});
  // The same two values fail once they are marked as cell values; the slices take point-aligned
  // ones.
  cases.push_back({"cell values", kg::BufferedGeometry::voxet(two_classes(kg::PropertyAlignment::CellAligned)),
                   "facies", "Mismatch between property type and values", false});
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    MemoryWriter w;
    // Moves the geometry out of the case, which is why the loop takes the cases by non-const
    // reference.
    auto s = write_voxet_slice_set(w, std::move(cs.geometry), map, cs.property, 42);
    if (!cs.failure.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().display(), cs.failure);
      EXPECT_TRUE(w.written_files().empty());
      continue;
    }
    ASSERT_TRUE(s) << s.error().display();
    // The slices are named by the colour map's id, a negative one with its sign.
    ASSERT_NE(w.content("inline_-4.json"), nullptr);
    EXPECT_NE(w.content("-4_slice_X_0.png"), nullptr);
    // Two cells along u give the X slices 0 and 1.
    EXPECT_NE(w.content("-4_slice_X_1.png"), nullptr);
    const auto* index = w.content("inline_isofaces_-4.json");
    // The slices were written in all of the accepted cases; the iso-face index must be there for
    // voxets and absent for the other grids.
    EXPECT_EQ(index != nullptr, cs.isofaces);
    if (index != nullptr) {
      const json d = json::parse(std::string(index->begin(), index->end()));
      EXPECT_EQ(d["featureId"], 42);
      EXPECT_EQ(d["propertyName"], "facies");
      EXPECT_EQ(d["segments"].size(), 2u);
    }
  }
}

} // namespace
} // namespace kyr_writers::kyr_web
