#include "services/feature_service.hpp"

#include <algorithm>
#include <limits>

#include "services/client_stream.hpp"

namespace kyr_storage_server::services {

namespace {

// The axis-aligned box of every point the stream carried (all zero without points).
template <typename Message>
::BoundingBox box_of(const std::vector<std::shared_ptr<Message>>& messages) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
  for (const auto& m : messages) {
    if (!m->has_point_buffer()) continue;
    for (const auto& p : m->point_buffer().points()) {
      const double c[3] = {p.x(), p.y(), p.z()};
      for (int i = 0; i < 3; ++i) {
        lo[i] = std::min(lo[i], c[i]);
        hi[i] = std::max(hi[i], c[i]);
      }
    }
  }
  ::BoundingBox box;
  if (lo[0] > hi[0]) {
    box.mutable_o();
    box.mutable_u();
    box.mutable_v();
    box.mutable_w();
    return box;
  }
  box.mutable_o()->set_x(lo[0]);
  box.mutable_o()->set_y(lo[1]);
  box.mutable_o()->set_z(lo[2]);
  box.mutable_u()->set_x(hi[0] - lo[0]);
  box.mutable_v()->set_y(hi[1] - lo[1]);
  box.mutable_w()->set_z(hi[2] - lo[2]);
  return box;
}

} // namespace

grpc::Status FeatureService::create_feature2(grpc::ServerContext* context,
                                             grpc::ServerReader<::CreateFeatureStream>* reader,
                                             ::FeatureDescription* reply) {
  auto read = read_client_stream(state_, *context, *reader, "/KyrFeatureApi/create_feature2");
  if (read.ended) return *read.ended;
  // The feature takes its name, type, class and commit from the first header: the collection's.
  std::string name;
  std::int64_t feature_class_id = 0;
  std::int64_t commit_id = 0;
  int feature_type = 0;
  for (const auto& m : read.messages) {
    if (m->has_header()) {
      name = m->header().name();
      feature_class_id = m->header().feature_class_id();
      feature_type = m->header().feature_type();
      commit_id = m->header().commit_id();
      break;
    }
  }
  const StoredFeature f = state_.add_feature(name, feature_class_id, feature_type, read.call);
  reply->set_id(f.id);
  reply->set_name(f.name);
  reply->set_type(static_cast<::FeatureClassType>(f.feature_type));
  reply->set_feature_class_id(f.feature_class_id);
  *reply->mutable_box() = box_of(read.messages);
  {
    std::lock_guard lock(c_.store.mutex);
    StableFeature stable;
    stable.description = *reply;
    for (const auto& m : read.messages)
      if (m->has_header())
        for (const auto& a : m->header().feature_attribute_values())
          if (a.id() >= 0) stable.attribute_values[a.id()] = a.value();
    c_.store.features[f.id] = std::move(stable);
    c_.store.commits_by_feature[f.id].push_back(commit_id);
  }
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

grpc::Status FeatureService::update_feature2(grpc::ServerContext* context,
                                             grpc::ServerReader<::UpdateFeatureStream>* reader,
                                             ::Void*) {
  auto read = read_client_stream(state_, *context, *reader, "/KyrFeatureApi/update_feature2");
  if (read.ended) return *read.ended;
  const std::uint64_t geometry_id = first_header_geometry_id(read.messages);
  bool known = false;
  {
    std::lock_guard lock(c_.store.mutex);
    known = c_.store.features.count(static_cast<std::int64_t>(geometry_id)) != 0;
  }
  if (known) {
    std::string key;
    bool keep = false;
    for (const auto& m : read.messages) {
      if (!m->has_header()) continue;
      key = m->header().text_10();
      keep = m->header().flag_16();
      break;
    }
    auto status = check_feature_lock(c_, key, static_cast<std::int64_t>(geometry_id), keep);
    if (!status.ok()) {
      state_.recorder.end(read.call, CallEnd::Refused);
      return status;
    }
    std::lock_guard lock(c_.store.mutex);
    auto& f = c_.store.features[static_cast<std::int64_t>(geometry_id)];
    *f.description.mutable_box() = box_of(read.messages);
  }
  state_.add_update(geometry_id, read.call);
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

} // namespace kyr_storage_server::services
