/*
 * Turns a network-layer error into an exported kind with optional details. Variants that carry
 * data are tried first by type: those with node links have their JSON text converted, the others
 * copy their data into an ErrorDetails. What remains is looked up by variant name in a table, with
 * Internal as the fallback. The JSON readers report failures as Results, and a failed conversion
 * costs the error its details but not its kind.
 */
#include "server_error.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_helper/tracing.hpp"

namespace kyr3_api {

namespace {

using nlohmann::json;
namespace ne = kyr_network::network_error;

/// The JSON type of a value as the failure texts name it.
std::string json_kind(const json& v) {
  switch (v.type()) {
  case json::value_t::null: return "null";
  case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
  case json::value_t::string: return fmt::format("string \"{}\"", v.get<std::string>());
  case json::value_t::number_integer:
  case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
  case json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
  case json::value_t::array: return "sequence";
  case json::value_t::object: return "map";
  default: return "value";
  }
}

// Accepts whole numbers only: a literal such as 3.0 is stored as floating point and refused, even
// though its value is integral.
kyr_helper::Result<std::int64_t> read_i64(const json& v) {
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too, so this test must come first. Otherwise 9223372036854775808 would skip the range check
  // and wrap to a negative id.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return kyr_helper::fail_message(fmt::format("invalid value: integer `{}`, expected i64", u));
    return static_cast<std::int64_t>(u);
  }
  // Negative literals arrive here. One below the 64-bit minimum was already stored as floating
  // point by the parser, so it fails as an invalid type and not as an invalid value.
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return kyr_helper::fail_message(fmt::format("invalid type: {}, expected i64", json_kind(v)));
}

// Narrows the result of read_i64, so the text depends on the size: 2147483648 fails here with
// "expected i32", while 9223372036854775808 has already failed with "expected i64".
kyr_helper::Result<std::int32_t> read_i32(const json& v) {
  KYR_TRY(const std::int64_t n, read_i64(v));
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
    return kyr_helper::fail_message(fmt::format("invalid value: integer `{}`, expected i32", n));
  return static_cast<std::int32_t>(n);
}

// Both "Element" and {"Element":null} give Element; the comparison is exact and case-sensitive.
kyr_helper::Result<TargetTypeAbi> read_target_type(const json& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1) {
    // The payload is checked before the name, so {"Mesh":3} is reported for its integer and not
    // for the unknown variant.
    if (!v.begin().value().is_null())
      return kyr_helper::fail_message(fmt::format("invalid type: {}, expected unit", json_kind(v.begin().value())));
    name = v.begin().key();
  } else {
    return kyr_helper::fail_message(fmt::format("invalid type: {}, expected string or map", json_kind(v)));
  }
  if (name == "Element") return TargetTypeAbi::Element;
  if (name == "Geometry") return TargetTypeAbi::Geometry;
  if (name == "Unknown") return TargetTypeAbi::Unknown;
  return kyr_helper::fail_message(
      fmt::format("unknown variant `{}`, expected one of `Element`, `Geometry`, `Unknown`", name));
}

/// The server's node-link array, each entry read by `node_link_json_deserialize`.
kyr_helper::Result<std::vector<NodeLinkAbi>> read_node_links(std::string_view text) {
  // With exceptions turned off, malformed text gives a discarded value, which has to be tested
  // before the value is used.
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return kyr_helper::fail_message("The node links are not JSON");
  if (!v.is_array()) return kyr_helper::fail_message(fmt::format("invalid type: {}, expected a sequence", json_kind(v)));
  std::vector<NodeLinkAbi> out;
  for (const auto& e : v) {
    // Each entry is written back to text and parsed again, so that lists and single links follow
    // the same rules. The first entry that fails makes the whole list fail; an empty array gives
    // an empty list.
    KYR_TRY(auto link, node_link_json_deserialize(e.dump()));
    out.push_back(link);
  }
  return out;
}

// A row of the table below. The name must equal the network layer's variant name exactly, and it
// is a view, so it needs storage that outlives the table, as string literals have.
struct UnitKind {
  std::string_view name;
  ErrorKind kind;
};

