// Feature downloads: the load request (its area limiter resolved), the stream started through
// the client's request headers, and the writer of the requested format fed while the server is
// still sending. A download into memory returns every file; a save writes into a directory all
// or nothing (the writer's target removes a failed write's files, the save the texture it fetched
// beside them). A lock granted with the stream is handed to the caller or, when the download
// fails on any path after the stream started, given back.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "connection/requests.hpp"
#include "kyr3_api/area_selection.hpp"
#include "feature_api/layer.hpp"
#include "feature_api/pipeline.hpp"
#include "feature_api/writer_context.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_feature.grpc.pb.h"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/geometry_download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/texture/texture.hpp"
#include "kyr_algorithms/mesh_simplification.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_writers/normals.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace kyr3_api::feature_api {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;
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

} // namespace

Result<rg::Download> start_feature_download(KyrClient& client, ::LoadFeature2Request request) {
  return rg::start_download(std::make_unique<LayeredLoadSource>(client, std::move(request)));
}

kyr_helper::ErrorReport give_back_lock(KyrClient& client, kyr_helper::ErrorReport failure, const std::string& key) {
  if (auto released = stable_api::release_lock(client.stable, key); !released)
    failure.context(fmt::format("The lock {} granted for the download could not be released", key));
  return failure;
}

