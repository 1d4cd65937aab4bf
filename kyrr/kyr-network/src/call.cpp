#include "kyr_network/call.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/unknown_field_set.h>
#include <grpc/compression.h>
#include <grpc/grpc.h>
#include <grpc/support/time.h>

namespace kyr_network {

namespace {
// The highest field number protobuf allows: no reply message of the server uses it.
constexpr int kUnreceivedMarkerField = 536870911;
constexpr std::uint64_t kUnreceivedMarkerValue = 0x6b7972; // arbitrary

void append_metadata(Metadata& out, const std::multimap<grpc::string_ref, grpc::string_ref>& from) {
  for (const auto& [k, v] : from)
    out.emplace_back(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
}

// A bound in whole seconds (1 to 86400) from the environment variable, else `fallback`.
std::chrono::milliseconds seconds_from_environment(const char* variable, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(variable);
  if (!text || !*text) return fallback;
  const std::string_view s(text);
  long long seconds = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), seconds);
  if (ec != std::errc() || end != s.data() + s.size() || seconds < 1 || seconds > kMaxDeadPeerTimeoutSeconds)
    return fallback;
  return std::chrono::seconds(seconds);
}
} // namespace

std::chrono::milliseconds dead_peer_timeout() {
  return seconds_from_environment(kDeadPeerTimeoutVariable, kDefaultDeadPeerTimeout);
}

std::chrono::milliseconds answer_timeout() {
  return seconds_from_environment(kAnswerTimeoutVariable, kDefaultAnswerTimeout);
}

std::chrono::milliseconds retry_reserve() {
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(1), dead_peer_timeout() / 4);
}

std::chrono::steady_clock::time_point retry_deadline(std::chrono::steady_clock::time_point started) {
  const auto bound = dead_peer_timeout();
  const auto reserve = retry_reserve();
  // A call ends some tens of milliseconds after its retry stops waiting (the channel's wait
  // overshoots its deadline, then the call unwinds): the wait stops that much earlier.
  const auto unwind = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(100), reserve / 4);
  return std::max(started + bound, std::chrono::steady_clock::now() + reserve) - unwind;
}

grpc::ChannelArguments channel_arguments() {
  grpc::ChannelArguments args;
  // A peer that stops answering (a stalled process, a link that died without a reset) is found
  // by HTTP/2 pings while a call is open: one goes out after half the detection time without
  // traffic and must be answered within the other half, else the connection is closed and its
  // calls fail. Detection takes the bound less the retry's reserve, so that a failure found
  // this way and the retry's wait for a new connection end within the bound together.
  const auto bound = dead_peer_timeout();
  const auto detection = bound - retry_reserve();
  const int half = static_cast<int>(std::max<std::int64_t>(detection.count() / 2, 1));
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, half);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, half);
  // Pings only while calls are open: an idle connection costs the server nothing, and a new call
  // on a connection that died meanwhile starts the pings again.
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
  // A stalled upload sends no data once the flow-control window is full: keep pinging anyway.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  args.SetInt(GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS, half);
  // Opening a connection (TCP and TLS handshake) is bounded by the detection time too: a connect
  // to a silent server fails within the bound.
  args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, static_cast<int>(detection.count()));
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(-1);
  args.SetCompressionAlgorithm(GRPC_COMPRESS_NONE);
  // Only the identity encoding is enabled: a reply in any other encoding fails the call.
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1 << GRPC_COMPRESS_NONE);
  return args;
}

