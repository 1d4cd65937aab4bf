// Reading one value of a property by index: absent values of every kind, present empty texts and
// lists, independent copies, date-times by floor division, and nothing read past the end.

#include <gtest/gtest.h>

#include <limits>

#include "kyr_geometry/property_value_access.hpp"

namespace kyr_geometry {
namespace {

GeometryProperty property_of(PropertyValueType t) {
  return GeometryProperty("p", PropertyAlignment::PointAligned, PropertyValues::empty(t));
}

TEST(PropertyValueAccess, AbsentValuesOfEveryKindReadBackAbsent) {
  // Walks the tags from 0 up to the count, which relies on the enum values having no gaps.
  for (std::uint8_t tag = 0; tag < kPropertyValueTypeCount; ++tag) {
    const auto type = static_cast<PropertyValueType>(tag);
    SCOPED_TRACE(type_name(type));
    GeometryProperty p = property_of(type);
    EXPECT_TRUE(property_is_empty(p));
    // The generic lambda pushes a missing value into whichever container type the tag selected.
    p.values.visit([](auto& c) { c.push(std::nullopt); });
    EXPECT_FALSE(property_is_empty(p)) << "an absent value is a value";
    const GeometryPropertyValue v = property_value_at(p, 0);
    EXPECT_EQ(v.type(), type);
    EXPECT_TRUE(v.is_null());
    // Past the end: an absent value of the kind, nothing read.
    for (std::uint64_t index : {std::uint64_t{1}, std::numeric_limits<std::uint64_t>::max()}) {
      const GeometryPropertyValue past = property_value_at(p, index);
      EXPECT_EQ(past.type(), type);
      EXPECT_TRUE(past.is_null());
    }
  }
}

TEST(PropertyValueAccess, PresentEmptyTextsAndListsAndIndependentCopies) {
  GeometryProperty text = property_of(PropertyValueType::String);
  text.values.as<PropertyValueType::String>().push(std::string());
  text.values.as<PropertyValueType::String>().push(std::string("abc"));
  EXPECT_EQ(property_value_at(text, 0), GeometryPropertyValue::of<PropertyValueType::String>(std::string()));
  GeometryPropertyValue a = property_value_at(text, 1), b = property_value_at(text, 1);
  EXPECT_EQ(a, b);
  // Changing a must not reach b or the property, which shows that a returned value owns its text
  // rather than pointing into the container.
  std::get<std::optional<std::string>>(a.value)->append("x");
  EXPECT_EQ(b, GeometryPropertyValue::of<PropertyValueType::String>(std::string("abc")));
  EXPECT_EQ(property_value_at(text, 1), b) << "the property is unchanged";

  GeometryProperty list = property_of(PropertyValueType::VecFloat32);
  list.values.as<PropertyValueType::VecFloat32>().push(std::vector<float>{});
  list.values.as<PropertyValueType::VecFloat32>().push(std::vector<float>{1.5f, 2});
  const auto empty = property_value_at(list, 0);
  // An empty list is present, so it must not be reported as null.
  EXPECT_FALSE(empty.is_null());
  EXPECT_EQ(empty, GeometryPropertyValue::of<PropertyValueType::VecFloat32>(std::vector<float>{}));
  EXPECT_EQ(property_value_at(list, 1), GeometryPropertyValue::of<PropertyValueType::VecFloat32>(std::vector<float>{1.5f, 2}));

  GeometryProperty numbers = property_of(PropertyValueType::Int64);
  numbers.values.as<PropertyValueType::Int64>().push(-7);
  EXPECT_EQ(property_value_at(numbers, 0), GeometryPropertyValue::of<PropertyValueType::Int64>(-7));
}

TEST(PropertyValueAccess, DateTimesByFloorDivision) {
  struct Case {
    std::int64_t millis;
    std::int32_t year;
    std::uint32_t month, day, hour, minute, second, nanos;
  };
  // For -1 ms, rounding down gives day -1 with 86'399'999 ms left, which is 23:59:59.999 on
  // 1969-12-31. Rounding toward zero would give day 0 with a negative time of day.
  const Case cases[] = {
      {-1, 1969, 12, 31, 23, 59, 59, 999'000'000},
      {86'400'000, 1970, 1, 2, 0, 0, 0, 0},
      {0, 1970, 1, 1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.millis);
    GeometryProperty p = property_of(PropertyValueType::Timestamp);
    auto& ts = dynamic_cast<TimestampValues&>(p.values.as<PropertyValueType::Timestamp>());
    // Pushing the raw count bypasses the conversion from a date-time, so the test covers the
    // reading side alone.
    ts.storage().push(c.millis);
    auto want = DateTime::from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second);
    ASSERT_TRUE(want);
    // from_civil is called without nanoseconds, and the fraction is filled in here: 999'000'000
    // for the case of -1 ms.
    want->nanos = c.nanos;
    EXPECT_EQ(property_value_at(p, 0), GeometryPropertyValue::of<PropertyValueType::Timestamp>(*want));
  }
}

} // namespace
} // namespace kyr_geometry
