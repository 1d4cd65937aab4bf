#include "kyr_helper/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_helper/debug_text.hpp"

namespace kyr_helper {
namespace {

using N = FloatTextForm::Notation;

std::string text(double v, const FloatTextForm& form) {
  std::string out;
  append_float_text(out, v, form);
  return out;
}

std::string text(float v, const FloatTextForm& form) {
  std::string out;
  append_float_text(out, v, form);
  return out;
}

// Each form of the one formatter, on the values where forms part ways.
TEST(FloatText, FormsTable) {
  const FloatTextForm positional{};
  const FloatTextForm fixed{N::Fixed};
  const FloatTextForm sci_upper{N::Scientific, 0, 0, 'E'};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    const FloatTextForm* form;
    const char* expected;
  };
  const Case cases[] = {
      {1e23, &positional, "100000000000000000000000"},
      {1e23, &fixed, "99999999999999991611392"},
      {1e23, &sci_upper, "1E23"},
      {1.5e-7, &sci_upper, "1.5E-7"},
      {-0.0, &positional, "-0"},
      {-0.0, &kJsonFloatForm, "-0.0"},
      {12.0, &kJsonFloatForm, "12.0"},
      {0.00001, &kJsonFloatForm, "0.00001"},
      {0.000001, &kJsonFloatForm, "1e-6"},
      {1e16, &kJsonFloatForm, "1e16"},
      {inf, &kJsonFloatForm, "null"},
      {-inf, &positional, "-inf"},
      {std::nan(""), &sci_upper, "NaN"},
      {0.0001, &kDebugFloatForm, "0.0001"},
      {0.00001, &kDebugFloatForm, "1e-5"},
      {2.5, &fixed, "2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.v, *c.form), c.expected) << c.v;
}

// A float exactly at a bound counts as that bound in its own precision, and prints its own
// shortest digits, not those of its widened double.
TEST(FloatText, FloatsUseTheirOwnPrecision) {
  EXPECT_EQ(text(1e-4f, kDebugFloatForm), "0.0001");
  EXPECT_EQ(text(0.1f, FloatTextForm{}), "0.1");
  EXPECT_EQ(text(0.8f, kJsonFloatForm), "0.8");
  EXPECT_EQ(debug_text(0.1f), "0.1");
}

} // namespace
} // namespace kyr_helper
