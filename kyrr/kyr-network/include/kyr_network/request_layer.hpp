#pragma once
// The hook through which a client handle's per-request layer takes part in calls that the call
// layer runs itself (client-streaming calls, uploads on a thread of their own): it gives every
// attempt its request headers (client identity, authorisation) and, from what the first
// attempt saw, keeps what the response head tells and decides on one more attempt.

#include <chrono>
#include <cstdint>
#include <memory>

#include "kyr_helper/error.hpp"
#include "kyr_network/call_register.hpp"
#include "kyr_network/status.hpp"

namespace kyr_network {

/// The largest request body that a second attempt can send again.
inline constexpr std::uint64_t kReplayLimitBytes = 5'000'000;

/// What the first attempt of a request saw.
struct AttemptOutcome {
  /// The failure; absent when the attempt succeeded.
  const GrpcStatus* status = nullptr;
  /// The response headers alone (empty when none came, or the reply ended with its headers).
  const Metadata* headers = nullptr;
  /// A server stream delivered a message.
  bool message_received = false;
  /// When the call's first attempt started. A retry waits for a connection only while the call
  /// is within the dead-peer bound (or a moment after the first attempt, if that took longer),
  /// so that a peer that stopped answering fails the whole call within the bound.
  std::chrono::steady_clock::time_point started{};
};

class RequestLayer {
public:
  virtual ~RequestLayer() = default;
  /// Before the first attempt: waits until the channel can take a request; its failure (the
  /// call then ends with `fail_not_ready` and sends nothing).
  virtual kyr_helper::Status ready() const { return {}; }
  /// The headers of one attempt, added after the call's own. They may hold a secret: the
  /// call layer overwrites them once the attempt is over.
  virtual Metadata attempt_headers() const = 0;
  /// After the first attempt. True: send the request once more; the layer has waited until the
  /// channel can take it.
  virtual bool retry_after(const AttemptOutcome& outcome) const = 0;
  /// After a transport failure that ends the call without a second attempt: gives the channel a
  /// moment to notice the broken connection, so that the next call does not go out on it.
  virtual void notice_broken_connection() const {}
  /// The calls of the client this layer belongs to: each attempt joins while it runs, so that
  /// closing the client ends it (none: the attempts join no register).
  virtual std::shared_ptr<CallRegister> calls() const { return {}; }
};

/// Overwrites the value of a request header in place (it may hold a secret).
inline void wipe_header_value(std::string& value) noexcept {
  volatile char* p = value.data();
  for (std::size_t i = 0; i < value.size(); ++i) p[i] = 0;
}

/// Overwrites the values of request headers and empties the list.
inline void wipe_metadata(Metadata& headers) noexcept {
  for (auto& [key, value] : headers) wipe_header_value(value);
  headers.clear();
}

} // namespace kyr_network
