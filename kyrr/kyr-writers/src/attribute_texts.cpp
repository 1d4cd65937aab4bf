#include "kyr_writers/attribute_texts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kyr_helper/number_text.hpp"
#include "kyr_helper/time.hpp"

namespace kyr_writers {

std::string optional_i64_text(std::optional<std::int64_t> value) {
  return value ? fmt::format("{}", *value) : std::string(kMissingValueText);
}

std::string optional_bool_text(std::optional<bool> value) {
  if (!value) return std::string(kMissingValueText);
  return *value ? "1" : "0";
}

std::optional<NetcdfAttributeValue> attribute_to_netcdf_value(const kyr_geometry::ObjectAttributeValue& value) {
  using Tag = kyr_geometry::ObjectAttributeValue::Tag;
  const auto& v = value.value;
  switch (value.tag()) {
    case Tag::NotSet: return std::nullopt;
    case Tag::Integer: return NetcdfAttributeValue(std::get<1>(v));
    case Tag::Float: return NetcdfAttributeValue(std::get<2>(v));
    case Tag::String: return NetcdfAttributeValue(std::get<3>(v));
    case Tag::Bool: return NetcdfAttributeValue(std::string(std::get<4>(v) ? "true" : "false"));
    case Tag::Color: {
      const auto& c = std::get<5>(v);
      using kyr_helper::shortest_fixed_text;
      return NetcdfAttributeValue(fmt::format("rgba({}, {}, {}, {})", shortest_fixed_text(c.r), shortest_fixed_text(c.g),
                                              shortest_fixed_text(c.b), shortest_fixed_text(c.a)));
    }
    case Tag::TimeStamp: return NetcdfAttributeValue(kyr_helper::format_rfc3339(std::get<6>(v)));
  }
  return std::nullopt;
}

bool is_near_zero(double x) { return std::fabs(x) <= 0x1p-21; }

} // namespace kyr_writers
