// The IFC writer: STEP text escaping and numbers, the file's header and fixed entities (with and
// without a projected CRS), TIN and multiline entity groups byte for byte, property sets and
// their values, the "fullpath" attribute, the incremental file operations and their refusals,
// and web-ifc opening what we write.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "kyr_testing/checkers.hpp"
#include "kyr_writers/ifc/ifc_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"
#include "support/temp_dir.hpp"

namespace kyr_writers::ifc {
namespace {

namespace kg = kyr_geometry;
using kg::BufferedGeometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::Point;
using kyr_testing::Checker;

/// Numbered GlobalIds and a fixed clock, so files compare byte for byte.
class FixedEnvironment final : public IfcEnvironment {
public:
  // The counter goes up before it is printed, padded to twelve digits, so the first id of an
  // environment ends in 000000000001. Expected texts therefore also fix the order in which the
  // writer asks for ids: project, site, their relation, then the geometry's own entities.
  std::string global_id() override { return fmt::format("00000000-0000-4000-8000-{:012}", ++count); }
  // The last argument is a sub-second part. It does not show up in the expected header, where the
  // time stands as 2024-05-17T09:30:00Z, so the header holds whole seconds.
  kyr_helper::DateTime now() override { return *kyr_helper::DateTime::from_civil(2024, 5, 17, 9, 30, 0, 5000); }
  // The count runs on for as long as the environment lives. A test that compares ids needs a fresh
  // environment, or its first id is not 1.
  int count = 0;
};

std::string text_of(const MemoryWriter& w, std::string_view name) {
  // An unknown name gives a marker text instead of a crash, and a failed comparison then shows it.
  // A check that some text is absent also holds for the marker, so such a check needs one beside
  // it that finds something in the same file.
  const auto* bytes = w.content(name);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

// Triangles index into the points from 0. Both lists may be empty, which gives a TIN that has a
// name but no geometry.
BufferedGeometry tin(std::string name, std::vector<Point> points, std::vector<kg::Triangle> triangles,
                     kg::AttributeList attributes = {}) {
  kg::TriangleMesh m;
  m.common.name = std::move(name);
  m.common.attributes = std::move(attributes);
  m.points = std::move(points);
  m.primitives = std::move(triangles);
  return BufferedGeometry::tin(std::move(m));
}

// Each segment is a pair of indices into the points, counted from 0. Segments that share a point
// are joined by the writer, not here.
BufferedGeometry lines(std::string name, std::vector<Point> points, std::vector<kg::Segment> segments,
                       kg::AttributeList attributes = {}) {
  kg::LineMesh m;
  m.common.name = std::move(name);
  m.common.attributes = std::move(attributes);
  m.points = std::move(points);
  m.primitives = std::move(segments);
  return BufferedGeometry::multi_line(std::move(m));
}

/// The lines of the data section from entity `first` on (up to the trailer).
std::string entities_from(const std::string& file, std::uint64_t first) {
  // The leading newline ties the match to the start of a line, where an entity is defined.
  const auto start = file.find(fmt::format("\n#{}=", first));
  // The header section ends with ENDSEC; as well, so the search includes the start of the closing
  // END-ISO line to reach the end of the data section.
  const auto end = file.find("ENDSEC;\nEND-ISO");
  if (start == std::string::npos || end == std::string::npos) return "<not found>";
  // The +1 skips the newline that was part of the search, and the length is one shorter to match.
  // The newline of the last entity stays in the result, so expected texts end with one.
  return file.substr(start + 1, end - start - 1);
}

// Entities #1 to #22 as written with the default settings. Later entities refer to them by number:
// #6 is the owner history, #19 the placement of the site, #21 the geometry context and #22 the
// project. One entity more or less here shifts the numbers in the tests below. The spaces in "($,
// #18)" and "(0., 1.)" are part of the compared bytes.
constexpr std::string_view kFixedEntities =
    "#1=IFCORGANIZATION($,'Pemo Softworks GmbH',$,$,$);\n"
    "#2=IFCORGANIZATION($,'',$,$,$);\n"
    "#3=IFCAPPLICATION(#1,'3.16.2','KYR','3');\n"
    "#4=IFCPERSON($,'','',$,$,$,$,$);\n"
    "#5=IFCPERSONANDORGANIZATION(#4,#2,$);\n"
    "#6=IFCOWNERHISTORY(#5,#3,$,$,$,$,$,0);\n"
    "#7=IFCSIUNIT(*,.LENGTHUNIT.,$,.METRE.);\n"
    "#8=IFCSIUNIT(*,.AREAUNIT.,$,.SQUARE_METRE.);\n"
    "#9=IFCSIUNIT(*,.VOLUMEUNIT.,$,.CUBIC_METRE.);\n"
    "#10=IFCSIUNIT(*,.PLANEANGLEUNIT.,$,.RADIAN.);\n"
    "#11=IFCDIMENSIONALEXPONENTS(0,0,0,0,0,0,0);\n"
    "#12=IFCMEASUREWITHUNIT(IFCPLANEANGLEMEASURE(0.017453292519943295),#10);\n"
    "#13=IFCCONVERSIONBASEDUNIT(#11,.PLANEANGLEUNIT.,'DEGREE',#12);\n"
    "#14=IFCUNITASSIGNMENT((#7,#8,#9,#13));\n"
    "#15=IFCCARTESIANPOINT((0.,0.,0.));\n"
    "#16=IFCDIRECTION((0.,0.,1.));\n"
    "#17=IFCDIRECTION((1.,0.,0.));\n"
    "#18=IFCAXIS2PLACEMENT3D(#15,#16,#17);\n"
    "#19=IFCLOCALPLACEMENT($, #18);\n"
    "#20=IFCDIRECTION((0., 1.));\n"
    "#21=IFCGEOMETRICREPRESENTATIONCONTEXT($,'Model',3,2.22045E-12,#18,#20);\n"
    "#22=IFCPROJECT('00000000-0000-4000-8000-000000000001',#6,'Undefined project exported from KYR',$,$,$,$,(#21),#14);\n";

TEST(IfcText, EscapingTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"O'Brien  ", "O''Brien"},
      {"   ", ""},
      {"  lead", "  lead"},
      {"a\\b", "a\\\\b"},
      {"tab\there", "tab\\X\\09here"},
      {"\xC3\xA4", "\\X\\E4"},                  // ä
      {"\xC3\xBE\xC3\xBF", "\\X\\FE\\X2\\00FF\\X0\\"}, // þ ÿ: the four-digit form starts at U+00FF
      {"\xE2\x82\xAC\xE2\x82\xAC", "\\X2\\20AC\\X0\\\\X2\\20AC\\X0\\"}, // each € its own escape
      {"\xEF\xBF\xBF", "\\X4\\0000FFFF\\X0\\"},  // U+FFFF takes the eight-digit form
      {"\xF0\x9F\x98\x80", "\\X4\\0001F600\\X0\\"},
      {"x\x7F", "x\\X\\7F"},
      {"end\xC2\xA0\xE3\x80\x80", "end"}, // trailing no-break and ideographic spaces
      {"bad\xFFz", "bad\\X2\\00FF\\X0\\z"}, // a byte that is not UTF-8 stands for its value
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ifc_escape_text(in), want) << in;
}

// With a tracker the point becomes a numbered entity and uses up a number. Without one it is a
// bare fragment between the given prefix and suffix.
TEST(IfcText, PointsAndProjectionZones) {
  MemoryWriter target;
  auto file = target.open_file("p", "ifc");
  ASSERT_TRUE(file);
  IfcOutput out(std::move(*file));
  IfcTracker t;
  t.next_start = IfcRef{30};
  auto n = write_ifc_point(&t, out, "IFCCARTESIANPOINT((", {10, 20, 5}, "));\n");
  ASSERT_TRUE(n);
  // The outer layer tells whether the write worked, the inner one whether a number was given. The
  // number returned is the one used, 30, while the tracker already holds the next one, 31.
  EXPECT_EQ(**n, IfcRef{30});
  EXPECT_EQ(t.next_start, IfcRef{31});
  // These values pin the number format: 1e-7 is written out without an exponent, and -1e-13 is too
  // small for the digits written, so only its sign is left in -0.0.
  auto none = write_ifc_point(nullptr, out, "(", {0.25, 1e-7, -1e-13}, ")");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The text is read from the target, so whatever the output still holds must be flushed first.
  ASSERT_TRUE(out.flush());
  EXPECT_EQ(text_of(target, "p.ifc"), "#30=IFCCARTESIANPOINT((10.0,20.0,5.0));\n(0.25,0.0000001,-0.0)");

  using Zone = std::pair<std::string, std::string>;
  // The halves come back already quoted, ready to go into the entity. A name that does not split
  // gives $, the STEP sign for an unset value, which must stay without quotes or it would read as
  // text.
  EXPECT_EQ(split_projection_zone("ETRS89 / UTM zone 32N"), Zone("'ETRS89 / UTM'", "'32N'"));
  EXPECT_EQ(split_projection_zone("Lambert"), Zone("$", "$"));
  EXPECT_EQ(split_projection_zone("zone a zone"), Zone("$", "$"));
  EXPECT_EQ(split_projection_zone(std::nullopt), Zone("$", "$"));
  EXPECT_EQ(ifc_quote_text("it's"), "'it's'");
}

// The TIN is stored relative to its origin: #34 holds (10,20,5), and the point (10,21,6) becomes
// (0,1,1) in #25. Triangle indices count from 1 in the file, so 0,1,2 becomes 1,2,3. The first of
// the four colour components is left out, and {1, 0.5, 1, 0} gives 0.5,1.0,0.0 in #29. The colour
// ends up as a style on the face set, and only "depth" reaches the property set.
TEST(IfcFile, SingleTinIsByteExact) {
  MemoryWriter target;
  auto env = std::make_shared<FixedEnvironment>();
  IfcGeometryWriter writer(IfcWriter{}, env);
  kg::InMemorySource source(
      tin("Fault A", {{10, 20, 5}, {11, 20, 5}, {10, 21, 6}}, {{{0, 1, 2}}},
          {{ObjectAttributeKey::custom("depth"), ObjectAttributeValue::float64(12.5)},
           {ObjectAttributeKey::color(), ObjectAttributeValue::color(kg::Color{1, 0.5f, 1, 0})}}));
  auto s = writer.write_file(target, source);
  ASSERT_TRUE(s) << s.error().full();
  EXPECT_EQ(text_of(target, "Fault_A.ifc"),
            std::string("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('Description [Fault A]'),'2;1');\n"
                        "FILE_NAME('Fault_A.ifc','2024-05-17T09:30:00Z',(''),(''),'','KYR3','');\n"
                        "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n") +
                std::string(kFixedEntities) +
                "#23=IFCSITE('00000000-0000-4000-8000-000000000002',#6,'Undefined site exported from KYR',$,$,#19,$,$,.ELEMENT.,$,$,$,$,$);\n"
                "#24=IFCRELAGGREGATES('00000000-0000-4000-8000-000000000003',#6,$,$,#22,(#23));\n"
                "#25=IFCCARTESIANPOINTLIST3D(((0.0,0.0,0.0),(1.0,0.0,0.0),(0.0,1.0,1.0)));\n"
                "#26=IFCTRIANGULATEDFACESET(#25,$,$,((1,2,3)),$);\n"
                "#27=IFCSHAPEREPRESENTATION(#21,'Body','Tessellation',(#26));\n"
                "#28=IFCPRODUCTDEFINITIONSHAPE($,$,(#27));\n"
                "#29=IFCCOLOURRGB($,0.5,1.0,0.0);\n"
                "#30=IFCSURFACESTYLESHADING(#29,$);\n"
                "#31=IFCSURFACESTYLE('RGBColor',.BOTH.,(#30));\n"
                "#32=IFCPRESENTATIONSTYLEASSIGNMENT((#31));\n"
                "#33=IFCSTYLEDITEM(#26,(#32),$);\n"
                "#34=IFCCARTESIANPOINT((10.0,20.0,5.0));\n"
                "#35=IFCDIRECTION((0.,0.,1.));\n"
                "#36=IFCDIRECTION((1.,0.,0.));\n"
                "#37=IFCAXIS2PLACEMENT3D(#34,#35,#36);\n"
                "#38=IFCLOCALPLACEMENT(#19,#37);\n"
                "#39=IFCBUILDING('00000000-0000-4000-8000-000000000004',#6,'Fault A',$,$,#38,$,$,.ELEMENT.,$,$,$);\n"
                "#40=IFCRELAGGREGATES('00000000-0000-4000-8000-000000000005',#6,$,$,#23,(#39));\n"
                "#41=IFCBUILDINGELEMENTPROXY('00000000-0000-4000-8000-000000000006',#6,'Fault A',$,$,#38,#28,$,$);\n"
                "#42=IFCRELCONTAINEDINSPATIALSTRUCTURE('00000000-0000-4000-8000-000000000007',#6,$,$,(#41),#39);\n"
                "#43=IFCPROPERTYSINGLEVALUE('depth','depth',IFCREAL(12.5),$);\n"
                "#44=IFCPROPERTYSET('00000000-0000-4000-8000-000000000008',#6,'Attributes-Fault A',$,(#43));\n"
                "#45=IFCRELDEFINESBYPROPERTIES('00000000-0000-4000-8000-000000000009',#6,$,$,(#41),#44);\n"
                "ENDSEC;\nEND-ISO-10303-21;\n");
}

TEST(IfcFile, ClosedEmptyTinAndEscapedNames) {
  MemoryWriter target;
  IfcWriter settings;
  // The setting is taken at its word: the face set gets .T. in place of $ even though this TIN has
  // no triangles that could close.
  settings.assume_closed_tins = true;
  IfcGeometryWriter writer(settings, std::make_shared<FixedEnvironment>());
  kg::InMemorySource source(tin("it's", {}, {}));
  ASSERT_TRUE(writer.write_file(target, source));
  const std::string file = text_of(target, "it_s.ifc");
  // One name takes two forms. In the file name the quote is replaced by an underscore, while
  // inside STEP texts it is doubled.
  EXPECT_NE(file.find("FILE_DESCRIPTION(('Description [it''s]'),'2;1');\nFILE_NAME('it_s.ifc','"), std::string::npos);
  // Without points there is no origin to take from the mesh. The lists are written as empty
  // parentheses, and the placement falls back to (0,0,0).
  EXPECT_NE(file.find("#25=IFCCARTESIANPOINTLIST3D(());\n#26=IFCTRIANGULATEDFACESET(#25,$,.T.,(),$);\n"),
            std::string::npos);
  EXPECT_NE(file.find("#34=IFCCARTESIANPOINT((0.0,0.0,0.0));\n"), std::string::npos);
  EXPECT_NE(file.find("IFCBUILDINGELEMENTPROXY('00000000-0000-4000-8000-000000000006',#6,'it''s',"), std::string::npos);
  // No attributes: no property set; the trailer follows the containment.
  EXPECT_NE(file.find("#42=IFCRELCONTAINEDINSPATIALSTRUCTURE("), std::string::npos);
  // In a file with attributes #43 is the first property, so its absence shows that no empty
  // property set is written.
  EXPECT_EQ(file.find("#43="), std::string::npos);
}

TEST(IfcFile, ProjectedCrsWhenEpsgAndProjected) {
  struct Case {
    kg::Srs srs;
    std::string site_line;
  };
  kg::Srs utm{std::nullopt, "ETRS89 / UTM zone 32N", std::nullopt, "EPSG", "25832"};
  kg::Srs geographic{std::nullopt, "WGS 84", std::nullopt, "EPSG", "4326"};
  kg::Srs proj4{std::nullopt, "custom", std::string("+proj=utm +zone=32 +ellps=GRS80 +units=m"), "PROJ", ""};
  // Of the three systems only the first is both projected and named by an EPSG code. WGS 84 has a
  // code but is geographic, and the third is projected but described by a PROJ string.
  for (const auto& srs : {utm, geographic, proj4}) {
    MemoryWriter target;
    IfcWriter settings;
    settings.srs = srs;
    // The second triple is the shift between local and real coordinates. The map conversion
    // repeats it as 500000.0, 5400000.5 and 12.0.
    settings.local_transform =
        custom_transform_new({0, 0, 0}, {500000, 5400000.5, 12}, {1, 1, 1}, Axis::X, Axis::Y, Axis::Z).value();
    IfcGeometryWriter writer(settings, std::make_shared<FixedEnvironment>());
    kg::InMemorySource source(tin("t", {{0, 0, 0}}, {}));
    ASSERT_TRUE(writer.write_file(target, source));
    const std::string file = text_of(target, "t.ifc");
    // The coordinate system and its map conversion take #23 and #24. The site moves from #23 to
    // #25, and the point list from #25 to #27.
    if (srs.code == "25832") {
      EXPECT_NE(file.find("#23=IFCPROJECTEDCRS('EPSG:25832','ETRS89 / UTM zone 32N','ETRS89','GRS 1980','ETRS89 / "
                          "UTM','32N',#7);\n#24=IFCMAPCONVERSION(#21,#23,500000.0,5400000.5,12.0,$,$,$);\n#25=IFCSITE("),
                std::string::npos)
          << file;
      EXPECT_NE(file.find("#26=IFCRELAGGREGATES("), std::string::npos);
      EXPECT_NE(file.find("#27=IFCCARTESIANPOINTLIST3D("), std::string::npos);
    } else {
      EXPECT_EQ(file.find("IFCPROJECTEDCRS"), std::string::npos);
      // With the site directly after the project at #22, there is no number left for a map
      // conversion either, although the local transform is still set.
      EXPECT_NE(file.find("#23=IFCSITE("), std::string::npos);
      EXPECT_NE(file.find("#25=IFCCARTESIANPOINTLIST3D("), std::string::npos);
    }
  }
}

TEST(IfcEntities, MultilineGroup) {
  MemoryWriter target;
  IfcGeometryWriter writer(IfcWriter{}, std::make_shared<FixedEnvironment>());
  // Segments 0-1 and 1-2 share point 1 and form one polyline of three points. Segment 3-4 touches
  // neither of them and becomes a second curve.
  kg::InMemorySource source(lines("ml", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5}, {5, 5, 5}, {6, 5, 5}},
                                  {{{0, 1}}, {{1, 2}}, {{3, 4}}}));
  ASSERT_TRUE(writer.write_file(target, source));
  // #23 and #24 are the site and its relation, so the group starts at #25. Unlike a TIN, the lines
  // keep their full coordinates and their placement stays at zero. There is no building around the
  // proxy, which is why it takes the fourth global id. Without a colour attribute the curves get
  // the grey 0.8,0.8,0.8.
  EXPECT_EQ(entities_from(text_of(target, "ml.ifc"), 25),
            "#25=IFCCARTESIANPOINT((0.0,0.0,0.0));\n#26=IFCCARTESIANPOINT((1.0,0.0,0.0));\n"
            "#27=IFCCARTESIANPOINT((1.0,1.0,0.5));\n#28=IFCPOLYLINE((#25,#26,#27));\n"
            "#29=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#28);\n#30=IFCCOMPOSITECURVE((#29),.F.);\n"
            "#31=IFCCARTESIANPOINT((5.0,5.0,5.0));\n#32=IFCCARTESIANPOINT((6.0,5.0,5.0));\n"
            "#33=IFCPOLYLINE((#31,#32));\n#34=IFCCOMPOSITECURVESEGMENT(.CONTINUOUS.,.T.,#33);\n"
            "#35=IFCCOMPOSITECURVE((#34),.F.);\n#36=IFCGEOMETRICCURVESET((#30,#35));\n"
            "#37=IFCSHAPEREPRESENTATION(#21,'Body','GeometricCurveSet',(#36));\n"
            "#38=IFCPRODUCTDEFINITIONSHAPE($,$,(#37));\n#39=IFCCOLOURRGB($,0.8,0.8,0.8);\n"
            "#40=IFCCURVESTYLEFONTPATTERN(650.,1.);\n#41=IFCCURVESTYLEFONT('',(#40));\n"
            "#42=IFCCURVESTYLE('RGBColor',#41,$,#39,.T.);\n#43=IFCSTYLEDITEM(#36,(#42),$);\n"
            "#44=IFCCARTESIANPOINT((0.,0.,0.));\n#45=IFCAXIS2PLACEMENT3D(#44,$,$);\n"
            "#46=IFCLOCALPLACEMENT($,#45);\n"
            "#47=IFCBUILDINGELEMENTPROXY('00000000-0000-4000-8000-000000000004',#6,'ml',$,$,#46,#38,$,$);\n");
}

