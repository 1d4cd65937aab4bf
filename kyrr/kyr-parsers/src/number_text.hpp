#pragma once
// Whole-text decimal numbers of the line-based readers (Surpac, Isatis, IFC): an optional sign,
// digits with an optional point and fraction, an optional exponent, or the words inf, infinity
// and nan in any letter case. Surrounding blanks or any further byte make the text no number.

#include <charconv>
#include <limits>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace kyr_parsers::detail {

/// The most common number form, read without from_chars: an optional "-", then 1 to 15 digits
/// with at most one "." between two of them. Both the digits as an integer (below 2^53) and the
/// power of ten of the fraction (at most 10^14) are exact doubles, so their IEEE quotient is the
/// correctly rounded value of the text, the value from_chars gives. Nullopt for any other form.
/// Always inlined: an optional double returned from a call goes through memory and stalls.
[[gnu::always_inline]] inline std::optional<double> plain_decimal_f64(std::string_view text) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t m = 0;
  int digits = 0;
  int fraction = -1; // digits after the point; -1 without a point
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (d < 10) {
      if (++digits > 15) return std::nullopt;
      m = m * 10 + d;
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0 && digits > 0) {
      fraction = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || fraction == 0) return std::nullopt;
  double v = static_cast<double>(m);
  if (fraction > 0) v /= kPow10[fraction];
  return negative ? -v : v;
}

/// The same form at the start of [p, end), read in one pass: the value, with `p` moved past the
/// number; nullopt (and `p` unspecified) when the bytes up to the first one that cannot continue
/// the number are not of that form.
[[gnu::always_inline]] inline std::optional<double> plain_decimal_prefix_f64(const char*& p, const char* end) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = p != end && *p == '-';
  if (negative) ++p;
  std::uint64_t m = 0;
  int digits = 0;
  int fraction = -1;
  for (; p != end; ++p) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (d < 10) {
      if (++digits > 15) return std::nullopt;
      m = m * 10 + d;
      if (fraction >= 0) ++fraction;
    } else if (*p == '.' && fraction < 0 && digits > 0) {
      fraction = 0;
    } else {
      break;
    }
  }
  if (digits == 0 || fraction == 0) return std::nullopt;
  double v = static_cast<double>(m);
  if (fraction > 0) v /= kPow10[fraction];
  return negative ? -v : v;
}

template <typename F>
std::optional<F> whole_decimal(std::string_view text) {
  if constexpr (std::is_same_v<F, double>) {
    if (auto v = plain_decimal_f64(text)) return v;
  }
  F value{};
  const char* const end = text.data() + text.size();
  // The common case first: a plain number that from_chars reads whole.
  if (const auto r = std::from_chars(text.data(), end, value, std::chars_format::general);
      r.ec == std::errc{} && r.ptr == end && !text.empty()) {
    // from_chars also takes "nan(chars)"; that form is no number here.
    if (value != value && text.back() == ')') return std::nullopt;
    return value;
  }
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) return std::nullopt;
  }
  if (t.empty() || t.back() == ')') return std::nullopt;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  if (r.ptr != t.data() + t.size()) return std::nullopt;
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow rounds to infinity and underflow to zero, as the nearest float.
    const bool negative = t.front() == '-';
    const std::string_view digits = negative ? t.substr(1) : t;
    const auto e = digits.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
    const F magnitude = tiny ? F(0) : std::numeric_limits<F>::infinity();
    return negative ? -magnitude : magnitude;
  }
  if (r.ec != std::errc{}) return std::nullopt;
  return value;
}

inline std::optional<double> whole_f64(std::string_view text) { return whole_decimal<double>(text); }
inline std::optional<float> whole_f32(std::string_view text) { return whole_decimal<float>(text); }

/// Digits with an optional leading "+"; nullopt for a sign "-", any other byte, an empty text or
/// a value beyond `max`.
inline std::optional<std::uint64_t> whole_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

} // namespace kyr_parsers::detail
