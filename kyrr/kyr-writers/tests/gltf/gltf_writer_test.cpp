// glTF output: the GLB container byte for byte (the small "Top" surface, the padding rules), the
// document's numbering when parts carry colours, texture coordinates and normals, point sets cut
// into parts of at most 65,535 points, meshes, lines and tetrahedral hulls written by the writer
// of the registry, textures, the axis swap and the refusals. Every file written to disk goes
// through the Khronos glTF validator.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <fmt/format.h>
#include <tbb/task_arena.h>
#include <zlib.h>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_helper/png.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/tiled_write.hpp"
#include "kyr_writers/registry.hpp"
#include "support/temp_dir.hpp"
#include "kyr_testing/cube_sgrid.hpp"

namespace kyr_writers::gltf {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;
using nlohmann::json;
using testing_support::TempDir;

/// A parsed GLB: the header fields, the JSON text and the BIN chunk.
struct Glb {
  // The lengths are what the headers claim, whereas bin holds the bytes really found up to the end
  // of the file, so a test can compare the two.
  std::uint32_t magic = 0, version = 0, total = 0, json_length = 0, json_type = 0, bin_length = 0, bin_type = 0;
  std::string json_text;
  std::vector<std::uint8_t> bin;
  json doc;
};

// Copies the bytes instead of casting the pointer, so any offset may be read whatever its
// alignment. There is no range check: the caller must know that four bytes follow, and the result
// is right on a little-endian host.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

Glb parse_glb(std::span<const std::uint8_t> b) {
  Glb g;
  // 28 bytes are the 12-byte file header plus two chunk headers of 8 bytes each. ADD_FAILURE does
  // not leave the function, hence the second test that returns the zeroed structure.
  if (b.size() < 28) ADD_FAILURE() << "GLB shorter than its headers";
  if (b.size() < 28) return g;
  g.magic = u32_at(b, 0);
  g.version = u32_at(b, 4);
  g.total = u32_at(b, 8);
  g.json_length = u32_at(b, 12);
  g.json_type = u32_at(b, 16);
  g.json_text.assign(reinterpret_cast<const char*>(b.data() + 20), g.json_length);
  // The BIN chunk's header follows the padded JSON text, so its offset depends on the JSON length:
  // 20 + json_length for the length and 4 more for the type.
  g.bin_length = u32_at(b, 20 + g.json_length);
  g.bin_type = u32_at(b, 24 + g.json_length);
  g.bin.assign(b.begin() + 28 + g.json_length, b.end());
  // Padding spaces at the end of the text are legal JSON whitespace, so the padded text parses as
  // it is.
  g.doc = json::parse(g.json_text);
  return g;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  const std::string s = testing_support::read_file(p);
  return {s.begin(), s.end()};
}

// Appends the raw bytes of each argument in order, with the size of the argument's own type: a
// std::uint16_t gives two bytes and a float four. Callers therefore write the type out, since a
// plain 0 would add four. The bytes are in the host's order, which is little-endian on the
// machines where these expectations hold.
template <typename... T>
std::vector<std::uint8_t> le_bytes(T... values) {
  std::vector<std::uint8_t> out;
  (
      [&] {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &values, sizeof(T));
        out.insert(out.end(), b, b + sizeof(T));
      }(),
      ...);
  return out;
}