TEST(IfcProperties, ValueTexts) {
  // A real has a decimal point even for whole numbers, so 3 becomes 3.0. STEP has no notation for
  // NaN or the infinities, so they are written as texts. Timestamps are whole seconds since 1970:
  // one day and 0.75 s gives 86400, and one minute before 1970 gives -60.
  const std::vector<std::pair<ObjectAttributeValue, std::string>> cases = {
      {ObjectAttributeValue::not_set(), "$"},
      {ObjectAttributeValue::integer(3), "IFCINTEGER(3)"},
      {ObjectAttributeValue::integer(std::numeric_limits<std::int64_t>::min()), "IFCINTEGER(-9223372036854775808)"},
      {ObjectAttributeValue::float64(3), "IFCREAL(3.0)"},
      {ObjectAttributeValue::float64(0.001), "IFCREAL(0.001)"},
      {ObjectAttributeValue::float64(std::nan("")), "IFCTEXT('NaN')"},
      {ObjectAttributeValue::float64(-INFINITY), "IFCTEXT('-inf')"},
      {ObjectAttributeValue::string("O'Brien  "), "IFCTEXT('O''Brien')"},
      {ObjectAttributeValue::string("   "), "IFCTEXT('')"},
      {ObjectAttributeValue::boolean(false), "IFCBOOLEAN(.F.)"},
      {ObjectAttributeValue::timestamp(*kyr_helper::DateTime::from_civil(1970, 1, 2, 0, 0, 0, 750000000)),
       "IFCTIMESTAMP(86400)"},
      {ObjectAttributeValue::timestamp(*kyr_helper::DateTime::from_civil(1969, 12, 31, 23, 59, 0)),
       "IFCTIMESTAMP(-60)"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(ifc_value_text(value), want);
  EXPECT_EQ(ifc_key_text(ObjectAttributeKey::oname()), "oname");
  // Keys go through the same escaping as texts: the quote is doubled and the trailing space is
  // cut.
  EXPECT_EQ(ifc_key_text(ObjectAttributeKey::custom("it's ")), "it''s");
}

TEST(IfcProperties, SetsAndRelations) {
  MemoryWriter target;
  auto file = target.open_file("p", "ifc");
  ASSERT_TRUE(file);
  IfcOutput out(std::move(*file));
  FixedEnvironment env;
  IfcTracker t;
  // The tracker is filled by hand, as no file start ran here. New entities count from 100, and the
  // owner history is referred to as #6.
  t.next_start = IfcRef{100};
  t.history_id = IfcRef{6};
  // Only colours: nothing at all.
  t.attributes = {{ObjectAttributeKey::color(), ObjectAttributeValue::color({})}};
  const IfcRef one[] = {IfcRef{50}};
  ASSERT_TRUE(write_ifc_property_set(t, env, "o", out, one));
  // A colour is not a property. When nothing else is left, neither the set nor its relation is
  // written, and no number is used up.
  EXPECT_EQ(t.next_start, IfcRef{100});
  t.attributes = {{ObjectAttributeKey::custom("depth"), ObjectAttributeValue::float64(12.5)},
                  {ObjectAttributeKey::custom("none"), ObjectAttributeValue::not_set()},
                  {ObjectAttributeKey::constrained_color(), ObjectAttributeValue::color({})},
                  {ObjectAttributeKey::custom("n"), ObjectAttributeValue::integer(3)}};
  // Both objects share a single property set, through one relation that lists them as (#50,#51).
  const IfcRef two[] = {IfcRef{50}, IfcRef{51}};
  ASSERT_TRUE(write_ifc_property_set(t, env, "Top", out, two));
  ASSERT_TRUE(out.flush());
  // An attribute without a value keeps its entry, with $ in place of the value, while the
  // constrained colour is skipped without leaving a gap in the numbers. The set has the first
  // global id, so the earlier call with only a colour asked for none.
  EXPECT_EQ(text_of(target, "p.ifc"),
            "#100=IFCPROPERTYSINGLEVALUE('depth','depth',IFCREAL(12.5),$);\n"
            "#101=IFCPROPERTYSINGLEVALUE('none','none',$,$);\n"
            "#102=IFCPROPERTYSINGLEVALUE('n','n',IFCINTEGER(3),$);\n"
            "#103=IFCPROPERTYSET('00000000-0000-4000-8000-000000000001',#6,'Attributes-Top',$,(#100,#101,#102));\n"
            "#104=IFCRELDEFINESBYPROPERTIES('00000000-0000-4000-8000-000000000002',#6,$,$,(#50,#51),#103);\n");
  // The write reads the tracker's attributes and leaves them in place, the skipped colour
  // included.
  EXPECT_EQ(t.attributes.size(), 4u);
}

TEST(IfcProperties, Fullpath) {
  // The tree maps a parent to its children. A path is found by climbing from the object to the
  // root and is written root first.
  const kyr_helper::NodeTree tree = {{"Model", {"Horizons"}}, {"Horizons", {"Top"}}};
  const std::optional<std::string> none;
  EXPECT_EQ(ifc_fullpath("Top", none, none, none, tree), "Model/Horizons/Top");
  // The last optional name is left out of the path: without "Horizons", Top stands directly under
  // Model.
  EXPECT_EQ(ifc_fullpath("Top", none, none, std::string("Horizons"), tree), "Model/Top");
  // An object name attribute equal to the object's own name is not repeated in the path.
  EXPECT_EQ(ifc_fullpath("Top", none, std::string("Top"), none, tree), "Model/Horizons/Top");
  // Both extra names stand between the parents and the object, first the object name attribute T1,
  // then the colour map name cm.
  EXPECT_EQ(ifc_fullpath("Top", std::string("cm"), std::string("T1"), none, tree), "Model/Horizons/T1/cm/Top");
  EXPECT_EQ(ifc_fullpath("Lone", none, none, none, tree), "Lone");
  // A cyclic tree ends: every name is visited once.
  const kyr_helper::NodeTree cyclic = {{"A", {"B"}}, {"B", {"A", "Top"}}};
  EXPECT_EQ(ifc_fullpath("Top", none, none, none, cyclic), "A/B/Top");
  const kyr_helper::NodeTree self = {{"Top", {"Top"}}};
  EXPECT_EQ(ifc_fullpath("Top", none, none, none, self), "Top");
}

// Collects the numbers of the entity definitions in file order. Reading line by line lets the
// anchor match at the start of each line, so references within an entity are not counted.
std::vector<std::uint64_t> entity_numbers(const std::string& file) {
  std::vector<std::uint64_t> out;
  static const std::regex re("^#([0-9]+)=");
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, re)) out.push_back(std::stoull(m[1]));
  }
  return out;
}

