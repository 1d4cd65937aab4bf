// The Surpac reader over hand-written string and DTM files: what each file gives, the failures
// with their messages, and the same geometry from the input directory, the file cache and the
// upload streams.

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/surpac/reader.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "support/text_files.hpp"
#include "support/warnings.hpp"

namespace kyr_parsers::surpac {
namespace {

using kyr_geometry::Point;
using test_support::TextFiles;

// Four points in two strings, numbered 1 and 2. A data line holds its string number, y, x and z,
// so "1, 100.0, 200.0, 5.0, crest" must come out as {200, 100, 5}. Lines led by 0 give no point:
// the second line is the axis line, the later ones close a string or end the file. The description
// BENDING holds the letters END and must not be taken for the end record.
const char* const kPit =
    "pit,12-Jan-20,,ssi\n"
    "0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\n"
    "1, 100.0, 200.0, 5.0, crest\n"
    "1, 101.0, 201.0, 6.0\n"
    "0, 0.000, 0.000, 0.000,\n"
    "2, 110.0, 210.0, 7.5\n"
    "2, 111.0, 211.0, 8.5, BENDING\n"
    "0, 0.000, 0.000, 0.000, END\n";

// Fixtures shared by several tests, so a changed line moves the line numbers and point counts that
// Failures spells out. A triangle line holds its id, three point numbers counted from 1 and, where
// saved, three neighbours. crlf.str ends without a line break, and the byte E9 in latin1.str is no
// valid UTF-8.
TextFiles pit_files() {
  return TextFiles({
      {"pit.str", kPit},
      {"pit.dtm", "pit.str,\nOBJECT, 1\nTRISOLATION, 1, neighbours=yes\n1, 1, 2, 3, 0, 2, 0\n2, 2, 3, 1, 1, 0, 0\nEND\n"},
      {"crlf.str", "h,a,b,c\r\n0,0,0,0,0,0,0\r\n3,1,2,3\r\n3,4,5,6"},
      {"two.dtm", "first.str,\n1, 1, 2, 3, 0, 0, 0\nsub\\second.str,\n"},
      {"sub/second.str", "h,a,b,c\n0,0,0,0,0,0,0\n1,1,1,1\n1,2,2,2\n1,3,3,3\n"},
      {"norefs.dtm", "1, 1, 2, 3, 0, 0, 0\n"},
      {"zero.dtm", "pit.str\n1, 0, 1, 2, 0, 0, 0\n"},
      {"beyond.dtm", "pit.str\n1, 1, 2, 3, 0, 0, 0\n2, 1, 2, 5, 0, 0, 0\n"},
      {"missing.dtm", "gone.str\n"},
      {"noneighbours.dtm", "pit.str,\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\nOBJECT, 1,\n"
                           "TRISOLATION, 1, neighbours=no, validated=true, closed=no\n1, 1, 2, 3\n2, 4, 3, 2,\nEND\n"},
      {"short.dtm", "pit.str,\nOBJECT, 1\n1, 1, 2\n2, 2, 3\nEND\n"},
      {"empty.dtm", "pit.str,\nOBJECT, 1\nEND\n"},
      {"latin1.str", "h,a,b,c\n1,1,1,1,caf\xe9\n"},
      {"latin1.dtm", "latin1.str\n"},
  });
}

// Unwraps the single part that the reader puts into a SubdividedGeometry. The returned reference
// points into g, so the parse result must outlive it; the tests keep that result in a named
// variable.
const kyr_geometry::BufferedGeometry& only_part(const kyr_geometry::BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  EXPECT_NE(whole, nullptr);
  EXPECT_EQ(whole->parts.size(), 1u);
  return whole->parts.at(0);
}

TEST(SurpacReader, StringFileGivesPointsOfDataLinesInFileOrder) {
  const TextFiles files = pit_files();
  const SurpacParser parser;
  // Both sources must give the same points: the directory reads from disk, the cache from bytes in
  // memory.
  for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
    auto g = parse_file_in_memory(parser, source, "pit.str");
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(g->common().name, "pit.str");
    const auto* points = only_part(*g).get_if<kyr_geometry::PointSet>();
    ASSERT_NE(points, nullptr);
    // Four points from eight lines, in file order across both strings, with fields 2 and 3 swapped
    // into y and x. The string numbers 1 and 2 leave no trace in the set.
    EXPECT_EQ(points->points, (std::vector<Point>{{200, 100, 5}, {201, 101, 6}, {210, 110, 7.5}, {211, 111, 8.5}}));
  }
  auto crlf = parse_file_in_memory(parser, files.source(), "crlf.str");
  ASSERT_TRUE(crlf) << crlf.error().full();
  // "3,4,5,6" becomes {5, 4, 6}. It is the last line and has no line break, so the reader must
  // also take a line that the end of the file closes, and must drop the carriage return from the
  // others.
  EXPECT_EQ(only_part(*crlf).get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{2, 1, 3}, {5, 4, 6}}));
}

