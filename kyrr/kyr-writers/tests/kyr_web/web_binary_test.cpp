// The web viewer binary format: array files (strips, quantisation, normals, texture
// coordinates), geometry documents, point-set property files, outlines, profiles with their
// attribute files, and the writer over the output sets.

#include "kyr_writers/kyr_web/web_binary.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/registry.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::kyr_web {
namespace {

namespace tracing = kyr_helper::tracing;
using json = nlohmann::ordered_json;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;
using VT = kg::PropertyValueType;
using testing_support::TempDir;

// ---- helpers ---------------------------------------------------------------------------------------

std::vector<std::uint8_t> bytes_of(const MemoryWriter& w, std::string_view name) {
  const auto* b = w.content(name);
  // Records the failure and goes on with empty bytes, as a function with a result cannot use
  // ASSERT.
  if (b == nullptr) ADD_FAILURE() << "no file " << name;
  return b ? *b : std::vector<std::uint8_t>{};
}

std::string text_of(const MemoryWriter& w, std::string_view name) {
  auto b = bytes_of(w, name);
  return std::string(b.begin(), b.end());
}

// Parsing the empty text of a missing file throws, so here such a file ends the test instead of
// letting it run on.
json json_of(const MemoryWriter& w, std::string_view name) { return json::parse(text_of(w, name)); }

template <typename T>
std::vector<T> values_of(const MemoryWriter& w, std::string_view name) {
  const auto b = bytes_of(w, name);
  EXPECT_EQ(b.size() % sizeof(T), 0u) << name;
  std::vector<T> out(b.size() / sizeof(T));
  static_assert(std::endian::native == std::endian::little);
  if (!out.empty()) std::memcpy(out.data(), b.data(), out.size() * sizeof(T));
  return out;
}

// The id is stored as an integer, the one form the writers accept as a gid; tests of a wrong gid
// build their own list. Without a kind the attribute is left out altogether, which differs from an
// empty kind.
kg::AttributeList gid_attrs(std::int64_t gid, std::optional<std::string> kind = std::nullopt) {
  kg::AttributeList a{{ObjectAttributeKey::id(), ObjectAttributeValue::integer(gid)}};
  if (kind) a.emplace_back(ObjectAttributeKey::subfeature_kind(), ObjectAttributeValue::string(*kind));
  return a;
}

// Takes the segments as they are, without comparing them with the points, so tests can build line
// sets whose indices run past the end.
kg::BufferedGeometry lines(std::vector<Point> points, std::vector<std::array<std::uint64_t, 2>> segments,
                           kg::AttributeList attributes = {}) {
  kg::LineMesh m;
  m.common.name = "lines";
  m.common.attributes = std::move(attributes);
  m.points = std::move(points);
  for (const auto& s : segments) m.primitives.push_back({s});
  return kg::BufferedGeometry::multi_line(std::move(m));
}

kg::BufferedGeometry points(std::vector<Point> pts, kg::PropertyList props = {}, kg::AttributeList attributes = {}) {
  kg::PointSet ps;
  ps.common.name = "points";
  ps.common.properties = std::move(props);
  ps.common.attributes = std::move(attributes);
  ps.points = std::move(pts);
  return kg::BufferedGeometry::point_set(std::move(ps));
}

kg::BufferedGeometry tin(std::vector<Point> pts, std::vector<std::array<std::uint64_t, 3>> triangles,
                         kg::PropertyList props = {}) {
  kg::TriangleMesh m;
  m.common.name = "tin";
  m.common.properties = std::move(props);
  m.points = std::move(pts);
  for (const auto& t : triangles) m.primitives.push_back({t});
  return kg::BufferedGeometry::tin(std::move(m));
}

template <VT V>
kg::GeometryProperty property(std::string name, std::vector<std::optional<kg::element_t<V>>> values) {
  auto v = kg::PropertyValues::empty(V);
  for (auto& x : values) v.as<V>().push(std::move(x));
  return kg::GeometryProperty(std::move(name), kg::PropertyAlignment::PointAligned, std::move(v));
}

Result<std::optional<std::string>> write(MemoryWriter& w, kg::BufferedGeometry g, X3domOptions x = {},
                                         bool by_gid = false) {
  // The result has two layers: an error, or an optional document name. The name is empty when
  // there is no single document to point to, as for voxets (outline only) and tetrahedral meshes
  // (two documents). This is why tests write **doc.
  return write_web_geometry(w, std::move(g), x, by_gid);
}

std::vector<std::string> names_of(const MemoryWriter& w) {
  std::vector<std::string> out;
  for (const auto& p : w.written_files()) out.push_back(p.string());
  return out;
}

struct LogCapture {
  std::shared_ptr<tracing::CaptureSink> sink = std::make_shared<tracing::CaptureSink>();
  // The filter and the sinks are global to the process. A capture must exist before the write it
  // observes, and it sees events from anything else that logs meanwhile.
  explicit LogCapture(std::string_view filter) {
    tracing::set_filter(tracing::Filter::parse(filter));
    tracing::add_sink(sink);
  }
  ~LogCapture() {
    tracing::remove_sink(sink);
    // Turns logging off instead of restoring an earlier filter, so captures should not be nested.
    tracing::set_filter(tracing::Filter::off());
  }
  std::size_t count(std::string_view prefix) const {
    std::size_t n = 0;
    // A prefix test; the bool adds 0 or 1 to the count.
    for (const auto& e : sink->events()) n += e.message.rfind(prefix, 0) == 0;
    return n;
  }
};

// ---- arrays ----------------------------------------------------------------------------------------

TEST(WebBinaryArrays, LineIndexStrips) {
  // Segments join into one strip while each starts at the vertex where the previous one ended, and
  // -1 closes a strip. So 0-1, 1-2, 5-6 becomes 0 1 2 -1 5 6 -1. No segments give an empty file,
  // without a lone -1.
  struct Case {
    std::vector<std::array<std::uint64_t, 2>> segments;
    std::vector<std::int32_t> strips;
  };
  const Case cases[] = {
      {{{0, 1}, {2, 3}}, {0, 1, -1, 2, 3, -1}},
      {{{0, 1}, {1, 2}, {5, 6}}, {0, 1, 2, -1, 5, 6, -1}},
      {{{3, 4}}, {3, 4, -1}},
      {{{0, 1}, {1, 2}, {2, 3}}, {0, 1, 2, 3, -1}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    MemoryWriter w;
    // Seven points cover the largest index used, 6. They all coincide, which does not matter
    // because only the indices are compared.
    auto doc = write(w, lines(std::vector<Point>(7, Point{1, 2, 3}), c.segments));
    ASSERT_TRUE(doc) << doc.error().display();
    EXPECT_EQ(values_of<std::int32_t>(w, "index.bin"), c.strips);
    const json d = json_of(w, **doc);
    EXPECT_EQ(d["positions"], "coord.bin");
    EXPECT_EQ(d["indices"], "index.bin");
    EXPECT_FALSE(d.contains("property_map"));
  }
}

// Arrays encoded block by block land whole and in order between the values staged around them,
// on either target, for counts on either side of a block, of the first run (one block) and of
// the full runs after it; each block is encoded once, over its own elements.
TEST(WebBinaryArrays, EncodedBlocksLandInOrderBetweenTheValuesAroundThem) {
  // Mixes the index so that neighbouring elements differ in several bytes; a shifted, swapped or
  // repeated block then shows up in the comparison.
  const auto element = [](std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u + 7); };
  const std::size_t n = ArrayWriter::block_elements(4);
  // Dividing before multiplying rounds down to a whole number of blocks, so a run ends on a block
  // boundary.
  const std::size_t run = kArrayRunBytes / (4 * n) * n; // the elements of a full run
  struct Case {
    const char* name;
    std::size_t before, count, after;
  };
  const Case cases[] = {
      {"nothing", 3, 0, 2},
      {"one element", 0, 1, 0},
      {"a block less one after staged values", 5, n - 1, 1},
      {"one block", 0, n, 0},
      {"a block and one", 1, n + 1, 3},
      {"the first run and a full run", 2, n + run, 1},
      {"runs and a remainder, after a staged run", kArrayRunBytes + 9, n + 2 * run + 17, 5},
  };
  for (const auto& c : cases) {
    // Each case goes through both targets, as a file on disk and a buffer in memory must end up
    // with the same bytes.
    for (const bool on_disk : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (on_disk ? " on disk" : " in memory"));
      TempDir tmp;
      FileWriter files(tmp.path());
      MemoryWriter memory;
      // The two branches have unrelated types, so one is cast to the common base and the other
      // converts to it.
      OutputTarget& target = on_disk ? static_cast<OutputTarget&>(files) : memory;
      auto out = open_array_file(target, "array");
      ASSERT_TRUE(out) << out.error().display();
      std::vector<std::uint8_t> expected;
      // Writes k single bytes and notes the same bytes in expected. The pattern repeats after 251
      // bytes, which is no power of two, so a slip by a power-of-two length is visible.
      const auto staged = [&](std::size_t k) {
        for (std::size_t i = 0; i < k; ++i) {
          out->u8(static_cast<std::uint8_t>(i % 251));
          expected.push_back(static_cast<std::uint8_t>(i % 251));
        }
      };
      staged(c.before);
      // Rounds up to whole blocks: n + 1 elements give n / n + 1 = 2. Zero is handled apart
      // because count - 1 would wrap around in unsigned arithmetic.
      const std::size_t blocks = c.count == 0 ? 0 : (c.count - 1) / n + 1;
      std::vector<std::pair<std::size_t, std::size_t>> ranges(blocks);
      // The counters are atomic so that blocks may be encoded on several threads. The extra one
      // keeps the array non-empty when there are no blocks.
      const auto calls = std::make_unique<std::atomic<int>[]>(blocks + 1);
      // The pointer marks the start of the block's own bytes, hence the offset i - first and not
      // i. Each call writes only its own slot of ranges, so no lock is needed as long as a block
      // is encoded once.
      out->put_encoded(c.count, 4, [&](std::size_t block, std::size_t first, std::size_t last, std::uint8_t* at) {
        ++calls[block];
        ranges[block] = {first, last};
        for (std::size_t i = first; i < last; ++i) store_le(at + 4 * (i - first), element(i));
      });
      for (std::size_t i = 0; i < c.count; ++i)
        for (int k = 0; k < 4; ++k) expected.push_back(static_cast<std::uint8_t>(element(i) >> (8 * k)));
      staged(c.after);
      ASSERT_TRUE(out->finish());
      for (std::size_t b = 0; b < blocks; ++b) {
        EXPECT_EQ(calls[b].load(), 1) << "block " << b;
        // Ranges are half open and follow each other without gaps; the last one is cut at count.
        // With n + 1 elements they are [0, n) and [n, n + 1).
        EXPECT_EQ(ranges[b], std::pair(b * n, std::min(c.count, (b + 1) * n))) << "block " << b;
      }
      if (on_disk) {
        // The bytes are complete on disk only after finish, so it comes before the read.
        ASSERT_TRUE(files.finish());
        const std::string bytes = testing_support::read_file(tmp / "array.bin");
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
      } else {
        EXPECT_EQ(bytes_of(memory, "array.bin"), expected);
      }
    }
  }
}

