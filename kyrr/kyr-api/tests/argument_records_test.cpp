// Byte layouts of the argument records, their decoding limits, and the conversions around them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kyr3_api/attribute_codec.hpp"
#include "kyr3_api/enums.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/frame.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_helper/error.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr3_api;
namespace codec = kyr_helper::codec;
using codec::DecodeError;
using codec::encode_to_vector;
using kyr_api_testing::Bytes;
using kyr_api_testing::u64le;
using kyr_api_testing::u32le;
using kyr_api_testing::f64le;
using kyr_api_testing::text;
using kyr_api_testing::cat;


template <typename T>
T decoded(const Bytes& b) {
  auto r = codec::decode<T>(b);
  EXPECT_TRUE(r.has_value()) << (r ? "" : codec::error_message(r.error()));
  return r ? std::move(*r) : T{};
}
template <typename T>
DecodeError failure(const Bytes& b) {
  auto r = codec::decode<T>(b);
  EXPECT_FALSE(r.has_value());
  return r ? DecodeError{} : r.error();
}
/// Decodes and encodes again: records without equality compare by their bytes.
template <typename T>
void expect_round_trip(const Bytes& b) {
  auto r = codec::decode<T>(b);
  ASSERT_TRUE(r.has_value()) << codec::error_message(r.error());
  EXPECT_EQ(encode_to_vector(*r), b);
}

std::string panic_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const kyr_helper::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

// ---- SRS, section, parse and hull requests -------------------------------------------------

TEST(ArgumentRecordBytes, SrsRequests) {
  const Bytes by_id = cat({u32le(0), u32le(4326), Bytes{0}});
  EXPECT_EQ(by_id.size(), 9u);
  EXPECT_EQ(encode_to_vector(RequestSrsAbi{SrsDbIdAbi{4326}, std::nullopt}), by_id);
  EXPECT_EQ(decoded<RequestSrsAbi>(by_id), (RequestSrsAbi{SrsDbIdAbi{4326}, std::nullopt}));

  const RequestSrsAbi epsg{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "25832"},
                           AxisMappingAbi::AuthorityCompliant};
  const Bytes epsg_bytes = cat({u32le(1), u32le(3), text("25832"), Bytes{1}, u32le(1)});
  EXPECT_EQ(encode_to_vector(epsg), epsg_bytes);
  EXPECT_EQ(decoded<RequestSrsAbi>(epsg_bytes), epsg);
  EXPECT_EQ(failure<RequestSrsAbi>(cat({u32le(0), u32le(1), Bytes{1}, u32le(2)})),
            DecodeError::invalid_variant(2, 2));
}

TEST(ArgumentRecordBytes, SectionBoreholeAndPolygon) {
  CrossSectionParametersAbi cs;
  cs.max_height = 100.0;
  const Bytes cs_bytes = cat({Bytes{0, 1}, f64le(100.0), Bytes{0}});
  EXPECT_EQ(cs_bytes.size(), 11u);
  EXPECT_EQ(encode_to_vector(cs), cs_bytes);
  EXPECT_EQ(decoded<CrossSectionParametersAbi>(cs_bytes), cs);

  SingleBoreholeParamsAbi bh{std::nullopt, Ray3{{1, 2, 3}, {0, 0, -1}}};
  Bytes bh_bytes = encode_to_vector(bh);
  ASSERT_EQ(bh_bytes.size(), 49u);
  EXPECT_EQ(bh_bytes[0], 0);
  EXPECT_EQ(Bytes(bh_bytes.begin() + 1, bh_bytes.end()), encode_to_vector(bh.ray));
  bh.max_bore_length = 5.0;
  EXPECT_EQ(encode_to_vector(bh).size(), 57u);

  const Bytes polygon = cat({u32le(0), u64le(7), Bytes{0, 0}, u64le(0)});
  EXPECT_EQ(polygon.size(), 22u);
  EXPECT_EQ(encode_to_vector(PolygonAbi{GeometryDbIdAbi{7}, {}, {}, {}}), polygon);

  const Bytes bad_format = cat({text("a.ts"), text("/d"), u32le(34)});
  EXPECT_EQ(failure<FileParamsAbi>(bad_format), DecodeError::invalid_variant(34, 34));

  // A parse request with a file source and IFC settings.
  ParseRequestAbi parse;
  parse.object.source = FileParamsAbi{"m.ifc", "/in", FileFormat::IFC};
  parse.object.rings = {{Point{1, 2, 3}, Point{4, 5, 6}}};
  parse.ifc_settings = IfcPeuckerParams{0.1, 0.2, 0.3, 0.4, 9.0};
  const Bytes parse_bytes = encode_to_vector(parse);
  EXPECT_EQ(parse_bytes.size(), 4 + text("m.ifc").size() + text("/in").size() + 4 + 2 + 8 + 8 + 48 + 1 + 41);
  expect_round_trip<ParseRequestAbi>(parse_bytes);

  UploadHullGeometryRequestAbi hull{"/in", FileFormat::GOCAD, -3, "hull.ts"};
  EXPECT_EQ(encode_to_vector(hull), cat({text("/in"), u32le(2), u64le(static_cast<std::uint64_t>(-3)), text("hull.ts")}));
}

// ---- colour entries ------------------------------------------------------------------------