TEST(IfcArchiveOps, ThreeGrowsNumberWithoutGapsAndCarryFullpath) {
  MemoryWriter target;
  IfcWriter settings;
  settings.diva_map = {{"Model", {"Horizons"}}, {"Horizons", {"A", "C"}}};
  IfcArchive archive(settings, std::make_shared<FixedEnvironment>());
  // The kind has to be set before the start, which refuses to open a file without it.
  archive.set_geometry_kind(kg::GeometryKind::Tin);
  ASSERT_TRUE(archive.ifc_archive_start(target, "all"));
  ASSERT_TRUE(archive.ifc_archive_grow(target, tin("A", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}})));
  kg::AttributeList attrs = {{ObjectAttributeKey::custom("class label"), ObjectAttributeValue::integer(1)},
                             {ObjectAttributeKey::oname(), ObjectAttributeValue::string("B1")}};
  ASSERT_TRUE(archive.ifc_archive_grow(target, tin("B", {{0, 0, 1}}, {}, attrs)));
  // The kind is checked at start only: a multiline follows TINs.
  ASSERT_TRUE(archive.ifc_archive_grow(target, lines("C", {{0, 0, 0}, {1, 1, 1}}, {{{0, 1}}})));
  // A point set is refused and nothing of it is written.
  const std::uint64_t before = archive.writer().ifc_tracker->next_start.value;
  kg::PointSet ps;
  ps.common.name = "P";
  auto refused = archive.ifc_archive_grow(target, BufferedGeometry::point_set(ps));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The IFC writer supports only Tins, Multilines.");
  EXPECT_EQ(archive.writer().ifc_tracker->next_start.value, before);
  target.reserve_name("other.txt");
  auto names = archive.ifc_archive_finish(target);
  ASSERT_TRUE(names);
  // Finishing returns the names known to the target, including one that was reserved from outside
  // the archive.
  EXPECT_EQ(*names, (std::vector<std::string>{"all.ifc", "other.txt"}));

  const std::string file = text_of(target, "all.ifc");
  const auto numbers = entity_numbers(file);
  ASSERT_FALSE(numbers.empty());
  // Counting from 1 without gaps or repeats means that each geometry went on exactly where the one
  // before it stopped.
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], i + 1) << "gap at line " << i;
  // The trailer has to wait for the finish. Written any earlier, it would stand before the
  // entities of later geometries.
  EXPECT_TRUE(file.ends_with(fmt::format("\nENDSEC;\nEND-ISO-10303-21;\n"))) << "the trailer is last";
  EXPECT_NE(file.find("IFCPROPERTYSINGLEVALUE('fullpath','fullpath',IFCTEXT('Model/Horizons/A'),$)"), std::string::npos);
  // "class label" without "colormap name": no colour-map name in the path; the object name
  // attribute B1 stands before the object name.
  EXPECT_NE(file.find("IFCTEXT('B1/B')"), std::string::npos);
  EXPECT_NE(file.find("IFCTEXT('Model/Horizons/C')"), std::string::npos);
  // Every geometry refers to the file's owner history, context and site.
  EXPECT_NE(file.find("IFCRELAGGREGATES('00000000-0000-4000-8000-000000000005',#6,$,$,#23,("), std::string::npos);
  EXPECT_EQ(file.find("#6=IFCOWNERHISTORY"), file.find("#6=")) << "one owner history";
}

