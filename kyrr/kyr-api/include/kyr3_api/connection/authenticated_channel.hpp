#pragma once
#include <chrono>
// The per-request layer of a client handle. Every request of a handle goes out with the trace
// context, the client headers "kyr-client" and "kyr-client-version" (once each) and an
// "authorization" header: "Session <id>" when the server handed out a session id, else "Basic"
// with user and password. A session id in the response headers is kept for the next requests.
// A request whose first attempt failed in the transport, or whose reply ended at once with
// UNAUTHENTICATED "Invalid session", is sent exactly once more, with Basic authorisation and the
// same body (see kyr_network/replay_body.hpp; the replay bound is 5,000,000 bytes).
//
// Copies share the session slot (the service clients of one handle), so a handle has one
// session. The calls themselves are the templates of requests.hpp (gRPC headers, .cpp files
// only); this header stays free of them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kyr3_api/connection/session.hpp"
#include "kyr_network/request_layer.hpp"
#include "kyr_network/status.hpp"

namespace grpc {
class Channel;
}

namespace kyr3_api::connection {

inline constexpr std::string_view kInternalClientName = "kyr-internal-client";
inline constexpr std::string_view kStableClientName = "kyr-stable-client";
inline constexpr std::string_view kClientVersion = "3.16.2";
using kyr_network::AttemptOutcome;
using kyr_network::kReplayLimitBytes;
inline constexpr std::string_view kLayerTarget = "kyr3_api::common";
/// Why a call of a released handle sends nothing.
inline constexpr std::string_view kReleasedClient = "the client was released";
/// Why a call of work that was stopped (its thread's work register closed) sends nothing.
inline constexpr std::string_view kStoppedWork = "the call was stopped";

/// Retry: after "Invalid session". RetryAfterTransportFailure: the connection broke, the retry
/// waits for the channel to notice before it goes out.
enum class AfterAttempt { Done, Retry, RetryAfterTransportFailure };

/// A failure that the client's transport produced (refused, reset or closed connection):
/// UNAVAILABLE without the server's details, before any response header or message.
bool is_transport_failure(const AttemptOutcome& outcome) noexcept;

/// The value of the response header "session_id" (names compare without case), if any.
std::optional<std::string_view> session_id_header(const kyr_network::Metadata& headers);

class AuthenticatedChannel final : public kyr_network::RequestLayer {
public:
  AuthenticatedChannel(std::shared_ptr<grpc::Channel> channel, std::string_view user,
                       SecretText password, std::string_view client_name,
                       std::shared_ptr<SessionSlot> session = std::make_shared<SessionSlot>());

  const std::shared_ptr<grpc::Channel>& channel() const noexcept { return channel_; }
  const std::shared_ptr<SessionSlot>& session() const noexcept { return session_; }
  std::string_view client_name() const noexcept { return client_name_; }
  /// Replaces the password of this layer and of every copy of it (the old one is wiped).
  void replace_password(std::string_view password) const { password_->replace(password); }

  /// The headers of one attempt, in this order: trace context, "kyr-client",
  /// "kyr-client-version", "authorization". Wipe them with `wipe_headers` after the call.
  kyr_network::Metadata request_headers() const;
  /// Sets the "authorization" header, replacing any earlier one: "Session <id>" while the
  /// session slot holds an id, else "Basic" with user and password. The value may be wiped
  /// with `wipe_headers` after the call.
  void authorize_request(kyr_network::Metadata& headers) const;

  // The layer of calls that the call layer runs itself (client streams, uploads).
  kyr_network::Metadata attempt_headers() const override { return request_headers(); }
  bool retry_after(const AttemptOutcome& outcome) const override;

  /// Before a call: waits while the channel connects (a release of the handle, or a stop of the
  /// calling thread's work, ends the wait). A channel that failed to connect first
  /// tries once more at once, for at most half a second; one that still cannot
  /// (or was shut down) is not ready: the failure carries the connection error's text, and the
  /// call sends nothing.
  kyr_helper::Status ready() const override;

  /// After the first attempt: keeps the session id of a response head, or decides on the one
  /// retry (and then forgets the session, so that the retry authorises with Basic).
  AfterAttempt after_first_attempt(const AttemptOutcome& outcome) const;

  /// Before the retry: waits until the channel has connected or failed to connect, at most
  /// until `deadline` (see kyr_network::retry_deadline). After a transport failure it first
  /// gives the channel a moment to notice the broken connection, so that the retry does not go
  /// out on it. False: the channel is still connecting at the deadline; the call ends with the
  /// first attempt's failure instead of a retry.
  bool wait_until_ready(AfterAttempt reason, std::chrono::steady_clock::time_point deadline) const;
  /// After a transport failure that ends the call: the same moment for the channel to notice the
  /// broken connection, so that the next call connects anew instead of going out on it.
  void notice_broken_connection() const override;
  /// The calls running through this layer and its copies (the service clients of one handle):
  /// closing the register when the handle is released ends them.
  std::shared_ptr<kyr_network::CallRegister> calls() const override { return calls_; }

private:
  std::shared_ptr<grpc::Channel> channel_;
  std::string user_;
  std::shared_ptr<CredentialSlot> password_;
  std::shared_ptr<SessionSlot> session_;
  std::string_view client_name_;
  std::shared_ptr<kyr_network::CallRegister> calls_ = std::make_shared<kyr_network::CallRegister>();
};

/// Overwrites the values of request headers (they may hold the authorization).
inline void wipe_headers(kyr_network::Metadata& headers) noexcept { kyr_network::wipe_metadata(headers); }

/// An independent copy of a handle's layer for one more service client or upload: the same
/// channel, session and password slot, its own copy of the user name.
AuthenticatedChannel duplicate_request_service(const AuthenticatedChannel& service);

/// The failure of a retry whose body could not be kept: RESOURCE_EXHAUSTED.
std::unexpected<kyr_helper::ErrorReport> replay_exhausted(
    std::source_location where = std::source_location::current());

} // namespace kyr3_api::connection