// The server's kinds without data and the exported kind each maps to.
constexpr UnitKind kUnitKinds[] = {
    {"UserNotFound", ErrorKind::UserNotFound},
    {"InvalidLogin", ErrorKind::InvalidLogin},
    {"AccessDenied", ErrorKind::AccessDenied},
    {"GeometryNotFound", ErrorKind::GeometryNotFound},
    {"FeatureClassNotFound", ErrorKind::FeatureClassNotFound},
    {"FeatureAttributeAliasNotFound", ErrorKind::FeatureAttributeAliasNotFound},
    {"FeaturePropertyAliasNotFound", ErrorKind::FeaturePropertyAliasNotFound},
    {"SrsNotFound", ErrorKind::SrsNotFound},
    {"CoordinatesystemNotFound", ErrorKind::CoordinatesystemNotFound},
    {"LevelOfDetailNotFound", ErrorKind::LevelOfDetailNotFound},
    {"PropertyNotFound", ErrorKind::PropertyNotFound},
    {"AttributeNotFound", ErrorKind::AttributeNotFound},
    {"GroupNotFound", ErrorKind::GroupNotFound},
    {"DynamicColorscaleNotFound", ErrorKind::DynamicColorscaleNotFound},
    {"ColormapNotFound", ErrorKind::ColormapNotFound},
    {"ColumnNotFound", ErrorKind::ColumnNotFound},
    {"ColorSchemeNotFound", ErrorKind::ColorSchemeNotFound},
    {"ElementPropertyNotFound", ErrorKind::ElementPropertyNotFound},
    {"LockNotFound", ErrorKind::LockNotFound},
    {"ElementNameNotUnique", ErrorKind::ElementNameNotUnique},
    {"AreaLocked", ErrorKind::AreaLocked},
    {"InvalidUuid", ErrorKind::InvalidUuid},
    {"UnknownSrsFormat", ErrorKind::UnknownSrsFormat},
    {"NodeLinkNotFound", ErrorKind::NodeLinkNotFound},
    {"ElementNotFound", ErrorKind::ElementNotFound},
    {"InvalidScaleType", ErrorKind::InvalidScaleType},
    {"NoSelectorGiven", ErrorKind::NoSelectorGiven},
    {"SafeAreaPrimitiveMissing", ErrorKind::SafeAreaPrimitiveMissing},
    {"SafeAreaPrimitiveAdded", ErrorKind::SafeAreaPrimitiveAdded},
    {"NormalizedZeroNormal", ErrorKind::NormalizedZeroNormal},
    {"PropertyMismatch", ErrorKind::PropertyMismatch},
    {"ProbablyDbStorageMismatch", ErrorKind::PropertyMismatch},
    {"PropertyTypeMismatched", ErrorKind::PropertyMismatch},
    // CommitNotFound, AdminNotFound, FeatureLockedInFeatureClass, InvalidSafeAreaWidth,
    // SafeAreaWidthMissingBox and Internal have no kind of their own: Internal.
};

MappedServerError with_details(ErrorKind kind, ErrorDetails d) { return {kind, std::move(d)}; }

// Shared by the variants that carry links. A conversion failure is logged and then swallowed,
// because the error being mapped matters more to the caller than its links.
MappedServerError node_links(ErrorKind kind, const ne::JsonValue& links) {
  auto converted = read_node_links(links.text);
  if (!converted) {
    KYR_WARN("kyr3_api", "The node links of the server's error were left out: {}", converted.error().display());
    // Absent details tell links that could not be read from an empty list, which comes back as
    // details with no entries.
    return {kind, std::nullopt};
  }
  ErrorDetails d;
  d.node_links = std::move(*converted);
  return {kind, std::move(d)};
}

} // namespace

