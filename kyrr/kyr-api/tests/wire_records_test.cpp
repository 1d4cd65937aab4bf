// Translation of exported enumerations and records to and from the wire messages.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_common.pb.h"
#include "kyr_feature_class.pb.h"
#include "kyr_intersection.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"

namespace {

using namespace kyr3_api;

// Runs f and turns its outcome into text, so a test can compare a panic message with EXPECT_EQ. A
// call that returns normally yields "<no panic>", which makes the comparison fail with a readable
// value. Exceptions of other types are not caught here and reach the test framework.
std::string panic_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const kyr_helper::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

/// Each row pairs an exported variant with the generated wire constant of the same name; both
/// directions must agree with it, and every other number must come back as Unknown.
template <typename E, typename From, typename To>
void expect_rows(std::initializer_list<std::pair<E, int>> rows, From from, To to) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The variant is
  // streamed as an int because a scoped enum has no stream output of its own.
  for (auto [variant, wire] : rows) {
    EXPECT_EQ(to(variant), wire) << static_cast<int>(variant);
    EXPECT_EQ(from(wire), variant) << wire;
  }
}

TEST(EnumerationTranslation, RowsMatchTheWireEnumerations) {
  // The enum type has to be named because the nested braces give the compiler nothing to deduce it
  // from; the two converter types are deduced from the arguments.
  expect_rows<FeatureTypeAbi>(
      {{FeatureTypeAbi::PointSet, FeatureClassType_PointSet}, {FeatureTypeAbi::Tin, FeatureClassType_Tin},
       {FeatureTypeAbi::MultiLine, FeatureClassType_MultiLine},
       {FeatureTypeAbi::Tetrahedral, FeatureClassType_Tetrahedral},
       {FeatureTypeAbi::Voxet, FeatureClassType_Voxet},
       {FeatureTypeAbi::SubdividedGeometry, FeatureClassType_SubdividedGeometry},
       {FeatureTypeAbi::SGrid, FeatureClassType_SGrid}, {FeatureTypeAbi::Profile, FeatureClassType_Profile},
       {FeatureTypeAbi::ElevationGrid, FeatureClassType_ElevationGrid},
       {FeatureTypeAbi::Segy2D, FeatureClassType_Segy2d}, {FeatureTypeAbi::Segy3D, FeatureClassType_Segy3d}},
      feature_type_from_proto, feature_type_to_proto);
  expect_rows<FeatureClassTagAbi>(
      {{FeatureClassTagAbi::TexturedGeometry, FeatureClassTag_TexturedGeometry},
       {FeatureClassTagAbi::SHPCollection, FeatureClassTag_ShpCollection}},
      feature_class_tag_from_proto, feature_class_tag_to_proto);
  // The two sides use different names for several types, such as Float with Double, String with
  // Text and Color with ColorAttribute. Read the pairing from these rows rather than matching by
  // name.
  expect_rows<AttributeDataTypeAbi>(
      {{AttributeDataTypeAbi::Int, AttributeDataType_Integer},
       {AttributeDataTypeAbi::Float, AttributeDataType_Double},
       {AttributeDataTypeAbi::Bool, AttributeDataType_Boolean},
       {AttributeDataTypeAbi::String, AttributeDataType_Text},
       {AttributeDataTypeAbi::Color, AttributeDataType_ColorAttribute},
       {AttributeDataTypeAbi::Constrained, AttributeDataType_Constrained},
       {AttributeDataTypeAbi::TimeStamp, AttributeDataType_TimeStamp}},
      attribute_data_type_from_proto, attribute_data_type_to_proto);
  expect_rows<PropertyDataTypeAbi>(
      {{PropertyDataTypeAbi::Int, PropertyDataType_Int}, {PropertyDataTypeAbi::Float64, PropertyDataType_Float64},
       {PropertyDataTypeAbi::Bool, PropertyDataType_Bool}, {PropertyDataTypeAbi::String, PropertyDataType_String},
       {PropertyDataTypeAbi::Float32, PropertyDataType_Float32}, {PropertyDataTypeAbi::VecInt, PropertyDataType_VecInt},
       {PropertyDataTypeAbi::VecBool, PropertyDataType_VecBool},
       {PropertyDataTypeAbi::VecFloat64, PropertyDataType_VecFloat64},
       {PropertyDataTypeAbi::VecFloat32, PropertyDataType_VecFloat32},
       {PropertyDataTypeAbi::Timestamp, PropertyDataType_Timestamp}},
      property_data_type_from_proto, property_data_type_to_proto);
  expect_rows<FeaturePropertyKindAbi>(
      {{FeaturePropertyKindAbi::Vertex, FeaturePropertyKind_Vertex},
       {FeaturePropertyKindAbi::Primitive, FeaturePropertyKind_Primitive}},
      feature_property_kind_from_proto, feature_property_kind_to_proto);
  expect_rows<AdditionalConstrainedInfoAbi>(
      {{AdditionalConstrainedInfoAbi::NoInfo, AdditionalConstrainedInfo_NoInfo},
       {AdditionalConstrainedInfoAbi::ColorR, AdditionalConstrainedInfo_ColorR},
       {AdditionalConstrainedInfoAbi::ColorG, AdditionalConstrainedInfo_ColorG},
       {AdditionalConstrainedInfoAbi::ColorB, AdditionalConstrainedInfo_ColorB},
       {AdditionalConstrainedInfoAbi::ColorA, AdditionalConstrainedInfo_ColorA},
       {AdditionalConstrainedInfoAbi::ColorHex, AdditionalConstrainedInfo_ColorHex}},
      additional_constrained_info_from_proto, additional_constrained_info_to_proto);
  // None of these four constants may be 3, because the next test expects 3 to read as Unknown.
  expect_rows<AccessLevelAbi>(
      {{AccessLevelAbi::Blacklist, AccessLevel_Blacklist}, {AccessLevelAbi::Read, AccessLevel_Read},
       {AccessLevelAbi::Write, AccessLevel_Write}, {AccessLevelAbi::Admin, AccessLevel_Admin}},
      access_level_from_proto, access_level_to_proto);
  expect_rows<TargetTypeAbi>({{TargetTypeAbi::Element, TargetType_Element}, {TargetTypeAbi::Geometry, TargetType_Geometry}},
                             target_type_from_proto, target_type_to_proto);
  expect_rows<WebAccessLevelAbi>(
      {{WebAccessLevelAbi::Public, WebAccessLevel_Public}, {WebAccessLevelAbi::Partner, WebAccessLevel_Partner},
       {WebAccessLevelAbi::Private, WebAccessLevel_Private}},
      web_access_level_from_proto, web_access_level_to_proto);
  // These rows spell out the numbers instead of using generated constants, so they pin the
  // numbering itself: Float64 must be written as 1 and 1 must read as Float64. Renumbering either
  // direction breaks the row.
  expect_rows<DbPropertyDataTypeAbi>({{DbPropertyDataTypeAbi::Int, 0}, {DbPropertyDataTypeAbi::Float64, 1},
                                      {DbPropertyDataTypeAbi::Bool, 2}, {DbPropertyDataTypeAbi::String, 3},
                                      {DbPropertyDataTypeAbi::Float32, 4}},
                                     db_property_data_type_from_proto, db_property_data_type_to_proto);
  // Discrete is the first entries variant but 1 on the wire; unknown kinds read as continuous.
  expect_rows<ColorSchemeKind>({{ColorSchemeKind::Discrete, 1}, {ColorSchemeKind::Continuous, 0}},
                               color_scheme_kind_from_proto, color_scheme_kind_to_proto);
  // The fallback does not survive a round trip: 7 reads as Continuous, and Continuous is written
  // as 0.
  EXPECT_EQ(color_scheme_kind_from_proto(7), ColorSchemeKind::Continuous);
  EXPECT_EQ(color_scheme_kind_from_proto(-1), ColorSchemeKind::Continuous);
}

