#pragma once
// Textures of a feature, one file per call, moved in numbered chunks (counted from 1).
//
// Download ("/KyrFeatureApi/download_texture"): a header with the stored file name, the chunks,
// an end-of-file and an end-of-transfer message. The file lands directly in the target
// directory under a unique, sanitised name made from the last component of the server's name;
// it is written under a temporary name and renamed only once the transfer is complete, so a
// failed download leaves no file that looks complete.
//
// Upload ("/KyrFeatureApi/stream_texture_upload" or "stream_texture_update"): a header, the
// file's bytes in chunks of at most 51,200 bytes and a closing empty chunk, the end-of-file and
// the end-of-transfer message, through a queue of one message into the client-streaming call.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"
#include "kyr_network/request_layer.hpp"

namespace grpc {
class ChannelInterface;
}

namespace kyr_network::texture {

inline constexpr std::size_t kChunkBytes = 51'200;

/// The stem and extension a texture file is named from.
struct TextureName {
  std::string stem;
  std::string extension; // without the dot; may be empty
  friend bool operator==(const TextureName&, const TextureName&) = default;
};

/// The name of the server's `file_name`: only its last component counts (split on "/" and "\").
/// The stem is the component up to its last dot (a leading dot does not count); the extension is
/// the rest, empty when it is not UTF-8. nullopt when there is no stem or it is not UTF-8 (an
/// empty name, "." and "..").
std::optional<TextureName> texture_name(std::string_view file_name);

/// Downloads the texture of a feature into `output_dir` (created when missing). Gives the full
/// path of the new file, or nullopt when the feature has no texture. `layer`: the request
/// headers of a client handle.
kyr_helper::Result<std::optional<std::filesystem::path>> download_texture(
    std::shared_ptr<grpc::ChannelInterface> channel, std::int64_t feature_id,
    std::filesystem::path output_dir, std::shared_ptr<const RequestLayer> layer = nullptr);

enum class TextureCall { Upload, Update };

/// Sends one texture file of a geometry; the server's reply is not used. `layer`: the
/// per-request layer of a client handle (headers, session, one retry).
kyr_helper::Status upload_texture(std::shared_ptr<grpc::ChannelInterface> channel,
                                  const std::string& file_path, std::int64_t geometry_id,
                                  TextureCall call = TextureCall::Upload,
                                  std::shared_ptr<const RequestLayer> layer = nullptr);

} // namespace kyr_network::texture
