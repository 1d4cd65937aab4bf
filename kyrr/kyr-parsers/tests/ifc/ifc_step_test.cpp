// The STEP parameter forms and the IFC entity records read from parameter texts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "kyr_parsers/ifc/entities.hpp"
#include "kyr_parsers/ifc/step.hpp"

namespace kyr_parsers::ifc {
namespace {

// Feeds short parameter texts to the STEP form parsers and to parse_ifc_entity, and checks the
// values, the unread rest and the kind of error. A form parser that succeeds returns a pair of
// value and remaining text; value_of reduces it to an optional so that success and refusal compare
// in one line, while tests that need the rest or the error look at the result itself. Entity tests
// choose the record by its name and read the parsed variant through entity_as or entity_if. The
// last tests build entity stores from pairs of id and record and look the records up by id.
template <typename T>
std::optional<T> value_of(const StepResult<T>& r) {
  if (!r) return std::nullopt;
  return r->first;
}

// Blanks before the number sign are skipped, but none may stand between the sign and the digits.
TEST(StepForms, References) {
  EXPECT_EQ(value_of(parse_reference("#12")), 12);
  EXPECT_EQ(value_of(parse_reference("  #12")), 12);
  EXPECT_EQ(value_of(parse_reference("#-3")), -3);
  ASSERT_FALSE(parse_reference("# 12"));
  // The number sign was found and only the number after it failed, hence Conversion and not
  // ExpectedChar.
  EXPECT_EQ(parse_reference("# 12").error().kind, StepErrorKind::Conversion);
  // Separators inside a list are read leniently: a comma, a blank and a doubled comma all give the
  // ids 1 and 2.
  for (const char* t : {"(#1,#2)", "(#1 #2)", "(#1,,#2)"}) EXPECT_EQ(value_of(parse_reference_list(t)), (Ids{1, 2})) << t;
  EXPECT_EQ(value_of(parse_reference_list("( #1)")), (Ids{1}));
  // A list needs at least one reference, and no blank may stand before the closing parenthesis,
  // although one is accepted after the opening one.
  for (const char* t : {"(#1 )", "()"}) {
    ASSERT_FALSE(parse_reference_list(t)) << t;
    EXPECT_EQ(parse_reference_list(t).error().kind, StepErrorKind::ExpectedChar) << t;
  }
}

// Entity numbers are signed 64-bit, index triples unsigned 64-bit: each type's largest value is
// read, one more and a long run of digits are no number (never a wrapped value), and leading
// zeros past the type's digit count still give the value.
TEST(StepForms, IntegersAtTheEdgesOfTheirTypes) {
  // Thirty zeros are more than the 19 digits of the largest signed and the 20 digits of the
  // largest unsigned 64-bit value, so a parser that judged by text length alone would refuse these
  // numbers.
  const std::string zeros(30, '0');
  struct Reference {
    std::string text;
    // An empty optional marks a text that has to be refused.
    std::optional<std::int64_t> want;
  };
  // The smallest value has a magnitude one above the largest, so a reader that parsed the digits
  // as a positive int64 and negated afterwards would wrongly refuse -9223372036854775808.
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
    // The error may be asked for only when the parse failed, so accepted texts skip this check.
    if (!r.want) {
      EXPECT_EQ(got.error().kind, StepErrorKind::Conversion);
    }
  }
  struct Triple {
    std::string text;
    std::optional<IndexTriple> want;
  };
  // Nineteen nines exceed the signed range but fit the unsigned one, which shows that indices do
  // not pass through int64; twenty nines fit neither. The limits are tried in the first and the
  // last place of the triple.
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
  // A typed integer keeps the signed 64-bit limits and is refused beyond them, not turned into a
  // real or a text.
  EXPECT_EQ(value_of(parse_typed_value("IFCINTEGER(9223372036854775807)")),
            kyr_geometry::ObjectAttributeValue::integer(INT64_MAX));
  EXPECT_FALSE(parse_typed_value("IFCINTEGER(9223372036854775808)"));
  EXPECT_FALSE(parse_typed_value("IFCINTEGER(-9223372036854775809)"));
}

TEST(StepForms, Reals) {
  // The forms differ in what they leave out: digits after the point, digits before it, or the
  // point itself. The results are compared exactly, so each must be the double nearest to the
  // text.
  const std::pair<const char*, double> good[] = {{"1.", 1.0}, {".5", 0.5}, {"-2.5E-3", -0.0025}, {"1.E-5", 1e-5},
                                                 {"7", 7.0},  {"+3", 3.0}};
  for (const auto& [t, v] : good) EXPECT_EQ(value_of(parse_real(t)), v) << t;
  EXPECT_TRUE(std::isinf(*value_of(parse_real("INF"))));
  // Only the first three letters are consumed, in either case, so the tail of the longer word is
  // left as unread text.
  EXPECT_EQ(parse_real("infinity")->second, "inity");
  // NaN is unequal to itself, so an equality check could not be used here.
  EXPECT_TRUE(std::isnan(*value_of(parse_real("nan"))));
  // An exponent mark without digits fails the whole number; the parser does not settle for 1 and
  // leave the "e" unread.
  ASSERT_FALSE(parse_real("1e"));
  EXPECT_EQ(parse_real("1e").error().severity, StepSeverity::Failure);
  // Reals do not skip leading blanks, unlike references.
  ASSERT_FALSE(parse_real(" 1."));
  EXPECT_EQ(parse_real(" 1.").error().kind, StepErrorKind::BadReal);
}

TEST(StepForms, LogicalsPointsAndTriples) {
  EXPECT_EQ(value_of(parse_logical(".T.")), true);
  // A run of several dots counts as one delimiter on either side of the letter.
  EXPECT_EQ(value_of(parse_logical("..F..")), false);
  // The three failures differ: a framed letter with no boolean meaning is a conversion error, a
  // letter without dots lacks its delimiter, and dots alone end before a letter arrives.
  EXPECT_EQ(parse_logical(".U.").error().kind, StepErrorKind::Conversion);
  EXPECT_EQ(parse_logical("T").error().kind, StepErrorKind::ExpectedRun);
  EXPECT_EQ(parse_logical("...").error().severity, StepSeverity::Incomplete);

  // A point with two coordinates gets z = 0. One or four coordinates are refused, so nothing is
  // padded further or cut off.
  EXPECT_EQ(value_of(parse_point("(1.,2.)")), (StepPoint{1, 2, 0}));
  EXPECT_EQ(value_of(parse_point("(1.,2.,3.)")), (StepPoint{1, 2, 3}));
  EXPECT_FALSE(parse_point("(1.)"));
  EXPECT_FALSE(parse_point("(1.,2.,3.,4.)"));
  EXPECT_EQ(value_of(parse_point_list("((0.,0.,0.),(1.,0.,0.),(0.,1.,0.))"))->size(), 3u);
  // A comma after the last point is accepted and adds no point.
  EXPECT_EQ(value_of(parse_point_list("((0.,0.,0.),(1.,0.,0.),)"))->size(), 2u);

  EXPECT_EQ(value_of(parse_index_triple("(1,2,3)")), (IndexTriple{1, 2, 3}));
  // Index triples are stricter than reference lists: a blank after a comma is refused, and so is a
  // sign, since indices are unsigned.
  EXPECT_FALSE(parse_index_triple("(1, 2,3)"));
  EXPECT_FALSE(parse_index_triple("(1,-2,3)"));
}

// The S directive adds 128 to the code of the next character: D is 0x44 and gives 0xC4, and an
// apostrophe, 0x27, gives 0xA7. With part B chosen first, c becomes 0xE3, which is U+0103 in ISO
// 8859-2.
TEST(StepForms, Texts) {
  // Two backslashes in these literals are one in the STEP text. An X2 run holds four hex digits
  // for each UTF-16 unit, an X4 run eight for each code point. D83D DE00 joins as 0x10000 + 0x3D *
  // 0x400 + 0x200 = 0x1F600.
  const std::pair<const char*, const char*> cases[] = {
      {"''", ""},
      {"'plain'", "plain"},
      {"'\\X2\\00E4\\X0\\'", "\u00e4"},
      // Every code unit of a run up to its end, surrogate pairs joined.
      {"'\\X2\\00E400F6\\X0\\'", "\u00e4\u00f6"},
      {"'Pr\\X2\\00E400F6\\X0\\j'", "Pr\u00e4\u00f6j"},
      {"'\\X2\\D83DDE00\\X0\\'", "\U0001F600"},
      {"'\\X2\\\\X0\\'", ""},
      {"'\\X4\\000000E4\\X0\\'", "\u00e4"},
      {"'\\X4\\0001F600\\X0\\'", "\U0001F600"},
      {"'\\X4\\0001F600000000E4\\X0\\'", "\U0001F600\u00e4"},
      {"'\\X\\E4'", "\u00e4"},
      {"'\\X\\80'", "\u20ac"},
      {"'\\S\\D'", "\u00c4"},
      // The shifted character of a part of ISO 8859 chosen before it; a shifted apostrophe.
      {"'\\PB\\\\S\\c'", "\u0103"},
      {"'\\PA\\\\S\\D'", "\u00c4"},
      {"'\\S\\'''", "\u00a7"},
      // A doubled reverse solidus is one; one that starts no directive stays.
      {"'a\\\\b'", "a\\b"},
      {"'a\\b'", "a\\b"},
      // A doubled apostrophe is one apostrophe of the text.
      {"'O''Neil'", "O'Neil"},
      {"''''", "'"},
      {"'Adresse postale de l''Architecte'", "Adresse postale de l'Architecte"},
      {"'\xe9'", "\u00e9"},
  };
  // Results are UTF-8. The single byte 0xE9, which is not valid UTF-8 by itself, is read as one
  // accented letter, and the X code 80 gives the euro sign as in Windows-1252, not the control
  // character of ISO 8859-1.
  for (const auto& [t, want] : cases) EXPECT_EQ(value_of(parse_text(t)), std::string(want)) << t;
  EXPECT_EQ(parse_text("'a''b',$")->second, ",$") << "a doubled apostrophe does not close the text";
  EXPECT_EQ(parse_text("'abc").error().severity, StepSeverity::Incomplete);
  // The two apostrophes at the end are one doubled apostrophe, so the closing one is still
  // awaited. That counts as input cut short, not as a malformed text.
  EXPECT_EQ(parse_text("'abc''").error().severity, StepSeverity::Incomplete);
  // Lone or mismatched surrogates, values past Unicode, runs of digits not whole or never ended.
  for (const char* bad : {"'\\X2\\D800\\X0\\'", "'\\X\\G0'", "'\\X4\\00110000\\X0\\'", "'\\X2\\D83D\\X0\\'",
                          "'\\X2\\DE00\\X0\\'", "'\\X2\\D83D0041\\X0\\'", "'\\X2\\00E\\X0\\'", "'\\X2\\00E4'",
                          "'\\X4\\0000E4\\X0\\'", "'\\X4\\0000D800\\X0\\'", "'\\S\\'"})
    EXPECT_EQ(parse_text(bad).error().kind, StepErrorKind::Conversion) << bad;
}

TEST(StepForms, TokensSkippingAndTypedValues) {
  // A skipped parameter is whole: a text with its commas and doubled apostrophes, a nested list.
  auto skipped = skip_parameters(",'a, ''b''',((1.,2.),(3.,4.)),$", 2, 2);
  ASSERT_TRUE(skipped);
  // The counts 2, 2 take two parameters. The comma before each is consumed but left out of its
  // view, and texts keep their quotes because nothing is decoded here.
  EXPECT_EQ(skipped->first, (std::vector<std::string_view>{"'a, ''b'''", "((1.,2.),(3.,4.))"}));
  // The next parameter is left with its comma, so whatever parses on can expect a separator first.
  EXPECT_EQ(skipped->second, ",$");
  // An inner list that closes does not end the outer one; reaching the end of the text with a
  // parenthesis or quote still open is incomplete input.
  EXPECT_EQ(skip_parameters(",((1.,2.)", 1, 1).error().severity, StepSeverity::Incomplete);
  EXPECT_EQ(skip_parameters(",'a", 1, 1).error().severity, StepSeverity::Incomplete);
  EXPECT_EQ(skip_parameters(",a", 3, 2).error().kind, StepErrorKind::RepeatCount);
  ASSERT_TRUE(parse_reference_or_unset("$"));
  // The parse succeeds and the optional inside the pair is empty. Looking at first directly keeps
  // "unset" apart from "refused".
  EXPECT_FALSE(parse_reference_or_unset("$")->first);
  EXPECT_EQ(parse_reference_or_unset("#4")->first, 4);
  // An unset text comes back as an empty string, so callers cannot tell it from a text given as
  // two apostrophes.
  EXPECT_EQ(value_of(parse_text_or_unset("$")), "");
  EXPECT_EQ(value_of(parse_text_or_unset("'a, b'")), "a, b");

  using V = kyr_geometry::ObjectAttributeValue;
  EXPECT_EQ(value_of(parse_typed_value("IFCREAL(2.5)")), V::float64(2.5));
  EXPECT_EQ(value_of(parse_typed_value("IFCBOOLEAN(.F.)")), V::boolean(false));
  EXPECT_EQ(value_of(parse_typed_value("IFCLABEL('x')")), V::string("x"));
  EXPECT_EQ(value_of(parse_typed_value("IFCINTEGER(-4)")), V::integer(-4));
  // A timestamp of 0 must equal the DateTime built from zero parts, so both count from the same
  // origin.
  EXPECT_EQ(value_of(parse_typed_value("IFCTIMESTAMP(0)")), V::timestamp(*kyr_helper::DateTime::from_parts(0, 0)));
  // This parser reports the type as unsupported; the single-value property below accepts the same
  // type by taking its inner text.
  EXPECT_EQ(parse_typed_value("IFCIDENTIFIER('x')").error().kind, StepErrorKind::Unsupported);
  EXPECT_EQ(value_of(parse_typed_value("IFCTEXT('a)b')")), V::string("a)b")) << "a \")\" inside the text";

  // The closing logical is required but is not among the three ids returned, so "$" in its place
  // is refused.
  EXPECT_EQ(value_of(parse_edge_curve_args("#1,#2,#3,.T.")), (std::array<std::int64_t, 3>{1, 2, 3}));
  EXPECT_FALSE(parse_edge_curve_args("#1,#2,#3,$"));
  // The semicolon itself stays in the rest, and a text without one is an error, not a match up to
  // the end.
  EXPECT_EQ(until_semicolon("a;b")->second, ";b");
  EXPECT_FALSE(until_semicolon("ab"));
}

// Parses with the fixed id 1 and drops the error. Tests that need another id or the error text
// call parse_ifc_entity themselves, and dereferencing the result requires that the record was
// accepted.
std::optional<IfcEntity> entity(std::string_view name, std::string_view parameters) {
  auto e = parse_ifc_entity(1, name, parameters);
  if (!e) return std::nullopt;
  return *e;
}

TEST(IfcEntityRecords, ProjectUnitsStylesAndProperties) {
  {
    // Of the nine parameters the third is the name, the sixth the long name, the eighth the
    // contexts and the ninth the units; the others are passed over or kept as id and owner.
    auto e = entity("IFCPROJECT", "'g1',#5,'Site project',$,$,$,$,(#11),#12");
    ASSERT_TRUE(e);
    const auto& p = entity_as<IfcProject>(*e);
    EXPECT_EQ(p.name, "Site project");
    // An unset long name gets this fixed default; it is not copied from the name.
    EXPECT_EQ(p.long_name, "Unnamed Project");
    EXPECT_EQ(p.representation_contexts, (Ids{11}));
    EXPECT_EQ(p.units_in_context, 12);
    EXPECT_EQ(entity_as<IfcProject>(*entity("IFCPROJECT", "'g1',#5,'Site',$,$,'Long name',$,(#11),#12")).long_name,
              "Long name");
  }
  struct Unit {
    const char* name;
    const char* parameters;
    // Empty for a unit that has to be refused.
    std::optional<std::pair<double, UnitKind>> want;
  };
  // The prefix scales an SI unit: MILLI gives 0.001 and an unset prefix gives 1. A conversion unit
  // takes its scale from its name as spelled: 'degree' gives pi / 180 = 0.0174532925199433, while
  // 'DEGREE' and 'foot' give 1.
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
      // The message is compared whole, with the dimension quoted and still inside its dots, so
      // rewording it breaks this check.
      EXPECT_EQ(e.error().message, "Unknown Dimension (\".SOLIDANGLEUNIT.\") discovered in IFC file!");
      // A refused unit has no entity, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(e);
    // Compared without tolerance, so the degree factor has to be this very literal.
    EXPECT_EQ(entity_as<IfcNamedUnit>(*e).scale, u.want->first);
    EXPECT_EQ(entity_as<IfcNamedUnit>(*e).kind, u.want->second);
  }
  // The flag depends on the name alone: 'RGBColor' clears it and an unset name sets it, with the
  // same side and style list in both.
  EXPECT_FALSE(entity_as<IfcSurfaceStyle>(*entity("IFCSURFACESTYLE", "'RGBColor',.BOTH.,(#20)")).name_is_foreign);
  EXPECT_TRUE(entity_as<IfcSurfaceStyle>(*entity("IFCSURFACESTYLE", "$,.BOTH.,(#20)")).name_is_foreign);
  // The three reals fill the last three components in their written order, and the first component
  // is set to 1. The leading "$" is the name.
  EXPECT_EQ(entity_as<IfcColourRgb>(*entity("IFCCOLOURRGB", "$,0.5,0.25,1.")).colour,
            (kyr_geometry::color::Color{1.0f, 0.5f, 0.25f, 1.0f}));
  EXPECT_EQ(entity_as<IfcPropertySingleValue>(*entity("IFCPROPERTYSINGLEVALUE", "'Height',$,IFCREAL(2.5),$")).value,
            kyr_geometry::ObjectAttributeValue::float64(2.5));
  // The fourth parameter may be unset but not left out.
  EXPECT_FALSE(entity("IFCPROPERTYSINGLEVALUE", "'Height',$,IFCREAL(2.5)"));
  // A value of a type not read as such is its inner text; a property without a value is not taken.
  const std::pair<const char*, const char*> as_text[] = {
      {"'Height',$,IFCLENGTHMEASURE(2.5),$", "2.5"},
      {"'Project',$,IFCIDENTIFIER('Project Information'),$", "Project Information"},
      {"'Note',$,IFCDESCRIPTIVEMEASURE('O''Neil, a)'),$", "O'Neil, a)"},
  };
  for (const auto& [parameters, text] : as_text)
    EXPECT_EQ(entity_as<IfcPropertySingleValue>(*entity("IFCPROPERTYSINGLEVALUE", parameters)).value,
              kyr_geometry::ObjectAttributeValue::string(text))
        << parameters;
  // The parse still succeeds and yields an UnknownEntity, so a property without a value is no
  // error. The result is held in a variable because entity_if returns a pointer into it.
  const auto unvalued = entity("IFCPROPERTYSINGLEVALUE", "'Height',$,$,$");
  EXPECT_NE(entity_if<UnknownEntity>(&*unvalued), nullptr);
  // The fallback to inner text does not apply to types that have a reader of their own, so a
  // malformed real refuses the whole record.
  EXPECT_FALSE(entity("IFCPROPERTYSINGLEVALUE", "'Height',$,IFCREAL(x),$")) << "a value of a type read as such";
  // Copied on purpose: entity_as refers into the temporary optional returned by entity, which is
  // gone after this statement.
  const auto placement = entity_as<IfcLocalPlacement>(*entity("IFCLOCALPLACEMENT", "$,#7"));
  EXPECT_FALSE(placement.placement_rel_to);
  EXPECT_EQ(placement.relative_placement, 7);
  EXPECT_EQ(entity_as<IfcProjectedCRS>(*entity("IFCPROJECTEDCRS", "'EPSG:25832',$,$,$,$,$,$")).name, "EPSG:25832");
  // All seven parameters must be present even though only the name is read; four are too few.
  EXPECT_FALSE(entity("IFCPROJECTEDCRS", "'EPSG:25832',$,$,$"));
  EXPECT_EQ(entity_as<IfcRelAggregates>(*entity("IFCRELAGGREGATES", "'g',#2,'a, b',$,#3,(#4)")).relating_object, 3)
      << "a comma in a skipped text";

