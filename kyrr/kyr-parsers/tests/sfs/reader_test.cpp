// The SFS reader: the geometry text table, record assembly into parts, property files, chunked
// reading and the end checks.

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <fstream>
#include <filesystem>
#include <optional>
#include <sstream>
#include <cstdlib>
#include <algorithm>

#include <fmt/format.h>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_testing/keeping_sink.hpp"
#include "support/sfs_fixtures.hpp"

namespace kyr_parsers::sfs {
namespace {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;
using kyr_parsers::testing::parts_of;
using kyr_parsers::testing::read_sfs_text;
using kyr_parsers::testing::TempDir;

std::string error_of(std::string text, bool plus = false, std::optional<std::string> props = {}) {
  auto r = read_sfs_text(std::move(text), plus, std::move(props));
  if (r) return "<no error>";
  return r.error().display();
}

struct TextCase {
  std::string_view text;
  bool plus;
  std::string_view error; // empty: read without error
};

TEST(SfsGeometryTextTest, Table) {
  const std::string_view kNoPoint3 = "neither 3D point nor EMPTY found in Linestring/SinglePoint (m.SFS, line 1)";
  const std::string_view kLoop =
      "parsing error - infinite loop catch (buffer has not consumed any bytes for too long) (m.SFS, line 1)";
  const TextCase cases[] = {
      {"multipoint z ((1 2 3), (4 5 6))", false, ""},
      {"multipoint ((1 2), (4 5))", false, ""},
      {"multilinestring z ((0 0 0, 1 0 0,\n  2 0 0))", false, ""},
      {"multilinestring z ((0 0 0, 1 0 0\n))", false, kNoPoint3},
      {"multilinestring z ((0 0 0, 1 0 0 ))", false, ""},
      {"multilinestring z ((0 0 0,   1 0 0))", false, ""},
      {"multilinestring z ((0 0 0, 1  0 0))", false, kNoPoint3},
      {"multilinestring z ((0 0 0) (1 0 0))", false, kLoop},
      {"multilinestring z ((0 0 0, 1 0 0),,(1 0 0, 2 0 0))", false, ""},
      {"multilinestring z ((0 0 0, 1 0 0, 2 0 infinity))", false,
       "A point has a coordinate that is not a finite number (m.SFS, line 1)"},
      {"linestring z  (0 0 0)", false, "wrong file format (after check_geometry) (m.SFS, line 1)"},
      {"LINESTRING z (0 0 0)", false, "early End of Buffer or wrong fileformat (m.SFS, line 1)"},
      {"trianglenet z ((0 0 0, 1 0 0, 0 1 0), 0 1 2)", true, ""},
      {"trianglenet z ((0 0 0, 1 0 0, 0 1 0), 0 1 2)", false, "Trianglenet/Tetrahedronnet only supported in SFSP (m.SFS, line 1)"},
      {"trianglenet ((0 0, 1 0, 0 1), 0 1 2)", true, "2D not implemented for this type (m.SFSP, line 1)"},
      {"trianglenet z ((0 0 0, 1 0 0, 0 1 0))", true, "incomplete or missing index (m.SFSP, line 1)"},
      {"tetrahedronnet z ((0 0 0, 1 0 0, 0 1 0, 0 0 1), 0 1 2 3)", true, ""},
      {"tetrahedronnet z ((0 0 0, 1 0 0, 0 1 0, 0 0 1), 0 1 2 4)", true, "Vertexindex 4 not found (m.SFSP, line 1)"},
      {"multipolygon z (((0 0 0, 1 0 0, 0 1 0, 0 0 1)))", false, ""},
      {"tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))", false, ""},
      {"multilinestring z ()", false, "Parsed SFS file contains an empty geometry and will not be stored. (m.SFS)"},
      {"multilinestring z (())", false, "Parsed SFS file contains an empty geometry and will not be stored. (m.SFS)"},
      {"multipoint z ()", false, "Parsed SFS file contains an empty geometry and will not be stored. (m.SFS)"},
      {"multipoint z ((1 2 3 4))", false, "incorrect file format! point z is missing right paren after its 3D point (m.SFS, line 1)"},
      {"multipoint ((1 2 3))", false, "incorrect file format! point z is missing right paren after its 3D point (m.SFS, line 1)"},
      {"multipoint z ((1 2 3)))", false, "Statestack empty but further data found! Too many closing delimiters in Parsed File? (m.SFS, line 1)"},
      {"polyhedralsurface z ()", false, "Geometrytype (Polyhedralsurface) is not supported as main_geometry (m.SFS, line 1)"},
      {"geometrycollection (multipoint z ((1 2 3)))", false, "not implemented (m.SFS, line 1)"},
      {"tin z (((0 0 0, 1 0 0)))", false, "too few points to build a triangle (m.SFS, line 1)"},
      {"multipolygon z (((0 0 0, 1 0 0, 0 1 0)))", false, "too few points to build a Tetrahedralsurface (m.SFS, line 1)"},
      {"", false, "early End of Buffer or wrong fileformat (m.SFS, line 1)"},
      {"   \n", false, "early End of Buffer or wrong fileformat (m.SFS, line 1)"},
      {" multipoint z ((1 2 3))", false, "early End of Buffer or wrong fileformat (m.SFS, line 1)"},
      {"multipoint z EMPTY", false, "No geometries were parsed in SFS parser. (m.SFS)"},
      {"multipoint z ((1 2 3)) trailing", false, "early End of Buffer or wrong fileformat (m.SFS, line 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string got = error_of(std::string(c.text), c.plus);
    EXPECT_EQ(got, c.error.empty() ? "<no error>" : c.error);
  }
}

TEST(SfsAssemblyTest, PartsVerticesAndPrimitives) {
  auto g = read_sfs_text("multipoint ((1 2), (4 5))", false);
  ASSERT_TRUE(g) << g.error().display();
  ASSERT_EQ(parts_of(*g).size(), 1u);
  EXPECT_EQ(parts_of(*g)[0].get_if<kyr_geometry::PointSet>()->points,
            (std::vector<Point>{{1, 2, 0}, {4, 5, 0}}));

  g = read_sfs_text("multilinestring z ((0 0 0, 1 0 0), (2 0 0, 3 0 0))", false);
  ASSERT_TRUE(g);
  const auto& lines = *parts_of(*g)[0].get_if<kyr_geometry::LineMesh>();
  EXPECT_EQ(lines.points.size(), 4u);
  EXPECT_EQ(lines.primitives, (std::vector<kyr_geometry::Segment>{{{0, 1}}, {{2, 3}}}));

  // Top-level point and linestring records are read as one-record parts.
  g = read_sfs_text("point z (1 2 3)", false);
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(parts_of(*g)[0].get_if<kyr_geometry::PointSet>()->points, (std::vector<Point>{{1, 2, 3}}));
  g = read_sfs_text("linestring (0 0, 1 1, 2 2)", false);
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(parts_of(*g)[0].get_if<kyr_geometry::LineMesh>()->primitives.size(), 2u);

  // A triangle ring with a fifth coordinate uses the first three; polygon rings give tetrahedra.
  g = read_sfs_text("tin z (((0 0 0, 1 0 0, 0 1 0, 5 5 5, 0 0 0)), ((0 0 1, 1 0 1, 0 1 1)))", false);
  ASSERT_TRUE(g);
  const auto& tin = *parts_of(*g)[0].get_if<kyr_geometry::TriangleMesh>();
  EXPECT_EQ(tin.points.size(), 6u);
  EXPECT_EQ(tin.primitives, (std::vector<kyr_geometry::Triangle>{{{0, 1, 2}}, {{3, 4, 5}}}));
  g = read_sfs_text("polygon z ((0 0 0, 1 0 0, 0 1 0, 0 0 1), (2 0 0, 3 0 0, 2 1 0, 2 0 1))", false);
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(parts_of(*g)[0].tag(), GeometryTag::Tetrahedral);
  EXPECT_EQ(parts_of(*g)[0].get_if<kyr_geometry::TetrahedralMesh>()->primitives.size(), 2u);

  // Nets share their vertices.
  g = read_sfs_text("trianglenet z ((0 0 0, 1 0 0, 0 1 0, 1 1 0), 0 1 2, 1 3 2)", true);
  ASSERT_TRUE(g);
  const auto& net = *parts_of(*g)[0].get_if<kyr_geometry::TriangleMesh>();
  EXPECT_EQ(net.points.size(), 4u);
  EXPECT_EQ(net.primitives, (std::vector<kyr_geometry::Triangle>{{{0, 1, 2}}, {{1, 3, 2}}}));
}

// Vertex and tuple lists that switch between the usual form (", " and plain numbers, read in
// one pass) and others that the general reading takes (other white space around the comma, a
// sign, an exponent, a blank before the comma), in the middle of a list and at its end: every
// element is read with its value, none twice, none lost.
TEST(SfsAssemblyTest, ListsMixingTheUsualAndOtherFormsReadAsTheirValues) {
  auto g = read_sfs_text("trianglenet z ((0 0 0, 1 0 0,\t0 1 0, +2 0 0, 0 2e0 0,1 1 0 ,  3 -1.5 0, 4 4 4), "
                         "0 1 2, 1 3 2,\n2 3 4, 3 4 5 ,  4 5 6,5 6 7, 0 7 1)",
                         true);
  ASSERT_TRUE(g) << g.error().display();
  const auto& net = *parts_of(*g)[0].get_if<kyr_geometry::TriangleMesh>();
  EXPECT_EQ(net.points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0},
                                            {3, -1.5, 0}, {4, 4, 4}}));
  std::vector<std::array<std::uint64_t, 3>> triangles;
  for (const auto& t : net.primitives) triangles.push_back(t.vertices);
  EXPECT_EQ(triangles, (std::vector<std::array<std::uint64_t, 3>>{
                           {0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 4, 5}, {4, 5, 6}, {5, 6, 7}, {0, 7, 1}}));
  // An entry naming no vertex in the middle of a run read in one pass fails the net with it.
  EXPECT_EQ(error_of("trianglenet z ((0 0 0, 1 0 0, 0 1 0), 0 1 2, 1 2 0, 2 9 1, 2 1 7, 0 1 2)", true),
            "Vertexindex 9 not found (m.SFSP, line 1)");
}

