// The geometry download request, constrained value entries, feature attributes and cross-section
// items read from the wire, colour-map file entries turned into colour-scale entries, and the
// IFC writer's last set-up step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kyr3_api/description_records.hpp"
#include "kyr3_api/import_conversions.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_common.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_intersection.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr3_api;
namespace codec = kyr_helper::codec;
using kyr_api_testing::Bytes;
using kyr_api_testing::u64le;
using kyr_api_testing::u32le;
using kyr_api_testing::f64le;
using kyr_api_testing::text;
using kyr_api_testing::cat;
using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::color::FileColormapEntry;
using Pt = kyr_geometry::Point;
using Box = kyr_geometry::BoundingBox;

// Turns hex text into bytes, two digits at a time, so "3A" gives 3 * 16 + 10 = 58. Spaces are
// skipped without resetting the pair, so they serve purely as layout. Letters must be upper case,
// since the arithmetic subtracts 'A', and a lone last digit is dropped because bytes are pushed on
// the second digit.
Bytes hex(std::string_view text) {
  Bytes out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<std::uint8_t>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}
// Gives the wire form of a message as Bytes, so it can be compared with literals from hex and cat.
// Comparing bytes also covers field numbers and omitted defaults, which a comparison of getters
// would miss.
Bytes serialized(const google::protobuf::MessageLite& m) {
  const std::string s = m.SerializeAsString();
  return Bytes(s.begin(), s.end());
}
// Runs f and returns the panic message. The marker text for a normal return makes a comparison
// with an expected message fail if nothing was thrown. Other exception types are not caught here
// and reach the test framework.
std::string panic_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const kyr_helper::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

/// Captures WARN events for the lifetime of the object.
struct WarnCapture {
  // Held by shared_ptr because the same sink is handed to add_sink and later to remove_sink, while
  // the test reads its events through this member.
  std::shared_ptr<kyr_helper::tracing::CaptureSink> sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  WarnCapture() {
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(sink);
  }
  // Removes the sink, then sets the filter to off instead of restoring an earlier one. Captures
  // should therefore not be nested: the end of the inner one would switch off warnings for the
  // outer one too.
  ~WarnCapture() {
    kyr_helper::tracing::remove_sink(sink);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  }
};

// ---- geometry download request -------------------------------------------------------------

DownloadParamsAbi rich_params() {
  // Shared input of two tests: one pins the exact bytes it produces, the other varies the parts
  // that must not matter. Changing a value here that reaches the request means changing the
  // expected hex as well.
  DownloadParamsAbi p;
  p.feature_ids = {7, 8};
  // The id 4326 is a two-byte varint: the low seven bits 0x66 with the continuation bit give E6,
  // and 4326 >> 7 = 33 gives 21. The axis mapping is left empty and adds no bytes.
  p.requested_srs = RequestSrsAbi{SrsDbIdAbi{4326}, {}};
  p.commit_key = 99;
  p.lock = true;
  p.skip_properties = true;
  p.simplex_property_ids = std::vector<std::int64_t>{1, 2};
  p.version_selector = version_selector::First{5};
  // The three axes differ from each other and from the x, y, z order, so a swapped assignment
  // shows in the bytes. The zero coordinates of the translation are omitted on the wire, which
  // leaves 9 bytes for it against 27 (1B) for the scale.
  p.custom_transformation = CustomTransformationAbi{Pt{1, 0, 0}, Pt{2, 2, 2}, Axis::Y, Axis::X, Axis::Z};
  p.tiling = TilingParametersAbi{{1, 2, 3, 4}};
  p.colormap_ids = {std::int64_t{3}, std::nullopt};
  p.sgrid_segmentation_flag = true;
  p.mesh_simplification = MeshSimplificationAbi{0.5, true};
  return p;
}

