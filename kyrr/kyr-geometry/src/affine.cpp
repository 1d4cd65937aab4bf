/*
 * Builds matrices that scale each axis about a pivot, shift it and reorder the axes, and applies
 * them to points taken as columns with a fourth component of 1.
 */
#include "kyr_geometry/affine.hpp"

#include "kyr_helper/error.hpp"

namespace kyr_geometry {

namespace {
double component(const Point& p, std::uint8_t axis) {
  switch (axis) {
    case 0: return p.x;
    case 1: return p.y;
    case 2: return p.z;
    default: kyr_helper::panic("axis index above 2");
  }
}
} // namespace

Point AffineTransform::apply(const Point& p) const {
  const double in[4] = {p.x, p.y, p.z, 1.0};
  double out[3] = {0, 0, 0};
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 4; ++c) out[r] += matrix[r][c] * in[c];
  return {out[0], out[1], out[2]};
}

AffineTransform affine_transform_new(const Point& pivot, const Point& translation, const Point& scale,
                                     std::array<std::uint8_t, 3> axes) {
  AffineTransform t{{}, pivot, translation, scale, axes};
  // Output row r reads input axis a = axes[r]; scale, pivot and translation are looked up by that
  // input axis as well. With pivot 10, scale 2 and translation 5 the offset is 10 - 20 + 5 = -5,
  // so 12 becomes 19.
  for (std::size_t r = 0; r < 3; ++r) {
    const std::uint8_t a = axes[r];
    const double s = component(scale, a);
    const double p = component(pivot, a);
    t.matrix[r][a] = s;
    t.matrix[r][3] = p - s * p + component(translation, a);
  }
  t.matrix[3][3] = 1.0;
  return t;
}

AffineTransform local_frame_transform(const Point& centre, bool keep_y) {
  if (keep_y) return affine_transform_new({}, {-centre.x, -centre.y, -centre.z}, {1, 1, 1}, {0, 1, 2});
  // y becomes centre.y - y, hence the positive translation: the centre still lands on 0.
  return affine_transform_new({}, {-centre.x, centre.y, -centre.z}, {1, -1, 1}, {0, 1, 2});
}

AffineTransform unit_scale_transform() { return affine_transform_new({}, {}, {1, 1, 1}, {0, 2, 1}); }

} // namespace kyr_geometry
