#pragma once
// The call shapes of every service operation, over a handle's layer and its stub of the service
// (KyrClient, or KyrStableClient for the stable services): a unary call (one that is sent once
// only, for calls that create or take something), a reply whose content
// is dropped, a unary reply converted, a reply stream opened, and a reply stream gathered whole
// (collectors.hpp). Included by .cpp files only: it brings in the gRPC headers of the call layer.

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "collectors.hpp"
#include "connection/requests.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::client_calls {

/// The handle's client of service `Stub`, made at its first call.
template <typename Stub, typename Handle>
Stub& stub(const Handle& client) {
  return client.stubs.template get<Stub>(client.channel.channel());
}

/// One unary call through the handle's layer.
template <typename Handle, typename Stub, typename Req, template <typename> class Reader, typename Rep>
kyr_helper::Result<Rep> call(const Handle& client,
                             std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                                           grpc::CompletionQueue*),
                             const Req& request) {
  return connection::unary(client.channel, stub<Stub>(client), prepare, request);
}

/// One unary call that creates, adds or takes something, named `once.operation` when its
/// connection is lost before the answer (see connection::SentOnce).
template <typename Handle, typename Stub, typename Req, template <typename> class Reader, typename Rep>
kyr_helper::Result<Rep> call(const Handle& client,
                             std::unique_ptr<Reader<Rep>> (Stub::*prepare)(grpc::ClientContext*, const Req&,
                                                                           grpc::CompletionQueue*),
                             const Req& request, const connection::SentOnce& once) {
  return connection::unary(client.channel, stub<Stub>(client), prepare, request, once);
}

/// The server-streaming call `method` through the handle's layer.
template <typename Handle, typename Stub, typename Req, template <typename> class Reader, typename Rep>
auto open_stream(const Handle& client, std::unique_ptr<Reader<Rep>> (Stub::*method)(grpc::ClientContext*, const Req&),
                 const Req& request) {
  return connection::server_stream(client.channel, stub<Stub>(client), method, request);
}

/// The reply's failure, if any; its content is dropped.
template <typename Rep>
kyr_helper::Status discard(kyr_helper::Result<Rep> reply) {
  if (!reply) return std::unexpected(std::move(reply).error());
  return {};
}

namespace detail {
template <typename T>
struct Unwrapped {
  using type = T;
};
template <typename T>
struct Unwrapped<kyr_helper::Result<T>> {
  using type = T;
};
template <typename Convert, typename Rep>
using Converted = typename Unwrapped<std::invoke_result_t<Convert&, Rep&&>>::type;
} // namespace detail

/// The reply converted by `convert` (which returns the record, or a Result of it).
template <typename Rep, typename Convert>
auto convert_reply(kyr_helper::Result<Rep> reply, Convert convert) -> kyr_helper::Result<detail::Converted<Convert, Rep>> {
  if (!reply) return std::unexpected(std::move(reply).error());
  return convert(std::move(*reply));
}

/// A server-streaming call gathered whole, in arrival order (see collect_stream).
template <typename Handle, typename Stub, typename Req, template <typename> class Reader, typename Rep,
          typename Convert>
auto gather(const Handle& client, std::unique_ptr<Reader<Rep>> (Stub::*method)(grpc::ClientContext*, const Req&),
            const Req& request, Convert convert) {
  auto stream = open_stream(client, method, request);
  return collect_stream(stream, convert);
}

} // namespace kyr3_api::client_calls
