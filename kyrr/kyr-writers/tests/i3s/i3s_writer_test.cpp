// The I3S writer: the geometry buffer, the layer's documents, the scene layer package and the
// writer over the output sets, with @loaders.gl/i3s and python's zipfile/gzip as independent
// readers of the packages.

#include "kyr_writers/i3s/i3s_writer.hpp"

#include <gtest/gtest.h>

#include <numbers>

#include "support/log_capture.hpp"
#include <zip.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_geometry/errors.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/registry.hpp"
#include "support/arriving_source.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::i3s {
namespace {

namespace kg = kyr_geometry;
using json = nlohmann::ordered_json;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;
using kyr_testing::Checker;
using testing_support::TempDir;

// ---- fixtures -----------------------------------------------------------------------------

kg::BufferedGeometry tin(std::string name, std::vector<Point> pts, std::vector<std::array<std::uint64_t, 3>> triangles,
                         kg::AttributeList attributes = {}) {
  // Indices go into the mesh unchecked, so a test can pass a triangle that names a vertex the mesh
  // does not have and see the writer refuse it.
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.common.attributes = std::move(attributes);
  m.points = std::move(pts);
  for (const auto& t : triangles) m.primitives.push_back({t});
  return kg::BufferedGeometry::tin(std::move(m));
}

// Each pair of indices becomes one segment primitive. Like the TIN helper it checks nothing, so an
// empty mesh or an index past the points reaches the writer unchanged.
kg::BufferedGeometry lines(std::string name, std::vector<Point> pts, std::vector<std::array<std::uint64_t, 2>> segments) {
  kg::LineMesh m;
  m.common.name = std::move(name);
  m.points = std::move(pts);
  for (const auto& s : segments) m.primitives.push_back({s});
  return kg::BufferedGeometry::multi_line(std::move(m));
}

kg::BufferedGeometry points(std::string name, std::vector<Point> pts) {
  kg::PointSet p;
  p.common.name = std::move(name);
  p.points = std::move(pts);
  return kg::BufferedGeometry::point_set(std::move(p));
}

// A right triangle in the plane z = 0, wound so that its normal is (0, 0, 1). Its box is
// (0,0,0)-(1,1,0), which gives the centre (0.5, 0.5, 0) that the buffer and document tests
// calculate with.
kg::BufferedGeometry unit_triangle(std::string name = "tri") {
  return tin(std::move(name), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
}

// The box of these points is (0,0,0)-(2,4,4) with the diagonal sqrt(4 + 16 + 16) = 6, so the
// bounding sphere is exactly centre (1, 2, 2) and radius 3 and can be compared as text without
// rounding.
kg::BufferedGeometry four_points() { return points("pts", {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {2, 4, 4}}); }

// Carries no feature id, and the second member stays empty because write_scene_layer gets its
// directory as an argument. Passing nullopt gives the settings without a WKT that the refusal
// tests need.
I3SWriter settings(std::optional<std::string> wkt = "WKT") { return I3SWriter{MissingI3SData{std::nullopt, wkt}, {}}; }

// Copies the bytes instead of casting the pointer, because fields need not be aligned: the 64-bit
// id of a single triangle lies at offset 116, which is not a multiple of 8. The offset is not
// checked, so tests assert the buffer's size first. The value is read in the byte order of the
// machine.
template <typename T>
T at(const std::vector<std::uint8_t>& b, std::size_t offset) {
  T v{};
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

// Unpacks exactly one gzip stream and fails the test if the stream is incomplete or followed by
// other bytes.
std::string gunzip(const std::vector<std::uint8_t>& in) {
  z_stream zs{};
  // 15 is zlib's largest window and the added 16 makes it accept a gzip wrapper only, so a raw
  // deflate or zlib stream fails here instead of passing as gzip.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  // Only a first guess at the unpacked size: 100 packed bytes start with 1824 bytes of room, and
  // the loop doubles that when it is full.
  std::string out(in.size() * 8 + 1024, '\0');
  // zlib declares its input pointer non-const by default, though inflate only reads from it.
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    // The output position is worked out again from total_out on each round, because the resize
    // above may have moved the string's storage.
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    rc = inflate(&zs, Z_FINISH);
    if (rc == Z_BUF_ERROR) rc = Z_OK;
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  // inflate stops at the end of the first gzip member, so a second member or padding would remain
  // counted in avail_in.
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the gzip stream";
  // Cuts off the unused tail of the guessed buffer, so that callers can compare the exact size,
  // such as 132 for one triangle.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// What the tests check of one archive entry. Both sizes are kept because a stored entry must have
// them equal.
struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t size = 0, stored = 0;
  std::time_t mtime = 0;
  std::uint32_t unix_mode = 0;
  std::vector<std::uint8_t> data; // as stored
};

// Reads all entries with libzip, in the archive's own order. Bytes that are no archive add a test
// failure and give an empty list, so callers fail on the comparison that follows.
std::vector<ZipEntry> read_zip(const std::vector<std::uint8_t>& bytes) {
  std::vector<ZipEntry> out;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to take over the buffer: it reads straight from the caller's bytes,
  // which must live until zip_close.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  // ZIP_CHECKCONS makes libzip compare the central directory with the local headers, so an archive
  // whose two descriptions disagree is not opened.
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (za == nullptr) {
    ADD_FAILURE() << "not a ZIP archive: " << zip_error_strerror(&error);
    // Once opened, the archive owns the source and zip_close releases it. Only after a failed open
    // does the source still have to be freed here.
    if (src) zip_source_free(src);
    return out;
  }
  // Index order is the order of the central directory, which lets the tests check the order in
  // which entries were added.
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e{st.name, st.comp_method, st.size, st.comp_size, st.mtime, 0, {}};
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes);
    // For entries made on Unix the upper 16 bits of the external attributes hold the file mode.
    // For other systems they mean something else, so the mode stays 0 and the later comparison
    // with 0100644 fails.
    e.unix_mode = opsys == ZIP_OPSYS_UNIX ? attributes >> 16 : 0;
    e.data.resize(st.size);
    // Without flags libzip would unpack a compressed entry, so these are the stored bytes only
    // when the method is STORE. The package test checks the method as well.
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, e.data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.push_back(std::move(e));
  }
  zip_close(za);
  return out;
}

std::vector<std::string> names_of(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> n;
  for (const auto& e : entries) n.push_back(e.name);
  return n;
}

// Picks the decoding by name: an entry ending in .gz is unpacked, any other is returned as it is.
// A missing entry adds a failure and gives an empty string.
std::string entry_text(const std::vector<ZipEntry>& entries, std::string_view name) {
  for (const auto& e : entries)
    if (e.name == name) return name.ends_with(".gz") ? gunzip(e.data) : std::string(e.data.begin(), e.data.end());
  ADD_FAILURE() << "no entry " << name;
  return {};
}

std::string file_text(const fs::path& p) { return testing_support::read_file(p); }

std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  const std::string s = file_text(p);
  return {s.begin(), s.end()};
}

