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
// then the gate judges the call, and only a call it let pass reaches the implementation.
class GatedHandler final : public MethodHandler {
public:
  GatedHandler(ServerState& state, RightsGate& gate, std::string path, const MethodRule* rule, MethodHandler* handler)
      : state_(state), gate_(gate), path_(std::move(path)), rule_(rule), handler_(handler) {}

  void* Deserialize(grpc_call* call, grpc_byte_buffer* request, grpc::Status* status, void** data) override {
    return handler_->Deserialize(call, request, status, data);
  }

  void RunHandler(const HandlerParameter& param) override {
    // A request that could not be parsed: the handler answers its parse error without running.
    if (!param.status.ok()) {
      handler_->RunHandler(param);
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
    if (admission.admitted) {
      handler_->RunHandler(param);
      return;
    }
    // Refused as the handlers record a refusal: the call and what it sent.
    const std::size_t record = state_.recorder.begin(path_, client_metadata(context));
    if (param.request != nullptr) {
      // The parsed request, which the implementation's handler would have destroyed.
      auto* request = static_cast<google::protobuf::MessageLite*>(param.request);
      if (const auto* message = dynamic_cast<const google::protobuf::Message*>(request)) {
        std::shared_ptr<google::protobuf::Message> copy(message->New());
        copy->CopyFrom(*message);
        state_.recorder.add_message(record, std::move(copy));
      }
      request->~MessageLite();
    }
    state_.recorder.end(record, CallEnd::Refused);
    send_new_session(context, admission);
    refuse(param, admission_refusal(admission));
  }

private:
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
  MethodHandler* const handler_;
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
  for (auto& m : methods) {
    const MethodRule* rule = rows(m.path);
    // A row of another request type would misread the request: the method has no row.
    if (rule != nullptr && m.request != nullptr && rule->request != m.request) rule = nullptr;
    paths_.push_back(std::make_unique<std::string>(m.path));
    AddMethod(new grpc::internal::RpcServiceMethod(paths_.back()->c_str(), m.type,
                                                   new GatedHandler(state, gate, m.path, rule, m.handler)));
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
        methods.push_back(GatedMethod{"/" + d->full_name() + "/" + method->name(), rpc_type(*method),
                                      implementation_handler(*i.service, m), method->input_type()});
        break;
      }
    }
    out.push_back(std::make_unique<GatedService>(state, gate, std::move(methods)));
  }
  return out;
}

} // namespace kyr_storage_server::services
