#pragma once
// Rings that touch themselves or each other, joined where they touch so that the sweep can cut
// them as simple rings.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "face_cutter/grid.hpp"

namespace kyr_geometryhelper::face_cutter {

/// Joins rings that touch (see grid.hpp): splits the edges at the corners on them, pairs the
/// edges at each place of several corners, takes out the spikes and edges of no length that the
/// pairing leaves where holes lie along each other, and gives the corners at one place their
/// steps. False where the rings run over themselves (two edges out of one place the same way: the
/// face would be covered twice) or a wedge is too thin for its step. `on_edge` holds (edge, slot
/// on it) pairs; `grid` the corners' places.
bool join_touching(Rings& r, std::vector<std::pair<std::size_t, std::size_t>> on_edge, std::span<const Grid> grid,
                   std::vector<Dropped>& dropped);

} // namespace kyr_geometryhelper::face_cutter