namespace {

Status check_colormap_count(const DownloadParamsAbi& params) {
  if (params.feature_ids.size() != params.colormap_ids.size())
    return fail_message(fmt::format("Invalid download request: Feature id count and colormap count mismatch ({} vs {})",
                                    params.feature_ids.size(), params.colormap_ids.size()));
  return {};
}

/// What a started download leaves for its caller to settle once the save is done: the lock the
/// server granted, and the texture fetched into the target directory beside the written files.
struct DownloadHold {
  std::optional<std::string> lock;
  std::optional<fs::path> texture;
};

/// The end of a download into files: a result keeps the texture and hands the lock to the
/// caller; a failure removes the texture (the target removes its own files) and gives the lock
/// back.
template <typename R>
Result<R> settle(KyrClient& client, Result<R> outcome, DownloadHold hold) {
  if (!outcome && hold.texture) {
    std::error_code ec;
    fs::remove(*hold.texture, ec);
    if (ec) KYR_WARN(kInternTarget, "Removing the texture {} failed: {}", hold.texture->string(), ec.message());
  }
  return settle_download_lock(client, std::move(outcome), std::move(hold.lock));
}

bool textured_writer(const kyr_writers::WriterOptionsAbi& options) {
  namespace wo = kyr_writers::writer_options;
  return options.as<wo::KyrWebPop>() != nullptr || options.as<wo::KyrWebBin>() != nullptr ||
         options.as<wo::Gltf>() != nullptr || options.as<wo::Obj>() != nullptr;
}

/// The textures of the first feature, for the writers that draw textures (web viewer, glTF,
/// OBJ) and only when there is a directory to put them in; the downloaded texture's path.
Result<std::optional<fs::path>> download_feature_textures(KyrClient& client, const DownloadRequestAbi& request,
                                                          const std::optional<fs::path>& texture_dir) {
  if (!texture_dir || !textured_writer(request.writer_options)) return std::optional<fs::path>{};
  KYR_TRY(const auto feature_id, first_feature_id(request.params));
  KYR_SPAN(span, kInternTarget, "download_feature_textures");
  return kyr_network::texture::download_texture(client.channel.channel(), feature_id, *texture_dir,
                                                request_layer(client));
}

/// An empty target of the same kind and directory, for a part written on its own.
std::unique_ptr<kyr_writers::OutputTarget> fork_target(const kyr_writers::OutputTarget& target) {
  if (const auto* f = dynamic_cast<const kyr_writers::FileWriter*>(&target))
    return std::make_unique<kyr_writers::FileWriter>(f->fork());
  if (const auto* m = dynamic_cast<const kyr_writers::MemoryWriter*>(&target))
    return std::make_unique<kyr_writers::MemoryWriter>(m->fork());
  kyr_helper::panic("a download writes into a directory or into memory");
}

/// Takes a forked target's files back.
Status join_target(kyr_writers::OutputTarget& target, std::unique_ptr<kyr_writers::OutputTarget> part) {
  if (auto* f = dynamic_cast<kyr_writers::FileWriter*>(&target))
    return f->join(std::move(dynamic_cast<kyr_writers::FileWriter&>(*part)));
  if (auto* m = dynamic_cast<kyr_writers::MemoryWriter*>(&target))
    return m->join(std::move(dynamic_cast<kyr_writers::MemoryWriter&>(*part)));
  kyr_helper::panic("a download writes into a directory or into memory");
}

/// The geometry of a download as a list of parts: a single geometry becomes a collection of one.
kg::BufferedGeometry as_part_list(kg::BufferedGeometry g) {
  if (g.is_subdivided()) return g;
  kg::SubdividedGeometry whole;
  whole.common.name = g.common().name;
  whole.parts.push_back(std::move(g));
  return kg::BufferedGeometry::collection(std::move(whole));
}

/// One prepared tile: its own target, its geometry and its writer.
struct TileWriterJob {
  std::unique_ptr<kyr_writers::OutputTarget> target;
  kg::BufferedGeometry geometry;
  std::unique_ptr<kyr_writers::GeometryWriter> writer;
};

/// The tiled branch: the whole geometry cut into square tiles (origin x, origin y, width,
/// height), each tile "<name>_tile_<n>" written with its own writer into its own target, the
/// tiles' targets joined back in tile order. Empty tiles write nothing.
Status write_tiled_download(kg::BufferedGeometry geometry, const TilingParametersAbi& tiling,
                            const kyr_writers::WriterOptionsAbi& options, const kyr_writers::WriterContext& context,
                            kyr_writers::OutputTarget& target) {
  KYR_TRY(auto single, kg::into_single_geometry(std::move(geometry)));
  const std::string name = single.common().name;
  using Job = std::shared_ptr<TileWriterJob>;
  using Written = std::unique_ptr<kyr_writers::OutputTarget>;
  kyr_writers::TilingConfig<Job, Written> config;
  config.scheme = kyr_writers::SquareTileParams{tiling.values[0], tiling.values[1], tiling.values[2], tiling.values[3]};
  // Tiles carry the values of their own vertices.
  config.property_selection = kyr_writers::TilePropertySelection::All;
  std::uint64_t counter = 0;
  config.tile_consumer = [&](kyr_writers::TileGeometry tile) -> Result<Job> {
    ++counter;
    KYR_TRY(auto writer, kyr_writers::make_writer(kyr_writers::writer_registry(), copy_writer_options(options), context));
    if (tile.vertices.empty()) return Job{};
    kg::BufferedGeometry g = kyr_writers::tile_to_geometry(std::move(tile));
    kyr_writers::geometry_set_name(g, fmt::format("{}_tile_{}", name, counter));
    return std::make_shared<TileWriterJob>(TileWriterJob{fork_target(target), std::move(g), std::move(writer)});
  };
  config.job_runner = [](Job job) -> kyr_writers::TileJob<Written> {
    return [job]() -> Result<Written> {
      if (!job) return Written{};
      KYR_TRY(auto written, nested_write(std::move(job->target), std::move(job->geometry), std::move(job->writer)));
      return written ? std::move(*written) : Written{};
    };
  };
  KYR_TRY(auto tiles, kyr_writers::write_tiled(std::move(config), std::move(single)));
  for (auto& t : tiles)
    if (t) KYR_TRY_VOID(join_target(target, std::move(t)));
  return {};
}

/// The simplification branch: every part a TIN ("Invalid geometry type" otherwise), reduced
/// towards its triangle count times `ratio`.
Result<kg::BufferedGeometry> simplify_parts(kg::BufferedGeometry geometry, const MeshSimplificationAbi& settings) {
  auto* whole = geometry.get_if<kg::SubdividedGeometry>();
  if (whole == nullptr) kyr_helper::panic("the parts of a download are a list");
  for (auto& part : whole->parts) {
    auto* tin = part.tag() == kg::GeometryTag::Tin ? part.get_if<kg::TriangleMesh>() : nullptr;
    if (tin == nullptr) return fail_message("Invalid geometry type");
    const std::uint64_t target = simplification_target(tin->primitives.size(), settings.ratio);
    KYR_TRY(auto state, kyr_algorithms::mesh_simplifier_from_mesh(std::move(*tin), settings.keep_border));
    kyr_algorithms::simplify_mesh(state, target, kyr_algorithms::Aggressiveness{4.0});
    part = kg::BufferedGeometry::tin(kyr_algorithms::mesh_simplifier_into_mesh(std::move(state)));
  }
  return geometry;
}

/// The write of a started download: the first part decides the branch (`no_parts` tells a
/// download without parts), the texture is fetched into `hold`, and the writer of the request
/// fills the target while the stream arrives.
Status write_download(KyrClient& client, const DownloadRequestAbi& request, const ::LoadFeatureStream::Header& header,
                      rg::DownloadSource& source, kyr_writers::OutputTarget& target,
                      const std::optional<fs::path>& texture_dir, DownloadHold& hold, bool& no_parts) {
  const DownloadParamsAbi& params = request.params;
  // The first part decides the branch; a feature without parts has nothing to write.
  const auto first = source.first_part_tag();
  if (!first) {
    no_parts = true;
    return kyr_helper::fail(kg::GeometryError{kg::geometry_error::EmptyCollection{}});
  }
  const bool sgrid = *first == kg::GeometryTag::SGrid;
  const bool tin = *first == kg::GeometryTag::Tin;
  const bool coloured = !params.colormap_ids.empty() && params.colormap_ids.front().has_value();

  KYR_TRY(auto context, download_writer_context(header, params));
  KYR_TRY(hold.texture, download_feature_textures(client, request, texture_dir));
  if (hold.texture) context.texture = hold.texture->string();

  const auto kind_name = [&] {
    return source.tag() == kg::GeometryTag::Profile ? std::string("profile") : geometry_kind_name_of_tag(*first);
  };
  if (params.tiling) {
    KYR_TRY(auto whole, source.load());
    return write_tiled_download(std::move(whole), *params.tiling, request.writer_options, context, target);
  }
  if (sgrid && coloured) {
    KYR_TRY(auto whole, source.load());
    return write_segmented_grid(client, header, as_part_list(std::move(whole)), target, request,
                                [&client](std::int64_t id) { return fetch_colormap(client, id); });
  }
  if (coloured) KYR_WARN(kInternTarget, "Provided a sgrid segmentation colormap, but got no sgrid tpe={}", kind_name());
  if (params.mesh_simplification && !tin)
    KYR_WARN(kInternTarget, "Provided mesh simplification options, but got no tin tpe={}", kind_name());
  KYR_TRY(auto writer, kyr_writers::make_writer(kyr_writers::writer_registry(),
                                                copy_writer_options(request.writer_options), context));
  if (params.mesh_simplification && tin) {
    KYR_TRY(auto whole, source.load());
    KYR_TRY(auto simplified, simplify_parts(as_part_list(std::move(whole)), *params.mesh_simplification));
    kg::InMemorySource collected(std::move(simplified));
    return writer->write_file(target, collected);
  }
  return writer->write_file(target, source); // the writer reads while the stream arrives
}

/// One feature: stream, branch, writer, target. Once the stream has started, every path ends it
/// through `end_download`; the lock of the stream's closing footer and the texture go into
/// `hold` for the caller to settle, also when the download failed.
Status download_and_write_feature(KyrClient& client, const DownloadRequestAbi& request,
                                  kyr_writers::OutputTarget& target, const std::optional<fs::path>& texture_dir,
                                  DownloadHold& hold) {
  const DownloadParamsAbi& params = request.params;
  KYR_TRY(auto load, download_params_to_load_request(params));
  if (params.area_limiter) {
    KYR_TRY(auto limiter, download_polygon_from_feature(client.stable, *params.area_limiter));
    *load.mutable_area_limiter() = std::move(limiter);
  }

  KYR_TRY(auto download, rg::start_download(std::make_unique<LayeredLoadSource>(client, std::move(load))));
  const ::LoadFeatureStream::Header header = download.header;
  rg::CompletionHandle completion = download.completion;
  auto stream = std::make_unique<rg::DownloadSource>(std::move(download));
  bool no_parts = false;
  Status written = write_download(client, request, header, *stream, target, texture_dir, hold, no_parts);
  auto end = end_download(std::move(completion), std::move(stream), std::move(written), params.lock, no_parts);
  hold.lock = std::move(end.lock);
  return end.outcome;
}

std::vector<ProfileAttributeAbi> profile_attributes(const kyr_geometry::AttributeList& list) {
  std::vector<ProfileAttributeAbi> out;
  out.reserve(list.size());
  for (const auto& [key, value] : list) out.push_back(ProfileAttributeAbi{key, value});
  return out;
}

/// Whether (x, y) of p lies on the segment from a to b, by the parameters along x and y.
bool on_segment(const kyr_geometry::Point& p, const kyr_geometry::Point& a, const kyr_geometry::Point& b) {
  const double tx = (p.x - a.x) / (b.x - a.x);
  const double ty = (p.y - a.y) / (b.y - a.y);
  const auto inside = [](double t) { return t >= 0 && t <= 1; };
  if (std::isnan(tx)) return inside(ty);
  if (std::isnan(ty)) return inside(tx);
  return std::fabs(tx - ty) < 0.0001 && inside(tx);
}

} // namespace

