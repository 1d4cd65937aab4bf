/*
 * Builds the protobuf headers for creating a geometry, updating one and sending a hull, from the
 * call's parameters and a HeaderInput. The create and update headers go through fill_common, which
 * converts attributes and property entries; this conversion is what can fail, and the failure is
 * passed on instead of a half-filled header. The hull header takes ids and a type alone, so it is
 * returned plainly. The property functions read the same entries and have to agree: an entry
 * marked for upload in property_descriptions is one for which make_property_headers makes a
 * header.
 */
#include "kyr_network/sending_geometry/upload_headers.hpp"

#include <fmt/format.h>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_network/convert.hpp"

namespace kyr_network::sending_geometry {
namespace {

constexpr std::string_view kCreateTarget = "kyr_network::sending_geometry::impl_sender::upload::create";

::Point wire_point(const kyr_geometry::Point& p) {
  ::Point out;
  out.set_x(p.x);
  out.set_y(p.y);
  out.set_z(p.z);
  return out;
}

std::string id_bytes(const GeometryId& id) {
  // The id travels as its raw bytes, not as text; the length is given explicitly, so zero bytes
  // inside an id are kept.
  return std::string(reinterpret_cast<const char*>(id.data()), id.size());
}

// The fields the create and update headers share.
template <typename H>
kyr_helper::Status fill_common(H& h, const HeaderInput& in,
                               const std::optional<kyr_geometry::AttributeMapping>& mapping,
                               std::span<const ::FeatureAttribute> own_values) {
  // Without metadata the origin and all attribute values stay unset, own_values included, since
  // those are appended inside make_attribute_values.
  if (in.metadata) {
    *h.mutable_origin() = wire_point(in.metadata->origin);
    KYR_TRY(auto values, make_attribute_values(in.metadata->attributes, mapping, own_values));
    for (auto& v : values) *h.add_feature_attribute_values() = std::move(v);
  }
  // The number is carried over unchanged, so the model's feature types and the wire enum have to
  // use the same values.
  h.set_feature_type(static_cast<::FeatureClassType>(in.feature_type));
  for (auto& p : make_property_headers(in.properties)) *h.add_properties() = std::move(p);
  if (in.grid_extras) *h.mutable_grid_extras() = *in.grid_extras;
  h.set_id(id_bytes(in.id));
  // Set only for a geometry that belongs to another one; otherwise the field keeps its default.
  if (in.belongs_to) h.set_belongs_to(id_bytes(*in.belongs_to));
  return {};
}

// One attribute of a geometry as a header's attribute entry: its key's text and its value; the
// id is left 0 for the caller. A text that is not UTF-8 fails.
kyr_helper::Result<::FeatureAttribute> feature_attribute_from_model(kyr_geometry::WireAttribute attribute) {
  ::FeatureAttribute a;
  a.set_name(std::move(attribute.name));
  KYR_TRY(auto value, attribute_value_to_proto(std::move(attribute.value)));
  *a.mutable_value() = std::move(value);
  return a;
}

} // namespace

// Keeps every entry in its order and sets the upload flag from whether the entry has a feature
// property id. Of three entries where the second has no id, three descriptions come out with
// upload true, false, true, while make_property_headers returns two headers.
std::vector<PropertyDescription> property_descriptions(std::span<const PropertyIdEntry> entries) {
  std::vector<PropertyDescription> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    PropertyDescription d = e.description;
    d.upload = e.feature_property_id.has_value();
    out.push_back(std::move(d));
  }
  return out;
}

::PropertyDataType wire_property_type(kyr_geometry::PropertyValueType type) {
  using T = kyr_geometry::PropertyValueType;
  // There is no default case, so a compiler can warn when a new value type is not handled here;
  // the panic below is reached only by a value outside the listed ones.
  switch (type) {
  case T::Int64: return PropertyDataType_Int;
  case T::Float64: return PropertyDataType_Float64;
  case T::Float32: return PropertyDataType_Float32;
  case T::Bool: return PropertyDataType_Bool;
  case T::String: return PropertyDataType_String;
  case T::VecInt64: return PropertyDataType_VecInt;
  case T::VecFloat64: return PropertyDataType_VecFloat64;
  case T::VecFloat32: return PropertyDataType_VecFloat32;
  case T::VecBool: return PropertyDataType_VecBool;
  case T::Timestamp: return PropertyDataType_Timestamp;
  }
  kyr_helper::panic("property value type out of range");
}

