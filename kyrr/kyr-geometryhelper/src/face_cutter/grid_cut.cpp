#include "face_cutter/grid_cut.hpp"

#include <utility>

#include "face_cutter/rounding.hpp"
#include "face_cutter/small_rings.hpp"
#include "face_cutter/sweep.hpp"
#include "face_cutter/touching.hpp"

namespace kyr_geometryhelper::face_cutter {

using kyr_geometry::Point;

namespace {

/// The general path: a sweep that finds where the rings meet, the joining of rings that touch,
/// and the sweep into monotone pieces, cut into `slots`.
std::optional<Failure> cut_by_sweeps(Rings& rings, std::size_t n, std::span<const Grid> grid, Scratch& scratch) {
  auto order = sweep_order(rings, scratch.keys);
  Scan found = scan(rings, order, false, n);
  if (found.meets == Meeting::Cross) return Failure{PolygonCutFault::CrossesItself, found.at};
  if (found.runs_over) return Failure{PolygonCutFault::NotCut, found.at};
  if (found.touches) {
    // Rings that touch on the corners as given are joined on the grid only.
    if (rings.real) return Failure{PolygonCutFault::TooFine, found.at};
    if (const auto crossing = crossing_under_touch(rings, order, found.on_edge, scratch.flat))
      return Failure{PolygonCutFault::CrossesItself, *crossing};
    // A touch of the grid's only: the face is decided on the corners as given.
    if (!scratch.join_rounded)
      if (const auto made = touch_made_by_rounding(rings, order, found.on_edge, scratch.flat)) {
        scratch.rounded_touch = true;
        return Failure{PolygonCutFault::NotCut, *made};
      }
    const std::size_t first_touch = found.on_edge.empty() ? order.front() : found.on_edge.front().second;
    if (!join_touching(rings, std::move(found.on_edge), grid, scratch.dropped))
      return Failure{PolygonCutFault::NotCut, first_touch};
    order = sweep_order(rings, scratch.keys);
    found = scan(rings, order, true, n);
    if (found.meets == Meeting::Cross) return Failure{PolygonCutFault::CrossesItself, found.at};
    if (found.meets == Meeting::Touch) return Failure{PolygonCutFault::NotCut, found.at};
  }
  // At the top of a hole, a hole on the wrong side; at the top of the outer ring, a ring that
  // folds over itself.
  if (found.outside)
    return Failure{rings.corner[*found.outside] < n ? PolygonCutFault::NotCut : PolygonCutFault::HoleOutside,
                   *found.outside};
  scratch.slots = cut_pieces(rings, monotone_diagonals(rings, order));
  return std::nullopt;
}

} // namespace

std::optional<Failure> cut_rings(Rings& rings, std::size_t n, bool holes, std::span<const Grid> grid, Scratch& scratch) {
  auto& slots = scratch.slots;
  slots.clear();
  if (rings.real) return cut_by_sweeps(rings, n, grid, scratch);
  if (!holes && rings.size() <= kSmallRing) {
    const auto [meets, edge] = small_meeting(rings);
    if (meets == Meeting::Cross) return Failure{PolygonCutFault::CrossesItself, edge};
    if (meets == Meeting::Apart) clip_small(rings, slots);
    if (!slots.empty()) return std::nullopt;
  }
  if (!holes && rings.size() > kSmallRing && rings.size() <= kMiddleRing) {
    const auto order = sweep_order(rings, scratch.keys);
    auto& diagonals = scratch.diagonals;
    diagonals.clear();
    std::size_t at = 0;
    const SweepEnd end = sweep_once(rings, order, diagonals, at, scratch.sweep);
    if (end == SweepEnd::Crosses) return Failure{PolygonCutFault::CrossesItself, at};
    if (end == SweepEnd::Apart) {
      cut_simple_pieces(rings, diagonals, slots, scratch.pieces);
      return std::nullopt;
    }
  }
  return cut_by_sweeps(rings, n, grid, scratch);
}


bool add_rings(Rings& rings, std::size_t n, std::span<const std::vector<Point>> holes, std::span<const Grid> grid,
               Scratch& scratch) {
  rings.at.reserve(grid.size());
  rings.corner.reserve(grid.size());
  rings.next.reserve(grid.size());
  rings.prev.reserve(grid.size());
  scratch.dropped.clear();
  if (!add_ring(rings, grid.first(n), 0, true, scratch.dropped, scratch.kept)) return false;
  // A ring crossing itself may run clockwise on the whole; its cut is refused later anyway.
  std::size_t offset = n;
  for (const auto& h : holes) {
    add_ring(rings, grid.subspan(offset, h.size()), offset, false, scratch.dropped, scratch.kept);
    offset += h.size();
  }
  return true;
}

} // namespace kyr_geometryhelper::face_cutter