  // The owner history is optional since IFC 4: "$" leaves it unset, the other fields read.
  const std::pair<const char*, const char*> unset_owner[] = {
      {"IFCPROJECT", "'g',$,'Site',$,$,'Long name',$,(#11),#12"},
      {"IFCRELAGGREGATES", "'g',$,$,$,#3,(#4,#5)"},
      {"IFCRELCONTAINEDINSPATIALSTRUCTURE", "'g',$,$,$,(#4,#5),#3"},
      {"IFCRELDEFINESBYPROPERTIES", "'g',$,$,$,(#4),#9"},
      {"IFCPROPERTYSET", "'g',$,'Pset',$,(#7,#8)"},
      {"IFCBUILDINGELEMENTPROXY", "'g',$,'Proxy',$,$,#30,#31,$,$"},
      {"IFCALIGNMENT", "'g',$,'Axis',$,$,#60,#61,#62,.NOTDEFINED."},
  };
  for (const auto& [name, parameters] : unset_owner) {
    SCOPED_TRACE(name);
    auto e = parse_ifc_entity(1, name, parameters);
    ASSERT_TRUE(e) << e.error().description();
    // The visitor is instantiated for each record type of the variant, so one body covers the
    // whole table without naming the types.
    std::visit(
        [](const auto& alternative) {
          // Some alternatives hold their record behind a value member. The box is opened first,
          // because the field check below would otherwise look at the box and not find the field.
          // The return type is a reference, so no record is copied.
          const auto& r = [&]() -> const auto& {
            if constexpr (requires { alternative.value.get(); }) return *alternative.value; // a boxed record
            else return alternative;
          }();
          // A name that was read into a type without this field fails here, where it would
          // otherwise pass unnoticed.
          if constexpr (requires { r.owner_history; }) EXPECT_FALSE(r.owner_history);
          else ADD_FAILURE() << "no owner history";
        },
        *e);
  }
  // The list of elements comes before the structure here, whereas IFCRELAGGREGATES gives the
  // single object first.
  EXPECT_EQ(entity_as<IfcRelContainedInSpatialStructure>(*entity("IFCRELCONTAINEDINSPATIALSTRUCTURE", "'g',$,$,$,(#4,#5),#3"))
                .related_elements,
            (Ids{4, 5}));
  EXPECT_EQ(entity_as<IfcProject>(*entity("IFCPROJECT", "'g',$,'Site',$,$,'Long name',$,(#11),#12")).long_name, "Long name");
  // In STEP an asterisk marks a derived value, which is something other than "$".
  EXPECT_FALSE(entity("IFCPROPERTYSET", "'g',*,'Pset',$,(#7,#8)")) << "neither a reference nor unset";

