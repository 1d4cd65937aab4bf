#pragma once
// What the stand-in serves for downloads: stored feature uploads (as the upload messages they
// arrived in), scripted download streams for the error cases, and textures.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kyr_geometry_stream.pb.h"

namespace kyr_storage_server {

/// A scripted answer of a server stream: these messages, then this status (OK by default).
template <typename M>
struct ScriptedStream {
  std::vector<M> messages;
  int end_code = 0; // a grpc::StatusCode value
  std::string end_message;
};

struct StoredTexture {
  std::string file_name;
  std::string data;
};

class DownloadStore {
public:
  /// The upload stream of a feature (the create messages as the client sent them); served back
  /// over load_feature2 for `feature_id`.
  void put_feature(std::int64_t feature_id, std::vector<::CreateFeatureStream> upload);
  std::optional<std::vector<::CreateFeatureStream>> feature(std::int64_t feature_id) const;
  /// Whether an upload is kept for the feature (without copying it).
  bool has_feature(std::int64_t feature_id) const;

  /// The download of `feature_id` answers with exactly these messages.
  void script_download(std::int64_t feature_id, ScriptedStream<::LoadFeatureStream> script);
  /// Shared, not copied: a scripted stream may be large (benchmarks).
  std::shared_ptr<const ScriptedStream<::LoadFeatureStream>> scripted_download(std::int64_t feature_id) const;

  /// Forgets all that is kept for a deleted feature: its upload, scripted download and texture.
  void erase_feature(std::int64_t feature_id);

  void put_texture(std::uint64_t geometry_id, StoredTexture texture);
  std::optional<StoredTexture> texture(std::uint64_t geometry_id) const;
  /// The texture download of `geometry_id` answers with exactly these messages.
  void script_texture(std::uint64_t geometry_id, ScriptedStream<::DownloadTextureForTinResponse> script);
  std::optional<ScriptedStream<::DownloadTextureForTinResponse>> scripted_texture(
      std::uint64_t geometry_id) const;

private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::vector<::CreateFeatureStream>> features_;
  std::map<std::int64_t, std::shared_ptr<const ScriptedStream<::LoadFeatureStream>>> downloads_;
  std::map<std::uint64_t, StoredTexture> textures_;
  std::map<std::uint64_t, ScriptedStream<::DownloadTextureForTinResponse>> texture_scripts_;
};

} // namespace kyr_storage_server