// Pins the whole wire form. Each group starts with a tag of field number * 8 + wire type: 10 is
// field 2 as a varint, 7A is field 15 with a length. The transformation's length 2C is 44 = 11 for
// the translation, 29 for the scale and 4 for two axes. Of the ids 7 and 8 the first alone is
// written.
TEST(LoadRequest, BytesOfTheRequestFromRichParameters) {
  auto request = download_params_to_load_request(rich_params());
  ASSERT_TRUE(request.has_value()) << request.error().display();
  // feature id 7; packed ids 1, 2; lock; SRS id 4326; skip properties; version First(5); the
  // transformation: translate (1, 0, 0), scale (2, 2, 2), axes y, x, z (x = 0 is not written).
  const Bytes expected = hex(
      "10 07  22 02 01 02  28 01  3A 03 08 E6 21  48 01  5A 02 10 05"
      "7A 2C  0A 09 09 000000000000F03F"
      "       12 1B 09 0000000000000040 11 0000000000000040 19 0000000000000040"
      "       18 01 28 02");
  EXPECT_EQ(serialized(*request), expected);
  // The byte comparison already excludes these four fields. The separate checks name the field at
  // once if a later change starts to fill one of them.
  EXPECT_FALSE(request->has_area_limiter());
  EXPECT_FALSE(request->has_bbox());
  EXPECT_FALSE(request->has_second_srs());
  EXPECT_FALSE(request->has_number());
}

// The selector becomes one choice inside field 11 (tag 5A), so exactly one inner tag is expected:
// 0A for none, 10 for First and 18 for Second. A negative number is sign-extended to 64 bits and
// takes ten varint bytes; with its tag that makes the length 0B = 11 for First(-1).
TEST(LoadRequest, VersionSelectorVariants) {
  struct Case {
    DownloadParamsChoiceAbi selector;
    const char* choice_bytes;
  };
  const Case cases[] = {
      {version_selector::None{}, "5A 02 0A 00"},   // the empty Void member, written with length 0
      {version_selector::First{5}, "5A 02 10 05"},
      {version_selector::Second{9}, "5A 02 18 09"},
      {version_selector::First{-1}, "5A 0B 10 FFFFFFFFFFFFFFFFFF01"},
  };
  for (const auto& c : cases) {
    DownloadParamsAbi p;
    // One id is the least a request needs. Everything else keeps its default and writes nothing,
    // so the expected bytes are just "10 01" followed by the selector.
    p.feature_ids = {1};
    p.version_selector = c.selector;
    auto request = download_params_to_load_request(p);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(serialized(*request), cat({hex("10 01"), hex(c.choice_bytes)})) << c.choice_bytes;
  }
}

TEST(LoadRequest, AbsentAndEmptyPartsAndWhatStaysOnTheClient) {
  DownloadParamsAbi absent;
  absent.feature_ids = {4};
  DownloadParamsAbi empty_ids = absent;
  // A present but empty list has no elements to pack, so it writes neither tag nor length. On the
  // wire it cannot be told from an absent list.
  empty_ids.simplex_property_ids = std::vector<std::int64_t>{};
  auto a = download_params_to_load_request(absent);
  auto b = download_params_to_load_request(empty_ids);
  // Stops the test before either result is dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(serialized(*a), serialized(*b));
  EXPECT_FALSE(a->has_srs());
  EXPECT_FALSE(a->has_extent());
  EXPECT_FALSE(a->has_area_limiter());

  // The commit key, tiling, colour maps, segmentation flag, simplification and area limiter do
  // not reach the request.
  auto rich = rich_params();
  auto other = rich;
  // Each of the six parts is given a value or state different from the one in rich. If any of them
  // leaked into the request, the two serialized forms would differ.
  other.commit_key = 0;
  other.tiling.reset();
  other.colormap_ids.clear();
  other.sgrid_segmentation_flag = false;
  other.mesh_simplification.reset();
  other.area_limiter = AreaLimiterAbi{Box{}, {}, {}, {}, {}, false};
  EXPECT_EQ(serialized(*download_params_to_load_request(rich)), serialized(*download_params_to_load_request(other)));
}

