#include "kyr_writers/ifc_writer.hpp"

#include <cmath>

#include <fmt/format.h>

namespace kyr_writers {

CustomTransform identity_custom_transform() {
  CustomTransform t;
  t.scale = kyr_geometry::Vec3{1.0, 1.0, 1.0};
  for (std::size_t i = 0; i < 4; ++i) t.matrix[i][i] = 1.0;
  return t;
}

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
  constexpr char kAxes[] = "XYZ";
  bool read[3] = {false, false, false};
  for (std::size_t r = 0; r < 3; ++r) {
    const auto a = static_cast<std::size_t>(swaps[r]);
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

IfcWriter ifc_writer_new(kyr_geometry::Srs srs) {
  IfcWriter w;
  w.srs = std::move(srs);
  return w;
}

void ifc_writer_set_local_transform(IfcWriter& writer, std::optional<CustomTransform> transform) {
  writer.local_transform = transform ? std::move(*transform) : identity_custom_transform();
}

} // namespace kyr_writers
