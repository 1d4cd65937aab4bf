// The colour-map operations: one call of KyrColormaps each, and the property colours streamed
// into a file.

#include "kyr3_api/colormaps_api/operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "client_calls.hpp"
#include "collectors.hpp"
#include "colormaps_api/convert.hpp"
#include "feature_class/convert.hpp"
#include "kyr_colors.grpc.pb.h"

namespace kyr3_api::colormaps_api {

namespace {

using Stub = ::KyrColormaps::Stub;
using client_calls::call;
using client_calls::discard;

::IdRequest id_request(std::int64_t id) {
  ::IdRequest r;
  r.set_id(id);
  return r;
}

/// Fills the entry lists and the constraint of a create or update request; the constraint of a
/// `Constraint` entry, and whether the entries are one.
template <typename Req>
void set_entries(Req& request, NewColormapEntries&& entries) {
  // Just the field for the alternative held is filled; the other two stay unset in the request.
  // For a constraint only its info goes in here, while its scale type reaches the server through
  // create_map_type.
  if (auto* s = std::get_if<std::vector<NewColormapSegment>>(&entries)) {
    *request.mutable_segments() = colormap_segments_to_proto(*s);
  } else if (auto* q = std::get_if<std::vector<NewColormapQuantum>>(&entries)) {
    *request.mutable_quanta() = colormap_quanta_to_proto(*q);
  } else {
    *request.mutable_constraint_infos() =
        constraint_colormap_info_to_proto(std::get<CompleteConstraintColormapInfo>(entries).constraint_info);
  }
}

// A template because the create and update requests are unrelated generated types that share these
// setters. The name and the regex are moved into the request and must not be read from the
// caller's variables afterwards.
template <typename Req>
void set_description(Req& request, std::string&& name, const ColorNoAlpha& nodata, std::string&& regex,
                     WebAccessLevelAbi level, bool transparent) {
  request.set_name(std::move(name));
  set_color(*request.mutable_nodata_color(), nodata);
  request.set_regex(std::move(regex));
  request.set_web_access_level(static_cast<::WebAccessLevel>(web_access_level_to_proto(level)));
  request.set_nodata_is_transparent(transparent);
}

// The second argument tells the wire type whether the map is a constraint one. Segments and quanta
// fix their own type; a constraint map can be of either, so it brings its scale type along.
std::int32_t create_map_type(const NewColormapEntries& entries) {
  if (std::holds_alternative<std::vector<NewColormapSegment>>(entries)) return map_type_to_wire(MapTypeAbi::Continuous, false);
  if (std::holds_alternative<std::vector<NewColormapQuantum>>(entries)) return map_type_to_wire(MapTypeAbi::Discrete, false);
  return map_type_to_wire(std::get<CompleteConstraintColormapInfo>(entries).scale_type, true);
}

/// A file written under its final name only once complete: the bytes go to a hidden temporary
/// beside it, which is renamed onto the name on success and removed otherwise.
class ReplacingFile {
public:
  static Result<ReplacingFile> create(const std::filesystem::path& path) {
    // The temporary must lie in the target's own directory, since rename cannot cross file
    // systems. A bare "out.bin" has no parent path and uses the current directory.
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    // Found out now, because otherwise the rename would fail only after all the data had been
    // received. A path that does not exist yet sets `ec` without throwing and passes.
    if (std::filesystem::is_directory(path, ec))
      return std::unexpected(kyr_helper::ErrorReport::io(std::make_error_code(std::errc::is_a_directory), path));
    // For "/data/out.bin" this is "/data/.out.bin.XXXXXX". mkstemp replaces the six X in place, so
    // afterwards `pattern` holds the real name of the temporary.
    std::string pattern = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(errno, std::generic_category()), path));
    ::fchmod(fd, 0644); // the mode of a file created the ordinary way, not mkstemp's private one
    return ReplacingFile(fd, pattern, path);
  }
  // Exactly one object may own the descriptor: the source is left with -1, so its destructor does
  // not close the file that the new object goes on writing.
  ReplacingFile(ReplacingFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), temp_(std::move(o.temp_)), path_(std::move(o.path_)) {}
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  // Covers every early return before a finished commit. After a successful commit the descriptor
  // is -1 and the name is empty, and nothing is left to do.
  ~ReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  Status write(const std::string& bytes) {
    std::size_t done = 0;
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the 6
    // from offset 4. Empty input makes no system call and succeeds.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      // A signal interrupted the call before any byte was taken, so the same range is offered
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(errno);
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  Status commit() {
    // The data is forced to disk before the rename; the other way round, a crash could leave the
    // final name on a file with missing content.
    if (::fsync(fd_) != 0) return failure(errno);
    // The member is set to -1 before the result is known, so the destructor does not close again
    // even if this close fails. By then the number could belong to a file opened by another
    // thread.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) return failure(errno);
    // Replaces an existing file in one step: whoever opens the path finds either the old content
    // or the complete new one.
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return failure(errno);
    // Tells the destructor that there is no temporary left to remove.
    temp_.clear();
    return {};
  }

private:
  ReplacingFile(int fd, std::string temp, std::filesystem::path path)
      : fd_(fd), temp_(std::move(temp)), path_(std::move(path)) {}
  // Takes the error number as an argument so that errno is read right at the failed call. The
  // report names the requested path, not the temporary.
  kyr_helper::Status failure(int err) const {
    return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(err, std::generic_category()), path_));
  }
  int fd_ = -1;
  std::string temp_;
  std::filesystem::path path_;
};