/// Writes one geometry through a fresh writer into memory and returns the package's bytes.
Result<std::vector<std::uint8_t>> package_of(kg::BufferedGeometry g, std::string expected_name) {
  KYR_TRY(auto writer, i3s_writer_new(MissingI3SData{std::nullopt, "WKT"}));
  MemoryWriter target;
  kg::InMemorySource source(std::move(g));
  KYR_TRY_VOID(writer.write_file(target, source));
  // The whole list is compared, so a second file written beside the package fails as well as a
  // wrong name.
  EXPECT_EQ(target.written_files(), std::vector<fs::path>{expected_name});
  const auto* bytes = target.content(expected_name);
  if (bytes == nullptr) return kyr_helper::fail_message("no package " + expected_name);
  // Returns a copy, since the memory target that holds the bytes ends with this function.
  return *bytes;
}

// ---- geometry buffer ----------------------------------------------------------------------

TEST(I3SGeometryBuffer, SingleTriangleGivesThe132ByteBuffer) {
  // The box is passed in separately from the mesh. Positions are written relative to its centre
  // and texture coordinates as fractions of its width and height.
  const auto buffer = build_mesh_geometry_buffer(unit_triangle(), {0, 0, 0, 1, 1, 0}, {1, 2, 3, 4});
  ASSERT_TRUE(buffer) << buffer.error().display();
  const auto& b = buffer->bytes;
  // 132 = 8 header bytes + 36 for positions + 36 for normals + 24 for texture coordinates + 12 for
  // colours + 8 for the feature id + 8 for the face range.
  ASSERT_EQ(b.size(), 132u);
  EXPECT_EQ(at<std::uint32_t>(b, 0), 3u);
  EXPECT_EQ(at<std::uint32_t>(b, 4), 1u);
  // With the centre (0.5, 0.5, 0) the vertex (1, 0, 0) becomes (0.5, -0.5, 0). All these values
  // are exact in a float, so plain equality holds.
  const float positions[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0};
  const float uvs[] = {0, 0, 1, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(at<float>(b, 8 + 4 * i), positions[i]) << i;
  // Normals begin at 44 = 8 + 36 and take 12 bytes per vertex; x, y and z of one vertex lie side
  // by side.
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(at<float>(b, 44 + 12 * v), 0.0f);
    EXPECT_EQ(at<float>(b, 48 + 12 * v), 0.0f);
    EXPECT_EQ(at<float>(b, 52 + 12 * v), 1.0f);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(at<float>(b, 80 + 4 * i), uvs[i]) << i;
  for (int v = 0; v < 3; ++v)
    EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 104 + 4 * v, b.begin() + 108 + 4 * v),
              (std::vector<std::uint8_t>{1, 2, 3, 4}));
  // The id follows the colours at 116 = 104 + 12, and then comes the face range. Its end is
  // inclusive, so one triangle has the range 0 to 0.
  EXPECT_EQ(at<std::uint64_t>(b, 116), 1u);
  EXPECT_EQ(at<std::uint32_t>(b, 124), 0u);
  EXPECT_EQ(at<std::uint32_t>(b, 128), 0u);

  struct Expected {
    std::string_view name;
    std::int32_t offset, count;
    ValueType type;
    int per;
  };
  // These are the offsets asserted above, now as the buffer describes itself. The documents
  // publish the same numbers, so a reader would decode wrong bytes if the description and the
  // layout drifted apart.
  const Expected vertex[] = {{"position", 8, 3, ValueType::Float32, 3},
                             {"normal", 44, 3, ValueType::Float32, 3},
                             {"uv0", 80, 3, ValueType::Float32, 2},
                             {"color", 104, 3, ValueType::UInt8, 4}};
  // Both feature attributes count one element, because the mesh is a single feature; the face
  // range holds its two numbers in that one element.
  const Expected feature[] = {{"id", 116, 1, ValueType::UInt64, 1}, {"faceRange", 124, 1, ValueType::UInt32, 2}};
  auto check = [](const std::vector<AttributeView>& got, std::span<const Expected> want) {
    // An ASSERT returns from the lambda only, which is enough to keep the loop from indexing past
    // a list that is too short.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].name, want[i].name);
      EXPECT_EQ(got[i].byte_offset, want[i].offset) << want[i].name;
      EXPECT_EQ(got[i].count, want[i].count) << want[i].name;
      EXPECT_EQ(got[i].value_type, want[i].type) << want[i].name;
      EXPECT_EQ(got[i].values_per_element, want[i].per) << want[i].name;
    }
  };
  check(buffer->vertex_attributes, vertex);
  check(buffer->feature_attributes, feature);
}

