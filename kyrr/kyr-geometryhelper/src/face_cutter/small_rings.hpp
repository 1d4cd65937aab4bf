#pragma once
// Most faces have a few corners: one ring of up to kSmallRing corners is tested edge against edge
// and cut ear by ear, with the same exact tests, which costs less than the sweep's structures at
// that size. A ring that touches itself goes to the sweep.

#include <cstddef>
#include <utility>
#include <vector>

#include "face_cutter/grid.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_geometryhelper::face_cutter {

constexpr std::size_t kSmallRing = 64;

/// How the edges of one ring (slots 0 … m - 1, m at most kSmallRing) meet: the first meeting of
/// two edges that are not neighbours, and the first edge of it.
std::pair<Meeting, std::size_t> small_meeting(const Rings& r);

/// Ear clipping over one simple ring of slots 0 … m - 1 (counter-clockwise, m at most
/// kSmallRing); no triangle where no ear is found (not expected).
void clip_small(const Rings& r, std::vector<PolygonTriangle>& out);

} // namespace kyr_geometryhelper::face_cutter
