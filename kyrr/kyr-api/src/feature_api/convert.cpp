// File conversion without a server: the reader of the input format, an optional re-projection,
// the writer of the output format, all or nothing in the output directory.

#include <filesystem>
#include <utility>

#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr3_api::feature_api {

namespace {

using kyr_helper::fail_message;

/// The default options of the writer options' alternative `tag`.
kyr_writers::WriterOptionsAbi default_options(std::size_t tag) {
  kyr_writers::WriterOptionsAbi out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((I == tag ? (out.value.template emplace<I>(), true) : false) || ...);
  }(std::make_index_sequence<kyr_writers::WriterOptionsAbi::kVariantCount>{});
  return out;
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
  // The web viewer's X3DOM binary output is gone (its reader stays).
  if (output_format == FileFormat::X3DOMBIN) return fail_message("This writer type is not supported anymore");
  KYR_TRY(const auto* writer_format, kyr_writers::writer_registry().find(output_format));
  KYR_TRY(auto parser, kyr_parsers::make_file_parser(input_format, kyr_parsers::ReaderOptions{}));
  KYR_TRY(auto geometry, kyr_parsers::parse_file_in_memory(*parser, kyr_parsers::InputDirectory{input_dir}, input_file));
  if (source_srs && target_srs) {
    KYR_TRY(auto source, kyr_geometry::spatial_ref_from_user_input(*source_srs));
    KYR_TRY(auto target, kyr_geometry::spatial_ref_from_user_input(*target_srs));
    auto transformation = kyr_geometry::srs_pair_new(std::move(source), std::move(target), false);
    KYR_TRY_VOID(kyr_geometry::transformator_transform_geometry(
        kyr_geometry::new_srs_transformator(std::move(transformation)), geometry));
  }
  // KML and 3D Tiles place the geometry on the globe and so need to know the SRS they write in.
  if (output_format == FileFormat::KML || output_format == FileFormat::TILES3D) {
    if (!target_srs) return fail_message("KML & 3D Tile writers require that the output SRS is set.");
    KYR_TRY(auto parsed, kyr_geometry::spatial_ref_from_user_input(*target_srs));
    (void)parsed;
  }
  kyr_writers::WriterContext context;
  if (const auto& srs = target_srs ? target_srs : source_srs) {
    kyr_geometry::Srs s;
    s.proj4_param = *srs;
    context.srs = std::move(s);
  }
  KYR_TRY(auto writer, writer_format->make(default_options(writer_format->options_tag), context));
  kyr_writers::FileWriter files{std::filesystem::path(output_dir)};
  kyr_geometry::InMemorySource source(std::move(geometry));
  KYR_TRY_VOID(writer->write_file(files, source));
  KYR_TRY_VOID(files.finish());
  std::vector<std::string> out;
  for (const auto& p : files.written_files()) out.push_back(p.string());
  return out;
}

} // namespace kyr3_api::feature_api