/// The colour-map descriptions of the ListColormaps reply stream, in arrival order, or the
/// stream's failure.
template <typename Stream>
Result<std::vector<ColormapDescAbi>> collect_colormap_descs(Stream& stream) {
  return collect_stream(stream, [](::ColormapDesc&& d) { return colormap_desc_from_proto(std::move(d)); });
}

} // namespace

Result<ColormapAbi> get_colormap2(KyrClient& client, std::int64_t id) {
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncGetColormap, id_request(id)));
  return colormap_from_proto(std::move(reply));
}

Result<std::vector<ColormapDescAbi>> list_colormaps2(KyrClient& client) {
  auto stream = client_calls::open_stream(client, &Stub::ListColormaps, ::Empty{});
  return collect_colormap_descs(stream);
}

Status drop_colormap2(KyrClient& client, std::int64_t id) {
  return discard(call(client, &Stub::PrepareAsyncDeleteColormap, id_request(id),
                      connection::SentOnce{fmt::format("the deletion of colour map {}", id)}));
}

Result<ColormapDescAbi> insert_colormap2(KyrClient& client, std::string name, ColorNoAlpha nodata_color, std::string regex,
                                         WebAccessLevelAbi web_access_level, bool nodata_is_transparent,
                                         NewColormapEntries entries) {
  ::CreateColormapRequest request;
  set_description(request, std::move(name), nodata_color, std::move(regex), web_access_level, nodata_is_transparent);
  // The type is read from `entries` before they are handed over to set_entries.
  request.set_map_type(static_cast<::MapType>(create_map_type(entries)));
  set_entries(request, std::move(entries));
  // The text takes the name from the request, as the parameter was moved into it above.
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncCreateColormap, request,
                           connection::SentOnce{fmt::format("the creation of colour map '{}'", request.name())}));
  return colormap_desc_from_proto(std::move(reply));
}

Result<ColormapDescAbi> update_colormap2(KyrClient& client, std::int64_t id, std::string name, ColorNoAlpha nodata_color,
                                         std::string regex, WebAccessLevelAbi web_access_level,
                                         bool nodata_is_transparent, NewColormapEntries entries) {
  ::UpdateColormapRequest request;
  request.set_id(id);
  set_description(request, std::move(name), nodata_color, std::move(regex), web_access_level, nodata_is_transparent);
  // Unlike a creation, an update sends no map type; only the kind of entries filled in here shows
  // what the map holds.
  set_entries(request, std::move(entries));
  KYR_TRY(auto reply, call(client, &Stub::PrepareAsyncUpdateColormap, request));
  return colormap_desc_from_proto(std::move(reply));
}

Status write_property_colors2(KyrClient& client, std::int64_t feature_id, FeaturePropertyIdentifierAbi property,
                              std::int64_t colormap_id, std::string output_path) {
  // Created before the request: a path that cannot take the file fails without one.
  KYR_TRY(auto file, ReplacingFile::create(std::filesystem::path(output_path)));
  ::GetColorsFromIdxRequest request;
  request.set_feature_id(feature_id);
  request.set_colormap_id(colormap_id);
  *request.mutable_property() = feature_class::property_identifier_to_proto(std::move(property));
  auto stream = client_calls::open_stream(client, &Stub::GetColorsFromIdx, request);
  for (;;) {
    // A failure of the stream returns here, which destroys `file`: the partial temporary is
    // removed and an existing file at the output path stays as it was.
    KYR_TRY(auto message, stream.next());
    if (!message) break;
    // The bytes are appended in arrival order with nothing between messages, one message in memory
    // at a time. A stream that ends without any message still commits, leaving an empty file.
    KYR_TRY_VOID(file.write(message->colors()));
  }
  return file.commit();
}

} // namespace kyr3_api::colormaps_api
