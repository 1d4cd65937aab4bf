// POP buffers of the web viewer: the byte layout of a level file, level assignment, chunk names
// per colouring, the chunk document, geometry kinds and refusals before any file is written.

#include "kyr_writers/kyr_web/pop.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "kyr_geometry/geometry_source.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::kyr_web {
namespace {

namespace kg = kyr_geometry;
using json = nlohmann::ordered_json;
using kg::Point;

// Tells a missing file from an empty one: both return an empty vector, but only the missing one
// records a failure. The level checks depend on this, because a level without triangles has to
// exist with zero bytes.
std::vector<std::uint8_t> bytes_of(const MemoryWriter& w, std::string_view name) {
  const auto* b = w.content(name);
  if (b == nullptr) ADD_FAILURE() << "no file " << name;
  return b ? *b : std::vector<std::uint8_t>{};
}

json json_of(const MemoryWriter& w, std::string_view name) {
  const auto b = bytes_of(w, name);
  return json::parse(std::string(b.begin(), b.end()));
}

std::vector<std::string> names_of(const MemoryWriter& w) {
  std::vector<std::string> out;
  for (const auto& p : w.written_files()) out.push_back(p.string());
  return out;
}

// Copies the bytes with memcpy because a value may sit at an offset that is not aligned for its
// type. The offset is not compared with the buffer size, so a size assertion belongs before the
// reads.
template <typename T>
T at(const std::vector<std::uint8_t>& b, std::size_t offset) {
  T v{};
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

// Takes the indices as given, without checking them against the points, which lets the refusal
// tests build a mesh that points past its vertices.
kg::TriangleMesh mesh_of(std::vector<Point> points, std::vector<std::array<std::uint64_t, 3>> triangles) {
  kg::TriangleMesh m;
  m.common.name = "m";
  m.points = std::move(points);
  for (const auto& t : triangles) m.primitives.push_back({t});
  return m;
}

// Passes no suffix, so the document is plain "inline.json", or "inline_-3.json" when a colouring
// brings the map id -3.
Result<std::optional<std::string>> write_tin(MemoryWriter& w, kg::TriangleMesh m, PopColouring colouring = {PopColouring::Plain{}},
                                             X3domOptions texture = {}) {
  return write_popgeo_geometry(w, kg::BufferedGeometry::tin(std::move(m)), colouring, texture, std::nullopt);
}

/// A grid of n x n vertices in the x-y plane, two triangles per cell.
kg::TriangleMesh grid_mesh(std::uint64_t n, double z = 0.0) {
  // Gives n * n vertices and 2 * (n - 1) * (n - 1) triangles, so 16 and 18 for n = 4. The small i
  // * j term bends the surface slightly, so the chunk is not flat on z.
  kg::TriangleMesh m;
  for (std::uint64_t j = 0; j < n; ++j)
    for (std::uint64_t i = 0; i < n; ++i) m.points.push_back({double(i), double(j), z + 0.001 * double(i * j)});
  // Written as j + 1 < n because n is unsigned: n - 1 would wrap around for n = 0 and the loop
  // would run far past the points.
  for (std::uint64_t j = 0; j + 1 < n; ++j)
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      // Index of the cell's lower left corner. For n = 3 and i = j = 1 it is 4, giving triangles
      // 4, 5, 7 and 5, 8, 7. Both run counterclockwise seen from +z, so their normals agree.
      const auto a = j * n + i;
      m.primitives.push_back({{a, a + 1, a + n}});
      m.primitives.push_back({{a + 1, a + n + 1, a + n}});
    }
  return m;
}

TEST(PopMesh, OneTriangleLevelFileByteForByte) {
  MemoryWriter w;
  auto doc = write_tin(w, mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(**doc, "inline.json");
  const auto b = bytes_of(w, "pop_0_0.bin");
  // The plain layout is one array after another: 12 bytes of indices, 36 of colours at 12, 24 of
  // texture coordinates at 48, 18 of positions at 72 and 9 of normals at 90, 99 in all. The
  // offsets below follow from three indices and three vertices.
  ASSERT_EQ(b.size(), 99u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(at<std::uint32_t>(b, 4 * i), i);
  // Without a colouring the colour array is still present and filled with zeros, so the offsets
  // after it do not move.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(at<float>(b, 12 + 4 * i), 0.0f) << "colour " << i;
  // Texture coordinates projected on the mesh's x-y box.
  const std::array<float, 6> uv{0, 0, 1, 0, 0, 1};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(at<float>(b, 48 + 4 * i), uv[i]) << "uv " << i;
  // Positions are scaled to the chunk box, whose far side maps to 65535. The z axis is flat and
  // gives 0.
  const std::array<std::uint16_t, 9> q{0, 0, 0, 65535, 0, 0, 0, 65535, 0};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(at<std::uint16_t>(b, 72 + 2 * i), q[i]) << "position " << i;
  // Normal (0, 0, 1): 127, 127, 255 for every vertex.
  for (std::size_t v = 0; v < 3; ++v) {
    // A normal component from -1 to 1 is mapped to 0 to 255 and truncated: 0 gives 127.5 and so
    // 127, and 1 gives 255.
    EXPECT_EQ(b[90 + 3 * v], 127);
    EXPECT_EQ(b[91 + 3 * v], 127);
    EXPECT_EQ(b[92 + 3 * v], 255);
  }
  // The single triangle sits in level 0, and the other fifteen files must exist but hold nothing.
  for (int level = 1; level < 16; ++level) EXPECT_TRUE(bytes_of(w, fmt::format("pop_0_{}.bin", level)).empty());

  const json d = json_of(w, "inline.json");
  ASSERT_EQ(d.size(), 1u);
  const auto& c = d[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : c.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"position", "localPosition", "size", "minBoundingBox", "totalVertexCount",
                                            "totalIndexCount", "levels"}));
  EXPECT_EQ(c["position"], json::parse(R"({"x":0.0,"y":0.0,"z":0.0})"));
  // The mesh is flat on z, yet its size there is 1 rather than 0, which keeps a division by the
  // size finite. localPosition is half the size on each axis, so its z is 0.5 too.
  EXPECT_EQ(c["size"], json::parse(R"({"x":1.0,"y":1.0,"z":1.0})"));
  EXPECT_EQ(c["localPosition"], json::parse(R"({"x":0.5,"y":0.5,"z":0.5})"));
  EXPECT_EQ(c["minBoundingBox"], json::parse(R"({"x":0.0,"y":0.0,"z":0.0})"));
  EXPECT_EQ(c["totalVertexCount"], 3);
  EXPECT_EQ(c["totalIndexCount"], 3);
  ASSERT_EQ(c["levels"].size(), 16u);
  EXPECT_EQ(c["levels"][0], json::parse(R"({"src":"pop_0_0.bin","indexCount":3,"vertexCount":3})"));
  EXPECT_EQ(c["levels"][15], json::parse(R"({"src":"pop_0_15.bin","indexCount":0,"vertexCount":0})"));
  // Compact text without spaces.
  const auto text = bytes_of(w, "inline.json");
  EXPECT_EQ(std::string(text.begin(), text.end()).find(' '), std::string::npos);
}

// A triangle belongs to the first level whose cells keep its three corners apart. Cells halve from
// level to level, with a step of 1 at level 15, so a step of 2 to the power k lands in level 15 -
// k: 2 gives 14, and 1024, which is 2 to the power 10, gives 5. Corners that never separate go to
// the last level.
TEST(PopMesh, LevelsByQuantisedCells) {
  struct Case {
    const char* what;
    std::vector<Point> points;
    int level;
  };
  // The big triangle sets the chunk box 0..65535 on x and y, so positions quantise to themselves.
  const std::vector<Case> cases{
      {"two corners at one position", {{10, 10, 0}, {10, 10, 0}, {20, 30, 0}}, 15},
      {"corners in separate finest cells", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 15},
      {"step 2 separates", {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, 14},
      {"step 1024 separates", {{0, 0, 0}, {1024, 0, 0}, {0, 1024, 0}}, 5},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto points = cs.points;
    // Appended after the case's own points, so the big triangle has the indices 3, 4 and 5.
    points.insert(points.end(), {{0, 0, 0}, {65535, 0, 0}, {0, 65535, 0}});
    MemoryWriter w;
    ASSERT_TRUE(write_tin(w, mesh_of(points, {{0, 1, 2}, {3, 4, 5}})));
    const json levels = json_of(w, "inline.json")[0]["levels"];
    // At level 0 a cell is 32768 wide, so 0 and 65535 fall in different cells and the big triangle
    // is there from the start.
    EXPECT_EQ(levels[0]["indexCount"], 3); // the big triangle
    if (cs.level == 15) {
      EXPECT_EQ(levels[15]["indexCount"], 3);
      // Every corner of the collapsed triangle is new in its level.
      EXPECT_EQ(levels[15]["vertexCount"], 3);
    } else {
      EXPECT_EQ(levels[cs.level]["indexCount"], 3);
    }
  }
  // A flat chunk: z quantises to 0 and the size on z is 1.
  MemoryWriter w;
  // The plane lies at z = 5, not 0, so the zero expected below shows that positions are taken
  // relative to the chunk's minimum.
  ASSERT_TRUE(write_tin(w, mesh_of({{0, 0, 5}, {4, 0, 5}, {0, 2, 5}}, {{0, 1, 2}})));
  const json c = json_of(w, "inline.json")[0];
  EXPECT_EQ(c["size"], json::parse(R"({"x":4.0,"y":2.0,"z":1.0})"));
  EXPECT_EQ(c["localPosition"]["z"], 0.5);
  const auto b = bytes_of(w, "pop_0_0.bin");
  // A position takes three 16-bit numbers, 6 bytes per vertex, and z is the third, 4 bytes in.
  for (int v = 0; v < 3; ++v) EXPECT_EQ(at<std::uint16_t>(b, 72 + 6 * v + 4), 0u);
}

TEST(PopMesh, ChunkNamesPerColouring) {
  const auto mesh = grid_mesh(3);
  // One colour for each of the nine grid vertices; a list of another length is refused, as
  // KindsAndRefusals checks.
  std::vector<std::array<std::uint8_t, 3>> colours(mesh.points.size(), {255, 0, 127});
  {
    MemoryWriter w;
    ASSERT_TRUE(write_tin(w, mesh, PopColouring{PopColouring::Coloured{colours, -3}}));
    EXPECT_NE(w.content("0_colormap_-3_0.bin"), nullptr);
    EXPECT_NE(w.content("0_colormap_-3_15.bin"), nullptr);
    const json d = json_of(w, "inline_-3.json");
    EXPECT_EQ(d[0]["levels"][0]["src"], "0_colormap_-3_0.bin");
    // 32-byte vertex records after the indices.
    const auto b = bytes_of(w, "0_colormap_-3_0.bin");
    const std::uint64_t indices = d[0]["levels"][0]["indexCount"];
    const std::uint64_t vertices = d[0]["levels"][0]["vertexCount"];
    // Unlike the plain file with its separate arrays at 29 bytes a vertex, the coloured one stores
    // one 32-byte record per vertex. The first record starts right after the 4-byte indices.
    ASSERT_EQ(b.size(), 4 * indices + 32 * vertices);
    const std::size_t rec = 4 * indices;
    EXPECT_EQ(b[rec + 9], 0);
    EXPECT_EQ(at<float>(b, rec + 20), 1.0f);                         // r
    EXPECT_EQ(at<float>(b, rec + 24), 0.0f);                         // g
    EXPECT_EQ(at<float>(b, rec + 28), static_cast<float>(127 / 255.0)); // b
  }
  {
    MemoryWriter w;
    ASSERT_TRUE(write_tin(w, mesh, PopColouring{PopColouring::ColourMapOnly{colours, 7}}));
    // One file for all levels, colours only, every vertex once; no document.
    EXPECT_EQ(names_of(w), std::vector<std::string>{"0_colormap_7.bin"});
    // Nine vertices at 12 bytes each, 108 in total, with no indices and no levels.
    EXPECT_EQ(bytes_of(w, "0_colormap_7.bin").size(), 12 * mesh.points.size());
  }
}

TEST(PopMesh, TwelveChunksPadNumbers) {
  // 12 leaves of the kd-tree: 4,000,004 vertices halve to four nodes of 1,000,001, each of which
  // splits into 500,000 and 500,001, the latter once more. Few triangles keep the files small.
  kg::TriangleMesh m;
  // The extra 4 decides the count. Exactly 8 * kPopChunkVertices would halve evenly into eight
  // full leaves, and one digit would be enough to number them. One more vertex in each quarter
  // pushes one half over the limit and forces the third leaf.
  const std::uint64_t n = 8 * kPopChunkVertices + 4;
  m.points.resize(n);
  // x differs for every vertex, so halving along x has no ties and the leaf sizes are exact.
  for (std::uint64_t i = 0; i < n; ++i) m.points[i] = {double(i), double(i % 7), 0.0};
  // Steps through 0, 250,000 and so on up to 4,000,000, where the last triangle ends at vertex
  // 4,000,002, still inside the mesh. That makes 17 triangles.
  for (std::uint64_t i = 0; i + 2 < n; i += 250'000) m.primitives.push_back({{i, i + 1, i + 2}});
  std::vector<std::array<std::uint8_t, 3>> colours(n, {1, 2, 3});
  {
    MemoryWriter w;
    ASSERT_TRUE(write_tin(w, m, PopColouring{PopColouring::ColourMapOnly{colours, 7}}));
    std::vector<std::string> expected;
    // Two digits, because twelve chunks need them; a single chunk is named "0_colormap_7.bin". The
    // colour-map-only names are padded, while the plain names below keep "pop_0" beside "pop_11".
    for (int c = 0; c < 12; ++c) expected.push_back(fmt::format("{:02}_colormap_7.bin", c));
    EXPECT_EQ(names_of(w), expected);
  }
  {
    MemoryWriter w;
    ASSERT_TRUE(write_tin(w, m));
    const json d = json_of(w, "inline.json");
    ASSERT_EQ(d.size(), 12u);
    EXPECT_EQ(d[11]["levels"][15]["src"], "pop_11_15.bin");
    EXPECT_NE(w.content("pop_0_0.bin"), nullptr);
    EXPECT_NE(w.content("pop_11_15.bin"), nullptr);
    // Twelve chunks with sixteen level files each, empty ones included, plus the document: 193
    // files.
    EXPECT_EQ(w.written_files().size(), 12u * 16u + 1u);
  }
}

TEST(PopMesh, OutputsAndTextures) {
  auto m = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  // Takes optional values so that a vertex can be left without a value.
  const auto f64 = [](std::string name, std::vector<std::optional<double>> values) {
    auto v = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
    for (auto& x : values) v.as<kg::PropertyValueType::Float64>().push(x);
    return kg::GeometryProperty(std::move(name), kg::PropertyAlignment::PointAligned, std::move(v));
  };
  m.common.properties.push_back(f64("tex_u", {0.25, 0.5, 0.75}));
  // The missing value at vertex 1 is expected to come out as a v of 0 in the texture cases.
  m.common.properties.push_back(f64("tex_v", {0.125, std::nullopt, 0.375}));
  const auto normals = std::vector<std::array<double, 3>>(3, {0, 0, 1});
  struct Case {
    const char* what;
    X3domOptions option;
    std::array<float, 6> uv;
    std::optional<std::string> texture;
  };
  // The properties tex_u and tex_v are used only when a texture is asked for; otherwise the
  // coordinates come from the x-y box. Only the last component of the path reaches the document,
  // so "dir/textures/rock.png" becomes "rock.png", and without a path the key is left out.
  const std::vector<Case> cases{
      {"none ignores the properties", X3domOptions{}, {0, 0, 1, 0, 0, 1}, std::nullopt},
      {"texture without a path", X3domOptions{X3domOptions::Texture{}}, {0.25, 0.125, 0.5, 0, 0.75, 0.375},
       std::nullopt},
      {"texture with a path", X3domOptions{X3domOptions::Texture{"dir/textures/rock.png"}},
       {0.25, 0.125, 0.5, 0, 0.75, 0.375}, "rock.png"},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    MemoryWriter w;
    ASSERT_TRUE(write_tin(w, m, PopColouring{PopColouring::Plain{}}, cs.option));
    const auto b = bytes_of(w, "pop_0_0.bin");
    ASSERT_EQ(b.size(), 99u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(at<float>(b, 48 + 4 * i), cs.uv[i]) << i;
    const json c = json_of(w, "inline.json")[0];
    if (cs.texture)
      EXPECT_EQ(c["texture"], *cs.texture);
    else
      EXPECT_FALSE(c.contains("texture"));
  }
  // Text output: one level holds the triangles, sixteen are listed, names carry the prefix.
  MemoryWriter w;
  std::string text;
  // Called directly rather than through write_tin, since only this function takes the output
  // choice. Its caller supplies the normals, one per vertex. The level files still go to the
  // writer; only the document goes to the string, which must outlive the call.
  ASSERT_TRUE(write_pop_mesh(m, w, normals, PopColouring{PopColouring::Plain{}}, X3domOptions{},
                             PopOutput{PopOutput::JsonText{&text, "slice"}}, std::nullopt));
  const json d = json::parse(text);
  ASSERT_EQ(d[0]["levels"].size(), 16u);
  EXPECT_EQ(d[0]["levels"][0]["src"], "slice_0_0.bin");
  EXPECT_EQ(d[0]["levels"][0]["indexCount"], 3);
  EXPECT_EQ(w.content("inline.json"), nullptr);
  // Chunk output hands the records back and writes no document.
  MemoryWriter k;
  std::vector<PopFileDescriptor> chunks;
  ASSERT_TRUE(write_pop_mesh(m, k, normals, PopColouring{PopColouring::Plain{}}, X3domOptions{},
                             PopOutput{PopOutput::Chunks{&chunks, "iso"}}, std::nullopt));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].levels[0].src, "iso_0_0.bin");
  EXPECT_EQ(k.content("inline.json"), nullptr);
}

TEST(PopMesh, FlatAxisGivesZeroTextureCoordinate) {
  // A mesh flat in x (a vertical wall): u is 0 instead of a non-finite value.
  MemoryWriter w;
  ASSERT_TRUE(write_tin(w, mesh_of({{3, 0, 0}, {3, 1, 0}, {3, 0, 1}}, {{0, 1, 2}})));
  const auto b = bytes_of(w, "pop_0_0.bin");
  ASSERT_EQ(b.size(), 99u);
  // The box is flat in x, so u stays 0, while v follows y: 0, 1, 0. The third corner differs from
  // the first only in z and so gets the same pair.
  const std::array<float, 6> uv{0, 0, 0, 1, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(at<float>(b, 48 + 4 * i), uv[i]) << i;
}

TEST(PopGeometry, KindsAndRefusals) {
  kg::TetrahedralMesh tet;
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  struct Refusal {
    const char* what;
    kg::BufferedGeometry geometry;
    X3domOptions option;
    // Compared as a prefix of the error text. An empty one matches any text, so those rows check
    // only that the write fails and leaves no file.
    std::string message;
  };
  kg::PointSet ps;
  ps.points = {{0, 0, 0}};
  auto bad_tet = tet;
  // Index 4 is one past the last of the four points.
  bad_tet.primitives.push_back({{0, 1, 2, 4}});
  std::vector<Refusal> refusals;
  refusals.push_back({"point set", kg::BufferedGeometry::point_set(ps), {}, "This is not implemented yet"});
  // Tetrahedral meshes reach the POP files only as the TINs their callers make of them.
  refusals.push_back({"tetrahedral mesh", kg::BufferedGeometry::tetrahedral(tet), {}, "This is not implemented yet"});
  refusals.push_back({"index past the vertices",
                      kg::BufferedGeometry::tin(mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}})), {}, ""});
  refusals.push_back({"tetrahedron index past the vertices", kg::BufferedGeometry::tetrahedral(bad_tet), {}, ""});
  // Not const, because the geometry is moved out of each row.
  for (auto& r : refusals) {
    SCOPED_TRACE(r.what);
    MemoryWriter w;
    auto s = write_popgeo_geometry(w, std::move(r.geometry), PopColouring{PopColouring::Plain{}}, r.option,
                                   std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display().rfind(r.message, 0), 0u) << s.error().display();
    EXPECT_TRUE(w.written_files().empty());
  }
  // Colours must match the vertices.
  MemoryWriter w;
  auto s = write_tin(w, mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}),
                     PopColouring{PopColouring::Coloured{{{1, 2, 3}}, 1}});
  ASSERT_FALSE(s);
  EXPECT_TRUE(w.written_files().empty());
}