// Counts and inspects the trace events raised by the converters. The first seven calls get a
// number without a variant and each must log one event, in call order; the last call gets a valid
// number and must log nothing.
TEST(EnumerationTranslation, UnknownNumbersBecomeUnknownWithAWarning) {
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // The filter and the sink list are shared tracing state, so both are set before the first
  // conversion and undone after the last one. Left in place, they would carry over into later
  // tests of the same process.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  EXPECT_EQ(feature_type_from_proto(11), FeatureTypeAbi::Unknown);
  EXPECT_EQ(feature_type_from_proto(-1), FeatureTypeAbi::Unknown);
  EXPECT_EQ(access_level_from_proto(3), AccessLevelAbi::Unknown);
  EXPECT_EQ(property_data_type_from_proto(10), PropertyDataTypeAbi::Unknown);
  EXPECT_EQ(feature_class_tag_from_proto(4), FeatureClassTagAbi::Unknown);
  EXPECT_EQ(target_type_from_proto(2), TargetTypeAbi::Unknown);
  EXPECT_EQ(feature_lock_state_from_proto(3), FeatureLockStateAbi::Unknown);
  // Lock state 2 is a known number, the counterpart to 3 above, so it adds no eighth event.
  EXPECT_EQ(feature_lock_state_from_proto(2), FeatureLockStateAbi::State2);
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  // The local shared_ptr keeps the sink alive after its removal, so the captured events can still
  // be read.
  const auto events = sink->events();
  // ASSERT stops the test here on a wrong count, since the lines below index into the list. Index
  // 0 is feature type 11, 2 is the access level, 4 the class tag and 5 the target type.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0].message, "Unknown enum variant for FeatureTypeAbi value=11");
  EXPECT_EQ(events[0].target, "kyr3_api::feature_class_api::types");
  EXPECT_EQ(events[2].target, "kyr3_api::user_api");
  // The class tag converter has its own message wording, unlike the "Unknown enum variant for"
  // form of event 0.
  EXPECT_EQ(events[4].message, "Received unknown feature class tag value=4");
  EXPECT_EQ(events[5].target, "kyr3_api::diva_api::types");
}

