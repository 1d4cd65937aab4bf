#include "kyr3_api/parsing_options.hpp"

#include <fmt/format.h>


namespace kyr3_api {

namespace {

pemo_segy_in::Triple triple(const Point& p) { return {p.x, p.y, p.z}; }

/// A custom dimension, through the input layer's setter: 0 and negative values are refused
/// (a dimension of 0 would divide the trace order by zero when the traces are numbered).
kyr_helper::Status set_dimension(SegySettings& s, std::int32_t n, char axis) {
  switch (axis) {
  case 'x': return s.set_override_dim_x(n);
  case 'y': return s.set_override_dim_y(n);
  default: return s.set_override_dim_z(n);
  }
}

} // namespace

kyr_helper::Result<SegySettings> segy_settings_from_abi(const SegySettingsAbi& abi) {
  SegySettings s;
  s.override_to_le = abi.override_to_le;
  s.inline_min_max = abi.inline_min_max;
  s.crossline_min_max = abi.crossline_min_max;
  if (abi.override_coordinate_scaling)
    KYR_TRY_VOID(s.set_override_coordinate_scaling(*abi.override_coordinate_scaling));
  if (abi.override_coordinate_format)
    KYR_TRY_VOID(s.set_override_coordinate_format(*abi.override_coordinate_format));
  s.override_trace_format = abi.override_trace_format;
  if (abi.override_origin) s.origin = triple(*abi.override_origin);
  if (abi.override_dim_x) KYR_TRY_VOID(set_dimension(s, *abi.override_dim_x, 'x'));
  if (abi.override_dim_y) KYR_TRY_VOID(set_dimension(s, *abi.override_dim_y, 'y'));
  if (abi.override_dim_z) KYR_TRY_VOID(set_dimension(s, *abi.override_dim_z, 'z'));
  if (abi.override_u) s.override_u = triple(*abi.override_u);
  if (abi.override_v) s.override_v = triple(*abi.override_v);
  s.override_sample_interval = abi.override_sample_interval;
  if (abi.override_z_axis_domain)
    s.override_trace_id_code =
        static_cast<pemo_segy_in::TraceIdCode>(segy_trace_id_code_value(*abi.override_z_axis_domain));
  if (abi.override_trace_depth_unit)
    s.override_trace_depth_units = static_cast<pemo_segy_in::MeasurementSystem>(*abi.override_trace_depth_unit);
  if (abi.override_coordinate_unit)
    s.override_coordinate_units = static_cast<pemo_segy_in::MeasurementSystem>(*abi.override_coordinate_unit);
  if (abi.step_by) KYR_TRY_VOID(s.set_step_by(*abi.step_by));
  if (abi.inline_no_bidx) KYR_TRY_VOID(s.set_inline_no_bidx(*abi.inline_no_bidx));
  if (abi.crossline_no_bidx) KYR_TRY_VOID(s.set_crossline_no_bidx(*abi.crossline_no_bidx));
  if (abi.x_ensemble_bidx) KYR_TRY_VOID(s.set_x_ensemble_bidx(*abi.x_ensemble_bidx));
  if (abi.y_ensemble_bidx) KYR_TRY_VOID(s.set_y_ensemble_bidx(*abi.y_ensemble_bidx));
  s.order_trace_by = static_cast<pemo_segy_in::OrderTraceBy>(segy_trace_order_value(abi.order_trace_by));
  return s;
}

kyr_helper::Result<ExtendedSegySettings>
extended_segy_settings_from_options(const FileParsingOptionsAbi& options, SegyZAxisType z_axis) {
  ExtendedSegySettings out;
  if (!options.segy_settings) return out;
  const auto& abi = *options.segy_settings;
  KYR_TRY(auto general, segy_settings_from_abi(abi));
  out.general_segy_settings = std::move(general);
  out.z_axis_type = z_axis;
  out.dimensionality = abi.dimensionality;
  out.custom_depth_unit.temporal_divisor = abi.override_default_ztime_unit;
  if (abi.navigation_file) out.navigation_line = SegyNavigationLine{*abi.navigation_file};
  return out;
}

FileParsingOptionsAbi copy_parsing_options(const FileParsingOptionsAbi& options) {
  // Every member is a value (texts, lists and nested options are held by value), so the copy
  // shares nothing with its source at any depth.
  return options;
}

kyr_helper::Result<std::uint8_t> attribute_kind_from_parser(std::uint8_t parser_kind) {
  // Parser kind -> exported kind, by row.
  constexpr std::pair<std::uint8_t, std::uint8_t> kRows[] = {{1, 0}, {2, 1}, {3, 3}, {4, 2},
                                                              {5, 4}, {6, 6}};
  for (auto [parser, exported] : kRows)
    if (parser == parser_kind) return exported;
  return kyr_helper::fail_message("Unknown parser attribute kind.");
}

void debug_write(kyr_helper::DebugWriter& w, SegyTraceIdCode c) {
  static constexpr std::array<std::string_view, kSegyTraceIdCodeCount> kNames{
      "Other",
      "Unknown",
      "TimeDomainSeismic",
      "Dead",
      "Dummy",
      "TimeBreak",
      "Uphole",
      "Sweep",
      "Timing",
      "Waterbreak",
      "NearFieldGunSig",
      "FarFieldGunSig",
      "SeismicPressureSensor",
      "MulticomponentVertical",
      "MulticomponentCrossLine",
      "MulticomponentInLine",
      "RotatedVertical",
      "RotatedTransverse",
      "RotatedRadial",
      "VibratorReactionMass",
      "VibratorBaseplate",
      "VibratorEstimatedGroundForce",
      "VibratorReference",
      "TimeVelocityPairs",
      "TimeDepthPairs",
      "DepthVelocityPairs",
      "DepthDomainSeismic",
      "GravityPotential",
      "EFVertical",
      "EFCrossLine",
      "EFInLine",
      "RotatedEFVertical",
      "RotatedEFTransverse",
      "RotatedEFRadial",
      "MFVertical",
      "MFCrossLine",
      "MFInLine",
      "RotatedMFVertical",
      "RotatedMFTransverse",
      "RotatedMFRadial",
      "RotatedSensorPitch",
      "RotatedSensorRoll",
      "RotatedSensorYaw",
      "Invalid",
  };
  const auto i = static_cast<std::size_t>(c);
  w.raw(i < kNames.size() ? kNames[i] : std::string_view("Unknown"));
}

kyr_parsers::CrossParseRequest cross_parse_property_from_abi(const PropertyCrossParseRequestAbi& request) {
  using T = kyr_parsers::ParserPropertyType;
  T type = T::Float64;
  switch (request.requested_type) {
  case PropertyDataTypeAbi::Int: type = T::Int64; break;
  case PropertyDataTypeAbi::Float64: type = T::Float64; break;
  case PropertyDataTypeAbi::Bool: type = T::Bool; break;
  case PropertyDataTypeAbi::String: type = T::String; break;
  case PropertyDataTypeAbi::Float32: type = T::Float32; break;
  case PropertyDataTypeAbi::VecInt: type = T::VecInt64; break;
  case PropertyDataTypeAbi::VecBool: type = T::VecBool; break;
  case PropertyDataTypeAbi::VecFloat64: type = T::VecFloat64; break;
  case PropertyDataTypeAbi::VecFloat32: type = T::VecFloat32; break;
  case PropertyDataTypeAbi::Timestamp: type = T::Timestamp; break;
  case PropertyDataTypeAbi::Unknown:
    kyr_helper::panic("Cannot convert a unknown property data type to a parser property type");
  }
  return kyr_parsers::CrossParseRequest{request.prop_name_in_file, std::string("%d.%m.%Y %H:%M:%S"), type};
}

} // namespace kyr3_api
