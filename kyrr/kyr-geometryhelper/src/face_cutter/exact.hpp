#pragma once
// Exact tests on the corners as given (before any rounding onto the grid): the turn of three
// points by floating-point expansions, and what rests on it.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "face_cutter/plane.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_geometryhelper::face_cutter {

/// The turn of a, b, c by expansions of their products (exact; see orient_exact).
[[gnu::noinline]] int orient_by_expansion(Flat a, Flat b, Flat c);

/// The turn of a, b, c exactly: +1 counter-clockwise, -1 clockwise, 0 on one line. Exact for any
/// finite corners whose products do not fall below the smallest normal number.
inline int orient_exact(const Flat& a, const Flat& b, const Flat& c) {
  // The rounded turn where its error bound shows its sign (the bound holds where no product came
  // near the smallest normal numbers).
  const double left = (b.u - a.u) * (c.v - a.v), right = (b.v - a.v) * (c.u - a.u);
  const double det = left - right;
  const double sum = std::abs(left) + std::abs(right);
  const double bound = 3.3306690738754716e-16 * sum;
  if (std::isfinite(det) && std::isfinite(bound) && sum > 0x1p-960 && std::abs(det) > bound) [[likely]]
    return (det > 0) - (det < 0);
  return orient_by_expansion(a, b, c);
}

/// The most corners the exact tests and cut below take (they cost in proportion to n^2).
constexpr std::size_t kExactCorners = 512;

/// Whether the closed segments pq and rs share a point, exactly.
bool segments_meet(const Flat& p, const Flat& q, const Flat& r, const Flat& s);

/// Ear clipping of a ring of corners of `flat` by number (`left`, no corner at the place of the
/// one before) with the exact turn; the ring may pass a place more than once, where a bridge joins
/// a hole to it or rings touch. The triangles turn as the ring on the plane does. False (and no
/// triangle) where no ear is found.
bool clip_corners(std::span<const Flat> flat, std::vector<std::size_t> left, std::vector<PolygonTriangle>& out);

/// Whether a triangle of the fan from the first corner of the ring (counter-clockwise) turns the
/// other way, exactly: a ring convex only within a tolerance may turn right at a corner.
bool fan_turns_over(std::span<const Flat> ring);

/// Whether the outer ring (the first `n` corners of `flat`) turns clockwise on the corners as
/// given, told by the turn at its lowest corner (by the sign of its area where that corner is the
/// tip of a spike, or on its neighbours' line). Where a face's area is below the rounding of its
/// normal, that normal (and so the plane's way round) may point against the ring.
bool turns_clockwise_exactly(std::span<const Flat> flat, std::size_t n);

} // namespace kyr_geometryhelper::face_cutter
