#pragma once
// The call layer: one generic way to make a call of a generated service stub.
//
//  - `unary_call(stub, &Service::Stub::PrepareAsyncMethod, request)`
//  - `server_stream(stub, &Service::Stub::Method, request)` -> ServerStream<Reply>
//  - `client_stream_call(stub, &Service::Stub::PrepareAsyncMethod, next)`
//  - `UploadCall<Reply>::start(channel, &Service::Stub::PrepareAsyncMethod, receiver)`: a
//    client-streaming call on a thread of its own that drains a bounded channel.
//
// A client-streaming call whose options name a per-request layer (request_layer.hpp) takes each
// attempt's headers from it and, when the layer asks for it after the first attempt, is sent
// once more from the messages kept of the first attempt (up to kReplayLimitBytes; see
// replay_body.hpp). A stream whose connection is lost after it was sent whole is not sent again:
// the server may have taken it, and only its answer was lost.
//
// A call whose options (or their layer) name the register of its client's live calls joins it
// while it runs, so that closing the client cancels it; it joins the work register of the thread
// that started it too, so that stopping that work cancels it (call_register.hpp).
//
// Every call gets a fresh ClientContext without compression and no deadline (the channel's
// keepalive bounds a silent peer instead, see channel_arguments()); a client stream sent whole
// waits for its answer for answer_timeout() at most. Replies larger
// than 4,194,304 bytes and compressed replies are refused by the channel settings of
// `channel_arguments()`. A unary or client-streaming call that ends OK without a reply message
// fails with INTERNAL "Missing response message."; a reply that does not decode fails with
// INTERNAL. Failures are ErrorReports holding a GrpcStatus.

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/support/async_stream.h>
#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include <google/protobuf/message.h>

#include "kyr_helper/channel.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/call_register.hpp"
#include "kyr_network/message_pool.hpp"
#include "kyr_network/replay_body.hpp"
#include "kyr_network/request_layer.hpp"
#include "kyr_network/status.hpp"

