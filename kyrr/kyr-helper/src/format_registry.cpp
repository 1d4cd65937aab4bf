#include "kyr_helper/format_registry.hpp"

#include <fmt/format.h>

namespace kyr_helper {

std::string error_message(const FormatNotAvailable& e) {
  return fmt::format("No {} of the file format {} is available in this build", e.direction, name_of(e.format));
}

void debug_write(DebugWriter& w, const FormatNotAvailable& e) {
  w.record("FormatNotAvailable").field("format", e.format).field("direction", e.direction).finish();
}

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool same_extension(std::string_view a, std::string_view b) {
  if (a.starts_with('.')) a.remove_prefix(1);
  if (b.starts_with('.')) b.remove_prefix(1);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string_view extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos && slash > dot) return {};
  return file_name.substr(dot + 1);
}

namespace detail {
void registered_twice(FileFormat format) {
  panic(fmt::format("The file format {} is registered twice", name_of(format)));
}
} // namespace detail

} // namespace kyr_helper
