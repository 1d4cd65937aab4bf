#include "services/gated_service.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/method_handler.h>

#include "services/client_stream.hpp"
#include "services/rights_gate.hpp"

namespace kyr_storage_server::services {

namespace {

// grpc::Service keeps its handlers protected; a derived class may name the accessor.
struct HandlerAccess : grpc::Service {
  static grpc::internal::MethodHandler* of(grpc::Service& service, int index) {
    return (service.*&HandlerAccess::GetHandler)(index);
  }
};

using grpc::internal::MethodHandler;

// A method's handler behind the gate: the request is parsed by the implementation's handler,
// then the gate judges the call, and only a call it let pass reaches the implementation. A
// client stream's caller is judged first, then its first message, read here: only a stream
// whose header the gate allowed reaches the implementation's body.
class GatedHandler final : public MethodHandler {
public:
  GatedHandler(ServerState& state, RightsGate& gate, std::string path, const MethodRule* rule, MethodHandler* handler,
               std::shared_ptr<const StreamBody> stream)
      : state_(state), gate_(gate), path_(std::move(path)), rule_(rule), handler_(handler), stream_(std::move(stream)) {}

  void* Deserialize(grpc_call* call, grpc_byte_buffer* request, grpc::Status* status, void** data) override {
    if (handler_ == nullptr) return MethodHandler::Deserialize(call, request, status, data);
    return handler_->Deserialize(call, request, status, data);
  }

  void RunHandler(const HandlerParameter& param) override {
    // A request that could not be parsed: the handler answers its parse error without running.
    if (!param.status.ok()) {
      if (handler_ != nullptr) handler_->RunHandler(param);
      else refuse(param, param.status);
      return;
    }
    auto& context = *static_cast<grpc::ServerContext*>(param.server_context);
    const void* call = call_key(context);
    gate_.begin_row(call, path_, rule_);
    struct Ended {
      RightsGate& gate;
      const void* call;
      ~Ended() { gate.end(call); }
    } ended{gate_, call};
    const Admission admission = gate_.open(call, param.request, state_.admit(call_authorization(context)));
    if (admission.admitted && handler_ == nullptr) {
      // A client stream: judged by its first message, read and judged before its body runs.
      run_stream(param, context, admission);
      return;
    }
    if (admission.admitted) {
      handler_->RunHandler(param);
      return;
    }
    // Refused, with what the call sent.
    std::shared_ptr<google::protobuf::Message> sent;
    if (param.request != nullptr) {
      // The parsed request, which the implementation's handler would have destroyed.
      auto* request = static_cast<google::protobuf::MessageLite*>(param.request);
      if (const auto* message = dynamic_cast<const google::protobuf::Message*>(request)) {
        sent.reset(message->New());
        sent->CopyFrom(*message);
      }
      request->~MessageLite();
    }
    refuse(param, refused(context, std::move(sent), admission));
  }

private:
  // The record of a call that ended before its handler ran: the call, what it sent, how it ended.
  void record_unhandled(grpc::ServerContext& context, std::shared_ptr<const google::protobuf::Message> sent,
                        CallEnd end) {
    const std::size_t record = state_.recorder.begin(path_, client_metadata(context));
    if (sent) state_.recorder.add_message(record, std::move(sent));
    state_.recorder.end(record, end);
  }

  // A call that the gate refused before its handler ran, as the handlers refuse one: the call and
  // what it sent recorded as refused, the new session sent, and the admission's refusal to end with.
  grpc::Status refused(grpc::ServerContext& context, std::shared_ptr<const google::protobuf::Message> sent,
                       const Admission& admission) {
    record_unhandled(context, std::move(sent), CallEnd::Refused);
    send_new_session(context, admission);
    return admission_refusal(admission);
  }

  // A client stream whose caller the gate admitted: its first message is read and judged by the
  // row; a stream refused by it ends at once, the rest of it unread and its body never entered.
  void run_stream(const HandlerParameter& param, grpc::ServerContext& context, const Admission& admitted) {
    const void* call = call_key(context);
    grpc::internal::ClientStreamingHandler<grpc::Service, grpc::ByteBuffer, grpc::ByteBuffer> stream(
        [&](grpc::Service*, grpc::ServerContext*, grpc::ServerReader<grpc::ByteBuffer>* reader,
            grpc::ByteBuffer* reply) -> grpc::Status {
          if (stream_ == nullptr) { // no body over a reader of the gate's: nothing would be judged first
            record_unhandled(context, nullptr, CallEnd::Refused);
            send_new_session(context, admitted);
            return grpc::Status(grpc::StatusCode::PERMISSION_DENIED,
                                "the stream of " + path_ + " cannot be judged before its handler", "\"AccessDenied\"");
          }
          // A first message that does not parse ends the stream, as gRPC's own reader would.
          std::unique_ptr<google::protobuf::Message> first;
          if (grpc::ByteBuffer buffer; reader->Read(&buffer)) first = stream_->parse(buffer);
          if (!first && cancelled_after_read(context)) { // a client that gave up before its header
            record_unhandled(context, nullptr, CallEnd::Cancelled);
            return grpc::Status::CANCELLED;
          }
          Admission admission = admitted;
          if (first) {
            admission = gate_.open(call, first.get(), admitted);
          } else if (auto refused = gate_.check(call, admitted.user, true)) { // ended before its header
            admission.admitted = false;
            admission.denied = std::move(refused);
          }
          if (!admission.admitted)
            return refused(context, std::shared_ptr<const google::protobuf::Message>(std::move(first)), admission);
          return stream_->run(context, std::move(first), *reader, *reply);
        },
        nullptr);
    stream.RunHandler(param);
  }