namespace kyr_network {

/// Messages an upload call takes from its channel at a time. The producer, waiting on a full
/// channel, is woken once per group: in large groups it fills the channel in bursts and then sleeps,
/// instead of waking and contending with the call thread every few messages. Small messages (a
/// property's 4 KiB batches, most of a large upload's messages) then reach the server without gaps.
inline constexpr std::size_t kUploadTakeMessages = 128;

/// The largest reply message accepted.
inline constexpr int kMaxReceiveMessageBytes = 4 * 1024 * 1024;

/// The environment variable that sets the bound on a silent peer, in whole seconds (1 to 86400).
inline constexpr const char* kDeadPeerTimeoutVariable = "KYR_DEAD_PEER_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultDeadPeerTimeout{30000};
inline constexpr long long kMaxDeadPeerTimeoutSeconds = 86400;

/// How long a connection may stay silent during a call before the call fails: the value of
/// KYR_DEAD_PEER_TIMEOUT, or 30 s when it is unset or not a whole number of seconds in range.
std::chrono::milliseconds dead_peer_timeout();

/// The part of the bound kept for the retry after a lost connection: a second, at most a
/// quarter of the bound. Keepalive finds a silent peer within the rest of the bound, and opening
/// a connection gives up then, so that detection and retry together end within the bound.
std::chrono::milliseconds retry_reserve();

/// Until when a retry of a call whose first attempt started at `started` may wait for the
/// channel to connect again: the end of the dead-peer bound counted from the start, or the
/// reserve after now when the first attempt took longer, less the moment the call takes to end
/// after the wait (100 ms, at most a quarter of the reserve). A peer that went silent during the
/// first attempt is found within the bound less the reserve, so the call fails within the bound
/// counted from the moment it went silent, instead of a second bound spent on a handshake that it
/// never answers.
std::chrono::steady_clock::time_point retry_deadline(std::chrono::steady_clock::time_point started);

/// The environment variable that sets the bound on the server's answer to a client stream once
/// the stream has been sent whole, in whole seconds (1 to 86400).
inline constexpr const char* kAnswerTimeoutVariable = "KYR_UPLOAD_ANSWER_TIMEOUT";
inline constexpr std::chrono::milliseconds kDefaultAnswerTimeout{120000};

/// How long a client stream that went out whole waits for the server's answer: the value of
/// KYR_UPLOAD_ANSWER_TIMEOUT, or 120 s when it is unset or not a whole number of seconds in range.
/// Keepalive finds a server that stops answering pings, not one that answers them and never the
/// call; the server's work after the last message (storing what it was sent) takes moments, so
/// the bound is four times the dead-peer bound's default.
std::chrono::milliseconds answer_timeout();

/// Channel settings of every connection to the storage server: replies up to 4 MiB, requests
/// unlimited, identity encoding only (so a compressed reply fails the call), and keepalive pings
/// during calls so that a peer that stops answering fails them within `dead_peer_timeout()`
/// (connecting is bounded by it too).
grpc::ChannelArguments channel_arguments();

/// The longest name or text (a string field of a request message, at any depth) that a request
/// may carry, in bytes. Replies list names back, several in one message, and a reply may be at
/// most kMaxReceiveMessageBytes: a longer text could be stored but never listed again.
inline constexpr std::size_t kMaxRequestTextBytes = 65536;

/// Fails, naming the field and its length, when a string field of `request` is longer than
/// kMaxRequestTextBytes or holds a NUL byte (naming where); nothing is sent then.
kyr_helper::Status check_request_texts(const google::protobuf::Message& request);

/// What a caller adds to one call: request headers (lower-case keys), and where to put the
/// response headers and trailers once the call has ended.
struct CallOptions {
  Metadata metadata;
  Metadata* response_metadata = nullptr;
  /// Where to put the response headers alone (empty when the reply ended with its headers).
  Metadata* response_headers = nullptr;
  /// The per-request layer of client-streaming calls (headers, session, one retry); none: the
  /// call goes out once with `metadata` alone.
  std::shared_ptr<const RequestLayer> layer{};
  /// What a client-streaming call does, for its errors ("the upload of feature 'wells'"): a call
  /// that loses its connection then fails with "<operation> was interrupted: <cause>", the cause
  /// being the first attempt's even when a second attempt could not connect either.
  std::string operation{};
  /// The calls of the client the call goes out on: the call joins while it runs, so that closing
  /// the client cancels it. None: the layer's, if any.
  std::shared_ptr<CallRegister> calls{};
  /// How long a client stream waits for the server's answer once it has been sent whole; past it
  /// the call is cancelled and fails as one the server may have carried out. None: answer_timeout().
  std::optional<std::chrono::milliseconds> answer_timeout{};
};

/// The register a call with these options joins: its own, else its layer's.
inline std::shared_ptr<CallRegister> call_register(const CallOptions& options) {
  if (options.calls) return options.calls;
  return options.layer ? options.layer->calls() : nullptr;
}

/// A transport failure (UNAVAILABLE without the server's details) of `operation` as
/// "<operation> was interrupted: <cause>"; any other failure, or an empty operation, unchanged.
kyr_helper::ErrorReport interrupted(kyr_helper::ErrorReport error, std::string_view operation);
/// The same for a client stream that had been sent whole when its connection was lost: the
/// server may have acted on it, so that the text says so and the call is not sent again.
kyr_helper::ErrorReport interrupted_after_sending(kyr_helper::ErrorReport error, std::string_view operation);
/// A client stream cancelled (its work stopped) after its last message and its end went out: the
/// server may have taken the whole stream and acted on it before the cancel reached it, so the
/// failure says "<operation> was stopped after it was sent whole, before the server's answer
/// came, so the server may have stored it: <cause>".
kyr_helper::ErrorReport stopped_after_sending(kyr_helper::ErrorReport error, std::string_view operation);
/// A client stream sent whole whose answer did not come within `bound`: the call was cancelled,
/// but the server may have taken the whole stream, so the failure (DEADLINE_EXCEEDED) says "<operation>
/// was given up after it was sent whole, as the server's answer had not come within <n> s, so the
/// server may have stored it: the server did not answer".
kyr_helper::ErrorReport unanswered_after_sending(std::string_view operation, std::chrono::milliseconds bound,
                                                 const grpc::ClientContext* context, std::source_location where);
/// The same for a unary call that changes the server's data and lost its connection before the
/// answer came: the server may have carried it out, so that it is not sent again.
kyr_helper::ErrorReport interrupted_before_answer(kyr_helper::ErrorReport error, std::string_view operation);

/// The context of the attempt that is running, so that another thread can cancel the call
/// whichever attempt it is in.
class ContextSlot {
public:
  void enter(grpc::ClientContext* context) {
    std::lock_guard lock(mutex_);
    current_ = context;
    if (cancelled_) context->TryCancel();
  }
  void leave() {
    std::lock_guard lock(mutex_);
    current_ = nullptr;
  }
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (current_) current_->TryCancel();
  }
  bool cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

private:
  mutable std::mutex mutex_;
  grpc::ClientContext* current_ = nullptr;
  bool cancelled_ = false;
};

