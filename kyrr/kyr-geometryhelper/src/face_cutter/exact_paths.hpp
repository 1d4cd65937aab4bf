#pragma once
// Which cut on the corners as given a face goes to where the grid refused it: the exact ear cut
// (joined where its rings touch) for a face of modest size, the sweeps decided on its own
// coordinates for a larger one.

#include <array>
#include <span>
#include <vector>

#include "face_cutter/plane.hpp"
#include "face_cutter/scratch.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_geometryhelper::face_cutter {

/// A face the grid refused for a meeting of its rings, tested again on the corners as given:
/// rounding onto the grid can make a touch or crossing they do not have. Where they cross (or
/// every corner was on the grid), the refusal stands; a face of modest size whose rings do not
/// cross is cut ear by ear with the exact turn (joined where they touch, its holes bridged to the
/// outer ring); any other face is told as finer than the grid.
/// The rings' corners (`all`) are the outer ring's `n`, then those of `holes`; scratch.flat holds
/// them projected along `normal` (in `box`), scratch.grid their places on the grid.
PolygonCut recheck_refusal(PolygonCut refused, std::span<const kyr_geometry::Point> all, std::size_t n,
                           std::span<const std::vector<kyr_geometry::Point>> holes,
                           const std::array<double, 3>& normal, double extent, const FlatBox& box, Scratch& scratch);

} // namespace kyr_geometryhelper::face_cutter
