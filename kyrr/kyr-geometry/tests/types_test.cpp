/*
 * Compares debug text, timestamps and slice names with exact strings, so any change in formatting
 * fails. Times out of range and dates that do not exist must be refused, not wrapped to another
 * date.
 */
#include "kyr_geometry/types.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kyr_geometry {
namespace {

TEST(Types, DebugForms) {
  // Whole numbers keep ".0", negative zero keeps its sign, and 1e16 is large enough for exponent
  // form. At the small end, 0.0001 is still written out and 0.00001 is not.
  EXPECT_EQ(kyr_helper::debug_text(Point{1, -0.0, 1e16}), "Point { x: 1.0, y: -0.0, z: 1e16 }");
  EXPECT_EQ(kyr_helper::debug_text(Point{0.0001, 0.00001, 2.5e-5}),
            "Point { x: 0.0001, y: 1e-5, z: 2.5e-5 }");
  EXPECT_EQ(kyr_helper::debug_text(BoundingBox{}),
            "BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, u: Vec3 { u: 0.0, v: 0.0, w: 0.0 }, "
            "v: Vec3 { u: 0.0, v: 0.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 0.0 } }");
  EXPECT_EQ(kyr_helper::debug_text(Triangle{{0, 1, 2}}), "Triangle { vertices: [0, 1, 2] }");
}

TEST(Types, TimestampFromMillis) {
  struct Case {
    std::int64_t ms;
    const char* text;
  };
  // Negative times round down to the earlier second, so the fraction stays positive: -1 ms is
  // 23:59:59.999 of the day before. -86400001 is one day and one millisecond back, which falls on
  // 30 December.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {86'400'000, "1970-01-02T00:00:00Z"},
      {1'714'564'800'000, "2024-05-01T12:00:00Z"},
      {-86'400'001, "1969-12-30T23:59:59.999Z"},
      {951'782'400'000, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto t = timestamp_from_millis(c.ms);
    ASSERT_TRUE(t) << c.ms;
    EXPECT_EQ(kyr_helper::format_rfc3339(*t), c.text);
    EXPECT_EQ(t->millis(), c.ms);
  }
  for (auto ms : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    auto t = timestamp_from_millis(ms);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(), "Valid timestamp");
  }
}

TEST(Types, DateTimeFractionsAndYears) {
  // The fraction is written with the digits it needs in groups of three: 500000 ns takes six, 1 ns
  // takes nine, and zero takes none. Years above 9999 get a plus sign.
  EXPECT_EQ(kyr_helper::format_rfc3339(*kyr_helper::DateTime::from_parts(0, 500'000)), "1970-01-01T00:00:00.000500Z");
  EXPECT_EQ(kyr_helper::format_rfc3339(*kyr_helper::DateTime::from_parts(0, 1)), "1970-01-01T00:00:00.000000001Z");
  EXPECT_EQ(kyr_helper::format_rfc3339(*kyr_helper::DateTime::from_civil(10000, 1, 1)), "+10000-01-01T00:00:00Z");
  EXPECT_FALSE(kyr_helper::DateTime::from_civil(2023, 2, 29));
  EXPECT_TRUE(kyr_helper::DateTime::from_civil(2024, 2, 29));
}

TEST(Types, SliceName) {
  // The parts are joined by underscores without escaping: a minus sign stays, and an empty
  // property name leaves two underscores in a row.
  EXPECT_EQ(slice_name(SliceAxis::XZ, 3, "Porosity", -2), "xz_3_Porosity_-2");
  EXPECT_EQ(slice_name(SliceAxis::XY, 0, "p", 0), "xy_0_p_0");
  EXPECT_EQ(slice_name(SliceAxis::YZ, 7, "", 5), "yz_7__5");
}

} // namespace
} // namespace kyr_geometry
