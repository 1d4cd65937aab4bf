// The text pieces of GOCAD objects, byte for byte: numbers, vertex lines, declarations, headers,
// grid property blocks, flag declarations, the s-grid axis block and face-set entries.

#include <gtest/gtest.h>

#include <limits>

#include "kyr_writers/gocad/gocad_writer.hpp"

namespace kyr_writers::gocad {
namespace {

namespace kg = kyr_geometry;
using kg::ObjectAttributeKey;
using kg::ObjectAttributeValue;
using kg::PropertyAlignment;
using kg::PropertyValueType;

// The five helpers pick the variant's alternative by position, so a null keeps its kind:
// i64(std::nullopt) and f64(std::nullopt) are written as different no-data texts. Reordering the
// alternatives of PropertyValueItem would break every table below that uses these helpers.
PropertyValueItem i64(std::optional<std::int64_t> v) { return PropertyValueItem(std::in_place_index<0>, v); }
PropertyValueItem f64(std::optional<double> v) { return PropertyValueItem(std::in_place_index<1>, v); }
PropertyValueItem f32(std::optional<float> v) { return PropertyValueItem(std::in_place_index<2>, v); }
PropertyValueItem boolean(std::optional<bool> v) { return PropertyValueItem(std::in_place_index<3>, v); }
PropertyValueItem text(std::optional<std::string> v) { return PropertyValueItem(std::in_place_index<4>, v); }

TEST(GocadTextTest, NumbersArePositionalShortestTexts) {
  // Coordinates never switch to exponent form, so 1e21 takes all 22 digits and 1e-7 all its zeros.
  // Negative zero keeps its sign, which the grid tests on a time axis also depend on.
  const std::pair<double, const char*> coordinates[] = {
      {1.0, "1"},         {0.25, "0.25"}, {1e-7, "0.0000001"}, {-0.0, "-0"},   {600000, "600000"},
      {5400000.5, "5400000.5"}, {-1200.25, "-1200.25"}, {1e21, "1000000000000000000000"},
      {0.1, "0.1"},       {std::numeric_limits<double>::infinity(), "inf"}};
  for (const auto& [v, want] : coordinates) {
    // append_coordinate adds to the end of its string, so each case starts with a fresh one.
    std::string out;
    append_coordinate(out, v);
    EXPECT_EQ(out, want) << v;
  }
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: an integer routed through a double
  // would come out as 9007199254740992. Likewise 1e-7f must be shortened as a float, because
  // widened to double first it would show the extra digits of its binary value. The no-data text
  // of a double is the one value here in exponent form, while 1e40 is written out in full.
  const std::pair<PropertyValueItem, const char*> values[] = {
      // Doubles in full (their shortest text), the no-data value of each kind the lowest it holds.
      {f64(0.1), "0.1"},           {f64(1234567.891), "1234567.891"}, {f32(250.0f), "250"},
      {f32(1e-7f), "0.0000001"},   {f64(1e40), "10000000000000000000000000000000000000000"},
      {f64(4.333333333333333), "4.333333333333333"}, {f64(-std::numeric_limits<double>::infinity()), "-inf"},
      {f64(std::nullopt), "-1.7976931348623157e+308"}, {i64(-12), "-12"}, {i64(9007199254740993), "9007199254740993"},
      {i64(std::nullopt), "-9223372036854775808"}, {boolean(true), "1"}, {boolean(false), "0"},
      {boolean(std::nullopt), "-99999"}, {text("a b"), "a b"},        {text(std::nullopt), "-99999"}};
  for (const auto& [v, want] : values) {
    std::string out;
    EXPECT_TRUE(property_value_text(out, v));
    EXPECT_EQ(out, want);
  }
  std::string out;
  // Alternative 6 holds a vector of doubles, which has no single text, so the call reports false
  // rather than writing a part of it.
  EXPECT_FALSE(property_value_text(out, PropertyValueItem(std::in_place_index<6>, std::vector<double>{1.0})));
}

// The keyword depends on the values: a vertex without any is a VRTX line, one with values is a
// PVRTX line with the values after the coordinates. A null value still fills its column with the
// no-data text, otherwise later columns would shift. Both lines land in one string because the
// function appends.
TEST(GocadTextTest, VertexLines) {
  std::string out;
  ASSERT_TRUE(write_vertex_line(out, 0, 1.5, 2, -3.25, {}));
  const PropertyValueItem values[] = {f32(0.25f), i64(12), i64(std::nullopt)};
  ASSERT_TRUE(write_vertex_line(out, 7, 600000, 5400000.5, -1200, values));
  EXPECT_EQ(out, "VRTX 0 1.5 2 -3.25\nPVRTX 7 600000 5400000.5 -1200 0.25 12 -9223372036854775808\n");
  // Alternative 5 is a vector of integers; even a vector of one element is refused, so the kind
  // decides and not the length.
  const PropertyValueItem vector[] = {PropertyValueItem(std::in_place_index<5>, std::vector<std::int64_t>{1})};
  auto failed = write_vertex_line(out, 8, 0, 0, 0, vector);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Vectorised properties are not supported for GoCad Writer.");
}

// The function writes its lines one after another and stops at the first kind it cannot declare,
// so the text already in the output is part of what is checked.
TEST(GocadTextTest, PropertyDeclarations) {
  const kg::PropertyDefinition poro{"poro", PropertyAlignment::PointAligned, PropertyValueType::Float64};
  const kg::PropertyDefinition perm{"perm", PropertyAlignment::PointAligned, PropertyValueType::Float32};
  const kg::PropertyDefinition facies{"facies", PropertyAlignment::PointAligned, PropertyValueType::Int64};
  const kg::PropertyDefinition flag{"flag", PropertyAlignment::PointAligned, PropertyValueType::Bool};
  struct Case {
    std::vector<const kg::PropertyDefinition*> props;
    const char* want;
    bool ok;
  };
  // PROP_STORAGE_TYPES appears only when some property is not a float: poro with perm leaves it
  // out, poro with facies gives "Double Long". The no-data value of the 32-bit perm is declared as
  // the lowest double, the same as for poro. In the refused case the line has begun and ends after
  // "Double Float" without a newline.
  const Case cases[] = {
      {{&poro, &facies},
       "PROPERTIES poro facies\nPROP_STORAGE_TYPES Double Long\nESIZES 1 1\n"
       "NO_DATA_VALUES -1.7976931348623157e+308 -9223372036854775808\n\n",
       true},
      {{&poro, &perm},
       "PROPERTIES poro perm\nESIZES 1 1\nNO_DATA_VALUES -1.7976931348623157e+308 -1.7976931348623157e+308\n\n", true},
      {{&facies}, "PROPERTIES facies\nPROP_STORAGE_TYPES Long\nESIZES 1\nNO_DATA_VALUES -9223372036854775808\n\n", true},
      // The names line is complete and the storage types stop at the boolean.
      {{&poro, &perm, &flag}, "PROPERTIES poro perm flag\nPROP_STORAGE_TYPES Double Float", false},
  };
  for (const auto& c : cases) {
    std::string out;
    auto s = write_property_declarations(out, c.props);
    EXPECT_EQ(bool(s), c.ok);
    EXPECT_EQ(out, c.want);
    if (!s) {
      EXPECT_EQ(s.error().display(), "Gocad mesh does not support anything other than Float or Integer");
    }
  }
}

// Sets the name and leaves the other fields at their defaults, so each header below changes just
// what its case is about.
StreamedGeometryHeader header_of(std::string name) {
  StreamedGeometryHeader h;
  h.name = std::move(name);
  return h;
}

// The block expected for a header without a time axis. The temporal case below spells out its own,
// because there the Z unit is "ms" and the direction is Depth.
constexpr const char* kCoordinates =
    "GOCAD_ORIGINAL_COORDINATE_SYSTEM\nNAME Default\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"m\" \"m\" \"m\"\n"
    "ZPOSITIVE Elevation\nEND_ORIGINAL_COORDINATE_SYSTEM\n\n";

// One table covers the header's choices together: which colour is used and under which key, which
// attributes are written, how the Z axis is described, and which properties are declared. The
// order is fixed: HEADER, coordinate block, then the feature line or the property declarations.
TEST(GocadTextTest, HeaderBlocks) {
  // The first component of Color is alpha, but GOCAD text puts it last: {1.0, 0.2, 0.4, 0.6} is
  // written as "0.2 0.4 0.6 1".
  const kg::Color blue{1.0f, 0.2f, 0.4f, 0.6f};
  const kg::Color red{0.5f, 1.0f, 0.0f, 0.0f};
  StreamedGeometryHeader colored = header_of("S");
  colored.attributes = {{ObjectAttributeKey::color(), ObjectAttributeValue::color(blue)}};
  StreamedGeometryHeader preferred = colored;
  // Both colours are present and the constrained one wins, though it comes second in the list: the
  // expected line is "1 0 0 0.5", from red.
  preferred.attributes.push_back({ObjectAttributeKey::constrained_color(), ObjectAttributeValue::color(red)});
  StreamedGeometryHeader attributed = header_of("A");
  // With attributes switched off only the colour survives. Switched on, the id is written as m_gid
  // and the custom key " depth " is trimmed to "depth", while the oname, the unset value and the
  // SEG-Y text header give no line. The colour is not repeated as an attribute.
  attributed.attributes = {{ObjectAttributeKey::id(), ObjectAttributeValue::integer(12)},
                           {ObjectAttributeKey::oname(), ObjectAttributeValue::string("x")},
                           {ObjectAttributeKey::color(), ObjectAttributeValue::color(blue)},
                           {ObjectAttributeKey::custom(" depth "), ObjectAttributeValue::float64(3.5)},
                           {ObjectAttributeKey::custom("empty"), ObjectAttributeValue::not_set()},
                           {ObjectAttributeKey::segy({kg::SegyAttributeKey::Tag::TextHeader, 0}),
                            ObjectAttributeValue::string("C01")}};
  StreamedGeometryHeader featured = header_of("F");
  // Two keys that differ only in the case of one letter. The feature line must carry "Horizon A",
  // not the "no" stored under the capitalised key.
  featured.attributes = {{ObjectAttributeKey::custom("Model_feature"), ObjectAttributeValue::string("no")},
                         {ObjectAttributeKey::custom("model_feature"), ObjectAttributeValue::string("Horizon A")}};
  StreamedGeometryHeader numeric_feature = header_of("N");
  // A feature given as an integer is not taken as a name: the TSolid case expects no
  // GEOLOGICAL_FEATURE line.
  numeric_feature.attributes = {{ObjectAttributeKey::custom("model_feature"), ObjectAttributeValue::integer(3)}};
  StreamedGeometryHeader temporal = header_of("T");
  temporal.temporal_z_axis = true;
  StreamedGeometryHeader mixed = header_of("M");
  // Only point-aligned properties are declared for a mesh. Of these two just p appears, and the
  // header with q alone gets no PROPERTIES block at all.
  mixed.properties = {{"p", PropertyAlignment::PointAligned, PropertyValueType::Float64},
                      {"q", PropertyAlignment::CellAligned, PropertyValueType::Int64}};
  StreamedGeometryHeader cells_only = header_of("C");
  cells_only.properties = {{"q", PropertyAlignment::CellAligned, PropertyValueType::Int64}};

  struct Case {
    const StreamedGeometryHeader* h;
    const char* type;
    bool attributes;
    std::string want;
  };
  const std::string c = kCoordinates;
  // The colour key takes a prefix by object type: *atoms* for VSet, *line* for PLine, *solid* for
  // TSurf, GSurf and TSolid, and none for Voxet and SGrid. A header without a colour attribute
  // gets the default 0.8 0.8 0.8 1.
  const Case cases[] = {
      {&attributed, "VSet", false, "GOCAD VSet 1.0\nHEADER{\nname: A\n*atoms*color: 0.2 0.4 0.6 1\n}\n\n" + c},
      {&colored, "TSurf", false, "GOCAD TSurf 1.0\nHEADER{\nname: S\n*solid*color: 0.2 0.4 0.6 1\n}\n\n" + c},
      {&preferred, "TSurf", false, "GOCAD TSurf 1.0\nHEADER{\nname: S\n*solid*color: 1 0 0 0.5\n}\n\n" + c},
      {&colored, "PLine", false, "GOCAD PLine 1.0\nHEADER{\nname: S\n*line*color: 0.2 0.4 0.6 1\n}\n\n" + c},
      {&colored, "Voxet", false, "GOCAD Voxet 1.0\nHEADER{\nname: S\ncolor: 0.2 0.4 0.6 1\n}\n\n" + c},
      {&colored, "GSurf", false, "GOCAD GSurf 1.0\nHEADER{\nname: S\n*solid*color: 0.2 0.4 0.6 1\n}\n\n" + c},
      {&attributed, "VSet", true,
       "GOCAD VSet 1.0\nHEADER{\nname: A\n*atoms*color: 0.2 0.4 0.6 1\nm_gid: 12\ndepth: 3.5\n}\n\n" + c},
      {&featured, "SGrid", false,
       "GOCAD SGrid 1.0\nHEADER{\nname: F\ncolor: 0.8 0.8 0.8 1\n}\n\n" + c + "GEOLOGICAL_FEATURE Horizon A\n"},
      {&numeric_feature, "TSolid", false, "GOCAD TSolid 1.0\nHEADER{\nname: N\n*solid*color: 0.8 0.8 0.8 1\n}\n\n" + c},
      {&temporal, "PLine", false,
       "GOCAD PLine 1.0\nHEADER{\nname: T\n*line*color: 0.8 0.8 0.8 1\n}\n\nGOCAD_ORIGINAL_COORDINATE_SYSTEM\n"
       "NAME Default\nAXIS_NAME \"X\" \"Y\" \"Z\"\nAXIS_UNIT \"m\" \"m\" \"ms\"\nZPOSITIVE Depth\n"
       "END_ORIGINAL_COORDINATE_SYSTEM\n\n"},
      {&mixed, "TSurf", false,
       "GOCAD TSurf 1.0\nHEADER{\nname: M\n*solid*color: 0.8 0.8 0.8 1\n}\n\n" + c +
           "PROPERTIES p\nESIZES 1\nNO_DATA_VALUES -1.7976931348623157e+308\n\n"},
      {&cells_only, "TSurf", false, "GOCAD TSurf 1.0\nHEADER{\nname: C\n*solid*color: 0.8 0.8 0.8 1\n}\n\n" + c},
  };
  for (const auto& k : cases) {
    std::string out;
    ASSERT_TRUE(write_gocad_header(out, *k.h, k.h->name, k.type, k.attributes));
    EXPECT_EQ(out, k.want);
  }
}

TEST(GocadTextTest, HeaderRefusesNonNumericPropertiesOfMeshKindsOnly) {
  StreamedGeometryHeader h = header_of("B");
  // A cell-aligned property is not declared for a TSurf, yet its kind is still checked: the
  // boolean makes the call fail, where the integer q of the test above passed.
  h.properties = {{"flag", PropertyAlignment::CellAligned, PropertyValueType::Bool}};
  std::string out;
  auto s = write_gocad_header(out, h, "B", "TSurf", false);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Gocad Ascii does not support non-float/non-int property types.");
  // The coordinate block was written before the check.
  EXPECT_TRUE(out.ends_with("END_ORIGINAL_COORDINATE_SYSTEM\n\n")) << out;
  out.clear();
  // The same header passes for a Voxet, since grid properties are declared by
  // write_property_headers, which does its own check of the kinds.
  EXPECT_TRUE(write_gocad_header(out, h, "B", "Voxet", false));
}

// Files and properties are paired by position. A property of a kind that cannot be stored ends the
// call with an error, but the blocks before it stay complete in the output: two here, with the
// text property third.
TEST(GocadTextTest, GridPropertyBlocks) {
  const kg::PropertyDefinition props[] = {{"facies", PropertyAlignment::CellAligned, PropertyValueType::Int64},
                                          {"poro", PropertyAlignment::CellAligned, PropertyValueType::Float32},
                                          {"label", PropertyAlignment::CellAligned, PropertyValueType::String}};
  const std::string files[] = {"F", "P", "L"};
  std::string out;
  auto s = write_property_headers(out, files, props, 0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "Gocad Voxet does not support Non-numeric found");
  // Integers as 4-byte integers, 32-bit floats as 4-byte floats, each with its lowest value as no-data.
  EXPECT_EQ(out, "PROPERTY 1 facies\nPROP_UNIT 1 unitless\nPROP_NO_DATA_VALUE 1 -2147483648\n"
                 "PROP_STORAGE_TYPE 1 Integer\nPROP_ESIZE 1 4\nPROP_SIGNED 1 1\nPROP_ETYPE 1 IEEE\nPROP_FORMAT 1 RAW\n"
                 "PROP_OFFSET 1 0\nPROP_FILE 1 F\n\n"
                 "PROPERTY 2 poro\nPROP_UNIT 2 unitless\nPROP_NO_DATA_VALUE 2 -3.4028234663852886e+38\n"
                 "PROP_STORAGE_TYPE 2 Float\nPROP_ESIZE 2 4\n"
                 "PROP_ETYPE 2 IEEE\nPROP_FORMAT 2 RAW\nPROP_OFFSET 2 0\nPROP_FILE 2 P\n\n");
  // Fewer names than properties: the blocks end with the last name; numbering from start + 1.
  out.clear();
  // One file name against two properties: only poro is paired, so the text property behind it is
  // never reached and the call succeeds. With a start of 1 the block is numbered 2.
  ASSERT_TRUE(write_property_headers(out, std::span(files, 1), std::span(props + 1, 2), 1));
  EXPECT_EQ(out, "PROPERTY 2 poro\nPROP_UNIT 2 unitless\nPROP_NO_DATA_VALUE 2 -3.4028234663852886e+38\n"
                 "PROP_STORAGE_TYPE 2 Float\nPROP_ESIZE 2 4\n"
                 "PROP_ETYPE 2 IEEE\nPROP_FORMAT 2 RAW\nPROP_OFFSET 2 0\nPROP_FILE 2 F\n\n");
  out.clear();
  // The heights of a surface are property 0 under the fixed name W, stored as 8-byte doubles; only
  // the file name comes from the caller.
  ASSERT_TRUE(write_elevation_property_block(out, std::string("g_W@@")));
  EXPECT_EQ(out, "PROPERTY 0 W\nPROP_UNIT 0 unitless\nPROP_NO_DATA_VALUE 0 -1.7976931348623157e+308\nPROP_ESIZE 0 8\n"
                 "PROP_ETYPE 0 IEEE\nPROP_FORMAT 0 RAW\nPROP_OFFSET 0 0\nPROP_FILE 0 g_W@@\n\n");
}

TEST(GocadTextTest, NamesAreOneWordEach) {
  // A name a reader would split (or take for a quoted one) is written in double quotes.
  struct Case {
    std::string name;
    std::optional<std::string> written; // none: refused
  };
  // White space is meant in the Unicode sense, so the no-break and the ideographic space force
  // quotes, while the two-byte "ä" does not. Braces and an empty name force them too. A double
  // quote has no escape: a name that starts with one, or that needs quoting and contains one, is
  // refused, whereas in"side needs no quoting and passes unchanged.
  const std::vector<Case> cases{
      {"poro", "poro"},
      {"Porosität", "Porosität"},
      {"net to gross", "\"net to gross\""},
      {"tab\there", "\"tab\there\""},
      {"no\u00A0break", "\"no\u00A0break\""},
      {"ideo\u3000space", "\"ideo\u3000space\""},
      {"{braced}", "\"{braced}\""},
      {"", "\"\""},
      {"\"quoted", std::nullopt},
      {"say \"hi\"", std::nullopt},
      {"in\"side", "in\"side"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    auto s = append_gocad_word(out, c.name);
    if (!c.written) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(out, *c.written);
  }
  // Declarations, property blocks, flag files and regions quote the same way.
  const kg::PropertyDefinition a{"net to gross", PropertyAlignment::PointAligned, PropertyValueType::Float64};
  const kg::PropertyDefinition* list[] = {&a};
  std::string out;
  ASSERT_TRUE(write_property_declarations(out, list));
  // Only the first line is compared; the lines after it do not contain the name.
  EXPECT_EQ(out.substr(0, out.find('\n')), "PROPERTIES \"net to gross\"");
  out.clear();
  // The file name is derived from object and property names, so it can hold spaces as well and
  // goes through the same quoting as the property name.
  const std::string files[] = {"My Cube_property_net to gross@@"};
  ASSERT_TRUE(write_property_headers(out, files, std::span(&a, 1), 0));
  EXPECT_NE(out.find("PROPERTY 1 \"net to gross\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("PROP_FILE 1 \"My Cube_property_net to gross@@\"\n"), std::string::npos) << out;
  out.clear();
  ASSERT_TRUE(write_elevation_property_block(out, std::string("My Surf_W@@")));
  EXPECT_NE(out.find("PROP_FILE 0 \"My Surf_W@@\"\n"), std::string::npos) << out;
}

TEST(GocadTextTest, FlagDeclarations) {
  struct Case {
    std::vector<kg::FlagRegion> regions;
    std::uint64_t stored;
    bool region_keyword;
    std::string want;
  };
  // The bit length is the highest region bit plus one, not the number of regions: bits 0 and 3
  // give 4, bits 0 and 8 give 9, no region gives 0. The element size is the stored one in each
  // case. The boolean chooses between the REGION_FLAGS_ and the FLAGS_ keywords and leaves the
  // REGION lines alone.
  const Case cases[] = {
      {{{"top", 0}, {"base", 3}}, 1, true,
       "REGION_FLAGS_ARRAY_LENGTH 1000\nREGION_FLAGS_BIT_LENGTH 4\nREGION_FLAGS_ESIZE 1\nREGION_FLAGS_OFFSET 0\n"
       "REGION_FLAGS_FILE G\n\nREGION top 0\nREGION base 3\n\n"},
      {{{"a", 0}, {"b", 7}}, 1, false,
       "FLAGS_ARRAY_LENGTH 1000\nFLAGS_BIT_LENGTH 8\nFLAGS_ESIZE 1\nFLAGS_OFFSET 0\nFLAGS_FILE G\n\nREGION a 0\nREGION b 7\n\n"},
      // Bit 8 needs two bytes: the stored size is still the one written (a warning is logged).
      {{{"a", 0}, {"b", 8}}, 1, false,
       "FLAGS_ARRAY_LENGTH 1000\nFLAGS_BIT_LENGTH 9\nFLAGS_ESIZE 1\nFLAGS_OFFSET 0\nFLAGS_FILE G\n\nREGION a 0\nREGION b 8\n\n"},
      {{}, 1, false, "FLAGS_ARRAY_LENGTH 1000\nFLAGS_BIT_LENGTH 0\nFLAGS_ESIZE 1\nFLAGS_OFFSET 0\nFLAGS_FILE G\n\n\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    // On success the call returns the name of the flag file the object now refers to, so a caller
    // can tell whether that file has to be written.
    auto r = write_flag_header(out, "G", 1000, kg::RegionFlagsHeader{c.stored, c.regions}, c.region_keyword);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::optional<std::string>("G"));
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  // Having no flags is not an error: the call succeeds with an empty optional and leaves the
  // output untouched.
  auto none = write_flag_header(out, "G", 1000, std::nullopt, true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(out, "");
}

TEST(GocadTextTest, SGridAxisBlock) {
  // The counts are the absolute distances between the two corners, so reversed bounds are
  // accepted: 10 to 0 gives 10 and 7 to 2 gives 5. The boolean selects POINTS or CELLS.
  const std::pair<kg::GridBound, bool> cases[] = {{{{0, 0, 0}, {10, 20, 5}}, true}, {{{10, 0, 7}, {0, 20, 2}}, false}};
  const char* wants[] = {"AXIS_NAME axis-1 axis-2 axis-3\nAXIS_UNIT \"unitless\" \"unitless\" \"unitless\"\n"
                         "AXIS_TYPE even even even\nAXIS_N 10 20 5\nPROP_ALIGNMENT POINTS\n\n",
                         "AXIS_NAME axis-1 axis-2 axis-3\nAXIS_UNIT \"unitless\" \"unitless\" \"unitless\"\n"
                         "AXIS_TYPE even even even\nAXIS_N 10 20 5\nPROP_ALIGNMENT CELLS\n\n"};
  for (std::size_t i = 0; i < 2; ++i) {
    std::string out;
    write_sgrid_axis_header(out, cases[i].first, cases[i].second);
    EXPECT_EQ(out, wants[i]);
  }
}

// Entries collect in `line` and move to `out` with a newline once the fifth is in. After seven
// entries, five are in `out` and two wait in `line`, so a caller must write out the rest itself at
// the end.
TEST(GocadTextTest, FaceSetEntriesFiveToALine) {
  for (const bool sided : {false, true}) {
    // Both strings carry state from one call to the next and must start empty for each set.
    std::string out, line;
    for (std::uint64_t j = 0; j < 7; ++j)
      write_face_set_entry(out, line, j, 10 + j, static_cast<std::uint8_t>(j % 6), sided);
    if (sided) {
      // A face code from 0 to 5 becomes an axis, code / 2, and a side: even is "+", odd is "-".
      // Code 3 is therefore "1-". An unsided set writes the axis alone, so codes 2 and 3 look the
      // same.
      EXPECT_EQ(out, "10 \t0+\t11 \t0-\t12 \t1+\t13 \t1-\t14 \t2+\n");
      EXPECT_EQ(line, "15 \t2-\t16 \t0+\t");
    } else {
      EXPECT_EQ(out, "10 \t0 \t11 \t0 \t12 \t1 \t13 \t1 \t14 \t2 \n");
      EXPECT_EQ(line, "15 \t2 \t16 \t0 \t");
    }
  }
  std::string out, line;
  write_face_set_entry(out, line, 0, 12, 3, true);
  EXPECT_EQ(line, "12 \t1-\t");
}

TEST(GocadTextTest, KindsExtensionsAndBaseNames) {
  // The mapping is not one to one: profiles and 2D seismic share PLine with lines, and 3D seismic
  // shares Voxet with voxets. A reader cannot recover the tag from the extension.
  const std::tuple<GeometryTag, const char*, const char*> kinds[] = {
      {GeometryTag::PointSet, "VSet", "vs"},  {GeometryTag::Tin, "TSurf", "ts"},
      {GeometryTag::MultiLine, "PLine", "pl"}, {GeometryTag::Tetrahedral, "TSolid", "so"},
      {GeometryTag::Voxet, "Voxet", "vo"},    {GeometryTag::SGrid, "SGrid", "sg"},
      {GeometryTag::ElevationGrid, "GSurf", "gs"}, {GeometryTag::Segy2D, "PLine", "pl"},
      {GeometryTag::Segy3D, "Voxet", "vo"},   {GeometryTag::Profile, "PLine", "pl"}};
  for (const auto& [tag, type, ext] : kinds) {
    EXPECT_EQ(gocad_kind_name(tag), std::optional<std::string_view>(type));
    EXPECT_EQ(gocad_extension(tag), std::optional<std::string_view>(ext));
  }
  // A collection has no kind of its own; in whole writes it takes the extension of its parts.
  EXPECT_FALSE(gocad_kind_name(GeometryTag::Collection));
  // Trailing dots and extensions are removed again and again, so "Model.ts.ts" and "Model..ts"
  // both end as "Model". The extension counts only after a dot, which keeps "Contacts" whole
  // although it ends in "ts", and only at the end, which keeps "a.ts.x".
  const std::pair<const char*, const char*> names[] = {
      {"Model.ts", "Model"}, {"Model..ts", "Model"}, {"Model.", "Model"}, {"Contacts", "Contacts"},
      {"Model.ts.ts", "Model"}, {"a.ts.x", "a.ts.x"}};
  for (const auto& [main, want] : names) EXPECT_EQ(object_base_name(main, "ts"), want) << main;
}

TEST(GocadTextTest, AttributeValueTexts) {
  // A colour is joined by slashes with alpha last, unlike the spaces of the header line. The
  // second part of a timestamp is nanoseconds: 250000000 adds .25 to the 12 seconds. An unset
  // value has no text, which differs from an empty one.
  const std::pair<ObjectAttributeValue, std::optional<std::string>> cases[] = {
      {ObjectAttributeValue::not_set(), std::nullopt},
      {ObjectAttributeValue::integer(-4), "-4"},
      {ObjectAttributeValue::float64(3.5), "3.5"},
      {ObjectAttributeValue::float64(1e21), "1000000000000000000000"},
      {ObjectAttributeValue::string("a b"), "a b"},
      {ObjectAttributeValue::boolean(true), "true"},
      {ObjectAttributeValue::color({1.0f, 0.2f, 0.4f, 0.6f}), "0.2/0.4/0.6/1"},
      {ObjectAttributeValue::timestamp({1700000000, 0}), "timestamp: 1700000000s"},
      {ObjectAttributeValue::timestamp({12, 250000000}), "timestamp: 12.25s"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(kg::attribute_value_text(v), want);
}

} // namespace
} // namespace kyr_writers::gocad
