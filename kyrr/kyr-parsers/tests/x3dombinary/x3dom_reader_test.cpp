// The X3DOM binary reader and its header: records, the colour file, the count checks, indices
// beyond the vertices, the sets written by struct, and the same geometry through the uploads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/x3dombinary/reader.hpp"
#include "kyr_testing/keeping_sink.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "mesh_files/mesh_files.hpp"

namespace kyr_parsers::x3dombinary {
namespace {

using namespace kyr_parsers::mesh_test;
using kyr_geometry::color::Color;

template <typename T>
std::string bytes_of(std::initializer_list<T> values) {
  std::string s;
  for (T v : values) s.append(reinterpret_cast<const char*>(&v), sizeof v);
  return s;
}
const std::string kThree = bytes_of<float>({0, 0, 0, 1, 0, 0, 0, 1, 0});

Result<BufferedGeometry> read(const std::string& coord, const std::string& indexes,
                              std::optional<std::string> color = std::nullopt, bool u16 = false) {
  ParserFileCache cache = cache_of({{"coord", coord}, {"indexes", indexes}});
  if (color) cache["color_intern"] = std::vector<std::uint8_t>(color->begin(), color->end());
  X3DOMBinaryParser p;
  p.u16_indexes = u16;
  return parse_file_in_memory(p, cache, "ignored.bin");
}

TEST(X3domReader, Sets) {
  auto g = read(kThree + "abc", bytes_of<std::uint32_t>({0, 1, 2}) + "xy");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->common().name, "Tin-Metadata");
  EXPECT_EQ(g->common().attributes.at(0).second, kyr_geometry::ObjectAttributeValue::color(Color{1, 0, 1, 0}));
  const Tin t = tin_of(parts(*g)[0]);
  EXPECT_EQ(t.points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 1, 2}}));

  auto coloured = read(kThree, bytes_of<std::uint32_t>({2, 1, 0}), bytes_of<float>({1.0f, 0.0f, 0.0f, 0.5f, 7.0f}));
  ASSERT_TRUE(coloured);
  EXPECT_EQ(coloured->common().attributes.at(0).second, kyr_geometry::ObjectAttributeValue::color(Color{0.5f, 1, 0, 0}));

  // 16-bit indices: 13 bytes give two triangles.
  auto u16 = read(kThree, bytes_of<std::uint16_t>({0, 1, 2, 2, 1, 0}) + "z", std::nullopt, true);
  ASSERT_TRUE(u16);
  EXPECT_EQ(tin_of(parts(*u16)[0]).triangles, (std::vector<Triangle>{{0, 1, 2}, {2, 1, 0}}));
}

// Index files far longer than one read of the file, in both widths: records of 6 and 12 bytes
// cross the ends of the blocks read, and every triangle comes back in order.
// A set named after its vertex file, as the upload picks it, is read from its own files, not
// from the set of the plain names beside it.
TEST(X3domReader, ASetNamedAfterItsVertexFileIsReadFromItsOwnFiles) {
  ParserFileCache cache = cache_of({{"coord", bytes_of<float>({5, 5, 5, 6, 5, 5, 5, 6, 5})},
                                    {"indexes", bytes_of<std::uint32_t>({0, 1, 2})},
                                    {"mesh.coord", kThree},
                                    {"mesh.indexes", bytes_of<std::uint32_t>({2, 1, 0})}});
  X3DOMBinaryParser p;
  auto g = parse_file_in_memory(p, cache, "mesh.coord");
  ASSERT_TRUE(g) << g.error().full();
  const Tin t = tin_of(parts(*g)[0]);
  EXPECT_EQ(t.points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{2, 1, 0}}));
  cache.erase("mesh.indexes");
  EXPECT_FALSE(parse_file_in_memory(p, cache, "mesh.coord"));
}

TEST(X3domReader, LongIndexFilesReadWhole) {
  for (const bool u16 : {true, false}) {
    SCOPED_TRACE(u16 ? "16-bit" : "32-bit");
    std::string indexes;
    std::vector<Triangle> expected;
    for (std::uint32_t t = 0; t < 30011; ++t) {
      const std::uint32_t a = t % 3, b = (t / 3) % 3, c = (t / 9) % 3;
      indexes += u16 ? bytes_of<std::uint16_t>({std::uint16_t(a), std::uint16_t(b), std::uint16_t(c)})
                     : bytes_of<std::uint32_t>({a, b, c});
      expected.push_back({a, b, c});
    }
    auto g = read(kThree, indexes + "q", std::nullopt, u16);
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(tin_of(parts(*g)[0]).triangles, expected);
  }
}

/// `count` triangles over kThree's vertices, then one naming vertex 3.
std::string triangles_then_outside(std::size_t count) {
  std::string s;
  for (std::size_t t = 0; t < count; ++t) s += bytes_of<std::uint32_t>({0, 1, 2});
  return s + bytes_of<std::uint32_t>({0, 1, 3});
}

