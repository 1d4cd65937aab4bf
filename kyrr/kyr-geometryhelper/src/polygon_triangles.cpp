#include "kyr_geometryhelper/polygon_triangles.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <numbers>
#include <optional>
#include <set>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kyr_geometryhelper {

using kyr_geometry::Point;

namespace {

struct Flat {
  double u = 0, v = 0;
};

/// The Newell normal of the ring: its direction is the best-fit plane's, its length twice the
/// area of the polygon projected on that plane.
[[gnu::noinline]] std::array<double, 3> newell_normal(std::span<const Point> c) {
  double nx = 0, ny = 0, nz = 0;
  const std::size_t n = c.size();
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const Point &a = c[k], &b = c[k + 1];
    nx += (a.y - b.y) * (a.z + b.z);
    ny += (a.z - b.z) * (a.x + b.x);
    nz += (a.x - b.x) * (a.y + b.y);
  }
  if (n > 0) {
    const Point &a = c[n - 1], &b = c[0];
    nx += (a.y - b.y) * (a.z + b.z);
    ny += (a.z - b.z) * (a.x + b.x);
    nz += (a.x - b.x) * (a.y + b.y);
  }
  return {nx, ny, nz};
}

std::array<double, 3> minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm2(const std::array<double, 3>& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }

/// The largest distance between two corners along one axis.
double extent_of(std::span<const Point> c) {
  double lx = c[0].x, ly = c[0].y, lz = c[0].z, hx = lx, hy = ly, hz = lz;
  for (const Point& p : c) {
    lx = p.x < lx ? p.x : lx;
    ly = p.y < ly ? p.y : ly;
    lz = p.z < lz ? p.z : lz;
    hx = p.x > hx ? p.x : hx;
    hy = p.y > hy ? p.y : hy;
    hz = p.z > hz ? p.z : hz;
  }
  return std::max({hx - lx, hy - ly, hz - lz});
}

/// A normal of the plane of the corners where their Newell normal has none (a ring whose parts
/// turn both ways, as a bow tie's): that of the corner farthest from the first and the corner
/// farthest from the line through both. Zero when all corners lie on one line.
std::array<double, 3> spread_normal(std::span<const Point> c) {
  std::size_t far = 0;
  double best = 0;
  for (std::size_t k = 1; k < c.size(); ++k)
    if (const double d = norm2(minus(c[k], c[0])); d > best) {
      best = d;
      far = k;
    }
  std::array<double, 3> n{0, 0, 0};
  if (far == 0) return n;
  const auto axis = minus(c[far], c[0]);
  best = 0;
  for (const Point& p : c)
    if (const auto m = cross(axis, minus(p, c[0])); norm2(m) > best) {
      best = norm2(m);
      n = m;
    }
  return n;
}

/// The ring projected on the plane of the normal's largest component, turned so that the normal
/// points out of it (a polygon turning as the normal does runs counter-clockwise there).
void flatten_along(std::span<const Point> c, const std::array<double, 3>& n, std::vector<Flat>& out) {
  const std::size_t axis = std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]) ? 0
                           : std::abs(n[1]) >= std::abs(n[2])                                  ? 1
                                                                                                : 2;
  const double sign = n[axis] > 0 ? 1.0 : -1.0;
  out.resize(c.size());
  for (std::size_t k = 0; k < c.size(); ++k) {
    const Point& p = c[k];
    // (y, z), (z, x), (x, y): each keeps the turning of the axis it leaves out.
    const Flat f = axis == 0 ? Flat{p.y, p.z} : axis == 1 ? Flat{p.z, p.x} : Flat{p.x, p.y};
    out[k] = {sign * f.u, f.v};
  }
}

/// Whether the normal is of a plane: finite, and not lost in the rounding of the corners'
/// products (a ring of corners on one line, or at one place).
bool plane_normal(const std::array<double, 3>& n, double extent) {
  const double len = std::sqrt(norm2(n));
  return std::isfinite(len) && len > 1e-12 * extent * extent;
}

/// The ring on its Newell plane (see flatten_along); empty for a ring without area there.
std::vector<Flat> flatten(std::span<const Point> c) {
  const auto n = newell_normal(c);
  std::vector<Flat> out;
  if (plane_normal(n, extent_of(c))) flatten_along(c, n, out);
  return out;
}

double turn(const Flat& a, const Flat& b, const Flat& c) {
  return (b.u - a.u) * (c.v - b.v) - (b.v - a.v) * (c.u - b.u);
}

/// The bounding box of projected corners (at least one).
struct FlatBox {
  double lo_u, hi_u, lo_v, hi_v;
  double extent() const { return std::max(hi_u - lo_u, hi_v - lo_v); }
};

FlatBox flat_box(std::span<const Flat> f) {
#if !defined(__SSE2__)
  double lo_u = f[0].u, hi_u = f[0].u, lo_v = f[0].v, hi_v = f[0].v;
  for (const Flat& p : f) {
    lo_u = std::min(lo_u, p.u);
    hi_u = std::max(hi_u, p.u);
    lo_v = std::min(lo_v, p.v);
    hi_v = std::max(hi_v, p.v);
  }
  return {lo_u, hi_u, lo_v, hi_v};
#else
  // Both coordinates at once, odd and even corners apart (the corners are finite).
  const auto load = [&](std::size_t k) { return _mm_loadu_pd(&f[k].u); };
  __m128d lo0 = load(0), hi0 = lo0, lo1 = lo0, hi1 = lo0;
  std::size_t k = 1;
  for (; k + 1 < f.size(); k += 2) {
    const __m128d a = load(k), b = load(k + 1);
    lo0 = _mm_min_pd(lo0, a);
    hi0 = _mm_max_pd(hi0, a);
    lo1 = _mm_min_pd(lo1, b);
    hi1 = _mm_max_pd(hi1, b);
  }
  if (k < f.size()) {
    lo0 = _mm_min_pd(lo0, load(k));
    hi0 = _mm_max_pd(hi0, load(k));
  }
  alignas(16) double lo[2], hi[2];
  _mm_store_pd(lo, _mm_min_pd(lo0, lo1));
  _mm_store_pd(hi, _mm_max_pd(hi0, hi1));
  return {lo[0], hi[0], lo[1], hi[1]};
#endif
}

/// The tolerance of a turn: a product of two edge lengths below this is taken as straight on.
double straight_tolerance(std::span<const Flat> f) {
  const double extent = flat_box(f).extent();
  return 1e-12 * extent * extent;
}

/// `f` is its scratch.
bool convex_flat(std::span<const Flat> ring, double tolerance, std::vector<Flat>& f) {
  // A corner turning right is found without the copy below: a turn of three corners one after
  // another is not zero only where they are at three places, and then they follow each other there.
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const Flat& a = ring[k == 0 ? ring.size() - 1 : k - 1];
    const Flat& c = ring[k + 1 < ring.size() ? k + 1 : 0];
    if (turn(a, ring[k], c) < -tolerance) return false;
  }
  // A corner at the place of the one before turns neither way and hides the turn of its place.
  f.clear();
  for (const Flat& p : ring)
    if (f.empty() || p.u != f.back().u || p.v != f.back().v) f.push_back(p);
  while (f.size() > 1 && f.back().u == f.front().u && f.back().v == f.front().v) f.pop_back();
  const std::size_t n = f.size();
  if (n < 3) return true;
  double winding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Flat& a = f[k == 0 ? n - 1 : k - 1];
    const Flat& b = f[k];
    const Flat& c = f[k + 1 < n ? k + 1 : 0];
    const double t = turn(a, b, c);
    if (t < -tolerance) return false;
    const double dot = (b.u - a.u) * (c.u - b.u) + (b.v - a.v) * (c.v - b.v);
    // Straight back (a spike): the ring runs over itself there, and its fan may cover outside it.
    if (t <= tolerance && dot < 0) return false;
    winding += std::atan2(t, dot);
  }
  // Once around: 2π; a star whose corners all turn left winds twice or more.
  return winding < 3 * std::numbers::pi;
}

std::vector<PolygonTriangle> fan(std::size_t n) {
  std::vector<PolygonTriangle> out;
  out.reserve(n - 2);
  for (std::size_t k = 2; k < n; ++k) out.push_back({0, k - 1, k});
  return out;
}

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

Wide cross(const Grid& u, const Grid& v) { return Wide(u.x) * v.y - Wide(u.y) * v.x; }
Wide dot(const Grid& u, const Grid& v) { return Wide(u.x) * v.x + Wide(u.y) * v.y; }
Wide orient(const Grid& a, const Grid& b, const Grid& c) { return cross(b - a, c - a); }
int sign(Wide w) { return (w > 0) - (w < 0); }

/// The face as rings of corners on the grid: slot s holds corner `corner[s]` at `at[s]`, its
/// neighbours along its ring `next[s]` and `prev[s]`. Outer rings run counter-clockwise, holes
/// clockwise, so that the face lies to the left of every edge (edge s runs from s to next[s]).
/// `step` holds each slot's infinitesimal step where touching rings were joined (empty where
/// none touch); `gone` marks slots taken out in the joining. `rank` holds each slot's place in
/// sweep order once that order is made for the rings as they stand (empty before).
struct Rings {
  std::vector<Grid> at, step;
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
  }
};

