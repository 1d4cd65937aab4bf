// Stored features coloured by a stored colour map on this side: a coloured download through the
// feature download, and a 2D SEG-Y line as the web viewer's plane files. The colour map is
// fetched first, then the property is looked up (a failing colour map wins over a missing
// property), so the order of the calls and of their failures is always the same.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "client_calls.hpp"
#include "collectors.hpp"
#include "colormaps_api/convert.hpp"
#include "feature_api/pipeline.hpp"
#include "kyr3_api/colormaps_api/operations.hpp"
#include "kyr3_api/feature_api/operations.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_colors.grpc.pb.h"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_writers/kyr_web/segy_plane_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr3_api::colormaps_api {

namespace {

namespace fs = std::filesystem;

struct FoundProperty {
  std::int64_t id = 0;
  std::string name;
};

/// The first property description of the feature's class (by id) or of the named class (by
/// name, byte for byte) that matches; nothing when none does.
Result<std::optional<FoundProperty>> find_property(KyrClient& client, std::int64_t feature_id,
                                                   const FeaturePropertyIdentifierAbi& property) {
  ::ObjectIdRequest r;
  ::FeatureClassDescription description;
  if (const auto* by_id = std::get_if<FeatureItemIdAbi>(&property)) {
    r.set_id(feature_id);
    KYR_TRY(description, client_calls::call(client, &::KyrFeatureClassApi::Stub::PrepareAsyncget_fc_description_of_feature, r));
    for (const auto& p : description.feature_property_descriptions())
      if (p.id() == by_id->id) return FoundProperty{p.id(), p.name()};
    return std::nullopt;
  }
  const auto& named = std::get<PropertyNameAndId>(property);
  r.set_id(named.feature_class_id);
  KYR_TRY(description,
          client_calls::call(client.stable, &::KyrStableFeatureClassApi::Stub::PrepareAsyncGetFeatureClassDescription, r));
  for (const auto& p : description.feature_property_descriptions())
    if (p.name() == named.feature_property_name) return FoundProperty{p.id(), p.name()};
  return std::nullopt;
}

/// Writes every file of `files` into `dir` under its own name, each through a hidden temporary
/// beside it; all temporaries are written before the first is renamed, so a failed write leaves
/// the files of an earlier run as they were. The directory is not created.
Status replace_files(const fs::path& dir, std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files) {
  struct Temp {
    std::string path;
    fs::path target;
  };
  std::vector<Temp> temps;
  const auto cleanup = [&] {
    for (const auto& t : temps) ::unlink(t.path.c_str());
  };
  const auto io = [&](int err, const fs::path& at) {
    cleanup();
    return std::unexpected(kyr_helper::ErrorReport::io(std::error_code(err, std::generic_category()), at));
  };
  for (auto& [name, bytes] : files) {
    const fs::path target = dir / name;
    std::string pattern = (dir / ("." + name + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return io(errno, target);
    temps.push_back({pattern, target});
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return io(err, target);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return io(errno, target);
  }
  for (auto& t : temps) {
    ::chmod(t.path.c_str(), 0644);
    if (::rename(t.path.c_str(), t.target.c_str()) != 0) return io(errno, t.target);
    t.path.clear();
  }
  return {};
}

} // namespace

Result<SaveResultAbi> get_colors_from_idx_pop2(KyrClient& client, std::int64_t feature_id,
                                               FeaturePropertyIdentifierAbi property, std::int64_t colormap_id,
                                               DownloadSaveFileRequestAbi request) {
  KYR_TRY(auto colormap, feature_api::fetch_colormap(client, colormap_id));
  KYR_TRY(auto found, find_property(client, feature_id, property));
  if (!found) return kyr_helper::fail_message(std::string(kPropertyNotFound));
  auto& params = request.download_params.params;
  params.feature_ids = {feature_id};
  params.simplex_property_ids = std::vector<std::int64_t>{found->id};
  return feature_api::save_feature_with_colormap_intern(client, colormap, found->name, std::move(request));
}

Status write_segy_2d_line2(KyrClient& client, std::int64_t geometry_id, FeaturePropertyIdentifierAbi property,
                           std::int64_t colormap_id, bool depth_from_spacing, std::optional<RequestSrsAbi> srs,
                           std::string target_directory) {
  KYR_TRY(auto found, find_property(client, geometry_id, property));
  if (!found) return kyr_helper::fail_message(std::string(kNoPropertyFound));
  DownloadParamsAbi params;
  params.feature_ids = {geometry_id};
  params.simplex_property_ids = std::vector<std::int64_t>{found->id};
  params.requested_srs = std::move(srs);
  // The SRS is converted before any download starts (a bad EPSG text ends the call here).
  KYR_TRY_VOID(download_params_to_load_request(params));
  KYR_TRY(auto colormap, feature_api::fetch_colormap(client, colormap_id));
  KYR_TRY(auto geometry, feature_api::load_feature_geometry(client, params));
  kyr_writers::MemoryWriter files;
  KYR_TRY_VOID(kyr_writers::kyr_web::write_segy_2d_planes_json(files, fmt::format("inline_{}", colormap_id),
                                                               depth_from_spacing, std::move(geometry), colormap,
                                                               found->name));
  KYR_TRY_VOID(files.finish());
  return replace_files(fs::path(target_directory), memory_writer_into_files(std::move(files)));
}

} // namespace kyr3_api::colormaps_api