namespace {
// The first string field longer than the limit or holding a NUL byte: its path from the message,
// its length and where its NUL byte is (npos: none).
struct FoundText {
  std::string path;
  std::size_t size = 0;
  std::size_t nul = std::string::npos;
};
std::optional<FoundText> bad_text(const google::protobuf::Message& m, int depth) {
  if (depth > 64) return std::nullopt; // requests nest a few levels; a deeper one is built by us
  const auto* reflection = m.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  reflection->ListFields(m, &fields);
  const auto judged = [](const google::protobuf::FieldDescriptor* f, const std::string& v) -> std::optional<FoundText> {
    const std::size_t nul = v.find('\0');
    if (v.size() > kMaxRequestTextBytes || nul != std::string::npos) return FoundText{f->name(), v.size(), nul};
    return std::nullopt;
  };
  for (const auto* f : fields) {
    using FD = google::protobuf::FieldDescriptor;
    if (f->type() == FD::TYPE_STRING) {
      const int n = f->is_repeated() ? reflection->FieldSize(m, f) : 1;
      for (int i = 0; i < n; ++i) {
        std::string scratch;
        const auto& v = f->is_repeated() ? reflection->GetRepeatedStringReference(m, f, i, &scratch)
                                         : reflection->GetStringReference(m, f, &scratch);
        if (auto found = judged(f, v)) return found;
      }
    } else if (f->cpp_type() == FD::CPPTYPE_MESSAGE) {
      const int n = f->is_repeated() ? reflection->FieldSize(m, f) : 1;
      for (int i = 0; i < n; ++i) {
        const auto& inner = f->is_repeated() ? reflection->GetRepeatedMessage(m, f, i) : reflection->GetMessage(m, f);
        if (auto found = bad_text(inner, depth + 1)) {
          found->path = f->name() + "." + found->path;
          return found;
        }
      }
    }
  }
  return std::nullopt;
}
} // namespace

kyr_helper::Status check_request_texts(const google::protobuf::Message& request) {
  const auto found = bad_text(request, 0);
  if (!found) return {};
  // A NUL byte would end the text wherever the server reads it as a C string, or be stored into
  // a name that no listing shows as it was typed.
  if (found->nul != std::string::npos)
    return kyr_helper::fail_message(fmt::format(
        "The text `{}` of {} holds a NUL byte at index {} of its {} bytes; a name or text sent to the server "
        "may not hold one",
        found->path, request.GetDescriptor()->name(), found->nul, found->size));
  return kyr_helper::fail_message(fmt::format(
      "The text `{}` of {} is {} bytes long; a name or text sent to the server may be at most {} bytes",
      found->path, request.GetDescriptor()->name(), found->size, kMaxRequestTextBytes));
}

kyr_helper::ErrorReport interrupted(kyr_helper::ErrorReport error, std::string_view operation) {
  if (operation.empty()) return error;
  const auto* status = error.get<GrpcStatus>();
  if (!status || status->code != StatusCode::Unavailable || !status->details.empty()) return error;
  GrpcStatus named = *status;
  named.message = fmt::format("{} was interrupted: {}", operation,
                              status->message.empty() ? std::string("the connection was lost") : status->message);
  return kyr_helper::ErrorReport::from(std::move(named));
}

namespace {
// `error` as "<operation> was <ended> <when>, so the server may have <done>: <cause>".
kyr_helper::ErrorReport ended_maybe_done(kyr_helper::ErrorReport error, std::string_view operation,
                                        std::string_view ended, std::string_view when, std::string_view done,
                                        std::string_view no_cause) {
  const auto* status = error.get<GrpcStatus>();
  if (!status) return error;
  GrpcStatus named = *status;
  const std::string cause = status->message.empty() ? std::string(no_cause) : status->message;
  named.message = fmt::format("{} was {} {}{}{}: {}", operation.empty() ? std::string_view("the request") : operation,
                              ended, when, kMayHaveBeenDone, done, cause);
  return kyr_helper::ErrorReport::from(std::move(named));
}
kyr_helper::ErrorReport interrupted_maybe_done(kyr_helper::ErrorReport error, std::string_view operation,
                                              std::string_view when, std::string_view done) {
  return ended_maybe_done(std::move(error), operation, "interrupted", when, done, "the connection was lost");
}
} // namespace