/// What libassimp reads from a file: meshes and vertices, and the document's own counts.
struct MeshCounts {
  std::uint64_t meshes = 0, vertices = 0;
  // EXPECT_EQ needs this comparison, and the stream operator below lets a failed one print both
  // counts in words.
  friend bool operator==(const MeshCounts&, const MeshCounts&) = default;
};
std::ostream& operator<<(std::ostream& os, const MeshCounts& c) {
  return os << c.meshes << " meshes, " << c.vertices << " vertices";
}
// Returns the counts by value because the importer, which owns the scene, is destroyed at the end
// of the call.
MeshCounts assimp_counts(const std::filesystem::path& file) {
  Assimp::Importer importer;
  // Flags of 0 ask for no post-processing: joining equal vertices or splitting meshes would make
  // the numbers differ from those of the document.
  const aiScene* scene = importer.ReadFile(file.string(), 0);
  // The failure is recorded and zero counts are returned, so the caller's comparison with the
  // document fails as well instead of crashing.
  if (scene == nullptr) {
    ADD_FAILURE() << "assimp cannot read " << file << ": " << importer.GetErrorString();
    return {};
  }
  MeshCounts c{scene->mNumMeshes, 0};
  for (unsigned i = 0; i < scene->mNumMeshes; ++i) c.vertices += scene->mMeshes[i]->mNumVertices;
  return c;
}
// Counts the vertices through each mesh's first primitive and its POSITION accessor, the way a
// reader finds them. It expects a mesh to hold one primitive, as in the documents of these tests.
MeshCounts document_counts(const json& doc) {
  MeshCounts c{doc["meshes"].size(), 0};
  for (const auto& m : doc["meshes"])
    c.vertices += doc["accessors"][m["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()]["count"].get<std::uint64_t>();
  return c;
}

kg::Color opaque_red() {
  kg::Color c;
  c.a = 1.0f, c.r = 1.0f, c.g = 0.0f, c.b = 0.0f;
  return c;
}

// The vertices are given in absolute coordinates and the indices refer to this part's own list.
// Only the written file holds positions relative to the origin: vertex (100, 200, 10) around
// origin (100, 200, 10) is stored as (0, 0, 0).
GltfSubpart triangle_part(std::vector<Point> vertices, TilePrimitives::Triangles triangles,
                          Point origin) {
  GltfSubpart p;
  p.vertices = std::move(vertices);
  p.primitives.value = std::move(triangles);
  p.reference_point = origin;
  p.style_code = kStyleTriangles;
  return p;
}

// A point part stores only a count; its indices 0 to n - 1 are implied. With n = 0 the result is
// an empty part, which the padding test uses to get an empty BIN chunk.
GltfSubpart point_part(std::uint16_t n) {
  GltfSubpart p;
  for (std::uint16_t i = 0; i < n; ++i) p.vertices.push_back({double(i), 0, 0});
  p.primitives.value = TilePrimitives::Points{n};
  p.style_code = kStylePoints;
  return p;
}

kg::GeometryCommon common_named(std::string name) {
  kg::GeometryCommon c;
  c.name = std::move(name);
  return c;
}

// The expected document of the one-triangle surface. Its numbers depend on each other: three
// 16-bit indices take 6 bytes and are padded to 8, the positions start at 8 and take 3 * 12 = 36,
// and the buffer is 44 long. The largest position (1, 1, 2) is relative to the root's translation
// (100, 200, 10).
constexpr const char* kTopJson =
    R"({"accessors":[{"bufferView":0,"componentType":5123,"count":3,"type":"SCALAR"},)"
    R"({"bufferView":1,"componentType":5126,"count":3,"max":[1.0,1.0,2.0],"min":[0.0,0.0,0.0],"type":"VEC3"}],)"
    R"("asset":{"generator":"KYR 3","version":"2.0"},)"
    R"("bufferViews":[{"buffer":0,"byteLength":8,"byteOffset":0,"target":34963},)"
    R"({"buffer":0,"byteLength":36,"byteOffset":8,"target":34962}],"buffers":[{"byteLength":44}],)"
    R"("materials":[{"alphaMode":"OPAQUE","doubleSided":true,"emissiveFactor":[0,0,0],)"
    R"("pbrMetallicRoughness":{"baseColorFactor":[1.0,0.0,0.0,1.0],"metallicFactor":0,"roughnessFactor":1}}],)"
    R"("meshes":[{"name":"Top_0","primitives":[{"attributes":{"POSITION":1},"indices":0,"material":0,"mode":4}]}],)"
    R"("nodes":[{"children":[1],"name":"Top","translation":[100.0,200.0,10.0]},{"mesh":0,"name":"Top_triangles_0"}],)"
    R"("scene":0,"scenes":[{"name":"Scene","nodes":[0]}]})";

std::vector<std::uint8_t> top_bin() {
  // The fourth value is no index but the two zero bytes that bring the index block to a multiple
  // of four.
  auto bin = le_bytes(std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{0});
  const auto pos = le_bytes(0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f);
  bin.insert(bin.end(), pos.begin(), pos.end());
  return bin;
}

kg::TriangleMesh top_mesh() {
  kg::TriangleMesh m;
  m.common = common_named("Top");
  // The colour reaches the document as baseColorFactor [1, 0, 0, 1] through this attribute, in
  // place of the head's colour that the direct document test passes by hand.
  m.common.attributes.push_back({kg::ObjectAttributeKey::constrained_color(), kg::ObjectAttributeValue::color(opaque_red())});
  m.points = {{100, 200, 10}, {101, 200, 10}, {100, 201, 12}};
  m.primitives = {kg::Triangle{{0, 1, 2}}};
  return m;
}

// Shared by the test that builds the document and container by hand and the one that goes through
// the registry, so both paths are held to the same bytes.
void expect_top_file(std::span<const std::uint8_t> bytes) {
  const Glb g = parse_glb(bytes);
  // The JSON text of 1009 bytes is padded with 3 spaces.
  std::string json_padded = kTopJson;
  while (json_padded.size() % 4) json_padded += ' ';
  // The magic number and the chunk types are fixed by the GLB format; read as little-endian bytes
  // they spell glTF, JSON and BIN with a zero.
  EXPECT_EQ(g.magic, 0x46546C67u);
  EXPECT_EQ(g.version, 2u);
  EXPECT_EQ(g.json_type, 0x4E4F534Au);
  EXPECT_EQ(g.bin_type, 0x004E4942u);
  EXPECT_EQ(g.json_text, json_padded);
  EXPECT_EQ(g.bin_length, 44u);
  EXPECT_EQ(g.bin, top_bin());
  // The header's total must cover the whole file, headers and padding included; the next check
  // builds the same sum from its pieces.
  EXPECT_EQ(g.total, bytes.size());
  EXPECT_EQ(g.total, 28 + json_padded.size() + 44);
}

TEST(GltfDocument, TopSurfaceByteForByte) {
  // The reference point equals the smallest corner by hand here; the writer has to arrive at the
  // same point by itself in the registry test.
  const std::vector<GltfSubpart> parts{
      triangle_part({{100, 200, 10}, {101, 200, 10}, {100, 201, 12}}, {{0, 1, 2}}, {100, 200, 10})};
  const GltfDocumentHead head{"Top", opaque_red()};
  auto text = build_gltf_json(head, parts, nullptr);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, kTopJson);
  std::vector<std::uint8_t> bytes;
  auto n = write_glb_b(bytes, *text, parts, nullptr);
  ASSERT_TRUE(n) << n.error().display();
  // The value returned is the number of bytes written, which must agree with what the vector
  // received.
  EXPECT_EQ(*n, bytes.size());
  expect_top_file(bytes);
}

TEST(GltfWriter, TopSurfaceThroughTheRegistryWriterZUp) {
  // The tiler's origin is the minimum corner, the mesh's colour is "m_coc": the same bytes.
  auto format = writer_registry().find(FileFormat::GLTF);
  ASSERT_TRUE(format) << format.error().display();
  EXPECT_EQ((*format)->extensions, std::vector<std::string_view>{"glb"});
  WriterOptionsAbi options;
  // The options must lead to a z-up file: with the axes swapped, the stored positions and bounds
  // would no longer be those of the expected bytes.
  options.value = writer_options::Gltf{true, false, std::nullopt};
  auto writer = (*format)->make(options);
  ASSERT_TRUE(writer) << writer.error().display();
  MemoryWriter target;
  InMemorySource source(BufferedGeometry::tin(top_mesh()));
  auto s = (*writer)->write_file(target, source);
  ASSERT_TRUE(s) << s.error().display();
  // Files held in memory are looked up by their full name, the geometry's name plus the format's
  // extension; an unknown name gives a null pointer.
  const auto* bytes = target.content("Top.glb");
  ASSERT_NE(bytes, nullptr);
  expect_top_file(*bytes);
}

TEST(GltfContainer, PaddingAndLengths) {
  struct Case {
    const char* what;
    std::string json;
    std::vector<GltfSubpart> parts;
    // Both chunk sizes are those after padding, as the chunk headers must state them: a JSON text
    // of 13 bytes counts as 16 and "{}" as 4.
    std::uint32_t json_chunk;
    std::uint32_t bin_chunk;
    std::vector<std::uint8_t> index_block; // the BIN chunk's first bytes
  };
  // Two triangles have six indices, 12 bytes, already a multiple of four. The odd number of
  // indices in a single triangle is what calls for padding.
  auto tri2 = triangle_part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 1, 0}}, {});
  GltfSubpart lines;
  lines.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  lines.primitives.value = TilePrimitives::Lines{{0, 1}, {1, 2}};
  lines.style_code = kStyleLines;
  // Without points the BIN chunk has length 0, but its 8-byte header is still written, so the
  // total stays 28 plus the JSON chunk.
  GltfSubpart empty = point_part(0);
  const std::vector<Case> cases{
      {"json of 16 bytes, no padding", std::string(16, 'x'), {empty}, 16, 0, {}},
      {"json of 13 bytes, 3 spaces", std::string(13, 'x'), {empty}, 16, 0, {}},
      {"3 points: 6 index bytes, 2 zero bytes", "{}", {point_part(3)}, 4, 8 + 36,
       le_bytes(std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{0})},
      {"4 points: 8 index bytes", "{}", {point_part(4)}, 4, 8 + 48,
       le_bytes(std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3})},
      {"1 triangle: 6 + 2", "{}", {triangle_part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {})}, 4, 8 + 36,
       le_bytes(std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{0})},
      {"2 triangles: 12", "{}", {tri2}, 4, 12 + 36,
       le_bytes(std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{2}, std::uint16_t{1},
                std::uint16_t{0})},
      {"2 segments: 8", "{}", {lines}, 4, 8 + 36,
       le_bytes(std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{1}, std::uint16_t{2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes;
    auto n = write_glb_b(bytes, c.json, c.parts, nullptr);
    ASSERT_TRUE(n) << n.error().display();
    // The fields are read by hand because parse_glb would try to parse the JSON text, and a run of
    // the letter x is no JSON.
    const Glb g{[&] {
      Glb r;
      r.total = u32_at(bytes, 8);
      r.json_length = u32_at(bytes, 12);
      r.bin_length = u32_at(bytes, 20 + r.json_length);
      r.bin.assign(bytes.begin() + 28 + r.json_length, bytes.end());
      return r;
    }()};
    EXPECT_EQ(g.json_length, c.json_chunk);
    EXPECT_EQ(std::string(bytes.begin() + 20, bytes.begin() + 20 + c.json.size()), c.json);
    // JSON is padded with spaces and binary data with zeros, as the GLB format demands; the index
    // blocks in the cases above show the zeros.
    for (std::size_t i = c.json.size(); i < c.json_chunk; ++i) EXPECT_EQ(bytes[20 + i], ' ');
    EXPECT_EQ(g.bin_length, c.bin_chunk);
    EXPECT_EQ(g.total, 28 + c.json_chunk + c.bin_chunk);
    EXPECT_EQ(g.total, bytes.size());
    ASSERT_GE(g.bin.size(), c.index_block.size());
    // The indices come first in the BIN chunk, so its head is enough to check their values and
    // their padding.
    EXPECT_EQ(std::vector<std::uint8_t>(g.bin.begin(), g.bin.begin() + c.index_block.size()), c.index_block);
  }
}

TEST(GltfContainer, TextureCoordinatesOnlyWithImagesAndPerKind) {
  // (u, v, w) = (0.25, 0.5, 0.75): ordinary kinds store (u, 1 - v) (glTF counts v down from the
  // image's top row), yz kinds (v, w), xz kinds (1 - u, w), xy slices (1 - u, v), wireframes nothing.
  BinImageBuffer images;
  const std::vector<std::uint8_t> pixel{10, 20, 30, 255};
  ASSERT_TRUE(bin_image_buffer_push_rgba(images, pixel, 1, 1));
  struct Case {
    std::uint8_t code;
    std::vector<float> stored;
  };
  // Traced for kind 5, an xz kind: (1 - u, w) = (1 - 0.25, 0.75) = (0.75, 0.75). Kind 7, a yz
  // kind, takes (v, w) = (0.5, 0.75), and kind 11, a wireframe, stores nothing although the part
  // holds coordinates.
  const std::vector<Case> cases{{0, {0.25f, 0.5f}}, {2, {0.25f, 0.5f}}, {3, {0.25f, 0.5f}}, {4, {0.5f, 0.75f}}, {5, {0.75f, 0.75f}},
                                {6, {0.75f, 0.5f}}, {7, {0.5f, 0.75f}}, {11, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    GltfSubpart p = triangle_part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {});
    p.style_code = c.code;
    p.coordinates.assign(3, Float3{0.25f, 0.5f, 0.75f});
    std::vector<std::uint8_t> with, without;
    ASSERT_TRUE(write_glb_b(with, "{}  ", std::span(&p, 1), &images));
    // The same part is written again without images. The coordinates stay in the part but must not
    // reach the file, as the length check shows: 8 index bytes and 36 position bytes are all that
    // remain.
    ASSERT_TRUE(write_glb_b(without, "{}  ", std::span(&p, 1), nullptr));
    // 28 bytes of headers and the 4 bytes of JSON text, which needs no padding.
    const std::size_t bin_start = 28 + 4;
    EXPECT_EQ(without.size() - bin_start, 8u + 36u);
    // Two floats for each of three vertices make 24 bytes, and the image bytes come after them.
    ASSERT_EQ(with.size() - bin_start, 8u + 36u + (c.stored.empty() ? 0u : 24u) + images.bytes.size())
        << "texture block of 3 vertices";
    for (std::size_t v = 0; v < 3 && !c.stored.empty(); ++v) {
      float st[2];
      // The texture block follows the 8 index bytes and 36 position bytes, hence 44, and each
      // vertex takes 8 bytes in it.
      std::memcpy(st, with.data() + bin_start + 44 + 8 * v, 8);
      EXPECT_EQ(st[0], c.stored[0]);
      EXPECT_EQ(st[1], c.stored[1]);
    }
    // The image ends the chunk.
    EXPECT_TRUE(std::equal(images.bytes.begin(), images.bytes.end(), with.end() - images.bytes.size()));
  }
}

TEST(GltfContainer, ImagePaddingAndPaletteChoice) {
  struct Case {
    std::uint32_t distinct;
    std::uint8_t png_colour_type; // 3 indexed, 6 RGBA
  };
  // A PNG palette holds at most 256 entries, so 256 distinct colours are the last count that can
  // be indexed and 257 must fall back to full pixels.
  for (const Case c : {Case{256, 3}, Case{257, 6}}) {
    SCOPED_TRACE(c.distinct);
    std::vector<std::uint8_t> rgba;
    // The low byte goes into red and the bits above it into green, so colour 256 is (0, 1, 7, 255)
    // and stays different from colour 0, (0, 0, 7, 255).
    for (std::uint32_t i = 0; i < c.distinct; ++i)
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7, 255});
    BinImageBuffer b;
    ASSERT_TRUE(bin_image_buffer_push_rgba(b, rgba, c.distinct, 1));
    ASSERT_EQ(b.lengths.size(), 1u);
    // With a single image, its recorded length is the whole buffer: the padding is counted as part
    // of the image.
    EXPECT_EQ(b.lengths[0], b.bytes.size());
    EXPECT_EQ(b.bytes.size() % 4, 0u);
    // IHDR's colour type sits at byte 25 of a PNG.
    EXPECT_EQ(b.bytes[25], c.png_colour_type);
    // Padding: the PNG ends with the IEND chunk's CRC (AE 42 60 82); zeros follow to the mark of 4.
    static constexpr std::array<std::uint8_t, 4> kIendCrc{0xAE, 0x42, 0x60, 0x82};
    // The IEND chunk has no data, so its checksum is the same in each PNG and can be searched for
    // as an end mark.
    const auto iend = std::search(b.bytes.begin(), b.bytes.end(), kIendCrc.begin(), kIendCrc.end());
    ASSERT_NE(iend, b.bytes.end());
    const std::size_t png_length = static_cast<std::size_t>(iend - b.bytes.begin()) + 4;
    // Fewer than four bytes may follow the PNG: padding goes only as far as the next multiple of
    // four, never a full word more.
    EXPECT_LT(b.bytes.size() - png_length, 4u);
    for (std::size_t i = png_length; i < b.bytes.size(); ++i) EXPECT_EQ(b.bytes[i], 0);
  }
}