TEST(SfsAssemblyTest, PartsAreNamedAfterTheirRecordKind) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"point z (1 2 3)", "Point-Metadata"},
      {"multipoint z ((1 2 3))", "Point-Metadata"},
      {"linestring z (0 0 0, 1 0 0)", "Multiline-Metadata"},
      {"multilinestring z ((0 0 0, 1 0 0))", "Multiline-Metadata"},
      {"triangle z ((0 0 0, 1 0 0, 0 1 0, 0 0 0))", "Tin-Metadata"},
      {"tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))", "Tin-Metadata"},
      {"trianglenet z ((0 0 0, 1 0 0, 0 1 0), 0 1 2)", "Tin-Metadata"},
      {"polygon z ((0 0 0, 1 0 0, 0 1 0, 0 0 1))", "Tetrahedral-Metadata"},
      {"multipolygon z (((0 0 0, 1 0 0, 0 1 0, 0 0 1)))", "Tetrahedral-Metadata"},
      {"tetrahedronnet z ((0 0 0, 1 0 0, 0 1 0, 0 0 1), 0 1 2 3)", "Tetrahedral-Metadata"},
  };
  for (const auto& [text, name] : cases) {
    SCOPED_TRACE(text);
    auto g = read_sfs_text(std::string(text), true);
    ASSERT_TRUE(g) << g.error().display();
    ASSERT_EQ(parts_of(*g).size(), 1u);
    EXPECT_EQ(parts_of(*g)[0].common().name, name);
  }
  // A point record and a tin record: two parts named after their kinds; the whole keeps the
  // file's name.
  auto g = read_sfs_text("point z (1 2 3)\ntin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))\n", false);
  ASSERT_TRUE(g) << g.error().display();
  ASSERT_EQ(parts_of(*g).size(), 2u);
  EXPECT_EQ(parts_of(*g)[0].common().name, "Point-Metadata");
  EXPECT_EQ(parts_of(*g)[1].common().name, "Tin-Metadata");
  EXPECT_EQ(g->common().name, "m.SFS");
}

TEST(SfsAssemblyTest, SeveralRecordsAndWhatFollowsTheLast) {
  // Every record is one part, in file order; a 2D record may follow a 3D one.
  auto g = read_sfs_text("multipoint z ((1 2 3))\n\ntin (((0 0, 1 0, 0 1, 0 0)))\n", false);
  ASSERT_TRUE(g) << g.error().display();
  ASSERT_EQ(parts_of(*g).size(), 2u);
  EXPECT_EQ(parts_of(*g)[0].tag(), GeometryTag::PointSet);
  EXPECT_EQ(parts_of(*g)[1].tag(), GeometryTag::Tin);
  EXPECT_EQ(g->common().name, "m.SFS");
  // Trailing whitespace longer than any margin is skipped; text after the last record is read.
  g = read_sfs_text("multipoint z ((1 2 3))" + std::string(5000, ' ') + "\r\n", false);
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(parts_of(*g).size(), 1u);
  g = read_sfs_text("multipoint z ((1 2 3))" + std::string(300, '\n') + "multipoint z ((4 5 6))", false);
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(parts_of(*g).size(), 2u);
}

TEST(SfsAssemblyTest, NetTuplesNameTheIndicesTheSinkGave) {
  // A net of many chunks and vertex blocks: 70000 vertices, then a strip of triangles over them;
  // the sink numbers the vertices its own way, and the triangles must name its numbers. A
  // tetrahedron net after it starts its numbering where the sink goes on.
  std::string text = "trianglenet z ((";
  constexpr std::uint64_t n = 70000;
  for (std::uint64_t i = 0; i < n; ++i) text += fmt::format("{}{} {} {}", i ? ", " : "", i, i % 7, 0.5 * i);
  text += ")";
  for (std::uint64_t i = 0; i + 2 < n; ++i) text += fmt::format(", {} {} {}", i, i + 1, i + 2);
  text += ")\ntetrahedronnet z ((0 0 0, 1 0 0, 0 1 0, 0 0 1), 3 2 1 0)\n";
  ParserFileCache files{{"net.SFSP", {text.begin(), text.end()}}};
  kyr_testing::KeepingSink sink(true);
  auto r = read_sfs_with_properties({}, FileSource(files), "net.SFSP", sink, true);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(sink.points.size(), n + 4);
  EXPECT_EQ(sink.points[17], (Point{17, 17 % 7, 8.5}));
  ASSERT_EQ(sink.primitives.size(), n - 2 + 1);
  const auto id = [](std::uint64_t i) { return 1000 + 3 * i; };
  for (std::uint64_t i = 0; i + 2 < n; ++i)
    ASSERT_EQ(sink.primitives[i], (std::vector<std::uint64_t>{id(i), id(i + 1), id(i + 2)})) << i;
  EXPECT_EQ(sink.primitives.back(), (std::vector<std::uint64_t>{id(n + 3), id(n + 2), id(n + 1), id(n)}));
  // The room asked for follows from the bytes of the first tuples (shorter than the later ones
  // here): of the order of the count, never far beyond what the rest of the file can hold.
  EXPECT_GE(sink.announced_primitives, n / 4);
  EXPECT_LE(sink.announced_primitives, 2 * n);

  // Many nets in one file: each asks for room by its own size, not by the rest of the file.
  std::string many;
  for (int k = 0; k < 50; ++k) {
    many += "trianglenet z ((0 0 0, 1 0 0, 0 1 0, 1 1 0)";
    for (int t = 0; t < 100; ++t) many += ", 0 1 2";
    many += ")\n";
  }
  ParserFileCache many_files{{"many.SFSP", {many.begin(), many.end()}}};
  kyr_testing::KeepingSink many_sink(true);
  ASSERT_TRUE(read_sfs_with_properties({}, FileSource(many_files), "many.SFSP", many_sink, true));
  EXPECT_EQ(many_sink.primitives.size(), 50u * 100u);
  EXPECT_LE(many_sink.announced_primitives, 50u * (2 * 4 + 64));

  // A net whose tuples are read in one run asks for room for them too, not only for the few bytes
  // after them.
  std::string whole = "trianglenet z ((0 0 0";
  for (int v = 1; v < 600; ++v) whole += fmt::format(", {} 0 0", v);
  whole += ")";
  for (int t = 0; t < 1000; ++t) whole += fmt::format(", {} {} {}", t % 598, t % 598 + 1, t % 598 + 2);
  whole += ")";
  ParserFileCache whole_files{{"whole.SFSP", {whole.begin(), whole.end()}}};
  kyr_testing::KeepingSink whole_sink(true);
  ASSERT_TRUE(read_sfs_with_properties({}, FileSource(whole_files), "whole.SFSP", whole_sink, true));
  EXPECT_GE(whole_sink.announced_primitives, 1000u);
  EXPECT_LE(whole_sink.announced_primitives, 2u * 600 + 64);

  // A line list of more vertices than a block holds keeps them all in order.
  std::string lines = "multilinestring z ((";
  for (std::uint64_t i = 0; i < 40000; ++i) lines += fmt::format("{}{} {} {}", i ? ", " : "", i, 1, 2);
  lines += "))";
  auto g = read_sfs_text(lines, false);
  ASSERT_TRUE(g) << g.error().display();
  const auto& line_mesh = *parts_of(*g)[0].get_if<kyr_geometry::LineMesh>();
  ASSERT_EQ(line_mesh.points.size(), 40000u);
  for (std::uint64_t i = 0; i < 40000; ++i) ASSERT_EQ(line_mesh.points[i], (Point{static_cast<double>(i), 1, 2})) << i;
  EXPECT_EQ(line_mesh.primitives.size(), 39999u);

  // A tuple that names no vertex fails the net, also when good tuples follow it.
  const std::string bad = "trianglenet z ((0 0 0, 1 0 0, 0 1 0), 0 1 2, 0 1 3, 0 1 2)";
  ParserFileCache bad_files{{"bad.SFSP", {bad.begin(), bad.end()}}};
  kyr_testing::KeepingSink bad_sink(true);
  auto failed = read_sfs_with_properties({}, FileSource(bad_files), "bad.SFSP", bad_sink, true);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("Vertexindex 3 not found"), std::string::npos) << failed.error().display();
}

