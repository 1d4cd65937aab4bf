/*
 * Holds the shared operations on geometry properties: appending, copying single values, filtering
 * by a mask and merging the lists of several parts. Values move only between properties of the
 * same type, and a mismatch is logged and returned as an error before the target is touched.
 * Merging builds on appending and needs an accumulator that lives across the calls for all parts.
 */
#include "kyr_geometry/geometry_common.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::string_view kPropertyTarget = "kyr_geometry::buffered_geometry::property";

// Logs both type names, because the returned error itself carries no details.
std::unexpected<kyr_helper::ErrorReport> type_mismatch(const GeometryProperty& first,
                                                       const GeometryProperty& second) {
  KYR_WARN(kPropertyTarget, "Mismatched property types merged_container=\"{}\" container=\"{}\"",
           type_name(first.type()), type_name(second.type()));
  return geometry_fail(geometry_error::PropertyTypeMismatch{});
}

} // namespace

void debug_write(kyr_helper::DebugWriter& w, PropertyAlignment a) {
  w.raw(a == PropertyAlignment::PointAligned ? "PointAligned" : "CellAligned");
}

void debug_write(kyr_helper::DebugWriter& w, WirePropertyAlignment a) {
  // Values other than 0 and 1 are printed as their number, so an unknown wire value stays visible
  // in debug output.
  if (a.value == 0) w.raw("PointAligned");
  else if (a.value == 1) w.raw("CellAligned");
  else w.raw(fmt::format("{}", a.value));
}

GeometryCommon geometry_common_new(std::string name, Point origin, PropertyList properties,
                                   AttributeList attributes, bool temporal_z_axis) {
  // The members are filled by position, and their order differs from the parameters: origin comes
  // after the two lists.
  return GeometryCommon{std::move(name), std::move(properties), std::move(attributes), origin,
                        temporal_z_axis};
}

kyr_helper::Result<void> append_values(GeometryProperty& target, GeometryProperty& source) {
  if (target.type() != source.type()) return type_mismatch(target, source);
  target.values.append(source.values);
  return {};
}

kyr_helper::Result<void> copy_value_to_other(const GeometryProperty& source, std::size_t index,
                                             GeometryProperty& target) {
  KYR_SPAN(span, kPropertyTarget, "copy_value_to_other");
  if (target.type() != source.type()) return type_mismatch(source, target);
  source.values.visit([&](const auto& src) {
    using T = typename std::remove_cvref_t<decltype(src)>::element_type;
    // The container type is taken from the source, so std::get would throw if the target held
    // another one; the type check above rules that out.
    auto& dst = *std::get<std::unique_ptr<PropertyContainer<T>>>(target.values.variant());
    dst.push(src.get_owned(index));
  });
  return {};
}

kyr_helper::Result<void> filter(GeometryProperty& property, std::span<const bool> mask) {
  KYR_SPAN(span, kPropertyTarget, "filter");
  if (mask.size() != property.len())
    return kyr_helper::fail_message("Property length and filter list mismatch");
  // The mask needs one entry per value, in value order; it is widened to bytes, the form handed to
  // retain_by_mask.
  std::vector<std::uint8_t> bytes(mask.begin(), mask.end());
  property.values = retain_by_mask(property.values, bytes);
  return {};
}

kyr_helper::Result<void> filter(GeometryProperty& property, const std::vector<bool>& mask) {
  // std::vector<bool> packs its bits and has no array of bool to point a span at, hence the
  // temporary copy.
  std::unique_ptr<bool[]> copy(new bool[mask.size()]);
  std::copy(mask.begin(), mask.end(), copy.get());
  return filter(property, std::span<const bool>(copy.get(), mask.size()));
}

kyr_helper::Result<void> property_list_merge(PropertyListAccumulator& acc, PropertyList list) {
  // Sorting lets parts list their properties in different orders: (b, a) and (a, b) match by index
  // afterwards. Being stable, it keeps properties with equal names in their given order.
  std::stable_sort(list.begin(), list.end(),
                   [](const GeometryProperty& a, const GeometryProperty& b) { return a.name < b.name; });
  // The first list becomes the accumulator as it is, so it sets the names, count and types that
  // later lists must match.
  if (acc.first) {
    acc.list = std::move(list);
    acc.first = false;
    return {};
  }
  if (list.size() != acc.list.size())
    return kyr_helper::fail_message("Geometry parts should have the same number of properties");
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].name != acc.list[i].name)
      return kyr_helper::fail_message("Geometry parts should have the same properties");
    // Properties are appended one after another, so a failure at the second leaves the first
    // already extended. The accumulator should be discarded after an error.
    KYR_TRY_VOID(append_values(acc.list[i], list[i]));
  }
  return {};
}

void set_name_and_attributes(std::optional<NameAndAttributes>& block, std::string name,
                             const AttributeList& attributes) {
  block = NameAndAttributes{std::move(name), attributes};
}

bool render_mesh_is_empty(std::span<const Point> vertices, const PropertyList& properties) {
  // An empty property list counts as empty too, but a mesh without vertices whose properties still
  // hold values does not.
  return vertices.empty() && std::all_of(properties.begin(), properties.end(),
                                         [](const GeometryProperty& p) { return p.values.is_empty(); });
}

} // namespace kyr_geometry
