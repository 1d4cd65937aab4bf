// The IFC reader over hand-written IFC 4 files: TINs from placed face sets and closed shells,
// multilines from curve sets and alignments, the builder choice, the failures with their messages,
// the header entry, and the same geometry through the upload streams.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kyr_geometry/subdivided.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/ifc/reader.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "kyr_testing/upload_equivalence.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "support/text_files.hpp"
#include "support/warnings.hpp"
#include "ifc/web_ifc_bodies.hpp"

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

// A brep of two quads (and a face with no outer bound), the shape of no product yet.
const std::string kShellBody =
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
// The brep as the shape of a proxy placed nowhere.
const std::string kShell = kShellBody +
    "#72=IFCPRODUCTDEFINITIONSHAPE($,$,(#70,#71));\n#73=IFCBUILDINGELEMENTPROXY('sh',$,'Shell',$,$,$,#72,$,$);\n";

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
    "#21 = IFCTRIANGULATEDFACESET(#20, ((0., 0., 1.), (0., 0., 1.)), $, ((1, 2, 3), (1, 3, 4)), (1, 2, 3, 4));\n"
    "#24 = IFCSHAPEREPRESENTATION(#8, 'Body', 'Tessellation', (#21));\n"
    "#25 = IFCPRODUCTDEFINITIONSHAPE($, $, (#24));\n"
    "#26 = IFCCOLUMN('2', $, 'C; 1', $, $, $, #25, $, .COLUMN.);\n"
    "#27 = IFCBUILDINGELEMENTPROXY('3', $, $, $, $, $, #25, $, $);\n"
    "#28 = IFCBUILDINGELEMENTPROXY('4', $, $, $, $, $, $, $, $);\n"
    "ENDSEC;\nEND-ISO-10303-21;\n";

// The face sets' proxy turned a quarter about z (its x axis north) within a site placement 100 up.
std::string rotated(std::string text) {
  text = replaced(text, "#11=IFCAXIS2PLACEMENT3D(#10,$,$);",
                  "#11=IFCAXIS2PLACEMENT3D(#10,#13,#14);\n#13=IFCDIRECTION((0.,0.,1.));\n#14=IFCDIRECTION((0.,1.,0.));");
  return replaced(text, "#12=IFCLOCALPLACEMENT($,#11);",
                  "#12=IFCLOCALPLACEMENT(#17,#11);\n#15=IFCCARTESIANPOINT((0.,0.,100.));\n"
                  "#16=IFCAXIS2PLACEMENT3D(#15,$,$);\n#17=IFCLOCALPLACEMENT($,#16);");
}

// The shell's brep as the body of a proxy placed at (1000, 0, 0), turned a quarter about z,
// within a site placement 10 up.
const std::string kPlacedShell =
    "#120=IFCCARTESIANPOINT((0.,0.,10.));\n#121=IFCAXIS2PLACEMENT3D(#120,$,$);\n#122=IFCLOCALPLACEMENT($,#121);\n"
    "#123=IFCCARTESIANPOINT((1000.,0.,0.));\n#124=IFCDIRECTION((0.,0.,1.));\n#125=IFCDIRECTION((0.,1.,0.));\n"
    "#126=IFCAXIS2PLACEMENT3D(#123,#124,#125);\n#127=IFCLOCALPLACEMENT(#122,#126);\n"
    "#128=IFCPRODUCTDEFINITIONSHAPE($,$,(#70));\n#129=IFCBUILDINGELEMENTPROXY('b',#9,'Body',$,$,#127,#128,$,$);\n";

// A polygonal face set: an L of six corners (area 3) and a unit square with a triangular void.
const std::string kPolygons =
    "#10=IFCCARTESIANPOINT((10.,20.,30.));\n#11=IFCAXIS2PLACEMENT3D(#10,$,$);\n#12=IFCLOCALPLACEMENT($,#11);\n"
    "#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(2.,0.,0.),(2.,1.,0.),(1.,1.,0.),(1.,2.,0.),(0.,2.,0.),"
    "(3.,0.,0.),(4.,0.,0.),(4.,1.,0.),(3.,1.,0.),(3.25,.25,0.),(3.75,.25,0.),(3.5,.75,0.)));\n"
    "#21=IFCINDEXEDPOLYGONALFACE((1,2,3,4,5,6));\n"
    "#22=IFCINDEXEDPOLYGONALFACEWITHVOIDS((7,8,9,10),((11,12,13)));\n"
    "#23=IFCPOLYGONALFACESET(#20,.F.,(#21,#22),$);\n"
    "#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#23));\n"
    "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n"
    "#26=IFCBUILDINGELEMENTPROXY('x',#9,'Slab',$,$,#12,#25,$,$);\n";

// A triangle in a proxy and in a wall, each placed 10 east of a site that stands 100 east and is
// turned a quarter about z.
const std::string kSiteTurned =
    "#10=IFCCARTESIANPOINT((100.,0.,0.));\n#13=IFCDIRECTION((0.,0.,1.));\n#14=IFCDIRECTION((0.,1.,0.));\n"
    "#11=IFCAXIS2PLACEMENT3D(#10,#13,#14);\n#12=IFCLOCALPLACEMENT($,#11);\n"
    "#15=IFCCARTESIANPOINT((10.,0.,0.));\n#16=IFCAXIS2PLACEMENT3D(#15,$,$);\n#17=IFCLOCALPLACEMENT(#12,#16);\n"
    "#20=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.)));\n"
    "#21=IFCTRIANGULATEDFACESET(#20,$,.T.,((1,2,3)),$);\n"
    "#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n"
    "#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n"
    "#26=IFCBUILDINGELEMENTPROXY('x',$,'Pit',$,$,#17,#25,$,$);\n"
    "#27=IFCWALL('w',$,'Wall',$,$,#17,#25,$,$);\n"
    "#28=IFCSITE('s',$,'Site',$,$,#12,$,$,.ELEMENT.,$,$,$,$,$);\n";

// A solid of B-spline faces: no polygon to read.
const std::string kAdvanced =
    "#50=IFCADVANCEDFACE((#51),#52,.T.);\n#53=IFCCLOSEDSHELL((#50));\n#54=IFCADVANCEDBREP(#53);\n"
    "#55=IFCSHAPEREPRESENTATION(#8,'Body','SolidModel',(#54));\n"
    "#56=IFCPRODUCTDEFINITIONSHAPE($,$,(#55));\n#57=IFCBUILDINGELEMENTPROXY('ad',$,'Advanced',$,$,$,#56,$,$);\n";

// Beside the face sets' proxy: a wall of the same shape, and openings (one of them cut out of the
// wall) and a room, whose bodies BIM tools leave out.
const std::string kOpenings =
    "#300=IFCWALL('w2',$,'Wall',$,$,#12,#25,$,$);\n"
    "#301=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,0.,1.)));\n"
    "#302=IFCTRIANGULATEDFACESET(#301,$,.T.,((1,2,3)),$);\n"
    "#303=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#302));\n"
    "#304=IFCPRODUCTDEFINITIONSHAPE($,$,(#303));\n"
    "#305=IFCOPENINGELEMENT('o1',$,'Opening',$,$,#12,#304,$,.OPENING.);\n"
    "#306=IFCOPENINGELEMENT('o2',$,'Recess',$,$,#12,#304,$,.RECESS.);\n"
    "#307=IFCOPENINGSTANDARDCASE('o3',$,'Opening',$,$,#12,#304,$,$);\n"
    "#308=IFCSPACE('sp',$,'Room',$,$,#12,#304,$,.ELEMENT.,.SPACE.,$);\n"
    "#309=IFCRELVOIDSELEMENT('rv',$,$,$,#300,#306);\n";

// A wall whose body is an extrusion, which the reader does not take, with an opening cut out of it.
const std::string kExtrudedWall =
    "#320=IFCCARTESIANPOINT((0.,0.));\n#321=IFCAXIS2PLACEMENT2D(#320,$);\n"
    "#322=IFCRECTANGLEPROFILEDEF(.AREA.,$,#321,4.,0.25);\n#323=IFCDIRECTION((0.,0.,1.));\n"
    "#324=IFCEXTRUDEDAREASOLID(#322,$,#323,3.);\n#325=IFCSHAPEREPRESENTATION(#8,'Body','SweptSolid',(#324));\n"
    "#326=IFCPRODUCTDEFINITIONSHAPE($,$,(#325));\n#327=IFCWALLSTANDARDCASE('w3',$,'Wall',$,$,$,#326,$,$);\n";
// An opening whose body is the brep of kShellBody, cut out of the extruded wall.
const std::string kBrepOpening =
    "#330=IFCPRODUCTDEFINITIONSHAPE($,$,(#70));\n#331=IFCOPENINGELEMENT('o4',$,'Opening',$,$,$,#330,$,.OPENING.);\n"
    "#332=IFCRELVOIDSELEMENT('rv3',$,$,$,#327,#331);\n";