TEST(GltfDocument, PartsWithColoursTextureCoordinatesAndNormals) {
  // Two parts with colours, texture coordinates and normals in a document with an image: each
  // owns five views (indices, positions, colours, texture coordinates, normals) in the order the
  // BIN chunk holds them; the image view follows all part views.
  BinImageBuffer images;
  const std::vector<std::uint8_t> pixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  ASSERT_TRUE(bin_image_buffer_push_rgba(images, pixels, 2, 2));
  std::vector<GltfSubpart> parts;
  // The parts differ only in z, so equal sizes are expected and the second part tests nothing but
  // the numbering.
  for (int k = 0; k < 2; ++k) {
    auto p = triangle_part({{0, 0, double(k)}, {1, 0, double(k)}, {0, 1, double(k)}}, {{0, 1, 2}}, {0, 0, 0});
    p.colors.assign(3, Color4{200, 100, 50, 255});
    p.coordinates = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    p.normals.assign(3, Float3{0, 0, 1});
    parts.push_back(std::move(p));
  }
  auto text = build_gltf_json(GltfDocumentHead{"Both", kGrey80}, parts, &images);
  ASSERT_TRUE(text) << text.error().display();
  const json doc = json::parse(*text);
  const auto& views = doc["bufferViews"];
  // Five views for each of two parts and one for the image: 2 * 5 + 1 = 11.
  ASSERT_EQ(views.size(), 11u);
  // Walking the views with a running offset proves that they are contiguous and in ascending
  // order. Padding therefore has to be inside the length of a view, never between two views.
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < views.size(); ++i) {
    EXPECT_EQ(views[i]["byteOffset"], offset) << "view " << i;
    offset += views[i]["byteLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(doc["buffers"][0]["byteLength"], offset);
  // The size function that is asked for one part with texture coordinates must agree with the
  // document, since writers use such sums to place data before the document exists.
  EXPECT_EQ(offset, 2 * gltf_subpart_bin_length(parts[0], true) + images.bytes.size());
  const auto& second = doc["meshes"][1];
  // The first part used accessors 0 to 4, so the second starts at 5 with its indices and is named
  // after that number.
  EXPECT_EQ(second["name"], "Both_5");
  const auto& attrs = second["primitives"][0]["attributes"];
  // After indices at 5 come positions 6, colours 7, texture coordinates 8 and normals 9, the order
  // in which the BIN chunk stores them.
  EXPECT_EQ(attrs, json::parse(R"({"COLOR_0":7,"NORMAL":9,"POSITION":6,"TEXCOORD_0":8})"));
  // Material 0 is the plain colour; textured parts use material 1.
  EXPECT_EQ(second["primitives"][0]["material"], 1);
  EXPECT_EQ(doc["images"][0]["bufferView"], 10);
  EXPECT_EQ(doc["accessors"][7]["type"], "VEC4");
  // Normalized tells a reader to map the stored integers to the range 0 to 1; without it a colour
  // of 200 would be taken as 200.0.
  EXPECT_EQ(doc["accessors"][7]["normalized"], true);
  EXPECT_EQ(doc["accessors"][8]["componentType"], 5126);
  EXPECT_EQ(doc["accessors"][8]["type"], "VEC2");
  // Node 0 is the root, so the node of part k is k + 1.
  EXPECT_EQ(doc["nodes"][2]["name"], "Both_triangles_1");

  TempDir dir;
  {
    // The inner scope ends the writer's life before the validator opens the file, so nothing is
    // left unwritten or held open.
    FileWriter target(dir.path());
    auto file = target.open_file("both", "glb");
    ASSERT_TRUE(file);
    ASSERT_TRUE(write_glb(*file, *text, parts, &images));
    ASSERT_TRUE(target.finish());
  }
  EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, dir.path() / "both.glb"));
}

TEST(GltfDocument, DocumentAndBinaryChunkAgreeOnTextureCoordinates) {
  // One rule decides whether a part's texture coordinates exist, for the document and the BIN
  // chunk alike: an image buffer holding no image counts as none.
  BinImageBuffer one_image;
  const std::vector<std::uint8_t> pixel{10, 20, 30, 255};
  ASSERT_TRUE(bin_image_buffer_push_rgba(one_image, pixel, 1, 1));
  // Not the same as a null pointer: the buffer exists but has no images. Testing the pointer alone
  // would describe texture coordinates that have no texture.
  const BinImageBuffer no_image;
  struct Case {
    const char* what;
    const BinImageBuffer* images;
    std::size_t texcoord_accessors;
  };
  const std::vector<Case> cases{{"no buffer", nullptr, 0}, {"a buffer without images", &no_image, 0},
                                {"one image", &one_image, 2}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<GltfSubpart> parts;
    // A triangle and a line, both with texture coordinates.
    parts.push_back(triangle_part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {}));
    parts.back().coordinates = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    GltfSubpart line;
    line.vertices = {{0, 0, 0}, {1, 0, 0}};
    line.primitives.value = TilePrimitives::Lines{std::array<std::uint32_t, 2>{0, 1}};
    line.style_code = kStyleLines;
    line.coordinates = {{0, 0, 0}, {1, 0, 0}};
    parts.push_back(std::move(line));
    auto text = build_gltf_json(GltfDocumentHead{"uv", kGrey80}, parts, c.images);
    ASSERT_TRUE(text) << text.error().display();
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(write_glb_b(bytes, *text, parts, c.images));
    const Glb g = parse_glb(bytes);
    // The document's buffer length and the chunk's header come from two separate functions. If
    // they judged the texture coordinates differently, these numbers would part first.
    EXPECT_EQ(g.doc["buffers"][0]["byteLength"].get<std::uint64_t>(), g.bin_length);
    std::size_t described = 0;
    // contains gives a bool, which adds 1 for each mesh that describes texture coordinates; one
    // image makes both parts count, the line part included.
    for (const auto& m : g.doc["meshes"]) described += m["primitives"][0]["attributes"].contains("TEXCOORD_0");
    EXPECT_EQ(described, c.texcoord_accessors);
    const auto path = dir.path() / (std::string(c.what) + ".glb");
    {
      // The stream is closed by the end of this scope, which flushes it before the validator reads
      // the file.
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, path));
  }
  // Image lengths that do not add up to the image bytes are refused before anything is written.
  BinImageBuffer torn = one_image;
  // Now the lengths claim four bytes more than the buffer holds, so the sum no longer matches and
  // the image views could not be placed.
  torn.lengths.push_back(4);
  const auto part = triangle_part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {});
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(write_glb_b(out, "{}", std::span(&part, 1), &torn));
  EXPECT_TRUE(out.empty());
}

TEST(GltfDocument, Refusals) {
  GltfSubpart big;
  big.vertices.assign(65536, Point{});
  // The point count is 0, so the refusal can come only from the number of vertices. A count of
  // 65536 would not fit the 16-bit field in any case.
  big.primitives.value = TilePrimitives::Points{0};
  // The largest part allowed. Its highest index is 65534, because glTF reserves the 16-bit value
  // 65535 and forbids it as an index.
  GltfSubpart most;
  most.vertices.assign(65535, Point{});
  most.primitives.value = TilePrimitives::Points{65535};
  GltfSubpart tetra;
  // The part has neither vertices nor tetrahedra; its kind alone is enough for the refusal.
  tetra.primitives.value = TilePrimitives::Tetrahedra{};
  tetra.style_code = kStyleTetrahedra;
  struct Case {
    const char* what;
    std::vector<GltfSubpart> parts;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases{
      {"no parts", {}, "glTF tileset is empty (empty geometry)"},
      {"65536 vertices", {big}, "glTF tile is too big (max 65535 points)"},
      {"65535 vertices", {most}, std::nullopt},
      {"tetrahedra", {tetra}, "internal error: entered unreachable code: Should never tetra in glTF."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = build_gltf_json(GltfDocumentHead{"x", kGrey80}, c.parts, nullptr);
    if (c.message) {
      ASSERT_FALSE(r);
      // The texts are compared in full, so changing the wording of these messages breaks the test.
      EXPECT_EQ(r.error().display(), *c.message);
    } else {
      EXPECT_TRUE(r);
    }
  }
  // The container refuses parts whose indices would wrap or point past their vertices.
  // The first index past them is named (here one equal to their count), not the largest.
  const std::vector<GltfSubpart> bad{triangle_part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, {}),
                                     triangle_part({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {2, 3, 1}, {9, 0, 1}}, {})};
  std::vector<std::uint8_t> out;
  // Parts are counted from 0, so part 1 is the second one. Its second triangle holds index 3 with
  // only vertices 0 to 2 present; index 9 in the third triangle comes later and is not reported.
  const auto refused = write_glb_b(out, "{}", bad, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "glTF part 1 refers to vertex 3 but has 3 vertices");
  // An untouched output is part of the contract: the parts are checked before the first byte goes
  // out, so a refusal leaves no torso behind.
  EXPECT_TRUE(out.empty());
  // The container repeats the size check on its own, since it can be called without building a
  // document first.
  EXPECT_FALSE(write_glb_b(out, "{}", std::span(&big, 1), nullptr));
  EXPECT_TRUE(out.empty());
  // A point part names its points 0 .. count - 1: as many as it has vertices are taken, one more
  // is refused (after a part that is sound).
  struct PointCase {
    std::uint16_t vertices, points;
    std::optional<std::string> message;
  };
  for (const PointCase& c : {PointCase{3, 3, std::nullopt}, PointCase{3, 4, "glTF part 1 has 4 points but 3 vertices"},
                            PointCase{1, 2, "glTF part 1 has 2 points but 1 vertices"},
                            PointCase{0, 1, "glTF part 1 has 1 points but 0 vertices"}}) {
    SCOPED_TRACE(::testing::Message() << c.points << " points of " << c.vertices << " vertices");
    // The vertices are made first and only the count is replaced, which lets the two disagree.
    GltfSubpart points = point_part(c.vertices);
    points.primitives.value = TilePrimitives::Points{c.points};
    // A valid part in front makes the faulty one number 1, so the message must name the part by
    // its place and not always 0.
    const std::vector<GltfSubpart> parts{point_part(2), points};
    std::vector<std::uint8_t> glb;
    const auto written = write_glb_b(glb, "{}", parts, nullptr);
    if (!c.message) {
      ASSERT_TRUE(written) << written.error().display();
      EXPECT_FALSE(glb.empty());
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), *c.message);
    EXPECT_TRUE(glb.empty());
  }
}

