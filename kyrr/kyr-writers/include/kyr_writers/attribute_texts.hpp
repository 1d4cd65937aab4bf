#pragma once
// Attribute and property value texts that several writers share: the missing-value text of
// absent integers and booleans, netCDF attribute values of object attributes, and the zero test
// of floating-point values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kyr_geometry/attributes.hpp"

namespace kyr_writers {

/// The text that stands for an absent integer or boolean.
inline constexpr std::string_view kMissingValueText = "-99999";

/// Decimal digits (a leading "-" for negative values); absent gives "-99999".
std::string optional_i64_text(std::optional<std::int64_t> value);
/// "0" or "1"; absent gives "-99999".
std::string optional_bool_text(std::optional<bool> value);

/// A netCDF attribute: a 64-bit integer, a double or a text.
using NetcdfAttributeValue = std::variant<std::int64_t, double, std::string>;

/// Integer and float as themselves, a string unchanged, a boolean as "true"/"false", a colour as
/// "rgba(r, g, b, alpha)" (shortest 32-bit texts, no forced point), a time stamp as RFC 3339 UTC
/// with "Z"; nothing for an unset value.
std::optional<NetcdfAttributeValue> attribute_to_netcdf_value(const kyr_geometry::ObjectAttributeValue& value);

/// |x| <= 2^-21; false for NaN.
bool is_near_zero(double x);

} // namespace kyr_writers
