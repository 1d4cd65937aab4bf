#pragma once
// The place of a reader's failure in its text: " (<file>, line N)", " (<file>, byte N)",
// " (<file>, <place>)" or " (<file>)" after the reason, and the same place as the report's input
// location.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kyr_helper/error.hpp"

namespace kyr_parsers::detail {

/// `e` with where it happened appended to its text: the file, then `place` when given (a record,
/// a trace, an object), else the line or byte offset of `where`. A reading that knows no file
/// name gives the place alone. A report that is located already (an inner reading named its
/// place) is returned as it is.
inline kyr_helper::ErrorReport located(kyr_helper::ErrorReport e, kyr_helper::InputLocation where,
                                       std::string_view place = {}) {
  if (e.input_location()) return e;
  std::string shown = where.file;
  const auto add = [&](std::string_view part) {
    if (!shown.empty()) shown += ", ";
    shown += part;
  };
  if (!place.empty()) add(place);
  else if (where.line) add(fmt::format("line {}", *where.line));
  else if (where.offset) add(fmt::format("byte {}", *where.offset));
  std::string text = shown.empty() ? e.display() : fmt::format("{} ({})", e.display(), shown);
  e.in_input(std::move(where));
  e.context(std::move(text));
  return e;
}

/// `e` with the place that a reading recorded in it (in_input, the text left as it was) appended
/// to its text as located() appends it; a report without a recorded place is returned as it is.
inline kyr_helper::ErrorReport shown_located(kyr_helper::ErrorReport e) {
  if (!e.input_location()) return e;
  const kyr_helper::InputLocation where = *e.input_location();
  kyr_helper::ErrorReport unplaced = kyr_helper::ErrorReport::message(e.display());
  std::string text = located(std::move(unplaced), where).display();
  e.context(std::move(text));
  return e;
}

/// `e` located in `file` alone, with its text unchanged: for a reason that names the file and
/// its place itself.
inline kyr_helper::ErrorReport in_file(kyr_helper::ErrorReport e, std::string_view file) {
  e.in_input({std::string(file), std::nullopt, std::nullopt});
  return e;
}

} // namespace kyr_parsers::detail
