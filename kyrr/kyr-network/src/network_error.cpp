/*
 * Turns the JSON text in a failed call's status details into a typed `NetworkError`. The text is
 * first parsed into a tree of `Node` values by `DomBuilder`; `read_error` then picks the variant
 * by name and reads its fields with small typed readers, each of which returns nullopt on a
 * mismatch. One table of names serves both directions: printing a variant and finding it.
 * `network_error_from_json` reports bad input as a failure, while `network_error_from_status`
 * replaces it with `Internal`.
 */
#include "kyr_network/network_error.hpp"

#include <limits>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace kyr_network {

namespace network_error {
// The kept text is already JSON, so it is written raw, without quotes or a second round of
// escaping.
void debug_write(kyr_helper::DebugWriter& w, const JsonValue& v) { w.raw(v.text); }
} // namespace network_error

// The position in this table must equal the position of the alternative in
// `NetworkError::Variant`: `variant_name` indexes it by tag, and `unit_variant` uses an index
// found here to choose the type. A name added in the middle shifts all later ones. A list that is
// too short still compiles and leaves empty names at the end.
const std::array<std::string_view, kNetworkErrorVariants> kNetworkErrorNames = {
    "UserNotFound",
    "InvalidLogin",
    "AccessDenied",
    "GeometryNotFound",
    "FeatureClassNotFound",
    "CommitNotFound",
    "FeatureAttributeAliasNotFound",
    "FeaturePropertyAliasNotFound",
    "SrsNotFound",
    "CoordinatesystemNotFound",
    "LevelOfDetailNotFound",
    "PropertyNotFound",
    "AttributeNotFound",
    "GroupNotFound",
    "DynamicColorscaleNotFound",
    "ColormapNotFound",
    "ColumnNotFound",
    "ColorSchemeNotFound",
    "ElementPropertyNotFound",
    "AdminNotFound",
    "LockNotFound",
    "ElementNameNotUnique",
    "FeatureLockedInFeatureClass",
    "AreaLocked",
    "InvalidUuid",
    "UnknownSrsFormat",
    "NodeLinkNotFound",
    "ElementNotFound",
    "InvalidScaleType",
    "NoSelectorGiven",
    "PropertyMismatch",
    "ProbablyDbStorageMismatch",
    "PropertyTypeMismatched",
    "FeatureReferencedInDiva",
    "ElementReferencedInDiva",
    "LinkHasChildLinks",
    "GeometryNotInsideQueryBoundingBox",
    "GeometryNotContainedInSelectedArea",
    "SafeAreaPointAdded",
    "SafeAreaPointMissing",
    "SafeAreaPrimitiveMissing",
    "SafeAreaPrimitiveAdded",
    "SafeAreaPartMissing",
    "AreaAlreadyLocked",
    "GeometryFullyLocked",
    "CannotLockGeometryFully",
    "InvalidSafeAreaWidth",
    "SafeAreaWidthMissingBox",
    "Internal",
    "NormalizedZeroNormal",
    "DegeneratedTriangle",
    "EmptyCollection"};

// The view points to a string literal, so it stays valid after the error is gone.
std::string_view variant_name(const NetworkError& e) { return kNetworkErrorNames[e.tag()]; }

void debug_write(kyr_helper::DebugWriter& w, const NetworkError& e) {
  std::visit([&w](const auto& v) { debug_write(w, v); }, e.value);
}

std::string error_message(const NetworkError& e) { return kyr_helper::debug_text(e); }

namespace {

namespace ne = network_error;
using Json = nlohmann::json;

// A parsed JSON value that keeps what the reading rules need: the kind of number as written,
// the exact text of decimal numbers, and every object member in order, duplicates included.
struct Member;
// `kind` tells which of the other fields holds the value; the rest keep their defaults. The parser
// reports non-negative integers as UInt and negative ones as Int, so 5 lands in `u` and -5 in `i`.
// Integers that do not fit 64 bits arrive as Float with their digits in `text`.
struct Node {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object } kind = Kind::Null;
  bool boolean = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string text; // string value, or the lexeme of a decimal number
  std::vector<Node> items;
  std::vector<Member> members; // not pairs: a pair needs Node complete where Node is declared
};
struct Member {
  std::string first;
  Node second;
};