TEST(SurpacReader, DtmGivesTrianglesOverTheNamedStringFile) {
  const TextFiles files = pit_files();
  const SurpacParser parser;
  for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
    auto g = parse_file_in_memory(parser, source, "pit.dtm");
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(g->common().name, "pit.dtm");
    const auto* tin = only_part(*g).get_if<kyr_geometry::TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    // The mesh takes every point of the string file, also the fourth, which neither triangle uses.
    // The points are not compacted, so point numbers map straight to indices.
    EXPECT_EQ(tin->points, (std::vector<Point>{{200, 100, 5}, {201, 101, 6}, {210, 110, 7.5}, {211, 111, 8.5}}));
    ASSERT_EQ(tin->primitives.size(), 2u);
    // Point numbers start at 1 in the file and at 0 in the mesh: "1, 1, 2, 3, 0, 2, 0" drops its
    // id and its three neighbours and gives {0, 1, 2}.
    EXPECT_EQ(tin->primitives[0].vertices, (std::array<std::uint64_t, 3>{0, 1, 2}));
    // The corners keep the order of the line: 2, 3, 1 becomes {1, 2, 0}, neither sorted nor
    // rotated, which would hide a change of winding.
    EXPECT_EQ(tin->primitives[1].vertices, (std::array<std::uint64_t, 3>{1, 2, 0}));

    // The last reference wins; a "\" in it separates directories.
    auto two = parse_file_in_memory(parser, source, "two.dtm");
    ASSERT_TRUE(two) << two.error().full();
    // two.dtm names first.str, which is not among the fixtures, and then sub\second.str below its
    // triangle line. Three points show that the later name was used and that the earlier one need
    // not exist.
    EXPECT_EQ(only_part(*two).get_if<kyr_geometry::TriangleMesh>()->points.size(), 3u);

    // Triangles saved without neighbours (neighbours=no) are the triangles of their points.
    auto bare = parse_file_in_memory(parser, source, "noneighbours.dtm");
    ASSERT_TRUE(bare) << bare.error().full();
    const auto* bare_tin = only_part(*bare).get_if<kyr_geometry::TriangleMesh>();
    ASSERT_EQ(bare_tin->primitives.size(), 2u);
    EXPECT_EQ(bare_tin->primitives[0].vertices, (std::array<std::uint64_t, 3>{0, 1, 2}));
    // "2, 4, 3, 2," ends in a comma after its third point number. The empty field behind it must
    // not count as a neighbour or spoil the line.
    EXPECT_EQ(bare_tin->primitives[1].vertices, (std::array<std::uint64_t, 3>{3, 2, 1}));
    EXPECT_EQ(bare_tin->points.size(), 4u);
  }
}