TEST(IfcArchiveOps, Refusals) {
  MemoryWriter target;
  {
    IfcArchive archive(IfcWriter{}, std::make_shared<FixedEnvironment>());
    auto s = archive.ifc_archive_start(target, "x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "Geometry kind must be set in multigeometry writer");
    archive.set_geometry_kind(kg::GeometryKind::Voxet);
    s = archive.ifc_archive_start(target, "x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), "Only Tins and MultiLines can be written by IFC writer");
    // A TIN is a kind the writer takes, yet it is refused: neither start succeeded, so the archive
    // has no name to write to. Finishing fails for the same reason.
    auto g = archive.ifc_archive_grow(target, tin("t", {}, {}));
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().display(), "Archive name not present when writing muligeometry IFC file.");
    auto f = archive.ifc_archive_finish(target);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().display(), "Archive name not present when writing multigeometry IFC file.");
  }
  // The checks on the kind come before the file is opened, so the refused starts leave nothing
  // behind in the target.
  EXPECT_TRUE(target.written_files().empty());

  // The single-geometry write: a point set, and a collection without parts, register no file.
  IfcGeometryWriter writer(IfcWriter{}, std::make_shared<FixedEnvironment>());
  kg::PointSet ps;
  ps.common.name = "P";
  kg::InMemorySource points(BufferedGeometry::point_set(ps));
  auto s = writer.write_file(target, points);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Only Tins and MultiLines can be written by IFC writer");
  kg::SubdividedGeometry empty;
  empty.common.name = "E";
  kg::InMemorySource none(BufferedGeometry::collection(empty));
  // A collection without parts has no kind that could be taken from its parts, so it is refused
  // like a point set.
  ASSERT_FALSE(writer.write_file(target, none));
  EXPECT_TRUE(target.written_files().empty());

  // A collection of TINs counts as a TIN and is written merged, named after the collection.
  kg::SubdividedGeometry col;
  col.common.name = "col";
  col.parts.push_back(tin("a", {{0, 0, 0}}, {}));
  col.parts.push_back(tin("b", {{1, 1, 1}}, {}));
  kg::InMemorySource merged(BufferedGeometry::collection(col));
  ASSERT_TRUE(writer.write_file(target, merged));
  // The points of both parts stand in one list, in the order of the parts and relative to one
  // common origin.
  EXPECT_NE(text_of(target, "col.ifc").find("IFCCARTESIANPOINTLIST3D(((0.0,0.0,0.0),(1.0,1.0,1.0)))"),
            std::string::npos);
}

