#pragma once
// The caller's axis-wise affine transform of a download: scaling about an origin, a shift and an
// exchange of axes, kept as its 4 x 4 matrix beside the parameters it was built from. It is a
// coordinate transformation of the geometry model, so it runs wherever a transformator does; the
// IFC writer keeps it as its local transform.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kyr_geometry/transformator.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_writers/errors.hpp"

namespace kyr_writers {

/// An axis of the swaps of a custom transform.
enum class Axis : std::uint8_t { X = 0, Y = 1, Z = 2 };
void debug_write(kyr_helper::DebugWriter& w, Axis a);

/// Output axis r reads the input axis a of its swap: out[r] = matrix[r][a] * in[a] +
/// matrix[r][3]. A default-made transform is the identity. Made by `custom_transform_new`, it can
/// always be inverted.
class CustomTransform final : public kyr_geometry::CoordinateTransformation {
public:
  kyr_geometry::Point origin{0, 0, 0};
  kyr_geometry::Vec3 translate{0, 0, 0};
  kyr_geometry::Vec3 scale{1, 1, 1};
  Axis x_axis_swap = Axis::X, y_axis_swap = Axis::Y, z_axis_swap = Axis::Z;
  /// Row-major; the last row is 0, 0, 0, 1.
  std::array<std::array<double, 4>, 4> matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

  /// The record's text: its parameters and matrix.
  void debug(kyr_helper::DebugWriter& w) const override;
  /// Transforms the first n points, n the length of the shortest array; never fails.
  kyr_helper::Status transform(std::span<double> x, std::span<double> y, std::span<double> z) override;
  /// The transform of the same kind that undoes this one: each output axis is read back by the
  /// input axis it came from, with the reciprocal scale; an input axis that no output reads maps
  /// to itself.
  std::shared_ptr<kyr_geometry::CoordinateTransformation> inverse() const override;
  CustomTransform inverted() const;
  kyr_geometry::Point apply(const kyr_geometry::Point& p) const;

  friend bool operator==(const CustomTransform& a, const CustomTransform& b) {
    return a.origin == b.origin && a.translate == b.translate && a.scale == b.scale &&
           a.x_axis_swap == b.x_axis_swap && a.y_axis_swap == b.y_axis_swap && a.z_axis_swap == b.z_axis_swap &&
           a.matrix == b.matrix;
  }
};
KYR_DEBUG_RECORD(CustomTransform, "CustomTransform", origin, translate, scale, x_axis_swap, y_axis_swap,
                 z_axis_swap, matrix)

/// The transform that leaves coordinates as they are: identity matrix, origin and translation
/// 0, scale 1, no axis swapped.
CustomTransform custom_transform_identity();

/// Scaling about `origin`, then the shift `translate`; output axis r reads the input axis of
/// its swap a: out[r] = scale[a] * (in[a] - origin[a]) + origin[a] + translate[a]. The vectors
/// and swaps are kept beside the matrix. Only invertible transforms are made: a scale of 0 (or
/// not finite) and an input axis read by two output axes are refused with "Custom transform is
/// not invertible: " and the reason.
Result<CustomTransform> custom_transform_new(kyr_geometry::Point origin, kyr_geometry::Vec3 translate,
                                             kyr_geometry::Vec3 scale, Axis x_axis_swap, Axis y_axis_swap,
                                             Axis z_axis_swap);

} // namespace kyr_writers
