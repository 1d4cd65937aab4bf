/*
 * Translates messages from the server into the geometry library's own types and turns attribute
 * values back into messages for sending. No state is kept between calls, so the functions can be
 * called in any order. File-local helpers do the shared work on points, index counts, time stamps
 * and attribute values. Input that breaks a rule comes back as a failed result with a message,
 * while optional parts such as an SRS or region flags come back as an empty optional.
 */
#include "kyr_network/convert.hpp"

#include <string>
#include <variant>

#include <cpl_error.h>
#include <ogr_srs_api.h>

#include "kyr_helper/overload.hpp"
#include "kyr_helper/tracing.hpp"
#include "utf8.hpp"

namespace kyr_network {

namespace {

constexpr std::string_view kTarget = "kyr_network::convert_helper";

kyr_geometry::Point point(const ::Point& p) { return {p.x(), p.y(), p.z()}; }
kyr_geometry::Point point(const ::Point3& p) { return {p.x(), p.y(), p.z()}; }
// Vectors travel in the same message type as points, so the caller chooses `vec` or `point` by
// what the field means.
kyr_geometry::Vec3 vec(const ::Point& p) { return {p.x(), p.y(), p.z()}; }

// Too many indices fail just like too few, and the count is compared before any index is read, so
// the returned array is always completely filled.
template <std::size_t N>
kyr_helper::Result<std::array<std::uint64_t, N>> indices(const ::Primitive& p,
                                                         std::string_view kind) {
  if (static_cast<std::size_t>(p.indices_size()) != N) {
    return kyr_helper::fail_message(
        fmt::format("A {} needs {} vertex indices, the server sent {}", kind, N, p.indices_size()));
  }
  std::array<std::uint64_t, N> out{};
  for (std::size_t k = 0; k < N; ++k)
    out[k] = p.indices(static_cast<int>(k));
  return out;
}

// Nanos from 1'000'000'000 up mean a leap second and are folded into the next second: 59 s with
// 1'200'000'000 ns becomes 60 s with 200'000'000 ns. Negative nanos, nanos above 1'999'999'999 and
// values that `from_parts` refuses all fail with the same message.
kyr_helper::Result<kyr_helper::DateTime> time_from_proto(const google::protobuf::Timestamp& t) {
  std::int64_t seconds = t.seconds();
  const std::int32_t nanos = t.nanos();
  const auto bad = [] { return kyr_helper::fail_message("we send correct time values"); };
  if (nanos < 0 || nanos > 1'999'999'999) return bad();
  std::uint32_t n = static_cast<std::uint32_t>(nanos);
  if (n >= 1'000'000'000u) {
    // A leap second can only end a minute; it is kept as the start of the following second,
    // so that the date-time (and the wire value made from it again) stays a valid one.
    const std::int64_t second_of_minute = ((seconds % 60) + 60) % 60;
    // The double remainder keeps the value within 0 to 59 for times before 1970 too: -1 first
    // gives -1, then 59. The largest 64-bit second count leaves 7, so a count that passes this
    // check can be raised by one without overflow.
    if (second_of_minute != 59) return bad();
    seconds += 1;
    n -= 1'000'000'000u;
  }
  auto dt = kyr_helper::DateTime::from_parts(seconds, n);
  if (!dt) return bad();
  return *dt;
}

// Protobuf also reports an empty oneof when the sender used a field this build does not know. That
// case therefore gives a not-set value instead of a failure, and `warn_unset` decides whether it
// is logged. The time case is the one that can fail.
kyr_helper::Result<kyr_geometry::ObjectAttributeValue> value_from_proto(const ::AttributeValue& v,
                                                                        bool warn_unset) {
  using kyr_geometry::ObjectAttributeValue;
  switch (v.value_case()) {
  case ::AttributeValue::kIntValue: return ObjectAttributeValue::integer(v.int_value());
  case ::AttributeValue::kFloatValue: return ObjectAttributeValue::float64(v.float_value());
  case ::AttributeValue::kBoolValue: return ObjectAttributeValue::boolean(v.bool_value());
  case ::AttributeValue::kStringValue: return ObjectAttributeValue::string(v.string_value());
  case ::AttributeValue::kColorValue: {
    const auto& c = v.color_value();
    return ObjectAttributeValue::color(kyr_geometry::Color{c.a(), c.r(), c.g(), c.b()});
  }
  case ::AttributeValue::kTimeValue: {
    KYR_TRY(auto t, time_from_proto(v.time_value()));
    return ObjectAttributeValue::timestamp(t);
  }
  case ::AttributeValue::kNotSet: return ObjectAttributeValue::not_set();
  case ::AttributeValue::VALUE_NOT_SET: break;
  }
  if (warn_unset) KYR_WARN(kTarget, "Received a unknown value for `AttributeValue`");
  return ObjectAttributeValue::not_set();
}

} // namespace

// Reading an absent submessage in protobuf gives a default instance, so without these checks a
// missing corner or axis would silently become (0, 0, 0). Each message text states the condition
// that was expected to hold.
kyr_helper::Result<kyr_geometry::BoundingBox> bounding_box_from_proto(const ::BoundingBox& box) {
  if (!box.has_o()) return kyr_helper::fail_message("`o` is set");
  if (!box.has_u()) return kyr_helper::fail_message("`u` is set");
  if (!box.has_v()) return kyr_helper::fail_message("`v` is set");
  if (!box.has_w()) return kyr_helper::fail_message("`w` is set");
  return kyr_geometry::BoundingBox{point(box.o()), vec(box.u()), vec(box.v()), vec(box.w())};
}

kyr_helper::Result<std::array<kyr_geometry::Point, 2>> segment_from_proto(const ::Segment3& s) {
  if (!s.has_origin()) return kyr_helper::fail_message("Field `origin` is Some");
  if (!s.has_destination()) return kyr_helper::fail_message("Field `destination` is Some");
  return std::array<kyr_geometry::Point, 2>{point(s.origin()), point(s.destination())};
}

kyr_helper::Result<std::array<kyr_geometry::Point, 3>> triangle_from_proto(const ::Triangle3& t) {
  if (!t.has_a()) return kyr_helper::fail_message("Field `a` is Some");
  if (!t.has_b()) return kyr_helper::fail_message("Field `b` is Some");
  if (!t.has_c()) return kyr_helper::fail_message("Field `c` is Some");
  return std::array<kyr_geometry::Point, 3>{point(t.a()), point(t.b()), point(t.c())};
}

kyr_helper::Result<std::array<std::uint64_t, 2>> segment_indices_from_proto(const ::Primitive& p) {
  return indices<2>(p, "segment");
}
kyr_helper::Result<std::array<std::uint64_t, 3>> triangle_indices_from_proto(const ::Primitive& p) {
  return indices<3>(p, "triangle");
}
kyr_helper::Result<std::array<std::uint64_t, 4>>
tetrahedron_indices_from_proto(const ::Primitive& p) {
  return indices<4>(p, "tetrahedron");
}

// Fewer than eight flags fail, and flags beyond the eighth are ignored. The vertex index is copied
// unchecked, because the number of nodes is not known here; `buffer_sgrid` compares it once the
// nodes have arrived.
kyr_helper::Result<kyr_geometry::FullSplitNode> split_node_from_proto(const ::FullSplitNode& n) {
  if (n.shifted_cells_size() < 8) {
    return kyr_helper::fail_message(fmt::format(
        "A split node needs eight shifted-cell flags, the server sent {}", n.shifted_cells_size()));
  }
  kyr_geometry::FullSplitNode out;
  for (int k = 0; k < 8; ++k)
    out.shifted_cells[static_cast<std::size_t>(k)] = n.shifted_cells(k);
  out.vertex_index = n.vertex_index();
  // A node without a destination keeps the default of `FullSplitNode`, so it is not mistaken for
  // one that moves to the origin of coordinates.
  if (n.has_destination()) out.destination = point(n.destination());
  return out;
}

// Gives the element size and the region names with their positions, but no flag data: the bytes
// come in separate buffers and are added later with `region_flags_push_bytes`.
std::optional<kyr_geometry::RegionFlags> region_flags_from_proto(const ::GridExtras& extras) {
  if (!extras.has_region_flags_header()) return std::nullopt;
  const auto& h = extras.region_flags_header();
  kyr_geometry::RegionFlags out;
  out.flag_esize = h.flag_esize();
  for (const auto& r : h.regions())
    out.regions.push_back({r.region_name(), r.position()});
  return out;
}

kyr_helper::Result<kyr_geometry::ObjectAttributeValue>
attribute_value_from_proto(::AttributeValue value) {
  return value_from_proto(value, /*warn_unset=*/true);
}

// A null pointer means the attribute has no value and is not an error. Unlike
// `attribute_value_from_proto`, this one stays silent about an empty oneof.
kyr_helper::Result<kyr_geometry::ObjectAttributeValue>
attribute_value_from_proto_ref(const ::AttributeValue* value) {
  if (!value) return kyr_geometry::ObjectAttributeValue::not_set();
  return value_from_proto(*value, /*warn_unset=*/false);
}

// An attribute without a value message keeps its key and gets a default-built value; a value that
// is present but cannot be converted fails the whole pair.
kyr_helper::Result<kyr_geometry::AttributePair>
feature_attribute_from_proto(::FeatureAttribute attribute) {
  auto key = kyr_geometry::object_attribute_key_parse(attribute.name());
  kyr_geometry::ObjectAttributeValue value;
  if (attribute.has_value()) {
    KYR_TRY(value, attribute_value_from_proto(std::move(*attribute.mutable_value())));
  }
  return kyr_geometry::AttributePair{std::move(key), std::move(value)};
}

// The visitor takes the alternatives by reference to non-const, so that the text can be moved into
// the message instead of copied.
kyr_helper::Result<::AttributeValue>
attribute_value_to_proto(kyr_geometry::ObjectAttributeValue v) {
  using R = kyr_helper::Status;
  ::AttributeValue out;
  KYR_TRY_VOID(std::visit(
      kyr_helper::Overload{
          [&](kyr_geometry::attribute_value::NotSet&) -> R {
            // Touching the submessage is what selects this case of the oneof. Without it the
            // receiver would see an empty oneof, which `value_from_proto` treats as unknown.
            out.mutable_not_set();
            return {};
          },
          [&](std::int64_t& i) -> R {
            out.set_int_value(i);
            return {};
          },
          [&](double& d) -> R {
            out.set_float_value(d);
            return {};
          },
          [&](std::string& text) -> R {
            // Protobuf string fields must hold UTF-8, so other bytes are refused here with a clear
            // message before the value reaches serialization.
            if (!is_valid_utf8(text)) {
              return kyr_helper::fail_message("An attribute text that is not valid UTF-8 cannot be sent");
            }
            out.set_string_value(std::move(text));
            return {};
          },
          [&](bool& b) -> R {
            out.set_bool_value(b);
            return {};
          },
          [&](kyr_geometry::Color& c) -> R {
            auto* m = out.mutable_color_value();
            m->set_a(c.a);
            m->set_r(c.r);
            m->set_g(c.g);
            m->set_b(c.b);
            return {};
          },
          [&](kyr_helper::DateTime& t) -> R {
            auto* m = out.mutable_time_value();
            m->set_seconds(t.seconds);
            m->set_nanos(static_cast<std::int32_t>(t.nanos));
            return {};
          }},
      v.value));
  return out;
}

// The header carries either a full definition or a bare PROJ.4 text. The first is copied field by
// field, the second goes through `srs_from_proto_definition`; no SRS, or one with neither case
// set, gives nullopt.
std::optional<kyr_geometry::Srs>
srs_definition_from_proto(const ::LoadFeatureStream::Header& header) {
  if (!header.has_srs()) return std::nullopt;
  const auto& srs = header.srs();
  switch (srs.srs_case()) {
  case ::ResponseSrs::kSrsDef: {
    const auto& d = srs.srs_def();
    kyr_geometry::Srs out;
    out.id = d.id();
    out.name = d.name();
    out.code_type = d.code_type();
    out.code = d.code_name();
    // When the authority definition is preferred, the PROJ.4 text is left out, so that only the
    // code identifies the system.
    if (!d.prefer_authority_definition()) out.proj4_param = d.proj_4_param();
    return out;
  }
  case ::ResponseSrs::kProj4: return srs_from_proto_definition(srs.proj4());
  case ::ResponseSrs::SRS_NOT_SET: break;
  }
  return std::nullopt;
}

// Tries to find a name and authority for a PROJ.4 text. Every step that does not succeed returns
// `fallback`, which holds the text unchanged, so the caller gets a usable SRS and no error.
kyr_geometry::Srs srs_from_proto_definition(std::string_view proj4) {
  kyr_geometry::Srs fallback;
  fallback.proj4_param = std::string(proj4);
  // `c_str()` ends at the first NUL, so GDAL would parse just the part before it and could name a
  // different system than the full text.
  if (proj4.find('\0') != std::string_view::npos) return fallback;
  kyr_geometry::SpatialRef ref(OSRNewSpatialReference(nullptr));
  if (!ref) return fallback;
  const std::string text(proj4);
  // A text GDAL cannot parse is an expected case, so its error output is silenced. The push must
  // be matched by the pop before any return, or the quiet handler would stay active for later
  // calls.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const OGRErr err = OSRImportFromProj4(static_cast<OGRSpatialReferenceH>(ref.get()), text.c_str());
  CPLPopErrorHandler();
  if (err != OGRERR_NONE) return fallback;
  auto named = kyr_geometry::srs_name_and_authority(std::move(ref));
  if (!named) return fallback;
  return *named;
}

// Proto3 enums keep numbers they have no name for, so the value is checked as an integer before it
// is used as an enum.
kyr_helper::Result<::FeatureClassType>
geometry_kind_from_header(const ::LoadFeatureStream::Header& header) {
  const int value = header.feature_type();
  if (!::FeatureClassType_IsValid(value)) {
    return kyr_helper::fail_message(
        fmt::format("The server sent the unknown geometry kind {}", value));
  }
  return static_cast<::FeatureClassType>(value);
}

// The matrix is stored by columns and has no translation. With m = {0,1,0, -1,0,0, 0,0,1} the
// point (2, 3, 4) becomes (-3, 2, 4).
kyr_geometry::Point transform_point(const std::array<double, 9>& m, const kyr_geometry::Point& p) {
  return {m[0] * p.x + m[3] * p.y + m[6] * p.z, m[1] * p.x + m[4] * p.y + m[7] * p.z,
          m[2] * p.x + m[5] * p.y + m[8] * p.z};
}

} // namespace kyr_network
