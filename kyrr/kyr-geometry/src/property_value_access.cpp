/*
 * Reads one value out of a property as an owned, nullable value, finding the element type through
 * visit.
 */
#include "kyr_geometry/property_value_access.hpp"

namespace kyr_geometry {

GeometryPropertyValue property_values_value_at(const PropertyValues& values, std::uint64_t index) {
  // An index at or past the end gives a null of the property's own type, not an error: with 3
  // values, index 3 is null.
  if (index >= values.len()) return GeometryPropertyValue::null(values.type());
  return values.visit([&](const auto& c) {
    using T = typename std::decay_t<decltype(c)>::element_type;
    return GeometryPropertyValue{
        GeometryPropertyValue::Variant(std::in_place_type<std::optional<T>>, c.get_owned(static_cast<std::size_t>(index)))};
  });
}

GeometryPropertyValue property_value_at(const GeometryProperty& property, std::uint64_t index) {
  return property_values_value_at(property.values, index);
}

bool property_is_empty(const GeometryProperty& property) { return property.values.is_empty(); }

} // namespace kyr_geometry