TEST(I3SGeometryBuffer, NormalsSegmentsAndFlatBoxes) {
  // Two triangles sharing the edge 1-2, one flat, one tilted: the shared vertices get the
  // normalised sum of both cross products; vertex 4 is used by no triangle and not written.
  const auto g = tin("t", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {9, 9, 9}}, {{0, 1, 2}, {1, 3, 2}});
  const auto b = build_mesh_geometry_buffer(g, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 0});
  ASSERT_TRUE(b) << b.error().display();
  // 24 bytes do not depend on the mesh (8 header, 8 id, 8 face range), and each vertex takes 36
  // (12 position, 12 normal, 8 texture, 4 colour). Corners are written out per triangle, so two
  // triangles give 6 vertices and 240 bytes.
  ASSERT_EQ(b->bytes.size(), 24u + 36 * 6);
  EXPECT_EQ(at<std::uint32_t>(b->bytes, 0), 6u);
  // (0,0,1) + ((0,1,1) x (-1,1,0)) = (0,0,1) + (-1,-1,1) = (-1,-1,2), normalised.
  const double s = std::sqrt(6.0);
  const float shared[] = {static_cast<float>(-1 / s), static_cast<float>(-1 / s), static_cast<float>(2 / s)};
  // The normals start after the header and six positions: 8 + 72 = 80.
  const std::size_t normals = 8 + 12 * 6;
  // The second triangle is {1, 3, 2}, so its corners 3, 4 and 5 are the vertices 1, 3 and 2.
  // Corner 4 belongs to the tilted triangle alone and has a different normal, which is why it is
  // left out.
  for (int corner : {1, 2, 3, 5}) // corners 1, 2 of the first triangle and 0, 2 of the second
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(at<float>(b->bytes, normals + 12 * corner + 4 * k), shared[k]) << corner;
  EXPECT_EQ(at<float>(b->bytes, normals + 2 * 4), 1.0f); // vertex 0: the flat triangle alone
  // The last four bytes are the end of the face range, the index of the second triangle and not
  // the number of triangles.
  EXPECT_EQ(at<std::uint32_t>(b->bytes, b->bytes.size() - 4), 1u);

  // A multiline of two segments: four vertices, zero normals, face range 0..1.
  const auto l = build_mesh_geometry_buffer(lines("l", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 1}, {1, 2}}),
                                            {0, 0, 0, 1, 1, 0}, {0, 0, 0, 0});
  // The middle point is used by both segments and written twice, like a shared triangle corner.
  // This buffer function accepts segments, while write_scene_layer refuses a multiline.
  ASSERT_TRUE(l) << l.error().display();
  EXPECT_EQ(at<std::uint32_t>(l->bytes, 0), 4u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(at<float>(l->bytes, 8 + 48 + 4 * i), 0.0f);
  // With four vertices the id lies at 8 + 144 = 152, so the face range starts at 160 and ends at
  // 164.
  EXPECT_EQ(at<std::uint32_t>(l->bytes, 16 + 36 * 4), 0u);
  EXPECT_EQ(at<std::uint32_t>(l->bytes, 20 + 36 * 4), 1u);

  // A box flat in x (a vertical section) or in y: that texture coordinate is 0, never NaN.
  struct Case {
    LayerBox box;
    float u1, v1; // of the second vertex (1, 0, 0)
  };
  // In the first box x runs from 1 to 1, so the first vertex at x = 0 would give -1/0 and the
  // second 0/0. Neither infinity nor NaN may reach the buffer, hence the check of all six values
  // besides the two exact ones.
  const Case cases[] = {{{1, 0, 0, 1, 1, 0}, 0.0f, 0.0f}, {{0, 0, 0, 1, 0, 0}, 1.0f, 0.0f}, {{0, 0, 0, 0, 0, 0}, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    const auto f = build_mesh_geometry_buffer(unit_triangle(), c.box, {0, 0, 0, 0});
    ASSERT_TRUE(f);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(at<float>(f->bytes, 80 + 4 * i)));
    // The second vertex's texture coordinates are at 80 + 8 = 88 for u and 92 for v.
    EXPECT_EQ(at<float>(f->bytes, 88), c.u1);
    EXPECT_EQ(at<float>(f->bytes, 92), c.v1);
  }
}

TEST(I3SGeometryBuffer, BrokenMeshesAreRefused) {
  struct Case {
    const char* what;
    kg::BufferedGeometry g;
    std::string message_start;
  };
  // The index cases take both ends: 3 in a mesh of 3 vertices is the first invalid index, and 2^40
  // has only zeros in its low 32 bits, so a check made after narrowing would take it for vertex 0.
  // The message must also name the primitive, counted from 0.
  const Case cases[] = {
      {"no triangles", tin("t", {{0, 0, 0}}, {}), "Attempted to write a mesh geometry with zero primitives to SLPK."},
      {"no segments", lines("l", {}, {}), "Attempted to write a mesh geometry with zero primitives to SLPK."},
      {"index at the vertex count", tin("t", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}),
       "Primitive 0 names vertex 3, but the mesh has 3 vertices."},
      {"segment index far past", lines("l", {{0, 0, 0}, {1, 0, 0}}, {{0, 1}, {1, std::uint64_t{1} << 40}}),
       "Primitive 1 names vertex 1099511627776, but the mesh has 2 vertices."},
  };
  for (const Case& c : cases) {
    const auto b = build_mesh_geometry_buffer(c.g, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 0});
    ASSERT_FALSE(b) << c.what;
    // The whole message is compared, so added text fails the test too.
    EXPECT_EQ(b.error().display(), c.message_start) << c.what;
  }
  // Triangles without area (three corners on one line, a point (a, a, a) beside a proper
  // triangle) and two opposite copies of one triangle: every vertex normal is finite, the
  // defined (0, 0, 1) where there is no direction, and one warning counts the triangles.
  const auto normals_of = [](const GeometryBuffer& b) {
    // Nine floats per triangle, three corners of three. The block begins after the header and 12
    // bytes for each of the 3 corners, so for three triangles at 8 + 108 = 116.
    std::vector<float> out(9 * b.primitives);
    std::memcpy(out.data(), b.bytes.data() + 8 + 12 * 3 * b.primitives, out.size() * sizeof(float));
    return out;
  };
  {
    ::testing_support::LogCapture log("warn");
    // The first triangle lies on one line, the second names one vertex three times and the third
    // is proper with the normal (0, 0, 1). Vertices 0 and 3 take their direction from the third;
    // vertices 1 and 2 have none and fall back to the same value.
    const auto d = build_mesh_geometry_buffer(
        tin("t", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}, {3, 3, 3}, {0, 4, 3}}),
        {0, 0, 0, 2, 2, 2}, {0, 0, 0, 0});
    ASSERT_TRUE(d) << d.error().display();
    EXPECT_EQ(normals_of(*d), (std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1,
                                                  0, 0, 1, 0, 0, 1}));
    // One message covers both triangles, so a large mesh with many such triangles does not flood
    // the log.
    EXPECT_EQ(log.count("2 triangle(s) without area written with the normal (0, 0, 1)"), 1u);
  }
  // Both triangles have area, but their normals (0, 0, 1) and (0, 0, -1) add up to zero at each
  // vertex. Normalising that sum would divide by zero, a case that a check of single triangles
  // does not catch.
  const auto z = build_mesh_geometry_buffer(tin("t", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 1}}),
                                            {0, 0, 0, 1, 1, 0}, {0, 0, 0, 0});
  ASSERT_TRUE(z) << z.error().display();
  for (float v : normals_of(*z)) EXPECT_TRUE(std::isfinite(v));
}

// ---- colour, sphere, names ----------------------------------------------------------------

