// The JSON text of a server's error, as it arrives in a status's details.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_network/network_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto error = kyr_network::network_error_from_json(text);
  if (error) {
    // What the error shows must be producible for every error that was read.
    (void)kyr_network::error_message(*error);
    (void)kyr_helper::debug_text(*error);
  }
  // The same text as the details of a status, as the call layer reads it.
  kyr_network::GrpcStatus status;
  status.code = size % 2 == 0 ? kyr_network::StatusCode::Unknown : kyr_network::StatusCode::Unavailable;
  status.details = std::string(text);
  (void)kyr_helper::debug_text(kyr_network::network_error_from_status(status));
  return 0;
}
