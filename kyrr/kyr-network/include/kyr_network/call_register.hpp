#pragma once
// The calls running on one client, so that closing the client ends them at once. Each call joins
// with its gRPC context while it runs (`CallEntry`, for the life of the context); `close` cancels
// every call joined and every one that joins later, which then ends with CANCELLED instead of
// waiting for a server that does not answer.

#include <memory>
#include <mutex>
#include <vector>

namespace grpc {
class ClientContext;
}

namespace kyr_network {

class CallRegister {
public:
  /// Adds a running call; on a closed register the call is cancelled at once.
  void join(grpc::ClientContext* context);
  /// Removes a call before its context goes.
  void leave(grpc::ClientContext* context) noexcept;
  /// Cancels the calls running and those that join later.
  void close();
  bool closed() const;

private:
  mutable std::mutex mutex_;
  std::vector<grpc::ClientContext*> running_;
  bool closed_ = false;
};

/// A call's place in a register for as long as the entry lives: it goes before the call's context
/// does. An entry without a register does nothing.
class CallEntry {
public:
  CallEntry() = default;
  CallEntry(std::shared_ptr<CallRegister> calls, grpc::ClientContext* context);
  CallEntry(CallEntry&& other) noexcept;
  CallEntry& operator=(CallEntry&& other) noexcept;
  CallEntry(const CallEntry&) = delete;
  CallEntry& operator=(const CallEntry&) = delete;
  ~CallEntry() { leave(); }

  void leave() noexcept;

private:
  std::shared_ptr<CallRegister> calls_;
  grpc::ClientContext* context_ = nullptr;
};

} // namespace kyr_network
