/*
 * Keeps uploaded features and textures, and the scripted streams a test sets up to be served for
 * them, in tables that share one mutex. Uploads and scripts lie in separate tables, so setting one
 * never overwrites the other, and the caller decides which to use. Storing again under the same id
 * replaces the earlier entry.
 */
#include "kyr_storage_server/downloads.hpp"

namespace kyr_storage_server {

namespace {
// Runs under the caller's lock and copies the value out, or gives nullopt for an unknown key.
template <typename Map, typename K>
auto find_copy(const Map& m, const K& k) -> std::optional<typename Map::mapped_type> {
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  return it->second;
}
} // namespace

void DownloadStore::put_feature(std::int64_t feature_id, std::vector<::CreateFeatureStream> upload) {
  std::lock_guard lock(mutex_);
  features_[feature_id] = std::move(upload);
}
std::optional<std::vector<::CreateFeatureStream>> DownloadStore::feature(std::int64_t feature_id) const {
  std::lock_guard lock(mutex_);
  return find_copy(features_, feature_id);
}
bool DownloadStore::has_feature(std::int64_t feature_id) const {
  std::lock_guard lock(mutex_);
  return features_.contains(feature_id);
}
void DownloadStore::script_download(std::int64_t feature_id, ScriptedStream<::LoadFeatureStream> script) {
  std::lock_guard lock(mutex_);
  // Held as a shared pointer to const: a lookup copies only the pointer, and a stream still using
  // an old script keeps it alive when this line replaces it.
  downloads_[feature_id] = std::make_shared<const ScriptedStream<::LoadFeatureStream>>(std::move(script));
}
std::shared_ptr<const ScriptedStream<::LoadFeatureStream>> DownloadStore::scripted_download(
    std::int64_t feature_id) const {
  std::lock_guard lock(mutex_);
  auto it = downloads_.find(feature_id);
  return it == downloads_.end() ? nullptr : it->second;
}
// Drops the upload, its download script and the texture entries under the same number, all under
// one lock. The texture tables have unsigned keys, hence the casts. Ids that are not there are
// ignored.
void DownloadStore::erase_feature(std::int64_t feature_id) {
  std::lock_guard lock(mutex_);
  features_.erase(feature_id);
  downloads_.erase(feature_id);
  textures_.erase(static_cast<std::uint64_t>(feature_id));
  texture_scripts_.erase(static_cast<std::uint64_t>(feature_id));
}

void DownloadStore::put_texture(std::uint64_t geometry_id, StoredTexture texture) {
  std::lock_guard lock(mutex_);
  textures_[geometry_id] = std::move(texture);
}
std::optional<StoredTexture> DownloadStore::texture(std::uint64_t geometry_id) const {
  std::lock_guard lock(mutex_);
  return find_copy(textures_, geometry_id);
}
void DownloadStore::script_texture(std::uint64_t geometry_id,
                                   ScriptedStream<::DownloadTextureForTinResponse> script) {
  std::lock_guard lock(mutex_);
  texture_scripts_[geometry_id] = std::move(script);
}
std::optional<ScriptedStream<::DownloadTextureForTinResponse>> DownloadStore::scripted_texture(
    std::uint64_t geometry_id) const {
  std::lock_guard lock(mutex_);
  return find_copy(texture_scripts_, geometry_id);
}

} // namespace kyr_storage_server