/// A fresh context for one call (never reuse one across calls or retries).
std::unique_ptr<grpc::ClientContext> new_call_context(const CallOptions& options = {});

/// The response headers followed by the trailers that the context has received.
Metadata response_metadata(const grpc::ClientContext& context);
/// The response headers alone.
Metadata response_headers(const grpc::ClientContext& context);

/// Our record of a gRPC status, with the response metadata that the context has seen.
GrpcStatus to_status(const grpc::Status& status, const grpc::ClientContext* context);

/// The bytes a message takes in the request body: the 5-byte frame prefix and the message.
inline std::uint64_t framed_size(const google::protobuf::Message& m) {
  return 5 + static_cast<std::uint64_t>(m.ByteSizeLong());
}

namespace detail {
std::unexpected<kyr_helper::ErrorReport> fail_grpc(const grpc::Status& status,
                                                   const grpc::ClientContext* context,
                                                   std::source_location where);
std::unexpected<kyr_helper::ErrorReport> fail_decode(const google::protobuf::Message& m,
                                                     std::source_location where);

// Marks a reply as "nothing received": parsing a message clears it first, so a marked reply
// that is still marked after the call never received a message.
void mark_unreceived(google::protobuf::Message& m);
bool still_unreceived(const google::protobuf::Message& m);

// A message to write: the message itself, or a shared one kept for a second attempt.
template <typename Req>
const Req& message_ref(const Req& m) {
  return m;
}
template <typename Req>
const Req& message_ref(const std::shared_ptr<const Req>& m) {
  return *m;
}

// Waits for the single operation tagged `tag`; returns its ok flag.
bool wait_for(grpc::CompletionQueue& cq, void* tag);
// The same, giving up at `until`: the call is then cancelled (its operations end at once), its end
// awaited and `*expired` set.
bool wait_for_until(grpc::CompletionQueue& cq, void* tag, grpc::ClientContext& context,
                    std::chrono::steady_clock::time_point until, bool* expired);
// The same for a write: polls the queue for up to kWritePollTime before it sleeps.
inline constexpr std::chrono::microseconds kWritePollTime{100};
bool wait_for_write(grpc::CompletionQueue& cq, void* tag);
// Shuts the queue down and drains it.
void shut_down(grpc::CompletionQueue& cq);

template <typename Rep>
kyr_helper::Result<Rep> single_reply(Rep&& reply, const grpc::Status& status, bool decoded,
                                     const grpc::ClientContext& context,
                                     const CallOptions& options, std::source_location where) {
  if (options.response_metadata) *options.response_metadata = response_metadata(context);
  if (options.response_headers) *options.response_headers = response_headers(context);
  if (!status.ok()) return fail_grpc(status, &context, where);
  if (!decoded) return fail_decode(reply, where);
  if (still_unreceived(reply)) return fail_status(StatusCode::Internal,
                                                  std::string(kMissingResponseMessage), where);
  return std::move(reply);
}

template <typename Stub, template <typename> class Writer, typename Req, typename Rep,
          typename Next>
kyr_helper::Result<Rep> run_client_stream(
    grpc::ClientContext& context, Stub& stub,
    std::unique_ptr<Writer<Req>> (Stub::*prepare)(grpc::ClientContext*, Rep*,
                                                  grpc::CompletionQueue*),
    Next&& next, std::stop_token stop, const CallOptions& options, std::source_location where,
    const std::function<bool()>& more = {}, bool* sent_whole = nullptr,
    const std::function<void(Req&&)>* spend = nullptr) {
  // The first message (a stream's header, with its names) is taken before the call starts: a
  // name or text longer than the limit fails the call before anything is sent.
  auto pending = next();
  if (pending && !stop.stop_requested()) {
    if (auto texts = check_request_texts(message_ref<Req>(*pending)); !texts)
      return std::unexpected(std::move(texts).error());
  }
  grpc::CompletionQueue cq;
  Rep reply;
  mark_unreceived(reply);
  grpc::Status status;
  bool decoded = false;
  bool half_closed = false;
  bool unanswered = false;
  std::optional<kyr_helper::ErrorReport> refused;
  const std::chrono::milliseconds answer_bound = options.answer_timeout ? *options.answer_timeout : answer_timeout();
  {
    auto writer = (stub.*prepare)(&context, &reply, &cq);
    int start_tag = 0, write_tag = 0, done_tag = 0, finish_tag = 0;
    writer->StartCall(&start_tag);
    bool open = wait_for(cq, &start_tag);
    bool first = true;
    bool first_written = true; // the first message was checked before the call started
    while (open) {
      auto message = first ? std::move(pending) : next();
      first = false;
      // A stop ends the stream at once, also while messages are still queued.
      if (!message || stop.stop_requested()) {
        if (stop.stop_requested()) {
          context.TryCancel(); // abandoned: never end the request stream as if complete
        } else {
          half_closed = true; // from here the server may take the stream as complete
          writer->WritesDone(&done_tag);
          const bool closed = wait_for(cq, &done_tag);
          if (sent_whole) *sent_whole = closed;
        }
        break;
      }
      // A later message's texts are checked as the first one's were: a message refused is never
      // written, and the call is cancelled so that the server never takes the stream as complete.
      if (!first_written) {
        if (auto texts = check_request_texts(message_ref<Req>(*message)); !texts) {
          context.TryCancel();
          refused = std::move(texts).error();
          break;
        }
      }
      first_written = false;
      // While the next message is already at hand, this one may wait in gRPC's buffer for it, so
      // that runs of small messages leave in shared writes; the last one at hand goes out at once.
      grpc::WriteOptions write_options;
      if (more && more()) write_options.set_buffer_hint();
      writer->Write(message_ref<Req>(*message), write_options, &write_tag);
      open = wait_for_write(cq, &write_tag); // false: the server has ended the call
      // A written message is no longer needed: it goes to `spend`, or else its large buffers go
      // back for reuse (messages kept for a second attempt are shared and stay as they are).
      if constexpr (std::is_same_v<std::decay_t<decltype(*message)>, Req>) {
        if (spend != nullptr && *spend) (*spend)(std::move(*message));
        else recycle_upload_envelope(*message);
      }
    }
    int head_tag = 0;
    writer->ReadInitialMetadata(&head_tag); // see unary_call
    if (half_closed) {
      // The whole stream is out: the server's answer is awaited for a bounded time, counted from here.
      const auto until = std::chrono::steady_clock::now() + answer_bound;
      wait_for_until(cq, &head_tag, context, until, &unanswered);
      writer->Finish(&status, &finish_tag);
      decoded = wait_for_until(cq, &finish_tag, context, until, &unanswered);
    } else {
      wait_for(cq, &head_tag);
      writer->Finish(&status, &finish_tag);
      decoded = wait_for(cq, &finish_tag);
    }
  }
  shut_down(cq);
  if (refused) return std::unexpected(std::move(*refused));
  // An answer that came as the bound passed stands; a call the expiry cancelled may have been stored.
  if (unanswered && !status.ok()) {
    if (options.response_metadata) *options.response_metadata = response_metadata(context);
    if (options.response_headers) *options.response_headers = response_headers(context);
    return std::unexpected(unanswered_after_sending(options.operation, answer_bound, &context, where));
  }
  auto r = single_reply(std::move(reply), status, decoded, context, options, where);
  // Cancelled once the end of the stream went out: the server may have read it whole and stored
  // it before the cancel came; before that, a cancelled stream is never complete at the server.
  if (!r && half_closed && status.error_code() == grpc::StatusCode::CANCELLED)
    return std::unexpected(stopped_after_sending(std::move(r).error(), options.operation));
  return r;
}

// A client-streaming call: one attempt with the options' metadata, or, with a per-request layer,
// the first attempt and (when the layer asks for it) a second one that sends the kept messages
// again and then reads on from `next`. A stop on `stop` or on `slot` cancels the attempt that
// is running and prevents a second one.
template <typename Stub, template <typename> class Writer, typename Req, typename Rep,
          typename Next>
kyr_helper::Result<Rep> run_attempts(
    Stub& stub,
    std::unique_ptr<Writer<Req>> (Stub::*prepare)(grpc::ClientContext*, Rep*,
                                                  grpc::CompletionQueue*),
    Next& next, std::stop_token stop, const CallOptions& options, ContextSlot* slot,
    std::source_location where, const std::function<bool()>& more = {},
    const std::function<void(Req&&)>* spend = nullptr) {
  auto one = [&](auto& pull, std::stop_token s, const CallOptions& o, bool* sent_whole = nullptr) {
    auto context = new_call_context(o);
    CallEntry entry(call_register(o), context.get());
    if (slot) slot->enter(context.get());
    auto r = run_client_stream(*context, stub, prepare, pull, s, o, where, more, sent_whole, spend);
    if (slot) slot->leave();
    return r;
  };
  if (!options.layer) {
    auto r = one(next, stop, options);
    if (!r) return std::unexpected(interrupted(std::move(r).error(), options.operation));
    return r;
  }
  if (auto ready = options.layer->ready(); !ready) return fail_not_ready(ready.error(), where);

  using Frame = std::shared_ptr<const Req>;
  // A message is shared between the attempt that writes it and the kept frames; once neither
  // holds it any more, it goes to `spend` (or its large buffers back for reuse), as a message
  // written without a layer. The message and its count share one allocation.
  struct Held {
    Held(Req&& m, const std::function<void(Req&&)>* s) : message(std::move(m)), spend(s) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (spend != nullptr && *spend) (*spend)(std::move(message));
      else recycle_upload_envelope(message);
    }
    Req message;
    const std::function<void(Req&&)>* spend;
  };
  auto source = [&next, spend]() -> kyr_helper::Result<std::optional<Frame>> {
    std::optional<Req> m = next();
    if (!m) return std::optional<Frame>{};
    auto held = std::make_shared<Held>(std::move(*m), spend);
    return std::optional<Frame>(Frame(held, &held->message));
  };
  auto body = ReplayBody<Frame>::wrap(source, kReplayLimitBytes,
                                      [](const Frame& f) { return framed_size(*f); });
  if (!body) kyr_helper::panic("a request body declares no minimum size");
  auto spare = body->replay_clone();