// A file that cannot take the bytes of an encoded array (a full disk) fails the array, with the
// values staged after it.
TEST(WebBinaryArrays, EncodedArrayOnAFullDiskFails) {
  TempDir tmp;
  FileWriter files(tmp.path());
  // The order matters: opening registers the name, finish closes the file, and only then is it
  // replaced by a link to /dev/full. On Linux every write to that device fails for lack of space,
  // so no disk has to be filled.
  auto file = files.open_file("array", "bin");
  ASSERT_TRUE(file);
  ASSERT_TRUE(files.finish()); // closed; the next write reopens the file in place
  std::filesystem::remove(tmp / "array.bin");
  std::filesystem::create_symlink("/dev/full", tmp / "array.bin");
  ArrayWriter out(*file);
  // Three full runs of bytes, so the array cannot simply stay staged until the end.
  const std::size_t count = 3 * kArrayRunBytes / 4;
  out.put_encoded(count, 4, [&](std::size_t, std::size_t first, std::size_t last, std::uint8_t* at) {
    std::memset(at, 1, 4 * (last - first));
  });
  // Neither this call nor put_encoded reports anything here; the failure has to be kept and come
  // out of finish.
  out.u32(7);
  auto s = out.finish();
  ASSERT_FALSE(s);
  ASSERT_NE(s.error().get<kyr_helper::IoError>(), nullptr) << s.error().display();
  // The error must carry the system's code and not only a text, so that callers can tell a full
  // disk from other failures.
  EXPECT_EQ(s.error().get<kyr_helper::IoError>()->code, std::errc::no_space_on_device);
  // The target fails as well, so a caller that checks only the target still learns of the loss.
  EXPECT_FALSE(files.finish());
}

TEST(WebBinaryArrays, IndicesPastTheVerticesAreRefused) {
  MemoryWriter w;
  // Two vertices allow the indices 0 and 1, so the 2 in the second segment is the first one out of
  // range. The other line case uses 1 << 31 = 2147483648, one above the largest int32.
  auto r = write(w, lines({{0, 0, 0}, {1, 0, 0}}, {{0, 1}, {1, 2}}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("refers to vertex 2 of a line set with 2 vertices"), std::string::npos)
      << r.error().display();
  // Too large for int32 even if the vertices were there.
  EXPECT_FALSE(write(w, lines({{0, 0, 0}, {1, 0, 0}}, {{0, std::uint64_t{1} << 31}})));
  auto t = write(w, tin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}));
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().display().find("Triangle 0 refers to vertex 3"), std::string::npos) << t.error().display();
}

TEST(WebBinaryArrays, QuantisedCoordinates) {
  // The result is (c - origin) / size * 65535, rounded and held within 0 to 65535. So 0.5 over a
  // size of 1 gives 32767.5, which becomes 32768, and 10 over 100 gives 6553.5, which becomes
  // 6554. A size too small to divide by is replaced by the plain scale 65535: an offset of 1e-5
  // then gives 0.655, rounded to 1. NaN gives 0, since it has no integer to convert to.
  struct Case {
    double c, origin, size;
    std::uint16_t q;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.0, 0.0, 1.0, 0},           {1.0, 0.0, 1.0, 65535},     {0.5, 0.0, 1.0, 32768},
      {2.0, 0.0, 1.0, 65535},       {-1.0, 0.0, 1.0, 0},        {nan, 0.0, 1.0, 0},
      {5.0, 5.0, 0.0, 0},           {5.0, 5.0, 1e-17, 0},       {6.0, 5.0, 1e-17, 65535},
      {5.0 + 1e-5, 5.0, 1e-17, 1},  {10.0, 0.0, 100.0, 6554},   {0.0, 0.0, nan, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quantise_coordinate(c.c, c.origin, c.size), c.q) << c.c << " " << c.origin << " " << c.size;

  // A line set through write_line_arrays: flat in z, so z uses the scale 65535 and stays 0.
  kg::LineMesh l;
  l.points = {{0, 0, 7}, {10, 5, 7}, {5, 2.5, 7}};
  l.primitives = {{{0, 1}}, {{1, 2}}};
  MemoryWriter w;
  // The box is passed in and not computed by the writer; it must cover the points, as anything
  // outside is clamped to its edge.
  auto box = box_size_and_centre(kg::point_list_box(l.points));
  auto names = write_line_arrays(w, l, box, "slice");
  ASSERT_TRUE(names) << names.error().display();
  EXPECT_EQ(names->coord, "slice_line_coord.bin");
  EXPECT_EQ(names->index, "slice_line_index.bin");
  // x runs over 10 and y over 5, so the end point is at 65535 in both and the middle point (5,
  // 2.5) at 32768.
  EXPECT_EQ(values_of<std::uint16_t>(w, names->coord),
            (std::vector<std::uint16_t>{0, 0, 0, 65535, 65535, 0, 32768, 32768, 0}));
  EXPECT_EQ(values_of<std::int32_t>(w, names->index), (std::vector<std::int32_t>{0, 1, 2, -1}));
}

TEST(WebBinaryArrays, VertexNormals) {
  // Two triangles in the z = 0 plane, one tilted, a degenerate one and an unused vertex 6.
  const std::vector<Point> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 0, 0}, {3, 0, 0}, {9, 9, 9}, {2, 1, 0}};
  MemoryWriter w;
  auto doc = write(w, tin(pts, {{0, 1, 2}, {1, 3, 2}, {1, 4, 5}, {4, 5, 7}}));
  ASSERT_TRUE(doc) << doc.error().display();
  const auto n = values_of<float>(w, "normal.bin");
  // Eight vertices with three floats each; vertex i starts at 3 * i.
  ASSERT_EQ(n.size(), 24u);
  // Vertex 0: only the flat triangle.
  EXPECT_EQ((std::vector<float>(n.begin(), n.begin() + 3)), (std::vector<float>{0, 0, 1}));
  // Vertex 3: only the tilted triangle (1,0,0),(1,1,1),(0,1,0): normal (-1,-1,1)/sqrt(3) reversed to
  // the corner order's orientation.
  const float k = static_cast<float>(1.0 / std::sqrt(3.0));
  // The edges (0,1,1) and (-1,1,0) have the cross product (-1,-1,1), of length sqrt(3).
  EXPECT_FLOAT_EQ(n[9], -k);
  EXPECT_FLOAT_EQ(n[10], -k);
  EXPECT_FLOAT_EQ(n[11], k);
  // Vertex 1 has a good and a degenerate triangle: the good ones alone count.
  const double sx = -1.0 / std::sqrt(3.0), sz = 1.0 + 1.0 / std::sqrt(3.0);
  const double len = std::sqrt(2 * sx * sx + sz * sz);
  EXPECT_FLOAT_EQ(n[3], static_cast<float>(sx / len));
  EXPECT_FLOAT_EQ(n[5], static_cast<float>(sz / len));
  // The unused vertex gets (0, 0, 0).
  EXPECT_EQ((std::vector<float>(n.begin() + 18, n.begin() + 21)), (std::vector<float>{0, 0, 0}));
  // Vertex 4 belongs to the degenerate triangle (1, 4, 5) and to the flat one (4, 5, 7), and takes
  // the flat one's normal unchanged.
  EXPECT_EQ((std::vector<float>(n.begin() + 12, n.begin() + 15)), (std::vector<float>{0, 0, 1}));
  // The degenerate triangle stays in the index file although it adds nothing to the normals.
  // Triangles need no separator, so the indices are unsigned.
  EXPECT_EQ(values_of<std::uint32_t>(w, "index.bin"),
            (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 1, 4, 5, 4, 5, 7}));

  // A vertex used only by degenerate triangles has no normal: the mesh fails, and writes nothing.
  MemoryWriter bad;
  // The three points lie on one line. This differs from the unused vertex above, which gets zeros:
  // here triangles do refer to the vertices but none gives a direction. The normals must therefore
  // be worked out before the first file is opened.
  auto r = write(bad, tin({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {{0, 1, 2}}));
  ASSERT_FALSE(r);
  const auto* ge = r.error().get<kg::GeometryError>();
  ASSERT_NE(ge, nullptr) << r.error().display();
  // Checks the kind of the error and not its text, so the wording can change.
  EXPECT_TRUE(ge->is<kg::geometry_error::NormalizedZeroNormal>());
  EXPECT_TRUE(bad.written_files().empty());

  // No triangles: an empty index file and zero normals.
  MemoryWriter none;
  ASSERT_TRUE(write(none, tin({{0, 0, 0}, {1, 0, 0}}, {})));
  EXPECT_TRUE(bytes_of(none, "index.bin").empty());
  // Both vertices are unused, so each gets three zeros and the file still matches the coordinates
  // in length.
  EXPECT_EQ(values_of<float>(none, "normal.bin"), std::vector<float>(6, 0.0f));
}

