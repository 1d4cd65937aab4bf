/*
 * Turns colour maps read from files into the value lists used for new dynamic colours, and
 * completes the settings of an IFC writer. Both colour conversions take the maps by value and move
 * labels out of them, keeping the order of maps and entries. One yields numeric intervals, parsing
 * texts with parse_whole_f64, the other yields texts with an order. The first bad entry fails the
 * whole call.
 */
#include "kyr3_api/import_conversions.hpp"

#include <charconv>

#include <fmt/format.h>
#include <limits>
#include <utility>

namespace kyr3_api {

using kyr_geometry::color::Color;

// The whole text must be the number: " 1", "1 " and "1x" all give nullopt, since from_chars skips
// no blanks and must stop exactly at the end. "inf" and "nan" are accepted.
std::optional<double> parse_whole_f64(std::string_view text) {
  std::string_view body = text;
  // from_chars does not take a leading plus, so "+1.5" is read as "1.5".
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    // One sign only: "+-1" is not a number.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
  }
  // The conversion below also takes "nan(...)"; a plain number never holds a parenthesis.
  if (body.empty() || body.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  // Out of range still reads: the nearest value (an infinity or zero) as a decimal reader gives.
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched when the number is out of range, so the result has to be
    // picked from the text; "-1e400" gives minus infinity.
    const bool negative = body.front() == '-';
    const auto exponent = body.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && body.find('-', exponent) != std::string_view::npos;
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

kyr_helper::Result<std::vector<NewDynamicColorValues>> imported_colours_with_values(std::vector<FileColormap> maps) {
  std::vector<NewDynamicColorValues> out;
  out.reserve(maps.size());
  for (auto& map : maps) {
    std::vector<NewDynamicColorValueInterval> intervals;
    intervals.reserve(map.entries.size());
    for (std::size_t i = 0; i < map.entries.size(); ++i) {
      auto& e = map.entries[i];
      // An entry without a value text falls back on its ordering, so ordering 3 becomes 3.0.
      double value = static_cast<double>(e.ordering);
      if (e.value) {
        const auto read = parse_whole_f64(*e.value);
        // A text that is no number would silently become 0.0: refused, naming the entry.
        if (!read)
          return kyr_helper::fail_message(
              fmt::format("Entry {} (label \"{}\") of colour map \"{}\" has the value \"{}\", which is not a number", i,
                          e.label, map.name, *e.value));
        value = *read;
      }
      // The label is moved only here, after the error message above has had its chance to quote
      // it.
      intervals.push_back({std::move(e.label), Color::opaque(e.color), value});
    }
    // Index 0 of the variant holds intervals; the text version below fills index 1.
    out.emplace_back(std::in_place_index<0>, std::move(intervals));
  }
  return out;
}

kyr_helper::Result<std::vector<NewDynamicColorValues>> imported_colours_with_texts(std::vector<FileColormap> maps) {
  std::vector<NewDynamicColorValues> out;
  out.reserve(maps.size());
  for (auto& map : maps) {
    std::vector<NewDynamicColorValueQuantum> quanta;
    quanta.reserve(map.entries.size());
    for (std::size_t i = 0; i < map.entries.size(); ++i) {
      auto& e = map.entries[i];
      // A scale's order has 32 bits; a larger ordering would wrap into another place.
      if (e.ordering < std::numeric_limits<std::int32_t>::min() || e.ordering > std::numeric_limits<std::int32_t>::max())
        return kyr_helper::fail_message(
            fmt::format("Entry {} (label \"{}\") of colour map \"{}\" has the ordering {}, outside the 32-bit range of a "
                        "scale's order",
                        i, e.label, map.name, e.ordering));
      // A missing value becomes an empty text, not an error. The narrowing cast relies on the
      // range check above.
      quanta.push_back({std::move(e.label), Color::opaque(e.color), std::move(e.value).value_or(std::string()),
                        static_cast<std::int32_t>(e.ordering)});
    }
    out.emplace_back(std::in_place_index<1>, std::move(quanta));
  }
  return out;
}

// Both fields are overwritten whatever the settings held before; an absent collector name clears
// an earlier one.
kyr_writers::IfcWriter complete_ifc_writer_settings(kyr_writers::IfcWriter settings,
                                                    kyr_helper::NodeTree tree,
                                                    std::optional<std::string> collector_name) {
  settings.diva_map = std::move(tree);
  settings.collector_name = std::move(collector_name);
  return settings;
}

} // namespace kyr3_api