  // One attempt over `b`: a failure of the body itself cancels the call and is the outcome.
  auto attempt = [&](ReplayBody<Frame>& b, Metadata* head, bool* sent_whole) -> kyr_helper::Result<Rep> {
    CallOptions o;
    o.metadata = options.metadata;
    Metadata layer_headers = options.layer->attempt_headers();
    for (const auto& h : layer_headers) o.metadata.push_back(h);
    wipe_metadata(layer_headers);
    o.response_metadata = options.response_metadata;
    o.response_headers = head;
    o.calls = call_register(options);
    o.operation = options.operation;
    o.answer_timeout = options.answer_timeout;
    std::stop_source cancel;
    std::stop_callback forward(stop, [&cancel] { cancel.request_stop(); });
    std::optional<kyr_helper::ErrorReport> body_error;
    auto pull = [&]() -> std::optional<Frame> {
      auto f = b.next();
      if (!f) {
        body_error = std::move(f).error();
        cancel.request_stop();
        return std::nullopt;
      }
      return std::move(*f);
    };
    auto r = one(pull, cancel.get_token(), o, sent_whole);
    wipe_metadata(o.metadata);
    if (body_error) return std::unexpected(std::move(*body_error));
    return r;
  };

  Metadata head;
  const auto started = std::chrono::steady_clock::now();
  bool sent_whole = false;
  auto first = attempt(*body, &head, &sent_whole);
  const bool stopped = stop.stop_requested() || (slot && slot->cancelled());
  const GrpcStatus* failed = first ? nullptr : first.error().template get<GrpcStatus>();
  const AttemptOutcome outcome{failed, &head, false, started};
  // A body sent past the replay limit cannot go out again: a lost connection then ends the call
  // as interrupted, with the cause, instead of a retry that fails for the body's size.
  const bool lost = failed && failed->code == StatusCode::Unavailable && failed->details.empty() && head.empty();
  // A connection lost after the whole stream went out may have lost only the reply: the server
  // may have acted on the stream already, and a second attempt would store it twice.
  if (lost && sent_whole) {
    options.layer->notice_broken_connection();
    if (options.response_headers) *options.response_headers = std::move(head);
    return std::unexpected(interrupted_after_sending(std::move(first).error(), options.operation));
  }
  // A stream the server may have acted on (its answer never came) is never sent again.
  const bool maybe_done = failed && may_have_been_done(failed->message);
  if (stopped || maybe_done || (lost && !body->replayable()) || !options.layer->retry_after(outcome)) {
    if (options.response_headers) *options.response_headers = std::move(head);
    if (!first) return std::unexpected(interrupted(std::move(first).error(), options.operation));
    return first;
  }
  { auto released = std::move(*body); } // leaves the reading state for the spare body
  auto second = attempt(spare, options.response_headers, nullptr);
  if (second) return second;
  // A second attempt that could not reach the server either says nothing new: the first
  // attempt's failure is the cause.
  const bool transport = [&] {
    const auto* st = second.error().template get<GrpcStatus>();
    return st && st->code == StatusCode::Unavailable && st->details.empty();
  }();
  if (transport && !first) return std::unexpected(interrupted(std::move(first).error(), options.operation));
  return std::unexpected(interrupted(std::move(second).error(), options.operation));
}
} // namespace detail

