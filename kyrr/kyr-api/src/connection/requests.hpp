#pragma once
// The calls of the generated service stubs through a handle's per-request layer: unary (a call
// that creates or takes something is not sent again once it may have reached the server),
// server-streaming (sent again only before its first message) and client-streaming on the
// calling thread (its messages kept for the second attempt up to the replay bound). Included
// by .cpp files only: it brings in the gRPC headers of the call layer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "kyr3_api/connection/authenticated_channel.hpp"
#include "kyr_network/call.hpp"

namespace kyr3_api::connection {

using kyr_network::framed_size;

namespace detail {

/// One attempt of a request: the layer's headers, authorised anew for each attempt, and where
/// the response headers go. The request message is the caller's; both attempts send it as it is.
struct Attempt {
  kyr_network::Metadata headers;
  kyr_network::CallOptions options;
  explicit Attempt(const AuthenticatedChannel& channel) {
    options.metadata = channel.request_headers();
    options.response_headers = &headers;
    options.calls = channel.calls();
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() { wipe_headers(options.metadata); }
};

/// The primary or the spare attempt of a request: the same message with the headers that the
/// layer gives now (trace context, client headers, authorisation from the session slot).
inline std::unique_ptr<Attempt> rebuild_request(const AuthenticatedChannel& channel) {
  return std::make_unique<Attempt>(channel);
}

/// The second and last attempt of a request, after an "Invalid session" refusal or a transport
/// failure of the first. The first attempt's outcome has cleared the session, so the spare
/// authorises with user and password (or with an id that another request of the handle stored
/// meanwhile). Waits until the channel can take it, within the call's bound, then sends it with
/// `send` over the headers of a rebuilt attempt, kept in `attempt`. Its outcome is the request's:
/// it is never sent again, and a session id in its reply is not kept. Nullopt: the channel was
/// still connecting at the bound, and the first attempt's outcome stands.
template <typename Send>
auto retry_request(const AuthenticatedChannel& channel, AfterAttempt reason,
                   std::chrono::steady_clock::time_point started, std::unique_ptr<Attempt>& attempt, Send&& send)
    -> std::optional<std::invoke_result_t<Send&, const kyr_network::CallOptions&>> {
  if (!channel.wait_until_ready(reason, kyr_network::retry_deadline(started))) return std::nullopt;
  attempt = rebuild_request(channel);
  return send(attempt->options);
}

template <typename T>
const kyr_network::GrpcStatus* failed_status(const kyr_helper::Result<T>& r) {
  return r ? nullptr : r.error().template get<kyr_network::GrpcStatus>();
}

} // namespace detail

/// What a unary call that creates, adds, takes, deletes or gives back something on the server (a
/// commit, a lock, a class, the deletion of a feature, the release of a lock) is named by when its
/// connection is lost. Such a call is not sent a second time after a transport failure: the server
/// may have carried out the first attempt and only its answer was lost, and a second attempt would
/// do it twice (two commits, a lock whose key the caller never got) or find nothing left to do
/// and fail although the first was done. It fails instead, saying so; a refusal for an invalid
/// session is still sent again, since the server did nothing then.
struct SentOnce {
  std::string operation; // "the creation of commit 'x'"
};

namespace detail {
/// A unary request through the layer: the primary attempt, the session id of its reply kept, and
/// the spare attempt after an invalid session or a transport failure (not after a transport
/// failure for a call sent once, `once`).
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
kyr_helper::Result<Rep> send_with_session(
    const AuthenticatedChannel& channel, Stub& stub,
    std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&, grpc::CompletionQueue*),
    const Req& request, const SentOnce* once, std::source_location where) {
  if (auto texts = kyr_network::check_request_texts(request); !texts) return std::unexpected(std::move(texts).error());
  if (auto ready = channel.ready(); !ready) return kyr_network::fail_not_ready(ready.error(), where);
  const auto started = std::chrono::steady_clock::now();
  auto send = [&](const kyr_network::CallOptions& options) {
    return kyr_network::unary_call(stub, prepare, request, options, where);
  };
  std::unique_ptr<Attempt> attempt = rebuild_request(channel);
  kyr_helper::Result<Rep> first = send(attempt->options);
  const AfterAttempt reason =
      channel.after_first_attempt(AttemptOutcome{failed_status(first), &attempt->headers, false, started});
  attempt.reset();
  if (reason == AfterAttempt::Done) return first;
  if (once && reason == AfterAttempt::RetryAfterTransportFailure) {
    channel.notice_broken_connection();
    return std::unexpected(kyr_network::interrupted_before_answer(std::move(first).error(), once->operation));
  }
  // The single message is the whole body: it can be sent again when it fits the bound.
  if (framed_size(request) > kReplayLimitBytes) return replay_exhausted(where);
  // A channel that cannot connect again within the bound: the first failure is the answer.
  auto second = retry_request(channel, reason, started, attempt, send);
  if (!second) return first;
  return std::move(*second);
}
} // namespace detail

/// A unary call that reads, or sets something to a value: sent once more after a transport
/// failure or an invalid session.
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
kyr_helper::Result<Rep> unary(
    const AuthenticatedChannel& channel, Stub& stub,
    std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                  grpc::CompletionQueue*),
    const Req& request, std::source_location where = std::source_location::current()) {
  return detail::send_with_session(channel, stub, prepare, request, nullptr, where);
}