/// A box of 2 × 3 × 4 as a face set of 12 triangles over its 8 corners, with what stands after its
/// corner indices: a PnIndex, the NormalIndex of IFC 4's first edition, or "$".
std::string box_face_set(std::string_view normals, std::string_view corners, std::string_view last) {
  return fmt::format(
      "#400=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(2.,0.,0.),(2.,3.,0.),(0.,3.,0.),(0.,0.,4.),(2.,0.,4.),(2.,3.,4.),"
      "(0.,3.,4.)));\n#401=IFCTRIANGULATEDFACESET(#400,{},.T.,({}),{});\n"
      "#402=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#401));\n#403=IFCPRODUCTDEFINITIONSHAPE($,$,(#402));\n"
      "#404=IFCWALL('nw',$,'Wall',$,$,$,#403,$,$);\n",
      normals, corners, last);
}
const std::string kBoxCorners = "(1,3,2),(1,4,3),(5,6,7),(5,7,8),(1,2,6),(1,6,5),(2,3,7),(2,7,6),(3,4,8),(3,8,7),(4,1,5),(4,5,8)";
const std::string kBoxNormals = "((0.,0.,-1.),(0.,0.,1.),(0.,-1.,0.),(1.,0.,0.),(0.,1.,0.),(-1.,0.,0.))";
// As a first-edition writer writes it: one normal index a corner, flat.
const std::string kBoxNormalIndex = "(1,1,1,1,1,1,2,2,2,2,2,2,3,3,3,3,3,3,4,4,4,4,4,4,5,5,5,5,5,5,6,6,6,6,6,6)";
// The corners numbered 1 to 36, each naming its point through the PnIndex.
const std::string kBoxCornersThroughPn = [] {
  std::string out;
  for (int t = 0; t < 12; ++t) out += fmt::format("{}({},{},{})", t == 0 ? "" : ",", 3 * t + 1, 3 * t + 2, 3 * t + 3);
  return out;
}();
const std::string kBoxPnIndex = "(1,3,2,1,4,3,5,6,7,5,7,8,1,2,6,1,6,5,2,3,7,2,7,6,3,4,8,3,8,7,4,1,5,4,5,8)";

// Triangles whose corners coincide: by their index, by equal coordinates, and in a poly loop.
const std::string kCollapsed =
    "#500=IFCCARTESIANPOINTLIST3D(((0.,0.,0.),(1.,0.,0.),(0.,1.,0.),(1.,0.,0.)));\n"
    "#501=IFCTRIANGULATEDFACESET(#500,$,.F.,((1,2,3),(1,1,2),(2,3,4)),$);\n"
    "#502=IFCCARTESIANPOINT((1.,0.,0.));\n#503=IFCCARTESIANPOINT((0.,1.,0.));\n"
    "#504=IFCPOLYLOOP((#502,#503,#503));\n#505=IFCFACEOUTERBOUND(#504,.T.);\n#506=IFCFACE((#505));\n"
    "#507=IFCCLOSEDSHELL((#506));\n#508=IFCFACETEDBREP(#507);\n"
    "#509=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#501));\n"
    "#510=IFCSHAPEREPRESENTATION(#8,'Body','Brep',(#508));\n"
    "#511=IFCPRODUCTDEFINITIONSHAPE($,$,(#509,#510));\n#512=IFCSLAB('s',$,'Slab',$,$,$,#511,$,$);\n";

/// The closed shell of the box [lo, hi]³, its instances numbered from `first`, its faces turned
/// outwards (`inwards`: towards its inside, as the shell of a void faces).
std::string box_shell(int first, double lo, double hi, bool inwards) {
  std::string out;
  for (int i = 0; i < 8; ++i)
    out += fmt::format("#{}=IFCCARTESIANPOINT(({:.1f},{:.1f},{:.1f}));\n", first + i, i & 1 ? hi : lo, i & 2 ? hi : lo,
                       i & 4 ? hi : lo);
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::string refs;
  for (int f = 0; f < 6; ++f) {
    const int loop = first + 8 + 3 * f;
    int c[4] = {faces[f][0], faces[f][1], faces[f][2], faces[f][3]};
    if (inwards) std::swap(c[1], c[3]);
    out += fmt::format("#{}=IFCPOLYLOOP((#{},#{},#{},#{}));\n#{}=IFCFACEOUTERBOUND(#{},.T.);\n#{}=IFCFACE((#{}));\n", loop,
                       first + c[0], first + c[1], first + c[2], first + c[3], loop + 1, loop, loop + 2, loop + 1);
    refs += fmt::format("{}#{}", f == 0 ? "" : ",", loop + 2);
  }
  return out + fmt::format("#{}=IFCCLOSEDSHELL(({}));\n", first + 26, refs);
}
// A cube of 4 with a cube of 1 left void inside it.
const std::string kBrepWithVoids = box_shell(600, 0, 4, false) + box_shell(700, 1, 2, true) +
                                   "#800=IFCFACETEDBREPWITHVOIDS(#626,(#726));\n"
                                   "#801=IFCSHAPEREPRESENTATION(#8,'Body','Brep',(#800));\n"
                                   "#802=IFCPRODUCTDEFINITIONSHAPE($,$,(#801));\n"
                                   "#803=IFCBUILDINGELEMENTPROXY('v',$,'Hollow',$,$,$,#802,$,$);\n";

// The face sets' representation placed again as a column's body, by a mapped item scaled by 2.
const std::string kMapped =
    "#60=IFCREPRESENTATIONMAP(#61,#24);\n#61=IFCAXIS2PLACEMENT3D(#62,$,$);\n#62=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#63=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#62,2.,$);\n#64=IFCMAPPEDITEM(#60,#63);\n"
    "#65=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#64));\n"
    "#66=IFCPRODUCTDEFINITIONSHAPE($,$,(#65));\n#67=IFCCOLUMN('c',$,'Column',$,$,$,#66,$,.COLUMN.);\n";

