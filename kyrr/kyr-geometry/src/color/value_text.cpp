/*
 * Converts numbers to text and text back to numbers. Writing is left to the shared fixed-notation
 * helper, while reading strips the sign, handles the special words, checks the decimal grammar by
 * hand and then lets from_chars compute the value. The hand check also gathers the magnitude and
 * exponent that tell overflow from underflow when from_chars reports a value out of range.
 */
#include "kyr_geometry/color/value_text.hpp"

#include "kyr_helper/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kyr_geometry::color {

namespace {

// Folds ASCII letters of the first argument only, so the second must already be in lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

// Large values get their shortest digits followed by zeros (1e23 is a 1 and 23 zeros, not the
// exact binary value).
std::string number_value_text(double v) { return kyr_helper::shortest_fixed_text(v); }
std::string number_value_text(float v) { return kyr_helper::shortest_fixed_text(v); }

std::optional<double> parse_number_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    // The sign is taken off here because from_chars accepts no leading plus. A second sign, as in
    // "+-5", stays in the body and fails the digit check.
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  // The sign is dropped for this word: "-nan" and "nan" give the same result.
  if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the decimal form ourselves: from_chars would accept a prefix, "nan(...)" or hex forms.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  // Decimal magnitude of the first non-zero digit, used only when the value is out of range.
  std::int64_t magnitude = 0;
  bool seen_nonzero = false;
  while (i < body.size() && is_digit(body[i])) {
    if (body[i] != '0') seen_nonzero = true;
    // Counts integer digits from the first non-zero one, leading zeros excluded: "0012.5" ends
    // with 2, since 12.5 is 0.125 times 10^2.
    if (seen_nonzero) ++magnitude;
    ++i;
    ++int_digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      // For values below one, zeros after the point count downwards until a non-zero digit:
      // "0.001" ends with -2, since it is 0.1 times 10^-2.
      if (!seen_nonzero) {
        if (body[i] != '0') seen_nonzero = true;
        else --magnitude;
      }
      ++i;
      ++frac_digits;
    }
  }
  // One side of the point may be empty, so "5." and ".5" pass, but a lone "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) {
      // Accumulation stops once the value reaches 10^9, so it stays below 10^10 and cannot
      // overflow, while the remaining digits are still consumed.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
      ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero.
    const bool overflow = seen_nonzero && magnitude + exponent > 0;
    // "1e400" has magnitude 1 and exponent 400, and 401 > 0 gives infinity; "0.001e-400" sums to
    // -402 and gives zero. The sign is kept, so an underflowing negative number reads as -0.0.
    return sign * (overflow ? std::numeric_limits<double>::infinity() : 0.0);
  }
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return sign * value;
}

} // namespace kyr_geometry::color
