/*
 * Checks the tolerant comparisons, the rounding of doubles to float precision and the trace event
 * that a comparison emits. The first two are plain value checks; the last one routes tracing into
 * a capture sink, which means changing the process-wide filter and putting it back.
 */
#include "kyr_helper/floats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "kyr_helper/tracing.hpp"

namespace kyr_helper {
namespace {

TEST(Floats, Comparisons) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tolerance lies between the two steps tried: a difference of 1e-12 still counts as equal,
  // 1e-11 does not.
  EXPECT_TRUE(approx_ge(1.0, 1.0 + 1e-12));
  EXPECT_FALSE(approx_ge(1.0, 1.0 + 1e-11));
  EXPECT_TRUE(approx_le(1.0 + 1e-12, 1.0));
  EXPECT_TRUE(approx_eq(0.1 + 0.2, 0.3));
  EXPECT_FALSE(approx_eq(1.0, 1.0 + 1e-11));
  EXPECT_TRUE(approx_ge(2.0, 1.0));
  EXPECT_FALSE(approx_le(2.0, 1.0));
  // A NaN on either side makes all three comparisons false, so a false approx_ge does not imply a
  // true approx_le.
  for (auto [a, b] : {std::pair{nan, 1.0}, {1.0, nan}, {nan, nan}}) {
    EXPECT_FALSE(approx_ge(a, b));
    EXPECT_FALSE(approx_le(a, b));
    EXPECT_FALSE(approx_eq(a, b));
  }
}

TEST(Floats, FloatRoundingSurvivesTheVectoriser) {
  // The bounds of points rounded to float, in the loop shape that an optimised build vectorises
  // (neighbouring x and y lanes): each bound is the float neighbour, never the double itself.
  struct P {
    double x, y, z;
  };
  // Floats near 5.4 million are 0.5 apart, so these y values lie halfway between two of them and
  // round to the even one: .25 goes down to 5'400'000, while .75 goes up to 5'400'001.
  const std::vector<P> points{{0.1, 5'400'000.25, 0.3}, {1.1, 5'400'001.25, 2.3}, {0.7, 5'400'000.75, 1.3}};
  std::array<double, 3> lo, hi;
  lo.fill(std::numeric_limits<double>::infinity());
  hi.fill(-std::numeric_limits<double>::infinity());
  for (const P& p : points) {
    const std::array<double, 3> d{float_rounded(p.x), float_rounded(p.y), float_rounded(p.z)};
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], d[a]);
      hi[a] = std::max(hi[a], d[a]);
    }
  }
  EXPECT_EQ(lo, (std::array<double, 3>{double{0.1f}, 5'400'000.0, double{0.3f}}));
  EXPECT_EQ(hi, (std::array<double, 3>{double{1.1f}, 5'400'001.0, double{2.3f}}));
  EXPECT_EQ(float_rounded(0.1), 0.10000000149011612);
  EXPECT_TRUE(std::isnan(float_rounded(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Floats, TraceEventCarriesDifferenceAndTolerance) {
  auto sink = std::make_shared<tracing::CaptureSink>();
  tracing::set_filter(tracing::Filter::parse("kyr_helper::floats=trace"));
  tracing::add_sink(sink);
  approx_ge(1.0, 0.5);
  tracing::remove_sink(sink);
  // Tracing state is global, so it is switched off again for the tests that follow.
  tracing::set_filter(tracing::Filter::off());
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "kyr_helper::floats");
  EXPECT_EQ(events[0].message, "diff: 0.5, cmp: 2.220446049250313e-12");
}

} // namespace
} // namespace kyr_helper