/// The face sets with the length unit #5 given by `lines` (a conversion based unit and what it is
/// measured in).
std::string face_sets_in(std::string_view lines) {
  return replaced(ifc_file(kFaceSets), "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n", lines);
}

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
      {"digon.ifc", ifc_file(replaced(kShell, "((#50,#51,#52,#53))", "((#50,#51))"))},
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
                                        "(#22,((0.,0.,1.), (0., 0., 1.)),.T.,((1,2,3),(3,2,1)),(1, 2, 3))"))},
      {"column.ifc", kColumn},
      {"house.ifc", ifc_file(kHouse)},
      {"nothing.ifc", ifc_file("")},
      {"spatial.ifc", ifc_file(kFaceSets + kSpatial)},
      {"unset_owner.ifc", replaced_all(ifc_file(kFaceSets + kSpatial), "',#9,", "',$,")},
      {"unset_owner_alignment.ifc", replaced_all(ifc_file(kAlignment + kFaceSets), "',#9,", "',$,")},
      {"commented.ifc", commented(ifc_file(kFaceSets))},
      // Variants of the files above as other tools write them.
      {"escapes.ifc", replaced(ifc_file(kFaceSets), "'Pit model'",
                               "'Pit O''Neil \\X2\\00E400F6\\X0\\ \\X4\\0001F600\\X0\\ C:\\\\pit'")},
      {"unclosed_comment.ifc", replaced(ifc_file(kFaceSets), "#26=", "/* the proxy\n#26=")},
      {"unclosed_text.ifc", ifc_file(kFaceSets + "#44=IFCWALL('w,$);\n")},
      {"units.ifc", replaced(ifc_file(kAlignment + kFaceSets), "#7=IFCUNITASSIGNMENT((#5,#6));",
                             "#2=IFCSIUNIT(*,.FREQUENCYUNIT.,$,.HERTZ.);\n#3=IFCSIUNIT(*,.SOLIDANGLEUNIT.,$,.STERADIAN.);\n"
                             "#7=IFCUNITASSIGNMENT((#2,#5,#3,#6));")},
      {"identifier.ifc", replaced(ifc_file(kFaceSets + "#47=IFCPROPERTYSINGLEVALUE('Project',$,IFCIDENTIFIER('Project "
                                                       "Information'),$);\n#48=IFCPROPERTYSINGLEVALUE('Empty',$,$,$);\n"),
                                  "(#40));", "(#40,#47,#48));")},
      {"alignment_type_unset.ifc", replaced(ifc_file(kAlignment + kFaceSets), ".NOTDEFINED.);", "$);")},
      {"rotated.ifc", rotated(ifc_file(kFaceSets))},
      {"placed_shell.ifc", ifc_file(kShellBody + kPlacedShell)},
      {"parallel.ifc", replaced(rotated(ifc_file(kFaceSets)), "#14=IFCDIRECTION((0.,1.,0.));", "#14=IFCDIRECTION((0.,0.,2.));")},
      {"looped.ifc", replaced(rotated(ifc_file(kFaceSets)), "#17=IFCLOCALPLACEMENT($,#16);", "#17=IFCLOCALPLACEMENT(#12,#16);")},
      {"surface_model.ifc", replaced(ifc_file(kFaceSets), "'Body','Tessellation',(#21,#23)", "'Body','SurfaceModel',(#21,#23)")},
      {"polygons.ifc", ifc_file(kPolygons)},
      // Faces that touch themselves: three triangles at one corner, and a square whose void
      // touches its lower edge.
      {"polygons_touching.ifc",
       ifc_file(replaced(replaced(replaced(kPolygons, "((1,2,3,4,5,6))", "((1,2,3,1,4,5,1,6,7))"),
                                  "((7,8,9,10),((11,12,13)))", "((8,9,10,11),((12,13,14,15)))"),
                         "(((0.,0.,0.),(2.,0.,0.),(2.,1.,0.),(1.,1.,0.),(1.,2.,0.),(0.,2.,0.),"
                         "(3.,0.,0.),(4.,0.,0.),(4.,1.,0.),(3.,1.,0.),(3.25,.25,0.),(3.75,.25,0.),(3.5,.75,0.)))",
                         "(((0.,0.,0.),(2.,-1.,0.),(2.,1.,0.),(-1.,2.,0.),(-2.,1.,0.),(-1.,-2.,0.),(1.,-2.,0.),"
                         "(10.,0.,0.),(20.,0.,0.),(20.,10.,0.),(10.,10.,0.),(15.,0.,0.),(14.,1.,0.),(15.,2.,0.),"
                         "(16.,1.,0.)))"))},
      {"polygons_index.ifc", ifc_file(replaced(kPolygons, "((1,2,3,4,5,6))", "((1,2,3,4,5,14))"))},
      {"polygons_notaface.ifc", ifc_file(replaced(kPolygons, "(#21,#22),$", "(#21,#20),$"))},
      {"polygons_void_index.ifc", ifc_file(replaced(kPolygons, "((11,12,13))", "((11,12,14))"))},
      // PnIndex naming a point past the list, and corner indices past the PnIndex.
      {"pn_past_list.ifc", ifc_file(replaced(kFaceSets, "((1,2,3)),$)", "((1,2,3)),(1,2,4))"))},
      {"pn_short.ifc", ifc_file(replaced(kFaceSets, "((1,2,3)),$)", "((1,2,3)),(3,1))"))},
      // The face sets' representations with the proxy left out: shapes of no product.
      {"no_product.ifc", ifc_file(replaced(kFaceSets, "#26=IFCBUILDINGELEMENTPROXY('x',#9,'Pit',$,$,#12,#25,$,$);\n", ""))},
      // A style of the whole representation: its styled item names no item.
      {"styled_unset.ifc", ifc_file(kFaceSets + "#35=IFCSTYLEDITEM($,(#33),$);\n")},
      // A proxy and a wall in a site turned a quarter about z, 100 east; each 10 east of the site's origin.
      {"site_turned.ifc", ifc_file(kSiteTurned)},
      // The curves in millimetres and in feet.
      {"curves_mm.ifc", replaced(ifc_file(kCurves), "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
                                 "#5=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);")},
      {"curves_ft.ifc", replaced(ifc_file(kCurves), "#5=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);",
                                 "#3=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n#4=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#3);\n"
                                 "#5=IFCCONVERSIONBASEDUNIT(#2,.LENGTHUNIT.,'FOOT',#4);")},
      {"advanced.ifc", ifc_file(kAdvanced)},
      {"advanced_brep_kind.ifc", ifc_file(replaced(kAdvanced, "'SolidModel'", "'Brep'"))},
      {"faceted_solid.ifc", ifc_file(replaced(kShell, "'Body','Brep',(#69)", "'Body','SolidModel',(#69)"))},
      {"unneeded.ifc", ifc_file(kFaceSets + "#44=IFCCURVESTYLE('c',$,$,$,$);\n#45=IFCCARTESIANPOINT((1.,2.,3.,4.));\n")},
      {"needed.ifc", ifc_file(replaced(kFaceSets, "((5.,5.,5.),(6.,5.,5.),(5.,6.,5.))", "((5.,5.,5.),(6.,5.),(5.,6.,5.,7.))"))},
      {"openings.ifc", ifc_file(kFaceSets + kOpenings)},
      {"spaces_only.ifc", ifc_file(kOpenings.substr(kOpenings.find("#301=")))},
      // The openings beside the face sets, one of them also cut out of an extruded wall; and the
      // extruded wall alone beside openings whose bodies the reader would read.
      {"openings_extruded.ifc",
       ifc_file(kFaceSets + kOpenings + kExtrudedWall + "#328=IFCRELVOIDSELEMENT('rv2',$,$,$,#327,#305);\n")},
      {"opening_brep_only.ifc", ifc_file(kShellBody + kExtrudedWall + kBrepOpening)},
      {"normal_index.ifc", ifc_file(box_face_set(kBoxNormals, kBoxCorners, kBoxNormalIndex))},
      // The same list where the set gives no normals: a PnIndex, which folds the box into two points.
      {"normal_index_no_normals.ifc", ifc_file(box_face_set("$", kBoxCorners, kBoxNormalIndex))},
      // A PnIndex of one entry a corner, every entry within the normals' count: the corner indices run
      // past the point list, so it is no NormalIndex.
      {"pn_index_each_corner.ifc",
       ifc_file(box_face_set("((0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.),(0.,0.,1.))",
                             kBoxCornersThroughPn, kBoxPnIndex))},
      {"collapsed.ifc", ifc_file(kCollapsed)},
      {"brep_voids.ifc", ifc_file(kBrepWithVoids)},
      {"mapped.ifc", ifc_file(kFaceSets + kMapped)},
      // A second column of the same mapped shape, placed where the proxy stands.
      {"mapped_twice.ifc", ifc_file(kFaceSets + kMapped + "#68=IFCCOLUMN('c2',$,'Column',$,$,#12,#66,$,.COLUMN.);\n")},
      {"mapped_scale0.ifc", ifc_file(kFaceSets + replaced(kMapped, "#62,2.,$)", "#62,0.,$)"))},
      {"mapped_scale_huge.ifc", ifc_file(kFaceSets + replaced(kMapped, "#62,2.,$)", "#62,1.E308,$)"))},
      {"mapped_nonuniform0.ifc",
       ifc_file(kFaceSets + replaced(kMapped, "IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#62,2.,$)",
                                     "IFCCARTESIANTRANSFORMATIONOPERATOR3DNONUNIFORM($,$,#62,1.,$,2.,0.)"))},
      {"mapped_target_point.ifc", ifc_file(kFaceSets + replaced(kMapped, "IFCMAPPEDITEM(#60,#63)", "IFCMAPPEDITEM(#60,#62)"))},
      // Lengths in inches of 25.4 mm, in a unit of 2 units of 3 km, in a unit of 1E308 m; a unit
      // measured in itself, and two measured in each other.
      {"unit_inch.ifc", face_sets_in("#90=IFCSIUNIT(*,.LENGTHUNIT.,.MILLI.,.METRE.);\n"
                                     "#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(25.4),#90);\n"
                                     "#5=IFCCONVERSIONBASEDUNIT(#92,.LENGTHUNIT.,'INCH',#91);\n")},
      {"unit_foot.ifc", face_sets_in("#90=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                                     "#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(0.3048),#90);\n"
                                     "#5=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'FOOT',#91);\n")},
      {"unit_chain.ifc", face_sets_in("#90=IFCSIUNIT(*,.LENGTHUNIT.,.KILO.,.METRE.);\n"
                                      "#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(3.),#90);\n"
                                      "#92=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'B',#91);\n"
                                      "#93=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(2.),#92);\n"
                                      "#5=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'A',#93);\n")},
      {"unit_huge.ifc", face_sets_in("#90=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                                     "#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(1.E308),#90);\n"
                                     "#5=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'HUGE',#91);\n")},
      {"unit_self.ifc", face_sets_in("#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(2.),#5);\n"
                                     "#5=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'SELF',#91);\n")},
      {"unit_loop.ifc", face_sets_in("#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(3.),#5);\n"
                                     "#92=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'B',#91);\n"
                                     "#93=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(2.),#92);\n"
                                     "#5=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'A',#93);\n")},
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

/// The file `variant` reads as the file `original` does.
void expect_reads_as(std::string_view variant, std::string_view original, FeatureGeometryType type) {
  SCOPED_TRACE(variant);
  auto g = read(variant, type);
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(*g, *read(original, type));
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
  // The face bounded by an IfcFaceBound alone is that bound: the first quad once more.
  EXPECT_EQ(primitives_of(*tin), (Triangles{{0, 1, 2}, {2, 3, 0}, {1, 4, 5}, {5, 2, 1}, {0, 1, 2}, {2, 3, 0}}));
}

TEST(IfcReader, ConcaveQuadsAreCutInsideThemselves) {
  auto g = read("dart.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(g) << g.error().full();
  const auto* tin = whole_of(*g).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  // The dart (0.3 units, twice: the face of the outer bound and the one of its bound alone) and the
  // square beside it (1 unit), every triangle facing up.
  double area = 0;
  for (const auto& t : tin->primitives) {
    const Point& a = tin->points.at(t.vertices[0]);
    const Point& b = tin->points.at(t.vertices[1]);
    const Point& c = tin->points.at(t.vertices[2]);
    const double z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_GT(z, 0);
    area += z / 2;
  }
  EXPECT_EQ(tin->primitives.size(), 6u);
  EXPECT_NEAR(area, 1.6, 1e-12);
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

TEST(IfcReader, CurveSetsInMetres) {
  for (const auto& [name, unit] : {std::pair{"curves_mm.ifc", 0.001}, std::pair{"curves_ft.ifc", 0.3048}}) {
    SCOPED_TRACE(name);
    auto g = read(name);
    ASSERT_TRUE(g) << g.error().full();
    const auto* lines = whole_of(*g).parts.at(0).get_if<kyr_geometry::LineMesh>();
    ASSERT_NE(lines, nullptr);
    std::vector<Point> want;
    for (const Point& p : std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 0}, {2, 2, 2}})
      want.push_back({p.x * unit, p.y * unit, p.z * unit});
    EXPECT_EQ(lines->points, want);
  }
}

