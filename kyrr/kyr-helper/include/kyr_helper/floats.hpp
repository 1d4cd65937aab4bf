#pragma once
// Tolerant comparison of coordinates and grid steps with an absolute tolerance.

namespace kyr_helper {

/// 10,000 times the float64 machine epsilon.
inline constexpr double TOLERANCE = 2.220446049250313e-12;

/// a >= b within the tolerance: (a - b) + TOLERANCE > 0. False for NaN.
bool approx_ge(double a, double b);
/// a <= b within the tolerance.
bool approx_le(double a, double b);
/// a == b within the tolerance.
bool approx_eq(double a, double b);

} // namespace kyr_helper