/// The turn of slots a, b, c on one line of the grid, by their steps.
[[gnu::noinline]] int orient_by_steps(const Rings& r, std::size_t a, std::size_t b, std::size_t c) {
  const Grid ba = r.at[b] - r.at[a], ca = r.at[c] - r.at[a];
  const Grid sba = r.step[b] - r.step[a], sca = r.step[c] - r.step[a];
  if (const Wide o1 = cross(ba, sca) + cross(sba, ca); o1 != 0) return sign(o1);
  return sign(cross(sba, sca));
}

/// The turn of slots a, b, c: +1 counter-clockwise, -1 clockwise, 0 on one line.
[[gnu::always_inline]] inline int orient(const Rings& r, std::size_t a, std::size_t b, std::size_t c) {
  ++r.work;
  const Wide o = orient(r.at[a], r.at[b], r.at[c]);
  if (o != 0 || !r.moved()) [[likely]]
    return sign(o);
  return orient_by_steps(r, a, b, c);
}

/// Whether two slots are at one place, steps included.
bool same(const Rings& r, std::size_t a, std::size_t b) {
  return r.at[a] == r.at[b] && (!r.moved() || r.step[a] == r.step[b]);
}

/// The sweep order of two slots at one height where corners were moved: by their steps.
[[gnu::noinline]] bool before_by_steps(const Rings& r, std::size_t a, std::size_t b) {
  const Grid &p = r.at[a], &q = r.at[b];
  if (r.step[a].y != r.step[b].y) return r.step[a].y > r.step[b].y;
  if (p.x != q.x) return p.x < q.x;
  if (r.step[a].x != r.step[b].x) return r.step[a].x < r.step[b].x;
  return a < b;
}
/// Sweep order: from high y to low, at one y from low x to high (as if the plane were turned a
/// little, so that no two corners share a height); slots at one place by their number.
[[gnu::always_inline]] inline bool before(const Rings& r, std::size_t a, std::size_t b) {
  if (!r.rank.empty()) [[likely]]
    return r.rank[a] < r.rank[b];
  const Grid &p = r.at[a], &q = r.at[b];
  if (p.y != q.y) [[likely]]
    return p.y > q.y;
  if (r.moved()) return before_by_steps(r, a, b);
  if (p.x != q.x) return p.x < q.x;
  return a < b;
}

/// The way from one slot to another, with its infinitesimal part.
struct Way {
  Grid v, s;
};
Way way(const Rings& r, std::size_t from, std::size_t to) {
  return {r.at[to] - r.at[from], r.moved() ? r.step[to] - r.step[from] : Grid{}};
}
int sign_of(std::int64_t v, std::int64_t s) { return v != 0 ? (v > 0) - (v < 0) : (s > 0) - (s < 0); }
int cross_sign(const Way& a, const Way& b) {
  if (const Wide c = cross(a.v, b.v); c != 0) return sign(c);
  if (const Wide c = cross(a.v, b.s) + cross(a.s, b.v); c != 0) return sign(c);
  return sign(cross(a.s, b.s));
}

/// Angle order of ways out of a corner, counter-clockwise from the positive x axis.
bool angle_before(const Way& a, const Way& b) {
  const auto upper = [](const Way& d) {
    const int y = sign_of(d.v.y, d.s.y);
    return y > 0 || (y == 0 && sign_of(d.v.x, d.s.x) > 0);
  };
  const bool ua = upper(a), ub = upper(b);
  if (ua != ub) return ua;
  return cross_sign(a, b) > 0;
}

/// A corner left out of its ring's slots (on the line of its neighbours, at the place of one of
/// them, or the tip of a spike): it lies along the edge out of `slot`, in ring order.
struct Dropped {
  std::size_t slot, corner;
};

/// Adds a ring of `points` (corners numbered from `first`) to `r`, with its corners at the place
/// of the one before, on the line of their neighbours and at the tips of spikes left out (noted in
/// `dropped` along the edge they lie on): they span no area on the plane, and the sweep needs
/// rings whose edges turn at every corner. `counter_clockwise` turns the ring that way, else the
/// other. A ring left with fewer than three corners (all its corners on one line) is not added.
/// Returns the slot of one of its corners.
std::optional<std::size_t> add_ring(Rings& r, std::span<const Grid> points, std::size_t first, bool counter_clockwise,
                                    std::vector<Dropped>& dropped, std::vector<std::size_t>& kept) {
  kept.clear(); // indices into points, cleaned as a stack
  const auto straight = [&](std::size_t a, std::size_t b, std::size_t c) {
    const Grid &p = points[a], &q = points[b], &s = points[c];
    return q == p || q == s || orient(p, q, s) == 0;
  };
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (!kept.empty() && points[kept.back()] == points[k]) continue;
    while (kept.size() >= 2 && straight(kept[kept.size() - 2], kept.back(), k)) kept.pop_back();
    if (!kept.empty() && points[kept.back()] == points[k]) continue;
    kept.push_back(k);
  }
  // Where the ring closes: the same at its ends, both ways round, until nothing changes.
  for (bool changed = true; changed && kept.size() >= 3;) {
    changed = false;
    const std::size_t n = kept.size();
    if (points[kept[n - 1]] == points[kept[0]]) {
      kept.pop_back();
      changed = true;
    } else if (straight(kept[n - 2], kept[n - 1], kept[0])) {
      kept.pop_back();
      changed = true;
    } else if (straight(kept[n - 1], kept[0], kept[1])) {
      kept.erase(kept.begin());
      changed = true;
    }
  }
  if (kept.size() < 3) return std::nullopt;
  const std::size_t base = r.size();
  const std::size_t n = kept.size();
  for (std::size_t k = 0; k < n; ++k) {
    r.at.push_back(points[kept[k]]);
    r.corner.push_back(first + kept[k]);
    r.next.push_back(base + (k + 1 < n ? k + 1 : 0));
    r.prev.push_back(base + (k == 0 ? n - 1 : k - 1));
  }
  Wide area = 0;
  for (std::size_t k = 0; k < n; ++k) area += cross(r.at[base + k], r.at[base + (k + 1 < n ? k + 1 : 0)]);
  // A ring left with no area on the whole still has corners off one line: it crosses itself,
  // which the sweep finds.
  const bool turned = area != 0 && (area > 0) != counter_clockwise;
  if (turned)
    for (std::size_t k = base; k < base + n; ++k) std::swap(r.next[k], r.prev[k]);
  r.twice_area += turned ? -area : area;
  // The corners left out between kept[k] and kept[k + 1], in the order of the edge they lie on.
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t from = kept[k], to = k + 1 < n ? kept[k + 1] : kept[0] + points.size();
    if (to - from < 2) continue;
    if (!turned) {
      for (std::size_t j = from + 1; j < to; ++j) dropped.push_back({base + k, first + j % points.size()});
    } else {
      for (std::size_t j = to - 1; j > from; --j) dropped.push_back({base + (k + 1) % n, first + j % points.size()});
    }
  }
  return base;
}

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

/// A slot as a place, to find edges in the sweep line against it.
struct Place {
  std::size_t slot;
};

/// The order of the edges that the sweep line crosses, from left to right. Two edges are
/// compared where the later of them begins: whether its upper end (or, on the other's line, its
/// lower end) lies left of the other; edges along each other by their numbers. Exact for edges
/// that do not cross.
struct EdgeOrder {
  const Rings* r;
  using is_transparent = void;
  bool operator()(std::size_t a, std::size_t b) const {
    if (a == b) return false;
    const auto ea = ends(*r, a), eb = ends(*r, b);
    const bool one_top = same(*r, ea.top, eb.top);
    if (one_top || before(*r, eb.top, ea.top)) {
      int s = one_top ? 0 : side(*r, b, ea.top);
      if (s == 0) s = side(*r, b, ea.bottom);
      return s != 0 ? s > 0 : a < b;
    }
    int s = side(*r, a, eb.top);
    if (s == 0) s = side(*r, a, eb.bottom);
    return s != 0 ? s < 0 : a < b;
  }
  /// An edge against a place: the edge lies left of it.
  bool operator()(std::size_t edge, Place p) const { return side(*r, edge, p.slot) < 0; }
  bool operator()(Place p, std::size_t edge) const { return side(*r, edge, p.slot) > 0; }
};

/// The memory of a sweep line: its nodes from a buffer on the stack, then from the heap, all
/// given back at once when the sweep ends (an edge enters the line once).
struct SweepPool {
  alignas(std::max_align_t) std::array<std::byte, 16384> buffer;
  std::pmr::monotonic_buffer_resource resource{buffer.data(), buffer.size()};
};

/// A slot's place packed beside it, to sort by.
struct SortKey {
  std::int64_t down, x;
  std::uint32_t slot;
};

