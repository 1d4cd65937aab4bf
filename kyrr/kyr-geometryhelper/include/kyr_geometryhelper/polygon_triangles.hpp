#pragma once
// The cut of a planar polygon face into triangles, shared by the readers whose formats give
// faces of more than three corners. A convex face keeps the fan from its first corner that the
// readers have always made; a face that is not convex is cut by ear clipping on its best-fit
// plane, so that its triangles cover the face and nothing outside it.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "kyr_geometry/types.hpp"

namespace kyr_geometryhelper {

/// A triangle of a polygon: three corner indices, turning as the polygon does.
using PolygonTriangle = std::array<std::size_t, 3>;

/// Whether the polygon (its corners in order, the ring not closed) is convex on its best-fit
/// plane: every corner turns the way of the polygon's Newell normal or goes straight on, and the
/// ring winds once around. A polygon without area (fewer than three corners, all corners on one
/// line) counts as convex: there is nothing to cut otherwise.
bool polygon_is_convex(std::span<const kyr_geometry::Point> corners);

/// The most corners of a face that polygon_triangles cuts by ear clipping: its work grows with
/// the square of the corners (their cube at worst), so a larger face keeps the fan.
inline constexpr std::size_t kMostClippedCorners = 1024;

/// Triangles that cover the polygon exactly. A convex polygon (polygon_is_convex) gives the fan
/// from its first corner, (0, k - 1, k) for k = 2 … n - 1. Any other is cut by ear clipping in
/// its best-fit plane: a corner on the line of its neighbours is passed over (it adds no area),
/// so such a polygon gives fewer than n - 2 triangles. A ring that crosses itself is cut as far
/// as ears exist, then at its sharpest remaining corners, so that the cut ends. A face of more than
/// kMostClippedCorners corners keeps the fan. Fewer than three corners give no triangle.
std::vector<PolygonTriangle> polygon_triangles(std::span<const kyr_geometry::Point> corners);

} // namespace kyr_geometryhelper
