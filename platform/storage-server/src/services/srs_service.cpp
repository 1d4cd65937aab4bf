/*
 * Deletes a stored SRS and answers the PROJ.4 text of a definition, both inside recorded_unary.
 * Deletion first looks through the feature classes for a user of the SRS and then erases it from
 * the store's table under the store's mutex. The text request uses no stored data: it turns the
 * given format into one definition string and hands that to PROJ.
 */
#include "services/srs_service.hpp"

#include <memory>
#include <string>

#include <proj.h>

#include "services/recorded_call.hpp"

namespace kyr_storage_server::services {

namespace {

// The PROJ.4 form of a definition PROJ reads (a CRS or an operation); nothing when it reads none.
std::optional<std::string> proj4_of(const std::string& definition) {
  PJ_CONTEXT* ctx = proj_context_create();
  if (!ctx) return std::nullopt;
  std::unique_ptr<PJ_CONTEXT, decltype(&proj_context_destroy)> context(ctx, &proj_context_destroy);
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ* obj = proj_create(ctx, definition.c_str());
  if (!obj) return std::nullopt;
  // Declared after the context, so it is destroyed before it: a PROJ object must not outlive the
  // context it was made in.
  std::unique_ptr<PJ, decltype(&proj_destroy)> owned(obj, &proj_destroy);
  const char* text = proj_as_proj_string(ctx, obj, PJ_PROJ_4, nullptr);
  if (!text) return std::nullopt;
  // Copied because the text belongs to the PROJ object, which is released on return.
  return std::string(text);
}

} // namespace

grpc::Status SrsService::delete_srs(grpc::ServerContext* context, const ::Int32IdRequest* request, ::Empty*) {
  return recorded_unary(c_.state, context, "/KyrSrsApi/delete_srs", *request, [&] {
    const std::int32_t id = request->id();
    for (const auto& [class_id, fc] : c_.classes.descriptions())
      if (fc.has_srs() && fc.srs().id() == id)
        return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION,
                            "srs " + std::to_string(id) + " is used by feature class " + std::to_string(class_id));
    std::lock_guard lock(c_.store.mutex);
    // The number of erased entries tells an unknown id (0) from a deleted one.
    if (c_.store.srs.erase(id) == 0)
      return refuse_kind(grpc::StatusCode::NOT_FOUND, "srs " + std::to_string(id) + " not found", "SrsNotFound");
    return grpc::Status::OK;
  });
}

grpc::Status SrsService::get_proj4_params(grpc::ServerContext* context, const ::GetProj4ParamsRequest* request,
                                          ::GetProj4Response* reply) {
  return recorded_unary(c_.state, context, "/KyrSrsApi/get_proj4_params", *request, [&] {
    const auto& p = request->params();
    std::string definition;
    switch (p.format_case()) {
    case ::SrsParams::kEsri: definition = p.esri().format(); break;
    case ::SrsParams::kWkt: definition = p.wkt().format(); break;
    case ::SrsParams::kProj4: definition = p.proj4().format(); break;
    // Code 25832 becomes "EPSG:25832", which PROJ looks up in its database.
    case ::SrsParams::kEpsg: definition = "EPSG:" + std::to_string(p.epsg().code()); break;
    default: break;
    }
    // A request without a format leaves the definition empty and gets the same refusal as one PROJ
    // cannot read.
    auto text = definition.empty() ? std::nullopt : proj4_of(definition);
    if (!text)
      return refuse_kind(grpc::StatusCode::INVALID_ARGUMENT, "cannot read the SRS definition", "UnknownSrsFormat");
    reply->set_proj4(*text);
    return grpc::Status::OK;
  });
}

} // namespace kyr_storage_server::services
