#pragma once
// The cut of the rings on the grid: the rings added, and cut by the small rings' ears, one sweep
// or the sweeps that join what touches.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "face_cutter/grid.hpp"
#include "face_cutter/scratch.hpp"
#include "kyr_geometry/types.hpp"

namespace kyr_geometryhelper::face_cutter {

/// The rings of the face on the grid: the outer ring counter-clockwise, the holes clockwise.
/// False where the outer ring leaves none (its corners cancel out to no area).
bool add_rings(Rings& rings, std::size_t n, std::span<const std::vector<kyr_geometry::Point>> holes,
               std::span<const Grid> grid, Scratch& scratch);

/// Cuts the rings into triangles of slots (scratch.slots): a small ring ear by ear, a ring of
/// middle size by one sweep, any other (or one of those that touches itself) by the sweeps.
/// The outer ring has `n` corners; `holes` tells whether there are others.
std::optional<Failure> cut_rings(Rings& rings, std::size_t n, bool holes, std::span<const Grid> grid,
                                 Scratch& scratch);

} // namespace kyr_geometryhelper::face_cutter
