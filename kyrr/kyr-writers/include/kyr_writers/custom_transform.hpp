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
/// matrix[r][3]. Only the identity (default-made, `custom_transform_identity`) and
/// `custom_transform_new` make one, so every transform can be inverted: the fields are read-only.
class CustomTransform final : public kyr_geometry::CoordinateTransformation {
public:
  using Matrix = std::array<std::array<double, 4>, 4>;

  /// The identity.
  CustomTransform() = default;

  const kyr_geometry::Point& origin() const { return origin_; }
  const kyr_geometry::Vec3& translate() const { return translate_; }
  const kyr_geometry::Vec3& scale() const { return scale_; }
  Axis x_axis_swap() const { return x_axis_swap_; }
  Axis y_axis_swap() const { return y_axis_swap_; }
  Axis z_axis_swap() const { return z_axis_swap_; }
  /// Row-major; the last row is 0, 0, 0, 1.
  const Matrix& matrix() const { return matrix_; }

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
    return a.origin_ == b.origin_ && a.translate_ == b.translate_ && a.scale_ == b.scale_ &&
           a.x_axis_swap_ == b.x_axis_swap_ && a.y_axis_swap_ == b.y_axis_swap_ &&
           a.z_axis_swap_ == b.z_axis_swap_ && a.matrix_ == b.matrix_;
  }

private:
  friend Result<CustomTransform> custom_transform_new(kyr_geometry::Point origin, kyr_geometry::Vec3 translate,
                                                      kyr_geometry::Vec3 scale, Axis x_axis_swap, Axis y_axis_swap,
                                                      Axis z_axis_swap);

  kyr_geometry::Point origin_{0, 0, 0};
  kyr_geometry::Vec3 translate_{0, 0, 0};
  kyr_geometry::Vec3 scale_{1, 1, 1};
  Axis x_axis_swap_ = Axis::X, y_axis_swap_ = Axis::Y, z_axis_swap_ = Axis::Z;
  Matrix matrix_{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
};
void debug_write(kyr_helper::DebugWriter& w, const CustomTransform& t);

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
