#pragma once
// The call shapes of the SRS, hull and property services: record the call and its request,
// admit the caller, hold it while its script says so, follow the method's scripted refusal (a streaming method's refusal with
// `after_messages` n comes after n items), then answer.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/server_context.h>
#include <grpcpp/support/status.h>
#include <grpcpp/support/sync_stream.h>

#include "kyr_storage_server/state.hpp"
#include "services/client_stream.hpp"

namespace kyr_storage_server::services {

/// A refusal whose error details name the server's error kind.
inline grpc::Status refuse_kind(grpc::StatusCode code, std::string message, const std::string& kind) {
  return grpc::Status(code, std::move(message), "\"" + kind + "\"");
}

/// Writes the filled replies of a server-streaming call in order; a scripted refusal that comes
/// after n messages stops the writing there and is the call's status.
template <typename Rep>
grpc::Status write_replies(grpc::ServerWriter<Rep>* writer, const std::vector<Rep>& out,
                           const std::optional<Refusal>& refusal_after) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (refusal_after && refusal_after->after_messages == i) break;
    if (!writer->Write(out[i])) break;
  }
  if (!refusal_after) return grpc::Status::OK;
  const Refusal& r = *refusal_after;
  return grpc::Status(static_cast<grpc::StatusCode>(r.code), r.message, r.details);
}

/// The start of a call: recorded with its request, admitted, its scripted refusal applied (a
/// streaming method's refusal with `after_messages` n is kept to be applied after n items).
struct RecordedStart {
  std::size_t call = 0;
  std::optional<grpc::Status> ended;
  std::optional<Refusal> refusal_after;
  std::string user;  ///< the admitted caller
};

template <typename Req>
RecordedStart start_recorded(ServerState& state, grpc::ServerContext& context, const std::string& path,
                             const Req& request, bool streaming) {
  RecordedStart out;
  out.call = state.recorder.begin(path, client_metadata(context));
  state.recorder.add_message(out.call, std::make_shared<Req>(request));
  const Admission admission = admit_caller(state, context);
  if (!admission.admitted) {
    state.recorder.end(out.call, CallEnd::Refused);
    out.ended = admission_refusal(admission);
    return out;
  }
  out.user = admission.user;
  const CallScript script = state.script(path);
  if (script.hold) state.wait_while_paused([&] { return context.IsCancelled(); });
  if (script.hold && context.IsCancelled()) {
    // Cancelled by the client while held: nothing of it is carried out.
    state.recorder.end(out.call, CallEnd::Cancelled);
    out.ended = grpc::Status::CANCELLED;
    return out;
  }
  if (script.refusal) {
    if (streaming && script.refusal->after_messages > 0) {
      out.refusal_after = script.refusal;
      return out;
    }
    const Refusal& r = *script.refusal;
    if (auto id = state.refusal_session_id(path); !id.empty()) context.AddTrailingMetadata("session_id", id);
    state.recorder.end(out.call, CallEnd::Refused);
    out.ended = grpc::Status(static_cast<grpc::StatusCode>(r.code), r.message, r.details);
  }
  return out;
}

template <typename Req, typename Body>
grpc::Status recorded_unary(ServerState& state, grpc::ServerContext* context, const std::string& path,
                            const Req& request, Body&& body) {
  const RecordedStart s = start_recorded(state, *context, path, request, false);
  if (s.ended) return *s.ended;
  const grpc::Status status = body();
  state.recorder.end(s.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

/// `items(out)` fills the reply messages (or refuses); they are written in order.
template <typename Req, typename Rep, typename Items>
grpc::Status recorded_stream(ServerState& state, grpc::ServerContext* context, const std::string& path,
                             const Req& request, grpc::ServerWriter<Rep>* writer, Items&& items) {
  const RecordedStart s = start_recorded(state, *context, path, request, true);
  if (s.ended) return *s.ended;
  std::vector<Rep> out;
  grpc::Status status = items(out);
  if (status.ok()) status = write_replies(writer, out, s.refusal_after);
  state.recorder.end(s.call, status.ok() ? CallEnd::Completed : CallEnd::Refused);
  return status;
}

} // namespace kyr_storage_server::services