// Every refusal names the file, and the line where one is at fault; a fault in the string file
// that a DTM names is placed in the string file.
TEST(SurpacReader, Failures) {
  const TextFiles files = pit_files();
  const SurpacParser parser;
  // The extension is matched by case, and ".str" alone is a name without an extension. The DTM
  // rows separate a bad reference, a point number below 1, one above the count (5 of 4 points),
  // triangle lines that do not read, and no triangle lines at all. Both latin1 rows expect the
  // same text, since the fault lies in latin1.str either way.
  const std::pair<const char*, const char*> cases[] = {
      {"pit.STR", "Unknown file type pit.STR"},
      {"pit.Dtm", "Unknown file type pit.Dtm"},
      {".str", "Unknown file type .str"},
      {"norefs.dtm", "Defective str file reference in dtm file (norefs.dtm)"},
      {"zero.dtm", "Triangle on line 2 of zero.dtm names point 0; point numbers start at 1"},
      {"beyond.dtm", "Triangle on line 3 of beyond.dtm names point 5, but the string file pit.str holds 4 points"},
      {"latin1.str", "stream did not contain valid UTF-8 (line 2 of latin1.str)"},
      {"latin1.dtm", "stream did not contain valid UTF-8 (line 2 of latin1.str)"},
      {"short.dtm", "The DTM file short.dtm holds no triangle: its 2 triangle lines could not be read (each needs its "
                    "id and three point numbers)"},
      {"empty.dtm", "The DTM file empty.dtm holds no triangle"},
  };
  for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
    for (const auto& [name, message] : cases) {
      SCOPED_TRACE(name);
      auto g = parse_file_in_memory(parser, source, name);
      ASSERT_FALSE(g);
      // The whole message is compared, so a change of wording in the reader has to be made here
      // too.
      EXPECT_EQ(g.error().display(), message);
    }
    EXPECT_FALSE(parse_file_in_memory(parser, source, "missing.dtm")) << "a string file missing from the source";
  }
}

TEST(SurpacReader, HeaderFromThePathAlone) {
  // parse_header gets a path and no source, so neither the directory nor the file has to exist.
  // The name is the last component of the path, and the extension alone decides the feature type.
  auto str = parse_header("some/dir/absent.str");
  ASSERT_TRUE(str) << str.error().full();
  ASSERT_EQ(str->size(), 1u);
  EXPECT_EQ(str->at(0).name, "absent.str");
  EXPECT_EQ(str->at(0).feature_type, FeatureGeometryType::PointSet);
  auto dtm = parse_header("pit.dtm");
  ASSERT_TRUE(dtm);
  EXPECT_EQ(dtm->at(0).feature_type, FeatureGeometryType::Tin);
  // The path is checked for a usable file name first: "dir/" has none and the byte FF is no valid
  // UTF-8, so both give the filename message. A good name with a wrong extension gets as far as
  // the file type message.
  const std::pair<const char*, const char*> failures[] = {
      {"x/pit.STR", "Unknown file type pit.STR"},
      {"dir/", "Defective filename in parse_header()"},
      {"a/\xff.str", "Defective filename in parse_header()"},
  };
  for (const auto& [path, message] : failures) {
    auto h = parse_header(path);
    ASSERT_FALSE(h) << path;
    EXPECT_EQ(h.error().display(), message);
  }
}

// The listing reads a string file's first two lines as the reading does, so that a second line
// that is no axis line (its point left out) is told before the upload, in the reading's words;
// for a DTM, of the string file its header names. Unknown lines further on are found by the
// reading alone.
TEST(SurpacReader, TheHeaderListingTellsASecondLineThatIsNoAxisLine) {
  // In noaxis.str a point line stands where the axis line belongs. It is left out, and the three
  // points after it still cover the numbers 1, 2 and 3 of the triangle in noaxis.dtm, so that file
  // reads with a warning instead of failing.
  const TextFiles files({
      {"pit.str", kPit},
      {"noaxis.str", "h,a,b,c\n1,1,1,1\n1,2,2,2\n1,3,3,3\n1,4,4,4\n"},
      {"noaxis.dtm", "noaxis.str,\n1, 1, 2, 3, 0, 0, 0\n"},
      {"body.str", "h,a,b,c\n0,0,0,0,0,0,0\n1,1,1,1\n40000,2,2,2\n1,3,3,3\n"},
  });
  const std::string axis = "line 2: Encountered unknown line line=1,1,1,1";
  const std::string body = "line 4: Encountered unknown line line=40000,2,2,2";
  struct Case {
    const char* file;
    std::vector<std::string> listed, read;
  };
  const Case cases[] = {
      {"pit.str", {}, {}},
      {"noaxis.str", {axis}, {axis}},
      {"noaxis.dtm", {axis}, {axis}},
      {"body.str", {}, {body}},
  };
  // The run has to return void, because a failing ASSERT inside it returns from the lambda alone;
  // the comparison of the collected warnings around it still takes place.
  const auto warnings = [](const std::function<void()>& run) {
    return test_support::warnings(run, "kyr_parsers::surpac=warn");
  };
  // The listing names its geometry by the file's path: it lists files of a directory.
  const FileSource source = files.source();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(warnings([&] {
                auto headers = read_file_headers(FileFormat::SURPAC, source, c.file, HeaderRequest{});
                ASSERT_TRUE(headers) << headers.error().full();
                EXPECT_EQ(headers->size(), 1u);
              }),
              c.listed);
    EXPECT_EQ(warnings([&] { ASSERT_TRUE(parse_file_in_memory(SurpacParser(), source, c.file)); }), c.read);
  }
}

