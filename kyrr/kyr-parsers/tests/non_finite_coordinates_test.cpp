// Coordinates of infinity or NaN, written as such or beyond the range of their type, are refused
// by every reader that reads numbers as text, where they are read: the refusal names the file and
// the line. Stored, such a point would spoil every bound after it, and the SFSPLUS writer would
// write "-inf", which no SFS reader takes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kyr_parsers/registry.hpp"
#include "support/text_files.hpp"

namespace kyr_parsers {
namespace {

// Feeds small hand-written files to the parser made for their format and checks what becomes of
// numbers that are not finite. A table pairs each text with the exact error expected, and one test
// reads every entry from two kinds of source. The other tests cover the Windows spellings as
// coordinates, the same spellings as property values, where they are allowed, and large finite
// numbers that still have to read. The texts share the heading strings below, whose line counts
// enter the expected line numbers, so a line added to a heading shifts the messages that depend on
// it.
struct Case {
  FileFormat format;
  std::string name;
  std::string text;
  std::string message;
};

const std::string kVtkHead = "# vtk DataFile Version 3.0\nt\nASCII\nDATASET POLYDATA\n";
const std::string kIfcHead = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
std::string vtp(std::string_view points) {
  return "<VTKFile type=\"PolyData\" version=\"1.0\">\n<PolyData>\n<Piece NumberOfPoints=\"3\" NumberOfPolys=\"1\">\n"
         "<Points>\n<DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n" +
         std::string(points) +
         "\n</DataArray>\n</Points>\n<Polys>\n"
         "<DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">0 1 2</DataArray>\n"
         "<DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">3</DataArray>\n"
         "</Polys>\n</Piece>\n</PolyData>\n</VTKFile>\n";
}
const std::string kStlFacet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
const std::string kSurpacHead = "pit,12-Jan-20,,ssi\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\n";

const std::vector<Case>& cases() {
  // Built once, on the first call. The names have to be unique because they become the keys of the
  // file map. What counts as too large depends on the type being read: 1e39 would fit a double but
  // exceeds the float declared in huge.vtk, whose limit is about 3.4e38, while 1e999 exceeds a
  // double too.
  static const std::vector<Case> table = {
      {FileFormat::OBJ, "nan.obj", "v 0 0 0\nv 1 nan 0\nv 0 1 0\nf 1 2 3\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: NonFiniteCoordinate (nan.obj, line 2: a vertex (v) "
       "has a coordinate that is not a finite number)."},
      {FileFormat::OBJ, "inf.obj", "v 0 0 0\nv 1 0 0\n# the last\nv 0 1 -inf\nf 1 2 3\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: NonFiniteCoordinate (inf.obj, line 4: a vertex (v) "
       "has a coordinate that is not a finite number)."},
      {FileFormat::OBJ, "huge.obj", "v 0 0 0\nv 1e999 0 0 0.5 0.5 0.5\nv 0 1 0\nf 1 2 3\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: NonFiniteCoordinate (huge.obj, line 2: a vertex (v) "
       "has a coordinate that is not a finite number)."},
      // The forms of some Windows programs, in the plain vertex statement and after a colour.
      {FileFormat::OBJ, "windows.obj", "v 0 0 0\nv 1.#INF -1.#INF 1.#INF\nv 0 1 0\nf 1 2 3\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: NonFiniteCoordinate (windows.obj, line 2: a vertex "
       "(v) has a coordinate that is not a finite number)."},
      {FileFormat::OBJ, "ind.obj", "v 0 0 0\nv 1 0 0\nv 0 -1.#IND 0 0.5 0.5 0.5\nf 1 2 3\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: NonFiniteCoordinate (ind.obj, line 3: a vertex (v) "
       "has a coordinate that is not a finite number)."},
      {FileFormat::OBJ, "qnan.obj", "v 0 0 0\nv 1.#QNAN0 0 0\nv 0 1 0\nf 1 2 3\n",
       "File (type: OBJ) cannot be parsed into a valid geometry: NonFiniteCoordinate (qnan.obj, line 2: a vertex (v) "
       "has a coordinate that is not a finite number)."},
      {FileFormat::STL, "inf.stl", "solid s\n" + kStlFacet + "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 inf\n",
       "expected finite f32, got inf which is Infinite (inf.stl, line 12)"},
      {FileFormat::VTK, "nan.vtk", kVtkHead + "POINTS 3 float\n0 0 0\n1 nan 0\n0 1 0\nPOLYGONS 1 4\n3 0 1 2\n",
       "POINTS: the coordinate \"nan\" is not a finite number (nan.vtk, line 7)"},
      {FileFormat::VTK, "huge.vtk", kVtkHead + "POINTS 3 float\n0 0 0 1 0 0\n0 1 1e39\nPOLYGONS 1 4\n3 0 1 2\n",
       "POINTS: the coordinate \"1e39\" is not a finite number (huge.vtk, line 7)"},
      {FileFormat::VTK, "inf.vtp", vtp("0 0 0 1 0 0\n0 1 inf"),
       "DataArray: the coordinate \"inf\" is not a finite number (inf.vtp, line 5)"},
      {FileFormat::GOCAD, "nan.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nVRTX 1 0 0 0\nVRTX 2 1 nan 0\nVRTX 3 0 1 0\nTRGL 1 2 3\nEND\n",
       "The vertex 2 has a coordinate that is not a finite number (nan.ts, line 6)"},
      {FileFormat::GOCAD, "huge.pl",
       "GOCAD PLine 1\nHEADER {\nname:e\n}\nPROPERTIES a\nILINE\nPVRTX 1 0 0 0 1\nPVRTX 2 1 0 1e999 2\nSEG 1 2\nEND\n",
       "The vertex 2 has a coordinate that is not a finite number (huge.pl, line 8)"},
      {FileFormat::SFS, "nan.sfs", "multilinestring z ((0 0 0,\n 1 0 0,\n 2 nan 0))",
       "A point has a coordinate that is not a finite number (nan.sfs, line 3)"},
      {FileFormat::SFSPLUS, "inf.sfsp", "trianglenet z ((0 0 0, 1 0 0,\n inf 1 0), 0 1 2)",
       "A point has a coordinate that is not a finite number (inf.sfsp, line 2)"},
      {FileFormat::SFS, "first.sfs", "multipoint z ((1 2 -inf))",
       "A point has a coordinate that is not a finite number (first.sfs, line 1)"},
      {FileFormat::SURPAC, "nan.str", kSurpacHead + "1, 100.0, 200.0, 5.0\n1, 101.0, nan, 6.0\n",
       "A point has a coordinate that is not a finite number (line 4 of nan.str)"},
      // The IFC instances are ones that the geometry needs: an instance no geometry needs fails nothing.
      {FileFormat::IFC, "inf.ifc",
       kIfcHead + "#1=IFCCARTESIANPOINT((1.,2.,3.));\n#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),\n(1.,INF,0.)));\n"
                  "#3=IFCTRIANGULATEDFACESET(#2,$,.T.,((1,2,2)),$);\n#4=IFCSHAPEREPRESENTATION(#5,'Body','Tessellation',(#3));\n"
                  "#6=IFCPROJECT('p',$,'n',$,$,$,$,(#5),#7);\n"
                  "#8=IFCPRODUCTDEFINITIONSHAPE($,$,(#4));\n#9=IFCBUILDINGELEMENTPROXY('x',$,$,$,$,$,#8,$,$);\n",
       "Parsing of IFC entity #2 IFCCARTESIANPOINTLIST3D failed: failure: the coordinate INF is not a finite number "
       "(inf.ifc, line 7)"},
      {FileFormat::IFC, "nan.ifc",
       kIfcHead + "#1=IFCCARTESIANPOINT((1.,nan));\n#2=IFCAXIS2PLACEMENT3D(#1,$,$);\n#3=IFCLOCALPLACEMENT($,#2);\n"
                  "#4=IFCBUILDINGELEMENTPROXY('x',$,$,$,$,#3,#10,$,$);\n#5=IFCCLOSEDSHELL((#6));\n"
                  "#7=IFCPROJECT('p',$,'n',$,$,$,$,(#8),#9);\n"
                  "#10=IFCPRODUCTDEFINITIONSHAPE($,$,(#11));\n#11=IFCSHAPEREPRESENTATION(#8,'Body','Brep',(#12));\n"
                  "#12=IFCFACETEDBREP(#5);\n",
       "Parsing of IFC entity #1 IFCCARTESIANPOINT failed: failure: the coordinate nan is not a finite number "
       "(nan.ifc, line 6)"},
      {FileFormat::FDSN, "ev.txt",
       "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|MagType|Magnitude|"
       "MagAuthor|EventLocationName\n"
       "ev1|2012-04-12T07:15:48.500|48.5|11.25|10|a|c|c|i|ML|2.5|m|Here\n"
       "ev2|2012-04-12T07:15:49.500|nan|11.25|10|a|c|c|i|ML|2.5|m|There\n",
       "An event's position is not a finite number (ev.txt, line 3)"},
  };
  return table;
}

TEST(NonFiniteCoordinates, RefusedWhereTheyAreReadWithTheFileAndLine) {
  std::map<std::string, std::string> texts;
  for (const auto& c : cases()) texts[c.name] = c.text;
  const test_support::TextFiles files(texts);
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto parser = make_file_parser(c.format, ReaderOptions{});
    ASSERT_TRUE(parser) << parser.error().full();
    // The same parser object reads both sources in turn, so the second read also shows that a
    // refusal leaves the parser usable.
    for (const FileSource& source : {FileSource(files.source()), FileSource(files.cache())}) {
      auto g = parse_file_in_memory(**parser, source, c.name);
      ASSERT_FALSE(g);
      // The whole message is compared, which pins the file name, the line and the wording
      // together.
      EXPECT_EQ(g.error().display(), c.message);
    }
  }
}

// A reader that stops at the first character it cannot use would take "1." from "1.#INF" and store
// 1. Apart from the Windows form the texts are meant to be well formed, and only the refusal is
// checked, not its message, since readers may refuse for either reason.
TEST(NonFiniteCoordinates, WindowsFormsAreNeverReadAsTheirDigits) {
  // "1.#INF" and "-1.#IND", as some Windows programs print an infinity and a NaN, are refused by
  // every text reader (as a coordinate of no finite number, or as no number), never read as 1.
  const test_support::TextFiles files({
      {"w.vtk", kVtkHead + "POINTS 3 float\n0 0 0\n1 1.#INF 0\n0 1 0\nPOLYGONS 1 4\n3 0 1 2\n"},
      {"w.vtp", vtp("0 0 0 1 0 0\n0 1 -1.#IND")},
      {"w.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nVRTX 1 0 0 0\nVRTX 2 1 1.#INF 0\nVRTX 3 0 1 0\nTRGL 1 2 3\nEND\n"},
      // At the end of the line, where a "#" may start a comment.
      {"wz.ts", "GOCAD TSurf 1\nHEADER {\nname:e\n}\nVRTX 1 0 0 0\nVRTX 2 1 0 1.#INF\nVRTX 3 0 1 0\nTRGL 1 2 3\nEND\n"},
      {"wz.pl", "GOCAD PLine 1\nHEADER {\nname:e\n}\nILINE\nVRTX 1 0 0 0\nVRTX 2 1 0 -1.#IND\r\nSEG 1 2\nEND\n"},
      {"wz.vtk", kVtkHead + "POINTS 3 float\n0 0 0\n1 0 1.#INF\n0 1 0\nPOLYGONS 1 4\n3 0 1 2\n"},
      {"w.ifc", kIfcHead + "#2=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),\n(1.,0.,1.#INF),(0.,1.,0.)));\n"
                           "#3=IFCTRIANGULATEDFACESET(#2,$,.T.,((1,2,3)),$);\n"
                           "#4=IFCSHAPEREPRESENTATION(#5,'Body','Tessellation',(#3));\n"
                           "#6=IFCPROJECT('p',$,'n',$,$,$,$,(#5),#7);\n"},
      {"w.sfs", "multilinestring z ((0 0 0,\n 1 0 0,\n 2 1.#INF 0))"},
      {"w.stl", "solid s\n" + kStlFacet + "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 1.#INF\n"
                "vertex 0 1 0\nendloop\nendfacet\nendsolid s\n"},
      {"w.str", kSurpacHead + "1, 100.0, 200.0, 5.0\n1, 101.0, -1.#IND, 6.0\n1, 102.0, 201.0, 7.0\n"},
  });
  // w.str is absent here because its parse succeeds; it is checked after the loop.
  for (const auto& [format, name] : {std::pair{FileFormat::VTK, "w.vtk"}, std::pair{FileFormat::VTK, "w.vtp"},
                                     std::pair{FileFormat::GOCAD, "w.ts"}, std::pair{FileFormat::GOCAD, "wz.ts"},
                                     std::pair{FileFormat::GOCAD, "wz.pl"}, std::pair{FileFormat::VTK, "wz.vtk"},
                                     std::pair{FileFormat::IFC, "w.ifc"}, std::pair{FileFormat::SFS, "w.sfs"},
                                     std::pair{FileFormat::STL, "w.stl"}}) {
    SCOPED_TRACE(name);
    auto parser = make_file_parser(format, ReaderOptions{});
    ASSERT_TRUE(parser);
    auto g = parse_file_in_memory(**parser, files.source(), name);
    EXPECT_FALSE(g);
  }
  // The Surpac reader passes over a line it cannot read, with a warning: the point is not kept.
  auto surpac = make_file_parser(FileFormat::SURPAC, ReaderOptions{});
  ASSERT_TRUE(surpac);
  auto g = parse_file_in_memory(**surpac, files.source(), "w.str");
  ASSERT_TRUE(g) << g.error().full();
  const auto* whole = g->get_if<kyr_geometry::SubdividedGeometry>();
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->parts.size(), 1u);
  const auto* points = whole->parts[0].get_if<kyr_geometry::PointSet>();
  ASSERT_NE(points, nullptr);
  // Of three records the middle one, with -1.#IND, is dropped, which leaves the points of the
  // first and the last. This differs from the word "nan" in nan.str, which makes the whole parse
  // fail.
  EXPECT_EQ(points->points.size(), 2u);
}

