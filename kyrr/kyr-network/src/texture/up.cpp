/*
 * Uploads a texture file over a client stream and waits for the empty reply. upload_texture
 * chooses the request type and the stub method; upload_textures then opens the file and starts the
 * call on the receiving end of a channel. send_texture fills the other end from the calling thread
 * with the header, the chunks and the closing messages. Its result goes to the call's finish, so a
 * failed send and the call's own failure are settled in one place.
 */
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include <grpcpp/channel.h>

#include "kyr_feature.grpc.pb.h"

#include "kyr_helper/channel.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/texture/texture.hpp"

namespace kyr_network::texture {

namespace {
constexpr const char* kTarget = "kyr_network::texture::up";

std::unexpected<kyr_helper::ErrorReport> io_error(const std::string& path) {
  // Reads errno, so it has to be called right after the failing operation, before anything else
  // can change it.
  return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(errno, std::generic_category()), path));
}

// Lets a unique_ptr own the FILE, so every return path closes it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A failed send means the call has ended and released its end of the queue.
template <typename Req>
kyr_helper::Status send(kyr_helper::Sender<Req>& tx, Req message) {
  auto sent = tx.send(std::move(message));
  // The channel's own error stays the cause: the call's failure is then what the upload reports.
  if (!sent) return std::unexpected(std::move(sent).error().context("send failed because receiver is gone"));
  return {};
}

// Tells the server that the file of this name is complete.
template <typename Req>
kyr_helper::Status send_end_file_stream(const std::string& name, kyr_helper::Sender<Req>& tx) {
  Req end_file;
  // The end message carries the same path as the header and the chunks.
  end_file.mutable_end_file_stream()->set_name(name);
  return send(tx, std::move(end_file));
}

// Ends the transfer and releases the sender, which ends the request stream.
template <typename Req>
kyr_helper::Status send_stream_end(kyr_helper::Sender<Req> tx) {
  Req finished;
  // Calling the accessor is enough: it marks the message as present, although it is empty.
  finished.mutable_finished();
  KYR_TRY_VOID(send(tx, std::move(finished)));
  tx.release();
  return {};
}

// The sending half: header, chunks (the last one empty), end of file, end of transfer.
template <typename Req>
kyr_helper::Status send_texture(File file, const std::string& file_path, std::int64_t geometry_id,
                                std::uint64_t file_size, kyr_helper::Sender<Req> tx) {
  KYR_SPAN(span, kTarget, "send_texture");
  {
    KYR_SPAN(header_span, kTarget, "send_header");
    Req header;
    auto& h = *header.mutable_header();
    h.set_geom_id(static_cast<std::uint64_t>(geometry_id));
    h.set_tex_file_path(file_path);
    h.set_file_size(file_size);
    h.set_data(std::string(8, '\0')); // the header's packet number 0, eight bytes LSB first
    KYR_TRY_VOID(send(tx, std::move(header)));
  }
  std::vector<char> buffer(kChunkBytes);
  // Chunks count from 1 because the header holds number 0. A file of two full buffers and 10 bytes
  // goes out as packets 1 and 2 full, 3 with 10 bytes and 4 empty; an empty file sends just the
  // empty packet 1.
  for (std::uint64_t packet = 1;; ++packet) {
    KYR_SPAN(chunk_span, "kyr_network::texture", "send_filechunk");
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
    // A short read means either the end of the file or an error, and only ferror tells them apart;
    // without it a read error would pass for the end.
    if (n < buffer.size() && std::ferror(file.get())) return io_error(file_path);
    Req chunk;
    auto& c = *chunk.mutable_file_chunk();
    c.set_id(static_cast<std::int64_t>(packet));
    c.set_data(buffer.data(), n);
    c.set_file_name(file_path);
    KYR_TRY_VOID(send(tx, std::move(chunk)));
    KYR_DEBUG(kTarget, "Packet {} is sent.", packet);
    // Tested after the send, so that the empty chunk goes out too.
    if (n == 0) break;
  }
  KYR_TRY_VOID(send_end_file_stream<Req>(file_path, tx));
  // The sender is moved on, since the request stream ends only when it is released.
  return send_stream_end<Req>(std::move(tx));
}

template <typename Req, typename Prepare>
kyr_helper::Status upload_textures(std::shared_ptr<grpc::ChannelInterface> channel,
                                   const std::string& file_path, std::int64_t geometry_id,
                                   Prepare prepare, std::shared_ptr<const RequestLayer> layer) {
  // Opened before the call starts, so a path that cannot be read fails without a request being
  // made.
  File file(std::fopen(file_path.c_str(), "rb"));
  if (!file) return io_error(file_path);
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_path, ec);
  if (ec) return std::unexpected(kyr_helper::ErrorReport::io(ec, file_path));
  // With a capacity of 1 the reading keeps pace with the sending, and a large file does not pile
  // up in memory.
  auto [tx, rx] = kyr_helper::channel<Req>(1);
  CallOptions options;
  options.layer = std::move(layer);
  // The call has to be started before the sending, because it is what empties the channel.
  auto call = UploadCall<::Empty>::start(std::move(channel), prepare, std::move(rx), options);
  auto sent = send_texture<Req>(std::move(file), file_path, geometry_id, size, std::move(tx));
  // finish is reached even after a failed send, so that the server's own status is not lost; the
  // reply itself holds nothing to return.
  KYR_TRY(auto reply, call.finish(sent));
  (void)reply;
  return {};
}
} // namespace

kyr_helper::Status upload_texture(std::shared_ptr<grpc::ChannelInterface> channel,
                                  const std::string& file_path, std::int64_t geometry_id,
                                  TextureCall call, std::shared_ptr<const RequestLayer> layer) {
  // Any value other than Upload takes the update call below.
  if (call == TextureCall::Upload) {
    return upload_textures<::StreamTextureUploadRequest>(std::move(channel), file_path, geometry_id,
                                                         &::KyrFeatureApi::Stub::PrepareAsyncstream_texture_upload,
                                                         std::move(layer));
  }
  return upload_textures<::StreamTextureUpdateRequest>(std::move(channel), file_path, geometry_id,
                                                       &::KyrFeatureApi::Stub::PrepareAsyncstream_texture_update,
                                                       std::move(layer));
}

} // namespace kyr_network::texture
