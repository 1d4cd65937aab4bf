// Attribute value texts shared by writers.

#include "kyr_writers/attribute_texts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kyr_writers {
namespace {

using kyr_geometry::ObjectAttributeValue;

// A missing integer and a missing boolean share the text -99999, while present booleans become 0
// or 1. The smallest 64-bit value is included because its magnitude does not fit the signed type,
// which breaks a conversion that negates first.
TEST(AttributeTexts, MissingValuesAndDigits) {
  EXPECT_EQ(optional_i64_text(-42), "-42");
  EXPECT_EQ(optional_i64_text(0), "0");
  EXPECT_EQ(optional_i64_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(optional_i64_text(std::nullopt), "-99999");
  EXPECT_EQ(optional_bool_text(std::nullopt), "-99999");
  EXPECT_EQ(optional_bool_text(false), "0");
  EXPECT_EQ(optional_bool_text(true), "1");
}

// Booleans, colours and timestamps arrive as strings, while integers and floats keep their type.
// An attribute that is not set gives no value at all.
TEST(AttributeTexts, NetcdfValues) {
  using V = std::optional<NetcdfAttributeValue>;
  kyr_geometry::Color red{1, 1, 0, 0};
  // `Color` lists alpha first but the text puts it last, so {0.5, 0.8, 0.8, 0.8} reads "rgba(0.8,
  // 0.8, 0.8, 0.5)".
  kyr_geometry::Color grey{0.5f, 0.8f, 0.8f, 0.8f};
  kyr_geometry::Color mixed{1, 0.25f, 0.5f, 1};
  struct Case {
    ObjectAttributeValue in;
    V expected;
  };
  const Case cases[] = {
      {ObjectAttributeValue::not_set(), std::nullopt},
      {ObjectAttributeValue::integer(-7), NetcdfAttributeValue(std::int64_t{-7})},
      {ObjectAttributeValue::float64(2.5), NetcdfAttributeValue(2.5)},
      {ObjectAttributeValue::string("x y"), NetcdfAttributeValue(std::string("x y"))},
      {ObjectAttributeValue::boolean(false), NetcdfAttributeValue(std::string("false"))},
      {ObjectAttributeValue::boolean(true), NetcdfAttributeValue(std::string("true"))},
      {ObjectAttributeValue::color(red), NetcdfAttributeValue(std::string("rgba(1, 0, 0, 1)"))},
      {ObjectAttributeValue::color(grey), NetcdfAttributeValue(std::string("rgba(0.8, 0.8, 0.8, 0.5)"))},
      {ObjectAttributeValue::color(mixed), NetcdfAttributeValue(std::string("rgba(0.25, 0.5, 1, 1)"))},
      {ObjectAttributeValue::timestamp(*kyr_helper::DateTime::from_civil(2024, 5, 1, 12, 30)),
       NetcdfAttributeValue(std::string("2024-05-01T12:30:00Z"))},
      {ObjectAttributeValue::timestamp(*kyr_helper::DateTime::from_civil(2024, 5, 1, 12, 30, 0, 250'000'000)),
       NetcdfAttributeValue(std::string("2024-05-01T12:30:00.250Z"))},
  };
  // The two timestamps differ only in their 250,000,000 ns, which show as ".250"; whole seconds
  // get no fraction.
  for (const auto& c : cases) EXPECT_EQ(attribute_to_netcdf_value(c.in), c.expected);
}

// The bound is 2^-21, exactly 4.76837158203125e-7, and belongs to the range on both sides; 4.8e-7
// is already outside. NaN and infinity are not near zero.
TEST(AttributeTexts, NearZero) {
  struct Case {
    double x;
    bool expected;
  };
  const Case cases[] = {
      {4.76837158203125e-7, true}, {-4.76837158203125e-7, true}, {-0.0, true}, {0.0, true},
      {4.8e-7, false},             {-1.0, false},                {std::nan(""), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_near_zero(c.x), c.expected) << c.x;
}

} // namespace
} // namespace kyr_writers