TEST(SfsChunkTest, WhiteSpaceOfManyChunksIsNoInfiniteLoop) {
  // Chunks that are all white space are consumed whole: more than 200 of them in a row (12.5 MiB)
  // between records, after the last record and after a property body are read.
  const std::string blank(13 << 20, ' ');
  auto g = read_sfs_text("multipoint z ((1 2 3))" + blank + "\nmultipoint z ((4 5 6))" + blank, true,
                         "v\nint\n(7)" + blank);
  ASSERT_TRUE(g) << g.error().display();
  ASSERT_EQ(parts_of(*g).size(), 2u);
  EXPECT_EQ(parts_of(*g)[1].common().properties.at(0).len(), 1u);
}

TEST(SfsChunkTest, TokensLongerThanManyChunks) {
  // A value and a number spanning dozens of chunks are read whole.
  const std::string long_text(3 << 20, 'q');
  const std::string digits = "2." + std::string(2 << 20, '0') + "1";
  auto g = read_sfs_text("multipoint z ((1 2 3), (4 5 6))", true,
                         "s;n\nstring;float\n(" + long_text + ";" + digits + ";b;2)");
  ASSERT_TRUE(g) << g.error().display();
  const auto& props = parts_of(*g)[0].common().properties;
  EXPECT_EQ(*props.at(0).values.as<kyr_geometry::PropertyValueType::String>().get(0), long_text);
  EXPECT_EQ(props.at(1).values.as<kyr_geometry::PropertyValueType::Float64>().get(0), 2.0);
}

TEST(SfsChunkTest, CharacterCutByTheEndOfTheFileIsRefused) {
  const std::string cut = "stream did not contain valid UTF-8";
  EXPECT_NE(error_of("multipoint z ((1 2 3))\xC3").find(cut), std::string::npos);
  EXPECT_NE(error_of("multipoint z ((1 2 3))\n\xE2\x82").find(cut), std::string::npos);
  EXPECT_NE(error_of("multipoint z ((1 2 3))", true, "a\nstring\n(x)\xF0\x9F").find(cut), std::string::npos);
}

TEST(SfsChunkTest, RecordsAndTokensAcrossChunkBoundaries) {
  // Coordinates placed so that every offset around the 64 KiB boundary cuts one of them.
  for (std::size_t shift = 0; shift < 24; ++shift) {
    std::string text = "multipoint z (";
    std::vector<Point> want;
    std::size_t i = 0;
    while (text.size() < kSfsChunkSize + 200) {
      if (i > 0) text += ",";
      text += i == 0 ? "" : std::string(i % 3 == 0 ? shift % 5 : 1, ' ');
      text += "(" + std::to_string(i) + ".125 -" + std::to_string(i * 7) + " 1e-3)";
      want.push_back({static_cast<double>(i) + 0.125, -static_cast<double>(i * 7), 1e-3});
      ++i;
    }
    text += ")";
    auto g = read_sfs_text(text, false);
    ASSERT_TRUE(g) << shift << ": " << g.error().display();
    EXPECT_EQ(parts_of(*g)[0].get_if<kyr_geometry::PointSet>()->points, want);
  }
}

TEST(SfsChunkTest, RecordHeadsAndWhitespaceAcrossTheBoundary) {
  // A first record that ends a little before the boundary, then whitespace and a second record
  // whose head the boundary cuts at every position.
  std::string first = "multipoint z (";
  for (int i = 0; first.size() < kSfsChunkSize - 400; ++i) first += (i ? ", (" : "(") + std::to_string(i) + " 0 0)";
  first += ")";
  for (std::size_t gap = 370; gap < 420; gap += 3) {
    const std::string text = first + std::string(gap - 2, ' ') + "\r\n" + "tin z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)))" +
                             std::string(300, '\n');
    auto g = read_sfs_text(text, false);
    ASSERT_TRUE(g) << gap << ": " << g.error().display();
    ASSERT_EQ(parts_of(*g).size(), 2u);
    EXPECT_EQ(parts_of(*g)[1].tag(), GeometryTag::Tin);
  }
}

TEST(SfsChunkTest, MultiByteCharacterCutByTheChunkBoundary) {
  // One string column; the value "ü" (two bytes) straddles byte 65536 of the property file.
  const std::string head = "label\nstring\n(";
  std::string body;
  std::vector<std::string> values;
  std::size_t rows = 0;
  while (head.size() + body.size() < kSfsChunkSize - 40) {
    body += "abc;";
    values.push_back("abc");
    ++rows;
  }
  // Pad so that the first byte of the "ü" is the last byte of the first chunk.
  const std::size_t pad = kSfsChunkSize - 1 - head.size() - body.size();
  body += std::string(pad, 'x') + "\xC3\xBC;end)";
  values.push_back(std::string(pad, 'x') + "\xC3\xBC");
  values.push_back("end");
  rows += 2;
  ASSERT_EQ(static_cast<unsigned char>((head + body)[kSfsChunkSize - 1]), 0xC3);
  std::string main = "multipoint z (";
  for (std::size_t i = 0; i < rows; ++i) main += (i ? ", (" : "(") + std::to_string(i) + " 0 0)";
  main += ")";
  auto g = read_sfs_text(main, true, head + body);
  ASSERT_TRUE(g) << g.error().display();
  const auto& prop = parts_of(*g)[0].common().properties.at(0);
  ASSERT_EQ(prop.len(), rows);
  const auto& c = prop.values.as<kyr_geometry::PropertyValueType::String>();
  for (std::size_t i = 0; i < rows; ++i) ASSERT_EQ(*c.get(i), values[i]) << i;
  // Bytes that are no UTF-8 fail.
  EXPECT_NE(error_of("multipoint z ((1 2 3))", true, "a\nstring\n(\xFF)").find("stream did not contain valid UTF-8"),
            std::string::npos);
}

TEST(SfsPropertyFileTest, ColumnsValuesAndTheirChecks) {
  const std::string three = "multipoint z ((1 0 0), (2 0 0), (3 0 0))";
  auto g = read_sfs_text(three, true, "depth;name\nfloat;string\n(1.5;top;;middle;-3e2;bottom)\n");
  ASSERT_TRUE(g) << g.error().display();
  const auto& props = parts_of(*g)[0].common().properties;
  ASSERT_EQ(props.size(), 2u);
  EXPECT_EQ(props[0].name, "depth");
  EXPECT_EQ(props[0].type(), kyr_geometry::PropertyValueType::Float64);
  const auto& depth = props[0].values.as<kyr_geometry::PropertyValueType::Float64>();
  EXPECT_EQ(depth.get(0), 1.5);
  EXPECT_EQ(depth.get(1), std::nullopt);
  EXPECT_EQ(depth.get(2), -300.0);
  EXPECT_EQ(*props[1].values.as<kyr_geometry::PropertyValueType::String>().get(1), "middle");

  // CRLF header lines read like LF ones; "float 4 bytes" gives a 32-bit column.
  g = read_sfs_text(three, true, "a;b\r\nint;float 4 bytes\r\n(1;0.5;2;;3;1E0)");
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(parts_of(*g)[0].common().properties[1].type(), kyr_geometry::PropertyValueType::Float32);

  const std::pair<std::string, std::string_view> refused[] = {
      {"a\nint\n1;2;3)", "Missing initial left paren (m_property.SFSP, line 3)"},
      {"a\nint\n\n(1;2;3)", "Missing initial left paren (m_property.SFSP, line 3)"},
      {"", "Missing initial left paren (m_property.SFSP, line 1)"},
      {"a\nint\n", "Missing initial left paren (m_property.SFSP, line 3)"},
      {"a;b;c\nint;int\n(1;2;3)", "Property types and names do not match: Something is missing. (m_property.SFSP, line 2)"},
      {"a\nInt\n(1;2;3)", "Unknown property type detected. (m_property.SFSP, line 2)"},
      {"\nint\n(1;2;3)", "Invalid property file (m_property.SFSP, line 1)"},
      {"a\n#int\n(1;2;3)", "Invalid property file (m_property.SFSP, line 2)"},
      {"a;b\nint;int\n(1;2;3)",
       "property values arent float OR /\n\t\t\t\t\tproperty data is no multiple of properties (m_property.SFSP, line 3)"},
      {"a\nint\n(1;x;3)",
       "property values arent float OR /\n\t\t\t\t\tproperty data is no multiple of properties (m_property.SFSP, line 3)"},
      {"a\nint\n(1;2;3",
       "property values arent float OR /\n\t\t\t\t\tproperty data is no multiple of properties (m_property.SFSP, line 3)"},
      // The row count must match the vertices: a property file of another geometry is refused.
      {"a\nint\n(1;2)", "The property file m_property.SFSP holds 2 value rows for 3 vertices of the geometry"},
      {"a\nint\n(1;2;3;4)", "The property file m_property.SFSP holds 4 value rows for 3 vertices of the geometry"},
      {"a\nint\n(1;2;3) 4", "Unexpected text after the closing parenthesis of the property values (m_property.SFSP, line 3)"},
  };
  // A geometry file taken for a property file: one endless line, not read whole.
  std::string endless = "multipoint z (";
  while (endless.size() < (std::size_t{1} << 20) + 10) endless += "(1 2 3), ";
  EXPECT_EQ(error_of(three, true, endless), "Invalid property file (m_property.SFSP, line 1)");
  for (const auto& [props_text, message] : refused) {
    SCOPED_TRACE(props_text);
    EXPECT_EQ(error_of(three, true, props_text), message);
  }
}