/// The slots in sweep order; notes each slot's rank in it (slots taken out included), which the
/// sweeps then compare instead of places. `keys` is its scratch.
std::vector<std::size_t> sweep_order(Rings& r, std::vector<SortKey>& keys) {
  r.rank.clear();
  std::vector<std::size_t> order(r.size());
  if (!r.moved() && r.size() < UINT32_MAX) {
    // By their places, packed beside their slots (the order of `before` without steps).
    keys.resize(r.size());
    for (std::size_t k = 0; k < r.size(); ++k) keys[k] = {-r.at[k].y, r.at[k].x, static_cast<std::uint32_t>(k)};
    std::sort(keys.begin(), keys.end(), [](const SortKey& a, const SortKey& b) {
      return a.down != b.down ? a.down < b.down : a.x != b.x ? a.x < b.x : a.slot < b.slot;
    });
    for (std::size_t k = 0; k < r.size(); ++k) order[k] = keys[k].slot;
  } else {
    for (std::size_t k = 0; k < r.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(r, a, b); });
  }
  if (r.size() < UINT32_MAX) {
    r.rank.resize(r.size());
    for (std::size_t k = 0; k < order.size(); ++k) r.rank[order[k]] = static_cast<std::uint32_t>(k);
  }
  std::erase_if(order, [&](std::size_t s) { return !r.alive(s); });
  return order;
}

enum class Meeting { Apart, Touch, Cross };

/// How two edges without a common end meet.
Meeting meeting(const Rings& r, std::size_t a, std::size_t b) {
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

/// What the sweep over the rings' edges found.
struct Scan {
  Meeting meets = Meeting::Apart; // the first crossing, or (strict) the first touch
  std::size_t at = 0;             // a slot of it
  bool touches = false;           // rings touch (collecting)
  std::vector<std::pair<std::size_t, std::size_t>> on_edge; // (edge, slot on it), collecting
  std::optional<std::size_t> outside; // the top slot of a ring on the wrong side of the others
  bool runs_over = false;              // more than two edges run on through one place (at `at`)
};

/// A sweep over the edges that tests each edge against its neighbours in the sweep line as they
/// become neighbours (O(n log n)). It stops at the first crossing. Strict, it stops at the first
/// touch as well; else it notes that rings touch and the corners that lie on edges, and goes on.
/// At the top of each ring (a corner whose edges both run down) it checks that the face lies
/// beside it as the ring's turn says: outside a corner that turns left, inside one that turns
/// right (the top of a hole); a hole outside the face, or in another hole, fails there.
Scan scan(const Rings& r, const std::vector<std::size_t>& order, bool strict) {
  Scan found;
  SweepPool pool;
  using Line = std::pmr::set<std::size_t, EdgeOrder>;
  Line line(EdgeOrder{&r}, &pool.resource);
  std::vector<Line::iterator> where(r.size(), line.end());
  const auto touch = [&](std::size_t s) {
    found.touches = true;
    if (!strict) return false;
    found.meets = Meeting::Touch;
    found.at = s;
    return true;
  };
  const auto test = [&](Line::iterator a, Line::iterator b) {
    if (a == line.end() || b == line.end()) return false;
    const std::size_t x = *a, y = *b;
    if (r.next[x] == y || r.next[y] == x) return false; // neighbours along a ring meet at their corner
    const Meeting m = meeting(r, x, y);
    if (m == Meeting::Cross) {
      found.meets = m;
      found.at = x;
      return true;
    }
    return m == Meeting::Touch && touch(x);
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t s = order[k];
    if (k > 0 && same(r, s, order[k - 1]) && touch(s)) return found;
    const std::size_t in = r.prev[s], out = s; // the edges at s: prev[s] -> s, s -> next[s]
    for (std::size_t e : {in, out}) {
      if (ends(r, e).bottom != s || where[e] == line.end()) continue;
      auto after = line.erase(where[e]);
      where[e] = line.end();
      if (after != line.begin() && test(std::prev(after), after)) return found;
    }
    // The first edge not left of s: where the edges from s go in (the search's hint).
    const auto from = line.lower_bound(Place{s});
    // The edges through s, looked at once a place (what they hold is the place's, however many
    // corners it has). Past two edges running on through one place the face runs over itself:
    // two of them would leave it the same way (a ring wound round again and again).
    if (k == 0 || !same(r, s, order[k - 1])) {
      std::size_t through = 0;
      for (auto at = from; at != line.end() && side(r, *at, s) == 0; ++at) {
        if (touch(*at)) return found;
        if (r.at[*at] == r.at[s] || r.at[r.next[*at]] == r.at[s]) continue;
        found.on_edge.emplace_back(*at, s);
        if (++through > 2) {
          found.runs_over = true;
          found.at = s;
          return found;
        }
      }
    }
    Line::iterator added[2];
    std::size_t count = 0;
    for (std::size_t e : {in, out}) {
      if (ends(r, e).top != s) continue;
      const std::size_t had = line.size();
      const auto it = line.insert(from, e);
      if (line.size() == had && touch(e)) return found;
      where[e] = it;
      added[count++] = it;
      if (it != line.begin() && test(std::prev(it), it)) return found;
      if (test(it, std::next(it))) return found;
    }
    if (count == 2 && !found.outside) {
      const auto left = line.key_comp()(*added[0], *added[1]) ? added[0] : added[1];
      // The face lies right of an edge that runs down (it lies left of every edge).
      const bool face_left = left != line.begin() && before(r, *std::prev(left), r.next[*std::prev(left)]);
      if (face_left == (orient(r, r.prev[s], s, r.next[s]) > 0)) found.outside = s;
    }
  }
  return found;
}

/// The direction into the wedge of the face at slot t, from its edge out counter-clockwise to its
/// edge in: the wedge's bisector, on the grid, checked to lie strictly inside. None for a wedge
/// too thin for it.
std::optional<Grid> into_wedge(const Rings& r, std::size_t t) {
  const Grid u = r.at[r.next[t]] - r.at[t], w = r.at[r.prev[t]] - r.at[t];
  const double au = std::atan2(double(u.y), double(u.x)), aw = std::atan2(double(w.y), double(w.x));
  double sweep = std::fmod(aw - au + 4 * std::numbers::pi, 2 * std::numbers::pi);
  if (sweep <= 0) sweep = 2 * std::numbers::pi;
  const double mid = au + sweep / 2, length = std::ldexp(1.0, 30);
  const Grid d{std::llround(std::cos(mid) * length), std::llround(std::sin(mid) * length)};
  const Wide c = cross(u, w);
  bool inside = false;
  if (c > 0) inside = cross(u, d) > 0 && cross(d, w) > 0;
  else if (c == 0 && dot(u, w) < 0) inside = cross(u, d) > 0;
  else if (c == 0) inside = !(cross(u, d) == 0 && dot(u, d) > 0); // all round but the edge itself
  else inside = !(cross(w, d) >= 0 && cross(d, u) >= 0);
  if (!inside) return std::nullopt;
  return d;
}

/// Joins rings that touch (see above): splits the edges at the corners on them, pairs the edges
/// at each place of several corners, takes out the spikes and edges of no length that the pairing
/// leaves where holes lie along each other, and gives the corners at one place their steps.
/// False where the rings run over themselves (two edges out of one place the same way: the face
/// would be covered twice) or a wedge is too thin for its step. `grid` holds the corners' places.
bool join_touching(Rings& r, std::vector<std::pair<std::size_t, std::size_t>> on_edge, std::span<const Grid> grid,
                   std::vector<Dropped>& dropped) {
  r.rank.clear(); // the slots change: their order is made again
  // Split the edges at the corners on them, in their order along each edge; the corners left out
  // along an edge go with the piece they lie on.
  const auto along = [&](std::size_t e, std::size_t end, const Grid& p) {
    return dot(p - r.at[e], r.at[end] - r.at[e]);
  };
  std::sort(on_edge.begin(), on_edge.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return along(a.first, r.next[a.first], r.at[a.second]) < along(b.first, r.next[b.first], r.at[b.second]);
  });
  struct Split {
    std::size_t end;                                  // the edge's other end before the split
    std::vector<std::pair<Wide, std::size_t>> pieces; // where each piece starts along it, its slot
  };
  std::vector<std::size_t> split_of(r.size(), SIZE_MAX);
  std::vector<Split> splits;
  for (std::size_t k = 0; k < on_edge.size();) {
    const std::size_t e = on_edge[k].first, end = r.next[e];
    split_of[e] = splits.size();
    Split& sp = splits.emplace_back(Split{end, {{Wide(0), e}}});
    std::size_t last = e;
    for (; k < on_edge.size() && on_edge[k].first == e; ++k) {
      const std::size_t v = on_edge[k].second;
      if (r.at[v] == r.at[last]) continue;
      const std::size_t m = r.size();
      sp.pieces.emplace_back(along(e, end, r.at[v]), m);
      r.at.push_back(r.at[v]);
      r.corner.push_back(r.corner[v]);
      r.next.push_back(end);
      r.prev.push_back(last);
      r.next[last] = m;
      r.prev[end] = m;
      last = m;
    }
  }
  for (Dropped& d : dropped) {
    if (d.slot >= split_of.size() || split_of[d.slot] == SIZE_MAX) continue;
    const Split& sp = splits[split_of[d.slot]];
    const Wide a = along(d.slot, sp.end, grid[d.corner]);
    // The last piece that starts before the corner (the pieces run in order along the edge).
    const auto after = std::partition_point(sp.pieces.begin(), sp.pieces.end(),
                                            [&](const std::pair<Wide, std::size_t>& p) { return p.first < a; });
    d.slot = after == sp.pieces.begin() ? d.slot : std::prev(after)->second;
  }

  // The places of several corners.
  const std::size_t n = r.size();
  r.gone.assign(n, 0);
  std::vector<std::size_t> by_place(n);
  for (std::size_t k = 0; k < n; ++k) by_place[k] = k;
  const auto place_less = [&](std::size_t a, std::size_t b) {
    const Grid &p = r.at[a], &q = r.at[b];
    return p.y != q.y ? p.y < q.y : p.x != q.x ? p.x < q.x : a < b;
  };
  std::sort(by_place.begin(), by_place.end(), place_less);
  const auto for_each_place = [&](auto&& f) {
    for (std::size_t k = 0; k < by_place.size();) {
      std::size_t j = k + 1;
      while (j < by_place.size() && r.at[by_place[j]] == r.at[by_place[k]]) ++j;
      if (j - k > 1) f(std::span(by_place).subspan(k, j - k));
      k = j;
    }
  };
  // Pair the edges: around the place, counter-clockwise, each edge in is paired with the edge out
  // just before it (its wedge holds no other edge). An edge in and an edge out the same way are
  // taken in before out: a slit, the face on both sides; where that leaves an edge in after
  // another, it is paired with the edge out its own way (holes along each other: a spike, taken
  // out below).
  struct Ray {
    Way way;
    bool in;
    std::size_t slot, from; // the slot at the place; for an edge in, the slot it comes from
  };
  std::vector<Ray> rays;
  std::vector<std::size_t> work;
  bool sound = true;
  for_each_place([&](std::span<const std::size_t> at) {
    if (!sound) return;
    rays.clear();
    for (std::size_t s : at) {
      rays.push_back({{r.at[r.next[s]] - r.at[s], {}}, false, s, 0});
      rays.push_back({{r.at[r.prev[s]] - r.at[s], {}}, true, s, r.prev[s]});
      work.push_back(s);
    }
    std::sort(rays.begin(), rays.end(), [](const Ray& a, const Ray& b) {
      if (angle_before(a.way, b.way)) return true;
      if (angle_before(b.way, a.way)) return false;
      return a.in && !b.in;
    });
    const std::size_t m = rays.size();
    const auto one_way = [&](std::size_t a, std::size_t b) { return cross(rays[a].way.v, rays[b].way.v) == 0 && dot(rays[a].way.v, rays[b].way.v) > 0; };
    for (std::size_t k = 0; k < m; ++k)
      if (one_way(k, (k + 1) % m) && rays[k].in == rays[(k + 1) % m].in) sound = false;
    if (!sound) return;
    // An edge in and an edge out the same way bound a slit where the face lies on both sides of
    // them (in before out), or a seam between holes along each other where it lies on neither
    // (out before in). Counter-clockwise round the place the face begins at every other edge out
    // and ends at every other edge in: from one of those, each pair is put as the face beside it
    // says. At a place of pairs alone the holes meet all round it (a slit's corners on its line
    // are not kept in its ring): seams.
    std::size_t single = m;
    for (std::size_t k = 0; k < m && single == m; ++k)
      if (!one_way(k, (k + 1) % m) && !one_way((k + m - 1) % m, k)) single = k;
    {
      bool face = single < m ? !rays[single].in : false;
      const std::size_t start = single < m ? single : m - 1;
      for (std::size_t step = 1; step <= m - (single < m); ++step) {
        const std::size_t k = (start + step) % m, j = (k + 1) % m;
        if (!one_way(k, j)) {
          face = !rays[k].in;
          continue;
        }
        if (rays[k].in != face) std::swap(rays[k], rays[j]);
        ++step;
      }
    }
    std::vector<char> used(m, 0);
    std::vector<std::size_t> waiting;
    const auto pair = [&](std::size_t in, std::size_t out) {
      used[out] = 1;
      r.next[rays[in].from] = rays[out].slot;
      r.prev[rays[out].slot] = rays[in].from;
    };
    for (std::size_t k = 0; k < m; ++k) {
      if (!rays[k].in) continue;
      const std::size_t j = (k + m - 1) % m;
      if (!rays[j].in && !used[j]) pair(k, j);
      else waiting.push_back(k);
    }
    for (std::size_t k : waiting) {
      const std::size_t j = (k + 1) % m;
      if (rays[j].in || used[j] || !one_way(k, j)) {
        sound = false;
        return;
      }
      pair(k, j);
    }
  });
  if (!sound) return false;
  // Take out the spikes and edges of no length that the pairing left; the corners left out along
  // an edge of no length go with the edge that takes its place.
  std::vector<std::size_t> merged_into(n, SIZE_MAX);
  while (!work.empty()) {
    const std::size_t s = work.back();
    work.pop_back();
    if (r.gone[s]) continue;
    const std::size_t u = r.prev[s], w = r.next[s];
    if (u == s || w == u) {
      r.gone[s] = 1;
      r.gone[u] = 1;
      continue;
    }
    if (r.at[w] == r.at[s]) {
      r.next[s] = r.next[w];
      r.prev[r.next[w]] = s;
      r.gone[w] = 1;
      merged_into[w] = s;
      work.push_back(s);
      continue;
    }
    if (orient(r.at[u], r.at[s], r.at[w]) == 0 && dot(r.at[s] - r.at[u], r.at[w] - r.at[s]) < 0) {
      r.next[u] = w;
      r.prev[w] = u;
      r.gone[s] = 1;
      work.push_back(u);
      work.push_back(w);
    }
  }
  for (Dropped& d : dropped) {
    while (d.slot < n && r.gone[d.slot] && merged_into[d.slot] != SIZE_MAX) d.slot = merged_into[d.slot];
  }
  // The steps of the corners still at one place with others.
  r.step.assign(n, Grid{});
  by_place.erase(std::remove_if(by_place.begin(), by_place.end(), [&](std::size_t s) { return r.gone[s] != 0; }),
                 by_place.end());
  for_each_place([&](std::span<const std::size_t> at) {
    for (std::size_t t : at) {
      const auto d = into_wedge(r, t);
      if (!d) {
        sound = false;
        return;
      }
      r.step[t] = *d;
    }
  });
  return sound;
}