TEST(ArgumentRecordBytes, ColourEntries) {
  const Bytes seg = cat({f64le(10.0), Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(encode_to_vector(ColorSchemeSegment{10.0, {1, 0, 0}}), seg);
  EXPECT_EQ(decoded<ColorSchemeSegment>(seg), (ColorSchemeSegment{10.0, {1, 0, 0}}));
  EXPECT_EQ(encode_to_vector(ColorSchemeQuantum{}).size(), 20u);

  const NewColormapQuantum q{"A", "1", {0, 0, 1}, 2};
  const Bytes q_bytes = cat({text("A"), text("1"), Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F},
                             u64le(2)});
  EXPECT_EQ(encode_to_vector(q), q_bytes);
  EXPECT_EQ(decoded<NewColormapQuantum>(q_bytes), q);
  EXPECT_EQ(encode_to_vector(NewColormapSegment{"ab", 1.0, {}}).size(), 28u + 2);
  EXPECT_EQ(encode_to_vector(NewDynamicColorValueInterval{"ab", {}, 1.0}).size(), 32u + 2);

  EXPECT_EQ(encode_to_vector(ColorColumn{ColorHexColumn{"hex"}}), cat({u32le(1), text("hex")}));
  // Rgba needs four texts.
  EXPECT_EQ(failure<ConstraintColorColumns>(cat({u32le(0), text("r"), text("g"), text("b")})),
            DecodeError::ended_early(8));

  ConstraintDynamicColorScaleInfo dyn;
  dyn.constraint_table_name = "t";
  dyn.color_column = ColorHexColumn{"h"};
  const Bytes dyn_bytes = encode_to_vector(dyn);
  EXPECT_EQ(dyn_bytes[text("t").size()], 0); // absent schema: one tag byte
  EXPECT_EQ(decoded<ConstraintDynamicColorScaleInfo>(dyn_bytes), dyn);

  Bytes constrained = encode_to_vector(CompleteConstraintColormapInfo{});
  std::memcpy(constrained.data() + constrained.size() - 4, u32le(2).data(), 4);
  EXPECT_EQ(failure<CompleteConstraintColormapInfo>(constrained), DecodeError::invalid_variant(2, 2));

  // Colour scheme entries: 0 discrete quanta, 1 continuous segments.
  EXPECT_EQ(decoded<ColorSchemeEntriesAbi>(cat({u32le(1), u64le(0)})).index(), 1u);
  EXPECT_EQ(failure<ColorSchemeEntriesAbi>(cat({u32le(2), u64le(0)})), DecodeError::invalid_variant(2, 2));
}

// ---- attribute values and keys -------------------------------------------------------------

TEST(ArgumentRecordBytes, AttributeValuesAndKeys) {
  using kyr_geometry::ObjectAttributeKey;
  using kyr_geometry::ObjectAttributeValue;
  using kyr_geometry::SegyAttributeKey;
  EXPECT_EQ(encode_to_vector(ObjectAttributeValue::not_set()), u32le(0));
  EXPECT_EQ(encode_to_vector(FeatureAttributeInAbi{5, ObjectAttributeValue::boolean(true)}),
            cat({u64le(5), u32le(4), Bytes{1}}));

  // -1 ms is the last millisecond of 1969.
  auto before = decoded<ObjectAttributeValue>(cat({u32le(6), u64le(static_cast<std::uint64_t>(-1))}));
  const auto* t = std::get_if<kyr_helper::DateTime>(&before.value);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kyr_helper::format_rfc3339(*t), "1969-12-31T23:59:59.999Z");
  // Sub-millisecond parts are dropped when writing.
  auto almost_zero = kyr_helper::DateTime::from_parts(0, 900'000);
  ASSERT_TRUE(almost_zero);
  EXPECT_EQ(encode_to_vector(ObjectAttributeValue::timestamp(*almost_zero)), cat({u32le(6), u64le(0)}));
  // Milliseconds outside the representable dates fail with the timestamp text.
  auto far = failure<ObjectAttributeValue>(cat({u32le(6), u64le(0x7FFF'FFFF'FFFF'FFFFull)}));
  EXPECT_EQ(far.kind, DecodeError::Kind::InvalidTimestamp);
  EXPECT_NE(codec::error_message(far).find("Valid timestamp"), std::string::npos);
  // A colour needs four floats: twelve bytes leave four missing.
  EXPECT_EQ(failure<ObjectAttributeValue>(cat({u32le(5), Bytes(12, 0)})), DecodeError::ended_early(4));
  EXPECT_EQ(failure<ObjectAttributeValue>(cat({u32le(4), Bytes{2}})), DecodeError::invalid_bool(2));

  EXPECT_EQ(encode_to_vector(ObjectAttributeKey::custom("")), cat({u32le(8), u64le(0)}));
  EXPECT_EQ(encode_to_vector(ObjectAttributeKey::segy(SegyAttributeKey::extra_text_header(2))),
            cat({u32le(7), u32le(6), Bytes{2, 0}}));
  EXPECT_EQ(encode_to_vector(ObjectAttributeKey::segy(SegyAttributeKey::of(SegyAttributeKey::Tag::TextHeader))),
            cat({u32le(7), u32le(2)}));
  EXPECT_EQ(decoded<ObjectAttributeKey>(cat({u32le(7), u32le(6), Bytes{2, 0}})),
            ObjectAttributeKey::segy(SegyAttributeKey::extra_text_header(2)));
  EXPECT_EQ(failure<ObjectAttributeKey>(cat({u32le(7), u32le(7)})), DecodeError::invalid_variant(7, 7));
}

// ---- data tables, model management, feature class definitions ------------------------------

TEST(ArgumentRecordBytes, TableElementAndDefinitionRecords) {
  EXPECT_EQ(encode_to_vector(NewElementAbi{"A", 7}), cat({u64le(1), Bytes{0x41}, u32le(7)}));
  EXPECT_EQ(encode_to_vector(FeaturePropertyIdentifierAbi{FeatureItemIdAbi{42}}),
            cat({u32le(0), u64le(42)}));
  const FeatureAttributeIdentifierAbi named{AttributeNameAndId{"depth", 9, std::nullopt}};
  const Bytes named_bytes = encode_to_vector(named);
  EXPECT_EQ(named_bytes, cat({u32le(1), text("depth"), u64le(9), Bytes{0}}));
  EXPECT_EQ(decoded<FeatureAttributeIdentifierAbi>(named_bytes), named);

  OgcFilterArguments ogc;
  ogc.node_link_id = 3;
  const Bytes ogc_bytes = encode_to_vector(ogc);
  EXPECT_EQ(ogc_bytes, cat({u64le(3), Bytes{0, 0, 0}, u64le(0), Bytes{0}}));
  EXPECT_EQ(ogc_bytes.size(), 20u);
  ogc.bbox = std::pair{BoundingBox{{1, 2, 3}, {}, {}, {}}, RequestSrsAbi{SrsDbIdAbi{4326}, {}}};
  ogc.element_types = {TargetTypeAbi::Geometry, TargetTypeAbi::Unknown};
  const Bytes with_box = encode_to_vector(ogc);
  EXPECT_EQ(with_box.size(), 20u + 8 + 96 + 9);
  EXPECT_EQ(decoded<OgcFilterArguments>(with_box), ogc);

  Bytes sub = encode_to_vector(SubFeatureDefinitionAbi{"Horizon", FeatureTypeAbi::Unknown, true, false, true});
  EXPECT_EQ(decoded<SubFeatureDefinitionAbi>(sub).feature_type, FeatureTypeAbi::Unknown);
  std::memcpy(sub.data() + text("Horizon").size(), u32le(12).data(), 4);
  EXPECT_EQ(failure<SubFeatureDefinitionAbi>(sub), DecodeError::invalid_variant(12, 12));

  EXPECT_EQ(encode_to_vector(SubFeatureInInformation{}), Bytes(17, 0));
  AttachedImageMetadata image{std::nullopt, ImageCoordinates{1, -2}, 2.5, "core.png"};
  const Bytes image_bytes = encode_to_vector(image);
  EXPECT_EQ(image_bytes, cat({Bytes{0, 1}, u32le(1), u32le(static_cast<std::uint32_t>(-2)), f64le(2.5), text("core.png")}));
  EXPECT_EQ(decoded<AttachedImageMetadata>(image_bytes), image);

  // A list of two cells whose second column type is out of range fails as a whole.
  const Bytes cells = cat({u64le(2), text("a"), u32le(0), u32le(1), u64le(5), text("b"), u32le(6),
                           u32le(5)});
  EXPECT_EQ(failure<std::vector<DataTableColumnValueAbi>>(cells), DecodeError::invalid_variant(6, 6));
  const DataTableColumnValueAbi cell{{"c", DbPropertyDataTypeAbi::Float32}, 1.5f};
  EXPECT_EQ(decoded<DataTableColumnValueAbi>(encode_to_vector(cell)), cell);

  NewConstrainedAttributeDataAbi constrained{{"colours", "public", 2, "id", AttributeDataTypeAbi::Int},
                                             {{"r", AdditionalConstrainedInfoAbi::ColorR}}};
  EXPECT_EQ(decoded<NewConstrainedAttributeDataAbi>(encode_to_vector(constrained)), constrained);
}

TEST(ArgumentRecordBytes, CommitsAliasesAndConstrainedValues) {
  const CommitAbi commit{12, "msg", "2024-05-01T12:00:00", 7};
  EXPECT_EQ(encode_to_vector(commit), cat({u64le(12), text("msg"), text("2024-05-01T12:00:00"), Bytes{1}, u32le(7)}));
  EXPECT_EQ(encode_to_vector(AttributeAliasAbi{4, "x", WebAccessLevelAbi::Private, true}),
            cat({u64le(4), text("x"), u32le(2), Bytes{1}}));
  EXPECT_EQ(encode_to_vector(ConstrainedKey{std::string("k")}), cat({u32le(2), text("k")}));
  EXPECT_EQ(encode_to_vector(ConstrainedKey{true}), cat({u32le(3), Bytes{1}}));
  EXPECT_EQ(encode_to_vector(ConstrainedKey{ConstrainedKeyNotSet{}}), u32le(4));
  const ConstrainedValueEntry entry{std::int64_t{5}, {{1, kyr_geometry::ObjectAttributeValue::integer(3)}}};
  EXPECT_EQ(encode_to_vector(entry), cat({u32le(0), u64le(5), u64le(1), u64le(1), u32le(1), u64le(3)}));

  auto mode = decode_constrained_value_map_mode(cat({u32le(1), Bytes{9}}).data(), 5);
  ASSERT_TRUE(mode);
  EXPECT_EQ(*mode, ConstrainedValueMapMode::Mode1);
  EXPECT_EQ(decode_constrained_value_map_mode(u32le(2).data(), 4).error(), DecodeError::invalid_variant(2, 2));
  EXPECT_EQ(decode_constrained_value_map_mode(Bytes{1}.data(), 1).error(), DecodeError::ended_early(3));
  EXPECT_EQ(decode_constrained_value_map_mode(nullptr, 4).error(), DecodeError::ended_early(4));
}

// ---- file parsing options and SEG-Y settings -----------------------------------------------

TEST(ArgumentRecordBytes, ParsingOptionsAllAbsentIs39ZeroBytes) {
  const Bytes zeros(39, 0);
  EXPECT_EQ(encode_to_vector(FileParsingOptionsAbi{}), zeros);
  auto o = decoded<FileParsingOptionsAbi>(zeros);
  EXPECT_FALSE(o.segy_settings || o.model_name || o.up_axis || o.geological_profile_gating);
  EXPECT_TRUE(o.geological_profile_subparser_settings.empty());
}

FileParsingOptionsAbi nested_options(int depth) {
  FileParsingOptionsAbi o;
  o.model_name = "level " + std::to_string(depth);
  if (depth > 0)
    o.geological_profile_subparser_settings.push_back(
        ProfileParserSetting{"Position Line", "line.shp", FileFormat::SHP, nested_options(depth - 1),
                             ProfileCoordinateSpace::RealWorld3d});
  return o;
}

TEST(ArgumentRecordBytes, ParsingOptionsNestAndCopyDeeply) {
  FileParsingOptionsAbi o = nested_options(3);
  o.geological_profile_gating = ProfileGating{profile_gating::CutoffWithMargin{0.25}};
  o.up_axis = UpAxis::Y;
  o.coordinate_orientation = CoordinateOrientation::LeftHanded;
  o.crossparse_properties = {{PropertyDataTypeAbi::VecBool, "flags"}};
  o.segy_settings = SegySettingsAbi{};
  expect_round_trip<FileParsingOptionsAbi>(encode_to_vector(o));

  FileParsingOptionsAbi copy = copy_parsing_options(o);
  auto* deepest = &copy;
  while (!deepest->geological_profile_subparser_settings.empty())
    deepest = &deepest->geological_profile_subparser_settings[0].parser_settings;
  deepest->model_name = "changed";
  const auto* source = &o;
  while (!source->geological_profile_subparser_settings.empty())
    source = &source->geological_profile_subparser_settings[0].parser_settings;
  EXPECT_EQ(source->model_name, "level 0");
  EXPECT_NE(encode_to_vector(copy), encode_to_vector(o));

  // Gating index 4 fails.
  Bytes gating = encode_to_vector(FileParsingOptionsAbi{});
  // Field 15 (gating) tag sits after 3 tags, a count, 6 tags, 2 counts and 2 tags.
  const std::size_t at = 3 + 8 + 6 + 16 + 2;
  gating[at] = 1;
  const Bytes idx4 = u32le(4);
  gating.insert(gating.begin() + static_cast<std::ptrdiff_t>(at) + 1, idx4.begin(), idx4.end());
  EXPECT_EQ(failure<FileParsingOptionsAbi>(gating), DecodeError::invalid_variant(4, 4));
}

TEST(ArgumentRecordBytes, RecursiveRecordsStopAtTheNestingCap) {
  // Options nested far beyond the cap, written by hand: each level holds fields 1 to 11 of an
  // empty record and then one sub-parser setting whose options are the next level.
  const Bytes level = cat({Bytes(3, 0), u64le(0), Bytes(6, 0), u64le(0), u64le(1), text("k"),
                           text("f"), u32le(0)});
  Bytes b;
  for (int i = 0; i < 1000; ++i) b.insert(b.end(), level.begin(), level.end());
  auto deep = codec::decode<FileParsingOptionsAbi>(b);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().kind, DecodeError::Kind::NestedTooDeep);

  // A few levels decode.
  expect_round_trip<FileParsingOptionsAbi>(encode_to_vector(nested_options(20)));

  // Composite-profile writer options nested inside themselves stop the same way.
  Bytes writer;
  for (int i = 0; i < 1000; ++i) writer.insert(writer.end(), {27, 0, 0, 0});
  auto nested = codec::decode<DownloadRequestAbi>(cat({encode_to_vector(DownloadParamsAbi{}), writer}));
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().kind, DecodeError::Kind::NestedTooDeep);
}

TEST(ArgumentRecordBytes, FileFormatArguments) {
  EXPECT_EQ(decode_file_format_argument(Bytes{2, 0, 0}.data(), 3).error(), DecodeError::ended_early(1));
  auto f = decode_file_format_argument(cat({u32le(16), u32le(99)}).data(), 8);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, FileFormat::KYRWEBPOP);
  auto bad = decode_file_format_argument(u32le(34).data(), 4);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(codec::error_message(bad.error()).ends_with("variant index 0 <= i < 34"));
  Bytes out;
  codec::Writer w(out);
  file_format_encode(w, FileFormat::VTK);
  EXPECT_EQ(out, u32le(33));
}

SegySettingsAbi segy_defaults() { return SegySettingsAbi{}; }

TEST(SegySettingsConversion, DefaultsAndOrder) {
  auto s = segy_settings_from_abi(segy_defaults());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->inline_no_bidx, 188u);
  EXPECT_EQ(s->crossline_no_bidx, 192u);
  EXPECT_EQ(s->x_ensemble_bidx, 180u);
  EXPECT_EQ(s->y_ensemble_bidx, 184u);
  EXPECT_EQ(s->step_by, 1u);
  EXPECT_EQ(s->order_trace_by, pemo_segy_in::OrderTraceBy::Default);

  SegySettingsAbi a;
  a.override_dim_x = 100;
  a.crossline_min_max = std::pair{10, 20};
  a.override_trace_format = kyr_helper::SegySampleFormat::UInt24;
  a.override_z_axis_domain = SegyTraceIdCode::DepthDomainSeismic;
  a.order_trace_by = SegyTraceOrder::TraceNoInEnsemble;
  s = segy_settings_from_abi(a);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->crossline_min_max, (std::pair{0, 99}));
  EXPECT_EQ(static_cast<int>(*s->override_trace_format), 15);
  EXPECT_EQ(static_cast<int>(*s->override_trace_id_code), 25);
  EXPECT_EQ(s->order_trace_by, pemo_segy_in::OrderTraceBy::TraceNoInEnsemble);
}