  // Ends the call with `status` and the call's metadata, reading and answering nothing (a
  // handler that only returns `status`).
  static void refuse(const HandlerParameter& param, grpc::Status status) {
    grpc::internal::ClientStreamingHandler<grpc::Service, grpc::ByteBuffer, grpc::ByteBuffer> refusal(
        [status](grpc::Service*, grpc::ServerContext*, grpc::ServerReader<grpc::ByteBuffer>*, grpc::ByteBuffer*) {
          return status;
        },
        nullptr);
    refusal.RunHandler(param);
  }

  ServerState& state_;
  RightsGate& gate_;
  const std::string path_;
  const MethodRule* const rule_;
  MethodHandler* const handler_;             // null for a client stream
  const std::shared_ptr<const StreamBody> stream_; // a client stream's body
};

grpc::internal::RpcMethod::RpcType rpc_type(const google::protobuf::MethodDescriptor& m) {
  using grpc::internal::RpcMethod;
  if (m.client_streaming()) return m.server_streaming() ? RpcMethod::BIDI_STREAMING : RpcMethod::CLIENT_STREAMING;
  return m.server_streaming() ? RpcMethod::SERVER_STREAMING : RpcMethod::NORMAL_RPC;
}

} // namespace

grpc::internal::MethodHandler* implementation_handler(grpc::Service& service, int index) {
  return HandlerAccess::of(service, index);
}

GatedService::GatedService(ServerState& state, RightsGate& gate, std::vector<GatedMethod> methods,
                           const std::function<const MethodRule*(std::string_view)>& rows) {
  using grpc::internal::RpcMethod;
  for (auto& m : methods) {
    const MethodRule* rule = rows(m.path);
    // A row of another request type would misread the request: the method has no row.
    if (rule != nullptr && m.request != nullptr && rule->request != m.request) rule = nullptr;
    if (rule != nullptr && m.stream != nullptr && rule->request != m.stream->request()) rule = nullptr;
    paths_.push_back(std::make_unique<std::string>(m.path));
    // A client stream is read by the gate and served by its body; its generated handler would
    // read past the gate. (A stream both ways has no body: every call of it is refused.)
    const bool stream = m.type == RpcMethod::CLIENT_STREAMING || m.type == RpcMethod::BIDI_STREAMING;
    AddMethod(new grpc::internal::RpcServiceMethod(
        paths_.back()->c_str(), m.type,
        new GatedHandler(state, gate, m.path, rule, stream ? nullptr : m.handler, stream ? m.stream : nullptr)));
  }
}

std::vector<std::unique_ptr<grpc::Service>> gated_services(ServerState& state, RightsGate& gate,
                                                           const std::vector<Implementation>& implementations) {
  std::vector<std::string_view> names;
  for (const auto& i : implementations)
    if (std::find(names.begin(), names.end(), i.name) == names.end()) names.push_back(i.name);
  std::vector<std::unique_ptr<grpc::Service>> out;
  for (const std::string_view name : names) {
    const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(name));
    if (d == nullptr) throw std::logic_error(std::string(name) + " is not linked in");
    std::vector<GatedMethod> methods;
    // The generated service adds its methods in the order of its descriptor.
    for (int m = 0; m < d->method_count(); ++m) {
      const auto* method = d->method(m);
      for (const auto& i : implementations) {
        if (i.name != name || (i.serves && !i.serves(method->name()))) continue;
        const std::string path = "/" + d->full_name() + "/" + method->name();
        std::shared_ptr<const StreamBody> stream;
        if (method->client_streaming() && method->server_streaming())
          throw std::logic_error(path + " streams both ways, which the gate cannot judge before its handler");
        if (method->client_streaming()) {
          auto body = i.streams.find(method->name());
          if (body == i.streams.end() || body->second->request() != method->input_type())
            throw std::logic_error(path + " is served without its stream body");
          stream = body->second;
        }
        methods.push_back(GatedMethod{path, rpc_type(*method), implementation_handler(*i.service, m),
                                      method->input_type(), std::move(stream)});
        break;
      }
    }
    out.push_back(std::make_unique<GatedService>(state, gate, std::move(methods)));
  }
  return out;
}

} // namespace kyr_storage_server::services
