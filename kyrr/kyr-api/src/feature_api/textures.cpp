// Textures of stored TINs: uploads and replacements in numbered chunks, and a download into a
// directory that reports only whether it worked.

#include <grpcpp/channel.h>

#include "feature_api/layer.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/texture/texture.hpp"

namespace kyr3_api::feature_api {

// Sends the file as a first upload. The id is cast because the network layer takes signed 64-bit
// ids, and the outcome of the transfer is returned unchanged.
Status stream_texture_for_tin2(KyrClient& client, std::uint64_t geometry_id, std::string path) {
  return kyr_network::texture::upload_texture(client.channel.channel(), path, static_cast<std::int64_t>(geometry_id),
                                              kyr_network::texture::TextureCall::Upload, request_layer(client));
}

// Takes the same path as the upload above; only the call kind differs, which tells the network
// layer to replace the texture.
Status stream_texture_update_for_tin2(KyrClient& client, std::uint64_t geometry_id, std::string path) {
  return kyr_network::texture::upload_texture(client.channel.channel(), path, static_cast<std::int64_t>(geometry_id),
                                              kyr_network::texture::TextureCall::Update, request_layer(client));
}

// Fails only when the download itself fails. A feature without a texture yields an empty result,
// which is logged as None and still counts as success.
Status test_download_texture_for_tin2(KyrClient& client, std::uint64_t geometry_id, std::string directory) {
  KYR_TRY(auto file, kyr_network::texture::download_texture(client.channel.channel(),
                                                            static_cast<std::int64_t>(geometry_id), directory,
                                                            request_layer(client)));
  // Only the file name goes to the debug log, without its directory; the caller gets no path back.
  if (file) KYR_DEBUG(kTarget, "Some(\"{}\")", file->filename().string());
  else KYR_DEBUG(kTarget, "None");
  return {};
}

} // namespace kyr3_api::feature_api
