// The DXF writer: point groups, whole files byte for byte, handles and layers across the
// geometries of one archive, refusals, and ogrinfo reading the entities.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_testing/checkers.hpp"
#include "kyr_writers/dxf/dxf_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "support/arriving_source.hpp"
#include "support/geometries.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::dxf {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::Point;

// An absent file comes back as a marker naming it, not as a null dereference, so a wrong file name
// shows up in the failed comparison.
std::string text_of(const MemoryWriter& w, std::string_view name) {
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing " + std::string(name) + ">";
}

// Each call builds a new writer, so handles start again at 1 in every file. The target is not
// finished here; tests that write to disk must call finish() themselves before reading.
Status write(OutputTarget& target, BufferedGeometry g) {
  DxfGeometryWriter writer;
  kg::InMemorySource source(std::move(g));
  return writer.write_file(target, source);
}

// Segments hold pairs of indices into pts, and their order matters: it decides how the writer
// joins them into polylines.
BufferedGeometry line(std::string name, std::vector<Point> pts, std::vector<kg::Segment> segments) {
  kg::LineMesh m;
  m.common.name = std::move(name);
  m.points = std::move(pts);
  m.primitives = std::move(segments);
  return BufferedGeometry::multi_line(std::move(m));
}

using testing_support::tin;
using testing_support::points;
using testing_support::collection;

// The search resumes one character after each hit, so overlapping matches would count too. The
// search text must not be empty, since that would match at every position.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(DxfWriterTest, PointGroups) {
  struct Case {
    Point p;
    std::uint64_t corner;
    std::string text;
  };
  // The tens digit of a group code picks the axis and the units digit the corner: corner 2 gives
  // 12, 22 and 32 for x, y and z. Numbers are spelled out without an exponent, negative zero keeps
  // its sign, and a whole value has no decimal point.
  const std::vector<Case> cases = {
      {{1, 2, 3}, 0, "  10\n1\n  20\n2\n  30\n3\n"},
      {{0.1, -0.0, 1e21}, 2, "  12\n0.1\n  22\n-0\n  32\n1000000000000000000000\n"},
      {{1e-7, -2.5, std::numeric_limits<double>::quiet_NaN()}, 3, "  13\n0.0000001\n  23\n-2.5\n  33\nNaN\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    dxf_write_point(out, c.p, c.corner);
    EXPECT_EQ(out, c.text);
  }
  const std::vector<Point> pts{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}};
  // Corners come back in index order, unsorted: {4, 0, 7} gives x values 4, 0, 7. With eight
  // points, 7 is the last valid index and 8 the first one refused.
  auto v = dxf_primitive_vertices({4, 0, 7}, pts);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)[0].x, 4);
  EXPECT_EQ((*v)[1].x, 0);
  EXPECT_EQ((*v)[2].x, 7);
  EXPECT_FALSE(dxf_primitive_vertices({0, 1, 8}, pts));
}

TEST(DxfWriterTest, LineFileByteForByte) {
  MemoryWriter target;
  // Segments 0-1 and 1-2 share point 1, so they become one polyline with three vertices instead of
  // four. The handles run through the whole entity: 1 for the POLYLINE, 2 to 4 for the vertices, 5
  // for SEQEND. The polyline carries layer L, while its vertices stay on layer 0.
  ASSERT_TRUE(write(target, line("L", {{1, 0.1, -2.5}, {2, 0, 0}, {3, 0, 0}}, {{{0, 1}}, {{1, 2}}})));
  const std::string vertex_tail = "  70\n0\n  50\n0.0\n";
  const std::string expected = std::string("  0\nSECTION\n  2\nENTITIES\n") +
                               "  0\nPOLYLINE\n  5\n1\n  8\nL\n  66\n1\n  10\n0\n  20\n0\n  30\n0\n" +
                               "  0\nVERTEX\n  5\n2\n  8\n0\n  10\n1\n  20\n0.1\n  30\n-2.5\n" + vertex_tail +
                               "  0\nVERTEX\n  5\n3\n  8\n0\n  10\n2\n  20\n0\n  30\n0\n" + vertex_tail +
                               "  0\nVERTEX\n  5\n4\n  8\n0\n  10\n3\n  20\n0\n  30\n0\n" + vertex_tail +
                               "  0\nSEQEND\n  5\n5\n" + "  0\nENDSEC\n  0\nEOF";
  EXPECT_EQ(text_of(target, "L.dxf"), expected);

  MemoryWriter split;
  // Segment 3-4 does not start where 1-2 ended, so a second polyline begins: 3 + 2 = 5 vertices,
  // and one SEQEND for each polyline.
  ASSERT_TRUE(write(split, line("S", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},
                                {{{0, 1}}, {{1, 2}}, {{3, 4}}})));
  const std::string s = text_of(split, "S.dxf");
  EXPECT_EQ(count(s, "POLYLINE"), 2u);
  EXPECT_EQ(count(s, "VERTEX"), 5u);
  EXPECT_EQ(count(s, "SEQEND"), 2u);
}