Result<std::vector<std::vector<std::vector<kyr_geometry::Point>>>> profile_line_pieces(
    const std::vector<kyr_geometry::Point>& position_line, const std::vector<std::vector<kyr_geometry::Point>>& line) {
  using Polyline = std::vector<kyr_geometry::Point>;
  const std::size_t segments = position_line.empty() ? 0 : position_line.size() - 1;
  std::vector<std::vector<Polyline>> pieces(segments);
  // A line without points would leave the walk nothing to test: refused, not indexed.
  std::size_t points = 0;
  for (const auto& l : line) points += l.size();
  if (points == 0) return kyr_helper::fail_message("A profile line has no points");
  if (segments == 0) return pieces;

  std::size_t s = 0, j = 0, i = 0;
  bool found = false;
  pieces[0].emplace_back();
  const auto next_segment = [&]() {
    if (++s >= segments) return false;
    pieces[s].emplace_back();
    return true;
  };
  for (;;) {
    if (i >= line[j].size()) {
      ++j;
      i = 0;
      if (j >= line.size()) {
        if (found || !next_segment()) break;
        j = 0;
        continue;
      }
      if (!pieces[s].back().empty()) pieces[s].emplace_back();
      continue;
    }
    const kyr_geometry::Point& p = line[j][i];
    if (on_segment(p, position_line[s], position_line[s + 1])) {
      pieces[s].back().push_back(p);
      found = true;
      ++i;
    } else if (found) {
      i = i > 0 ? i - 1 : 0;
      if (!next_segment()) break;
    } else {
      ++i;
    }
  }
  return pieces;
}

