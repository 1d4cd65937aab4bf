// The STEP parameter forms and the IFC entity records read from parameter texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "kyr_parsers/ifc/entities.hpp"
#include "kyr_parsers/ifc/step.hpp"

namespace kyr_parsers::ifc {
namespace {

template <typename T>
std::optional<T> value_of(const StepResult<T>& r) {
  if (!r) return std::nullopt;
  return r->first;
}

TEST(StepForms, References) {
  EXPECT_EQ(value_of(parse_reference("#12")), 12);
  EXPECT_EQ(value_of(parse_reference("  #12")), 12);
  EXPECT_EQ(value_of(parse_reference("#-3")), -3);
  ASSERT_FALSE(parse_reference("# 12"));
  EXPECT_EQ(parse_reference("# 12").error().kind, StepErrorKind::Conversion);
  for (const char* t : {"(#1,#2)", "(#1 #2)", "(#1,,#2)"}) EXPECT_EQ(value_of(parse_reference_list(t)), (Ids{1, 2})) << t;
  EXPECT_EQ(value_of(parse_reference_list("( #1)")), (Ids{1}));
  for (const char* t : {"(#1 )", "()"}) {
    ASSERT_FALSE(parse_reference_list(t)) << t;
    EXPECT_EQ(parse_reference_list(t).error().kind, StepErrorKind::ExpectedChar) << t;
  }
}

// Entity numbers are signed 64-bit, index triples unsigned 64-bit: each type's largest value is
// read, one more and a long run of digits are no number (never a wrapped value), and leading
// zeros past the type's digit count still give the value.
TEST(StepForms, IntegersAtTheEdgesOfTheirTypes) {
  const std::string zeros(30, '0');
  struct Reference {
    std::string text;
    std::optional<std::int64_t> want;
  };
  const Reference references[] = {
      {"#9223372036854775807", INT64_MAX},
      {"#9223372036854775808", std::nullopt},
      {"#-9223372036854775808", INT64_MIN},
      {"#-9223372036854775809", std::nullopt},
      {"#" + zeros + "12", 12},
      {"#123456789012345678901234567890", std::nullopt},
  };
  for (const auto& r : references) {
    SCOPED_TRACE(r.text);
    const auto got = parse_reference(r.text);
    EXPECT_EQ(value_of(got), r.want);
    if (!r.want) {
      EXPECT_EQ(got.error().kind, StepErrorKind::Conversion);
    }
  }
  struct Triple {
    std::string text;
    std::optional<IndexTriple> want;
  };
  const Triple triples[] = {
      {"(18446744073709551615,1,2)", IndexTriple{UINT64_MAX, 1, 2}},
      {"(1,2,18446744073709551615)", IndexTriple{1, 2, UINT64_MAX}},
      {"(9999999999999999999,1,2)", IndexTriple{9999999999999999999ull, 1, 2}},
      {"(18446744073709551616,1,2)", std::nullopt},
      {"(1,2,18446744073709551616)", std::nullopt},
      {"(99999999999999999999,1,2)", std::nullopt},
      {"(123456789012345678901234567890,1,2)", std::nullopt},
      {"(" + zeros + "7,1,2)", IndexTriple{7, 1, 2}},
  };
  for (const auto& t : triples) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(value_of(parse_index_triple(t.text)), t.want);
  }
  EXPECT_EQ(value_of(parse_typed_value("IFCINTEGER(9223372036854775807)")),
            kyr_geometry::ObjectAttributeValue::integer(INT64_MAX));
  EXPECT_FALSE(parse_typed_value("IFCINTEGER(9223372036854775808)"));
  EXPECT_FALSE(parse_typed_value("IFCINTEGER(-9223372036854775809)"));
}

TEST(StepForms, Reals) {
  const std::pair<const char*, double> good[] = {{"1.", 1.0}, {".5", 0.5}, {"-2.5E-3", -0.0025}, {"1.E-5", 1e-5},
                                                 {"7", 7.0},  {"+3", 3.0}};
  for (const auto& [t, v] : good) EXPECT_EQ(value_of(parse_real(t)), v) << t;
  EXPECT_TRUE(std::isinf(*value_of(parse_real("INF"))));
  EXPECT_EQ(parse_real("infinity")->second, "inity");
  EXPECT_TRUE(std::isnan(*value_of(parse_real("nan"))));
  ASSERT_FALSE(parse_real("1e"));
  EXPECT_EQ(parse_real("1e").error().severity, StepSeverity::Failure);
  ASSERT_FALSE(parse_real(" 1."));
  EXPECT_EQ(parse_real(" 1.").error().kind, StepErrorKind::BadReal);
}

TEST(StepForms, LogicalsPointsAndTriples) {
  EXPECT_EQ(value_of(parse_logical(".T.")), true);
  EXPECT_EQ(value_of(parse_logical("..F..")), false);
  EXPECT_EQ(parse_logical(".U.").error().kind, StepErrorKind::Conversion);
  EXPECT_EQ(parse_logical("T").error().kind, StepErrorKind::ExpectedRun);
  EXPECT_EQ(parse_logical("...").error().severity, StepSeverity::Incomplete);

  EXPECT_EQ(value_of(parse_point("(1.,2.)")), (StepPoint{1, 2, 0}));
  EXPECT_EQ(value_of(parse_point("(1.,2.,3.)")), (StepPoint{1, 2, 3}));
  EXPECT_FALSE(parse_point("(1.)"));
  EXPECT_FALSE(parse_point("(1.,2.,3.,4.)"));
  EXPECT_EQ(value_of(parse_point_list("((0.,0.,0.),(1.,0.,0.),(0.,1.,0.))"))->size(), 3u);
  EXPECT_EQ(value_of(parse_point_list("((0.,0.,0.),(1.,0.,0.),)"))->size(), 2u);

  EXPECT_EQ(value_of(parse_index_triple("(1,2,3)")), (IndexTriple{1, 2, 3}));
  EXPECT_FALSE(parse_index_triple("(1, 2,3)"));
  EXPECT_FALSE(parse_index_triple("(1,-2,3)"));
}

TEST(StepForms, Texts) {
  const std::pair<const char*, const char*> cases[] = {
      {"''", ""},
      {"'plain'", "plain"},
      {"'\\X2\\00E4\\X0\\'", "\u00e4"},
      {"'\\X2\\00E400F6\\X0\\'", "\u00e4\\X0\\"},
      {"'\\X4\\000000E4\\X0\\'", "\u00e4"},
      {"'\\X4\\0001F600\\X0\\'", "\U0001F600"},
      {"'\\X\\E4'", "\u00e4"},
      {"'\\X\\80'", "\u20ac"},
      {"'\\S\\D'", "\u00c4"},
      {"'a\\\\b'", "a\\\\b"},
      {"'\xe9'", "\u00e9"},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(value_of(parse_text(t)), std::string(want)) << t;
  EXPECT_EQ(parse_text("'a''b'")->second, "'b'");
  EXPECT_EQ(parse_text("'abc").error().severity, StepSeverity::Incomplete);
  for (const char* bad : {"'\\X2\\D800\\X0\\'", "'\\X\\G0'", "'\\X4\\00110000\\X0\\'"})
    EXPECT_EQ(parse_text(bad).error().kind, StepErrorKind::Conversion) << bad;
}

TEST(StepForms, TokensSkippingAndTypedValues) {
  auto skipped = skip_parameters(",'a, b',$", 2, 2);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->second, ",$");
  EXPECT_EQ(skip_parameters(",a", 3, 2).error().kind, StepErrorKind::RepeatCount);
  ASSERT_TRUE(parse_reference_or_unset("$"));
  EXPECT_FALSE(parse_reference_or_unset("$")->first);
  EXPECT_EQ(parse_reference_or_unset("#4")->first, 4);
  EXPECT_EQ(value_of(parse_text_or_unset("$")), "");

  using V = kyr_geometry::ObjectAttributeValue;
  EXPECT_EQ(value_of(parse_typed_value("IFCREAL(2.5)")), V::float64(2.5));
  EXPECT_EQ(value_of(parse_typed_value("IFCBOOLEAN(.F.)")), V::boolean(false));
  EXPECT_EQ(value_of(parse_typed_value("IFCLABEL('x')")), V::string("x"));
  EXPECT_EQ(value_of(parse_typed_value("IFCINTEGER(-4)")), V::integer(-4));
  EXPECT_EQ(value_of(parse_typed_value("IFCTIMESTAMP(0)")), V::timestamp(*kyr_helper::DateTime::from_parts(0, 0)));
  EXPECT_EQ(parse_typed_value("IFCIDENTIFIER('x')").error().kind, StepErrorKind::Unsupported);
  EXPECT_FALSE(parse_typed_value("IFCTEXT('a)b')"));

  EXPECT_EQ(value_of(parse_edge_curve_args("#1,#2,#3,.T.")), (std::array<std::int64_t, 3>{1, 2, 3}));
  EXPECT_FALSE(parse_edge_curve_args("#1,#2,#3,$"));
  EXPECT_EQ(until_semicolon("a;b")->second, ";b");
  EXPECT_FALSE(until_semicolon("ab"));
}

std::optional<IfcEntity> entity(std::string_view name, std::string_view parameters) {
  auto e = parse_ifc_entity(1, name, parameters);
  if (!e) return std::nullopt;
  return *e;
}

TEST(IfcEntityRecords, ProjectUnitsStylesAndProperties) {
  {
    auto e = entity("IFCPROJECT", "'g1',#5,'Site project',$,$,$,$,(#11),#12");
    ASSERT_TRUE(e);
    const auto& p = std::get<IfcProject>(*e);
    EXPECT_EQ(p.name, "Site project");
    EXPECT_EQ(p.long_name, "Unnamed Project");
    EXPECT_EQ(p.representation_contexts, (Ids{11}));
    EXPECT_EQ(p.units_in_context, 12);
    EXPECT_EQ(std::get<IfcProject>(*entity("IFCPROJECT", "'g1',#5,'Site',$,$,'Long name',$,(#11),#12")).long_name,
              "Long name");
  }
  struct Unit {
    const char* name;
    const char* parameters;
    std::optional<std::pair<double, UnitKind>> want;
  };
  const Unit units[] = {
      {"IFCSIUNIT", "*,.LENGTHUNIT.,.MILLI.,.METRE.", std::pair{0.001, UnitKind::Length}},
      {"IFCSIUNIT", "*,.LENGTHUNIT.,$,.METRE.", std::pair{1.0, UnitKind::Length}},
      {"IFCSIUNIT", "*,.SOLIDANGLEUNIT.,$,.STERADIAN.", std::nullopt},
      {"IFCCONVERSIONBASEDUNIT", "#12,.PLANEANGLEUNIT.,'degree',#13", std::pair{0.0174532925199433, UnitKind::PlaneAngle}},
      {"IFCCONVERSIONBASEDUNIT", "#12,.PLANEANGLEUNIT.,'DEGREE',#13", std::pair{1.0, UnitKind::PlaneAngle}},
      {"IFCCONVERSIONBASEDUNIT", "#12,.LENGTHUNIT.,'foot',#13", std::pair{1.0, UnitKind::Length}},
  };
  for (const auto& u : units) {
    SCOPED_TRACE(u.parameters);
    auto e = parse_ifc_entity(1, u.name, u.parameters);
    if (!u.want) {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().message, "Unknown Dimension (\".SOLIDANGLEUNIT.\") discovered in IFC file!");
      continue;
    }
    ASSERT_TRUE(e);
    EXPECT_EQ(std::get<IfcNamedUnit>(*e).scale, u.want->first);
    EXPECT_EQ(std::get<IfcNamedUnit>(*e).kind, u.want->second);
  }
  EXPECT_FALSE(std::get<IfcSurfaceStyle>(*entity("IFCSURFACESTYLE", "'RGBColor',.BOTH.,(#20)")).name_is_foreign);
  EXPECT_TRUE(std::get<IfcSurfaceStyle>(*entity("IFCSURFACESTYLE", "$,.BOTH.,(#20)")).name_is_foreign);
  EXPECT_EQ(std::get<IfcColourRgb>(*entity("IFCCOLOURRGB", "$,0.5,0.25,1.")).colour,
            (kyr_geometry::color::Color{1.0f, 0.5f, 0.25f, 1.0f}));
  EXPECT_EQ(std::get<IfcPropertySingleValue>(*entity("IFCPROPERTYSINGLEVALUE", "'Height',$,IFCREAL(2.5),$")).value,
            kyr_geometry::ObjectAttributeValue::float64(2.5));
  EXPECT_FALSE(entity("IFCPROPERTYSINGLEVALUE", "'Height',$,IFCREAL(2.5)"));
  EXPECT_FALSE(entity("IFCPROPERTYSINGLEVALUE", "'Height',$,IFCLENGTHMEASURE(2.5),$"));
  const auto placement = std::get<IfcLocalPlacement>(*entity("IFCLOCALPLACEMENT", "$,#7"));
  EXPECT_FALSE(placement.placement_rel_to);
  EXPECT_EQ(placement.relative_placement, 7);
  EXPECT_EQ(std::get<IfcProjectedCRS>(*entity("IFCPROJECTEDCRS", "'EPSG:25832',$,$,$,$,$,$")).name, "EPSG:25832");
  EXPECT_FALSE(entity("IFCPROJECTEDCRS", "'EPSG:25832',$,$,$"));
  EXPECT_FALSE(entity("IFCRELAGGREGATES", "'g',#2,'a, b',$,#3,(#4)")) << "a comma in a skipped text shifts the skipping";
}

