#pragma once
// The server's error kind, read from the JSON details of a failed call's status, already mapped
// onto the exported ErrorKind with its details.

#include <optional>
#include <string>
#include <string_view>

#include "kyr3_api/api_error.hpp"

namespace kyr3_api {

struct ServerError {
  std::string name; // the server's kind name ("Internal" when the details did not read)
  ErrorKind kind = ErrorKind::Internal;
  std::optional<ErrorDetails> details;
};
void debug_write(kyr_helper::DebugWriter& w, const ServerError& e);

/// Reads the details text. Empty, malformed or unknown details give the server kind Internal;
/// node links that do not convert leave the kind with no details.
ServerError server_error_from_details(std::string_view details);

} // namespace kyr3_api
