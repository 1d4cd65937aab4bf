#include "kyr_helper/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace kyr_helper {

namespace {

// Spells out the shortest round-trip digits of `value` in positional notation.
template <typename F>
std::string shortest_fixed(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  std::string_view s(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  const int point = exp + 1; // digits before the decimal point
  const int n = static_cast<int>(digits.size());
  if (digits == "0") return out + "0";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

} // namespace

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
    v = v * 10 + std::uint64_t(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) overflow = true, v = std::numeric_limits<std::uint32_t>::max();
  }
  if (overflow) return fail_message("number too large to fit in target type");
  return static_cast<std::uint32_t>(v);
}

std::string shortest_fixed_text(double value) { return shortest_fixed(value); }
std::string shortest_fixed_text(float value) { return shortest_fixed(value); }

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
  if (text.find('\0') != std::string_view::npos)
    return fail_message("null byte in string: " + std::string(text));
  return std::string(text);
}

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const double a = std::fabs(value);
  if (a != 0 && (a < 1e-5 || a >= 1e16)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    std::string s(buf, end);
    // 1.5e-07 -> 1.5e-7, 1e+16 -> 1e16
    const auto e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    std::string sign;
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      if (exp[0] == '-') sign = "-";
      exp.erase(0, 1);
    }
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + sign + exp;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  (void)ec;
  std::string s(buf, end);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

} // namespace kyr_helper
