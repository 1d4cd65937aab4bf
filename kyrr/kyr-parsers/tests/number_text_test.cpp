// The whole-text decimals of the line-based readers: the quick route for plain decimals gives
// bit for bit what from_chars gives, and every other form still takes from_chars's route.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "../src/number_text.hpp"

namespace kyr_parsers::detail {
namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

double by_from_chars(const std::string& text) {
  double v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  EXPECT_EQ(r.ec, std::errc{}) << text;
  EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
  return v;
}

TEST(NumberText, PlainDecimalsEqualFromCharsBitForBit) {
  std::mt19937_64 random(20330);
  for (int n = 0; n < 200000; ++n) {
    const int digits = 1 + static_cast<int>(random() % 15);
    std::string text = random() % 2 ? "-" : "";
    const int point = static_cast<int>(random() % static_cast<std::uint64_t>(digits + 1)); // digits before the point
    for (int d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    const auto quick = plain_decimal_f64(text);
    ASSERT_TRUE(quick) << text;
    ASSERT_EQ(bits(*quick), bits(by_from_chars(text))) << text;
  }
  for (const std::string text : {"-0", "-0.000", "0.1", "0.3", "999999999999999", "-99999999999999.9",
                                 "0.00000000000001", "4503599627370497", "123456789012.345"}) {
    SCOPED_TRACE(text);
    ASSERT_EQ(whole_f64(text).has_value(), true);
    EXPECT_EQ(bits(*whole_f64(text)), bits(by_from_chars(text)));
  }
  EXPECT_TRUE(std::signbit(*plain_decimal_f64("-0.0")));
}

// Forms outside the quick route: it declines them and whole_f64 reads them as before.
TEST(NumberText, OtherFormsTakeTheFullRoute) {
  struct Case {
    const char* text;
    std::optional<double> whole;
  };
  const Case cases[] = {
      {"1234567890123456", 1234567890123456.0}, // 16 digits
      {"9007199254740993", 9007199254740992.0}, // rounds to even
      {"1.", 1.0},
      {".5", 0.5},
      {"+1.5", 1.5},
      {"1e3", 1000.0},
      {"-1.5E-2", -0.015},
      {"inf", INFINITY},
      {"", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1,5", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(plain_decimal_f64(c.text));
    EXPECT_EQ(whole_f64(c.text), c.whole);
  }
}

// The one-pass prefix form reads what the whole-text form reads and stops at the first byte
// that cannot continue the number; the caller decides whether that byte ends a token.
TEST(NumberText, PrefixFormStopsWhereTheNumberEnds) {
  struct Case {
    const char* text;
    std::optional<double> value;
    std::size_t stop; // bytes consumed, when there is a value
  };
  const Case cases[] = {
      {"-1500.1234 7", -1500.1234, 10}, {"12\r\n", 12.0, 2}, {"0.5)", 0.5, 3}, {"-0.000 ", -0.0, 6},
      {"999999999999999,", 999999999999999.0, 15},
      {"1234567890123456 ", std::nullopt, 0}, // 16 digits: the full route
      {"1. ", std::nullopt, 0}, {".5 ", std::nullopt, 0}, {"+1 ", std::nullopt, 0}, {"- ", std::nullopt, 0},
      {"", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string_view text(c.text);
    const char* p = text.data();
    const auto v = plain_decimal_prefix_f64(p, text.data() + text.size());
    ASSERT_EQ(v.has_value(), c.value.has_value());
    if (!v) continue;
    EXPECT_EQ(bits(*v), bits(*c.value));
    EXPECT_EQ(static_cast<std::size_t>(p - text.data()), c.stop);
    EXPECT_EQ(bits(*v), bits(*plain_decimal_f64(text.substr(0, c.stop))));
  }
  // "1e5": the prefix "1" stops at "e", and the caller's token check sends it the full route.
  const std::string_view exp("1e5 ");
  const char* p = exp.data();
  EXPECT_TRUE(plain_decimal_prefix_f64(p, exp.data() + exp.size()));
  EXPECT_EQ(*p, 'e');
}

} // namespace
} // namespace kyr_parsers::detail