TEST(SegySettingsConversion, Checks) {
  struct Case {
    const char* name;
    std::function<void(SegySettingsAbi&)> set;
    const char* refusal; // empty: accepted
  };
  const Case cases[] = {
      {"scaling low", [](auto& a) { a.override_coordinate_scaling = -32768.9; }, ""},
      {"scaling high", [](auto& a) { a.override_coordinate_scaling = 32767.9; }, ""},
      {"scaling -32769", [](auto& a) { a.override_coordinate_scaling = -32769.0; }, "-32769 is outside of the scaling range."},
      {"scaling 32768", [](auto& a) { a.override_coordinate_scaling = 32768.0; }, "32768 is outside of the scaling range."},
      {"format Int16", [](auto& a) { a.override_coordinate_format = kyr_helper::SegySampleFormat::Int16; }, "Coordinate format must be 4-byte. Int16 is not"},
      {"format FixPoint32", [](auto& a) { a.override_coordinate_format = kyr_helper::SegySampleFormat::FixPoint32; }, "FixPoint32 is not"},
      {"format Float32", [](auto& a) { a.override_coordinate_format = kyr_helper::SegySampleFormat::Float32; }, ""},
      {"format UInt32", [](auto& a) { a.override_coordinate_format = kyr_helper::SegySampleFormat::UInt32; }, ""},
      {"dim x 0", [](auto& a) { a.override_dim_x = 0; }, "Custom x-dimension passed to `SegySettings` must be positive."},
      {"dim y 0", [](auto& a) { a.override_dim_y = 0; }, "Custom y-dimension"},
      {"dim z 0", [](auto& a) { a.override_dim_z = 0; }, "Custom z-dimension"},
      {"dim x 1", [](auto& a) { a.override_dim_x = 1; }, ""},
      {"dim x -1", [](auto& a) { a.override_dim_x = -1; }, "Custom x-dimension passed to `SegySettings` must be positive."},
      {"dim z -1", [](auto& a) { a.override_dim_z = -1; }, "Custom z-dimension"},
      {"inline 236", [](auto& a) { a.inline_no_bidx = 236; }, ""},
      {"inline 237", [](auto& a) { a.inline_no_bidx = 237; }, "Maximum permitted index value for trace header"},
      {"ensemble y 300", [](auto& a) { a.y_ensemble_bidx = 300; }, "Maximum permitted index value for trace header"},
      {"scaling before index", [](auto& a) { a.inline_no_bidx = 300; a.override_coordinate_scaling = 1e9; }, "is outside of the scaling range."},
  };
  for (const auto& c : cases) {
    SegySettingsAbi a;
    c.set(a);
    auto s = segy_settings_from_abi(a);
    if (std::string_view(c.refusal).empty()) {
      EXPECT_TRUE(s) << c.name;
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_NE(s.error().display().find(c.refusal), std::string::npos) << c.name << ": " << s.error().display();
    }
  }
  SegySettingsAbi a;
  a.override_coordinate_scaling = -32768.9;
  EXPECT_EQ(segy_settings_from_abi(a)->override_coordinate_scaling, -32768);
  a.override_coordinate_scaling = 100.7;
  EXPECT_EQ(segy_settings_from_abi(a)->override_coordinate_scaling, 100);
}