Result<ProfileForCrossSectionAbi> get_profile_for_cross_section(KyrClient& client, std::uint64_t feature_id,
                                                                RequestSrsAbi srs, std::uint32_t commit_key,
                                                                std::optional<std::string> position_line_kind) {
  DownloadParamsAbi params;
  params.feature_ids = {static_cast<std::int64_t>(feature_id)};
  params.requested_srs = std::move(srs);
  params.commit_key = commit_key;
  params.skip_properties = true;
  params.colormap_ids = {std::nullopt};
  KYR_TRY(auto load, download_params_to_load_request(params));
  KYR_TRY(auto download, rg::start_download(std::make_unique<LayeredLoadSource>(client, std::move(load))));
  if (!download.header.geom_is_profile()) return fail_message("Requested geometry is not a profile");
  const std::string kind = position_line_kind.value_or("Position Line");
  auto source = rg::make_download_source(std::move(download));
  KYR_TRY(auto whole, source->load());
  auto* collection = whole.get_if<kyr_geometry::SubdividedGeometry>();
  if (collection == nullptr) return fail_message("Requested geometry is not a profile");

  const kyr_geometry::ObjectAttributeKey kind_key{kyr_geometry::attribute_key::SubfeatureKind{}};
  const kyr_geometry::BufferedGeometry* position = nullptr;
  std::vector<const kyr_geometry::BufferedGeometry*> lines;
  for (const auto& part : collection->parts) {
    if (part.get_if<kyr_geometry::LineMesh>() == nullptr) return fail_message("Expected a line geometry");
    const auto& value = kyr_geometry::geometry_attribute_get(part.common().attributes, kind_key);
    const auto* text = std::get_if<std::string>(&value.value);
    if (text == nullptr) {
      KYR_WARN(kInternTarget, "Unknown subfeature kind type");
      return fail_message("Unknown subfeature kind type");
    }
    if (*text == kind) {
      if (position != nullptr) return fail_message("More than one position line found");
      position = &part;
    } else {
      lines.push_back(&part);
    }
  }
  if (position == nullptr) return fail_message("No position line found");
  KYR_TRY(auto position_strings, kyr_geometry::segments_to_linestrings(*position->get_if<kyr_geometry::LineMesh>()));
  if (position_strings.size() != 1) {
    KYR_EVENT(kyr_helper::tracing::Level::Error, kInternTarget, "More than one linestring in the current profile");
    return fail_message("Only one linestring is supported for profile location lines");
  }
  ProfileForCrossSectionAbi out;
  out.position_line = std::move(position_strings.front());
  out.position_line_attributes = profile_attributes(position->common().attributes);
  out.profile_lines.resize(out.position_line.empty() ? 0 : out.position_line.size() - 1);
  for (const auto* part : lines) {
    KYR_TRY(auto strings, kyr_geometry::segments_to_linestrings(*part->get_if<kyr_geometry::LineMesh>()));
    KYR_TRY(auto pieces, profile_line_pieces(out.position_line, strings));
    const auto attributes = profile_attributes(part->common().attributes);
    for (std::size_t s = 0; s < pieces.size(); ++s)
      if (!pieces[s].empty()) out.profile_lines[s].push_back(ProfileLinePieceAbi{std::move(pieces[s]), attributes});
  }
  out.attributes = profile_attributes(collection->common.attributes);
  out.name = collection->common.name;
  return out;
}