// A curve set's elements as exporters write them (ArchiCAD gives polylines directly): a polyline
// is a line string, a composite curve's polyline segments are too; a point, a trimmed curve or a
// composite curve's segment of another curve kind is left out with a warning that names it.
TEST(IfcReader, CurveSetElementsOfEveryKind) {
  const std::string mixed =
      "#80=IFCCARTESIANPOINT((0.,0.,0.));\n#81=IFCCARTESIANPOINT((1.,0.,0.));\n"
      "#82=IFCCARTESIANPOINT((1.,1.,0.));\n#83=IFCCARTESIANPOINT((2.,2.,2.));\n"
      "#84=IFCPOLYLINE((#80,#81,#82));\n#85=IFCPOLYLINE((#82,#83));\n"
      "#86=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#84);\n#87=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.F.,#91);\n"
      "#88=IFCCOMPOSITECURVE((#86,#87),.F.);\n"
      "#91=IFCTRIMMEDCURVE(#92,(IFCPARAMETERVALUE(0.)),(IFCPARAMETERVALUE(1.)),.T.,.PARAMETER.);\n"
      "#92=IFCCIRCLE(#93,2.);\n#93=IFCAXIS2PLACEMENT2D(#80,$);\n"
      "#89=IFCGEOMETRICCURVESET((#85,#88,#80,#91));\n"
      "#90=IFCSHAPEREPRESENTATION(#8,'Axis','GeometricCurveSet',(#89));\n";
  const TextFiles files({{"mixed.ifc", ifc_file(mixed + kFaceSets)},
                         {"missing.ifc", ifc_file(replaced(mixed + kFaceSets, "((#85,#88,#80,#91))", "((#85,#99))"))}});
  const auto told = test_support::warnings([&] {
    auto g = parse_file_in_memory(IfcParser({}, FeatureGeometryType::MultiLine), files.source(), "mixed.ifc");
    ASSERT_TRUE(g) << g.error().full();
    const auto* lines = whole_of(*g).parts.at(0).get_if<kyr_geometry::LineMesh>();
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->points, (std::vector<Point>{{1, 1, 0}, {2, 2, 2}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    EXPECT_EQ(primitives_of(*lines), (Segments{{0, 1}, {2, 3}, {3, 4}}));
  }, "kyr_parsers::ifc=warn");
  EXPECT_EQ(told, (std::vector<std::string>{
                      "The curve #91 of IfcCompositeCurveSegment #87 (IfcCompositeCurve #88) is an entity IFCTRIMMEDCURVE "
                      "and is left out: composite curves are read from their polylines",
                      "The element #80 of IfcGeometricCurveSet #89 is an entity IFCCARTESIANPOINT and is left out: curve "
                      "sets are read from their polylines and composite curves of polylines",
                      "The element #91 of IfcGeometricCurveSet #89 is an entity IFCTRIMMEDCURVE and is left out: curve "
                      "sets are read from their polylines and composite curves of polylines"}));
  auto missing = parse_file_in_memory(IfcParser({}, FeatureGeometryType::MultiLine), files.source(), "missing.ifc");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "No IfcCompositeCurve with id 99 found for IfcGeometricCurveSet with 89.");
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
      {"digon.ifc", FeatureGeometryType::Tin, "Unsupported Polyloop (point count is 2) in IfcShapeRepresentation #70"},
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

// A curve set that the reading refuses is refused by the listing with the same words, as a face
// set is: the upload wizard tells it before anything is uploaded.
TEST(IfcReader, TheListingRefusesACurveSetTheReadingRefuses) {
  const TextFiles files = ifc_files();
  for (const char* name : {"badcurve.ifc", "onepoint.ifc"}) {
    SCOPED_TRACE(name);
    auto read_back = read(name, FeatureGeometryType::MultiLine);
    ASSERT_FALSE(read_back);
    auto listed = parse_header(files.source(), name, FeatureGeometryType::MultiLine);
    ASSERT_FALSE(listed) << "listed as " << listed->size() << " geometries";
    EXPECT_EQ(listed.error().display(), read_back.error().display());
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
  for (const auto& [laid_out, compact, type] : pairs) expect_reads_as(laid_out, compact, type);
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
  EXPECT_EQ(entity_as<UnknownEntity>(*store.find_by_id(43)).parameters, "'w; it''s',#9,$,$,$,$,$,$,$")
      << "the \";\" of a text ends no instance";

  // Unset names and placements, given normals and tags, blanks after commas inside the points.
  auto column = read("column.ifc");
  ASSERT_TRUE(column) << column.error().full();
  const auto& whole = whole_of(*column);
  EXPECT_EQ(whole.common.name, "Unnamed Project");
  ASSERT_EQ(whole.parts.size(), 2u) << "the column and the proxy of its shape; the proxy without a shape adds nothing";
  for (const auto& part : whole.parts) {
    const auto* tin = part.get_if<kyr_geometry::TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    EXPECT_EQ(tin->points, (std::vector<Point>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    EXPECT_EQ(primitives_of(*tin), (Triangles{{0, 1, 2}, {0, 2, 3}}));
  }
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
  EXPECT_EQ(entity_as<UnknownEntity>(*store.find_by_id(43)).parameters, "'w /* in a text */',#9,$,$,$,$,$,$,$");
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
  // Brep representations read as TINs are listed as TINs, as the upload reads them.
  auto shell = parse_header(files.source(), "shell.ifc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(shell) << shell.error().full();
  ASSERT_EQ(shell->size(), 1u);
  EXPECT_EQ(shell->at(0).feature_type, FeatureGeometryType::Tin);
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
      {"comment not closed", "#1=IFCCARTESIANPOINT((1.,2.));\n/* to the end\n#2=IFCCARTESIANPOINT((1.,2.,3.,4.));\n",
       "A comment opened with \"/*\" is never closed (d6.ifc, line 2)"},
      {"comment before the schema", "/* IFC2X3 once */ FILE_SCHEMA(('IFC2X3'));\n",
       "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 (d7.ifc, line 1, FILE_SCHEMA)"},
      {"comment over the schema lines", "/* one\n two */ FILE_SCHEMA(('IFC2X3'));\n",
       "Only IFC version 4.x is supported by KYR. This file is IFC version 2.3 (d8.ifc, line 2, FILE_SCHEMA)"},
      {"empty entity", "#1=IFCCARTESIANPOINT;\n", "We have an empty IfcEntity, which should not happen."},
      {"not pre-parsed", "#1=IFCCARTESIANPOINT 1. ;\n", "Content byte line is wrongly pre-parsed."},
      {"instance over lines", "#1=\nIFCCARTESIANPOINT\n(\n(1.,\n2.,3.,4.));\n",
       "Parsing of IFC entity #1 IFCCARTESIANPOINT failed: error: ExpectedChar at '4.)' (d11.ifc, line 1)"},
      {"no ';' at the end", "#1=IFCCARTESIANPOINT((1.,2.))\n", "Nom Error parsing T"},
      {"text not closed", "#1=IFCCARTESIANPOINT((1.,2.));\n#2=IFCWALL('a);\n#3=IFCCARTESIANPOINT((1.,2.));\n",
       "Nom Error parsing T (d13.ifc, line 2, where a quoted text opens that is never closed)"},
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
    if (!message->starts_with("Parsing of IFC entity")) {
      ASSERT_FALSE(entries);
      EXPECT_EQ(entries.error().display(), *message);
      continue;
    }
    // An instance that could not be read is kept with its refusal, told where it is needed.
    ASSERT_TRUE(entries) << entries.error().full();
    const IfcEntityStore store(std::move(*entries));
    EXPECT_EQ(store.find<IfcDirection>(1), nullptr);
    EXPECT_EQ(store.needed_failure(), nullptr) << "looked up as another kind than its own";
    EXPECT_TRUE(store.holds(kind_of<IfcCartesianPoint>()) || store.holds(kind_of<IfcPolyline>()));
    EXPECT_EQ(store.find<IfcCartesianPoint>(1), nullptr);
    EXPECT_TRUE(store.all<IfcPolyline>().empty());
    ASSERT_NE(store.needed_failure(), nullptr);
    EXPECT_EQ(store.needed_failure()->display(), *message);
  }
  files.write("dup.ifc", "#5=IFCCARTESIANPOINT((1.,2.));\n#5=IFCCARTESIANPOINT((3.,4.));\n");
  auto input = open_file(files.source(), "dup.ifc");
  const IfcEntityStore store(*read_data_section(**input));
  EXPECT_EQ(store.find<IfcCartesianPoint>(5)->coordinates, (StepPoint{3, 4, 0}));
  EXPECT_EQ(store.entities_of_kind(kind_of<IfcCartesianPoint>())->size(), 2u);
  EXPECT_EQ(store.entities_of_kind(kind_of<IfcProject>()), nullptr);
  EXPECT_FALSE(store.project_name());
}

/// The line of the file `name` on which `text` first stands.
std::uint64_t line_of(std::string_view name, std::string_view text) {
  static const TextFiles files = ifc_files();
  auto input = open_file(files.source(), name);
  std::string all;
  char buffer[4096];
  for (;;) {
    auto n = (*input)->read(std::span(buffer, sizeof buffer));
    if (!n || *n == 0) break;
    all.append(buffer, *n);
  }
  const auto at = all.find(text);
  if (at == std::string::npos) throw std::logic_error(std::string(text));
  return 1 + static_cast<std::uint64_t>(std::count(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

/// The header listing offers what the upload gives: one header of the kind of the geometry read
/// (named as the geometry, for a TIN), or nothing (or the same refusal) where the upload is refused.
void expect_header_agrees(std::string_view name, FeatureGeometryType requested) {
  SCOPED_TRACE(fmt::format("header of {}", name));
  static const TextFiles files = ifc_files();
  auto g = read(name, requested);
  auto h = parse_header(files.source(), name, requested);
  if (!g) {
    if (h) {
      EXPECT_TRUE(h->empty()) << "a header for a file that the upload refuses: " << g.error().display();
    } else {
      EXPECT_EQ(h.error().display(), g.error().display());
    }
    return;
  }
  ASSERT_TRUE(h) << h.error().full();
  ASSERT_EQ(h->size(), 1u);
  const auto& whole = whole_of(*g);
  ASSERT_FALSE(whole.parts.empty());
  const bool tin = whole.parts.front().get_if<kyr_geometry::TriangleMesh>() != nullptr;
  EXPECT_EQ(h->at(0).feature_type, tin ? FeatureGeometryType::Tin : FeatureGeometryType::MultiLine);
  if (tin) {
    EXPECT_EQ(h->at(0).name, whole.common.name);
  }
}

TEST(IfcReader, VariantsOfOtherToolsReadAsTheFilesTheyVary) {
  // Each variant reads as the file it varies, and header listing and upload agree on both.
  const std::tuple<const char*, const char*, FeatureGeometryType> pairs[] = {
      // Units of kinds the reader does not use among those it uses.
      {"units.ifc", "alignment.ifc", FeatureGeometryType::Undefined},
      {"units.ifc", "alignment.ifc", FeatureGeometryType::Tin},
      // The optional predefined type of an alignment unset.
      {"alignment_type_unset.ifc", "alignment.ifc", FeatureGeometryType::Undefined},
      // A property of a type not read as such, one without a value.
      {"identifier.ifc", "facesets.ifc", FeatureGeometryType::Undefined},
      // Face sets in a representation of the kind 'SurfaceModel'.
      {"surface_model.ifc", "facesets.ifc", FeatureGeometryType::Undefined},
      // A faceted brep in a representation of the kind 'SolidModel'.
      {"faceted_solid.ifc", "shell.ifc", FeatureGeometryType::Undefined},
      // Instances that could not be read but that no geometry needs.
      {"unneeded.ifc", "facesets.ifc", FeatureGeometryType::Undefined},
      // A styled item of no item.
      {"styled_unset.ifc", "facesets.ifc", FeatureGeometryType::Undefined},
  };
  for (const auto& [variant, original, type] : pairs) {
    SCOPED_TRACE(variant);
    expect_reads_as(variant, original, type);
    expect_header_agrees(variant, type);
    expect_header_agrees(original, type);
  }
  const TextFiles files = ifc_files();
  auto header = parse_header(files.source(), "identifier.ifc", FeatureGeometryType::Undefined);
  ASSERT_TRUE(header) << header.error().full();
  ASSERT_EQ(header->at(0).attributes.size(), 2u) << "the property without a value is left out";
  EXPECT_EQ(header->at(0).attributes[1].second, kyr_geometry::ObjectAttributeValue::string("Project Information"));

  // Texts with doubled apostrophes and the standard's escapes.
  auto escaped = read("escapes.ifc");
  ASSERT_TRUE(escaped) << escaped.error().full();
  EXPECT_EQ(whole_of(*escaped).common.name, "Pit O'Neil \u00e4\u00f6 \U0001F600 C:\\pit");
  expect_header_agrees("escapes.ifc", FeatureGeometryType::Undefined);
}

TEST(IfcReader, PlacementChainsPlaceEveryBody) {
  // Face sets: the proxy's location, its turned axes and the site placement it stands in.
  auto g = read("rotated.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto* tin = whole_of(*g).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  // (x, y, z) of the face sets' lists goes to (10 - y, 20 + x, 130 + z).
  EXPECT_EQ(tin->points, (std::vector<Point>{{10, 20, 130}, {10, 21, 130}, {9, 20, 130}, {5, 25, 135}, {5, 26, 135},
                                             {4, 25, 135}}));
  // A brep: placed alike, corners shared by their placed coordinates.
  auto shell = read("shell.ifc", FeatureGeometryType::Tin);
  auto placed = read("placed_shell.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(placed) << placed.error().full();
  const auto& parts = whole_of(*placed).parts;
  ASSERT_EQ(parts.size(), 1u) << "only the proxy's representation";
  const auto* at_origin = whole_of(*shell).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
  const auto* moved = parts[0].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(moved, nullptr);
  ASSERT_EQ(moved->points.size(), at_origin->points.size());
  for (std::size_t i = 0; i < moved->points.size(); ++i) {
    const Point& p = at_origin->points[i];
    EXPECT_EQ(moved->points[i], (Point{1000 - p.y, p.x, p.z + 10})) << i;
  }
  EXPECT_EQ(primitives_of(*moved), primitives_of(*at_origin));
  for (const char* name : {"rotated.ifc", "placed_shell.ifc"}) expect_header_agrees(name, FeatureGeometryType::Undefined);
}

TEST(IfcReader, PlacementsApplyFromTheSiteInwardsToEveryProduct) {
  // (x, y, z) of the list goes to the site's (100, 0, 0) plus the quarter turn of (10 + x, y, z):
  // (100 - y, 10 + x, z), for the proxy and the wall alike. Applied from the product outwards it
  // would be (110 - y, x, z).
  auto g = read("site_turned.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& parts = whole_of(*g).parts;
  ASSERT_EQ(parts.size(), 2u) << "the proxy does not hide the wall";
  for (const auto& part : parts) {
    const auto* tin = part.get_if<kyr_geometry::TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    EXPECT_EQ(tin->points, (std::vector<Point>{{100, 10, 0}, {100, 11, 0}, {99, 10, 0}}));
  }
  expect_header_agrees("site_turned.ifc", FeatureGeometryType::Undefined);
}

/// The face sets' proxy placed at the end of a chain of `links` placements, each 1 east of the one it
/// is relative to.
std::string chain_of(std::size_t links) {
  std::string chain = "#1000=IFCAXIS2PLACEMENT3D(#1001,$,$);\n#1001=IFCCARTESIANPOINT((1.,0.,0.));\n"
                      "#2000=IFCLOCALPLACEMENT($,#1000);\n";
  for (std::size_t i = 1; i < links; ++i) chain += fmt::format("#{}=IFCLOCALPLACEMENT(#{},#1000);\n", 2000 + i, 1999 + i);
  return ifc_file(replaced(kFaceSets, "#12=IFCLOCALPLACEMENT($,#11);", fmt::format("#12=IFCLOCALPLACEMENT(#{},#11);", 1999 + links)) + chain);
}

/// A chain of `links` placements, each 1 east of the one it is relative to, with a member of the
/// face sets' shape placed by every link, from the outermost inwards: each member's chain is worked
/// out from the one before it.
std::string members_along_chain_of(std::size_t links) {
  std::string chain = "#1000=IFCAXIS2PLACEMENT3D(#1001,$,$);\n#1001=IFCCARTESIANPOINT((1.,0.,0.));\n";
  for (std::size_t i = 0; i < links; ++i)
    chain += fmt::format("#{}=IFCLOCALPLACEMENT({},#1000);\n#{}=IFCMEMBER('m',$,$,$,$,#{},#25,$,$);\n", 1000000 + i,
                         i == 0 ? "$" : fmt::format("#{}", 999999 + i), 2000000 + i, 1000000 + i);
  return ifc_file(kFaceSets + chain);
}

TEST(IfcReader, PlacementChainsAreBoundedAtTheirThousandthLink) {
  // chain_of(n) places the proxy's own placement within n more: n + 1 links.
  const std::string refused = fmt::format("placed within a chain of more than {} placements", kMostPlacementLinks);
  TextFiles files({{"longest.ifc", chain_of(kMostPlacementLinks - 1)},
                   {"one_more.ifc", chain_of(kMostPlacementLinks)},
                   {"members_longest.ifc", members_along_chain_of(kMostPlacementLinks)},
                   {"members_one_more.ifc", members_along_chain_of(kMostPlacementLinks + 1)},
                   {"members_1e5.ifc", members_along_chain_of(100000)}});
  for (const auto& [name, message] :
       std::vector<std::pair<std::string, std::string>>{
           {"longest.ifc", ""},
           {"one_more.ifc", "The placement IfcLocalPlacement #12 is " + refused},
           {"members_longest.ifc", ""},
           {"members_one_more.ifc", fmt::format("The placement IfcLocalPlacement #{} is {}", 1000000 + kMostPlacementLinks, refused)},
           {"members_1e5.ifc", fmt::format("The placement IfcLocalPlacement #{} is {}", 1000000 + kMostPlacementLinks, refused)}}) {
    SCOPED_TRACE(name);
    auto g = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), name);
    if (message.empty()) {
      ASSERT_TRUE(g) << g.error().full();
      const auto& parts = whole_of(*g).parts;
      const auto* last = parts.back().get_if<kyr_geometry::TriangleMesh>();
      ASSERT_NE(last, nullptr);
      // The proxy at the end of its chain, or the innermost member, 1000 east of where it stands.
      const Point at = name == "longest.ifc" ? Point{1009, 20, 30} : Point{1000, 0, 0};
      EXPECT_EQ(last->points.at(0), at);
    } else {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().display(), message);
    }
  }
}

TEST(IfcReader, PlacementChainsAreBoundedInDepth) {
  TextFiles files({{"deep.ifc", chain_of(kMostPlacementLinks - 1)}, {"deeper.ifc", chain_of(100000)}});
  auto deep = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), "deep.ifc");
  ASSERT_TRUE(deep) << deep.error().full();
  const auto* tin = whole_of(*deep).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  EXPECT_EQ(tin->points.at(0), (Point{10 + static_cast<double>(kMostPlacementLinks - 1), 20, 30}));
  auto deeper = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), "deeper.ifc");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().display(),
            fmt::format("The placement IfcLocalPlacement #12 is placed within a chain of more than {} placements",
                        kMostPlacementLinks));
}

TEST(IfcReader, PolyLoopsOfAnyCornerCountAreCut) {
  // A regular 40-gon of radius 1 and a star of 12 points (radii 2 and 1.5), each one face of a brep.
  std::string points, loops;
  int id = 1000;
  const auto loop = [&](std::size_t corners, auto radius) {
    std::string refs;
    for (std::size_t i = 0; i < corners; ++i) {
      const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(corners);
      points += fmt::format("#{}=IFCCARTESIANPOINT(({:.17g},{:.17g},0.));\n", id, radius(i) * std::cos(a), radius(i) * std::sin(a));
      refs += fmt::format("{}#{}", refs.empty() ? "" : ",", id++);
    }
    loops += fmt::format("#{}=IFCPOLYLOOP(({}));\n#{}=IFCFACEOUTERBOUND(#{},.T.);\n#{}=IFCFACE((#{}));\n", id, refs, id + 1,
                         id, id + 2, id + 1);
    id += 3;
    return id - 1;
  };
  const int circle = loop(40, [](std::size_t) { return 1.0; });
  const int star = loop(24, [](std::size_t i) { return i % 2 == 0 ? 2.0 : 1.5; });
  const std::string text =
      points + loops +
      fmt::format("#50=IFCCLOSEDSHELL((#{},#{}));\n#51=IFCFACETEDBREP(#50);\n"
                  "#52=IFCSHAPEREPRESENTATION(#8,'Body','Brep',(#51));\n#53=IFCPRODUCTDEFINITIONSHAPE($,$,(#52));\n"
                  "#54=IFCFOOTING('f',$,$,$,$,$,#53,$,$);\n",
                  circle, star);
  TextFiles files({{"loops.ifc", ifc_file(text)}});
  auto g = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), "loops.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto* tin = whole_of(*g).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  double area = 0;
  for (const auto& t : tin->primitives) {
    const Point& a = tin->points.at(t.vertices[0]);
    const Point& b = tin->points.at(t.vertices[1]);
    const Point& c = tin->points.at(t.vertices[2]);
    area += std::abs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
  }
  EXPECT_EQ(tin->primitives.size(), 38u + 22u);
  // The 40-gon: 20 sin(2π/40); the star: 24 triangles of the centre with two neighbours, 2·1.5·sin(2π/24)/2 each.
  EXPECT_NEAR(area, 20 * std::sin(2 * std::numbers::pi / 40) + 24 * 1.5 * std::sin(2 * std::numbers::pi / 24), 1e-9);
}

TEST(IfcReader, PolygonalFaceSetsAreCutIntoTriangles) {
  auto g = read("polygons.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto& whole = whole_of(*g);
  ASSERT_EQ(whole.parts.size(), 1u);
  const auto* tin = whole.parts[0].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  ASSERT_EQ(tin->points.size(), 13u) << "every point of the list, placed";
  EXPECT_EQ(tin->points[0], (Point{10, 20, 30}));
  // The L (area 3) in four triangles inside it, none over its notch; the square in seven around its
  // triangular void (area 1/8), which none covers. Every triangle turns as its face.
  double l_area = 0, square_area = 0;
  for (const auto& t : tin->primitives) {
    const Point& a = tin->points.at(t.vertices[0]);
    const Point& b = tin->points.at(t.vertices[1]);
    const Point& c = tin->points.at(t.vertices[2]);
    const double z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_GT(z, 0);
    const double cx = (a.x + b.x + c.x) / 3 - 10, cy = (a.y + b.y + c.y) / 3 - 20;
    if (cx < 2.5) {
      EXPECT_FALSE(cx > 1 && cy > 1) << "a triangle over the notch of the L";
      l_area += z / 2;
    } else {
      square_area += z / 2;
    }
  }
  EXPECT_EQ(tin->primitives.size(), 11u);
  EXPECT_NEAR(l_area, 3, 1e-12);
  EXPECT_NEAR(square_area, 0.875, 1e-12);
  expect_header_agrees("polygons.ifc", FeatureGeometryType::Undefined);
  expect_header_agrees("polygons.ifc", FeatureGeometryType::Tin);
}

TEST(IfcReader, PolygonalFacesThatTouchThemselvesAreCut) {
  // Once refused as faces that no cut covers: now each is covered exactly (5.5 and 100 - 2).
  auto g = read("polygons_touching.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto* tin = whole_of(*g).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(tin, nullptr);
  double triangles = 0, voided = 0;
  for (const auto& t : tin->primitives) {
    const Point& a = tin->points.at(t.vertices[0]);
    const Point& b = tin->points.at(t.vertices[1]);
    const Point& c = tin->points.at(t.vertices[2]);
    const double z = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    EXPECT_GT(z, 0);
    ((a.x + b.x + c.x) / 3 - 10 < 5 ? triangles : voided) += z / 2;
  }
  EXPECT_NEAR(triangles, 5.5, 1e-12);
  EXPECT_NEAR(voided, 98, 1e-12);
}

TEST(IfcReader, RefusalsOfVariants) {
  const std::tuple<const char*, FeatureGeometryType, std::string> cases[] = {
      // A comment or a text never closed is a cut file, told where it opens.
      {"unclosed_comment.ifc", FeatureGeometryType::Undefined,
       fmt::format("A comment opened with \"/*\" is never closed (unclosed_comment.ifc, line {})",
                   line_of("unclosed_comment.ifc", "/* the proxy"))},
      {"unclosed_text.ifc", FeatureGeometryType::Undefined,
       fmt::format("Nom Error parsing T (unclosed_text.ifc, line {}, where a quoted text opens that is never closed)",
                   line_of("unclosed_text.ifc", "#44="))},
      // Bodies that give no triangle: refused as the kinds not read are.
      {"advanced.ifc", FeatureGeometryType::Undefined,
       "Only TIN and MultiLine geometries supported by the IFC parser. advanced.ifc holds the representation kinds "
       "'SolidModel' (IFCADVANCEDBREP)."},
      {"advanced.ifc", FeatureGeometryType::Tin,
       "Only TIN and MultiLine geometries supported by the IFC parser. advanced.ifc holds the representation kinds "
       "'SolidModel' (IFCADVANCEDBREP)."},
      {"advanced_brep_kind.ifc", FeatureGeometryType::Tin,
       "Only TIN and MultiLine geometries supported by the IFC parser. advanced_brep_kind.ifc holds the representation "
       "kinds 'Brep' (IFCADVANCEDBREP)."},
      // Placements without axes, or placed within themselves.
      {"parallel.ifc", FeatureGeometryType::Tin,
       "The placement IfcAxis2Placement3D #11 has no axes: its Axis is zero or its RefDirection runs along it"},
      {"looped.ifc", FeatureGeometryType::Tin,
       "The placement IfcLocalPlacement #12 is placed relative to itself through its chain"},
      {"polygons_index.ifc", FeatureGeometryType::Tin, "Invalid face: Point at index = 14 not found."},
      {"polygons_void_index.ifc", FeatureGeometryType::Tin, "Invalid face: Point at index = 14 not found."},
      {"pn_past_list.ifc", FeatureGeometryType::Tin,
       "The PnIndex of IfcTriangulatedFaceSet #21 names the point 4 of a list of 3."},
      {"pn_short.ifc", FeatureGeometryType::Tin, "Invalid face: Point at index = 3 not found."},
      {"no_product.ifc", FeatureGeometryType::Undefined,
       "Only TIN and MultiLine geometries supported by the IFC parser. no_product.ifc holds 2 shape representations, "
       "none of them the shape of a product."},
      {"polygons_notaface.ifc", FeatureGeometryType::Tin,
       "No IfcIndexedPolygonalFace with id 20 found for IfcPolygonalFaceSet with 23."},
      // An instance that the geometry needs and that could not be read, with its number and line.
      {"needed.ifc", FeatureGeometryType::Undefined,
       fmt::format("Parsing of IFC entity #22 IFCCARTESIANPOINTLIST3D failed: error: ExpectedChar at '(5.,6.,5.,7.))' "
                   "(needed.ifc, line {})",
                   line_of("needed.ifc", "#22="))},
      // Bodies that BIM tools leave out are no reading either.
      {"spaces_only.ifc", FeatureGeometryType::Undefined,
       "Only TIN and MultiLine geometries supported by the IFC parser. spaces_only.ifc holds no body that the reader "
       "takes but those of openings and spaces, which BIM tools leave out: the bodies of 2 IFCOPENINGELEMENT, 1 "
       "IFCOPENINGSTANDARDCASE, 1 IFCSPACE."},
      // Where the only bodies of kinds read are openings', the kinds named as not read are the others'.
      {"opening_brep_only.ifc", FeatureGeometryType::Undefined,
       "Only TIN and MultiLine geometries supported by the IFC parser. opening_brep_only.ifc holds the representation "
       "kinds 'SweptSolid' (IFCEXTRUDEDAREASOLID); every body of a kind that the reader takes is that of an opening or "
       "a space, which BIM tools leave out: the bodies of 1 IFCOPENINGELEMENT."},
      // Numbers that make no geometry: scales of 0, coordinates past the range of numbers, a mapping
      // target that is no operator, units measured in themselves.
      {"mapped_scale0.ifc", FeatureGeometryType::Tin,
       "The operator IfcCartesianTransformationOperator3D #63 scales by 0, which gives no body"},
      {"mapped_nonuniform0.ifc", FeatureGeometryType::Tin,
       "The operator IfcCartesianTransformationOperator3D #63 scales by 0, which gives no body"},
      {"mapped_scale_huge.ifc", FeatureGeometryType::Tin,
       "The IfcTriangulatedFaceSet #23 gives the point (5, 5, 5), which its product's placement, the file's length "
       "unit or a mapped item's scale puts at (inf, inf, inf): outside the range of numbers"},
      {"unit_huge.ifc", FeatureGeometryType::Tin,
       "The IfcTriangulatedFaceSet #21 gives the point (0, 0, 0), which its product's placement, the file's length "
       "unit or a mapped item's scale puts at (inf, inf, inf): outside the range of numbers"},
      {"mapped_target_point.ifc", FeatureGeometryType::Tin,
       "The MappingTarget #62 of IfcMappedItem #64 (IfcShapeRepresentation #65) is no "
       "IfcCartesianTransformationOperator3D"},
      {"unit_self.ifc", FeatureGeometryType::Tin,
       "The length unit #5 of the IFC file is measured in itself: its conversion factors come back to the unit #5"},
      {"unit_loop.ifc", FeatureGeometryType::Tin,
       "The length unit #5 of the IFC file is measured in itself: its conversion factors come back to the unit #5"},
  };
  for (const auto& [name, requested, message] : cases) {
    SCOPED_TRACE(name);
    auto g = read(name, requested);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), message);
    expect_header_agrees(name, requested);
  }
}

/// Our reading of a fixture per product, with the warnings it gave.
web_ifc_bodies::OurReading reading_of(std::string_view name) {
  static const TextFiles files = ifc_files();
  return web_ifc_bodies::our_bodies(files.path() / std::string(name));
}

TEST(IfcReader, OpeningsAndSpacesAreLeftOutAsBimToolsLeaveThem) {
  const auto our = reading_of("openings.ifc");
  ASSERT_FALSE(our.refusal) << *our.refusal;
  EXPECT_EQ(our.bodies.size(), 2u) << "the proxy and the wall of its shape";
  EXPECT_TRUE(our.bodies.contains(26) && our.bodies.contains(300));
  const std::string told = fmt::format("{}", fmt::join(our.warnings, "\n"));
  for (const char* warning :
       {"openings.ifc: the bodies of 2 IFCOPENINGELEMENT are left out, as BIM tools leave out those of openings and "
        "spaces: #305, #306; the elements they void are read whole, without them cut out: IFCWALL #300",
        "openings.ifc: the bodies of 1 IFCOPENINGSTANDARDCASE are left out, as BIM tools leave out those of openings "
        "and spaces: #307",
        "openings.ifc: the bodies of 1 IFCSPACE are left out, as BIM tools leave out those of openings and spaces: #308"})
    EXPECT_NE(told.find(warning), std::string::npos) << told;
  EXPECT_EQ(our.warnings.size(), 4u) << told;
  EXPECT_NE(told.find("openings.ifc: 1 IFC shape representations that no product places"), std::string::npos)
      << "the openings' shape is placed by them, only #27 by none: " << told;
  expect_header_agrees("openings.ifc", FeatureGeometryType::Undefined);
}

TEST(IfcReader, OpeningsNameOnlyTheVoidedElementsWhoseBodiesAreStored) {
  // The opening #305 voids the extruded wall #327 too, whose body is told as a kind not read.
  const auto our = reading_of("openings_extruded.ifc");
  ASSERT_FALSE(our.refusal) << *our.refusal;
  EXPECT_EQ(our.bodies.size(), 2u);
  const std::string told = fmt::format("{}", fmt::join(our.warnings, "\n"));
  for (const char* warning :
       {"openings_extruded.ifc: the bodies of 2 IFCOPENINGELEMENT are left out, as BIM tools leave out those of "
        "openings and spaces: #305, #306; the elements they void are read whole, without them cut out: IFCWALL #300\n",
        "openings_extruded.ifc: IFC bodies of kinds that the reader does not take are left out: IFCEXTRUDEDAREASOLID in "
        "IFCWALLSTANDARDCASE #327"})
    EXPECT_NE(told.find(warning), std::string::npos) << told;
  EXPECT_EQ(told.find("IFCWALLSTANDARDCASE #327, "), std::string::npos) << told;
  EXPECT_EQ(told.find(", IFCWALLSTANDARDCASE #327"), std::string::npos) << told;
}

TEST(IfcReader, FirstEditionNormalIndexIsToldApartFromPnIndex) {
  // The box's 12 triangles of 52 m² in all, whichever the last list is; where it can only be a
  // PnIndex that folds the box, every triangle collapses and the file is refused saying so.
  for (const char* name : {"normal_index.ifc", "pn_index_each_corner.ifc"}) {
    SCOPED_TRACE(name);
    const auto our = reading_of(name);
    ASSERT_FALSE(our.refusal) << *our.refusal;
    ASSERT_EQ(our.bodies.size(), 1u);
    EXPECT_EQ(our.bodies.at(404).triangles, 12u);
    EXPECT_NEAR(our.bodies.at(404).area, 52, 1e-12);
    EXPECT_EQ(our.bodies.at(404).lo, (web_ifc_bodies::Corner{0, 0, 0}));
    EXPECT_EQ(our.bodies.at(404).hi, (web_ifc_bodies::Corner{2, 3, 4}));
    EXPECT_TRUE(our.warnings.empty()) << our.warnings.front();
  }
  const auto folded = reading_of("normal_index_no_normals.ifc");
  ASSERT_TRUE(folded.refusal);
  EXPECT_NE(folded.refusal->find("Left out: 12 triangles whose corners coincide (triangle 1 of IfcTriangulatedFaceSet "
                                 "#401, triangle 2 of IfcTriangulatedFaceSet #401, "),
            std::string::npos)
      << *folded.refusal;
}

TEST(IfcReader, TrianglesWhoseCornersCoincideAreLeftOutAndTold) {
  const auto our = reading_of("collapsed.ifc");
  ASSERT_FALSE(our.refusal) << *our.refusal;
  ASSERT_EQ(our.bodies.size(), 1u);
  EXPECT_EQ(our.bodies.at(512).triangles, 1u);
  ASSERT_EQ(our.warnings.size(), 1u) << fmt::format("{}", fmt::join(our.warnings, "\n"));
  EXPECT_EQ(our.warnings[0], "collapsed.ifc: 3 IFC triangles whose corners coincide, left out: triangle 2 of "
                             "IfcTriangulatedFaceSet #501, triangle 3 of IfcTriangulatedFaceSet #501, poly loop 1 of #510");
}

TEST(IfcReader, BrepsWithVoidsGiveTheirOuterShellAndTheShellsOfTheirVoids) {
  const auto our = reading_of("brep_voids.ifc");
  ASSERT_FALSE(our.refusal) << *our.refusal;
  ASSERT_EQ(our.bodies.size(), 1u);
  const auto& body = our.bodies.at(803);
  EXPECT_EQ(body.triangles, 24u);
  EXPECT_NEAR(body.area, 6 * 16 + 6 * 1, 1e-12) << "the cube's faces and the void's";
  EXPECT_EQ(body.lo, (web_ifc_bodies::Corner{0, 0, 0}));
  EXPECT_EQ(body.hi, (web_ifc_bodies::Corner{4, 4, 4}));
}

TEST(IfcReader, ConversionBasedUnitsResolveThroughTheirWholeChain) {
  // The proxy stands at (10, 20, 30) in the file's unit.
  for (const auto& [name, metres] : {std::pair{"unit_inch.ifc", 0.0254}, std::pair{"unit_chain.ifc", 6000.0},
                                     std::pair{"unit_foot.ifc", 0.3048}}) {
    SCOPED_TRACE(name);
    auto g = read(name, FeatureGeometryType::Tin);
    ASSERT_TRUE(g) << g.error().full();
    const auto* tin = whole_of(*g).parts.at(0).get_if<kyr_geometry::TriangleMesh>();
    ASSERT_NE(tin, nullptr);
    const Point& p = tin->points.at(0);
    EXPECT_NEAR(p.x, 10 * metres, 1e-12 * metres);
    EXPECT_NEAR(p.y, 20 * metres, 1e-12 * metres);
    EXPECT_NEAR(p.z, 30 * metres, 1e-12 * metres);
  }
}

TEST(IfcReader, MappedItemsScaleTheirShape) {
  auto g = read("mapped.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(g) << g.error().full();
  const auto& parts = whole_of(*g).parts;
  ASSERT_EQ(parts.size(), 2u);
  const auto* column = parts[1].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->points, (std::vector<Point>{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {10, 10, 10}, {12, 10, 10}, {10, 12, 10}}));
  // Products sharing a mapped item share its placement within their shape, each at its own place.
  auto twice = read("mapped_twice.ifc", FeatureGeometryType::Tin);
  ASSERT_TRUE(twice) << twice.error().full();
  ASSERT_EQ(whole_of(*twice).parts.size(), 3u);
  EXPECT_EQ(whole_of(*twice).parts[1], parts[1]);
  const auto* placed = whole_of(*twice).parts[2].get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->points, (std::vector<Point>{{10, 20, 30}, {12, 20, 30}, {10, 22, 30}, {20, 30, 40}, {22, 30, 40},
                                                {20, 32, 40}}));
}

/// `levels` of representations over the representation `below`, each placing the one below it
/// `fan_out` times by mapped items, written into `text`; the last one's id.
int mapped_levels(std::string& text, int below, int fan_out, int levels) {
  int id = 3000;
  text += "#2999=IFCCARTESIANPOINT((0.,0.,0.));\n#2998=IFCAXIS2PLACEMENT3D(#2999,$,$);\n"
          "#2997=IFCCARTESIANTRANSFORMATIONOPERATOR3D($,$,#2999,1.,$);\n";
  for (int level = 0; level < levels; ++level) {
    const int map = id++;
    text += fmt::format("#{}=IFCREPRESENTATIONMAP(#2998,#{});\n", map, below);
    std::string items;
    for (int k = 0; k < fan_out; ++k) {
      text += fmt::format("#{}=IFCMAPPEDITEM(#{},#2997);\n", id, map);
      items += fmt::format("{}#{}", k == 0 ? "" : ",", id++);
    }
    below = id++;
    text += fmt::format("#{}=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',({}));\n", below, items);
  }
  return below;
}

/// A face set of 40 points (one triangle over three of them) as the representation #2982.
std::string forty_points() {
  std::string points;
  for (int i = 0; i < 40; ++i) points += fmt::format("{}({}.,{}.,0.)", i == 0 ? "" : ",", i, i % 2);
  return fmt::format("#2980=IFCCARTESIANPOINTLIST3D(({}));\n#2981=IFCTRIANGULATEDFACESET(#2980,$,.T.,((1,2,3)),$);\n"
                     "#2982=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#2981));\n",
                     points);
}

/// A representation (the face sets' one, #24, where not told) placed through `levels` of mapped
/// items, each level placing the one below `fan_out` times, as the body of a column.
std::string mapped_fan_out(int fan_out, int levels, int below = 24) {
  std::string text = below == 2982 ? forty_points() : std::string();
  const int top = mapped_levels(text, below, fan_out, levels);
  text += fmt::format("#2000=IFCPRODUCTDEFINITIONSHAPE($,$,(#{}));\n#2001=IFCCOLUMN('c',$,$,$,$,$,#2000,$,$);\n", top);
  return ifc_file(kFaceSets + text);
}

/// A column's body of the face set #21 and, beside it, a mapped item of `levels` of mapped items
/// that fan out `fan_out` times over a representation of a point: placements without a corner.
std::string mapped_hollow_fan_out(int fan_out, int levels) {
  std::string text = "#2990=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#2999));\n";
  const int top = mapped_levels(text, 2990, fan_out, levels);
  text += fmt::format("#2991=IFCREPRESENTATIONMAP(#2998,#{});\n#2992=IFCMAPPEDITEM(#2991,#2997);\n"
                      "#2993=IFCSHAPEREPRESENTATION(#8,'Body','MappedRepresentation',(#21,#2992));\n"
                      "#2000=IFCPRODUCTDEFINITIONSHAPE($,$,(#2993));\n#2001=IFCCOLUMN('c',$,$,$,$,$,#2000,$,$);\n",
                      top);
  return ifc_file(kFaceSets + text);
}

TEST(IfcReader, MappedItemsMakeNoMoreCornersThanTheFileSizeAllows) {
  // 4^4 copies of the face sets' 6 points are read; 4^7 of a face set of 40 points (655,360
  // corners from a file of a few kilobytes) are refused before any is made.
  TextFiles files({{"fan_out.ifc", mapped_fan_out(4, 4)}, {"fan_out_far.ifc", mapped_fan_out(4, 7, 2982)}});
  auto g = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), "fan_out.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto* column = whole_of(*g).parts.at(1).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->points.size(), 6u * 256);
  auto far = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), "fan_out_far.ifc");
  ASSERT_FALSE(far);
  const auto bytes = std::filesystem::file_size(files.path() / "fan_out_far.ifc");
  EXPECT_EQ(far.error().display(),
            fmt::format("fan_out_far.ifc: the IFC products' shapes and the mapped items in them make {} corners, more "
                        "than the {} that a file of {} bytes may make",
                        6 + 40 * (1 << 14), 8 * bytes + (1 << 19), bytes));
  auto header = parse_header(files.source(), "fan_out_far.ifc", FeatureGeometryType::Undefined);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().display(), far.error().display());
}