TEST(SegySettingsConversion, ReaderSetUp) {
  FileParsingOptionsAbi options;
  auto plain = extended_segy_settings_from_options(options, SegyZAxisType::Temporal);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->z_axis_type, SegyZAxisType::Any);
  EXPECT_EQ(plain->dimensionality, SegyDimensionality::ThreeD);
  EXPECT_FALSE(plain->navigation_line);

  SegySettingsAbi s;
  s.dimensionality = SegyDimensionality::TwoD;
  s.override_default_ztime_unit = 0.001;
  s.navigation_file = "nav.shp";
  options.segy_settings = s;
  auto set = extended_segy_settings_from_options(options, SegyZAxisType::Temporal);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->z_axis_type, SegyZAxisType::Temporal);
  EXPECT_EQ(set->dimensionality, SegyDimensionality::TwoD);
  EXPECT_EQ(set->custom_depth_unit.temporal_divisor, 0.001);
  EXPECT_EQ(set->navigation_line, (SegyNavigationLine{std::string("nav.shp")}));

  // A sample step of 0 is refused by the settings, before any reader is built.
  s.step_by = 0;
  options.segy_settings = s;
  auto zero = extended_segy_settings_from_options(options, SegyZAxisType::Temporal);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().display(), "Error in settings: Sample step must be at least 1.");

  // Trace identification codes are the index minus one.
  EXPECT_EQ(segy_trace_id_code_value(SegyTraceIdCode::Other), -1);
  EXPECT_EQ(segy_trace_id_code_value(SegyTraceIdCode::Invalid), 42);
}

