// The custom transforms of the downloads: the caller's transformation, the glTF axis swap and the
// local frame of the level-of-detail output, all built with the one checking construction.

#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_writers/custom_transform.hpp"

namespace kyr3_api::feature_api {

using kyr_writers::CustomTransform;

kyr_geometry::Transformator transformator_from_custom_transform(CustomTransform t) {
  return kyr_geometry::new_srs_transformator(std::make_shared<CustomTransform>(std::move(t)));
}

Status transform_geometry_with_custom_transform(kyr_geometry::BufferedGeometry& geometry,
                                                const CustomTransformationAbi& t) {
  KYR_TRY(auto transform, custom_transform_from_abi(t));
  return kyr_geometry::transformator_transform_geometry(transformator_from_custom_transform(std::move(transform)),
                                                        geometry);
}

std::shared_ptr<const kyr_geometry::Transformator> swap_yz_transform() {
  // A permutation with unit scales is always invertible.
  auto swap = kyr_writers::custom_transform_new(Point{0, 0, 0}, kyr_geometry::Vec3{0, 0, 0}, kyr_geometry::Vec3{1, 1, 1},
                                                Axis::X, Axis::Z, Axis::Y);
  if (!swap) kyr_helper::panic("the y-z swap is invertible");
  return std::make_shared<const kyr_geometry::Transformator>(transformator_from_custom_transform(std::move(*swap)));
}

std::shared_ptr<CustomTransform> origin_shift_transform(Point origin, bool keep_y) {
  const double s = keep_y ? 1.0 : -1.0;
  auto shift = kyr_writers::custom_transform_new(Point{0, 0, 0}, kyr_geometry::Vec3{-origin.x, -s * origin.y, -origin.z},
                                                 kyr_geometry::Vec3{1, s, 1}, Axis::X, Axis::Y, Axis::Z);
  if (!shift) kyr_helper::panic("a shift with unit scales is invertible");
  return std::make_shared<CustomTransform>(std::move(*shift));
}

} // namespace kyr3_api::feature_api
