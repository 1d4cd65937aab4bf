/*
 * Turns epoch milliseconds into a DateTime, with an error for values it cannot hold, and composes
 * slice names.
 */
#include "kyr_geometry/types.hpp"

#include <fmt/format.h>

namespace kyr_geometry {

kyr_helper::Result<DateTime> timestamp_from_millis(std::int64_t millis) {
  auto t = DateTime::from_millis(millis);
  if (!t) return kyr_helper::fail_message("Valid timestamp");
  return *t;
}

// Axis value 1, index 5, text a and number -2 give xz_5_a_-2.
std::string slice_name(SliceAxis axis, std::uint64_t index, std::string_view text, std::int64_t number) {
  static constexpr std::string_view kPrefix[] = {"xy_", "xz_", "yz_"};
  return fmt::format("{}{}_{}_{}", kPrefix[static_cast<std::size_t>(axis) % 3], index, text, number);
}

} // namespace kyr_geometry
