#pragma once
// Argument and result records of uploads, updates and downloads: file upload and update
// requests, the SFS transfer requests of the stable feature service, download parameters with
// their area limiter and transformation, the download and save results, stored query filters and
// borehole results.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr3_api/table_records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_writers/options_codec.hpp"

namespace kyr3_api {

using kyr_writers::WriterOptionsAbi;

/// The id that names no commit: a new commit is created instead.
inline constexpr std::int64_t kInvalidId = -1;

// ---- file uploads and updates --------------------------------------------------------------

struct AttributeMapAbi {
  std::string name;
  std::uint64_t id = 0;
  std::optional<std::string> subfeature_kind;
  friend bool operator==(const AttributeMapAbi&, const AttributeMapAbi&) = default;
};

struct UploadRequestAbi {
  std::string file_path;
  FileParsingOptionsAbi parsing_options;
  FileFormat file_format = FileFormat::SFS;
  FeatureTypeAbi feature_type = FeatureTypeAbi::Unknown;
  std::uint64_t target_feature_class_id = 0;
  RequestSrsAbi upload_srs;
  std::uint32_t z_axis_type = 0;
  std::vector<std::optional<std::uint64_t>> property_ids;
  std::optional<std::vector<AttributeMapAbi>> attribute_mapping;
  std::vector<FeatureAttributeInAbi> attribute_values;
  std::optional<std::string> texture_file;
  std::string main_file_name;
  std::string feature_name;
  std::int64_t commit_id = kInvalidId;
};

struct UpdateRequestAbi {
  std::string file_path;
  FileParsingOptionsAbi parsing_options;
  FileFormat file_format = FileFormat::SFS;
  std::uint64_t feature_id = 0;
  std::string lock;
  bool keep_lock = false;
  std::optional<RequestSrsAbi> update_srs;
  std::vector<std::optional<std::uint64_t>> property_ids;
  std::optional<std::vector<AttributeMapAbi>> attribute_mapping;
  std::vector<FeatureAttributeInAbi> attribute_values;
  std::optional<std::string> texture_file;
  std::string main_file_name;
  std::int64_t commit_id = kInvalidId;
};

/// The z-axis sense of an upload: 1 elevation, 2 depth.
enum class UploadZAxis : std::uint8_t { Elevation = 1, Depth = 2 };
/// Fails with "Could not identify z-axis type." for anything but 1 and 2.
kyr_helper::Result<UploadZAxis> upload_z_axis_from(std::uint32_t code);

/// What the attribute mapping step resolves names against.
struct AttributeMappingTarget {
  enum class Kind : std::uint8_t { Class, Feature };
  Kind kind = Kind::Class;
  std::uint64_t id = 0;
  friend bool operator==(const AttributeMappingTarget&, const AttributeMappingTarget&) = default;
};
/// "Class(12)", "Feature(7)".
std::string attribute_mapping_target_text(const AttributeMappingTarget& t);
/// The same text as the debug form, as the tracing of the mapping step records it.
void debug_write(kyr_helper::DebugWriter& w, const AttributeMappingTarget& t);
KYR_DEBUG_RECORD(AttributeMapAbi, "AttributeMapAbi", name, id, subfeature_kind)
KYR_DEBUG_RECORD(UploadRequestAbi, "UploadRequestAbi", file_path, parsing_options, file_format,
                 feature_type, target_feature_class_id, upload_srs, z_axis_type, property_ids,
                 attribute_mapping, attribute_values, texture_file, main_file_name, feature_name,
                 commit_id)
KYR_DEBUG_RECORD(UpdateRequestAbi, "UpdateRequestAbi", file_path, parsing_options, file_format,
                 feature_id, lock, keep_lock, update_srs, property_ids, attribute_mapping,
                 attribute_values, texture_file, main_file_name, commit_id)

// ---- SFS transfers -------------------------------------------------------------------------

using ByteList = std::vector<std::uint8_t>;

struct UploadFeatureFromSfs {
  std::vector<ByteList> geometry;
  std::vector<ByteList> property_values;
  std::uint64_t target_feature_class_id = 0;
  std::string feature_name;
  std::optional<std::uint64_t> commit_id;
  std::optional<RequestSrsAbi> upload_srs;
  std::vector<std::uint64_t> properties;
  std::vector<FeatureAttributeInAbi> attribute_values;
  std::vector<SubFeatureInInformation> subfeature_information;
  std::vector<std::optional<ByteList>> attached_image_data;
  friend bool operator==(const UploadFeatureFromSfs&, const UploadFeatureFromSfs&) = default;
};

struct UpdateFeatureFromSfs {
  std::vector<ByteList> geometry;
  std::vector<ByteList> property_values;
  std::string lock;
  bool keep_lock = false;
  std::optional<std::uint64_t> commit_id;
  std::optional<RequestSrsAbi> update_srs;
  std::vector<std::uint64_t> properties;
  std::vector<FeatureAttributeInAbi> attribute_values;
  std::vector<SubFeatureInInformation> subfeature_information;
  std::vector<std::optional<ByteList>> attached_image_data;
  friend bool operator==(const UpdateFeatureFromSfs&, const UpdateFeatureFromSfs&) = default;
};

// ---- area limiter --------------------------------------------------------------------------

/// 0 Box, 1 Polygon.
using BoxOrPolygonAbi = std::variant<BoundingBox, PolygonAbi>;

/// The two load modes and thresholds of an area limiter (index 0 travels as 1 on the wire).
enum class LoadModeAbi : std::uint8_t { Mode0, Mode1 };
enum class LoadThresholdAbi : std::uint8_t { Threshold0, Threshold1 };

struct AreaLimiterAbi {
  BoxOrPolygonAbi selection;
  std::optional<RequestSrsAbi> requested_selection_srs;
  std::optional<LoadModeAbi> load_mode;
  std::optional<LoadThresholdAbi> load_threshold;
  std::optional<double> safe_area_width;
  bool load_primitives_touching_selection = false;
  friend bool operator==(const AreaLimiterAbi&, const AreaLimiterAbi&) = default;
};

void encode_area_limiter(kyr_helper::codec::Writer& w, const AreaLimiterAbi& a);
kyr_helper::codec::Decoded<AreaLimiterAbi> decode_area_limiter(kyr_helper::codec::Reader& r);

struct DownloadSfsRequest {
  std::uint64_t feature_id = 0;
  bool skip_properties = false;
  std::vector<std::uint64_t> simplex_property_ids;
  std::optional<std::uint64_t> commit_key;
  std::optional<RequestSrsAbi> requested_srs;
  std::optional<AreaLimiterAbi> area_limiter;
  bool with_lock = false;
  friend bool operator==(const DownloadSfsRequest&, const DownloadSfsRequest&) = default;
};

// ---- downloads -----------------------------------------------------------------------------

/// An input axis: 0 x, 1 y, 2 z.
using kyr_writers::Axis;

/// An axis-wise affine transformation: output axis i takes input axis a (its selector) as
/// p[a] * scale[a] + translate[a].
struct CustomTransformationAbi {
  Point translate;
  Point scale;
  Axis x_axis_swap = Axis::X;
  Axis y_axis_swap = Axis::Y;
  Axis z_axis_swap = Axis::Z;
  friend bool operator==(const CustomTransformationAbi&, const CustomTransformationAbi&) = default;
};
/// The transform of the transformation, scaled about the origin (0, 0, 0); refused with
/// "Custom transform is not invertible: " and the reason when it cannot be inverted. The
/// downloads apply it, and the IFC writer takes it as its local transform.
kyr_helper::Result<kyr_writers::CustomTransform> custom_transform_from_abi(const CustomTransformationAbi& t);

struct TilingParametersAbi {
  std::array<double, 4> values{};
  friend bool operator==(const TilingParametersAbi&, const TilingParametersAbi&) = default;
};

struct MeshSimplificationAbi {
  double ratio = 0;
  bool keep_border = false;
  friend bool operator==(const MeshSimplificationAbi&, const MeshSimplificationAbi&) = default;
};

namespace version_selector {
/// Variant 0: no number.
struct None {
  friend bool operator==(None, None) = default;
};
/// Variant 1.
struct First {
  std::int64_t value = 0;
  friend bool operator==(const First&, const First&) = default;
};
/// Variant 2.
struct Second {
  std::int64_t value = 0;
  friend bool operator==(const Second&, const Second&) = default;
};
} // namespace version_selector
/// The version choice of a download, passed to the server as it stands.
using DownloadParamsChoiceAbi =
    std::variant<version_selector::None, version_selector::First, version_selector::Second>;

struct DownloadParamsAbi {
  std::vector<std::int64_t> feature_ids;
  std::optional<RequestSrsAbi> requested_srs;
  std::uint32_t commit_key = 0;
  bool lock = false;
  bool skip_properties = false;
  std::optional<std::vector<std::int64_t>> simplex_property_ids;
  DownloadParamsChoiceAbi version_selector;
  std::optional<AreaLimiterAbi> area_limiter;
  std::optional<CustomTransformationAbi> custom_transformation;
  std::optional<TilingParametersAbi> tiling;
  std::vector<std::optional<std::int64_t>> colormap_ids;
  bool sgrid_segmentation_flag = false;
  std::optional<MeshSimplificationAbi> mesh_simplification;
  friend bool operator==(const DownloadParamsAbi&, const DownloadParamsAbi&) = default;
};

/// The download parameters followed by the writer options.
struct DownloadRequestAbi {
  DownloadParamsAbi params;
  WriterOptionsAbi writer_options;
  friend bool operator==(const DownloadRequestAbi&, const DownloadRequestAbi&) = default;
};

kyr_helper::codec::Decoded<DownloadRequestAbi> decode_download_request(const void* data,
                                                                       std::size_t size);

struct DownloadSaveFileRequestAbi {
  std::string output_path;
  DownloadRequestAbi download_params;
  friend bool operator==(const DownloadSaveFileRequestAbi&,
                         const DownloadSaveFileRequestAbi&) = default;
};

/// The first feature id, or "Expected at least one id when downloading feature.".
kyr_helper::Result<std::int64_t> first_feature_id(const DownloadParamsAbi& params);
/// An independent copy of writer options, nested composite-profile options included.
WriterOptionsAbi copy_writer_options(const WriterOptionsAbi& options);

// ---- results -------------------------------------------------------------------------------

struct DownloadedFileAbi {
  std::string name;
  ByteList content;
  friend bool operator==(const DownloadedFileAbi&, const DownloadedFileAbi&) = default;
};
struct DownloadResultAbi {
  std::vector<DownloadedFileAbi> files;
  std::optional<std::string> lock;
  friend bool operator==(const DownloadResultAbi&, const DownloadResultAbi&) = default;
};
struct SaveResultAbi {
  std::vector<std::string> file_names;
  std::optional<std::string> lock;
  friend bool operator==(const SaveResultAbi&, const SaveResultAbi&) = default;
};

struct QueryFilterAbi {
  std::int64_t id = 0;
  std::string name;
  std::uint32_t owner_id = 0;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> attribute_filter;
  std::optional<std::string> fc_filter;
  std::optional<AreaLimiterAbi> spatial_filter;
  friend bool operator==(const QueryFilterAbi&, const QueryFilterAbi&) = default;
};
struct QueryFilterSummaryAbi {
  std::int64_t id = 0;
  std::string name;
  std::uint32_t owner_id = 0;
  std::string created_at;
  std::string updated_at;
  bool has_attribute_filter = false;
  bool has_fc_filter = false;
  bool has_spatial_filter = false;
  friend bool operator==(const QueryFilterSummaryAbi&, const QueryFilterSummaryAbi&) = default;
};

/// Writes the texts as variant 1 of a two-variant value whose variant 1 holds a list of texts.
void serialize_string_list_variant(kyr_helper::codec::Writer& w,
                                   const std::vector<std::string>& texts);

struct Segment3 {
  Point origin;
  Point destination;
  friend bool operator==(const Segment3&, const Segment3&) = default;
};
struct BoreholeEmpty {
  friend bool operator==(BoreholeEmpty, BoreholeEmpty) = default;
};
/// 0 Empty, 1 Points, 2 Segments.
using BoreholeResultAbi = std::variant<BoreholeEmpty, std::vector<Point>, std::vector<Segment3>>;
void encode_borehole_result(kyr_helper::codec::Writer& w, const BoreholeResultAbi& result);

} // namespace kyr3_api