TEST(LoadRequest, SrsDefinitionsAndFailures) {
  DownloadParamsAbi p;
  p.feature_ids = {1};
  // The definition is an incomplete WKT text and is still accepted: this conversion passes it on
  // as it is and does not parse it.
  p.requested_srs = RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Wkt, "GEOGCS"}, AxisMappingAbi::AuthorityCompliant};
  auto wkt = download_params_to_load_request(p);
  ASSERT_TRUE(wkt.has_value());
  EXPECT_EQ(wkt->srs().params().wkt().format(), "GEOGCS");
  // Pins the number of the axis mapping on the wire, not just its name.
  EXPECT_EQ(static_cast<int>(wkt->srs().axis_mapping()), 1);

  // An EPSG definition, unlike WKT, is read as a number here, so the x inside "43x6" makes the
  // conversion return an error.
  p.requested_srs = RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "43x6"}, {}};
  auto bad = download_params_to_load_request(p);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "invalid digit found in string");

  // The unreadable EPSG text is still in p. That the message is about the ids shows that the empty
  // id list is checked before the SRS is parsed.
  p.feature_ids.clear();
  auto none = download_params_to_load_request(p);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "Expected at least one id when downloading feature.");
}

// ---- constrained value entries -------------------------------------------------------------

TEST(ConstrainedValueEntry, KeysAndFieldValues) {
  struct Case {
    std::function<void(ConstraintValueList&)> set_key;
    ConstrainedKey expected;
  };
  // The alternatives are chosen by index, so that the literals -3, 2.5, "ab" and true cannot
  // convert to a neighbouring type. The last case sets nothing and expects index 4, the
  // alternative without a value.
  const Case cases[] = {
      {[](ConstraintValueList& m) { m.set_int_key(-3); }, ConstrainedKey{std::in_place_index<0>, -3}},
      {[](ConstraintValueList& m) { m.set_float_key(2.5); }, ConstrainedKey{std::in_place_index<1>, 2.5}},
      {[](ConstraintValueList& m) { m.set_string_key("ab"); }, ConstrainedKey{std::in_place_index<2>, "ab"}},
      {[](ConstraintValueList& m) { m.set_bool_key(true); }, ConstrainedKey{std::in_place_index<3>, true}},
      {[](ConstraintValueList&) {}, ConstrainedKey{std::in_place_index<4>}},
  };
  for (const auto& c : cases) {
    ConstraintValueList item;
    c.set_key(item);
    auto* with_value = item.add_fields();
    with_value->set_field_id(11);
    with_value->mutable_value()->set_string_value("red");
    item.add_fields()->set_field_id(12); // no value
    // Created inside the loop, after the item is built, so each case starts with an empty sink and
    // the event counts below belong to one conversion.
    WarnCapture warnings;
    auto entry = constrained_value_entry_from_proto(item);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->first, c.expected) << c.expected.index();
    ASSERT_EQ(entry->second.size(), 2u);
    EXPECT_EQ(entry->second[0], (ConstraintFieldValueAbi{11, ObjectAttributeValue::string("red")}));
    EXPECT_EQ(entry->second[1], (ConstraintFieldValueAbi{12, ObjectAttributeValue::not_set()}));
    const auto events = warnings.sink->events();
    const bool no_key = c.expected.index() == 4;
    // The field without a value warns in every case. A missing key adds a second warning, and it
    // comes first because the key is converted before the fields. That is why the value warning is
    // looked up with back().
    ASSERT_EQ(events.size(), no_key ? 2u : 1u);
    if (no_key) {
      EXPECT_EQ(events[0].message, "key field is not set");
    }
    EXPECT_EQ(events.back().message, "value field is not set");
    EXPECT_EQ(events.back().target, "kyr3_api::constrained_attributes_api");
  }
}

// ---- feature attributes --------------------------------------------------------------------

