// Several features saved into one archive: the multi-geometry writer of the first feature takes
// each feature as it arrives (a grid with a colour map as the surfaces of its classes), and the
// archive is begun only once its first geometry was accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "feature_api/pipeline.hpp"
#include "feature_api/writer_context.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr3_api::feature_api {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;
using kyr_helper::fail_message;

Result<std::string> multi_geometry_archive_name(const kyr_writers::WriterOptionsAbi& options) {
  namespace wo = kyr_writers::writer_options;
  // Only the formats whose options name an archive gather several geometries in one.
  const std::optional<std::string>* named = nullptr;
  if (const auto* o = options.as<wo::Gpkg>()) named = &o->use_preexisting_archive;
  else if (const auto* o = options.as<wo::Shp>()) named = &o->use_preexisting_archive;
  else if (const auto* o = options.as<wo::Ifc>()) named = &o->use_preexisting_archive;
  else if (const auto* o = options.as<wo::Tiles3D>()) named = &o->use_preexisting_archive;
  if (named == nullptr)
    return fail_message(
        fmt::format("Multi-geometry download to single archive is not supported for {}", kyr_helper::debug_text(options)));
  return named->value_or("multi_geometry_archive");
}

Status write_multi_geometry_archive(KyrClient& client, const DownloadRequestAbi& request,
                                    kyr_writers::OutputTarget& files) {
  const auto& params = request.params;
  // Several features: one archive, made by the multi-geometry writer of the first feature.
  if (params.lock) return fail_message("Cannot download multiple geometries as a single file with lock.");
  // An archive takes each geometry as it comes: what it cannot apply is refused, not ignored.
  if (params.tiling) return fail_message("Tiled downloads of several geometries into one archive are not supported.");
  if (params.mesh_simplification)
    return fail_message("Simplified downloads of several geometries into one archive are not supported.");
  KYR_TRY(const std::string archive_name, multi_geometry_archive_name(request.writer_options));
  KYR_TRY(auto writer, multi_geometry_writer_for_feature(client, params.feature_ids.front(), request));
  bool begun = false;
  const auto begin = [&]() -> Status {
    if (begun) return {};
    begun = true;
    return writer->begin_output(files, archive_name);
  };
  const ColormapFetch fetch = [&client](std::int64_t colormap_id) { return fetch_colormap(client, colormap_id); };
  // The ids and their colour-map entries in step (the caller checked that the counts agree).
  for (std::size_t i = 0; i < params.feature_ids.size() && i < params.colormap_ids.size(); ++i) {
    const std::int64_t id = params.feature_ids[i];
    DownloadParamsAbi one = params;
    one.feature_ids = {id};
    KYR_TRY(auto load, feature_load_request(client, one));
    // A receive task that failed fails the archive: a truncated archive is never a success.
    KYR_TRY(auto geometry, receive_whole_feature(client, std::move(load)));
    if (const auto& colormap_id = params.colormap_ids[i]) {
      // A grid with a colour map goes into the archive as the surfaces of its classes.
      KYR_TRY(auto meshes,
              segment_grid(as_part_list(std::move(geometry)), fetch, *colormap_id, params.sgrid_segmentation_flag));
      for (auto& mesh : meshes) {
        KYR_TRY_VOID(writer->check_geometry(kg::GeometryKind::Tin, false));
        KYR_TRY_VOID(begin());
        KYR_TRY_VOID(writer->write_geometry(files, kg::BufferedGeometry::tin(std::move(mesh))));
      }
      continue;
    }
    KYR_TRY(const auto kind, kyr_writers::geometry_kind_of(geometry));
    KYR_TRY_VOID(writer->check_geometry(kind, !kyr_writers::skip_properties_flag(geometry)));
    KYR_TRY_VOID(begin());
    KYR_TRY_VOID(writer->write_geometry(files, std::move(geometry)));
  }
  KYR_TRY_VOID(begin()); // an archive even when every grid was cut into no surface
  KYR_TRY(auto names, writer->finish_output(files));
  (void)names;
  return {};
}

Result<SaveResultAbi> save_multi_geometry_archive(KyrClient& client, const DownloadSaveFileRequestAbi& request) {
  kyr_writers::FileWriter files(fs::path(request.output_path));
  KYR_TRY_VOID(write_multi_geometry_archive(client, request.download_params, files));
  KYR_TRY_VOID(files.finish());
  SaveResultAbi out;
  KYR_TRY(out.file_names, written_file_names(files.written_files()));
  return out;
}

} // namespace kyr3_api::feature_api
