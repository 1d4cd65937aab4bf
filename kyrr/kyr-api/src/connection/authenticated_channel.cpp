#include "kyr3_api/connection/authenticated_channel.hpp"

#include <algorithm>
#include <chrono>

#include <grpcpp/channel.h>

#include "kyr_network/call.hpp"
#include "kyr_network/replay_body.hpp"
#include "kyr_server_info.grpc.pb.h"
#include "kyr_helper/telemetry.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api::connection {

namespace {
bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}
// How long a call gives a channel that failed to connect to try once more: a connection and TLS
// handshake to a server that is up take a few round trips. It ends before gRPC's own next
// attempt comes due (0.8 s at the soonest), so that a call to a server still away leaves no
// attempt of the channel under way when it returns.
constexpr std::chrono::milliseconds kReconnectWait{500};
// How often a wait for the channel looks whether the handle was released meanwhile: a released
// handle's calls end at once instead of waiting for a connection to a server that is away.
constexpr std::chrono::milliseconds kReleaseCheck{200};
} // namespace

bool is_transport_failure(const AttemptOutcome& outcome) noexcept {
  return outcome.status && outcome.status->code == kyr_network::StatusCode::Unavailable &&
         outcome.status->details.empty() && (!outcome.headers || outcome.headers->empty()) &&
         !outcome.message_received;
}

std::optional<std::string_view> session_id_header(const kyr_network::Metadata& headers) {
  for (const auto& [key, value] : headers)
    if (iequals(key, "session_id")) return std::string_view(value);
  return std::nullopt;
}

AuthenticatedChannel::AuthenticatedChannel(std::shared_ptr<grpc::Channel> channel,
                                           std::string_view user, SecretText password,
                                           std::string_view client_name,
                                           std::shared_ptr<SessionSlot> session)
    : channel_(std::move(channel)), user_(user), password_(std::make_shared<CredentialSlot>(std::move(password))),
      session_(std::move(session)), client_name_(client_name) {}

kyr_network::Metadata AuthenticatedChannel::request_headers() const {
  kyr_network::Metadata headers;
  kyr_helper::telemetry::inject_trace_context([&](std::string_view k, std::string_view v) {
    headers.emplace_back(std::string(k), std::string(v));
  });
  headers.emplace_back("kyr-client", std::string(client_name_));
  headers.emplace_back("kyr-client-version", std::string(kClientVersion));
  authorize_request(headers);
  return headers;
}

void AuthenticatedChannel::authorize_request(kyr_network::Metadata& headers) const {
  // An earlier value is overwritten before it goes: it may hold a secret.
  std::erase_if(headers, [](auto& header) {
    if (header.first != "authorization") return false;
    kyr_network::wipe_header_value(header.second);
    return true;
  });
  if (auto id = session_->get()) {
    KYR_DEBUG(kLayerTarget, "Use a session id for authentication");
    std::string value = "Session ";
    value.append(id->view());
    headers.emplace_back("authorization", std::move(value));
  } else {
    KYR_DEBUG(kLayerTarget, "Use user/password for authentication");
    const SecretText password = password_->get();
    const SecretText basic = basic_authorization(user_, password.view());
    headers.emplace_back("authorization", std::string(basic.view()));
  }
}

AfterAttempt AuthenticatedChannel::after_first_attempt(const AttemptOutcome& outcome) const {
  const bool has_headers = outcome.headers && !outcome.headers->empty();
  if (is_transport_failure(outcome)) {
    KYR_INFO(kLayerTarget, "Transport error, retry request error={}",
             kyr_helper::debug_text(*outcome.status));
    session_->clear();
    return AfterAttempt::RetryAfterTransportFailure;
  }
  if (outcome.status && !has_headers && !outcome.message_received) {
    // The reply ended with its headers: its status decides, a session id beside it is ignored.
    KYR_INFO(kLayerTarget, "got an error? status={}", kyr_helper::debug_text(*outcome.status));
    if (outcome.status->code == kyr_network::StatusCode::Unauthenticated &&
        outcome.status->message == "Invalid session") {
      KYR_INFO(kLayerTarget, "Retry request due do invalid session");
      session_->clear();
      return AfterAttempt::Retry;
    }
    return AfterAttempt::Done;
  }
  if (has_headers) {
    if (auto id = session_id_header(*outcome.headers)) {
      KYR_DEBUG(kLayerTarget, "Got a session_id");
      session_->store(*id);
    }
  }
  return AfterAttempt::Done;
}

