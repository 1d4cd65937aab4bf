/*
 * Answers two questions about the server itself, its version and its build. Both methods take the
 * same path: admission opens the call, the request goes into the record, and then either the
 * outcome of admission is returned or the reply is filled from the server state and the call is
 * ended as completed.
 */
#include "services/network_service.hpp"

#include <memory>

#include "services/admission.hpp"

namespace kyr_storage_server::services {

grpc::Status NetworkService::get_version(grpc::ServerContext* context, const ::Empty* request,
                                         ::GetVersionResponse* reply) {
  const Admitted a = admit_call(state_, *context, "/KyrNetworkApi/get_version");
  // Recorded before the admission outcome is looked at, so a refused call keeps its request too.
  state_.recorder.add_message(a.call, std::make_shared<::Empty>(*request));
  if (a.ended) return *a.ended;
  reply->set_version(1);
  reply->set_semver(state_.server_version());
  state_.recorder.end(a.call, CallEnd::Completed);
  return grpc::Status::OK;
}

grpc::Status NetworkService::get_build_info(grpc::ServerContext* context, const ::Empty* request,
                                            ::GetBuildInfoResponse* reply) {
  const Admitted a = admit_call(state_, *context, "/KyrNetworkApi/get_build_info");
  state_.recorder.add_message(a.call, std::make_shared<::Empty>(*request));
  if (a.ended) return *a.ended;
  auto [version, commit] = state_.build_info();
  reply->set_version(version);
  reply->set_commit_hash(commit);
  state_.recorder.end(a.call, CallEnd::Completed);
  return grpc::Status::OK;
}

} // namespace kyr_storage_server::services
