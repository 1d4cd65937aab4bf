// Random and mutated buffers through the decoder of every argument record family: a decode
// either fails cleanly or yields a value that encodes back to exactly the bytes it consumed,
// and no allocation grows with a count beyond the bytes actually present.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kyr3_api/attribute_codec.hpp"
#include "kyr3_api/description_records.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr3_api/transfer_records.hpp"
#include "kyr_writers/options_codec.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (declared here: its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
#define KYR_TRACK_ALLOCATIONS 1
#endif

namespace {

using namespace kyr3_api;
namespace codec = kyr_helper::codec;
using Bytes = std::vector<std::uint8_t>;

#ifdef KYR_TRACK_ALLOCATIONS
thread_local bool tracking = false;
thread_local std::size_t largest_allocation = 0;
void on_malloc(const volatile void*, std::size_t size) {
  if (tracking && size > largest_allocation) largest_allocation = size;
}
void on_free(const volatile void*) {}
void install_hooks() {
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    return true;
  }();
  (void)installed;
}
#endif

constexpr int kBuffersPerFamily = 20'000;
constexpr std::size_t kMaxRandomSize = 96;

Bytes mutate(const Bytes& seed, std::mt19937_64& rng) {
  Bytes b = seed;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 5) {
    case 0: // flip a byte
      if (!b.empty()) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      break;
    case 1: // cut the tail
      if (!b.empty()) b.resize(rng() % b.size());
      break;
    case 2: { // a hostile count or index somewhere
      if (b.size() < 8) break;
      const std::size_t at = rng() % (b.size() - 7);
      const std::uint64_t v = (rng() & 1) ? rng() : (std::uint64_t{1} << (rng() % 64));
      for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
      break;
    }
    case 3: { // insert random bytes
      const std::size_t at = b.empty() ? 0 : rng() % b.size();
      const std::size_t n = 1 + rng() % 8;
      for (std::size_t i = 0; i < n; ++i)
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
      break;
    }
    default: // a small index at a random place
      if (b.size() >= 4) b[rng() % (b.size() - 3)] = static_cast<std::uint8_t>(rng() % 40);
      break;
    }
  }
  return b;
}

template <typename T>
void fuzz_family(const std::vector<T>& samples, std::uint64_t seed) {
#ifdef KYR_TRACK_ALLOCATIONS
  install_hooks();
#endif
  std::vector<Bytes> seeds;
  for (const auto& s : samples) seeds.push_back(codec::encode_to_vector(s));
  std::mt19937_64 rng(seed);
  int decoded = 0;
  for (int n = 0; n < kBuffersPerFamily; ++n) {
    Bytes b;
    if (n % 2 == 0) {
      b.resize(rng() % (kMaxRandomSize + 1));
      for (auto& x : b) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
    } else {
      b = mutate(seeds[rng() % seeds.size()], rng);
    }
    codec::Reader r(b.data(), b.size());
    T value{};
#ifdef KYR_TRACK_ALLOCATIONS
    largest_allocation = 0;
    tracking = true;
#endif
    auto status = codec::decode_into(r, value);
#ifdef KYR_TRACK_ALLOCATIONS
    tracking = false;
    ASSERT_LE(largest_allocation, 4096 + 2048 * b.size()) << "buffer " << n << " of " << b.size() << " bytes";
#endif
    if (!status) continue;
    ++decoded;
    // A decoded value is written back as exactly the bytes it was read from.
    const Bytes again = codec::encode_to_vector(value);
    ASSERT_EQ(again, Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(r.position())))
        << "buffer " << n;
  }
  // The mutations keep some buffers valid, so both paths are exercised.
  EXPECT_GT(decoded, 0);
}

RequestSrsAbi srs_param() {
  return RequestSrsAbi{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "25832"}, AxisMappingAbi::AuthorityCompliant};
}

FileParsingOptionsAbi rich_options() {
  FileParsingOptionsAbi o;
  o.read_offset_start = 3;
  o.segy_settings = SegySettingsAbi{};
  o.segy_settings->inline_min_max = std::pair{1, 9};
  o.segy_settings->override_trace_format = kyr_helper::SegySampleFormat::UInt8;
  o.crossparse_properties = {{PropertyDataTypeAbi::Timestamp, "t"}};
  o.ifc_settings = IfcPeuckerParams{1, 2, 3, 4, {}};
  o.up_axis = UpAxis::Z;
  o.geological_profile_gating = ProfileGating{profile_gating::ScaleWithMargin{0.05}};
  FileParsingOptionsAbi inner;
  inner.model_name = "m";
  o.geological_profile_subparser_settings = {
      ProfileParserSetting{"Position Line", "p.shp", FileFormat::SHP, inner, ProfileCoordinateSpace::Paper2d}};
  o.coordinate_orientation = CoordinateOrientation::LeftHanded;
  return o;
}