kyr_helper::ErrorReport stopped_after_sending(kyr_helper::ErrorReport error, std::string_view operation) {
  return ended_maybe_done(std::move(error), operation, "stopped", "after it was sent whole, before the server's answer came",
                          "stored it", "the call was cancelled");
}

kyr_helper::ErrorReport interrupted_after_sending(kyr_helper::ErrorReport error, std::string_view operation) {
  return interrupted_maybe_done(std::move(error), operation,
                                "after it was sent whole, before the server's answer came", "stored it");
}

kyr_helper::ErrorReport unanswered_after_sending(std::string_view operation, std::chrono::milliseconds bound,
                                                 const grpc::ClientContext* context, std::source_location where) {
  const grpc::Status status(grpc::StatusCode::DEADLINE_EXCEEDED, "the server did not answer");
  auto error = detail::fail_grpc(status, context, where).error();
  const auto seconds = std::chrono::duration<double>(bound).count();
  return ended_maybe_done(std::move(error), operation, "given up",
                          fmt::format("after it was sent whole, as the server's answer had not come within {} s", seconds),
                          "stored it", "the server did not answer");
}

kyr_helper::ErrorReport interrupted_before_answer(kyr_helper::ErrorReport error, std::string_view operation) {
  return interrupted_maybe_done(std::move(error), operation, "before the server's answer came", "carried it out");
}

std::unique_ptr<grpc::ClientContext> new_call_context(const CallOptions& options) {
  auto context = std::make_unique<grpc::ClientContext>();
  context->set_compression_algorithm(GRPC_COMPRESS_NONE);
  for (const auto& [key, value] : options.metadata)
    context->AddMetadata(key, value);
  return context;
}

Metadata response_metadata(const grpc::ClientContext& context) {
  Metadata out;
  append_metadata(out, context.GetServerInitialMetadata());
  append_metadata(out, context.GetServerTrailingMetadata());
  return out;
}

Metadata response_headers(const grpc::ClientContext& context) {
  Metadata out;
  append_metadata(out, context.GetServerInitialMetadata());
  return out;
}

GrpcStatus to_status(const grpc::Status& status, const grpc::ClientContext* context) {
  GrpcStatus out;
  out.code = static_cast<StatusCode>(status.error_code());
  out.message = status.error_message();
  out.details = status.error_details();
  if (context) out.metadata = response_metadata(*context);
  return out;
}

namespace detail {

std::unexpected<kyr_helper::ErrorReport> fail_grpc(const grpc::Status& status,
                                                   const grpc::ClientContext* context,
                                                   std::source_location where) {
  return kyr_helper::fail(to_status(status, context), where);
}

std::unexpected<kyr_helper::ErrorReport> fail_decode(const google::protobuf::Message& m,
                                                     std::source_location where) {
  return fail_status(
      StatusCode::Internal,
      fmt::format("failed to decode Protobuf message: {}", m.GetDescriptor()->full_name()), where);
}

void mark_unreceived(google::protobuf::Message& m) {
  m.Clear();
  m.GetReflection()->MutableUnknownFields(&m)->AddVarint(kUnreceivedMarkerField,
                                                         kUnreceivedMarkerValue);
}

bool still_unreceived(const google::protobuf::Message& m) {
  const auto& unknown = m.GetReflection()->GetUnknownFields(m);
  return unknown.field_count() == 1 && unknown.field(0).number() == kUnreceivedMarkerField &&
         unknown.field(0).type() == google::protobuf::UnknownField::TYPE_VARINT &&
         unknown.field(0).varint() == kUnreceivedMarkerValue;
}

bool wait_for(grpc::CompletionQueue& cq, void* tag) {
  void* got = nullptr;
  bool ok = false;
  // Operations are started one at a time, so the next event is the awaited one.
  if (!cq.Next(&got, &ok) || got != tag) return false;
  return ok;
}

bool wait_for_until(grpc::CompletionQueue& cq, void* tag, grpc::ClientContext& context,
                    std::chrono::steady_clock::time_point until, bool* expired) {
  void* got = nullptr;
  bool ok = false;
  if (!*expired) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const gpr_timespec deadline = gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC),
                                               gpr_time_from_millis(std::max<std::int64_t>(left.count(), 0), GPR_TIMESPAN));
    switch (cq.AsyncNext(&got, &ok, deadline)) {
    case grpc::CompletionQueue::GOT_EVENT: return got == tag && ok;
    case grpc::CompletionQueue::SHUTDOWN: return false;
    case grpc::CompletionQueue::TIMEOUT: break;
    }
    *expired = true;
    context.TryCancel();
  }
  return wait_for(cq, tag);
}

