#include "server_error.hpp"

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kyr3_api {

namespace {

using nlohmann::json;
namespace ne = kyr_network::network_error;

/// The fields of a record, given as an object (any order, unknown keys skipped) or as an array
/// in declared order.
std::optional<std::vector<const json*>> record_fields(const json& v,
                                                      std::initializer_list<const char*> names) {
  std::vector<const json*> out;
  if (v.is_object()) {
    for (const char* n : names) {
      auto it = v.find(n);
      if (it == v.end()) return std::nullopt;
      out.push_back(&*it);
    }
    return out;
  }
  if (v.is_array() && v.size() == names.size()) {
    for (const auto& e : v) out.push_back(&e);
    return out;
  }
  return std::nullopt;
}

std::optional<std::int64_t> read_i64(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::optional<TargetTypeAbi> read_target_type(const json& v) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = v.begin().key();
  } else {
    return std::nullopt;
  }
  if (name == "Element") return TargetTypeAbi::Element;
  if (name == "Geometry") return TargetTypeAbi::Geometry;
  if (name == "Unknown") return TargetTypeAbi::Unknown;
  return std::nullopt;
}

/// The server's node-link array, read by field names into the exported records.
std::optional<std::vector<NodeLinkAbi>> read_node_links(std::string_view text) {
  json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded() || !v.is_array()) return std::nullopt;
  std::vector<NodeLinkAbi> out;
  for (const auto& e : v) {
    auto f = record_fields(e, {"id", "ref_id", "target_type", "parent_id", "owner_id", "sibling_rank"});
    if (!f) return std::nullopt;
    auto id = read_i64(*(*f)[0]), ref = read_i64(*(*f)[1]), parent = read_i64(*(*f)[3]),
         owner = read_i64(*(*f)[4]), rank = read_i64(*(*f)[5]);
    auto target = read_target_type(*(*f)[2]);
    if (!id || !ref || !target || !parent || !owner || !rank) return std::nullopt;
    if (*owner < std::numeric_limits<std::int32_t>::min() ||
        *owner > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    out.push_back(NodeLinkAbi{*id, *ref, *target, *parent, static_cast<std::int32_t>(*owner), *rank});
  }
  return out;
}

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

MappedServerError node_links(ErrorKind kind, const ne::JsonValue& links) {
  auto converted = read_node_links(links.text);
  if (!converted) return {kind, std::nullopt};
  ErrorDetails d;
  d.node_links = std::move(*converted);
  return {kind, std::move(d)};
}

} // namespace

MappedServerError map_network_error(const kyr_network::NetworkError& e) {
  if (const auto* v = e.as<ne::FeatureReferencedInDiva>())
    return node_links(ErrorKind::FeatureReferencedInDiva, v->node_links);
  if (const auto* v = e.as<ne::ElementReferencedInDiva>())
    return node_links(ErrorKind::ElementReferencedInDiva, v->node_links);
  if (const auto* v = e.as<ne::LinkHasChildLinks>())
    return node_links(ErrorKind::LinkHasChildLinks, v->child_links);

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
  if (const auto* v = e.as<ne::DegeneratedTriangle>()) {
    d.triangle = v->broken.vertices;
    d.points.assign(v->vertices.begin(), v->vertices.end());
    return with_details(ErrorKind::DegeneratedTriangle, std::move(d));
  }

  const std::string_view name = kyr_network::variant_name(e);
  for (const auto& u : kUnitKinds)
    if (u.name == name) return {u.kind, std::nullopt};
  return {ErrorKind::Internal, std::nullopt};
}

} // namespace kyr3_api
