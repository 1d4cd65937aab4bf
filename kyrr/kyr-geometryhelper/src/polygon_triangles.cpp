#include "kyr_geometryhelper/polygon_triangles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "face_cutter/after_cut.hpp"
#include "face_cutter/bridges.hpp"
#include "face_cutter/exact.hpp"
#include "face_cutter/exact_meetings.hpp"
#include "face_cutter/exact_rejoin.hpp"
#include "face_cutter/grid.hpp"
#include "face_cutter/plane.hpp"
#include "face_cutter/rounding.hpp"
#include "face_cutter/small_rings.hpp"
#include "face_cutter/sweep.hpp"
#include "face_cutter/touching.hpp"

namespace kyr_geometryhelper {

using kyr_geometry::Point;
using namespace face_cutter;

namespace {

/// The buffers of a cut, kept for the next cut on this thread (most faces are small and many).
struct Scratch {
  std::vector<Flat> flat;
  std::vector<Grid> grid;
  Rings rings;
  std::vector<Dropped> dropped;
  std::vector<PolygonTriangle> slots;
  std::vector<char> used;
  std::vector<Flat> convex;
  std::vector<std::size_t> kept;
  std::vector<SortKey> keys;
  std::vector<std::pair<std::size_t, std::size_t>> diagonals;
  SweepBuffers sweep;
  PieceBuffers pieces;
};

/// This thread's buffers (found once a cut: each look-up of a thread's variable may cost a call).
[[gnu::noinline]] Scratch& thread_scratch() {
  thread_local Scratch scratch;
  return scratch;
}

bool finite(std::span<const Point> corners) {
  for (const Point& p : corners)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  return true;
}

/// A cut that failed: its fault and the slot where it was found.
struct Failure {
  PolygonCutFault fault;
  std::size_t slot;
};

/// The general path: a sweep that finds where the rings meet, the joining of rings that touch,
/// and the sweep into monotone pieces, cut into `slots`.
std::optional<Failure> cut_by_sweeps(Rings& rings, std::size_t n, std::span<const Grid> grid, Scratch& scratch) {
  auto order = sweep_order(rings, scratch.keys);
  Scan found = scan(rings, order, false);
  if (found.meets == Meeting::Cross) return Failure{PolygonCutFault::CrossesItself, found.at};
  if (found.runs_over) return Failure{PolygonCutFault::NotCut, found.at};
  if (found.touches) {
    // Rings that touch on the corners as given are joined on the grid only.
    if (rings.real) return Failure{PolygonCutFault::TooFine, found.at};
    if (const auto crossing = crossing_under_touch(rings, order, found.on_edge, scratch.flat))
      return Failure{PolygonCutFault::CrossesItself, *crossing};
    // A touch of the grid's only: the face is decided on the corners as given.
    if (const auto made = touch_made_by_rounding(rings, order, found.on_edge, scratch.flat))
      return Failure{PolygonCutFault::NotCut, *made};
    const std::size_t first_touch = found.on_edge.empty() ? order.front() : found.on_edge.front().second;
    if (!join_touching(rings, std::move(found.on_edge), grid, scratch.dropped))
      return Failure{PolygonCutFault::NotCut, first_touch};
    order = sweep_order(rings, scratch.keys);
    found = scan(rings, order, true);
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

/// Cuts the rings into triangles of slots (scratch.slots): a small ring ear by ear, a ring of
/// middle size by one sweep, any other (or one of those that touches itself) by the sweeps.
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

/// The rings of the face on the grid: the outer ring counter-clockwise, the holes clockwise.
/// False where the outer ring leaves none (its corners cancel out to no area).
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

/// Whether every corner fell on the grid exactly (then the grid's tests are the corners' own):
/// no difference from the box's corner rounded (Knuth's sum's error is zero) and each on a step.
bool on_grid_exactly(std::span<const Flat> flat, const FlatBox& box, int bits) {
  int exponent = 0;
  std::frexp(box.extent(), &exponent);
  const double scale = std::ldexp(1.0, bits - exponent);
  const auto exact = [scale](double x, double lo) {
    const double d = x - lo, back = d - x;
    return (x - (d - back)) + (-lo - back) == 0 && std::floor(d * scale) == d * scale;
  };
  return std::all_of(flat.begin(), flat.end(), [&](const Flat& f) { return exact(f.u, box.lo_u) && exact(f.v, box.lo_v); });
}

/// A part of the face (its outer ring first, then its holes, crossing nowhere on the corners as
/// given) cut ear by ear into `out`, its holes bridged to the outer ring. A hole that no bridge
/// reaches lies outside the face (or in another hole): `refused` is told so.
bool clip_part(std::span<const Flat> flat, CornerRings part, PolygonCut& refused, std::vector<PolygonTriangle>& out) {
  std::vector<std::size_t> joined;
  if (part.size() == 1) {
    joined = std::move(part.front());
  } else if ((joined = bridge_holes(flat, std::move(part))).empty()) {
    refused.fault = PolygonCutFault::HoleOutside;
    return false;
  }
  std::vector<PolygonTriangle> triangles;
  if (!clip_corners(flat, std::move(joined), triangles)) return false;
  out.insert(out.end(), triangles.begin(), triangles.end());
  return true;
}

/// The exact cut of rings that cross nowhere (split where they touch): where they touch, joined
/// there first, and each part of the face that comes out cut with its own holes.
bool cut_exactly(std::span<const Flat> flat, CornerRings rings, bool touch, PolygonCut& refused, PolygonCut& cut) {
  if (!touch) return clip_part(flat, std::move(rings), refused, cut.triangles);
  rings = rejoin_touching(flat, rings);
  if (rings.empty()) return false;
  auto parts = parts_with_holes(flat, std::move(rings));
  if (parts.empty()) refused.fault = PolygonCutFault::HoleOutside;
  for (auto& part : parts)
    if (!clip_part(flat, std::move(part), refused, cut.triangles)) return false;
  return !parts.empty();
}

/// A face too large for the exact ear cut that the grid refused only for its rounding (`refused`,
/// told as finer than the grid), swept again with every test decided on the corners as given:
/// the same sweeps, on the grid's turns where the rounding cannot change their sign and on the
/// exact turns of the corners elsewhere. Where its rings touch there (they are joined on the grid
/// only), the refusal stands; a crossing, or a ring outside another, found there is told.
PolygonCut cut_on_corners(PolygonCut refused, std::span<const Point> all, std::size_t n,
                          std::span<const std::vector<Point>> holes, const std::array<double, 3>& normal,
                          double extent, Scratch& scratch) {
  Rings& rings = scratch.rings;
  rings.clear();
  rings.real = scratch.flat.data();
  struct Reset { // the next face is cut on the grid
    Rings& r;
    ~Reset() {
      r.real = nullptr;
      r.places = nullptr;
    }
  } reset{rings};
  const auto& grid = scratch.grid;
  if (!add_rings(rings, n, holes, grid, scratch)) return refused;
  // Every slot at one place with no step: each turn test leaves the grid's own for the corners'.
  rings.places = grid.data();
  std::fill(rings.at.begin(), rings.at.end(), Grid{});
  rings.step.assign(rings.size(), Grid{});
  const auto failed = cut_rings(rings, n, !holes.empty(), grid, scratch);
  refused.work += rings.work;
  if (failed) {
    refused.fault = failed->fault;
    refused.corner = rings.corner[failed->slot];
    return refused;
  }
  // The triangles are told on the grid's places again (the turns of thin ones on the corners).
  for (std::size_t s = 0; s < rings.size(); ++s) rings.at[s] = grid[rings.corner[s]];
  PolygonCut cut;
  cut.work = refused.work;
  if (keep_triangles(rings, scratch.slots, scratch.flat, cut.triangles) ||
      dropped_off_their_line(rings, grid, scratch.flat, n, holes, scratch.dropped) ||
      restore_dropped(rings, grid, scratch.flat, all, extent, scratch.dropped, cut.triangles))
    return refused;
  if (const auto lost = corner_left_out(all, n, holes, normal, extent, cut.triangles, scratch.used)) {
    cut.fault = PolygonCutFault::CornerLeftOut;
    cut.corner = *lost;
  }
  return cut;
}

/// A face the grid refused for a meeting of its rings, tested again on the corners as given:
/// rounding onto the grid can make a touch or crossing they do not have. Where they cross (or
/// every corner was on the grid), the refusal stands; a face of modest size whose rings do not
/// cross is cut ear by ear with the exact turn (joined where they touch, its holes bridged to the
/// outer ring); any other face is told as finer than the grid.
PolygonCut recheck_refusal(PolygonCut refused, std::span<const Point> all, std::size_t n,
                           std::span<const std::vector<Point>> holes, const std::array<double, 3>& normal,
                           double extent, const FlatBox& box, Scratch& scratch) {
  const auto f = refused.fault;
  if (f != PolygonCutFault::NotCut && f != PolygonCutFault::CrossesItself && f != PolygonCutFault::HoleOutside)
    return refused;
  if (on_grid_exactly(scratch.flat, box, scratch.rings.bits)) return refused;
  std::vector<std::size_t> sizes{n};
  for (const auto& h : holes) sizes.push_back(h.size());
  auto rings = turned_rings(scratch.flat, sizes);
  if (all.size() > kExactCorners) {
    if (crosses_at_exactly(scratch.flat, rings, refused.corner)) return refused;
    refused.fault = PolygonCutFault::TooFine;
    return cut_on_corners(std::move(refused), all, n, holes, normal, extent, scratch);
  }
  const auto meets = meet_exactly(scratch.flat, rings).meets;
  if (meets == ExactMeeting::Cross || meets == ExactMeeting::Folds) return refused;
  PolygonCut cut;
  if (!cut_exactly(scratch.flat, std::move(rings), meets == ExactMeeting::Touch, refused, cut)) {
    if (refused.fault != PolygonCutFault::HoleOutside) refused.fault = PolygonCutFault::TooFine;
    return refused;
  }
  cut.work = refused.work;
  if (const auto lost = corner_left_out(all, n, holes, normal, extent, cut.triangles, scratch.used)) {
    cut.fault = PolygonCutFault::CornerLeftOut;
    cut.corner = *lost;
  }
  return cut;
}

/// The cut of a face that is not convex (or has holes), projected along `normal` into
/// scratch.flat, on the grid.
PolygonCut cut_on_grid(std::span<const Point> all, std::size_t n, std::span<const std::vector<Point>> holes,
                       const std::array<double, 3>& normal, double extent, const FlatBox& box, Scratch& scratch) {
  auto& grid = scratch.grid;
  Rings& rings = scratch.rings;
  rings.clear();
  rings.bits = place_on_grid(scratch.flat, box, grid);
  // Corners off one line that leave no ring once spikes and repeats are taken out (a ring that
  // runs back over itself): the fan would cover what the face does not.
  if (!add_rings(rings, n, holes, grid, scratch)) return {{}, PolygonCutFault::NoArea, 0};
  PolygonCut cut;
  const auto fail = [&](Failure f) {
    cut.triangles.clear();
    cut.fault = f.fault;
    cut.corner = rings.corner[f.slot];
    cut.work = rings.work;
    return recheck_refusal(std::move(cut), all, n, holes, normal, extent, box, scratch);
  };
  if (const auto failed = cut_rings(rings, n, !holes.empty(), grid, scratch)) return fail(*failed);
  // A triangle that turns over on the corners as given: rounding onto the grid hid a crossing
  // or made one triangle of a sliver finer than a step; told again from the corners themselves.
  if (const auto uncovered = keep_triangles(rings, scratch.slots, scratch.flat, cut.triangles))
    return fail({uncovered->on_corners ? PolygonCutFault::CrossesItself : PolygonCutFault::NotCut, uncovered->slot});
  cut.work = rings.work;
  if (const auto slot = dropped_off_their_line(rings, grid, scratch.flat, n, holes, scratch.dropped))
    return fail({PolygonCutFault::NotCut, *slot});
  if (const auto slot = restore_dropped(rings, grid, scratch.flat, all, extent, scratch.dropped, cut.triangles))
    return fail({PolygonCutFault::CrossesItself, *slot});
  if (const auto lost = corner_left_out(all, n, holes, normal, extent, cut.triangles, scratch.used)) {
    cut.fault = PolygonCutFault::CornerLeftOut;
    cut.corner = *lost;
  }
  return cut;
}

} // namespace

bool polygon_is_convex(std::span<const Point> corners) {
  if (corners.size() < 4) return true;
  if (!finite(corners)) return false;
  const auto flat = flatten(corners);
  // Without area on its Newell plane: convex where all corners lie on one line, else the ring
  // runs back over itself (its parts cancel out) and its fan would cover what it does not.
  if (flat.empty()) return !plane_normal(spread_normal(corners), extent_of(corners));
  std::vector<Flat> scratch;
  return convex_flat(flat, straight_tolerance(flat), scratch);
}

std::string_view polygon_cut_fault_text(PolygonCutFault fault) {
  switch (fault) {
  case PolygonCutFault::None: return "";
  case PolygonCutFault::NoArea: return "no area (all corners on one line)";
  case PolygonCutFault::CrossesItself: return "a ring that crosses itself";
  case PolygonCutFault::CornerLeftOut: return "a corner off the face's plane that no triangle holds";
  case PolygonCutFault::NotCut: return "a ring that runs over itself (it would cover part of the face twice)";
  case PolygonCutFault::HoleOutside: return "a hole outside the face (or inside another hole)";
  case PolygonCutFault::TooFine:
    return "corners closer to each other or to an edge than the cutter resolves (finer than 2^-53 of the face's extent)";
  }
  return "";
}

PolygonCut cut_polygon(std::span<const Point> outer, std::span<const std::vector<Point>> holes) {
  const std::size_t n = outer.size();
  if (n < 3) return {};
  if (n == 3 && holes.empty()) return {fan(3), PolygonCutFault::None, 0};
  std::vector<Point> joined; // the rings' corners one after another, where there are holes
  if (!holes.empty()) {
    joined.assign(outer.begin(), outer.end());
    for (const auto& h : holes) joined.insert(joined.end(), h.begin(), h.end());
  }
  const std::span<const Point> all = holes.empty() ? outer : std::span<const Point>(joined);
  // A corner that is not a finite number has no place: no triangle can hold it.
  if (!finite(all)) return {{}, PolygonCutFault::NoArea, 0};
  const double extent = extent_of(all);
  const auto newell = newell_normal(outer);
  auto normal = newell;
  if (!plane_normal(normal, extent)) {
    normal = spread_normal(outer);
    if (!plane_normal(normal, extent)) return {fan(n), PolygonCutFault::NoArea, 0};
  }
  Scratch& scratch = thread_scratch();
  // What a face larger than the middle size took is given back once it is cut.
  struct Trim {
    Scratch& s;
    ~Trim() {
      if (s.flat.capacity() > kMiddleRing) s = Scratch{};
    }
  } trim{scratch};
  flatten_along(all, normal, scratch.flat);
  const FlatBox box = flat_box(scratch.flat);
  // Convex within the tolerance: fanned, unless a corner that does not surely turn left makes a
  // triangle of the fan turn over on the corners as given.
  bool turns_left = false;
  if (holes.empty() && newell == normal &&
      convex_flat(scratch.flat, 1e-12 * box.extent() * box.extent(), scratch.convex, &turns_left) &&
      (turns_left || !fan_turns_over(scratch.flat)))
    return {fan(n), PolygonCutFault::None, 0};
  const double span = box.extent();
  if (!(span > 0) || !std::isfinite(span)) return {fan(n), PolygonCutFault::NoArea, 0};
  auto cut = cut_on_grid(all, n, holes, normal, extent, box, scratch);
  // A face of almost no area: its triangles turn as its ring does on the corners themselves.
  if (norm2(newell) < 1e-18 * extent * extent * extent * extent && turns_clockwise_exactly(scratch.flat, n))
    for (auto& t : cut.triangles) std::swap(t[1], t[2]);
  return cut;
}

std::vector<PolygonTriangle> polygon_triangles(std::span<const Point> corners) {
  return cut_polygon(corners).triangles;
}

} // namespace kyr_geometryhelper
