#include "kyr_geometry/geometry_source.hpp"

namespace kyr_geometry {

std::vector<PropertyDescriptor> geometry_property_descriptors(const BufferedGeometry& g) {
  std::vector<PropertyDescriptor> out;
  for (const auto& p : geometry_properties(g)) out.push_back({p.name, p.alignment, p.type()});
  return out;
}

kyr_helper::Result<std::optional<BufferedGeometry>> InMemorySource::next_part() {
  if (taken_ || !geometry_.is_subdivided()) return std::optional<BufferedGeometry>{};
  auto& parts = std::get<SubdividedGeometry>(geometry_.record()).parts;
  if (next_ >= parts.size()) return std::optional<BufferedGeometry>{};
  return std::optional<BufferedGeometry>(std::move(parts[next_++]));
}

kyr_helper::Result<BufferedGeometry> InMemorySource::load() {
  if (taken_ || next_ > 0) return kyr_helper::fail_message("The geometry was already taken from its source");
  taken_ = true;
  return std::move(geometry_);
}

} // namespace kyr_geometry
