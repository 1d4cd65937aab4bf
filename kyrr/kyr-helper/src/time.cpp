/*
 * Converts between Unix seconds with nanoseconds, civil UTC dates and text. DateTime values made
 * by the factory functions pass the range check in from_parts, and the two day-count functions
 * carry the calendar arithmetic in both directions. Times before 1970 have negative seconds but
 * nanoseconds that still count forward, which is why divisions of seconds and milliseconds round
 * down instead of toward zero.
 */
#include "kyr_helper/time.hpp"

#include <fmt/format.h>

#include "kyr_helper/debug_text.hpp"

namespace kyr_helper {

namespace {
constexpr std::int64_t kSecondsPerDay = 86'400;

// C++ division cuts toward zero; this rounds down. floor_div(-1, 86400) is -1, so the second
// before the epoch belongs to the day before it, where plain division would give day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

const std::int64_t kMinSeconds = days_from_civil(DateTime::kMinYear, 1, 1) * kSecondsPerDay;
// The start of the day after the last one, less a second, so both limits are themselves valid.
const std::int64_t kMaxSeconds = (days_from_civil(DateTime::kMaxYear, 12, 31) + 1) * kSecondsPerDay - 1;
} // namespace

// Howard Hinnant's civil-date algorithms (public domain).
std::int64_t days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  // Years are counted from March, which puts the leap day at the very end; January and February
  // belong to the year before.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // An era is 400 years or 146097 days. Subtracting 399 first makes the division round down for
  // negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (month + 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: April gives 155 / 5
  // = 31.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. For that date era is 4, yoe
  // 369 and doy 306, so doe is 135080 and the sum comes to 0.
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, taking the same steps backwards.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. Day 0 has doe 135080, so (135080 - 92 + 3 - 0)
  // / 365 gives 369, which in era 4 is the March-based year 1969.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<std::uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{static_cast<std::int32_t>(y + (m <= 2 ? 1 : 0)), m, d};
}

std::optional<DateTime> DateTime::from_parts(std::int64_t seconds, std::uint32_t nanos) {
  if (nanos >= 1'000'000'000u || seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  return DateTime{seconds, nanos};
}

std::optional<DateTime> DateTime::from_civil(std::int32_t year, std::uint32_t month,
                                             std::uint32_t day, std::uint32_t hour,
                                             std::uint32_t minute, std::uint32_t second,
                                             std::uint32_t nanos) {
  // Second 60 is refused, so leap seconds cannot be expressed.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month was checked above, so the index is in range. 2000-02-29 passes and 1900-02-29 does
  // not.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  const std::int64_t secs = days_from_civil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return from_parts(secs, nanos);
}

std::optional<DateTime> DateTime::from_millis(std::int64_t millis) {
  const std::int64_t secs = floor_div(millis, 1000);
  // The remainder is brought into 0..999 for negative input: -1 ms becomes second -1 with
  // 999'000'000 ns, and millis() turns that back into -1.
  const auto nanos = static_cast<std::uint32_t>(((millis % 1000) + 1000) % 1000 * 1'000'000);
  return from_parts(secs, nanos);
}

std::int64_t DateTime::millis() const { return seconds * 1000 + nanos / 1'000'000; }

CivilDate DateTime::date() const { return civil_from_days(floor_div(seconds, kSecondsPerDay)); }

// Lies in 0..86399 even before 1970: second -1 gives 86399, the last second of 1969-12-31.
std::uint32_t DateTime::second_of_day() const {
  return static_cast<std::uint32_t>(seconds - floor_div(seconds, kSecondsPerDay) * kSecondsPerDay);
}

std::string format_rfc3339(const DateTime& t, UtcMark mark) {
  const auto d = t.date();
  const auto sod = t.second_of_day();
  // Years outside 0..9999 carry a sign, which counts in the width of five: -5 becomes "-0005" and
  // 12345 "+12345".
  std::string out = (d.year >= 0 && d.year <= 9999) ? fmt::format("{:04}", d.year)
                                                     : fmt::format("{:+05}", d.year);
  out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", d.month, d.day, sod / 3600, sod / 60 % 60, sod % 60);
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 500'000'000 ns gives ".500", 1'500
  // ns gives ".000001500", and 0 gives no fraction.
  if (t.nanos != 0) {
    if (t.nanos % 1'000'000 == 0) out += fmt::format(".{:03}", t.nanos / 1'000'000);
    else if (t.nanos % 1'000 == 0) out += fmt::format(".{:06}", t.nanos / 1'000);
    else out += fmt::format(".{:09}", t.nanos);
  }
  out += mark == UtcMark::Z ? "Z" : "+00:00";
  return out;
}

std::string unix_millis_text(const DateTime& t) { return fmt::format("{}", t.millis()); }

void debug_write(DebugWriter& w, const DateTime& t) { w.raw(format_rfc3339(t)); }

} // namespace kyr_helper