TEST(NonFiniteCoordinates, WindowsFormsOfPropertyValuesAreTheirNonFiniteValues) {
  // Property values may be infinite or NaN: at the end of the line and before it, the Windows
  // forms read as the words "inf" and "nan" and a number beyond the range do, not as the digits
  // before the "#".
  const test_support::TextFiles files({
      {"w.pl", "GOCAD PLine 1\nHEADER {\nname:p\n}\nPROPERTIES a b c\nILINE\nPVRTX 1 0 0 0 2 3 4\n"
               "PVRTX 2 1 0 0 1.#INF 1.#IND -1.#INF00\nSEG 1 2\nEND\n"},
      {"words.pl", "GOCAD PLine 1\nHEADER {\nname:p\n}\nPROPERTIES a b c\nILINE\nPVRTX 1 0 0 0 2 3 4\n"
                   "PVRTX 2 1 0 0 inf nan -1e999\nSEG 1 2\nEND\n"},
  });
  // Returns the values as text, property by property: both values of a, then those of b, then
  // those of c. It checks with EXPECT because an ASSERT can only be used in a function that
  // returns void; after a failed parse it returns an empty list, which the comparison then reports
  // as well.
  const auto values_of = [&](std::string_view name) {
    auto parser = make_file_parser(FileFormat::GOCAD, ReaderOptions{});
    EXPECT_TRUE(parser);
    auto g = parse_file_in_memory(**parser, files.source(), name);
    EXPECT_TRUE(g) << g.error().full();
    std::vector<std::string> out;
    if (!g) return out;
    const auto& part = g->get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0);
    for (const auto& p : part.common().properties) {
      const auto& v = p.values.as<kyr_geometry::PropertyValueType::Float64>();
      for (std::size_t i = 0; i < v.len(); ++i) {
        const auto x = v.get_owned(i);
        // Comparing text lets a NaN match, which it never does as a number. Each NaN is replaced
        // by the standard quiet one first, since a set sign bit would print as "-nan".
        out.push_back(x ? fmt::format("{}", std::isnan(*x) ? std::numeric_limits<double>::quiet_NaN() : *x) : "none");
      }
    }
    return out;
  };
  // On a PVRTX line the number and three coordinates come before the values, so vertex 1 holds 2,
  // 3, 4 and vertex 2 holds inf, nan, -inf. Grouped by property that gives 2 and inf for a, 3 and
  // nan for b, 4 and -inf for c.
  const std::vector<std::string> want = {"2", "inf", "3", "nan", "4", "-inf"};
  EXPECT_EQ(values_of("w.pl"), want);
  EXPECT_EQ(values_of("words.pl"), want);
}

