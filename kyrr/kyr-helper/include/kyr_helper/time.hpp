#pragma once
// Date-times without time zone (UTC), with civil-date conversion. Exchanged as signed 64-bit
// milliseconds since 1970-01-01T00:00:00.

#include <cstdint>
#include <optional>
#include <string>

namespace kyr_helper {

struct CivilDate {
  std::int32_t year;
  std::uint32_t month; // 1..12
  std::uint32_t day;   // 1..31
};

/// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int32_t year, std::uint32_t month, std::uint32_t day);
CivilDate civil_from_days(std::int64_t days);

/// A UTC date-time: whole seconds since the epoch and the nanoseconds within that second.
struct DateTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0; // 0..999,999,999

  /// Years -262143 to 262142 (every date-time readers and the wire deliver).
  static constexpr std::int32_t kMinYear = -262143;
  static constexpr std::int32_t kMaxYear = 262142;

  /// Checked construction: nullopt outside the supported range or for nanos >= 1e9.
  static std::optional<DateTime> from_parts(std::int64_t seconds, std::uint32_t nanos);
  static std::optional<DateTime> from_civil(std::int32_t year, std::uint32_t month,
                                            std::uint32_t day, std::uint32_t hour = 0,
                                            std::uint32_t minute = 0, std::uint32_t second = 0,
                                            std::uint32_t nanos = 0);
  /// Floor-divided milliseconds; nullopt outside the range.
  static std::optional<DateTime> from_millis(std::int64_t millis);
  /// Milliseconds since the epoch (floor of the nanoseconds).
  std::int64_t millis() const;

  CivilDate date() const;
  std::uint32_t second_of_day() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

/// How the UTC offset of an RFC 3339 text is written: "Z" or the numeric "+00:00".
enum class UtcMark : std::uint8_t { Z, ZeroOffset };

/// "2024-05-01T12:00:00Z" (or "...+00:00"), with 3, 6 or 9 fraction digits when the fraction is
/// not zero (as few as the value needs). Years outside 0..9999 carry a sign and at least 4 digits.
std::string format_rfc3339(const DateTime& t, UtcMark mark = UtcMark::Z);

/// Milliseconds since 1970-01-01T00:00:00 in decimal, "-" before 1970; the part below one
/// millisecond is floored.
std::string unix_millis_text(const DateTime& t);

class DebugWriter;
/// Debug text form: the RFC 3339 text, unquoted.
void debug_write(DebugWriter& w, const DateTime& t);

} // namespace kyr_helper
