// Value texts, the small decoders (content types, relationship Ids, indexable elements) and the
// conversions called while a document is read (value arrays, points).

#include <cmath>
#include <limits>

#include "frame.hpp"
#include "../number_text.hpp"

namespace kyr_parsers::resqml {

namespace detail {

std::unexpected<DocumentReadError> unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string out = fmt::format("unknown variant `{}`, expected ", name);
  if (names.size() == 1) {
    out += fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    out += fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return doc_error(std::move(out));
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  return kyr_parsers::detail::whole_unsigned(text, max);
}

// The sign is taken off first and the rest read as a magnitude, whose bound is 2^63 for a negative
// number and 2^63 - 1 otherwise; this lets -9223372036854775808 through and refuses
// 9223372036854775808.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto magnitude = kyr_parsers::detail::whole_unsigned(
      text, negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  // A lone sign leaves nothing to read, and a second plus sign, as in ++5, is refused here
  // whatever whole_unsigned makes of it.
  if (!magnitude || text.empty() || text.front() == '+') return std::nullopt;
  // The negation is done unsigned, where it wraps instead of overflowing: 2^63 negated is again
  // 2^63, which converts to the smallest int64.
  if (negative) return static_cast<std::int64_t>(0 - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<double> parse_f64(std::string_view text) {
  // Digits, point and exponent only, or the words inf, infinity and nan (no hexadecimal form).
  for (char c : text)
    if (c == 'x' || c == 'X' || c == 'p' || c == 'P') return std::nullopt;
  return kyr_parsers::detail::whole_f64(text);
}

std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  return std::nullopt;
}

// Call it once the element's Start event has been taken; that is the 1 that depth begins with. A
// child takes depth to 2 and its End back to 1, and the element's own End, which is consumed too,
// ends the loop. A document that stops early leaves through the failure of next.
Status skip_element(EventReader& rd) {
  std::size_t depth = 1;
  while (depth != 0) {
    KYR_TRY(auto ev, rd.next());
    if (ev.kind == Event::Kind::Start) ++depth;
    else if (ev.kind == Event::Kind::End) --depth;
  }
  return {};
}

Status set_aside_overflow() {
  return doc_error(fmt::format("ill-formed document: more than {} events stand between the items of a list", kMaxSetAside));
}

// Like skip_element, but the events are kept, the element's own End included and its Start,
// already taken by the caller, left out. They are appended, so the limit counts what earlier calls
// put into the same vector.
Status set_aside_element(EventReader& rd, std::vector<Event>& out) {
  std::size_t depth = 1;
  while (depth != 0) {
    if (out.size() > kMaxSetAside) return set_aside_overflow();
    KYR_TRY(auto ev, rd.next());
    if (ev.kind == Event::Kind::Start) ++depth;
    else if (ev.kind == Event::Kind::End) --depth;
    out.push_back(std::move(ev));
  }
  return {};
}

// Joins the text up to the End event of an element whose Start the caller has taken, and consumes
// that End. An empty element gives an empty string; a child element is an error, as a plain value
// can have none.
DocumentResult<std::string> element_text(EventReader& rd) {
  std::string out;
  for (;;) {
    KYR_TRY(auto ev, rd.next());
    switch (ev.kind) {
    case Event::Kind::Text:
      out += ev.text();
      break;
    case Event::Kind::End:
      return out;
    case Event::Kind::Start: {
      std::string name;
      for (char c : ev.name) {
        if (c == '"') name.push_back('\\');
        name.push_back(c);
      }
      return doc_error(fmt::format("unexpected `Event::Start(\"{}\")`", name));
    }
    }
  }
}

} // namespace detail

// ---- content types ---------------------------------------------------------------------------------

namespace {

// An unsigned 8-bit decimal, with the integer parser's texts, checked digit by digit.
std::expected<std::uint8_t, std::string> parse_u8(std::string_view s) {
  if (s.empty()) return std::unexpected("cannot parse integer from empty string");
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty()) return std::unexpected("invalid digit found in string");
  }
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit keeps v at 2559 or below, so it cannot overflow however long the
    // text is. It also settles which fault is told: 999x is too large, since the third digit
    // passes the bound before the x is seen.
    if (v > 255) return std::unexpected("number too large to fit in target type");
  }
  return static_cast<std::uint8_t>(v);
}

