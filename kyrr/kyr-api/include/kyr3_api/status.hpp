#pragma once
// A failed call's status as the exported boundary sees it: the seam to the network layer.
// The call layer raises its failures as reports holding a CallStatus; the boundary converts
// them (api_error_from_status).

#include <cstdint>
#include <optional>
#include <string>

#include "kyr_helper/debug_text.hpp"

namespace kyr3_api {

/// A failure of the transport under the gRPC client (refused or broken connection, bad address).
struct TransportFailure {
  std::string kind;                 // short description of the failure's kind, e.g. "transport error"
  std::optional<std::string> cause; // text of its underlying cause, when there is one
};

struct CallStatus {
  int code = 2; // gRPC status code (UNKNOWN unless told)
  std::string message;
  std::string details; // binary details: the server's JSON error text
  std::optional<TransportFailure> transport;
};

std::string error_message(const CallStatus& s);
void debug_write(kyr_helper::DebugWriter& w, const TransportFailure& t);
void debug_write(kyr_helper::DebugWriter& w, const CallStatus& s);

} // namespace kyr3_api