// Every form of a point's descriptions, of the end record and of a triangle line, generated: the
// points stand where the format puts them (x field 3, y field 2, z field 4), every point line is
// a point whatever its descriptions hold, the end record ends nothing early and every triangle
// line of its id and three points is a triangle, with or without its neighbours.
TEST(SurpacReader, EveryFormOfDescriptionsEndRecordAndTriangleReadsWhereTheFormatPutsIt) {
  // The descriptions try what could mislead a reader: none at all, empty fields, END as a word of
  // its own, END within other words, and a number in front of END.
  const std::vector<std::string> descriptions = {"",          ",crest",    ", BENDING", ",END OF PIT",
                                                 ", a,, b,",  ", END",     " , ENDING", ",0.5,END"};
  const std::vector<std::string> ends = {"0, 0.000, 0.000, 0.000, END", "0,0,0,0,END,", "0, 0.000, 0.000, 0.000,  END  "};
  // The placeholders take the id and three point numbers. The forms differ in neighbours, blanks
  // and a trailing comma; with three end records they make twelve pairs of files.
  const std::vector<std::string> triangles = {"{}, {}, {}, {}, 0, 0, 0", "{}, {}, {}, {}", "{},{},{},{},",
                                              " {} , {} , {} , {} , 2, 0, 1,"};
  for (const std::string& end : ends) {
    std::string str = "pit,12-Jan-20,,ssi\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\n";
    std::vector<Point> want;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
      // The three coordinates lie in separate ranges, so a swapped field shows. For i = 1 the line
      // holds y 1001.25, x 4999.5 and z -3, all exact in binary, which lets the points be compared
      // for equality.
      const double y = 1000.25 + static_cast<double>(i), x = 5000.5 - static_cast<double>(i), z = -3.0 * static_cast<double>(i);
      str += fmt::format("{}, {}, {}, {}{}\n", 1 + i % 2, y, x, z, descriptions[i]);
      want.push_back({x, y, z});
      // A separator follows the points at i = 2 and i = 5. It must not use up a point number, or
      // every later triangle would shift.
      if (i % 3 == 2) str += "0, 0.000, 0.000, 0.000,\n";
    }
    str += end + "\n";
    for (const std::string& form : triangles) {
      SCOPED_TRACE(::testing::Message() << "end '" << end << "', triangle '" << form << "'");
      std::string dtm = "pit.str,\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\nOBJECT, 1,\nTRISOLATION, 1, neighbours=no\n";
      std::vector<std::array<std::uint64_t, 3>> want_triangles;
      // Adding 2 on the left avoids an unsigned subtraction that would wrap for fewer than two
      // points. Eight points give six triangles; t = 0 writes the numbers 1, 2, 3 and expects {0,
      // 1, 2}.
      for (std::uint64_t t = 0; t + 2 < want.size(); ++t) {
        // The form is chosen at run time, so fmt::runtime is needed to get past fmt's compile-time
        // check of format strings.
        dtm += fmt::format(fmt::runtime(form), t + 1, t + 1, t + 2, t + 3) + "\n";
        want_triangles.push_back({t, t + 1, t + 2});
      }
      dtm += "END\n";
      const TextFiles files({{"pit.str", str}, {"pit.dtm", dtm}});
      std::vector<std::string> told;
      told = test_support::warnings([&] {
        auto points = parse_file_in_memory(SurpacParser(), files.source(), "pit.str");
        ASSERT_TRUE(points) << points.error().full();
        EXPECT_EQ(only_part(*points).get_if<kyr_geometry::PointSet>()->points, want);
        auto tin = parse_file_in_memory(SurpacParser(), files.source(), "pit.dtm");
        ASSERT_TRUE(tin) << tin.error().full();
        const auto* mesh = only_part(*tin).get_if<kyr_geometry::TriangleMesh>();
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->points, want);
        std::vector<std::array<std::uint64_t, 3>> got;
        for (const auto& p : mesh->primitives) got.push_back(p.vertices);
        EXPECT_EQ(got, want_triangles);
      }, "kyr_parsers::surpac=warn");
      // Right geometry is not enough: a form that reads but draws a warning fails here.
      EXPECT_EQ(told, std::vector<std::string>{});
    }
  }
}