std::string geometry_kind_name_of_tag(kyr_geometry::GeometryTag tag) {
  using T = kyr_geometry::GeometryTag;
  switch (tag) {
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
  case T::Collection: break;
  }
  return "collection";
}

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
  DownloadHold hold;
  auto downloaded = [&]() -> Result<DownloadResultAbi> {
    KYR_TRY_VOID(download_and_write_feature(client, request, files, std::nullopt, hold));
    KYR_TRY_VOID(files.finish());
    DownloadResultAbi out;
    for (auto& [name, content] : std::move(files).into_files())
      out.files.push_back(DownloadedFileAbi{name, std::move(content)});
    return out;
  }();
  return settle(client, std::move(downloaded), std::move(hold));
}

Result<std::optional<std::unique_ptr<kyr_writers::OutputTarget>>> nested_write(
    std::optional<std::unique_ptr<kyr_writers::OutputTarget>> target, kyr_geometry::BufferedGeometry geometry,
    std::unique_ptr<kyr_writers::GeometryWriter> writer) {
  if (!target) return target;
  kyr_geometry::InMemorySource source(std::move(geometry));
  const Status written = writer->write_file(**target, source);
  writer.reset();
  if (!written) return std::unexpected(written.error());
  return target;
}

std::uint64_t simplification_target(std::uint64_t triangle_count, double ratio) {
  const double product = static_cast<double>(triangle_count) * ratio;
  if (!(product > 0)) return 0; // negative or not a number
  if (product >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

Result<std::vector<std::string>> written_file_names(std::vector<std::filesystem::path> paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& p : paths) {
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return fail_message("No files written");
    const std::string& text = name.native();
    if (kyr_helper::codec::utf8_error(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
      return fail_message("Path contains invalid utf8");
    names.push_back(text);
  }
  return names;
}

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

Result<SaveResultAbi> save_feature2(KyrClient& client, DownloadSaveFileRequestAbi request) {
  KYR_DEBUG(kTarget, "save feature");
  const auto& params = request.download_params.params;
  if (params.feature_ids.empty()) return fail_message("Must have at least one geometry id for download (found none).");
  KYR_TRY_VOID(check_colormap_count(params));
  const fs::path dir(request.output_path);
  SaveResultAbi out;
  if (params.feature_ids.size() == 1) {
    kyr_writers::FileWriter files(dir);
    DownloadHold hold;
    auto saved = [&]() -> Result<SaveResultAbi> {
      KYR_TRY_VOID(download_and_write_feature(client, request.download_params, files, dir, hold));
      // The names before the files are committed, so that a refused name leaves nothing behind.
      KYR_TRY(out.file_names, written_file_names(files.written_files()));
      KYR_TRY_VOID(files.finish());
      return std::move(out);
    }();
    return settle(client, std::move(saved), std::move(hold));
  }
  // Several features: one archive, made by the multi-geometry writer of the first feature.
  if (params.lock) return fail_message("Cannot download multiple geometries as a single file with lock.");
  // An archive takes each geometry as it comes: what it cannot apply is refused, not ignored.
  if (params.tiling) return fail_message("Tiled downloads of several geometries into one archive are not supported.");
  if (params.mesh_simplification)
    return fail_message("Simplified downloads of several geometries into one archive are not supported.");
  KYR_TRY(const std::string archive_name, multi_geometry_archive_name(request.download_params.writer_options));
  KYR_TRY(auto writer, multi_geometry_writer_for_feature(client, params.feature_ids.front(), request.download_params));
  kyr_writers::FileWriter files(dir);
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
  KYR_TRY_VOID(files.finish());
  (void)names;
  KYR_TRY(out.file_names, written_file_names(files.written_files()));
  return out;
}

Result<kyr_geometry::BufferedGeometry> load_feature_geometry(KyrClient& client, const DownloadParamsAbi& params) {
  KYR_TRY(auto load, download_params_to_load_request(params));
  KYR_TRY(auto download, rg::start_download(std::make_unique<LayeredLoadSource>(client, std::move(load))));
  rg::CompletionHandle completion = download.completion;
  auto source = rg::make_download_source(std::move(download));
  auto geometry = source->load();
  source.reset();
  // A receive task that failed fails the load: a truncated geometry is never a success.
  auto footer = completion.wait();
  if (!geometry) return std::unexpected(std::move(geometry).error());
  if (!footer) return std::unexpected(std::move(footer).error());
  return std::move(*geometry);
}

Result<SaveResultAbi> save_feature_with_colormap(KyrClient& client, const kyr_geometry::Colormap& colormap,
                                                 const std::string& property_name, DownloadSaveFileRequestAbi request) {
  const DownloadParamsAbi& params = request.download_params.params;
  KYR_TRY(auto load, download_params_to_load_request(params));
  if (params.area_limiter) {
    KYR_TRY(auto limiter, download_polygon_from_feature(client.stable, *params.area_limiter));
    *load.mutable_area_limiter() = std::move(limiter);
  }
  KYR_TRY(auto download, rg::start_download(std::make_unique<LayeredLoadSource>(client, std::move(load))));
  const ::LoadFeatureStream::Header header = download.header;
  rg::CompletionHandle completion = download.completion;
  auto parts = std::make_unique<rg::DownloadSource>(std::move(download));
  kyr_writers::FileWriter files{fs::path(request.output_path)};
  auto joined = join_receive_and_write(
      std::move(completion), std::move(parts),
      [&](rg::DownloadSource& source) {
        return write_collection_with_colormap(source, header, colormap, property_name, files, request.download_params);
      },
      params.lock);
  auto saved = [&]() -> Result<SaveResultAbi> {
    KYR_TRY(auto names, std::move(joined.outcome));
    KYR_TRY_VOID(files.finish());
    SaveResultAbi out;
    out.file_names = std::move(names);
    return out;
  }();
  return settle_download_lock(client, std::move(saved), std::move(joined.lock));
}

} // namespace kyr3_api::feature_api