// ---- whole writes ---------------------------------------------------------------------------------

struct Written {
  TempDir dir;
  std::vector<std::filesystem::path> files;
};

// Runs one geometry through a whole write to disk and returns the paths written. A failing write
// returns its error before finish is called.
Result<std::vector<std::filesystem::path>> write_with(const GltfWriter& settings, BufferedGeometry g,
                                                      const std::filesystem::path& dir) {
  FileWriter target(dir);
  GltfGeometryWriter writer(settings);
  InMemorySource source(std::move(g));
  KYR_TRY_VOID(writer.write_file(target, source));
  // finish comes before the list is taken, so that the callers open completed files.
  KYR_TRY_VOID(target.finish());
  return target.written_files();
}

// Z-up keeps (x, y, z) as given, so tests can compare stored positions and translations with the
// input directly.
GltfWriter z_up() {
  GltfWriter w;
  w.up_axis = UpAxis::Z;
  return w;
}

kg::PointSet grid_points(std::size_t n) {
  kg::PointSet ps;
  ps.common = common_named("cloud");
  ps.common.origin = {500000, 6000000, 0};
  // Rows of 1000 points: x repeats every 1000 points and y grows by one per row, so many points
  // share an x value. The origin is the corner of the first row, which keeps the stored offsets
  // small beside coordinates in the millions.
  for (std::size_t i = 0; i < n; ++i)
    ps.points.push_back({500000.0 + double(i % 1000), 6000000.0 + double(i / 1000), double(i % 7)});
  return ps;
}

TEST(GltfWriter, PointSetsAreCutIntoPartsOf65535) {
  struct Case {
    std::size_t points;
    std::size_t min_parts, max_parts;
  };
  // 65535 points just fill one part and one more point forces a second. For 200000 points, three
  // parts would hold only 196605, so at least four are needed; the upper limit of eight leaves the
  // splitting some freedom.
  for (const Case c : {Case{65535, 1, 1}, Case{65536, 2, 2}, Case{200000, 4, 8}}) {
    SCOPED_TRACE(c.points);
    TempDir dir;
    auto files = write_with(z_up(), BufferedGeometry::point_set(grid_points(c.points)), dir.path());
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_EQ(files->size(), 1u);
    EXPECT_EQ(files->front().filename(), "cloud.glb");
    const Glb g = parse_glb(read_bytes(files->front()));
    const auto& meshes = g.doc["meshes"];
    ASSERT_GE(meshes.size(), c.min_parts);
    ASSERT_LE(meshes.size(), c.max_parts);
    std::uint64_t total = 0;
    for (const auto& m : meshes) {
      const auto& prim = m["primitives"][0];
      EXPECT_EQ(prim["mode"], 0);
      const auto count = g.doc["accessors"][prim["attributes"]["POSITION"].get<std::size_t>()]["count"].get<std::uint64_t>();
      EXPECT_LE(count, 65535u);
      // The sum over the parts must give back the input, so no point is lost or written twice at a
      // cut.
      total += count;
    }
    EXPECT_EQ(total, c.points);
    // An independent reader has to find the same meshes and vertices as the document declares.
    EXPECT_EQ(assimp_counts(files->front()), document_counts(g.doc));
    // The parts share the point set's origin, the root node's translation.
    EXPECT_EQ(g.doc["nodes"][0]["translation"], json::parse("[500000.0,6000000.0,0.0]"));
    if (c.points == 65536) {
      // Split along x near the median: the first part holds the smaller x.
      const auto& a0 = g.doc["accessors"][1];
      // Each point part has two accessors, indices and positions, so the positions are number 1
      // for the first part and number 3 for the second. Both are relative to the same origin and
      // can be compared.
      const auto& a1 = g.doc["accessors"][3];
      // Equality is allowed: about 65 points share each x value, and the cut may fall among them.
      EXPECT_LE(a0["max"][0].get<double>(), a1["min"][0].get<double>());
    }
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, files->front()));
  }
}

// A point set's file holds the parts of its k-d leaves of at most 65535 points (axes x, y, z),
// depth first, each with its positions and, beside an image, its texture coordinates (from the
// "tex_u"/"tex_v" columns or the point box) in leaf order, all around the set's origin; an empty
// set is one empty part. Byte for byte, written to disk as its parts are cut (more than 8 MiB)
// and held in memory, with and without an image and columns.
TEST(GltfWriter, PointSetFilesHoldTheirLeavesAsParts) {
  BinImageBuffer image;
  ASSERT_TRUE(bin_image_buffer_push_rgba(image, std::vector<std::uint8_t>(16, 200), 2, 2));
  std::uint64_t state = 3;
  // A fixed-seed generator with 64-bit wraparound; the top 53 bits are scaled to [0, 1), so the
  // points are the same on each run and platform.
  const auto unit = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
  };
  kg::PointSet cloud;
  cloud.common = common_named("cloud");
  cloud.common.origin = {500000, 6000000, 0};
  // Each point takes 12 bytes of position and 2 of index, so 700000 points give 9.8 million bytes,
  // above the 8 MiB at which the file is streamed to disk.
  for (int i = 0; i < 700000; ++i) cloud.points.push_back({500000 + unit() * 900, 6000000 + unit() * 700, unit() * 50});
  kg::PointSet columns = cloud;
  // 70000 points are more than one part holds, so the column values have to follow their points
  // through the split. The columns are filled below, after the resize, and get one entry per
  // point.
  columns.points.resize(70000);
  for (const char* name : {"tex_u", "tex_v"}) {
    auto values = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
    for (std::size_t i = 0; i < columns.points.size(); ++i) values.as<kg::PropertyValueType::Float64>().push(unit());
    columns.common.properties.emplace_back(name, kg::PropertyAlignment::PointAligned, std::move(values));
  }
  kg::PointSet empty;
  empty.common = common_named("cloud");
  struct Case {
    const char* name;
    const kg::PointSet* points;
    bool textured;
  };
  for (const Case& c : {Case{"plain", &cloud, false}, Case{"textured", &cloud, true},
                        Case{"columns, textured", &columns, true}, Case{"empty", &empty, false}}) {
    SCOPED_TRACE(c.name);
    const BinImageBuffer* images = c.textured ? &image : nullptr;
    const auto& pts = c.points->points;
    const TexcoordSource uvs = texture_uvs(c.points->common.properties, pts);
    const TileCoordinateMode mode = uvs.mode();
    std::vector<GltfSubpart> parts;
    const kg::Dim axes[] = {kg::Dim::X, kg::Dim::Y, kg::Dim::Z};
    // The expected parts are built here from the tree itself, separately from the point set
    // writer, so the comparison tests the writer's cutting and not only its encoding.
    auto tree = kg::kd_tree_build_all(pts, axes, kMaxPartVertices);
    ASSERT_TRUE(tree);
    for (const auto* leaf : kg::kd_leaves(*tree)) {
      GltfSubpart part;
      for (const std::uint64_t i : *leaf) {
        // A vertex and its coordinates are appended in the same step; the two lists must stay in
        // leaf order together, or points would get the texture position of others.
        part.vertices.push_back(pts[i]);
        ASSERT_TRUE(tile_vertex_coordinates(mode, pts, i, part.coordinates));
      }
      // The cast cannot wrap because a leaf holds no more points than a part may have.
      part.primitives.value = TilePrimitives::Points{static_cast<std::uint16_t>(leaf->size())};
      part.reference_point = c.points->common.origin;
      part.style_code = kStylePoints;
      parts.push_back(std::move(part));
    }
    auto json = build_gltf_json(gltf_document_head(c.points->common), parts, images);
    ASSERT_TRUE(json) << json.error().display();
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(write_glb_b(expected, *json, parts, images));
    // The two large cases share this point set, so the size is checked for exactly those that are
    // meant to take the streaming path.
    if (c.points == &cloud) {
      ASSERT_GT(expected.size(), std::size_t{8} << 20) << "large enough to be streamed";
    }
    MemoryWriter memory;
    // The two flags are, in order, keeping the axes and writing normals. The axes must be kept, as
    // the expected parts hold unswapped positions.
    ASSERT_TRUE(gltf_write_geometry(memory, BufferedGeometry::point_set(*c.points), images, true, false));
    const auto held = memory_writer_into_files(std::move(memory));
    ASSERT_EQ(held.size(), 1u);
    // A plain comparison inside EXPECT_TRUE gives a short message on failure; EXPECT_EQ would try
    // to print vectors of megabytes.
    EXPECT_TRUE(held.front().second == expected) << "in memory";
    TempDir dir;
    FileWriter target(dir.path());
    auto names = gltf_write_geometry(target, BufferedGeometry::point_set(*c.points), images, true, false);
    ASSERT_TRUE(names) << names.error().display();
    ASSERT_TRUE(target.finish());
    ASSERT_EQ(target.written_files().size(), 1u);
    EXPECT_TRUE(read_bytes(target.written_files().front()) == expected) << "on disk";
  }
  // Columns shorter than the points fail the write, image or not, naming the list and the first
  // point past it in part order.
  kg::PointSet short_columns = columns;
  // The columns still hold 70000 entries while the points grow to 700000, so each point from
  // number 70000 on has no entry.
  short_columns.points = cloud.points;
  // The error must not depend on the image: without one the coordinates are not written, but the
  // inconsistent input is refused all the same.
  for (const bool textured : {false, true}) {
    SCOPED_TRACE(textured ? "short columns, textured" : "short columns");
    TempDir dir;
    FileWriter target(dir.path());
    auto names =
        gltf_write_geometry(target, BufferedGeometry::point_set(short_columns), textured ? &image : nullptr, true, false);
    ASSERT_FALSE(names);
    // Only the stable part of the message is matched, because the point it names depends on the
    // order of the parts.
    EXPECT_NE(names.error().display().find("is past the coordinate list of 70000 entries"), std::string::npos)
        << names.error().display();
  }
}