bool AuthenticatedChannel::wait_until_ready(AfterAttempt reason, std::chrono::steady_clock::time_point deadline) const {
  // The channel's waits take the system clock; the deadline is kept on the steady one.
  auto until = [deadline](std::chrono::steady_clock::duration at_most) {
    const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
    return std::chrono::system_clock::now() + std::min(left, at_most);
  };
  if (reason == AfterAttempt::RetryAfterTransportFailure) notice_broken_connection();
  auto state = channel_->GetState(true);
  while (state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) {
    // A peer that accepts the connection but never answers the handshake keeps the channel
    // connecting for the whole bound: the deadline ends the wait then.
    if (std::chrono::steady_clock::now() >= deadline || calls_->closed() || kyr_network::thread_calls_closed())
      return false;
    channel_->WaitForStateChange(state, until(kReleaseCheck));
    state = channel_->GetState(true);
  }
  return true;
}

void AuthenticatedChannel::notice_broken_connection() const {
  // The failed stream and the channel's view of its connection are told apart; a healthy
  // connection stays ready and costs this short wait only after a transport failure.
  const auto state = channel_->GetState(false);
  if (state == GRPC_CHANNEL_READY)
    channel_->WaitForStateChange(state, std::chrono::system_clock::now() + std::chrono::milliseconds(200));
}

kyr_helper::Status AuthenticatedChannel::ready() const {
  if (calls_->closed()) return kyr_helper::fail_message(std::string(kReleasedClient));
  if (kyr_network::thread_calls_closed()) return kyr_helper::fail_message(std::string(kStoppedWork));
  auto state = channel_->GetState(true);
  if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
    // After each failed attempt the channel waits longer before the next (up to two minutes) and
    // fails calls meanwhile: a call starts an attempt at once and gives it a moment, so that the
    // first call after the server is back reaches it. The channel shows no attempt under way,
    // only its success.
    grpc::experimental::ChannelResetConnectionBackoff(channel_.get());
    channel_->WaitForStateChange(state, std::chrono::system_clock::now() + kReconnectWait);
    state = channel_->GetState(true);
  }
  while (state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) {
    // The connect attempt of the channel ends this wait (refused, timed out or connected), or
    // the release of the handle.
    if (calls_->closed()) return kyr_helper::fail_message(std::string(kReleasedClient));
    if (kyr_network::thread_calls_closed()) return kyr_helper::fail_message(std::string(kStoppedWork));
    channel_->WaitForStateChange(state, std::chrono::system_clock::now() + kReleaseCheck);
    state = channel_->GetState(true);
  }
  if (state == GRPC_CHANNEL_READY) return {};
  if (state == GRPC_CHANNEL_SHUTDOWN) return kyr_helper::fail_message("the channel is shut down");
  // TRANSIENT_FAILURE: gRPC keeps the connection error to itself. A call that fails fast gives
  // its text; on a failed channel it fails before anything is sent.
  KyrNetworkApi::Stub stub(channel_);
  auto probe = kyr_network::unary_call(stub, &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty());
  if (probe) return {};
  const auto* status = probe.error().get<kyr_network::GrpcStatus>();
  // Any answer of the server means that the channel has connected again meanwhile.
  if (!status || status->code != kyr_network::StatusCode::Unavailable) return {};
  return kyr_helper::fail_message(status->message.empty() ? std::string("transport error") : status->message);
}

bool AuthenticatedChannel::retry_after(const AttemptOutcome& outcome) const {
  const AfterAttempt reason = after_first_attempt(outcome);
  if (reason == AfterAttempt::Done) return false;
  return wait_until_ready(reason, kyr_network::retry_deadline(outcome.started));
}

AuthenticatedChannel duplicate_request_service(const AuthenticatedChannel& service) {
  return service;
}

std::unexpected<kyr_helper::ErrorReport> replay_exhausted(std::source_location where) {
  return kyr_network::fail_status(kyr_network::StatusCode::ResourceExhausted,
                                  std::string(kyr_network::kReplayExhausted), where);
}

} // namespace kyr3_api::connection
