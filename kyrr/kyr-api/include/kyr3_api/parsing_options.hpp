#pragma once
// How a caller steers the file readers: the file parsing options with their composite-profile
// set-up, the SEG-Y settings, and the conversion of the SEG-Y settings into the settings of the
// SEG-Y input layer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr3_api/enums.hpp"
#include "kyr3_api/file_format_codec.hpp"
#include "kyr3_api/records.hpp"
#include "kyr3_api/request_records.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"
#include "kyr_parsers/input.hpp"
#include "kyr_parsers/profile_parser/options.hpp"
#include "kyr_parsers/segy/front_end.hpp"
#include "kyr_writers/options_codec.hpp"
#include "pemo_segy_in/records.hpp"

namespace kyr3_api {

// ---- SEG-Y settings ------------------------------------------------------------------------

/// The dimensionality byte of the SEG-Y settings: the readers' own enumeration.
using SegyDimensionality = kyr_parsers::segy::SegyDimensionality;
/// The reader numbers these 1 to 6.
enum class SegyTraceOrder : std::uint8_t {
  Default, TraceSequenceOnLine, TraceSequenceInFile, FieldRecordNo, TraceNo, TraceNoInEnsemble,
};
enum class SegyMeasurementUnit : std::uint8_t { Unspecified, Meters, Feet, Invalid };
/// Trace identification codes; the reader's code is the index minus 1 (Other is -1, Invalid 42).
enum class SegyTraceIdCode : std::uint8_t {
  Other, Unknown, TimeDomainSeismic, Dead, Dummy, TimeBreak, Uphole, Sweep, Timing, Waterbreak,
  NearFieldGunSig, FarFieldGunSig, SeismicPressureSensor, MulticomponentVertical,
  MulticomponentCrossLine, MulticomponentInLine, RotatedVertical, RotatedTransverse,
  RotatedRadial, VibratorReactionMass, VibratorBaseplate, VibratorEstimatedGroundForce,
  VibratorReference, TimeVelocityPairs, TimeDepthPairs, DepthVelocityPairs, DepthDomainSeismic,
  GravityPotential, EFVertical, EFCrossLine, EFInLine, RotatedEFVertical, RotatedEFTransverse,
  RotatedEFRadial, MFVertical, MFCrossLine, MFInLine, RotatedMFVertical, RotatedMFTransverse,
  RotatedMFRadial, RotatedSensorPitch, RotatedSensorRoll, RotatedSensorYaw, Invalid,
};
inline constexpr std::uint32_t kSegyTraceIdCodeCount = 44;
constexpr std::int16_t segy_trace_id_code_value(SegyTraceIdCode c) {
  return static_cast<std::int16_t>(static_cast<int>(c) - 1);
}
constexpr std::uint8_t segy_trace_order_value(SegyTraceOrder o) {
  return static_cast<std::uint8_t>(static_cast<int>(o) + 1);
}

using kyr_helper::SegySampleFormat;

struct SegySettingsAbi {
  SegyDimensionality dimensionality = SegyDimensionality::ThreeD;
  std::optional<double> override_default_ztime_unit;
  std::optional<std::string> navigation_file;
  SegyTraceOrder order_trace_by = SegyTraceOrder::Default;
  std::optional<bool> override_to_le;
  std::optional<SegySampleFormat> override_trace_format;
  std::optional<SegySampleFormat> override_coordinate_format;
  std::optional<SegyTraceIdCode> override_z_axis_domain;
  std::optional<SegyMeasurementUnit> override_trace_depth_unit;
  std::optional<SegyMeasurementUnit> override_coordinate_unit;
  std::optional<double> override_coordinate_scaling;
  std::optional<std::uint32_t> inline_no_bidx;
  std::optional<std::uint32_t> crossline_no_bidx;
  std::optional<std::uint32_t> x_ensemble_bidx;
  std::optional<std::uint32_t> y_ensemble_bidx;
  std::optional<std::uint32_t> step_by;
  std::optional<std::pair<std::int32_t, std::int32_t>> inline_min_max;
  std::optional<std::pair<std::int32_t, std::int32_t>> crossline_min_max;
  std::optional<Point> override_origin;
  std::optional<std::int32_t> override_dim_x;
  std::optional<std::int32_t> override_dim_y;
  std::optional<std::int32_t> override_dim_z;
  std::optional<Point> override_u;
  std::optional<Point> override_v;
  std::optional<double> override_sample_interval;
  friend bool operator==(const SegySettingsAbi&, const SegySettingsAbi&) = default;
};

/// The SEG-Y input layer's settings.
using SegySettings = pemo_segy_in::SegySettings;

/// The input layer's settings of a caller's SEG-Y settings; the first refused setting ends it.
kyr_helper::Result<SegySettings> segy_settings_from_abi(const SegySettingsAbi& abi);

// ---- cross-parse requests and profiles -----------------------------------------------------

struct PropertyCrossParseRequestAbi {
  PropertyDataTypeAbi requested_type = PropertyDataTypeAbi::Int;
  std::string prop_name_in_file;
  friend bool operator==(const PropertyCrossParseRequestAbi&,
                         const PropertyCrossParseRequestAbi&) = default;
};

/// The readers' form of a cross-parse request: the file's property name, timestamps read as
/// "%d.%m.%Y %H:%M:%S", the type translated by name. An `Unknown` type aborts.
kyr_parsers::CrossParseRequest cross_parse_property_from_abi(const PropertyCrossParseRequestAbi& request);

struct TaggedProfileShapefile {
  std::string subfeature_kind;
  std::string shapefile_name;
  friend bool operator==(const TaggedProfileShapefile&, const TaggedProfileShapefile&) = default;
};

/// How profile content is fitted to the position line: the composite profile reader's own
/// record (AbsoluteScale, ScaleWithMargin, CutoffWithMargin, Cutoff).
namespace profile_gating = kyr_parsers::profile_parser::gating;
using ProfileGating = kyr_parsers::profile_parser::ProfileGatingOption;

using ProfileCoordinateSpace = kyr_writers::CoordinateSpace;
using kyr_writers::UpAxis;
using CoordinateOrientation = kyr_geometry::CoordinateOrientation;

struct ProfileParserSetting;

/// How the readers read one input file. Absent options stand for the readers' defaults.
struct FileParsingOptionsAbi {
  std::optional<std::uint64_t> read_offset_start;
  std::optional<std::uint64_t> read_offset_end;
  std::optional<SegySettingsAbi> segy_settings;
  std::vector<PropertyCrossParseRequestAbi> crossparse_properties;
  std::optional<IfcPeuckerParams> ifc_settings;
  std::optional<std::string> model_name;
  std::optional<FeatureTypeAbi> fc_geometry_type;
  std::optional<std::string> model_name_attribute;
  std::optional<UpAxis> up_axis;
  std::optional<Point> shift;
  std::vector<TaggedProfileShapefile> geological_profile_subfeature_kinds;
  std::vector<ProfileParserSetting> geological_profile_subparser_settings;
  std::optional<std::string> geological_profile_position_line_subfeature_kind;
  std::optional<std::uint64_t> geological_profile_position_line_idx;
  std::optional<ProfileGating> geological_profile_gating;
  std::optional<double> geological_profile_exaggeration;
  std::optional<std::string> subfeature_id;
  std::optional<CoordinateOrientation> coordinate_orientation;
};

/// The reader set-up of one sub-feature kind of a composite profile.
struct ProfileParserSetting {
  std::string subfeature_kind;
  std::string file_name;
  FileFormat parser = FileFormat::SFS;
  FileParsingOptionsAbi parser_settings;
  ProfileCoordinateSpace coordinate_space = ProfileCoordinateSpace::Paper2d;
};

// Debug text forms: the upload tracing records the options with their nested records.
template <>
struct EnumNames<SegyTraceOrder> {
  static constexpr std::string_view type = "SegyTraceOrder";
  static constexpr auto names = std::to_array<std::string_view>(
      {"Default", "TraceSequenceOnLine", "TraceSequenceInFile", "FieldRecordNo", "TraceNo",
       "TraceNoInEnsemble"});
};
template <>
struct EnumNames<SegyMeasurementUnit> {
  static constexpr std::string_view type = "SegyMeasurementUnit";
  static constexpr auto names =
      std::to_array<std::string_view>({"Unspecified", "Meters", "Feet", "Invalid"});
};
/// The trace identification code's variant name ("TimeDomainSeismic").
void debug_write(kyr_helper::DebugWriter& w, SegyTraceIdCode c);
KYR_DEBUG_RECORD(SegySettingsAbi, "SegySettingsAbi", dimensionality, override_default_ztime_unit,
                 navigation_file, order_trace_by, override_to_le, override_trace_format,
                 override_coordinate_format, override_z_axis_domain, override_trace_depth_unit,
                 override_coordinate_unit, override_coordinate_scaling, inline_no_bidx,
                 crossline_no_bidx, x_ensemble_bidx, y_ensemble_bidx, step_by, inline_min_max,
                 crossline_min_max, override_origin, override_dim_x, override_dim_y,
                 override_dim_z, override_u, override_v, override_sample_interval)
KYR_DEBUG_RECORD(PropertyCrossParseRequestAbi, "PropertyCrossParseRequestAbi", requested_type,
                 prop_name_in_file)
KYR_DEBUG_RECORD(TaggedProfileShapefile, "TaggedProfileShapefile", subfeature_kind, shapefile_name)
void debug_write(kyr_helper::DebugWriter& w, const ProfileParserSetting& s);
KYR_DEBUG_RECORD(FileParsingOptionsAbi, "FileParsingOptionsAbi", read_offset_start,
                 read_offset_end, segy_settings, crossparse_properties, ifc_settings, model_name,
                 fc_geometry_type, model_name_attribute, up_axis, shift,
                 geological_profile_subfeature_kinds, geological_profile_subparser_settings,
                 geological_profile_position_line_subfeature_kind,
                 geological_profile_position_line_idx, geological_profile_gating,
                 geological_profile_exaggeration, subfeature_id, coordinate_orientation)
KYR_DEBUG_RECORD(ProfileParserSetting, "ProfileParserSetting", subfeature_kind, file_name, parser,
                 parser_settings, coordinate_space)

/// An independent copy, nested sub-parser options included at any depth.
FileParsingOptionsAbi copy_parsing_options(const FileParsingOptionsAbi& options);

// Defaults that absent options stand for.
inline constexpr std::string_view kDefaultPositionLineKind = "Position Line";
inline constexpr double kDefaultProfileGatingMargin = 0.05;
inline constexpr double kDefaultProfileExaggeration = 1.0;

// ---- SEG-Y reader set-up -------------------------------------------------------------------

// The readers' settings record, built from the options in one place below.
using SegyZAxisType = kyr_parsers::segy::SegyZAxisType;
using SegyNavigationLine = kyr_parsers::segy::NavigationLine;
using ExtendedSegySettings = kyr_parsers::segy::ExtendedSegySettings;

/// The SEG-Y readers' settings of the options: without SEG-Y settings the fixed defaults (any
/// z-axis type, 3D), otherwise the converted settings with the given z-axis type.
kyr_helper::Result<ExtendedSegySettings>
extended_segy_settings_from_options(const FileParsingOptionsAbi& options, SegyZAxisType z_axis);

/// The exported kind code of an attribute entry of a parsed header: parser kinds 1 to 6 become
/// 0, 1, 3, 2, 4, 6; any other kind fails with "Unknown parser attribute kind.".
kyr_helper::Result<std::uint8_t> attribute_kind_from_parser(std::uint8_t parser_kind);

} // namespace kyr3_api