TEST(IfcEntityRecords, GeometryCurvesAndAlignments) {
  EXPECT_EQ(std::get<IfcCartesianPoint>(*entity("IFCCARTESIANPOINT", "(1.,2.)")).coordinates, (StepPoint{1, 2, 0}));
  const auto set = std::get<IfcTriangulatedFaceSet>(*entity("IFCTRIANGULATEDFACESET", "#5,$,.T.,((1,2,3),(2,3,4)),$"));
  EXPECT_EQ(set.coordinates, 5);
  EXPECT_EQ(set.coord_index, (std::vector<IndexTriple>{{1, 2, 3}, {2, 3, 4}}));
  EXPECT_FALSE(entity("IFCTRIANGULATEDFACESET", " #5,$,.T.,((1,2,3)),$"));
  EXPECT_FALSE(entity("IFCTRIANGULATEDFACESET", "#5,((0.,0.,1.)),.T.,((1,2,3)),$"));
  const auto axes = std::get<IfcAxis2Placement3D>(*entity("IFCAXIS2PLACEMENT3D", "#1,$,$"));
  EXPECT_EQ(axes.location, 1);
  EXPECT_FALSE(axes.axis);
  EXPECT_EQ(std::get<IfcAxis2Placement3D>(*entity("IFCAXIS2PLACEMENT3D", "#1,#2,#3")).ref_direction, 3);
  EXPECT_TRUE(std::get<IfcCompositeCurveSegment>(*entity("IFCCOMPOSITECURVESEGMENT", ".CONTINUOUS.,.T.,#80")).continuous);
  EXPECT_FALSE(std::get<IfcCompositeCurveSegment>(*entity("IFCCOMPOSITECURVESEGMENT", ".CONTSAMEGRADIENT.,.T.,#80")).continuous);
  EXPECT_EQ(std::get<IfcAlignment>(*entity("IFCALIGNMENT", "'g',#2,'Axis',$,$,#60,#61,#62,.NOTDEFINED.")).axis, 62);
  EXPECT_FALSE(entity("IFCALIGNMENT", "'g',#2,'Axis',$,$,#60,#61,#62,$"));
  EXPECT_EQ(std::get<IfcAlignment2DHorizontalSegment>(*entity("IFCALIGNMENT2DHORIZONTALSEGMENT", ".T.,'a','b',#20")).curve_geometry, 20);
  EXPECT_FALSE(entity("IFCALIGNMENT2DHORIZONTALSEGMENT", "$,$,$,#20"));
  const auto arc = std::get<IfcAlignment2DVerSegCircularArc>(
      *entity("IFCALIGNMENT2DVERSEGCIRCULARARC", ".F.,'a','b',0.,100.,50.,0.01,2000.,.T."));
  EXPECT_EQ(arc.horizontal_length, 100);
  EXPECT_EQ(arc.start_height, 50);
  EXPECT_EQ(arc.start_gradient, 0.01);
  EXPECT_EQ(arc.radius, 2000);
  EXPECT_TRUE(arc.is_convex);
  EXPECT_EQ(std::get<IfcEdgeCurve>(*entity("IFCEDGECURVE", "#1,#2,#3,.T.")).edge_geometry, 3);
  EXPECT_FALSE(entity("IFCEDGECURVE", "#1,#2,#3,$"));
  const auto unknown = std::get<UnknownEntity>(*parse_ifc_entity(7, "IFCWALL", "'x'"));
  EXPECT_EQ(unknown.name, "IFCWALL");
  EXPECT_EQ(unknown.id, 7);
  EXPECT_TRUE(std::holds_alternative<UnknownEntity>(*parse_ifc_entity(7, "ifccartesianpoint", "(1.,2.)")));
}

TEST(IfcEntityStoreNames, EpsgCodes) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"EPSG:25832", 25832}, {"EPSG:+25832", 25832}, {"epsg:25832", std::nullopt}, {"EPSG:", std::nullopt},
      {"EPSG:25832:1", std::nullopt}, {"EPSG:4294967296", std::nullopt}, {"EPSG:-1", std::nullopt}};
  for (const auto& [name, code] : cases) EXPECT_EQ(epsg_code_from_crs_name(name).epsg, code) << name;
}

} // namespace
} // namespace kyr_parsers::ifc
