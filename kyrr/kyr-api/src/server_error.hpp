#pragma once
// The exported kind and details of a server error (the network layer's NetworkError).

#include <optional>

#include "kyr3_api/api_error.hpp"
#include "kyr_network/network_error.hpp"

namespace kyr3_api {

struct MappedServerError {
  ErrorKind kind = ErrorKind::Internal;
  std::optional<ErrorDetails> details;
};

/// Maps by name, never by number. Node links that do not convert keep the kind and carry no
/// details.
MappedServerError map_network_error(const kyr_network::NetworkError& e);

} // namespace kyr3_api