// With n = 0 or 1 no triangle is made, and n = 0 gives no points either, which serves as the empty
// mesh in the failure test.
kg::TriangleMesh grid_tin(std::size_t n, std::string name) {
  // An n x n vertex sheet of 2 (n-1)^2 triangles.
  kg::TriangleMesh m;
  m.common = common_named(std::move(name));
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t i = 0; i < n; ++i) m.points.push_back({1000.0 + double(i), 2000.0 + double(j), double((i * j) % 5)});
  // The condition is written j + 1 < n because n - 1 would wrap around for n = 0 in unsigned
  // arithmetic.
  for (std::size_t j = 0; j + 1 < n; ++j)
    for (std::size_t i = 0; i + 1 < n; ++i) {
      // The corners of one cell, a and b on row j, c and d on the row after. For n = 3 the first
      // cell has a = 0, b = 1, c = 3, d = 4 and gives the triangles (0, 1, 4) and (0, 4, 3), which
      // share the diagonal from a to d.
      const std::uint64_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
      m.primitives.push_back(kg::Triangle{{a, b, d}});
      m.primitives.push_back(kg::Triangle{{a, d, c}});
    }
  return m;
}

kg::LineMesh polyline(std::size_t n) {
  kg::LineMesh m;
  m.common = common_named("wells");
  for (std::size_t i = 0; i < n; ++i) m.points.push_back({double(i), double(i % 3), -double(i)});
  // n points make n - 1 segments, the number the test cases count on: 49 for 50 points and 9 for
  // 10.
  for (std::size_t i = 0; i + 1 < n; ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  return m;
}

kg::TetrahedralMesh two_tetrahedra() {
  kg::TetrahedralMesh m;
  m.common = common_named("solid");
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  // The two share the face 1, 2, 3. Of their eight faces the shared one counts twice and is
  // inside, so the hull has 8 - 2 = 6 triangles.
  m.primitives = {kg::Tetrahedron{{0, 1, 2, 3}}, kg::Tetrahedron{{1, 2, 3, 4}}};
  return m;
}

/// An s-grid of 3 x 3 x 3 nodes (2 x 2 x 2 cells) over the unit steps, with a cell property
/// (or a node property) when asked.
kg::SGrid cube_sgrid(bool with_property, bool on_nodes = false) {
  // Builds the name and the optional property first, then hands them to the shared cube builder.
  // Without a property the grid is written as its boundary surface; with one on its cells, as
  // coloured sections; with one on its nodes the section write is refused.
  kg::GeometryCommon common = common_named("cube");
  if (with_property) {
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
    // One value for each node, 3 * 3 * 3 = 27, or one for each cell, 2 * 2 * 2 = 8; the count has
    // to match the alignment given below.
    for (int k = 0; k < (on_nodes ? 27 : 8); ++k) v.as<kg::PropertyValueType::Float64>().push(double(k));
    common.properties.emplace_back(
        "porosity", on_nodes ? kg::PropertyAlignment::PointAligned : kg::PropertyAlignment::CellAligned, std::move(v));
  }
  // Nodes on the grid's sides carry the border flag of each side they lie on.
  return kyr_testing::flagged_cube_sgrid(std::move(common), {0, 0, 0}, {1, 1, 1},
                                         on_nodes ? kg::SGRID_NODE_PROPERTIES : kg::SGRID_CELL_PROPERTIES);
}

// Writes a valid PNG of 3 x 2 pixels to a fixed name in the directory and returns its path. The
// fixed name means that a second call for the same directory uses the same file.
std::string png_file(const std::filesystem::path& dir) {
  const std::vector<kyr_helper::Rgba> palette{};
  auto png = kyr_helper::encode_png(3, 2, palette, [](std::uint32_t y, std::span<std::uint8_t> row) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(40 * y + 9 * i);
  });
  EXPECT_TRUE(png);
  const auto path = dir / "texture.png";
  testing_support::write_file(path, std::string(png->begin(), png->end()));
  return path.string();
}

/// A small PNG whose header declares `width` x `height` pixels (its CRC mended to match).
std::string png_declaring(const std::filesystem::path& dir, std::uint32_t width, std::uint32_t height) {
  // Starts from a readable PNG and changes only the header, so the pixel data stays tiny while the
  // declared size can be huge.
  const std::string path = png_file(dir);
  std::string bytes = testing_support::read_file(path);
  // The IHDR chunk: length at 8, type at 12, width and height (big-endian) at 16, CRC at 29.
  for (int k = 0; k < 4; ++k) {
    // The shift takes the highest byte first: a width of 100000, 0x000186A0, is stored as 00 01 86
    // A0.
    bytes[16 + k] = static_cast<char>(width >> (24 - 8 * k));
    bytes[20 + k] = static_cast<char>(height >> (24 - 8 * k));
  }
  // A PNG checksum covers the chunk's type and data but not its length: 4 + 13 = 17 bytes from
  // offset 12. With the old checksum a reader could refuse the file as damaged before it looked at
  // the size.
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17));
  for (int k = 0; k < 4; ++k) bytes[29 + k] = static_cast<char>(crc >> (24 - 8 * k));
  // The size is in the name, so files with different declared sizes can lie side by side in one
  // directory.
  const auto patched = dir / fmt::format("declared_{}x{}.png", width, height);
  testing_support::write_file(patched, bytes);
  return patched.string();
}

TEST(GltfWriter, MeshesLinesAndHullsPassTheValidator) {
  struct Case {
    const char* what;
    std::function<BufferedGeometry()> make;
    // The setting asked of the writer; with_normals below is the outcome expected in the file.
    bool normals;
    bool texture;
    std::uint32_t mode;
    std::uint64_t primitives; // triangles or segments in all parts together
    bool with_normals;
  };
  const std::vector<Case> cases{
      {"TIN of 3 parts", [] { return BufferedGeometry::tin(grid_tin(120, "sheet")); }, false, false, 4,
       2 * 119 * 119, false},
      {"TIN with normals", [] { return BufferedGeometry::tin(grid_tin(30, "sheet")); }, true, false, 4,
       2 * 29 * 29, true},
      {"TIN with texture", [] { return BufferedGeometry::tin(grid_tin(30, "sheet")); }, false, true, 4,
       2 * 29 * 29, false},
      // A point (a, a, a) and a line (a, b, b) among the triangles, as OBJ and STL files bring
      // them: their vertices get the normal (0, 0, 1), a unit vector, never NaN.
      {"TIN with triangles without area, with normals",
       [] {
         // Both extra triangles have zero area, so their cross product is zero and dividing by its
         // length would give NaN. They must also be kept, which is why this case expects two
         // triangles more than the plain sheet.
         auto m = grid_tin(30, "sheet");
         m.primitives.push_back(kg::Triangle{{5, 5, 5}});
         m.primitives.push_back(kg::Triangle{{7, 8, 8}});
         return BufferedGeometry::tin(std::move(m));
       },
       true, false, 4, 2 * 29 * 29 + 2, true},
      {"line set", [] { return BufferedGeometry::multi_line(polyline(50)); }, false, false, 1, 49, false},
      {"SEG-Y 2D as lines", [] { return BufferedGeometry::segy2d(polyline(10)); }, false, false, 1, 9, false},
      {"tetrahedral hull", [] { return BufferedGeometry::tetrahedral(two_tetrahedra()); }, false, false, 4, 6,
       false},
      {"tetrahedral hull with normals", [] { return BufferedGeometry::tetrahedral(two_tetrahedra()); }, true,
       false, 4, 6, true},
      // Six sides of 2 x 2 cell faces, two triangles each.
      {"s-grid without properties as its boundary", [] { return BufferedGeometry::sgrid(cube_sgrid(false)); },
       true, false, 4, 6 * 4 * 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    GltfWriter settings = z_up();
    settings.write_normals = c.normals;
    if (c.texture) settings.textures = png_file(dir.path());
    // The output has its own directory, apart from the texture file the test has placed in the
    // temporary one.
    const auto out = dir.path() / "out";
    auto files = write_with(settings, c.make(), out);
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_EQ(files->size(), 1u);
    const Glb g = parse_glb(read_bytes(files->front()));
    std::uint64_t primitives = 0;
    for (const auto& m : g.doc["meshes"]) {
      const auto& prim = m["primitives"][0];
      EXPECT_EQ(prim["mode"], c.mode);
      EXPECT_EQ(prim["attributes"].contains("NORMAL"), c.with_normals);
      // Texture coordinates, the use of material 1 and the presence of images must appear
      // together, or not at all.
      EXPECT_EQ(prim["attributes"].contains("TEXCOORD_0"), c.texture);
      EXPECT_EQ(prim["material"], c.texture ? 1 : 0);
      // A triangle takes three indices and a segment two. The sum over all parts is compared with
      // the input, so a primitive lost or doubled where the mesh is cut shows up here.
      primitives += g.doc["accessors"][prim["indices"].get<std::size_t>()]["count"].get<std::uint64_t>() /
                    (c.mode == 4 ? 3 : 2);
    }
    EXPECT_EQ(primitives, c.primitives);
    EXPECT_EQ(assimp_counts(files->front()), document_counts(g.doc));
    EXPECT_EQ(g.doc.contains("images"), c.texture);
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, files->front()));
    // The writer only reads the texture; a file given by the caller must not be moved or removed.
    if (c.texture) {
      EXPECT_TRUE(std::filesystem::exists(*settings.textures)) << "the caller's texture file stays";
    }
  }
}

TEST(GltfWriter, AxisConvention) {
  // Y-up writes (x, y, z) as (x, z, y): a mirror, as the format's y-up convention is reached by a
  // swap and not by a rotation. Z-up keeps the axes.
  struct Case {
    UpAxis up;
    std::array<float, 3> stored; // relative to the origin, the minimum corner (0, 0, 0)
  };
  for (const Case c : {Case{UpAxis::Y, {1, 3, 2}}, Case{UpAxis::Z, {1, 2, 3}}}) {
    kg::LineMesh m;
    m.common = common_named("axis");
    // The point (0, 0, 0) is the smallest corner and so the origin, which makes the stored floats
    // of the second point its own coordinates.
    m.points = {{0, 0, 0}, {1, 2, 3}};
    m.primitives = {kg::Segment{{0, 1}}};
    GltfWriter settings;
    settings.up_axis = c.up;
    MemoryWriter target;
    GltfGeometryWriter writer(settings);
    InMemorySource source(BufferedGeometry::multi_line(std::move(m)));
    ASSERT_TRUE(writer.write_file(target, source));
    const Glb g = parse_glb(*target.content("axis.glb"));
    float p[3];
    std::memcpy(p, g.bin.data() + 4 + 12, 12); // after 2 indices, past vertex 0
    EXPECT_EQ(p[0], c.stored[0]);
    EXPECT_EQ(p[1], c.stored[1]);
    EXPECT_EQ(p[2], c.stored[2]);
  }
}

