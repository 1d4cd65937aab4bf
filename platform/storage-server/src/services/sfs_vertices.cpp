#include "services/sfs_vertices.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace kyr_storage_server::services {

std::vector<std::array<double, 3>> sfs_vertices(const SfsVersion& version) {
  std::vector<std::array<double, 3>> out;
  auto geometry = version.buffers.find(0);
  if (geometry == version.buffers.end()) return out;
  for (const auto& [part, text] : geometry->second) {
    std::vector<double> numbers;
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
  ::BoundingBox box;
  box.mutable_o()->set_x(lo[0]);
  box.mutable_o()->set_y(lo[1]);
  box.mutable_o()->set_z(lo[2]);
  box.mutable_u()->set_x(hi[0] - lo[0]);
  box.mutable_v()->set_y(hi[1] - lo[1]);
  box.mutable_w()->set_z(hi[2] - lo[2]);
  return box;
}

} // namespace kyr_storage_server::services