// ---- Small rings --------------------------------------------------------------------------------
// Most faces have a few corners: one ring of up to kSmallRing corners is tested edge against edge
// and cut ear by ear, with the same exact tests, which costs less than the sweep's structures at
// that size. A ring that touches itself goes to the sweep.

constexpr std::size_t kSmallRing = 64;

/// How the edges of one ring (slots 0 … m - 1) meet: the first meeting of two edges that are not
/// neighbours, and the first edge of it. The edges' boxes, coarsened to 16 bits (a monotone map
/// keeps every overlap), are compared eight at a time; only edges whose boxes overlap are tested.
std::pair<Meeting, std::size_t> small_meeting(const Rings& r) {
  const std::size_t m = r.size();
  const int kCoarse = r.bits - 14; // grid places are at most 2^bits + 1: shifted, below 2^15
  using Coarse = std::array<std::int16_t, kSmallRing + 8>;
  // Padded to whole groups of eight with boxes that overlap nothing.
  alignas(16) Coarse lo_x, hi_x, lo_y, hi_y;
  for (std::size_t k = 0; k < m; ++k) {
    const Grid &a = r.at[k], &b = r.at[r.next[k]];
    lo_x[k] = static_cast<std::int16_t>(std::min(a.x, b.x) >> kCoarse);
    hi_x[k] = static_cast<std::int16_t>(std::max(a.x, b.x) >> kCoarse);
    lo_y[k] = static_cast<std::int16_t>(std::min(a.y, b.y) >> kCoarse);
    hi_y[k] = static_cast<std::int16_t>(std::max(a.y, b.y) >> kCoarse);
  }
  for (std::size_t k = m; k < m + 8; ++k) {
    lo_x[k] = lo_y[k] = INT16_MAX;
    hi_x[k] = hi_y[k] = INT16_MIN;
  }
#if !defined(__SSE2__)
  for (std::size_t a = 0; a < m; ++a)
    for (std::size_t b = a + 1; b < m; ++b) {
      if (r.next[a] == b || r.next[b] == a || lo_x[b] > hi_x[a] || lo_x[a] > hi_x[b] || lo_y[b] > hi_y[a] ||
          lo_y[a] > hi_y[b])
        continue;
      if (const Meeting w = meeting(r, a, b); w != Meeting::Apart) return {w, a};
    }
#else
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t a = 0; a < m; ++a) {
    // Apart: lo_b > hi_a or lo_a > hi_b on either axis.
    const __m128i ax = _mm_set1_epi16(hi_x[a]), ay = _mm_set1_epi16(hi_y[a]);
    const __m128i bx = _mm_set1_epi16(lo_x[a]), by = _mm_set1_epi16(lo_y[a]);
    for (std::size_t g = (a + 1) & ~std::size_t{7}; g < m; g += 8) {
      const auto load = [&](const Coarse& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(v.data() + g)); };
      const __m128i apart = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi16(load(lo_x), ax), _mm_cmpgt_epi16(bx, load(hi_x))),
                                         _mm_or_si128(_mm_cmpgt_epi16(load(lo_y), ay), _mm_cmpgt_epi16(by, load(hi_y))));
      unsigned bits = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(apart, zero))) & 0xffu;
      while (bits != 0) {
        const std::size_t b = g + static_cast<std::size_t>(std::countr_zero(bits));
        bits &= bits - 1;
        if (b <= a || r.next[a] == b || r.next[b] == a) continue;
        if (const Meeting w = meeting(r, a, b); w != Meeting::Apart) return {w, a};
      }
    }
  }
