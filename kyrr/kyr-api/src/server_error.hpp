#pragma once
// The exported kind and details of a server error (the network layer's NetworkError).

#include <optional>
#include <string_view>

#include "kyr3_api/api_error.hpp"
#include "kyr_network/network_error.hpp"

namespace kyr3_api {

struct MappedServerError {
  ErrorKind kind = ErrorKind::Internal;
  std::optional<ErrorDetails> details;
};

/// One node link of the server's JSON: an object with the keys "id", "ref_id", "target_type",
/// "parent_id", "owner_id" and "sibling_rank" (others ignored) or an array of the six values in
/// that order; the target type is "Element", "Geometry" or "Unknown", as a string or as the only
/// key of an object. Failures name what was expected ("missing field `id`", "invalid length 5,
/// expected struct NodeLinkAbi with 6 elements", "unknown variant `Mesh`, expected one of ...",
/// "invalid type: integer `3`, expected string or map").
kyr_helper::Result<NodeLinkAbi> node_link_json_deserialize(std::string_view text);

/// Maps by name, never by number. Node links that do not convert keep the kind and carry no
/// details.
MappedServerError map_network_error(const kyr_network::NetworkError& e);

} // namespace kyr3_api
