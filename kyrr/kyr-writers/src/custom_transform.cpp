/*
 * Scales, shifts and reorders the three coordinate axes of points. custom_transform_new checks its
 * input and folds origin, translation, scale and swaps into one matrix, and applying a transform
 * reads that matrix alone. Inverting reads the swaps together with the matrix and builds its
 * result through custom_transform_new again, so the stored parts and the matrix must stay in
 * agreement. Each output axis reads exactly one input axis, and no two read the same one, which is
 * what makes the inverse possible.
 */
#include "kyr_writers/custom_transform.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kyr_helper/error.hpp"

namespace kyr_writers {

namespace {
std::size_t axis_index(Axis a) { return static_cast<std::size_t>(a); }
} // namespace

void debug_write(kyr_helper::DebugWriter& w, const CustomTransform& t) {
  auto r = w.record("CustomTransform");
  r.field("origin", t.origin());
  r.field("translate", t.translate());
  r.field("scale", t.scale());
  r.field("x_axis_swap", t.x_axis_swap());
  r.field("y_axis_swap", t.y_axis_swap());
  r.field("z_axis_swap", t.z_axis_swap());
  r.field("matrix", t.matrix());
  r.finish();
}

void CustomTransform::debug(kyr_helper::DebugWriter& w) const { debug_write(w, *this); }

kyr_geometry::Point CustomTransform::apply(const kyr_geometry::Point& p) const {
  const double in[3] = {p.x, p.y, p.z};
  double out[3];
  for (std::size_t r = 0; r < 3; ++r)
    out[r] = matrix_[r][0] * in[0] + matrix_[r][1] * in[1] + matrix_[r][2] * in[2] + matrix_[r][3];
  return kyr_geometry::Point{out[0], out[1], out[2]};
}

// Works in place. The three old coordinates are copied into a point first, so the new y is not
// computed from the new x. With spans of unequal length, entries past the shortest stay as they
// are.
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
  // Row r reads input axis a = swap[r] with the factor matrix[r][a] (never 0, as
  // custom_transform_new checked); the inverse's row a reads input axis r with the reciprocal
  // scale and undoes the shift: the inverse is the transform of that scale and shift about the
  // origin 0 with the swaps exchanged.
  const Axis swaps[3] = {x_axis_swap_, y_axis_swap_, z_axis_swap_};
  Axis inv_swaps[3] = {Axis::X, Axis::Y, Axis::Z};
  double inv_scale[3] = {1, 1, 1}, inv_translate[3] = {0, 0, 0};
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t a = axis_index(swaps[r]);
    const double s = matrix_[r][a];
    // The swap is stored under the input axis a, but scale and shift under r, since
    // custom_transform_new looks these up by the axis being read. If output X reads Y with factor
    // 2 and shift 6, y=5 gives x=16; the inverse reads X with 0.5 and -3, and 16 * 0.5 - 3 = 5.
    inv_swaps[a] = static_cast<Axis>(r);
    inv_scale[r] = 1 / s;
    inv_translate[r] = -matrix_[r][3] / s;
  }
  auto inv = custom_transform_new({0, 0, 0}, {inv_translate[0], inv_translate[1], inv_translate[2]},
                                  {inv_scale[0], inv_scale[1], inv_scale[2]}, inv_swaps[0], inv_swaps[1], inv_swaps[2]);
  // custom_transform_new refuses a scale whose reciprocal is not finite, so the reciprocal
  // scales pass its checks again.
  if (!inv) kyr_helper::panic(inv.error().display());
  return std::move(*inv);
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
  t.origin_ = origin;
  t.translate_ = translate;
  t.scale_ = scale;
  t.x_axis_swap_ = x_axis_swap;
  t.y_axis_swap_ = y_axis_swap;
  t.z_axis_swap_ = z_axis_swap;
  t.matrix_ = {};
  constexpr char kAxes[] = "XYZ";
  bool read[3] = {false, false, false};
  for (std::size_t r = 0; r < 3; ++r) {
    const auto a = axis_index(swaps[r]);
    // Must come before the code is used as an index into the arrays below.
    if (a > 2)
      return kyr_helper::fail_message(fmt::format("Custom transform is not invertible: the axis code {} of output {} "
                                                  "names no axis",
                                                  a, kAxes[r]));
    if (read[a])
      return kyr_helper::fail_message(
          fmt::format("Custom transform is not invertible: the input axis {} is read by two output axes", kAxes[a]));
    read[a] = true;
    // A scale so small that its reciprocal overflows cannot be undone either.
    if (sc[a] == 0 || !std::isfinite(sc[a]) || !std::isfinite(1 / sc[a]))
      return kyr_helper::fail_message(
          fmt::format("Custom transform is not invertible: the scale of the {} axis is {}", kAxes[a], sc[a]));
    t.matrix_[r][a] = sc[a];
    // Scaling is about the origin, and scale and translation belong to the input axis. With origin
    // 10, scale 2 and translation 1 the shift is 10 - 20 + 1 = -9, so the input 10 lands on 11,
    // the origin moved by the translation alone.
    t.matrix_[r][3] = o[a] - sc[a] * o[a] + tr[a];
  }
  t.matrix_[3][3] = 1.0;
  return t;
}

} // namespace kyr_writers