TEST(FeatureAttributes, ConversionAndBytes) {
  google::protobuf::RepeatedPtrField<FeatureAttributeDescription> list;
  auto* plain = list.Add();
  plain->set_id(4);
  plain->set_name("depth");
  plain->set_type(AttributeDataType_Double);
  auto* constrained = list.Add();
  constrained->set_id(5);
  constrained->set_name("unit");
  constrained->set_type(AttributeDataType_Constrained);
  auto* data = constrained->mutable_constrained_data();
  auto* table = data->mutable_table();
  table->set_table_name("t");
  table->set_schema_name("s");
  // A negative id checks that the sign survives: the encoded form is the 32-bit two's complement
  // 0xFFFFFFFE.
  table->set_database_id(-2);
  table->set_key_column_name("k");
  table->set_key_datatype(AttributeDataType_Text);
  auto* column = data->add_fields();
  column->set_id(9);
  column->set_column_name("c");
  column->set_is_nullable(true);
  column->set_datatype(AttributeDataType_Integer);
  column->set_info(AdditionalConstrainedInfo_ColorHex);
  auto* odd = list.Add();
  odd->set_id(6);
  // An unrecognised type does not reject the list. The attribute keeps its place and comes out as
  // Unknown.
  odd->set_type(static_cast<AttributeDataType>(40)); // unknown on this side

  WarnCapture warnings;
  const auto attributes = feature_attributes_from_proto(list);
  ASSERT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes[0], (FeatureAttributeAbi{4, "depth", AttributeDataTypeAbi::Float, std::nullopt}));
  EXPECT_EQ(attributes[1].constrained_data,
            (ConstrainedDataAbi{{{9, "c", true, AttributeDataTypeAbi::Int, AdditionalConstrainedInfoAbi::ColorHex}},
                                {"t", "s", -2, "k", AttributeDataTypeAbi::String}}));
  EXPECT_EQ(attributes[2].dtype, AttributeDataTypeAbi::Unknown);

  // Without constrained data the fourth field is the single byte 0; with it, 1, the columns,
  // then the table.
  EXPECT_EQ(codec::encode_to_vector(attributes[0]),
            cat({u64le(4), text("depth"), u32le(1), Bytes{0}}));
  // Layout: id, name, type index 5 for Constrained, the presence byte 1, the column count 1, then
  // the column as id, name, nullable flag, type index 0 for Int and info index 5. The table's five
  // parts close the record.
  const Bytes with_data = cat({u64le(5), text("unit"), u32le(5), Bytes{1},
                               u64le(1), u64le(9), text("c"), Bytes{1}, u32le(0), u32le(5),
                               text("t"), text("s"), u32le(0xFFFFFFFEu), text("k"), u32le(3)});
  EXPECT_EQ(codec::encode_to_vector(attributes[1]), with_data);
  // Decoding the handwritten bytes, not the encoder's output, keeps an error made alike on both
  // sides from passing.
  auto back = codec::decode<FeatureAttributeAbi>(with_data);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, attributes[1]);
  Bytes table_bytes;
  codec::Writer table_only(table_bytes);
  encode_table_description(table_only, attributes[1].constrained_data->table);
  // The table is the last 35 bytes: three one-letter texts of 8 length bytes plus 1 character make
  // 27, and two 32-bit numbers make 8. Longer names in the table above would change this number.
  EXPECT_EQ(table_bytes, Bytes(with_data.end() - 35, with_data.end()));
}

// The first attribute has no constrained data and converts normally. The second has a column but
// no table, which is a panic and not a returned error. Its type is left at the default, so it is
// the presence of the data that leads to the table lookup, not the type.
TEST(FeatureAttributes, ConstrainedDataWithoutItsTableFails) {
  google::protobuf::RepeatedPtrField<FeatureAttributeDescription> list;
  list.Add()->set_id(1);
  auto* a = list.Add();
  a->mutable_constrained_data()->add_fields()->set_column_name("c");
  EXPECT_EQ(panic_of([&] { (void)feature_attributes_from_proto(list); }), "table field is set");
}

// ---- cross-section items -------------------------------------------------------------------