TEST(I3SLayer, ColourSphereAndDirectoryNames) {
  using C = std::array<std::uint8_t, 4>;
  // The argument order is alpha first, as in kg::Color, while the expected results are red, green,
  // blue, alpha.
  auto colour = [](float a, float r, float g, float b) {
    return ObjectAttributeValue::color(kg::Color{a, r, g, b});
  };
  struct Case {
    const char* what;
    kg::AttributeList attributes;
    C expected;
  };
  // Channels are limited to 0..1, multiplied by 255 and cut, not rounded: 0.5 gives 127.5 and so
  // 127, 0.999 gives 254.7 and so 254, 2.0 gives 255 and -0.5 gives 0. Without a colour attribute
  // a fixed default applies. In the last case the opaque green under "tint" wins over the later
  // red one.
  const Case cases[] = {
      {"none", {{ObjectAttributeKey::id(), ObjectAttributeValue::integer(3)}}, {60, 120, 180, 200}},
      {"clamped and truncated", {{ObjectAttributeKey::color(), colour(0.5f, 1.0f, 0.0f, 2.0f)}}, {255, 0, 255, 127}},
      {"negative", {{ObjectAttributeKey::color(), colour(1.0f, -0.5f, 0.2f, 0.999f)}}, {0, 51, 254, 255}},
      {"first colour, whatever its key, after other attributes",
       {{ObjectAttributeKey::id(), ObjectAttributeValue::integer(3)},
        {ObjectAttributeKey::custom("tint"), colour(1, 0, 1, 0)},
        {ObjectAttributeKey::color(), colour(1, 1, 0, 0)}},
       {0, 255, 0, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(layer_colour(c.attributes), c.expected) << c.what;

  // Centre is the middle of the box and radius half its diagonal: sqrt(4 + 16 + 16) / 2 = 3.
  EXPECT_EQ(box_sphere({0, 0, 0, 2, 4, 4}), (Sphere{1, 2, 2, 3}));

  // Layer directories stay inside the writer's directory, whatever the geometry is called.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"Horizon", "Horizon"}, {"..", "__"}, {".", "_"}, {"", "layer"}, {"a/../b", "a_.._b"}, {"Top Reservoir", "Top_Reservoir"}};
  for (const auto& [in, out] : names) EXPECT_EQ(layer_dir_name(in), out) << in;
}

// ---- documents ----------------------------------------------------------------------------

TEST(I3SDocuments, PointLayerDocuments) {
  TempDir dir;
  const auto layer = write_scene_layer(settings(), dir.path(), four_points());
  ASSERT_TRUE(layer) << layer.error().display();
  EXPECT_EQ(layer->dir_name, "pts");
  // The list is in writing order, and the package takes its entries in the same order, so changing
  // the order here changes the archive.
  EXPECT_EQ(layer->files, (std::vector<std::string>{"nodes/0/features/0.json", "3dSceneLayer.json",
                                                     "nodes/0/3dNodeIndexDocument.json",
                                                     "nodes/root/3dNodeIndexDocument.json", "metadata.json"}));
  const fs::path l = dir.path() / "pts";
  EXPECT_FALSE(fs::exists(l / "nodes" / "0" / "geometries" / "0.bin"));
  // The subdirectories exist for both nodes even where nothing is put into them, as for the
  // geometries of a point layer.
  for (const char* sub : {"geometries", "textures", "features", "attributes", "shared"}) {
    EXPECT_TRUE(fs::is_directory(l / "nodes" / "0" / sub)) << sub;
    EXPECT_TRUE(fs::is_directory(l / "nodes" / "root" / sub)) << sub;
  }
  // Compared as text, so the order of the keys and the form of the numbers (0.0, not 0) are part
  // of what is tested. The extent is min x, min y, max x, max y, without heights.
  EXPECT_EQ(file_text(l / "3dSceneLayer.json"),
            R"({"id":0,"name":"pts","href":"./layers/0","layerType":"Point","spatialReference":{"wkt":"WKT"},)"
            R"("alias":"pts","capabilities":["View","Query","Edit"],"store":{"profile":"points",)"
            R"("resourcePattern":["3dNodeIndexDocument","featureData"],"rootNode":"./nodes/root","version":"1.6",)"
            R"("extent":[0.0,0.0,2.0,4.0],"normalReferenceFrame":"east-north-up",)"
            R"("nidEncoding":"application/vnd.esri.i3s.json+gzip; version=1.6",)"
            R"("featureEncoding":"application/vnd.esri.i3s.json+gzip; version=1.6",)"
            R"("geometryEncoding":"application/octet-stream; version=1.6"},"fields":[]})");
  const std::string lods = R"("lodSelection":[{"metricType":"screenSpaceRelative","maxError":0.0},)"
                           R"({"metricType":"distanceRangeFromDefaultCamera","maxError":0.0}])";
  const std::string mbs = "[1.0,2.0,2.0,3.0]";
  // The feature range is inclusive and counts from 0 here: four points give [0,3].
  EXPECT_EQ(file_text(l / "nodes" / "0" / "3dNodeIndexDocument.json"),
            R"({"id":"0","level":2,"mbs":)" + mbs + "," + lods +
                R"(,"featureData":[{"href":"./features/0","featureRange":[0,3]}],)"
                R"("parentNode":{"id":"root","href":"../root","mbs":)" + mbs + "}}");
  // The root counts one feature for its child although that child holds four points.
  EXPECT_EQ(file_text(l / "nodes" / "root" / "3dNodeIndexDocument.json"),
            R"({"id":"root","level":1,"mbs":)" + mbs + "," + lods +
                R"(,"children":[{"id":"0","href":"../0","mbs":)" + mbs + R"(,"featureCount":1}]})");
  // Point positions are the coordinates as given, not relative to a centre as in a mesh buffer,
  // and the ids are the positions in the point list. No geometry buffer exists, so geometryData is
  // null.
  EXPECT_EQ(file_text(l / "nodes" / "0" / "features" / "0.json"),
            R"({"featureData":[{"id":0,"position":[0.0,0.0,0.0]},{"id":1,"position":[2.0,0.0,0.0]},)"
            R"({"id":2,"position":[0.0,4.0,0.0]},{"id":3,"position":[2.0,4.0,4.0]}],"geometryData":null})");
  // The two nodes counted are the root and its single child.
  EXPECT_EQ(file_text(l / "metadata.json"), R"({"folderPattern":"Basic","archiveCompressionType":"STORE",)"
                                            R"("resourceCompressionType":"Gzip","I3SVersion":"1.6","nodeCount":2})");
}

TEST(I3SDocuments, MeshLayerDocuments) {
  TempDir dir;
  const auto layer = write_scene_layer(settings(), dir.path(), unit_triangle());
  ASSERT_TRUE(layer) << layer.error().display();
  EXPECT_EQ(layer->files.front(), "nodes/0/geometries/0.bin");
  const fs::path l = dir.path() / "tri";
  EXPECT_EQ(file_bytes(l / "nodes" / "0" / "geometries" / "0.bin").size(), 132u);
  // The box (0,0,0)-(1,1,0) has the diagonal sqrt(2), so the radius is half of that, printed with
  // all the digits of a double.
  const std::string mbs = "[0.5,0.5,0.0,0.7071067811865476]";
  const std::string parent = R"("parentNode":{"id":"root","href":"../root","mbs":)" + mbs + "}";
  // The error is the largest finite float printed as a double, with the exponent as e38 and no
  // plus sign. The feature range is [1,1] because a mesh is one feature with the id 1, unlike the
  // points that count from 0.
  EXPECT_EQ(file_text(l / "nodes" / "0" / "3dNodeIndexDocument.json"),
            R"({"id":"0","level":2,"mbs":)" + mbs +
                R"(,"lodSelection":[{"metricType":"maxScreenThreshold","maxError":3.4028234663852886e38}],)"
                R"("featureData":[{"href":"./features/0","featureRange":[1,1]}],"geometryData":[{"href":"./geometries/0"}],)" +
                parent + "}");
  EXPECT_EQ(file_text(l / "nodes" / "root" / "3dNodeIndexDocument.json"),
            R"({"id":"root","level":1,"mbs":)" + mbs + R"(,"lodSelection":[{"metricType":"maxScreenThreshold","maxError":0.0}],)"
                R"("children":[{"id":"0","href":"../0","mbs":)" + mbs + R"(,"featureCount":1}]})");
  // The doubled braces are how fmt writes one literal brace; the single ones take the arguments.
  const auto view = [](int offset, int count, const char* type, int per) {
    return fmt::format(R"({{"byteOffset":{},"count":{},"valueType":"{}","valuesPerElement":{}}})", offset, count, type, per);
  };
  // The offsets 8, 44, 80, 104, 116 and 124 are those of the 132-byte buffer, so this document and
  // the binary file have to change together. The feature's position is the centre of its box and
  // has no height.
  EXPECT_EQ(file_text(l / "nodes" / "0" / "features" / "0.json"),
            R"({"featureData":[{"id":1,"position":[0.5,0.5],"mbb":[0.0,0.0,0.0,1.0,1.0,0.0],"layer":"tri",)"
            R"("geometries":[{"id":1,"type":"GeometryReference","params":{"$ref":"/geometryData/1","faceRange":[0,0],)"
            R"("lodGeometry":true}}]}],"geometryData":[{"id":1,"type":"ArrayBufferView","params":{"type":"triangles",)"
            R"("material":"/materialDefinitions/Mat1","vertexAttributes":{"position":)" +
                view(8, 3, "Float32", 3) + R"(,"normal":)" + view(44, 3, "Float32", 3) + R"(,"uv0":)" +
                view(80, 3, "Float32", 2) + R"(,"color":)" + view(104, 3, "UInt8", 4) +
                R"(},"featureAttributes":{"id":)" + view(116, 1, "UInt64", 1) + R"(,"faceRange":)" +
                view(124, 1, "UInt32", 2) + "}}}]}");
  // Parsed where only single values matter. The json type keeps keys in their order of insertion,
  // so the dump of the geometry schema further down can still be compared as text.
  const json scene = json::parse(file_text(l / "3dSceneLayer.json"));
  EXPECT_EQ(scene["layerType"], "3DObject");
  EXPECT_EQ(scene["alias"], scene["name"]);
  EXPECT_EQ(scene["store"]["profile"], "meshpyramids");
  EXPECT_EQ(scene["store"]["resourcePattern"], json::parse(R"(["3dNodeIndexDocument","Geometry"])"));
  EXPECT_EQ(scene["store"]["defaultGeometrySchema"].dump(),
            R"({"geometryType":"triangles","topology":"PerAttributeArray","header":[{"property":"vertexCount","type":"UInt32"},)"
            R"({"property":"featureCount","type":"UInt32"}],"ordering":["position","normal","uv0","color"],)"
            R"("vertexAttributes":{"position":{"valueType":"Float32","valuesPerElement":3},)"
            R"("normal":{"valueType":"Float32","valuesPerElement":3},"uv0":{"valueType":"Float32","valuesPerElement":2},)"
            R"("color":{"valueType":"UInt8","valuesPerElement":4}},"featureAttributeOrder":["id","faceRange"],)"
            R"("featureAttributes":{"id":{"valueType":"UInt64","valuesPerElement":1},)"
            R"("faceRange":{"valueType":"UInt32","valuesPerElement":2}}})");

  // A mesh layer's schema is triangles: a multiline, whose segments it would read as triangles
  // of their vertices, is refused and leaves no layer.
  const auto ml = write_scene_layer(settings(), dir.path(), lines("ml", {{0, 0, 0}, {1, 1, 1}}, {{0, 1}}));
  // The refusal happens in a directory that already holds the "tri" layer, so only the new layer's
  // own document is looked for.
  ASSERT_FALSE(ml);
  EXPECT_EQ(ml.error().display(),
            "I3S scene layers hold points and triangle meshes: the multiline \"ml\" cannot be written as one");
  EXPECT_FALSE(fs::exists(dir.path() / "ml" / "3dSceneLayer.json"));
}

// A layer in longitude and latitude has its bounding sphere's radius in metres, as I3S defines
// it: a TIN of 41 m by 20 m at 62 degrees north has a sphere of about 22.8 m, not of some
// ten-thousandths (its extent in degrees).
TEST(I3SDocuments, GeographicLayerSphereIsInMetres) {
  TempDir dir;
  const std::string wgs84 = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                            "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
  // About 111,320 m for a degree of latitude. A degree of longitude at 62 degrees north is shorter
  // by cos(62) = 0.469, about 52,260 m, so 41 m are roughly 0.00078 degrees and 20 m roughly
  // 0.00018.
  const double metres_per_degree = 6378137.0 * std::numbers::pi / 180.0;
  const double dx = 41 / (metres_per_degree * std::cos(62 * std::numbers::pi / 180.0)), dy = 20 / metres_per_degree;
  const auto layer =
      write_scene_layer(settings(wgs84), dir.path(), tin("geo", {{9, 62, 0}, {9 + dx, 62, 0}, {9, 62 + dy, 0}}, {{0, 1, 2}}));
  ASSERT_TRUE(layer) << layer.error().display();
  const json node = json::parse(file_text(dir.path() / "geo" / "nodes" / "0" / "3dNodeIndexDocument.json"));
  // Only the radius is converted; the centre remains in longitude and latitude.
  EXPECT_NEAR(node["mbs"][0].get<double>(), 9 + dx / 2, 1e-12);
  EXPECT_NEAR(node["mbs"][1].get<double>(), 62 + dy / 2, 1e-12);
  // Half the diagonal of 41 m by 20 m is 45.62 / 2 = 22.81. The tolerance of 5 cm leaves room for
  // small differences in how degrees are turned into metres, but not for forgetting the cosine.
  EXPECT_NEAR(node["mbs"][3].get<double>(), 0.5 * std::hypot(41.0, 20.0), 0.05);
  const json root = json::parse(file_text(dir.path() / "geo" / "nodes" / "root" / "3dNodeIndexDocument.json"));
  // The root encloses just the one child, so both nodes carry the same sphere.
  EXPECT_EQ(root["mbs"], node["mbs"]);
}

TEST(I3SLayer, FeatureIdsOutsideThirtyTwoBitsAreRefused) {
  const kg::Srs srs{std::nullopt, "", std::nullopt, "EPSG", "4326"};
  // Held in 64 bits so that most + 1 and least - 1 below are real values and not an overflow.
  const std::int64_t most = std::numeric_limits<std::int32_t>::max(), least = std::numeric_limits<std::int32_t>::min();
  for (const std::int64_t id : {most, least, std::int64_t{7}}) {
    auto data = i3s_missing_data(srs, id);
    ASSERT_TRUE(data) << id << ": " << data.error().display();
    EXPECT_EQ(data->id, std::optional<std::int32_t>(static_cast<std::int32_t>(id)));
  }
  // The values next to both limits catch a wrong comparison. 2^40 cut to 32 bits would be 0, a
  // valid-looking id, so it shows that the range is checked before the conversion.
  for (const std::int64_t id : {most + 1, least - 1, std::int64_t{1} << 40}) {
    auto data = i3s_missing_data(srs, id);
    ASSERT_FALSE(data) << id;
    EXPECT_EQ(data.error().display(), fmt::format("The feature id {} does not fit the 32-bit id of an I3S layer", id));
  }
}

TEST(I3SLayer, RefusedGeometriesWriteNothing) {
  // write_scene_layer does not merge: a collection is refused here, while write_file merges the
  // parts before it gets this far.
  kg::SubdividedGeometry parts;
  parts.common.name = "c";
  struct Case {
    const char* what;
    kg::BufferedGeometry g;
    I3SWriter writer;
    std::string message;
  };
  kg::TetrahedralMesh tet;
  tet.common.name = "tet";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  // The grids get nothing but a name, so they are refused for their kind, before anything in them
  // is read.
  kg::SGrid sgrid;
  sgrid.common.name = "sg";
  kg::RegularGrid voxet;
  voxet.common.name = "vx";
  const Case cases[] = {
      {"no wkt", four_points(), settings(std::nullopt), "MissingI3SData is missing data that must be present: wkt"},
      {"collection", kg::BufferedGeometry::collection(parts), settings(),
       "Subdivided Geometry passed to I3S Writer. This writer currently only handles merged geometries."},
      {"s-grid", kg::BufferedGeometry::sgrid(sgrid), settings(),
       "SGrid passed to I3S Writer. This writer currently does not yet handle SGrids."},
      {"voxet", kg::BufferedGeometry::voxet(voxet), settings(),
       "Voxet passed to I3S Writer. This writer currently does not yet handle Voxets."},
      {"tetrahedral mesh", kg::BufferedGeometry::tetrahedral(tet), settings(), "not implemented"},
      {"point set without points", points("none", {}), settings(),
       "Attempted to write a point geometry with zero points to SLPK."},
      {"mesh without triangles", tin("empty", {{0, 0, 0}}, {}), settings(),
       "Attempted to write a mesh geometry with zero primitives to SLPK."},
      {"index past the vertices", tin("bad", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 7}}), settings(),
       "Primitive 0 names vertex 7, but the mesh has 3 vertices."},
  };
  for (const Case& c : cases) {
    // Each case has a new directory, so a leftover belongs to the case that made it.
    TempDir dir;
    const auto r = write_scene_layer(c.writer, dir.path(), c.g);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().display(), c.message) << c.what;
    // Not even an empty layer directory may remain, including for the meshes whose fault lies in
    // their indices.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.what;
  }
  // The missing WKT is the WriterError variant naming the field.
  TempDir dir;
  const auto r = write_scene_layer(settings(std::nullopt), dir.path(), unit_triangle());
  ASSERT_FALSE(r);
  // Gives null if the error is of another kind, hence the check before it is used. The variant is
  // likewise tested before std::get, which throws on the wrong alternative.
  const auto* we = writer_error_of(r.error());
  ASSERT_NE(we, nullptr);
  ASSERT_TRUE(std::holds_alternative<writer_error::MissingI3SDataError>(we->value));
  EXPECT_EQ(std::get<writer_error::MissingI3SDataError>(we->value).field, "wkt");
}

