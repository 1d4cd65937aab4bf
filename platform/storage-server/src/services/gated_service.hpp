#pragma once
// The services as the server registers them: one gated service per generated service, in the
// place of its implementations. Each method of it judges the call at the rights gate first (the
// method's row, its caller's admission, its request) and runs the implementation's handler only
// for a call the gate let pass; a refused call is recorded and ended with its refusal, its
// handler never entered. A client stream is judged by its first message, which the gated
// service reads and judges before the implementation sees anything: the implementation's body
// of the method then reads the judged message and the rest through a reader of the gate's
// (see StreamBody). The implementations themselves are never registered.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/impl/service_type.h>
#include <grpcpp/server_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/sync_stream.h>

#include "kyr_storage_server/state.hpp"
#include "services/method_rights.hpp"

namespace kyr_storage_server::services {

class RightsGate;

/// The body of a client-streaming method over any reader of its messages. The generated
/// handler reads through gRPC's own reader, which yields nothing the gate has read already; a
/// gated stream's first message is read and judged before the body runs, and the body gets a
/// reader that yields that message and then the rest of the stream.
class StreamBody {
public:
  virtual ~StreamBody() = default;
  /// The method's request type.
  virtual const google::protobuf::Descriptor* request() const = 0;
  /// One message of the stream parsed; null when it does not parse.
  virtual std::unique_ptr<google::protobuf::Message> parse(grpc::ByteBuffer& buffer) const = 0;
  /// Runs the body: its reader yields `first` (parsed by parse()), then each later message of
  /// `rest`. Its answer goes into `reply` when it ends OK.
  virtual grpc::Status run(grpc::ServerContext& context, std::unique_ptr<google::protobuf::Message> first,
                           grpc::ServerReaderInterface<grpc::ByteBuffer>& rest, grpc::ByteBuffer& reply) const = 0;
};

/// The client-stream bodies of an implementation, by method name.
using StreamBodies = std::map<std::string, std::shared_ptr<const StreamBody>, std::less<>>;

/// A reader of a stream whose first message was read already: it yields `first`, then parses
/// each later message of `rest`. A message that does not parse ends the stream, as gRPC's own
/// reader ends it.
template <class Req>
class ReplayingReader final : public grpc::ServerReaderInterface<Req> {
public:
  ReplayingReader(std::unique_ptr<Req> first, grpc::ServerReaderInterface<grpc::ByteBuffer>& rest)
      : first_(std::move(first)), rest_(rest) {}
  void SendInitialMetadata() override { rest_.SendInitialMetadata(); }
  bool NextMessageSize(std::uint32_t* size) override { return rest_.NextMessageSize(size); }
  bool Read(Req* message) override {
    if (first_) {
      message->Swap(first_.get());
      first_.reset();
      return true;
    }
    if (ended_) return false;
    grpc::ByteBuffer buffer;
    ended_ = !rest_.Read(&buffer) || !grpc::SerializationTraits<Req>::Deserialize(&buffer, message).ok();
    return !ended_;
  }

private:
  std::unique_ptr<Req> first_;
  grpc::ServerReaderInterface<grpc::ByteBuffer>& rest_;
  bool ended_ = false;
};

/// The StreamBody of `body`, a client-stream method of request `Req` and answer `Resp`.
template <class Req, class Resp>
std::shared_ptr<const StreamBody> stream_body(
    std::function<grpc::Status(grpc::ServerContext*, grpc::ServerReaderInterface<Req>*, Resp*)> body) {
  class Body final : public StreamBody {
  public:
    explicit Body(decltype(body) f) : body_(std::move(f)) {}
    const google::protobuf::Descriptor* request() const override { return Req::descriptor(); }
    std::unique_ptr<google::protobuf::Message> parse(grpc::ByteBuffer& buffer) const override {
      auto message = std::make_unique<Req>();
      if (!grpc::SerializationTraits<Req>::Deserialize(&buffer, message.get()).ok()) return nullptr;
      return message;
    }
    grpc::Status run(grpc::ServerContext& context, std::unique_ptr<google::protobuf::Message> first,
                     grpc::ServerReaderInterface<grpc::ByteBuffer>& rest, grpc::ByteBuffer& reply) const override {
      ReplayingReader<Req> reader(std::unique_ptr<Req>(static_cast<Req*>(first.release())), rest);
      Resp answer;
      const grpc::Status status = body_(&context, &reader, &answer);
      if (!status.ok()) return status;
      bool own_buffer = false;
      return grpc::SerializationTraits<Resp>::Serialize(answer, &reply, &own_buffer);
    }

  private:
    decltype(body) body_;
  };
  return std::make_shared<Body>(std::move(body));
}

/// The StreamBody of the member `body` of `service`.
template <class Impl, class Req, class Resp>
std::shared_ptr<const StreamBody> stream_body(Impl* service,
                                              grpc::Status (Impl::*body)(grpc::ServerContext*,
                                                                          grpc::ServerReaderInterface<Req>*, Resp*)) {
  return stream_body<Req, Resp>(
      [service, body](grpc::ServerContext* context, grpc::ServerReaderInterface<Req>* reader, Resp* reply) {
        return (service->*body)(context, reader, reply);
      });
}

/// A service implementation and the generated service it implements, by the full name that
/// finds its descriptor. `serves`: the methods (by name) it serves; unset, all of them.
/// `streams`: the bodies of the client-streaming methods it serves.
struct Implementation {
  std::unique_ptr<grpc::Service> service;
  std::string_view name;
  std::function<bool(std::string_view method)> serves;
  StreamBodies streams;
};

/// The implementation `service` of the generated service `Api`; an implementation that serves
/// client streams names their bodies in `client_streams()`.
template <class Api, class Impl>
Implementation implementation(std::unique_ptr<Impl> service, std::function<bool(std::string_view)> serves = {}) {
  static_assert(std::is_base_of_v<typename Api::Service, Impl>, "an implementation of another service");
  StreamBodies streams;
  if constexpr (requires(Impl& i) { i.client_streams(); }) streams = service->client_streams();
  return Implementation{std::move(service), Api::service_full_name(), std::move(serves), std::move(streams)};
}

/// One method of a gated service: its path, its kind and the handler that serves a call the
/// gate let pass (owned by its implementation, which outlives the gated service); of a client
/// stream, its body instead (without one, every call of it is refused).
struct GatedMethod {
  std::string path;
  grpc::internal::RpcMethod::RpcType type = grpc::internal::RpcMethod::NORMAL_RPC;
  grpc::internal::MethodHandler* handler = nullptr;
  /// The method's request type; a row of another type is no row of it. Null: not checked.
  const google::protobuf::Descriptor* request = nullptr;
  std::shared_ptr<const StreamBody> stream;
};

class GatedService final : public grpc::Service {
public:
  /// Each method is judged by `rows(path)` (null: it has no row, and every call is refused).
  GatedService(ServerState& state, RightsGate& gate, std::vector<GatedMethod> methods,
               const std::function<const MethodRule*(std::string_view path)>& rows = method_rule);

private:
  std::vector<std::unique_ptr<std::string>> paths_; // the methods keep pointers to them
};

/// The method handlers of `service` in its generated order (grpc::Service keeps them protected).
grpc::internal::MethodHandler* implementation_handler(grpc::Service& service, int index);

/// The gated services of `implementations`: per generated service, each method of its
/// descriptor, in the generated order, served by the first implementation that serves it. An
/// implementation serving a client stream without its body is a fault of the server
/// (std::logic_error).
std::vector<std::unique_ptr<grpc::Service>> gated_services(ServerState& state, RightsGate& gate,
                                                           const std::vector<Implementation>& implementations);

} // namespace kyr_storage_server::services
