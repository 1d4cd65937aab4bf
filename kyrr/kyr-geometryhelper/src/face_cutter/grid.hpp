#pragma once
// The exact grid the face is cut on, the rings on it, and the tests every cut makes there.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "face_cutter/exact.hpp"
#include "face_cutter/plane.hpp"

namespace kyr_geometryhelper::face_cutter {

// ---- The cut on a grid --------------------------------------------------------------------------
// The corners are placed on a grid of 2^53 steps over the face's extent (as fine as the corners'
// own numbers, so that the rounding makes no touch or crossing of its own wherever corners are
// apart by more than their last bits), 2^40 for faces of more than 2^19 corners (their areas are
// sums of n products in 128 bits). Every turn and crossing test below is exact (products of
// differences of at most 54 bits in 128): the sweep's order of edges never contradicts itself,
// whatever the rounding of the corners.
//
// Rings that touch themselves or each other (a corner at the place of another, a corner on an
// edge, edges along each other) are joined where they touch: an edge with a corner on it is split
// there, and at a place of several corners each edge coming in is paired with the edge going out
// that bounds the same wedge of the face. The corners at one place are then moved apart, each by
// an infinitesimal step into its own wedge, and every test is decided by the leading term of its
// expansion in that step: the rings become simple, and the same sweep cuts them.

using Wide = __int128;

struct Grid {
  std::int64_t x = 0, y = 0;
  friend bool operator==(const Grid&, const Grid&) = default;
  friend Grid operator-(const Grid& a, const Grid& b) { return {a.x - b.x, a.y - b.y}; }
};

inline Wide cross(const Grid& u, const Grid& v) { return Wide(u.x) * v.y - Wide(u.y) * v.x; }
inline Wide dot(const Grid& u, const Grid& v) { return Wide(u.x) * v.x + Wide(u.y) * v.y; }
inline Wide orient(const Grid& a, const Grid& b, const Grid& c) { return cross(b - a, c - a); }
inline int sign(Wide w) { return (w > 0) - (w < 0); }

/// The sign of the cross product of (ux, uy) and (vx, vy), each part below 2^62, first in
/// doubles: each part rounds once to a double, each product once more and so does their
/// difference, which is then off the exact one by less than 2^-50 of the products' magnitudes
/// summed. A result beyond that has the exact sign; nearer to 0 the 128-bit products decide.
[[gnu::always_inline]] inline int turn_sign(std::int64_t ux, std::int64_t uy, std::int64_t vx, std::int64_t vy) {
  const double a = static_cast<double>(ux) * static_cast<double>(vy);
  const double b = static_cast<double>(uy) * static_cast<double>(vx);
  const double d = a - b, bound = 0x1p-50 * (std::abs(a) + std::abs(b));
  if (d > bound) [[likely]]
    return 1;
  if (d < -bound) [[likely]]
    return -1;
  return sign(Wide(ux) * vy - Wide(uy) * vx);
}
inline int orient_sign(const Grid& a, const Grid& b, const Grid& c) {
  return turn_sign(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y);
}

/// Whether a turn of the grid (`turn`, not below 0: of the ways u and v out of a corner, in steps)
/// may have the other sign on the corners as given. Each corner lies within one step of its place on the
/// grid in either direction (half a step from the rounding of its difference from the box's
/// corner, half from the rounding onto a step), so each way between corners within two: the turn
/// moves by at most 2 (|u| + |v|) + 8 (in steps, summed over both axes). The ways are below 2^55
/// on either axis, the bound below 2^59: a turn of 2^64 or more (as nearly every triangle of a
/// grid of 2^53 steps has) is told by its upper half alone.
[[gnu::always_inline]] inline bool thin(const Grid& u, const Grid& v, Wide turn) {
  if (static_cast<std::uint64_t>(static_cast<unsigned __int128>(turn) >> 64) != 0) [[likely]]
    return false;
  const std::int64_t reach = std::abs(u.x) + std::abs(u.y) + std::abs(v.x) + std::abs(v.y);
  return static_cast<std::uint64_t>(turn) <= 2 * static_cast<std::uint64_t>(reach) + 8;
}

/// The face as rings of corners on the grid: slot s holds corner `corner[s]` at `at[s]`, its
/// neighbours along its ring `next[s]` and `prev[s]`. Outer rings run counter-clockwise, holes
/// clockwise, so that the face lies to the left of every edge (edge s runs from s to next[s]).
/// `step` holds each slot's infinitesimal step where touching rings were joined (empty where
/// none touch); `gone` marks slots taken out in the joining. `rank` holds each slot's place in
/// sweep order once that order is made for the rings as they stand (empty before). Where `real`
/// holds the corners as given (by corner), every test is decided on them: the grid's turn (of
/// `places`, the grid's places by corner) where the rounding cannot change its sign, else the
/// exact turn of the corners themselves, and the sweep order and places by their own
/// coordinates. The slots then all stand at one place with no steps, so that every test leaves
/// the grid's own at its first step.
struct Rings {
  std::vector<Grid> at, step;
  const Flat* real = nullptr;   // the corners as given, where the tests are decided on them
  const Grid* places = nullptr; // and their places on the grid
  std::vector<std::size_t> corner, next, prev;
  std::vector<char> gone;
  std::vector<std::uint32_t> rank;
  int bits = 40;                  // the grid's places are at most 2^bits + 1
  mutable std::uint64_t work = 0; // the turn tests made
  Wide twice_area = 0;            // of the rings as added, each turned its way
  std::size_t size() const { return at.size(); }
  bool moved() const { return !step.empty(); }
  bool alive(std::size_t s) const { return gone.empty() || !gone[s]; }
  void clear() {
    at.clear();
    step.clear();
    corner.clear();
    next.clear();
    prev.clear();
    gone.clear();
    rank.clear();
    work = 0;
    twice_area = 0;
    real = nullptr;
    places = nullptr;
  }
};

/// The turn of slots a, b, c on one line of the grid, by their steps.
[[gnu::noinline]] int orient_by_steps(const Rings& r, std::size_t a, std::size_t b, std::size_t c);

/// The turn of slots a, b, c on the corners as given (the grid's where rounding cannot turn it).
[[gnu::noinline]] int orient_real(const Rings& r, std::size_t a, std::size_t b, std::size_t c);

/// The turn of slots a, b, c: +1 counter-clockwise, -1 clockwise, 0 on one line.
[[gnu::always_inline]] inline int orient(const Rings& r, std::size_t a, std::size_t b, std::size_t c) {
  ++r.work;
  const Wide o = orient(r.at[a], r.at[b], r.at[c]);
  if (o != 0 || !r.moved()) [[likely]]
    return sign(o);
  return r.real ? orient_real(r, a, b, c) : orient_by_steps(r, a, b, c);
}

/// Whether two slots are at one place (on the corners as given, where the tests are decided on
/// them), steps left aside.
inline bool same_place(const Rings& r, std::size_t a, std::size_t b) {
  if (!(r.at[a] == r.at[b])) [[likely]]
    return false;
  if (r.real) [[unlikely]] {
    const Flat &p = r.real[r.corner[a]], &q = r.real[r.corner[b]];
    return p.u == q.u && p.v == q.v;
  }
  return true;
}

/// Whether two slots are at one place, steps included.
inline bool same(const Rings& r, std::size_t a, std::size_t b) {
  return same_place(r, a, b) && (!r.moved() || r.step[a] == r.step[b]);
}

/// The sweep order of two slots at one height where corners were moved: by their steps.
[[gnu::noinline]] bool before_by_steps(const Rings& r, std::size_t a, std::size_t b);
/// The sweep order of two slots by the corners as given.
[[gnu::noinline]] bool before_real(const Rings& r, std::size_t a, std::size_t b);
/// Sweep order: from high y to low, at one y from low x to high (as if the plane were turned a
/// little, so that no two corners share a height); slots at one place by their number.
[[gnu::always_inline]] inline bool before(const Rings& r, std::size_t a, std::size_t b) {
  if (!r.rank.empty()) [[likely]]
    return r.rank[a] < r.rank[b];
  const Grid &p = r.at[a], &q = r.at[b];
  if (p.y != q.y) [[likely]]
    return p.y > q.y;
  if (r.real) [[unlikely]]
    return before_real(r, a, b);
  if (r.moved()) return before_by_steps(r, a, b);
  if (p.x != q.x) return p.x < q.x;
  return a < b;
}

/// The angle order of the ways from slot s to slots a and b on the corners as given.
[[gnu::noinline]] bool angle_before_real(const Rings& r, std::size_t s, std::size_t a, std::size_t b);

/// The way from one slot to another, with its infinitesimal part.
struct Way {
  Grid v, s;
};
inline Way way(const Rings& r, std::size_t from, std::size_t to) {
  return {r.at[to] - r.at[from], r.moved() ? r.step[to] - r.step[from] : Grid{}};
}
inline int sign_of(std::int64_t v, std::int64_t s) { return v != 0 ? (v > 0) - (v < 0) : (s > 0) - (s < 0); }
inline int cross_sign(const Way& a, const Way& b) {
  if (const Wide c = cross(a.v, b.v); c != 0) return sign(c);
  if (const Wide c = cross(a.v, b.s) + cross(a.s, b.v); c != 0) return sign(c);
  return sign(cross(a.s, b.s));
}

/// Angle order of ways out of a corner, counter-clockwise from the positive x axis.
inline bool angle_before(const Way& a, const Way& b) {
  const auto upper = [](const Way& d) {
    const int y = sign_of(d.v.y, d.s.y);
    return y > 0 || (y == 0 && sign_of(d.v.x, d.s.x) > 0);
  };
  const bool ua = upper(a), ub = upper(b);
  if (ua != ub) return ua;
  return cross_sign(a, b) > 0;
}

/// Angle order of the ways from slot s to slots a and b (on the corners as given where the tests
/// are decided on them).
inline bool angle_before(const Rings& r, std::size_t s, std::size_t a, std::size_t b) {
  if (r.real) [[unlikely]]
    return angle_before_real(r, s, a, b);
  return angle_before(way(r, s, a), way(r, s, b));
}

/// A corner left out of its ring's slots (on the line of its neighbours, at the place of one of
/// them, or the tip of a spike): it lies along the edge out of `slot`, in ring order.
struct Dropped {
  std::size_t slot, corner;
};

/// The upper and lower end of edge s in sweep order.
struct EdgeEnds {
  std::size_t top, bottom;
};
[[gnu::always_inline]] inline EdgeEnds ends(const Rings& r, std::size_t s) {
  const std::size_t t = r.next[s];
  return before(r, s, t) ? EdgeEnds{s, t} : EdgeEnds{t, s};
}

/// Whether slot p lies left of the edge (towards lower x along the sweep line), right of it, or
/// on its line: +1, -1, 0.
[[gnu::always_inline]] inline int side(const Rings& r, std::size_t edge, std::size_t p) {
  const auto e = ends(r, edge);
  return orient(r, e.bottom, e.top, p);
}

/// A slot's place packed beside it, to sort by.
struct SortKey {
  std::int64_t down, x;
  std::uint32_t slot;
};

enum class Meeting { Apart, Touch, Cross };

/// How two edges without a common end meet.
inline Meeting meeting(const Rings& r, std::size_t a, std::size_t b) {
  const std::size_t p = a, q = r.next[a], s = b, t = r.next[b];
  // One edge wholly on one side of the other's line: apart.
  const int d1 = orient(r, p, q, s), d2 = orient(r, p, q, t);
  if (d1 == d2 && d1 != 0) return Meeting::Apart;
  const int d3 = orient(r, s, t, p), d4 = orient(r, s, t, q);
  if (d3 == d4 && d3 != 0) return Meeting::Apart;
  if (d1 * d2 < 0 && d3 * d4 < 0) return Meeting::Cross;
  // z on the segment xy, given that the three lie on one line: between them in sweep order.
  const auto within = [&](std::size_t x, std::size_t y, std::size_t z) {
    return same(r, z, x) || same(r, z, y) || before(r, x, z) != before(r, y, z);
  };
  if ((d1 == 0 && within(p, q, s)) || (d2 == 0 && within(p, q, t)) || (d3 == 0 && within(s, t, p)) ||
      (d4 == 0 && within(s, t, q)))
    return Meeting::Touch;
  return Meeting::Apart;
}

/// Adds a ring of `points` (corners numbered from `first`) to `r`, with its corners at the place
/// of the one before, on the line of their neighbours and at the tips of spikes left out (noted in
/// `dropped` along the edge they lie on): they span no area on the plane, and the sweep needs
/// rings whose edges turn at every corner. `counter_clockwise` turns the ring that way, else the
/// other. A ring left with fewer than three corners (all its corners on one line) is not added.
/// Returns the slot of one of its corners. `kept` is its scratch.
std::optional<std::size_t> add_ring(Rings& r, std::span<const Grid> points, std::size_t first, bool counter_clockwise,
                                    std::vector<Dropped>& dropped, std::vector<std::size_t>& kept);

/// Places the projected corners (in `box`, of extent above 0) on the grid: at most 2^bits steps
/// over the larger extent, a power of two so that corners on one line in whole numbers (or
/// binary fractions) stay on it. Returns the grid's bits.
int place_on_grid(std::span<const Flat> flat, const FlatBox& box, std::vector<Grid>& grid);

/// The slots in sweep order; notes each slot's rank in it (slots taken out included), which the
/// sweeps then compare instead of places. `keys` is its scratch.
std::vector<std::size_t> sweep_order(Rings& r, std::vector<SortKey>& keys);

} // namespace kyr_geometryhelper::face_cutter