TEST(GltfWriter, PositionBoundsAreThoseOfTheStoredFloats) {
  // Validators compare the POSITION accessor's min and max with the stored 32-bit floats, so the
  // bounds are taken after rounding to float: 1000000.1 is stored as 1000000.125, 5400000.25 (a tie)
  // as 5400000 and 0.3 as 0.30000001192092896, in every build and on every axis.
  kg::TriangleMesh m;
  m.common = common_named("bounds");
  // The first vertex pins the origin to zero, so the stored floats are the rounded coordinates
  // themselves. The other values were chosen so that rounding changes most of them.
  m.points = {{0, 0, 0}, {1'000'000.1, 0.2, 0.3}, {0.7, 5'400'000.25, 1.1}, {0.1, 0.3, 7.7}};
  m.primitives = {kg::Triangle{{0, 1, 2}}, kg::Triangle{{0, 2, 3}}};
  MemoryWriter target;
  GltfGeometryWriter writer(z_up());
  InMemorySource source(BufferedGeometry::tin(std::move(m)));
  ASSERT_TRUE(writer.write_file(target, source));
  const Glb g = parse_glb(*target.content("bounds.glb"));
  // Follows the document as a validator does, from the mesh to its POSITION accessor and from
  // there to the buffer view that locates the bytes.
  const json& position = g.doc["accessors"][g.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()];
  const json& view = g.doc["bufferViews"][position["bufferView"].get<std::size_t>()];
  const auto count = position["count"].get<std::size_t>();
  ASSERT_EQ(count, 4u);
  // Checks that the positions lie inside the chunk before the loop copies from it.
  ASSERT_LE(view["byteOffset"].get<std::size_t>() + 12 * count, g.bin.size());
  std::array<double, 3> lo{}, hi{};
  for (std::size_t i = 0; i < count; ++i) {
    float p[3];
    std::memcpy(p, g.bin.data() + view["byteOffset"].get<std::size_t>() + 12 * i, 12);
    for (int a = 0; a < 3; ++a) {
      // The first vertex sets both bounds; starting from zero would hide a smallest value above 0
      // or a largest one below 0.
      lo[a] = i == 0 ? p[a] : std::min(lo[a], double{p[a]});
      hi[a] = i == 0 ? p[a] : std::max(hi[a], double{p[a]});
    }
  }
  EXPECT_EQ(position["min"], json::array({lo[0], lo[1], lo[2]}));
  EXPECT_EQ(position["max"], json::array({hi[0], hi[1], hi[2]}));
  // Floats near 1000000 are 0.0625 apart, and 1000000.125 is nearer to 1000000.1 than 1000000.0625
  // is. Near 5400000 they are 0.5 apart, so 5400000.25 lies exactly halfway and goes to the even
  // neighbour.
  EXPECT_EQ(position["max"], json::array({1'000'000.125, 5'400'000.0, double{7.7f}}));
  EXPECT_EQ(position["min"], json::array({0.0, 0.0, 0.0}));
}

TEST(GltfDocument, OffsetBoundsMatchAPassInOrder) {
  // A part holding its positions as single-precision offsets gets the bounds a pass over the
  // positions in order gives: the same JSON as the part with the same positions as points
  // (reference point 0). Lengths around the four-vertex blocks, zeros of both signs in either
  // order, and values that are not finite in a block and in the tail.
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  std::vector<std::vector<Float3>> cases;
  // Lengths 1 to 13 cover zero to three full blocks of four with each possible remainder, 0 to 3,
  // so block and tail are tested alone and together.
  for (std::size_t n = 1; n <= 13; ++n) {
    std::vector<Float3> v(n);
    // The third coordinate is negative for all k, so a largest value that wrongly began at zero
    // would be found out; the first takes both signs.
    for (std::size_t k = 0; k < n; ++k)
      v[k] = {float(k * 37 % 11) - 5.5f, float(k * 13 % 7) * 0.25f, -float(k * 5 % 9) - 0.5f};
    cases.push_back(v);
  }
  // The two zeros compare equal, so the one met first stays as the bound. JSON prints the sign,
  // and a search that takes lanes in another order could therefore give a different text.
  cases.push_back({{0.0f, -0.0f, 1}, {-0.0f, 0.0f, 2}, {3, 4, 5}, {6, 7, 8}, {1, 1, 1}});
  cases.push_back({{-1, -2, -3}, {-0.0f, -4, 0.0f}, {-5, 0.0f, -0.0f}, {-6, -7, -8}, {-9, -9, -9}, {-1, 0, 0}});
  // The first zero of x in the second block, the other in the first block's first lane.
  cases.push_back({{5, 1, 1}, {-0.0f, 1, 1}, {6, 1, 1}, {7, 1, 1}, {0.0f, 1, 1}, {8, 1, 1}, {9, 1, 1}, {9, 1, 1}});
  cases.push_back({{-5, 1, 1}, {0.0f, 1, 1}, {-6, 1, 1}, {-7, 1, 1}, {-0.0f, 1, 1}, {-8, 1, 1}, {-9, 1, 1}, {-9, 1, 1}});
  // Comparisons with NaN are false, so its effect on the bounds depends on when it is met. This
  // case has it inside the first block; the last one has it in the tail, and the one between has
  // infinities of both signs in the tail.
  cases.push_back({{1, 2, 3}, {kNan, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
  cases.push_back({{1, 2, 3}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, kInf, 5}, {6, 6, -kInf}});
  cases.push_back({{1, 2, 3}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}, {5, 5, 5}, {6, 6, kNan}});
  for (std::size_t c = 0; c < cases.size(); ++c) {
    GltfSubpart as_offsets;
    // The positions are held only as offsets here, with no vertices; the other part holds them
    // only as points. Floats convert to double exactly, so both describe the same positions.
    as_offsets.offsets.assign(cases[c].begin(), cases[c].end());
    GltfSubpart as_points;
    for (const Float3& f : cases[c]) as_points.vertices.push_back({f[0], f[1], f[2]});
    for (GltfSubpart* p : {&as_offsets, &as_points}) {
      p->primitives.value = TilePrimitives::Points{static_cast<std::uint16_t>(cases[c].size())};
      p->style_code = kStylePoints;
    }
    const GltfDocumentHead head{"bounds", opaque_red()};
    const auto a = build_gltf_json(head, std::span<const GltfSubpart>(&as_offsets, 1), nullptr);
    const auto b = build_gltf_json(head, std::span<const GltfSubpart>(&as_points, 1), nullptr);
    ASSERT_TRUE(a && b) << "case " << c;
    // The whole JSON text is compared, which includes the signs of zeros and the printed form of
    // each bound.
    EXPECT_EQ(*a, *b) << "case " << c;
  }
}

TEST(GltfWriter, TextureCoordinates) {
  // Bounding-box coordinates with a flat z (all vertices at z = 5) give 0 there, not NaN;
  // "tex_u"/"tex_v" columns take over where a vertex has a value.
  std::vector<Point> flat{{0, 0, 5}, {2, 0, 5}, {0, 4, 5}, {2, 4, 5}};
  // Without properties the coordinates come from the box of the points: x is divided by the width
  // 2 and y by the height 4, so (2, 4, 5) becomes (1, 1, 0). The depth of the box is 0, where a
  // plain division would be 0 / 0.
  auto box = texture_uvs({}, flat);
  auto mode = box.mode();
  std::vector<Float3> got;
  // Each call appends one entry to the list, so the result is in vertex order.
  for (std::uint64_t i = 0; i < flat.size(); ++i) ASSERT_TRUE(tile_vertex_coordinates(mode, flat, i, got));
  EXPECT_EQ(got, (std::vector<Float3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));

  // Builds a column with one value per point; an empty optional stands for a vertex without a
  // value.
  auto column = [](std::string name, std::vector<std::optional<double>> values) {
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
    for (auto x : values) v.as<kg::PropertyValueType::Float64>().push(x);
    return kg::GeometryProperty(std::move(name), kg::PropertyAlignment::PointAligned, std::move(v));
  };
  struct Case {
    const char* what;
    std::vector<kg::GeometryProperty> properties;
    std::vector<Float3> expected; // empty: the bounding box is used
  };
  // In the first case vertex 1 has no u, so it takes the box's u, 2 / 2 = 1.0, while its v of 0.2
  // still comes from the column. The other cases show that both columns are needed and that names
  // are compared exactly, including case and trailing blanks.
  const std::vector<Case> cases{
      {"both columns, vertex 1 without u",
       {column("tex_u", {0.5, std::nullopt, 0.25, 0.125}), column("tex_v", {0.1, 0.2, 0.3, 0.4})},
       {{0.5f, 0.1f, 0}, {1.0f, 0.2f, 0}, {0.25f, 0.3f, 0}, {0.125f, 0.4f, 0}}},
      {"only tex_u", {column("tex_u", {0.5, 0.5, 0.5, 0.5})}, {}},
      {"name in another case", {column("Tex_u", {0, 0, 0, 0}), column("tex_v", {0, 0, 0, 0})}, {}},
      {"trailing blank", {column("tex_u ", {0, 0, 0, 0}), column("tex_v", {0, 0, 0, 0})}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto src = texture_uvs(c.properties, flat);
    if (c.expected.empty()) {
      EXPECT_TRUE(std::holds_alternative<TexcoordSource::BoundingBox>(src.value));
    } else {
      ASSERT_TRUE(std::holds_alternative<TexcoordSource::Given>(src.value));
      EXPECT_EQ(std::get<TexcoordSource::Given>(src.value).coordinates, c.expected);
    }
  }
  // Without points there is no box either, so the source is empty rather than a box of no extent.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(texture_uvs({}, {}).value));
}

TEST(GltfWriter, FailuresWriteNothing) {
  kg::TriangleMesh bad_index = grid_tin(3, "bad");
  // The 3 x 3 sheet has vertices 0 to 8, so 9 is the first index past them.
  bad_index.primitives.push_back(kg::Triangle{{0, 1, 9}});
  kg::RegularGrid flat_grid;
  flat_grid.common = common_named("flat");
  // More slices along u than a 32-bit section number holds.
  auto huge = kg::regular_grid_new("huge", {}, {}, Point{}, false, std::nullopt, std::nullopt,
                                   kg::GridBound{{0, 0, 0}, {std::int64_t{1} << 33, 1, 1}},
                                   kg::GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  struct Case {
    const char* what;
    std::function<BufferedGeometry()> make;
    std::optional<std::string> texture;
    std::string message_part;
  };
  // Declared before the cases, since their initialisers already write the patched PNG files into
  // this directory.
  TempDir dir;
  // 2^31 sections across u plus one across each of the other axes give 2147483648 + 2 =
  // 2147483650.
  const auto many_slices = kg::regular_grid_new("slices", {}, {}, Point{}, false, std::nullopt, std::nullopt,
                                                kg::GridBound{{0, 0, 0}, {std::int64_t{1} << 31, 1, 1}},
                                                kg::GridOrientation{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  // The two declared sizes meet different checks: 100000 x 100000 is 10 thousand million pixels
  // and over the limit, while 16000 x 16000 is 256000000, just under 268435456, and is refused
  // because so few bytes cannot hold it.
  const std::vector<Case> cases{
      {"primitive index past the vertices", [&] { return BufferedGeometry::tin(bad_index); }, std::nullopt,
       "vertex 9"},
      {"texture declaring more pixels than a texture may have", [] { return BufferedGeometry::tin(grid_tin(3, "t")); },
       png_declaring(dir.path(), 100000, 100000), "more than the 268435456 pixels"},
      {"texture declaring more pixels than its bytes hold", [] { return BufferedGeometry::tin(grid_tin(3, "t")); },
       png_declaring(dir.path(), 16000, 16000), "more than its"},
      {"voxet of more sections than a document holds", [&] { return BufferedGeometry::voxet(many_slices); },
       std::nullopt, "2147483650 sections"},
      {"missing texture", [] { return BufferedGeometry::tin(grid_tin(3, "t")); }, "/nonexistent/tex.png",
       "texture"},
      {"texture that is no PNG", [] { return BufferedGeometry::tin(grid_tin(3, "t")); }, "/etc/hostname",
       "PNG"},
      {"empty TIN", [] { return BufferedGeometry::tin(grid_tin(0, "e")); }, std::nullopt,
       "glTF tileset is empty (empty geometry)"},
      {"SEG-Y volume with 2^33 slices", [&] { return BufferedGeometry::segy3d(huge); }, std::nullopt,
       "8589934592 slices"},
      {"elevation grid without elevations", [&] { return BufferedGeometry::elevation_grid(flat_grid); },
       std::nullopt, "elevation grid"},
      {"s-grid sections of node values", [] { return BufferedGeometry::sgrid(cube_sgrid(true, true)); },
       std::nullopt, "It is currently not possible to create this output for point-based properties."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GltfWriter settings = z_up();
    settings.textures = c.texture;
    MemoryWriter target;
    GltfGeometryWriter writer(settings);
    // The geometry is made anew for each case, because the source takes ownership of it.
    InMemorySource source(c.make());
    auto s = writer.write_file(target, source);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().display().find(c.message_part), std::string::npos) << s.error().display();
    // A refusal must come before a file is opened in the target, so not even an empty one is
    // listed.
    EXPECT_TRUE(target.written_files().empty());
  }
}

TEST(GltfWriter, SGridBoundaryIsNamedAsAMesh) {
  TempDir dir;
  auto files = write_with(z_up(), BufferedGeometry::sgrid(cube_sgrid(false)), dir.path() / "out");
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 1u);
  // The suffix sets the boundary surface apart from the section files of the same grid,
  // cube_sgrid_volume_planes.glb and cube_sgrid_wireframes.glb.
  EXPECT_EQ(files->front().filename(), "cube_as_mesh.glb");
  const Glb g = parse_glb(read_bytes(files->front()));
  bool named = false;
  for (const auto& n : g.doc["nodes"]) named = named || n["name"] == "cube_as_mesh";
  EXPECT_TRUE(named) << g.doc["nodes"].dump();
  // Every boundary vertex lies on the cube's sides: the box of the positions is the grid's.
  const json& position = g.doc["accessors"][g.doc["meshes"][0]["primitives"][0]["attributes"]["POSITION"].get<std::size_t>()];
  EXPECT_EQ(position["min"], json::array({0.0, 0.0, 0.0}));
  // Three nodes per axis at unit steps reach from 0 to 2.
  EXPECT_EQ(position["max"], json::array({2.0, 2.0, 2.0}));
}

TEST(GltfWriter, SGridWithPropertiesAsColouredSections) {
  TempDir dir;
  GltfWriter settings = z_up();
  // Normals are asked for, yet only the planes can carry them; the wireframe file must leave them
  // out.
  settings.write_normals = true;
  auto files = write_with(settings, BufferedGeometry::sgrid(cube_sgrid(true)), dir.path() / "out");
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].filename(), "cube_sgrid_volume_planes.glb");
  EXPECT_EQ((*files)[1].filename(), "cube_sgrid_wireframes.glb");
  struct Expect {
    std::uint32_t mode;
    bool colours;
  };
  // In the order of the files: the planes are triangles (mode 4) with colours, the wireframes are
  // lines (mode 1) without.
  const Expect expect[] = {{4, true}, {1, false}};
  for (std::size_t f = 0; f < 2; ++f) {
    SCOPED_TRACE((*files)[f].filename().string());
    const Glb g = parse_glb(read_bytes((*files)[f]));
    // 2 x 2 x 2 cells: two sections across each of w, v and u, one part each.
    ASSERT_EQ(g.doc["meshes"].size(), 6u);
    for (const auto& m : g.doc["meshes"]) {
      const auto& prim = m["primitives"][0];
      EXPECT_EQ(prim["mode"], expect[f].mode);
      EXPECT_EQ(prim["attributes"].contains("COLOR_0"), expect[f].colours);
      EXPECT_EQ(prim["attributes"].contains("NORMAL"), expect[f].colours) << "normals on the planes only";
    }
    EXPECT_EQ(assimp_counts((*files)[f]), document_counts(g.doc));
    EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, (*files)[f]));
  }
}

