// The independent checkers accept what the shared writer texts produce, and refuse a broken
// file, so a writer's test can rely on them: XML escaping read by xmllint, the JSON emitter read
// by GDAL's GeoJSON driver, and a GLB built with the emitter read by the glTF validator.

#include <gtest/gtest.h>

#include <cstring>

#include "kyr_helper/json_text.hpp"
#include "kyr_helper/xml_text.hpp"
#include "kyr_testing/checkers.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers {
namespace {

using kyr_helper::JsonValue;
using kyr_testing::Checker;
using kyr_testing::checker_accepts;
using testing_support::TempDir;
using testing_support::write_file;

// Texts that need every escape, and some that need none.
const char* const kNastyTexts[] = {"a<b>c", "Tom & \"Jerry\"", "it's", "\xc3\xa4\xe2\x82\xac", "]]>", "&amp;"};

// Puts each text both into an attribute and into element content, since the two places are escaped
// by different modes.
TEST(Checkers, XmllintReadsEscapedTextsAndAttributes) {
  TempDir tmp;
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n";
  for (const char* t : kNastyTexts) {
    doc += "  <item name=\"" + kyr_helper::xml_escape(t, kyr_helper::XmlEscape::Attribute) + "\">";
    doc += kyr_helper::xml_escape(t, kyr_helper::XmlEscape::Text) + "</item>\n";
  }
  doc += "</root>\n";
  write_file(tmp / "ok.xml", doc);
  EXPECT_TRUE(checker_accepts(Checker::Xmllint, tmp / "ok.xml"));
  // xpath reads the texts back as they were.
  auto back = kyr_testing::run_program("xmllint", {"--xpath", "string(/root/item[2]/@name)", (tmp / "ok.xml").string()});
  // Stops here on failure, as the comparison below would only repeat it without the program's
  // message.
  ASSERT_TRUE(back.ok()) << back.output;
  // XPath counts from 1, so item[2] holds the second text. The final newline comes from xmllint,
  // not from the document.
  EXPECT_EQ(back.output, "Tom & \"Jerry\"\n");

  // Broken in two ways: a quote inside a quoted attribute and a bare ampersand.
  write_file(tmp / "bad.xml", "<root><item name=\"a\"b\">x & y</item></root>\n");
  auto refused = kyr_testing::run_checker(Checker::Xmllint, tmp / "bad.xml");
  EXPECT_FALSE(refused.ok());
  // A refusal has to say something, so that a failing writer test can show the reason.
  EXPECT_FALSE(refused.output.empty());
}

TEST(Checkers, OgrinfoReadsEmittedGeoJson) {
  TempDir tmp;
  auto features = JsonValue::array();
  for (int i = 0; i < 2; ++i) {
    auto props = JsonValue::object();
    // The two features take the first two texts, so the second has both an ampersand and quotes in
    // its name, and the value 0.000002.
    props.add("name", kNastyTexts[i]).add("depth", 10 + i).add("value", 0.000001 * (i + 1));
    auto geometry = JsonValue::object();
    // The third coordinate is what makes the driver report a 3D point.
    geometry.add("type", "Point").add("coordinates", JsonValue::Array{1.0, 2.5, -3.0 * i});
    auto f = JsonValue::object();
    f.add("type", "Feature").add("geometry", std::move(geometry)).add("properties", std::move(props));
    features.push(std::move(f));
  }
  auto collection = JsonValue::object();
  collection.add("type", "FeatureCollection").add("features", std::move(features));
  // Each style overwrites the same file and has to give the same reading, so neither spacing nor
  // key order may matter.
  for (auto style : {kyr_helper::kCompactJson, kyr_helper::kPrettyJson, kyr_helper::kCompactSortedJson}) {
    write_file(tmp / "points.geojson", kyr_helper::json_text(collection, style));
    auto run = kyr_testing::run_checker(Checker::Ogrinfo, tmp / "points.geojson");
    // The output is attached to the failure, because the exit state alone would not tell what the
    // driver objected to.
    ASSERT_TRUE(run.ok()) << run.output;
    EXPECT_NE(run.output.find("Feature Count: 2"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Geometry: 3D Point"), std::string::npos) << run.output;
    // The run above is searched for the count and the geometry type; this one lists the features
    // themselves, so the values can be compared.
    auto values = kyr_testing::run_program("ogrinfo", {"-ro", "-al", "-q", (tmp / "points.geojson").string()});
    ASSERT_TRUE(values.ok()) << values.output;
    EXPECT_NE(values.output.find("name (String) = Tom & \"Jerry\""), std::string::npos) << values.output;
    // Shows that a small number survives the emitter: 0.000001 * 2 is printed by ogrinfo as 2e-06.
    EXPECT_NE(values.output.find("value (Real) = 2e-06"), std::string::npos) << values.output;
  }
}

// Appends the low byte first whatever the host's byte order, as GLB requires: 2 becomes the bytes
// 02 00 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One triangle in a GLB container: the JSON chunk padded with blanks, the BIN chunk with zeros.
std::string triangle_glb() {
  // Three corners of three floats make 36 bytes.
  std::string bin;
  for (float f : {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f}) {
    std::uint32_t bits;
    // Copies the bit pattern of the float; a cast would convert its value to an integer instead.
    std::memcpy(&bits, &f, 4);
    put_u32(bin, bits);
  }
  auto accessor = JsonValue::object();
  // Count, min and max have to agree with the nine floats above, because the validator compares
  // them with the buffer.
  accessor.add("bufferView", 0)
      .add("componentType", 5126)
      .add("count", 3)
      .add("type", "VEC3")
      .add("min", JsonValue::Array{0.0f, 0.0f, 0.0f})
      .add("max", JsonValue::Array{1.0f, 1.0f, 0.0f});
  auto attributes = JsonValue::object();
  attributes.add("POSITION", 0);
  auto primitive = JsonValue::object();
  primitive.add("attributes", std::move(attributes));
  auto mesh = JsonValue::object();
  mesh.add("primitives", JsonValue::Array{std::move(primitive)});
  auto doc = JsonValue::object();
  auto asset = JsonValue::object();
  asset.add("version", "2.0");
  auto buffer = JsonValue::object();
  // Taken before the zero padding below, so it is the length of the data itself. 36 is already a
  // multiple of 4, so no padding is added here.
  buffer.add("byteLength", bin.size());
  auto view = JsonValue::object();
  view.add("buffer", 0).add("byteLength", bin.size()).add("target", 34962);
  auto node = JsonValue::object();
  node.add("mesh", 0);
  auto scene = JsonValue::object();
  scene.add("nodes", JsonValue::Array{0});
  doc.add("scene", 0)
      .add("asset", std::move(asset))
      .add("buffers", JsonValue::Array{std::move(buffer)})
      .add("bufferViews", JsonValue::Array{std::move(view)})
      .add("accessors", JsonValue::Array{std::move(accessor)})
      .add("meshes", JsonValue::Array{std::move(mesh)})
      .add("nodes", JsonValue::Array{std::move(node)})
      .add("scenes", JsonValue::Array{std::move(scene)});
  std::string json = kyr_helper::json_text(doc, kyr_helper::kCompactSortedJson);
  while (json.size() % 4 != 0) json += ' ';
  while (bin.size() % 4 != 0) bin += '\0';
  std::string glb = "glTF";
  put_u32(glb, 2);
  // 12 bytes of file header, then 8 bytes of chunk header before each of the two chunks. Both
  // chunks must be padded by now, since the lengths written here include the padding.
  put_u32(glb, static_cast<std::uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
  put_u32(glb, static_cast<std::uint32_t>(json.size()));
  put_u32(glb, 0x4E4F534A);
  glb += json;
  put_u32(glb, static_cast<std::uint32_t>(bin.size()));
  put_u32(glb, 0x004E4942);
  glb += bin;
  return glb;
}

TEST(Checkers, GltfValidatorReadsAGlb) {
  TempDir tmp;
  const std::string glb = triangle_glb();
  write_file(tmp / "triangle.glb", glb);
  EXPECT_TRUE(checker_accepts(Checker::GltfValidator, tmp / "triangle.glb"));

  std::string short_length = glb;
  // Byte 8 is the low byte of the total length, after the 4-byte magic and the 4-byte version.
  // Should it be 0, the cast wraps it to 252, and the length is wrong all the same.
  short_length[8] = static_cast<char>(short_length[8] - 4); // total length no longer matches
  write_file(tmp / "broken.glb", short_length);
  auto refused = kyr_testing::run_checker(Checker::GltfValidator, tmp / "broken.glb");
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  // Checks for the particular error, so that a refusal for some other reason does not pass.
  EXPECT_NE(refused.output.find("Error GLB_LENGTH_MISMATCH"), std::string::npos) << refused.output;
}

TEST(Checkers, MissingProgramIsReportedNotSkipped) {
  auto run = kyr_testing::run_program("kyr-no-such-checker", {});
  // 127 is the shell's usual status for a command that was not found. A missing checker therefore
  // shows up as a failed run and cannot pass for an accepted file.
  EXPECT_EQ(run.exit_code, 127);
}

} // namespace
} // namespace kyr_writers
