/*
 * Gives the server's refusals a typed form: the details of a failed call's GrpcStatus become a
 * NetworkError, whose alternative says what was refused and whose fields carry the data sent with
 * it. From there, debug_write and error_message lead back to text for people, and variant_name to
 * the bare name. The structs, their KYR_DEBUG lines, the template arguments of NetworkError and
 * kNetworkErrorNames describe the same set of errors in four places. A new error has to be entered
 * in all of them, at the same position in the last two, because the tag that links them is nothing
 * but that position.
 */
#pragma once
// The storage server's domain errors. A refused call carries one of them as JSON text in the
// binary details of its status: a variant without data as the JSON string of its name (or an
// object with that name as its only key and null as value), a variant with data as an object
// whose only key is the name and whose value is the variant's record (an object, or an array of
// the fields in declared order).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"
#include "kyr_network/status.hpp"

namespace kyr_network {

namespace network_error {
using kyr_geometry::BoundingBox;
using kyr_geometry::Point;
using kyr_geometry::Triangle;

/// A JSON value kept unread, as compact JSON text.
struct JsonValue {
  // Empty by default, which is not itself a JSON document. Whoever needs the content has to parse
  // it.
  std::string text;
  // Compares the text character by character, not the JSON meaning: {"a":1,"b":2} and
  // {"b":2,"a":1} count as different.
  friend bool operator==(const JsonValue&, const JsonValue&) = default;
};
/// Written as the JSON text itself.
void debug_write(kyr_helper::DebugWriter& w, const JsonValue& v);

// An empty struct says everything by its type. Each has to stay a type of its own: were one an
// alias of another, the variant would hold the same type twice, and access by that type would no
// longer compile.
struct UserNotFound {};
struct InvalidLogin {};
struct AccessDenied {};
struct GeometryNotFound {};
struct FeatureClassNotFound {};
struct CommitNotFound {};
struct FeatureAttributeAliasNotFound {};
struct FeaturePropertyAliasNotFound {};
struct SrsNotFound {};
struct CoordinatesystemNotFound {};
struct LevelOfDetailNotFound {};
struct PropertyNotFound {};
struct AttributeNotFound {};
struct GroupNotFound {};
struct DynamicColorscaleNotFound {};
struct ColormapNotFound {};
struct ColumnNotFound {};
struct ColorSchemeNotFound {};
struct ElementPropertyNotFound {};
struct AdminNotFound {};
struct LockNotFound {};
struct ElementNameNotUnique {};
struct FeatureLockedInFeatureClass {};
// Distinct from AreaAlreadyLocked below, which also carries a feature name. Both names occur in
// the server's JSON, so the two cannot be merged.
struct AreaLocked {};
struct InvalidUuid {};
struct UnknownSrsFormat {};
struct NodeLinkNotFound {};
struct ElementNotFound {};
struct InvalidScaleType {};
struct NoSelectorGiven {};
struct PropertyMismatch {};
struct ProbablyDbStorageMismatch {};
// The spelling differs from PropertyMismatch above not only in the word Type but also in its
// ending. As the names are part of the JSON format, they must not be made uniform.
struct PropertyTypeMismatched {};
// The record may arrive in two shapes: {"FeatureReferencedInDiva":{"node_links":L}} or
// {"FeatureReferencedInDiva":[L]}. In both, L ends up unread in node_links, whatever its structure
// is.
struct FeatureReferencedInDiva {
  JsonValue node_links{};
};
struct ElementReferencedInDiva {
  JsonValue node_links{};
};
struct LinkHasChildLinks {
  JsonValue child_links{};
};
struct GeometryNotInsideQueryBoundingBox {
  // Starts at 0 through the braces, so a default-built record holds a definite value. Ids above
  // 2^53 do not all fit a double, so the number has to be read as an integer to stay exact.
  std::int64_t id{};
};
struct GeometryNotContainedInSelectedArea {
  std::int64_t id{};
};
struct SafeAreaPointAdded {
  Point point{};
};
struct SafeAreaPointMissing {
  // In the array form of the record, the outer array is the record and the inner one is this
  // field: two points p and q come as [[p, q]], not as [p, q].
  std::vector<Point> points{};
};
struct SafeAreaPrimitiveMissing {};
struct SafeAreaPrimitiveAdded {};
struct SafeAreaPartMissing {
  // The geometry model's box, brought in by the using line above. The reply messages have a
  // BoundingBox too, but with optional points, and the two types do not convert into each other.
  BoundingBox bbox{};
};
// This record and the two after it have the same single field, so only the type tells them apart.
// Code that handles them together must still name all three.
struct AreaAlreadyLocked {
  std::string feature_name{};
};
struct GeometryFullyLocked {
  std::string feature_name{};
};
struct CannotLockGeometryFully {
  std::string feature_name{};
};
struct InvalidSafeAreaWidth {};
struct SafeAreaWidthMissingBox {};
// Also the fallback of network_error_from_status for empty or unreadable details. From the value
// alone, a caller cannot tell whether the server named this error or its details could not be
// read.
struct Internal {};
struct NormalizedZeroNormal {};
// The order of the two fields belongs to the format: the array form is [broken, vertices], matched
// by position. Swapping the members here would mean something different for the same JSON.
struct DegeneratedTriangle {
  Triangle broken{};
  // Room for exactly three points: a list of two or four has no representation here.
  std::array<Point, 3> vertices{};
};
struct EmptyCollection {
  std::int64_t feature_id{};
};

// The text is given apart from the type name, so renaming a struct leaves the old text in place
// until the string is changed too. Records also list their fields, in declared order:
// DegeneratedTriangle has broken, then vertices. A field added to a record has to be added to its
// line as well.
KYR_DEBUG_UNIT(UserNotFound, "UserNotFound")
KYR_DEBUG_UNIT(InvalidLogin, "InvalidLogin")
KYR_DEBUG_UNIT(AccessDenied, "AccessDenied")
KYR_DEBUG_UNIT(GeometryNotFound, "GeometryNotFound")
KYR_DEBUG_UNIT(FeatureClassNotFound, "FeatureClassNotFound")
KYR_DEBUG_UNIT(CommitNotFound, "CommitNotFound")
KYR_DEBUG_UNIT(FeatureAttributeAliasNotFound, "FeatureAttributeAliasNotFound")
KYR_DEBUG_UNIT(FeaturePropertyAliasNotFound, "FeaturePropertyAliasNotFound")
KYR_DEBUG_UNIT(SrsNotFound, "SrsNotFound")
KYR_DEBUG_UNIT(CoordinatesystemNotFound, "CoordinatesystemNotFound")
KYR_DEBUG_UNIT(LevelOfDetailNotFound, "LevelOfDetailNotFound")
KYR_DEBUG_UNIT(PropertyNotFound, "PropertyNotFound")
KYR_DEBUG_UNIT(AttributeNotFound, "AttributeNotFound")
KYR_DEBUG_UNIT(GroupNotFound, "GroupNotFound")
KYR_DEBUG_UNIT(DynamicColorscaleNotFound, "DynamicColorscaleNotFound")
KYR_DEBUG_UNIT(ColormapNotFound, "ColormapNotFound")
KYR_DEBUG_UNIT(ColumnNotFound, "ColumnNotFound")
KYR_DEBUG_UNIT(ColorSchemeNotFound, "ColorSchemeNotFound")
KYR_DEBUG_UNIT(ElementPropertyNotFound, "ElementPropertyNotFound")
KYR_DEBUG_UNIT(AdminNotFound, "AdminNotFound")
KYR_DEBUG_UNIT(LockNotFound, "LockNotFound")
KYR_DEBUG_UNIT(ElementNameNotUnique, "ElementNameNotUnique")
KYR_DEBUG_UNIT(FeatureLockedInFeatureClass, "FeatureLockedInFeatureClass")
KYR_DEBUG_UNIT(AreaLocked, "AreaLocked")
KYR_DEBUG_UNIT(InvalidUuid, "InvalidUuid")
KYR_DEBUG_UNIT(UnknownSrsFormat, "UnknownSrsFormat")
KYR_DEBUG_UNIT(NodeLinkNotFound, "NodeLinkNotFound")
KYR_DEBUG_UNIT(ElementNotFound, "ElementNotFound")
KYR_DEBUG_UNIT(InvalidScaleType, "InvalidScaleType")
KYR_DEBUG_UNIT(NoSelectorGiven, "NoSelectorGiven")
KYR_DEBUG_UNIT(PropertyMismatch, "PropertyMismatch")
KYR_DEBUG_UNIT(ProbablyDbStorageMismatch, "ProbablyDbStorageMismatch")
KYR_DEBUG_UNIT(PropertyTypeMismatched, "PropertyTypeMismatched")
KYR_DEBUG_RECORD(FeatureReferencedInDiva, "FeatureReferencedInDiva", node_links)
KYR_DEBUG_RECORD(ElementReferencedInDiva, "ElementReferencedInDiva", node_links)
KYR_DEBUG_RECORD(LinkHasChildLinks, "LinkHasChildLinks", child_links)
KYR_DEBUG_RECORD(GeometryNotInsideQueryBoundingBox, "GeometryNotInsideQueryBoundingBox", id)
KYR_DEBUG_RECORD(GeometryNotContainedInSelectedArea, "GeometryNotContainedInSelectedArea", id)
KYR_DEBUG_RECORD(SafeAreaPointAdded, "SafeAreaPointAdded", point)
KYR_DEBUG_RECORD(SafeAreaPointMissing, "SafeAreaPointMissing", points)
KYR_DEBUG_UNIT(SafeAreaPrimitiveMissing, "SafeAreaPrimitiveMissing")
KYR_DEBUG_UNIT(SafeAreaPrimitiveAdded, "SafeAreaPrimitiveAdded")
KYR_DEBUG_RECORD(SafeAreaPartMissing, "SafeAreaPartMissing", bbox)
KYR_DEBUG_RECORD(AreaAlreadyLocked, "AreaAlreadyLocked", feature_name)
KYR_DEBUG_RECORD(GeometryFullyLocked, "GeometryFullyLocked", feature_name)
KYR_DEBUG_RECORD(CannotLockGeometryFully, "CannotLockGeometryFully", feature_name)
KYR_DEBUG_UNIT(InvalidSafeAreaWidth, "InvalidSafeAreaWidth")
KYR_DEBUG_UNIT(SafeAreaWidthMissingBox, "SafeAreaWidthMissingBox")
KYR_DEBUG_UNIT(Internal, "Internal")
KYR_DEBUG_UNIT(NormalizedZeroNormal, "NormalizedZeroNormal")
KYR_DEBUG_RECORD(DegeneratedTriangle, "DegeneratedTriangle", broken, vertices)
KYR_DEBUG_RECORD(EmptyCollection, "EmptyCollection", feature_id)
} // namespace network_error

/// The variants in their declared order (the tag is the index).
struct NetworkError
    : kyr_helper::ErrorEnum<NetworkError,
                         network_error::UserNotFound,
                         network_error::InvalidLogin,
                         network_error::AccessDenied,
                         network_error::GeometryNotFound,
                         network_error::FeatureClassNotFound,
                         network_error::CommitNotFound,
                         network_error::FeatureAttributeAliasNotFound,
                         network_error::FeaturePropertyAliasNotFound,
                         network_error::SrsNotFound,
                         network_error::CoordinatesystemNotFound,
                         network_error::LevelOfDetailNotFound,
                         network_error::PropertyNotFound,
                         network_error::AttributeNotFound,
                         network_error::GroupNotFound,
                         network_error::DynamicColorscaleNotFound,
                         network_error::ColormapNotFound,
                         network_error::ColumnNotFound,
                         network_error::ColorSchemeNotFound,
                         network_error::ElementPropertyNotFound,
                         network_error::AdminNotFound,
                         network_error::LockNotFound,
                         network_error::ElementNameNotUnique,
                         network_error::FeatureLockedInFeatureClass,
                         network_error::AreaLocked,
                         network_error::InvalidUuid,
                         network_error::UnknownSrsFormat,
                         network_error::NodeLinkNotFound,
                         network_error::ElementNotFound,
                         network_error::InvalidScaleType,
                         network_error::NoSelectorGiven,
                         network_error::PropertyMismatch,
                         network_error::ProbablyDbStorageMismatch,
                         network_error::PropertyTypeMismatched,
                         network_error::FeatureReferencedInDiva,
                         network_error::ElementReferencedInDiva,
                         network_error::LinkHasChildLinks,
                         network_error::GeometryNotInsideQueryBoundingBox,
                         network_error::GeometryNotContainedInSelectedArea,
                         network_error::SafeAreaPointAdded,
                         network_error::SafeAreaPointMissing,
                         network_error::SafeAreaPrimitiveMissing,
                         network_error::SafeAreaPrimitiveAdded,
                         network_error::SafeAreaPartMissing,
                         network_error::AreaAlreadyLocked,
                         network_error::GeometryFullyLocked,
                         network_error::CannotLockGeometryFully,
                         network_error::InvalidSafeAreaWidth,
                         network_error::SafeAreaWidthMissingBox,
                         network_error::Internal,
                         network_error::NormalizedZeroNormal,
                         network_error::DegeneratedTriangle,
                         network_error::EmptyCollection> {
  using ErrorEnum::ErrorEnum;
};

/// The number of variants and their names, by tag.
inline constexpr std::size_t kNetworkErrorVariants = std::variant_size_v<NetworkError::Variant>;
// Looked up by tag, so the entries must follow the template arguments of NetworkError: 0 is
// UserNotFound, 2 is AccessDenied, 48 is Internal. The fixed length makes the compiler refuse an
// entry too many, but one too few compiles and leaves the last name empty. A variant inserted in
// the middle raises the tag of every later one by one, so its name has to go in at the same place.
extern const std::array<std::string_view, kNetworkErrorVariants> kNetworkErrorNames;

/// The variant's name.
std::string_view variant_name(const NetworkError& e);
/// The debug text form: the variant's name with its data.
void debug_write(kyr_helper::DebugWriter& w, const NetworkError& e);
/// The message of a network error: its debug text form.
std::string error_message(const NetworkError& e);

/// Reads the JSON text of a server error. Fails on anything but exactly one complete error.
kyr_helper::Result<NetworkError> network_error_from_json(std::string_view text);

/// The server error that a failed call's status names in its details; `Internal` when the
/// details are empty or cannot be read.
NetworkError network_error_from_status(const GrpcStatus& status);

} // namespace kyr_network
