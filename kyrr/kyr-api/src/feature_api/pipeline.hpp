#pragma once
// The pieces of a feature download that its files and tests share: the load stream, the
// branches (tiles, simplified TINs, a grid segmented by a colour map, several features in one
// archive), the colour-map fetch, and the one end of every started download with its lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry_stream.pb.h"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr3_api::feature_api {

/// Starts the "/KyrFeatureApi/load_feature2" stream through the client's per-request layer.
Result<kyr_network::receiving_geometry::Download> start_feature_download(KyrClient& client,
                                                                         ::LoadFeature2Request request);

/// The load request of a download, its area limiter resolved (a polygon taken from a stored
/// feature or a file is fetched or read first).
Result<::LoadFeature2Request> feature_load_request(KyrClient& client, const DownloadParamsAbi& params);

/// The whole geometry of a load stream; the stream's own end is awaited before the result is
/// given, so that a receive task that failed fails the load too.
Result<kyr_geometry::BufferedGeometry> receive_whole_feature(KyrClient& client, ::LoadFeature2Request load);

/// The geometry of a download as a list of parts: a single geometry becomes a collection of one.
kyr_geometry::BufferedGeometry as_part_list(kyr_geometry::BufferedGeometry g);

/// The tiled branch: the whole geometry cut into square tiles (origin x, origin y, width,
/// height), each tile "<name>_tile_<n>" written with its own writer into its own target, the
/// tiles' targets joined back in tile order. Empty tiles write nothing.
Status write_tiled_download(kyr_geometry::BufferedGeometry geometry, const TilingParametersAbi& tiling,
                            const kyr_writers::WriterOptionsAbi& options, const kyr_writers::WriterContext& context,
                            kyr_writers::OutputTarget& target);

/// The simplification branch: every part of a part list a TIN ("Invalid geometry type"
/// otherwise), reduced towards its triangle count times `ratio`.
Result<kyr_geometry::BufferedGeometry> simplify_parts(kyr_geometry::BufferedGeometry geometry,
                                                      const MeshSimplificationAbi& settings);

/// A save of several features into one archive (no lock, no tiling, no simplification), made by
/// the multi-geometry writer of the first feature.
Result<SaveResultAbi> save_multi_geometry_archive(KyrClient& client, const DownloadSaveFileRequestAbi& request);

/// The archive of several features written into `files` (not finished), as the save makes it:
/// refused with a lock, tiling, simplification or a format that holds no archive of several.
Status write_multi_geometry_archive(KyrClient& client, const DownloadRequestAbi& request,
                                    kyr_writers::OutputTarget& files);

/// Fetches a stored colour map by id.
using ColormapFetch = std::function<Result<kyr_geometry::Colormap>(std::int64_t)>;

/// The colour map `colormap_id` of the server ("/KyrColormaps/GetColormap"): discrete from its
/// quanta when it has any, else continuous from its segments. A reply without the map is a
/// contract violation ("Field `colormap` is Some.").
Result<kyr_geometry::Colormap> fetch_colormap(KyrClient& client, std::int64_t colormap_id);

/// The grid of a received feature (a collection whose last part is an s-grid, a voxet or a
/// SEG-Y cube) cut into the iso-face meshes of the colour map's classes: by region flags, or by
/// property classes ("Unsupported segmentation for fuzzy grid" when the grid cannot be cut so).
/// The colour map is fetched only once the grid was found.
Result<std::vector<kyr_geometry::TriangleMesh>> segment_grid(kyr_geometry::BufferedGeometry geometry,
                                                             const ColormapFetch& fetch, std::int64_t colormap_id,
                                                             bool region_flags);

/// The received grid segmented by the request's first colour map and written as the options ask:
/// glTF as one file "<name>_sgrid_volume_planes.glb" (y up), 3D Tiles as one tile set (the
/// header's SRS required), IFC through the stored feature's multi-geometry writer, any other
/// format one write per mesh. The request has a first feature id and a first colour-map id.
Status write_segmented_grid(KyrClient& client, const ::LoadFeatureStream::Header& header,
                            kyr_geometry::BufferedGeometry geometry, kyr_writers::OutputTarget& target,
                            const DownloadRequestAbi& request, const ColormapFetch& fetch);

/// The slice memory budget of a coloured write: the options' `uvw_slice_config`, else 0.75.
float coloured_slice_ratio(const kyr_writers::WriterOptionsAbi& options);

/// The coloured write of a download whose parts are still arriving, into `target`: with the web
/// viewer's POP options a voxet or SEG-Y cube (by its first part) becomes slice images (voxets
/// also iso-faces), an s-grid its hull, slices and iso-faces, anything else one coloured POP
/// geometry; glTF and 3D Tiles ("No proj4 string available." without the header's SRS) are
/// colour-taking formats; every other writer is refused with "Writer is not yet supported with
/// color map" once the first part's header has arrived. A download without parts fails with
/// "The collection is empty.". The names of the target's files.
Result<std::vector<std::string>> write_collection_with_colormap(
    kyr_network::receiving_geometry::DownloadSource& parts, const ::LoadFeatureStream::Header& header,
    const kyr_geometry::Colormap& colormap, const std::string& property, kyr_writers::OutputTarget& target,
    const DownloadRequestAbi& request);

/// How a started download ended: the lock text of the stream's footer when the stream got that
/// far, and the first failure (the write's, else the stream's).
struct DownloadEnd {
  std::optional<std::string> lock;
  Status outcome;
};

/// The one end of every started download, whatever the write did: the source is dropped (an
/// unread rest cancels the stream, or with `read_to_footer`, for a download that asked for a
/// lock, is read on to the footer so that the granted lock is known) and the stream's outcome
/// awaited. A write that failed because the download had no part at all (`no_parts`) reports a
/// stream that broke off by the stream's own failure.
DownloadEnd end_download(kyr_network::receiving_geometry::CompletionHandle receive,
                         std::unique_ptr<kyr_network::receiving_geometry::DownloadSource> parts, Status written,
                         bool read_to_footer, bool no_parts = false);

/// What a coloured download ends with: the lock text and the written names or the first failure.
struct ReceivedAndWritten {
  std::optional<std::string> lock;
  Result<std::vector<std::string>> outcome = std::vector<std::string>{};
};
using ColouredWrite =
    std::function<Result<std::vector<std::string>>(kyr_network::receiving_geometry::DownloadSource&)>;

/// The write on the calling thread while the stream thread receives, then `end_download`.
ReceivedAndWritten join_receive_and_write(kyr_network::receiving_geometry::CompletionHandle receive,
                                          std::unique_ptr<kyr_network::receiving_geometry::DownloadSource> parts,
                                          const ColouredWrite& write, bool read_to_footer);

/// Releases a lock that the server granted for a download that failed; when that fails too, the
/// failure names the key so that the caller can release it.
kyr_helper::ErrorReport give_back_lock(KyrClient& client, kyr_helper::ErrorReport failure, const std::string& key);

/// The one place where a download's granted lock is settled: a result hands it to the caller,
/// a failure gives it back to the server.
template <typename R>
Result<R> settle_download_lock(KyrClient& client, Result<R> outcome, std::optional<std::string> lock) {
  if (!outcome) {
    if (lock) return std::unexpected(give_back_lock(client, std::move(outcome).error(), *lock));
    return outcome;
  }
  outcome->lock = std::move(lock);
  return outcome;
}

} // namespace kyr3_api::feature_api