TEST(SfsPropertyFileTest, CrossParseRequests) {
  const std::string two = "multipoint z ((1 0 0), (2 0 0))";
  const std::string props = "depth;n\nfloat;int\n(1.5;1;2.5;2)";
  auto g = read_sfs_text(two, true, props, {{"depth", std::nullopt, ParserPropertyType::Float32}});
  ASSERT_TRUE(g) << g.error().display();
  const auto& p = parts_of(*g)[0].common().properties;
  EXPECT_EQ(p[0].type(), kyr_geometry::PropertyValueType::Float32);
  EXPECT_EQ(p[0].values.as<kyr_geometry::PropertyValueType::Float32>().get(1), 2.5f);
  g = read_sfs_text(two, true, props, {{"n", std::nullopt, ParserPropertyType::Float64}});
  ASSERT_TRUE(g) << g.error().display();
  EXPECT_EQ(parts_of(*g)[0].common().properties[1].values.as<kyr_geometry::PropertyValueType::Float64>().get(1), 2.0);
  // A text column may be requested as time stamps, but the property body carries no time stamps.
  auto stamps = read_sfs_text(two, true, "t\nstring\n(a;b)", {{"t", std::nullopt, ParserPropertyType::Timestamp}});
  ASSERT_FALSE(stamps);
  EXPECT_EQ(stamps.error().display(),
            "SFS parser supports only Long Float, Int, Sting and Bool properties. (m_property.SFSP)");
  auto refused = read_sfs_text(two, true, props, {{"n", std::nullopt, ParserPropertyType::Bool}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Incompatible properties: Trying to parse a native Int64 property as Bool. This is not permitted. "
            "(m_property.SFSP)");
  // A request that names no column has no effect; the first of two requests for a name counts.
  g = read_sfs_text(two, true, props,
                    {{"other", std::nullopt, ParserPropertyType::Bool},
                     {"depth", std::nullopt, ParserPropertyType::Float64},
                     {"depth", std::nullopt, ParserPropertyType::Float32}});
  ASSERT_TRUE(g);
  EXPECT_EQ(parts_of(*g)[0].common().properties[0].type(), kyr_geometry::PropertyValueType::Float64);
}

// Each refusal names its file and, where the reading stood at a place in it, the line; the report
// records the line and byte offset too.
TEST(SfsErrorLocationTest, FailuresNameTheFileLineAndOffset) {
  const std::string three = "multipoint z ((1 2 3), (4 5 6), (7 8 9))";
  std::string long_text = "multipoint z (";
  for (int i = 0; i < 10000; ++i) long_text += "(1 2 3),\n";
  long_text += "(4 5 x))";
  struct Case {
    std::string main;
    std::optional<std::string> props;
    std::vector<CrossParseRequest> requests;
    kyr_helper::InputLocation where;
    std::string_view display;
  };
  const Case cases[] = {
      {"multipoint z ((1 2 3),\n (4 5 x))", std::nullopt, {}, {"m.SFSP", 2, 25},
       "neither 3D point nor EMPTY found in Linestring/SinglePoint (m.SFSP, line 2)"},
      // Past the first chunk: offsets and lines count from the start of the file.
      {long_text, std::nullopt, {}, {"m.SFSP", 10001, 14 + 9 * 10000 + 1},
       "neither 3D point nor EMPTY found in Linestring/SinglePoint (m.SFSP, line 10001)"},
      {"", std::nullopt, {}, {"m.SFSP", 1, 0}, "early End of Buffer or wrong fileformat (m.SFSP, line 1)"},
      {"multipoint z EMPTY", std::nullopt, {}, {"m.SFSP", std::nullopt, std::nullopt},
       "No geometries were parsed in SFS parser. (m.SFSP)"},
      {three, "a\nint\n(1;2;x)", {}, {"m_property.SFSP", 3, 11},
       "property values arent float OR /\n\t\t\t\t\tproperty data is no multiple of properties (m_property.SFSP, line 3)"},
      {three, "a;b\nint\n(1;2;3)", {}, {"m_property.SFSP", 2, 4},
       "Property types and names do not match: Something is missing. (m_property.SFSP, line 2)"},
      {three, "a\nint\nx", {}, {"m_property.SFSP", 3, 6}, "Missing initial left paren (m_property.SFSP, line 3)"},
      {three, "a\nint\n(1;2)", {}, {"m_property.SFSP", std::nullopt, std::nullopt},
       "The property file m_property.SFSP holds 2 value rows for 3 vertices of the geometry"},
      {three, "a\nint\n(1;2;3)", {{"a", std::nullopt, ParserPropertyType::Bool}},
       {"m_property.SFSP", std::nullopt, std::nullopt},
       "Incompatible properties: Trying to parse a native Int64 property as Bool. This is not permitted. "
       "(m_property.SFSP)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    auto r = read_sfs_text(c.main, true, c.props, c.requests);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.display);
    ASSERT_TRUE(r.error().input_location());
    EXPECT_EQ(*r.error().input_location(), c.where) << kyr_helper::input_location_text(*r.error().input_location());
    EXPECT_NE(r.error().full().find("[in " + kyr_helper::input_location_text(c.where) + "]"), std::string::npos)
        << r.error().full();
  }
}

TEST(SfsFileSourceTest, DirectoryFilesAndTheirFailures) {
  TempDir dir;
  dir.write("in/well.SFS", "multipoint z ((1 2 3))");
  dir.write("outside.SFS", "multipoint z ((1 2 3))");
  dir.write("in/sub/.keep", "");
  SfsFileParser parser(false, {});
  const InputDirectory root{dir.path() / "in"};

  auto ok = parse_file_in_memory(parser, root, "well.SFS");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_TRUE(parts_of(*ok)[0].common().properties.empty()); // no property file: no columns

  auto up = parse_file_in_memory(parser, root, "../outside.SFS");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().display(),
            "Requested a non-local path: " + std::filesystem::canonical(dir.path() / "outside.SFS").string() +
                " is not a subdirectory of " + root.root.string());
  std::filesystem::create_symlink(dir.path() / "outside.SFS", dir.path() / "in" / "link.SFS");
  auto link = parse_file_in_memory(parser, root, "link.SFS");
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.error().holds<ParserError>());

  auto directory = parse_file_in_memory(parser, root, "sub");
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().display(),
            "invalid file : '" + std::filesystem::canonical(dir.path() / "in" / "sub").string() + "'");

  auto missing = parse_file_in_memory(parser, root, "missing.SFS");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().holds<kyr_helper::IoError>());
  EXPECT_EQ(missing.error().get<kyr_helper::IoError>()->code, std::errc::no_such_file_or_directory);

  // A property file that a link leads out of the directory is not used.
  dir.write("in/p.SFSP", "multipoint z ((1 2 3))");
  dir.write("foreign_property.SFSP", "a\nint\n(7)");
  std::filesystem::create_symlink(dir.path() / "foreign_property.SFSP", dir.path() / "in" / "p_property.SFSP");
  SfsFileParser plus(true, {});
  auto p = parse_file_in_memory(plus, root, "p.SFSP");
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_TRUE(parts_of(*p)[0].common().properties.empty());

  // Paths handed to libraries stay inside the directory as well.
  EXPECT_TRUE(file_path(root, "sub/new.h5").has_value());
  EXPECT_FALSE(file_path(root, "../outside.SFS").has_value());
  EXPECT_FALSE(file_path(root, "link.SFS").has_value());
  EXPECT_FALSE(file_path(root, "/etc/passwd").has_value());
  EXPECT_EQ(file_path(ParserFileCache{}, "x").error().display(), "not implemented");
}

