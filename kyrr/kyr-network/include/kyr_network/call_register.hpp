#pragma once
// The calls running on one client, so that closing the client ends them at once. Each call joins
// with its gRPC context while it runs (`CallEntry`, for the life of the context); `close` cancels
// every call joined and every one that joins later, which then ends with CANCELLED instead of
// waiting for a server that does not answer.
//
// A thread may also name the register of the work it runs now (`ThreadCalls`, for example a task
// that a user can stop): each call the thread starts joins that register beside its client's, so
// that closing it ends the calls of that work alone, while other calls on the same client go on.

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

/// The register of the work the calling thread runs now (null: none).
std::shared_ptr<CallRegister> thread_calls();
/// Whether the calling thread's work register is closed: its calls are cancelled.
bool thread_calls_closed();
/// Makes `calls` (null: none) the calling thread's work register; returns the one it had.
std::shared_ptr<CallRegister> set_thread_calls(std::shared_ptr<CallRegister> calls);

/// Makes `calls` (null: none) the calling thread's work register while it lives, then gives the
/// thread back the register it had.
class ThreadCalls {
public:
  explicit ThreadCalls(std::shared_ptr<CallRegister> calls);
  ~ThreadCalls();
  ThreadCalls(const ThreadCalls&) = delete;
  ThreadCalls& operator=(const ThreadCalls&) = delete;

private:
  std::shared_ptr<CallRegister> previous_;
};

/// A call's place in its client's register and in a work register for as long as the entry
/// lives: it goes before the call's context does. An entry without registers does nothing.
class CallEntry {
public:
  CallEntry() = default;
  /// Joins `calls` and the calling thread's work register.
  CallEntry(std::shared_ptr<CallRegister> calls, grpc::ClientContext* context);
  /// Joins `calls` and the work register `work` (taken on the thread that started the work).
  CallEntry(std::shared_ptr<CallRegister> calls, std::shared_ptr<CallRegister> work, grpc::ClientContext* context);
  CallEntry(CallEntry&& other) noexcept;
  CallEntry& operator=(CallEntry&& other) noexcept;
  CallEntry(const CallEntry&) = delete;
  CallEntry& operator=(const CallEntry&) = delete;
  ~CallEntry() { leave(); }

  void leave() noexcept;

private:
  std::shared_ptr<CallRegister> calls_;
  std::shared_ptr<CallRegister> work_;
  grpc::ClientContext* context_ = nullptr;
};

} // namespace kyr_network