TEST(SrsConversion, EpsgTexts) {
  struct Case {
    const char* text;
    const char* error; // empty: 4326 expected (or the number below)
    // Read for accepted texts only; rows with an error carry 0 as filler.
    std::uint32_t value;
  };
  // The table covers both sides of the 32-bit limit: 4294967295 is the largest accepted number and
  // 4294967296 the first that is too large. One leading plus and leading zeros are accepted,
  // spaces are not trimmed, and a lone sign counts as an invalid digit while an empty text has its
  // own message.
  const Case cases[] = {
      {"4326", "", 4326},
      {"+4326", "", 4326},
      {"0004326", "", 4326},
      {"4294967295", "", 4294967295u},
      {"4294967296", "number too large to fit in target type", 0},
      {"99999999999", "number too large to fit in target type", 0},
      {"", "cannot parse integer from empty string", 0},
      {"+", "invalid digit found in string", 0},
      {"-", "invalid digit found in string", 0},
      {"-4326", "invalid digit found in string", 0},
      {" 4326", "invalid digit found in string", 0},
      {"4326 ", "invalid digit found in string", 0},
      {"43a6", "invalid digit found in string", 0},
  };
  for (const auto& c : cases) {
    // The same text goes through the bare parser and the two conversions built around it, which
    // must agree on the number but report failures differently.
    auto code = parse_epsg_code(c.text);
    auto proto = srs_code_to_proto(SrsParamTypeAbi::Epsg, c.text);
    auto param = srs_param_to_proto(RequestSrsParamAbi{SrsParamTypeAbi::Epsg, c.text});
    // The view compares the characters; comparing the const char pointers would compare addresses.
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(code) << c.text;
      EXPECT_EQ(*code, c.value);
      ASSERT_TRUE(proto);
      EXPECT_EQ(proto->epsg().code(), c.value);
      ASSERT_TRUE(param);
      EXPECT_EQ(param->epsg().code(), c.value);
    } else {
      ASSERT_FALSE(code) << c.text;
      EXPECT_EQ(code.error().display(), c.error) << c.text;
      // srs_code_to_proto replaces the parser's message with one fixed text, while
      // srs_param_to_proto passes it on. For "43a6" the first reports the missing code number and
      // the second the invalid digit.
      EXPECT_EQ(proto.error().display(), "Passed EPSG code, but no code number");
      EXPECT_EQ(param.error().display(), c.error);
    }
  }
  // Zero is the EPSG variant with the code left out on the wire.
  auto zero = srs_code_to_proto(SrsParamTypeAbi::Epsg, "0");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->has_epsg());
  // A zero code takes no bytes inside the epsg message, so the presence of that message is what
  // tells a reader the kind.
  EXPECT_EQ(zero->epsg().ByteSizeLong(), 0u);
  // Other kinds travel unchanged, empty texts included.
  auto proj = srs_code_to_proto(SrsParamTypeAbi::Proj4, "");
  ASSERT_TRUE(proj);
  // An empty text still selects the proj4 case; it is not parsed or rejected as an empty EPSG text
  // is.
  EXPECT_TRUE(proj->has_proj4());
  EXPECT_EQ(srs_code_to_proto(SrsParamTypeAbi::Esri, "PROJCS")->esri().format(), "PROJCS");
}