TEST(IfcFile, SystemGlobalIdsAndRegistry) {
  std::set<std::string> seen;
  auto env = system_ifc_environment();
  // The pattern of a version 4 UUID: the third group starts with 4, and the fourth with 8, 9, a or
  // b.
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 200; ++i) {
    const std::string id = env->global_id();
    EXPECT_TRUE(std::regex_match(id, uuid)) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  // With zero bytes as input, the 4 and the 8 that remain are the version and variant bits set by
  // the formatting itself.
  EXPECT_EQ(uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");

  auto writer = write_feature_with_boxed_writer(writer_registry(), WriterOptionsAbi{writer_options::Ifc{std::nullopt, "not json"}});
  ASSERT_TRUE(writer) << "a single write does not read the tree";
  auto incremental =
      make_incremental_writer(writer_registry(), WriterOptionsAbi{writer_options::Ifc{std::nullopt, "not json"}});
  // The incremental writer needs the tree for the "fullpath" attribute and parses it when it is
  // made, so bad text fails here and not in the middle of a file.
  EXPECT_FALSE(incremental);
  // Entries name their parents by "abbr", but the path is built from "name": Top has the parent m,
  // which is Model, and that gives Model/Top.
  auto with_tree = make_incremental_writer(
      writer_registry(),
      WriterOptionsAbi{writer_options::Ifc{std::nullopt, R"([{"abbr":"m","name":"Model","parent":[]},)"
                                                         R"({"abbr":"t","name":"Top","parent":["m"]}])"}});
  ASSERT_TRUE(with_tree) << with_tree.error().full();
  MemoryWriter target;
  // The order of calls for incremental writing: check the kind, begin the output, write the
  // geometries, finish.
  ASSERT_TRUE((*with_tree)->check_geometry(kg::GeometryKind::Tin, false));
  ASSERT_TRUE((*with_tree)->begin_output(target, "f"));
  ASSERT_TRUE((*with_tree)->write_geometry(target, tin("Top", {}, {})));
  ASSERT_TRUE((*with_tree)->finish_output(target));
  EXPECT_NE(text_of(target, "f.ifc").find("IFCTEXT('Model/Top')"), std::string::npos);
}

// ---- web-ifc opens what we write ----

TEST(IfcWebIfc, ProjectSiteProxiesAndGeometry) {
  testing_support::TempDir dir;
  // The checker is a program of its own and needs a file on disk, so this test does not write into
  // memory.
  FileWriter target(dir.path());
  IfcArchive archive(IfcWriter{}, system_ifc_environment());
  archive.set_geometry_kind(kg::GeometryKind::Tin);
  ASSERT_TRUE(archive.ifc_archive_start(target, "model"));
  ASSERT_TRUE(archive.ifc_archive_grow(
      target, tin("Surface", {{10, 20, 5}, {11, 20, 5}, {10, 21, 6}, {11, 21, 5.5}}, {{{0, 1, 2}}, {{1, 3, 2}}},
                  {{ObjectAttributeKey::custom("depth"), ObjectAttributeValue::float64(12.5)}})));
  ASSERT_TRUE(archive.ifc_archive_grow(
      target, lines("Well path", {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{{0, 1}}, {{1, 2}}})));
  ASSERT_TRUE(archive.ifc_archive_finish(target));
  // Both finishes come before the checker runs: the archive's adds the trailer, and the target's
  // completes the files.
  ASSERT_TRUE(target.finish());

  const auto run = kyr_testing::run_checker(Checker::WebIfc, dir.path() / "model.ifc");
  ASSERT_TRUE(run.ok()) << run.output;
  const auto s = nlohmann::json::parse(run.output);
  EXPECT_EQ(s["schema"], "IFC4");
  EXPECT_EQ(s["projects"], nlohmann::json({"Undefined project exported from KYR"}));
  EXPECT_EQ(s["sites"], nlohmann::json({"Undefined site exported from KYR"}));
  ASSERT_EQ(s["proxies"].size(), 2u);
  const auto& surface = s["proxies"][0];
  EXPECT_EQ(surface["name"], "Surface");
  // A UUID in text form has 32 hex digits and four hyphens.
  EXPECT_EQ(surface["global_id"].get<std::string>().size(), 36u);
  ASSERT_EQ(surface["items"].size(), 1u);
  EXPECT_EQ(surface["items"][0]["type"], "IFCTRIANGULATEDFACESET");
  // These are the stored local coordinates: (11,21,5.5) less the origin (10,20,5) gives (1,1,0.5).
  EXPECT_EQ(surface["items"][0]["points"], nlohmann::json({{0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {1, 1, 0.5}}));
  EXPECT_EQ(surface["items"][0]["indices"], nlohmann::json({{1, 2, 3}, {2, 4, 3}}));
  const auto& well = s["proxies"][1];
  EXPECT_EQ(well["name"], "Well path");
  EXPECT_EQ(well["items"][0]["type"], "IFCGEOMETRICCURVESET");
  // One curve of three points: the two segments were joined at their shared point, and the
  // coordinates are not shifted.
  EXPECT_EQ(well["items"][0]["curves"], nlohmann::json({{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}}}));
  // Only the surface has a property set. The well path has no attributes, and without a tree in
  // the settings no "fullpath" is added to it.
  ASSERT_EQ(s["property_sets"].size(), 1u);
  EXPECT_EQ(s["property_sets"][0]["name"], "Attributes-Surface");
  EXPECT_EQ(s["property_sets"][0]["values"]["depth"], 12.5);

  // web-ifc's geometry engine places the TIN at its written coordinates.
  std::vector<std::array<double, 3>> built;
  // Vertices of all meshes go into one list, since the check below does not depend on which mesh
  // or position a vertex comes from.
  for (const auto& m : s["meshes"])
    for (const auto& v : m["vertices"]) built.push_back({v[0].get<double>(), v[1].get<double>(), v[2].get<double>()});
  ASSERT_FALSE(built.empty()) << run.output;
  // The corners are expected at their original coordinates, which holds only if the placement adds
  // the origin back to the local points. A corner counts as found when some vertex lies within
  // 1e-4 of it on each axis.
  for (const Point& want : std::vector<Point>{{10, 20, 5}, {11, 20, 5}, {10, 21, 6}, {11, 21, 5.5}}) {
    bool found = false;
    for (const auto& b : built)
      found |= std::abs(b[0] - want.x) < 1e-4 && std::abs(b[1] - want.y) < 1e-4 && std::abs(b[2] - want.z) < 1e-4;
    EXPECT_TRUE(found) << want.x << " " << want.y << " " << want.z << " in " << s["meshes"].dump();
  }
}

} // namespace
} // namespace kyr_writers::ifc
