#pragma once
// One value of a property, read by index as an owned value of the property's kind, and whether a
// property holds any value.

#include <cstdint>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/geometry_common.hpp"

namespace kyr_geometry {

/// The owned value of one element: the property's kind and an optional value of that kind (an
/// absent value is a value, not an error).
using GeometryPropertyValue = color::PropertyValue;

/// The value at `index` of a container: texts and lists copied, date-times from their stored
/// milliseconds. An index at or beyond the end reads nothing and yields an absent value of the
/// container's kind.
GeometryPropertyValue property_values_value_at(const PropertyValues& values, std::uint64_t index);

/// The value at `index` of the property (as above).
GeometryPropertyValue property_value_at(const GeometryProperty& property, std::uint64_t index);

/// True when the property holds no value at all (an absent value counts as a value).
bool property_is_empty(const GeometryProperty& property);

} // namespace kyr_geometry