// Arrays and objects may nest at most this deep in the whole text.
constexpr std::size_t kMaxDepth = 127;

// Receives the parser's events and builds the tree bottom up. A container stays on `stack_` while
// it is open and is handed to its parent when it closes; a scalar goes straight to `add`.
// Returning false from a handler stops the parse, and `sax_parse` then returns false too.
class DomBuilder {
public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return add(Node{}); }
  bool boolean(bool b) {
    Node n;
    n.kind = Node::Kind::Bool;
    n.boolean = b;
    return add(std::move(n));
  }
  bool number_integer(number_integer_t v) {
    Node n;
    n.kind = Node::Kind::Int;
    n.i = v;
    return add(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) {
    Node n;
    n.kind = Node::Kind::UInt;
    n.u = v;
    return add(std::move(n));
  }
  // The lexeme is kept beside the double because converting back could change the text: 1.50 would
  // come out as 1.5.
  bool number_float(number_float_t v, const string_t& lexeme) {
    Node n;
    n.kind = Node::Kind::Float;
    n.f = v;
    n.text = lexeme;
    return add(std::move(n));
  }
  bool string(string_t& s) {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(s);
    return add(std::move(n));
  }
  // JSON text has no binary values, so this handler exists just to complete the parser's
  // interface.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Node::Kind::Object); }
  // A key waits here until its value is complete. For {"a":{"b":1}} the list grows to a, b; the
  // number takes b, and closing the inner object then takes a. This is why the last key always
  // belongs to the innermost waiting object.
  bool key(string_t& k) {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Node::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // Filled when the outermost value is complete, which for a container is at its closing bracket.
  // It stays empty if the parse stops before that.
  std::optional<Node> root;

private:
  // With 126 containers open one more is accepted, making 127; the next one stops the parse. The
  // limit also bounds the recursion of `write_json` over the finished tree.
  bool open(Node::Kind kind) {
    if (stack_.size() + 1 > kMaxDepth) return false;
    Node n;
    n.kind = kind;
    stack_.push_back(std::move(n));
    return true;
  }
  bool close() {
    if (stack_.empty()) return false;
    // The node must leave the stack before `add` runs, because `add` attaches to whatever is on
    // top, which by then has to be the parent.
    Node n = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(n));
  }
  // Places a finished value: as the root when nothing is open, as the next item of an open array,
  // or as a member of an open object under its waiting key.
  bool add(Node n) {
    if (stack_.empty()) {
      root = std::move(n);
      return true;
    }
    Node& top = stack_.back();
    if (top.kind == Node::Kind::Array) {
      top.items.push_back(std::move(n));
      return true;
    }
    if (keys_.empty()) return false;
    top.members.push_back(Member{std::move(keys_.back()), std::move(n)});
    keys_.pop_back();
    return true;
  }

  std::vector<Node> stack_;
  std::vector<std::string> keys_;
};

// Writes compact JSON from the tree, keeping member order and duplicates: {"b": 1.50, "a": [ ]}
// becomes {"b":1.50,"a":[]}. Strings and keys pass through the library's `dump` so that quotes and
// control characters are escaped again.
void write_json(std::string& out, const Node& n) {
  switch (n.kind) {
  case Node::Kind::Null: out += "null"; break;
  case Node::Kind::Bool: out += n.boolean ? "true" : "false"; break;
  case Node::Kind::Int: out += std::to_string(n.i); break;
  case Node::Kind::UInt: out += std::to_string(n.u); break;
  case Node::Kind::Float: out += n.text; break;
  case Node::Kind::String: out += Json(n.text).dump(); break;
  case Node::Kind::Array:
    out += '[';
    for (std::size_t k = 0; k < n.items.size(); ++k) {
      if (k) out += ',';
      write_json(out, n.items[k]);
    }
    out += ']';
    break;
  case Node::Kind::Object:
    out += '{';
    for (std::size_t k = 0; k < n.members.size(); ++k) {
      if (k) out += ',';
      out += Json(n.members[k].first).dump();
      out += ':';
      write_json(out, n.members[k].second);
    }
    out += '}';
    break;
  }
}

// ---- Typed reading; nullopt is a failure ------------------------------------------------

