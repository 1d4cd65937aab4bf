#pragma once
// Reading one client stream the way every upload method of the stand-in does: record the call,
// take its caller's admission, record each message, follow the method's script (refusal, slow or
// paused reader), and notice a client that cancels. The rights gate has judged the stream by its
// first message before its body runs (gated_service.hpp).

#include <cstddef>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include "kyr_storage_server/state.hpp"

namespace kyr_storage_server::services {

inline std::vector<std::pair<std::string, std::string>> client_metadata(
    const grpc::ServerContext& context) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : context.client_metadata()) {
    out.emplace_back(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
  }
  return out;
}

/// The key of a call in the rights gate: its server context.
inline const void* call_key(const grpc::ServerContextBase& context) { return &context; }

/// The "authorization" of a call's caller, if it sent one.
inline std::optional<std::string> call_authorization(const grpc::ServerContextBase& context) {
  if (auto it = context.client_metadata().find("authorization"); it != context.client_metadata().end())
    return std::string(it->second.data(), it->second.size());
  return std::nullopt;
}

/// The admission of the call's caller that the rights gate made before the handler ran (see
/// ServerState::admit and method_rights.hpp): every method's caller and right are judged there,
/// before its handler changes or answers anything; a handler takes the gate's admission here.
inline Admission checked_admission(ServerState& state, grpc::ServerContext& context) {
  return state.call_admission(call_key(context));
}

/// Names the filter a list handler applies to each entry it answers (`by`), which must be the
/// one its method's row names: every list handler calls it before it answers, and a list whose
/// handler did not is refused. OK, or the refusal to end the call with.
inline grpc::Status list_filter(const ServerState& state, const grpc::ServerContextBase& context, ListedBy by) {
  if (auto refused = state.check_list(call_key(context), by))
    return grpc::Status(static_cast<grpc::StatusCode>(refused->code), refused->message, refused->details);
  return grpc::Status::OK;
}

/// The session id of a login goes out in the response headers.
inline void send_new_session(grpc::ServerContext& context, const Admission& admission) {
  if (admission.new_session) context.AddInitialMetadata("session_id", *admission.new_session);
}

/// Admits the caller (`checked_admission`) and hands out a new session id.
inline Admission admit_caller(ServerState& state, grpc::ServerContext& context) {
  Admission admission = checked_admission(state, context);
  send_new_session(context, admission);
  return admission;
}

/// The status that ends a call whose caller was not admitted: UNAUTHENTICATED, or the refusal
/// of the right its method needs.
inline grpc::Status admission_refusal(const Admission& admission) {
  if (admission.denied)
    return grpc::Status(static_cast<grpc::StatusCode>(admission.denied->code), admission.denied->message,
                        admission.denied->details);
  return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, admission.refusal);
}

/// The outcome of reading a whole client stream.
template <typename Req>
struct ReadStream {
  std::size_t call = 0;
  std::vector<std::shared_ptr<const Req>> messages;
  /// Set when the call must end now with this status (refusal or cancellation); the call's
  /// record has been ended already.
  std::optional<grpc::Status> ended;
};

/// Whether a client stream whose reading ended was cancelled rather than closed. A cancellation
/// ends the reads and marks the context as two separate events, so a stream that looks closed
/// is watched a moment longer: an abandoned upload must not be stored as a complete one.
inline bool cancelled_after_read(grpc::ServerContext& context) {
  for (int i = 0; i < 20; ++i) {
    if (context.IsCancelled()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return context.IsCancelled();
}

/// How the reading of a client stream ended: the call's number, and the status to end it with
/// now (refusal or cancellation; its record has been ended already).
struct StreamEnd {
  std::size_t call = 0;
  std::optional<grpc::Status> ended;
};

/// Reads a whole client stream: `read_one(call)` reads and keeps the next message (false at the
/// end of the stream) and returns whether one came.
template <typename Req, typename ReadOne>
StreamEnd read_client_stream_with(ServerState& state, grpc::ServerContext& context, const std::string& path,
                                  ReadOne&& read_one) {
  StreamEnd out;
  out.call = state.recorder.begin(path, client_metadata(context));
  const Admission admission = admit_caller(state, context);
  if (!admission.admitted) {
    state.recorder.end(out.call, CallEnd::Refused);
    out.ended = admission_refusal(admission);
    return out;
  }
  const CallScript script = state.script(path);
  auto refuse_now = [&]() {
    const Refusal& r = *script.refusal;
    state.recorder.end(out.call, CallEnd::Refused);
    out.ended = grpc::Status(static_cast<grpc::StatusCode>(r.code), r.message, r.details);
  };
  for (std::size_t n = 0;; ++n) {
    if (script.refusal && script.refusal->after_messages == n) {
      refuse_now();
      return out;
    }
    if (script.pause_after && *script.pause_after == n) {
      state.wait_while_paused([&] { return context.IsCancelled(); });
    }
    if (script.read_delay.count() > 0) std::this_thread::sleep_for(script.read_delay);
    // The stream was judged by its first message (its header) before this reader began: its
    // reader yields that message first.
    if (!read_one(out.call)) break;
  }
  if (cancelled_after_read(context)) {
    state.recorder.end(out.call, CallEnd::Cancelled);
    out.ended = grpc::Status::CANCELLED;
    return out;
  }
  if (script.refusal) { // fewer messages came than the refusal waited for
    refuse_now();
    return out;
  }
  return out;
}

template <typename Req>
ReadStream<Req> read_client_stream(ServerState& state, grpc::ServerContext& context,
                                   grpc::ServerReaderInterface<Req>& reader,
                                   const std::string& path) {
  ReadStream<Req> out;
  StreamEnd end = read_client_stream_with<Req>(state, context, path, [&](std::size_t call) {
    auto message = std::make_shared<Req>();
    if (!reader.Read(message.get())) return false;
    state.recorder.add_message(call, message);
    out.messages.push_back(std::move(message));
    return true;
  });
  out.call = end.call;
  out.ended = std::move(end.ended);
  return out;
}

/// The messages of a stream as the stored form of its geometry.
template <typename Req>
StoredMessages stored_messages(const std::vector<std::shared_ptr<const Req>>& messages) {
  return StoredStream::of<Req>(messages);
}

/// The geometry id of the first message that carries a header (0 when none does).
template <typename Req>
std::uint64_t first_header_geometry_id(const std::vector<std::shared_ptr<Req>>& messages) {
  for (const auto& m : messages) {
    if (m->has_header()) return m->header().geometry_id();
  }
  return 0;
}

} // namespace kyr_storage_server::services
