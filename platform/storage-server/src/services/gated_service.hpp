#pragma once
// The services as the server registers them: one gated service per generated service, in the
// place of its implementations. Each method of it judges the call at the rights gate first (the
// method's row, its caller's admission, its request) and runs the implementation's handler only
// for a call the gate let pass; a refused call is recorded and ended with its refusal, its
// handler never entered. The implementations themselves are never registered.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>

#include "kyr_storage_server/state.hpp"
#include "services/method_rights.hpp"

namespace kyr_storage_server::services {

class RightsGate;

/// A service implementation and the generated service it implements, by the full name that
/// finds its descriptor. `serves`: the methods (by name) it serves; unset, all of them.
struct Implementation {
  std::unique_ptr<grpc::Service> service;
  std::string_view name;
  std::function<bool(std::string_view method)> serves;
};

/// The implementation `service` of the generated service `Api`.
template <class Api, class Impl>
Implementation implementation(std::unique_ptr<Impl> service, std::function<bool(std::string_view)> serves = {}) {
  static_assert(std::is_base_of_v<typename Api::Service, Impl>, "an implementation of another service");
  return Implementation{std::move(service), Api::service_full_name(), std::move(serves)};
}

/// One method of a gated service: its path, its kind and the handler that serves a call the
/// gate let pass (owned by its implementation, which outlives the gated service).
struct GatedMethod {
  std::string path;
  grpc::internal::RpcMethod::RpcType type = grpc::internal::RpcMethod::NORMAL_RPC;
  grpc::internal::MethodHandler* handler = nullptr;
  /// The method's request type; a row of another type is no row of it. Null: not checked.
  const google::protobuf::Descriptor* request = nullptr;
};

class GatedService final : public grpc::Service {
public:
  /// Each method is judged by `rows(path)` (null: it has no row, and every call is refused).
  GatedService(ServerState& state, RightsGate& gate, std::vector<GatedMethod> methods,
               const std::function<const MethodRule*(std::string_view path)>& rows = method_rule);

private:
  std::vector<std::unique_ptr<std::string>> paths_; // the methods keep pointers to them
};

/// The method handlers of `service` in its generated order (grpc::Service keeps them protected).
grpc::internal::MethodHandler* implementation_handler(grpc::Service& service, int index);

/// The gated services of `implementations`: per generated service, each method of its
/// descriptor, in the generated order, served by the first implementation that serves it.
std::vector<std::unique_ptr<grpc::Service>> gated_services(ServerState& state, RightsGate& gate,
                                                           const std::vector<Implementation>& implementations);

} // namespace kyr_storage_server::services
