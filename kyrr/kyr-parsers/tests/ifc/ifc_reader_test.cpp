// The IFC reader over hand-written IFC 4 files: TINs from placed face sets and closed shells,
// multilines from curve sets and alignments, the builder choice, the failures with their messages,
// the header entry, and the same geometry through the upload streams.

#include <gtest/gtest.h>

#include <cmath>

#include "kyr_geometry/subdivided.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/ifc/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "support/text_files.hpp"

namespace kyr_parsers::ifc {
namespace {

using kyr_geometry::Point;
using test_support::TextFiles;
using Triangles = std::vector<std::array<std::uint64_t, 3>>;
using Segments = std::vector<std::array<std::uint64_t, 2>>;

std::string ifc_file(std::string_view data, std::string_view schema = "IFC4") {
  return fmt::format("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n"
                     "FILE_NAME('pit.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
                     "FILE_SCHEMA(('{}'));\nENDSEC;\nDATA;\n"
                     "#1=IFCPROJECT('p',#9,'Quarry',$,$,'Pit model',$,(#8),#7);\n"
                     "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                     "#6=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
                     "#7=IFCUNITASSIGNMENT((#5,#6));\n"
                     "#8=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,1.E-05,#11,$);\n"
                     "#9=IFCOWNERHISTORY(#3,#4,$,.ADDED.,$,$,$,0);\n"
                     "{}ENDSEC;\nEND-ISO-10303-21;\n",
                     schema, data);
}

const std::string kFaceSets =
    "#10=IFCCARTESIANPOINT((10.,20.,30.));\n"
    "#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n"
    "#12=IFCLOCALPLACEMENT($,#11);\n"
    "#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
    "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);\n"
    "#22=IFCCARTESIANPOINTLIST3D(((5.,5.,5.),(6.,5.,5.),(5.,6.,5.)));\n"
    "#23=IFCTRIANGULATEDFACESET(#22,$,.T.,((1,2,3),(3,2,1)),$) ;\n"
    "#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21,#23));\n"
    "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n"
    "#26=IFCBUILDINGELEMENTPROXY('x',#9,'Pit',$,$,#12,#25,$,$);\n"
    "#27=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n"
    "#30=IFCCOLOURRGB($,0.5,0.25,1.);\n"
    "#31=IFCSURFACESTYLESHADING(#30,0.);\n"
    "#32=IFCSURFACESTYLE('RGBColor',.BOTH.,(#31));\n"
    "#33=IFCPRESENTATIONSTYLE((#32));\n"
    "#34=IFCSTYLEDITEM(#21,(#33),$);\n"
    "#40=IFCPROPERTYSINGLEVALUE('Height',$,IFCREAL(2.5),$);\n"
    "#41=IFCPROPERTYSET('ps',#9,'Pset',$,(#40));\n"
    "#42=IFCRELDEFINESBYPROPERTIES('r',#9,$,$,(#26),#41);\n"
    "#43=IFCWALL('w',#9,$,$,$,$,$,$,$);\n";

const std::string kShell =
    "#50=IFCCARTESIANPOINT((0.,0.,0.));\n#51=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#52=IFCCARTESIANPOINT((1.,1.,0.));\n#53=IFCCARTESIANPOINT((0.,1.,0.));\n"
    "#54=IFCCARTESIANPOINT((2.,0.,0.));\n#55=IFCCARTESIANPOINT((2.,1.,0.));\n"
    "#56=IFCCARTESIANPOINT((1.,1.,0.));\n"
    "#60=IFCPOLYLOOP((#50,#51,#52,#53));\n#61=IFCFACEOUTERBOUND(#60,.T.);\n#62=IFCFACE((#61));\n"
    "#63=IFCPOLYLOOP((#51,#54,#55,#56));\n#64=IFCFACEOUTERBOUND(#63,.T.);\n#65=IFCFACE((#64));\n"
    "#66=IFCFACEBOUND(#60,.T.);\n#67=IFCFACE((#66));\n"
    "#68=IFCCLOSEDSHELL((#62,#65,#67));\n#69=IFCFACETEDBREP(#68);\n"
    "#70=IFCSHAPEREPRESENTATION(#8,'Body','Brep',(#69));\n"
    "#71=IFCSHAPEREPRESENTATION(#8,'Body','brep',(#69));\n";

const std::string kCurves =
    "#80=IFCCARTESIANPOINT((0.,0.,0.));\n#81=IFCCARTESIANPOINT((1.,0.,0.));\n"
    "#82=IFCCARTESIANPOINT((1.,1.,0.));\n#83=IFCCARTESIANPOINT((2.,2.,2.));\n"
    "#84=IFCPOLYLINE((#80,#81,#82));\n#85=IFCPOLYLINE((#82,#83));\n"
    "#86=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#84);\n#87=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#85);\n"
    "#88=IFCCOMPOSITECURVE((#86,#87),.F.);\n#89=IFCGEOMETRICCURVESET((#88));\n"
    "#90=IFCSHAPEREPRESENTATION(#8,'Axis','GeometricCurveSet',(#89));\n";

const std::string kAlignment =
    "#100=IFCCARTESIANPOINT((0.,0.));\n#101=IFCLINESEGMENT2D(#100,0.,100.);\n"
    "#102=IFCALIGNMENT2DHORIZONTALSEGMENT(.T.,'a','b',#101);\n"
    "#103=IFCCARTESIANPOINT((100.,0.));\n#104=IFCCIRCULARARCSEGMENT2D(#103,0.,10.,100.,.T.);\n"
    "#105=IFCALIGNMENT2DHORIZONTALSEGMENT(.T.,'b','c',#104);\n"
    "#106=IFCALIGNMENT2DHORIZONTAL(0.,(#102,#105));\n"
    "#107=IFCALIGNMENT2DVERSEGLINE(.T.,'a','b',0.,100.,10.,0.02);\n"
    "#108=IFCALIGNMENT2DVERSEGCIRCULARARC(.T.,'b','c',100.,10.,12.,0.02,1000.,.T.);\n"
    "#109=IFCALIGNMENT2DVERTICAL((#107,#108));\n"
    "#110=IFCALIGNMENTCURVE(#106,#109,'axis');\n"
    "#111=IFCALIGNMENT('al',#9,'Axis',$,$,$,$,#110,.NOTDEFINED.);\n"
    "#112=IFCPROJECTEDCRS('EPSG:25832',$,$,$,$,$,$);\n";

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error(std::string(from));
  return text.replace(at, from.size(), to);
}

std::string replaced_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The spatial structure of a model as IFC 4 writers lay it out, every owner history unset.
const std::string kSpatial =
    "#44=IFCSITE('s',$,'Site',$,$,$,$,$,.ELEMENT.,$,$,$,$,$);\n"
    "#45=IFCRELAGGREGATES('a',$,$,$,#1,(#44));\n"
    "#46=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(#26),#44);\n";

// The face sets with comments wherever white space may stand: in the header, between the
// instances, inside them between their tokens, over several lines, and one that holds an
// instance of its own; a "/*" inside a text is text.
std::string commented(std::string text) {
  text = replaced(text, "HEADER;\n", "HEADER; /* written by hand */\n/* a comment\n   over two lines */\n");
  text = replaced(text, "FILE_SCHEMA(('IFC4'));", "FILE_SCHEMA(/* the schema */('IFC4')); /* four */");
  text = replaced(text, "#10=IFCCARTESIANPOINT((10.,20.,30.));", "/* origin */ #10=IFCCARTESIANPOINT(/* x y z */(10.,/**/20.,30.));");
  text = replaced(text, "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);",
                  "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,/* the corners,\n over\n three lines */((1,2,3)),$);");
  text = replaced(text, "#22=", "/*\n#22=IFCCARTESIANPOINTLIST3D(((9.,9.,9.),(9.,9.,9.),(9.,9.,9.)));\n*/\n#22=");
  text = replaced(text, "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));", "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24)); /* then\n*/ #51=IFCCARTESIANPOINT((1.,2.,3.));");
  text = replaced(text, "IFCWALL('w',", "IFCWALL('w /* in a text */',");
  return text;
}

// The same file as other writers lay it out: a blank after "=" and after the commas, one before
// each opening parenthesis that follows a keyword, the instances broken over lines, and a ";" and
// a doubled apostrophe in a text.
std::string spaced(std::string text) {
  if (text.find("IFCWALL('w'") != std::string::npos) text = replaced(text, "IFCWALL('w'", "IFCWALL('w; it''s'");
  std::string out;
  bool quoted = false;
  int commas = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') quoted = !quoted;
    if (quoted || c == '\'') {
      out += c;
      continue;
    }
    if (c == '(' && i > 0 && text[i - 1] >= 'A' && text[i - 1] <= 'Z') out += ' ';
    out += c;
    if (c == ',') out += ++commas % 4 == 0 ? "\n    " : " ";
    if (c == '=') out += ' ';
  }
  return out;
}