/// A unary call through the stub's PrepareAsync method.
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
  requires std::is_base_of_v<grpc::ClientAsyncResponseReaderInterface<Rep>, Reader<Rep>>
kyr_helper::Result<Rep> unary_call(
    Stub& stub,
    std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                  grpc::CompletionQueue*),
    const Req& request, const CallOptions& options = {},
    std::source_location where = std::source_location::current()) {
  if (auto texts = check_request_texts(request); !texts) return std::unexpected(std::move(texts).error());
  auto context = new_call_context(options);
  CallEntry entry(call_register(options), context.get());
  grpc::CompletionQueue cq;
  Rep reply;
  detail::mark_unreceived(reply);
  grpc::Status status;
  bool decoded = false;
  {
    auto reader = (stub.*prepare)(context.get(), request, &cq);
    reader->StartCall();
    // The response head on its own first: a reply encoding that the channel refuses then
    // fails the call before its message and status are taken.
    int head_tag = 0, tag = 0;
    reader->ReadInitialMetadata(&head_tag);
    detail::wait_for(cq, &head_tag);
    reader->Finish(&reply, &status, &tag);
    decoded = detail::wait_for(cq, &tag);
  }
  detail::shut_down(cq);
  return detail::single_reply(std::move(reply), status, decoded, *context, options, where);
}