TEST(SrsConversion, RequestsBothWays) {
  auto by_id = request_srs_to_proto(RequestSrsAbi{SrsDbIdAbi{-5}, AxisMappingAbi::AuthorityCompliant});
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->srs_id(), -5);
  EXPECT_EQ(static_cast<int>(by_id->axis_mapping()), 1);
  EXPECT_EQ(request_srs_from_proto(&*by_id),
            (RequestSrsAbi{SrsDbIdAbi{-5}, AxisMappingAbi::AuthorityCompliant}));

  auto wkt = request_srs_to_proto(RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Wkt, "GEOGCS"}, std::nullopt});
  ASSERT_TRUE(wkt);
  // A missing axis mapping stays absent on the wire instead of being written as a default, which
  // is why reading it back gives nullopt.
  EXPECT_FALSE(wkt->has_axis_mapping());
  EXPECT_EQ(request_srs_from_proto(&*wkt),
            (RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Wkt, "GEOGCS"}, std::nullopt}));

  auto bad = request_srs_to_proto(RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "x"}, {}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid digit found in string");

  RequestSrs odd;
  odd.mutable_params()->mutable_epsg()->set_code(31467);
  // The message is filled directly because this number has no exported variant to convert from.
  // Reading it yields TraditionalGis, neither an error nor an empty mapping.
  odd.set_axis_mapping(static_cast<AxisMapping>(7));
  auto back = request_srs_from_proto(&odd);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->axis_mapping, AxisMappingAbi::TraditionalGis);
  // The wire holds the code as a number, so the definition is rebuilt as plain decimal text. A
  // text such as "+4326" would therefore come back as "4326".
  EXPECT_EQ(std::get<RequestSrsParamAbi>(back->variant).definition, "31467");
  // A null pointer means that no reference system was given and yields no value, whereas a message
  // that exists but has neither an id nor parameters panics, as checked below.
  EXPECT_FALSE(request_srs_from_proto(nullptr));

  RequestSrs empty;
  EXPECT_EQ(panic_of([&] { (void)request_srs_from_proto(&empty); }), "This field is always set");
  EXPECT_EQ(panic_of([] { (void)srs_params_from_proto(SrsParams{}); }), "We should not have a None here.");
}

