#pragma once
// The calls of the full client's services through the handle's layer: one unary call, a reply
// stream gathered whole, and a reply whose content is dropped.

#include <memory>
#include <utility>

#include "collectors.hpp"
#include "connection/requests.hpp"
#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::client_calls {

template <typename Stub, typename Req, typename Rep>
kyr_helper::Result<Rep> call(KyrClient& client,
                 std::unique_ptr<grpc::ClientAsyncResponseReader<Rep>> (Stub::*prepare)(grpc::ClientContext*,
                                                                                        const Req&,
                                                                                        grpc::CompletionQueue*),
                 const Req& request) {
  Stub stub(client.channel.channel());
  return connection::unary(client.channel, stub, prepare, request);
}

template <typename Rep>
kyr_helper::Status discard(kyr_helper::Result<Rep> reply) {
  if (!reply) return std::unexpected(std::move(reply).error());
  return {};
}

template <typename Stub, typename Req, typename Rep, typename Convert>
auto gather(KyrClient& client, std::unique_ptr<grpc::ClientReader<Rep>> (Stub::*method)(grpc::ClientContext*, const Req&),
            const Req& request, Convert convert) {
  Stub stub(client.channel.channel());
  auto stream = connection::server_stream(client.channel, stub, method, request);
  return collect_stream(stream, convert);
}

} // namespace kyr3_api::client_calls