TEST(IfcReader, MappedItemsPlaceNoMoreItemsThanTheFileSizeAllows) {
  // Mapped items over a representation without corners make no corner, however many they place:
  // they are counted as placements, one for each byte of the file and 32,768 more. 4^7 of them
  // (4 + 16 + … + 4^7 placed) are read, 4^8 refused before any is made.
  const auto placed = [](int levels) {
    std::uint64_t n = 1, power = 1;
    for (int l = 0; l < levels; ++l) n += power *= 4;
    return n;
  };
  TextFiles files({{"hollow.ifc", mapped_hollow_fan_out(4, 7)}, {"hollow_far.ifc", mapped_hollow_fan_out(4, 8)}});
  auto g = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), "hollow.ifc");
  ASSERT_TRUE(g) << g.error().full();
  const auto* column = whole_of(*g).parts.at(1).get_if<kyr_geometry::TriangleMesh>();
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->points.size(), 3u);
  const auto bytes = std::filesystem::file_size(files.path() / "hollow_far.ifc");
  const std::string refused = fmt::format("hollow_far.ifc: the IFC products' shapes place {} mapped items, more than "
                                          "the {} that a file of {} bytes may place",
                                          placed(8), bytes + (1 << 15), bytes);
  auto far = parse_file_in_memory(IfcParser({}, FeatureGeometryType::Tin), files.source(), "hollow_far.ifc");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().display(), refused);
  auto header = parse_header(files.source(), "hollow_far.ifc", FeatureGeometryType::Undefined);
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().display(), refused);
}

