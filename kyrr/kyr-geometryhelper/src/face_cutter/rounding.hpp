#pragma once
// What rounding the corners onto the grid can hide or make, told on the corners as given: edges
// that cross where the grid shows the rings only touching, and touches the corners do not have.

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "face_cutter/grid.hpp"
#include "face_cutter/plane.hpp"

namespace kyr_geometryhelper::face_cutter {

/// Where rings the grid shows touching cross on the corners as given (`flat`, by corner): the
/// edges at a corner the grid put on an edge (`on_edge`: (edge, slot) pairs) crossing that edge,
/// or the edges at corners the grid put at one place (neighbours in `order`, the sweep order of
/// the rings as added) crossing each other. A slot of the first crossing found, else none.
std::optional<std::size_t> crossing_under_touch(const Rings& r, std::span<const std::size_t> order,
                                                std::span<const std::pair<std::size_t, std::size_t>> on_edge,
                                                std::span<const Flat> flat);

/// Where the grid shows the rings touching and the corners as given (`flat`, by corner) do not:
/// a corner the grid put on an edge (`on_edge`: (edge, slot) pairs) that is off its line, or
/// corners the grid put at one place (neighbours in `order`, the sweep order of the rings as
/// added) that are apart. Joined on the grid there, the cut would leave out (or cover twice) the
/// sliver between them. A slot of the first found, else none.
std::optional<std::size_t> touch_made_by_rounding(const Rings& r, std::span<const std::size_t> order,
                                                  std::span<const std::pair<std::size_t, std::size_t>> on_edge,
                                                  std::span<const Flat> flat);

} // namespace kyr_geometryhelper::face_cutter