/// A unary call that creates, adds or takes something: sent once more only after an invalid
/// session (see SentOnce).
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
kyr_helper::Result<Rep> unary(
    const AuthenticatedChannel& channel, Stub& stub,
    std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                  grpc::CompletionQueue*),
    const Req& request, const SentOnce& once, std::source_location where = std::source_location::current()) {
  return detail::send_with_session(channel, stub, prepare, request, &once, where);
}

/// The reply stream of a server-streaming call through the layer. Until its first message
/// arrives, a transport failure or an "Invalid session" reply starts the call once more.
template <typename Rep>
class SessionStream {
public:
  using Start = std::function<kyr_network::ServerStream<Rep>(const kyr_network::CallOptions&)>;

  /// Starts the call once the channel is ready; when it is not, nothing is sent and the first
  /// pull gives the failure.
  SessionStream(const AuthenticatedChannel& channel, Start start) : channel_(&channel), start_(std::move(start)) {
    if (auto ready = channel.ready(); !ready) {
      not_ready_ = std::move(ready).error();
      settled_ = true;
      return;
    }
    attempt_ = detail::rebuild_request(channel);
    stream_ = start_(attempt_->options);
  }

  /// The next message; nullopt at the end of the stream; the call's failure.
  kyr_helper::Result<std::optional<Rep>> next(
      std::source_location where = std::source_location::current()) {
    if (not_ready_) {
      if (reported_) return std::optional<Rep>{};
      reported_ = true;
      return kyr_network::fail_not_ready(*not_ready_, where);
    }
    auto r = stream_->next(where);
    // A request refused before it was sent tells the layer nothing about the connection.
    if (stream_->refused()) settled_ = true;
    if (settled_) return r;
    const bool message = r && r->has_value();
    const kyr_network::Metadata headers = stream_->headers();
    const AttemptOutcome outcome{detail::failed_status(r), &headers, false, started_};
    if (message || r) {
      // The first message (or the end): the response head is final; keep its session id.
      settled_ = true;
      if (!retried_) channel_->after_first_attempt(outcome);
      return r;
    }
    const AfterAttempt reason = retried_ ? AfterAttempt::Done : channel_->after_first_attempt(outcome);
    if (reason == AfterAttempt::Done) {
      settled_ = true;
      return r;
    }
    retried_ = true;
    auto restarted = detail::retry_request(*channel_, reason, started_, attempt_, start_);
    if (!restarted) {
      settled_ = true;
      return r;
    }
    stream_ = std::move(*restarted);
    return next(where);
  }

  /// Cancels the call unless it has ended.
  void abandon() {
    if (stream_) stream_->abandon();
  }

private:
  const AuthenticatedChannel* channel_;
  Start start_;
  std::unique_ptr<detail::Attempt> attempt_;
  std::optional<kyr_network::ServerStream<Rep>> stream_;
  std::optional<kyr_helper::ErrorReport> not_ready_;
  bool reported_ = false;
  bool settled_ = false;
  bool retried_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

/// Starts a server-streaming call through the stub's synchronous method.
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
SessionStream<Rep> server_stream(
    const AuthenticatedChannel& channel, Stub& stub,
    std::unique_ptr<Reader<Rep>> (Stub::*method)(grpc::ClientContext*, const Req&),
    const Req& request) {
  return SessionStream<Rep>(channel, [&stub, method, request](const kyr_network::CallOptions& o) {
    return kyr_network::server_stream(stub, method, request, o);
  });
}

/// The options of a call that the call layer runs itself (a client stream, an upload on a
/// thread of its own): the layer of `channel` gives each attempt its headers and may send the
/// call once more. The options own their copy of the layer, so they may outlive the call site.
inline kyr_network::CallOptions layered_options(const AuthenticatedChannel& channel) {
  kyr_network::CallOptions options;
  options.layer = std::make_shared<const AuthenticatedChannel>(duplicate_request_service(channel));
  return options;
}

/// A client-streaming call on the calling thread: sends every message `next()` yields
/// (std::optional<Req>; nullopt ends the stream), then takes the single reply. The messages are
/// kept for a second attempt while they add up to at most the replay bound; a stream sent whole
/// before its connection was lost is not sent again (the server may have taken it).
template <typename Stub, template <typename> class Writer, typename Req, typename Rep,
          typename Next>
kyr_helper::Result<Rep> client_stream(
    const AuthenticatedChannel& channel, Stub& stub,
    std::unique_ptr<Writer<Req>> (Stub::*prepare)(grpc::ClientContext*, Rep*,
                                                  grpc::CompletionQueue*),
    Next&& next, std::source_location where = std::source_location::current()) {
  kyr_network::CallOptions options;
  // The layer outlives this call: no ownership taken.
  options.layer = std::shared_ptr<const kyr_network::RequestLayer>(std::shared_ptr<void>(), &channel);
  // The call layer asks the layer for readiness before the first attempt.
  return kyr_network::client_stream_call(stub, prepare, next, options, where);
}

} // namespace kyr3_api::connection