TEST(WireRecords, AliasesCommitsFieldValuesAndBoreholes) {
  ListAliasesResponse reply;
  // The levels are deliberately out of order, giving ids 10, 12 and 11. Finding id 12 at index 1
  // shows that the list keeps the wire order.
  for (int level : {0, 2, 1}) {
    auto* a = reply.add_aliases();
    a->set_id(level + 10);
    a->set_alias("alias" + std::to_string(level));
    a->set_web_access_level(static_cast<WebAccessLevel>(level));
    a->set_is_constrained(level == 2);
  }
  auto aliases = attribute_aliases_list_from_proto(reply.aliases());
  ASSERT_EQ(aliases.size(), 3u);
  EXPECT_EQ(aliases[1], (AttributeAliasAbi{12, "alias2", WebAccessLevelAbi::Private, true}));
  // One bad level makes the conversion of the whole list panic instead of yielding Unknown for
  // that entry.
  reply.mutable_aliases(2)->set_web_access_level(static_cast<WebAccessLevel>(5));
  EXPECT_EQ(panic_of([&] { (void)attribute_aliases_list_from_proto(reply.aliases()); }), "Bad value");

  CommitDesc commit;
  commit.set_id(3);
  commit.set_commit_message("first");
  // These seconds are 2024-05-01 12:00:00 UTC, and the 500,000,000 nanoseconds become ".500". The
  // resulting text carries no zone suffix.
  commit.mutable_created_at()->set_seconds(1'714'564'800);
  commit.mutable_created_at()->set_nanos(500'000'000);
  EXPECT_EQ(commit_desc_from_proto(commit),
            (CommitAbi{3, "first", "2024-05-01T12:00:00.500", std::nullopt}));
  commit.set_user_id(-2);
  EXPECT_EQ(commit_desc_from_proto(commit).user_id, -2);

  ConstraintFieldValue field;
  field.set_field_id(8);
  auto unset = constraint_field_value_from_proto(field);
  ASSERT_TRUE(unset);
  // A field without a value still converts successfully; the absence shows in is_set.
  EXPECT_FALSE(unset->value.is_set());
  field.mutable_value()->set_int_value(5);
  auto set = constraint_field_value_from_proto(field);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->value, kyr_geometry::ObjectAttributeValue::integer(5));

  Borehole bh;
  bh.mutable_no_result();
  EXPECT_EQ(borehole_result_from_proto(&bh), BoreholeResultAbi{BoreholeEmpty{}});
  // Selecting another result case replaces the previous one, so the same message can serve for the
  // empty, point and segment checks. The y left out below reads as 0.
  auto* p = bh.mutable_multi_point()->add_value();
  p->set_x(1);
  p->set_z(3);
  EXPECT_EQ(borehole_result_from_proto(&bh), (BoreholeResultAbi{std::vector<kyr3_api::Point>{{1, 0, 3}}}));
  auto* s = bh.mutable_segments()->add_value();
  s->mutable_origin()->set_x(1);
  EXPECT_EQ(panic_of([&] { (void)borehole_result_from_proto(&bh); }), "Field `destination` is Some");
  s->mutable_destination()->set_y(2);
  EXPECT_EQ(borehole_result_from_proto(&bh),
            (BoreholeResultAbi{std::vector<kyr3_api::Segment3>{{{1, 0, 0}, {0, 2, 0}}}}));
  // Clearing removes the origin altogether. A missing coordinate reads as 0, but a missing end
  // point panics.
  s->clear_origin();
  EXPECT_EQ(panic_of([&] { (void)borehole_result_from_proto(&bh); }), "Field `origin` is Some");
  // Unlike request_srs_from_proto, this conversion does not accept a null pointer as an absent
  // value.
  EXPECT_EQ(panic_of([] { (void)borehole_result_from_proto(nullptr); }), "Field `result` is Some.");
}

TEST(WireRecords, StoredAreaLimiters) {
  AreaLimiter limiter;
  auto* polygon = limiter.mutable_polygon();
  auto* ring = polygon->add_polygons();
  auto* q = ring->add_points();
  q->set_x(1);
  q->set_y(2);
  limiter.set_load_mode(1);
  limiter.set_load_threshold(7);
  limiter.set_safe_area_width(3.0);
  auto a = area_limiter_from_proto(limiter);
  ASSERT_TRUE(a);
  const auto& p = std::get<PolygonAbi>(a->selection);
  // The polygon was given no source, which reads as the geometry id -1.
  EXPECT_EQ(p.source, PolygonSourceAbi{GeometryDbIdAbi{-1}});
  EXPECT_FALSE(p.z_min || p.z_max);
  EXPECT_EQ(p.rings, (std::vector<std::vector<kyr3_api::Point>>{{{1, 2, 0}}}));
  // The load mode numbers are crossed: 1 on the wire reads as Mode0, and 0 reads as Mode1 further
  // down.
  EXPECT_EQ(a->load_mode, LoadModeAbi::Mode0);
  EXPECT_EQ(a->load_threshold, LoadThresholdAbi::Threshold1);
  EXPECT_EQ(a->safe_area_width, 3.0);
  EXPECT_FALSE(a->requested_selection_srs);

  // Once the limitation exists, both bounds are filled: z_max is 5 and the unset z_min reads as 0.
  // Without it, both stay empty, as checked above.
  polygon->mutable_limitation()->set_z_max(5);
  limiter.set_load_mode(0);
  limiter.mutable_selection_srs()->set_srs_id(4326);
  a = area_limiter_from_proto(limiter);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::get<PolygonAbi>(a->selection).z_min, 0.0);
  EXPECT_EQ(std::get<PolygonAbi>(a->selection).z_max, 5.0);
  EXPECT_EQ(a->load_mode, LoadModeAbi::Mode1);
  EXPECT_EQ(a->requested_selection_srs, (RequestSrsAbi{SrsDbIdAbi{4326}, std::nullopt}));

  // The selection is mandatory, so a limiter without one panics rather than returning an error.
  EXPECT_EQ(panic_of([] { (void)area_limiter_from_proto(AreaLimiter{}); }), "Field `selection` should be set.");
}

} // namespace