// A line that leads with a point or triangle number but does not read is told, with its line,
// never dropped without a word.
TEST(SurpacReader, UnreadablePointAndTriangleLinesAreTold) {
  const TextFiles files({
      {"pit.str", kPit},
      {"pit.dtm", "pit.str,\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\nOBJECT, 1\n1, 1, 2, 3\nEND\n"},
      {"bad.str", "h,a,b,c\n0,0,0,0,0,0,0\n1,1,1,1\n1,north,2,3\n1,3,3,3\n"},
      {"bad.dtm", "pit.str,\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\nOBJECT, 1\n1, 1, 2, 3\n2, 1, 2\nEND\n"},
  });
  // The parse must succeed as well, so an unreadable line costs itself and not the file.
  const auto told = [&](const char* file) {
    return test_support::warnings([&] { ASSERT_TRUE(parse_file_in_memory(SurpacParser(), files.source(), file)); },
                                  "kyr_parsers::surpac=warn");
  };
  EXPECT_EQ(told("bad.str"), std::vector<std::string>{"line 4 of bad.str: a point line needs its y, x and z as numbers; "
                                                      "the line is left out: 1,north,2,3"});
  // "2, 1, 2" has an id and two point numbers. Triangle 1 remains, so the file still reads;
  // short.dtm, where no triangle is left, is refused in Failures.
  EXPECT_EQ(told("bad.dtm"), std::vector<std::string>{"line 5 of bad.dtm: a triangle line needs its id and three point "
                                                      "numbers; the line is left out: 2, 1, 2"});
  EXPECT_EQ(told("pit.dtm"), std::vector<std::string>{});
}

TEST(SurpacReader, RegisteredForItsExtensions) {
  auto parser = make_file_parser(FileFormat::SURPAC, {});
  ASSERT_TRUE(parser) << parser.error().full();
  const TextFiles files = pit_files();
  // The first star opens the result, the second the pointer to the parser that it holds.
  EXPECT_TRUE(parse_file_in_memory(**parser, files.source(), "pit.dtm"));
}

// S goes unused in the fixture; it makes gtest run the suite once for each stream type, which the
// test reaches as TypeParam.
template <typename S>
class SurpacUploadTest : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<kyr_network::sending_geometry::CreateStream,
                                        kyr_network::sending_geometry::UpdateStream>;
TYPED_TEST_SUITE(SurpacUploadTest, FeatureStreams);

TYPED_TEST(SurpacUploadTest, DownloadEqualsMemoryFromDirectoryAndCache) {
  const SurpacParser parser;
  const TextFiles files = pit_files();
  for (const char* name : {"pit.str", "pit.dtm"}) {
    SCOPED_TRACE(name);
    // The fixture itself is passed on as the upload side. Two files from two sources make four
    // comparisons for each stream type.
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, parser, files.source(), name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, parser, files.cache(), name);
  }
}

} // namespace
} // namespace kyr_parsers::surpac
