// The OBJ text loader, its mesh building and the MTL loader, on small texts written here.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "polyload/obj.hpp"
#include "polyload/text.hpp"

namespace polyload {
namespace {

const ObjLoadOptions kReaderOptions{true, true, false, false};

LoadResult<ObjLoadOutcome<double>> load(std::string_view text, ObjLoadOptions o = kReaderOptions,
                                        MaterialLoader loader = nullptr) {
  if (!loader) loader = [](std::string_view) -> LoadResult<MaterialLibrary> {
    return std::unexpected(ObjLoadError::OpenFileFailed);
  };
  MemorySource src(text);
  return parse_obj_models<double>(src, o, loader);
}

LoadResult<MaterialLibrary> mtl(std::string_view text) {
  MemorySource src(text);
  return read_materials(src);
}

TEST(ObjLoadError, KindsHaveTheirNamesAndMessages) {
  EXPECT_EQ(name_of(ObjLoadError::OpenFileFailed), "OpenFileFailed");
  EXPECT_EQ(error_message(ObjLoadError::FaceColorOutOfBounds), "face vertex color index out of bounds");
  EXPECT_EQ(error_message(ObjLoadError::InvalidLoadOptionConfig), "mutually exclusive load options");
  EXPECT_EQ(name_of(ObjLoadError::GenericFailure), "GenericFailure");
  EXPECT_EQ(error_message(ObjLoadError::FaceTexCoordOutOfBounds), "face texcoord index out of bounds");
  const Material m;
  EXPECT_EQ(m.dissolve, 1.0f);
  EXPECT_EQ(m.optical_density, 1.0f);
  EXPECT_FALSE(m.illumination_model);
}

TEST(ObjLoader, Statements) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  struct Case {
    const char* label;
    std::string text;
    std::optional<ObjLoadError> error;
    std::vector<std::string> names; // model names when loaded
  };
  const std::vector<Case> cases = {
      {"empty source", "", {}, {"unnamed_object"}},
      {"o a, face, o b", tri + "o a\nf 1 2 3\no b\n", {}, {"a", "b"}},
      {"two o without faces", tri + "o a\no b\nf 1 2 3\n", {}, {"b"}},
      {"name trimmed, empty name", tri + "g   x y  \nf 1 2 3\ng\nf 1 2 3\n", {}, {"x y", "unnamed_object"}},
      {"indented o keeps its keyword", tri + "\to part\nf 1 2 3\n", {}, {"o part"}},
      {"vt with one number", "vt 1\n", ObjLoadError::TexcoordParseError, {}},
      {"vt with three numbers", "vt 1 2 3\n", {}, {"unnamed_object"}},
      {"v with a bad second number", "v 1 x 3\n", ObjLoadError::PositionParseError, {}},
      {"v with two numbers", "v 1 2\n", ObjLoadError::PositionParseError, {}},
      {"vn bad", "vn 1 2\n", ObjLoadError::NormalParseError, {}},
      {"hash after the corners", tri + "f 1 2 3 #\n", ObjLoadError::FaceParseError, {}},
      {"four pieces", tri + "f 1/1/1/1 2 3\n", ObjLoadError::FaceParseError, {}},
      {"three pieces and a slash", tri + "f 1/// 2 3\n", {}, {"unnamed_object"}},
      {"corner not an integer", tri + "f 1 2.0 3\n", ObjLoadError::FaceParseError, {}},
      {"usemtl with a tab", tri + "usemtl\tred\n", {}, {"unnamed_object"}},
      {"usemtl without a name", tri + "usemtl\nf 1 2 3\n", {}, {"unnamed_object"}},
      {"mtllib without a path", "mtllib\n", ObjLoadError::MaterialParseError, {}},
      // Names and comments in Latin-1 are read as such; other statements must be UTF-8.
      {"Latin-1 name", tri + "o caf\xe9\nf 1 2 3\n# \xff\n", {}, {"caf\u00e9"}},
      {"not UTF-8", "vt 0 \xe9\n", ObjLoadError::ReadError, {}},
      {"position piece 0", tri + "f 0 2 3\n", ObjLoadError::FaceVertexOutOfBounds, {}},
      {"position one past the last", tri + "f 1 2 4\n", ObjLoadError::FaceVertexOutOfBounds, {}},
      {"relative past the start", tri + "f -4 2 3\n", ObjLoadError::FaceVertexOutOfBounds, {}},
      {"empty f with triangulation", tri + "f\n", ObjLoadError::InvalidPolygon, {}},
      {"texcoord out of bounds", tri + "vt 0 0\nf 1/2 2 3\n", ObjLoadError::FaceTexCoordOutOfBounds, {}},
      {"texcoord index ignored without vt", tri + "f 1/7 2/7 3/7\n", {}, {"unnamed_object"}},
      {"normal out of bounds", tri + "vn 0 0 1\nf 1//2 2 3\n", ObjLoadError::FaceNormalOutOfBounds, {}},
      {"ignored statements, other case", "V 1\ns 1\n#x\nvp 1\n" + tri, {}, {"unnamed_object"}},
      // The UTF-8 byte-order mark is no part of the first statement: the first vertex counts.
      {"BOM before the first vertex", "\xef\xbb\xbf" + tri + "f 1 2 3\n", {}, {"unnamed_object"}},
      {"BOM before a bad vertex", "\xef\xbb\xbfv x\n", ObjLoadError::PositionParseError, {}},
      {"CR LF", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", {}, {"unnamed_object"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = load(c.text);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(name_of(r.error()), name_of(*c.error));
      continue;
    }
    ASSERT_TRUE(r) << name_of(r.error());
    std::vector<std::string> names;
    for (const auto& m : r->models) names.push_back(m.model_name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(ObjLoader, RelativeIndicesAndLines) {
  auto r = load("v 0 0 0\nv 1 0 0\nv 2 0 0\nv 3 0 0\nf -1 -2 -3\nl 1 2\np 1 4\np\nf 1\n");
  ASSERT_TRUE(r);
  const auto& m = r->models.at(0).model_mesh;
  // Fourth, third, second vertex; then the line over the first and second vertex (the second
  // already output 2) as (a, b, b); each point of the "p" statement as (a, a, a), and so the
  // one-corner face; a "p" without points gives nothing.
  EXPECT_EQ(m.positions, (std::vector<double>{3, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 2, 2, 3, 3, 3, 0, 0, 0, 3, 3, 3}));
  EXPECT_TRUE(m.face_sizes.empty());
}

// Vertex and face lines of plain numbers are read without the general word split; any other form
// of those statements goes the general way. A line indented by a tab always goes the general way
// and means the same, so each text must load exactly as its indented copy: the same models,
// vertex counts, error and error lines.
TEST(ObjLoader, PlainLinesReadAsTheGeneralSplit) {
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain", tri + "v 1.5 -2 3e2\nf 1 2 3\nf 1 2 3 4\n"},
      {"blanks of every ASCII kind", "v\t1 \v2\f 3\r\nv 1  2   3 \nv 4 5 6\nf 1\t2 3 \n"},
      {"index zero", tri + "f 0 1 2\n"},
      {"index past the vertices", tri + "f 1 2 4\n"},
      {"nineteen digits", tri + "f 1 2 1000000000000000000\n"},
      {"sign and relative", tri + "f +1 -1 -2\n"},
      {"slashes", tri + "vt 0 0\nf 1/1 2/1 3/1\nf 1//1 2//1 3//1\n"},
      {"more than eight corners", tri + "v 1 1 0\nv 2 2 0\nf 1 2 3 4 5 1 2 3 4\n"},
      {"letters in a corner", tri + "f 1 2 3x\n"},
      {"number cut from its word", "v 1 2 3.1+e2\nv 1 2 3\nv 1 2 3\nf 1 2 3\n"},
      {"two numbers", "v 1 2\n"},
      {"four numbers", "v 1 2 3 4\nv 1 2 3\nv 1 2 3\nf 1 2 3\n"},
      {"colours", "v 1 2 3 0.5 0.5 0.5\nv 1 2 3 1 1 1\nv 1 2 3 0 0 0\nf 1 2 3\n"},
      {"infinities", "v inf -Infinity 1\nv 1 2 3\nv 1 2 3\nf 1 2 3\n"},
      {"no-break space", tri + "f 1\xc2\xa0" "2 3\n"},
      {"face without corners", tri + "f \n"},
      {"keyword with more letters", tri + "vx 1 2 3\nfo 1 2 3\n"},
  };
  for (const auto& [label, text] : cases) {
    std::string indented;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      indented += "\t" + text.substr(at, end - at) + "\n";
      at = end + 1;
    }
    ObjLoadPlace place_plain, place_indented;
    const auto no_library = [](std::string_view) -> LoadResult<MaterialLibrary> {
      return std::unexpected(ObjLoadError::OpenFileFailed);
    };
    MemorySource a(text), b(indented);
    const auto plain = parse_obj_models<double>(a, kReaderOptions, no_library, &place_plain);
    const auto general = parse_obj_models<double>(b, kReaderOptions, no_library, &place_indented);
    ASSERT_EQ(plain.has_value(), general.has_value()) << label;
    if (!plain) {
      EXPECT_EQ(plain.error(), general.error()) << label;
      EXPECT_EQ(place_plain.first_line, place_indented.first_line) << label;
      EXPECT_EQ(place_plain.last_line, place_indented.last_line) << label;
      continue;
    }
    EXPECT_EQ(plain->models, general->models) << label;
    EXPECT_EQ(plain->vertex_statements, general->vertex_statements) << label;
    EXPECT_EQ(plain->first_vertex_line, general->first_vertex_line) << label;
  }
}

// Number forms of OBJ writers, as assimp reads them: a sign, a point without digits after it,
// an exponent of either case and sign; a word that starts with a number and goes on with other
// text ("3.1+e2") gives that number. A word that starts with none still fails the statement.
TEST(ObjLoader, NumberFormsOfWriters) {
  auto r = load("v +1 -2. 3.0\nv 1e+2 2.e-1 -3.1+e2\nv 1E2 2.E1 3.1-e2\nvt .5 1x\nvn 0 0 1e\nf 1/1/1 2/1/1 3/1/1\n");
  ASSERT_TRUE(r);
  const auto& m = r->models.at(0).model_mesh;
  EXPECT_EQ(m.positions, (std::vector<double>{1, -2, 3, 100, 0.2, -3.1, 100, 20, 3.1}));
  EXPECT_EQ(m.texcoords, (std::vector<double>{0.5, 1, 0.5, 1, 0.5, 1}));
  EXPECT_EQ(m.normals, (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1}));
  for (const char* bad : {"v 1 x 3\n", "v 1 2 +\n", "v 1 2 .e1\n", "vt a 1\n", "vn 0 0 -\n"}) {
    ObjLoadPlace place;
    MemorySource src(bad);
    const auto f = parse_obj_models<double>(src, kReaderOptions, [](std::string_view) -> LoadResult<MaterialLibrary> {
      return std::unexpected(ObjLoadError::OpenFileFailed);
    }, &place);
    EXPECT_FALSE(f) << bad;
    EXPECT_EQ(place.first_line, 1u) << bad;
  }
}

/// Hands out its bytes a few at a time, so that reads split characters and lines anywhere.
class TrickleSource final : public ByteSource {
public:
  explicit TrickleSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::size_t> read(std::span<char> buf) override {
    const std::size_t n = std::min({buf.size(), bytes_.size() - at_, std::size_t{1} + (calls_++ % 3)});
    std::copy_n(bytes_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::size_t calls_ = 0;
};

/// UTF-8 text (of characters up to U+10FFFF) as UTF-16 with its byte-order mark.
std::string utf16(std::string_view utf8, bool little) {
  std::string out;
  const auto put = [&](std::uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  };
  put(0xfeff);
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    std::uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    i += len;
    if (cp >= 0x10000) {
      put(0xd800 + ((cp - 0x10000) >> 10));
      put(0xdc00 + ((cp - 0x10000) & 0x3ff));
    } else {
      put(cp);
    }
  }
  return out;
}

// A text with a byte-order mark is read in its encoding, as assimp reads it: UTF-8 without the
// mark (which would else hide the first statement), UTF-16 of either byte order as UTF-8, a
// character beyond the basic plane included, whatever the reads cut. An unpaired surrogate, or a
// last odd byte, is one U+FFFD.
TEST(ObjLoader, ByteOrderMarksAndUtf16) {
  const std::string text = "v 0 0 0\r\nv 1 0 0\nv 0 1 0\no caf\u00e9 \U0001F600\nf 1 2 3\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + text},
      {"UTF-16 little-endian", utf16(text, true)},
      {"UTF-16 big-endian", utf16(text, false)},
  };
  const MaterialLoader none = [](std::string_view) -> LoadResult<MaterialLibrary> {
    return std::unexpected(ObjLoadError::OpenFileFailed);
  };
  for (const auto& [label, bytes] : cases) {
    for (const bool trickle : {false, true}) {
      SCOPED_TRACE(std::string(label) + (trickle ? ", a few bytes a read" : ""));
      MemorySource whole(bytes);
      TrickleSource pieces(bytes);
      auto r = parse_obj_models<double>(trickle ? static_cast<ByteSource&>(pieces) : whole, kReaderOptions, none);
      ASSERT_TRUE(r) << name_of(r.error());
      EXPECT_EQ(r->vertex_statements, 3u);
      ASSERT_EQ(r->models.size(), 1u);
      EXPECT_EQ(r->models[0].model_name, "caf\u00e9 \U0001F600");
      EXPECT_EQ(r->models[0].model_mesh.positions, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    }
  }
  std::string odd = utf16("v 0 0 0\no a", true);
  // A lone high surrogate, then 'b' and one byte more.
  odd += std::string("\x00\xD8", 2) + "b" + std::string("\x00", 1) + "\x41";
  MemorySource src(odd);
  LineReader lines(src);
  EXPECT_EQ(**lines.next(), "v 0 0 0");
  EXPECT_EQ(**lines.next(), "o a\uFFFDb\uFFFD");
  EXPECT_FALSE(*lines.next());
}

// A backslash at the end of a line continues it on the next (as assimp reads it, and with a blank
// in its place): in every statement, after a carriage return too, whatever the reads cut and
// where the reader's 64 KiB chunks end. A comment continued swallows the next line as assimp's
// does; an empty line ends a continuation. Lines are still counted as the file has them.
TEST(ObjLoader, ContinuedLines) {
  const std::string text = "v 0 0 \\\n0\nv 1 \\\r\n0 0\nv 0 1 0\nv 5 5 5\nf 1 \\\n 2 \\\n3\n"
                           "# a note \\\nv 9 9 9\nf 2 \\\n\nf 2 3 4\n";
  const MaterialLoader none = [](std::string_view) -> LoadResult<MaterialLibrary> {
    return std::unexpected(ObjLoadError::OpenFileFailed);
  };
  const auto check = [&](ByteSource& src) {
    auto r = parse_obj_models<double>(src, ObjLoadOptions{true, true, true, true}, none);
    ASSERT_TRUE(r) << name_of(r.error());
    EXPECT_EQ(r->vertex_statements, 4u);
    ASSERT_EQ(r->models.size(), 1u);
    const auto& m = r->models[0].model_mesh;
    EXPECT_EQ(m.positions, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5}));
    // The face "f 2" (its continuation ends at the empty line) is a point, skipped.
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 3}));
  };
  {
    SCOPED_TRACE("in one read");
    MemorySource src(text);
    check(src);
  }
  {
    SCOPED_TRACE("a few bytes a read");
    TrickleSource src(text);
    check(src);
  }
  // The backslash, the carriage return and the line feed on either side of the end of the first
  // chunk (the first 3 bytes are read for a byte-order mark, then 64 KiB).
  constexpr std::size_t kFirstChunkEnd = 3 + (std::size_t{1} << 16);
  const std::string continued = "v 0 0 \\\r\n0\n";
  for (std::size_t before = kFirstChunkEnd - 9; before <= kFirstChunkEnd; ++before) {
    SCOPED_TRACE(before);
    // A comment line that puts `continued` at byte `before`.
    const std::string padded = "#" + std::string(before - 2, 'x') + "\n" + continued + text.substr(text.find("\nv 1") + 1);
    ASSERT_EQ(padded.find(continued), before);
    MemorySource src(padded);
    check(src);
  }

  // The lines a statement spans are the lines of the file, and so are those after it.
  struct Case {
    const char* label;
    std::string text;
    ObjLoadError error;
    std::uint64_t first_line, last_line;
  };
  const std::vector<Case> cases = {
      {"a face over two lines", "v 0 0 0\nf 1 \\\n2 x\n", ObjLoadError::FaceParseError, 2, 3},
      {"a vertex after one over three lines", "v 1 \\\n2 \\\n3\nv x\n", ObjLoadError::PositionParseError, 4, 4},
      {"not UTF-8 on a continuation", "v 0 0 0\nf 1 \\\n2 \xe9\n", ObjLoadError::ReadError, 3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource src(c.text);
    ObjLoadPlace place;
    auto failed = parse_obj_models<double>(src, kReaderOptions, none, &place);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(place.first_line, c.first_line);
    EXPECT_EQ(place.last_line, c.last_line);
  }
  MemorySource src("a \\\nb \\\r\nc\nd\\");
  LineReader lines(src);
  EXPECT_EQ(**lines.next(), "a  b  c");
  EXPECT_EQ(lines.first_line_number(), 1u);
  EXPECT_EQ(lines.line_number(), 3u);
  EXPECT_EQ(**lines.next(), "d ");
  EXPECT_EQ(lines.first_line_number(), 4u);
  EXPECT_FALSE(*lines.next());
  // A material library reads continued lines the same way.
  auto lib = mtl("newmtl a \\\nb\nKd 0.5 \\\n0.25 1\n");
  ASSERT_TRUE(lib) << name_of(lib.error());
  ASSERT_EQ(lib->materials.size(), 1u);
  EXPECT_EQ(lib->materials[0].name, "a  b");
  EXPECT_EQ(lib->materials[0].diffuse, (std::array<float, 3>{0.5f, 0.25f, 1}));
}

