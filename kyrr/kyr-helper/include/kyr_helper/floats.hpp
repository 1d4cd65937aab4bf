#pragma once
// Tolerant comparison of coordinates and grid steps with an absolute tolerance, and the rounding of
// a double to single precision that output written as 32-bit floats depends on.

namespace kyr_helper {

/// 10,000 times the float64 machine epsilon.
inline constexpr double TOLERANCE = 2.220446049250313e-12;

/// a >= b within the tolerance: (a - b) + TOLERANCE > 0. False for NaN.
bool approx_ge(double a, double b);
/// a <= b within the tolerance.
bool approx_le(double a, double b);
/// a == b within the tolerance.
bool approx_eq(double a, double b);
/// Whether approx_ge and the comparisons built on it emit their trace events.
bool approx_traced();
/// approx_eq without its trace events, for loops over many values that ask approx_traced once
/// and take approx_eq when it is on. The same arithmetic: a - b is exactly -(b - a).
inline bool approx_eq_quiet(double a, double b) {
  const double diff = a - b;
  return diff + TOLERANCE > 0 && -diff + TOLERANCE > 0;
}

/// x rounded to the nearest float, as a double: the value that a 32-bit float field written from x
/// holds (bounds of stored positions, values expected back from such a field).
///
/// A plain double(float(x)) is not enough: GCC 12's SLP vectoriser (at -O2) folds the two
/// conversions of neighbouring lanes (x and y of a point) into none. The empty asm statement makes
/// the float a value the optimiser has to produce; it costs no instruction.
inline double float_rounded(double x) {
  float f = static_cast<float>(x);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm("" : "+x"(f));
#elif defined(__GNUC__) && defined(__aarch64__)
  asm("" : "+w"(f));
#elif defined(__GNUC__)
  asm("" : "+g"(f));
#endif
  return static_cast<double>(f);
}

} // namespace kyr_helper
