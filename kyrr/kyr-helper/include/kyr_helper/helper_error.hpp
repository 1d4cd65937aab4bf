#pragma once
// The error enumeration of the common helpers (file names, output paths, projection helpers).

#include <string>
#include <variant>

#include "kyr_helper/debug_text.hpp"

namespace kyr_helper {

struct HelperError {
  /// No free file name among the probed counters.
  struct NoValidFilenameFound {
    std::string base_path; // the directory as displayed text
    std::string name;      // the requested name as given
  };
  /// The counter table's lock was left broken by a holder that failed while holding it.
  struct ThreadFailed {};
  /// An argument has a value the helper cannot use.
  struct InvalidArgument {
    std::string argument;
    std::string value;
  };

  std::variant<NoValidFilenameFound, ThreadFailed, InvalidArgument> value;

  template <typename V>
  bool is() const noexcept {
    return std::holds_alternative<V>(value);
  }
};

std::string error_message(const HelperError& e);
void debug_write(DebugWriter& w, const HelperError& e);

} // namespace kyr_helper