TEST(CrossParseRequests, ReaderTypesByName) {
  using T = kyr_parsers::ParserPropertyType;
  const std::pair<PropertyDataTypeAbi, T> table[] = {
      {PropertyDataTypeAbi::Int, T::Int64},           {PropertyDataTypeAbi::Float64, T::Float64},
      {PropertyDataTypeAbi::Bool, T::Bool},           {PropertyDataTypeAbi::String, T::String},
      {PropertyDataTypeAbi::Float32, T::Float32},     {PropertyDataTypeAbi::VecInt, T::VecInt64},
      {PropertyDataTypeAbi::VecBool, T::VecBool},     {PropertyDataTypeAbi::VecFloat64, T::VecFloat64},
      {PropertyDataTypeAbi::VecFloat32, T::VecFloat32}, {PropertyDataTypeAbi::Timestamp, T::Timestamp},
  };
  for (const auto& row : table) {
    const auto r = cross_parse_property_from_abi({row.first, "depth m"});
    EXPECT_EQ(r, (kyr_parsers::CrossParseRequest{"depth m", "%d.%m.%Y %H:%M:%S", row.second}))
        << static_cast<int>(row.first);
  }
  EXPECT_EQ(panic_text([] { (void)cross_parse_property_from_abi({PropertyDataTypeAbi::Unknown, "x"}); }),
            "Cannot convert a unknown property data type to a parser property type");

  // The readers' options take every request through this conversion; a caller's unknown type is
  // refused there with an error, not read as text.
  FileParsingOptionsAbi o;
  o.crossparse_properties = {{PropertyDataTypeAbi::Timestamp, "t"}, {PropertyDataTypeAbi::VecBool, "flags"}};
  auto options = kyr3_api::feature_api::reader_options_from_abi(o, std::nullopt);
  ASSERT_TRUE(options) << options.error().display();
  EXPECT_EQ(options->crossparse_requests,
            (std::vector<kyr_parsers::CrossParseRequest>{cross_parse_property_from_abi(o.crossparse_properties[0]),
                                                         cross_parse_property_from_abi(o.crossparse_properties[1])}));
  o.crossparse_properties.push_back({PropertyDataTypeAbi::Unknown, "depth m"});
  auto refused = kyr3_api::feature_api::reader_options_from_abi(o, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "The property \"depth m\" cannot be read as the unknown property data type");
}

TEST(SegySettingsConversion, ParsedHeaderAttributeKinds) {
  const std::pair<int, int> rows[] = {{1, 0}, {2, 1}, {3, 3}, {4, 2}, {5, 4}, {6, 6}};
  for (auto [parser, exported] : rows) {
    auto k = attribute_kind_from_parser(static_cast<std::uint8_t>(parser));
    ASSERT_TRUE(k) << parser;
    EXPECT_EQ(*k, exported) << parser;
  }
  for (int bad : {0, 7}) {
    auto k = attribute_kind_from_parser(static_cast<std::uint8_t>(bad));
    ASSERT_FALSE(k) << bad;
    EXPECT_EQ(k.error().display(), "Unknown parser attribute kind.");
  }
}

