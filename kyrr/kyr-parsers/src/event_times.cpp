/*
 * Reads date-time text into a DateTime by eating it from the front of a string view. The small
 * helpers each check one piece and shorten the caller's view only on success, so the parsers call
 * them strictly in the order of the text. The numbers then go to make, which checks their ranges
 * and applies the zone offset. Both forms refuse text left over at the end.
 */
#include "kyr_parsers/event_times.hpp"

namespace kyr_parsers {
namespace {

/// Exactly `n` digits at the front; moves past them. (Inlined: a date-time reads six fields.)
[[gnu::always_inline]] inline std::optional<unsigned> digits(std::string_view& s, std::size_t n) {
  if (s.size() < n) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // A character below '0' wraps to a huge unsigned value, so the single test against 9 catches
    // both sides: '/' gives 4294967295 and ':' gives 10.
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(s[i])) - '0';
    if (d > 9) return std::nullopt;
    v = v * 10 + d;
  }
  s.remove_prefix(n);
  return v;
}

/// One or two digits at the front.
std::optional<unsigned> one_or_two_digits(std::string_view& s) {
  // The second character decides: "5:" reads 5, while "123" reads 12 and leaves the "3" for the
  // caller's next check to refuse.
  if (s.size() >= 2 && s[1] >= '0' && s[1] <= '9') return digits(s, 2);
  return digits(s, 1);
}

[[gnu::always_inline]] inline bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

/// A fraction of 1 to 9 digits (more are read and dropped when `any_length`) as nanoseconds.
[[gnu::always_inline]] inline std::optional<std::uint32_t> fraction(std::string_view& s, bool any_length) {
  std::size_t n = 0;
  std::uint32_t nanos = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
    // Nine digits reach at most 999999999, which fits 32 bits. Later digits are cut off, not
    // rounded.
    if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[n] - '0');
    ++n;
  }
  if (n == 0 || (!any_length && n > 9)) return std::nullopt;
  // Scales a short fraction up to nine places: "25" is multiplied by ten seven times and gives
  // 250000000.
  for (std::size_t k = n; k < 9; ++k) nanos *= 10;
  s.remove_prefix(n);
  return nanos;
}

std::optional<kyr_helper::DateTime> make(unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned sec,
                                         std::uint32_t nanos, std::int64_t offset_seconds) {
  // The month must be checked before it indexes kDays below. The fields are unsigned, so hour,
  // minute and second need no lower bound.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The table allows 29 days in February, and the second test takes the day back outside leap
  // years: 2000-02-29 passes, 1900-02-29 does not.
  if (d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap)) return std::nullopt;
  // A leap second counts as the last second of its minute plus one.
  auto t = kyr_helper::DateTime::from_civil(static_cast<std::int32_t>(y), mo, d, h, mi, sec == 60 ? 59 : sec, nanos);
  if (!t) return std::nullopt;
  // Local time minus its offset gives UTC: 12:00:00+02:00 loses 7200 seconds and becomes 10:00:00.
  // With second 60, 23:59:60 is built as 23:59:59 and moved on to 00:00:00 of the next day.
  return kyr_helper::DateTime::from_parts(t->seconds + (sec == 60 ? 1 : 0) - offset_seconds, t->nanos);
}

} // namespace

std::optional<kyr_helper::DateTime> parse_rfc3339(std::string_view s) {
  auto y = digits(s, 4);
  if (!y || !take(s, '-')) return std::nullopt;
  auto mo = digits(s, 2);
  if (!mo || !take(s, '-')) return std::nullopt;
  auto d = digits(s, 2);
  if (!d || s.empty() || (s.front() != 'T' && s.front() != 't' && s.front() != ' ')) return std::nullopt;
  s.remove_prefix(1);
  auto h = digits(s, 2);
  if (!h || !take(s, ':')) return std::nullopt;
  auto mi = digits(s, 2);
  if (!mi || !take(s, ':')) return std::nullopt;
  auto sec = digits(s, 2);
  if (!sec) return std::nullopt;
  std::uint32_t nanos = 0;
  if (take(s, '.')) {
    auto f = fraction(s, true);
    if (!f) return std::nullopt;
    nanos = *f;
  }
  std::int64_t offset = 0;
  if (take(s, 'Z') || take(s, 'z')) {
  } else if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    const bool minus = s.front() == '-';
    s.remove_prefix(1);
    auto oh = digits(s, 2);
    if (!oh || !take(s, ':')) return std::nullopt;
    auto om = digits(s, 2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    // The sum is made signed before the sign is applied, because a negative factor would wrap in
    // unsigned arithmetic. "-05:30" gives -19800.
    offset = (minus ? -1 : 1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
  } else {
    // A zone is mandatory in this form.
    return std::nullopt;
  }
  if (!s.empty()) return std::nullopt;
  return make(*y, *mo, *d, *h, *mi, *sec, nanos, offset);
}

std::optional<kyr_helper::DateTime> parse_naive_with_fraction(std::string_view s) {
  return parse_naive_time(s, true);
}

std::optional<kyr_helper::DateTime> parse_naive_time(std::string_view s, bool fraction_required) {
  auto y = digits(s, 4);
  if (!y || !take(s, '-')) return std::nullopt;
  auto mo = one_or_two_digits(s);
  if (!mo || !take(s, '-')) return std::nullopt;
  auto d = one_or_two_digits(s);
  if (!d || !take(s, 'T')) return std::nullopt;
  auto h = one_or_two_digits(s);
  if (!h || !take(s, ':')) return std::nullopt;
  auto mi = one_or_two_digits(s);
  if (!mi || !take(s, ':')) return std::nullopt;
  auto sec = one_or_two_digits(s);
  if (!sec) return std::nullopt;
  if (s.empty() && !fraction_required) return make(*y, *mo, *d, *h, *mi, *sec, 0, 0);
  if (!take(s, '.')) return std::nullopt;
  // Unlike parse_rfc3339, this form refuses a fraction of more than nine digits.
  auto f = fraction(s, false);
  if (!f || !s.empty()) return std::nullopt;
  return make(*y, *mo, *d, *h, *mi, *sec, *f, 0);
}

} // namespace kyr_parsers
