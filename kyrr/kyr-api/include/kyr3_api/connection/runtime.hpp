#pragma once
// What the calls of one client handle run on, and the blocking frame that runs a call on it.
//
// Every exported function is a blocking C function. A call drives its own gRPC work on the
// calling thread (each unary call and stream waits on a completion queue of its own, which the
// waiting thread polls), while gRPC's runtime (its event engine, the timers and resolver threads,
// the handshakes and keepalive pings of the handle's connections) runs beside it. The
// `ClientRuntime` of a handle holds that runtime for the handle. The handle owns it through a
// shared pointer, and every call holds one more reference while it runs, so the runtime lives as
// long as its handle and as long as any call on the handle; when the last reference goes it is
// given back, and the last runtime of the process shuts gRPC down and waits for its threads, so
// that nothing of gRPC runs on into the process's exit or the unloading of the library. A later
// connect starts gRPC again.
//
// A thread of a caller cannot be inside an asynchronous runtime of ours when it calls an export:
// the library hands no thread of its own to a caller. So a runtime is never borrowed from the
// calling thread, and no call is refused for its thread.

#include <memory>
#include <utility>

#include "kyr_helper/error.hpp"

namespace kyr3_api::connection {

class ClientRuntime {
public:
  ClientRuntime(const ClientRuntime&) = delete;
  ClientRuntime& operator=(const ClientRuntime&) = delete;
  /// Gives gRPC back; the last runtime of the process waits for gRPC's threads to stop.
  ~ClientRuntime();

private:
  ClientRuntime();
  friend kyr_helper::Result<std::shared_ptr<ClientRuntime>> client_runtime();
};

/// A new runtime for a handle that is being connected, taken before its channel is made. Fails
/// when gRPC does not start.
kyr_helper::Result<std::shared_ptr<ClientRuntime>> client_runtime();

/// Runs `operation` on the calling thread, which drives its calls to completion, with one more
/// reference to `runtime` held until it has returned; returns its result unchanged. An exception
/// of the operation passes through (the export's frame turns it into an error record).
template <typename Operation>
decltype(auto) block_on_client_runtime(const std::shared_ptr<ClientRuntime>& runtime, Operation&& operation) {
  const std::shared_ptr<ClientRuntime> held = runtime;
  return std::forward<Operation>(operation)();
}

} // namespace kyr3_api::connection