TEST(SfsFileSourceTest, CacheAndDirectoryGiveTheSameGeometry) {
  TempDir dir;
  const std::string main = "trianglenet z ((0 0 0, 1 0 0, 0 1 0), 0 1 2)";
  const std::string props = "h\nfloat\n(1;2;3)\n";
  dir.write("t.SFSP", main);
  dir.write("t_property.SFSP", props);
  ParserFileCache cache{{"t.SFSP", {main.begin(), main.end()}}, {"t_property.SFSP", {props.begin(), props.end()}}};
  SfsFileParser parser(true, {});
  auto a = parse_file_in_memory(parser, InputDirectory{dir.path()}, "t.SFSP");
  auto b = parse_file_in_memory(parser, cache, "t.SFSP");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto miss = parse_file_in_memory(parser, ParserFileCache{}, "t.SFSP");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().display(), "invalid file : 't.SFSP'");
}

TEST(SfsWktTest, KeywordsInEitherCaseReadFromAWktFileOnly) {
  // Well-known text as OGC writes it: upper-case keywords and marker, read from a file offered
  // as WKT as its lower-case form is (as polygons, a TIN); an SFS file keeps its keywords
  // byte-exact, and its dialect: polygon rings are tetrahedra there.
  TempDir dir;
  const std::string ogc = "MULTIPOLYGON Z (((0 0 0, 1 0 0, 0 1 0, 0 0 1)), ((0 0 1, 1E0 0 1, 0 1 1, 0 0 1)))";
  dir.write("ogc.wkt", ogc);
  dir.write("ogc.WKT", "MultiPolygon Z (((0 0 0, 1 0 0, 0 1 0, 0 0 1)), ((0 0 1, 1 0 1, 0 1 1, 0 0 1)))");
  dir.write("lower.wkt", "multipolygon z (((0 0 0, 1 0 0, 0 1 0, 0 0 1)), ((0 0 1, 1 0 1, 0 1 1, 0 0 1)))");
  dir.write("lower.sfs", "multipolygon z (((0 0 0, 1 0 0, 0 1 0, 0 0 1)), ((0 0 1, 1 0 1, 0 1 1, 0 0 1)))");
  dir.write("ogc.sfs", ogc);
  dir.write("empty.wkt", "MULTIPOINT Z EMPTY");
  const InputDirectory root{dir.path()};
  SfsFileParser parser(false, {});
  auto lower = parse_file_in_memory(parser, root, "lower.wkt");
  ASSERT_TRUE(lower) << lower.error().display();
  ASSERT_EQ(parts_of(*lower).size(), 1u);
  EXPECT_EQ(parts_of(*lower)[0].tag(), GeometryTag::Tin);
  for (const char* name : {"ogc.wkt", "ogc.WKT"}) {
    SCOPED_TRACE(name);
    auto wkt = parse_file_in_memory(parser, root, name);
    ASSERT_TRUE(wkt) << wkt.error().display();
    EXPECT_EQ(parts_of(*wkt), parts_of(*lower));
    auto header = parse_sfs_header(root, name, false, std::nullopt);
    ASSERT_TRUE(header && *header) << (header ? "" : header.error().display());
    EXPECT_EQ((*header)->feature_type, FeatureGeometryType::Tin);
  }
  auto sfs_dialect = parse_file_in_memory(parser, root, "lower.sfs");
  ASSERT_TRUE(sfs_dialect) << sfs_dialect.error().display();
  EXPECT_EQ(parts_of(*sfs_dialect)[0].tag(), GeometryTag::Tetrahedral);
  EXPECT_EQ((*parse_sfs_header(root, "lower.sfs", false, std::nullopt))->feature_type, FeatureGeometryType::Tetrahedral);
  // "EMPTY" stays the marker it is in SFS.
  auto empty = parse_file_in_memory(parser, root, "empty.wkt");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "No geometries were parsed in SFS parser. (empty.wkt)");
  // The SFS file in upper case is refused as before.
  EXPECT_EQ(parse_sfs_header(root, "ogc.sfs", false, std::nullopt).error().display(),
            "Malformated SFS file. Cannot parse header. (ogc.sfs)");
  auto sfs = parse_file_in_memory(parser, root, "ogc.sfs");
  ASSERT_FALSE(sfs);
  EXPECT_EQ(sfs.error().display(), "early End of Buffer or wrong fileformat (ogc.sfs, line 1)");
}

/// The well-known texts of every kind, with what ours refuses of them (empty: read as OGR reads it).
struct WktCase {
  std::string text;
  std::string refusal;
};
const std::vector<WktCase>& wkt_cases() {
  static const std::vector<WktCase> cases = {
      {"POINT Z (1 2 3)", ""},
      {"POINT (1.5 -2)", ""},
      {"MULTIPOINT Z ((1 2 3), (4 5 6))", ""},
      {"LINESTRING Z (0 0 0, 1 1 1, 2 0 0.5)", ""},
      {"LINESTRING (0 0, 10 5)", ""},
      {"MULTILINESTRING Z ((0 0 0, 1 0 0), (0 1 0, 1 1 1, 2 2 2))", ""},
      {"POLYGON Z ((0 0 0, 4 0 0, 4 3 3, 0 3 3, 0 0 0))", ""},
      {"POLYGON ((0 0, 4 0, 4 1, 1 1, 1 4, 0 4, 0 0))", ""},
      {"POLYGON Z ((0 0 0, 10 0 0, 10 10 5, 0 10 5, 0 0 0), (2 2 1, 2 4 2, 4 4 2, 4 2 1, 2 2 1))", ""},
      {"MULTIPOLYGON Z (((0 0 0, 1 0 0, 1 1 0, 0 1 0, 0 0 0)), ((0 0 1, 1 0 1, 1 1 1, 0 1 1, 0 0 1)))", ""},
      {"MULTIPOLYGON (((0 0, 6 0, 6 6, 0 6, 0 0), (1 1, 1 2, 2 2, 2 1, 1 1)), ((10 0, 12 0, 11 3, 10 0)))", ""},
      {"TRIANGLE Z ((0 0 0, 1 0 0, 0 1 1, 0 0 0))", ""},
      {"TIN Z (((0 0 0, 1 0 0, 0 1 0, 0 0 0)), ((1 0 0, 1 1 1, 0 1 0, 1 0 0)))", ""},
      {"POLYHEDRALSURFACE Z (((0 0 0, 0 1 0, 1 1 0, 1 0 0, 0 0 0)), ((0 0 0, 0 1 0, 0 1 1, 0 0 1, 0 0 0)), "
       "((0 0 1, 1 0 1, 1 1 2, 0 1 2, 0 0 1)))",
       ""},
      {"GEOMETRYCOLLECTION Z (POINT Z (1 2 3), POLYGON Z ((0 0 0, 2 0 0, 2 2 1, 0 0 0)), LINESTRING Z EMPTY, "
       "MULTILINESTRING Z ((5 5 5, 6 6 6)))",
       ""},
      {"GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (POINT (1 2)))", "found GeometryColl in GeometryColl"},
      {"POINT ZM (1 2 3 4)", "A point with measures (M or ZM coordinates) is not read"},
      {"LINESTRING M (0 0 1, 1 1 2)", "A linestring with measures (M or ZM coordinates) is not read"},
      {"GEOMETRYCOLLECTION Z (POINT ZM (1 2 3 4))", "A point with measures"},
      {"POLYGON Z EMPTY", "No geometries were parsed"},
  };
  return cases;
}

/// How OGR reads one of the texts: its kind ("points", "lines", "surface", "mixed"), its area on
/// the x-y plane and its distinct corners, sorted.
struct OgrReading {
  std::string kind;
  double area = 0;
  std::vector<Point> corners;
};

