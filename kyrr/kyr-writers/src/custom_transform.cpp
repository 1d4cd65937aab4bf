#include "kyr_writers/custom_transform.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kyr_writers {

namespace {
std::size_t axis_index(Axis a) { return static_cast<std::size_t>(a); }
} // namespace

void CustomTransform::debug(kyr_helper::DebugWriter& w) const { debug_write(w, *this); }

kyr_geometry::Point CustomTransform::apply(const kyr_geometry::Point& p) const {
  const double in[3] = {p.x, p.y, p.z};
  double out[3];
  for (std::size_t r = 0; r < 3; ++r)
    out[r] = matrix[r][0] * in[0] + matrix[r][1] * in[1] + matrix[r][2] * in[2] + matrix[r][3];
  return kyr_geometry::Point{out[0], out[1], out[2]};
}

kyr_helper::Status CustomTransform::transform(std::span<double> x, std::span<double> y, std::span<double> z) {
  const std::size_t n = std::min({x.size(), y.size(), z.size()});
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = apply(kyr_geometry::Point{x[i], y[i], z[i]});
    x[i] = p.x;
    y[i] = p.y;
    z[i] = p.z;
  }
  return {};
}

CustomTransform CustomTransform::inverted() const {
  // Row r reads input axis a = swap[r] with the factor matrix[r][a]; the inverse's row a reads
  // input axis r with the reciprocal and undoes the shift.
  CustomTransform inv;
  const Axis swaps[3] = {x_axis_swap, y_axis_swap, z_axis_swap};
  Axis* inv_swaps[3] = {&inv.x_axis_swap, &inv.y_axis_swap, &inv.z_axis_swap};
  double* inv_scale[3] = {&inv.scale.u, &inv.scale.v, &inv.scale.w};
  double* inv_translate[3] = {&inv.translate.u, &inv.translate.v, &inv.translate.w};
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t a = axis_index(swaps[r]);
    if (a > 2) continue;
    const double s = matrix[r][a];
    const double shift = -matrix[r][3] / s;
    inv.matrix[a] = {0, 0, 0, shift};
    inv.matrix[a][r] = 1 / s;
    *inv_swaps[a] = static_cast<Axis>(r);
    *inv_scale[r] = 1 / s;
    *inv_translate[r] = shift;
  }
  return inv;
}

std::shared_ptr<kyr_geometry::CoordinateTransformation> CustomTransform::inverse() const {
  return std::make_shared<CustomTransform>(inverted());
}

CustomTransform custom_transform_identity() { return CustomTransform{}; }

Result<CustomTransform> custom_transform_new(kyr_geometry::Point origin, kyr_geometry::Vec3 translate,
                                             kyr_geometry::Vec3 scale, Axis x_axis_swap, Axis y_axis_swap,
                                             Axis z_axis_swap) {
  const double o[3] = {origin.x, origin.y, origin.z};
  const double tr[3] = {translate.u, translate.v, translate.w};
  const double sc[3] = {scale.u, scale.v, scale.w};
  const Axis swaps[3] = {x_axis_swap, y_axis_swap, z_axis_swap};
  CustomTransform t;
  t.origin = origin;
  t.translate = translate;
  t.scale = scale;
  t.x_axis_swap = x_axis_swap;
  t.y_axis_swap = y_axis_swap;
  t.z_axis_swap = z_axis_swap;
  t.matrix = {};
  constexpr char kAxes[] = "XYZ";
  bool read[3] = {false, false, false};
  for (std::size_t r = 0; r < 3; ++r) {
    const auto a = axis_index(swaps[r]);
    if (a > 2)
      return kyr_helper::fail_message(fmt::format("Custom transform is not invertible: the axis code {} of output {} "
                                                  "names no axis",
                                                  a, kAxes[r]));
    if (read[a])
      return kyr_helper::fail_message(
          fmt::format("Custom transform is not invertible: the input axis {} is read by two output axes", kAxes[a]));
    read[a] = true;
    if (sc[a] == 0 || !std::isfinite(sc[a]))
      return kyr_helper::fail_message(
          fmt::format("Custom transform is not invertible: the scale of the {} axis is {}", kAxes[a], sc[a]));
    t.matrix[r][a] = sc[a];
    t.matrix[r][3] = o[a] - sc[a] * o[a] + tr[a];
  }
  t.matrix[3][3] = 1.0;
  return t;
}

} // namespace kyr_writers
