// File conversion without a server: the reader of the input format, an optional re-projection,
// the writer of the output format, all or nothing in the output directory.

#include <filesystem>
#include <utility>

#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/kml/kml_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr3_api::feature_api {

namespace {

using kyr_helper::fail_message;
namespace wo = kyr_writers::writer_options;

/// The writer of a conversion's output format, with the conversion's fixed settings: the writer
/// options and the context it is made with. KML and 3D Tiles see the output SRS, GOCAD the SRS the
/// coordinates are in (which it names); every other writer is made without one.
struct ConversionWriter {
  kyr_writers::WriterOptionsAbi options;
  kyr_writers::WriterContext context;
};

Result<ConversionWriter> conversion_writer(FileFormat f, const std::optional<std::string>& target_srs,
                                           const std::optional<Result<kyr_geometry::Srs>>& output_srs,
                                           std::optional<kyr_geometry::Srs> coordinates_srs) {
  ConversionWriter w;
  switch (f) {
  case FileFormat::SFS: w.options = wo::Sfs{}; break;
  case FileFormat::SFSPLUS: w.options = wo::SfsPlus{}; break;
  case FileFormat::GOCAD: // one file, no attributes
    w.options = wo::Gocad{};
    w.context.srs = std::move(coordinates_srs);
    break;
  case FileFormat::ISATIS: w.options = wo::Isatis{}; break;
  case FileFormat::CSV: w.options = wo::Csv{}; break;
  case FileFormat::USD: w.options = wo::Usd{}; break;
  case FileFormat::OBJ:
    w.options = wo::Obj{kyr_writers::UpAxis::Z, false, kyr_geometry::CoordinateOrientation::RightHanded};
    break;
  case FileFormat::GPKG: w.options = wo::Gpkg{}; break;
  case FileFormat::SHP: w.options = wo::Shp{}; break;
  case FileFormat::KYRWEBPOP: w.options = wo::KyrWebPop{}; break;
  case FileFormat::KYRWEBBIN: w.options = wo::KyrWebBin{}; break;
  case FileFormat::SHPCOLLECTION: w.options = wo::ShpCollection{}; break;
  case FileFormat::SHPPOINTCLOUD: w.options = wo::ShpCloud{}; break;
  case FileFormat::GPKGPOINTCLOUD: w.options = wo::GpkgCloud{}; break;
  case FileFormat::GLTF: w.options = wo::Gltf{false, false, kyr_writers::UvwSlicesConfig{0.75f}}; break;
  case FileFormat::RESQML: w.options = wo::Resqml{}; break;
  case FileFormat::VTK: w.options = wo::VtkBin{false}; break;
  case FileFormat::KML:
  case FileFormat::TILES3D: {
    // Both place the geometry on the globe and so need to know the SRS they write in.
    if (!target_srs) return fail_message("KML & 3D Tile writers require that the output SRS is set.");
    if (!*output_srs) return std::unexpected(output_srs->error());
    w.context.srs = **output_srs;
    if (f == FileFormat::KML) {
      w.options = wo::Kml{std::nullopt, kyr_writers::kml::kml_default_projections(), std::nullopt, std::nullopt};
    } else {
      wo::Tiles3D tiles;
      tiles.write_normals = true;
      tiles.uvw_slice_config = kyr_writers::UvwSlicesConfig{0.75f};
      w.options = std::move(tiles);
    }
    break;
  }
  // The web viewer's X3DOM binary output is gone (its reader stays).
  case FileFormat::X3DOMBIN: return fail_message("This writer type is not supported anymore");
  default: return fail_message(fmt::format("{} is to be filtered out at an earlier stage", kyr_helper::name_of(f)));
  }
  return w;
}

/// The output SRS as the writers' record, from any text the SRS parser accepts.
Result<kyr_geometry::Srs> output_srs_record(const std::string& text) {
  KYR_TRY(auto parsed, kyr_geometry::spatial_ref_from_user_input(text));
  return kyr_geometry::srs_record_of(parsed);
}

/// The SRS a file's first geometry names in its header (that geometry is the one converted), as
/// the writers' record: its EPSG code where it has one, and its PROJ text. None where the header
/// names none or cannot be listed.
std::optional<kyr_geometry::Srs> file_srs(FileFormat format, const std::string& dir, const std::string& file) {
  auto headers = kyr_parsers::read_file_headers(format, kyr_parsers::InputDirectory{dir}, file, {});
  if (!headers || headers->empty() || !headers->front().srs) return std::nullopt;
  const kyr_parsers::LayerSrs& layer = *headers->front().srs;
  if (!layer.proj4 && !layer.epsg) return std::nullopt;
  kyr_geometry::Srs srs;
  srs.proj4_param = layer.proj4;
  if (layer.epsg) {
    srs.code_type = "EPSG";
    srs.code = std::to_string(*layer.epsg);
  }
  return srs;
}

/// The SRS the converted coordinates are in: the target where they were moved into it, else the
/// source the caller names, else the one the file names, else the target the caller names. None
/// where that SRS gives no record (the writer then names none).
std::optional<kyr_geometry::Srs> coordinates_srs(FileFormat format, const std::string& dir, const std::string& file,
                                                 const std::optional<std::string>& source_srs,
                                                 const std::optional<std::string>& target_srs,
                                                 const std::optional<Result<kyr_geometry::Srs>>& output_srs) {
  const auto target = [&]() -> std::optional<kyr_geometry::Srs> {
    if (output_srs && *output_srs) return **output_srs;
    return std::nullopt;
  };
  if (target_srs && source_srs) return target();
  if (source_srs) {
    auto source = output_srs_record(*source_srs);
    return source ? std::optional<kyr_geometry::Srs>(std::move(*source)) : std::nullopt;
  }
  if (auto named = file_srs(format, dir, file)) return named;
  return target();
}

Status check_output_format(FileFormat f) {
  if (auto refusal = output_format_refusal(f)) return fail_message(*refusal);
  return {};
}

Status check_input_format(FileFormat f) {
  switch (f) {
  case FileFormat::SFS:
  case FileFormat::SFSPLUS:
  case FileFormat::GOCAD:
  case FileFormat::X3DOMBIN:
  case FileFormat::ISATIS:
  case FileFormat::GPKG:
  case FileFormat::SHP:
  case FileFormat::SHPCOLLECTION:
  case FileFormat::FDSN:
  case FileFormat::SAXQUAKE: return {};
  default: return fail_message(fmt::format("{} is not a supported input format", kyr_helper::name_of(f)));
  }
}

} // namespace