TEST(DxfWriterTest, CollectionLayersAndHandlesRunOn) {
  MemoryWriter target;
  // The collection's name becomes the file name, and each part's name becomes its layer. Spaces,
  // slashes and non-ASCII letters turn into underscores, one per character: the two UTF-8 bytes of
  // the u-umlaut give a single underscore.
  ASSERT_TRUE(write(target, collection("Model", {tin("Top", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}}),
                                                 points("Wells 2", {{5, 5, 5}}),
                                                 points("Müller/Profil A", {{6, 6, 6}})})));
  EXPECT_EQ(target.written_files(), (std::vector<fs::path>{"Model.dxf"}));
  const std::string s = text_of(target, "Model.dxf");
  // A triangle fills a four-corner 3DFACE, so groups 13, 23 and 33 hold the same values as 12, 22
  // and 32.
  const std::string face = "  0\n3DFACE\n  5\n1\n  8\nTop\n100\nAcDbEntity\n100\nAcDbFace\n"
                           "  10\n0\n  20\n0\n  30\n0\n  11\n1\n  21\n0\n  31\n0\n"
                           "  12\n0\n  22\n1\n  32\n0\n  13\n0\n  23\n1\n  33\n0\n";
  // The face takes handle 1 and the two points 2 and 3. One counter serves all parts, because
  // handles must be unique within a file.
  EXPECT_NE(s.find(face), std::string::npos) << s;
  EXPECT_NE(s.find("  0\nPOINT\n  5\n2\n  8\nWells_2\n  10\n5\n"), std::string::npos) << s;
  EXPECT_NE(s.find("  0\nPOINT\n  5\n3\n  8\nM_ller_Profil_A\n"), std::string::npos) << s;
  EXPECT_LT(s.find("3DFACE"), s.find("POINT"));
  // The file ends right after EOF, with no closing newline.
  EXPECT_EQ(s.back(), 'F');

  // Empty geometries give the head followed by the tail.
  kg::SubdividedGeometry no_parts;
  no_parts.common.name = "E";
  // Iterating by value matters: elements of an initializer list are const, so only the copy can be
  // moved from.
  for (auto g : {points("E", {}), line("E", {}, {}), tin("E", {}, {}), BufferedGeometry::profile(no_parts)}) {
    MemoryWriter empty;
    ASSERT_TRUE(write(empty, std::move(g)));
    EXPECT_EQ(text_of(empty, "E.dxf"), "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF");
  }
}

TEST(DxfWriterTest, Refusals) {
  kg::RegularGrid vox;
  vox.common.name = "V";
  MemoryWriter target;
  // The refusal comes after the file was opened and its head written, so the target still holds a
  // head without a tail.
  auto r = write(target, BufferedGeometry::voxet(vox));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "DXF writer only supports points, multilines, and tins.");
  EXPECT_EQ(text_of(target, "V.dxf"), "  0\nSECTION\n  2\nENTITIES\n");

  MemoryWriter bad;
  // Three points make index 3 one past the end. The face is rejected before any of its text
  // reaches the file.
  auto past = write(bad, tin("T", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 3}}}));
  ASSERT_FALSE(past);
  EXPECT_EQ(text_of(bad, "T.dxf").find("3DFACE"), std::string::npos);

  MemoryWriter none;
  // Unlike a profile without parts, an empty collection is an error, raised before any file is
  // opened.
  auto empty = write(none, collection("C", {}));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(none.written_files().empty());

  // Adding to and finishing an archive that was never begun both fail with the same message.
  DxfArchive fresh;
  MemoryWriter t2;
  auto add = fresh.add_to_archive(t2, points("P", {{1, 2, 3}}));
  ASSERT_FALSE(add);
  EXPECT_EQ(add.error().display(), "DXF Writer needs to be initialise first!");
  auto fin = fresh.finish_archive(t2);
  ASSERT_FALSE(fin);
  EXPECT_EQ(fin.error().display(), "DXF Writer needs to be initialise first!");
}