TEST(ArgumentRecordBytes, SegySettingsLayout) {
  // Dimensionality, eleven absent options... with order_trace_by index 0: 4 + 2 + 4 + 21 tags.
  const Bytes all_absent = cat({u32le(1), Bytes{0, 0}, u32le(0), Bytes(21, 0)});
  EXPECT_EQ(encode_to_vector(SegySettingsAbi{}), all_absent);
  SegySettingsAbi s;
  s.inline_min_max = std::pair{-1, 5};
  s.override_origin = Point{1, 2, 3};
  expect_round_trip<SegySettingsAbi>(encode_to_vector(s));
  Bytes order6 = all_absent;
  std::memcpy(order6.data() + 6, u32le(6).data(), 4);
  EXPECT_EQ(failure<SegySettingsAbi>(order6), DecodeError::invalid_variant(6, 6));
}

// ---- upload, update, SFS transfer and download requests ------------------------------------

TEST(ArgumentRecordBytes, UploadAndUpdateRequests) {
  UploadRequestAbi up;
  up.file_path = "C:\\data";
  up.feature_type = FeatureTypeAbi::Unknown;
  up.upload_srs = RequestSrsAbi{SrsDbIdAbi{4326}, {}};
  up.z_axis_type = 1;
  up.property_ids = {std::uint64_t{3}, std::nullopt};
  up.attribute_mapping = std::vector<AttributeMapAbi>{{"name", 8, std::string("Horizon")}};
  up.attribute_values = {{1, kyr_geometry::ObjectAttributeValue::string("v")}};
  up.main_file_name = "model.ts";
  up.feature_name = "model";
  const Bytes up_bytes = encode_to_vector(up);
  expect_round_trip<UploadRequestAbi>(up_bytes);
  // The feature type follows the path (text), the 39 option bytes and the format index.
  const std::size_t type_at = text("C:\\data").size() + 39 + 4;
  EXPECT_EQ(Bytes(up_bytes.begin() + type_at, up_bytes.begin() + type_at + 4), u32le(11));
  Bytes type12 = up_bytes;
  std::memcpy(type12.data() + type_at, u32le(12).data(), 4);
  auto bad = codec::decode<UploadRequestAbi>(type12);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(codec::error_message(bad.error()).ends_with("variant index 0 <= i < 12"));
  // The commit id is the last field: -1 names no commit.
  EXPECT_EQ(Bytes(up_bytes.end() - 8, up_bytes.end()), u64le(static_cast<std::uint64_t>(kInvalidId)));

  UpdateRequestAbi upd;
  upd.lock = "L";
  upd.keep_lock = true;
  Bytes upd_bytes = encode_to_vector(upd);
  expect_round_trip<UpdateRequestAbi>(upd_bytes);
  const std::size_t keep_at = text("").size() + 39 + 4 + 8 + text("L").size();
  ASSERT_EQ(upd_bytes[keep_at], 1);
  upd_bytes[keep_at] = 2;
  EXPECT_EQ(failure<UpdateRequestAbi>(upd_bytes), DecodeError::invalid_bool(2));

  struct ZCase {
    std::uint32_t code;
    bool ok;
  };
  for (auto [code, ok] : {ZCase{0, false}, ZCase{1, true}, ZCase{2, true}, ZCase{3, false}}) {
    auto z = upload_z_axis_from(code);
    EXPECT_EQ(z.has_value(), ok) << code;
    if (!ok) {
      EXPECT_EQ(z.error().display(), "Could not identify z-axis type.");
    }
  }
  EXPECT_EQ(attribute_mapping_target_text({AttributeMappingTarget::Kind::Class, 12}), "Class(12)");
  EXPECT_EQ(attribute_mapping_target_text({AttributeMappingTarget::Kind::Feature, 7}), "Feature(7)");
}

TEST(ArgumentRecordBytes, SfsTransfers) {
  UploadFeatureFromSfs up;
  up.geometry = {{'G', 'E'}, {'O'}};
  up.target_feature_class_id = 4;
  up.commit_id = 9;
  up.attached_image_data = {std::nullopt, Bytes{1, 2}};
  up.subfeature_information = {SubFeatureInInformation{{}, "Horizon", AttachedImageMetadata{}}};
  const Bytes b = encode_to_vector(up);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 8 + 10 + 9), cat({u64le(2), u64le(2), Bytes{'G', 'E'}, u64le(1), Bytes{'O'}}));
  EXPECT_EQ(decoded<UploadFeatureFromSfs>(b), up);

  UpdateFeatureFromSfs upd;
  upd.lock = "lock";
  upd.update_srs = RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Wkt, "GEOGCS"}, {}};
  EXPECT_EQ(decoded<UpdateFeatureFromSfs>(encode_to_vector(upd)), upd);

  DownloadSfsRequest down;
  down.feature_id = 5;
  down.area_limiter = AreaLimiterAbi{BoundingBox{}, {}, LoadModeAbi::Mode1, {}, 2.0, true};
  down.with_lock = true;
  EXPECT_EQ(decoded<DownloadSfsRequest>(encode_to_vector(down)), down);
}

DownloadRequestAbi sample_download() {
  DownloadRequestAbi d;
  d.params.feature_ids = {7, 9};
  d.params.requested_srs = RequestSrsAbi{SrsDbIdAbi{25832}, AxisMappingAbi::TraditionalGis};
  d.params.commit_key = 3;
  d.params.simplex_property_ids = std::vector<std::int64_t>{};
  d.params.version_selector = version_selector::Second{44};
  PolygonAbi polygon{FileParamsAbi{"area.shp", "/in", FileFormat::SHP}, 1.0, 2.0,
                     {{Point{0, 0, 0}, Point{1, 0, 0}, Point{1, 1, 0}}}};
  d.params.area_limiter = AreaLimiterAbi{polygon, {}, {}, LoadThresholdAbi::Threshold0, {}, false};
  d.params.custom_transformation = CustomTransformationAbi{{10, 20, 30}, {1, 1, 1}, Axis::Y, Axis::X, Axis::Z};
  d.params.tiling = TilingParametersAbi{{0, 0, 100, 100}};
  d.params.colormap_ids = {std::int64_t{4}, std::nullopt};
  d.params.mesh_simplification = MeshSimplificationAbi{0.5, true};
  d.writer_options = kyr_writers::writer_options::Obj{kyr_writers::UpAxis::Z, true,
                                                      kyr_geometry::CoordinateOrientation::RightHanded};
  return d;
}