// ---- package ------------------------------------------------------------------------------

TEST(I3SPackage, EntriesAreStoredGzippedAndInCreationOrder) {
  const auto bytes = package_of(unit_triangle("Horizon"), "Horizon.slpk");
  ASSERT_TRUE(bytes) << bytes.error().display();
  const auto entries = read_zip(*bytes);
  // This is the order of the layer's file list. Each entry has .gz added to its path except
  // metadata.json, which stays readable without unpacking.
  EXPECT_EQ(names_of(entries),
            (std::vector<std::string>{"nodes/0/geometries/0.bin.gz", "nodes/0/features/0.json.gz", "3dSceneLayer.json.gz",
                                      "nodes/0/3dNodeIndexDocument.json.gz", "nodes/root/3dNodeIndexDocument.json.gz",
                                      "metadata.json"}));
  for (const ZipEntry& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
    EXPECT_EQ(e.size, e.stored) << e.name;
    // All entries share one time, so the archive does not show how long the single files took to
    // write.
    EXPECT_EQ(e.mtime, entries.front().mtime) << e.name;
    // A regular file that its owner may write and everybody may read.
    EXPECT_EQ(e.unix_mode, 0100644u) << e.name;
    if (e.name == "metadata.json") continue;
    // A gzip stream with zlib's plain header: no time, no name, so the bytes are reproducible.
    ASSERT_GE(e.data.size(), 18u) << e.name;
    // A gzip stream has a header of 10 bytes and a trailer of 8, so the size check above makes the
    // header bytes read here exist.
    EXPECT_EQ(e.data[0], 0x1f);
    EXPECT_EQ(e.data[1], 0x8b);
    EXPECT_EQ(e.data[3], 0) << "flags";
    EXPECT_EQ(at<std::uint32_t>(e.data, 4), 0u) << "modification time";
  }
  const std::string buffer = entry_text(entries, "nodes/0/geometries/0.bin.gz");
  EXPECT_EQ(buffer.size(), 132u);
  EXPECT_EQ(json::parse(entry_text(entries, "metadata.json"))["nodeCount"], 2);
  EXPECT_EQ(json::parse(entry_text(entries, "3dSceneLayer.json.gz"))["name"], "Horizon");

  // A point layer: the same entries without the geometry buffer; the same in two writes.
  const auto p1 = package_of(four_points(), "pts.slpk");
  const auto p2 = package_of(four_points(), "pts.slpk");
  ASSERT_TRUE(p1 && p2);
  const auto e1 = read_zip(*p1), e2 = read_zip(*p2);
  EXPECT_EQ(names_of(e1), (std::vector<std::string>{"nodes/0/features/0.json.gz", "3dSceneLayer.json.gz",
                                                    "nodes/0/3dNodeIndexDocument.json.gz",
                                                    "nodes/root/3dNodeIndexDocument.json.gz", "metadata.json"}));
  ASSERT_EQ(e1.size(), e2.size());
  // The contents are compared entry by entry and not the archives as a whole, because the entry
  // times may differ between two writes.
  for (std::size_t i = 0; i < e1.size(); ++i) EXPECT_EQ(e1[i].data, e2[i].data) << e1[i].name;
}

