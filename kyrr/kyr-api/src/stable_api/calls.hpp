#pragma once
// The three call shapes of the stable operations over a KyrStableClient's layer: a unary call,
// a reply stream gathered whole (each message converted as it arrives; the first failure drops
// what was gathered) and a conversion of a unary reply. Included by .cpp files only.

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "connection/requests.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr_helper/error.hpp"

namespace kyr3_api::stable_api {

/// One unary call of a stable service through the handle's layer.
template <typename Stub, typename Req, typename Rep>
kyr_helper::Result<Rep> unary(KyrStableClient& client,
                              std::unique_ptr<grpc::ClientAsyncResponseReader<Rep>> (Stub::*prepare)(
                                  grpc::ClientContext*, const Req&, grpc::CompletionQueue*),
                              const Req& request) {
  Stub stub(client.channel.channel());
  return connection::unary(client.channel, stub, prepare, request);
}

template <typename Rep>
kyr_helper::Status discard(kyr_helper::Result<Rep> reply) {
  if (!reply) return std::unexpected(std::move(reply).error());
  return {};
}

namespace detail {
template <typename T>
struct IsResult : std::false_type {};
template <typename T>
struct IsResult<kyr_helper::Result<T>> : std::true_type {};
template <typename T>
struct Unwrapped {
  using type = T;
};
template <typename T>
struct Unwrapped<kyr_helper::Result<T>> {
  using type = T;
};
} // namespace detail

/// The reply converted by `convert` (which returns the record, or a Result of it).
template <typename Rep, typename Convert>
auto convert_reply(kyr_helper::Result<Rep> reply, Convert convert)
    -> kyr_helper::Result<typename detail::Unwrapped<std::invoke_result_t<Convert&, Rep&&>>::type> {
  if (!reply) return std::unexpected(std::move(reply).error());
  return convert(std::move(*reply));
}

/// A server-streaming call gathered whole, in arrival order.
template <typename Stub, typename Req, template <typename> class Reader, typename Rep, typename Convert>
auto gather(KyrStableClient& client,
            std::unique_ptr<Reader<Rep>> (Stub::*method)(grpc::ClientContext*, const Req&), const Req& request,
            Convert convert)
    -> kyr_helper::Result<std::vector<typename detail::Unwrapped<std::invoke_result_t<Convert&, Rep&&>>::type>> {
  using Converted = std::invoke_result_t<Convert&, Rep&&>;
  using Out = typename detail::Unwrapped<Converted>::type;
  Stub stub(client.channel.channel());
  auto stream = connection::server_stream(client.channel, stub, method, request);
  std::vector<Out> out;
  for (;;) {
    KYR_TRY(auto message, stream.next());
    if (!message) return out;
    if constexpr (detail::IsResult<Converted>::value) {
      KYR_TRY(auto item, convert(std::move(*message)));
      out.push_back(std::move(item));
    } else {
      out.push_back(convert(std::move(*message)));
    }
  }
}

} // namespace kyr3_api::stable_api