TEST(ArgumentRecordFuzz, SrsSectionParseAndHullRequests) {
  fuzz_family<RequestSrsAbi>({RequestSrsAbi{SrsDbIdAbi{4326}, {}}, srs_param()}, 1);
  fuzz_family<CrossSectionParametersAbi>({{1.0, {}, 3.0}}, 2);
  fuzz_family<std::vector<SingleBoreholeParamsAbi>>({{{5.0, Ray3{}}, {{}, Ray3{}}}}, 3);
  fuzz_family<UploadHullGeometryRequestAbi>({{"/in", FileFormat::VTK, 9, "a.vtk"}}, 4);
  ParseRequestAbi parse;
  parse.object = PolygonAbi{FileParamsAbi{"a", "b", FileFormat::IFC}, 1.0, {}, {{Point{}, Point{1, 1, 1}}}};
  parse.ifc_settings = IfcPeuckerParams{};
  fuzz_family<ParseRequestAbi>({parse}, 5);
}

TEST(ArgumentRecordFuzz, ColourEntries) {
  fuzz_family<std::vector<NewColormapQuantum>>({{{"A", "1", {0, 0, 1}, 2}, {"B", "x", {}, -1}}}, 10);
  fuzz_family<std::vector<NewColormapSegment>>({{{"A", 1.0, {}}}}, 11);
  fuzz_family<ColorSchemeEntriesAbi>({std::vector<ColorSchemeQuantum>{{{1, 0, 0}, 3}},
                                      std::vector<ColorSchemeSegment>{{2.0, {}}}},
                                     12);
  fuzz_family<std::optional<std::vector<NewDynamicColorValueQuantum>>>(
      {std::vector<NewDynamicColorValueQuantum>{{"q", {}, "v", 4}}}, 13);
  ConstraintColormapInfo map{"t", "s", 1, "v", ColorRgbColumns{"r", "g", "b"}, "l", "o"};
  fuzz_family<CompleteConstraintColormapInfo>({{map, MapTypeAbi::Discrete}}, 14);
  fuzz_family<ConstraintDynamicColorScaleInfo>(
      {{"t", std::nullopt, 1, "v", ColorRgbaColumns{"r", "g", "b", "a"}, "l", "o"}}, 15);
}

TEST(ArgumentRecordFuzz, UploadUpdateAndSfsTransfers) {
  UploadRequestAbi up;
  up.parsing_options = rich_options();
  up.upload_srs = srs_param();
  up.property_ids = {std::uint64_t{1}, std::nullopt};
  up.attribute_mapping = std::vector<AttributeMapAbi>{{"n", 2, std::string("k")}};
  up.attribute_values = {{1, kyr_geometry::ObjectAttributeValue::float64(2.5)}};
  fuzz_family<UploadRequestAbi>({up}, 20);
  UpdateRequestAbi upd;
  upd.lock = "L";
  upd.update_srs = RequestSrsAbi{SrsDbIdAbi{1}, {}};
  fuzz_family<UpdateRequestAbi>({upd}, 21);
  UploadFeatureFromSfs sfs;
  sfs.geometry = {{1, 2}, {3}};
  sfs.subfeature_information = {{{{1, kyr_geometry::ObjectAttributeValue::string("s")}}, "k",
                                 AttachedImageMetadata{ImageCoordinates{1, 2}, {}, 1.0, "f"}}};
  sfs.attached_image_data = {Bytes{1}, std::nullopt};
  fuzz_family<UploadFeatureFromSfs>({sfs}, 22);
  UpdateFeatureFromSfs usfs;
  usfs.lock = "L";
  usfs.commit_id = 3;
  fuzz_family<UpdateFeatureFromSfs>({usfs}, 23);
  DownloadSfsRequest down;
  down.simplex_property_ids = {1, 2};
  down.area_limiter = AreaLimiterAbi{BoundingBox{}, srs_param(), LoadModeAbi::Mode0, {}, 1.0, true};
  fuzz_family<DownloadSfsRequest>({down}, 24);
}

TEST(ArgumentRecordFuzz, DownloadRequests) {
  DownloadRequestAbi d;
  d.params.feature_ids = {1, 2};
  d.params.version_selector = version_selector::First{5};
  d.params.area_limiter = AreaLimiterAbi{PolygonAbi{GeometryDbIdAbi{3}, {}, {}, {{Point{}}}}, {}, {}, {}, {}, false};
  d.params.custom_transformation = CustomTransformationAbi{};
  d.params.colormap_ids = {std::nullopt};
  kyr_writers::writer_options::CompositeProfileWriter composite;
  composite.subfeature_writers = {{"k", kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::Gltf{}},
                                   kyr_writers::CoordinateSpace::RealWorld3d}};
  d.writer_options = composite;
  fuzz_family<DownloadRequestAbi>({d}, 30);
  fuzz_family<DownloadSaveFileRequestAbi>({{"/out", d}}, 31);
  fuzz_family<std::vector<kyr_writers::WriterOptionsAbi>>(
      {{kyr_writers::WriterOptionsAbi{kyr_writers::writer_options::Tiles3D{}}, kyr_writers::WriterOptionsAbi{composite}}}, 32);
}