// An extruded house: only kinds that the reader does not take.
const std::string kHouse =
    "#30=IFCCARTESIANPOINT((0.,0.));\n"
    "#31=IFCRECTANGLEPROFILEDEF(.AREA.,$,$,4.,3.);\n"
    "#32=IFCEXTRUDEDAREASOLID(#31,$,#33,2.5);\n"
    "#34=IFCREVOLVEDAREASOLID(#31,$,#35,1.);\n"
    "#36=IFCBOOLEANCLIPPINGRESULT(.DIFFERENCE.,#32,#37);\n"
    "#40=IFCSHAPEREPRESENTATION(#8,'Body','SweptSolid',(#32,#34,#32));\n"
    "#41=IFCSHAPEREPRESENTATION(#8,'Body','Clipping',(#36));\n"
    "#42=IFCSHAPEREPRESENTATION(#8,'Axis','Curve2D',(#43));\n"
    "#43=IFCPOLYLINE((#30,#30));\n"
    "#44=IFCPRODUCTDEFINITIONSHAPE($,$,(#40,#41,#42));\n"
    "#45=IFCWALL('w',$,$,$,$,$,#44,$,$);\n";

// A tessellated column as IFC 4.3 writers give it: the optional names unset, the normals and the
// point list's tags given, a proxy without a placement, blanks between the tokens, the header
// with a ";" in a text.
const std::string kColumn =
    "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('ViewDefinition [ReferenceView]'),'2;1');\n"
    "FILE_NAME('column.ifc', '2024-01-01T00:00:00', ('a; b'), (''), 'hand', 'hand', '');\n"
    "FILE_SCHEMA(('IFC4X3_ADD2'));\nENDSEC;\n\nDATA;\n"
    "#1 = IFCPROJECT('0$WU4A9R19$vKWO$AdOnKA', $, $, $, $, $, $, (#8), #7);\n"
    "#5 = IFCSIUNIT(*, .LENGTHUNIT., $, .METRE.);\n"
    "#6 = IFCSIUNIT(*, .PLANEANGLEUNIT., $, .RADIAN.);\n"
    "#7 = IFCUNITASSIGNMENT((#5, #6));\n"
    "#8 = IFCGEOMETRICREPRESENTATIONCONTEXT($, 'Model', 3, 1.E-05, #11, $);\n"
    "#20 = IFCCARTESIANPOINTLIST3D(((0., 0., 0.), (1., 0., 0.), (1., 1., 0.),\n"
    "    (0., 1., 0.)), ('a', 'b', 'c', 'd'));\n"
    "#21 = IFCTRIANGULATEDFACESET(#20, ((0., 0., 1.), (0., 0., 1.)), $, ((1, 2, 3), (1, 3, 4)), (1, 2));\n"
    "#24 = IFCSHAPEREPRESENTATION(#8, 'Body', 'Tessellation', (#21));\n"
    "#25 = IFCPRODUCTDEFINITIONSHAPE($, $, (#24));\n"
    "#26 = IFCCOLUMN('2', $, 'C; 1', $, $, $, #25, $, .COLUMN.);\n"
    "#27 = IFCBUILDINGELEMENTPROXY('3', $, $, $, $, $, #25, $, $);\n"
    "#28 = IFCBUILDINGELEMENTPROXY('4', $, $, $, $, $, $, $, $);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

