// The face cutter's entry. A face goes through the files of face_cutter/ in this order: plane
// finds its normal and projects its corners, and fans a convex face there; grid places the
// projected corners on an exact grid, where grid_cut adds the rings (dropping spikes and repeats)
// and cuts them: a small ring ear by ear (small_rings), a ring of middle size by one sweep
// (sweep_once), any other by the sweeps (sweep), after rings that touch are joined (touching) and
// touches or crossings that only the rounding made are told from real ones (rounding). after_cut
// then checks the triangles against the face's area, brings back the corners left out of the
// rings and tells the corners off the plane that no triangle holds. Where the grid refused the
// face, exact_paths decides it again on the corners as given: a face of modest size by the exact
// ear cut (exact, exact_meetings, exact_rejoin, its holes joined by bridges), a larger one by the
// same sweeps on the corners' own coordinates. scratch holds the buffers all of them work in.

#include "kyr_geometryhelper/polygon_triangles.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "face_cutter/after_cut.hpp"
#include "face_cutter/exact.hpp"
#include "face_cutter/exact_paths.hpp"
#include "face_cutter/grid.hpp"
#include "face_cutter/grid_cut.hpp"
#include "face_cutter/plane.hpp"
#include "face_cutter/scratch.hpp"

namespace kyr_geometryhelper {

using kyr_geometry::Point;
using namespace face_cutter;

namespace {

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

/// The cut on the grid; where it stopped at a touch that only the grid shows and the cut on the
/// corners as given then refused the face as finer than the grid (its rings touch there too,
/// which that cut does not join over the exact cut's size), the grid's cut joining the rings as it
/// shows them: a cover off by less than a step where they do not touch, not a face lost, and told
/// as such (`WithinAStep`).
PolygonCut cut_on_grid_or_joined(std::span<const Point> all, std::size_t n, std::span<const std::vector<Point>> holes,
                                 const std::array<double, 3>& normal, double extent, const FlatBox& box,
                                 Scratch& scratch) {
  scratch.rounded_touch = scratch.join_rounded = false;
  auto cut = cut_on_grid(all, n, holes, normal, extent, box, scratch);
  if (cut.fault == PolygonCutFault::TooFine && scratch.rounded_touch) [[unlikely]] {
    scratch.join_rounded = true;
    auto joined = cut_on_grid(all, n, holes, normal, extent, box, scratch);
    scratch.join_rounded = false;
    joined.work += cut.work;
    if (joined.fault == PolygonCutFault::None) joined.fault = PolygonCutFault::WithinAStep;
    cut = std::move(joined);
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
  return convex_flat(flat, straight_tolerance(flat));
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
  case PolygonCutFault::WithinAStep:
    return "corners the cutter's grid put together where its rings touch (covered to within 2^-53 of the face's extent)";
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
  double winding = 0;
  if (holes.empty() && newell == normal &&
      convex_flat(scratch.flat, 1e-12 * box.extent() * box.extent(), &turns_left, &winding) &&
      (turns_left || !fan_turns_over(scratch.flat)))
    return {fan(n), PolygonCutFault::None, 0};
  // A convex ring walked round again and again runs over itself: told before the grid and the
  // sweeps take in each of its corners.
  if (winding != 0)
    if (const auto again = walked_again(scratch.flat, winding)) return {{}, PolygonCutFault::NotCut, *again};
  const double span = box.extent();
  if (!(span > 0) || !std::isfinite(span)) return {fan(n), PolygonCutFault::NoArea, 0};
  auto cut = cut_on_grid_or_joined(all, n, holes, normal, extent, box, scratch);
  // A face of almost no area: its triangles turn as its ring does on the corners themselves.
  if (norm2(newell) < 1e-18 * extent * extent * extent * extent && turns_clockwise_exactly(scratch.flat, n))
    for (auto& t : cut.triangles) std::swap(t[1], t[2]);
  return cut;
}

std::vector<PolygonTriangle> polygon_triangles(std::span<const Point> corners) {
  return cut_polygon(corners).triangles;
}

} // namespace kyr_geometryhelper
