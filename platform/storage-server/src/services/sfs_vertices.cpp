/*
 * Reads SFS text held in a version's buffers: chunk type 0 as coordinate tuples, chunk type 1 as
 * typed property columns. The geometry path is sfs_vertices, then vertex_box, then axis_box, which
 * turns two corners into an origin and three edges. The property path joins the chunks, splits the
 * two heading lines with split_line and deals the values out to the columns in turn. Text that
 * does not fit gives an empty result, not an error.
 */
#include "services/sfs_vertices.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kyr_storage_server::services {

std::vector<std::array<double, 3>> sfs_vertices(const SfsVersion& version) {
  std::vector<std::array<double, 3>> out;
  // A version without geometry chunks gives no vertices, which vertex_box turns into no box.
  auto geometry = version.buffers.find(0);
  if (geometry == version.buffers.end()) return out;
  for (const auto& [part, text] : geometry->second) {
    std::vector<double> numbers;
    // Ends a tuple: "1 2" becomes (1, 2, 0). Fewer than two numbers are dropped, so the empty
    // stretch between two brackets adds nothing.
    auto flush = [&] {
      if (numbers.size() >= 2) out.push_back({numbers[0], numbers[1], numbers.size() >= 3 ? numbers[2] : 0.0});
      numbers.clear();
    };
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
      const char c = *p;
      if (c == '(' || c == ',' || c == ')') {
        flush();
        ++p;
      } else if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9')) {
        char* used = nullptr;
        const double v = std::strtod(p, &used);
        // Where strtod reads nothing, as for a lone "-", one character is skipped; without that
        // step the loop would stay on it for ever.
        if (used == p) {
          ++p;
        } else {
          numbers.push_back(v);
          p = used;
        }
      } else {
        ++p;
      }
    }
    // Numbers after the last bracket or comma still form a tuple, and none carry over into the
    // next part.
    flush();
  }
  return out;
}

std::optional<::BoundingBox> vertex_box(const std::vector<std::array<double, 3>>& vertices) {
  if (vertices.empty()) return std::nullopt;
  std::array<double, 3> lo = vertices.front(), hi = vertices.front();
  for (const auto& v : vertices)
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], v[d]);
      hi[d] = std::max(hi[d], v[d]);
    }
  return axis_box(lo, hi);
}

::BoundingBox axis_box(const std::array<double, 3>& lo, const std::array<double, 3>& hi) {
  ::BoundingBox box;
  // The edge fields not set stay 0, so u runs along x only, v along y and w along z.
  box.mutable_o()->set_x(lo[0]);
  box.mutable_o()->set_y(lo[1]);
  box.mutable_o()->set_z(lo[2]);
  box.mutable_u()->set_x(hi[0] - lo[0]);
  box.mutable_v()->set_y(hi[1] - lo[1]);
  box.mutable_w()->set_z(hi[2] - lo[2]);
  return box;
}

std::vector<std::string> split_line(const std::string& line) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t end = line.find(';', start);
    std::string entry = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto first = entry.find_first_not_of(" \t\r");
    const auto last = entry.find_last_not_of(" \t\r");
    entry = first == std::string::npos ? std::string() : entry.substr(first, last - first + 1);
    // Blank entries are dropped, so "a; b;" gives two names and a trailing separator does no harm.
    if (!entry.empty()) out.push_back(entry);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::vector<SfsColumn> sfs_property_columns(const std::string& text) {
  const auto names_end = text.find('\n');
  if (names_end == std::string::npos) return {};
  const auto types_end = text.find('\n', names_end + 1);
  // The third line has to open with the bracket, and the values start two characters after the
  // line break.
  if (types_end == std::string::npos || types_end + 1 >= text.size() || text[types_end + 1] != '(') return {};
  const auto names = split_line(text.substr(0, names_end));
  const auto types = split_line(text.substr(names_end + 1, types_end - names_end - 1));
  if (names.empty() || names.size() != types.size()) return {};
  std::vector<SfsColumn> columns;
  for (std::size_t i = 0; i < names.size(); ++i) columns.push_back({names[i], types[i], {}});
  const auto close = text.find(')', types_end + 2);
  if (close == std::string::npos) return {};
  const std::string body = text.substr(types_end + 2, close - types_end - 2);
  std::size_t start = 0, index = 0;
  while (true) {
    const std::size_t end = body.find(';', start);
    std::string value = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto first = value.find_first_not_of(" \t\r\n");
    const auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    // Values come row by row: with 3 columns, value 4 (counted from 0) belongs to column 1 of the
    // second row.
    auto& column = columns[index % columns.size()];
    // An empty value is a missing one, except in a string column, where it is an empty text.
    if (value.empty() && column.type != "string") column.values.emplace_back();
    else column.values.emplace_back(value);
    ++index;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Only whole rows count. An empty body needs its own test: it still counts as one value, which a
  // single column would accept as a row.
  if (body.empty() || index % columns.size() != 0) return {};
  return columns;
}

std::vector<SfsColumn> sfs_property_columns(const SfsVersion& version) {
  const auto text = version.buffers.find(1);
  if (text == version.buffers.end()) return {};
  std::string joined;
  for (const auto& [chunk, bytes] : text->second) joined += bytes;
  return sfs_property_columns(joined);
}

} // namespace kyr_storage_server::services
