/*
 * Turns panics, record codec failures, gRPC statuses and error reports into ApiError values with a
 * message, a kind and optional details. api_error_from_report takes a report, looks for a typed
 * cause in it and passes that to the matching conversion; without one the error is Internal and
 * carries the report's display text. A process-wide atomic holds the installed report theme and
 * decides whether a trace is attached, so the handler has to be installed before the failures
 * whose trace is wanted are converted.
 */
#include "kyr3_api/api_error.hpp"

#include <array>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "kyr3_api/frame.hpp"
#include "server_error.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr3_api {

namespace {

// Indexed by the numeric value of ErrorKind, so the order here must follow the enumeration: value
// 3 gives "AccessDenied". Too many names do not compile, but too few do: the array's remaining
// entries are then empty views, so a new kind needs its name added here as well.
constexpr std::array<std::string_view, kErrorKindCount> kKindNames = {
    "Internal",
    "UserNotFound",
    "InvalidLogin",
    "AccessDenied",
    "GeometryNotFound",
    "GeometryVersionNotFound",
    "FeatureClassNotFound",
    "FeatureAttributeAliasNotFound",
    "FeaturePropertyAliasNotFound",
    "IoError",
    "SrsNotFound",
    "CoordinatesystemNotFound",
    "LevelOfDetailNotFound",
    "PropertyNotFound",
    "InvalidUuid",
    "LockNotFound",
    "AreaLocked",
    "PropertyMismatch",
    "AttributeNotFound",
    "GroupNotFound",
    "DynamicColorscaleNotFound",
    "ColormapNotFound",
    "UnknownSrsFormat",
    "NodeLinkNotFound",
    "ElementNotFound",
    "ElementPropertyNotFound",
    "ElementNameNotUnique",
    "NoSelectorGiven",
    "InvalidScaleType",
    "FeatureReferencedInDiva",
    "ElementReferencedInDiva",
    "LinkHasChildLinks",
    "FeatureClassNotEmpty",
    "ColumnNotFound",
    "ConstrainedAttributeNotFound",
    "",
    "GeometryNotInsideQueryBoundingBox",
    "GeometryNotContainedInSelectedArea",
    "SafeAreaPointMissing",
    "SafeAreaPointAdded",
    "SafeAreaPrimitiveMissing",
    "SafeAreaPrimitiveAdded",
    "SafeAreaPartMissing",
    "RpcError",
    "AreaAlreadyLocked",
    "GeometryFullyLocked",
    "CannotLockGeometryFully",
    "ColorSchemeNotFound",
    "TransportError",
    "NormalizedZeroNormal",
    "DegeneratedTriangle",
    "EmptyCollection",
};

ApiError internal(std::string message) {
  return ApiError{std::move(message), ErrorKind::Internal, std::nullopt, std::nullopt};
}

} // namespace

// A value past the table yields an empty view instead of an out-of-bounds read; debug_write relies
// on this to recognise a kind it cannot name.
std::string_view error_kind_name(ErrorKind k) {
  const auto i = static_cast<std::uint32_t>(k);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view{};
}

// Writes the name, or the plain number when error_kind_name has none, so that an unknown kind
// stays identifiable in a log.
void debug_write(kyr_helper::DebugWriter& w, ErrorKind k) {
  auto name = error_kind_name(k);
  if (name.empty()) w.raw(fmt::format("{}", static_cast<std::uint32_t>(k)));
  else w.raw(name);
}

ApiError api_error_from_panic(std::string_view text) {
  return internal(fmt::format("Panic: '{}'", text));
}

// The record encoding's name begins both failure messages: "<name> decode Error: <description>".
constexpr std::string_view kRecordEncodingName = "KyrRecord";

ApiError api_error_from_decode(const kyr_helper::codec::DecodeError& cause) {
  return internal(fmt::format("{} decode Error: {}", kRecordEncodingName, error_message(cause)));
}

