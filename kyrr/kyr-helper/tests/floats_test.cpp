#include "kyr_helper/floats.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kyr_helper/tracing.hpp"

namespace kyr_helper {
namespace {

TEST(Floats, Comparisons) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(approx_ge(1.0, 1.0 + 1e-12));
  EXPECT_FALSE(approx_ge(1.0, 1.0 + 1e-11));
  EXPECT_TRUE(approx_le(1.0 + 1e-12, 1.0));
  EXPECT_TRUE(approx_eq(0.1 + 0.2, 0.3));
  EXPECT_FALSE(approx_eq(1.0, 1.0 + 1e-11));
  EXPECT_TRUE(approx_ge(2.0, 1.0));
  EXPECT_FALSE(approx_le(2.0, 1.0));
  for (auto [a, b] : {std::pair{nan, 1.0}, {1.0, nan}, {nan, nan}}) {
    EXPECT_FALSE(approx_ge(a, b));
    EXPECT_FALSE(approx_le(a, b));
    EXPECT_FALSE(approx_eq(a, b));
  }
}

TEST(Floats, TraceEventCarriesDifferenceAndTolerance) {
  auto sink = std::make_shared<tracing::CaptureSink>();
  tracing::set_filter(tracing::Filter::parse("kyr_helper::floats=trace"));
  tracing::add_sink(sink);
  approx_ge(1.0, 0.5);
  tracing::remove_sink(sink);
  tracing::set_filter(tracing::Filter::off());
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "kyr_helper::floats");
  EXPECT_EQ(events[0].message, "diff: 0.5, cmp: 2.220446049250313e-12");
}

} // namespace
} // namespace kyr_helper
