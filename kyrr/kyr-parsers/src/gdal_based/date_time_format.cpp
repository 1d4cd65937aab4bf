// Date-time texts read with strftime-style formats, the whole text against the whole format.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kyr_parsers/gdal_based/readers.hpp"

namespace kyr_parsers::gdal_based {

namespace {

// Reads a date-time text in one forward pass, led by a format. parse_date_time runs parse_with
// over the format; that moves a shared Reader through the text and stores numbers in Fields,
// handing %+ to rfc3339 and %F and %T to itself with longer formats. Nothing backtracks: the first
// Failure ends the read and becomes the error message. Ranges and calendar dates are checked once
// the whole text has been consumed, because the parsing steps look at digits and separators.
enum class Failure { Invalid, Short, Trailing, OutOfRange, BadFormat };

std::string_view reason(Failure f) {
  switch (f) {
  case Failure::Invalid: return "input contains invalid characters";
  case Failure::Short: return "premature end of input";
  case Failure::Trailing: return "trailing input";
  case Failure::OutOfRange: return "input is out of range";
  case Failure::BadFormat: return "bad or unsupported format string";
  }
  return "input contains invalid characters";
}

// An empty optional means that no specifier has set the part, which differs from a parsed 0. When
// a format names a part twice, the later value replaces the earlier one.
struct Fields {
  std::optional<std::int64_t> year, month, day, hour, minute, second;
  std::uint32_t nanos = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A cursor over text it does not own, so the text must outlive it. The position only moves
// forward.
class Reader {
public:
  explicit Reader(std::string_view text) : s_(text) {}
  bool at_end() const { return i_ >= s_.size(); }
  std::string_view rest() const { return s_.substr(i_); }