TEST(ArgumentRecordBytes, DownloadRequests) {
  const DownloadRequestAbi d = sample_download();
  const Bytes b = encode_to_vector(d);
  auto back = decode_download_request(b.data(), b.size());
  ASSERT_TRUE(back) << codec::error_message(back.error());
  EXPECT_EQ(*back, d);
  // The request ends with the writer options: Obj, Z up, normals, right-handed.
  const Bytes obj = cat({u32le(16), u32le(1), Bytes{1}, u32le(0)});
  EXPECT_EQ(Bytes(b.end() - static_cast<std::ptrdiff_t>(obj.size()), b.end()), obj);
  // Cut inside the mesh simplification: ended early.
  const std::size_t params_size = encode_to_vector(d.params).size();
  auto cut = decode_download_request(b.data(), params_size - 3);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, DecodeError::Kind::EndedEarly);

  DownloadSaveFileRequestAbi save{"/out/model", d};
  EXPECT_EQ(decoded<DownloadSaveFileRequestAbi>(encode_to_vector(save)), save);

  // Version selector index 3 and an axis index 3 fail with their limits.
  EXPECT_EQ(failure<DownloadParamsChoiceAbi>(u32le(3)), DecodeError::invalid_variant(3, 3));
  Bytes transform = encode_to_vector(*d.params.custom_transformation);
  std::memcpy(transform.data() + transform.size() - 4, u32le(3).data(), 4);
  auto axis = codec::decode<CustomTransformationAbi>(transform);
  ASSERT_FALSE(axis);
  EXPECT_TRUE(codec::error_message(axis.error()).ends_with("variant index 0 <= i < 3"));

  // Area limiters written by the encoder read back equal.
  Bytes area;
  codec::Writer w(area);
  encode_area_limiter(w, *d.params.area_limiter);
  codec::Reader r(area.data(), area.size());
  auto limiter = decode_area_limiter(r);
  ASSERT_TRUE(limiter);
  EXPECT_EQ(*limiter, *d.params.area_limiter);

  EXPECT_EQ(*first_feature_id(d.params), 7);
  EXPECT_EQ(first_feature_id(DownloadParamsAbi{}).error().display(),
            "Expected at least one id when downloading feature.");

  // A deep copy of nested writer options shares nothing with its source.
  kyr_writers::writer_options::CompositeProfileWriter composite;
  composite.position_line_writer = kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::Sfs{}};
  composite.subfeature_writers.push_back({"Horizon", kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::Csv{}},
                                          kyr_writers::CoordinateSpace::Paper2d});
  kyr_writers::WriterOptionsAbi original{composite};
  auto copy = copy_writer_options(original);
  EXPECT_EQ(copy, original);
  std::get<kyr_writers::writer_options::CompositeProfileWriter>(copy.value).subfeature_writers[0].kind = "Fault";
  EXPECT_EQ(std::get<kyr_writers::writer_options::CompositeProfileWriter>(original.value).subfeature_writers[0].kind,
            "Horizon");
}

TEST(CustomTransformation, AxesSelectInputAxes) {
  CustomTransformationAbi swap{{10, 20, 30}, {1, 1, 1}, Axis::Y, Axis::X, Axis::Z};
  EXPECT_EQ(custom_transform_from_abi(swap).value().apply({1, 2, 3}), (Point{22, 11, 33}));
  CustomTransformationAbi scaled{{10, 20, 30}, {2, 1, 1}, Axis::X, Axis::Y, Axis::Z};
  EXPECT_EQ(custom_transform_from_abi(scaled).value().apply({1, 2, 3}), (Point{12, 22, 33}));
  // About a pivot the scale keeps the pivot in place before translating.
  auto m = kyr_writers::custom_transform_new(Point{5, 0, 0}, {10, 20, 30}, {2, 1, 1}, Axis::X, Axis::Y, Axis::Z)
               .value()
               .matrix();
  EXPECT_EQ(m[0][0], 2.0);
  EXPECT_EQ(m[0][3], 5.0 - 2.0 * 5.0 + 10.0);
  EXPECT_EQ(m[3], (std::array<double, 4>{0, 0, 0, 1}));
}

// ---- results -------------------------------------------------------------------------------

TEST(ArgumentRecordBytes, ResultsAndQueryFilters) {
  SaveResultAbi none;
  EXPECT_EQ(frame::encode_success<SaveResultAbi>(&none), cat({u32le(0), u64le(0), Bytes{0}}));
  DownloadResultAbi files{{{"a.obj", Bytes{1, 2, 3}}}, std::string("lock")};
  EXPECT_EQ(encode_to_vector(files), cat({u64le(1), text("a.obj"), u64le(3), Bytes{1, 2, 3}, Bytes{1}, text("lock")}));

  Bytes borehole;
  codec::Writer w(borehole);
  encode_borehole_result(w, BoreholeResultAbi{std::vector<Point>{}});
  EXPECT_EQ(borehole, cat({u32le(1), u64le(0)}));
  EXPECT_EQ(encode_to_vector(BoreholeResultAbi{BoreholeEmpty{}}), u32le(0));
  EXPECT_EQ(encode_to_vector(BoreholeResultAbi{std::vector<Segment3>{{{1, 2, 3}, {4, 5, 6}}}}).size(), 4u + 8 + 48);

  QueryFilterAbi qf{1, "f", 2, "c", "u", std::string("a > 1"), std::nullopt,
                    AreaLimiterAbi{BoundingBox{}, {}, {}, {}, {}, false}};
  EXPECT_EQ(decoded<QueryFilterAbi>(encode_to_vector(qf)), qf);
  EXPECT_EQ(encode_to_vector(QueryFilterSummaryAbi{1, "f", 2, "c", "u", true, false, true}),
            cat({u64le(1), text("f"), u32le(2), text("c"), text("u"), Bytes{1, 0, 1}}));

  Bytes list;
  codec::Writer lw(list);
  serialize_string_list_variant(lw, {"x"});
  EXPECT_EQ(list, cat({u32le(1), u64le(1), text("x")}));
}

