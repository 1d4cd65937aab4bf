#pragma once
// Moving stored or served coordinates from one SRS into another with PROJ, x being the easting
// or longitude and y the northing or latitude; and the SRS in which an upload's coordinates come.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <proj.h>

#include "kyr_common.pb.h"

namespace kyr_storage_server::services {

/// What PROJ reads for a stored SRS: its authority code when it has one, else its PROJ text.
inline std::string proj_definition(const ::SrsDefinition& srs) {
  if (!srs.code_type().empty() && !srs.code_name().empty()) return srs.code_type() + ":" + srs.code_name();
  return srs.proj_4_param();
}

/// The SRS a request gives by its definition, as a stored SRS without id; none for a request by id.
inline std::optional<::SrsDefinition> srs_of_params(const ::RequestSrs& srs) {
  if (srs.param_case() != ::RequestSrs::kParams) return std::nullopt;
  ::SrsDefinition out;
  const auto& p = srs.params();
  switch (p.format_case()) {
  case ::SrsParams::kEsri: out.set_proj_4_param(p.esri().format()); break;
  case ::SrsParams::kWkt: out.set_proj_4_param(p.wkt().format()); break;
  case ::SrsParams::kProj4: out.set_proj_4_param(p.proj4().format()); break;
  case ::SrsParams::kEpsg:
    out.set_code_type("EPSG");
    out.set_code_name(std::to_string(p.epsg().code()));
    break;
  default: return std::nullopt;
  }
  return out;
}

/// Moves every point of the messages (and each header's origin) from `from` into `to`.
template <typename Message>
grpc::Status transform_points(const ::SrsDefinition& from, const ::SrsDefinition& to, std::vector<Message>& messages) {
  PJ_CONTEXT* ctx = proj_context_create();
  if (!ctx) return grpc::Status(grpc::StatusCode::INTERNAL, "no PROJ context");
  std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context(ctx, &proj_context_destroy);
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ* raw = proj_create_crs_to_crs(ctx, proj_definition(from).c_str(), proj_definition(to).c_str(), nullptr);
  if (!raw) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no transformation between the SRS");
  std::unique_ptr<PJ, decltype(&proj_destroy)> first(raw, &proj_destroy);
  PJ* normalised = proj_normalize_for_visualization(ctx, raw);
  if (!normalised) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no transformation between the SRS");
  std::unique_ptr<PJ, decltype(&proj_destroy)> operation(normalised, &proj_destroy);
  auto move = [&](::Point& p) {
    const PJ_COORD out = proj_trans(normalised, PJ_FWD, proj_coord(p.x(), p.y(), p.z(), 0));
    p.set_x(out.xyz.x);
    p.set_y(out.xyz.y);
    p.set_z(out.xyz.z);
  };
  for (auto& m : messages) {
    if (m.has_point_buffer())
      for (auto& p : *m.mutable_point_buffer()->mutable_points()) move(p);
    if (m.has_header() && m.header().has_origin()) move(*m.mutable_header()->mutable_origin());
  }
  return grpc::Status::OK;
}

} // namespace kyr_storage_server::services