TEST(ObjLoader, PolylinesAreSegmentsAndFailuresSayWhere) {
  // "l" over three points: two segments (a, b, b), (b, c, c), never the triangle (a, b, c).
  auto r = load("v 0 0 0\nv 1 0 0\nv 2 0 0\nl 1 2 3\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->models.at(0).model_mesh.indices, (std::vector<std::uint32_t>{0, 1, 1, 1, 2, 2}));
  EXPECT_EQ(r->vertex_statements, 3u);
  EXPECT_EQ(r->first_vertex_line, 1u);
  auto unsplit = load("v 0 0 0\nv 1 0 0\nv 2 0 0\nl 1 2 3\n", ObjLoadOptions{});
  ASSERT_TRUE(unsplit);
  EXPECT_EQ(unsplit->models.at(0).model_mesh.face_sizes, (std::vector<std::uint32_t>{2, 2}));

  struct Case {
    const char* label;
    std::string text;
    ObjLoadError error;
    ObjLoadPlace place;
  };
  const std::vector<Case> cases = {
      {"a bad vertex on line 2", "# x\nv 1 2\n", ObjLoadError::PositionParseError, {2, 2, 0, 0}},
      {"a Latin-1 byte", "v 0 0 0\r\nv 1 2 3 \xe9t\xe9\n", ObjLoadError::ReadError, {2, 2, 9, 0xe9}},
      {"faces past the vertices, cut at the end", "v 0 0 0\nf 1 1 1\ns 1\nf 1 2 9\n", ObjLoadError::FaceVertexOutOfBounds,
       {2, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    MemorySource src(c.text);
    ObjLoadPlace place;
    auto failed = parse_obj_models<double>(
        src, kReaderOptions, [](std::string_view) -> LoadResult<MaterialLibrary> { return std::unexpected(ObjLoadError::OpenFileFailed); },
        &place);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_EQ(place.first_line, c.place.first_line);
    EXPECT_EQ(place.last_line, c.place.last_line);
    EXPECT_EQ(place.bad_byte_column, c.place.bad_byte_column);
    EXPECT_EQ(place.bad_byte, c.place.bad_byte);
  }
}

TEST(ObjLoader, MeshBuildingUnified) {
  const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n";
  struct Case {
    const char* label;
    std::string faces;
    ObjLoadOptions options;
    std::vector<std::uint32_t> indices;
    std::vector<std::uint32_t> face_sizes;
    std::size_t vertices;
    std::vector<double> texcoords;
    std::vector<std::uint32_t> texcoord_vertices;
  };
  const ObjLoadOptions plain{true, false, false, false};
  const std::vector<Case> cases = {
      {"quad triangulated", "f 1 2 3 4\n", kReaderOptions, {0, 1, 2, 0, 2, 3}, {}, 4, {}, {}},
      {"point and line triangulated", "f 1\nf 1 2\n", kReaderOptions, {0, 0, 0, 0, 1, 1}, {}, 2, {}, {}},
      {"pentagon fan", "f 1 2 3 4 1/2\n", kReaderOptions, {0, 1, 2, 0, 2, 3, 0, 3, 4}, {}, 5, {1, 1}, {4}},
      {"triangles only keep no sizes", "f 1 2 3\nf 1 3 4\n", plain, {0, 1, 2, 0, 2, 3}, {}, 4, {}, {}},
      {"a triangle and a quad", "f 1 2 3\nf 1 2 3 4\n", plain, {0, 1, 2, 0, 1, 2, 3}, {3, 4}, 4, {}, {}},
      {"empty polygon without triangulation", "f\n", plain, {}, {0}, 0, {}, {}},
      {"skip points and lines", "f 1\nl 1 2\nf 1 2 3\n", ObjLoadOptions{true, false, true, true}, {0, 1, 2}, {}, 3, {}, {}},
      {"same position, other texcoords", "f 1/1/1 2/1/1 1/2/1\n", kReaderOptions, {0, 1, 2}, {}, 3,
       {0, 0, 0, 0, 1, 1}, {0, 1, 2}},
      {"same corner twice", "f 1/1 2/1 1/1\n", kReaderOptions, {0, 1, 0}, {}, 2, {0, 0, 0, 0}, {0, 1}},
      {"texcoords on some corners", "f 1/1 2 3/2\n", kReaderOptions, {0, 1, 2}, {}, 3, {0, 0, 1, 1}, {0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = load(quad + c.faces, c.options);
    ASSERT_TRUE(r) << name_of(r.error());
    const auto& m = r->models.at(0).model_mesh;
    EXPECT_EQ(m.indices, c.indices);
    EXPECT_EQ(m.face_sizes, c.face_sizes);
    EXPECT_EQ(m.positions.size(), 3 * c.vertices);
    EXPECT_EQ(m.texcoords, c.texcoords);
    EXPECT_EQ(m.texcoord_vertices, c.texcoord_vertices);
  }
}

// A wall of 10 x 10 with a slot of 2 x 5 from its top, front and back (as trimesh's wallhole.obj
// has two such faces of 11 corners): each face covers 90 units, where the fan from the first
// corner covered 120. Convex faces keep their fan (the table above).
TEST(ObjLoader, ConcaveFacesCoverThemselvesAlone) {
  std::string text;
  const double corners[11][2] = {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 5}, {4, 5}, {4, 10}, {0, 10}, {0, 5}, {0, 2}};
  for (const auto& c : corners) text += "v " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " 0\n";
  for (const auto& c : corners) text += "v " + std::to_string(c[0]) + " 0.5 " + std::to_string(c[1]) + "\n";
  text += "f 1 2 3 4 5 6 7 8 9 10 11\nf 22 21 20 19 18 17 16 15 14 13 12\n";
  auto r = load(text);
  ASSERT_TRUE(r) << name_of(r.error());
  const auto& m = r->models.at(0).model_mesh;
  ASSERT_EQ(m.indices.size() % 3, 0u);
  double area[2] = {0, 0};
  for (std::size_t t = 0; t < m.indices.size(); t += 3) {
    const double* a = &m.positions[3 * m.indices[t]];
    const double* b = &m.positions[3 * m.indices[t + 1]];
    const double* c = &m.positions[3 * m.indices[t + 2]];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    EXPECT_GT(std::hypot(n[0], n[1], n[2]), 0) << "triangle " << t / 3 << " has no area";
    // Each triangle turns as its face does: the front (z = 0) faces +z, the back (y = 0.5, its
    // corners in the other order) faces +y.
    if (a[2] == 0 && b[2] == 0 && c[2] == 0) {
      EXPECT_GT(n[2], 0);
      area[0] += std::hypot(n[0], n[1], n[2]) / 2;
    } else {
      EXPECT_GT(n[1], 0);
      area[1] += std::hypot(n[0], n[1], n[2]) / 2;
    }
  }
  EXPECT_DOUBLE_EQ(area[0], 90);
  EXPECT_DOUBLE_EQ(area[1], 90);
}

TEST(ObjLoader, MeshBuildingSeparate) {
  const ObjLoadOptions separate{false, false, false, false};
  auto r = load("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvt 1 0\nvt 0 1\nf 1/2 2 3/3\nf 2/1 1 3\n", separate);
  ASSERT_TRUE(r);
  const auto& m = r->models.at(0).model_mesh;
  EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 0, 2}));
  EXPECT_EQ(m.positions.size(), 9u);
  // 2 -> 0; none repeats 0; 3 -> 1; then 1 -> 2, none repeats, none repeats.
  EXPECT_EQ(m.texcoord_indices, (std::vector<std::uint32_t>{0, 0, 1, 2, 2, 2}));
  EXPECT_EQ(m.texcoords, (std::vector<double>{1, 0, 0, 1, 0.5, 0.5}));
  // A first corner without texcoord takes the file's first one, shared with a later "1".
  auto first = load("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nvt 1 0\nf 1 2/2 3/1\n", separate);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->models[0].model_mesh.texcoord_indices, (std::vector<std::uint32_t>{0, 1, 0}));
  EXPECT_EQ(first->models[0].model_mesh.texcoords, (std::vector<double>{0.5, 0.5, 1, 0}));
}

