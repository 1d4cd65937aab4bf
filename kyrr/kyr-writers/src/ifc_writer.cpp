#include "kyr_writers/ifc_writer.hpp"

namespace kyr_writers {

CustomTransform identity_custom_transform() {
  CustomTransform t;
  t.scale = kyr_geometry::Vec3{1.0, 1.0, 1.0};
  for (std::size_t i = 0; i < 4; ++i) t.matrix[i][i] = 1.0;
  return t;
}

} // namespace kyr_writers