TEST(IfcReader, FixturesAsWebIfcBuildsThem) {
  // Every fixture above, product by product, as web-ifc builds it (or refused by us, saying why).
  // The polygons' reals written as ".25" (without the digit before the point, which ISO 10303-21
  // asks for and web-ifc 0.0.81 needs: it reads ".25" as 25) are given to it as "0.25". web-ifc
  // ignores a PnIndex and takes a unit converted from a converted unit by its own factor alone:
  // those files are given to it with the corners and the unit spelled out.
  const TextFiles files = ifc_files();
  const TextFiles spelled(
      {{"polygons.ifc", ifc_file(replaced(kPolygons, "(3.25,.25,0.),(3.75,.25,0.),(3.5,.75,0.)",
                                          "(3.25,0.25,0.),(3.75,0.25,0.),(3.5,0.75,0.)"))},
       {"pn_index_each_corner.ifc", ifc_file(box_face_set("$", kBoxCorners, "$"))},
       {"unit_chain.ifc", face_sets_in("#90=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
                                       "#91=IFCMEASUREWITHUNIT(IFCLENGTHMEASURE(6000.),#90);\n"
                                       "#5=IFCCONVERSIONBASEDUNIT(#94,.LENGTHUNIT.,'A',#91);\n")}});
  std::size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
    const auto theirs = spelled.path() / entry.path().filename();
    web_ifc_bodies::expect_same_bodies(entry.path(), std::filesystem::exists(theirs) ? theirs : entry.path());
    ++compared;
  }
  EXPECT_GT(compared, 50u);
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
  for (const auto& [parser, name] :
       {std::pair{&tins, "facesets.ifc"}, std::pair{&tins, "shell.ifc"}, std::pair{&lines, "curves.ifc"},
        std::pair{&lines, "alignment.ifc"}, std::pair{&tins, "rotated.ifc"}, std::pair{&tins, "placed_shell.ifc"},
        std::pair{&tins, "surface_model.ifc"}, std::pair{&tins, "polygons.ifc"}, std::pair{&tins, "faceted_solid.ifc"},
        std::pair{&lines, "units.ifc"}, std::pair{&tins, "escapes.ifc"}}) {
    SCOPED_TRACE(name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, *parser, files.source(), name);
    kyr_parsers::testing::expect_download_equals_memory<TypeParam>(*this, *parser, files.cache(), name);
  }
}

TYPED_TEST(IfcUploadTest, RefusedUploadsAreRefusedAsInMemory) {
  const TextFiles files = ifc_files();
  const IfcParser parser({}, FeatureGeometryType::Undefined);
  for (const char* name : {"advanced.ifc", "needed.ifc", "unclosed_comment.ifc"}) {
    SCOPED_TRACE(name);
    auto memory = parse_file_in_memory(parser, files.source(), name);
    ASSERT_FALSE(memory);
    auto request = this->template request<TypeParam>();
    kyr_helper::Status read;
    {
      auto sender = std::move(request.sender);
      kyr_network::sending_geometry::UploadGeometrySink<TypeParam> sink(sender);
      read = parser.parse_file(files.source(), name, sink);
    }
    auto call = request.calls.receive();
    if (call) (void)call->finish(read);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), memory.error().display());
  }
}

} // namespace
} // namespace kyr_parsers::ifc