KYR_CODEC_ENUM(kyr3_api::LoadModeAbi, 2);
KYR_CODEC_ENUM(kyr3_api::LoadThresholdAbi, 2);
KYR_CODEC_ENUM(kyr_writers::Axis, 3);
KYR_CODEC_RECORD(kyr3_api::AttributeMapAbi, name, id, subfeature_kind);
KYR_CODEC_RECORD(kyr3_api::UploadRequestAbi, file_path, parsing_options, file_format, feature_type,
                 target_feature_class_id, upload_srs, z_axis_type, property_ids,
                 attribute_mapping, attribute_values, texture_file, main_file_name, feature_name,
                 commit_id);
KYR_CODEC_RECORD(kyr3_api::UpdateRequestAbi, file_path, parsing_options, file_format, feature_id,
                 lock, keep_lock, update_srs, property_ids, attribute_mapping, attribute_values,
                 texture_file, main_file_name, commit_id);
KYR_CODEC_RECORD(kyr3_api::UploadFeatureFromSfs, geometry, property_values,
                 target_feature_class_id, feature_name, commit_id, upload_srs, properties,
                 attribute_values, subfeature_information, attached_image_data);
KYR_CODEC_RECORD(kyr3_api::UpdateFeatureFromSfs, geometry, property_values, lock, keep_lock,
                 commit_id, update_srs, properties, attribute_values, subfeature_information,
                 attached_image_data);