namespace frame {
// Returns a report rather than an ApiError, but keeps the same "<name> decode Error:" prefix as
// api_error_from_decode, so both decode failures read alike.
kyr_helper::ErrorReport trailing_bytes_report(std::size_t left) {
  return kyr_helper::ErrorReport::message(
      fmt::format("{} decode Error: {} bytes left over after the value", kRecordEncodingName, left));
}
} // namespace frame

ApiError api_error_from_encode(std::string_view cause) {
  return internal(fmt::format("{} encode Error: {}", kRecordEncodingName, cause));
}

// Takes the status by value because its message is moved into the result. Both branches log and
// derive everything else from the status before that move.
ApiError api_error_from_status(kyr_network::GrpcStatus status) {
  // The server always explains its refusals in the details; an UNAVAILABLE status without them
  // is the client's own report of a transport failure (refused or broken connection, bad address).
  if (status.code == kyr_network::StatusCode::Unavailable && status.details.empty()) {
    KYR_ERROR(kErrorTarget, "transport error err={}", kyr_helper::debug_text(status));
    // A status without any message still gets a readable text.
    std::string text = status.message.empty() ? std::string("transport error") : std::move(status.message);
    return ApiError{std::move(text), ErrorKind::TransportError, std::nullopt, std::nullopt};
  }
  kyr_network::NetworkError server = kyr_network::network_error_from_status(status);
  KYR_ERROR(kErrorTarget, "Network error error={}", kyr_helper::debug_text(server));
  auto mapped = map_network_error(server);
  // The text shown is the status's own message; kind and details come from the mapped server
  // error.
  return ApiError{std::move(status.message), mapped.kind, std::nullopt, std::move(mapped.details)};
}

namespace {
std::atomic<int> g_report_handler{0}; // 0: none, 1: plain, 2: coloured

// Tries the typed causes one after another and the first match decides the kind. The status is
// copied into api_error_from_status, which leaves the report intact for the trace that
// api_error_from_report may still take from it.
ApiError from_report(const kyr_helper::ErrorReport& report) {
  if (const auto* status = report.get<kyr_network::GrpcStatus>()) return api_error_from_status(*status);
  if (const auto* server = report.get<kyr_network::NetworkError>()) {
    auto mapped = map_network_error(*server);
    return ApiError{report.display(), mapped.kind, std::nullopt, std::move(mapped.details)};
  }
  if (const auto* decode = report.get<kyr_helper::codec::DecodeError>())
    return api_error_from_decode(*decode);
  if (const auto* g = report.get<kyr_geometry::GeometryError>()) {
    namespace ge = kyr_geometry::geometry_error;
    if (g->is<ge::NormalizedZeroNormal>())
      return ApiError{error_message(*g), ErrorKind::NormalizedZeroNormal, std::nullopt, std::nullopt};
    if (const auto* t = g->as<ge::DegeneratedTriangle>()) {
      // The details carry both the triangle's vertex indices and its points, so a caller can
      // locate the broken triangle without parsing the message. Other geometry errors fall through
      // to Internal.
      ErrorDetails d;
      d.triangle = t->broken.vertices;
      d.points.assign(t->vertices.begin(), t->vertices.end());
      return ApiError{error_message(*g), ErrorKind::DegeneratedTriangle, std::nullopt, std::move(d)};
    }
  }
  return internal(report.display());
}
} // namespace

// The last call wins, and nothing here sets the value back to 0.
void install_report_handler(ReportTheme theme) noexcept {
  g_report_handler.store(theme == ReportTheme::Plain ? 1 : 2);
}

std::optional<ReportTheme> installed_report_handler() noexcept {
  switch (g_report_handler.load()) {
  case 1: return ReportTheme::Plain;
  case 2: return ReportTheme::Coloured;
  default: return std::nullopt;
  }
}

ApiError api_error_from_report(const kyr_helper::ErrorReport& report) {
  ApiError e = from_report(report);
  // Once the handler is installed, a report carries its trace: the chain of messages, where it
  // was raised and the spans that were active.
  if (installed_report_handler()) e.error_back_trace = report.full();
  return e;
}

void encode_api_error(const ApiError& e, std::vector<std::uint8_t>& out) {
  kyr_helper::codec::encode_append(out, e);
}

} // namespace kyr3_api