// Each failure with its message and the file it concerns, read into memory and into a sink that keeps what it was handed:
// the points and triangles before the failure, none after it. Triangles go to the sink in runs
// of 4096: a triangle naming a vertex past the set fails after those before it, at the end of a
// run as in the middle of the next one.
TEST(X3domReader, Failures) {
  struct Case {
    const char* label;
    std::string coord, indexes;
    std::optional<std::string> color;
    std::string message;
    std::size_t points = 0, triangles = 0; // what the sink holds at the failure
  };
  const std::vector<Case> cases = {
      {"two vertices", bytes_of<float>({0, 0, 0, 1, 0, 0}), bytes_of<std::uint32_t>({0, 1, 1, 0, 1, 1}), {},
       "X3DOM binary does not contain enough vertices (N<3). (coord)", 2},
      {"nothing", "", "", {}, "X3DOM binary does not contain enough vertices (N<3). (coord)"},
      {"no triangle", kThree, std::string(11, '\0'), {}, "X3DOM binary does not contain any triangles. (indexes)", 3},
      {"short colour", kThree, bytes_of<std::uint32_t>({0, 1, 2}), std::string(15, '\0'),
       "failed to fill whole buffer (color_intern, byte 15)"},
      {"index beyond the vertices", kThree, bytes_of<std::uint32_t>({0, 1, 2, 0, 1, 3}), {},
       "X3DOM binary triangle 1 refers to vertex 3, but the set holds 3 vertices. (indexes)", 3, 1},
      {"index beyond the vertices after a run", kThree, triangles_then_outside(4096), {},
       "X3DOM binary triangle 4096 refers to vertex 3, but the set holds 3 vertices. (indexes)", 3, 4096},
      {"index beyond the vertices inside the second run", kThree, triangles_then_outside(5000), {},
       "X3DOM binary triangle 5000 refers to vertex 3, but the set holds 3 vertices. (indexes)", 3, 5000},
      // A coordinate of infinity or NaN, after the vertices before it.
      {"NaN vertex", kThree + bytes_of<float>({2, NAN, 0}), bytes_of<std::uint32_t>({0, 1, 2}), {},
       "X3DOM binary vertex 3 has a coordinate that is not a finite number (nan) (coord, byte 40)", 3},
      {"infinite vertex", bytes_of<float>({0, 0, -INFINITY}) + kThree, bytes_of<std::uint32_t>({0, 1, 2}), {},
       "X3DOM binary vertex 0 has a coordinate that is not a finite number (-inf) (coord, byte 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto g = read(c.coord, c.indexes, c.color);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), c.message);
    ParserFileCache cache = cache_of({{"coord", c.coord}, {"indexes", c.indexes}});
    if (c.color) cache["color_intern"] = std::vector<std::uint8_t>(c.color->begin(), c.color->end());
    kyr_testing::KeepingSink kept;
    auto r = X3DOMBinaryParser().parse_file(cache, "ignored.bin", kept);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(kept.points.size(), c.points);
    ASSERT_EQ(kept.primitives.size(), c.triangles);
    if (c.triangles > 0) {
      EXPECT_EQ(kept.primitives.back(), (std::vector<std::uint64_t>{0, 1, 2}));
    }
  }
  // A missing vertex file fails; a missing colour file does not.
  EXPECT_FALSE(parse_file_in_memory(X3DOMBinaryParser(), cache_of({{"indexes", ""}}), "x"));
  // The header names the short colour file beside the vertex file it was given.
  auto header = parse_header(cache_of({{"m.coord", kThree}, {"m.indexes", ""}, {"m.color_intern", std::string(5, '\0')}}),
                             "m.coord", FeatureGeometryType::Tin);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().display(), "failed to fill whole buffer (m.color_intern, byte 5)");
}

TEST(X3domReader, StructSetsAndHeader) {
  const auto dir = generated() / "x3d";
  auto parser = make_file_parser(FileFormat::X3DOMBIN, {});
  ASSERT_TRUE(parser);
  auto g = parse_file_in_memory(**parser, InputDirectory{dir}, "whatever");
  ASSERT_TRUE(g) << g.error().full();
  const Tin t = tin_of(parts(*g)[0]);
  EXPECT_EQ(t.points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5}, {0, 1, 0.25}}));
  EXPECT_EQ(t.triangles, (std::vector<Triangle>{{0, 1, 2}, {0, 2, 3}}));

  auto h = parse_header(InputDirectory{dir}, "model.coord", FeatureGeometryType::Tin);
  ASSERT_TRUE(h) << h.error().full();
  ASSERT_EQ(h->size(), 1u);
  EXPECT_EQ((*h)[0].name, "model");
  EXPECT_EQ((*h)[0].feature_type, FeatureGeometryType::Tin);
  EXPECT_EQ((*h)[0].temporal_z_axis, std::nullopt);
  EXPECT_EQ((*h)[0].color, (Color{0.75f, 1.0f, 0.5f, 0.25f}));
  auto plain = parse_header(InputDirectory{dir}, "coord", FeatureGeometryType::Undefined);
  ASSERT_TRUE(plain);
  EXPECT_EQ((*plain)[0].name, "coord");
  EXPECT_FALSE((*plain)[0].color);
  EXPECT_TRUE(parse_header(InputDirectory{dir}, "gone.coord", FeatureGeometryType::PointSet)->empty());
  EXPECT_FALSE(parse_header(InputDirectory{dir}, "gone.coord", FeatureGeometryType::Tin));
}

template <typename S>
class X3domUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
TYPED_TEST_SUITE(X3domUpload, FeatureStreams);

TYPED_TEST(X3domUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  std::string coord, indexes;
  const std::uint32_t n = 80;
  for (std::uint32_t j = 0; j < n; ++j)
    for (std::uint32_t i = 0; i < n; ++i) coord += bytes_of<float>({float(i), float(j), float((i + j) % 3)});
  for (std::uint32_t j = 0; j + 1 < n; ++j)
    for (std::uint32_t i = 0; i + 1 < n; ++i) indexes += bytes_of<std::uint32_t>({j * n + i, j * n + i + 1, (j + 1) * n + i});
  Dir dir("x3d-upload");
  dir.write("coord", coord);
  dir.write("indexes", indexes);
  const FileSource sources[] = {dir.source(), cache_of({{"coord", coord}, {"indexes", indexes}})};
  for (const auto& source : sources) {
    SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, X3DOMBinaryParser(), source, "coord");
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, X3DOMBinaryParser(), source, "coord");
  }
}

} // namespace
} // namespace kyr_parsers::x3dombinary
