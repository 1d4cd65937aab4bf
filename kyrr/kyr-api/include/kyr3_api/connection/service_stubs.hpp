#pragma once
// The generated service clients of one handle: each service's stub is made once, over the
// handle's channel, the first time a call of that service is made, and is shared by every later
// call of the handle (gRPC stubs are safe to use from several threads at once). Each call still
// gets a fresh ClientContext. Moving a handle keeps its stubs.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace grpc {
class Channel;
}

namespace kyr3_api::connection {

class ServiceStubs {
public:
  /// The stub of service `Stub` over `channel`, made at the first request.
  template <typename Stub>
  Stub& get(const std::shared_ptr<grpc::Channel>& channel) const {
    std::lock_guard lock(state_->mutex);
    auto& slot = state_->stubs[std::type_index(typeid(Stub))];
    if (!slot) slot = std::make_shared<Stub>(channel);
    return *static_cast<Stub*>(slot.get());
  }

private:
  struct State {
    std::mutex mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> stubs;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace kyr3_api::connection
