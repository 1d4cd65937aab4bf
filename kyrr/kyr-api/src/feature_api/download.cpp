// Feature downloads: the load request (its area limiter resolved), the stream started through
// the client's request headers, and the writer of the requested format fed while the server is
// still sending. A download into memory returns every file; a save writes into a directory all
// or nothing (the writer's target removes a failed write's files).

#include <filesystem>
#include <utility>

#include "connection/requests.hpp"
#include "kyr3_api/area_selection.hpp"
#include "feature_api/layer.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_feature.grpc.pb.h"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/geometry_download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/texture/texture.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr3_api::feature_api {

namespace fs = std::filesystem;
namespace rg = kyr_network::receiving_geometry;

namespace {

using kyr_helper::fail_message;

/// The load stream, sent with the client's request headers.
class LayeredLoadSource final : public rg::MessageSource {
public:
  LayeredLoadSource(const KyrClient& client, ::LoadFeature2Request request)
      : stub_(client.channel.channel()), headers_(client.channel.request_headers()) {
    kyr_network::CallOptions options;
    options.metadata = headers_;
    stream_.emplace(kyr_network::server_stream(stub_, &::KyrFeatureApi::Stub::load_feature2, request, options));
    connection::wipe_headers(options.metadata);
    connection::wipe_headers(headers_);
  }
  kyr_helper::Result<std::optional<::LoadFeatureStream>> next() override { return stream_->next(); }
  void cancel() override { stream_->cancel(); }

private:
  ::KyrFeatureApi::Stub stub_;
  kyr_network::Metadata headers_;
  std::optional<kyr_network::ServerStream<::LoadFeatureStream>> stream_;
};

Status check_colormap_count(const DownloadParamsAbi& params) {
  if (params.feature_ids.size() != params.colormap_ids.size())
    return fail_message(fmt::format("Invalid download request: Feature id count and colormap count mismatch ({} vs {})",
                                    params.feature_ids.size(), params.colormap_ids.size()));
  return {};
}

/// The SRS text that SEG-Y headers name: the header's SRS first, else the request's.
std::optional<std::string> resolve_srs_text(const std::optional<RequestSrsAbi>& requested,
                                            const ::LoadFeatureStream::Header& header) {
  if (header.has_srs()) {
    const auto& srs = header.srs();
    if (srs.srs_case() == ::ResponseSrs::kProj4) return "proj4:" + srs.proj4();
    if (srs.srs_case() == ::ResponseSrs::kSrsDef) return srs.srs_def().code_type() + ":" + srs.srs_def().code_name();
  }
  if (requested) {
    if (const auto* p = std::get_if<RequestSrsParamAbi>(&requested->variant)) {
      static constexpr std::string_view kNames[] = {"Esri", "Wkt", "Proj4", "Epsg"};
      return fmt::format("{}: {}", kNames[static_cast<std::size_t>(p->param_type)], p->definition);
    }
  }
  return std::nullopt;
}

struct Written {
  std::optional<std::string> lock;
};

/// Releases a lock that the server granted for a download whose write failed; when that fails
/// too, the failure names the key so that the caller can release it.
kyr_helper::ErrorReport give_back_lock(KyrClient& client, kyr_helper::ErrorReport failure, const std::string& key) {
  if (auto released = stable_api::release_lock(client.stable, key); !released)
    failure.context(fmt::format("The lock {} granted for the download could not be released", key));
  return failure;
}

/// One feature: stream, writer, target. The lock text of the stream's closing footer.
Result<Written> download_and_write_feature(KyrClient& client, const DownloadRequestAbi& request,
                                           kyr_writers::OutputTarget& target,
                                           const std::optional<fs::path>& texture_dir) {
  const DownloadParamsAbi& params = request.params;
  KYR_TRY(auto load, download_params_to_load_request(params));
  if (params.area_limiter) {
    KYR_TRY(auto limiter, download_polygon_from_feature(client.stable, *params.area_limiter));
    *load.mutable_area_limiter() = std::move(limiter);
  }
  if (params.tiling) return fail_message("Tiled downloads are not available in this build");
  if (!params.colormap_ids.empty() && params.colormap_ids.front())
    return fail_message("Downloads coloured by a colour map are not available in this build");
  if (params.mesh_simplification) return fail_message("Simplified downloads are not available in this build");

  KYR_TRY(auto download, rg::start_download(std::make_unique<LayeredLoadSource>(client, std::move(load))));
  const ::LoadFeatureStream::Header header = download.header;
  rg::CompletionHandle completion = download.completion;

  kyr_writers::WriterContext context;
  context.srs = kyr_network::srs_definition_from_proto(header);
  context.srs_text = resolve_srs_text(params.requested_srs, header);
  KYR_TRY(context.feature_id, first_feature_id(params));
  if (texture_dir) {
    KYR_SPAN(span, kInternTarget, "download_feature_textures");
    KYR_TRY(auto texture, kyr_network::texture::download_texture(client.channel.channel(), *context.feature_id, *texture_dir, request_layer(client)));
    if (texture) context.texture = texture->filename().string();
  }

  Status written;
  {
    auto source = rg::make_download_source(std::move(download));
    auto writer = kyr_writers::make_writer(kyr_writers::writer_registry(), request.writer_options, context);
    if (!writer) written = std::unexpected(std::move(writer).error());
    else written = (*writer)->write_file(target, *source);
  } // a source left unread cancels the stream
  auto footer = completion.wait();
  std::optional<std::string> lock;
  if (footer && footer->has_msg()) lock = footer->msg();
  if (!written) {
    if (lock) return std::unexpected(give_back_lock(client, std::move(written).error(), *lock));
    return std::unexpected(std::move(written).error());
  }
  if (!footer) return std::unexpected(std::move(footer).error());
  return Written{std::move(lock)};
}

} // namespace