TEST(I3SPackage, IndependentReadersOpenEveryLayerKind) {
  TempDir dir;
  auto writer = i3s_writer_new(MissingI3SData{std::nullopt, "PROJCS[\"x\"]"});
  ASSERT_TRUE(writer) << writer.error().display();
  // Both layers go through one writer into one target, so the test also covers a writer used more
  // than once.
  FileWriter target(dir.path() / "out");
  struct Case {
    kg::BufferedGeometry g;
    std::string file;
    std::vector<std::string> lines; // expected in the reader's output
  };
  std::vector<Case> cases;
  cases.push_back({four_points(), "pts.slpk",
                   {"layer Point points", "metadata nodeCount 2", "node root level 1 features 0 geometries 0",
                    "node 0 level 2 features 1 geometries 0"}});
  // The space becomes an underscore in the file name. Two triangles make 6 vertices, and 24 + 36 *
  // 6 = 240 bytes is what the reader must report.
  cases.push_back({tin("Top Reservoir", {{10, 20, -5}, {11, 20, -5}, {10, 21, -4}, {11, 21, -6}}, {{0, 1, 2}, {1, 3, 2}}),
                   "Top_Reservoir.slpk",
                   {"layer 3DObject meshpyramids", "node 0 level 2 features 1 geometries 1",
                    "geometry nodes/0/geometries/0.bin bytes 240 vertexCount 6"}});
  for (Case& c : cases) {
    // The geometry is moved out here; the checking loop afterwards uses only the file name and the
    // expected lines.
    kg::InMemorySource source(std::move(c.g));
    const auto s = writer->write_file(target, source);
    ASSERT_TRUE(s) << s.error().display();
  }
  // The target is finished before the packages are looked for on disk.
  ASSERT_TRUE(target.finish());
  for (const Case& c : cases) {
    const fs::path file = dir.path() / "out" / c.file;
    ASSERT_TRUE(fs::exists(file)) << c.file;
    EXPECT_TRUE(kyr_testing::checker_accepts(Checker::ZipStoredGzip, file));
    const auto run = kyr_testing::run_checker(Checker::I3sSlpk, file);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The line break is part of the search, so "nodeCount 2" is not found inside "nodeCount 20".
    for (const std::string& line : c.lines) EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\n" << run.output;
  }
  // Only the writer's own directory remains, empty.
  EXPECT_TRUE(fs::is_directory(writer->settings().temp_dir));
  EXPECT_TRUE(fs::is_empty(writer->settings().temp_dir));
  // A copy of the path, needed because the writer is moved away and destroyed before the last
  // check.
  const fs::path temp = writer->settings().temp_dir;
  EXPECT_EQ(temp.filename().string().substr(0, 4), ".tmp");
  EXPECT_EQ(temp.filename().string().size(), 24u);
  { auto gone = std::move(*writer); }
  // The directory goes when the writer that was moved to ends with its block, so ownership follows
  // the move.
  EXPECT_FALSE(fs::exists(temp));
}

