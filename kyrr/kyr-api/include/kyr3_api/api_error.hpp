#pragma once
// The error record of every exported call, and the conversions of every failure into it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr3_api/records.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_network/status.hpp"

namespace kyr3_api {

/// Error kinds; the number is the kind's identity on the wire. 35 is reserved and never produced.
enum class ErrorKind : std::uint32_t {
  Internal = 0,
  UserNotFound = 1,
  InvalidLogin = 2,
  AccessDenied = 3,
  GeometryNotFound = 4,
  GeometryVersionNotFound = 5,
  FeatureClassNotFound = 6,
  FeatureAttributeAliasNotFound = 7,
  FeaturePropertyAliasNotFound = 8,
  IoError = 9,
  SrsNotFound = 10,
  CoordinatesystemNotFound = 11,
  LevelOfDetailNotFound = 12,
  PropertyNotFound = 13,
  InvalidUuid = 14,
  LockNotFound = 15,
  AreaLocked = 16,
  PropertyMismatch = 17,
  AttributeNotFound = 18,
  GroupNotFound = 19,
  DynamicColorscaleNotFound = 20,
  ColormapNotFound = 21,
  UnknownSrsFormat = 22,
  NodeLinkNotFound = 23,
  ElementNotFound = 24,
  ElementPropertyNotFound = 25,
  ElementNameNotUnique = 26,
  NoSelectorGiven = 27,
  InvalidScaleType = 28,
  FeatureReferencedInDiva = 29,
  ElementReferencedInDiva = 30,
  LinkHasChildLinks = 31,
  FeatureClassNotEmpty = 32,
  ColumnNotFound = 33,
  ConstrainedAttributeNotFound = 34,
  GeometryNotInsideQueryBoundingBox = 36,
  GeometryNotContainedInSelectedArea = 37,
  SafeAreaPointMissing = 38,
  SafeAreaPointAdded = 39,
  SafeAreaPrimitiveMissing = 40,
  SafeAreaPrimitiveAdded = 41,
  SafeAreaPartMissing = 42,
  RpcError = 43,
  AreaAlreadyLocked = 44,
  GeometryFullyLocked = 45,
  CannotLockGeometryFully = 46,
  ColorSchemeNotFound = 47,
  TransportError = 48,
  NormalizedZeroNormal = 49,
  DegeneratedTriangle = 50,
  EmptyCollection = 51,
};
inline constexpr std::uint32_t kErrorKindCount = 52;

/// The kind's name; empty for the reserved number.
std::string_view error_kind_name(ErrorKind k);
void debug_write(kyr_helper::DebugWriter& w, ErrorKind k);

/// Structured data of the kinds that carry some; fields that do not apply stay empty.
struct ErrorDetails {
  std::vector<NodeLinkAbi> node_links;
  std::optional<std::string> feature_name;
  std::optional<std::int64_t> id;
  std::optional<BoundingBox> bounding_box;
  std::optional<Point> point;
  std::vector<Point> points;
  std::optional<std::array<std::uint64_t, 3>> triangle;
  friend bool operator==(const ErrorDetails&, const ErrorDetails&) = default;
};

struct ApiError {
  std::string message;
  ErrorKind kind = ErrorKind::Internal;
  std::optional<std::string> error_back_trace;
  std::optional<ErrorDetails> details;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

KYR_DEBUG_RECORD(ErrorDetails, "ErrorDetails", node_links, feature_name, id, bounding_box, point,
                 points, triangle)
KYR_DEBUG_RECORD(ApiError, "ApiError", message, kind, error_back_trace, details)

/// The log target of failures met at the boundary.
inline constexpr std::string_view kErrorTarget = "kyr3_api::errors::error";

/// How the report handler of the logging set-up shows reports.
enum class ReportTheme { Plain, Coloured };
/// Installs the process-wide report handler: from then on, errors made from reports carry the
/// report's trace in `error_back_trace`.
void install_report_handler(ReportTheme theme) noexcept;
std::optional<ReportTheme> installed_report_handler() noexcept;

/// A failed operation's report: server statuses and transport failures keep their kinds,
/// the geometry model's zero-normal and degenerated-triangle errors map to theirs, everything
/// else is Internal with the report's own text. Never fails.
ApiError api_error_from_report(const kyr_helper::ErrorReport& report);
/// A failed call's status (the status branch of api_error_from_report). A status that the
/// client made itself because the transport failed (UNAVAILABLE without server details) gives
/// TransportError with the status text; every other status is the server's: its details name
/// the kind (Internal when absent or unreadable) and its message becomes the message.
ApiError api_error_from_status(kyr_network::GrpcStatus status);
/// A panic caught at the boundary: Internal, "Panic: '<text>'".
ApiError api_error_from_panic(std::string_view text);
/// An argument that failed to decode.
ApiError api_error_from_decode(const kyr_helper::codec::DecodeError& cause);
/// A result that failed to encode.
ApiError api_error_from_encode(std::string_view cause);

/// Appends the record's encoding (the error side of a result envelope, after its tag).
void encode_api_error(const ApiError& e, std::vector<std::uint8_t>& out);

} // namespace kyr3_api

KYR_CODEC_RECORD(kyr3_api::ErrorDetails, node_links, feature_name, id, bounding_box, point, points,
                 triangle);
KYR_CODEC_RECORD(kyr3_api::ApiError, message, kind, error_back_trace, details);

/// ErrorKind goes by its number; the reserved 35 does not decode.
template <>
struct kyr_helper::codec::Codec<kyr3_api::ErrorKind> {
  static void encode(Writer& w, const kyr3_api::ErrorKind& k) {
    write_index(w, static_cast<std::uint32_t>(k));
  }
  static DecodeStatus decode(Reader& r, kyr3_api::ErrorKind& out) {
    auto i = read_index(r, kyr3_api::kErrorKindCount);
    if (!i) return std::unexpected(i.error());
    if (*i == 35) return std::unexpected(DecodeError::invalid_variant(*i, kyr3_api::kErrorKindCount));
    out = static_cast<kyr3_api::ErrorKind>(*i);
    return {};
  }
};
