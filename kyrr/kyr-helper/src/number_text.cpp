/*
 * Turns floats and doubles into text in several notations, parses unsigned integers, and converts
 * colour components to bytes and hex. Float text goes through append_float, which settles NaN and
 * infinities first and then either prints with std::to_chars or splits the shortest round-trip
 * text into digits and exponent and lays them out again. Float and double keep separate overloads
 * because the shortest digits depend on the type: 0.1f gives 0.1, but widened to double it would
 * give 0.10000000149011612.
 */
#include "kyr_helper/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "kyr_helper/floats.hpp"

namespace kyr_helper {

namespace {

// The shortest round-trip scientific text split into sign, digits and decimal exponent.
struct ShortestDigits {
  bool negative = false;
  // A double needs at most 17 shortest digits. The end is marked by count, not by a terminator.
  char digits[32]{};
  int count = 0;
  int exponent = 0; // of the first digit
};

// The value must be finite, since the split relies on an exponent being present; append_float
// filters the rest. For example -1234.5 prints as "-1.2345e+03" and becomes negative, digits
// "12345", count 5, exponent 3.
template <typename F>
ShortestDigits shortest_digits(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec; // 64 bytes hold every float
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  ShortestDigits d;
  if (s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  for (char c : s.substr(0, e))
    if (c != '.') d.digits[d.count++] = c;
  std::string_view exp = s.substr(e + 1);
  // std::from_chars accepts a minus sign but not a plus, so the plus has to go first.
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  return d;
}

// Places the point by the exponent, padding with zeros on either side. Digits "125" with exponent
// -3 give point -2 and "0.00125"; "12" with exponent 5 gives point 6 and "120000"; "12345" with
// exponent 3 gives "1234.5". Negative zero keeps its sign.
void append_positional(std::string& out, const ShortestDigits& d, bool whole_with_point) {
  if (d.negative) out += '-';
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.count));
  if (digits == "0") {
    out += whole_with_point ? "0.0" : "0";
    return;
  }
  const int point = d.exponent + 1; // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= d.count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - d.count), '0');
    if (whole_with_point) out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
}

void append_scientific(std::string& out, const ShortestDigits& d, char exponent_char) {
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += exponent_char;
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d.exponent);
  (void)ec;
  out.append(buf, end);
}

template <typename F>
void append_float(std::string& out, F value, const FloatTextForm& form) {
  if (!std::isfinite(value)) {
    // JSON has no literal for NaN or infinity, so a form can ask for null instead.
    if (form.nonfinite_null) out += "null";
    else if (std::isnan(value)) out += "NaN";
    else out += value < 0 ? "-inf" : "inf";
    return;
  }
  using N = FloatTextForm::Notation;
  switch (form.notation) {
  case N::Fixed: {
    char buf[512]; // the longest fixed form of a double has well under 400 characters
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    (void)ec;
    const std::string_view s(buf, static_cast<std::size_t>(end - buf));
    out += s;
    if (form.whole_with_point && s.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  case N::Scientific:
    append_scientific(out, shortest_digits(value), form.exponent_char);
    return;
  case N::Automatic: {
    // Compared in the value's own type, so a float at a bound counts as that bound.
    const F a = std::fabs(value);
    // Zero lies below any positive lower bound, so it is excluded here and written positionally.
    if (a != F(0) && (a < static_cast<F>(form.exponent_below) || a >= static_cast<F>(form.exponent_from))) {
      append_scientific(out, shortest_digits(value), form.exponent_char);
      return;
    }
    break;
  }
  case N::Positional:
    break;
  }
  append_positional(out, shortest_digits(value), form.whole_with_point);
}

template <typename F>
std::string shortest_fixed(F value) {
  std::string out;
  append_float(out, value, FloatTextForm{});
  return out;
}

} // namespace

void append_float_text(std::string& out, double value, const FloatTextForm& form) { append_float(out, value, form); }
void append_float_text(std::string& out, float value, const FloatTextForm& form) { append_float(out, value, form); }

Result<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return fail_message("cannot parse integer from empty string");
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty()) return fail_message("invalid digit found in string");
  }
  std::uint64_t v = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return fail_message("invalid digit found in string");
    // After an overflow v is held at the 32-bit maximum, so the next step still fits in 64 bits
    // however long the input is. The loop runs on so that a later bad character takes precedence:
    // "4294967296" is too large, while "4294967296x" is an invalid digit.
    v = v * 10 + std::uint64_t(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) overflow = true, v = std::numeric_limits<std::uint32_t>::max();
  }
  if (overflow) return fail_message("number too large to fit in target type");
  return static_cast<std::uint32_t>(v);
}

std::string shortest_fixed_text(double value) { return shortest_fixed(value); }
std::string shortest_fixed_text(float value) { return shortest_fixed(value); }

// Builds the shortest round-trip text and the text rounded to `decimals` places, and returns the
// shorter; a tie goes to the rounded one. For 3.14159 with 2 decimals the rounded "3.14" wins, so
// the result may not read back to the same value.
std::string float_to_short_text(double value, unsigned decimals) {
  if (decimals > 65535) panic("Formatting argument out of range");
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  const std::string a = shortest_fixed(value);

  // |value| < 1.8e308 has at most 309 integer digits.
  std::vector<char> fixed(400 + decimals);
  auto [end_b, ec_b] = std::to_chars(fixed.data(), fixed.data() + fixed.size(), value,
                                     std::chars_format::fixed, static_cast<int>(decimals));
  const std::string b(fixed.data(), ec_b == std::errc{} ? end_b : fixed.data());
  return a.size() < b.size() ? a : b;
}

Result<std::string> c_string_from(std::string_view text) {
  // A C reader would stop at an embedded null and see only part of the text.
  if (text.find('\0') != std::string_view::npos)
    return fail_message("null byte in string: " + std::string(text));
  return std::string(text);
}

std::string json_number(double value) {
  std::string out;
  append_float(out, value, kJsonFloatForm);
  return out;
}

std::string json_number(float value) {
  std::string out;
  append_float(out, value, kJsonFloatForm);
  return out;
}

namespace {
template <typename F>
std::string ifc_real(F value) {
  if (!std::isfinite(value)) return shortest_fixed(value);
  const F whole = std::trunc(value);
  // A value close enough to its integer part is written as that integer part, dropping the tiny
  // remainder. Positional notation spells out all its digits, without an exponent.
  if (approx_eq(static_cast<double>(whole), static_cast<double>(value))) {
    std::string out;
    append_float(out, whole, FloatTextForm{FloatTextForm::Notation::Positional, 0, 0, 'e', true, false});
    return out;
  }
  return shortest_fixed(value);
}
} // namespace

std::string ifc_real_text(double value) { return ifc_real(value); }
std::string ifc_real_text(float value) { return ifc_real(value); }

std::uint8_t color_byte_truncated(float component) {
  // The bounds are tested before the cast because converting an out-of-range float to an integer
  // is undefined. The fraction is cut off: 0.5 gives 127.5 and then 127.
  const float v = component * 255.0f;
  if (!(v > 0.0f)) return 0; // also NaN
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

std::uint8_t color_byte_rounded(float component) {
  // Halves round away from zero, so 0.5 gives 127.5 and then 128, one more than the truncating
  // variant.
  const double v = std::round(static_cast<double>(component) * 255.0);
  if (!(v > 0.0)) return 0; // also NaN
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(v);
}

std::string hex_rgb_text(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  // High nibble first, two digits per channel: 255, 128, 0 gives "#ff8000".
  for (std::uint8_t c : {r, g, b}) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

} // namespace kyr_helper
