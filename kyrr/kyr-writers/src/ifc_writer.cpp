/*
 * Builds an IfcWriter around a spatial reference and sets its local transform, an absent one
 * becoming the identity transform.
 */
#include "kyr_writers/ifc_writer.hpp"

namespace kyr_writers {

IfcWriter ifc_writer_new(kyr_geometry::Srs srs) {
  IfcWriter w;
  w.srs = std::move(srs);
  return w;
}

void ifc_writer_set_local_transform(IfcWriter& writer, std::optional<CustomTransform> transform) {
  writer.local_transform = transform ? std::move(*transform) : custom_transform_identity();
}

} // namespace kyr_writers