/// Writes each case in upper and in lower case into `dir` (case n as caseN.wkt and
/// caseNlower.wkt, named in `names` in that order) and gives OGR's reading of each, in the same
/// order; none when OGR's reading fails.
std::optional<std::vector<OgrReading>> write_cases_as_ogr_reads_them(const TempDir& dir, std::vector<std::string>& names) {
  const auto& cases = wkt_cases();
  std::string check = "import sys\nfrom osgeo import ogr\nout = open(sys.argv[1], 'w')\n";
  check += "def points(g):\n"
           "    if g.GetGeometryCount() > 0:\n"
           "        return [p for k in range(g.GetGeometryCount()) for p in points(g.GetGeometryRef(k))]\n"
           "    return [g.GetPoint(k) for k in range(g.GetPointCount())]\n"
           "def area(g):\n"  // OGR gives TINs and polyhedral surfaces an area only with SFCGAL
           "    if ogr.GT_Flatten(g.GetGeometryType()) in (ogr.wkbTIN, ogr.wkbPolyhedralSurface):\n"
           "        return sum(g.GetGeometryRef(k).Area() for k in range(g.GetGeometryCount()))\n"
           "    return g.Area()\n";
  for (std::size_t n = 0; n < cases.size(); ++n)
    for (const bool lower : {false, true}) {
      std::string text = cases[n].text;
      if (lower)
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string name = fmt::format("case{}{}.wkt", n, lower ? "lower" : "");
      dir.write(name, text);
      names.push_back(name);
      check += fmt::format("g = ogr.CreateGeometryFromWkt(open('{}').read())\n", (dir.path() / name).string());
      check += "dim = ogr.GT_Flatten(g.GetGeometryType())\n"
               "kind = 'points' if dim in (ogr.wkbPoint, ogr.wkbMultiPoint) else 'lines' if dim in "
               "(ogr.wkbLineString, ogr.wkbMultiLineString) else 'mixed' if dim == ogr.wkbGeometryCollection else "
               "'surface'\n"
               "ps = sorted(set(points(g)))\n"
               "out.write(f\"{kind} {area(g)!r} {len(ps)} \" + ' '.join(f'{p[0]!r} {p[1]!r} {p[2] if len(p) > 2 else 0.0!r}' for p in ps) + '\\n')\n";
    }
  dir.write("check.py", check);
  const auto answers = dir.path() / "ogr.txt";
  if (std::system(("/usr/bin/python3 " + (dir.path() / "check.py").string() + " " + answers.string()).c_str()) != 0) {
    ADD_FAILURE() << check;
    return std::nullopt;
  }
  std::ifstream ogr(answers);
  std::vector<OgrReading> out(names.size());
  for (auto& r : out) {
    std::size_t count = 0;
    if (!(ogr >> r.kind >> r.area >> count)) return std::nullopt;
    r.corners.resize(count);
    for (auto& p : r.corners) ogr >> p.x >> p.y >> p.z;
  }
  return out;
}

// Every kind of well-known text, in upper and in lower case, read from a .wkt file as GDAL/OGR
// reads the same text: points and lines vertex by vertex; polygons of every nesting (polygon,
// multipolygon, triangle, TIN, polyhedral surface, with holes, concave) as TINs that cover the
// area OGR gives them (on the x-y plane) over the same corners; a collection's members as parts
// of their own. What ours does not read it refuses, saying why.
TEST(SfsWktTest, EveryGeometryKindAsOgrReadsIt) {
  const auto& cases = wkt_cases();
  TempDir dir;
  std::vector<std::string> names;
  const auto readings = write_cases_as_ogr_reads_them(dir, names);
  ASSERT_TRUE(readings.has_value());
  kyr_parsers::sfs::SfsFileParser parser(false, {});
  for (std::size_t k = 0; k < names.size(); ++k) {
    const WktCase& c = cases[k / 2];
    SCOPED_TRACE(names[k] + ": " + c.text);
    const std::string& kind = (*readings)[k].kind;
    const double area = (*readings)[k].area;
    const std::vector<Point>& want = (*readings)[k].corners;
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{dir.path()}, names[k]);
    if (!c.refusal.empty()) {
      if (g) {
        ADD_FAILURE() << "read";
      } else {
        EXPECT_NE(g.error().display().find(c.refusal), std::string::npos) << g.error().display();
      }
      continue;
    }
    if (!g) {
      ADD_FAILURE() << g.error().display();
      continue;
    }
    // A collection's members are parts of their own kinds; any other record is one part.
    if (kind != "mixed") {
      EXPECT_EQ(parts_of(*g).size(), 1u);
    }
    std::vector<Point> got;
    double ours = 0;
    for (const BufferedGeometry& part : parts_of(*g)) {
      const GeometryTag tag = kind == "points" ? GeometryTag::PointSet
                              : kind == "lines" ? GeometryTag::MultiLine
                                                : GeometryTag::Tin; // polygons are a surface
      if (kind != "mixed" && part.tag() != tag) {
        ADD_FAILURE() << "a part of another kind: " << static_cast<int>(part.tag());
        continue;
      }
      if (const auto* points = part.get_if<kyr_geometry::PointSet>()) {
        got.insert(got.end(), points->points.begin(), points->points.end());
      } else if (const auto* lines = part.get_if<kyr_geometry::LineMesh>()) {
        got.insert(got.end(), lines->points.begin(), lines->points.end());
      } else if (const auto* tin = part.get_if<kyr_geometry::TriangleMesh>()) {
        got.insert(got.end(), tin->points.begin(), tin->points.end());
        for (const auto& t : tin->primitives) {
          const Point& a = tin->points.at(t.vertices[0]);
          const Point& b = tin->points.at(t.vertices[1]);
          const Point& d = tin->points.at(t.vertices[2]);
          ours += std::abs((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2;
        }
      } else {
        ADD_FAILURE() << "a part of another kind: " << static_cast<int>(part.tag());
      }
    }
    EXPECT_NEAR(ours, area, 1e-9 * std::max(1.0, area));
    const auto less = [](const Point& a, const Point& b) {
      return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    };
    std::sort(got.begin(), got.end(), less);
    got.erase(std::unique(got.begin(), got.end()), got.end());
    EXPECT_EQ(got, want);
  }
}

/// The planar area (on the x-y plane) and the distinct corners, sorted, of the TINs of a reading;
/// none when a part is no TIN.
std::optional<std::pair<double, std::vector<Point>>> surface_of(const BufferedGeometry& g) {
  double area = 0;
  std::vector<Point> corners;
  for (const BufferedGeometry& part : parts_of(g)) {
    const auto* tin = part.get_if<kyr_geometry::TriangleMesh>();
    if (tin == nullptr || part.tag() != GeometryTag::Tin) return std::nullopt;
    corners.insert(corners.end(), tin->points.begin(), tin->points.end());
    for (const auto& t : tin->primitives) {
      const Point& a = tin->points.at(t.vertices[0]);
      const Point& b = tin->points.at(t.vertices[1]);
      const Point& d = tin->points.at(t.vertices[2]);
      area += std::abs((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2;
    }
  }
  const auto less = [](const Point& a, const Point& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); };
  std::sort(corners.begin(), corners.end(), less);
  corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
  return std::pair{area, std::move(corners)};
}

/// The files a write left in `dir` whose names end in `extension`.
std::vector<std::filesystem::path> written_with(const std::filesystem::path& dir, std::string_view extension) {
  std::vector<std::filesystem::path> out;
  for (const auto& f : std::filesystem::directory_iterator(dir))
    if (f.path().extension() == extension) out.push_back(f.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The surfaces of the table (TINs cut from polygons of every nesting) through the downloads that
// take a TIN, made by the writer registry as a download makes them: the GOCAD TSurf and the SFS
// file read back by our readers cover the area OGR gives the text over the same corners, and the
// CSV rows (of the surface with its vertex numbers as a property: the CSV download refuses one
// without properties) are those corners.
TEST(SfsWktTest, EverySurfaceThroughTheDownloadsKeepsOgrsCornersAndArea) {
  namespace kw = kyr_writers;
  namespace wo = kyr_writers::writer_options;
  const auto& cases = wkt_cases();
  TempDir dir;
  std::vector<std::string> names;
  const auto readings = write_cases_as_ogr_reads_them(dir, names);
  ASSERT_TRUE(readings.has_value());
  kyr_parsers::sfs::SfsFileParser parser(false, {});
  int surfaces = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const OgrReading& ogr = (*readings)[k];
    if (ogr.kind != "surface" || !cases[k / 2].refusal.empty()) continue;
    SCOPED_TRACE(names[k] + ": " + cases[k / 2].text);
    ++surfaces;
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{dir.path()}, names[k]);
    ASSERT_TRUE(g) << g.error().full();
    for (const auto& [format, options] : {std::pair<std::string, kw::WriterOptionsAbi>{"gocad", wo::Gocad{}},
                                          {"sfs", wo::Sfs{}}, {"csv", wo::Csv{}}}) {
      SCOPED_TRACE(format);
      const auto out = dir.path() / "written" / fmt::format("{}-{}", k, format);
      std::filesystem::create_directories(out);
      auto writer = kw::write_feature_with_boxed_writer(kw::writer_registry(), options, {});
      ASSERT_TRUE(writer) << writer.error().full();
      kw::FileWriter target(out);
      kyr_geometry::InMemorySource source(*g);
      auto w = (*writer)->write_file(target, source);
      if (format == "csv") {
        // The CSV rows are property rows: a surface without properties is refused so; with its
        // vertex numbers as a property it is one row per vertex, at the vertex.
        ASSERT_FALSE(w) << "a CSV of no properties";
        EXPECT_EQ(w.error().display(), "No Properties found");
        BufferedGeometry numbered = *g;
        auto* tin = numbered.get_if<kyr_geometry::TriangleMesh>();
        if (tin == nullptr) tin = numbered.get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::TriangleMesh>();
        ASSERT_NE(tin, nullptr);
        auto values = kyr_geometry::PropertyValues::empty(kyr_geometry::PropertyValueType::Float64);
        for (std::size_t n = 0; n < tin->points.size(); ++n)
          values.as<kyr_geometry::PropertyValueType::Float64>().push(static_cast<double>(n));
        tin->common.properties.emplace_back("n", kyr_geometry::PropertyAlignment::PointAligned, std::move(values));
        kyr_geometry::InMemorySource numbered_source(numbered);
        auto again = (*writer)->write_file(target, numbered_source);
        ASSERT_TRUE(again) << again.error().full();
        ASSERT_TRUE(target.finish());
        const auto files = written_with(out, ".csv");
        ASSERT_EQ(files.size(), 1u);
        std::ifstream csv(files[0]);
        std::string line;
        ASSERT_TRUE(std::getline(csv, line));
        EXPECT_EQ(line, "x,y,z,n");
        std::vector<Point> rows;
        while (std::getline(csv, line)) {
          Point p;
          double n = 0;
          char comma = 0;
          std::istringstream row(line);
          ASSERT_TRUE(row >> p.x >> comma >> p.y >> comma >> p.z >> comma >> n) << line;
          ASSERT_LT(n, static_cast<double>(tin->points.size())) << line;
          EXPECT_EQ(tin->points[static_cast<std::size_t>(n)], p) << "the row of vertex " << n;
          rows.push_back(p);
        }
        const auto less = [](const Point& a, const Point& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); };
        std::sort(rows.begin(), rows.end(), less);
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        EXPECT_EQ(rows, ogr.corners);
        continue;
      }
      ASSERT_TRUE(w) << w.error().full();
      ASSERT_TRUE(target.finish());
      const auto files = written_with(out, format == "gocad" ? ".ts" : ".SFS");
      ASSERT_EQ(files.size(), 1u) << "one surface file";
      std::optional<Result<BufferedGeometry>> back;
      if (format == "gocad")
        back = kyr_parsers::parse_file_in_memory(kyr_parsers::gocad::GocadFileParser({}), kyr_parsers::InputDirectory{out},
                                                 files[0].filename().string());
      else
        back = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{out}, files[0].filename().string());
      ASSERT_TRUE(*back) << back->error().full();
      const auto surface = surface_of(**back);
      ASSERT_TRUE(surface.has_value()) << "read back as TINs";
      EXPECT_NEAR(surface->first, ogr.area, 1e-9 * std::max(1.0, ogr.area));
      EXPECT_EQ(surface->second, ogr.corners);
    }
  }
  EXPECT_GE(surfaces, 16);
}

