#include "services/feature_service.hpp"

#include "services/client_stream.hpp"

namespace kyr_storage_server::services {

grpc::Status FeatureService::create_feature2(grpc::ServerContext* context,
                                             grpc::ServerReader<::CreateFeatureStream>* reader,
                                             ::FeatureDescription* reply) {
  auto read = read_client_stream(state_, *context, *reader, "/KyrFeatureApi/create_feature2");
  if (read.ended) return *read.ended;
  // The feature takes its name, type and class from the first header: the collection's.
  std::string name;
  std::int64_t feature_class_id = 0;
  int feature_type = 0;
  for (const auto& m : read.messages) {
    if (m->has_header()) {
      name = m->header().name();
      feature_class_id = m->header().feature_class_id();
      feature_type = m->header().feature_type();
      break;
    }
  }
  const StoredFeature f = state_.add_feature(name, feature_class_id, feature_type, read.call);
  reply->set_id(f.id);
  reply->set_name(f.name);
  reply->set_type(static_cast<::FeatureClassType>(f.feature_type));
  reply->set_feature_class_id(f.feature_class_id);
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

grpc::Status FeatureService::update_feature2(grpc::ServerContext* context,
                                             grpc::ServerReader<::UpdateFeatureStream>* reader,
                                             ::Void*) {
  auto read = read_client_stream(state_, *context, *reader, "/KyrFeatureApi/update_feature2");
  if (read.ended) return *read.ended;
  const std::uint64_t geometry_id = first_header_geometry_id(read.messages);
  state_.add_update(geometry_id, read.call);
  state_.recorder.end(read.call, CallEnd::Completed);
  return grpc::Status::OK;
}

} // namespace kyr_storage_server::services
