#include "services/feature_service.hpp"

#include <algorithm>
#include <limits>

#include "services/admission.hpp"
#include "services/client_stream.hpp"
#include "services/srs_transform.hpp"
#include "services/stream_digest.hpp"

namespace kyr_storage_server::services {

namespace {

// An upload whose header gives the SRS of its coordinates, other than the class's, is stored in
// the class's SRS: the digest is then made again of the moved messages (the recorded call keeps
// what came). An SRS id of 0 names none; an id the server does not know is refused.
template <typename Message>
grpc::Status into_class_srs(const FeatureClassService& classes, std::int64_t class_id,
                            StreamDigest<Message>& digest) {
  const auto* header = digest.first_header();
  if (header == nullptr || !header->has_srs()) return grpc::Status::OK;
  const ::RequestSrs* given = &header->srs();
  const auto fc = classes.description(class_id);
  if (!fc || !fc->has_srs()) return grpc::Status::OK;
  std::optional<::SrsDefinition> from;
  if (given->param_case() == ::RequestSrs::kSrsId) {
    if (given->srs_id() == 0 || given->srs_id() == fc->srs().id()) return grpc::Status::OK;
    from = classes.srs_by_id(given->srs_id());
    if (!from) return grpc::Status(grpc::StatusCode::NOT_FOUND, "srs " + std::to_string(given->srs_id()) + " not found");
  } else {
    from = srs_of_params(*given);
    if (!from || proj_definition(*from) == proj_definition(fc->srs())) return grpc::Status::OK;
  }
  std::vector<Message> moved = digest.messages();
  if (auto status = transform_points(*from, fc->srs(), moved); !status.ok()) return status;
  StreamDigest<Message> again;
  for (const auto& m : moved) again.add(m);
  digest = std::move(again);
  return grpc::Status::OK;
}

grpc::Status feature_not_found(std::int64_t id) {
  return grpc::Status(grpc::StatusCode::NOT_FOUND, "feature " + std::to_string(id) + " not found",
                      "\"GeometryNotFound\"");
}

// Runs a unary method's body after admission; the call ends as the body's status says.
template <typename Req, typename Body>
grpc::Status answer(ServerState& state, grpc::ServerContext* context, const std::string& method, const Req* request,
                    Body&& body) {
  const Admitted a = admit_call(state, *context, "/KyrFeatureApi/" + method);
  state.recorder.add_message(a.call, std::make_shared<Req>(*request));
  if (a.ended) return *a.ended;
  grpc::Status status = body();
  state.recorder.end(a.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

// The same for a server-streaming method: the body fills the items, which go out after it.
template <typename Req, typename Item, typename Body>
grpc::Status stream_answer(ServerState& state, grpc::ServerContext* context, const std::string& method,
                           const Req* request, grpc::ServerWriter<Item>* writer, Body&& body) {
  const Admitted a = admit_call(state, *context, "/KyrFeatureApi/" + method);
  state.recorder.add_message(a.call, std::make_shared<Req>(*request));
  if (a.ended) return *a.ended;
  std::vector<Item> items;
  grpc::Status status = body(items);
  for (const auto& item : items) {
    if (!writer->Write(item)) {
      state.recorder.end(a.call, CallEnd::Cancelled);
      return grpc::Status::CANCELLED;
    }
  }
  state.recorder.end(a.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

} // namespace

std::vector<::FeatureAttributeValue> FeatureService::attribute_values_of(std::int64_t feature_id) {
  std::vector<::FeatureAttributeValue> out;
  std::int64_t class_id = 0;
  std::map<std::int64_t, ::AttributeValue> values;
  {
    std::lock_guard lock(c_.store.mutex);
    auto f = c_.store.features.find(feature_id);
    if (f == c_.store.features.end()) return out;
    class_id = f->second.description.feature_class_id();
    values = f->second.attribute_values;
  }
  const auto fc = c_.classes.description(class_id);
  if (!fc) return out;
  for (const auto& a : fc->feature_attribute_descriptions()) {
    ::FeatureAttributeValue v;
    *v.mutable_description() = a;
    if (auto it = values.find(a.id()); it != values.end()) *v.mutable_value() = it->second;
    out.push_back(std::move(v));
  }
  return out;
}

grpc::Status FeatureService::serve_create_feature2(grpc::ServerContext* context,
                                                   grpc::ServerReaderInterface<::CreateFeatureStream>* reader,
                                                   ::FeatureDescription* reply) {
  auto read = read_client_stream_digest(state_, *context, *reader, "/KyrFeatureApi/create_feature2");
  if (read.ended) return *read.ended;
  // The feature takes its name, type, class and commit from the first header: the collection's.
  std::string name;
  std::int64_t feature_class_id = 0;
  std::int64_t commit_id = 0;
  int feature_type = 0;
  if (const auto* header = read.digest.first_header()) {
    name = header->name();
    feature_class_id = header->feature_class_id();
    feature_type = header->feature_type();
    commit_id = header->commit_id();
  }
  if (auto refused = c_.classes.unprotected(feature_class_id); !refused.ok()) {
    state_.recorder.end(read.call, CallEnd::Refused);
    return refused;
  }
  if (auto moved = into_class_srs(c_.classes, feature_class_id, read.digest); !moved.ok()) {
    state_.recorder.end(read.call, CallEnd::Refused);
    return moved;
  }
  // A stored feature has the type of its class; the header's (a collection's) only when the
  // class is unknown.
  if (const auto fc = c_.classes.description(feature_class_id)) feature_type = fc->type();
  *reply->mutable_box() = read.digest.box();
  const std::int64_t vertices = read.digest.vertex_count();
  StableFeature stable;
  stable.vertex_count = vertices;
  for (const auto& [id, value] : read.digest.attribute_values()) stable.attribute_values[id] = value;
  const StoredFeature f =
      state_.add_feature(name, feature_class_id, feature_type, read.call, std::move(read.digest).stored());
  reply->set_id(f.id);
  reply->set_name(f.name);
  reply->set_type(static_cast<::FeatureClassType>(f.feature_type));
  reply->set_feature_class_id(f.feature_class_id);
  {
    std::lock_guard lock(c_.store.mutex);
    stable.description = *reply;
    c_.store.features[f.id] = std::move(stable);
    c_.store.commits_by_feature[f.id].push_back(commit_id);
  }
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

grpc::Status FeatureService::serve_update_feature2(grpc::ServerContext* context,
                                                   grpc::ServerReaderInterface<::UpdateFeatureStream>* reader,
                                                   ::Void*) {
  auto read = read_client_stream_digest(state_, *context, *reader, "/KyrFeatureApi/update_feature2");
  if (read.ended) return *read.ended;
  std::uint64_t geometry_id = 0;
  std::string key;
  bool keep = false;
  if (const auto* header = read.digest.first_header()) {
    geometry_id = header->geometry_id();
    key = header->text_10();
    keep = header->flag_16();
  }
  // A header without a geometry id names the feature by its lock alone.
  if (geometry_id == 0)
    if (auto locked = locked_feature(c_, key)) geometry_id = static_cast<std::uint64_t>(*locked);
  bool known = false;
  std::int64_t class_id = 0;
  {
    std::lock_guard lock(c_.store.mutex);
    const auto f = c_.store.features.find(static_cast<std::int64_t>(geometry_id));
    known = f != c_.store.features.end();
    if (known) class_id = f->second.description.feature_class_id();
  }
  if (known) {
    if (auto refused = c_.classes.unprotected(class_id); !refused.ok()) {
      state_.recorder.end(read.call, CallEnd::Refused);
      return refused;
    }
    auto status = check_feature_lock(c_, key, static_cast<std::int64_t>(geometry_id), keep);
    if (!status.ok()) {
      state_.recorder.end(read.call, CallEnd::Refused);
      return status;
    }
    if (auto moved = into_class_srs(c_.classes, class_id, read.digest); !moved.ok()) {
      state_.recorder.end(read.call, CallEnd::Refused);
      return moved;
    }
    std::lock_guard lock(c_.store.mutex);
    auto& f = c_.store.features[static_cast<std::int64_t>(geometry_id)];
    *f.description.mutable_box() = read.digest.box();
    // Values sent with the update replace the feature's; the others stay.
    for (const auto& [id, value] : read.digest.attribute_values()) f.attribute_values[id] = value;
    f.vertex_count = read.digest.vertex_count();
  }
  state_.add_update(geometry_id, read.call, std::move(read.digest).stored());
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

grpc::Status FeatureService::get_feature_attribute_values_of_feature_class(
    grpc::ServerContext* context, const ::IdRequest* request, grpc::ServerWriter<::FeatureAttributeWithFeatureData>* writer) {
  return stream_answer(state_, context, "get_feature_attribute_values_of_feature_class", request, writer,
                       [&](std::vector<::FeatureAttributeWithFeatureData>& out) {
                         if (auto refused = c_.classes.class_access(request->id(), FeatureClassService::kRead);
                             !refused.ok())
                           return refused;
                         std::vector<std::pair<std::int64_t, std::string>> members;
                         {
                           std::lock_guard lock(c_.store.mutex);
                           for (const auto& [id, f] : c_.store.features)
                             if (f.description.feature_class_id() == request->id())
                               members.emplace_back(id, f.description.name());
                         }
                         for (const auto& member : members) {
                           ::FeatureAttributeWithFeatureData d;
                           d.set_feature_id(member.first);
                           d.set_feature_name(member.second);
                           for (auto& v : attribute_values_of(member.first)) *d.add_feature_attribute_values() = std::move(v);
                           out.push_back(std::move(d));
                         }
                         return grpc::Status::OK;
                       });
}

grpc::Status FeatureService::list_versioned_feature_attribute_values_for_feature(
    grpc::ServerContext* context, const ::IdRequest* request, grpc::ServerWriter<::VersionedFeatureAttributeValue>* writer) {
  return stream_answer(state_, context, "list_versioned_feature_attribute_values_for_feature", request, writer,
                       [&](std::vector<::VersionedFeatureAttributeValue>& out) {
                         std::lock_guard lock(c_.store.mutex);
                         if (auto refused = feature_access_locked(c_, request->id(), FeatureClassService::kRead);
                             !refused.ok())
                           return refused;
                         for (const auto& v : c_.store.attribute_versions)
                           if (v.geometry_id() == request->id()) out.push_back(v);
                         return grpc::Status::OK;
                       });
}

grpc::Status FeatureService::list_versioned_feature_attribute_values_for_attribute(
    grpc::ServerContext* context, const ::IdRequest* request, grpc::ServerWriter<::VersionedFeatureAttributeValue>* writer) {
  return stream_answer(state_, context, "list_versioned_feature_attribute_values_for_attribute", request, writer,
                       [&](std::vector<::VersionedFeatureAttributeValue>& out) {
                         std::lock_guard lock(c_.store.mutex);
                         for (const auto& v : c_.store.attribute_versions) {
                           if (v.feature_attribute_id() != request->id()) continue;
                           // The attribute's values are those of its class's features.
                           if (auto refused = feature_access_locked(c_, v.geometry_id(), FeatureClassService::kRead);
                               !refused.ok())
                             return refused;
                           out.push_back(v);
                         }
                         return grpc::Status::OK;
                       });
}

grpc::Status FeatureService::update_feature_attribute_value(grpc::ServerContext* context,
                                                            const ::UpdateFeatureAttributeValueRequest* request,
                                                            ::Empty*) {
  return answer(state_, context, "update_feature_attribute_value", request, [&]() {
    std::lock_guard lock(c_.store.mutex);
    auto f = c_.store.features.find(request->id());
    if (f == c_.store.features.end()) return feature_not_found(request->id());
    if (auto refused = feature_access_locked(c_, request->id(), FeatureClassService::kWrite); !refused.ok())
      return refused;
    if (request->has_value()) {
      const auto& a = request->value();
      c_.store.set_attribute_value(request->id(), a.id(), a.value());
    } else if (request->change_case() == ::UpdateFeatureAttributeValueRequest::kFeatureName) {
      f->second.description.set_name(request->feature_name());
    } else {
      return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no change");
    }
    return grpc::Status::OK;
  });
}

grpc::Status FeatureService::get_feature_bbox_transformed(grpc::ServerContext* context,
                                                          const ::GetFeatureBboxTransformedRequest* request,
                                                          ::BoundingBox* reply) {
  return answer(state_, context, "get_feature_bbox_transformed", request, [&]() {
    std::lock_guard lock(c_.store.mutex);
    auto f = c_.store.features.find(request->id());
    if (f == c_.store.features.end()) return feature_not_found(request->id());
    if (auto refused = feature_access_locked(c_, request->id(), FeatureClassService::kRead); !refused.ok())
      return refused;
    *reply = f->second.description.box();
    return grpc::Status::OK;
  });
}

grpc::Status FeatureService::get_bbox_for_features_transformed(grpc::ServerContext* context,
                                                               const ::GetBboxForFeaturesTransformedRequest* request,
                                                               ::BoundingBox* reply) {
  return answer(state_, context, "get_bbox_for_features_transformed", request, [&]() {
    std::lock_guard lock(c_.store.mutex);
    constexpr double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    for (const std::int64_t id : request->ids()) {
      auto f = c_.store.features.find(id);
      if (f == c_.store.features.end()) return feature_not_found(id);
      if (auto refused = feature_access_locked(c_, id, FeatureClassService::kRead); !refused.ok()) return refused;
      const auto& b = f->second.description.box();
      const double o[3] = {b.o().x(), b.o().y(), b.o().z()};
      const double e[3] = {b.u().x() + b.v().x() + b.w().x(), b.u().y() + b.v().y() + b.w().y(),
                           b.u().z() + b.v().z() + b.w().z()};
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], std::min(o[i], o[i] + e[i]));
        hi[i] = std::max(hi[i], std::max(o[i], o[i] + e[i]));
      }
    }
    reply->mutable_o();
    reply->mutable_u();
    reply->mutable_v();
    reply->mutable_w();
    if (lo[0] <= hi[0]) *reply = axis_box({lo[0], lo[1], lo[2]}, {hi[0], hi[1], hi[2]});
    return grpc::Status::OK;
  });
}

grpc::Status FeatureService::get_additional_metadata_for_features(
    grpc::ServerContext* context, const ::GetAdditionalMetadataForFeaturesRequest* request,
    grpc::ServerWriter<::AdditionalMetadata>* writer) {
  return stream_answer(state_, context, "get_additional_metadata_for_features", request, writer,
                       [&](std::vector<::AdditionalMetadata>& out) {
                         std::lock_guard lock(c_.store.mutex);
                         for (const std::int64_t id : request->ids()) {
                           auto f = c_.store.features.find(id);
                           if (f == c_.store.features.end() || !f->second.vertex_count) return feature_not_found(id);
                           ::AdditionalMetadata m;
                           m.set_feature_id(id);
                           m.set_is_up_to_date(true);
                           m.set_vertex_count(*f->second.vertex_count);
                           out.push_back(std::move(m));
                         }
                         return grpc::Status::OK;
                       });
}

grpc::Status FeatureService::get_feature_description_with_subgeometries(
    grpc::ServerContext* context, const ::ObjectIdRequest* request, grpc::ServerWriter<::FeatureWithAttributes>* writer) {
  return stream_answer(state_, context, "get_feature_description_with_subgeometries", request, writer,
                       [&](std::vector<::FeatureWithAttributes>& out) {
                         ::FeatureWithAttributes main;
                         {
                           std::lock_guard lock(c_.store.mutex);
                           auto f = c_.store.features.find(request->id());
                           if (f == c_.store.features.end()) return feature_not_found(request->id());
                           if (auto refused = feature_access_locked(c_, request->id(), FeatureClassService::kRead);
                               !refused.ok())
                             return refused;
                           *main.mutable_feature_description() = f->second.description;
                           for (const auto& l : c_.store.lock_list) {
                             if (l.feature_id != request->id()) continue;
                             auto* info = main.add_lock();
                             info->set_lock(l.key);
                             info->mutable_created_at()->set_seconds(l.created_at);
                             info->set_owner(l.owner);
                             info->set_lock_state(l.area ? 1 : 2);
                           }
                         }
                         for (auto& v : attribute_values_of(request->id())) *main.add_feature_attribute_values() = std::move(v);
                         out.push_back(std::move(main));
                         return grpc::Status::OK;
                       });
}

StreamBodies FeatureService::client_streams() {
  return {{"create_feature2", stream_body(this, &FeatureService::serve_create_feature2)},
          {"update_feature2", stream_body(this, &FeatureService::serve_update_feature2)}};
}

} // namespace kyr_storage_server::services
