/*
 * Downloads a feature's texture into a directory over a server stream that must bring a header,
 * chunks numbered from 1, an end-of-file message and a finished message. The bytes go to a
 * PartialFile, which gets its final name only after the finished message; on an earlier return its
 * destructor removes it. When a message is out of place or a local step fails, the stream is
 * drained before the error is returned. A header that says there are no textures gives an empty
 * optional, not an error.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>
#include <grpcpp/channel.h>

#include "kyr_feature.grpc.pb.h"

#include "kyr_helper/file.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/texture/texture.hpp"
#include "../utf8.hpp"

namespace kyr_network::texture {

namespace {
constexpr const char* kTarget = "kyr_network::texture";
using Response = ::DownloadTextureForTinResponse;

// The file being written: a temporary name beside the target, removed unless it is renamed to
// the target after a complete transfer.
class PartialFile {
public:
  static kyr_helper::Result<PartialFile> create(std::filesystem::path target) {
    PartialFile f;
    f.target_ = std::move(target);
    // A short name of its own rather than the target's name with a suffix: the target's name may
    // already be as long as the file system allows.
    std::string name = (f.target_.parent_path() / ".texture-XXXXXX.part").string();
    // The 5 is the length of ".part", which mkstemps keeps; it replaces the six X before it in
    // place, so name is the real path only after the call. The directory is the target's own
    // because a rename cannot cross file systems.
    const int fd = ::mkstemps(name.data(), 5); // created exclusively: never an existing file
    if (fd < 0) {
      return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(errno, std::generic_category()), name));
    }
    // Stored only once the file exists and before fdopen can fail: a failed mkstemps then leaves
    // nothing to remove, and a failed fdopen still has its file removed.
    f.temp_ = name;
    f.file_ = ::fdopen(fd, "wb");
    if (f.file_ == nullptr) {
      // Saved first, as close may change errno. No FILE owns the descriptor yet, so it has to be
      // closed by hand.
      const int err = errno;
      ::close(fd);
      return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(err, std::generic_category()), f.temp_));
    }
    std::setvbuf(f.file_, nullptr, _IOFBF, 8192);
    return f;
  }
  // The source gives up its FILE, so the same stream is not closed twice when both objects are
  // destroyed.
  PartialFile(PartialFile&& o) noexcept
      : target_(std::move(o.target_)), temp_(std::move(o.temp_)), file_(std::exchange(o.file_, nullptr)),
        renamed_(o.renamed_) {}
  PartialFile& operator=(PartialFile&&) = delete;
  ~PartialFile() {
    // Still open here means that commit was not reached; a close error no longer matters because
    // the file is removed next.
    if (file_ != nullptr) std::fclose(file_);
    if (!renamed_ && !temp_.empty()) {
      std::error_code ec;
      // The overload with an error code is used so that a failed removal does not throw out of the
      // destructor.
      std::filesystem::remove(temp_, ec);
    }
  }

  kyr_helper::Status write(const std::string& bytes) {
    // The bytes may only reach the stream's buffer here, so a full disk can show up in a later
    // write or in commit.
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(errno, std::generic_category()), temp_));
    }
    return {};
  }
  /// Writes out the buffer, closes the file and gives it its name; never replaces a file that
  /// appeared under that name meanwhile.
  kyr_helper::Status commit() {
    // fclose writes out the buffered rest, so its result decides whether the file is complete.
    // file_ is nulled beforehand because the stream is gone even when fclose fails, and the
    // destructor must not close it again.
    const int closed = std::fclose(std::exchange(file_, nullptr));
    if (closed != 0) {
      return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(errno, std::generic_category()), temp_));
    }
    // If the target exists by now, the flag makes the call fail with EEXIST where a plain rename
    // would replace it; renamed_ is then still false and the temporary file is removed.
    if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(errno, std::generic_category()), target_));
    }
    renamed_ = true;
    return {};
  }

private:
  PartialFile() = default;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::FILE* file_ = nullptr;
  bool renamed_ = false;
};

// Reads and discards the rest of the stream; its end or error is not reported.
void drain(ServerStream<Response>& stream) {
  // Reading to the end lets the call finish on its own; dropping a stream that is still running
  // cancels it.
  for (;;) {
    auto m = stream.next();
    if (!m || !*m) return;
  }
}

// The chunks of one file, numbered from 1, up to the end-of-file message.
kyr_helper::Status recv_data(ServerStream<Response>& stream, const std::string& sequence_failure,
                             PartialFile& file) {
  KYR_SPAN(span, kTarget, "recv_data");
  std::int64_t expected = 1;
  for (;;) {
    auto item = stream.next();
    if (!item) return std::unexpected(std::move(item).error()); // the stream has ended with it
    if (!*item) return kyr_helper::fail_message(sequence_failure);
    Response& m = **item;
    // The number must be exactly the next one. With chunks 1, 2, 4 the third message meets
    // expected 3, falls through to the drain below and fails, as a repeated chunk would.
    if (m.has_file_chunk() && m.file_chunk().id() == expected) {
      ++expected;
      KYR_DEBUG(kTarget, "Chunk no.{} length={}", expected, m.file_chunk().data().size());
      if (auto written = file.write(m.file_chunk().data()); !written) {
        drain(stream);
        return written;
      }
      continue;
    }
    // An end message before any chunk is accepted and leaves an empty file.
    if (m.has_end_file_stream()) return {};
    drain(stream);
    return kyr_helper::fail_message(sequence_failure);
  }
}
} // namespace

// Takes the last component of a name, cut at either kind of slash, and splits it at its last dot:
// "a/wood.tar.png" gives stem "wood.tar" and extension "png". A name ending in a slash gives
// nothing.
std::optional<TextureName> texture_name(std::string_view file_name) {
  const auto cut = file_name.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  TextureName out;
  const auto dot = last.rfind('.');
  // A leading dot does not start an extension, so ".png" is all stem.
  if (dot == std::string_view::npos || dot == 0) {
    out.stem = std::string(last);
  } else {
    out.stem = std::string(last.substr(0, dot));
    const std::string_view ext = last.substr(dot + 1);
    // An extension that is not UTF-8 is dropped, whereas such a stem rejects the whole name.
    if (is_valid_utf8(ext)) out.extension = std::string(ext);
  }
  if (out.stem.empty() || !is_valid_utf8(out.stem)) return std::nullopt;
  return out;
}

kyr_helper::Result<std::optional<std::filesystem::path>> download_texture(
    std::shared_ptr<grpc::ChannelInterface> channel, std::int64_t feature_id,
    std::filesystem::path output_dir, std::shared_ptr<const RequestLayer> layer) {
  KYR_SPAN(span, kTarget, "download_texture");
  ::KyrFeatureApi::Stub stub(channel);
  ::IdRequest request;
  request.set_id(feature_id);
  const auto started = std::chrono::steady_clock::now();
  if (layer) {
    // Checked before the call is started, so a layer that is not ready costs no request.
    if (auto ready = layer->ready(); !ready) return fail_not_ready(ready.error());
  }
  // Starts one attempt. The headers are requested from the layer each time, so a second attempt
  // does not reuse those of the first.
  auto start = [&] {
    CallOptions options;
    if (layer) {
      options.metadata = layer->attempt_headers();
      options.calls = layer->calls();
    }
    auto s = server_stream(stub, &::KyrFeatureApi::Stub::download_texture, request, options);
    wipe_metadata(options.metadata);
    return s;
  };
  auto stream = start();
  auto first = stream.next();
  // Sent once more only before its first message (a lost connection, a rejected session).
  if (layer && retry_server_stream(*layer, first ? nullptr : first.error().get<GrpcStatus>(), stream.headers(),
                                   started)) {
    stream = start();
    first = stream.next();
  }
  if (!first) return std::unexpected(std::move(first).error());
  if (!*first || !(*first)->has_header()) {
    drain(stream);
    return kyr_helper::fail_message("No header for texture.");
  }
  const auto header = (*first)->header();
  if (header.no_textures()) return std::optional<std::filesystem::path>{}; // closes the call

  const auto name = texture_name(header.file_name());
  if (!name) {
    drain(stream);
    return kyr_helper::fail_message("Texture has no name.");
  }
  // The name is free only at this moment; a file that appears during the transfer is caught by the
  // rename in commit.
  auto target = kyr_helper::unique_file_path(output_dir, kyr_helper::sanitize_file_name(name->stem),
                                             kyr_helper::NamePattern::Plain, name->extension,
                                             kyr_helper::CounterScope::PerCall);
  if (!target) {
    drain(stream);
    return std::unexpected(std::move(target).error());
  }
  auto file = PartialFile::create(*target);
  if (!file) {
    drain(stream);
    return std::unexpected(std::move(file).error());
  }
  const std::string failure =
      fmt::format("Cannot write file to '{}' when downloading texture", target->string());
  // recv_data has already drained the stream where that was needed, so its failure can be returned
  // directly.
  KYR_TRY_VOID(recv_data(stream, failure, *file));
  // The end of the file is not the end of the transfer: without the finished message the file is
  // not given its name.
  auto last = stream.next();
  if (!last) return std::unexpected(std::move(last).error());
  if (!*last || !(*last)->has_finished()) {
    drain(stream);
    return kyr_helper::fail_message(failure);
  }
  KYR_TRY_VOID(file->commit());
  return std::optional<std::filesystem::path>(*target);
}

} // namespace kyr_network::texture