// "EMPTY" is the marker in any case in a .wkt file, also after a record and cut by a reading's end.
TEST(SfsWktTest, EmptyInAnyCaseIsTheMarker) {
  TempDir dir;
  SfsFileParser parser(false, {});
  for (const char* empty : {"EMPTY", "empty", "Empty"}) {
    SCOPED_TRACE(empty);
    dir.write("e.wkt", std::string("MULTIPOINT Z ((1 2 3))\nPOINT Z ") + empty + "\nlinestring z " + empty);
    auto g = parse_file_in_memory(parser, kyr_parsers::InputDirectory{dir.path()}, "e.wkt");
    ASSERT_TRUE(g) << g.error().display();
    EXPECT_EQ(parts_of(*g).size(), 1u);
  }
}

// A record of polygons that gives no triangle is refused, naming why: never stored as an empty TIN.
TEST(SfsWktTest, PolygonsWithoutAreaAreNoSurface) {
  TempDir dir;
  SfsFileParser parser(false, {});
  dir.write("flat.wkt", "POLYGON Z ((0 0 0, 1 1 1, 2 2 2, 0 0 0))");
  auto g = parse_file_in_memory(parser, kyr_parsers::InputDirectory{dir.path()}, "flat.wkt");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().display(),
            "Record 1: its 1 polygon(s) give no triangle: 1 face with no area (all corners on one line) (record 1, "
            "polygon 1), so the record holds no surface to store (flat.wkt, line 1)");
}

TEST(SfsWktTest, AKeywordCutByTheEndOfAReadingKeepsItsCase) {
  // "EMPTY" and a keyword each cut at every place by the end of the reader's first chunk.
  TempDir dir;
  const InputDirectory root{dir.path()};
  SfsFileParser parser(false, {});
  const std::string first = "MULTIPOINT Z ((1 2 3))";
  for (const std::string& later : {std::string("MULTIPOINT Z EMPTY"), std::string("MULTIPOINT Z ((4 5 6))")}) {
    const std::size_t word = later == "MULTIPOINT Z EMPTY" ? later.size() - 5 : 0;
    for (std::size_t cut = 1; cut < 6; ++cut) {
      SCOPED_TRACE(later + " cut after " + std::to_string(cut));
      const std::size_t blanks = kSfsChunkSize - cut - first.size() - word;
      dir.write("cut.wkt", first + std::string(blanks, ' ') + later);
      auto g = parse_file_in_memory(parser, root, "cut.wkt");
      ASSERT_TRUE(g) << g.error().display();
      EXPECT_EQ(parts_of(*g).size(), word != 0 ? 1u : 2u);
    }
  }
}

TEST(SfsHeaderTest, NameKindAndColumns) {
  TempDir dir;
  dir.write("dir/model.SFSP", "multilinestring z ((0 0 0, 1 1 1))");
  dir.write("dir/model_property.SFSP", "depth;name\nfloat;string\n(1;a;2;b)");
  dir.write("p.SFS", "point (1 2)");
  const InputDirectory root{dir.path()};
  auto h = parse_sfs_header(root, "dir/model.SFSP", true, FeatureGeometryType::MultiLine);
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->name, "dir/model");
  EXPECT_EQ((*h)->feature_type, FeatureGeometryType::MultiLine);
  ASSERT_EQ((*h)->properties.size(), 2u);
  EXPECT_EQ((*h)->properties[0], (HeaderPropertyDescriptor{"depth", 0, ParserPropertyType::Float64}));
  EXPECT_TRUE(*parse_sfs_header(root, "dir/model.SFSP", true, FeatureGeometryType::Profile));
  EXPECT_FALSE(*parse_sfs_header(root, "dir/model.SFSP", true, FeatureGeometryType::Tin));
  EXPECT_TRUE((*parse_sfs_header(root, "dir/model.SFSP", false, std::nullopt))->properties.empty());
  EXPECT_EQ(parse_sfs_header(root, "p.SFS", false, std::nullopt).error().display(), "Invalid SFS geometry. (p.SFS)");
}


// ---- Long lists read in portions on several threads ------------------------------------------

/// The one-pass reading while it lives; the settings before it after.
class ListThreads {
public:
  explicit ListThreads(const SfsListThreads& s) : before_(set_sfs_list_threads(s)) {}
  ~ListThreads() { set_sfs_list_threads(before_); }
  ListThreads(const ListThreads&) = delete;
  ListThreads& operator=(const ListThreads&) = delete;

private:
  SfsListThreads before_;
};

/// A net of `n` vertices with tuples of `corners` and a row of two values per vertex. Every
/// `other`-th element (0: none) takes one of the forms that the general reading takes (a sign, an
/// exponent, a line break or blanks around the separator, leading zeros past 18 digits, an empty
/// value).
struct NetText {
  std::string main;
  std::string props;
};

NetText net_text(std::size_t n, std::size_t corners, std::size_t other) {
  const auto odd = [&](std::size_t i) { return other != 0 && i % other == other - 1; };
  NetText t;
  t.main = corners == 3 ? "trianglenet z ((" : "tetrahedronnet z ((";
  for (std::size_t i = 0; i < n; ++i) {
    const double x = 512000.0 + 12.5 * static_cast<double>(i), y = static_cast<double>(i % 97);
    const double z = -1500.0 + 37.123456789012345 * std::sin(0.01 * static_cast<double>(i));
    std::string sep = i == 0 ? "" : ", ";
    std::string v = fmt::format("{} {} {}", x, y, z);
    if (odd(i)) {
      switch (i / other % 4) {
      case 0: v = fmt::format("+{} {} {}", x, y, z); break;
      case 1: v = fmt::format("{} {}e0 {}", x, y, z); break;
      case 2: sep = ",\n"; break;
      default: sep = " ,  "; break;
      }
    }
    t.main += sep + v;
  }
  t.main += ")";
  for (std::size_t i = 0; i < 2 * n; ++i) {
    const std::size_t a = i % (n - corners + 1);
    std::string sep = ", ";
    std::string tuple = corners == 3 ? fmt::format("{} {} {}", a, a + 1, a + 2)
                                     : fmt::format("{} {} {} {}", a, a + 1, a + 2, a + 3);
    if (odd(i)) {
      switch (i / other % 3) {
      case 0: sep = ",\n"; break;
      case 1: sep = " , "; break;
      default: tuple = "000000000000000000000" + tuple; break;
      }
    }
    t.main += sep + tuple;
  }
  t.main += ")\n";
  t.props = "depth;zone\nfloat;int\n(";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string depth = odd(i) && i / other % 2 == 0 ? "" : fmt::format("{}", 1.0001 * static_cast<double>(i) + 0.1);
    const std::string zone = odd(i) && i / other % 2 == 1 ? "\n " : "";
    t.props += fmt::format("{}{};{}{}{}", i == 0 ? "" : ";", depth, zone, (i / 100) * 10, "");
  }
  t.props += ")\n";
  return t;
}