// The field values of a record, by the declared field order: from an object (any key order,
// unknown keys skipped, a field twice or a missing field fails) or from an array of exactly
// the fields.
template <std::size_t N>
std::optional<std::array<const Node*, N>>
record_fields(const Node& n, const std::array<std::string_view, N>& names) {
  // The result points into `n`, so the tree must outlive it. A null slot means the field has not
  // been seen yet; a field given as JSON null still has a node and counts as present.
  std::array<const Node*, N> out{};
  if (n.kind == Node::Kind::Array) {
    if (n.items.size() != N) return std::nullopt;
    for (std::size_t k = 0; k < N; ++k)
      out[k] = &n.items[k];
    return out;
  }
  if (n.kind != Node::Kind::Object) return std::nullopt;
  // Every member is compared with every name. For the names x, y, z the object
  // {"z":3,"q":0,"x":1,"y":2} gives the nodes of 1, 2, 3 in that order, and q matches nothing.
  for (const auto& [key, value] : n.members) {
    for (std::size_t k = 0; k < N; ++k) {
      if (key != names[k]) continue;
      if (out[k]) return std::nullopt; // given twice
      out[k] = &value;
    }
  }
  for (const Node* p : out) {
    if (!p) return std::nullopt;
  }
  return out;
}

// Since non-negative numbers arrive as UInt, both kinds must be accepted; a UInt above the signed
// maximum fails instead of wrapping. A number written as a decimal, such as 5.0, is refused.
std::optional<std::int64_t> read_i64(const Node& n) {
  if (n.kind == Node::Kind::Int) return n.i;
  if (n.kind == Node::Kind::UInt &&
      n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n.u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> read_u64(const Node& n) {
  if (n.kind == Node::Kind::UInt) return n.u;
  if (n.kind == Node::Kind::Int && n.i >= 0) return static_cast<std::uint64_t>(n.i);
  return std::nullopt;
}

// Whole numbers are accepted for coordinates too, so 3 and 3.0 read alike. Integers beyond 2^53
// may be rounded.
std::optional<double> read_f64(const Node& n) {
  switch (n.kind) {
  case Node::Kind::Int: return static_cast<double>(n.i);
  case Node::Kind::UInt: return static_cast<double>(n.u);
  case Node::Kind::Float: return n.f;
  default: return std::nullopt;
  }
}

std::optional<std::string> read_string(const Node& n) {
  if (n.kind != Node::Kind::String) return std::nullopt;
  return n.text;
}

std::optional<ne::Point> read_point(const Node& n) {
  static constexpr std::array<std::string_view, 3> kNames{"x", "y", "z"};
  auto f = record_fields(n, kNames);
  if (!f) return std::nullopt;
  // The three dereferences unwrap the optional, index its array and follow the node pointer.
  // `record_fields` has already made sure that none of the pointers is null.
  auto x = read_f64(*(*f)[0]), y = read_f64(*(*f)[1]), z = read_f64(*(*f)[2]);
  if (!x || !y || !z) return std::nullopt;
  return ne::Point{*x, *y, *z};
}

// The components of a vector are keyed u, v, w, not x, y, z as in `read_point`, so the two readers
// cannot stand in for each other on objects.
std::optional<kyr_geometry::Vec3> read_vec3(const Node& n) {
  static constexpr std::array<std::string_view, 3> kNames{"u", "v", "w"};
  auto f = record_fields(n, kNames);
  if (!f) return std::nullopt;
  auto u = read_f64(*(*f)[0]), v = read_f64(*(*f)[1]), w = read_f64(*(*f)[2]);
  if (!u || !v || !w) return std::nullopt;
  return kyr_geometry::Vec3{*u, *v, *w};
}

// The field names u, v and w name whole vectors here, each of which has its own u, v and w
// components one level down.
std::optional<ne::BoundingBox> read_box(const Node& n) {
  static constexpr std::array<std::string_view, 4> kNames{"o", "u", "v", "w"};
  auto f = record_fields(n, kNames);
  if (!f) return std::nullopt;
  auto o = read_point(*(*f)[0]);
  auto u = read_vec3(*(*f)[1]), v = read_vec3(*(*f)[2]), w = read_vec3(*(*f)[3]);
  if (!o || !u || !v || !w) return std::nullopt;
  return ne::BoundingBox{*o, *u, *v, *w};
}

// An empty array gives an empty list. One unreadable point fails the whole list, so a caller does
// not get a partial one.
std::optional<std::vector<ne::Point>> read_points(const Node& n) {
  if (n.kind != Node::Kind::Array) return std::nullopt;
  std::vector<ne::Point> out;
  for (const Node& item : n.items) {
    auto p = read_point(item);
    if (!p) return std::nullopt;
    out.push_back(*p);
  }
  return out;
}

// Accepts {"vertices":[1,2,3]} or the array form of the record, [[1,2,3]]. A flat [1,2,3] fails,
// because it is read as a record of three fields where one is expected.
std::optional<ne::Triangle> read_triangle(const Node& n) {
  static constexpr std::array<std::string_view, 1> kNames{"vertices"};
  auto f = record_fields(n, kNames);
  if (!f) return std::nullopt;
  const Node& list = *(*f)[0];
  if (list.kind != Node::Kind::Array || list.items.size() != 3) return std::nullopt;
  ne::Triangle t;
  for (std::size_t k = 0; k < 3; ++k) {
    auto v = read_u64(list.items[k]);
    if (!v) return std::nullopt;
    t.vertices[k] = *v;
  }
  return t;
}

// Keeps a value whose structure is not interpreted, as text rebuilt from the tree.
ne::JsonValue keep(const Node& n) {
  ne::JsonValue v;
  write_json(v.text, n);
  return v;
}

// A record with one field read by `read`, turned into the variant by `make`.
template <typename Read, typename Make>
std::optional<NetworkError> one_field(const Node& n, std::string_view name, Read read, Make make) {
  const std::array<std::string_view, 1> names{name};
  auto f = record_fields(n, names);
  if (!f) return std::nullopt;
  auto v = read(*(*f)[0]);
  if (!v) return std::nullopt;
  return make(std::move(*v));
}

// Chooses the field name and reader for each variant that carries data. A new variant of this kind
// needs a branch here as well as its entry in the name table, otherwise it ends at the final
// nullopt.
std::optional<NetworkError> read_data_variant(std::string_view name, const Node& n) {
  // `keep` cannot fail, but `one_field` tests its reader's result, so the value is wrapped in an
  // optional.
  auto json = [](const Node& v) { return std::optional<ne::JsonValue>(keep(v)); };
  if (name == "FeatureReferencedInDiva")
    return one_field(n, "node_links", json, [](auto v) {
      return NetworkError(ne::FeatureReferencedInDiva{std::move(v)});
    });
  if (name == "ElementReferencedInDiva")
    return one_field(n, "node_links", json, [](auto v) {
      return NetworkError(ne::ElementReferencedInDiva{std::move(v)});
    });
  if (name == "LinkHasChildLinks")
    return one_field(n, "child_links", json,
                     [](auto v) { return NetworkError(ne::LinkHasChildLinks{std::move(v)}); });
  if (name == "GeometryNotInsideQueryBoundingBox")
    return one_field(n, "id", read_i64,
                     [](auto v) { return NetworkError(ne::GeometryNotInsideQueryBoundingBox{v}); });
  if (name == "GeometryNotContainedInSelectedArea")
    return one_field(n, "id", read_i64, [](auto v) {
      return NetworkError(ne::GeometryNotContainedInSelectedArea{v});
    });
  if (name == "SafeAreaPointAdded")
    return one_field(n, "point", read_point,
                     [](auto v) { return NetworkError(ne::SafeAreaPointAdded{v}); });
  if (name == "SafeAreaPointMissing")
    return one_field(n, "points", read_points,
                     [](auto v) { return NetworkError(ne::SafeAreaPointMissing{std::move(v)}); });
  if (name == "SafeAreaPartMissing")
    return one_field(n, "bbox", read_box,
                     [](auto v) { return NetworkError(ne::SafeAreaPartMissing{v}); });
  if (name == "AreaAlreadyLocked")
    return one_field(n, "feature_name", read_string,
                     [](auto v) { return NetworkError(ne::AreaAlreadyLocked{std::move(v)}); });
  if (name == "GeometryFullyLocked")
    return one_field(n, "feature_name", read_string,
                     [](auto v) { return NetworkError(ne::GeometryFullyLocked{std::move(v)}); });
  if (name == "CannotLockGeometryFully")
    return one_field(n, "feature_name", read_string, [](auto v) {
      return NetworkError(ne::CannotLockGeometryFully{std::move(v)});
    });
  if (name == "EmptyCollection")
    return one_field(n, "feature_id", read_i64,
                     [](auto v) { return NetworkError(ne::EmptyCollection{v}); });
  // Two fields do not fit `one_field`, so this record is read by hand. The point list may have any
  // length for `read_points`; exactly three are required here before they are indexed.
  if (name == "DegeneratedTriangle") {
    static constexpr std::array<std::string_view, 2> kNames{"broken", "vertices"};
    auto f = record_fields(n, kNames);
    if (!f) return std::nullopt;
    auto broken = read_triangle(*(*f)[0]);
    auto points = read_points(*(*f)[1]);
    if (!broken || !points || points->size() != 3) return std::nullopt;
    return NetworkError(
        ne::DegeneratedTriangle{*broken, {(*points)[0], (*points)[1], (*points)[2]}});
  }
  return std::nullopt;
}

// The variant without data of that name, default-built.
template <std::size_t I = 0>
std::optional<NetworkError> unit_variant(std::size_t index) {
  // Turns a runtime index into a type by stepping through the alternatives at compile time. An
  // alternative with no members is built and returned; one with data gives nullopt, which
  // `read_error` uses to tell the two sorts apart.
  if constexpr (I < kNetworkErrorVariants) {
    using Alt = std::variant_alternative_t<I, NetworkError::Variant>;
    if (index == I) {
      if constexpr (std::is_empty_v<Alt>)
        return NetworkError(Alt{});
      else
        return std::nullopt;
    }
    return unit_variant<I + 1>(index);
  } else {
    return std::nullopt;
  }
}

// The comparison is exact, including upper and lower case.
std::optional<std::size_t> variant_index(std::string_view name) {
  for (std::size_t k = 0; k < kNetworkErrorNames.size(); ++k) {
    if (kNetworkErrorNames[k] == name) return k;
  }
  return std::nullopt;
}

// An error is written either as a bare name, "UserNotFound", or as an object with one member,
// {"EmptyCollection":{"feature_id":7}}. Since duplicates are kept as members, the same name given
// twice also fails the size test.
std::optional<NetworkError> read_error(const Node& root) {
  if (root.kind == Node::Kind::String) {
    auto index = variant_index(root.text);
    if (!index) return std::nullopt;
    return unit_variant(*index); // a data variant as a bare string fails
  }
  if (root.kind != Node::Kind::Object || root.members.size() != 1) return std::nullopt;
  const auto& [name, value] = root.members.front();
  auto index = variant_index(name);
  if (!index) return std::nullopt;
  // A variant without data may also take the object form, but then its value must be null. An
  // empty result here means the variant has data, so the value goes on to `read_data_variant`.
  if (auto unit = unit_variant(*index)) {
    if (value.kind != Node::Kind::Null) return std::nullopt;
    return unit;
  }
  return read_data_variant(name, value);
}

} // namespace

// Strict parsing refuses text after the JSON value. The two messages separate text that is not
// acceptable JSON from JSON that does not describe a known error with the right fields.
kyr_helper::Result<NetworkError> network_error_from_json(std::string_view text) {
  DomBuilder builder;
  const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                      Json::input_format_t::json, /*strict=*/true);
  if (!parsed || !builder.root) return kyr_helper::fail_message("Malformed server error details");
  auto error = read_error(*builder.root);
  if (!error) return kyr_helper::fail_message("Server error details name no known error");
  return std::move(*error);
}

// The caller already holds a failed status, so this function must give an error in every case.
// Missing details and details that cannot be read both become `Internal`, and the reason for the
// read failure is dropped.
NetworkError network_error_from_status(const GrpcStatus& status) {
  if (status.details.empty()) return ne::Internal{};
  auto error = network_error_from_json(status.details);
  if (!error) return ne::Internal{};
  return std::move(*error);
}

} // namespace kyr_network
