#include "server_error.hpp"

#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kyr3_api {

namespace {

using nlohmann::json;

/// Arrays and objects may nest at most 127 deep in the whole text.
constexpr int kMaxJsonDepth = 128;

bool nesting_within_limit(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth >= kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') --depth;
  }
  return true;
}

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

std::optional<std::uint64_t> read_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return std::nullopt; // negative integers and fractions
}

std::optional<double> read_f64(const json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::optional<std::string> read_text(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

template <typename T, typename F>
std::optional<T> read_triple_record(const json& v, std::initializer_list<const char*> names, F make) {
  auto f = record_fields(v, names);
  if (!f) return std::nullopt;
  auto a = read_f64(*(*f)[0]), b = read_f64(*(*f)[1]), c = read_f64(*(*f)[2]);
  if (!a || !b || !c) return std::nullopt;
  return make(*a, *b, *c);
}

std::optional<Point> read_point(const json& v) {
  return read_triple_record<Point>(v, {"x", "y", "z"},
                                   [](double x, double y, double z) { return Point{x, y, z}; });
}
std::optional<Vec3> read_vec3(const json& v) {
  return read_triple_record<Vec3>(v, {"u", "v", "w"},
                                  [](double u, double vv, double w) { return Vec3{u, vv, w}; });
}

std::optional<std::vector<Point>> read_points(const json& v, std::optional<std::size_t> exactly) {
  if (!v.is_array()) return std::nullopt;
  if (exactly && v.size() != *exactly) return std::nullopt;
  std::vector<Point> out;
  for (const auto& e : v) {
    auto p = read_point(e);
    if (!p) return std::nullopt;
    out.push_back(*p);
  }
  return out;
}

std::optional<BoundingBox> read_box(const json& v) {
  auto f = record_fields(v, {"o", "u", "v", "w"});
  if (!f) return std::nullopt;
  auto o = read_point(*(*f)[0]);
  auto u = read_vec3(*(*f)[1]), vv = read_vec3(*(*f)[2]), w = read_vec3(*(*f)[3]);
  if (!o || !u || !vv || !w) return std::nullopt;
  return BoundingBox{*o, *u, *vv, *w};
}

std::optional<std::array<std::uint64_t, 3>> read_triangle(const json& v) {
  auto f = record_fields(v, {"vertices"});
  if (!f) return std::nullopt;
  const json& idx = *(*f)[0];
  if (!idx.is_array() || idx.size() != 3) return std::nullopt;
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto u = read_u64(idx[i]);
    if (!u) return std::nullopt;
    out[i] = *u;
  }
  return out;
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

std::optional<std::vector<NodeLinkAbi>> read_node_links(const json& v) {
  if (!v.is_array()) return std::nullopt;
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

// The server's kinds without data and the exported kind each maps to (by name, never by number).
constexpr UnitKind kUnitKinds[] = {
    {"UserNotFound", ErrorKind::UserNotFound},
    {"InvalidLogin", ErrorKind::InvalidLogin},
    {"AccessDenied", ErrorKind::AccessDenied},
    {"GeometryNotFound", ErrorKind::GeometryNotFound},
    {"FeatureClassNotFound", ErrorKind::FeatureClassNotFound},
    {"CommitNotFound", ErrorKind::Internal},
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
    {"AdminNotFound", ErrorKind::Internal},
    {"LockNotFound", ErrorKind::LockNotFound},
    {"ElementNameNotUnique", ErrorKind::ElementNameNotUnique},
    {"FeatureLockedInFeatureClass", ErrorKind::Internal},
    {"AreaLocked", ErrorKind::AreaLocked},
    {"InvalidUuid", ErrorKind::InvalidUuid},
    {"UnknownSrsFormat", ErrorKind::UnknownSrsFormat},
    {"NodeLinkNotFound", ErrorKind::NodeLinkNotFound},
    {"ElementNotFound", ErrorKind::ElementNotFound},
    {"InvalidScaleType", ErrorKind::InvalidScaleType},
    {"NoSelectorGiven", ErrorKind::NoSelectorGiven},
    {"PropertyMismatch", ErrorKind::PropertyMismatch},
    {"ProbablyDbStorageMismatch", ErrorKind::PropertyMismatch},
    {"PropertyTypeMismatched", ErrorKind::PropertyMismatch},
    {"SafeAreaPrimitiveMissing", ErrorKind::SafeAreaPrimitiveMissing},
    {"SafeAreaPrimitiveAdded", ErrorKind::SafeAreaPrimitiveAdded},
    {"InvalidSafeAreaWidth", ErrorKind::Internal},
    {"SafeAreaWidthMissingBox", ErrorKind::Internal},
    {"Internal", ErrorKind::Internal},
    {"NormalizedZeroNormal", ErrorKind::NormalizedZeroNormal},
};

std::optional<ErrorKind> unit_kind(std::string_view name) {
  for (const auto& u : kUnitKinds)
    if (u.name == name) return u.kind;
  return std::nullopt;
}

/// A kind with data: its exported kind and details, or nothing when the data do not read.
std::optional<ServerError> data_kind(const std::string& name, const json& v) {
  auto one_field = [&](const char* field) -> const json* {
    auto f = record_fields(v, {field});
    return f ? (*f)[0] : nullptr;
  };
  ServerError out{name, ErrorKind::Internal, std::nullopt};
  ErrorDetails d;

  if (name == "FeatureReferencedInDiva" || name == "ElementReferencedInDiva" ||
      name == "LinkHasChildLinks") {
    const bool child = name == "LinkHasChildLinks";
    const json* links = one_field(child ? "child_links" : "node_links");
    if (!links) return std::nullopt;
    out.kind = child ? ErrorKind::LinkHasChildLinks
                     : (name == "FeatureReferencedInDiva" ? ErrorKind::FeatureReferencedInDiva
                                                          : ErrorKind::ElementReferencedInDiva);
    // Links that do not convert keep the kind and drop the details.
    if (auto converted = read_node_links(*links)) {
      d.node_links = std::move(*converted);
      out.details = std::move(d);
    }
    return out;
  }
  if (name == "GeometryNotInsideQueryBoundingBox" || name == "GeometryNotContainedInSelectedArea" ||
      name == "EmptyCollection") {
    const json* f = one_field(name == "EmptyCollection" ? "feature_id" : "id");
    if (!f) return std::nullopt;
    auto id = read_i64(*f);
    if (!id) return std::nullopt;
    out.kind = name == "EmptyCollection" ? ErrorKind::EmptyCollection
               : name == "GeometryNotInsideQueryBoundingBox"
                   ? ErrorKind::GeometryNotInsideQueryBoundingBox
                   : ErrorKind::GeometryNotContainedInSelectedArea;
    d.id = *id;
  } else if (name == "SafeAreaPointAdded") {
    const json* f = one_field("point");
    auto p = f ? read_point(*f) : std::nullopt;
    if (!p) return std::nullopt;
    out.kind = ErrorKind::SafeAreaPointAdded;
    d.point = *p;
  } else if (name == "SafeAreaPointMissing") {
    const json* f = one_field("points");
    auto ps = f ? read_points(*f, std::nullopt) : std::nullopt;
    if (!ps) return std::nullopt;
    out.kind = ErrorKind::SafeAreaPointMissing;
    d.points = std::move(*ps);
  } else if (name == "SafeAreaPartMissing") {
    const json* f = one_field("bbox");
    auto b = f ? read_box(*f) : std::nullopt;
    if (!b) return std::nullopt;
    out.kind = ErrorKind::SafeAreaPartMissing;
    d.bounding_box = *b;
  } else if (name == "AreaAlreadyLocked" || name == "GeometryFullyLocked" ||
             name == "CannotLockGeometryFully") {
    const json* f = one_field("feature_name");
    auto t = f ? read_text(*f) : std::nullopt;
    if (!t) return std::nullopt;
    out.kind = name == "AreaAlreadyLocked"     ? ErrorKind::AreaAlreadyLocked
               : name == "GeometryFullyLocked" ? ErrorKind::GeometryFullyLocked
                                               : ErrorKind::CannotLockGeometryFully;
    d.feature_name = std::move(*t);
  } else if (name == "DegeneratedTriangle") {
    auto f = record_fields(v, {"broken", "vertices"});
    if (!f) return std::nullopt;
    auto tri = read_triangle(*(*f)[0]);
    auto ps = read_points(*(*f)[1], 3);
    if (!tri || !ps) return std::nullopt;
    out.kind = ErrorKind::DegeneratedTriangle;
    d.triangle = *tri;
    d.points = std::move(*ps);
  } else {
    return std::nullopt;
  }
  out.details = std::move(d);
  return out;
}

ServerError internal_kind() { return ServerError{"Internal", ErrorKind::Internal, std::nullopt}; }

} // namespace

void debug_write(kyr_helper::DebugWriter& w, const ServerError& e) {
  if (!e.details) {
    w.raw(e.name);
    return;
  }
  w.tuple(e.name).value(*e.details).finish();
}

ServerError server_error_from_details(std::string_view details) {
  if (details.empty() || !nesting_within_limit(details)) return internal_kind();
  // A key given twice in one object fails the reading (the parser itself would keep the last).
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
    case json::parse_event_t::object_start: keys.emplace_back(); break;
    case json::parse_event_t::key:
      if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
      break;
    case json::parse_event_t::object_end:
      if (!keys.empty()) keys.pop_back();
      break;
    default: break;
    }
    return true;
  };
  json j = json::parse(details, track, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate) return internal_kind();

  if (j.is_string()) {
    auto name = j.get<std::string>();
    if (auto k = unit_kind(name)) return ServerError{std::move(name), *k, std::nullopt};
    return internal_kind(); // unknown, or a kind with data written bare
  }
  if (j.is_object() && j.size() == 1) {
    const std::string name = j.begin().key();
    const json& value = j.begin().value();
    if (auto k = unit_kind(name)) {
      if (!value.is_null()) return internal_kind();
      return ServerError{name, *k, std::nullopt};
    }
    if (auto d = data_kind(name, value)) return std::move(*d);
  }
  return internal_kind();
}

} // namespace kyr3_api
