/*
 * Derives a property file's name from its main file's name by inserting "_property" before the
 * extension, or before a trailing numeric counter so that the number stays last.
 */
#include "kyr_writers/sfs/sfs_names.hpp"

#include <charconv>
#include <cstdint>

namespace kyr_writers::sfs {
namespace {

/// An optional "+" and one or more digits whose value fits an unsigned 64-bit integer.
bool is_counter(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  std::uint64_t v = 0;
  // A number above 18446744073709551615 sets ec, so such digits count as ordinary stem text.
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() && ptr == t.data() + t.size();
}

} // namespace

kyr_helper::Result<std::string> sfs_property_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return kyr_helper::fail_message("Invalid filename (no extension)");
  const std::string_view extension = name.substr(dot);
  const std::string_view stem = name.substr(0, dot);
  const auto underscore = stem.rfind('_');
  // "cube_2.SFSP" gives "cube_property_2.SFSP", but "cube_a.SFSP" gives "cube_a_property.SFSP".
  // The counter is copied as text, keeping leading zeros.
  if (underscore != std::string_view::npos && is_counter(stem.substr(underscore + 1))) {
    std::string out(stem.substr(0, underscore));
    out += "_property_";
    out += stem.substr(underscore + 1);
    out += extension;
    return out;
  }
  std::string out(stem);
  out += "_property";
  out += extension;
  return out;
}

} // namespace kyr_writers::sfs
