#pragma once
// Every method of the stand-in that checks its caller: record the call, take the admission of its
// "authorization" that the rights gate made before the handler ran (gated_service.hpp), hand out
// a new session id in the response headers, hold the call while its
// script says so (a call the client cancelled meanwhile ends there, CANCELLED, carried out in
// nothing), and follow the method's scripted refusal.

#include <optional>
#include <string>

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>

#include "kyr_storage_server/state.hpp"
#include "services/client_stream.hpp"

namespace kyr_storage_server::services {

/// The start of a call: its record number, and the status to end it with at once, if any.
struct Admitted {
  std::size_t call = 0;
  std::optional<grpc::Status> ended;
};

inline Admitted admit_call(ServerState& state, grpc::ServerContext& context, const std::string& path) {
  Admitted out;
  out.call = state.recorder.begin(path, client_metadata(context));
  const Admission admission = checked_admission(state, context);
  if (!admission.admitted) {
    send_new_session(context, admission);
    state.recorder.end(out.call, CallEnd::Refused);
    out.ended = admission_refusal(admission);
    return out;
  }
  const CallScript script = state.script(path);
  if (script.hold) state.wait_while_paused([&] { return context.IsCancelled(); });
  if (script.hold && context.IsCancelled()) {
    // Cancelled by the client while held: nothing of it is carried out, as by a server that had
    // not started the work yet.
    state.recorder.end(out.call, CallEnd::Cancelled);
    out.ended = grpc::Status::CANCELLED;
    return out;
  }
  if (script.refusal) {
    const Refusal& r = *script.refusal;
    if (auto id = state.refusal_session_id(path); !id.empty()) context.AddTrailingMetadata("session_id", id);
    state.recorder.end(out.call, CallEnd::Refused);
    out.ended = grpc::Status(static_cast<grpc::StatusCode>(r.code), r.message, r.details);
    return out;
  }
  send_new_session(context, admission);
  return out;
}

} // namespace kyr_storage_server::services
