// The picked-horizon reader: the triangles of small grids of picks, the line grammar and its
// messages, the header with its SRS side file, and the same geometry through the upload sinks of
// both streams from a directory and from the file cache, downloaded back from the stand-in.

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/picked_segy_horizons/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "kyr_testing/sink_equivalence.hpp"
#include "kyr_testing/upload_equivalence.hpp"

namespace kyr_parsers::picked_segy_horizons {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::Point;
using Triangle = std::array<std::uint64_t, 3>;

// Holds one file under its name. The text is copied by its length, byte for byte, so the cases
// with broken UTF-8 or a byte-order mark reach the reader unchanged.
ParserFileCache cache_of(std::string_view name, std::string_view text) {
  return ParserFileCache{{std::string(name), std::vector<std::uint8_t>(text.begin(), text.end())}};
}

// The mesh reduced to plain lists, so that points and index triples can be compared directly, in
// order, with the expected values of a case.
struct Tin {
  std::vector<Point> points;
  std::vector<Triangle> triangles;
};

/// Reads a picks text from the cache; the one TIN part of the collection.
Result<Tin> read_tin(std::string_view text, std::string_view name = "picks.txt") {
  // A parse error goes back to the caller as it is, so a test can print the reader's own message.
  KYR_TRY(auto g, parse_file_in_memory(PickedSEGYHorizonsParser(), cache_of(name, text), name));
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  // Input without any cell has to pass here too: the cases with comments only or an empty file
  // expect one part with an empty mesh, not a collection without parts.
  if (whole == nullptr || whole->parts.size() != 1) return kyr_helper::fail_message("not one part");
  // These are EXPECT checks because gtest's ASSERT macros return without a value and so do not
  // compile in a function that returns a Result. A mismatch marks the test as failed, and the mesh
  // is still handed back.
  EXPECT_EQ(whole->common.name, name);
  EXPECT_TRUE(whole->common.temporal_z_axis);
  EXPECT_TRUE(whole->common.properties.empty());
  EXPECT_TRUE(whole->common.attributes.empty());
  const auto* mesh = whole->parts[0].get_if<kyr_geometry::TriangleMesh>();
  if (mesh == nullptr) return kyr_helper::fail_message("the part is no TIN");
  Tin tin{mesh->points, {}};
  for (const auto& t : mesh->primitives) tin.triangles.push_back({t.vertices[0], t.vertices[1], t.vertices[2]});
  return tin;
}

// The unit cell (0,0), (0,1), (1,0), (1,1) seen from each corner: both diagonal splits, twice.
const std::vector<Triangle> kUnitCell = {{0, 1, 2}, {1, 3, 2}, {1, 3, 0}, {3, 2, 0},
                                         {2, 0, 3}, {0, 1, 3}, {3, 2, 1}, {2, 0, 1}};

// Points are expected in vertex order, which follows the keys (il, xl) and not the lines. In the
// shuffled case the first line, 11 1 0.5 with key (1, 1), becomes vertex 3, while the second, with
// key (0, 0), becomes vertex 0. That is why one triangle list serves every case with a full cell.
TEST(PickedHorizons, TrianglesOfSmallGrids) {
  const double nan = std::nan("");
  struct Case {
    const char* label;
    std::string text;
    std::vector<Point> points;
    std::vector<Triangle> triangles;
  };
  // A pick that belongs to no full cell leaves no vertex: three picks give an empty mesh, and the
  // stray pick at (3, 3) is missing from the four expected points. With a repeated key the whole
  // later pick counts, so (1, 1) ends at 7 8 9 and not at 1 1 9.
  const std::vector<Case> cases = {
      {"unit cell in shuffled line order",
       "# x y t il xl\n11 1 0.5 1 1\n0 0 0.1 0 0\n10 0 0.3 1 0\n1 1 0.2 0 1\n",
       {{0, 0, 0.1}, {1, 1, 0.2}, {10, 0, 0.3}, {11, 1, 0.5}},
       kUnitCell},
      {"three picks make no cell", "0 0 0 0 0\n0 1 0 0 1\n1 0 0 1 0\n", {}, {}},
      {"comments only", "#a\n#\n", {}, {}},
      {"empty file", "", {}, {}},
      {"a later pick of the same key wins; extra tokens are ignored; tabs and CR LF",
       "0\t0 0 0 0 extra tokens\r\n0 1 0 0 1\r\n1 0 0 1 0\r\n1 1 9 1 1\r\n7 8 9 1 1 x y\r\n",
       {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {7, 8, 9}},
       kUnitCell},
      {"negative indices, signs and a stray pick",
       "5 5 5 -1 -1\n5 6 5 -1 +0\n6 5 5 0 -1\n6 6 5 0 0\n9 9 9 3 3\n",
       {{5, 5, 5}, {5, 6, 5}, {6, 5, 5}, {6, 6, 5}},
       kUnitCell},
      {"Unicode white space between tokens and NaN and -inf as times",
       "0\u00a00\u3000NaN 0 0\n0 1 -inf 0 1\n1 0 1e0 1 0\n1 1 .5 1 1",
       {{0, 0, nan}, {0, 1, -INFINITY}, {1, 0, 1}, {1, 1, 0.5}},
       kUnitCell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto tin = read_tin(c.text);
    ASSERT_TRUE(tin) << tin.error().full();
    // Stops the test on a different count, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(tin->points.size(), c.points.size());
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_EQ(tin->points[i].x, c.points[i].x) << i;
      EXPECT_EQ(tin->points[i].y, c.points[i].y) << i;
      // NaN is unequal even to itself, so an expected NaN needs its own check; the infinite time
      // compares normally.
      if (std::isnan(c.points[i].z)) {
        EXPECT_TRUE(std::isnan(tin->points[i].z)) << i;
      } else {
        EXPECT_EQ(tin->points[i].z, c.points[i].z) << i;
      }
    }
    EXPECT_EQ(tin->triangles, c.triangles);
  }
}

// The count of sixteen comes from the corners: each of the two cells is seen from its four
// corners, and each view gives two triangles, 2 * 4 * 2. The two middle picks touch both cells and
// so give four triangles each, the outer four give two each.
TEST(PickedHorizons, TwoCellsShareTheirEdgeVertices) {
  // A 2 x 3 block of picks: two cells, six vertices numbered by first use, sixteen triangles.
  auto tin = read_tin("0 0 0 0 0\n0 1 0 0 1\n0 2 0 0 2\n1 0 0 1 0\n1 1 0 1 1\n1 2 0 1 2\n");
  ASSERT_TRUE(tin);
  EXPECT_EQ(tin->points.size(), 6u);
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(tin->triangles.size(), 16u);
  // From (0,0): only the cell towards (1,1), corners (0,0) (0,1) (1,0) (1,1) become 0..3.
  EXPECT_EQ(tin->triangles[0], (Triangle{0, 1, 2}));
  // The other half of the same view: corners a, b, c, d give the triangles a b c and b d c, which
  // meet in the edge from b to c, here 1 to 2.
  EXPECT_EQ(tin->triangles[1], (Triangle{1, 3, 2}));
  // From (0,1): first the cell towards (1,2), whose new corners (0,2) and (1,2) become 4 and 5.
  EXPECT_EQ(tin->triangles[2], (Triangle{1, 4, 3}));
  // Here the corners are 1, 4, 3, 5 in that order. Vertices 1 and 3 keep the numbers they got from
  // the first cell, which is why the block has six vertices and not eight.
  EXPECT_EQ(tin->triangles[3], (Triangle{4, 5, 3}));
}

// A line that does not read is refused with its message, the file and the line's number.
TEST(PickedHorizons, BadLinesFailWithTheirMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A blank line is an error even at the end of the file, while the line end of the last line
  // starts no further line. Only a # as the very first byte makes a comment, so an indented one,
  // or one after a byte-order mark, is read as a number and refused. Comment lines still have to
  // be valid UTF-8. The two range cases lie one beyond the largest and the smallest 64-bit
  // integer.
  const std::vector<Case> cases = {
      {"0 0 0 0 0\n\n1 1 1 1 1\n", "Expect another segment (p.txt, line 2)"},
      {"0 0 0 0 0\n\n", "Expect another segment (p.txt, line 2)"},
      {"0 0 0 0 0\n   \t\n", "Expect another segment (p.txt, line 2)"},
      {"1 2 3 4\n", "Expect another segment (p.txt, line 1)"},
      {"  # indented comment\n", "invalid float literal (p.txt, line 1)"},
      {"\xef\xbb\xbf# comment after a byte-order mark\n", "invalid float literal (p.txt, line 1)"},
      {"1,5 2 3 4 5\n", "invalid float literal (p.txt, line 1)"},
      {"1 2 . 4 5\n", "invalid float literal (p.txt, line 1)"},
      {"1 2 1e 4 5\n", "invalid float literal (p.txt, line 1)"},
      {"1 2 0x10 4 5\n", "invalid float literal (p.txt, line 1)"},
      {"1 2 3 12.0 5\n", "invalid digit found in string (p.txt, line 1)"},
      {"1 2 3 - 5\n", "invalid digit found in string (p.txt, line 1)"},
      {"1 2 3 4 +\n", "invalid digit found in string (p.txt, line 1)"},
      {"1 2 3 9223372036854775808 5\n", "number too large to fit in target type (p.txt, line 1)"},
      {"1 2 3 4 -9223372036854775809\n", "number too small to fit in target type (p.txt, line 1)"},
      {"1 2 3 4 5\n\xff\xfe\n", "stream did not contain valid UTF-8 (p.txt, line 2)"},
      {"#\xc3\n", "stream did not contain valid UTF-8 (p.txt, line 1)"},
      // Lines count from 1 over comment lines and CRLF line ends, the last one without a line end.
      {"# c\r\n1 2 3 4 5\r\n1 2 x 4 5", "invalid float literal (p.txt, line 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Nothing reaches the sink when a line fails: the geometry begins after the last line.
    kyr_parsers::testing::RecordingSink sink;
    auto r = PickedSEGYHorizonsParser().parse_file(cache_of("p.txt", c.text), "p.txt", sink);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_TRUE(sink.calls().empty());
  }
}

// Calls the line parser directly, so the results carry no file name or line number. The point
// lists its indices first although the line has them last: +1.5 -2 3e2 +12 -7 becomes 12, -7, 1.5,
// -2, 300.
TEST(PickedHorizons, LineGrammar) {
  using Parsed = std::variant<CommentLine, PickedHorizonPoint>;
  struct Case {
    std::string line;
    Parsed want;
  };
  // Both ends of the 64-bit range are accepted as indices. Floats outside the range of a double
  // are no error: 1e400 becomes infinity and 1e-400 becomes zero.
  const std::vector<Case> cases = {
      {"#", CommentLine{}},
      {"#1 2 3 4 5", CommentLine{}},
      {"+1.5 -2 3e2 +12 -7", PickedHorizonPoint{12, -7, 1.5, -2, 300}},
      {"1. 2E-1 Infinity 9223372036854775807 -9223372036854775808",
       PickedHorizonPoint{INT64_MAX, INT64_MIN, 1, 0.2, INFINITY}},
      {"1e400 1e-400 -0 0 0", PickedHorizonPoint{0, 0, INFINITY, 0, -0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_picked_horizon_line(c.line);
    ASSERT_TRUE(r) << r.error().full();
    // Compares the variants, so a comment taken for a pick, or a pick for a comment, fails as well
    // as a wrong number.
    EXPECT_EQ(*r, c.want);
  }
}

// gtest builds a new fixture object for each test, so each starts with its own directory and sees
// no files of another.
class PickedHorizonFiles : public ::testing::Test {
protected:
  kyr_testing::TempDir dir{"picked-horizons"};
  FileSource source() const { return InputDirectory{dir.path()}; }
};

TEST_F(PickedHorizonFiles, DirectoryAndCacheReadAlike) {
  const std::string text = "0 0 1 0 0\n0 1 2 0 1\n1 0 3 1 0\n1 1 4 1 1\n";
  kyr_testing::write_file(dir / "h.txt", text);
  auto from_dir = parse_file_in_memory(PickedSEGYHorizonsParser(), source(), "h.txt");
  auto from_cache = parse_file_in_memory(PickedSEGYHorizonsParser(), cache_of("h.txt", text), "h.txt");
  ASSERT_TRUE(from_dir && from_cache);
  EXPECT_EQ(*from_dir, *from_cache);
  // A name that the cache does not hold is an error, unlike an empty file, which reads as an empty
  // mesh.
  auto missing = parse_file_in_memory(PickedSEGYHorizonsParser(), cache_of("h.txt", text), "other.txt");
  EXPECT_FALSE(missing);
}

// A side file that is absent, has no usable pair of tags or holds text GDAL cannot read leaves the
// header without an SRS and is no error. Bytes that are not UTF-8, and a code that contradicts the
// system, make the whole header fail.
TEST_F(PickedHorizonFiles, HeaderWithAndWithoutSrs) {
  kyr_testing::write_file(dir / "h.txt", "0 0 0 0 0\n");
  const std::string wgs84 =
      R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
      R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]])";
  // A full projected system without any AUTHORITY entry, so it must come out with PROJ.4 text but
  // no EPSG code.
  const std::string local_utm =
      R"(PROJCS["local",GEOGCS["g",DATUM["d",SPHEROID["s",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
      R"(UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],)"
      R"(PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
      R"(PARAMETER["false_northing",0],UNIT["metre",1]])";
  struct Case {
    const char* label;
    std::optional<std::string> side; // content of h.txt.crsmeta.xml; none: no side file
    bool has_srs;
    // Stays empty both when there is no SRS and when the SRS has no code; has_srs tells the two
    // apart.
    std::optional<std::int32_t> epsg;
    std::string proj4_part;
  };
  const std::vector<Case> cases = {
      {"no side file", std::nullopt, false, std::nullopt, ""},
      {"an EPSG system", "<x><WKT>" + wgs84 + "</WKT></x>", true, 4326, "+proj=longlat"},
      {"no authority code", "<WKT>" + local_utm + "</WKT><WKT>ignored</WKT>", true, std::nullopt, "+units=m"},
      {"no closing tag", "<WKT>" + wgs84, false, std::nullopt, ""},
      {"closing tag before the opening one", "</WKT><WKT>" + wgs84, false, std::nullopt, ""},
      {"text GDAL does not read", "<WKT>not a system</WKT>", false, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears what the previous case wrote, so that a case without a side file finds none wherever
    // it stands in the list. Removing a file that does not exist is no error.
    std::filesystem::remove(dir / "h.txt.crsmeta.xml");
    if (c.side) kyr_testing::write_file(dir / "h.txt.crsmeta.xml", *c.side);
    auto headers = parse_header(source(), "h.txt");
    ASSERT_TRUE(headers) << headers.error().full();
    ASSERT_EQ(headers->size(), 1u);
    const auto& h = headers->front();
    EXPECT_EQ(h.name, "h.txt");
    EXPECT_TRUE(h.properties.empty());
    EXPECT_EQ(h.start, -1);
    EXPECT_EQ(h.end, -1);
    EXPECT_FALSE(h.color);
    EXPECT_EQ(h.temporal_z_axis, true);
    EXPECT_EQ(h.feature_type, FeatureGeometryType::Tin);
    // Has to stop on a mismatch: the checks below run only if an SRS is there, so a missing one
    // would otherwise skip them.
    ASSERT_EQ(h.srs.has_value(), c.has_srs);
    if (h.srs) {
      EXPECT_EQ(h.srs->epsg, c.epsg);
      ASSERT_TRUE(h.srs->proj4);
      EXPECT_NE(h.srs->proj4->find(c.proj4_part), std::string::npos) << *h.srs->proj4;
    }
  }
  // The error names the side file rather than h.txt, and unlike the errors of the picks it has no
  // line number.
  kyr_testing::write_file(dir / "h.txt.crsmeta.xml", "<WKT>\xff</WKT>");
  auto bad_side = parse_header(source(), "h.txt");
  ASSERT_FALSE(bad_side);
  EXPECT_EQ(bad_side.error().display(), "stream did not contain valid UTF-8 (h.txt.crsmeta.xml)");
  // A geographic system that claims the code of a geocentric one: PROJ would read a null pointer
  // when asked for its PROJ.4 text.
  kyr_testing::write_file(dir / "h.txt.crsmeta.xml",
                          R"(<WKT>GEOGCS["own",DATUM["own",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
                          R"(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4978"]]</WKT>)");
  auto hostile = parse_header(source(), "h.txt");
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().display(), "The spatial reference \"own\" is a geographic CRS but claims the code EPSG:4978, "
                                       "which names a geocentric CRS (h.txt.crsmeta.xml)");
  kyr_testing::write_file(dir / "gone.txt.crsmeta.xml", "<WKT>" + wgs84 + "</WKT>");
  EXPECT_FALSE(parse_header(source(), "gone.txt")) << "no input file, whatever the side file";
}