// A texture path whose final component is missing or not valid text ends the write with its
// text once the first chunk has been written.
TEST(PopGeometry, TexturePathFailures) {
  // In the paths below, "textures/.." and "/" have no final file name. The byte FF never occurs in
  // UTF-8, and C3 must be followed by a continuation byte, which "c" is not. The last literal is
  // split in two because "c" is a hex digit and would otherwise be read as part of the escape.
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"textures/..", "Is there."},
      {"/", "Is there."},
      {"textures/\xffrock.png", "Goes both ways."},
      {"textures/ro\xc3" "ck.png", "Goes both ways."},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.path);
    MemoryWriter w;
    auto s = write_tin(w, grid_mesh(4), PopColouring{PopColouring::Plain{}},
                       X3domOptions{X3domOptions::Texture{std::string(cs.path)}});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), cs.message);
    // The level files written before the failure stay in the writer, and only the document is held
    // back. A caller can therefore not take the presence of POP files as a sign of success.
    EXPECT_NE(w.content("pop_0_0.bin"), nullptr);
    EXPECT_EQ(w.content("inline.json"), nullptr);
  }
}

TEST(PopGeometry, WriterThroughRegistry) {
  auto format = writer_registry().find(FileFormat::KYRWEBPOP);
  ASSERT_TRUE(format);
  auto writer = (*format)->make(writer_options::KyrWebPop{});
  ASSERT_TRUE(writer) << writer.error().display();
  MemoryWriter w;
  kg::InMemorySource src(kg::BufferedGeometry::tin(grid_mesh(4)));
  ASSERT_TRUE((*writer)->write_file(w, src));
  const json d = json_of(w, "inline.json");
  // A grid of 4 x 4 vertices has 9 cells and 18 triangles, all in one chunk, so the first record
  // holds every index.
  EXPECT_EQ(d[0]["totalIndexCount"], 3 * 18);
}

} // namespace
} // namespace kyr_writers::kyr_web