TEST(I3SPackage, LayerNamesCannotReachOutsideTheWritersDirectory) {
  // A geometry named ".." is laid out as "__" inside the work directory; packing removes that
  // directory only, and the directory around the work directory keeps its files.
  TempDir dir;
  // Used unchanged, the name ".." would turn work/.. into the outer directory, and removing the
  // layer after packing would delete keep.txt. The sibling file shows that the work directory
  // itself is not cleared either.
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  testing_support::write_file(dir.path() / "keep.txt", "x");
  testing_support::write_file(work / "sibling.txt", "y");
  const auto layer = write_scene_layer(settings(), work, unit_triangle(".."));
  ASSERT_TRUE(layer) << layer.error().display();
  EXPECT_EQ(layer->dir_name, "__");
  MemoryWriter target;
  // Packing takes the layer's directory away once the package is written, which the last checks
  // rely on.
  ASSERT_TRUE(make_scene_layer_package(work, target, *layer));
  EXPECT_EQ(target.written_files(), std::vector<fs::path>{"__.slpk"});
  EXPECT_TRUE(fs::exists(dir.path() / "keep.txt"));
  EXPECT_TRUE(fs::exists(work / "sibling.txt"));
  EXPECT_FALSE(fs::exists(work / "__"));
  // Only the names on disk are changed; the document still holds the geometry's own name.
  EXPECT_EQ(json::parse(entry_text(read_zip(*target.content("__.slpk")), "3dSceneLayer.json.gz"))["name"], "..");
}

TEST(I3SPackage, LongNamesAreShortenedIntoDistinctDirectories) {
  // Names of 600 bytes (more than a file name may hold), alike for their first 500, one of
  // multi-byte characters: each layer directory and package fits a file name, the two stay apart,
  // and the layer document keeps the whole name.
  TempDir dir;
  // 250 bytes of 'a' and 125 characters of two bytes each make 500, and the 100 differing bytes at
  // the end bring each name to 600.
  std::string stem(250, 'a');
  for (int i = 0; i < 125; ++i) stem += "\u00fc";
  const std::string first = stem + std::string(100, 'x'), second = stem + std::string(100, 'y');
  ASSERT_EQ(first.size(), 600u);
  FileWriter target(dir.path() / "out");
  std::vector<std::string> dirs;
  for (const std::string& name : {first, second}) {
    const fs::path work = dir.path() / "work";
    fs::create_directories(work);
    const auto layer = write_scene_layer(settings(), work, unit_triangle(name));
    ASSERT_TRUE(layer) << layer.error().display();
    EXPECT_EQ(layer->dir_name.size(), kMaxLayerDirName);
    // Both names keep the same 183 bytes and an underscore, so what tells them apart must stand in
    // the remaining bytes of the fixed length.
    EXPECT_TRUE(layer->dir_name.starts_with(std::string(183, 'a') + "_")) << layer->dir_name;
    dirs.push_back(layer->dir_name);
    // Packing removes the layer's directory, so the second round can use the same work directory.
    ASSERT_TRUE(make_scene_layer_package(work, target, *layer));
  }
  EXPECT_NE(dirs[0], dirs[1]);
  // The short name depends on the given name alone, not on a counter or on names seen before, so a
  // layer can be found again from its name.
  EXPECT_EQ(layer_dir_name(first), dirs[0]) << "the same name gives the same directory";
  ASSERT_TRUE(target.finish());
  const auto files = target.written_files();
  ASSERT_EQ(files.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const fs::path& file = files[i];
    // 255 bytes is the usual limit for one file name, and the .slpk ending has to fit in as well.
    EXPECT_LE(file.filename().string().size(), 255u);
    const std::string bytes = file_text(file);
    const auto entries = read_zip(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    // The files come back in the order they were written, which pairs index 0 with the first name.
    EXPECT_EQ(json::parse(entry_text(entries, "3dSceneLayer.json.gz"))["name"], i == 0 ? first : second);
  }
}

TEST(I3SPackage, FailedPackagingLeavesNoPackage) {
  // A layer file vanishes before packing: the packaging fails and the target holds nothing.
  TempDir dir;
  const auto layer = write_scene_layer(settings(), dir.path(), unit_triangle());
  ASSERT_TRUE(layer);
  // The layer's file list still names this document, so packing runs into the gap after it has
  // already handled the files before it.
  fs::remove(dir.path() / "tri" / "nodes" / "0" / "3dNodeIndexDocument.json");
  FileWriter target(dir.path() / "out");
  const auto r = make_scene_layer_package(dir.path(), target, *layer);
  ASSERT_FALSE(r);
  // The error has to name the lost file, or a user could not tell what went wrong.
  EXPECT_NE(r.error().display().find("3dNodeIndexDocument.json"), std::string::npos) << r.error().display();
  EXPECT_TRUE(target.written_files().empty());
  // Neither under its final name nor as "#tri.slpk" in the directory around the target may
  // anything be left.
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "tri.slpk"));
  EXPECT_FALSE(fs::exists(dir.path() / "#tri.slpk"));
}

