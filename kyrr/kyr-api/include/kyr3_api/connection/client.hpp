#pragma once
// The two client handles of the exported interface and how they are made. A KyrClient reaches
// every service but the stable ones and checks the server's feature level on connecting; a
// KyrStableClient reaches the stable services and checks nothing. Both are safe to use from
// several threads at once: every call makes its own gRPC context over the shared channel.
//
// Service calls take the handle's stub of their service (`stubs`, made once per handle over
// `channel.channel()`) and send through the layer of `channel` (requests.hpp), or of
// `stable.channel` with `stable.stubs` for a stable service reached from a KyrClient.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "kyr3_api/connection/authenticated_channel.hpp"
#include "kyr3_api/connection/runtime.hpp"
#include "kyr3_api/connection/service_stubs.hpp"
#include "kyr3_api/connection/session.hpp"
#include "kyr_network/call_register.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::connection {

/// The cancel switch of the uploads of one client. Cancelling stops every upload running on it
/// and refuses those that start later, until uploads are allowed again; so a cancel that comes
/// just before an upload starts is not lost.
class UploadCancel {
public:
  std::stop_token token() {
    std::lock_guard lock(mutex_);
    return source_.get_token();
  }
  void set_cancelled(bool cancelled) {
    std::lock_guard lock(mutex_);
    if (cancelled) source_.request_stop();
    else if (source_.stop_requested()) source_ = std::stop_source();
  }

private:
  std::mutex mutex_;
  std::stop_source source_;
};

} // namespace kyr3_api::connection

// A handle's runtime is its first member: members are destroyed in reverse order, so the
// runtime goes after every channel and stub of the handle.
struct KyrStableClient {
  /// What the calls of this handle run on; shared with the KyrClient that embeds this one.
  std::shared_ptr<kyr3_api::connection::ClientRuntime> runtime;
  /// Every stable service sends through this layer ("kyr-stable-client"), with its own session.
  kyr3_api::connection::AuthenticatedChannel channel;
  /// The stable services' clients over `channel`.
  kyr3_api::connection::ServiceStubs stubs;
};

struct KyrClient {
  /// What the calls of this handle run on.
  std::shared_ptr<kyr3_api::connection::ClientRuntime> runtime;
  /// Every other service sends through this layer ("kyr-internal-client").
  kyr3_api::connection::AuthenticatedChannel channel;
  /// The stable services for operations of a full client; same connection and runtime, own session.
  KyrStableClient stable;
  /// The password is held by the two layers only (CredentialSlot), never a third time here.
  std::string user;
  /// The other services' clients over `channel`.
  kyr3_api::connection::ServiceStubs stubs;
  /// Cancels the uploads of this handle (`zelo_cancel_uploads`).
  std::shared_ptr<kyr3_api::connection::UploadCancel> uploads =
      std::make_shared<kyr3_api::connection::UploadCancel>();
};

/// The calls of one job of a caller, cancelled together (`kyrr_cancel_call_group`): a
/// work register of the call layer that threads take as theirs (kyr_network::ThreadCalls).
struct KyrCallGroup {
  std::shared_ptr<kyr_network::CallRegister> calls = std::make_shared<kyr_network::CallRegister>();
};

namespace kyr3_api::connection {

inline constexpr std::string_view kFfiTarget = "kyr3_api::common::ffi";
inline constexpr std::string_view kNetworkApiTarget = "kyr3_api::network_api";

/// Where and as whom to connect.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  SecretText password;
  /// A CA certificate file (.der, .pem or .crt); none: the system's root certificates.
  std::optional<std::string> ca_certificate;
};

/// The address "https://<host>:<port>", checked as a URI authority (an IPv6 address must come
/// in brackets). Fails with the reason the text is not a valid address.
kyr_helper::Result<std::string> endpoint_address(std::string_view host, std::uint16_t port);

/// The full client over a connected channel and the runtime it was connected on, as whom it
/// authenticates ("kyr-internal-client"), with its stable client over the same channel.
std::unique_ptr<KyrClient> new_kyr_client(std::shared_ptr<ClientRuntime> runtime, std::string_view user,
                                          const SecretText& password, std::shared_ptr<grpc::Channel> channel);

/// The stable client over a connected channel and the runtime it was connected on, as whom it
/// authenticates, with a session of its own ("kyr-stable-client").
KyrStableClient new_kyr_stable_client(std::shared_ptr<ClientRuntime> runtime, std::string_view user,
                                      const SecretText& password, std::shared_ptr<grpc::Channel> channel);

/// Connects a full client: logging set-up (when asked), TLS channel, handle, feature-level check.
kyr_helper::Result<std::unique_ptr<KyrClient>> connect_client(const Endpoint& endpoint,
                                                              bool set_up_logging);
/// Connects a stable client: logging set-up (when asked), TLS channel, handle.
kyr_helper::Result<std::unique_ptr<KyrStableClient>> connect_stable_client(const Endpoint& endpoint,
                                                                           bool set_up_logging);

/// The text a failed connect hands to the caller: the report's own text.
std::string connect_error_text(const kyr_helper::ErrorReport& error);

/// The server's feature level text, unchanged.
kyr_helper::Result<std::string> get_server_version(const KyrClient& client);
/// "kyr-server(version: V, git: H), kyr-api(version: 3.16.2, git: R)".
kyr_helper::Result<std::string> get_build_info(const KyrClient& client);
/// The build text of a server's version and commit hash (exposed for tests).
std::string build_info_text(std::string_view server_version, std::string_view server_commit);

/// The once-per-process logging set-up from LOGGING, NO_COLOR and OPENTELEMETRY. The first call
/// runs it, concurrent callers wait for it, later calls return at once; a failure is written to
/// the standard error stream, by the first call and again by every later one.
void enable_logging() noexcept;

} // namespace kyr3_api::connection
