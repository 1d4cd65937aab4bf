// Feature downloads: the writer of the requested format fed while the server is still sending,
// after the branches the first part decides (tiles, simplified TINs, a grid cut by a colour map).
// A download into memory returns every file; a save writes into a directory all or nothing (the
// writer's target removes a failed write's files, the save the texture it fetched beside them).
// A lock granted with the stream is handed to the caller or, when the download fails on any path
// after the stream started, given back.

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <span>

#include <fmt/format.h>

#include "feature_api/layer.hpp"
#include "feature_api/pipeline.hpp"
#include "feature_api/writer_context.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/subdivided.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/texture/texture.hpp"
#include "kyr_network/transfer_memory.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/tiling.hpp"

namespace kyr3_api::feature_api {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;
namespace rg = kyr_network::receiving_geometry;

namespace {

// The tile lists that the tiled writers keep on each worker thread go with the process's last
// transfer, as the transfer's own buffers do.
[[maybe_unused]] const bool kTileListsReleasedWithTransfers =
    (kyr_network::add_transfer_memory_release(&kyr_writers::release_tile_scratch), true);

using kyr_helper::ErrorReport;
using kyr_helper::fail_message;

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

/// The writers that draw a TIN's texture.
bool drawing_writer(const kyr_writers::WriterOptionsAbi& options) {
  namespace wo = kyr_writers::writer_options;
  return options.as<wo::KyrWebPop>() != nullptr || options.as<wo::KyrWebBin>() != nullptr ||
         options.as<wo::Gltf>() != nullptr || options.as<wo::Obj>() != nullptr ||
         options.as<wo::Tiles3D>() != nullptr;
}

/// The writers of surfaces that hold no texture (KML's models, I3S): the texture is kept beside
/// their files, with a warning, rather than left out unsaid.
bool texture_beside_writer(const kyr_writers::WriterOptionsAbi& options) {
  namespace wo = kyr_writers::writer_options;
  return options.as<wo::Kml>() != nullptr || options.as<wo::I3S>() != nullptr;
}

bool textured_writer(const kyr_writers::WriterOptionsAbi& options) {
  return drawing_writer(options) || texture_beside_writer(options);
}

/// The textures of the first feature, for the writers that draw textures (web viewer, glTF,
/// 3D Tiles, OBJ) and only when there is a directory to put them in; the downloaded texture's path.
Result<std::optional<fs::path>> download_feature_textures(KyrClient& client, const DownloadRequestAbi& request,
                                                          const std::optional<fs::path>& texture_dir) {
  if (!texture_dir || !textured_writer(request.writer_options)) return std::optional<fs::path>{};
  KYR_TRY(const auto feature_id, first_feature_id(request.params));
  KYR_SPAN(span, kInternTarget, "download_feature_textures");
  return kyr_network::texture::download_texture(client.channel.channel(), feature_id, *texture_dir,
                                                request_layer(client));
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
  // Told under a writer's target: what the written files leave out goes with the result.
  if (hold.texture && texture_beside_writer(request.writer_options))
    KYR_WARN("kyr_writers::textures", "{:?} has a texture, which {} does not hold: it is kept beside the files as {:?}",
             header.name(), request.writer_options.as<kyr_writers::writer_options::Kml>() != nullptr ? "KML" : "I3S",
             hold.texture->filename().string());
  else if (hold.texture)
    context.texture = hold.texture->string();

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
  KYR_TRY(auto writer, kyr_writers::write_feature_with_boxed_writer(kyr_writers::writer_registry(),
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
  KYR_TRY(auto load, feature_load_request(client, params));
  KYR_TRY(auto download, start_feature_download(client, std::move(load)));
  const ::LoadFeatureStream::Header header = download.header;
  rg::CompletionHandle completion = download.completion;
  auto stream = std::make_unique<rg::DownloadSource>(std::move(download));
  bool no_parts = false;
  Status written = write_download(client, request, header, *stream, target, texture_dir, hold, no_parts);
  auto end = end_download(std::move(completion), std::move(stream), std::move(written), params.lock, no_parts);
  hold.lock = std::move(end.lock);
  return end.outcome;
}

/// A private directory of its own under the system's temporary directory, removed with all it
/// holds when it goes: where an in-memory download puts the texture its writer reads.
class ScratchDirectory {
public:
  static Result<ScratchDirectory> make() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "kyr-texture-XXXXXX").string();
    if (ec) return std::unexpected(ErrorReport::io(ec, fs::path("temporary directory")));
    if (::mkdtemp(pattern.data()) == nullptr)
      return std::unexpected(ErrorReport::io(std::error_code(errno, std::generic_category()), fs::path(pattern)));
    return ScratchDirectory(fs::path(pattern));
  }
  ScratchDirectory(ScratchDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScratchDirectory& operator=(ScratchDirectory&&) = delete;
  ~ScratchDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  explicit ScratchDirectory(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

Result<std::vector<std::uint8_t>> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ErrorReport::io(std::make_error_code(std::errc::io_error), path));
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(ErrorReport::io(std::make_error_code(std::errc::io_error), path));
  return bytes;
}

/// The in-memory download: the feature written into `files`, whose files become the result. A
/// textured writer gets the feature's texture as the save does, fetched into a scratch directory;
/// a texture that the written files refer to (not embedded and removed by the writer) is one of
/// the result's files.
Result<DownloadResultAbi> download_feature_intern(kyr_writers::MemoryWriter& files, KyrClient& client,
                                                  const DownloadRequestAbi& request, DownloadHold& hold) {
  std::optional<ScratchDirectory> scratch;
  if (textured_writer(request.writer_options)) {
    KYR_TRY(auto made, ScratchDirectory::make());
    scratch.emplace(std::move(made));
  }
  const std::optional<fs::path> texture_dir =
      scratch ? std::optional<fs::path>(scratch->path()) : std::optional<fs::path>();
  KYR_TRY_VOID(download_and_write_feature(client, request, files, texture_dir, hold));
  KYR_TRY_VOID(files.finish());
  DownloadResultAbi out;
  for (auto& [name, content] : memory_writer_into_files(std::move(files)))
    out.files.push_back(DownloadedFileAbi{name, std::move(content)});
  if (hold.texture) {
    std::error_code ec;
    if (fs::exists(*hold.texture, ec)) {
      KYR_TRY(auto bytes, file_bytes(*hold.texture));
      out.files.push_back(DownloadedFileAbi{hold.texture->filename().string(), std::move(bytes)});
    }
    hold.texture.reset(); // the scratch directory goes with it
  }
  return out;
}

} // namespace

Result<DownloadResultAbi> download_feature2(KyrClient& client, DownloadRequestAbi request) {
  const kyr_network::TransferScope transfer; // declared first: ends after everything below is freed
  KYR_TRY(const auto feature_id, first_feature_id(request.params));
  (void)feature_id;
  KYR_TRY_VOID(check_colormap_count(request.params));
  kyr_writers::MemoryWriter files;
  if (request.params.feature_ids.size() > 1) {
    // Several features: all of them in one archive, as the save makes it, or refused as the save
    // refuses it; never the first feature alone.
    KYR_TRY_VOID(write_multi_geometry_archive(client, request, files));
    KYR_TRY_VOID(files.finish());
    DownloadResultAbi out;
    for (auto& [name, content] : memory_writer_into_files(std::move(files)))
      out.files.push_back(DownloadedFileAbi{name, std::move(content)});
    return out;
  }
  DownloadHold hold;
  auto downloaded = download_feature_intern(files, client, request, hold);
  return settle(client, std::move(downloaded), std::move(hold));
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

namespace {
/// The save of one feature into `dir`: written through `files`, then the written files' names,
/// taken before the files are committed so that a refused name leaves nothing behind.
Result<SaveResultAbi> save_feature_intern(kyr_writers::FileWriter& files, KyrClient& client,
                                          const DownloadRequestAbi& request, const fs::path& dir, DownloadHold& hold) {
  KYR_DEBUG("kyr3_api::feature_api::intern", "save feature intern");
  KYR_TRY_VOID(download_and_write_feature(client, request, files, dir, hold));
  SaveResultAbi out;
  KYR_TRY(out.file_names, written_file_names(files.written_files()));
  KYR_TRY_VOID(files.finish());
  return out;
}
} // namespace

Result<SaveResultAbi> save_feature2(KyrClient& client, DownloadSaveFileRequestAbi request) {
  const kyr_network::TransferScope transfer; // declared first: ends after everything below is freed
  KYR_DEBUG(kTarget, "save feature");
  const auto& params = request.download_params.params;
  if (params.feature_ids.empty()) return fail_message("Must have at least one geometry id for download (found none).");
  KYR_TRY_VOID(check_colormap_count(params));
  const fs::path dir(request.output_path);
  if (params.feature_ids.size() == 1) {
    kyr_writers::FileWriter files(dir);
    DownloadHold hold;
    auto saved = save_feature_intern(files, client, request.download_params, dir, hold);
    return settle(client, std::move(saved), std::move(hold));
  }
  return save_multi_geometry_archive(client, request);
}

Result<SaveResultAbi> save_feature_with_colormap_intern(KyrClient& client, const kyr_geometry::Colormap& colormap,
                                                        const std::string& property_name, DownloadSaveFileRequestAbi request) {
  const kyr_network::TransferScope transfer; // declared first: ends after everything below is freed
  const DownloadParamsAbi& params = request.download_params.params;
  KYR_TRY(auto load, feature_load_request(client, params));
  KYR_TRY(auto download, start_feature_download(client, std::move(load)));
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
