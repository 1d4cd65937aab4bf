// The web viewer's SEG-Y 2D plane: point file, section image and the JSON naming them; and the
// free SEG-Y file name, chosen and created in one step.

#include "kyr_writers/kyr_web/segy_plane_writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_writers/segy_helper.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::kyr_web {
namespace {

namespace kg = kyr_geometry;
namespace color = kyr_geometry::color;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Runs from black at -1 to white at 1, a range that holds all the samples segy_line() makes, which
// lie from -0.5 to just below 0.5.
color::Colormap grey_map() {
  return color::Colormap(1, "grey", color::ColorNoAlpha{0, 0, 0}, "", 0, false,
                         color::ColormapSegments(std::vector<color::ColormapInterval>{
                             {-1.0, color::ColorNoAlpha{0, 0, 0}}, {1.0, color::ColorNoAlpha{1, 1, 1}}}));
}

// What the cases vary: each point of the line carries one trace, so the points set the image width
// and the samples its height.
struct LineSpec {
  std::vector<kg::Point> points;
  std::size_t samples = 4;
  kg::AttributeList attributes;
};

// Joins consecutive points with segments and stores one trace per point as a vector value, so the
// property is point aligned. With four samples a trace is -0.5, -0.25, 0, 0.25; with none the
// traces are empty, which the refusal test uses.
kg::BufferedGeometry segy_line(const LineSpec& spec) {
  kg::LineMesh m;
  m.common.name = "line";
  m.common.attributes = spec.attributes;
  m.points = spec.points;
  for (std::size_t i = 0; i + 1 < spec.points.size(); ++i) m.primitives.push_back({{i, i + 1}});
  auto v = kg::PropertyValues::empty(kg::PropertyValueType::VecFloat32);
  for (std::size_t i = 0; i < spec.points.size(); ++i) {
    std::vector<float> trace(spec.samples);
    for (std::size_t s = 0; s < spec.samples; ++s) trace[s] = float(s) / float(spec.samples) - 0.5f;
    v.as<kg::PropertyValueType::VecFloat32>().push(trace);
  }
  m.common.properties.emplace_back("Amplitude", kg::PropertyAlignment::PointAligned, std::move(v));
  return kg::BufferedGeometry::segy2d(std::move(m));
}

// Puts each float together from its bytes, lowest first, so the check reads the file as little
// endian whatever the byte order of the machine. Bytes left over after the last full group of four
// are ignored.
std::vector<float> floats_le(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= std::uint32_t(bytes[i * 4 + b]) << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Appends in the order given and keeps repeated keys, which the case with two sample intervals
// needs.
kg::AttributeList attrs(std::vector<std::pair<std::string, kg::ObjectAttributeValue>> list) {
  kg::AttributeList out;
  for (auto& [k, v] : list) out.emplace_back(kg::object_attribute_key_parse(k), std::move(v));
  return out;
}

TEST(SegyPlanes, FilesAndDocument) {
  struct Case {
    const char* what;
    LineSpec spec;
    bool from_spacing;
    double depth;
  };
  // The depth is samples times interval: 250 samples give 250000, so the default interval is 1000.
  // In the second case the text "2" is passed over and the number 2.5 behind it is used, 4 * 2.5 =
  // 10. From spacing, 2 traces cover a length of 10, so 4 samples at the same scale give 4 / 2 *
  // 10 = 20.
  const Case cases[] = {
      {"default interval", {{{0, 0, 0}, {10, 0, 0}}, 250, {}}, false, 250000.0},
      {"text interval skipped",
       {{{0, 0, 0}, {10, 0, 0}},
        4,
        attrs({{"m_sample_interval", kg::ObjectAttributeValue::string("2")},
               {"m_sample_interval", kg::ObjectAttributeValue::float64(2.5)}})},
       false,
       10.0},
      {"depth from spacing", {{{0, 0, 0}, {10, 0, 0}}, 4, {}}, true, 4.0 / 2 * 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWriter out;
    ASSERT_TRUE(write_segy_2d_planes_json(out, "inline_7", c.from_spacing, segy_line(c.spec), grey_map(), "Amplitude"));
    const auto* json = out.content("inline_7.json");
    const auto* points = out.content("inline_7_points.bin");
    const auto* png = out.content("inline_7.png");
    ASSERT_TRUE(json && points && png);
    const auto doc = nlohmann::json::parse(text_of(*json));
    EXPECT_EQ(doc["url"], "inline_7.png");
    EXPECT_EQ(doc["points"], "inline_7_points.bin");
    EXPECT_EQ(doc["depth"].get<double>(), c.depth);
    EXPECT_EQ(doc["center"]["x"].get<double>(), 5.0);
    // The points are stored relative to the centre in the document: x values 0 and 10 around 5
    // become -5 and 5. A reader has to add the centre to get the real position back.
    EXPECT_EQ(floats_le(*points), (std::vector<float>{-5, 0, 0, 5, 0, 0}));
    ASSERT_GE(png->size(), 24u);
    EXPECT_EQ(std::memcmp(png->data(), "\x89PNG", 4), 0);
    // A PNG starts with 8 bytes of signature, then 4 of chunk length and 4 of chunk type, so the
    // width stands at byte 16 and the height at 20, both big endian. The length check above covers
    // these reads up to byte 23.
    const std::uint32_t width = (std::uint32_t((*png)[16]) << 24) | ((*png)[17] << 16) | ((*png)[18] << 8) | (*png)[19];
    const std::uint32_t height = (std::uint32_t((*png)[20]) << 24) | ((*png)[21] << 16) | ((*png)[22] << 8) | (*png)[23];
    // One column per trace and one row per sample.
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(height, c.spec.samples);
  }
  // The exact text: compact, keys in order, whole numbers with ".0".
  MemoryWriter out;
  ASSERT_TRUE(write_segy_2d_planes_json(out, "L", false, segy_line({{{0, 0, 0}, {10, 0, 0}}, 250, {}}), grey_map(),
                                        "Amplitude"));
  // Compared as text because parsing would hide the key order, added spaces and the difference
  // between 250000 and 250000.0.
  EXPECT_EQ(text_of(*out.content("L.json")),
            R"({"url":"L.png","depth":250000.0,"points":"L_points.bin","center":{"x":5.0,"y":0.0,"z":0.0}})");
}

TEST(SegyPlanes, Refusals) {
  kg::PointSet ps;
  ps.points = {{0, 0, 0}};
  struct Case {
    const char* what;
    kg::BufferedGeometry g;
    const char* message;
  };
  // Not const, since the geometry is moved into the call.
  Case cases[] = {
      {"point set", kg::BufferedGeometry::point_set(ps), "Expected a segy 2d, but got something else"},
      {"no samples", segy_line({{{0, 0, 0}, {10, 0, 0}}, 0, {}}), "Need a depth > 0, got 0"},
  };
  for (auto& c : cases) {
    // A directory of its own for each case, so files from one refusal could not be mistaken for
    // those of another.
    TempDir tmp;
    {
      FileWriter out(tmp.path());
      auto r = write_segy_2d_planes_json(out, "x", false, std::move(c.g), grey_map(), "Amplitude");
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().display(), c.message);
    }
    // Checked after the inner scope has ended, so whatever the writer does when it is destroyed is
    // included in the result.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << c.what;
  }
  MemoryWriter out;
  // The geometry is valid here and only the property name is wrong; the message ends with the name
  // that was asked for.
  auto wrong = write_segy_2d_planes_json(out, "x", false, segy_line({{{0, 0, 0}, {1, 0, 0}}, 3, {}}), grey_map(), "Other");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Feature property not found Other");
}

// In a directory that already holds the stem's files, the new ones get names of their own and
// the document names those; a sanitised stem never leaves the directory.
TEST(SegyPlanes, RegisteredNamesOnDisk) {
  TempDir tmp;
  // Only the image name is taken. The stem "a/b" turns into "a_b", so this file collides with the
  // new image but not with the points or the document.
  write_file(tmp.path() / "a_b.png", "old");
  {
    FileWriter out(tmp.path());
    ASSERT_TRUE(write_segy_2d_planes_json(out, "a/b", false, segy_line({{{0, 0, 0}, {10, 0, 0}}, 3, {}}), grey_map(),
                                          "Amplitude"));
    ASSERT_TRUE(out.finish());
  }
  const auto doc = nlohmann::json::parse(read_file(tmp.path() / "a_b.json"));
  // Names are chosen file by file: the image moves on to "a_b_1.png", while the points keep the
  // plain stem. The document must therefore use the name the writer gave back, not one built from
  // the stem.
  EXPECT_EQ(doc["url"], "a_b_1.png");
  EXPECT_EQ(doc["points"], "a_b_points.bin");
  EXPECT_EQ(read_file(tmp.path() / "a_b.png"), "old");
  // Two points with three 4-byte floats each.
  EXPECT_EQ(read_file(tmp.path() / "a_b_points.bin").size(), 24u);
}

TEST(FreeSegyFilePath, ChoosesAndCreatesTheFirstFreeName) {
  TempDir tmp;
  write_file(tmp.path() / "L.sgy", "1");
  write_file(tmp.path() / "L_1.sgy", "2");
  auto first = free_segy_file_path(tmp.path(), "L");
  ASSERT_TRUE(first);
  // "L" and "L_1" are taken, so the counter stops at 2. The filename field carries the same stem
  // without the extension.
  EXPECT_EQ(first->path, tmp.path() / "L_2.sgy");
  EXPECT_EQ(first->filename, "L_2");
  EXPECT_EQ(first->file_type, "SEGY");
  EXPECT_TRUE(first->self_destruct);
  EXPECT_TRUE(std::filesystem::exists(first->path)) << "created at once, so the next caller cannot take it";
  auto second = free_segy_file_path(tmp.path(), "L");
  ASSERT_TRUE(second);
  // Nothing was written to L_2 in between; its mere existence makes the second call move on to 3.
  EXPECT_EQ(second->path, tmp.path() / "L_3.sgy");
  auto outside = free_segy_file_path(tmp.path(), "../up");
  ASSERT_TRUE(outside);
  // The slash is replaced, which turns "../up" into one plain file name inside the directory
  // instead of a step to its parent.
  EXPECT_EQ(outside->path, tmp.path() / ".._up.sgy");
  // A missing directory is an error; the call does not create it.
  auto missing = free_segy_file_path(tmp.path() / "no_dir", "L");
  EXPECT_FALSE(missing);
  // A stem that names a SEG-Y file already does not get a second extension.
  for (const auto& [stem, file] : {std::pair{"cube.sgy", "cube.sgy"}, std::pair{"CUBE.SEGY", "CUBE.sgy"},
                                   std::pair{"cube.sgy.txt", "cube.sgy.txt.sgy"}}) {
    auto named = free_segy_file_path(tmp.path(), stem);
    ASSERT_TRUE(named) << stem;
    EXPECT_EQ(named->path, tmp.path() / file) << stem;
  }
  // A stem too long for a file name is cut, leaving room for the temporary file written beside
  // it; the counter and the extension stay.
  const std::string long_stem(300, 's');
  // The second round uses the same stem again. The first file now exists, so the counter has to
  // fit as well, and the cut must leave room for it.
  for (const std::string_view tail : {".sgy", "_1.sgy"}) {
    auto cut = free_segy_file_path(tmp.path(), long_stem);
    ASSERT_TRUE(cut) << cut.error().display();
    const std::string name = cut->path.filename().string();
    EXPECT_TRUE(name.ends_with(tail)) << name;
    EXPECT_EQ(name.substr(0, 200), long_stem.substr(0, 200));
    // Many file systems allow 255 bytes for one name. The temporary name adds a leading dot and
    // ".999.part", 10 bytes together, so the name itself may have at most 245.
    EXPECT_LE(fmt::format(".{}.999.part", name).size(), 255u) << name;
  }
}

} // namespace
} // namespace kyr_writers::kyr_web
