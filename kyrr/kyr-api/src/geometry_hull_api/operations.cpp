// The geometry hull operations: one call of KyrGeometryHullApi each; the hull upload reads its
// file first and streams the one geometry through the hull upload sender.

#include "kyr3_api/geometry_hull_api/operations.hpp"

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "client_calls.hpp"
#include "connection/requests.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry_hull.grpc.pb.h"
#include "kyr_helper/names.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_network/sending_geometry/upload_stream.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr3_api::geometry_hull_api {

namespace {

using Stub = ::KyrGeometryHullApi::Stub;
namespace sg = kyr_network::sending_geometry;

::IdRequest hull_request(std::int64_t geometry_id) {
  ::IdRequest r;
  r.set_id(geometry_id);
  return r;
}

GeometryHullAbi from_proto(const ::GeometryHull& h) { return {h.id(), h.version_id(), h.geometry_id()}; }

bool needs_grid_data(const kyr_geometry::BufferedGeometry& g) {
  if (const auto* r = g.get_if<kyr_geometry::RegularGrid>()) return r->region_flags || r->elevation;
  if (const auto* s = g.get_if<kyr_geometry::SGrid>())
    return s->region_flags || !s->split_faces.empty() || s->split_nodes.len() > 0;
  if (const auto* c = g.get_if<kyr_geometry::SubdividedGeometry>())
    for (const auto& part : c->parts)
      if (needs_grid_data(part)) return true;
  return false;
}

// The directory and the file name of the joined path.
Result<std::pair<std::string, std::string>> split_path(const std::string& file_path, const std::string& file_name) {
  const std::filesystem::path joined = std::filesystem::path(file_path) / file_name;
  if (!joined.has_parent_path()) return kyr_helper::fail_message("Path without parent passed");
  if (!joined.has_filename()) return kyr_helper::fail_message("Path without filename passed");
  std::string name = joined.filename().string();
  if (kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())))
    return kyr_helper::fail_message("None UTF8 path passed");
  return std::pair{joined.parent_path().string(), std::move(name)};
}

} // namespace

Result<bool> has_geometry_hull2(KyrClient& client, std::int64_t geometry_id) {
  auto& stub = client_calls::stub<Stub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &Stub::PrepareAsynchas_geometry_hull,
                                        hull_request(geometry_id)));
  return reply.has_geometry_hull();
}

Result<std::string> get_latest_geojson_hull_geometry2(KyrClient& client, std::int64_t geometry_id) {
  auto stream = client_calls::open_stream(client, &Stub::get_latest_hull_geojson,
                                          hull_request(geometry_id));
  std::string out;
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) return out;
    out += message->hull_geo_json();
  }
}

Status remove_latest_geometry_hull2(KyrClient& client, std::int64_t geometry_id) {
  auto& stub = client_calls::stub<Stub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &Stub::PrepareAsyncremove_latest_geometry_hull,
                                        hull_request(geometry_id),
                                        connection::SentOnce{fmt::format("the removal of the hull of geometry {}", geometry_id)}));
  (void)reply;
  return {};
}

Result<GeometryHullAbi> calculate_concave_hull2(KyrClient& client, std::int64_t geometry_id, std::int32_t initial_k,
                                                std::int32_t initial_stepsize, bool option_flag) {
  ::CalculateConcaveHullRequest request;
  request.set_geometry_id(geometry_id);
  request.set_initial_k(initial_k);
  request.set_initial_stepsize(initial_stepsize);
  request.set_hull_flag(option_flag);
  auto& stub = client_calls::stub<Stub>(client);
  KYR_TRY(auto reply, connection::unary(client.channel, stub, &Stub::PrepareAsynccalculate_concave_hull, request,
                                        connection::SentOnce{fmt::format("the hull of geometry {}", geometry_id)}));
  return from_proto(reply);
}

bool reads_hulls(FileFormat format) {
  switch (format) {
  case FileFormat::SFS:
  case FileFormat::SFSPLUS:
  case FileFormat::GOCAD:
  case FileFormat::X3DOMBIN:
  case FileFormat::OBJ:
  case FileFormat::ISATIS:
  case FileFormat::GPKG:
  case FileFormat::SHP:
  case FileFormat::VTK: return true;
  default: return false;
  }
}

Result<kyr_geometry::BufferedGeometry> single_hull_geometry(std::vector<kyr_geometry::BufferedGeometry> geometries) {
  std::size_t parts = 0;
  for (const auto& g : geometries)
    parts += g.tag() == kyr_geometry::GeometryTag::Collection
                 ? g.get_if<kyr_geometry::SubdividedGeometry>()->parts.size()
                 : 1;
  if (parts != 1) return kyr_helper::fail_message(std::string(kOneGeometry));
  for (auto& g : geometries) {
    if (g.tag() == kyr_geometry::GeometryTag::Collection &&
        g.get_if<kyr_geometry::SubdividedGeometry>()->parts.empty())
      continue;
    if (needs_grid_data(g)) return kyr_helper::fail_message(std::string(kGridDataRefused));
    return std::move(g);
  }
  kyr_helper::panic("a counted part was not found");
}

Result<GeometryHullAbi> upload_latest_geometry_hull2(KyrClient& client, UploadHullGeometryRequestAbi request) {
  KYR_TRY(auto where, split_path(request.file_path, request.main_file_name));
  KYR_TRACE(kTarget, "file: {}", where.second);
  if (!reads_hulls(request.file_format))
    return kyr_helper::fail_message(
        fmt::format("{} is an unsupported input format", kyr_helper::name_of(request.file_format)));

  // Read and check the whole file before the stream opens: a refused file sends nothing.
  KYR_TRY(auto parser, kyr_parsers::make_file_parser(request.file_format, kyr_parsers::ReaderOptions{}));
  kyr_geometry::InMemoryGeometrySink memory;
  KYR_TRY_VOID(parser->parse_file(kyr_parsers::InputDirectory{where.first}, where.second, memory));
  KYR_TRY(auto geometry, single_hull_geometry(memory.take_geometries()));

  auto upload = sg::make_upload_request<sg::HullStream>(
      client.channel.channel(), sg::HullParams{static_cast<std::uint64_t>(request.geometry_id)}, {},
      connection::layered_options(client.channel));
  Status sent;
  {
    // The sender goes with the sink, so the call channel closes when no stream was opened.
    sg::GeometrySender<sg::HullStream> sender = std::move(upload.sender);
    sg::UploadGeometrySink<sg::HullStream> sink(sender);
    sent = sink.push_geometry(std::move(geometry));
  }
  auto call = upload.calls.receive();
  if (!call) {
    if (!sent) return std::unexpected(std::move(sent).error());
    return kyr_helper::fail_message(std::string(kNoResponse));
  }
  KYR_TRY(auto reply, call->finish(sent));
  return from_proto(reply);
}

} // namespace kyr3_api::geometry_hull_api