#endif
  return {Meeting::Apart, 0};
}

/// Ear clipping over one simple ring of slots 0 … m - 1 (counter-clockwise): a corner is cut off
/// when it turns left and no other corner lies in its triangle or on its sides. Only corners that
/// do not turn left can lie there (of the corners in the triangle, the one nearest its tip sees
/// the face on all sides of the tip's way: it turns right or goes straight on), so only those are
/// tested, kept as a set of bits. A simple ring always has such a corner; none found (not
/// expected) gives no triangle.
void clip_small(const Rings& r, std::vector<PolygonTriangle>& out) {
  const std::size_t m = r.size();
  // The corners' places side by side, and the turn tests counted here and added at the end (the
  // ring's places are not moved on this path: a turn is the sign of one product).
  std::array<std::int64_t, kSmallRing> px, py;
  std::array<std::uint8_t, kSmallRing> next, prev;
  for (std::size_t k = 0; k < m; ++k) {
    px[k] = r.at[k].x;
    py[k] = r.at[k].y;
    next[k] = static_cast<std::uint8_t>(r.next[k]);
    prev[k] = static_cast<std::uint8_t>(r.prev[k]);
  }
  std::uint64_t work = 0;
  const auto turn_of = [&](std::size_t a, std::size_t b, std::size_t c) {
    ++work;
    return sign(Wide(px[b] - px[a]) * (py[c] - py[a]) - Wide(py[b] - py[a]) * (px[c] - px[a]));
  };
  const auto bit = [](std::size_t k) { return std::uint64_t{1} << k; };
  std::uint64_t reflex = 0; // the corners left that do not turn left
  const auto note_turn = [&](std::size_t k) {
    if (turn_of(prev[k], k, next[k]) > 0) reflex &= ~bit(k);
    else reflex |= bit(k);
  };
  for (std::size_t k = 0; k < m; ++k) note_turn(k);
  out.clear();
  std::size_t left = m, k = 0, tried = 0;
  const auto is_ear = [&](std::size_t a, std::size_t b, std::size_t c) {
    if (reflex & bit(b)) return false;
    const std::int64_t lo_x = std::min({px[a], px[b], px[c]}), hi_x = std::max({px[a], px[b], px[c]});
    const std::int64_t lo_y = std::min({py[a], py[b], py[c]}), hi_y = std::max({py[a], py[b], py[c]});
    for (std::uint64_t bits = reflex & ~(bit(a) | bit(c)); bits != 0; bits &= bits - 1) {
      const std::size_t j = static_cast<std::size_t>(std::countr_zero(bits));
      if (px[j] < lo_x || px[j] > hi_x || py[j] < lo_y || py[j] > hi_y) continue;
      if (turn_of(a, b, j) >= 0 && turn_of(b, c, j) >= 0 && turn_of(c, a, j) >= 0) return false;
    }
    return true;
  };
  const auto done = [&] { r.work += work; };
  while (left > 3) {
    const std::size_t a = prev[k], c = next[k];
    if (is_ear(a, k, c)) {
      out.push_back({a, k, c});
      next[a] = static_cast<std::uint8_t>(c);
      prev[c] = static_cast<std::uint8_t>(a);
      note_turn(a);
      note_turn(c);
      --left;
      k = a;
      tried = 0;
      continue;
    }
    k = c;
    if (++tried > left) {
      out.clear();
      done();
      return;
    }
  }
  if (turn_of(prev[k], k, next[k]) > 0) out.push_back({prev[k], k, next[k]});
  done();
}

/// The diagonals that split simple rings (the face on the left of every edge) into pieces
/// monotone along the sweep: the sweep of the corners by their kind (start, end, split, merge,
/// regular), each edge with the face on its right in the line keeping its helper.
std::vector<std::pair<std::size_t, std::size_t>> monotone_diagonals(const Rings& r,
                                                                    const std::vector<std::size_t>& order) {
  enum Kind : std::uint8_t { Start, End, Split, Merge, Regular };
  std::vector<Kind> kind(r.size(), Regular);
  for (std::size_t s : order) {
    const bool prev_below = before(r, s, r.prev[s]), next_below = before(r, s, r.next[s]);
    const bool convex = orient(r, r.prev[s], s, r.next[s]) > 0;
    kind[s] = prev_below && next_below    ? (convex ? Start : Split)
              : !prev_below && !next_below ? (convex ? End : Merge)
                                           : Regular;
  }
  SweepPool pool;
  using Line = std::pmr::set<std::size_t, EdgeOrder>;
  Line line(EdgeOrder{&r}, &pool.resource);
  std::vector<Line::iterator> where(r.size(), line.end());
  std::vector<std::size_t> helper(r.size());
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // `hint`: where the edge is likely to go (a search from there when it is not).
  const auto insert = [&](std::size_t e, std::size_t h, Line::const_iterator hint) {
    where[e] = line.insert(hint, e);
    helper[e] = h;
  };
  // Returns the edge after it in the line.
  const auto remove = [&](std::size_t e) {
    if (where[e] == line.end()) return line.end();
    const auto after = line.erase(where[e]);
    where[e] = line.end();
    return after;
  };
  const auto close_merge = [&](std::size_t e, std::size_t s) {
    if (where[e] != line.end() && kind[helper[e]] == Merge) out.emplace_back(s, helper[e]);
  };
  // The edge of the line directly left of corner s (the face's edge bounding it on the left).
  const auto left_of = [&](std::size_t s) -> std::optional<std::size_t> {
    auto it = line.lower_bound(Place{s});
    if (it == line.begin()) return std::nullopt;
    return *std::prev(it);
  };
  for (std::size_t s : order) {
    const std::size_t in = r.prev[s];
    switch (kind[s]) {
    case Start: insert(s, s, line.end()); break;
    case End:
      close_merge(in, s);
      remove(in);
      break;
    case Split: {
      // The edge directly left of s, and where the edge from s goes in.
      const auto at = line.lower_bound(Place{s});
      if (at != line.begin()) {
        const std::size_t e = *std::prev(at);
        out.emplace_back(s, helper[e]);
        helper[e] = s;
      }
      insert(s, s, at);
      break;
    }
    case Merge:
      close_merge(in, s);
      remove(in);
      if (const auto e = left_of(s)) {
        close_merge(*e, s);
        helper[*e] = s;
      }
      break;
    case Regular:
      if (before(r, in, s)) { // the ring goes down here: the face lies to its right
        close_merge(in, s);
        // The edge out takes the place of the edge in.
        insert(s, s, remove(in));
      } else if (const auto e = left_of(s)) {
        close_merge(*e, s);
        helper[*e] = s;
      }
      break;
    }
  }
  return out;
}

// ---- Rings of middle size ----------------------------------------------------------------------
// One ring of up to kMiddleRing corners that touches nothing is swept once: the sweep that looks
// for edges that meet also makes the diagonals into monotone pieces, over a sweep line kept as an
// array (at this size moving its entries costs less than a tree's nodes). At the first touch the
// ring goes to the sweeps above, which join what touches.

constexpr std::size_t kMiddleRing = 4096;

enum class SweepEnd { Apart, Crosses, Touches };

/// Sweeps one ring (slots 0 … m - 1, counter-clockwise, none taken out) in `order` (its sweep
/// order, ranks noted): whether two of its edges meet, the first edge of a crossing, and the
/// diagonals into monotone pieces where none meet.
/// The buffers of sweep_once, kept from cut to cut.
struct SweepBuffers {
  // Each edge from its lower end, and its way up: the side of a place is one turn test.
  struct Edge {
    Grid bottom, up;
  };
  std::vector<Edge> edges;
  std::vector<std::uint32_t> line, helper;
  std::vector<std::uint32_t> placed; // where each edge was put in the line (it may have moved since)
  std::vector<char> merge;           // the corner is a merge corner
};