/// The reply stream of a server-streaming call. Pull it with next() to its end; dropping it
/// earlier cancels the call.
template <typename Rep>
class ServerStream {
public:
  ServerStream(std::unique_ptr<grpc::ClientContext> context,
               std::unique_ptr<grpc::ClientReaderInterface<Rep>> reader, CallEntry entry = {})
      : context_(std::move(context)), entry_(std::move(entry)), reader_(std::move(reader)) {}
  /// A call refused before it was sent: the first pull gives `refusal`.
  explicit ServerStream(kyr_helper::ErrorReport refusal) : refusal_(std::move(refusal)) {}
  ServerStream(ServerStream&& other) noexcept
      : context_(std::move(other.context_)), entry_(std::move(other.entry_)), reader_(std::move(other.reader_)),
        refusal_(std::exchange(other.refusal_, std::nullopt)), done_(std::exchange(other.done_, true)) {}
  ServerStream& operator=(ServerStream&& other) noexcept {
    if (this != &other) {
      abandon();
      reader_ = std::move(other.reader_);
      entry_ = std::move(other.entry_);
      context_ = std::move(other.context_);
      refusal_ = std::exchange(other.refusal_, std::nullopt);
      done_ = std::exchange(other.done_, true);
    }
    return *this;
  }
  ServerStream(const ServerStream&) = delete;
  ServerStream& operator=(const ServerStream&) = delete;
  ~ServerStream() { abandon(); }

  /// The next reply message; nullopt at the successful end of the stream; the call's status
  /// when it fails. After the end or a failure every further pull gives nullopt.
  kyr_helper::Result<std::optional<Rep>> next(
      std::source_location where = std::source_location::current()) {
    if (refusal_ && !done_) {
      done_ = true;
      return std::unexpected(*refusal_);
    }
    if (done_ || !reader_) return std::optional<Rep>{};
    Rep message;
    detail::mark_unreceived(message);
    if (reader_->Read(&message)) return std::optional<Rep>(std::move(message));
    const bool undecodable = !detail::still_unreceived(message);
    if (undecodable) context_->TryCancel();
    grpc::Status status = reader_->Finish();
    done_ = true;
    if (undecodable) return detail::fail_decode(message, where);
    if (!status.ok()) return detail::fail_grpc(status, context_.get(), where);
    return std::optional<Rep>{};
  }

  /// Whether the stream has ended (successfully or not).
  bool done() const noexcept { return done_; }
  /// Whether the call was refused before anything was sent (see server_stream).
  bool refused() const noexcept { return refusal_.has_value(); }

  /// Cancels the call from any thread: a pull waiting for the next message ends with the
  /// cancellation status.
  void cancel() {
    if (context_) context_->TryCancel();
  }

  /// The response headers, and after the end the trailers too.
  Metadata metadata() const { return context_ ? response_metadata(*context_) : Metadata{}; }
  /// The response headers alone.
  Metadata headers() const { return context_ ? response_headers(*context_) : Metadata{}; }

