// The SRS operations: local conversions over the projection helpers, the PROJ data set-up, and
// the calls of the server's SRS service.

#include "kyr3_api/srs_api/operations.hpp"

#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "client_calls.hpp"
#include "connection/requests.hpp"
#include "kyr3_api/srs_api/proj4.hpp"
#include "kyr3_api/wire_records.hpp"
#include "kyr_helper/gdal_setup.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/projections.hpp"
#include "kyr_srs.grpc.pb.h"
#include "kyr_users.pb.h"

namespace kyr3_api::srs_api {

namespace {

using kyr_helper::SrsInputKind;
using kyr_helper::SrsOutputKind;
using Stub = ::KyrSrsApi::Stub;

SrsInputKind input_kind(SrsParamTypeAbi kind) {
  switch (kind) {
  case SrsParamTypeAbi::Esri: return SrsInputKind::Esri;
  case SrsParamTypeAbi::Wkt: return SrsInputKind::Wkt;
  case SrsParamTypeAbi::Proj4: return SrsInputKind::Proj4;
  case SrsParamTypeAbi::Epsg: return SrsInputKind::Epsg;
  }
  return SrsInputKind::Proj4;
}

// The helpers number their kinds 0 PROJ.4, 1 WKT, 2 ESRI, 3 EPSG; only the first two are
// output kinds, the others are refused there.
SrsOutputKind output_kind(SrsParamTypeAbi kind) {
  constexpr std::uint8_t kByKind[] = {2, 1, 0, 3};
  return static_cast<SrsOutputKind>(kByKind[static_cast<std::size_t>(kind)]);
}

// "EPSG:" followed by exactly the decimal text of an unsigned 32-bit number (one optional "+"):
// no blank may stand around the code here, unlike in the helpers' reading.
Status check_epsg_code(std::string_view text) {
  if (text.size() < 5 || !text.starts_with("EPSG:")) return {}; // the helpers' argument error
  if (auto code = kyr_helper::parse_u32(text.substr(5)); !code) return std::unexpected(std::move(code).error());
  return {};
}

// GDAL's text with byte sequences that are not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::string out;
  std::int32_t i = 0;
  bool changed = false;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
      changed = true;
    } else {
      out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  return changed ? out : text;
}

std::mutex& setup_mutex() {
  static std::mutex m;
  return m;
}
// The process's own data directory; guarded by setup_mutex().
std::optional<std::filesystem::path>& process_dir() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

} // namespace

Result<std::string> convert_projection2(std::string definition, SrsParamTypeAbi input, SrsParamTypeAbi output) {
  if (input == SrsParamTypeAbi::Epsg) KYR_TRY_VOID(check_epsg_code(definition));
  KYR_TRY(auto text, kyr_helper::convert_projection(definition, input_kind(input), output_kind(output)));
  return lossy_utf8(std::move(text));
}

Result<std::string> get_projection_bounds2(std::string definition, SrsParamTypeAbi input) {
  if (input == SrsParamTypeAbi::Epsg) KYR_TRY_VOID(check_epsg_code(definition));
  return kyr_helper::projection_bounds(definition, input_kind(input));
}

Status setup_gdal(std::optional<std::string> proj_search_path, std::optional<std::string> gdal_data_path,
                  std::optional<std::string> proj_data_dir) {
  // GDAL's search paths and options are process-wide: one set-up at a time.
  std::lock_guard lock(setup_mutex());
  std::optional<std::filesystem::path> target;
  if (proj_data_dir) target = std::filesystem::path(*proj_data_dir);
  else target = process_dir();
  KYR_TRY(auto created, kyr_helper::setup_gdal_data(proj_search_path, gdal_data_path, target));
  // The process's directory stays on disk: GDAL reads from it for the rest of the process.
  if (created) process_dir() = created->release();
  return {};
}

std::optional<std::string> process_proj_data_dir() {
  std::lock_guard lock(setup_mutex());
  if (!process_dir()) return std::nullopt;
  return process_dir()->string();
}

Status delete_srs2(KyrClient& client, std::int32_t srs_id) {
  ::Int32IdRequest request;
  request.set_id(srs_id);
  auto& stub = client_calls::stub<Stub>(client);
  auto reply = connection::unary(client.channel, stub, &Stub::PrepareAsyncdelete_srs, request,
                                 connection::SentOnce{fmt::format("the deletion of SRS {}", srs_id)});
  if (!reply) return std::unexpected(std::move(reply).error());
  return {};
}

} // namespace kyr3_api::srs_api