// Drops a label of `n` bytes; none when the segment is shorter or the cut falls inside a
// multi-byte character.
std::optional<std::string_view> after_label(std::string_view segment, std::size_t n) {
  // The label is cut by its length and not compared. A byte of the form 10xxxxxx continues a UTF-8
  // character, so a cut in front of one would split that character.
  if (segment.size() < n) return std::nullopt;
  if (n < segment.size() && (static_cast<unsigned char>(segment[n]) & 0xC0) == 0x80) return std::nullopt;
  return segment.substr(n);
}

} // namespace

// A first segment other than the RESQML type gives an empty ContentType and no error. For
// application/x-resqml+xml;version=2.0;type=obj_Grid the cuts of 8 and 5 bytes leave 2.0 and
// obj_Grid, hence major 2, minor 0 and that object type; segments after the third are ignored.
std::expected<ContentType, std::string> parse_resqml_content_type(std::string_view text) {
  std::vector<std::string_view> segments;
  for (std::size_t at = 0;;) {
    const std::size_t semi = text.find(';', at);
    segments.push_back(text.substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
    if (semi == std::string_view::npos) break;
    at = semi + 1;
  }
  if (segments[0] != "application/x-resqml+xml") return ContentType{};
  if (segments.size() < 2) return std::unexpected("Unknown mime format");
  if (segments.size() < 3) return std::unexpected("Unknown mime format");
  const auto version = after_label(segments[1], 8);
  const auto type = after_label(segments[2], 5);
  if (!version || !type) return std::unexpected("Unknown mime format");
  const std::size_t dot = version->find('.');
  // Without a dot the whole text is taken as the major number. It is parsed before the missing dot
  // is reported, so abc fails as an invalid digit and 2 as an unknown format.
  const std::string_view major_text = version->substr(0, dot);
  auto major = parse_u8(major_text);
  if (!major) return std::unexpected(major.error());
  if (dot == std::string_view::npos) return std::unexpected("Unknown mime format");
  std::string_view minor_text = version->substr(dot + 1);
  minor_text = minor_text.substr(0, minor_text.find('.'));
  auto minor = parse_u8(minor_text);
  if (!minor) return std::unexpected(minor.error());
  ContentType c;
  c._resqml_major_version = *major;
  c._resqml_minor_version = *minor;
  c.object_type = std::string(*type);
  return c;
}

void debug_write(kyr_helper::DebugWriter& w, const ContentType& c) {
  w.record("ContentType")
      .field("_resqml_major_version", c._resqml_major_version)
      .field("_resqml_minor_version", c._resqml_minor_version)
      .field("object_type", c.object_type)
      .finish();
}

void debug_write(kyr_helper::DebugWriter& w, const Override& o) {
  w.record("Override").field("part_name", o.part_name).field("content_type", o.content_type).finish();
}

// ---- relationship Ids ------------------------------------------------------------------------------

std::expected<RelationshipId, std::string> parse_relationship_id(std::string_view text) {
  if (text == "Hdf5File") return relationship_id::Hdf5File{};
  const bool prefixed = !text.empty() && text.front() == '_';
  const std::string_view rest = prefixed ? text.substr(1) : text;
  if (rest.size() < 36)
    return std::unexpected(fmt::format("relationship Id `{}` is too short to hold a UUID", text));
  // The cut after 36 bytes must fall between characters; a continuation byte at index 36 means it
  // does not. Other text behind the UUID is ignored.
  if (rest.size() > 36 && (static_cast<unsigned char>(rest[36]) & 0xC0) == 0x80)
    return std::unexpected(fmt::format("relationship Id `{}` has no UUID in its first 36 characters", text));
  auto u = parse_hyphenated_uuid(rest.substr(0, 36));
  if (!u) return std::unexpected(u.error());
  if (prefixed) return relationship_id::PrefixedUuid{*u};
  return relationship_id::PlainUuid{*u};
}

std::optional<Uuid> relationship_target_uuid(const RelationshipId& id) {
  if (const auto* p = std::get_if<relationship_id::PrefixedUuid>(&id)) return p->uuid;
  if (const auto* p = std::get_if<relationship_id::PlainUuid>(&id)) return p->uuid;
  return std::nullopt;
}

std::optional<Uuid> relationship_target_uuid(const Relationship& r) {
  if (r.target_part) return r.target_part;
  return relationship_target_uuid(r.id);
}

// Turns a relationship target into the path of a part, without a leading slash. With source
// a/b.xml the target ../c/d.xml#x loses its fragment, starts from folder a, climbs out of it and
// gives c/d.xml. A colon in a target without a slash, as in mailto:x, also marks a scheme, because
// npos is larger than the colon's position.
std::optional<std::string> resolve_part_target(std::string_view source, std::string_view target) {
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (target.empty()) return std::nullopt; // the source itself
  // A scheme ("file:", "http:") before any "/": not a part of the package.
  if (const auto colon = target.find(':'); colon != std::string_view::npos && colon < target.find('/'))
    return std::nullopt;
  // The URI reference rules: a relative target continues the source's folder; "." is dropped,
  // ".." climbs one folder (never above the root).
  std::vector<std::string_view> segments;
  // Both the source's folder and the target go through this loop, in that order, so that a .. in
  // the target can remove a folder of the source. Empty segments are dropped, which takes care of
  // doubled slashes and of the slash at the start.
  const auto push_path = [&](std::string_view path) {
    while (!path.empty()) {
      const auto slash = path.find('/');
      const std::string_view seg = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
      if (seg == "..") {
        if (!segments.empty()) segments.pop_back();
      } else if (!seg.empty() && seg != ".") {
        segments.push_back(seg);
      }
    }
  };
  if (!target.starts_with('/'))
    if (const auto slash = source.rfind('/'); slash != std::string_view::npos) push_path(source.substr(0, slash));
  push_path(target);
  if (segments.empty()) return std::nullopt;
  std::string member;
  for (const auto seg : segments) {
    if (!member.empty()) member += '/';
    member += seg;
  }
  return member;
}

// ---- indexable elements ----------------------------------------------------------------------------

IndexableElement indexable_element_from_text(std::string_view text) {
  using K = IndexableElement::Kind;
  if (text == "pillars") return {K::Pillars, {}};
  if (text == "interval edges") return {K::IntervalEdge, {}};
  if (text == "cells") return {K::Cells, {}};
  if (text == "triangles") return {K::Triangles, {}};
  if (text == "nodes") return {K::Nodes, {}};
  return {K::Other, std::string(text)};
}

void debug_write(kyr_helper::DebugWriter& w, const IndexableElement& e) {
  using K = IndexableElement::Kind;
  switch (e.kind) {
  case K::Pillars: w.raw("Pillars"); break;
  case K::IntervalEdge: w.raw("IntervalEdge"); break;
  case K::Cells: w.raw("Cells"); break;
  case K::Triangles: w.raw("Triangles"); break;
  case K::Nodes: w.raw("Nodes"); break;
  case K::Other: w.tuple("Other").value(e.other).finish(); break;
  }
}

// ---- parametric line kinds ------------------------------------------------------------------------

std::string_view line_kind_name(LineKind kind) {
  switch (kind) {
  case LineKind::NoLine: return "NoLine";
  case LineKind::Vertical: return "Vertical";
  case LineKind::LinearSpline: return "LinearSpline";
  case LineKind::NaturalCubicSpline: return "NaturalCubicSpline";
  case LineKind::TangentialCubicSpline: return "TangentialCubicSpline";
  case LineKind::ZLinearCubicSpline: return "ZLinearCubicSpline";
  case LineKind::MinimumCurvatureSpline: return "MinimumCurvatureSpline";
  }
  kyr_helper::panic("line kind out of range");
}

void debug_write(kyr_helper::DebugWriter& w, LineKind kind) { w.raw(line_kind_name(kind)); }

// ---- conversions -----------------------------------------------------------------------------------

template <typename T>
std::expected<Dataset<T>, std::string> dataset_from_helper(DatasetHelper<T> h) {
  // The fields that are set choose the source, in a fixed order: inline values, then an HDF5 path,
  // then a constant with its count. A path without its proxy is an error at once, even if a
  // constant is given as well.
  Dataset<T> d;
  d.null_value = h.null_value;
  d.tpe = std::move(h.type);
  if (h.values) {
    d.source = std::move(*h.values);
  } else if (h.path_in_hdf_file) {
    if (!h.hdf_proxy) return std::unexpected("Unknown dataset structure");
    d.source = Hdf5Dataset{std::move(*h.path_in_hdf_file), std::move(*h.hdf_proxy)};
  } else if (h.value && h.count) {
    d.source = ConstantArray<T>{*h.value, *h.count};
  } else {
    return std::unexpected("Unknown dataset structure");
  }
  return d;
}
// The template's body stands in this source file, so other files can link to it for the element
// types instantiated here; a further type needs a line of its own.
template std::expected<Dataset<std::int64_t>, std::string> dataset_from_helper(DatasetHelper<std::int64_t>);
template std::expected<Dataset<double>, std::string> dataset_from_helper(DatasetHelper<double>);

// Booleans have two more sources, a list of indices and a match on a discrete property, and Value
// arrives as text whose meaning depends on the source. Both are tested before the constant because
// they can carry Value and Count too, which would otherwise be taken for one.
template <>
std::expected<Dataset<bool>, std::string> dataset_from_helper<bool>(DatasetHelper<bool> h) {
  Dataset<bool> d;
  d.null_value = h.null_value;
  d.tpe = std::move(h.type);
  const auto missing = [](std::string_view field) { return std::unexpected(fmt::format("missing field `{}`", field)); };
  if (h.values) {
    d.source = std::move(*h.values);
  } else if (h.path_in_hdf_file) {
    if (!h.hdf_proxy) return std::unexpected("Unknown dataset structure");
    d.source = Hdf5Dataset{std::move(*h.path_in_hdf_file), std::move(*h.hdf_proxy)};
  } else if (h.indices) {
    if (!h.count) return missing("Count");
    // resqpy wrote `Value` in place of `IndexIsTrue`: the value of the elements it does not list.
    std::optional<bool> listed = h.index_is_true;
    // IndexIsTrue wins if both are there. Value tells about the unlisted elements, so it is turned
    // round: Value false makes the listed ones true.
    if (!listed && h.value) {
      const auto others = detail::parse_bool(*h.value);
      if (!others) return std::unexpected(detail::invalid_type_text(*h.value, "a boolean"));
      listed = !*others;
    }
    if (!listed) return missing("IndexIsTrue");
    d.source = BooleanFromIndices{*h.count, std::move(*h.indices), *listed};
  } else if (h.property) {
    if (!h.value) return missing("Value");
    const auto match = detail::parse_i64(*h.value);
    if (!match) return std::unexpected(detail::invalid_type_text(*h.value, "i64"));
    d.source = BooleanFromDiscreteProperty{std::move(*h.property), *match};
  } else if (h.value && h.count) {
    const auto flag = detail::parse_bool(*h.value);
    if (!flag) return std::unexpected(detail::invalid_type_text(*h.value, "a boolean"));
    d.source = ConstantArray<bool>{*flag, *h.count};
  } else {
    return std::unexpected("Unknown dataset structure");
  }
  return d;
}

// The first complete set of fields decides: lattice, coordinates, parameters with their lines, and
// last z values over a supporting geometry. Fields of a later choice are ignored once an earlier
// one fits, so the order of the tests is part of the result.
std::expected<PointDataset, std::string> point_dataset_from_proxy(PointDatasetProxy p) {
  if (p.origin && p.offset) return point_dataset::LatticeArray{*p.origin, std::move(*p.offset)};
  if (p.coordinates) return point_dataset::Hdf5Array{std::move(*p.coordinates)};
  if (p.parameters) {
    if (!p.parametric_lines)
      return std::unexpected("Expect parametric_lines to be set when parameters are provided for a point geometry");
    return point_dataset::ParametricArray{std::move(*p.parameters), std::move(*p.parametric_lines)};
  }
  if (!p.supporting_geometry)
    return std::unexpected("Expect supporting_geometry to be set if no coordinates are provided for a point geometry");
  SupportingGeometry& g = *p.supporting_geometry;
  PointSupport support;
  // The support is either a lattice of its own or a walk over the nodes of another representation.
  // The negated tests make the two exclude each other: a geometry with fields of both, or with
  // half of a lattice, ends in the error below.
  if (g.origin && g.offset && !g.node_indices_on_supporting_representation) {
    support = point_support::Lattice{*g.origin, std::move(*g.offset)};
  } else if (!g.origin && !g.offset && g.node_indices_on_supporting_representation) {
    if (!g.supporting_representation) return std::unexpected("Expect `SupportingRepresentation` field to exist");
    const auto& items = g.node_indices_on_supporting_representation->items;
    std::optional<std::uint64_t> start;
    std::vector<IntegerOffset> steps;
    for (const auto& item : items) {
      if (const auto* s = std::get_if<StartValue>(&item)) {
        // The first start value is kept and later ones are passed over; the offsets keep their
        // order, whether they stand before or after it.
        if (!start) start = s->value;
      } else {
        steps.push_back(std::get<IntegerOffset>(item));
      }
    }
    if (!start) return std::unexpected("No offset found");
    if (steps.size() < 2) return std::unexpected("Must have at least 2 offsets to make an array.");
    support = point_support::RepresentationLattice{*start, std::move(steps), std::move(*g.supporting_representation)};
  } else {
    return std::unexpected("Invalid supporting geometries in Grid2DRepresentation");
  }
  if (!p.z_values)
    return std::unexpected("Expect z_values to be set if no coordinates are provided for a point geometry");
  return point_dataset::ZValueArray{std::move(*p.z_values), std::move(support)};
}

} // namespace kyr_parsers::resqml