  /// Cancels the call and waits for its end, unless it has ended already.
  void abandon() {
    if (done_ || !reader_) return;
    context_->TryCancel();
    reader_->Finish();
    done_ = true;
  }

private:
  std::unique_ptr<grpc::ClientContext> context_; // outlives the reader
  CallEntry entry_;                               // leaves before the context goes
  std::unique_ptr<grpc::ClientReaderInterface<Rep>> reader_;
  std::optional<kyr_helper::ErrorReport> refusal_;
  bool done_ = false;
};

/// Starts a server-streaming call through the stub's synchronous method and waits for the
/// response head. A failure before the first message is reported by the first next(); a request
/// whose texts check_request_texts refuses is not sent, and its refusal is that failure.
template <typename Stub, typename Req, template <typename> class Reader, typename Rep>
  requires std::is_base_of_v<grpc::ClientReaderInterface<Rep>, Reader<Rep>>
ServerStream<Rep> server_stream(Stub& stub,
                                std::unique_ptr<Reader<Rep>> (Stub::*method)(grpc::ClientContext*,
                                                                             const Req&),
                                const Req& request, const CallOptions& options = {}) {
  if (auto texts = check_request_texts(request); !texts) return ServerStream<Rep>(std::move(texts).error());
  auto context = new_call_context(options);
  CallEntry entry(call_register(options), context.get());
  auto reader = (stub.*method)(context.get(), request);
  // The response head on its own first, so that a refused reply encoding fails the call
  // before any message is taken.
  reader->WaitForInitialMetadata();
  return ServerStream<Rep>(std::move(context), std::move(reader), std::move(entry));
}

/// The first pull of a server stream that went out through a per-request layer, told to the
/// layer: `failed` is its failure (null: a message or the end came). True when the call is to be
/// started once more (a transport failure or an "Invalid session" reply before any message; the
/// layer has waited until the channel can take it); a message or the end keeps what the response
/// head tells (its session id). Ask only after the first attempt's first pull: a stream is never
/// sent again once a message has arrived.
inline bool retry_server_stream(const RequestLayer& layer, const GrpcStatus* failed, const Metadata& headers,
                                std::chrono::steady_clock::time_point started) {
  return layer.retry_after(AttemptOutcome{failed, &headers, false, started});
}

/// A client-streaming call on the calling thread: sends every message that `next()` yields
/// (std::optional<Req>, nullopt ends the request stream), then waits for the single reply.
template <typename Stub, template <typename> class Writer, typename Req, typename Rep,
          typename Next>
  requires std::is_base_of_v<grpc::ClientAsyncWriterInterface<Req>, Writer<Req>>
kyr_helper::Result<Rep> client_stream_call(
    Stub& stub,
    std::unique_ptr<Writer<Req>> (Stub::*prepare)(grpc::ClientContext*, Rep*,
                                                  grpc::CompletionQueue*),
    Next&& next, const CallOptions& options = {},
    std::source_location where = std::source_location::current()) {
  return detail::run_attempts(stub, prepare, next, std::stop_token{}, options, nullptr, where);
}

/// A client-streaming upload on a thread of its own over the synchronous gRPC machinery. It
/// sends every message taken from its receiving end, in order, until every sending handle is
/// gone, then waits for the single reply. When the call ends early (the server refused), the
/// receiving end is released at once, so the producer's next send fails; `finish()` then gives
/// the server's status. Dropping an unfinished upload cancels the call. With a per-request
/// layer in its options, a second attempt (see run_attempts) runs on the same thread before the
/// receiving end is released.
template <typename Rep>
class UploadCall {
public:
  template <typename Stub, template <typename> class Writer, typename Req>
    requires std::is_base_of_v<grpc::ClientAsyncWriterInterface<Req>, Writer<Req>>
  static UploadCall start(std::shared_ptr<grpc::ChannelInterface> channel,
                          std::unique_ptr<Writer<Req>> (Stub::*prepare)(grpc::ClientContext*, Rep*,
                                                                        grpc::CompletionQueue*),
                          kyr_helper::Receiver<Req> receiver, const CallOptions& options = {},
                          std::source_location where = std::source_location::current()) {
    return start(std::move(channel), prepare, std::move(receiver), std::stop_source(std::nostopstate), options,
                 where);
  }

