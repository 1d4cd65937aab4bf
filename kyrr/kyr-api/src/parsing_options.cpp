#include "kyr3_api/parsing_options.hpp"

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"

namespace kyr3_api {

namespace {

using kyr_helper::SegyReadError;
using kyr_helper::Status;

std::unexpected<kyr_helper::ErrorReport> settings_error(std::string msg) {
  return std::unexpected(kyr_helper::ErrorReport::from(
      SegyReadError{kyr_helper::segy_error::SEGYSettingsError{std::move(msg)}}));
}

Status set_index(std::uint64_t& field, std::uint64_t i) {
  if (i > SegySettings::kMaxHeaderIndex)
    return settings_error("Maximum permitted index value for trace header");
  field = i;
  return {};
}

Status set_dimension(std::optional<std::uint32_t>& field, std::int32_t n, char axis) {
  if (n < 0)
    return settings_error(
        fmt::format("Custom {}-dimension passed to `SegySettings` must be positive.", axis));
  field = static_cast<std::uint32_t>(n);
  return {};
}

} // namespace

Status SegySettings::set_coordinate_scaling(double scaling) {
  if (!(scaling > -32769.0 && scaling < 32768.0))
    return settings_error(
        fmt::format("{} is outside of the scaling range.", kyr_helper::shortest_fixed_text(scaling)));
  override_coordinate_scaling = static_cast<std::int16_t>(scaling);
  return {};
}

Status SegySettings::set_coordinate_format(SegySampleFormat format) {
  switch (format) {
  case SegySampleFormat::IbmFloat32:
  case SegySampleFormat::Int32:
  case SegySampleFormat::Float32:
  case SegySampleFormat::UInt32: override_coordinate_format = format; return {};
  default: break;
  }
  return settings_error(fmt::format("Coordinate format must be 4-byte. {} is not",
                                    kyr_helper::segy_sample_format_name(format)));
}

Status SegySettings::set_dim_x(std::int32_t n) {
  KYR_TRY_VOID(set_dimension(override_dim_x, n, 'x'));
  crossline_min_max = std::pair<std::int32_t, std::int32_t>{0, n - 1};
  return {};
}
Status SegySettings::set_dim_y(std::int32_t n) {
  KYR_TRY_VOID(set_dimension(override_dim_y, n, 'y'));
  inline_min_max = std::pair<std::int32_t, std::int32_t>{0, n - 1};
  return {};
}
Status SegySettings::set_dim_z(std::int32_t n) { return set_dimension(override_dim_z, n, 'z'); }
Status SegySettings::set_inline_no_bidx(std::uint64_t i) { return set_index(inline_no_bidx, i); }
Status SegySettings::set_crossline_no_bidx(std::uint64_t i) {
  return set_index(crossline_no_bidx, i);
}
Status SegySettings::set_x_ensemble_bidx(std::uint64_t i) { return set_index(x_ensemble_bidx, i); }
Status SegySettings::set_y_ensemble_bidx(std::uint64_t i) { return set_index(y_ensemble_bidx, i); }

kyr_helper::Result<SegySettings> segy_settings_from_abi(const SegySettingsAbi& abi) {
  SegySettings s;
  s.override_to_le = abi.override_to_le;
  s.inline_min_max = abi.inline_min_max;
  s.crossline_min_max = abi.crossline_min_max;
  if (abi.override_coordinate_scaling)
    KYR_TRY_VOID(s.set_coordinate_scaling(*abi.override_coordinate_scaling));
  if (abi.override_coordinate_format)
    KYR_TRY_VOID(s.set_coordinate_format(*abi.override_coordinate_format));
  s.override_trace_format = abi.override_trace_format;
  s.origin = abi.override_origin;
  if (abi.override_dim_x) KYR_TRY_VOID(s.set_dim_x(*abi.override_dim_x));
  if (abi.override_dim_y) KYR_TRY_VOID(s.set_dim_y(*abi.override_dim_y));
  if (abi.override_dim_z) KYR_TRY_VOID(s.set_dim_z(*abi.override_dim_z));
  s.override_u = abi.override_u;
  s.override_v = abi.override_v;
  s.override_sample_interval = abi.override_sample_interval;
  if (abi.override_z_axis_domain)
    s.override_trace_id_code = segy_trace_id_code_value(*abi.override_z_axis_domain);
  s.override_trace_depth_units = abi.override_trace_depth_unit;
  s.override_coordinate_units = abi.override_coordinate_unit;
  if (abi.step_by) s.step_by = *abi.step_by;
  if (abi.inline_no_bidx) KYR_TRY_VOID(s.set_inline_no_bidx(*abi.inline_no_bidx));
  if (abi.crossline_no_bidx) KYR_TRY_VOID(s.set_crossline_no_bidx(*abi.crossline_no_bidx));
  if (abi.x_ensemble_bidx) KYR_TRY_VOID(s.set_x_ensemble_bidx(*abi.x_ensemble_bidx));
  if (abi.y_ensemble_bidx) KYR_TRY_VOID(s.set_y_ensemble_bidx(*abi.y_ensemble_bidx));
  s.order_trace_by = segy_trace_order_value(abi.order_trace_by);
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
  out.custom_depth_unit = abi.override_default_ztime_unit;
  if (abi.navigation_file) out.navigation_line = SegyNavigationLine(*abi.navigation_file);
  return out;
}

FileParsingOptionsAbi copy_parsing_options(const FileParsingOptionsAbi& options) {
  // Every member is a value (texts, lists and nested options are held by value), so the copy
  // shares nothing with its source at any depth.
  return options;
}

std::optional<kyr_geometry::GeometryKind> reader_kind_of(FeatureTypeAbi type) {
  using K = kyr_geometry::GeometryKind;
  switch (type) {
  case FeatureTypeAbi::PointSet: return K::PointSet;
  case FeatureTypeAbi::Tin: return K::Tin;
  case FeatureTypeAbi::MultiLine: return K::MultiLine;
  case FeatureTypeAbi::Tetrahedral: return K::Tetrahedral;
  case FeatureTypeAbi::Voxet: return K::Voxet;
  case FeatureTypeAbi::SGrid: return K::SGrid;
  case FeatureTypeAbi::Profile: return K::Profile;
  case FeatureTypeAbi::ElevationGrid: return K::ElevationGrid;
  case FeatureTypeAbi::Segy2D: return K::Segy2D;
  case FeatureTypeAbi::Segy3D: return K::Segy3D;
  case FeatureTypeAbi::SubdividedGeometry:
  case FeatureTypeAbi::Unknown: return std::nullopt;
  }
  return std::nullopt;
}

kyr_helper::Result<std::uint8_t> attribute_kind_from_parser(std::uint8_t parser_kind) {
  // Parser kind -> exported kind, by row.
  constexpr std::pair<std::uint8_t, std::uint8_t> kRows[] = {{1, 0}, {2, 1}, {3, 3}, {4, 2},
                                                              {5, 4}, {6, 6}};
  for (auto [parser, exported] : kRows)
    if (parser == parser_kind) return exported;
  return kyr_helper::fail_message("Unknown parser attribute kind.");
}

} // namespace kyr3_api
