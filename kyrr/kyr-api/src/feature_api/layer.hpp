#pragma once
// The per-request layer of a client handle for calls that the network layer runs itself
// (texture streams): client headers, authorisation, session, one retry.

#include <memory>

#include "connection/requests.hpp"
#include "kyr3_api/connection/client.hpp"

namespace kyr3_api::feature_api {

inline std::shared_ptr<const kyr_network::RequestLayer> request_layer(const KyrClient& client) {
  return connection::layered_options(client.channel).layer;
}

} // namespace kyr3_api::feature_api
