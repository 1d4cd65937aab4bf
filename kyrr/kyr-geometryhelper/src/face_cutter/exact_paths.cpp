#include "face_cutter/exact_paths.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "face_cutter/after_cut.hpp"
#include "face_cutter/bridges.hpp"
#include "face_cutter/exact.hpp"
#include "face_cutter/exact_meetings.hpp"
#include "face_cutter/exact_rejoin.hpp"
#include "face_cutter/grid_cut.hpp"

namespace kyr_geometryhelper::face_cutter {

using kyr_geometry::Point;

namespace {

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

} // namespace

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

} // namespace kyr_geometryhelper::face_cutter