// The values sit close to the limits on purpose: 3e38 is just inside the range of a float, and
// 1e300 is far beyond it but fits a double, so the SFS text would fail if its coordinates were
// checked against the float range.
TEST(NonFiniteCoordinates, FiniteNeighboursStillRead) {
  // The same files with the bad number replaced read (the refusal is of the number alone).
  const test_support::TextFiles files({
      {"ok.obj", "v 0 0 0\nv 1 1e38 0\nv 0 1 0\nf 1 2 3\n"},
      {"ok.vtk", kVtkHead + "POINTS 3 float\n0 0 0\n1 3e38 0\n0 1 0\nPOLYGONS 1 4\n3 0 1 2\n"},
      {"ok.sfs", "multilinestring z ((0 0 0,\n 1 0 0,\n 2 1e300 0))"},
  });
  for (const auto& [format, name] : {std::pair{FileFormat::OBJ, "ok.obj"}, std::pair{FileFormat::VTK, "ok.vtk"},
                                     std::pair{FileFormat::SFS, "ok.sfs"}}) {
    SCOPED_TRACE(name);
    auto parser = make_file_parser(format, ReaderOptions{});
    ASSERT_TRUE(parser);
    auto g = parse_file_in_memory(**parser, files.source(), name);
    EXPECT_TRUE(g) << g.error().full();
  }
}

} // namespace
} // namespace kyr_parsers
