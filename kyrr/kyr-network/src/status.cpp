/*
 * Gives gRPC status codes and statuses their text forms and wraps them in error reports. A failure
 * made here goes through fail_status, which fail_not_ready also uses after composing its message.
 */
#include "kyr_network/status.hpp"

#include <array>

#include <fmt/format.h>

namespace kyr_network {

std::string status_code_name(StatusCode code) {
  // The position is the numeric code, so the order must follow gRPC's numbering: 5 gives NotFound.
  static constexpr std::array<std::string_view, 17> kNames = {
      "Ok",       "Cancelled",      "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  const auto n = static_cast<std::int32_t>(code);
  // Codes outside 0 to 16 are printed as numbers, so 17 becomes "17" and -1 becomes "-1".
  if (n >= 0 && static_cast<std::size_t>(n) < kNames.size()) {
    return std::string(kNames[static_cast<std::size_t>(n)]);
  }
  return fmt::format("{}", n);
}

std::string error_message(const GrpcStatus& s) { return s.message; }

void debug_write(kyr_helper::DebugWriter& w, StatusCode code) { w.raw(status_code_name(code)); }

void debug_write(kyr_helper::DebugWriter& w, const GrpcStatus& s) {
  // The status's metadata is left out of the debug text.
  auto r = w.record("GrpcStatus");
  r.field("code", s.code);
  r.field("message", s.message);
  r.field("details", s.details);
  r.finish();
}

std::unexpected<kyr_helper::ErrorReport> fail_status(StatusCode code, std::string message,
                                                     std::source_location where) {
  return kyr_helper::fail(GrpcStatus{code, std::move(message), {}, {}}, where);
}

std::unexpected<kyr_helper::ErrorReport> fail_not_ready(const kyr_helper::ErrorReport& cause,
                                                       std::source_location where) {
  // The cause survives only as text in the message; the code is Unknown whatever status the cause
  // held.
  std::string message(kServiceNotReady);
  message += cause.display();
  return fail_status(StatusCode::Unknown, std::move(message), where);
}

} // namespace kyr_network