TEST(DxfWriterTest, IncrementalWriterContinuesHandles) {
  auto inc = make_incremental_writer(writer_registry(), writer_options::DXF{});
  ASSERT_TRUE(inc);
  MemoryWriter target;
  ASSERT_TRUE((*inc)->begin_output(target, "Archive"));
  ASSERT_TRUE((*inc)->write_geometry(target, points("A", {{1, 1, 1}, {2, 2, 2}})));
  ASSERT_TRUE((*inc)->write_geometry(target, points("B", {{3, 3, 3}})));
  // The handle shown is the last one given out: A's two points took 1 and 2, B's point took 3.
  EXPECT_EQ((*inc)->debug_text(), "DXFWriter { current_handle: 3, archive_name: Some(\"Archive\") }");
  ASSERT_TRUE((*inc)->finish_output(target));
  const std::string s = text_of(target, "Archive.dxf");
  EXPECT_NE(s.find("  5\n3\n  8\nB\n"), std::string::npos) << s;
  // ENDSEC does not contain the searched word, so a count of 1 means both geometries share one
  // section head.
  EXPECT_EQ(count(s, "SECTION"), 1u);
  EXPECT_EQ(s.substr(s.size() - 3), "EOF");
}

TEST(DxfWriterTest, ArrivingPointSetGivesTheSameFile) {
  kg::PointSet ps;
  ps.common.name = "Wells 2";
  for (int i = 0; i < 5000; ++i) ps.points.push_back({i * 0.5, -i * 0.25, 1e-3 * i});
  MemoryWriter in_memory;
  ASSERT_TRUE(write(in_memory, BufferedGeometry::point_set(ps)));
  MemoryWriter arriving;
  testing_support::ArrivingSource source(BufferedGeometry::point_set(ps));
  ASSERT_TRUE(DxfGeometryWriter().write_file(arriving, source));
  // The file name keeps its space; only the layer name is rewritten. Comparing lengths first puts
  // a short message ahead of the dump of both long texts.
  EXPECT_EQ(text_of(arriving, "Wells 2.dxf").size(), text_of(in_memory, "Wells 2.dxf").size());
  EXPECT_EQ(text_of(arriving, "Wells 2.dxf"), text_of(in_memory, "Wells 2.dxf"));
}

// ogrinfo and ezdxf read each entity back at the written coordinates: the corners of every face
// (the fourth corner repeats the third), every vertex of each polyline with its height, every point.
TEST(DxfWriterTest, ReadersFindTheWrittenCoordinates) {
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  // Heights differ between the points, so a swapped corner or a lost z value changes the expected
  // text. The second face starts at point 1, which also pins the corner order.
  ASSERT_TRUE(write(target, collection("Heights", {tin("Top", {{2, 0, 10}, {1, 0, 11}, {0, 1, 12.25}, {1, 1, -13}},
                                                       {{{0, 1, 2}}, {{1, 3, 2}}}),
                                                   line("Fault", {{0, 0, 1}, {1, 1, 2}, {2, 1, 3}, {7, 7, -7}, {8, 8, -8}},
                                                        {{{0, 1}}, {{1, 2}}, {{3, 4}}}),
                                                   points("Wells", {{5, 6, -100.5}})})));
  // ogrinfo opens the file by path, so the output has to be finished first.
  ASSERT_TRUE(target.finish());
  const auto run = kyr_testing::run_program("ogrinfo", {"-ro", "-al", "-q", (dir.path() / "Heights.dxf").string()});
  ASSERT_TRUE(run.ok()) << run.output;
  std::vector<std::string> geometries;
  std::istringstream out(run.output);
  // ogrinfo indents its geometry lines. Leading spaces are stripped, blank lines skipped, and only
  // lines starting with a geometry type kept, in file order.
  for (std::string l; std::getline(out, l);) {
    const auto first = l.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    const auto text = l.substr(first);
    if (text.starts_with("POINT") || text.starts_with("LINESTRING") || text.starts_with("POLYGON")) geometries.push_back(text);
  }
  // ogrinfo closes each ring with its first corner and drops the repeated fourth one, so a
  // triangle shows four positions.
  EXPECT_EQ(geometries, (std::vector<std::string>{"POLYGON Z ((2 0 10,1 0 11,0 1 12.25,2 0 10))",
                                                  "POLYGON Z ((1 0 11,1 1 -13,0 1 12.25,1 0 11))",
                                                  "LINESTRING Z (0 0 1,1 1 2,2 1 3)", "LINESTRING Z (7 7 -7,8 8 -8)",
                                                  "POINT Z (5 6 -100.5)"}))
      << run.output;
  // Indexing a face from 0 to 3 exposes the repeated corner that the ogrinfo polygons hide.
  const auto script = "import ezdxf, sys\n"
                      "for e in ezdxf.readfile(sys.argv[1]).modelspace():\n"
                      "    if e.dxftype() == 'POLYLINE':\n"
                      "        print('POLYLINE', [tuple(v.dxf.location) for v in e.vertices])\n"
                      "    elif e.dxftype() == '3DFACE':\n"
                      "        print('3DFACE', [tuple(e[i]) for i in range(4)])\n"
                      "    else:\n"
                      "        print(e.dxftype(), tuple(e.dxf.location))\n";
  const auto dxf = kyr_testing::run_program("/usr/bin/python3", {"-c", script, (dir.path() / "Heights.dxf").string()});
  ASSERT_TRUE(dxf.ok()) << dxf.output;
  EXPECT_EQ(dxf.output, "3DFACE [(2.0, 0.0, 10.0), (1.0, 0.0, 11.0), (0.0, 1.0, 12.25), (0.0, 1.0, 12.25)]\n"
                        "3DFACE [(1.0, 0.0, 11.0), (1.0, 1.0, -13.0), (0.0, 1.0, 12.25), (0.0, 1.0, 12.25)]\n"
                        "POLYLINE [(0.0, 0.0, 1.0), (1.0, 1.0, 2.0), (2.0, 1.0, 3.0)]\n"
                        "POLYLINE [(7.0, 7.0, -7.0), (8.0, 8.0, -8.0)]\n"
                        "POINT (5.0, 6.0, -100.5)\n");
}

