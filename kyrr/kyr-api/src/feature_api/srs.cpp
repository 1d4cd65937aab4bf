// The custom transforms of the downloads' writers.

#include <cmath>

#include <fmt/ranges.h>

#include "kyr3_api/feature_api/operations.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_writers/ifc_writer.hpp"

namespace kyr3_api::feature_api {

Result<std::shared_ptr<CustomTransform>> CustomTransform::make(Point origin, Point translate, Point scale, Axis x_axis_swap,
                                                               Axis y_axis_swap, Axis z_axis_swap) {
  // One construction, with its invertibility check, for the writers' record and this transform.
  KYR_TRY(const auto record, kyr_writers::custom_transform_new(origin, kyr_geometry::Vec3{translate.x, translate.y, translate.z},
                                                               kyr_geometry::Vec3{scale.x, scale.y, scale.z}, x_axis_swap,
                                                               y_axis_swap, z_axis_swap));
  return std::make_shared<CustomTransform>(record.matrix);
}

std::shared_ptr<CustomTransform> CustomTransform::identity() {
  std::array<std::array<double, 4>, 4> m{};
  for (std::size_t i = 0; i < 4; ++i) m[i][i] = 1;
  return std::make_shared<CustomTransform>(m);
}

void CustomTransform::debug(kyr_helper::DebugWriter& w) const {
  w.raw(fmt::format("CustomTransform {{ matrix: [[{}], [{}], [{}], [{}]] }}", fmt::join(matrix_[0], ", "),
                    fmt::join(matrix_[1], ", "), fmt::join(matrix_[2], ", "), fmt::join(matrix_[3], ", ")));
}

Point CustomTransform::apply(const Point& p) const {
  const double in[3] = {p.x, p.y, p.z};
  double out[3];
  for (std::size_t r = 0; r < 3; ++r) out[r] = matrix_[r][0] * in[0] + matrix_[r][1] * in[1] + matrix_[r][2] * in[2] + matrix_[r][3];
  return Point{out[0], out[1], out[2]};
}

kyr_helper::Status CustomTransform::transform(std::span<double> x, std::span<double> y, std::span<double> z) {
  if (x.size() != y.size() || x.size() != z.size()) kyr_helper::panic("coordinate arrays of different lengths");
  for (std::size_t i = 0; i < x.size(); ++i) {
    const Point p = apply(Point{x[i], y[i], z[i]});
    x[i] = p.x;
    y[i] = p.y;
    z[i] = p.z;
  }
  return {};
}

std::shared_ptr<kyr_geometry::CoordinateTransformation> CustomTransform::inverse() const {
  // Each row reads one input axis with a non-zero scale (checked when made): the inverse row of
  // that input axis reads the row's output axis.
  std::array<std::array<double, 4>, 4> inv{};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t a = 0; a < 3; ++a) {
      const double s = matrix_[row][a];
      if (s == 0) continue;
      inv[a][row] = 1 / s;
      inv[a][3] = -matrix_[row][3] / s;
    }
  }
  inv[3][3] = 1;
  return std::make_shared<CustomTransform>(inv);
}

Result<std::shared_ptr<CustomTransform>> transformator_from_custom_transform(const CustomTransformationAbi& t) {
  return CustomTransform::make(Point{0, 0, 0}, t.translate, t.scale, t.x_axis_swap, t.y_axis_swap, t.z_axis_swap);
}

Status transform_geometry_with_custom_transform(kyr_geometry::BufferedGeometry& geometry,
                                                const CustomTransformationAbi& t) {
  KYR_TRY(auto transform, transformator_from_custom_transform(t));
  return kyr_geometry::transformator_transform_geometry(kyr_geometry::new_srs_transformator(std::move(transform)),
                                                        geometry);
}

std::shared_ptr<const kyr_geometry::Transformator> swap_yz_transform() {
  auto swap = CustomTransform::make(Point{0, 0, 0}, Point{0, 0, 0}, Point{1, 1, 1}, Axis::X, Axis::Z, Axis::Y);
  // A permutation with unit scales is always invertible.
  return std::make_shared<const kyr_geometry::Transformator>(kyr_geometry::new_srs_transformator(std::move(*swap)));
}

std::shared_ptr<CustomTransform> origin_shift_transform(Point origin, bool keep_y) {
  const double s = keep_y ? 1.0 : -1.0;
  auto shift = CustomTransform::make(Point{0, 0, 0}, Point{-origin.x, -s * origin.y, -origin.z}, Point{1, s, 1},
                                     Axis::X, Axis::Y, Axis::Z);
  return std::move(*shift); // unit scales: always invertible
}

} // namespace kyr3_api::feature_api
