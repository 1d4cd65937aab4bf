#pragma once
// The error of every failed server call: a gRPC status as our own record, free of gRPC headers,
// so that callers can ask an ErrorReport `holds<GrpcStatus>()`.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_network {

/// gRPC status codes by their published numbers.
enum class StatusCode : std::int32_t {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

/// The name of a code ("Internal"); a number outside the table prints as the number.
std::string status_code_name(StatusCode code);
/// The code's name, unquoted.
void debug_write(kyr_helper::DebugWriter& w, StatusCode code);

using Metadata = std::vector<std::pair<std::string, std::string>>;

struct GrpcStatus {
  StatusCode code = StatusCode::Unknown;
  std::string message;
  /// The binary details of the status ("grpc-status-details-bin"); empty when there are none.
  std::string details;
  /// The response headers followed by the trailers, as far as they arrived.
  Metadata metadata;
};

/// The status's message text.
std::string error_message(const GrpcStatus& s);
/// GrpcStatus { code: Internal, message: "...", details: "..." } (metadata is left out: it may
/// carry session ids).
void debug_write(kyr_helper::DebugWriter& w, const GrpcStatus& s);

/// The status texts that the call layer itself produces.
inline constexpr std::string_view kMissingResponseMessage = "Missing response message.";
inline constexpr std::string_view kServiceNotReady = "Service was not ready: ";
/// The words of every failure after which the server may have done what the call asked (its
/// answer was lost, or it was stopped once the server had it whole): "<operation> was
/// interrupted (or stopped) <when>, so the server may have <done>: <cause>".
inline constexpr std::string_view kMayHaveBeenDone = ", so the server may have ";
/// Whether a failure's text says that the server may have done what the call asked.
inline bool may_have_been_done(std::string_view message) { return message.find(kMayHaveBeenDone) != std::string_view::npos; }

/// A failed result holding a status made here.
std::unexpected<kyr_helper::ErrorReport> fail_status(
    StatusCode code, std::string message,
    std::source_location where = std::source_location::current());

/// The failure of a call whose channel was not ready to take it: UNKNOWN, "Service was not
/// ready: " followed by the channel's failure text. Nothing of the call was sent.
std::unexpected<kyr_helper::ErrorReport> fail_not_ready(
    const kyr_helper::ErrorReport& cause, std::source_location where = std::source_location::current());

} // namespace kyr_network
