// The load stream of a feature download: the request with its area limiter resolved, the stream
// started through the client's per-request layer, and the whole geometry received at once.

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

namespace rg = kyr_network::receiving_geometry;

// The load stream through the client's per-request layer; its failures are the call's own.
Result<rg::Download> start_feature_download(KyrClient& client, ::LoadFeature2Request request) {
  auto source = rg::load_feature2_source(client.channel.channel(), request, request_layer(client), false);
  return rg::start_download(std::move(source));
}

Result<::LoadFeature2Request> feature_load_request(KyrClient& client, const DownloadParamsAbi& params) {
  KYR_TRY(auto load, download_params_to_load_request(params));
  if (!params.area_limiter) return load;
  return fill_load_request_area(client, std::move(load), *params.area_limiter);
}

Result<kyr_geometry::BufferedGeometry> receive_whole_feature(KyrClient& client, ::LoadFeature2Request load) {
  KYR_TRY(auto download, start_feature_download(client, std::move(load)));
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

Result<kyr_geometry::BufferedGeometry> load_feature_geometry(KyrClient& client, const DownloadParamsAbi& params) {
  KYR_TRY(auto load, download_params_to_load_request(params));
  return receive_whole_feature(client, std::move(load));
}

} // namespace kyr3_api::feature_api