TextFiles ifc_files() {
  return TextFiles({
      {"facesets.ifc", ifc_file(kFaceSets)},
      {"shell.ifc", ifc_file(kShell)},
      {"curves.ifc", ifc_file(kCurves + kFaceSets)},
      {"alignment.ifc", ifc_file(kAlignment + kFaceSets)},
      {"old.ifc", ifc_file(kFaceSets, "IFC2X3")},
      // Arcs of 100000 samples each (100 · 1000 / 1): one alignment of two, a second one of 19,
      // each within what a file may give, together past it.
      {"manyarcs.ifc", ifc_file(kAlignment +
                                "#200=IFCCIRCULARARCSEGMENT2D(#103,0.,1000.,1.,.T.);\n"
                                "#201=IFCALIGNMENT2DHORIZONTALSEGMENT(.T.,'a','b',#200);\n"
                                "#202=IFCALIGNMENT2DHORIZONTAL(0.,(#201,#201));\n"
                                "#203=IFCALIGNMENTCURVE(#202,#109,'axis');\n"
                                "#204=IFCALIGNMENT('a2',#9,'Axis',$,$,$,$,#203,.NOTDEFINED.);\n"
                                "#205=IFCALIGNMENT2DHORIZONTAL(0.,(" + [] {
                                  std::string refs = "#201";
                                  for (int i = 1; i < 19; ++i) refs += ",#201";
                                  return refs;
                                }() + "));\n"
                                "#206=IFCALIGNMENTCURVE(#205,#109,'axis');\n"
                                "#207=IFCALIGNMENT('a3',#9,'Axis',$,$,$,$,#206,.NOTDEFINED.);\n")},
      {"noangle.ifc", replaced(ifc_file(kAlignment), "#7=IFCUNITASSIGNMENT((#5,#6));", "#7=IFCUNITASSIGNMENT((#5));")},
      {"index0.ifc", ifc_file(replaced(kFaceSets, "((1,2,3),(3,2,1))", "((1,2,3),(0,2,1))"))},
      {"index4.ifc", ifc_file(replaced(kFaceSets, "((1,2,3),(3,2,1))", "((1,2,3),(3,2,4))"))},
      {"notaset.ifc", ifc_file(replaced(kFaceSets, "'Tessellation',(#21,#23)", "'Tessellation',(#21,#20)"))},
      {"pentagon.ifc", ifc_file(replaced(kShell, "((#50,#51,#52,#53))", "((#50,#51,#52,#53,#54))"))},
      // The first quad's last corner pushed in: its diagonal from the first corner runs outside it.
      {"dart.ifc", ifc_file(replaced(kShell, "#53=IFCCARTESIANPOINT((0.,1.,0.));", "#53=IFCCARTESIANPOINT((0.7,0.3,0.));"))},
      {"loophole.ifc", ifc_file(replaced(kShell, "((#50,#51,#52,#53))", "((#50,#51,#99))"))},
      {"onepoint.ifc", ifc_file(replaced(kCurves, "((#82,#83))", "((#83))"))},
      {"badcurve.ifc", ifc_file(replaced(kCurves, "'GeometricCurveSet',(#89)", "'GeometricCurveSet',(#84)"))},
      {"spaced.ifc", spaced(ifc_file(kFaceSets))},
      {"spaced_shell.ifc", spaced(ifc_file(kShell))},
      {"spaced_alignment.ifc", spaced(ifc_file(kAlignment + kFaceSets))},
      {"spaced_curves.ifc", spaced(ifc_file(kCurves + kFaceSets))},
      {"normals.ifc", ifc_file(replaced(replaced(kFaceSets, "(#20,$,.T.,", "(#20,((0.,0.,1.),(0.,0.,1.),(0.,0.,1.)),$,"),
                                        "(#22,$,.T.,((1,2,3),(3,2,1)),$)",
                                        "(#22,((0.,0.,1.), (0., 0., 1.)),.T.,((1,2,3),(3,2,1)),(1, 2, 1))"))},
      {"column.ifc", kColumn},
      {"house.ifc", ifc_file(kHouse)},
      {"nothing.ifc", ifc_file("")},
      {"spatial.ifc", ifc_file(kFaceSets + kSpatial)},
      {"unset_owner.ifc", replaced_all(ifc_file(kFaceSets + kSpatial), "',#9,", "',$,")},
      {"unset_owner_alignment.ifc", replaced_all(ifc_file(kAlignment + kFaceSets), "',#9,", "',$,")},
      {"commented.ifc", commented(ifc_file(kFaceSets))},
  });
}