SweepEnd sweep_once(const Rings& r, const std::vector<std::size_t>& order,
                    std::vector<std::pair<std::size_t, std::size_t>>& diagonals, std::size_t& at, SweepBuffers& b) {
  const std::size_t m = r.size();
  // Named one by one: the lambdas below use them, and clang before 16 cannot capture a binding.
  auto& edges = b.edges;
  auto &line = b.line, &helper = b.helper, &placed = b.placed;
  auto& merge = b.merge;
  edges.resize(m);
  helper.resize(m);
  placed.assign(m, 0);
  merge.assign(m, 0);
  line.clear();
  for (std::size_t e = 0; e < m; ++e) {
    const auto [top, bottom] = ends(r, e);
    edges[e] = {r.at[bottom], r.at[top] - r.at[bottom]};
  }
  // The turn tests of the searches, counted here and added to the ring's on the way out.
  struct Count {
    const Rings& r;
    std::uint64_t n = 0;
    ~Count() { r.work += n; }
  } count{r};
  // +1 where p lies left of the edge, -1 right of it, 0 on its line.
  const auto side_of = [&](std::uint32_t e, const Grid& p) {
    ++count.n;
    return sign(cross(edges[e].up, p - edges[e].bottom));
  };
  // The first edge of the line not left of p.
  const auto find = [&](const Grid& p) {
    std::size_t lo = 0, hi = line.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (side_of(line[mid], p) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  // An edge of the line by its number, near where it was put: the edges put in or taken out
  // since, left of it, have moved it by two each. Past the few places looked at, by a search.
  const auto locate = [&](std::uint32_t e, const Grid& p) {
    const std::size_t h = placed[e], size = line.size();
    for (std::size_t d = 0; d <= 32; d += 2) {
      if (h + d < size && line[h + d] == e) return h + d;
      if (d <= h && h - d < size && line[h - d] == e) return h - d;
    }
    const std::size_t at = find(p);
    if (at < size && line[at] == e) return at;
    return at + 1 < size && line[at + 1] == e ? at + 1 : size;
  };
  // Whether the edges at line positions i and i + 1 meet (both there, not neighbours on the ring).
  SweepEnd found = SweepEnd::Apart;
  const auto test = [&](std::size_t i) {
    if (i + 1 >= line.size()) return false;
    const std::size_t x = line[i], y = line[i + 1];
    if (r.next[x] == y || r.next[y] == x) return false;
    const Meeting w = meeting(r, x, y);
    if (w == Meeting::Apart) return false;
    found = w == Meeting::Cross ? SweepEnd::Crosses : SweepEnd::Touches;
    at = x;
    return true;
  };
  const auto close_merge = [&](std::size_t e, std::size_t s) {
    if (merge[helper[e]]) diagonals.emplace_back(s, helper[e]);
  };
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t s = order[k];
    if (k > 0 && r.at[s] == r.at[order[k - 1]]) {
      at = s;
      return SweepEnd::Touches;
    }
    const std::size_t in = r.prev[s], out = s; // the edges prev[s] -> s and s -> next[s]
    const bool in_above = before(r, in, s), out_above = before(r, r.next[s], s);
    const Grid& p = r.at[s];
    std::size_t pos = in_above ? locate(static_cast<std::uint32_t>(in), p)
                      : out_above ? locate(static_cast<std::uint32_t>(out), p)
                                  : find(p);
    if (in_above && out_above) { // the ring's edges end here
      if (pos > 0 && pos < line.size() && line[pos - 1] == out) --pos;
      if (pos + 1 >= line.size() || !((line[pos] == in && line[pos + 1] == out) || (line[pos] == out && line[pos + 1] == in))) {
        at = s;
        return SweepEnd::Touches; // an edge through the corner lies between them
      }
      const bool reflex = orient(r, r.prev[s], s, r.next[s]) < 0;
      merge[s] = reflex;
      close_merge(in, s);
      line.erase(line.begin() + static_cast<std::ptrdiff_t>(pos), line.begin() + static_cast<std::ptrdiff_t>(pos) + 2);
      if (pos > 0 && test(pos - 1)) return found;
      if (reflex && pos > 0) { // a merge corner: the edge left of it takes it as helper
        close_merge(line[pos - 1], s);
        helper[line[pos - 1]] = static_cast<std::uint32_t>(s);
      }
    } else if (!in_above && !out_above) { // the ring's edges start here
      if (pos < line.size() && side_of(line[pos], p) == 0) {
        at = s;
        return SweepEnd::Touches;
      }
      // Turning left (a start), the edge out runs down on the left; else (a split) on the right.
      const bool convex = orient(r, r.prev[s], s, r.next[s]) > 0;
      if (!convex && pos > 0) { // a split corner: a diagonal to the helper of the edge left of it
        const std::uint32_t e = line[pos - 1];
        diagonals.emplace_back(s, helper[e]);
        helper[e] = static_cast<std::uint32_t>(s);
      }
      helper[out] = static_cast<std::uint32_t>(s);
      const std::uint32_t pair[2] = {static_cast<std::uint32_t>(convex ? out : in), static_cast<std::uint32_t>(convex ? in : out)};
      line.insert(line.begin() + static_cast<std::ptrdiff_t>(pos), pair, pair + 2);
      placed[pair[0]] = static_cast<std::uint32_t>(pos);
      placed[pair[1]] = static_cast<std::uint32_t>(pos + 1);
      if (pos > 0 && test(pos - 1)) return found;
      if (test(pos + 1)) return found;
    } else { // the ring goes on through: the edge below takes the place of the edge above
      const std::size_t above = in_above ? in : out, below = in_above ? out : in;
      if (pos >= line.size() || line[pos] != above) {
        at = s;
        return SweepEnd::Touches;
      }
      if (in_above) { // going down: the face lies right of it
        close_merge(in, s);
        helper[out] = static_cast<std::uint32_t>(s);
      } else if (pos > 0) { // going up: the face lies left of the corner
        close_merge(line[pos - 1], s);
        helper[line[pos - 1]] = static_cast<std::uint32_t>(s);
      }
      line[pos] = static_cast<std::uint32_t>(below);
      placed[below] = static_cast<std::uint32_t>(pos);
      if (pos > 0 && test(pos - 1)) return found;
      if (test(pos)) return found;
    }
  }
  return SweepEnd::Apart;
}

/// A corner of a monotone piece and the chain it is on.
struct MonotoneCorner {
  std::size_t slot;
  bool left;
};

/// Cuts a piece monotone along the sweep (its corners counter-clockwise) into triangles of
/// slots: the corners in sweep order, a stack of those not yet cut, each new corner cutting off
/// what it sees. `sorted` and `stack` are its scratch, kept from piece to piece.
void cut_monotone(const Rings& r, std::span<const std::size_t> piece, std::vector<PolygonTriangle>& out,
                  std::vector<MonotoneCorner>& sorted, std::vector<MonotoneCorner>& stack) {
  const std::size_t n = piece.size();
  if (n < 3) return;
  const auto emit = [&](std::size_t a, std::size_t b, std::size_t c) {
    if (orient(r, a, b, c) < 0) std::swap(b, c);
    out.push_back({a, b, c});
  };
  if (n == 3) {
    emit(piece[0], piece[1], piece[2]);
    return;
  }
  std::size_t top = 0, bottom = 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (before(r, piece[k], piece[top])) top = k;
    if (before(r, piece[bottom], piece[k])) bottom = k;
  }
  // Counter-clockwise from the top runs down the left chain; back from the top, down the right.
  using Corner = MonotoneCorner;
  sorted.clear();
  sorted.push_back({piece[top], true});
  // The left chain runs on to the bottom, the right chain stops above it.
  const auto step_on = [n](std::size_t k) { return k + 1 < n ? k + 1 : 0; };
  const auto step_back = [n](std::size_t k) { return k == 0 ? n - 1 : k - 1; };
  std::size_t i = step_on(top), j = step_back(top);
  while (i != bottom || j != bottom) {
    const bool take_left = j == bottom || (i != bottom && before(r, piece[i], piece[j]));
    if (take_left) {
      sorted.push_back({piece[i], true});
      i = step_on(i);
    } else {
      sorted.push_back({piece[j], false});
      j = step_back(j);
    }
  }
  sorted.push_back({piece[bottom], true});
  stack.assign({sorted[0], sorted[1]});
  for (std::size_t j = 2; j + 1 < sorted.size(); ++j) {
    const Corner u = sorted[j];
    if (u.left != stack.back().left) {
      for (std::size_t k = 0; k + 1 < stack.size(); ++k) emit(u.slot, stack[k].slot, stack[k + 1].slot);
      const Corner last = stack.back();
      stack.assign({last, u});
    } else {
      Corner last = stack.back();
      stack.pop_back();
      while (!stack.empty()) {
        const Corner s = stack.back();
        // The corner `last` is convex seen from u: the diagonal from u to s lies in the piece.
        const int t = u.left ? orient(r, s.slot, last.slot, u.slot) : orient(r, u.slot, last.slot, s.slot);
        if (t <= 0) break;
        emit(u.slot, last.slot, s.slot);
        last = s;
        stack.pop_back();
      }
      stack.push_back(last);
      stack.push_back(u);
    }
  }
  const Corner u = sorted.back();
  for (std::size_t k = 0; k + 1 < stack.size(); ++k) emit(u.slot, stack[k].slot, stack[k + 1].slot);
}

