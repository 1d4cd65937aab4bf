#include "kyr_helper/helper_error.hpp"

#include <fmt/format.h>

#include "kyr_helper/overload.hpp"

namespace kyr_helper {

std::string error_message(const HelperError& e) {
  return std::visit(
      Overload{
          [](const HelperError::NoValidFilenameFound& v) {
            return fmt::format("No valid filename found for `{}` in `{}`", v.name, v.base_path);
          },
          [](const HelperError::ThreadFailed&) { return std::string("Thread failed"); },
          [](const HelperError::InvalidArgument& v) {
            return fmt::format("Argument '{}' has value '{}' which is not supported", v.argument, v.value);
          },
      },
      e.value);
}

void debug_write(DebugWriter& w, const HelperError& e) {
  std::visit(Overload{
                 [&](const HelperError::NoValidFilenameFound& v) {
                   w.record("NoValidFilenameFound").field("base_path", v.base_path).field("name", v.name).finish();
                 },
                 [&](const HelperError::ThreadFailed&) { w.raw("ThreadFailed"); },
                 [&](const HelperError::InvalidArgument& v) {
                   w.record("InvalidArgument").field("argument", v.argument).field("value", v.value).finish();
                 },
             },
             e.value);
}

} // namespace kyr_helper