TEST(CrossSectionItem, EveryResultKind) {
  // Fills a point from a single number as (x, x + 1, x + 2), so swapped coordinates are noticed.
  // The points p1, p2, p7 and p0 below follow the same pattern.
  auto point3 = [](::Point3* p, double x) {
    p->set_x(x);
    p->set_y(x + 1);
    p->set_z(x + 2);
  };
  CrossSectionResponse none;
  none.set_feature_id(3);
  // Here the intersection is present but holds no result kind. It must give the same record as an
  // item with no intersection at all.
  CrossSectionResponse no_result = none;
  no_result.mutable_intersection();
  CrossSectionResponse points;
  points.set_feature_id(4);
  auto* mp = points.mutable_intersection()->mutable_multi_points()->add_value();
  point3(mp->add_value(), 1);
  point3(mp->add_value(), 2);
  // Adds a second, empty group. Empty inner lists are kept, so the positions of the groups stay as
  // they were sent.
  points.mutable_intersection()->mutable_multi_points()->add_value();
  CrossSectionResponse lines;
  lines.set_feature_id(-5);
  auto* line = lines.mutable_intersection()->mutable_multi_lines()->add_value()->add_value();
  point3(line->add_value(), 7);
  CrossSectionResponse polygons;
  polygons.set_feature_id(6);
  auto* multi = polygons.mutable_intersection()->mutable_multi_polygons()->add_value();
  // The empty list comes before the filled one, so dropping it would move p0 from position 1 to
  // position 0.
  multi->add_value();
  point3(multi->add_value()->add_value(), 0);

  const Pt p1{1, 2, 3}, p2{2, 3, 4}, p7{7, 8, 9}, p0{0, 1, 2};
  struct Case {
    const CrossSectionResponse* item;
    FeatureCrossSectionAbi expected;
  };
  // The cases point at the local messages above, which outlive the loops. The brace depth follows
  // the nesting on the wire: two list levels for points, three for lines and polygons.
  const Case cases[] = {
      {&none, {3, CrossSectionNoIntersection{}}},
      {&no_result, {3, CrossSectionNoIntersection{}}},
      {&points, {4, CrossSectionMultiPoints{{{p1, p2}, {}}}}},
      {&lines, {-5, CrossSectionMultiLineStrings{{{{p7}}}}}},
      {&polygons, {6, CrossSectionMultiPolygons{{{{}, {p0}}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cross_section_item_from_proto(*c.item), c.expected) << c.expected.feature_id;

  // Bytes: the id, the kind's index, then the nested lists.
  EXPECT_EQ(codec::encode_to_vector(cases[0].expected), cat({u64le(3), u32le(0)}));
  // The id -5 travels as its 64-bit two's complement. Kind index 2 stands for line strings, and
  // the three counts of 1 belong to the three nested lists around the single point.
  EXPECT_EQ(codec::encode_to_vector(cases[3].expected),
            cat({u64le(static_cast<std::uint64_t>(-5)), u32le(2), u64le(1), u64le(1), u64le(1), f64le(7), f64le(8),
                 f64le(9)}));
  for (const auto& c : cases) {
    auto back = codec::decode<FeatureCrossSectionAbi>(codec::encode_to_vector(c.expected));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.expected);
  }
  // There are four kinds, 0 to 3, so 4 is the first index out of range. Nothing follows it in the
  // input, and the error is still about the index, so the index is checked before a list is read.
  auto bad = codec::decode<FeatureCrossSectionAbi>(cat({u64le(1), u32le(4)}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(codec::error_message(bad.error()).ends_with("variant index 0 <= i < 4"));
}

// ---- colour-map file entries ---------------------------------------------------------------

TEST(ImportedColours, NumbersOfValueTexts) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"2.5", 2.5},   {"-7", -7.0},   {"+1e3", 1000.0}, {".5", 0.5},     {"5.", 5.0},
      {"1E-2", 0.01}, {"inf", inf},   {"-Infinity", -inf}, {"1e400", inf}, {"-1e400", -inf},
      {"1e-400", 0.0}, {"", {}},      {" 1", {}},       {"1 ", {}},      {"abc", {}},
      {"+-1", {}},    {"++1", {}},    {"1e", {}},       {"0x10", {}},    {"nan(1)", {}},
      {"1,5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_whole_f64(c.text), c.expected) << '"' << c.text << '"';
  // NaN is not equal to itself, so it cannot be a row of the table. The fallback 0 makes the check
  // fail if the text was refused.
  EXPECT_TRUE(std::isnan(parse_whole_f64("NaN").value_or(0)));
}

TEST(ImportedColours, WithValuesAndWithTexts) {
  // Covers an entry with a value text, two without, and a map with no entries. The two maps also
  // differ in their last flag, yet each conversion below returns its own kind for both.
  std::vector<FileColormap> maps{
      {"first",
       {{"a", std::string("2.5"), 1, {0.1f, 0.2f, 0.3f}},
        {"c", std::nullopt, 7, {1, 1, 1}},
        {"e", std::nullopt, -1, {}}},
       false},
      {"second", {}, true},
  };
  const auto values = imported_colours_with_values(maps);
  ASSERT_TRUE(values) << values.error().display();
  ASSERT_EQ(values->size(), 2u);
  ASSERT_EQ((*values)[0].index(), 0u);
  // A value text is parsed, and without one the ordering takes its place: "2.5" gives 2.5, while
  // the missing texts give 7.0 and -1.0. The file's colours have three parts, so an opaque alpha
  // of 1.0 is put in front.
  EXPECT_EQ(std::get<0>((*values)[0]),
            (std::vector<NewDynamicColorValueInterval>{{"a", {1.0f, 0.1f, 0.2f, 0.3f}, 2.5},
                                                       {"c", {1.0f, 1, 1, 1}, 7.0},
                                                       {"e", {1.0f, 0, 0, 0}, -1.0}}));
  // A map without entries still yields a result, an empty list of the same kind, so results line
  // up with maps by position.
  EXPECT_EQ((*values)[1], NewDynamicColorValues(std::in_place_index<0>));

  const auto texts = imported_colours_with_texts(maps);
  ASSERT_TRUE(texts) << texts.error().display();
  ASSERT_EQ(texts->size(), 2u);
  ASSERT_EQ((*texts)[0].index(), 1u);
  // In this form the value text is carried over unparsed and the ordering is kept as a number of
  // its own. A missing text becomes the empty string instead of being replaced by the ordering.
  EXPECT_EQ(std::get<1>((*texts)[0]),
            (std::vector<NewDynamicColorValueQuantum>{{"a", {1.0f, 0.1f, 0.2f, 0.3f}, "2.5", 1},
                                                      {"c", {1.0f, 1, 1, 1}, "", 7},
                                                      {"e", {1.0f, 0, 0, 0}, "", -1}}));
  EXPECT_EQ((*texts)[1], NewDynamicColorValues(std::in_place_index<1>));

  // Both kinds travel as the colour-scale entries' variant index and list.
  EXPECT_EQ(codec::encode_to_vector((*texts)[1]), cat({u32le(1), u64le(0)}));
}

TEST(ImportedColours, RefusesUnreadableValuesAndWideOrderings) {
  // A value text that is no number (an empty one too) would become 0.0; an ordering beyond 32
  // bits would wrap (2^32 + 1 into 1): both are refused, naming the entry.
  for (const std::string text : {"not a number", "", " 1"}) {
    // The entry before the bad one is readable, so the expected "Entry 1" also shows that entries
    // are counted from 0. An empty text is refused here, whereas an absent one falls back to the
    // ordering.
    const auto r = imported_colours_with_values({{"m", {{"a", std::string("1"), 0, {}}, {"b", text, 1, {}}}, false}});
    ASSERT_FALSE(r) << '"' << text << '"';
    EXPECT_NE(r.error().display().find("Entry 1 (label \"b\")"), std::string::npos) << r.error().display();
    EXPECT_NE(r.error().display().find("\"" + text + "\""), std::string::npos) << r.error().display();
  }
  // The values are widened to 64 bits before the shift and the additions, because in 32-bit int
  // these would overflow. The last two are each one step outside the range, at 2147483648 and
  // -2147483649.
  for (const std::int64_t ordering : {(std::int64_t{1} << 32) + 1, std::int64_t{INT32_MAX} + 1, std::int64_t{INT32_MIN} - 1}) {
    const auto r = imported_colours_with_texts({{"m", {{"a", std::nullopt, ordering, {}}}, true}});
    ASSERT_FALSE(r) << ordering;
    EXPECT_NE(r.error().display().find("Entry 0 (label \"a\")"), std::string::npos) << r.error().display();
    EXPECT_NE(r.error().display().find(std::to_string(ordering)), std::string::npos) << r.error().display();
  }
  // The ends of the range are kept.
  const auto ends = imported_colours_with_texts(
      {{"m", {{"lo", std::nullopt, INT32_MIN, {}}, {"hi", std::nullopt, INT32_MAX, {}}}, true}});
  ASSERT_TRUE(ends);
  EXPECT_EQ(std::get<1>((*ends)[0])[0].order, INT32_MIN);
  EXPECT_EQ(std::get<1>((*ends)[0])[1].order, INT32_MAX);
}

// ---- IFC writer set-up ---------------------------------------------------------------------

TEST(IfcWriterSetUp, TreeAndCollectorReplaceTheOldOnes) {
  kyr_writers::IfcWriter settings;
  settings.srs.name = "ETRS89";
  settings.archive_name = "kept";
  settings.assume_closed_tins = true;
  settings.diva_map = {{"old", {"x"}}};
  settings.collector_name = "old collector";
  const kyr_helper::NodeTree tree{{"root", {"a", "b"}}};

  auto done = complete_ifc_writer_settings(settings, tree, std::string("root"));
  EXPECT_EQ(done.diva_map, tree);
  EXPECT_EQ(done.collector_name, "root");
  EXPECT_EQ(done.srs.name, "ETRS89");
  EXPECT_EQ(done.archive_name, "kept");
  EXPECT_TRUE(done.assume_closed_tins);

  // An empty tree and an absent name count as values too: they clear what the first call set
  // instead of leaving it in place.
  auto cleared = complete_ifc_writer_settings(done, {}, std::nullopt);
  EXPECT_TRUE(cleared.diva_map.empty());
  EXPECT_FALSE(cleared.collector_name.has_value());

  // A fresh writer's transform leaves coordinates alone.
  const auto& t = kyr_writers::IfcWriter{}.local_transform;
  // t refers to a member of a temporary writer. Binding it to a const reference keeps that
  // temporary alive until the end of the test.
  EXPECT_EQ(t.scale(), (kyr_geometry::Vec3{1, 1, 1}));
  // The full 4 by 4 matrix is compared with the identity, so a stray translation or shear would be
  // found as well as a scale.
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(t.matrix()[i][j], i == j ? 1.0 : 0.0);
}

// ---- debug text forms ----------------------------------------------------------------------

TEST(DebugText, RecordsOfUploadTracingAndImports) {
  using kyr_helper::debug_text;
  // The kind is printed as a name around the id, in the style of an enum variant with a payload.
  EXPECT_EQ(debug_text(AttributeMappingTarget{AttributeMappingTarget::Kind::Class, 12}), "Class(12)");
  EXPECT_EQ(debug_text(AttributeMappingTarget{AttributeMappingTarget::Kind::Feature, 7}), "Feature(7)");
  // One entry without and one with the optional kind show how the options nest: the outer Some
  // wraps the list, and each element prints its own None or Some with a quoted text.
  const std::optional<std::vector<AttributeMapAbi>> mapping =
      std::vector<AttributeMapAbi>{{"name", 3, std::nullopt}, {"k", 4, std::string("well")}};
  EXPECT_EQ(debug_text(mapping),
            "Some([AttributeMapAbi { name: \"name\", id: 3, subfeature_kind: None }, "
            "AttributeMapAbi { name: \"k\", id: 4, subfeature_kind: Some(\"well\") }])");
  // Whole floating-point numbers keep a decimal, as in 1.0, while the integer ordering prints as
  // plain -2.
  EXPECT_EQ(debug_text(FileColormapEntry{"l", std::nullopt, -2, {1, 0, 0.5f}}),
            "FileColormapEntry { label: \"l\", value: None, ordering: -2, color: ColorNoAlpha { r: 1.0, "
            "g: 0.0, b: 0.5 } }");
  EXPECT_EQ(debug_text(FeatureAttributeAbi{1, "a", AttributeDataTypeAbi::Constrained, std::nullopt}),
            "FeatureAttributeAbi { id: 1, name: \"a\", dtype: Constrained, constrained_data: None }");
}

TEST(DebugText, UploadRequestWithNestedParsingOptions) {
  using kyr_helper::debug_text;
  SegySettingsAbi segy;
  segy.order_trace_by = SegyTraceOrder::TraceNo;
  segy.override_z_axis_domain = SegyTraceIdCode::DepthDomainSeismic;
  segy.override_trace_format = kyr_helper::SegySampleFormat::IbmFloat32;
  segy.inline_min_max = std::pair<std::int32_t, std::int32_t>{10, 20};
  const std::string segy_text = debug_text(segy);
  // The prefix is cut at 67 characters, in the middle of a field name, which is exactly the length
  // of the expected literal. Both have to change together.
  EXPECT_EQ(segy_text.substr(0, 67),
            "SegySettingsAbi { dimensionality: ThreeD, override_default_ztime_un");
  // The last fragment includes the closing brace, so it also pins that field as the final one of
  // the record.
  for (const char* part : {"order_trace_by: TraceNo", "override_trace_format: Some(IbmFloat32)",
                           "override_z_axis_domain: Some(DepthDomainSeismic)",
                           "inline_min_max: Some((10, 20))", "override_sample_interval: None }"})
    EXPECT_NE(segy_text.find(part), std::string::npos) << part;

  // These options are nested in the outer ones through the profile setting below. The two levels
  // use different gatings, Cutoff inside and ScaleWithMargin outside, so that finding both texts
  // proves that both levels were printed.
  FileParsingOptionsAbi inner;
  inner.model_name = "m";
  inner.geological_profile_gating = ProfileGating{profile_gating::Cutoff{}};
  FileParsingOptionsAbi options;
  options.read_offset_start = 4;
  options.crossparse_properties = {{PropertyDataTypeAbi::Float32, "amp"}};
  options.geological_profile_gating = ProfileGating{profile_gating::ScaleWithMargin{0.05}};
  options.geological_profile_subparser_settings = {
      ProfileParserSetting{"Horizon", "h.ts", FileFormat::GOCAD, inner, ProfileCoordinateSpace::Paper2d}};
  UploadRequestAbi request;
  // The path holds a single backslash. The debug text escapes it to two, which the literal below
  // has to write as four.
  request.file_path = "C:\\in";
  request.parsing_options = options;
  request.feature_type = FeatureTypeAbi::Tin;
  request.upload_srs = RequestSrsAbi{SrsDbIdAbi{7}, AxisMappingAbi::TraditionalGis};
  request.property_ids = {std::nullopt, 9};
  request.main_file_name = "a.sfs";
  const std::string text = debug_text(request);
  // Searching backwards from position 0 can match at the very start alone, so a result of 0 means
  // that the text begins with this prefix.
  EXPECT_EQ(text.rfind("UploadRequestAbi { file_path: \"C:\\\\in\", parsing_options: FileParsingOptionsAbi "
                       "{ read_offset_start: Some(4), read_offset_end: None, segy_settings: None, "
                       "crossparse_properties: [PropertyCrossParseRequestAbi { requested_type: Float32, "
                       "prop_name_in_file: \"amp\" }], ",
                       0),
            0u)
      << text;
  // The middle of the text is checked by fragments, so their order is not tested. The last one
  // carries the defaults of fields that were not set, an empty feature name and commit id -1, and
  // ends with the closing brace.
  for (const char* part :
       {"geological_profile_subparser_settings: [ProfileParserSetting { subfeature_kind: \"Horizon\", "
        "file_name: \"h.ts\", parser: GOCAD, parser_settings: FileParsingOptionsAbi { ",
        "model_name: Some(\"m\")", "geological_profile_gating: Some(Cutoff)",
        "geological_profile_gating: Some(ScaleWithMargin(0.05))", "coordinate_space: Paper2d }]",
        "feature_type: Tin", "upload_srs: RequestSrsAbi { variant: DbId(7), axis_mapping: "
        "Some(TraditionalGis) }", "property_ids: [None, Some(9)]",
        "main_file_name: \"a.sfs\", feature_name: \"\", commit_id: -1 }"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  // The other alternative of the SRS choice prints as Param around the full record, where the
  // upload request above showed DbId around a bare number.
  EXPECT_EQ(debug_text(RequestSrsVariantAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "4326"}}),
            "Param(RequestSrsParamAbi { param_type: Epsg, definition: \"4326\" })");
}

} // namespace
