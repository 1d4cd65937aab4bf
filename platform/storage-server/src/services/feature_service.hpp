#pragma once
// KyrFeatureApi of the stand-in: the create and update upload streams. Methods not overridden
// answer UNIMPLEMENTED.

#include "kyr_feature.grpc.pb.h"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

class FeatureService final : public ::KyrFeatureApi::Service {
public:
  explicit FeatureService(ServerState& state) : state_(state) {}

  grpc::Status create_feature2(grpc::ServerContext* context,
                               grpc::ServerReader<::CreateFeatureStream>* reader,
                               ::FeatureDescription* reply) override;
  grpc::Status update_feature2(grpc::ServerContext* context,
                               grpc::ServerReader<::UpdateFeatureStream>* reader,
                               ::Void* reply) override;

private:
  ServerState& state_;
};

} // namespace kyr_storage_server::services