kyr_helper::Result<NodeLinkAbi> node_link_json_deserialize(std::string_view text) {
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return kyr_helper::fail_message("The node link is not JSON");
  // This order is also the order of the array form and of the indexes f[0] to f[5] below; a change
  // here has to be made there too.
  static constexpr const char* kFields[] = {"id", "ref_id", "target_type", "parent_id", "owner_id", "sibling_rank"};
  // Points into v, which must stay alive and unmodified until the last field has been read.
  std::vector<const json*> f;
  if (v.is_object()) {
    for (const char* n : kFields) {
      auto it = v.find(n);
      // Presence is checked for the fields in turn before any type is, so {"id":"x"} fails for the
      // missing ref_id and not for the string.
      if (it == v.end()) return kyr_helper::fail_message(fmt::format("missing field `{}`", n));
      f.push_back(&*it);
    }
  } else if (v.is_array()) {
    // Longer arrays are refused as well as shorter ones, because position is all that identifies a
    // value here.
    if (v.size() != std::size(kFields))
      return kyr_helper::fail_message(
          fmt::format("invalid length {}, expected struct NodeLinkAbi with 6 elements", v.size()));
    for (const auto& e : v) f.push_back(&e);
  } else {
    return kyr_helper::fail_message(fmt::format("invalid type: {}, expected struct NodeLinkAbi", json_kind(v)));
  }
  // The fields are read in order and the first bad one decides the failure text. The owner is the
  // only number held to 32 bits.
  KYR_TRY(const auto id, read_i64(*f[0]));
  KYR_TRY(const auto ref, read_i64(*f[1]));
  KYR_TRY(const auto target, read_target_type(*f[2]));
  KYR_TRY(const auto parent, read_i64(*f[3]));
  KYR_TRY(const auto owner, read_i32(*f[4]));
  KYR_TRY(const auto rank, read_i64(*f[5]));
  return NodeLinkAbi{id, ref, target, parent, owner, rank};
}

MappedServerError map_network_error(const kyr_network::NetworkError& e) {
  if (const auto* v = e.as<ne::FeatureReferencedInDiva>())
    return node_links(ErrorKind::FeatureReferencedInDiva, v->node_links);
  if (const auto* v = e.as<ne::ElementReferencedInDiva>())
    return node_links(ErrorKind::ElementReferencedInDiva, v->node_links);
  if (const auto* v = e.as<ne::LinkHasChildLinks>())
    return node_links(ErrorKind::LinkHasChildLinks, v->child_links);

  // One object serves all the branches below: each returns as soon as it has filled its own
  // fields, so the other fields keep their defaults.
  ErrorDetails d;
  if (const auto* v = e.as<ne::GeometryNotInsideQueryBoundingBox>()) {
    d.id = v->id;
    return with_details(ErrorKind::GeometryNotInsideQueryBoundingBox, std::move(d));
  }
  if (const auto* v = e.as<ne::GeometryNotContainedInSelectedArea>()) {
    d.id = v->id;
    return with_details(ErrorKind::GeometryNotContainedInSelectedArea, std::move(d));
  }
  if (const auto* v = e.as<ne::EmptyCollection>()) {
    d.id = v->feature_id;
    return with_details(ErrorKind::EmptyCollection, std::move(d));
  }
  if (const auto* v = e.as<ne::SafeAreaPointAdded>()) {
    d.point = v->point;
    return with_details(ErrorKind::SafeAreaPointAdded, std::move(d));
  }
  if (const auto* v = e.as<ne::SafeAreaPointMissing>()) {
    d.points = v->points;
    return with_details(ErrorKind::SafeAreaPointMissing, std::move(d));
  }
  if (const auto* v = e.as<ne::SafeAreaPartMissing>()) {
    d.bounding_box = v->bbox;
    return with_details(ErrorKind::SafeAreaPartMissing, std::move(d));
  }
  if (const auto* v = e.as<ne::AreaAlreadyLocked>()) {
    d.feature_name = v->feature_name;
    return with_details(ErrorKind::AreaAlreadyLocked, std::move(d));
  }
  if (const auto* v = e.as<ne::GeometryFullyLocked>()) {
    d.feature_name = v->feature_name;
    return with_details(ErrorKind::GeometryFullyLocked, std::move(d));
  }
  if (const auto* v = e.as<ne::CannotLockGeometryFully>()) {
    d.feature_name = v->feature_name;
    return with_details(ErrorKind::CannotLockGeometryFully, std::move(d));
  }
  // This branch fills two fields: the broken triangle's vertices go to triangle, and the variant's
  // separate vertices are copied into points.
  if (const auto* v = e.as<ne::DegeneratedTriangle>()) {
    d.triangle = v->broken.vertices;
    d.points.assign(v->vertices.begin(), v->vertices.end());
    return with_details(ErrorKind::DegeneratedTriangle, std::move(d));
  }

  // Reached only by variants not matched by type above. "PropertyTypeMismatched" finds
  // PropertyMismatch in the table, while "CommitNotFound" has no row and ends as Internal; a new
  // variant without a row does the same.
  const std::string_view name = kyr_network::variant_name(e);
  for (const auto& u : kUnitKinds)
    if (u.name == name) return {u.kind, std::nullopt};
  return {ErrorKind::Internal, std::nullopt};
}

} // namespace kyr3_api