  // Further fields that IFC 4 leaves optional: the project's name, a proxy's placement and shape.
  const auto project = entity_as<IfcProject>(*entity("IFCPROJECT", "'g',$,$,$,$,$,$,(#11),#12"));
  // An unset name stays empty, while the unset long name gets its default.
  EXPECT_EQ(project.name, "");
  EXPECT_EQ(project.long_name, "Unnamed Project");
  EXPECT_EQ(project.units_in_context, 12);
  const auto proxy = entity_as<IfcBuildingElementProxy>(*entity("IFCBUILDINGELEMENTPROXY", "'g',$,$,$,$,$,$,$,$"));
  // Unset references stay empty and do not turn into id 0.
  EXPECT_FALSE(proxy.object_placement);
  EXPECT_FALSE(proxy.representation);
  EXPECT_EQ(entity_as<IfcBuildingElementProxy>(*entity("IFCBUILDINGELEMENTPROXY", "'g',$,'a, b',$,$,$,#31,$,$")).name,
            "a, b");
}

TEST(IfcEntityRecords, GeometryCurvesAndAlignments) {
  EXPECT_EQ(entity_as<IfcCartesianPoint>(*entity("IFCCARTESIANPOINT", "(1.,2.)")).coordinates, (StepPoint{1, 2, 0}));
  const auto set = entity_as<IfcTriangulatedFaceSet>(*entity("IFCTRIANGULATEDFACESET", "#5,$,.T.,((1,2,3),(2,3,4)),$"));
  EXPECT_EQ(set.coordinates, 5);
  // Indices are kept as written, counted from one; no shift to zero-based positions happens at
  // this stage.
  EXPECT_EQ(set.coord_index, (std::vector<IndexTriple>{{1, 2, 3}, {2, 3, 4}}));
  // The blank before the reference refuses the record, although parse_reference by itself would
  // skip it.
  EXPECT_FALSE(entity("IFCTRIANGULATEDFACESET", " #5,$,.T.,((1,2,3)),$"));
  // Given normals are passed over whole.
  EXPECT_EQ(entity_as<IfcTriangulatedFaceSet>(*entity("IFCTRIANGULATEDFACESET",
                                                     "#5,((0.,0.,1.),(0.,0.,1.),(0.,0.,1.)),.T.,((1,2,3)),(1,2,3)"))
                .coord_index,
            (std::vector<IndexTriple>{{1, 2, 3}}));
  // This alternative lies in the variant without a box, so std::get reaches it directly. The
  // temporary is moved or copied from before it ends.
  const auto axes = std::get<IfcAxis2Placement3D>(*entity("IFCAXIS2PLACEMENT3D", "#1,$,$"));
  EXPECT_EQ(axes.location, 1);
  EXPECT_FALSE(axes.axis);
  EXPECT_EQ(std::get<IfcAxis2Placement3D>(*entity("IFCAXIS2PLACEMENT3D", "#1,#2,#3")).ref_direction, 3);
  // The flag comes from the first parameter, not from the logical after it, which is true in both
  // records.
  EXPECT_TRUE(entity_as<IfcCompositeCurveSegment>(*entity("IFCCOMPOSITECURVESEGMENT", ".CONTINUOUS.,.T.,#80")).continuous);
  EXPECT_FALSE(entity_as<IfcCompositeCurveSegment>(*entity("IFCCOMPOSITECURVESEGMENT", ".CONTSAMEGRADIENT.,.T.,#80")).continuous);
  // The axis is the eighth parameter, right after two other references; the differing ids 60, 61
  // and 62 reveal a reader that is off by one place.
  EXPECT_EQ(entity_as<IfcAlignment>(*entity("IFCALIGNMENT", "'g',#2,'Axis',$,$,#60,#61,#62,.NOTDEFINED.")).axis, 62);
  EXPECT_EQ(entity_as<IfcAlignment>(*entity("IFCALIGNMENT", "'g',#2,'Axis',$,$,#60,#61,#62,$")).axis, 62)
      << "the predefined type is optional";
  EXPECT_EQ(std::get<IfcAlignment2DHorizontalSegment>(*entity("IFCALIGNMENT2DHORIZONTALSEGMENT", ".T.,'a','b',#20")).curve_geometry, 20);
  // The first three parameters may not all be unset here, unlike the optional fields of other
  // records.
  EXPECT_FALSE(entity("IFCALIGNMENT2DHORIZONTALSEGMENT", "$,$,$,#20"));
  // After a logical and two texts come start distance, length, height, gradient and radius, then
  // the convexity. The leading logical is false and the last one true, so mixing them up would
  // show in is_convex.
  const auto arc = std::get<IfcAlignment2DVerSegCircularArc>(
      *entity("IFCALIGNMENT2DVERSEGCIRCULARARC", ".F.,'a','b',0.,100.,50.,0.01,2000.,.T."));
  EXPECT_EQ(arc.horizontal_length, 100);
  EXPECT_EQ(arc.start_height, 50);
  EXPECT_EQ(arc.start_gradient, 0.01);
  EXPECT_EQ(arc.radius, 2000);
  EXPECT_TRUE(arc.is_convex);
  EXPECT_EQ(entity_as<IfcEdgeCurve>(*entity("IFCEDGECURVE", "#1,#2,#3,.T.")).edge_geometry, 3);
  // The logical at the end is required here too, just as in parse_edge_curve_args.
  EXPECT_FALSE(entity("IFCEDGECURVE", "#1,#2,#3,$"));
  // Directions, polygonal face sets and their faces, breps of either kind.
  EXPECT_EQ(entity_as<IfcDirection>(*entity("IFCDIRECTION", "(0.,1.,0.)")).direction_ratios, (StepPoint{0, 1, 0}));
  const auto polygons = entity_as<IfcPolygonalFaceSet>(*entity("IFCPOLYGONALFACESET", "#5,.T.,(#6,#7),$"));
  EXPECT_EQ(polygons.coordinates, 5);
  EXPECT_EQ(polygons.faces, (Ids{6, 7}));
  // The closed flag may be unset, and a given index list at the end is passed over without
  // changing the faces.
  EXPECT_EQ(entity_as<IfcPolygonalFaceSet>(*entity("IFCPOLYGONALFACESET", "#5,$,(#6),(1,2,3)")).faces, (Ids{6}));
  const auto face = entity_as<IfcIndexedPolygonalFace>(*entity("IFCINDEXEDPOLYGONALFACE", "(1,2,3,4,5)"));
  // A face takes a variable number of corners, so its indices form a vector and not a triple.
  EXPECT_EQ(face.coord_index, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(face.inner_coord_indices.empty());
  const auto holed = entity_as<IfcIndexedPolygonalFace>(
      *entity("IFCINDEXEDPOLYGONALFACEWITHVOIDS", "(1,2,3,4),((5,6,7),(8,9,10))"));
  // Both face names give the same record type. Each hole keeps its own ring: (5,6,7) and (8,9,10)
  // stay two lists, apart from the outer ring.
  EXPECT_EQ(holed.inner_coord_indices, (std::vector<std::vector<std::uint64_t>>{{5, 6, 7}, {8, 9, 10}}));
  // An empty ring, a signed index and a list that never closes are each refused.
  for (const char* bad : {"()", "(1,2,-3)", "(1,2,3"}) EXPECT_FALSE(entity("IFCINDEXEDPOLYGONALFACE", bad)) << bad;
  // Both brep names are read into one type, and this flag is what still tells them apart.
  EXPECT_TRUE(entity_as<IfcManifoldSolidBrep>(*entity("IFCADVANCEDBREP", "#4")).advanced);
  EXPECT_FALSE(entity_as<IfcManifoldSolidBrep>(*entity("IFCFACETEDBREP", "#4")).advanced);

  const auto unknown = entity_as<UnknownEntity>(*parse_ifc_entity(7, "IFCWALL", "'x'"));
  // An entity name without a reader is no error: the record keeps its name and id, and its
  // parameters need not follow any known form.
  EXPECT_EQ(unknown.name, "IFCWALL");
  EXPECT_EQ(unknown.id, 7);
  // Names are matched in upper case only, so a known name in lower case becomes an UnknownEntity
  // even though its parameters would parse.
  const auto lower_case = parse_ifc_entity(7, "ifccartesianpoint", "(1.,2.)");
  EXPECT_NE(entity_if<UnknownEntity>(&*lower_case), nullptr);
}

// A short form of entity_as for the table below. The reference points into e and is valid only as
// long as e is.
template <typename T>
const T& as(const IfcEntity& e) {
  return entity_as<T>(e);
}

// Every record read by a field description: each parameter lands in its own member, the
// separators and skipped parameters are passed over in their places.
TEST(IfcEntityRecords, EachDescribedRecordFillsItsFields) {
  struct Case {
    const char* name;
    const char* parameters;
    // Left null in the table of refused records, where no entity exists to be checked.
    std::function<void(const IfcEntity&)> check;
  };
  // Records with several references or numbers mostly use different values for them, so two
  // swapped members would fail the check.
  const Case cases[] = {
      {"IFCRELAGGREGATES", "'g',#2,$,$,#3,(#4,#5)",
       [](const IfcEntity& e) {
         const auto& r = as<IfcRelAggregates>(e);
         EXPECT_EQ(r.global_id, "g");
         EXPECT_EQ(r.owner_history, 2);
         EXPECT_EQ(r.relating_object, 3);
         // The relating object 3 and the list of 4 and 5 are separate parameters; their order in
         // the text matters.
         EXPECT_EQ(r.related_objects, (Ids{4, 5}));
       }},
      {"IFCRELCONTAINEDINSPATIALSTRUCTURE", "'g',#2,$,$,(#4,#5),#3",
       [](const IfcEntity& e) {
         const auto& r = as<IfcRelContainedInSpatialStructure>(e);
         EXPECT_EQ(r.owner_history, 2);
         EXPECT_EQ(r.related_elements, (Ids{4, 5}));
         EXPECT_EQ(r.relating_structure, 3);
       }},
      {"IFCRELDEFINESBYPROPERTIES", "'g',#2,$,$,(#4),#9",
       [](const IfcEntity& e) {
         const auto& r = as<IfcRelDefinesByProperties>(e);
         EXPECT_EQ(r.owner_history, 2);
         EXPECT_EQ(r.related_objects, (Ids{4}));
         EXPECT_EQ(r.relating_property_definition, 9);
       }},
      {"IFCPROPERTYSET", "'g',#2,'Pset',$,(#7,#8)",
       [](const IfcEntity& e) {
         EXPECT_EQ(as<IfcPropertySet>(e).owner_history, 2);
         EXPECT_EQ(as<IfcPropertySet>(e).has_properties, (Ids{7, 8}));
       }},
      {"IFCBUILDINGELEMENTPROXY", "'g',#2,'Proxy',$,$,#30,#31,$,$",
       [](const IfcEntity& e) {
         const auto& r = as<IfcBuildingElementProxy>(e);
         EXPECT_EQ(r.global_id, "g");
         EXPECT_EQ(r.name, "Proxy");
         EXPECT_EQ(r.object_placement, 30);
         EXPECT_EQ(r.representation, 31);
       }},
      {"IFCPRODUCTDEFINITIONSHAPE", "$,$,(#40,#41)",
       [](const IfcEntity& e) {
         EXPECT_EQ(as<IfcProductDefinitionShape>(e).representations, (Ids{40, 41}));
       }},
      {"IFCSHAPEREPRESENTATION", "#10,'Body','Tessellation',(#50)",
       [](const IfcEntity& e) {
         const auto& r = as<IfcShapeRepresentation>(e);
         EXPECT_EQ(r.context_of_items, 10);
         EXPECT_EQ(r.representation_identifier, "Body");
         EXPECT_EQ(r.representation_type, "Tessellation");
         EXPECT_EQ(r.items, (Ids{50}));
       }},
      {"IFCSHAPEREPRESENTATION", "#10,$,$,(#50)",
       [](const IfcEntity& e) {
         const auto& r = as<IfcShapeRepresentation>(e);
         // Unset texts become empty strings, and the items behind them must still be read from the
         // right place.
         EXPECT_EQ(r.representation_identifier, "");
         EXPECT_EQ(r.representation_type, "");
         EXPECT_EQ(r.items, (Ids{50}));
       }},
      {"IFCSTYLEDITEM", "#50,(#60),$",
       [](const IfcEntity& e) {
         // The item and its styles are both ids, but only the styles are a list.
         EXPECT_EQ(as<IfcStyledItem>(e).item, 50);
         EXPECT_EQ(as<IfcStyledItem>(e).styles, (Ids{60}));
       }},
      {"IFCPRESENTATIONSTYLE", "(#61,#62)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcPresentationStyle>(e).styles, (Ids{61, 62})); }},
      {"IFCSURFACESTYLESHADING", "#70,0.",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcSurfaceStyleShading>(e).surface_colour, 70); }},
      {"IFCCURVESTYLE", "'RGBColor',$,$,#71,.T.",
       [](const IfcEntity& e) {
         // The name rule matches that of surface styles. Two unset parameters lie between the name
         // and the colour and have to be skipped.
         EXPECT_FALSE(as<IfcCurveStyle>(e).name_is_foreign);
         EXPECT_EQ(as<IfcCurveStyle>(e).curve_colour, 71);
       }},
      {"IFCUNITASSIGNMENT", "(#80,#81)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcUnitAssignment>(e).units, (Ids{80, 81})); }},
      {"IFCCARTESIANPOINTLIST3D", "((0.,0.,0.),(1.,2.,3.))",
       [](const IfcEntity& e) {
         EXPECT_EQ(as<IfcCartesianPointList3D>(e).coordinates,
                   (std::vector<StepPoint>{{0, 0, 0}, {1, 2, 3}}));
       }},
      {"IFCVECTOR", "#90,2.5",
       [](const IfcEntity& e) {
         // The single magnitude goes into the first slot and the second stays 0; the direction
         // reference 90 is not part of these values.
         EXPECT_EQ(as<IfcVector>(e).values, (std::array<double, 2>{2.5, 0}));
       }},
      {"IFCAXIS", "#1,#2,$",
       [](const IfcEntity& e) {
         // This shorter name fills the same record type as IFCAXIS2PLACEMENT3D. A given axis with
         // an unset reference direction shows that the two are independent.
         const auto& r = as<IfcAxis2Placement3D>(e);
         EXPECT_EQ(r.location, 1);
         EXPECT_EQ(r.axis, 2);
         EXPECT_FALSE(r.ref_direction);
       }},
      {"IFCLINE", "#3,#4",
       [](const IfcEntity& e) {
         EXPECT_EQ(as<IfcLine>(e).pnt, 3);
         EXPECT_EQ(as<IfcLine>(e).dir, 4);
       }},
      {"IFCCIRCLE", "#5,12.5", [](const IfcEntity& e) { EXPECT_EQ(as<IfcCircle>(e).radius, 12.5); }},
      {"IFCPLANE", "#6", [](const IfcEntity& e) { EXPECT_EQ(as<IfcPlane>(e).position, 6); }},
      {"IFCPOLYLINE", "(#1,#2,#3)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcPolyline>(e).polygon, (Ids{1, 2, 3})); }},
      {"IFCPOLYLOOP", "(#3,#2)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcPolyLoop>(e).polygon, (Ids{3, 2})); }},
      {"IFCFACE", "(#7)", [](const IfcEntity& e) { EXPECT_EQ(as<IfcFace>(e).bounds, (Ids{7})); }},
      {"IFCFACEOUTERBOUND", "#8,.F.",
       [](const IfcEntity& e) {
         EXPECT_EQ(as<IfcFaceOuterBound>(e).bound, 8);
         // A false value is used because a flag that was never read could easily be true by
         // default.
         EXPECT_FALSE(as<IfcFaceOuterBound>(e).orientation);
       }},
      {"IFCCLOSEDSHELL", "(#9,#10)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcClosedShell>(e).cfs_faces, (Ids{9, 10})); }},
      {"IFCEDGELOOP", "(#11)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcEdgeLoop>(e).edge_list, (Ids{11})); }},
      {"IFCORIENTEDEDGE", "*,*,#12,.F.",
       [](const IfcEntity& e) {
         // The two asterisks take the places of the edge's start and end vertices, which STEP
         // derives from the edge element, so the reference is the third parameter.
         EXPECT_EQ(as<IfcOrientedEdge>(e).edge_element, 12);
         EXPECT_FALSE(as<IfcOrientedEdge>(e).orientation);
       }},
      {"IFCVERTEXPOINT", "#13",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcVertexPoint>(e).vertex_geometry, 13); }},
      {"IFCADVANCEDBREP", "#14",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcManifoldSolidBrep>(e).outer, 14); }},
      {"IFCFACETEDBREP", "#15",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcManifoldSolidBrep>(e).outer, 15); }},
      {"IFCSHELLBASEDSURFACEMODEL", "(#16)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcShellBasedSurfaceModel>(e).sbsm_boundary, (Ids{16})); }},
      {"IFCGEOMETRICCURVESET", "(#17,#18)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcGeometricCurveSet>(e).elements, (Ids{17, 18})); }},
      {"IFCCOMPOSITECURVE", "(#19,#20),.F.",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcCompositeCurve>(e).segments, (Ids{19, 20})); }},
      {"IFCALIGNMENTCURVE", "#21,#22,'axis'",
       [](const IfcEntity& e) {
         const auto& r = as<IfcAlignmentCurve>(e);
         EXPECT_EQ(r.horizontal, 21);
         EXPECT_EQ(r.vertical, 22);
         // The tag keeps its text without the quotes.
         EXPECT_EQ(r.tag, "axis");
       }},
      {"IFCALIGNMENT2DHORIZONTAL", "10.5,(#23)",
       [](const IfcEntity& e) {
         // A real comes before the list here, so the segments are the second parameter.
         EXPECT_EQ(as<IfcAlignment2DHorizontal>(e).start_dist_along, 10.5);
         EXPECT_EQ(as<IfcAlignment2DHorizontal>(e).segments, (Ids{23}));
       }},
      {"IFCLINESEGMENT2D", "#24,0.5,100.",
       [](const IfcEntity& e) {
         const auto& r = as<IfcLineSegment2D>(e);
         EXPECT_EQ(r.start_point, 24);
         EXPECT_EQ(r.start_direction, 0.5);
         EXPECT_EQ(r.segment_length, 100);
       }},
      {"IFCCIRCULARARCSEGMENT2D", "#25,0.5,100.,300.,.T.",
       [](const IfcEntity& e) {
         // The radius is read between the length and the turning flag; the line segment above has
         // the same first three fields and ends there.
         const auto& r = as<IfcCircularArcSegment2D>(e);
         EXPECT_EQ(r.start_point, 25);
         EXPECT_EQ(r.start_direction, 0.5);
         EXPECT_EQ(r.segment_length, 100);
         EXPECT_EQ(r.radius, 300);
         EXPECT_TRUE(r.is_ccw);
       }},
      {"IFCALIGNMENT2DVERTICAL", "(#26,#27)",
       [](const IfcEntity& e) { EXPECT_EQ(as<IfcAlignment2DVertical>(e).segments, (Ids{26, 27})); }},
      {"IFCALIGNMENT2DVERSEGLINE", ".F.,'a','b',1.,2.,3.,4.",
       [](const IfcEntity& e) {
         // The logical and the two texts at the front are skipped, and the values 1 to 4 then show
         // that each number lands in its own place.
         const auto& r = as<IfcAlignment2DVerSegLine>(e);
         EXPECT_EQ(r.start_dist_along, 1);
         EXPECT_EQ(r.horizontal_length, 2);
         EXPECT_EQ(r.start_height, 3);
         EXPECT_EQ(r.start_gradient, 4);
       }},
      {"IFCSITE", "'g',#2,'Site'",
       [](const IfcEntity& e) { EXPECT_NE(entity_if<IfcSite>(&e), nullptr); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parse_ifc_entity(1, c.name, c.parameters);
    // Stops before the dereference below when a record is refused, and prints the parser's own
    // description.
    ASSERT_TRUE(e) << e.error().description();
    c.check(*e);
  }
  // A missing separator or parameter is refused wherever the description expects one.
  const Case refused[] = {
      {"IFCLINE", "#3", nullptr},
      {"IFCFACEOUTERBOUND", "#8 .F.", nullptr},
      {"IFCCIRCULARARCSEGMENT2D", "#25,0.5,100.,300.", nullptr},
      {"IFCORIENTEDEDGE", "*,*,12,.F.", nullptr},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    // Only the refusal is checked; calling check here would invoke an empty function.
    EXPECT_FALSE(parse_ifc_entity(1, c.name, c.parameters));
  }
}

// The prefix must be in upper case and be followed by a single number, which may carry a plus but
// not a minus. 4294967296 is 2 to the power of 32 and would wrap to 0 in 32 bits, so it has to
// give no code.
TEST(IfcEntityStoreNames, EpsgCodes) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"EPSG:25832", 25832}, {"EPSG:+25832", 25832}, {"epsg:25832", std::nullopt}, {"EPSG:", std::nullopt},
      {"EPSG:25832:1", std::nullopt}, {"EPSG:4294967296", std::nullopt}, {"EPSG:-1", std::nullopt}};
  for (const auto& [name, code] : cases) EXPECT_EQ(epsg_code_from_crs_name(name).epsg, code) << name;
}