bool wait_for_write(grpc::CompletionQueue& cq, void* tag) {
  // A write on an in-process or fast connection completes within microseconds: polling for it a
  // short while spares the call thread a sleep and a wake-up per message.
  const auto until = std::chrono::steady_clock::now() + kWritePollTime;
  void* got = nullptr;
  bool ok = false;
  do {
    switch (cq.AsyncNext(&got, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC))) {
    case grpc::CompletionQueue::GOT_EVENT: return got == tag && ok;
    case grpc::CompletionQueue::SHUTDOWN: return false;
    case grpc::CompletionQueue::TIMEOUT: break;
    }
  } while (std::chrono::steady_clock::now() < until);
  return wait_for(cq, tag);
}

void shut_down(grpc::CompletionQueue& cq) {
  cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (cq.Next(&tag, &ok)) {
  }
}

} // namespace detail

void CallRegister::join(grpc::ClientContext* context) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    context->TryCancel();
    return;
  }
  running_.push_back(context);
}

void CallRegister::leave(grpc::ClientContext* context) noexcept {
  std::lock_guard lock(mutex_);
  std::erase(running_, context);
}

void CallRegister::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Under the lock: a call that leaves waits, so that no context is cancelled after it went.
  for (auto* context : running_) context->TryCancel();
}

bool CallRegister::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

namespace {
thread_local std::shared_ptr<CallRegister> t_work_calls;
} // namespace

std::shared_ptr<CallRegister> thread_calls() { return t_work_calls; }

bool thread_calls_closed() { return t_work_calls && t_work_calls->closed(); }

std::shared_ptr<CallRegister> set_thread_calls(std::shared_ptr<CallRegister> calls) {
  return std::exchange(t_work_calls, std::move(calls));
}

ThreadCalls::ThreadCalls(std::shared_ptr<CallRegister> calls) : previous_(set_thread_calls(std::move(calls))) {}

ThreadCalls::~ThreadCalls() { t_work_calls = std::move(previous_); }

CallEntry::CallEntry(std::shared_ptr<CallRegister> calls, grpc::ClientContext* context)
    : CallEntry(std::move(calls), thread_calls(), context) {}

CallEntry::CallEntry(std::shared_ptr<CallRegister> calls, std::shared_ptr<CallRegister> work,
                     grpc::ClientContext* context)
    : calls_(std::move(calls)), work_(std::move(work)), context_(context) {
  if (calls_) calls_->join(context_);
  if (work_) work_->join(context_);
}

CallEntry::CallEntry(CallEntry&& other) noexcept
    : calls_(std::move(other.calls_)), work_(std::move(other.work_)), context_(std::exchange(other.context_, nullptr)) {}

CallEntry& CallEntry::operator=(CallEntry&& other) noexcept {
  if (this != &other) {
    leave();
    calls_ = std::move(other.calls_);
    work_ = std::move(other.work_);
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void CallEntry::leave() noexcept {
  if (context_) {
    if (calls_) calls_->leave(context_);
    if (work_) work_->leave(context_);
  }
  calls_.reset();
  work_.reset();
  context_ = nullptr;
}

} // namespace kyr_network