std::vector<::PropertyHeader> make_property_headers(std::span<const PropertyIdEntry> entries) {
  std::vector<::PropertyHeader> out;
  for (const auto& e : entries) {
    // An entry without an id gets no header, so positions in the result can differ from positions
    // in entries.
    if (!e.feature_property_id) continue;
    ::PropertyHeader h;
    h.set_name(e.description.name);
    h.set_tpe(wire_property_type(e.description.value_type));
    // The kind code records the alignment: 0 per vertex, 1 per primitive or cell.
    h.set_kind(static_cast<::FeaturePropertyKind>(e.description.alignment));
    h.set_feature_property_id(*e.feature_property_id);
    out.push_back(std::move(h));
  }
  return out;
}

// Works in two passes: the kind is looked up first because map_attribute needs it for every pair,
// also for those listed before the kind entry. Mapped attributes keep the list's order and
// own_values follow them.
kyr_helper::Result<std::vector<::FeatureAttribute>> make_attribute_values(
    const kyr_geometry::AttributeList& attributes,
    const std::optional<kyr_geometry::AttributeMapping>& mapping,
    std::span<const ::FeatureAttribute> own_values) {
  // The sub-feature kind: the first m_subfeature_kind entry whose value is a text.
  std::optional<std::string> kind;
  const auto kind_key = kyr_geometry::ObjectAttributeKey::subfeature_kind();
  for (const auto& [key, value] : attributes) {
    if (key == kind_key && value.tag() == kyr_geometry::ObjectAttributeValue::Tag::String) {
      kind = std::get<std::string>(value.value);
      break;
    }
  }
  std::vector<::FeatureAttribute> out;
  for (const auto& pair : attributes) {
    auto mapped = kyr_geometry::map_attribute(mapping ? &*mapping : nullptr, pair, kind);
    // An attribute for which the mapping gives nothing is left out, without an error.
    if (!mapped) continue;
    KYR_TRY(::FeatureAttribute a, feature_attribute_from_model(std::move(mapped->first)));
    // Fills in the id that feature_attribute_from_model left at 0. Only the first half of the pair
    // was moved from, so the second is still readable.
    a.set_id(mapped->second);
    out.push_back(std::move(a));
  }
  // Own values are appended as they are: they are neither mapped nor compared with the entries
  // already there.
  out.insert(out.end(), own_values.begin(), own_values.end());
  return out;
}

kyr_helper::Result<::CreateHeader> make_header(const CreateParams& params, const HeaderInput& in) {
  kyr_helper::tracing::Span span(kCreateTarget, "make_header");
  // Logs just whether a mapping is present, but the attributes in full.
  KYR_DEBUG(kCreateTarget, "Metadata mapping mapping={} metadata={}",
            params.attribute_mapping ? "Some" : "None",
            in.metadata ? kyr_helper::debug_text(in.metadata->attributes) : std::string("None"));
  ::CreateHeader h;
  h.set_name(params.name);
  KYR_TRY_VOID(fill_common(h, in, params.attribute_mapping, params.attribute_values));
  h.set_feature_class_id(params.feature_class_id);
  *h.mutable_srs() = params.srs;
  h.set_coordinatesystem(params.coordinate_system);
  h.set_commit_id(params.commit_id);
  // The flag comes from the metadata, so a geometry without metadata is sent with false.
  h.set_temporal_z_axis(in.metadata ? in.metadata->temporal_z_axis : false);
  KYR_DEBUG(kCreateTarget, "Construct Create geometry header header={}", h.ShortDebugString());
  return h;
}

kyr_helper::Result<::UpdateHeader> make_update_header(const UpdateParams& params,
                                                      const HeaderInput& in) {
  ::UpdateHeader h;
  // An update takes its name from the metadata, where a create takes it from the parameters;
  // without metadata the name stays unset.
  if (in.metadata) h.set_name(in.metadata->name);
  KYR_TRY_VOID(fill_common(h, in, params.attribute_mapping, params.attribute_values));
  h.set_text_10(params.text);
  // Set only when given, so the receiver can tell an update without a reference system from one
  // that carries it.
  if (params.srs) *h.mutable_srs() = *params.srs;
  h.set_geometry_id(params.geometry_id);
  h.set_flag_16(params.flag);
  h.set_flag_17(false);
  return h;
}

::HullHeader make_hull_header(const HullParams& params, const HeaderInput& in) {
  ::HullHeader h;
  // Neither attributes nor properties go into this header, so no text conversion is involved and
  // no Result is needed.
  h.set_geometry_id(params.geometry_id);
  h.set_feature_type(static_cast<::FeatureClassType>(in.feature_type));
  h.set_id(id_bytes(in.id));
  if (in.belongs_to) h.set_belongs_to(id_bytes(*in.belongs_to));
  return h;
}

} // namespace kyr_network::sending_geometry