const kyr_geometry::SubdividedGeometry& whole_of(const kyr_geometry::BufferedGeometry& g) {
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr) throw std::logic_error("no collection");
  return *whole;
}

template <typename Mesh>
auto primitives_of(const Mesh& m) {
  std::vector<std::decay_t<decltype(m.primitives[0].vertices)>> out;
  for (const auto& p : m.primitives) out.push_back(p.vertices);
  return out;
}

Result<kyr_geometry::BufferedGeometry> read(std::string_view name,
                                            FeatureGeometryType requested = FeatureGeometryType::Undefined,
                                            IfcPeuckerParams params = {}) {
  static const TextFiles files = ifc_files();
  return parse_file_in_memory(IfcParser(params, requested), files.source(), name);
}

TEST(IfcReader, PlacedFaceSetsBecomeOneTinPerRepresentation) {
  auto g = read("facesets.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = whole_of(*g);
  EXPECT_EQ(whole.common.name, "Pit model");
  ASSERT_EQ(whole.parts.size(), 1u) << "the unattached representation stays unread";
  const auto* tin = whole.parts[0].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  EXPECT_EQ(tin->points, (std::vector<Point>{{10, 20, 30}, {11, 20, 30}, {10, 21, 30}, {15, 25, 35}, {16, 25, 35},
                                             {15, 26, 35}}));
  EXPECT_EQ(primitives_of(*tin), (Triangles{{0, 1, 2}, {3, 4, 5}, {5, 4, 3}}));
}

TEST(IfcReader, ClosedShellQuadsShareCornersByExactCoordinates) {
  auto g = read("shell.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = whole_of(*g);
  ASSERT_EQ(whole.parts.size(), 1u) << "the lower-case type is no surface model";
  const auto* tin = whole.parts[0].get_if<kyr_geometry::TriangleMesh>();
  EXPECT_EQ(tin->points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}}));
  EXPECT_EQ(primitives_of(*tin), (Triangles{{0, 1, 2}, {2, 3, 0}, {1, 4, 5}, {5, 2, 1}}));
}

