// The readers' options of the exported parsing options: each field goes to the readers that use
// it; a composite profile's sub-reader settings are converted the same way, at any depth.

#include <fmt/format.h>

#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/parser_api/operations.hpp"
#include "kyr3_api/parsing_options.hpp"
#include "kyr_parsers/obj/reader.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api::feature_api {

Result<kyr_parsers::ReaderOptions> reader_options_from_abi(const FileParsingOptionsAbi& o,
                                                           std::optional<kyr_parsers::ZAxisType> z_axis) {
  kyr_parsers::ReaderOptions r;
  for (const auto& c : o.crossparse_properties) {
    // A caller's request for an unknown type is refused here, before the conversion, which takes
    // known types only.
    if (c.requested_type == PropertyDataTypeAbi::Unknown)
      return kyr_helper::fail_message(fmt::format(
          "The property \"{}\" cannot be read as the unknown property data type", c.prop_name_in_file));
    r.crossparse_requests.push_back(cross_parse_property_from_abi(c));
  }
  r.read_offset_start = o.read_offset_start;
  r.read_offset_end = o.read_offset_end;
  // The z-axis code of the target class: 1 spatial, 2 temporal (the readers' Elevation, Depth).
  if (z_axis) r.temporal_z_axis = *z_axis == kyr_parsers::ZAxisType::Depth;
  using SZ = kyr_parsers::segy::SegyZAxisType;
  const SZ segy_z = !z_axis ? SZ::Any : (*z_axis == kyr_parsers::ZAxisType::Elevation ? SZ::Spatial : SZ::Temporal);
  if (o.segy_settings) {
    KYR_TRY(r.segy_settings, extended_segy_settings_from_options(o, segy_z));
  }
  // Model choice, shift and axis turn by the OBJ reader's rule, which the other mesh readers share.
  const auto mesh = kyr_parsers::obj::obj_read_options(o.model_name, o.shift, o.up_axis, o.coordinate_orientation);
  r.model_name = mesh.model_name;
  r.model_name_attribute = o.model_name_attribute;
  r.subfeature_id = o.subfeature_id;
  r.shift = o.shift;
  r.z_up = mesh.z_up;
  r.left_handed = mesh.left_handed;
  if (o.ifc_settings) {
    const auto& i = *o.ifc_settings;
    r.ifc_settings = kyr_parsers::ifc::IfcPeuckerParams{i.ifc_step_constant, i.h_relative_deviation,
                                                        i.h_absolute_deviation, i.v_relative_deviation,
                                                        i.v_absolute_deviation};
  }
  // A subdivided or unknown class type, or none, imposes no type.
  if (o.fc_geometry_type) r.requested_feature_type = parser_api::expected_kind(*o.fc_geometry_type).value_or(r.requested_feature_type);
  for (const auto& s : o.geological_profile_subparser_settings) {
    KYR_TRY(auto nested, reader_options_from_abi(s.parser_settings, z_axis));
    r.geological_profile_subparser_settings.push_back(kyr_parsers::ProfileParserSetting{
        s.subfeature_kind, s.file_name, s.parser, std::move(nested),
        s.coordinate_space == ProfileCoordinateSpace::RealWorld3d ? kyr_parsers::profile_parser::CoordinateSpace::RealWorld3d
                                                                  : kyr_parsers::profile_parser::CoordinateSpace::Paper2d});
  }
  r.geological_profile_position_line_subfeature_kind = o.geological_profile_position_line_subfeature_kind;
  r.geological_profile_position_line_idx = o.geological_profile_position_line_idx;
  r.geological_profile_gating = o.geological_profile_gating;
  r.geological_profile_exaggeration = o.geological_profile_exaggeration;
  return r;
}

bool writer_only_format(FileFormat f) {
  switch (f) {
  case FileFormat::CSV:
  case FileFormat::I3S:
  case FileFormat::USD:
  case FileFormat::KYRWEBPOP:
  case FileFormat::KYRWEBBIN:
  case FileFormat::GLTF:
  case FileFormat::KML:
  case FileFormat::GEOTIFF:
  case FileFormat::TILES3D:
  case FileFormat::GPKGPOINTCLOUD: return true;
  default: return false;
  }
}

Result<std::unique_ptr<kyr_parsers::FileParser>> parse_file_boxed(FileFormat format, const FileParsingOptionsAbi& options,
                                                                 std::optional<kyr_parsers::ZAxisType> z_axis) {
  KYR_DEBUG("kyr3_api::feature_api::boxed_parser_helper", "Construct parser");
  if (writer_only_format(format))
    return kyr_helper::fail_message(
        fmt::format("Parsing of {} files is not supported by this function.", kyr_helper::name_of(format)));
  if (format == FileFormat::RESQML && !options.subfeature_id)
    return kyr_helper::fail_message("Uuid is obligatory for RESQML parser.");
  if (format == FileFormat::GEOH5 && !options.subfeature_id)
    return kyr_helper::fail_message("No object selected for parsing of Geoh5 archive.");
  if (format == FileFormat::COMPOSITE_PROFILE_PARSER && !options.model_name)
    return kyr_helper::fail_message("No model name set");
  KYR_TRY(auto reader_options, reader_options_from_abi(options, z_axis));
  return kyr_parsers::make_file_parser(format, reader_options);
}

} // namespace kyr3_api::feature_api