KYR_CODEC_RECORD(kyr3_api::AreaLimiterAbi, selection, requested_selection_srs, load_mode,
                 load_threshold, safe_area_width, load_primitives_touching_selection);
KYR_CODEC_RECORD(kyr3_api::DownloadSfsRequest, feature_id, skip_properties, simplex_property_ids,
                 commit_key, requested_srs, area_limiter, with_lock);
KYR_CODEC_RECORD(kyr3_api::CustomTransformationAbi, translate, scale, x_axis_swap, y_axis_swap,
                 z_axis_swap);
KYR_CODEC_RECORD(kyr3_api::TilingParametersAbi, values);
KYR_CODEC_RECORD(kyr3_api::MeshSimplificationAbi, ratio, keep_border);
KYR_CODEC_RECORD(kyr3_api::version_selector::First, value);
KYR_CODEC_RECORD(kyr3_api::version_selector::Second, value);
KYR_CODEC_RECORD(kyr3_api::DownloadParamsAbi, feature_ids, requested_srs, commit_key, lock,
                 skip_properties, simplex_property_ids, version_selector, area_limiter,
                 custom_transformation, tiling, colormap_ids, sgrid_segmentation_flag,
                 mesh_simplification);
KYR_CODEC_RECORD(kyr3_api::DownloadRequestAbi, params, writer_options);
KYR_CODEC_RECORD(kyr3_api::DownloadSaveFileRequestAbi, output_path, download_params);
KYR_CODEC_RECORD(kyr3_api::DownloadedFileAbi, name, content);
KYR_CODEC_RECORD(kyr3_api::DownloadResultAbi, files, lock);
KYR_CODEC_RECORD(kyr3_api::SaveResultAbi, file_names, lock);
KYR_CODEC_RECORD(kyr3_api::QueryFilterAbi, id, name, owner_id, created_at, updated_at,
                 attribute_filter, fc_filter, spatial_filter);
KYR_CODEC_RECORD(kyr3_api::QueryFilterSummaryAbi, id, name, owner_id, created_at, updated_at,
                 has_attribute_filter, has_fc_filter, has_spatial_filter);
KYR_CODEC_RECORD(kyr3_api::Segment3, origin, destination);
