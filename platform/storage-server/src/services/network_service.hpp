#pragma once
// KyrNetworkApi of the stand-in: the feature level and the build of the server.

#include "kyr_server_info.grpc.pb.h"
#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

class NetworkService final : public ::KyrNetworkApi::Service {
public:
  explicit NetworkService(ServerState& state) : state_(state) {}

  grpc::Status get_version(grpc::ServerContext* context, const ::Empty* request,
                           ::GetVersionResponse* reply) override;
  grpc::Status get_build_info(grpc::ServerContext* context, const ::Empty* request,
                              ::GetBuildInfoResponse* reply) override;

private:
  ServerState& state_;
};

} // namespace kyr_storage_server::services