  /// 1..max digits (with an optional sign when `sign`).
  std::optional<Failure> number(std::size_t min, std::size_t max, bool sign, std::int64_t& out) {
    // The sign does not count towards min or max. Digits taken before a failure stay consumed, so
    // a caller cannot try another reading from the same place.
    if (at_end()) return Failure::Short;
    bool negative = false;
    if (sign && (s_[i_] == '+' || s_[i_] == '-')) {
      negative = s_[i_] == '-';
      ++i_;
    }
    std::size_t n = 0;
    std::int64_t v = 0;
    // Takes as many digits as max allows, whatever the format wants next: "%Y%m%d" on "20240131"
    // gives all eight digits to the year, and the month then fails as Short. Callers pass at most
    // 9 for max, which keeps v far from overflow.
    while (i_ < s_.size() && n < max && s_[i_] >= '0' && s_[i_] <= '9') {
      v = v * 10 + (s_[i_] - '0');
      ++i_;
      ++n;
    }
    // With min 2, "5" at the end of the text is Short, while "5:" is Invalid.
    if (n < min) return at_end() ? Failure::Short : Failure::Invalid;
    out = negative ? -v : v;
    return std::nullopt;
  }
  std::optional<Failure> literal(char c) {
    if (at_end()) return Failure::Short;
    if (s_[i_] != c) return Failure::Invalid;
    ++i_;
    return std::nullopt;
  }
  void spaces() {
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
  }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  // Does not check for the end; callers first make sure that a character is there.
  void skip() { ++i_; }

private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The fraction is optional, but a point must be followed by at least one digit. Digits after the
// ninth are consumed and dropped, so the value is cut, not rounded.
std::optional<Failure> fraction(Reader& r, Fields& f) {
  if (!r.peek('.')) return std::nullopt;
  r.skip();
  std::uint32_t nanos = 0, digits = 0;
  bool any = false;
  while (!r.at_end() && r.rest()[0] >= '0' && r.rest()[0] <= '9') {
    if (digits < 9) {
      nanos = nanos * 10 + static_cast<std::uint32_t>(r.rest()[0] - '0');
      ++digits;
    }
    any = true;
    r.skip();
  }
  if (!any) return r.at_end() ? Failure::Short : Failure::Invalid;
  // Scales to nanoseconds: ".25" leaves nanos 25 with 2 digits, and seven more factors of ten make
  // 250000000.
  for (; digits < 9; ++digits) nanos *= 10;
  f.nanos = nanos;
  return std::nullopt;
}

// Stricter than the single specifiers: the year needs at least four digits, the other parts
// exactly two, and an offset or Z must follow the time. This is also the one place where
// fractional seconds are read.
std::optional<Failure> rfc3339(Reader& r, Fields& f) {
  std::int64_t v = 0;
  if (auto e = r.number(4, 9, true, v)) return e;
  f.year = v;
  if (auto e = r.literal('-')) return e;
  if (auto e = r.number(2, 2, false, v)) return e;
  f.month = v;
  if (auto e = r.literal('-')) return e;
  if (auto e = r.number(2, 2, false, v)) return e;
  f.day = v;
  if (r.at_end()) return Failure::Short;
  if (!(r.peek('T') || r.peek('t') || r.peek(' '))) return Failure::Invalid;
  r.skip();
  if (auto e = r.number(2, 2, false, v)) return e;
  f.hour = v;
  if (auto e = r.literal(':')) return e;
  if (auto e = r.number(2, 2, false, v)) return e;
  f.minute = v;
  if (auto e = r.literal(':')) return e;
  if (auto e = r.number(2, 2, false, v)) return e;
  f.second = v;
  if (auto e = fraction(r, f)) return e;
  // The offset is read but not applied.
  if (r.at_end()) return Failure::Short;
  if (r.peek('Z') || r.peek('z')) {
    r.skip();
    return std::nullopt;
  }
  if (!(r.peek('+') || r.peek('-'))) return Failure::Invalid;
  r.skip();
  std::int64_t oh = 0, om = 0;
  if (auto e = r.number(2, 2, false, oh)) return e;
  if (auto e = r.literal(':')) return e;
  if (auto e = r.number(2, 2, false, om)) return e;
  // An offset out of range still refuses the text, although its value is not used.
  if (oh > 23 || om > 59) return Failure::OutOfRange;
  return std::nullopt;
}

std::optional<Failure> parse_with(Reader& r, std::string_view format, Fields& f) {
  for (std::size_t k = 0; k < format.size(); ++k) {
    const char c = format[k];
    // One whitespace character in the format matches a run of any length in the text, including
    // none.
    if (is_space(c)) {
      r.spaces();
      continue;
    }
    if (c != '%') {
      if (auto e = r.literal(c)) return e;
      continue;
    }
    // Steps on to the specifier letter; a lone % at the end of the format has none.
    if (++k >= format.size()) return Failure::BadFormat;
    std::int64_t v = 0;
    switch (format[k]) {
    case 'Y':
      if (auto e = r.number(1, 9, true, v)) return e;
      f.year = v;
      break;
    case 'm':
      if (auto e = r.number(1, 2, false, v)) return e;
      f.month = v;
      break;
    case 'd':
      if (auto e = r.number(1, 2, false, v)) return e;
      f.day = v;
      break;
    case 'H':
      if (auto e = r.number(1, 2, false, v)) return e;
      f.hour = v;
      break;
    case 'M':
      if (auto e = r.number(1, 2, false, v)) return e;
      f.minute = v;
      break;
    case 'S':
      if (auto e = r.number(1, 2, false, v)) return e;
      f.second = v;
      break;
    case 'F':
      // The nested call continues on the same Reader and Fields. Unlike %+, this accepts one-digit
      // parts such as "2024-1-5".
      if (auto e = parse_with(r, "%Y-%m-%d", f)) return e;
      break;
    case 'T':
      if (auto e = parse_with(r, "%H:%M:%S", f)) return e;
      break;
    case '+':
      if (auto e = rfc3339(r, f)) return e;
      break;
    case '%':
      if (auto e = r.literal('%')) return e;
      break;
    default:
      return Failure::BadFormat;
    }
  }
  return std::nullopt;
}

} // namespace

Result<DateTime> parse_date_time(std::string_view text, std::string_view format) {
  Reader r(text);
  Fields f;
  auto fail = [](Failure e) { return kyr_helper::fail_message(std::string(reason(e))); };
  if (auto e = parse_with(r, format, f)) return fail(*e);
  if (!r.at_end()) return fail(Failure::Trailing);
  // Seconds may be missing and count as 0. The other parts are required, so a format without %H or
  // %M is refused even when the text matches it.
  if (!f.year || !f.month || !f.day || !f.hour || !f.minute) return fail(Failure::BadFormat);
  const std::int64_t second = f.second.value_or(0);
  // Lower bounds are tested for month and day alone, since these parts are read without a sign and
  // cannot be negative. Second 60 passes here for the leap-second step below.
  if (*f.month < 1 || *f.month > 12 || *f.day < 1 || *f.day > 31 || *f.hour > 23 || *f.minute > 59 || second > 60)
    return fail(Failure::OutOfRange);
  if (*f.year < DateTime::kMinYear || *f.year > DateTime::kMaxYear) return fail(Failure::OutOfRange);
  // A leap second is folded into the next second's start.
  auto t = DateTime::from_civil(static_cast<std::int32_t>(*f.year), static_cast<std::uint32_t>(*f.month),
                                static_cast<std::uint32_t>(*f.day), static_cast<std::uint32_t>(*f.hour),
                                static_cast<std::uint32_t>(*f.minute), static_cast<std::uint32_t>(second == 60 ? 59 : second),
                                f.nanos);
  if (!t) return fail(Failure::OutOfRange);
  // from_civil accepts day numbers past the month's end; such dates do not exist.
  const auto d = t->date();
  // 30 February passes the range test above, but no date comes back with that month and day, so it
  // is refused here.
  if (static_cast<std::int64_t>(d.month) != *f.month || static_cast<std::int64_t>(d.day) != *f.day)
    return fail(Failure::OutOfRange);
  if (second == 60) {
    // 2016-12-31 23:59:60 was built as 23:59:59 and becomes 2017-01-01 00:00:00; a fraction on the
    // leap second is dropped.
    auto next = DateTime::from_parts(t->seconds + 1, 0);
    if (!next) return fail(Failure::OutOfRange);
    return *next;
  }
  return *t;
}

} // namespace kyr_parsers::gdal_based
