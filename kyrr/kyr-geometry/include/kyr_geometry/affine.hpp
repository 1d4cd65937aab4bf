#pragma once
// Axis-wise affine transformations: a 4 x 4 row-major matrix with the parameters it was built
// from, and the builders of the local frame of a geometry and of the y-up axis swap.

#include <array>
#include <cstdint>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"

namespace kyr_geometry {

using Matrix4 = std::array<std::array<double, 4>, 4>;

struct AffineTransform {
  /// Row r maps onto output axis r; the last row is (0, 0, 0, 1).
  Matrix4 matrix{};
  Point pivot;
  Point translation;
  Point scale{1, 1, 1};
  /// Input axis of each output axis: 0 x, 1 y, 2 z.
  std::array<std::uint8_t, 3> axes{0, 1, 2};

  /// (x, y, z, 1) through the matrix.
  Point apply(const Point& p) const;
  friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};
KYR_DEBUG_RECORD(AffineTransform, "AffineTransform", matrix, pivot, translation, scale, axes)

/// Scale about `pivot`, then translate, each output axis r taking input axis axes[r]: row r holds
/// scale[a] in column a and pivot[a] - scale[a] * pivot[a] + translation[a] in the last column,
/// a = axes[r]. An axis index above 2 is a contract violation.
AffineTransform affine_transform_new(const Point& pivot, const Point& translation, const Point& scale,
                                     std::array<std::uint8_t, 3> axes);

/// The local frame about `centre`: (x, y, z) -> (x - cx, cy - y, z - cz) (scale (1, -1, 1),
/// translation (-cx, cy, -cz)); with `keep_y`, (x - cx, y - cy, z - cz).
AffineTransform local_frame_transform(const Point& centre, bool keep_y);

/// The y-up swap (x, y, z) -> (x, z, y), without scaling or translation.
AffineTransform unit_scale_transform();

} // namespace kyr_geometry
