#pragma once
// Moving stored or served coordinates from one SRS into another with PROJ, x being the easting
// or longitude and y the northing or latitude; and the SRS in which an upload's coordinates come.

#include <array>
#include <cmath>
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

/// Completes the SRS a request gives by its definition as headers name it, from what PROJ reads
/// of it: its name, and an EPSG code as the authority's definition or another text as its PROJ
/// string. A definition PROJ cannot read is refused, naming it.
inline grpc::Status describe_asked_srs(::SrsDefinition& srs) {
  PJ_CONTEXT* ctx = proj_context_create();
  if (!ctx) return grpc::Status(grpc::StatusCode::INTERNAL, "no PROJ context");
  std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context(ctx, &proj_context_destroy);
  proj_log_level(ctx, PJ_LOG_NONE);
  const std::string text = proj_definition(srs);
  std::unique_ptr<PJ, decltype(&proj_destroy)> crs(proj_create(ctx, text.c_str()), &proj_destroy);
  if (!crs || !proj_is_crs(crs.get()))
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the requested SRS '" + text + "' is not known");
  if (const char* name = proj_get_name(crs.get())) srs.set_name(name);
  if (!srs.code_type().empty()) {
    srs.set_prefer_authority_definition(true);
  } else if (const char* proj = proj_as_proj_string(ctx, crs.get(), PJ_PROJ_4, nullptr)) {
    srs.set_proj_4_param(proj);
  }
  return grpc::Status::OK;
}

/// Moves a regular grid whole through `moved`: the node at the lower bound and the far node along
/// each axis are moved, the axis steps are the moved edges over their node counts, and the origin
/// follows from them. Refused when the moved grid is not regular: a node of the far corners or
/// the centre more than 1 mm (in the target's units) away from where the moved axes put it.
template <typename Header, typename Move>
grpc::Status transform_grid(Header& h, const Move& moved, const std::string& target) {
  auto& extras = *h.mutable_grid_extras();
  auto& orientation = *extras.mutable_orientation();
  const ::Point o = h.origin();
  const std::array<const ::Point*, 3> axes{&orientation.du(), &orientation.dv(), &orientation.dw()};
  const auto& lo = extras.bounds().lower();
  const auto& hi = extras.bounds().upper();
  const std::array<double, 3> first{double(lo.u()), double(lo.v()), double(lo.w())};
  std::array<double, 3> span{double(hi.u()) - first[0], double(hi.v()) - first[1], double(hi.w()) - first[2]};
  for (double& s : span)
    if (s <= 0) s = 1; // an axis of one node: its step is moved as one step
  // The place of the node at index (i, j, k) in the source.
  auto node = [&](double i, double j, double k) {
    const double a[3] = {i, j, k};
    std::array<double, 3> p{o.x(), o.y(), o.z()};
    for (int n = 0; n < 3; ++n) {
      p[0] += a[n] * axes[n]->x();
      p[1] += a[n] * axes[n]->y();
      p[2] += a[n] * axes[n]->z();
    }
    return moved(p[0], p[1], p[2]);
  };
  const auto base = node(first[0], first[1], first[2]);
  std::array<std::array<double, 3>, 3> step{};
  for (int n = 0; n < 3; ++n) {
    std::array<double, 3> at = first;
    at[n] += span[n];
    const auto far = node(at[0], at[1], at[2]);
    for (int c = 0; c < 3; ++c) step[n][c] = (far[c] - base[c]) / span[n];
  }
  // Where the moved axes put the node at index offsets `d` from the lower bound.
  auto placed = [&](const std::array<double, 3>& d) {
    std::array<double, 3> p = base;
    for (int n = 0; n < 3; ++n)
      for (int c = 0; c < 3; ++c) p[c] += d[n] * step[n][c];
    return p;
  };
  for (const std::array<double, 3> d : {std::array<double, 3>{span[0], span[1], span[2]},
                                        {span[0], span[1], 0}, {span[0], 0, span[2]}, {0, span[1], span[2]},
                                        {span[0] / 2, span[1] / 2, span[2] / 2}}) {
    const auto exact = node(first[0] + d[0], first[1] + d[1], first[2] + d[2]);
    const auto linear = placed(d);
    const double off = std::hypot(exact[0] - linear[0], exact[1] - linear[1], exact[2] - linear[2]);
    if (!(off <= 1e-3))
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                          "the grid '" + h.name() + "' cannot be moved into the SRS '" + target +
                              "': its cells would not be regular there (" + std::to_string(off) + " off)");
  }
  ::Point* steps[3] = {orientation.mutable_du(), orientation.mutable_dv(), orientation.mutable_dw()};
  for (int n = 0; n < 3; ++n) {
    steps[n]->set_x(step[n][0]);
    steps[n]->set_y(step[n][1]);
    steps[n]->set_z(step[n][2]);
  }
  std::array<double, 3> origin = base;
  for (int n = 0; n < 3; ++n)
    for (int c = 0; c < 3; ++c) origin[c] -= first[n] * step[n][c];
  h.mutable_origin()->set_x(origin[0]);
  h.mutable_origin()->set_y(origin[1]);
  h.mutable_origin()->set_z(origin[2]);
  return grpc::Status::OK;
}

