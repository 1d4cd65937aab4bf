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
#include <utility>

#include "kyr3_api/connection/authenticated_channel.hpp"
#include "kyr_network/call.hpp"

namespace kyr3_api::connection {

using kyr_network::framed_size;

namespace detail {

/// One attempt's options: the layer's headers and where the response headers go.
struct Attempt {
  kyr_network::Metadata headers;
  kyr_network::CallOptions options;
  explicit Attempt(const AuthenticatedChannel& channel) {
    options.metadata = channel.request_headers();
    options.response_headers = &headers;
  }
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;
  ~Attempt() { wipe_headers(options.metadata); }
};

template <typename T>
const kyr_network::GrpcStatus* failed_status(const kyr_helper::Result<T>& r) {
  return r ? nullptr : r.error().template get<kyr_network::GrpcStatus>();
}

} // namespace detail

/// What a unary call that creates, adds or takes something on the server (a commit, a lock, a
/// class) is named by when its connection is lost. Such a call is not sent a second time after a
/// transport failure: the server may have carried out the first attempt and only its answer was
/// lost, and a second attempt would do it twice (two commits, or a lock whose key the caller never
/// got). It fails instead, saying so; a refusal for an invalid session is still sent again, since
/// the server did nothing then.
struct SentOnce {
  std::string operation; // "the creation of commit 'x'"
};

namespace detail {
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
kyr_helper::Result<Rep> unary_attempts(
    const AuthenticatedChannel& channel, Stub& stub,
    std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&, grpc::CompletionQueue*),
    const Req& request, const SentOnce* once, std::source_location where) {
  if (auto texts = kyr_network::check_request_texts(request); !texts) return std::unexpected(std::move(texts).error());
  if (auto ready = channel.ready(); !ready) return kyr_network::fail_not_ready(ready.error(), where);
  const auto started = std::chrono::steady_clock::now();
  AfterAttempt reason = AfterAttempt::Done;
  std::optional<kyr_helper::Result<Rep>> first;
  {
    detail::Attempt attempt(channel);
    first.emplace(kyr_network::unary_call(stub, prepare, request, attempt.options, where));
    const AttemptOutcome outcome{detail::failed_status(*first), &attempt.headers, false, started};
    reason = channel.after_first_attempt(outcome);
    if (reason == AfterAttempt::Done) return std::move(*first);
  }
  if (once && reason == AfterAttempt::RetryAfterTransportFailure) {
    channel.notice_broken_connection();
    return std::unexpected(kyr_network::interrupted_before_answer(std::move(*first).error(), once->operation));
  }
  // The single message is the whole body: it can be sent again when it fits the bound.
  if (framed_size(request) > kReplayLimitBytes) return replay_exhausted(where);
  // A channel that cannot connect again within the bound: the first failure is the answer.
  if (!channel.wait_until_ready(reason, kyr_network::retry_deadline(started))) return std::move(*first);
  detail::Attempt retry(channel);
  return kyr_network::unary_call(stub, prepare, request, retry.options, where);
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
  return detail::unary_attempts(channel, stub, prepare, request, nullptr, where);
}

/// A unary call that creates, adds or takes something: sent once more only after an invalid
/// session (see SentOnce).
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
kyr_helper::Result<Rep> unary(
    const AuthenticatedChannel& channel, Stub& stub,
    std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                  grpc::CompletionQueue*),
    const Req& request, const SentOnce& once, std::source_location where = std::source_location::current()) {
  return detail::unary_attempts(channel, stub, prepare, request, &once, where);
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
    attempt_ = std::make_unique<detail::Attempt>(channel);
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
    if (!channel_->wait_until_ready(reason, kyr_network::retry_deadline(started_))) {
      settled_ = true;
      return r;
    }
    attempt_ = std::make_unique<detail::Attempt>(*channel_);
    stream_ = start_(attempt_->options);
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