// ---- variant index limits ------------------------------------------------------------------

template <typename T>
void expect_limit(std::uint32_t count, bool field_less) {
  auto bad = codec::decode<T>(u32le(count));
  ASSERT_FALSE(bad) << count;
  EXPECT_EQ(bad.error(), DecodeError::invalid_variant(count, count));
  EXPECT_TRUE(codec::error_message(bad.error()).ends_with("variant index 0 <= i < " + std::to_string(count)))
      << codec::error_message(bad.error());
  if (field_less) {
    EXPECT_TRUE(codec::decode<T>(u32le(count - 1))) << count;
  }
}

TEST(ArgumentRecordLimits, EveryEnumerationRefusesItsCount) {
  expect_limit<FileFormat>(34, true);
  expect_limit<RequestSrsVariantAbi>(2, false);
  expect_limit<AxisMappingAbi>(2, true);
  expect_limit<SrsParamTypeAbi>(4, true);
  expect_limit<PolygonSourceAbi>(2, false);
  expect_limit<ColorColumn>(2, false);
  expect_limit<ConstraintColorColumns>(2, false);
  expect_limit<MapTypeAbi>(2, true);
  expect_limit<FeatureTypeAbi>(12, true);
  expect_limit<FeatureClassTagAbi>(3, true);
  expect_limit<AttributeDataTypeAbi>(8, true);
  expect_limit<PropertyDataTypeAbi>(11, true);
  expect_limit<FeaturePropertyKindAbi>(3, true);
  expect_limit<AdditionalConstrainedInfoAbi>(7, true);
  expect_limit<AccessLevelAbi>(5, true);
  expect_limit<WebAccessLevelAbi>(3, true);
  expect_limit<TargetTypeAbi>(3, true);
  expect_limit<DbPropertyDataTypeAbi>(6, true);
  expect_limit<DataTableValueAbi>(6, false);
  expect_limit<kyr_geometry::ObjectAttributeValue>(7, false);
  expect_limit<kyr_geometry::ObjectAttributeKey>(9, false);
  expect_limit<FeatureAttributeIdentifierAbi>(2, false);
  expect_limit<FeaturePropertyIdentifierAbi>(2, false);
  expect_limit<ConstrainedKey>(5, false);
  expect_limit<ConstrainedValueMapMode>(2, true);
  expect_limit<ProfileGating>(4, false);
  expect_limit<SegyDimensionality>(3, true);
  expect_limit<SegyTraceOrder>(6, true);
  expect_limit<kyr_helper::SegySampleFormat>(14, true);
  expect_limit<SegyMeasurementUnit>(4, true);
  expect_limit<SegyTraceIdCode>(44, true);
  expect_limit<kyr_writers::UpAxis>(2, true);
  expect_limit<kyr_geometry::CoordinateOrientation>(2, true);
  expect_limit<ProfileCoordinateSpace>(2, true);
  expect_limit<kyr_writers::WriterOptionsAbi>(29, false);
  expect_limit<Axis>(3, true);
  expect_limit<DownloadParamsChoiceAbi>(3, false);
  expect_limit<BoxOrPolygonAbi>(2, false);
  expect_limit<LoadModeAbi>(2, true);
  expect_limit<LoadThresholdAbi>(2, true);
  expect_limit<BoreholeResultAbi>(3, false);
  expect_limit<ColorSchemeEntriesAbi>(2, false);
  expect_limit<ColormapFileKindAbi>(3, true);
  expect_limit<DynamicColorScaleKindAbi>(3, true);
}

TEST(ArgumentRecordLimits, SampleFormatsTravelByPosition) {
  using F = kyr_helper::SegySampleFormat;
  const std::pair<std::uint32_t, int> rows[] = {{0, 1}, {3, 4}, {9, 10}, {11, 12}, {12, 15}, {13, 16}};
  for (auto [index, code] : rows) {
    auto f = codec::decode<F>(u32le(index));
    ASSERT_TRUE(f) << index;
    EXPECT_EQ(static_cast<int>(*f), code) << index;
    EXPECT_EQ(encode_to_vector(*f), u32le(index));
  }
}

// ---- enumeration names and panics on send --------------------------------------------------

TEST(EnumerationTranslation, UnknownCannotBeSent) {
  EXPECT_EQ(panic_text([] { (void)feature_type_to_proto(FeatureTypeAbi::Unknown); }),
            "Sending a Unknown value is not supported");
  EXPECT_EQ(panic_text([] { (void)access_level_to_proto(AccessLevelAbi::Unknown); }),
            "Sending a Unknown value is not supported");
  EXPECT_EQ(panic_text([] { (void)target_type_to_proto(TargetTypeAbi::Unknown); }),
            "Sending a Unknown value is not supported");
  EXPECT_EQ(panic_text([] { (void)feature_class_tag_from_proto(0); }),
            "internal error: entered unreachable code: Tag Default has been deprecated");
  EXPECT_EQ(panic_text([] { (void)web_access_level_from_proto(3); }), "Bad value");
  EXPECT_EQ(panic_text([] { (void)web_access_level_from_proto(-1); }), "Bad value");
  EXPECT_EQ(enum_name(PropertyDataTypeAbi::VecFloat64), "VecFloat64");
  EXPECT_EQ(access_level_value(AccessLevelAbi::Admin), 8);
  EXPECT_EQ(access_level_value(AccessLevelAbi::Unknown), 9);
}

} // namespace