TEST(IfcReader, ConcaveQuadsAreCutInsideThemselves) {
  auto g = read("dart.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(g) << g.error().full();
  const auto* tin = whole_of(*g).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  // The dart (0.3 units) and the square beside it (1 unit), every triangle facing up.
  double area = 0;
  for (const auto& t : tin->primitives) {
    const Point& a = tin->points.at(t.vertices[0]);
    const Point& b = tin->points.at(t.vertices[1]);
    const Point& c = tin->points.at(t.vertices[2]);
    const double z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_GT(z, 0);
    area += z / 2;
  }
  EXPECT_EQ(tin->primitives.size(), 4u);
  EXPECT_NEAR(area, 1.3, 1e-12);
}

TEST(IfcReader, CurveSetsWinOverFaceSetsAndNeverShareVertices) {
  auto g = read("curves.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = whole_of(*g);
  ASSERT_EQ(whole.parts.size(), 1u);
  const auto* lines = whole.parts[0].get_if<kyr_geometry::LineMesh>();
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 2, 2}}));
  EXPECT_EQ(primitives_of(*lines), (Segments{{0, 1}, {1, 2}, {3, 4}}));
  // Asked for a TIN, the same file gives its face sets.
  auto tin = read("curves.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(tin) << tin.error().full();
  EXPECT_NE(whole_of(*tin).parts.at(0).get_if<kyr_geometry::TriangleMesh>(), nullptr);
}

TEST(IfcReader, AlignmentWithLineAndArcInPlanAndProfile) {
  auto g = read("alignment.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = whole_of(*g);
  EXPECT_EQ(whole.common.name, "Quarry-Pit model");
  ASSERT_EQ(whole.common.attributes.size(), 1u);
  EXPECT_EQ(whole.common.attributes[0].first, kyr_geometry::ObjectAttributeKey::custom("CRS"));
  EXPECT_EQ(whole.common.attributes[0].second, kyr_geometry::ObjectAttributeValue::string("EPSG:25832"));
  ASSERT_EQ(whole.parts.size(), 1u);
  const auto* line = whole.parts[0].get_if<kyr_geometry::LineMesh>();
  ASSERT_NE(line, nullptr);
  // Plan: the line's two ends, then ten arc samples (n = 100·10/100) of which the last is the arc's
  // end; the profile's break points at stations 0 and 100 fall on the first two plan vertices.
  ASSERT_EQ(line->points.size(), 12u);
  EXPECT_EQ(line->points[0], (Point{0, 0, 10}));
  EXPECT_EQ(line->points[1], (Point{100, 0, 12}));
  const double end_height = 12 + vertical_arc_sag_offset(1000, 0.02, 10);
  const Point end = line->points.back();
  EXPECT_NEAR(end.x, 100 + 100 * std::sin(0.1), 1e-9);
  EXPECT_NEAR(end.y, 100 * (1 - std::cos(0.1)), 1e-9);
  EXPECT_DOUBLE_EQ(end.z, end_height);
  // A plan vertex between gets its height by its running distance between the fixed vertices.
  const Point a1 = line->points[2];
  const double c1 = 100 + std::hypot(a1.x - 100, a1.y);
  EXPECT_NEAR(a1.z, 12 + (end_height - 12) * (c1 - 100) / 10, 1e-12);
  EXPECT_EQ(primitives_of(*line).size(), 11u);
  EXPECT_EQ(primitives_of(*line).back(), (std::array<std::uint64_t, 2>{10, 11}));
}

TEST(IfcReader, Failures) {
  const std::tuple<const char*, FeatureGeometryType, const char*> cases[] = {
      {"old.ifc", FeatureGeometryType::Undefined,
       "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 (old.ifc, line 5, FILE_SCHEMA)"},
      {"facesets.ifc", FeatureGeometryType::MultiLine,
       "Only TIN and MultiLine geometries supported by the IFC parser. facesets.ifc holds the representation kinds "
       "'Tessellation'."},
      {"facesets.ifc", FeatureGeometryType::Profile,
       "Only TIN and MultiLine geometries supported by the IFC parser. facesets.ifc holds the representation kinds "
       "'Tessellation'."},
      {"alignment.ifc", FeatureGeometryType::PointSet,
       "Only TIN and MultiLine geometries supported by the IFC parser. alignment.ifc holds the representation kinds "
       "'Tessellation' and alignments."},
      {"house.ifc", FeatureGeometryType::Undefined,
       "Only TIN and MultiLine geometries supported by the IFC parser. house.ifc holds the representation kinds "
       "'SweptSolid' (IFCEXTRUDEDAREASOLID, IFCREVOLVEDAREASOLID), 'Clipping' (IFCBOOLEANCLIPPINGRESULT), 'Curve2D'."},
      {"nothing.ifc", FeatureGeometryType::Tin,
       "Only TIN and MultiLine geometries supported by the IFC parser. nothing.ifc holds no shape representation."},
      {"noangle.ifc", FeatureGeometryType::MultiLine, "Could not find angular unit. Aborting."},
      {"index0.ifc", FeatureGeometryType::Tin, "Invalid face: Point at index = 0 not found."},
      {"index4.ifc", FeatureGeometryType::Tin, "Invalid face: Point at index = 4 not found."},
      {"notaset.ifc", FeatureGeometryType::Tin,
       "No IfcTriangulatedFaceSet with id 20 found for IfcShapeRepresentation with 24."},
      {"pentagon.ifc", FeatureGeometryType::Tin, "Unsupported Polyloop (point count is 5)"},
      {"loophole.ifc", FeatureGeometryType::Tin,
       "Malformed IFC. Points in polyloop missing from file (polyloop refs: [50, 51, 99])"},
      {"onepoint.ifc", FeatureGeometryType::MultiLine, "A polyline must contain at least two points."},
      {"manyarcs.ifc", FeatureGeometryType::MultiLine,
       "The arcs of the alignments ask for more than 2000000 samples in all, the most one file may give"},
      {"badcurve.ifc", FeatureGeometryType::MultiLine,
       "No IfcGeometricCurveSet with id 84 found for IfcShapeRepresentation with 90."},
  };
  for (const auto& [name, requested, message] : cases) {
    SCOPED_TRACE(name);
    auto g = read(name, requested);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), message);
  }
}