/// The settings the tests read with: portions from small texts on, windows below and above the size
/// of a chunk, one to eight threads.
const SfsListThreads kPortionSettings[] = {
    {1024, 4096, 2, 0},
    {512, 2048, 3, 100},
    {4096, 16384, 8, 5000},
    {std::size_t{96} << 10, std::size_t{256} << 10, 8, std::size_t{16} << 10},
    {std::size_t{1} << 20, std::size_t{4} << 20, 4, std::size_t{16} << 10},
};

kyr_helper::Result<BufferedGeometry> read_with(const SfsListThreads& s, const std::string& main,
                                              const std::optional<std::string>& props) {
  ListThreads scope(s);
  return read_sfs_text(main, true, props);
}

/// The reading with `s` gives what the one-pass reading gives: the same geometry, or the same
/// failure at the same place.
void expect_as_one_pass(const SfsListThreads& s, const std::string& main, const std::optional<std::string>& props) {
  SCOPED_TRACE(fmt::format("min_text {} window {} threads {} long_run {}", s.min_text, s.window, s.threads, s.long_run));
  const auto one = read_with({s.min_text, s.window, 1, s.long_run}, main, props);
  const auto portions = read_with(s, main, props);
  ASSERT_EQ(one.has_value(), portions.has_value()) << (one ? portions.error().full() : one.error().full());
  if (one) {
    EXPECT_EQ(*one, *portions);
  } else {
    EXPECT_EQ(one.error().display(), portions.error().display());
    EXPECT_EQ(one.error().input_location(), portions.error().input_location());
  }
}

TEST(SfsListPortionsTest, ListsOfUsualAndOtherFormsReadAsInOnePass) {
  // Nets of triangles and tetrahedra, with elements in other forms never, rarely and often: the
  // portions stop at them, and what follows is read on as the one pass reads it.
  for (const std::size_t corners : {3u, 4u}) {
    for (const std::size_t other : {0u, 997u, 7u}) {
      SCOPED_TRACE(fmt::format("corners {} other {}", corners, other));
      const NetText t = net_text(12000, corners, other);
      const auto one = read_with({1, 1, 1, 0}, t.main, t.props);
      ASSERT_TRUE(one) << one.error().full();
      ASSERT_EQ(parts_of(*one).size(), 1u);
      for (const auto& s : kPortionSettings) expect_as_one_pass(s, t.main, t.props);
    }
  }
}

TEST(SfsListPortionsTest, ManyListsOfOtherRecordsReadAsInOnePass) {
  // Line strings and polygons of a few vertices each, and one long line string among them: every
  // list is a long one at once for some of the settings, and their vertices go to the sink as
  // their record kind wants.
  std::string lines = "multilinestring z (";
  for (int i = 0; i < 3000; ++i) lines += fmt::format("{}({} 0 0, {} 1 0.5, {} 2 1)", i ? ", " : "", i, i, i);
  lines += ", (";
  for (int i = 0; i < 20000; ++i) lines += fmt::format("{}{} {} {}", i ? ", " : "", 0.25 * i, i % 11, -i);
  lines += "))";
  std::string polygons = "multipolygon z (";
  for (int i = 0; i < 3000; ++i) polygons += fmt::format("{}(({} 0 0, 1 {} 0, 0 0 1, 0 0 {}))", i ? ", " : "", i, i, i);
  polygons += ")";
  for (const std::string* text : {&lines, &polygons}) {
    const auto one = read_with({1, 1, 1, 0}, *text, std::nullopt);
    ASSERT_TRUE(one) << one.error().full();
    for (const auto& s : kPortionSettings) expect_as_one_pass(s, *text, std::nullopt);
  }
}

TEST(SfsListPortionsTest, TextsJustBelowAndAboveTheSizeReadInPortions) {
  // The text after the first vertex is as long as the least text read in portions, a little
  // shorter, a little longer: cuts fall on every byte near the ends of the portions.
  const NetText t = net_text(400, 3, 0);
  const std::size_t rest = t.main.size() - t.main.find(',');
  for (std::size_t min = rest - 3; min <= rest + 3; ++min) {
    for (const unsigned threads : {2u, 5u, 8u}) expect_as_one_pass({min, 1, threads, 0}, t.main, t.props);
  }
  for (std::size_t min = 16; min < 200; min += 13) expect_as_one_pass({min, 1, 7, 0}, t.main, t.props);
  // Lists read in one pass for their first bytes, then in portions: the switch falls on every
  // element of the first ones.
  for (std::size_t first = 1; first < 120; first += 7) expect_as_one_pass({64, 1, 4, first}, t.main, t.props);
}

/// Where the n-th element (from the end when negative) of the list in [from, to) of `text`
/// begins: after its separator.
std::size_t nth_element(const std::string& text, std::size_t from, std::size_t to, std::ptrdiff_t n, char sep) {
  std::vector<std::size_t> at;
  for (std::size_t p = text.find(sep, from); p < to; p = text.find(sep, p + 1)) at.push_back(p + 1);
  return n >= 0 ? at.at(static_cast<std::size_t>(n)) : at.at(at.size() - static_cast<std::size_t>(-n));
}

TEST(SfsListPortionsTest, TheFirstFaultInFileOrderFailsTheReading) {
  const NetText t = net_text(12000, 3, 0);
  const std::size_t vertices_end = t.main.find(')');
  struct Fault {
    bool in_props;
    std::ptrdiff_t element;
    std::string_view text; ///< put before the element
    std::string_view message;
  };
  const Fault faults[] = {
      {false, 3, "x", "neither 3D point nor EMPTY found in Linestring/SinglePoint (m.SFSP, line 1)"},
      {false, 8000, "x", "neither 3D point nor EMPTY found in Linestring/SinglePoint (m.SFSP, line 1)"},
      {false, -2, "1 2,", "neither 3D point nor EMPTY found in Linestring/SinglePoint (m.SFSP, line 1)"},
      {true, 5, "x",
       "property values arent float OR /\n\t\t\t\t\tproperty data is no multiple of properties (m_property.SFSP, line 3)"},
      {true, -40, "x",
       "property values arent float OR /\n\t\t\t\t\tproperty data is no multiple of properties (m_property.SFSP, line 3)"},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(fmt::format("{} {}", f.in_props ? "row value" : "vertex", f.element));
    NetText bad = t;
    std::string& text = f.in_props ? bad.props : bad.main;
    const std::size_t from = f.in_props ? text.find('(') : 0;
    const std::size_t to = f.in_props ? text.rfind(')') : vertices_end;
    text.insert(nth_element(text, from, to, f.element, f.in_props ? ';' : ','), f.text);
    EXPECT_EQ(error_of(bad.main, true, bad.props), f.message);
    for (const auto& s : kPortionSettings) expect_as_one_pass(s, bad.main, bad.props);
  }
  // Index tuples: a malformed tuple, an entry naming no vertex, in an earlier and a later portion,
  // alone and together. A malformed tuple fails where it stands; an entry naming no vertex fails
  // the net when it closes.
  const std::pair<std::vector<std::pair<std::ptrdiff_t, std::string_view>>, std::string_view> tuple_faults[] = {
      {{{10, "7 x "}}, "incomplete or missing index (m.SFSP, line 1)"},
      {{{-30, "7 x "}}, "incomplete or missing index (m.SFSP, line 1)"},
      {{{20000, " 999999 1 2,"}}, "Vertexindex 999999 not found (m.SFSP, line 1)"},
      {{{100, " 999999 1 2,"}, {22000, " 888888 1 2,"}}, "Vertexindex 999999 not found (m.SFSP, line 1)"},
      {{{100, "7 x "}, {22000, " 888888 1 2,"}}, "incomplete or missing index (m.SFSP, line 1)"},
      {{{100, " 888888 1 2,"}, {22000, "7 x "}}, "incomplete or missing index (m.SFSP, line 1)"},
  };
  for (const auto& [at, message] : tuple_faults) {
    SCOPED_TRACE(std::string(message) + " " + std::to_string(at.front().first));
    NetText bad = t;
    std::vector<std::size_t> where;
    for (const auto& fault : at) where.push_back(nth_element(bad.main, vertices_end, bad.main.rfind(')'), fault.first, ','));
    // Later positions first, so that the earlier ones stay where they were found.
    for (std::size_t k = at.size(); k-- > 0;) bad.main.insert(where[k], at[k].second);
    EXPECT_EQ(error_of(bad.main, true, bad.props), message);
    for (const auto& s : kPortionSettings) expect_as_one_pass(s, bad.main, bad.props);
  }
}

} // namespace
} // namespace kyr_parsers::sfs