/// A source whose download fails.
class FailingSource final : public kg::GeometrySource {
public:
  kg::GeometryTag tag() const override { return kg::GeometryTag::Tin; }
  std::string name() const override { return "broken"; }
  // Both ways of reading fail with the same message, so the test does not depend on which one the
  // writer uses. Kind, name and properties still answer, which leaves the download as the only
  // thing that can fail.
  Result<std::optional<kg::BufferedGeometry>> next_part() override { return kyr_helper::fail_message("stream reset"); }
  Result<kg::BufferedGeometry> load() override { return kyr_helper::fail_message("stream reset"); }
  Result<std::vector<kg::PropertyDescriptor>> properties() override { return std::vector<kg::PropertyDescriptor>{}; }
};

TEST(I3SWriter, SourcesRegistryAndFailures) {
  // One writer serves the failed download, the collection and the broken mesh in turn, so each
  // step also shows that the one before left it usable.
  auto writer = i3s_writer_new(MissingI3SData{7, "WKT"});
  ASSERT_TRUE(writer);

  // A failed download: its error, nothing written.
  MemoryWriter m;
  FailingSource broken;
  const auto s = writer->write_file(m, broken);
  ASSERT_FALSE(s);
  // The source's message arrives unchanged, without text added by the writer.
  EXPECT_EQ(s.error().display(), "stream reset");
  EXPECT_TRUE(m.written_files().empty());

  // A collection of two TIN parts is merged into one layer of both triangles.
  kg::SubdividedGeometry parts;
  parts.common.name = "both";
  parts.parts.push_back(unit_triangle("a"));
  parts.parts.push_back(tin("b", {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {{0, 1, 2}}));
  MemoryWriter merged;
  kg::InMemorySource collection(kg::BufferedGeometry::collection(std::move(parts)));
  const auto w = writer->write_file(merged, collection);
  ASSERT_TRUE(w) << w.error().display();
  ASSERT_EQ(merged.written_files().size(), 1u);
  const auto entries = read_zip(*merged.content(merged.written_files().front().string()));
  // Two parts of one triangle each become 6 vertices in a single buffer: 24 + 216 = 240 bytes. The
  // second part's indices start at 0 again, so merging has to shift them past the first part's
  // points.
  EXPECT_EQ(entry_text(entries, "nodes/0/geometries/0.bin.gz").size(), 24u + 36 * 6);

  // A failed layer leaves nothing behind, so the same name can be written again.
  MemoryWriter again;
  // The index 5 does not exist among three vertices. The name is the same as that of the good
  // triangle below, so a leftover directory would get in its way.
  kg::InMemorySource bad(tin("tri", {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 5}}));
  ASSERT_FALSE(writer->write_file(again, bad));
  EXPECT_TRUE(fs::is_empty(writer->settings().temp_dir));
  // A received geometry is written like one in memory.
  testing_support::ArrivingSource good(unit_triangle());
  ASSERT_TRUE(writer->write_file(again, good));
  EXPECT_EQ(again.written_files(), std::vector<fs::path>{"tri.slpk"});

  // The registry's writer takes the WKT and the id from the context, and is not made without.
  EXPECT_FALSE(write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi(writer_options::I3S{})));
  WriterContext context;
  // The WKT field stays empty and only the authority and code are given, so the registry has to
  // derive the WKT from them.
  context.srs = kg::Srs{std::nullopt, "WGS 84", std::nullopt, "EPSG", "4326"};
  context.feature_id = 7;
  auto registered = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi(writer_options::I3S{}), context);
  ASSERT_TRUE(registered) << registered.error().display();
  MemoryWriter r;
  kg::InMemorySource src(four_points());
  // The boxed writer is called in the same way as the direct one; the result only has to be one
  // package, as its contents are tested above.
  const auto rs = (*registered)->write_file(r, src);
  ASSERT_TRUE(rs) << rs.error().display();
  EXPECT_EQ(r.written_files().size(), 1u);
}

TEST(I3SMissingData, WktFromTheSrsAndTheFeatureId) {
  const kg::Srs wgs84{std::nullopt, "WGS 84", std::nullopt, "EPSG", "4326"};
  const auto full = i3s_missing_data(wgs84, 7);
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->id, 7);
  ASSERT_TRUE(full->wkt);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text without depending on the rest of it.
  EXPECT_EQ(full->wkt->rfind("GEOGCS[\"WGS 84\"", 0), 0u) << *full->wkt;

  // An SRS given by a PROJ string alone, with no authority or code. UTM is a projection, so the
  // WKT must contain a projected system and not just the geographic one under it.
  const auto proj = i3s_missing_data(kg::Srs{std::nullopt, "", "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs", "", ""}, 1);
  ASSERT_TRUE(proj) << proj.error().display();
  EXPECT_NE(proj->wkt->find("PROJCS["), std::string::npos) << *proj->wkt;

  // The SRS is checked first: without one the spatial reference fails, with one the id is missing.
  const auto no_srs = i3s_missing_data(std::nullopt, 7);
  ASSERT_FALSE(no_srs);
  EXPECT_NE(no_srs.error().display(), "Expected a feature id");
  const auto no_id = i3s_missing_data(wgs84, std::nullopt);
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().display(), "Expected a feature id");
}

} // namespace
} // namespace kyr_writers::i3s