TEST(DxfWriterTest, OgrinfoReadsTheEntities) {
  testing_support::TempDir dir;
  FileWriter target(dir.path());
  ASSERT_TRUE(write(target, collection("Model", {tin("Top", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}},
                                                     {{{0, 1, 2}}, {{1, 3, 2}}}),
                                                 line("Fault", {{0, 0, 0}, {1, 1, 0}, {2, 1, 0}}, {{{0, 1}}, {{1, 2}}}),
                                                 points("Wells 2", {{5, 5, 5}, {6, 6, 6}})})));
  ASSERT_TRUE(target.finish());
  const auto run = kyr_testing::run_program("ogrinfo", {"-ro", "-al", (dir.path() / "Model.dxf").string()});
  ASSERT_TRUE(run.ok()) << run.output;
  // Two faces, one polyline and two points make 5; vertices and SEQEND are not features of their
  // own.
  EXPECT_NE(run.output.find("Feature Count: 5"), std::string::npos) << run.output;
  EXPECT_EQ(count(run.output, "Layer (String) = Top"), 2u) << run.output;
  EXPECT_EQ(count(run.output, "Layer (String) = Wells_2"), 2u) << run.output;
  EXPECT_NE(run.output.find("LINESTRING Z (0 0 0,1 1 0,2 1 0)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("POINT Z (6 6 6)"), std::string::npos) << run.output;
  // ezdxf reads and audits the same entities, each with its own handle and its layer.
  const auto dxf = kyr_testing::run_checker(kyr_testing::Checker::Ezdxf, dir.path() / "Model.dxf");
  ASSERT_TRUE(dxf.ok()) << dxf.output;
  // The leading space and the newline tie the match to a whole layer name at the end of a line.
  EXPECT_EQ(count(dxf.output, " Top\n"), 2u) << dxf.output;
  EXPECT_EQ(count(dxf.output, " Fault\n"), 1u) << dxf.output;
  EXPECT_EQ(count(dxf.output, " Wells_2\n"), 2u) << dxf.output;
  std::set<std::string> handles;
  std::istringstream lines(dxf.output);
  // Splitting on whitespace into three words works because the written layer names contain no
  // spaces. The set drops duplicates, so five entries prove five distinct handles.
  for (std::string type, handle, layer; lines >> type >> handle >> layer;) handles.insert(handle);
  EXPECT_EQ(handles.size(), 5u) << dxf.output;
}

} // namespace
} // namespace kyr_writers::dxf
