#pragma once
// The date-time texts of the seismological event readers.

#include <optional>
#include <string_view>

#include "kyr_helper/time.hpp"

namespace kyr_parsers {

/// An RFC 3339 date-time with its zone designator: "YYYY-MM-DD", "T", "t" or a blank,
/// "hh:mm:ss" with an optional fraction, then "Z", "z" or "+hh:mm"/"-hh:mm"; converted to UTC.
std::optional<kyr_helper::DateTime> parse_rfc3339(std::string_view text);

/// "%Y-%m-%dT%H:%M:%S.%f" without a zone, taken as UTC: one to nine fraction digits.
std::optional<kyr_helper::DateTime> parse_naive_with_fraction(std::string_view text);

/// "%Y-%m-%dT%H:%M:%S" with an optional fraction of one to nine digits (required with
/// `fraction_required`), without a zone, taken as UTC.
std::optional<kyr_helper::DateTime> parse_naive_time(std::string_view text, bool fraction_required = false);

} // namespace kyr_parsers