TEST(GltfWriter, SameNameTwiceGivesTwoFiles) {
  TempDir dir;
  FileWriter target(dir.path());
  GltfGeometryWriter writer(z_up());
  // One target and one writer serve both rounds, so the second write meets a name already taken
  // and has to step aside instead of overwriting the first file.
  for (int i = 0; i < 2; ++i) {
    InMemorySource source(BufferedGeometry::multi_line(polyline(4)));
    ASSERT_TRUE(writer.write_file(target, source));
  }
  ASSERT_TRUE(target.finish());
  const auto files = target.written_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename(), "wells.glb");
  EXPECT_EQ(files[1].filename(), "wells_1.glb");
  for (const auto& f : files) EXPECT_TRUE(kyr_testing::checker_accepts(kyr_testing::Checker::GltfValidator, f));
}

TEST(GltfWriter, SubdividedGeometryIsMergedIntoOneFile) {
  kg::SubdividedGeometry c;
  c.common = common_named("group");
  // The three parts have the same name. Written one by one they would give wells.glb and numbered
  // copies; merged, they give a single file.
  for (int i = 0; i < 3; ++i) c.parts.push_back(BufferedGeometry::multi_line(polyline(5)));
  MemoryWriter target;
  GltfGeometryWriter writer(z_up());
  InMemorySource source(BufferedGeometry::collection(std::move(c)));
  auto s = writer.write_file(target, source);
  ASSERT_TRUE(s) << s.error().display();
  ASSERT_EQ(target.written_files().size(), 1u);
}

// A mesh of several tiles whose vertex numbers are scattered (each tile renumbers vertices from
// all over the list): its file is the same byte for byte whether one thread or many cut the
// tiles and encode the parts, with and without normals, colours and texture coordinates.
TEST(GltfWriter, ManyTilesGiveTheSameBytesOnOneThreadAndOnMany) {
  const kg::TriangleMesh sheet = grid_tin(240, "scattered"); // 113,618 triangles
  const std::size_t n = sheet.points.size();
  // Since 7919 shares no factor with n, the mapping is one to one: each new number is used once
  // and no point is overwritten.
  const auto scatter = [n](std::uint64_t v) { return v * 7919 % n; }; // 7919 is prime to 240^2
  kg::TriangleMesh mesh;
  mesh.common = sheet.common;
  mesh.points.resize(n);
  auto depth = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  // Moving the points and renumbering the triangles by the same mapping leaves the surface as it
  // was; only the order of its vertices in memory changes.
  for (std::size_t i = 0; i < n; ++i) mesh.points[scatter(i)] = sheet.points[i];
  // The values are read from the moved points, so each one stays with its vertex.
  for (const auto& p : mesh.points) depth.as<kg::PropertyValueType::Float64>().push(p.z);
  mesh.common.properties.emplace_back("depth", kg::PropertyAlignment::PointAligned, std::move(depth));
  for (const auto& t : sheet.primitives)
    mesh.primitives.push_back(kg::Triangle{{scatter(t.vertices[0]), scatter(t.vertices[1]), scatter(t.vertices[2])}});

  BinImageBuffer image;
  ASSERT_TRUE(bin_image_buffer_push_rgba(image, std::vector<std::uint8_t>(16, 200), 2, 2));
  const GltfColoring colouring{kg::color::default_colormap_new("pseudo"), std::string("depth")};
  struct Case {
    const char* name;
    bool normals, texture, colours, keep_axes;
  };
  for (const Case& c : {Case{"plain", false, false, false, true}, Case{"normals, y up", true, false, false, false},
                        Case{"normals, texture, colours", true, true, true, true}}) {
    SCOPED_TRACE(c.name);
    // Takes the same mesh through a complete write into memory. Unless exactly one file results it
    // returns no bytes, which the check for an empty result then catches.
    const auto write = [&] {
      MemoryWriter target;
      auto names = gltf_write_geometry(target, BufferedGeometry::tin(mesh), c.texture ? &image : nullptr, c.keep_axes,
                                       c.normals, 0.75f, c.colours ? &colouring : nullptr);
      EXPECT_TRUE(names) << names.error().display();
      auto files = memory_writer_into_files(std::move(target));
      return files.size() == 1 ? std::move(files.front().second) : std::vector<std::uint8_t>{};
    };
    std::vector<std::uint8_t> one_thread;
    // Inside an arena of one slot TBB runs the parallel loops on the calling thread alone; the
    // second write uses the default number of threads.
    tbb::task_arena(1).execute([&] { one_thread = write(); });
    const std::vector<std::uint8_t> many = write();
    ASSERT_FALSE(one_thread.empty());
    // With at least six parts there is work to share out, so equal bytes show that the parts do
    // not depend on which thread finished first.
    EXPECT_GE(parse_glb(one_thread).doc["meshes"].size(), 6u);
    EXPECT_TRUE(one_thread == many);
  }
}