std::string geometry_kind_name(const kyr_geometry::BufferedGeometry& g) {
  using T = kyr_geometry::GeometryTag;
  switch (g.tag()) {
  case T::PointSet: return "pointset";
  case T::Tin: return "tin";
  case T::MultiLine: return "multiline";
  case T::Tetrahedral: return "tetrahedral";
  case T::Voxet: return "voxet";
  case T::SGrid: return "sgrid";
  case T::ElevationGrid: return "elevation grid";
  case T::Segy2D: return "segy 2d";
  case T::Segy3D: return "segy 3d";
  case T::Profile: return "profile";
  default: break;
  }
  const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>();
  if (whole == nullptr || whole->parts.empty()) return "empty collection";
  return geometry_kind_name(whole->parts.front());
}

Result<DownloadResultAbi> download_feature2(KyrClient& client, DownloadRequestAbi request) {
  KYR_TRY(const auto feature_id, first_feature_id(request.params));
  (void)feature_id;
  KYR_TRY_VOID(check_colormap_count(request.params));
  kyr_writers::MemoryWriter files;
  KYR_TRY(auto written, download_and_write_feature(client, request, files, std::nullopt));
  KYR_TRY_VOID(files.finish());
  DownloadResultAbi out;
  for (auto& [name, content] : std::move(files).into_files()) out.files.push_back(DownloadedFileAbi{name, std::move(content)});
  out.lock = std::move(written.lock);
  return out;
}

Result<SaveResultAbi> save_feature2(KyrClient& client, DownloadSaveFileRequestAbi request) {
  KYR_DEBUG(kTarget, "save feature");
  const auto& params = request.download_params.params;
  if (params.feature_ids.empty()) return fail_message("Must have at least one geometry id for download (found none).");
  KYR_TRY_VOID(check_colormap_count(params));
  const fs::path dir(request.output_path);
  SaveResultAbi out;
  if (params.feature_ids.size() == 1) {
    kyr_writers::FileWriter files(dir);
    KYR_TRY(auto written, download_and_write_feature(client, request.download_params, files, dir));
    if (auto finished = files.finish(); !finished) {
      if (written.lock) return std::unexpected(give_back_lock(client, std::move(finished).error(), *written.lock));
      return std::unexpected(std::move(finished).error());
    }
    for (const auto& p : files.written_files()) out.file_names.push_back(p.filename().string());
    out.lock = std::move(written.lock);
    return out;
  }
  // Several features: one archive of the format's incremental writer, every stream received whole.
  if (params.lock) return fail_message("Locking is not supported when downloading several features into one archive");
  kyr_writers::FileWriter files(dir);
  kyr_writers::WriterContext context;
  KYR_TRY(auto writer, kyr_writers::make_incremental_writer(kyr_writers::writer_registry(),
                                                            request.download_params.writer_options, context));
  bool begun = false;
  for (const std::int64_t id : params.feature_ids) {
    DownloadParamsAbi one = params;
    one.feature_ids = {id};
    KYR_TRY(auto load, download_params_to_load_request(one));
    if (params.area_limiter) {
      KYR_TRY(auto limiter, download_polygon_from_feature(client.stable, *params.area_limiter));
      *load.mutable_area_limiter() = std::move(limiter);
    }
    KYR_TRY(auto download, rg::start_download(std::make_unique<LayeredLoadSource>(client, std::move(load))));
    rg::CompletionHandle completion = download.completion;
    auto source = rg::make_download_source(std::move(download));
    KYR_TRY(auto geometry, source->load());
    source.reset();
    // A receive task that failed fails the archive: a truncated archive is never a success.
    KYR_TRY_VOID(completion.wait());
    KYR_TRY(const auto kind, kyr_writers::geometry_kind_of(geometry));
    KYR_TRY_VOID(writer->check_geometry(kind, !kyr_writers::skip_properties_flag(geometry)));
    if (!begun) {
      KYR_TRY_VOID(writer->begin_output(files, geometry.common().name));
      begun = true;
    }
    KYR_TRY_VOID(writer->write_geometry(files, std::move(geometry)));
  }
  KYR_TRY(auto names, writer->finish_output(files));
  KYR_TRY_VOID(files.finish());
  (void)names;
  for (const auto& p : files.written_files()) out.file_names.push_back(p.filename().string());
  return out;
}

} // namespace kyr3_api::feature_api