/// The pieces that the diagonals cut the rings into, each counter-clockwise, cut into triangles
/// of slots.
std::vector<PolygonTriangle> cut_pieces(const Rings& r, const std::vector<std::pair<std::size_t, std::size_t>>& diagonals) {
  // The edges out of each corner (its ring edge, then both ways of each diagonal), in angle
  // order around it where there are several.
  const std::size_t n = r.size();
  std::vector<std::size_t> count(n + 1, 0);
  for (std::size_t s = 0; s < n; ++s) count[s + 1] += r.alive(s);
  for (const auto& [a, b] : diagonals) {
    ++count[a + 1];
    ++count[b + 1];
  }
  for (std::size_t s = 0; s < n; ++s) count[s + 1] += count[s];
  std::vector<std::size_t> to(count[n]), fill(count.begin(), count.end() - 1);
  for (std::size_t s = 0; s < n; ++s)
    if (r.alive(s)) to[fill[s]++] = r.next[s];
  for (const auto& [a, b] : diagonals) {
    to[fill[a]++] = b;
    to[fill[b]++] = a;
  }
  for (std::size_t s = 0; s < n; ++s)
    if (count[s + 1] - count[s] > 1)
      std::sort(to.begin() + count[s], to.begin() + count[s + 1],
                [&](std::size_t a, std::size_t b) { return angle_before(way(r, s, a), way(r, s, b)); });
  // The edge after a -> b around the piece on its left: the first edge out of b clockwise from
  // the way back to a.
  const auto after = [&](std::size_t a, std::size_t b) {
    const std::size_t lo = count[b], hi = count[b + 1];
    if (hi - lo == 1) return lo;
    const Way back = way(r, b, a);
    // The last edge out of b whose angle is below the way back, else the last of all.
    const auto first_not_below = std::partition_point(
        to.begin() + lo, to.begin() + hi, [&](std::size_t t) { return angle_before(way(r, b, t), back); });
    const std::size_t found = first_not_below == to.begin() + lo ? hi - 1 : (first_not_below - to.begin()) - 1;
    return found;
  };
  std::vector<char> walked(to.size(), 0);
  std::vector<std::size_t> from(to.size());
  for (std::size_t s = 0; s < n; ++s)
    for (std::size_t k = count[s]; k < count[s + 1]; ++k) from[k] = s;
  std::vector<PolygonTriangle> out;
  out.reserve(n + 2 * diagonals.size());
  std::vector<std::size_t> piece;
  std::vector<MonotoneCorner> sorted, stack;
  for (std::size_t h = 0; h < to.size(); ++h) {
    if (walked[h]) continue;
    piece.clear();
    std::size_t k = h;
    while (!walked[k] && piece.size() <= n) {
      walked[k] = 1;
      piece.push_back(from[k]);
      k = after(from[k], to[k]);
    }
    cut_monotone(r, piece, out, sorted, stack);
  }
  return out;
}

/// The pieces that diagonals cut one simple ring into (slots 0 … m - 1, none taken out, no two
/// at one place; the diagonals inside it and apart from each other), each cut into triangles of
/// slots. The diagonals at a corner are ordered by their turn from its edge out; the piece left of
/// a way into a corner goes on by the way out just clockwise from the way back.
struct PieceBuffers {
  std::vector<std::uint32_t> first, to, twin, fill, owner;
  std::vector<char> walked;
  std::vector<std::size_t> piece;
  std::vector<MonotoneCorner> sorted, stack;
};

void cut_simple_pieces(const Rings& r, const std::vector<std::pair<std::size_t, std::size_t>>& diagonals,
                       std::vector<PolygonTriangle>& out, PieceBuffers& b) {
  const std::size_t m = r.size();
  auto &first = b.first, &to = b.to, &twin = b.twin, &fill = b.fill, &owner = b.owner;
  auto& walked = b.walked;
  auto& piece = b.piece;
  auto &sorted = b.sorted, &stack = b.stack;
  // `walked`: the ring's edges, then the diagonals' ways; `owner`: the corner a diagonal's way
  // leaves from.
  first.assign(m + 1, 0);
  for (const auto& [a, b] : diagonals) {
    ++first[a + 1];
    ++first[b + 1];
  }
  for (std::size_t s = 0; s < m; ++s) first[s + 1] += first[s];
  const std::size_t ways = first[m];
  to.resize(ways);
  twin.resize(ways);
  fill.assign(first.begin(), first.end() - 1);
  for (const auto& [a, b] : diagonals) {
    const std::uint32_t pa = fill[a]++, pb = fill[b]++;
    to[pa] = static_cast<std::uint32_t>(b);
    to[pb] = static_cast<std::uint32_t>(a);
    twin[pa] = pb;
    twin[pb] = pa;
  }
  // Counter-clockwise from the edge out: the ways of a corner all lie in its wedge of the face.
  for (std::size_t s = 0; s < m; ++s) {
    const std::uint32_t lo = first[s], hi = first[s + 1];
    if (hi - lo < 2) continue;
    const Grid base = r.at[r.next[s]] - r.at[s];
    const auto half = [&](const Grid& d) {
      const Wide c = cross(base, d);
      return c > 0 || (c == 0 && dot(base, d) > 0) ? 0 : 1;
    };
    // Sorted by insertion (few ways at a corner), the twins following their ways.
    for (std::uint32_t i = lo + 1; i < hi; ++i)
      for (std::uint32_t j = i; j > lo; --j) {
        const Grid u = r.at[to[j - 1]] - r.at[s], w = r.at[to[j]] - r.at[s];
        const int hu = half(u), hw = half(w);
        if (hu < hw || (hu == hw && cross(u, w) > 0)) break;
        std::swap(to[j - 1], to[j]);
        std::swap(twin[j - 1], twin[j]);
        twin[twin[j - 1]] = j - 1;
        twin[twin[j]] = j;
      }
  }
  walked.assign(m + ways, 0);
  // A way: below m the ring's edge out of that slot, else m plus a diagonal's place in `to`.
  owner.resize(ways);
  for (std::size_t s = 0; s < m; ++s)
    for (std::uint32_t k = first[s]; k < first[s + 1]; ++k) owner[k] = static_cast<std::uint32_t>(s);
  for (std::size_t start = 0; start < m + ways; ++start) {
    if (walked[start]) continue;
    piece.clear();
    for (std::size_t w = start; !walked[w] && piece.size() <= m;) {
      walked[w] = 1;
      std::size_t from, into, next_way;
      if (w < m) {
        from = w;
        into = r.next[w];
        // In along the ring: out by the last diagonal, or on along the ring.
        next_way = first[into + 1] > first[into] ? m + first[into + 1] - 1 : into;
      } else {
        const std::size_t k = w - m;
        from = owner[k];
        into = to[k];
        const std::uint32_t t = twin[k];
        next_way = t > first[into] ? m + t - 1 : into;
      }
      piece.push_back(from);
      w = next_way;
    }
    cut_monotone(r, piece, out, sorted, stack);
  }
}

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

} // namespace

