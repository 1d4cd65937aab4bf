/*
 * Turns a JSON scalar into an attribute value by its stored type, failing for arrays, objects and
 * other types without a counterpart; the argument is taken by value so that a string can be moved
 * out.
 */
#include "kyr_geometry/attributes_json.hpp"

#include <limits>

#include <fmt/format.h>

namespace kyr_geometry {

kyr_helper::Result<ObjectAttributeValue> attribute_value_from_json(nlohmann::json value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
  case Type::null: return ObjectAttributeValue::not_set();
  case Type::boolean: return ObjectAttributeValue::boolean(value.get<bool>());
  case Type::number_integer: return ObjectAttributeValue::integer(value.get<std::int64_t>());
  // Attribute integers are signed, so 9223372036854775807 is accepted, while 9223372036854775808
  // leaves the switch and fails instead of wrapping to a negative number.
  case Type::number_unsigned: {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return ObjectAttributeValue::integer(static_cast<std::int64_t>(u));
    break;
  }
  case Type::number_float: return ObjectAttributeValue::float64(value.get<double>());
  case Type::string: return ObjectAttributeValue::string(std::move(value.get_ref<std::string&>()));
  default: break;
  }
  return kyr_helper::fail_message(
      fmt::format("Unsupported JSON -> ObjectAttributeValue conversion: {}", value.dump()));
}

} // namespace kyr_geometry