// Instances are found by their ids in whatever order the file lists them: rising, falling,
// mixed, with ids far apart and ids next to each other (which share first slots of the table);
// an id given twice names its last instance, and an id the file lacks names none.
TEST(IfcEntityStoreIds, EveryInstanceIsFoundByItsIdAndAnIdGivenTwiceByItsLast) {
  // Each circle's radius is its position in the list, so a found record also tells which of
  // several entries with the same id it is. The entries are moved into the store, which then holds
  // them itself.
  const auto store_of = [](const std::vector<Id>& ids) {
    IfcEntries entries;
    for (std::size_t k = 0; k < ids.size(); ++k)
      entries.emplace_back(ids[k], IfcCircle{static_cast<double>(k)});
    return IfcEntityStore(std::move(entries));
  };
  std::vector<Id> rising, falling, apart;
  for (Id k = 1; k <= 5000; ++k) rising.push_back(k);
  falling.assign(rising.rbegin(), rising.rend());
  // 7919 and 5000 share no factor, so the remainders run through 0 to 4999 once each in mixed
  // order: k = 1 gives 2919 and k = 2 gives 838. The factor 1000003 then spreads the ids up to
  // 4999014998, beyond 32 bits.
  for (Id k = 0; k < 5000; ++k) apart.push_back((k * 7919) % 5000 * 1000003 + 1);
  // Pointers are used so that the check at the end of the loop can recognise the spread list by
  // its address.
  for (const auto* ids : {&rising, &falling, &apart}) {
    const auto store = store_of(*ids);
    for (std::size_t k = 0; k < ids->size(); ++k) {
      const auto* circle = store.find<IfcCircle>((*ids)[k]);
      // A missing record ends the test at once and names the id, since the radius could not be
      // read.
      ASSERT_NE(circle, nullptr) << (*ids)[k];
      EXPECT_EQ(circle->radius, static_cast<double>(k));
    }
    // The lists begin at id 1, so 0 and -1 lie below every stored id.
    EXPECT_EQ(store.find_by_id(0), nullptr);
    EXPECT_EQ(store.find_by_id(-1), nullptr);
    // Id 2 exists in the other two lists. Here the smallest ids are 1 and 1000004, so 2 falls into
    // the gap between them.
    if (ids == &apart) { EXPECT_EQ(store.find_by_id(2), nullptr); }
  }
  // Positions count from 0: id 5 stands at 0 and 2, id 9 at 1, 4 and 5, id 7 at 3. The last
  // positions are therefore the expected radii 2, 5 and 3.
  const auto twice = store_of({5, 9, 5, 7, 9, 9});
  EXPECT_EQ(twice.find<IfcCircle>(5)->radius, 2.0);
  EXPECT_EQ(twice.find<IfcCircle>(9)->radius, 5.0);
  EXPECT_EQ(twice.find<IfcCircle>(7)->radius, 3.0);
  // An id missing between stored neighbours must not resolve to 5 or 7.
  EXPECT_EQ(twice.find_by_id(6), nullptr);
  // A store without entries has to answer a lookup with null as well.
  EXPECT_EQ(IfcEntityStore(IfcEntries{}).find_by_id(1), nullptr);
}

} // namespace
} // namespace kyr_parsers::ifc