TEST(IfcReader, TokensSpacedAndSpreadOverLinesAsOtherWritersLayThemOut) {
  const std::tuple<const char*, const char*, FeatureGeometryType> pairs[] = {
      {"spaced.ifc", "facesets.ifc", FeatureGeometryType::Undefined},
      {"spaced_shell.ifc", "shell.ifc", FeatureGeometryType::Tin},
      {"spaced_alignment.ifc", "alignment.ifc", FeatureGeometryType::Undefined},
      {"spaced_curves.ifc", "curves.ifc", FeatureGeometryType::Undefined},
      {"normals.ifc", "facesets.ifc", FeatureGeometryType::Undefined},
  };
  for (const auto& [laid_out, compact, type] : pairs) {
    SCOPED_TRACE(laid_out);
    auto g = read(laid_out, type);
    ASSERT_TRUE(g) << g.error().full();
    EXPECT_EQ(*g, *read(compact, type));
  }
  const TextFiles files = ifc_files();
  auto header = parse_header(files.source(), "spaced.ifc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(header) << header.error().full();
  ASSERT_EQ(header->size(), 1u);
  EXPECT_EQ(header->at(0).name, "Pit model");
  EXPECT_EQ(header->at(0).attributes.size(), 1u);
  auto input = open_file(files.source(), "spaced.ifc");
  ASSERT_TRUE(input);
  auto entries = read_data_section(**input);
  ASSERT_TRUE(entries) << entries.error().full();
  const IfcEntityStore store(std::move(*entries));
  EXPECT_EQ(std::get<UnknownEntity>(*store.find_by_id(43)).parameters, "'w; it''s',#9,$,$,$,$,$,$,$")
      << "the \";\" of a text ends no instance";

  // Unset names and placements, given normals and tags, blanks after commas inside the points.
  auto column = read("column.ifc");
  ASSERT_TRUE(column) << column.error().full();
  const auto& whole = whole_of(*column);
  EXPECT_EQ(whole.common.name, "Unnamed Project");
  ASSERT_EQ(whole.parts.size(), 1u) << "the proxy without a shape adds nothing";
  const auto* tin = whole.parts[0].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  EXPECT_EQ(tin->points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
  EXPECT_EQ(primitives_of(*tin), (Triangles{{0, 1, 2}, {0, 2, 3}}));
}

TEST(IfcReader, UnsetOwnerHistoriesAndComments) {
  // IFC 4 leaves the owner history of every rooted entity optional: "$" reads as the file that
  // names one.
  for (const auto& [unset, set] : {std::pair{"unset_owner.ifc", "spatial.ifc"},
                                   std::pair{"unset_owner_alignment.ifc", "alignment.ifc"}}) {
    SCOPED_TRACE(unset);
    for (const auto type : {FeatureGeometryType::Tin, FeatureGeometryType::MultiLine}) {
      if (type == FeatureGeometryType::MultiLine && std::string_view(unset) == "unset_owner.ifc") continue;
      auto g = read(unset, type);
      ASSERT_TRUE(g) << g.error().full();
      EXPECT_EQ(*g, *read(set, type));
    }
  }
  const TextFiles files = ifc_files();
  auto header = parse_header(files.source(), "unset_owner.ifc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(header) << header.error().full();
  ASSERT_EQ(header->size(), 1u);
  EXPECT_EQ(header->at(0).attributes.size(), 1u) << "the property set without owner history";

  // Comments read as white space; the one that holds an instance hides it, the one in a text is text.
  auto commented = read("commented.ifc");
  ASSERT_TRUE(commented) << commented.error().full();
  EXPECT_EQ(*commented, *read("facesets.ifc"));
  auto input = open_file(files.source(), "commented.ifc");
  ASSERT_TRUE(input);
  auto entries = read_data_section(**input);
  ASSERT_TRUE(entries) << entries.error().full();
  const IfcEntityStore store(std::move(*entries));
  EXPECT_EQ(store.find<IfcCartesianPoint>(10)->coordinates, (StepPoint{10, 20, 30}));
  EXPECT_EQ(store.find<IfcCartesianPointList3D>(22)->coordinates.front(), (StepPoint{5, 5, 5}));
  EXPECT_EQ(store.find<IfcCartesianPoint>(51)->coordinates, (StepPoint{1, 2, 3})) << "after a comment that ends on its line";
  EXPECT_EQ(std::get<UnknownEntity>(*store.find_by_id(43)).parameters, "'w /* in a text */',#9,$,$,$,$,$,$,$");
}

TEST(IfcReader, HeaderEntry) {
  const TextFiles files = ifc_files();
  auto tin = parse_header(files.source(), "facesets.ifc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(tin) << tin.error().full();
  ASSERT_EQ(tin->size(), 1u);
  const auto& h = tin->at(0);
  EXPECT_EQ(h.name, "Pit model");
  EXPECT_EQ(h.feature_type, FeatureGeometryType::Tin);
  EXPECT_EQ(h.temporal_z_axis, std::nullopt) << "an IFC file does not give the z-axis type";
  EXPECT_FALSE(h.srs);
  ASSERT_EQ(h.attributes.size(), 1u);
  EXPECT_EQ(h.attributes[0].second, kyr_geometry::ObjectAttributeValue::float64(2.5));
  EXPECT_EQ(h.color, (kyr_geometry::color::Color{1.0f, 0.5f, 0.25f, 1.0f}));

  auto lines = parse_header(files.source(), "alignment.ifc", FeatureGeometryType::Profile);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->at(0).feature_type, FeatureGeometryType::MultiLine);
  EXPECT_TRUE(lines->at(0).attributes.empty());
  ASSERT_TRUE(lines->at(0).srs);
  EXPECT_EQ(lines->at(0).srs->epsg, 25832);
  EXPECT_EQ(parse_header(files.source(), "alignment.ifc", FeatureGeometryType::Tin)->at(0).feature_type,
            FeatureGeometryType::Tin);
  EXPECT_TRUE(parse_header(files.source(), "shell.ifc", FeatureGeometryType::Undefined)->empty())
      << "Brep representations give no header";
}

TEST(IfcReader, DataSectionReading) {
  TextFiles files;
  const std::tuple<const char*, std::string, std::optional<std::string>> cases[] = {
      {"ifc43", "FILE_SCHEMA(('IFC4X3_ADD2'));\n#1=IFCCARTESIANPOINT((1.,2.));\n", std::nullopt},
      {"indented schema", "   FILE_SCHEMA(('IFC2X3'));\n", "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 (d1.ifc, line 1, FILE_SCHEMA)"},
      {"empty version", "#1=IFCCARTESIANPOINT((1.,2.));\nFILE_SCHEMA(('IFC'));\n",
       "Only IFC version 4.x is supported by KYR. This file is IFC version  (d2.ifc, line 2, FILE_SCHEMA)"},
      {"blanks between the tokens", "FILE_SCHEMA ( ( 'IFC2X3' ) ) ;\n",
       "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 (d3.ifc, line 1, FILE_SCHEMA)"},
      {"no schema line", "#1=IFCCARTESIANPOINT((1.,2.));\n", std::nullopt},
      {"indented instance", "  \t#1=IFCCARTESIANPOINT((1.,2.,3.,4.));\n",
       "Parsing of IFC entity #1 IFCCARTESIANPOINT failed: error: ExpectedChar at '4.)' (d5.ifc, line 1)"},
      {"comment not closed", "#1=IFCCARTESIANPOINT((1.,2.));\n/* to the end\n#2=IFCCARTESIANPOINT((1.,2.,3.,4.));\n", std::nullopt},
      {"comment before the schema", "/* IFC2X3 once */ FILE_SCHEMA(('IFC2X3'));\n",
       "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 (d7.ifc, line 1, FILE_SCHEMA)"},
      {"comment over the schema lines", "/* one\n two */ FILE_SCHEMA(('IFC2X3'));\n",
       "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 (d8.ifc, line 2, FILE_SCHEMA)"},
      {"empty entity", "#1=IFCCARTESIANPOINT;\n", "We have an empty IfcEntity, which should not happen."},
      {"not pre-parsed", "#1=IFCCARTESIANPOINT 1. ;\n", "Content byte line is wrongly pre-parsed."},
      {"instance over lines", "#1=\nIFCCARTESIANPOINT\n(\n(1.,\n2.,3.,4.));\n",
       "Parsing of IFC entity #1 IFCCARTESIANPOINT failed: error: ExpectedChar at '4.)' (d11.ifc, line 1)"},
      {"no ';' at the end", "#1=IFCCARTESIANPOINT((1.,2.))\n", "Nom Error parsing T"},
      {"text not closed", "#1=IFCWALL('a);\n#2=IFCCARTESIANPOINT((1.,2.));\n", "Nom Error parsing T"},
      {"deep nesting", "#1=IFCPOLYLINE(" + std::string(200000, '(') + "#2" + std::string(200000, ')') + ");\n",
       "Parsing of IFC entity #1 IFCPOLYLINE failed: error: ExpectedChar at '" + std::string(60, '(') + "' (d14.ifc, line 1)"},
  };
  int k = 0;
  for (const auto& [what, text, message] : cases) {
    SCOPED_TRACE(what);
    const std::string name = fmt::format("d{}.ifc", k++);
    files.write(name, text);
    auto input = open_file(files.source(), name);
    ASSERT_TRUE(input);
    auto entries = read_data_section(**input, name);
    if (!message) {
      EXPECT_TRUE(entries) << entries.error().full();
      continue;
    }
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().display(), *message);
  }
  files.write("dup.ifc", "#5=IFCCARTESIANPOINT((1.,2.));\n#5=IFCCARTESIANPOINT((3.,4.));\n");
  auto input = open_file(files.source(), "dup.ifc");
  const IfcEntityStore store(*read_data_section(**input));
  EXPECT_EQ(store.find<IfcCartesianPoint>(5)->coordinates, (StepPoint{3, 4, 0}));
  EXPECT_EQ(store.entities_of_kind(kind_of<IfcCartesianPoint>())->size(), 2u);
  EXPECT_EQ(store.entities_of_kind(kind_of<IfcProject>()), nullptr);
  EXPECT_FALSE(store.project_name());
}

TEST(IfcReader, RegisteredWithItsOptions) {
  ReaderOptions options;
  options.requested_feature_type = FeatureGeometryType::Tin;
  auto parser = make_file_parser(FileFormat::IFC, options);
  ASSERT_TRUE(parser) << parser.error().full();
  const TextFiles files = ifc_files();
  auto g = parse_file_in_memory(**parser, files.cache(), "curves.ifc");
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_NE(whole_of(*g).parts.at(0).get_if<kyr_geometry::TriangleMesh>(), nullptr);
}

template <typename S>
class IfcUploadTest : public ::testing::Test, public upload_test::UploadFixture {};
using FeatureStreams = ::testing::Types<kyr_network::sending_geometry::CreateStream,
                                        kyr_network::sending_geometry::UpdateStream>;
TYPED_TEST_SUITE(IfcUploadTest, FeatureStreams);

TYPED_TEST(IfcUploadTest, DownloadEqualsMemory) {
  const TextFiles files = ifc_files();
  const IfcParser tins({}, FeatureGeometryType::Tin);
  const IfcParser lines({}, FeatureGeometryType::MultiLine);
  for (const auto& [parser, name] : {std::pair{&tins, "facesets.ifc"}, std::pair{&tins, "shell.ifc"},
                                     std::pair{&lines, "curves.ifc"}, std::pair{&lines, "alignment.ifc"}}) {
    SCOPED_TRACE(name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, *parser, files.source(), name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, *parser, files.cache(), name);
  }
}

} // namespace
} // namespace kyr_parsers::ifc