// The mesh writer keeps its tiles' positions as single-precision offsets; parts that hold the
// positions themselves give the same document and the same bytes, non-finite coordinates included.
TEST(GltfDocument, PositionsHeldAsFloatOffsetsGiveTheSameFile) {
  kg::TriangleMesh sheet = grid_tin(40, "offsets");
  // Large coordinates lose digits when stored as floats, and -0.0 keeps its sign only if nothing
  // is added to it; both would reveal a difference between the two ways of rounding.
  sheet.points[7] = {1'000'000.1, 5'400'000.25, -0.0};
  sheet.points[90].z = 1e-9;
  // A separate copy, since the non-finite values would otherwise reach the case with normals as
  // well.
  kg::TriangleMesh holed = sheet;
  holed.points[300].z = std::numeric_limits<double>::quiet_NaN();
  holed.points[301].x = std::numeric_limits<double>::infinity();
  std::vector<Color4> colors(sheet.points.size());
  for (std::size_t i = 0; i < colors.size(); ++i) colors[i] = {static_cast<std::uint8_t>(i), 40, 90, 255};
  struct Case {
    const char* name;
    // Held by reference, so the meshes above must outlive the cases.
    const kg::TriangleMesh& mesh;
    TileNormalMode normals;
  };
  for (const Case& c : {Case{"face normals and colours", sheet, TileNormalMode{TileNormalMode::FaceNormals{}}},
                        Case{"NaN and infinity", holed, TileNormalMode{}}}) {
    SCOPED_TRACE(c.name);
    // Cuts, describes and encodes the mesh with the positions held in the given form. Its checks
    // are EXPECT rather than ASSERT because ASSERT can only be used where the function returns
    // nothing; on an early failure the empty pair is caught below.
    const auto file = [&](TilePositions positions) {
      auto tiles = tile_mesh(BufferedGeometry::tin(c.mesh), std::nullopt, {}, c.normals,
                             std::span<const Color4>(colors), 300, {}, positions);
      EXPECT_TRUE(tiles) << tiles.error().display();
      if (!tiles) return std::pair<std::string, std::vector<std::uint8_t>>{};
      EXPECT_GE(tiles->size(), 4u);
      auto text = build_gltf_json(GltfDocumentHead{"offsets", kGrey80}, *tiles, nullptr);
      EXPECT_TRUE(text) << text.error().display();
      std::vector<std::uint8_t> bytes;
      EXPECT_TRUE(text && write_glb_b(bytes, *text, *tiles, nullptr));
      return std::pair{text.value_or(""), std::move(bytes)};
    };
    const auto points = file(TilePositions::Points);
    const auto offsets = file(TilePositions::FloatOffsets);
    ASSERT_FALSE(points.second.empty());
    EXPECT_EQ(offsets.first, points.first);
    EXPECT_TRUE(offsets.second == points.second);
  }
}

// A large file on disk is encoded in place by many threads; its bytes are those streamed into
// memory, for parts with colours and normals, and with images after the parts. So are those of a
// file large enough to have its pages prepared while its mesh is cut (more than 8 MiB).
TEST(GltfWriter, FileEncodedInPlaceHoldsTheStreamedBytes) {
  // The smaller side gives a file above 1 MiB, which is encoded in place; the larger one passes 8
  // MiB, where pages are also prepared while the mesh is cut. Each size runs with and without an
  // image behind the parts.
  for (const auto& [side, textured] : {std::pair<std::size_t, bool>{240, false}, {240, true}, {470, false}, {470, true}}) {
    SCOPED_TRACE(fmt::format("{} x {} vertices, textured {}", side, side, textured));
    kg::TriangleMesh mesh = grid_tin(side, "sheet");
    auto depth = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
    for (const auto& p : mesh.points) depth.as<kg::PropertyValueType::Float64>().push(p.z);
    mesh.common.properties.emplace_back("depth", kg::PropertyAlignment::PointAligned, std::move(depth));
    BinImageBuffer image;
    ASSERT_TRUE(bin_image_buffer_push_rgba(image, std::vector<std::uint8_t>(16, 200), 2, 2));
    const GltfColoring colouring{kg::color::default_colormap_new("pseudo"), std::string("depth")};
    MemoryWriter memory;
    ASSERT_TRUE(gltf_write_geometry(memory, BufferedGeometry::tin(mesh), textured ? &image : nullptr, true, true,
                                    0.75f, &colouring));
    // The file held in memory serves as the reference for the one on disk, which takes a different
    // path through the writer.
    const auto streamed = memory_writer_into_files(std::move(memory));
    ASSERT_EQ(streamed.size(), 1u);
    // The 57600 vertices of the smaller sheet take 24 bytes each for position and normal, 1382400
    // in all, which is above the mark before indices and colours are counted.
    ASSERT_GT(streamed.front().second.size(), std::size_t{1} << 20) << "large enough to be encoded in place";
    TempDir dir;
    FileWriter target(dir.path());
    auto names = gltf_write_geometry(target, BufferedGeometry::tin(mesh), textured ? &image : nullptr, true, true,
                                     0.75f, &colouring);
    ASSERT_TRUE(names) << names.error().display();
    ASSERT_TRUE(target.finish());
    const auto files = target.written_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GE(parse_glb(streamed.front().second).doc["meshes"].size(), 6u);
    EXPECT_TRUE(read_bytes(files.front()) == streamed.front().second);
  }
}

// Parts streamed into a file on disk give the bytes write_glb gives the same parts, whether the
// first guess of the document's size was too small (the parts move up once it is made), too large
// by less than the parts' bytes or by more (they move down over themselves, or clear of
// themselves), with and without images after the parts; a bad part fails the finish by its
// number. A target in memory takes no stream.
TEST(GltfWriter, PartsStreamedIntoTheFileGiveTheBytesOfWriteGlb) {
  // One colour for each vertex of the 470 x 470 sheet; the list is indexed by vertex number.
  const std::vector<Color4> colors(470 * 470, Color4{10, 20, 30, 255});
  auto tiles = tile_mesh(BufferedGeometry::tin(grid_tin(470, "streamed")), std::nullopt, {},
                         TileNormalMode{TileNormalMode::FaceNormals{}}, std::span<const Color4>(colors),
                         kMeshTileLimit, {}, TilePositions::FloatOffsets);
  ASSERT_TRUE(tiles) << tiles.error().display();
  BinImageBuffer image;
  ASSERT_TRUE(bin_image_buffer_push_rgba(image, std::vector<std::uint8_t>(16, 200), 2, 2));
  const GltfDocumentHead head{"streamed", opaque_red()};
  const std::uint64_t n = tiles->size();
  struct Case {
    const char* name;
    std::uint64_t expected_parts;
    bool textured;
    bool bad_part;
  };
  // The guess is the number of parts the document is expected to describe. 0 reserves too little
  // room in front, n + 1500 somewhat too much and 200000 so much that the parts move by more than
  // their own length.
  for (const Case& c : {Case{"guess too small", 0, false, false}, Case{"guess too small, textured", 0, true, false},
                        Case{"guess too large", n + 1500, false, false},
                        Case{"guess far too large", 200000, true, false}, Case{"a bad part", n, false, true}}) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy, so the index spoiled for the bad part does not reach the
    // others.
    std::vector<GltfSubpart> parts = *tiles;
    // Sets the second corner of triangle 5 in part 2 to a number past the part's vertices.
    if (c.bad_part) std::get<TilePrimitives::Triangles>(parts[2].primitives.value)[5][1] = 65000;
    const BinImageBuffer* images = c.textured ? &image : nullptr;
    // The number of bytes the parts will take in the file, added up with the same rule for texture
    // coordinates as the write itself.
    std::uint64_t most = 0;
    for (const auto& p : parts) most += gltf_subpart_bin_length(p, c.textured);
    TempDir dir;
    FileWriter target(dir.path());
    auto file = target.open_file("streamed", "glb");
    ASSERT_TRUE(file) << file.error().display();
    auto stream = GlbPartStream::open(*file, most, c.expected_parts, images);
    ASSERT_NE(stream, nullptr);
    // Adding succeeds even for the bad part; its error is kept and comes out of finish, so a
    // caller must check that result before trusting the file.
    for (const auto& p : parts) ASSERT_TRUE(stream->add(p));
    // The document can be made only now, when all parts are known. Its true length decides where
    // the parts belong, and they are moved there if the guess was off.
    auto written = stream->finish(head);
    if (c.bad_part) {
      ASSERT_FALSE(written);
      EXPECT_NE(written.error().display().find("glTF part 2 refers to vertex 65000"), std::string::npos)
          << written.error().display();
      continue;
    }
    ASSERT_TRUE(written) << written.error().display();
    ASSERT_TRUE(target.finish());
    auto json = build_gltf_json(head, parts, images);
    ASSERT_TRUE(json) << json.error().display();
    std::vector<std::uint8_t> expected;
    ASSERT_TRUE(write_glb_b(expected, *json, parts, images));
    // Moving the parts is done in runs, so a small file would not test what happens between one
    // run and the next.
    ASSERT_GT(expected.size(), std::size_t{8} << 20) << "parts in more than one run of the move";
    // The count returned is that of the final file, without the space a too large guess had set
    // aside.
    EXPECT_EQ(*written, expected.size());
    EXPECT_TRUE(read_bytes(target.written_files().front()) == expected);
  }
  MemoryWriter memory;
  auto held = memory.open_file("streamed", "glb");
  ASSERT_TRUE(held) << held.error().display();
  // A null result is no error: it tells the caller that this target cannot be written in place and
  // that the parts have to go through write_glb instead.
  EXPECT_EQ(GlbPartStream::open(*held, 1 << 20, 1, nullptr), nullptr);
}

} // namespace
} // namespace kyr_writers::gltf