TEST(ArgumentRecordFuzz, ParsingOptionsAndSegySettings) {
  fuzz_family<FileParsingOptionsAbi>({FileParsingOptionsAbi{}, rich_options()}, 40);
  SegySettingsAbi s;
  s.navigation_file = "n";
  s.override_u = Point{1, 2, 3};
  s.override_z_axis_domain = SegyTraceIdCode::Invalid;
  fuzz_family<SegySettingsAbi>({s, SegySettingsAbi{}}, 41);
}

TEST(ArgumentRecordFuzz, TableElementAndDefinitionRecords) {
  fuzz_family<std::vector<DataTableColumnValueAbi>>(
      {{{{"a", DbPropertyDataTypeAbi::String}, std::string("x")}, {{"b", DbPropertyDataTypeAbi::Int}, DataTableNull{}}}}, 50);
  fuzz_family<NewConstrainedAttributeDataAbi>({{{"t", "s", 1, "k", AttributeDataTypeAbi::Int}, {{"c", AdditionalConstrainedInfoAbi::ColorHex}}}}, 51);
  fuzz_family<OgcFilterArguments>({{1, 2, {}, 3, {TargetTypeAbi::Element}, std::pair{BoundingBox{}, srs_param()}}}, 52);
  fuzz_family<std::vector<SubFeatureDefinitionAbi>>({{{"s", FeatureTypeAbi::Tin, true, false, true}}}, 53);
  fuzz_family<FeatureAttributeIdentifierAbi>({FeatureItemIdAbi{3}, AttributeNameAndId{"n", 2, std::string("k")}}, 54);
  fuzz_family<FeaturePropertyIdentifierAbi>({FeatureItemIdAbi{3}, PropertyNameAndId{"n", 2}}, 55);
  fuzz_family<std::vector<FeatureAttributeInAbi>>(
      {{{1, kyr_geometry::ObjectAttributeValue::color({1, 0, 0, 1})},
        {2, kyr_geometry::ObjectAttributeValue::timestamp(kyr_helper::DateTime{86'400, 0})}}},
      56);
  fuzz_family<NewElementAbi>({{"A", 7}}, 57);
}

TEST(ArgumentRecordFuzz, SharedLayoutsCommitsAndConstrainedValues) {
  fuzz_family<kyr_geometry::ObjectAttributeKey>(
      {kyr_geometry::ObjectAttributeKey::custom("c"),
       kyr_geometry::ObjectAttributeKey::segy(kyr_geometry::SegyAttributeKey::extra_text_header(3))},
      60);
  fuzz_family<QueryFilterAbi>({{1, "f", 2, "c", "u", std::string("a"), {}, AreaLimiterAbi{}}}, 61);
  fuzz_family<QueryFilterSummaryAbi>({{1, "f", 2, "c", "u", true, false, true}}, 62);
  fuzz_family<DownloadResultAbi>({{{{"a", Bytes{1, 2}}}, std::string("l")}}, 63);
  fuzz_family<CommitAbi>({{1, "m", "t", 3}}, 64);
  fuzz_family<std::vector<ConstrainedValueEntry>>(
      {{{std::string("k"), {{1, kyr_geometry::ObjectAttributeValue::boolean(true)}}}, {ConstrainedKeyNotSet{}, {}}}}, 65);
  fuzz_family<BoreholeResultAbi>({std::vector<Point>{{1, 2, 3}}, std::vector<Segment3>{{}}}, 66);
}

TEST(ArgumentRecordFuzz, FeatureAttributesCrossSectionsAndColourScaleEntries) {
  fuzz_family<std::vector<FeatureAttributeAbi>>(
      {{{1, "a", AttributeDataTypeAbi::Float, std::nullopt},
        {2, "c", AttributeDataTypeAbi::Constrained,
         ConstrainedDataAbi{{{3, "col", true, AttributeDataTypeAbi::String, AdditionalConstrainedInfoAbi::ColorR}},
                            {"t", "s", -1, "k", AttributeDataTypeAbi::Int}}}}},
      70);
  fuzz_family<std::vector<FeatureCrossSectionAbi>>(
      {{{1, CrossSectionNoIntersection{}},
        {2, CrossSectionMultiPoints{{{Point{1, 2, 3}}, {}}}},
        {3, CrossSectionMultiLineStrings{{{{Point{}, Point{1, 1, 1}}}}}},
        {4, CrossSectionMultiPolygons{{{{}, {Point{2, 2, 2}}}}}}}},
      71);
  fuzz_family<std::vector<NewDynamicColorValues>>(
      {{std::vector<NewDynamicColorValueInterval>{{"i", {1, 0, 0, 1}, 2.5}},
        std::vector<NewDynamicColorValueQuantum>{{"q", {1, 1, 1, 1}, "v", -3}}}},
      72);
}

} // namespace