/// A PROJ object, released with its owner.
using ProjObject = std::unique_ptr<PJ, decltype(&proj_destroy)>;

/// Whether `crs` is geographic (degrees), looking into the horizontal part of a compound SRS.
inline bool is_geographic(PJ_CONTEXT* ctx, PJ* crs) {
  ProjObject horizontal(nullptr, &proj_destroy);
  if (proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS) {
    horizontal.reset(proj_crs_get_sub_crs(ctx, crs, 0));
    if (horizontal) crs = horizontal.get();
  }
  const PJ_TYPE type = proj_get_type(crs);
  return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS || type == PJ_TYPE_GEOGRAPHIC_CRS;
}

/// The grid kinds whose header holds a regular grid: an origin and three axis steps.
template <typename Header> bool holds_regular_grid(const Header& h) {
  const auto t = h.feature_type();
  return h.has_grid_extras() && h.grid_extras().has_orientation() &&
         (t == ::FeatureClassType_Voxet || t == ::FeatureClassType_ElevationGrid || t == ::FeatureClassType_Segy3d);
}

/// Moves every point of the messages from `from` into `to`: the points and split-node
/// destinations, a regular grid whole (its origin and its axis steps, refused where the target
/// cannot hold it as a regular grid), and the local origin of other kinds unless it is
/// (0, 0, 0), which names none.
template <typename Message>
grpc::Status transform_points(const ::SrsDefinition& from, const ::SrsDefinition& to, std::vector<Message>& messages) {
  PJ_CONTEXT* ctx = proj_context_create();
  if (!ctx) return grpc::Status(grpc::StatusCode::INTERNAL, "no PROJ context");
  std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context(ctx, &proj_context_destroy);
  proj_log_level(ctx, PJ_LOG_NONE);
  const std::string from_text = proj_definition(from), to_text = proj_definition(to);
  ProjObject target(proj_create(ctx, to_text.c_str()), &proj_destroy);
  if (!target) return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown SRS '" + to_text + "'");
  PJ* raw = proj_create_crs_to_crs(ctx, from_text.c_str(), to_text.c_str(), nullptr);
  if (!raw)
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "no transformation from '" + from_text + "' to '" + to_text + "'");
  ProjObject first(raw, &proj_destroy);
  PJ* normalised = proj_normalize_for_visualization(ctx, raw);
  if (!normalised)
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        "no transformation from '" + from_text + "' to '" + to_text + "'");
  ProjObject operation(normalised, &proj_destroy);
  const bool geographic = is_geographic(ctx, target.get());
  auto moved = [&](double x, double y, double z) {
    const PJ_COORD out = proj_trans(normalised, PJ_FWD, proj_coord(x, y, z, 0));
    return std::array<double, 3>{out.xyz.x, out.xyz.y, out.xyz.z};
  };
  auto move = [&](::Point& p) {
    const auto out = moved(p.x(), p.y(), p.z());
    p.set_x(out[0]);
    p.set_y(out[1]);
    p.set_z(out[2]);
  };
  for (auto& m : messages) {
    if (m.has_point_buffer())
      for (auto& p : *m.mutable_point_buffer()->mutable_points()) move(p);
    if (m.has_split_node_buffer())
      for (auto& n : *m.mutable_split_node_buffer()->mutable_split_nodes())
        if (n.has_destination()) move(*n.mutable_destination());
    if (!m.has_header()) continue;
    auto& h = *m.mutable_header();
    if (holds_regular_grid(h)) {
      if (geographic)
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                            "the grid '" + h.name() + "' cannot be moved into the geographic SRS '" + to_text +
                                "': its cells would not be regular");
      if (auto status = transform_grid(h, moved, to_text); !status.ok()) return status;
    } else if (h.has_origin()) {
      const auto& o = h.origin();
      if (o.x() != 0 || o.y() != 0 || o.z() != 0) move(*h.mutable_origin());
    }
  }
  return grpc::Status::OK;
}

} // namespace kyr_storage_server::services