KYR_CODEC_ENUM(kyr3_api::SegyDimensionality, 3);
KYR_CODEC_ENUM(kyr3_api::SegyTraceOrder, 6);
KYR_CODEC_ENUM(kyr3_api::SegyMeasurementUnit, 4);
KYR_CODEC_ENUM(kyr3_api::SegyTraceIdCode, kyr3_api::kSegyTraceIdCodeCount);
#define KYR3_SF_(m) kyr_helper::SegySampleFormat::m
KYR_CODEC_ENUM_TABLE(kyr_helper::SegySampleFormat, KYR3_SF_(IbmFloat32), KYR3_SF_(Int32),
                     KYR3_SF_(Int16), KYR3_SF_(FixPoint32), KYR3_SF_(Float32), KYR3_SF_(Float64),
                     KYR3_SF_(Int24), KYR3_SF_(Int8), KYR3_SF_(Int64), KYR3_SF_(UInt32),
                     KYR3_SF_(UInt16), KYR3_SF_(UInt64), KYR3_SF_(UInt24), KYR3_SF_(UInt8));
#undef KYR3_SF_
KYR_CODEC_RECORD(kyr3_api::SegySettingsAbi, dimensionality, override_default_ztime_unit,
                 navigation_file, order_trace_by, override_to_le, override_trace_format,
                 override_coordinate_format, override_z_axis_domain, override_trace_depth_unit,
                 override_coordinate_unit, override_coordinate_scaling, inline_no_bidx,
                 crossline_no_bidx, x_ensemble_bidx, y_ensemble_bidx, step_by, inline_min_max,
                 crossline_min_max, override_origin, override_dim_x, override_dim_y,
                 override_dim_z, override_u, override_v, override_sample_interval);
KYR_CODEC_RECORD(kyr3_api::PropertyCrossParseRequestAbi, requested_type, prop_name_in_file);
KYR_CODEC_RECORD(kyr3_api::TaggedProfileShapefile, subfeature_kind, shapefile_name);
KYR_CODEC_RECORD(kyr3_api::profile_gating::ScaleWithMargin, margin);
KYR_CODEC_RECORD(kyr3_api::profile_gating::CutoffWithMargin, margin);
KYR_CODEC_RECORD(kyr3_api::FileParsingOptionsAbi, read_offset_start, read_offset_end,
                 segy_settings, crossparse_properties, ifc_settings, model_name, fc_geometry_type,
                 model_name_attribute, up_axis, shift, geological_profile_subfeature_kinds,
                 geological_profile_subparser_settings,
                 geological_profile_position_line_subfeature_kind,
                 geological_profile_position_line_idx, geological_profile_gating,
                 geological_profile_exaggeration, subfeature_id, coordinate_orientation);
KYR_CODEC_RECORD(kyr3_api::ProfileParserSetting, subfeature_kind, file_name, parser,
                 parser_settings, coordinate_space);
