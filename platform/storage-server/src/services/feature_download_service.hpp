#pragma once
// KyrFeatureApi of the stand-in, download side: load_feature2 serves stored uploads back (the
// upload messages converted to download messages here, independently of the client) or a
// scripted stream; download_texture, stream_texture_upload and stream_texture_update store and
// serve textures in numbered chunks. Every method admits its caller first (see
// ServerState::admit).
//
// Several objects implement parts of KyrFeatureApi: each serves only its own methods (see
// gated_service.hpp), and a generic service answers what none implements.

#include <string_view>

#include <grpcpp/generic/async_generic_service.h>

#include "kyr_feature.grpc.pb.h"
#include "kyr_storage_server/downloads.hpp"
#include "kyr_storage_server/state.hpp"
#include "services/gated_service.hpp"
#include "services/stable_services.hpp"

namespace kyr_storage_server::services {

/// Whether a method of KyrFeatureApi (by name) is a download or texture method, which
/// FeatureDownloadService serves; the others are FeatureService's.
bool is_download_method(std::string_view name);

/// The chunk size of texture downloads.
inline constexpr std::size_t kTextureChunkBytes = 51'200;

class FeatureDownloadService final : public ::KyrFeatureApi::Service {
public:
  /// `stable`: the tables in which a download with lock takes its lock (on features that the
  /// stable tables know; the key goes into the closing footer's message).
  FeatureDownloadService(ServerState& state, DownloadStore& store, std::optional<StableContext> stable = std::nullopt);

  grpc::Status load_feature2(grpc::ServerContext* context, const ::LoadFeature2Request* request,
                             grpc::ServerWriter<::LoadFeatureStream>* writer) override;
  grpc::Status download_texture(grpc::ServerContext* context, const ::IdRequest* request,
                                grpc::ServerWriter<::DownloadTextureForTinResponse>* writer) override;
  grpc::Status serve_stream_texture_upload(grpc::ServerContext* context,
                                           grpc::ServerReaderInterface<::StreamTextureUploadRequest>* reader,
                                           ::Empty* reply);
  grpc::Status serve_stream_texture_update(grpc::ServerContext* context,
                                           grpc::ServerReaderInterface<::StreamTextureUpdateRequest>* reader,
                                           ::Empty* reply);
  /// The bodies of its client streams, which the gated service runs over the judged stream.
  StreamBodies client_streams();

private:
  ServerState& state_;
  DownloadStore& store_;
  std::optional<StableContext> stable_;
};

/// Answers every method that no registered service implements with UNIMPLEMENTED.
class UnimplementedMethods final : public grpc::CallbackGenericService {};

/// The download messages of a stored upload: headers, buffers and footers in upload order; a
/// collection header gets the number of its sub-geometries.
std::vector<::LoadFeatureStream> download_from_upload(const std::vector<::CreateFeatureStream>& upload);
std::vector<::LoadFeatureStream> download_from_update(const std::vector<::UpdateFeatureStream>& upload);

} // namespace kyr_storage_server::services