TEST(ObjLoader, VertexColours) {
  // One coloured vertex colours every vertex.
  auto one = load("v 0 0 0 1 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->models[0].model_mesh.vertex_colors, (std::vector<float>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
  // Four numbers after the position give no colour.
  auto four = load("v 0 0 0 1 0 0 x\nv 0 0 0 1\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->models[0].model_mesh.vertex_colors.size(), 9u);
  // Colours on only some vertices: the geometry stays, the colours are left out with a warning
  // in the log (nothing on standard output). Two of five coloured and a face on the fifth, with
  // either index layout; a coloured vertex after an uncoloured one.
  const ObjLoadOptions layouts[] = {kReaderOptions, ObjLoadOptions{}};
  for (const std::string text : {"v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nf 1 2 5\n",
                                 "v 0 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n"}) {
    for (const auto& layout : layouts) {
      SCOPED_TRACE(text);
      ::testing::internal::CaptureStdout();
      auto some = load(text, layout);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
      ASSERT_TRUE(some) << name_of(some.error());
      EXPECT_EQ(some->models[0].model_mesh.positions.size(), 9u);
      EXPECT_TRUE(some->models[0].model_mesh.vertex_colors.empty());
    }
  }
}

TEST(ObjLoader, MaterialsCutModels) {
  std::vector<std::string> asked;
  const auto loader = [&](std::string_view path) -> LoadResult<MaterialLibrary> {
    asked.emplace_back(path);
    if (path == "missing.mtl") return std::unexpected(ObjLoadError::OpenFileFailed);
    MaterialLibrary lib;
    for (std::string n : {"red", "blue", path == "b.mtl" ? "red" : "green"}) {
      lib.material_by_name[n] = lib.materials.size();
      Material m;
      m.name = n;
      lib.materials.push_back(std::move(m));
    }
    return lib;
  };
  const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
  auto r = load("mtllib missing.mtl\nmtllib a.mtl\nmtllib b.mtl\n" + tri +
                    "o x\nf 1 2 3\nusemtl red\nf 1 2 3\nusemtl red\nf 1 2 3\nusemtl nope\nf 1 2 3\n  usemtl blue\nf 1 2 3\n",
                kReaderOptions, loader);
  ASSERT_TRUE(r);
  EXPECT_EQ(asked, (std::vector<std::string>{"missing.mtl", "a.mtl", "b.mtl"}));
  ASSERT_TRUE(r->materials);
  EXPECT_EQ(r->materials->size(), 6u);
  std::vector<std::optional<std::size_t>> mats;
  std::vector<std::size_t> faces;
  for (const auto& m : r->models) {
    EXPECT_EQ(m.model_name, "x");
    mats.push_back(m.model_mesh.material_index);
    faces.push_back(m.model_mesh.indices.size() / 3);
  }
  // No material; "red" of the later library (position 5) twice; "nope" none; the indented line
  // names "usemtl blue", found nowhere: still none, no cut.
  EXPECT_EQ(mats, (std::vector<std::optional<std::size_t>>{std::nullopt, 5, std::nullopt}));
  EXPECT_EQ(faces, (std::vector<std::size_t>{1, 2, 2}));
  // Every library failing leaves its error as the material outcome; the models still load.
  auto failed = load("mtllib missing.mtl\n" + tri + "f 1 2 3\n", kReaderOptions, loader);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->materials);
  EXPECT_EQ(failed->materials.error(), ObjLoadError::OpenFileFailed);
  EXPECT_EQ(failed->models.size(), 1u);
}

TEST(MtlLoader, Statements) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<ObjLoadError> error;
  };
  const std::vector<Case> failing = {
      {"Ns without value", "newmtl a\nNs\n", ObjLoadError::MaterialParseError},
      {"second Kd value not a number", "newmtl a\nKd 1 x\n", ObjLoadError::MaterialParseError},
      {"decimal comma", "newmtl a\nd 0,5\n", ObjLoadError::MaterialParseError},
      {"illum 256", "newmtl a\nillum 256\n", ObjLoadError::MaterialParseError},
      {"illum -1", "newmtl a\nillum -1\n", ObjLoadError::MaterialParseError},
      {"illum 2.0", "newmtl a\nillum 2.0\n", ObjLoadError::MaterialParseError},
      {"map_Kd empty", "newmtl a\nmap_Kd   \n", ObjLoadError::MaterialParseError},
      {"bad value before the first newmtl", "Kd x\nnewmtl a\n", ObjLoadError::MaterialParseError},
      {"not UTF-8", "newmtl a\nKd 1 \xff\n", ObjLoadError::ReadError},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.label);
    auto r = mtl(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *c.error);
  }
  auto r = mtl("\xef\xbb\xbfKd 1 1 1\n# note\n\n  newmtl   two  words \r\nKd 0.5\nKd\nKs 1 2 3 4\nd 0.5 x\n"
               "illum +2\nmap_Kd -s 1 1 1 tex file.png\n#comment value\nKD 1\nMap_Kd a\nTf 1\nTf 2\nKa 1e40\nNi nan\n"
               "newmtl b\nnewmtl two  words\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->materials.size(), 3u);
  const Material& m = r->materials[0];
  EXPECT_EQ(m.name, "two  words");
  EXPECT_EQ(m.diffuse, (std::array<float, 3>{0.5f, 0, 0}));
  EXPECT_EQ(m.specular, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(m.dissolve, 0.5f);
  EXPECT_EQ(m.illumination_model, std::optional<std::uint8_t>(2));
  EXPECT_EQ(m.diffuse_texture, "-s 1 1 1 tex file.png");
  EXPECT_TRUE(std::isinf(m.ambient[0]));
  EXPECT_TRUE(std::isnan(m.optical_density));
  EXPECT_EQ(m.other_statements.at("#comment"), "value");
  EXPECT_EQ(m.other_statements.at("KD"), "1");
  EXPECT_EQ(m.other_statements.at("Map_Kd"), "a");
  EXPECT_EQ(m.other_statements.at("Tf"), "2");
  EXPECT_EQ(r->material_by_name.at("two  words"), 2u);
  EXPECT_EQ(r->material_by_name.at("b"), 1u);
  EXPECT_EQ(r->material_by_name.size(), 2u);
  // A Latin-1 name is read as such (an OBJ's Latin-1 usemtl finds it); a material without a name
  // is left out, the others kept.
  auto latin1 = mtl("newmtl Terraind\xe6k\nKd 1 1 1\nnewmtl\nKd 0 0 0\nnewmtl a\nmap_Kd caf\xe9.png\n");
  ASSERT_TRUE(latin1) << name_of(latin1.error());
  ASSERT_EQ(latin1->materials.size(), 2u);
  EXPECT_EQ(latin1->material_by_name.at("Terraind\u00e6k"), 0u);
  EXPECT_EQ(latin1->materials[1].diffuse_texture, "caf\u00e9.png");
  // The UTF-8 byte-order mark is no part of the first statement.
  auto marked = mtl("\xef\xbb\xbfnewmtl kept\nKd 1 1 1\n");
  ASSERT_TRUE(marked);
  ASSERT_EQ(marked->materials.size(), 1u);
  EXPECT_EQ(marked->materials[0].name, "kept");
  auto empty = mtl("\n# a\n   \n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->materials.empty());
}

TEST(LoaderText, NumbersAndWhiteSpace) {
  EXPECT_EQ(parse_real<double>("+1.5e2"), 150.0);
  EXPECT_EQ(parse_real<double>(".5"), 0.5);
  EXPECT_EQ(parse_real<double>("5."), 5.0);
  EXPECT_FALSE(parse_real<double>("."));
  EXPECT_FALSE(parse_real<double>("0x10"));
  EXPECT_FALSE(parse_real<double>("+-1"));
  EXPECT_FALSE(parse_real<double>("nan(1)"));
  EXPECT_EQ(parse_real<float>("1e-60"), 0.0f);
  // Past the type's range: an infinity of the sign; below it: zero, however the text says it
  // (an exponent, or a long run of zeros after the point, or before an exponent).
  const std::string zeros(400, '0');
  const std::pair<std::string, double> edges[] = {
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", std::numeric_limits<double>::infinity()},
      {"-1" + zeros, -std::numeric_limits<double>::infinity()},
      {"1" + zeros + "e-100", 1e300},
      {"0." + zeros + "1", 0.0},
      {"-0." + zeros + "1", -0.0},
      {"0." + zeros + "1e+50", 0.0},
      {"0.0001e-320", 0.0},
      {"1" + zeros + "e-800", 0.0},
      {zeros + "7", 7.0},
  };
  for (const auto& [text, want] : edges) EXPECT_EQ(parse_real<double>(text), want) << text.substr(0, 30);
  EXPECT_TRUE(std::signbit(*parse_real<double>("-0." + zeros + "1")));
  EXPECT_EQ(parse_real<float>("3.4028234663852886e38"), std::numeric_limits<float>::max());
  EXPECT_EQ(parse_real<float>("3.5e38"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(parse_real<float>("0." + std::string(50, '0') + "1"), 0.0f);
  EXPECT_TRUE(std::isinf(*parse_real<double>("-Infinity")));
  // The forms of some Windows programs: infinities and NaNs, not the digits before the "#".
  const std::pair<std::string_view, double> windows[] = {
      {"1.#INF", HUGE_VAL}, {"-1.#INF", -HUGE_VAL}, {"1.#INF00", HUGE_VAL}, {"+1.#inf", HUGE_VAL},
      {"1.#IND", NAN},      {"-1.#IND00", NAN},     {"1.#QNAN", NAN},       {"1.#SNAN0", NAN}};
  for (const auto& [text, want] : windows) {
    const auto v = parse_real<float>(text);
    ASSERT_TRUE(v) << text;
    if (std::isnan(want)) EXPECT_TRUE(std::isnan(*v)) << text;
    else EXPECT_EQ(*v, static_cast<float>(want)) << text;
  }
  for (std::string_view text : {"1.#", "1#INF", "1.#INFX", "1.#IN", ".#INF", "1.#INF0x"})
    EXPECT_FALSE(parse_real<double>(text)) << text;
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(parse_i64("9223372036854775808"));
  EXPECT_FALSE(parse_i64("+-1"));
  EXPECT_FALSE(parse_i64("-"));
  Words w("a\u3000b\u00a0c\u2009 d\u200be");
  std::vector<std::string_view> got;
  while (auto x = w.next()) got.push_back(*x);
  EXPECT_EQ(got, (std::vector<std::string_view>{"a", "b", "c", "d\u200be"}));
}

} // namespace
} // namespace polyload