bool polygon_is_convex(std::span<const Point> corners) {
  if (corners.size() < 4) return true;
  for (const Point& p : corners)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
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
  for (const Point& p : all)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return {{}, PolygonCutFault::NoArea, 0};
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
  auto& flat = scratch.flat;
  flatten_along(all, normal, flat);
  const FlatBox box = flat_box(flat);
  if (holes.empty() && newell == normal && convex_flat(flat, 1e-12 * box.extent() * box.extent(), scratch.convex))
    return {fan(n), PolygonCutFault::None, 0};

  // The grid: at most 2^bits steps over the larger extent of the projected corners.
  const int bits = all.size() <= (std::size_t{1} << 19) ? 53 : 40;
  const double span = box.extent();
  if (!(span > 0) || !std::isfinite(span)) return {fan(n), PolygonCutFault::NoArea, 0};
  // A power of two: corners on one line in whole numbers (or binary fractions) stay on it.
  int exponent = 0;
  std::frexp(span, &exponent);
  const double scale = std::ldexp(1.0, bits - exponent);
  auto& grid = scratch.grid;
  grid.resize(all.size());
  for (std::size_t k = 0; k < all.size(); ++k)
    // To the nearest step (a place on a step stays there: past 2^52 a half added would round).
    grid[k] = {std::llrint((flat[k].u - box.lo_u) * scale), std::llrint((flat[k].v - box.lo_v) * scale)};

  Rings& rings = scratch.rings;
  rings.clear();
  rings.bits = bits;
  rings.at.reserve(all.size());
  rings.corner.reserve(all.size());
  rings.next.reserve(all.size());
  rings.prev.reserve(all.size());
  auto& dropped = scratch.dropped;
  dropped.clear();
  // Corners off one line that leave no ring once spikes and repeats are taken out (a ring that
  // runs back over itself): the fan would cover what the face does not.
  if (!add_ring(rings, std::span(grid).first(n), 0, true, dropped, scratch.kept)) return {{}, PolygonCutFault::NoArea, 0};
  // A ring crossing itself may run clockwise on the whole; its cut is refused below anyway.
  std::size_t offset = n;
  for (const auto& h : holes) {
    add_ring(rings, std::span(grid).subspan(offset, h.size()), offset, false, dropped, scratch.kept);
    offset += h.size();
  }

  PolygonCut cut;
  const auto fail = [&](PolygonCutFault fault, std::size_t slot) {
    cut.triangles.clear();
    cut.fault = fault;
    cut.corner = rings.corner[slot];
    cut.work = rings.work;
    return cut;
  };
  auto& slots = scratch.slots;
  slots.clear();
  if (holes.empty() && rings.size() <= kSmallRing) {
    const auto [meets, edge] = small_meeting(rings);
    if (meets == Meeting::Cross) return fail(PolygonCutFault::CrossesItself, edge);
    if (meets == Meeting::Apart) clip_small(rings, slots);
  }
  bool swept = false;
  if (slots.empty() && holes.empty() && rings.size() > kSmallRing && rings.size() <= kMiddleRing) {
    const auto order = sweep_order(rings, scratch.keys);
    auto& diagonals = scratch.diagonals;
    diagonals.clear();
    std::size_t at = 0;
    const SweepEnd end = sweep_once(rings, order, diagonals, at, scratch.sweep);
    if (end == SweepEnd::Crosses) return fail(PolygonCutFault::CrossesItself, at);
    if (end == SweepEnd::Apart) {
      cut_simple_pieces(rings, diagonals, slots, scratch.pieces);
      swept = true;
    }
  }
  if (slots.empty() && !swept) {
    auto order = sweep_order(rings, scratch.keys);
    Scan found = scan(rings, order, false);
    if (found.meets == Meeting::Cross) return fail(PolygonCutFault::CrossesItself, found.at);
    if (found.runs_over) return fail(PolygonCutFault::NotCut, found.at);
    if (found.touches) {
      const std::size_t first_touch = found.on_edge.empty() ? order.front() : found.on_edge.front().second;
      if (!join_touching(rings, std::move(found.on_edge), grid, dropped)) return fail(PolygonCutFault::NotCut, first_touch);
      order = sweep_order(rings, scratch.keys);
      found = scan(rings, order, true);
      if (found.meets == Meeting::Cross) return fail(PolygonCutFault::CrossesItself, found.at);
      if (found.meets == Meeting::Touch) return fail(PolygonCutFault::NotCut, found.at);
    }
    // At the top of a hole, a hole on the wrong side; at the top of the outer ring, a ring that
    // folds over itself.
    if (found.outside)
      return fail(rings.corner[*found.outside] < n ? PolygonCutFault::NotCut : PolygonCutFault::HoleOutside, *found.outside);

    slots = cut_pieces(rings, monotone_diagonals(rings, order));
  }
  // Where corners were moved apart, the triangles between corners at one place have no area.
  Wide face_area = 0, sum = 0;
  cut.triangles.reserve(slots.size());
  if (rings.gone.empty()) { // the rings as added
    face_area = rings.twice_area;
  } else {
    for (std::size_t s = 0; s < rings.size(); ++s)
      if (rings.alive(s)) face_area += cross(rings.at[s], rings.at[rings.next[s]]);
  }
  for (const auto& t : slots) {
    const Wide a = orient(rings.at[t[0]], rings.at[t[1]], rings.at[t[2]]);
    if (a < 0) return fail(PolygonCutFault::NotCut, t[0]);
    if (a == 0) continue;
    sum += a;
    cut.triangles.push_back({rings.corner[t[0]], rings.corner[t[1]], rings.corner[t[2]]});
  }
  if (sum != face_area) return fail(PolygonCutFault::NotCut, slots.empty() ? 0 : slots.front()[0]);
  cut.work = rings.work;

  // The corners left out of the rings come back: those along an edge in order split the
  // triangle on that edge (a fan from its third corner); the others (tips of spikes, corners at a
  // neighbour's place on the plane) are held by triangles along the edge where they span area
  // out of the plane.
  const double tolerance = 1e-9 * extent * extent;
  const auto spans = [&](std::size_t a, std::size_t b, std::size_t c) {
    return std::sqrt(norm2(cross(minus(all[b], all[a]), minus(all[c], all[a])))) > tolerance;
  };
  if (!dropped.empty()) {
    std::stable_sort(dropped.begin(), dropped.end(), [](const Dropped& a, const Dropped& b) { return a.slot < b.slot; });
    const auto key = [](std::size_t a, std::size_t b) { return (std::uint64_t(a) << 32) ^ std::uint64_t(b); };
    std::unordered_map<std::uint64_t, std::size_t> holding; // an edge of a triangle, as corners -> the triangle
    holding.reserve(3 * cut.triangles.size());
    const auto hold = [&](std::size_t t) {
      const auto& c = cut.triangles[t];
      for (int k = 0; k < 3; ++k) holding[key(c[k], c[(k + 1) % 3])] = t;
    };
    for (std::size_t t = 0; t < cut.triangles.size(); ++t) hold(t);
    std::vector<std::size_t> line;
    std::vector<PolygonTriangle> fins;
    for (std::size_t k = 0; k < dropped.size();) {
      const std::size_t s = dropped[k].slot;
      std::size_t j = k;
      while (j < dropped.size() && dropped[j].slot == s) ++j;
      if (s >= rings.size() || !rings.alive(s)) {
        k = j;
        continue;
      }
      const std::size_t from = rings.corner[s], to = rings.corner[rings.next[s]];
      const Grid dir = grid[to] - grid[from];
      const Wide length = dot(dir, dir);
      // The corners along the edge in order; the others between two of them are fins.
      line.assign(1, from);
      Wide reached = 0;
      std::size_t fin_from = k;
      const auto close_fins = [&](std::size_t upto, std::size_t end) {
        std::size_t a = line.back();
        for (std::size_t f = fin_from; f < upto; ++f) {
          const std::size_t b = dropped[f].corner, c = f + 1 < upto ? dropped[f + 1].corner : end;
          // On the line where the cut is made, standing out of it in space.
          if (orient(grid[a], grid[b], grid[c]) == 0 && spans(a, b, c)) fins.push_back({a, b, c});
        }
      };
      for (std::size_t f = k; f < j; ++f) {
        const std::size_t c = dropped[f].corner;
        const Grid rel = grid[c] - grid[from];
        const Wide at = dot(rel, dir);
        if (cross(dir, rel) != 0 || at < reached || at > length) continue;
        // A corner at the place of the last one or of the edge's end is one of the fins.
        if (grid[c] == grid[line.back()] || grid[c] == grid[to]) continue;
        close_fins(f, c);
        line.push_back(c);
        reached = at;
        fin_from = f + 1;
      }
      close_fins(j, to);
      line.push_back(to);
      k = j;
      if (line.size() == 2) continue;
      const auto it = holding.find(key(from, to));
      if (it == holding.end()) continue;
      const std::size_t t = it->second;
      const auto c = cut.triangles[t];
      int at = 0;
      while (at < 3 && !(c[at] == from && c[(at + 1) % 3] == to)) ++at;
      if (at == 3) continue; // the edge is in no triangle (its triangles had no area)
      const std::size_t third = c[(at + 2) % 3];
      // The corners along the edge are at distinct places on it, the third corner off its line:
      // each triangle of the fan turns as the one it replaces.
      for (std::size_t f = 0; f + 1 < line.size(); ++f) {
        const PolygonTriangle tri{line[f], line[f + 1], third};
        const std::size_t index = f == 0 ? t : cut.triangles.size();
        if (f == 0) cut.triangles[t] = tri;
        else cut.triangles.push_back(tri);
        hold(index);
      }
    }
    cut.triangles.insert(cut.triangles.end(), fins.begin(), fins.end());
  }

  // Every corner that spans area out of the face's plane must be in a triangle, or another corner
  // at its place. (On the plane the cut is exact: a corner left out there spans no area of the
  // face, as the tip of a spike or a corner on a part of the ring that has none.)
  auto& used = scratch.used;
  used.assign(all.size(), 0);
  std::size_t unused = all.size();
  for (const auto& t : cut.triangles)
    for (std::size_t c : t) {
      unused -= !used[c];
      used[c] = 1;
    }
  if (unused == 0) return cut;
  const double normal_length = std::sqrt(norm2(normal));
  const std::array<double, 3> unit{normal[0] / normal_length, normal[1] / normal_length, normal[2] / normal_length};
  const auto place_less = [](const Point& a, const Point& b) {
    return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
  };
  std::vector<Point> used_places;
  for (std::size_t c = 0; c < all.size(); ++c)
    if (used[c]) used_places.push_back(all[c]);
  std::sort(used_places.begin(), used_places.end(), place_less);
  for (std::size_t c = 0; c < all.size(); ++c)
    if (!used[c] && std::binary_search(used_places.begin(), used_places.end(), all[c], place_less)) used[c] = 1;
  std::size_t ring_start = 0;
  const auto check_ring = [&](std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
      const std::size_t c = ring_start + k;
      if (used[c]) continue;
      const Point& p = all[ring_start + (k + size - 1) % size];
      const Point& q = all[ring_start + (k + 1) % size];
      const auto m = cross(minus(all[c], p), minus(q, all[c]));
      const double along = m[0] * unit[0] + m[1] * unit[1] + m[2] * unit[2];
      const std::array<double, 3> off{m[0] - along * unit[0], m[1] - along * unit[1], m[2] - along * unit[2]};
      if (std::sqrt(norm2(off)) > tolerance) return std::optional<std::size_t>(c);
    }
    return std::optional<std::size_t>();
  };
  std::optional<std::size_t> lost = check_ring(n);
  ring_start = n;
  for (const auto& h : holes) {
    if (!lost && h.size() >= 3) lost = check_ring(h.size());
    ring_start += h.size();
  }
  if (lost) {
    cut.fault = PolygonCutFault::CornerLeftOut;
    cut.corner = *lost;
  }
  return cut;
}

std::vector<PolygonTriangle> polygon_triangles(std::span<const Point> corners) {
  return cut_polygon(corners).triangles;
}

} // namespace kyr_geometryhelper
