#pragma once
// KyrFeatureApi of the stand-in: the create and update upload streams. Methods not overridden
// answer UNIMPLEMENTED. A created feature is described (its box from the points it carried) and
// filed with its commit among the stable features, so that locks and descriptions reach it; an
// update must carry a lock held on its feature (text 10), which is released unless the header
// keeps it (flag 16). Updates of geometries the stable tables do not know are taken as they come.

#include "kyr_feature.grpc.pb.h"
#include "kyr_storage_server/state.hpp"
#include "services/stable_services.hpp"

namespace kyr_storage_server::services {

class FeatureService final : public ::KyrFeatureApi::Service {
public:
  explicit FeatureService(StableContext c) : c_(c), state_(c.state) {}

  grpc::Status create_feature2(grpc::ServerContext* context,
                               grpc::ServerReader<::CreateFeatureStream>* reader,
                               ::FeatureDescription* reply) override;
  grpc::Status update_feature2(grpc::ServerContext* context,
                               grpc::ServerReader<::UpdateFeatureStream>* reader,
                               ::Void* reply) override;

private:
  StableContext c_;
  ServerState& state_;
};

} // namespace kyr_storage_server::services