TEST(WebBinaryArrays, TextureCoordinates) {
  TempDir tmp;
  // The image has to exist but is not decoded, so any content will do.
  testing_support::write_file(tmp / "rock.png", "not really a png");
  const std::string image = (tmp / "rock.png").string();
  auto u = property<VT::Float64>("tex_u", {0.25, std::nullopt, 0.75});
  auto v = property<VT::Float64>("tex_v", {0.5, 0.5, std::nullopt});
  const std::vector<Point> pts = {{0, 0, 0}, {2, 0, 0}, {2, 4, 0}};
  {
    MemoryWriter w;
    auto doc = write(w, tin(pts, {{0, 1, 2}}, {u, v}), X3domOptions{X3domOptions::Texture{image}});
    ASSERT_TRUE(doc) << doc.error().display();
    // Missing values fall back to the planar projection over the box (origin (0,0), size (2,4)).
    EXPECT_EQ(values_of<float>(w, "texcoord.bin"), (std::vector<float>{0.25f, 0.5f, 1.0f, 0.5f, 0.75f, 1.0f}));
    const json d = json_of(w, **doc);
    EXPECT_EQ(d["textureCoords"], "texcoord.bin");
    // The document holds the bare file name, without the directory given in the option.
    EXPECT_EQ(d["texture"], "rock.png");
  }
  {
    // Without "tex_v" every vertex is projected; a Float32 "tex_u" does not count either.
    MemoryWriter w;
    // A Float32 "tex_v" counts as none, and the usable "tex_u" is then ignored with it: vertex 0
    // gets 0 and not 0.25.
    auto u32 = property<VT::Float32>("tex_v", {0.1f, 0.1f, 0.1f});
    ASSERT_TRUE(write(w, tin(pts, {{0, 1, 2}}, {u, u32}), X3domOptions{X3domOptions::Texture{image}}));
    EXPECT_EQ(values_of<float>(w, "texcoord.bin"), (std::vector<float>{0, 0, 1, 0, 1, 1}));
  }
  {
    // "tex_u" shorter than the vertices ends the file early.
    MemoryWriter w;
    // One value for three vertices: the file ends after the first pair, 2 floats instead of 6. The
    // missing-value fallback covers empty entries, not entries beyond the end of the list.
    auto short_u = property<VT::Float64>("tex_u", {0.3});
    ASSERT_TRUE(write(w, points(pts, {short_u, v}), X3domOptions{X3domOptions::Texture{image}}));
    EXPECT_EQ(values_of<float>(w, "texcoord.bin"), (std::vector<float>{0.3f, 0.5f}));
  }
  MemoryWriter w;
  // A missing image is an error, and its message repeats the path as it was given.
  auto missing = write(w, tin(pts, {{0, 1, 2}}), X3domOptions{X3domOptions::Texture{(tmp / "gone.png").string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "Image (path: " + (tmp / "gone.png").string() + ") needs to exist for textured geometry but does not");
}

// The texture coordinates of a point set come last and read its points and its "tex_u"/"tex_v"
// values: all of them are still there after every other file of a large set was written.
TEST(WebBinaryArrays, TexturedPointSetKeepsWhatItsCoordinatesRead) {
  TempDir tmp;
  testing_support::write_file(tmp / "rock.png", "not really a png");
  const X3domOptions textured{X3domOptions::Texture{(tmp / "rock.png").string()}};
  // 512 x 256 = 131072 points on a flat grid, so the projected coordinates can be worked out from
  // the index alone.
  constexpr std::size_t kWidth = 512, kCount = kWidth * 256;
  std::vector<Point> pts;
  std::vector<std::optional<double>> u, depth;
  for (std::size_t i = 0; i < kCount; ++i) {
    pts.push_back({double(i % kWidth), double(i / kWidth), 0});
    // Leaves out every third u, so given and projected values alternate within one file.
    u.push_back(i % 3 == 0 ? std::nullopt : std::optional<double>(0.5));
    depth.push_back(double(i));
  }
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "given coordinates" : "projected coordinates");
    kg::PropertyList props;
    // An ordinary property stands before the texture ones, so at least one more value file is
    // written while the points and "tex_u"/"tex_v" are still needed.
    props.push_back(property<VT::Float64>("depth", depth));
    if (given) {
      props.push_back(property<VT::Float64>("tex_u", u));
      props.push_back(property<VT::Float64>("tex_v", std::vector<std::optional<double>>(kCount, 0.25)));
    }
    MemoryWriter w;
    ASSERT_TRUE(write(w, points(pts, props), textured));
    const auto tex = values_of<float>(w, "texcoord.bin");
    ASSERT_EQ(tex.size(), 2 * kCount);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      // The box runs from (0, 0) over 511 x 255.
      const float pu = static_cast<float>(double(i % kWidth) / double(kWidth - 1));
      const float pv = static_cast<float>(double(i / kWidth) / 255.0);
      // Expected u is the given 0.5 except where i is a multiple of 3, which falls back to the
      // projection; v is given for all points. Exact comparison works because the values are
      // computed in double and narrowed once.
      const float eu = given && i % 3 != 0 ? 0.5f : pu;
      const float ev = given ? 0.25f : pv;
      // Counts each mismatch but prints only the first three, so a general failure does not flood
      // the output with 131072 messages.
      if ((tex[2 * i] != eu || tex[2 * i + 1] != ev) && wrong++ < 3)
        ADD_FAILURE() << "vertex " << i << ": " << tex[2 * i] << ", " << tex[2 * i + 1];
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// ---- documents and properties ----------------------------------------------------------------------

TEST(WebBinaryDocument, PointSetPropertiesByType) {
  const auto ts = [](std::int64_t ms) { return *kyr_helper::DateTime::from_millis(ms); };
  const float nan32 = std::numeric_limits<float>::quiet_NaN();
  kg::PropertyList props;
  // The lists are deliberately of other lengths than the three points. The count in the document
  // is the length of the property's own list: 2 here, 4 for "f32", 3 for "when".
  props.push_back(property<VT::Int64>("all missing", {std::nullopt, std::nullopt}));
  props.push_back(property<VT::Float32>("f32", {0.1f, std::nullopt, 2.5f, nan32}));
  props.push_back(property<VT::Float64>("f64", {std::numeric_limits<double>::quiet_NaN(), -1.5, 3.0, std::nullopt}));
  props.push_back(property<VT::Timestamp>("when", {ts(1500), std::nullopt, ts(-20)}));
  props.push_back(property<VT::Bool>("flag", {true, std::nullopt, false}));
  props.push_back(property<VT::String>("unit", {"b", "a", "b", std::nullopt}));
  props.push_back(property<VT::VecFloat64>("vec", {std::vector<double>{1, 2}}));
  props.push_back(property<VT::Int64>("coord", {7, 8, 9}));
  // Must be in place before the write, as the log counts at the end of the test cover that call.
  LogCapture log("debug");
  MemoryWriter w;
  auto doc = write(w, points({{0, 0, 0}, {1, 2, 3}, {2, 4, 6}}, props));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(**doc, "inline.json");
  const json d = json_of(w, **doc);
  const json& map = d["property_map"];

  // The map keeps the property list's order.
  std::vector<std::string> keys;
  for (const auto& [k, v] : map.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"all missing", "f32", "f64", "when", "flag", "unit", "vec", "coord"}));
  // Compares positions in the raw text: the long string must begin exactly where "property_map"
  // first appears. This fixes the order of the inner keys too, which a comparison of parsed values
  // would not.
  EXPECT_EQ(text_of(w, "inline.json").find("\"property_map\":{\"all missing\":{\"alignment\":\"Vertex\","
                                           "\"type\":\"Int64\",\"count\":2,\"no_data_count\":2,"),
            text_of(w, "inline.json").find("\"property_map\""));

  const auto& i = map["all missing"];
  // A missing integer is stored as the smallest int64 and marked by a 1 in the flag file, so a
  // reader can tell it from a real value of that size.
  EXPECT_EQ(values_of<std::int64_t>(w, i["property_value_data"].get<std::string>()),
            std::vector<std::int64_t>(2, std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(values_of<std::uint8_t>(w, i["property_no_data_flags"].get<std::string>()), (std::vector<std::uint8_t>{1, 1}));
  // With no value present the search for extremes keeps its starting points, so min is the largest
  // int64 and max the smallest. A reader has to compare no_data_count with count before using
  // them.
  EXPECT_EQ(i["min_value"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(i["max_value"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

  const auto& f = map["f32"];
  EXPECT_EQ(f["type"], "Float32");
  EXPECT_EQ(f["count"], 4);
  // NaN is a value and not a missing one: it is stored as NaN and left out of no_data_count, but
  // also left out of the extremes. A missing float is stored as the lowest finite one.
  EXPECT_EQ(f["no_data_count"], 1);
  const auto fv = values_of<float>(w, f["property_value_data"].get<std::string>());
  ASSERT_EQ(fv.size(), 4u);
  EXPECT_EQ(fv[0], 0.1f);
  EXPECT_EQ(fv[1], std::numeric_limits<float>::lowest());
  EXPECT_TRUE(std::isnan(fv[3]));
  const std::string doc_text = text_of(w, "inline.json");
  // The extremes are widened from float to double before printing, so 0.1f appears with the digits
  // of its exact neighbour.
  EXPECT_NE(doc_text.find("\"min_value\":0.10000000149011612,\"max_value\":2.5}"), std::string::npos) << doc_text;

  const auto& g = map["f64"];
  EXPECT_EQ(g["type"], "Float64");
  // The list starts with NaN. Comparisons with NaN are false, so a search that took the first
  // element as its start would stay stuck on it.
  EXPECT_EQ(g["min_value"], -1.5);
  EXPECT_EQ(g["max_value"], 3.0);
  EXPECT_EQ(g["no_data_count"], 1);
  EXPECT_EQ(values_of<double>(w, g["property_value_data"].get<std::string>())[3], std::numeric_limits<double>::lowest());

  const auto& t = map["when"];
  EXPECT_EQ(t["type"], "Timestamp");
  // Timestamps are stored as milliseconds; a missing one is
  // date_time_to_millis(missing_date_time()), the same number as in RecordsOfEachValueKind.
  EXPECT_EQ(values_of<std::int64_t>(w, t["property_value_data"].get<std::string>()),
            (std::vector<std::int64_t>{1500, -922337203685477, -20}));
  EXPECT_EQ(t["min_value"], -20);
  EXPECT_EQ(t["max_value"], 1500);

  const auto& b = map["flag"];
  // A bool needs no flag file because the byte has room for a third state: 0 false, 1 true, 2
  // missing. Extremes are left out too.
  EXPECT_EQ(values_of<std::uint8_t>(w, b["property_value_data"].get<std::string>()), (std::vector<std::uint8_t>{1, 2, 0}));
  EXPECT_EQ(b["count"], 3);
  EXPECT_EQ(b["no_data_count"], 1);
  EXPECT_FALSE(b.contains("property_no_data_flags"));
  EXPECT_FALSE(b.contains("min_value"));

  const auto& s = map["unit"];
  // Strings are stored as positions in a lookup table built in order of first appearance. The list
  // b, a, b, missing gives 0, 1, 0, 2, with null as an entry of its own, so the table has 3
  // entries for 2 texts.
  EXPECT_EQ(values_of<std::uint64_t>(w, s["property_value_data"].get<std::string>()),
            (std::vector<std::uint64_t>{0, 1, 0, 2}));
  EXPECT_EQ(s["lookup_table_size"], 3);
  EXPECT_EQ(s["no_data_count"], 1);
  EXPECT_EQ(text_of(w, s["property_lookup_table"].get<std::string>()), "[\"b\",\"a\",null]");

  const auto& v = map["vec"];
  EXPECT_EQ(v["type"], "VecFloat64");
  // Vector values are skipped with one log message, yet the property keeps its entry and an empty
  // file, so the map still lists every property.
  EXPECT_EQ(v["count"], 0);
  EXPECT_TRUE(bytes_of(w, v["property_value_data"].get<std::string>()).empty());
  EXPECT_EQ(log.count("Vec vertex properties are not supported yet for pointsets"), 1u);

  // A property named like an array file gets files of its own; the coordinates stay intact.
  EXPECT_EQ(d["positions"], "coord.bin");
  // The coordinates took "coord.bin" first, so the property gets the next free name. Readers must
  // follow the name in the document instead of building it from the property's name.
  EXPECT_EQ(map["coord"]["property_value_data"], "coord_1.bin");
  EXPECT_EQ(values_of<float>(w, "coord.bin"), (std::vector<float>{0, 0, 0, 1, 2, 3, 2, 4, 6}));
  EXPECT_EQ(values_of<std::int64_t>(w, "coord_1.bin"), (std::vector<std::int64_t>{7, 8, 9}));

  EXPECT_EQ(log.count("Write point cloud data"), 1u);
  EXPECT_EQ(log.count("Geometry has 8 properties"), 1u);
  EXPECT_EQ(log.count("Property map property_map={\"all missing\":"), 1u);
  EXPECT_EQ(log.count("Write unit"), 1u);
}

// Extremes and missing counts of values that span several encoding blocks: of equal extremes
// (0.0 and -0.0) the first in the list is kept, whichever block holds it; NaN and missing values
// never count; the ends of the list count like the rest.
TEST(WebBinaryDocument, PropertyExtremesOverManyBlocks) {
  const std::size_t n = ArrayWriter::block_elements(4); // the largest blocks of the three types
  // Three full blocks and five elements more, so there are inner boundaries and a short last
  // block.
  const std::size_t count = 3 * n + 5;
  const float nan32 = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::optional<float>> zero_min(count, 1.0f), zero_max(count, -1.0f);
  // 0.0 and -0.0 compare equal, so combining block results must keep the earlier block's value on
  // a tie. Here 0.0 at position 10 wins over -0.0 in block 1, and the text must read 0.0.
  zero_min[10] = 0.0f;       // first zero: in block 0
  zero_min[n + 3] = -0.0f;   // block 1
  zero_max[n - 1] = -0.0f;   // first zero: the end of block 0
  zero_max[n] = 0.0f;        // the start of block 1
  // This block has no usable value at all, so its result must not disturb the extremes of the
  // others.
  for (std::size_t i = 2 * n; i < 3 * n; ++i) zero_max[i] = nan32; // a block of NaN
  // Five missing values, placed at both ends of the list and on each side of a block boundary,
  // where an off-by-one would lose them.
  for (std::size_t i : {std::size_t{0}, n - 1, n, 2 * n, count - 1}) zero_min[i] = std::nullopt;
  std::vector<std::optional<std::int64_t>> ends(count, 0);
  // The largest value is the very first and the smallest the very last, with a missing one just
  // before it.
  ends[0] = 1000;
  ends[count - 1] = -5;
  ends[count - 2] = std::nullopt;
  std::vector<std::optional<double>> wide(count, std::nullopt);
  // Only two values are present, far apart. Both extremes come from the first of them, -0.0, and
  // the blocks before it contribute nothing.
  wide[2 * n + 1] = -0.0;
  wide[3 * n] = 0.0;
  kg::PropertyList props;
  props.push_back(property<VT::Float32>("zero_min", zero_min));
  props.push_back(property<VT::Float32>("zero_max", zero_max));
  props.push_back(property<VT::Int64>("ends", ends));
  props.push_back(property<VT::Float64>("wide", wide));
  MemoryWriter w;
  auto doc = write(w, points(std::vector<Point>(count, Point{1, 2, 3}), props));
  ASSERT_TRUE(doc) << doc.error().display();
  const std::string text = text_of(w, **doc);
  const json map = json::parse(text)["property_map"];
  // Cuts one property's entry out of the raw text, up to the next closing brace; this works
  // because the entry has no nested object. The raw text is needed because -0.0 and 0.0 are equal
  // once parsed.
  const auto fields = [&](const char* name) {
    const auto at = text.find(fmt::format("\"{}\":{{", name));
    return text.substr(at, text.find('}', at) - at);
  };
  EXPECT_NE(fields("zero_min").find("\"no_data_count\":5,"), std::string::npos) << fields("zero_min");
  EXPECT_NE(fields("zero_min").find("\"min_value\":0.0,\"max_value\":1.0"), std::string::npos) << fields("zero_min");
  EXPECT_NE(fields("zero_max").find("\"min_value\":-1.0,\"max_value\":-0.0"), std::string::npos) << fields("zero_max");
  EXPECT_EQ(map["zero_max"]["no_data_count"], 0);
  EXPECT_EQ(map["ends"]["min_value"], -5);
  EXPECT_EQ(map["ends"]["max_value"], 1000);
  EXPECT_EQ(map["ends"]["no_data_count"], 1);
  EXPECT_NE(fields("wide").find("\"min_value\":-0.0,\"max_value\":-0.0"), std::string::npos) << fields("wide");
  EXPECT_EQ(map["wide"]["no_data_count"], count - 2);
  // The value and flag files hold every slot in order.
  const auto values = values_of<float>(w, map["zero_min"]["property_value_data"].get<std::string>());
  const auto flags = values_of<std::uint8_t>(w, map["zero_min"]["property_no_data_flags"].get<std::string>());
  ASSERT_EQ(values.size(), count);
  ASSERT_EQ(flags.size(), count);
  for (std::size_t i = 0; i < count; ++i) {
    const float v = zero_min[i] ? *zero_min[i] : std::numeric_limits<float>::lowest();
    // Compares bit patterns, as == would accept 0.0 in place of -0.0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(values[i]), std::bit_cast<std::uint32_t>(v)) << i;
    EXPECT_EQ(flags[i], zero_min[i] ? 0 : 1) << i;
  }
}

TEST(WebBinaryDocument, BoxKeysAndOptionalKeys) {
  MemoryWriter w;
  // An empty set is valid: its box is all zeros instead of an infinite one, and the coordinate
  // file exists with no bytes.
  auto doc = write(w, points({}));
  ASSERT_TRUE(doc);
  EXPECT_EQ(text_of(w, **doc), "{\"positions\":\"coord.bin\",\"position\":{\"x\":0.0,\"y\":0.0,\"z\":0.0},"
                               "\"localPosition\":{\"x\":0.0,\"y\":0.0,\"z\":0.0},"
                               "\"size\":{\"x\":0.0,\"y\":0.0,\"z\":0.0}}");
  EXPECT_TRUE(bytes_of(w, "coord.bin").empty());

  // Line attributes: a text orientation gives 0.0, an integer flip flag false, a NotSet value is
  // absent, a number as image path gives the empty text; NaN is null.
  kg::AttributeList a{
      {ObjectAttributeKey::custom("m_orient_x"), ObjectAttributeValue::string("east")},
      {ObjectAttributeKey::custom("m_orient_y"), ObjectAttributeValue::float64(std::nan(""))},
      {ObjectAttributeKey::custom("m_orient_z"), ObjectAttributeValue::not_set()},
      {ObjectAttributeKey::custom("m_orient_z"), ObjectAttributeValue::float64(1e-6)},
      {ObjectAttributeKey::custom("m_flipnormal"), ObjectAttributeValue::integer(1)},
      {ObjectAttributeKey::custom("m_imagepath"), ObjectAttributeValue::integer(3)},
  };
  MemoryWriter l;
  // "m_orient_z" is listed twice. The NotSet entry is passed over and the later 1e-6 is used, so
  // an unset entry must not end the search.
  auto ldoc = write(l, lines({{1e6, 2e6, 0}, {1e6 + 1, 2e6 + 3, 4}}, {{0, 1}}, a));
  ASSERT_TRUE(ldoc);
  // position is the middle of the box in world coordinates, 1e6 + 0.5 in x. localPosition is the
  // same point measured from the box corner, which is half the size: 0.5, 1.5, 2.
  EXPECT_EQ(text_of(l, **ldoc),
            "{\"positions\":\"coord.bin\",\"indices\":\"index.bin\",\"flip_normal\":false,\"texture\":\"\","
            "\"texture_orientation_x\":0.0,\"texture_orientation_y\":null,\"texture_orientation_z\":1e-6,"
            "\"position\":{\"x\":1000000.5,\"y\":2000001.5,\"z\":2.0},"
            "\"localPosition\":{\"x\":0.5,\"y\":1.5,\"z\":2.0},\"size\":{\"x\":1.0,\"y\":3.0,\"z\":4.0}}");
  // Coordinates are offsets from the box origin, exact in float32 far from the origin.
  EXPECT_EQ(values_of<float>(l, "coord.bin"), (std::vector<float>{0, 0, 0, 1, 3, 4}));

  // A point set ignores the line attributes.
  MemoryWriter p;
  auto pdoc = write(p, points({{0, 0, 0}}, {}, a));
  ASSERT_TRUE(pdoc);
  // Just positions, position, localPosition and size remain.
  EXPECT_EQ(json_of(p, **pdoc).size(), 4u);
}

TEST(WebBinaryDocument, NamesByGidAndSecondGeometries) {
  // name_by_gid: the point set's coordinates and document carry the gid, a mesh's arrays do not.
  MemoryWriter w;
  // A negative gid keeps its sign in the file name.
  auto pdoc = write(w, points({{1, 1, 1}}, {}, gid_attrs(-5)), {}, true);
  ASSERT_TRUE(pdoc) << pdoc.error().display();
  EXPECT_EQ(**pdoc, "-5_inline.json");
  EXPECT_EQ(json_of(w, **pdoc)["positions"], "-5_coord.bin");
  auto tdoc = write(w, tin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), {}, false);
  ASSERT_TRUE(tdoc);

  // A second geometry with the same names gets new registrations, and its document names them.
  auto t2 = write(w, tin({{0, 0, 5}, {2, 0, 5}, {0, 2, 5}}, {{0, 1, 2}}));
  ASSERT_TRUE(t2);
  // The names are settled when the files are registered, so the document has to be built from the
  // registered names and not from the ones asked for.
  EXPECT_EQ(**t2, "inline_1.json");
  const json d = json_of(w, **t2);
  EXPECT_EQ(d["positions"], "coord_1.bin");
  EXPECT_EQ(d["indices"], "index_1.bin");
  EXPECT_EQ(d["normals"], "normal_1.bin");
  EXPECT_EQ(values_of<float>(w, "coord.bin").size(), 9u);
  // Coordinates are relative to this mesh's own box, so the common z of 5 becomes 0.
  EXPECT_EQ(values_of<float>(w, "coord_1.bin"), (std::vector<float>{0, 0, 0, 2, 0, 0, 0, 2, 0}));

  // Without an integer gid nothing is registered.
  MemoryWriter none;
  // A float gid is refused even though 5.0 is a whole number.
  kg::AttributeList float_gid{{ObjectAttributeKey::id(), ObjectAttributeValue::float64(5)}};
  auto r = write(none, points({{1, 1, 1}}, {}, float_gid), {}, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Should have an `m_gid` attribute.");
  EXPECT_TRUE(none.written_files().empty());
}

TEST(WebBinaryDocument, OutlineCornersAndSliceScale) {
  kg::RegularGrid grid;
  grid.bounds = kg::GridBound{{0, 0, 0}, {1, 1, 1}};
  // The axes have lengths 1, 2 and 3, so the single cell reaches 0.5, 1 and 1.5 to each side of
  // the origin. Three different lengths make swapped axes visible.
  grid.orientation = kg::GridOrientation{kg::Vec3{1, 0, 0}, kg::Vec3{0, 2, 0}, kg::Vec3{0, 0, 3}};
  const std::string text = outline_corners_json(grid);
  const json o = json::parse(text);
  ASSERT_EQ(o.size(), 8u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"}));
  // The box of the one cell about its value at the origin.
  EXPECT_NE(text.find("\"P3\":{\"x\":0.5,\"y\":1.0,\"z\":-1.5}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"P8\":{\"x\":-0.5,\"y\":1.0,\"z\":1.5}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"P7\":{\"x\":0.5,\"y\":1.0,\"z\":1.5}"), std::string::npos) << text;

  // Voxets and SEG-Y volumes give only the outline and no document.
  for (auto g : {kg::BufferedGeometry::voxet(grid), kg::BufferedGeometry::segy3d(grid)}) {
    MemoryWriter w;
    auto doc = write(w, std::move(g), {}, false);
    ASSERT_TRUE(doc) << doc.error().display();
    // doc holds a value, but the optional inside is empty: the write succeeded without a document.
    EXPECT_FALSE(*doc);
    EXPECT_EQ(names_of(w), std::vector<std::string>{"outline.json"});
    EXPECT_EQ(text_of(w, "outline.json"), text);
  }

  struct Case {
    std::uint64_t w, h;
    bool padded;
    double u, v;
  };
  // With padding each side grows to the next power of two and the scale is the used part: 100 /
  // 128 = 0.78125, 129 / 256. Sides of 64 and 1 already are powers of two and stay at 1. A width
  // of 0 gives 0 and no division by zero. Without padding both scales are 1.
  for (const auto& c : {Case{100, 64, true, 0.78125, 1.0}, Case{129, 1, true, 129.0 / 256.0, 1.0},
                        Case{0, 2, true, 0.0, 1.0}, Case{3, 100, false, 1.0, 1.0}}) {
    const auto [u, v] = slice_texture_scale(c.w, c.h, c.padded);
    EXPECT_EQ(u, c.u) << c.w;
    EXPECT_EQ(v, c.v) << c.h;
  }
}

// ---- attributes and profiles -----------------------------------------------------------------------

TEST(WebBinaryAttributes, RecordsOfEachValueKind) {
  std::vector<WebAttributeRecord> records;
  const auto add = [&](const ObjectAttributeValue& v) {
    // Appends to records and does not replace them. All but colours add one record, a colour adds
    // four, so the eight calls below leave 6 + 2 * 4 = 14.
    attribute_to_web_attributes(records, WebAccessLevel::Partner, "a", std::string("Alias"), v);
  };
  add(ObjectAttributeValue::not_set());
  add(ObjectAttributeValue::integer(-3));
  // JSON has no infinity, so the record keeps the type FLOAT with the value null.
  add(ObjectAttributeValue::float64(std::numeric_limits<double>::infinity()));
  add(ObjectAttributeValue::string("x\"y"));
  add(ObjectAttributeValue::boolean(true));
  // 1.5 seconds after the epoch, written as the text "1500" with the type STRING.
  add(ObjectAttributeValue::timestamp(*kyr_helper::DateTime::from_civil(1970, 1, 1, 0, 0, 1, 500'000'000)));
  // The fields run alpha, red, green, blue. The records give transparency and not alpha: 1 - 0.25
  // = 0.75. They take fixed names in place of "a" but keep the alias and the access level.
  add(ObjectAttributeValue::color(kg::Color{0.25f, 1.0f, 0.5f, 0.0f}));
  add(ObjectAttributeValue::color(kg::Color{1.0f, 0.8f, 0.8f, 0.8f}));
  auto array = JsonValue::array();
  for (const auto& r : records) array.push(web_attribute_json(r));
  const std::string text = kyr_helper::json_text(array);
  const std::string head = "{\"accessLevel\":\"Partner\",\"alias\":\"Alias\",\"name\":";
  EXPECT_EQ(text, "[" + head + "\"a\",\"type\":\"NULL\",\"value\":null}," + head +
                      "\"a\",\"type\":\"INT\",\"value\":-3}," + head + "\"a\",\"type\":\"FLOAT\",\"value\":null}," +
                      head + "\"a\",\"type\":\"STRING\",\"value\":\"x\\\"y\"}," + head +
                      "\"a\",\"type\":\"BOOL\",\"value\":true}," + head +
                      "\"a\",\"type\":\"STRING\",\"value\":\"1500\"}," + head +
                      "\"color_red\",\"type\":\"FLOAT\",\"value\":1.0}," + head +
                      "\"color_green\",\"type\":\"FLOAT\",\"value\":0.5}," + head +
                      "\"color_blue\",\"type\":\"FLOAT\",\"value\":0.0}," + head +
                      "\"style_transparency\",\"type\":\"FLOAT\",\"value\":0.75}," + head +
                      "\"color_red\",\"type\":\"FLOAT\",\"value\":0.800000011920929}," + head +
                      "\"color_green\",\"type\":\"FLOAT\",\"value\":0.800000011920929}," + head +
                      "\"color_blue\",\"type\":\"FLOAT\",\"value\":0.800000011920929}," + head +
                      "\"style_transparency\",\"type\":\"FLOAT\",\"value\":0.0}]");
  EXPECT_EQ(date_time_to_millis(missing_date_time()), -922337203685477);
  // Only a text value gives its text.
  const std::vector<std::pair<ObjectAttributeValue, std::string>> texts{
      {ObjectAttributeValue::string("a b"), "a b"},
      {ObjectAttributeValue::string(""), ""},
      {ObjectAttributeValue::not_set(), ""},
      {ObjectAttributeValue::integer(7), ""},
      {ObjectAttributeValue::float64(1.5), ""},
      {ObjectAttributeValue::boolean(true), ""},
      {ObjectAttributeValue::color(kg::Color{1.0f, 0.0f, 0.0f, 0.0f}), ""}};
  for (const auto& [value, text] : texts) EXPECT_EQ(string_value_or_empty(value), text) << text;
  // Here the float prints in its own short form, 0.8, while the attribute records widen it to
  // 0.800000011920929. The two forms are distinct and both are fixed by these tests.
  EXPECT_EQ(kyr_helper::json_text(web_colour_json(kg::Color{1.0f, 0.8f, 0.8f, 0.8f})),
            "{\"a\":1.0,\"r\":0.8,\"g\":0.8,\"b\":0.8}");
}

/// A profile: position line (gid 10), two point sets of kind "Wells" (5 and 3 points), two
/// multilines of kind "Faults" (2 and 4 segments), profile gid 1.
kg::BufferedGeometry sample_profile(kg::AttributeList profile_attributes = {}) {
  // The two kinds alternate on purpose, so a writer has to gather parts of one kind that do not
  // stand next to each other.
  kg::SubdividedGeometry p;
  p.common.name = "profile";
  p.common.attributes = gid_attrs(1);
  for (auto& a : profile_attributes) p.common.attributes.push_back(a);
  auto line = lines({{0, 0, 0}, {10, 0, -5}}, {{0, 1}}, gid_attrs(10, "Position Line"));
  p.parts.push_back(std::move(line));
  p.parts.push_back(points(std::vector<Point>(5, Point{1, 0, -1}), {}, gid_attrs(20, "Wells")));
  auto faults = gid_attrs(30, "Faults");
  // Gives the first fault a value for "m_coc", the attribute under which the test of the profile
  // files supplies extra rows.
  faults.emplace_back(ObjectAttributeKey::constrained_color(), ObjectAttributeValue::string("red"));
  p.parts.push_back(lines({{2, 0, 0}, {2, 0, -1}, {2, 0, -2}}, {{0, 1}, {1, 2}}, faults));
  p.parts.push_back(points(std::vector<Point>(3, Point{3, 0, -2}), {}, gid_attrs(21, "Wells")));
  // The four segments run back and forth between two points, so there are more segments than
  // points and each one joins the last.
  p.parts.push_back(lines({{4, 0, 0}, {4, 0, -1}}, {{0, 1}, {1, 0}, {0, 1}, {1, 0}}, gid_attrs(31, "Faults")));
  return kg::BufferedGeometry::profile(std::move(p));
}

TEST(WebBinaryProfile, FilesOffsetsAndDocument) {
  MemoryWriter w;
  ProfileLineData data;
  const kg::Color red{1.0f, 1.0f, 0.0f, 0.0f};
  // Keyed by the part's gid, so only the fault with gid 30 has a row. The row holds a text and two
  // colours; the first colour, red, also colours the line.
  data.constrained_data[30] = {WriterConstrainedData{{ObjectAttributeValue::string("x"), ObjectAttributeValue::color(red),
                                                      ObjectAttributeValue::color(kg::Color{1, 0, 0, 1})},
                                                     "m_coc",
                                                     ObjectAttributeValue::string("red")}};
  data.aliases["m_gid"] = WriterAttributeAlias{"Id", WebAccessLevel::Private};
  // An alias entry without a text counts as none: the record then has neither alias nor access
  // level.
  data.aliases["m_subfeature_kind"] = WriterAttributeAlias{std::nullopt, WebAccessLevel::Partner};
  auto s = write_profile(w, sample_profile(), data);
  ASSERT_TRUE(s) << s.error().display();

  // Wells are 5 + 3 points of 12 bytes, 96 in all. Faults are stored as separate segments with
  // both ends written out: (2 + 4) * 2 * 12 = 144, and the colours match them vertex by vertex.
  EXPECT_EQ(bytes_of(w, "1_Wells_coords.bin").size(), 96u);
  EXPECT_EQ(bytes_of(w, "1_Faults_coords.bin").size(), 144u);
  EXPECT_EQ(bytes_of(w, "1_Faults_colors.bin").size(), 144u);
  EXPECT_EQ(bytes_of(w, "1_position_line.bin").size(), 24u);
  // Coordinates relative to the box's minimum corner (0, 0, -5).
  EXPECT_EQ(values_of<float>(w, "1_position_line.bin"), (std::vector<float>{0, 0, 5, 10, 0, 0}));
  // The first fault takes its constrained row's first colour; the second has the default colour
  // and takes the profile's (also the default here).
  const auto colors = values_of<float>(w, "1_Faults_colors.bin");
  EXPECT_EQ((std::vector<float>(colors.begin(), colors.begin() + 3)), (std::vector<float>{1, 0, 0}));
  // The first fault has 2 segments, so 4 vertices or 12 floats. Floats 9 to 11 are its last
  // vertex, and 12 to 14 the first vertex of the second fault.
  EXPECT_EQ((std::vector<float>(colors.begin() + 9, colors.begin() + 12)), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ((std::vector<float>(colors.begin() + 12, colors.begin() + 15)), (std::vector<float>{0.8f, 0.8f, 0.8f}));

  const std::string text = text_of(w, "inline.json");
  const json d = json::parse(text);
  EXPECT_EQ(text.rfind("{\"id\":\"1\",\"localPosition\":{\"x\":5.0,\"y\":0.0,\"z\":2.5},"
                       "\"position\":{\"x\":5.0,\"y\":0.0,\"z\":-2.5},\"positionLineAttrs\":\"10_attrs.json\","
                       "\"positionLineCoords\":\"1_position_line.bin\",\"positionLineId\":\"10\","
                       "\"size\":{\"x\":10.0,\"y\":0.0,\"z\":5.0},\"subfeatures\":{\"Wells\":{\"type\":\"Points\","
                       "\"pointCoords\":\"1_Wells_coords.bin\",\"pointParts\":[{\"id\":\"20\",\"offsetStart\":0,"
                       "\"offsetEnd\":5,\"color\":{\"a\":1.0,\"r\":0.8,\"g\":0.8,\"b\":0.8},\"attrs\":\"20_attrs.json\"},",
                       0),
            0u)
      << text;
  // Kinds in order of first appearance.
  std::vector<std::string> kinds;
  for (const auto& [k, v] : d["subfeatures"].items()) kinds.push_back(k);
  EXPECT_EQ(kinds, (std::vector<std::string>{"Wells", "Faults"}));
  // Point parts share one file and are told apart by half-open ranges counted in points: 0 to 5,
  // then 5 to 8.
  EXPECT_EQ(d["subfeatures"]["Wells"]["pointParts"][1]["offsetStart"], 5);
  EXPECT_EQ(d["subfeatures"]["Wells"]["pointParts"][1]["offsetEnd"], 8);
  const json& faults = d["subfeatures"]["Faults"];
  EXPECT_EQ(faults["lineColors"], "1_Faults_colors.bin");
  EXPECT_EQ(faults["lineCoords"], "1_Faults_coords.bin");
  // Line parts give their number of segments, not offsets, so the list must stay in the order of
  // the coordinates.
  EXPECT_EQ(faults["lineSegments"], json::parse("[{\"attrs\":\"30_attrs.json\",\"id\":\"30\",\"segments\":2},"
                                                "{\"attrs\":\"31_attrs.json\",\"id\":\"31\",\"segments\":4}]"));

  // Attribute files: the alias with its access level, no alias without one; the constrained row's
  // values before the attribute's own record, a colour as four FLOAT records widened from 32 bits.
  const json attrs = json_of(w, "30_attrs.json");
  // The id and the kind, one text, two colours of four records each, and the attribute itself: 2 +
  // 1 + 8 + 1 = 12.
  ASSERT_EQ(attrs.size(), 12u) << attrs.dump();
  EXPECT_EQ(attrs[0], json::parse("{\"accessLevel\":\"Private\",\"alias\":\"Id\",\"name\":\"m_gid\",\"type\":\"INT\","
                                  "\"value\":30}"));
  EXPECT_EQ(attrs[1], json::parse("{\"name\":\"m_subfeature_kind\",\"type\":\"STRING\",\"value\":\"Faults\"}"));
  EXPECT_EQ(attrs[2]["name"], "m_coc");
  EXPECT_EQ(attrs[2]["value"], "x");
  EXPECT_EQ(attrs[3]["name"], "color_red");
  EXPECT_EQ(attrs[6]["name"], "style_transparency");
  EXPECT_EQ(attrs[7]["name"], "color_red");
  // The second colour is blue, so its green record at position 8 is 0.
  EXPECT_EQ(attrs[8]["value"], 0.0);
  EXPECT_EQ(attrs[11], json::parse("{\"name\":\"m_coc\",\"type\":\"STRING\",\"value\":\"red\"}"));
  // A part without rows of its own uses the profile's (none here).
  EXPECT_EQ(json_of(w, "31_attrs.json").size(), 2u);
}

TEST(WebBinaryProfile, ColourFormsInDocumentAndAttributes) {
  MemoryWriter w;
  const kg::Color c{1.0f, 0.8f, 0.6f, 0.4f};
  kg::SubdividedGeometry p;
  p.common.attributes = gid_attrs(1);
  p.parts.push_back(lines({{0, 0, 0}, {1, 0, 0}}, {{0, 1}}, gid_attrs(10, "Position Line")));
  auto a = gid_attrs(20, "Wells");
  // The part has its own colour, which is then used without constrained rows or profile data.
  a.emplace_back(ObjectAttributeKey::color(), ObjectAttributeValue::color(c));
  p.parts.push_back(points({{0, 0, 0}}, {}, a));
  ASSERT_TRUE(write_profile(w, kg::BufferedGeometry::profile(std::move(p)), {}));
  EXPECT_NE(text_of(w, "inline.json").find("\"color\":{\"a\":1.0,\"r\":0.8,\"g\":0.6,\"b\":0.4}"), std::string::npos);
  const std::string attrs = text_of(w, "20_attrs.json");
  EXPECT_NE(attrs.find("{\"name\":\"color_red\",\"type\":\"FLOAT\",\"value\":0.800000011920929}"), std::string::npos)
      << attrs;
  EXPECT_NE(attrs.find("{\"name\":\"color_green\",\"type\":\"FLOAT\",\"value\":0.6000000238418579}"),
            std::string::npos)
      << attrs;
}

TEST(WebBinaryProfile, RefusedProfiles) {
  // Passes the parts on unchanged, so each case spoils exactly one thing about an otherwise
  // acceptable profile. The gid of the profile itself is 1 unless a case replaces it.
  const auto profile_of = [](std::vector<kg::BufferedGeometry> parts, kg::AttributeList own = gid_attrs(1)) {
    kg::SubdividedGeometry p;
    p.common.attributes = std::move(own);
    p.parts = std::move(parts);
    return kg::BufferedGeometry::profile(std::move(p));
  };
  const auto pl = [] { return lines({{0, 0, 0}, {1, 0, 0}}, {{0, 1}}, gid_attrs(10, "Position Line")); };
  struct Case {
    const char* what;
    kg::BufferedGeometry profile;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"no parts", profile_of({}), "Collection is empty. Cannot write profile for an empty collection."});
  // The kind alone is not enough: a point set marked "Position Line" in first place is refused,
  // although a proper line follows.
  cases.push_back({"points first", profile_of({points({}, {}, gid_attrs(2, "Position Line")), pl()}),
                   "Non-MultiLine geometry passed to profile LINE writer."});
  cases.push_back({"unmarked", profile_of({lines({}, {}, gid_attrs(2))}),
                   "The collection is not marked as a profile and will not be written as such."});
  cases.push_back({"no position line", profile_of({lines({}, {}, gid_attrs(2, "Faults"))}),
                   "Profile contains no position line."});
  {
    std::vector<kg::BufferedGeometry> parts;
    parts.push_back(lines({}, {}, gid_attrs(2, "Faults")));
    parts.push_back(points({}, {}, gid_attrs(3, "Position Line")));
    // A valid position line stands at the end, yet the point set marked with the same kind before
    // it already makes the profile fail.
    parts.push_back(pl());
    cases.push_back({"position kind on points", profile_of(std::move(parts)), "Profile contains no position line."});
  }
  // The parts are fine here; the empty list takes away the gid of the profile itself, which the
  // file names need.
  cases.push_back({"profile gid", profile_of({pl()}, {}), "Should have an `m_gid` attribute."});
  {
    kg::AttributeList float_gid{{ObjectAttributeKey::id(), ObjectAttributeValue::float64(2)},
                                {ObjectAttributeKey::subfeature_kind(), ObjectAttributeValue::string("W")}};
    std::vector<kg::BufferedGeometry> parts;
    parts.push_back(pl());
    parts.push_back(points({}, {}, float_gid));
    cases.push_back({"float gid", profile_of(std::move(parts)), "Should have an `m_gid` attribute."});
  }
  {
    std::vector<kg::BufferedGeometry> parts;
    parts.push_back(pl());
    parts.push_back(points({}, {}, gid_attrs(2)));
    cases.push_back({"part kind", profile_of(std::move(parts)), "No subfeature kind attribute found for profile subfeature"});
  }
  {
    std::vector<kg::BufferedGeometry> parts;
    parts.push_back(pl());
    parts.push_back(points({}, {}, gid_attrs(2, "W")));
    parts.push_back(lines({}, {}, gid_attrs(3, "W")));
    // One kind has one coordinate file and one type in the document, so points and lines cannot
    // share the name "W".
    cases.push_back({"inconsistent", profile_of(std::move(parts)), "Inconsistent profile subfeature: W for geometry 1"});
  }
  {
    std::vector<kg::BufferedGeometry> parts;
    parts.push_back(pl());
    auto t = tin({}, {});
    // Set afterwards because the tin helper takes no attributes.
    t.common().attributes = gid_attrs(2, "W");
    parts.push_back(std::move(t));
    cases.push_back({"tin part", profile_of(std::move(parts)),
                     "Geometry in profile (1) is not a supported profile subfeature type"});
  }
  {
    std::vector<kg::BufferedGeometry> parts;
    parts.push_back(pl());
    parts.push_back(lines({{0, 0, 0}}, {{0, 1}}, gid_attrs(2, "W")));
    cases.push_back({"segment past the vertices", profile_of(std::move(parts)),
                     "Segment 0 refers to vertex 1 of a line set with 1 vertices"});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryWriter w;
    auto s = write_profile(w, std::move(c.profile), {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display().rfind(c.message, 0), 0u) << s.error().display();
  }
}

// ---- the writer ------------------------------------------------------------------------------------

TEST(WebBinaryWriter, RegisteredAndChoosesByKind) {
  auto format = writer_registry().find(FileFormat::KYRWEBBIN);
  ASSERT_TRUE(format) << format.error().display();
  // Goes through the registry as a caller would, with default options, so no profile data is
  // present.
  auto writer = (*format)->make(writer_options::KyrWebBin{});
  ASSERT_TRUE(writer);
  EXPECT_EQ((*writer)->debug_text(), "KyrWebBinaryWriter { x3dom_options: None, profile_data: None }");

  // A profile without profile data: one WARN, and its parts of the first kind merged.
  {
    // Lives in this block only, so the later writes of the test run with logging off again.
    LogCapture log("warn");
    MemoryWriter w;
    InMemorySource src(sample_profile());
    ASSERT_TRUE((*writer)->write_file(w, src));
    EXPECT_EQ(log.count("Got a profile without supplementary profile data"), 1u);
    const json d = json_of(w, "inline.json");
    EXPECT_EQ(d["indices"], "index.bin");
    // Position line (1 segment) and the two faults (2 and 4 segments) over 2 + 3 + 2 points.
    EXPECT_EQ(values_of<float>(w, "coord.bin").size(), 21u);
    // The point sets are left out. Indices are shifted by the points before them: the first fault
    // starts at 2, the second at 2 + 3 = 5. The second fault's four joined segments form one
    // strip, 5 6 5 6 5.
    EXPECT_EQ(values_of<std::int32_t>(w, "index.bin"),
              (std::vector<std::int32_t>{0, 1, -1, 2, 3, 4, -1, 5, 6, 5, 6, 5, -1}));
  }
  // With profile data the profile writer runs.
  {
    // The profile data is present but empty; its presence alone selects the profile writer.
    KyrWebBinaryGeometryWriter with_data(KyrWebBinaryWriter{X3domOptions{}, ProfileLineData{}});
    MemoryWriter w;
    InMemorySource src(sample_profile());
    ASSERT_TRUE(with_data.write_file(w, src));
    EXPECT_EQ(json_of(w, "inline.json")["positionLineId"], "10");
    // A plain geometry is written as without profile data.
    MemoryWriter plain;
    InMemorySource pts(points({{1, 2, 3}}));
    ASSERT_TRUE(with_data.write_file(plain, pts));
    EXPECT_EQ(names_of(plain), (std::vector<std::string>{"coord.bin", "inline.json"}));
  }
  struct Refusal {
    const char* what;
    kg::BufferedGeometry geometry;
    std::string message;
  };
  kg::TetrahedralMesh tet;
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  tet.primitives = {{{0, 1, 2, 3}}};
  std::vector<Refusal> refusals;
  refusals.push_back({"empty collection", kg::BufferedGeometry::collection({}), "The collection is empty."});
  for (auto& r : refusals) {
    SCOPED_TRACE(r.what);
    MemoryWriter w;
    InMemorySource src(std::move(r.geometry));
    auto s = (*writer)->write_file(w, src);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display().rfind(r.message, 0), 0u) << s.error().display();
    EXPECT_TRUE(w.written_files().empty());
  }
  // A tetrahedral mesh goes to the POP writer: sixteen level files and the chunk document.
  MemoryWriter t;
  InMemorySource tet_src(kg::BufferedGeometry::tetrahedral(tet));
  ASSERT_TRUE((*writer)->write_file(t, tet_src));
  // One tetrahedron has 4 faces of 3 indices, 12 in all. Levels count from 0, so number 15 is the
  // sixteenth.
  EXPECT_EQ(json_of(t, "inline.json")[0]["totalIndexCount"], 12);
  EXPECT_NE(t.content("pop_0_15.bin"), nullptr);
}

/// A source whose download fails.
class FailingSource final : public kg::GeometrySource {
public:
  kg::GeometryTag tag() const override { return kg::GeometryTag::PointSet; }
  std::string name() const override { return "broken"; }
  // Fails in the same way as load, so the test does not depend on which of the two the writer
  // calls.
  Result<std::optional<kg::BufferedGeometry>> next_part() override { return kyr_helper::fail_message("stream reset"); }
  Result<kg::BufferedGeometry> load() override { return kyr_helper::fail_message("stream reset"); }
  Result<std::vector<kg::PropertyDescriptor>> properties() override { return std::vector<kg::PropertyDescriptor>{}; }
};

TEST(WebBinaryWriter, GridsAndFailedDownloads) {
  // An s-grid of one cell is written as the mesh of its surface, under its gid with name_by_gid.
  kg::GeometryCommon common;
  common.name = "block";
  common.attributes = gid_attrs(77);
  auto sg = kg::sgrid_new(std::move(common), {{0, 0, 0}, {2, 2, 2}}, {}, std::nullopt, true, {}, {},
                          kg::SGRID_NODE_PROPERTIES);
  ASSERT_TRUE(sg);
  const std::uint32_t border = 0x8000 | 0x10000 | 0x20000;
  // One 32-bit word is turned into the bytes for a single node, and the same flags serve all
  // eight.
  const auto flag = kg::NodeFlags::bytes_from_words(std::span(&border, 1));
  for (int w = 0; w < 2; ++w)
    for (int v = 0; v < 2; ++v)
      for (int u = 0; u < 2; ++u) {
        // Each point is followed by its flags, so the two lists stay equally long and in the same
        // order, u fastest.
        sg->push_point({double(u), double(v), double(w)});
        ASSERT_TRUE(sg->add_node_flag_bytes(flag));
      }
  MemoryWriter w;
  auto doc = write(w, kg::BufferedGeometry::sgrid(std::move(*sg)), {}, true);
  ASSERT_TRUE(doc) << doc.error().display();
  // The gid goes into the document's name, while the arrays of the surface mesh keep their plain
  // names.
  EXPECT_EQ(**doc, "77_inline.json");
  const json d = json_of(w, **doc);
  EXPECT_EQ(d["positions"], "coord.bin");
  EXPECT_EQ(d["normals"], "normal.bin");
  EXPECT_EQ(values_of<std::uint32_t>(w, "index.bin").size(), 36u); // six faces, two triangles each
  EXPECT_EQ(d["size"], json::parse("{\"x\":1.0,\"y\":1.0,\"z\":1.0}"));

  // Elevation grids go to the POP writer as their triangulated surface.
  MemoryWriter e;
  kg::NullableValues<double> h;
  for (double v : {1.0, 2.0, 3.0, 4.0}) h.push(v);
  kg::RegularGrid grid;
  grid.elevation = std::move(h);
  grid.bounds = kg::GridBound{{0, 0, 0}, {2, 2, 1}};
  grid.orientation = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto r = write(e, kg::BufferedGeometry::elevation_grid(grid));
  ASSERT_TRUE(r) << r.error().display();
  // Four heights on a 2 x 2 grid make one square of two triangles, so 6 indices.
  EXPECT_EQ(json_of(e, "inline.json")[0]["totalIndexCount"], 6);

  // A download that fails ends the write with its error and nothing written.
  KyrWebBinaryGeometryWriter writer(KyrWebBinaryWriter{});
  MemoryWriter m;
  FailingSource broken;
  auto s = writer.write_file(m, broken);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "stream reset");
  EXPECT_TRUE(m.written_files().empty());
}

TEST(WebBinaryWriter, TetrahedralMeshAsHullThenAllFaces) {
  // Two tetrahedra sharing the face (1, 2, 3): six boundary triangles, eight faces in all.
  kg::TetrahedralMesh tet;
  tet.common.name = "solid";
  tet.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  tet.primitives = {{{0, 1, 2, 3}}, {{1, 2, 3, 4}}};
  // The test creates no such image. Unlike the array output, the POP output does not require it to
  // exist and just names it.
  const X3domOptions textured{X3domOptions::Texture{"images/rock.png"}};
  MemoryWriter w;
  auto doc = write(w, kg::BufferedGeometry::tetrahedral(tet), textured);
  ASSERT_TRUE(doc) << doc.error().display();
  // Two documents are written, so there is no single name to return.
  EXPECT_FALSE(*doc);
  // The hull comes first, under its suffix (its level files take the plain names); then every
  // face, unsuffixed. Neither is textured.
  const json hull = json_of(w, "inline_hull.json");
  const json faces = json_of(w, "inline.json");
  ASSERT_EQ(hull.size(), 1u);
  EXPECT_EQ(hull[0]["levels"][0]["src"], "pop_0_0.bin");
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(hull[0]["totalIndexCount"], 3 * 6);
  // The hull uses all five points, because each lies on the outside.
  EXPECT_EQ(hull[0]["totalVertexCount"], 5);
  // Each tetrahedron brings its four faces, so the shared one is counted twice: 2 * 4 * 3 = 24
  // indices against 18 for the hull.
  EXPECT_EQ(faces[0]["totalIndexCount"], 3 * 8);
  EXPECT_FALSE(hull[0].contains("texture"));
  EXPECT_FALSE(faces[0].contains("texture"));
  // Each document names its own sixteen level files, all written.
  std::set<std::string> hull_levels, face_levels;
  for (const auto& l : hull[0]["levels"]) hull_levels.insert(l["src"].get<std::string>());
  for (const auto& l : faces[0]["levels"]) face_levels.insert(l["src"].get<std::string>());
  EXPECT_EQ(hull_levels.size(), 16u);
  EXPECT_EQ(face_levels.size(), 16u);
  for (const auto& n : face_levels) {
    // The two sets of level files must not overlap, or the second write would replace parts of the
    // first.
    EXPECT_EQ(hull_levels.count(n), 0u) << n;
    EXPECT_NE(w.content(n), nullptr) << n;
  }
  for (const auto& n : hull_levels) EXPECT_NE(w.content(n), nullptr) << n;

  // An elevation grid keeps the writer's texture option.
  MemoryWriter e;
  kg::NullableValues<double> h;
  for (double v : {1.0, 2.0, 3.0, 4.0}) h.push(v);
  kg::RegularGrid grid;
  grid.elevation = std::move(h);
  grid.bounds = kg::GridBound{{0, 0, 0}, {2, 2, 1}};
  grid.orientation = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto r = write(e, kg::BufferedGeometry::elevation_grid(grid), textured);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(*r);
  EXPECT_EQ(json_of(e, "inline.json")[0]["texture"], "rock.png");

  // A tetrahedron naming a vertex that does not exist is refused before any file is written.
  tet.primitives.push_back({{0, 1, 2, 5}});
  MemoryWriter bad;
  ASSERT_FALSE(write(bad, kg::BufferedGeometry::tetrahedral(tet)));
  EXPECT_TRUE(bad.written_files().empty());
}

TEST(WebBinaryWriter, TwoWritesGiveIdenticalFiles) {
  // Builds the geometries anew on each call, as writing consumes them. Three go into one target,
  // so the numbering of repeated names is compared as well.
  const auto write_all = [](const std::filesystem::path& dir) {
    FileWriter files(dir);
    KyrWebBinaryGeometryWriter writer(KyrWebBinaryWriter{X3domOptions{}, ProfileLineData{}});
    std::vector<kg::BufferedGeometry> geometries;
    geometries.push_back(points({{1, 2, 3}, {4, 5, 6}},
                                {property<VT::String>("u", {"q", "p"}), property<VT::Float64>("d", {1.5, 2.5})}));
    geometries.push_back(tin({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}));
    geometries.push_back(sample_profile());
    for (auto& g : geometries) {
      InMemorySource src(std::move(g));
      EXPECT_TRUE(writer.write_file(files, src));
    }
    EXPECT_TRUE(files.finish());
  };
  TempDir a, b;
  write_all(a.path());
  write_all(b.path());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(a.path())) names.push_back(e.path().filename().string());
  // The order of a directory listing is unspecified, so the names are sorted to make failures come
  // out in the same order.
  std::sort(names.begin(), names.end());
  // The point set gives 6 files, the triangle 4, and the profile 5 of its own and 5 attribute
  // files. The fixed number catches a file missing from both directories, which the comparison
  // below would not notice.
  EXPECT_EQ(names.size(), 20u);
  for (const auto& n : names) EXPECT_EQ(testing_support::read_file(a / n), testing_support::read_file(b / n)) << n;
}

TEST(WebBinaryWriter, NumpyReadsWhatTheDocumentsName) {
  TempDir tmp;
  FileWriter files(tmp.path());
  kg::PropertyList props;
  props.push_back(property<VT::Float32>("porosity", {0.25f, std::nullopt, 0.1f}));
  props.push_back(property<VT::Int64>("id", {-7, 8, std::nullopt}));
  props.push_back(property<VT::Bool>("ok", {true, std::nullopt, false}));
  props.push_back(property<VT::String>("facies", {"sand", std::nullopt, "sand"}));
  props.push_back(property<VT::Timestamp>("t", {*kyr_helper::DateTime::from_millis(1500), std::nullopt, std::nullopt}));
  props.push_back(property<VT::VecInt64>("v", {std::vector<std::int64_t>{1}}));
  // A name from the data that would leave the directory is sanitised; the document names the file.
  props.push_back(property<VT::Float64>("../up \"q\"", {1, 2, 3}));
  std::vector<Point> pts = {{1000.5, 2000.25, -3}, {1001, 2002, -1}, {1000, 2001, -2}};
  std::vector<kg::BufferedGeometry> geometries;
  geometries.push_back(points(pts, props));
  geometries.push_back(lines(pts, {{0, 1}, {1, 2}, {0, 2}}));
  geometries.push_back(tin(pts, {{0, 1, 2}}));
  kg::RegularGrid grid;
  grid.bounds = kg::GridBound{{0, 0, 0}, {2, 3, 4}};
  grid.orientation = kg::GridOrientation{kg::Vec3{1, 1, 0}, kg::Vec3{-1, 1, 0}, kg::Vec3{0, 0, 1}};
  geometries.push_back(kg::BufferedGeometry::voxet(grid));
  std::vector<std::optional<std::string>> documents;
  // The voxet comes last and returns no name, so only the entries 0 to 2 of documents may be
  // opened below.
  for (auto& g : geometries) {
    auto doc = write_web_geometry(files, std::move(g), {}, false);
    ASSERT_TRUE(doc) << doc.error().display();
    documents.push_back(*doc);
  }
  KyrWebBinaryGeometryWriter writer(KyrWebBinaryWriter{X3domOptions{}, ProfileLineData{}});
  InMemorySource profile(sample_profile());
  ASSERT_TRUE(writer.write_file(files, profile));
  // Python reads the files as a separate process, so they have to be finished and closed by now.
  ASSERT_TRUE(files.finish());

  const auto doc = [&](std::size_t i) { return json::parse(testing_support::read_file(tmp / *documents[i])); };
  const json ps = doc(0), ml = doc(1), mesh = doc(2);
  // The box corner is (1000, 2000.25, -3), so the first point (1000.5, 2000.25, -3) becomes (0.5,
  // 0, 0). These offsets are exact in float32, so the comparison needs no tolerance.
  const std::vector<double> offsets = {0.5, 0, 0, 1, 1.75, 2, 0, 0.75, 1};
  json expected = json::array();
  // Collects one entry per array file: its name, the numpy type including byte order, and the
  // values. The names come from the documents, so a wrong reference fails as well as wrong
  // content.
  const auto add = [&](const std::string& file, const char* dtype, json values) {
    expected.push_back({{"file", file}, {"dtype", dtype}, {"values", std::move(values)}});
  };
  add(ps["positions"], "<f4", offsets);
  add(ps["property_map"]["porosity"]["property_value_data"], "<f4",
      {double(0.25f), double(std::numeric_limits<float>::lowest()), double(0.1f)});
  add(ps["property_map"]["id"]["property_value_data"], "<i8", {-7, 8, std::numeric_limits<std::int64_t>::min()});
  add(ps["property_map"]["ok"]["property_value_data"], "u1", {1, 2, 0});
  add(ps["property_map"]["facies"]["property_value_data"], "<u8", {0, 1, 0});
  add(ps["property_map"]["t"]["property_value_data"], "<i8", {1500, -922337203685477, -922337203685477});
  add(ml["positions"], "<f4", offsets);
  // 0-1 and 1-2 join into one strip; 0-2 does not start at 2 and opens a new one.
  add(ml["indices"], "<i4", {0, 1, 2, -1, 0, 2, -1});
  add(mesh["indices"], "<u4", {0, 1, 2});
  // The profile's two well parts, relative to the box corner (0, 0, -5).
  json wells = json::array();
  // The parts lie at (1, 0, -1) and (3, 0, -2). Taking off the corner turns z into 4 and 3, for 5
  // and then 3 points.
  for (int i = 0; i < 8; ++i)
    for (double c : i < 5 ? std::array<double, 3>{1, 0, 4} : std::array<double, 3>{3, 0, 3}) wells.push_back(c);
  add("1_Wells_coords.bin", "<f4", wells);
  add(ps["property_map"]["../up \"q\""]["property_value_data"], "<f8", {1.0, 2.0, 3.0});
  // The slash, the space and both quotes each become an underscore, while the dots stay. Without
  // the slash the name can no longer point to another directory. The map key keeps the original
  // name.
  EXPECT_EQ(ps["property_map"]["../up \"q\""]["property_value_data"], ".._up__q_.bin");
  testing_support::write_file(tmp / "expected.json", expected.dump());

  const auto script = kyr_testing::source_dir() / "kyrr/kyr-writers/tests/kyr_web/check_web_binary.py";
  // Needs this Python with numpy on the machine; the script gets the directory and finds
  // expected.json there.
  auto run = kyr_testing::run_program("/usr/bin/python3", {script.string(), tmp.path().string()});
  EXPECT_TRUE(run.ok()) << run.output;
  // The space before the 0 matters: without it "10 failures" would match too.
  EXPECT_NE(run.output.find(" 0 failures"), std::string::npos) << run.output;
}

} // namespace
} // namespace kyr_writers::kyr_web