  /// As above, with a stop source the producing side holds: requesting a stop on it (for
  /// example when a collection is dropped without its flush) cancels the call instead of closing
  /// the request stream, so the server never takes a partial upload for a complete one.
  template <typename Stub, template <typename> class Writer, typename Req>
    requires std::is_base_of_v<grpc::ClientAsyncWriterInterface<Req>, Writer<Req>>
  static UploadCall start(std::shared_ptr<grpc::ChannelInterface> channel,
                          std::unique_ptr<Writer<Req>> (Stub::*prepare)(grpc::ClientContext*, Rep*,
                                                                        grpc::CompletionQueue*),
                          kyr_helper::Receiver<Req> receiver, std::stop_source abandon,
                          const CallOptions& options = {},
                          std::source_location where = std::source_location::current()) {
    UploadCall call(options);
    auto state = call.state_;
    // The call belongs to the work of the starting thread, as a call made on that thread would.
    call.thread_ = std::jthread([state, channel = std::move(channel), prepare, receiver = std::move(receiver),
                                 abandon = std::move(abandon), work = thread_calls(), where](std::stop_token own) mutable {
      const ThreadCalls work_calls(std::move(work));
      // A cancel through this handle also stops the producer's side.
      std::optional<std::stop_callback<std::function<void()>>> forward;
      if (abandon.stop_possible()) forward.emplace(own, std::function<void()>([&abandon] { abandon.request_stop(); }));
      const std::stop_token stop = abandon.stop_possible() ? abandon.get_token() : own;
      Stub stub(channel);
      // Messages are taken from the channel several at a time: a producer waiting on a full
      // channel is woken once per group instead of once per message.
      std::deque<Req> taken;
      // Written messages go back to the producing thread, which allocated them and recycles them
      // (see recycle_upload_envelope), with the next group taken (kyr_helper::Receiver::receive_some).
      std::vector<Req> spent;
      auto next = [&]() -> std::optional<Req> {
        if (taken.empty() && !receiver.receive_some(taken, kUploadTakeMessages, stop, &spent)) return std::nullopt;
        std::optional<Req> m(std::move(taken.front()));
        taken.pop_front();
        return m;
      };
      const std::function<void(Req&&)> spend = [&spent](Req&& m) { spent.push_back(std::move(m)); };
      // Whether the next message can be had without waiting (see run_client_stream).
      const std::function<bool()> more = [&] { return !taken.empty(); };
      CallOptions own_options = state->options;
      own_options.response_metadata = &state->response;
      own_options.response_headers = nullptr;
      state->result.emplace(
          detail::run_attempts(stub, prepare, next, stop, own_options, &state->slot, where, more, &spend));
      wipe_metadata(own_options.metadata);
      // run_client_stream has returned: release the receiving end for the producer. What no
      // sender took back any more is recycled here.
      receiver = kyr_helper::Receiver<Req>();
      recycle_upload_envelopes(spent);
    });
    return call;
  }

  UploadCall(UploadCall&&) noexcept = default;
  UploadCall& operator=(UploadCall&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~UploadCall() { abandon(); }

  /// Waits for the call and gives its result. `producer` is how the feeding side ended: when it
  /// failed for a reason of its own, the call is cancelled and that failure is the result; when
  /// its send failed because the call had ended, the call's own failure is the result.
  kyr_helper::Result<Rep> finish(const kyr_helper::Status& producer = {}) {
    if (!producer && !producer.error().template holds<kyr_helper::ChannelError>()) {
      cancel();
      join();
      return std::unexpected(producer.error());
    }
    join();
    if (!state_ || !state_->result) {
      return std::unexpected(kyr_helper::ErrorReport::message("The upload call did not run"));
    }
    kyr_helper::Result<Rep> result = std::move(*state_->result);
    state_->result.reset();
    if (state_->caller_response) *state_->caller_response = state_->response;
    if (result && !producer) return std::unexpected(producer.error());
    return result;
  }

  /// Cancels the call: the server sees it cancelled and `finish()` fails with CANCELLED.
  void cancel() {
    if (!state_) return;
    state_->slot.cancel();
    thread_.request_stop();
  }

private:
  struct State {
    explicit State(const CallOptions& o) : options(o), caller_response(o.response_metadata) {}
    ~State() { wipe_metadata(options.metadata); }
    CallOptions options;
    ContextSlot slot;
    Metadata* caller_response;
    Metadata response;
    std::optional<kyr_helper::Result<Rep>> result;
  };

  explicit UploadCall(const CallOptions& options) : state_(std::make_shared<State>(options)) {}
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void abandon() {
    if (!thread_.joinable()) return;
    cancel();
    join();
  }

  std::shared_ptr<State> state_;
  std::jthread thread_;
};

} // namespace kyr_network