std::optional<std::string> output_format_refusal(FileFormat f) {
  switch (f) {
  case FileFormat::NETCDF:
  case FileFormat::FDSN:
  case FileFormat::SAXQUAKE:
  case FileFormat::GEOH5:
  case FileFormat::PICKED_SEGY_HORIZONS:
  case FileFormat::SURPAC:
  case FileFormat::IFC:
  case FileFormat::STL:
  case FileFormat::COMPOSITE_PROFILE_PARSER:
    return fmt::format("{} is not a supported output format.", kyr_helper::name_of(f));
  case FileFormat::SEGY:
  case FileFormat::SEGYPOINT:
  case FileFormat::SEGYLINE:
  case FileFormat::GEOTIFF: return std::string("SEGY output format is not currently supported");
  case FileFormat::I3S: return std::string("I3S output format is not currently supported");
  default: return std::nullopt;
  }
}

Result<std::vector<std::string>> convert_file(std::string input_dir, std::string input_file, FileFormat input_format,
                                              std::string output_dir, FileFormat output_format,
                                              std::optional<std::string> source_srs,
                                              std::optional<std::string> target_srs) {
  KYR_TRY_VOID(check_output_format(output_format));
  KYR_TRY_VOID(check_input_format(input_format));
  KYR_TRY(auto parser, kyr_parsers::make_file_parser(input_format, kyr_parsers::ReaderOptions{}));
  KYR_TRY(auto geometry, kyr_parsers::parse_file_in_memory(*parser, kyr_parsers::InputDirectory{input_dir}, input_file));
  if (source_srs && target_srs) {
    KYR_TRY(auto source, kyr_geometry::spatial_ref_from_user_input(*source_srs));
    KYR_TRY(auto target, kyr_geometry::spatial_ref_from_user_input(*target_srs));
    auto transformation = kyr_geometry::srs_pair_new(std::move(source), std::move(target), geometry.common().temporal_z_axis);
    KYR_TRY_VOID(kyr_geometry::transformator_transform_geometry(
        kyr_geometry::new_srs_transformator(std::move(transformation)), geometry));
  }
  // A failure here matters only to the writers that need the SRS.
  std::optional<Result<kyr_geometry::Srs>> output_srs;
  if (target_srs) output_srs = output_srs_record(*target_srs);
  std::optional<kyr_geometry::Srs> named;
  if (output_format == FileFormat::GOCAD)
    named = coordinates_srs(input_format, input_dir, input_file, source_srs, target_srs, output_srs);
  KYR_TRY(auto chosen, conversion_writer(output_format, target_srs, output_srs, std::move(named)));
  KYR_TRY(auto writer, kyr_writers::write_feature_with_boxed_writer(kyr_writers::writer_registry(), chosen.options, chosen.context));
  kyr_writers::FileWriter files{std::filesystem::path(output_dir)};
  kyr_geometry::InMemorySource source(std::move(geometry));
  KYR_TRY_VOID(writer->write_file(files, source));
  KYR_TRY_VOID(files.finish());
  std::vector<std::string> out;
  for (const auto& p : files.written_files()) out.push_back(p.string());
  return out;
}

} // namespace kyr3_api::feature_api
