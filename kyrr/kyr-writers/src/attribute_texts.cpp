/*
 * Turns optional values and object attributes into the text or NetCDF values that writers store.
 * Both optional helpers share one missing-value text, while the attribute conversion reports an
 * unset attribute as no value at all, which keeps it distinct from an empty string.
 */
#include "kyr_writers/attribute_texts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"
#include "kyr_helper/overload.hpp"
#include "kyr_helper/time.hpp"

namespace kyr_writers {

std::string optional_i64_text(std::optional<std::int64_t> value) {
  return value ? fmt::format("{}", *value) : std::string(kMissingValueText);
}

// A present value becomes "1" or "0", unlike booleans in attribute_to_netcdf_value, which become
// "true" or "false".
std::string optional_bool_text(std::optional<bool> value) {
  if (!value) return std::string(kMissingValueText);
  return *value ? "1" : "0";
}

std::optional<NetcdfAttributeValue> attribute_to_netcdf_value(const kyr_geometry::ObjectAttributeValue& value) {
  using R = std::optional<NetcdfAttributeValue>;
  // std::visit needs the same result type from every lambda, hence the explicit R on each.
  return std::visit(
      kyr_helper::Overload{
          [](const kyr_geometry::attribute_value::NotSet&) -> R { return std::nullopt; },
          [](const std::int64_t& i) -> R { return NetcdfAttributeValue(i); },
          [](const double& d) -> R { return NetcdfAttributeValue(d); },
          [](const std::string& s) -> R { return NetcdfAttributeValue(s); },
          [](const bool& b) -> R { return NetcdfAttributeValue(std::string(b ? "true" : "false")); },
          [](const kyr_geometry::Color& c) -> R {
            using kyr_helper::shortest_fixed_text;
            return NetcdfAttributeValue(fmt::format("rgba({}, {}, {}, {})", shortest_fixed_text(c.r),
                                                    shortest_fixed_text(c.g), shortest_fixed_text(c.b),
                                                    shortest_fixed_text(c.a)));
          },
          [](const kyr_helper::DateTime& t) -> R { return NetcdfAttributeValue(kyr_helper::format_rfc3339(t)); }},
      value.value);
}

// The bound is absolute and inclusive, about 4.77e-7: 4e-7 passes, 5e-7 does not, and NaN gives
// false.
bool is_near_zero(double x) { return std::fabs(x) <= 0x1p-21; }

} // namespace kyr_writers