// Through the upload sinks of both streams into the stand-in and back over the download.
template <typename S>
class PickedHorizonUpload : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<upload_test::sg::CreateStream, upload_test::sg::UpdateStream>;
// Each test of the suite runs once for each stream type. The fixture makes no use of S itself; the
// test passes the type on to the helpers as TypeParam.
TYPED_TEST_SUITE(PickedHorizonUpload, FeatureStreams);

TYPED_TEST(PickedHorizonUpload, DirectoryAndCacheUploadWhatMemoryHolds) {
  // A 70 x 70 block of picks with holes: several messages of points and triangles.
  std::string text = "# x y t il xl\n";
  // i is the inline index and sets y, j is the crossline index and sets x. The remainder test
  // drops 214 of the 4900 picks, among them (0, 0), which leaves 4686. Each hole takes away the
  // cells around it, so the vertex numbers do not simply follow the grid.
  for (int i = 0; i < 70; ++i)
    for (int j = 0; j < 70; ++j)
      if ((i * 7 + j * 3) % 23 != 0) text += fmt::format("{} {} {} {} {}\n", 25.0 * j, 12.5 * i, 0.001 * (i + j), i, j);
  kyr_testing::TempDir dir("picked-upload");
  kyr_testing::write_file(dir / "grid.txt", text);
  const FileSource sources[] = {InputDirectory{dir.path()}, cache_of("grid.txt", text)};
  for (const auto& source : sources) {
    // The index tells which alternative the source variant holds, so a failure names the input it
    // came from.
    SCOPED_TRACE(source.index() == 0 ? "directory" : "file cache");
    kyr_parsers::testing::expect_upload_carries_what_memory_holds<TypeParam>(*this, PickedSEGYHorizonsParser(),
                                                                             source, "grid.txt");
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, PickedSEGYHorizonsParser(), source,
                                                                   "grid.txt");
  }
}

} // namespace
} // namespace kyr_parsers::picked_segy_horizons
