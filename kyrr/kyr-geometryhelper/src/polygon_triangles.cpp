#include "kyr_geometryhelper/polygon_triangles.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>

namespace kyr_geometryhelper {

using kyr_geometry::Point;

namespace {

struct Flat {
  double u = 0, v = 0;
};

/// The Newell normal of the ring: its direction is the best-fit plane's, its length twice the
/// area of the polygon projected on that plane.
std::array<double, 3> newell_normal(std::span<const Point> c) {
  std::array<double, 3> n{0, 0, 0};
  for (std::size_t k = 0; k < c.size(); ++k) {
    const Point& a = c[k];
    const Point& b = c[(k + 1) % c.size()];
    n[0] += (a.y - b.y) * (a.z + b.z);
    n[1] += (a.z - b.z) * (a.x + b.x);
    n[2] += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

std::array<double, 3> minus(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm2(const std::array<double, 3>& a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; }

/// The largest distance between two corners along one axis.
double extent_of(std::span<const Point> c) {
  Point lo = c[0], hi = c[0];
  for (const Point& p : c) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  return std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});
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
std::vector<Flat> flatten_along(std::span<const Point> c, const std::array<double, 3>& n) {
  const std::size_t axis = std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]) ? 0
                           : std::abs(n[1]) >= std::abs(n[2])                                  ? 1
                                                                                                : 2;
  const double sign = n[axis] > 0 ? 1.0 : -1.0;
  std::vector<Flat> out;
  out.reserve(c.size());
  for (const Point& p : c) {
    // (y, z), (z, x), (x, y): each keeps the turning of the axis it leaves out.
    const Flat f = axis == 0 ? Flat{p.y, p.z} : axis == 1 ? Flat{p.z, p.x} : Flat{p.x, p.y};
    out.push_back({sign * f.u, f.v});
  }
  return out;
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
  if (!plane_normal(n, extent_of(c))) return {};
  return flatten_along(c, n);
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
  FlatBox b{f[0].u, f[0].u, f[0].v, f[0].v};
  for (const Flat& p : f) {
    b.lo_u = std::min(b.lo_u, p.u);
    b.hi_u = std::max(b.hi_u, p.u);
    b.lo_v = std::min(b.lo_v, p.v);
    b.hi_v = std::max(b.hi_v, p.v);
  }
  return b;
}

/// The tolerance of a turn: a product of two edge lengths below this is taken as straight on.
double straight_tolerance(std::span<const Flat> f) {
  const double extent = flat_box(f).extent();
  return 1e-12 * extent * extent;
}

bool convex_flat(std::span<const Flat> ring, double tolerance) {
  // A corner at the place of the one before turns neither way and hides the turn of its place.
  std::vector<Flat> f;
  f.reserve(ring.size());
  for (const Flat& p : ring)
    if (f.empty() || p.u != f.back().u || p.v != f.back().v) f.push_back(p);
  while (f.size() > 1 && f.back().u == f.front().u && f.back().v == f.front().v) f.pop_back();
  const std::size_t n = f.size();
  if (n < 3) return true;
  double winding = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Flat& a = f[(k + n - 1) % n];
    const Flat& b = f[k];
    const Flat& c = f[(k + 1) % n];
    const double t = turn(a, b, c);
    if (t < -tolerance) return false;
    const double dot = (b.u - a.u) * (c.u - b.u) + (b.v - a.v) * (c.v - b.v);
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
// The corners are placed on a grid of 2^40 steps over the face's extent, so that every turn and
// crossing test below is exact (products of 41-bit differences in 128 bits): the sweep's order of
// edges never contradicts itself, whatever the rounding of the corners.

using Wide = __int128;

struct Grid {
  std::int64_t x = 0, y = 0;
  friend bool operator==(const Grid&, const Grid&) = default;
};

Wide orient(const Grid& a, const Grid& b, const Grid& c) {
  return Wide(b.x - a.x) * (c.y - a.y) - Wide(b.y - a.y) * (c.x - a.x);
}
int sign(Wide w) { return (w > 0) - (w < 0); }

/// Sweep order: from high y to low, at one y from low x to high (as if the plane were turned a
/// little, so that no two corners share a height).
bool before(const Grid& a, const Grid& b) { return a.y > b.y || (a.y == b.y && a.x < b.x); }

/// The face as rings of corners on the grid: slot s holds corner `corner[s]` at `at[s]`, its
/// neighbours along its ring `next[s]` and `prev[s]`. Outer rings run counter-clockwise, holes
/// clockwise, so that the face lies to the left of every edge (edge s runs from s to next[s]).
struct Rings {
  std::vector<Grid> at;
  std::vector<std::size_t> corner, next, prev;
  std::size_t size() const { return at.size(); }
};

/// Twice the area of the ring that holds slot s (positive counter-clockwise).
Wide ring_area(const Rings& r, std::size_t s) {
  Wide a = 0;
  std::size_t k = s;
  do {
    const Grid &p = r.at[k], &q = r.at[r.next[k]];
    a += Wide(p.x) * q.y - Wide(q.x) * p.y;
    k = r.next[k];
  } while (k != s);
  return a;
}

/// Adds a ring of `points` (corners numbered from `first`) to `r`, with its corners at the place
/// of the one before and its spikes (corners whose edges run back along each other) left out:
/// they span no area on the plane, and the sweep needs rings whose edges meet at their ends only.
/// `counter_clockwise` turns the ring that way, else the other. A ring left with fewer than three
/// corners (all its corners on one line) is not added. Returns the slot of one of its corners.
std::optional<std::size_t> add_ring(Rings& r, std::span<const Grid> points, std::size_t first, bool counter_clockwise) {
  std::vector<std::size_t> kept; // indices into points, cleaned as a stack
  const auto spike_or_same = [&](std::size_t a, std::size_t b, std::size_t c) {
    const Grid &p = points[a], &q = points[b], &s = points[c];
    if (q == p || q == s) return true;
    if (orient(p, q, s) != 0) return false;
    // On one line: a spike when the ring goes back at q.
    return Wide(q.x - p.x) * (s.x - q.x) + Wide(q.y - p.y) * (s.y - q.y) < 0;
  };
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (!kept.empty() && points[kept.back()] == points[k]) continue;
    while (kept.size() >= 2 && spike_or_same(kept[kept.size() - 2], kept.back(), k)) kept.pop_back();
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
    } else if (spike_or_same(kept[n - 2], kept[n - 1], kept[0])) {
      kept.pop_back();
      changed = true;
    } else if (spike_or_same(kept[n - 1], kept[0], kept[1])) {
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
    r.next.push_back(base + (k + 1) % n);
    r.prev.push_back(base + (k + n - 1) % n);
  }
  // A ring left with no area on the whole still has corners off one line: it crosses itself,
  // which the sweep finds.
  const Wide area = ring_area(r, base);
  if (area != 0 && (area > 0) != counter_clockwise)
    for (std::size_t k = base; k < base + n; ++k) std::swap(r.next[k], r.prev[k]);
  return base;
}

/// The upper and lower end of edge s in sweep order.
struct EdgeEnds {
  std::size_t top, bottom;
};
EdgeEnds ends(const Rings& r, std::size_t s) {
  const std::size_t t = r.next[s];
  return before(r.at[s], r.at[t]) ? EdgeEnds{s, t} : EdgeEnds{t, s};
}

/// Whether p lies left of the edge (towards lower x along the sweep line), right of it, or on
/// its line: +1, -1, 0.
int side(const Rings& r, std::size_t edge, const Grid& p) {
  const auto e = ends(r, edge);
  return sign(orient(r.at[e.bottom], r.at[e.top], p));
}

/// The order of the edges that the sweep line crosses, from left to right. Two edges are
/// compared where the later of them begins: whether its upper end lies left of the other; two
/// edges from one corner by their lower ends. Exact for edges that do not cross; a corner lying on
/// an edge is found (and the face given up) before such an edge would be compared.
struct EdgeOrder {
  const Rings* r;
  using is_transparent = void;
  bool operator()(std::size_t a, std::size_t b) const {
    if (a == b) return false;
    const auto ea = ends(*r, a), eb = ends(*r, b);
    const Grid &ta = r->at[ea.top], &tb = r->at[eb.top];
    if (ta == tb) {
      const int s = side(*r, b, r->at[ea.bottom]);
      return s != 0 ? s > 0 : a < b;
    }
    if (before(tb, ta)) {
      const int s = side(*r, b, ta);
      return s != 0 ? s > 0 : a < b;
    }
    const int s = side(*r, a, tb);
    return s != 0 ? s < 0 : a < b;
  }
  /// An edge against a corner: the edge lies left of it.
  bool operator()(std::size_t edge, const Grid& p) const { return side(*r, edge, p) < 0; }
  bool operator()(const Grid& p, std::size_t edge) const { return side(*r, edge, p) > 0; }
};

/// The slots in sweep order.
std::vector<std::size_t> sweep_order(const Rings& r) {
  std::vector<std::size_t> order(r.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return before(r.at[a], r.at[b]) || (r.at[a] == r.at[b] && a < b);
  });
  return order;
}

enum class Meeting { Apart, Touch, Cross };

/// How two edges without a common end meet.
Meeting meeting(const Rings& r, std::size_t a, std::size_t b) {
  const Grid &p = r.at[a], &q = r.at[r.next[a]], &s = r.at[b], &t = r.at[r.next[b]];
  const int d1 = sign(orient(p, q, s)), d2 = sign(orient(p, q, t));
  const int d3 = sign(orient(s, t, p)), d4 = sign(orient(s, t, q));
  if (d1 * d2 < 0 && d3 * d4 < 0) return Meeting::Cross;
  const auto within = [](const Grid& x, const Grid& y, const Grid& z) { // z on segment xy, given collinear
    return std::min(x.x, y.x) <= z.x && z.x <= std::max(x.x, y.x) && std::min(x.y, y.y) <= z.y &&
           z.y <= std::max(x.y, y.y);
  };
  if ((d1 == 0 && within(p, q, s)) || (d2 == 0 && within(p, q, t)) || (d3 == 0 && within(s, t, p)) ||
      (d4 == 0 && within(s, t, q)))
    return Meeting::Touch;
  return Meeting::Apart;
}

/// Whether the rings are simple together: no two corners at one place, no edge meeting another
/// but at their common corner. A sweep over the edges that tests each edge against its
/// neighbours in the sweep line as they become neighbours finds the highest meeting, if any
/// (O(n log n)). Returns the meeting and the first edge of it.
std::pair<Meeting, std::size_t> first_meeting(const Rings& r, const std::vector<std::size_t>& order) {
  for (std::size_t k = 1; k < order.size(); ++k)
    if (r.at[order[k]] == r.at[order[k - 1]]) return {Meeting::Touch, order[k]};
  using Line = std::set<std::size_t, EdgeOrder>;
  Line line(EdgeOrder{&r});
  std::vector<Line::iterator> where(r.size(), line.end());
  std::pair<Meeting, std::size_t> found{Meeting::Apart, 0};
  const auto test = [&](Line::iterator a, Line::iterator b) {
    if (a == line.end() || b == line.end()) return false;
    const std::size_t x = *a, y = *b;
    if (r.next[x] == y || r.next[y] == x) return false; // neighbours along a ring meet at their corner
    const Meeting m = meeting(r, x, y);
    if (m == Meeting::Apart) return false;
    found = {m, x};
    return true;
  };
  for (std::size_t s : order) {
    const std::size_t in = r.prev[s], out = s; // the edges at s: prev[s] -> s, s -> next[s]
    for (std::size_t e : {in, out}) {
      if (ends(r, e).bottom != s || where[e] == line.end()) continue;
      auto after = line.erase(where[e]);
      where[e] = line.end();
      if (after != line.begin() && test(std::prev(after), after)) return found;
    }
    if (auto at = line.lower_bound(r.at[s]); at != line.end() && side(r, *at, r.at[s]) == 0)
      return {Meeting::Touch, *at};
    for (std::size_t e : {in, out}) {
      if (ends(r, e).top != s) continue;
      auto [it, inserted] = line.insert(e);
      if (!inserted) return {Meeting::Touch, e};
      where[e] = it;
      if (it != line.begin() && test(std::prev(it), it)) return found;
      if (test(it, std::next(it))) return found;
    }
  }
  return found;
}

/// The diagonals that split simple rings (the face on the left of every edge) into pieces
/// monotone along the sweep: the sweep of the corners by their kind (start, end, split, merge,
/// regular), each edge with the face on its right in the line keeping its helper.
std::vector<std::pair<std::size_t, std::size_t>> monotone_diagonals(const Rings& r,
                                                                    const std::vector<std::size_t>& order) {
  enum Kind : std::uint8_t { Start, End, Split, Merge, Regular };
  std::vector<Kind> kind(r.size());
  for (std::size_t s = 0; s < r.size(); ++s) {
    const Grid &p = r.at[r.prev[s]], &q = r.at[s], &n = r.at[r.next[s]];
    const bool prev_below = before(q, p), next_below = before(q, n);
    const bool convex = orient(p, q, n) > 0;
    kind[s] = prev_below && next_below    ? (convex ? Start : Split)
              : !prev_below && !next_below ? (convex ? End : Merge)
                                           : Regular;
  }
  using Line = std::set<std::size_t, EdgeOrder>;
  Line line(EdgeOrder{&r});
  std::vector<Line::iterator> where(r.size(), line.end());
  std::vector<std::size_t> helper(r.size());
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto insert = [&](std::size_t e, std::size_t h) {
    where[e] = line.insert(e).first;
    helper[e] = h;
  };
  const auto remove = [&](std::size_t e) {
    if (where[e] == line.end()) return;
    line.erase(where[e]);
    where[e] = line.end();
  };
  const auto close_merge = [&](std::size_t e, std::size_t s) {
    if (where[e] != line.end() && kind[helper[e]] == Merge) out.emplace_back(s, helper[e]);
  };
  // The edge of the line directly left of corner s (the face's edge bounding it on the left).
  const auto left_of = [&](std::size_t s) -> std::optional<std::size_t> {
    auto it = line.lower_bound(r.at[s]);
    if (it == line.begin()) return std::nullopt;
    return *std::prev(it);
  };
  for (std::size_t s : order) {
    const std::size_t in = r.prev[s];
    switch (kind[s]) {
    case Start: insert(s, s); break;
    case End:
      close_merge(in, s);
      remove(in);
      break;
    case Split:
      if (const auto e = left_of(s)) {
        out.emplace_back(s, helper[*e]);
        helper[*e] = s;
      }
      insert(s, s);
      break;
    case Merge:
      close_merge(in, s);
      remove(in);
      if (const auto e = left_of(s)) {
        close_merge(*e, s);
        helper[*e] = s;
      }
      break;
    case Regular:
      if (before(r.at[in], r.at[s])) { // the ring goes down here: the face lies to its right
        close_merge(in, s);
        remove(in);
        insert(s, s);
      } else if (const auto e = left_of(s)) {
        close_merge(*e, s);
        helper[*e] = s;
      }
      break;
    }
  }
  return out;
}

/// Angle order of directions around a corner, counter-clockwise from the positive x axis.
bool angle_before(const Grid& a, const Grid& b) {
  const auto upper = [](const Grid& d) { return d.y > 0 || (d.y == 0 && d.x > 0); };
  const bool ua = upper(a), ub = upper(b);
  if (ua != ub) return ua;
  return Wide(a.x) * b.y - Wide(a.y) * b.x > 0;
}

/// Cuts a piece monotone along the sweep (its corners counter-clockwise) into triangles: the
/// corners in sweep order, a stack of those not yet cut, each new corner cutting off what it sees.
void cut_monotone(const Rings& r, std::span<const std::size_t> piece, std::vector<PolygonTriangle>& out) {
  const std::size_t n = piece.size();
  if (n < 3) return;
  const auto emit = [&](std::size_t a, std::size_t b, std::size_t c) {
    if (orient(r.at[a], r.at[b], r.at[c]) < 0) std::swap(b, c);
    out.push_back({r.corner[a], r.corner[b], r.corner[c]});
  };
  if (n == 3) {
    emit(piece[0], piece[1], piece[2]);
    return;
  }
  std::size_t top = 0, bottom = 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (before(r.at[piece[k]], r.at[piece[top]])) top = k;
    if (before(r.at[piece[bottom]], r.at[piece[k]])) bottom = k;
  }
  // Counter-clockwise from the top runs down the left chain; back from the top, down the right.
  struct Corner {
    std::size_t slot;
    bool left;
  };
  std::vector<Corner> sorted;
  sorted.reserve(n);
  sorted.push_back({piece[top], true});
  // The left chain runs on to the bottom, the right chain stops above it.
  std::size_t i = (top + 1) % n, j = (top + n - 1) % n;
  while (i != bottom || j != bottom) {
    const bool take_left = j == bottom || (i != bottom && before(r.at[piece[i]], r.at[piece[j]]));
    if (take_left) {
      sorted.push_back({piece[i], true});
      i = (i + 1) % n;
    } else {
      sorted.push_back({piece[j], false});
      j = (j + n - 1) % n;
    }
  }
  sorted.push_back({piece[bottom], true});
  std::vector<Corner> stack{sorted[0], sorted[1]};
  for (std::size_t j = 2; j + 1 < sorted.size(); ++j) {
    const Corner u = sorted[j];
    if (u.left != stack.back().left) {
      for (std::size_t k = 0; k + 1 < stack.size(); ++k) emit(u.slot, stack[k].slot, stack[k + 1].slot);
      const Corner last = stack.back();
      stack = {last, u};
    } else {
      Corner last = stack.back();
      stack.pop_back();
      while (!stack.empty()) {
        const Corner s = stack.back();
        // The corner `last` is convex seen from u: the diagonal from u to s lies in the piece.
        const Wide t = u.left ? orient(r.at[s.slot], r.at[last.slot], r.at[u.slot])
                              : orient(r.at[u.slot], r.at[last.slot], r.at[s.slot]);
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

/// The pieces that the diagonals cut the rings into, each counter-clockwise, cut into triangles.
std::vector<PolygonTriangle> cut_pieces(const Rings& r, const std::vector<std::pair<std::size_t, std::size_t>>& diagonals) {
  // The edges out of each corner (its ring edge, then both ways of each diagonal), in angle
  // order around it where there are several.
  const std::size_t n = r.size();
  std::vector<std::size_t> count(n + 1, 0);
  for (std::size_t s = 0; s < n; ++s) ++count[s + 1];
  for (const auto& [a, b] : diagonals) {
    ++count[a + 1];
    ++count[b + 1];
  }
  for (std::size_t s = 0; s < n; ++s) count[s + 1] += count[s];
  std::vector<std::size_t> to(count[n]), fill(count.begin(), count.end() - 1);
  for (std::size_t s = 0; s < n; ++s) to[fill[s]++] = r.next[s];
  for (const auto& [a, b] : diagonals) {
    to[fill[a]++] = b;
    to[fill[b]++] = a;
  }
  const auto direction = [&](std::size_t from, std::size_t towards) {
    return Grid{r.at[towards].x - r.at[from].x, r.at[towards].y - r.at[from].y};
  };
  for (std::size_t s = 0; s < n; ++s)
    if (count[s + 1] - count[s] > 1)
      std::sort(to.begin() + count[s], to.begin() + count[s + 1],
                [&](std::size_t a, std::size_t b) { return angle_before(direction(s, a), direction(s, b)); });
  // The edge after a -> b around the piece on its left: the first edge out of b clockwise from
  // the way back to a.
  const auto after = [&](std::size_t a, std::size_t b) {
    const std::size_t lo = count[b], hi = count[b + 1];
    if (hi - lo == 1) return lo;
    const Grid back = direction(b, a);
    // The last edge out of b whose angle is below the way back, else the last of all.
    const auto first_not_below = std::partition_point(
        to.begin() + lo, to.begin() + hi, [&](std::size_t t) { return angle_before(direction(b, t), back); });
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
  for (std::size_t h = 0; h < to.size(); ++h) {
    if (walked[h]) continue;
    piece.clear();
    std::size_t k = h;
    while (!walked[k] && piece.size() <= n) {
      walked[k] = 1;
      piece.push_back(from[k]);
      k = after(from[k], to[k]);
    }
    cut_monotone(r, piece, out);
  }
  return out;
}

/// Ear clipping over one ring, for rings that touch themselves (a corner twice at one place, an
/// edge along another: a slit to a hole): a corner is cut off when it turns left and no other
/// corner lies in its triangle. Its work is bounded: a ring that gives no ear in a whole round
/// while it still has area, or that exhausts the work, is not cut.
std::optional<std::vector<PolygonTriangle>> clip_ears(const Rings& r, std::size_t first) {
  std::vector<std::size_t> next, prev, slots;
  std::size_t k0 = first;
  do {
    slots.push_back(k0);
    k0 = r.next[k0];
  } while (k0 != first);
  const std::size_t n = slots.size();
  next.resize(n);
  prev.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    next[k] = (k + 1) % n;
    prev[k] = (k + n - 1) % n;
  }
  const auto at = [&](std::size_t k) -> const Grid& { return r.at[slots[k]]; };
  std::vector<PolygonTriangle> out;
  const auto remove = [&](std::size_t k) {
    next[prev[k]] = next[k];
    prev[next[k]] = prev[k];
  };
  std::uint64_t work = 0;
  constexpr std::uint64_t kMostWork = std::uint64_t{1} << 28;
  const auto is_ear = [&](std::size_t k) {
    const std::size_t a = prev[k], c = next[k];
    if (orient(at(a), at(k), at(c)) <= 0) return false;
    for (std::size_t j = next[c]; j != a; j = next[j]) {
      ++work;
      const Grid& p = at(j);
      if (p == at(a) || p == at(k) || p == at(c)) continue;
      if (orient(at(a), at(k), p) >= 0 && orient(at(k), at(c), p) >= 0 && orient(at(c), at(a), p) >= 0) return false;
    }
    return true;
  };
  std::size_t left = n, k = 0, tried = 0;
  while (left > 3) {
    if (work > kMostWork) return std::nullopt;
    if (is_ear(k)) {
      out.push_back({r.corner[slots[prev[k]]], r.corner[slots[k]], r.corner[slots[next[k]]]});
      remove(k);
      --left;
      k = prev[k];
      tried = 0;
      continue;
    }
    k = next[k];
    if (++tried < left) continue;
    // No ear in a whole round: what is left must have no area, else the ring is not cut.
    std::size_t j = k;
    do {
      if (orient(at(prev[j]), at(j), at(next[j])) != 0) return std::nullopt;
      j = next[j];
    } while (j != k);
    return out;
  }
  if (orient(at(prev[k]), at(k), at(next[k])) > 0)
    out.push_back({r.corner[slots[prev[k]]], r.corner[slots[k]], r.corner[slots[next[k]]]});
  return out;
}

/// Whether the triangles cover the rings exactly on the grid: each turns counter-clockwise with
/// area, their areas add up to the rings' (outer rings less holes) exactly.
bool covers(const Rings& r, std::span<const Grid> grid, const std::vector<std::size_t>& ring_firsts,
            const std::vector<PolygonTriangle>& t) {
  Wide area = 0;
  for (std::size_t s : ring_firsts) area += ring_area(r, s);
  Wide sum = 0;
  for (const auto& tri : t) {
    const Wide a = orient(grid[tri[0]], grid[tri[1]], grid[tri[2]]);
    if (a <= 0) return false;
    sum += a;
  }
  return sum == area;
}

/// Whether no two of the triangles (counter-clockwise on the grid) overlap: for each pair that
/// shares a cell of a coarse grid over their boxes, an edge of one of them has the other wholly
/// on its outer side. For the cuts of rings that touch themselves, where a ring running twice over
/// a place could be covered twice. Gives up (false) past a bound of work.
bool apart(std::span<const Grid> grid, const std::vector<PolygonTriangle>& t) {
  if (t.size() < 2) return true;
  Grid lo = grid[t[0][0]], hi = lo;
  for (const auto& tri : t)
    for (std::size_t c : tri) {
      lo = {std::min(lo.x, grid[c].x), std::min(lo.y, grid[c].y)};
      hi = {std::max(hi.x, grid[c].x), std::max(hi.y, grid[c].y)};
    }
  const std::int64_t cells = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::sqrt(double(t.size()))));
  const double cw = double(hi.x - lo.x) / double(cells) + 1, ch = double(hi.y - lo.y) / double(cells) + 1;
  std::vector<std::vector<std::size_t>> bucket(static_cast<std::size_t>(cells * cells));
  std::uint64_t work = 0;
  constexpr std::uint64_t kMostWork = std::uint64_t{1} << 26;
  const auto separated = [&](const PolygonTriangle& a, const PolygonTriangle& b) {
    for (const auto* e : {&a, &b}) {
      const auto* o = e == &a ? &b : &a;
      for (int k = 0; k < 3; ++k) {
        const Grid &p = grid[(*e)[k]], &q = grid[(*e)[(k + 1) % 3]];
        if (orient(p, q, grid[(*o)[0]]) <= 0 && orient(p, q, grid[(*o)[1]]) <= 0 && orient(p, q, grid[(*o)[2]]) <= 0)
          return true;
      }
    }
    return false;
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    Grid a = grid[t[i][0]], b = a;
    for (std::size_t c : t[i]) {
      a = {std::min(a.x, grid[c].x), std::min(a.y, grid[c].y)};
      b = {std::max(b.x, grid[c].x), std::max(b.y, grid[c].y)};
    }
    const auto cell = [&](std::int64_t v, std::int64_t from, double size) {
      return std::min<std::int64_t>(cells - 1, static_cast<std::int64_t>(double(v - from) / size));
    };
    for (std::int64_t x = cell(a.x, lo.x, cw); x <= cell(b.x, lo.x, cw); ++x)
      for (std::int64_t y = cell(a.y, lo.y, ch); y <= cell(b.y, lo.y, ch); ++y) {
        auto& in = bucket[static_cast<std::size_t>(x * cells + y)];
        for (std::size_t j : in)
          if (++work > kMostWork || !separated(t[i], t[j])) return false;
        in.push_back(i);
      }
  }
  return true;
}

} // namespace

bool polygon_is_convex(std::span<const Point> corners) {
  if (corners.size() < 4) return true;
  const auto flat = flatten(corners);
  return flat.empty() || convex_flat(flat, straight_tolerance(flat));
}

std::string_view polygon_cut_fault_text(PolygonCutFault fault) {
  switch (fault) {
  case PolygonCutFault::None: return "";
  case PolygonCutFault::NoArea: return "no area (all corners on one line)";
  case PolygonCutFault::CrossesItself: return "a ring that crosses itself";
  case PolygonCutFault::CornerLeftOut: return "a corner off the face's plane that no triangle on the plane holds";
  case PolygonCutFault::NotCut: return "a ring that touches itself so that no cut over its corners covers it";
  }
  return "";
}

PolygonCut cut_polygon(std::span<const Point> outer, std::span<const std::vector<Point>> holes) {
  const std::size_t n = outer.size();
  if (n < 3) return {};
  if (n == 3 && holes.empty()) return {fan(3), PolygonCutFault::None, 0};
  std::vector<Point> all(outer.begin(), outer.end());
  for (const auto& h : holes) all.insert(all.end(), h.begin(), h.end());
  for (const Point& p : all)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return {fan(n), PolygonCutFault::NoArea, 0};
  const double extent = extent_of(all);
  auto normal = newell_normal(outer);
  if (!plane_normal(normal, extent)) {
    normal = spread_normal(outer);
    if (!plane_normal(normal, extent)) return {fan(n), PolygonCutFault::NoArea, 0};
  }
  const auto flat = flatten_along(all, normal);
  if (holes.empty() && newell_normal(outer) == normal && convex_flat(flat, straight_tolerance(flat)))
    return {fan(n), PolygonCutFault::None, 0};

  // The grid: at most 2^40 steps over the larger extent of the projected corners.
  const FlatBox box = flat_box(flat);
  const double span = box.extent();
  if (!(span > 0) || !std::isfinite(span)) return {fan(n), PolygonCutFault::NoArea, 0};
  // A power of two: corners on one line in whole numbers (or binary fractions) stay on it.
  int exponent = 0;
  std::frexp(span, &exponent);
  const double scale = std::ldexp(1.0, 40 - exponent);
  std::vector<Grid> grid(all.size());
  for (std::size_t k = 0; k < all.size(); ++k)
    grid[k] = {std::llround((flat[k].u - box.lo_u) * scale), std::llround((flat[k].v - box.lo_v) * scale)};

  Rings rings;
  std::vector<std::size_t> firsts;
  const auto first_outer = add_ring(rings, std::span(grid).first(n), 0, true);
  if (!first_outer) return {fan(n), PolygonCutFault::NoArea, 0};
  // A ring crossing itself may run clockwise on the whole; its cut is refused below anyway.
  firsts.push_back(*first_outer);
  std::size_t offset = n;
  for (const auto& h : holes) {
    if (const auto f = add_ring(rings, std::span(grid).subspan(offset, h.size()), offset, false)) firsts.push_back(*f);
    offset += h.size();
  }

  PolygonCut cut;
  const auto order = sweep_order(rings);
  const auto [meets, edge] = first_meeting(rings, order);
  if (meets == Meeting::Cross) return {{}, PolygonCutFault::CrossesItself, rings.corner[edge]};
  if (meets == Meeting::Apart) {
    cut.triangles = cut_pieces(rings, monotone_diagonals(rings, order));
    if (!covers(rings, grid, firsts, cut.triangles)) cut.triangles.clear();
  }
  if (cut.triangles.empty()) {
    // Rings that touch themselves: one ring may still be cut ear by ear; rings with holes that
    // touch the outer ring, or a cut that does not cover, are not cut.
    std::optional<std::vector<PolygonTriangle>> clipped;
    if (firsts.size() == 1) clipped = clip_ears(rings, firsts[0]);
    if (!clipped || !covers(rings, grid, firsts, *clipped) || !apart(grid, *clipped))
      return {{}, PolygonCutFault::NotCut, 0};
    cut.triangles = std::move(*clipped);
  }

  // Every corner that spans area out of the face's plane must be in a triangle, or another corner
  // at its place. (On the plane the cut is exact: a corner left out there spans no area of the
  // face, as the tip of a spike or a corner on a part of the ring that has none.)
  const double normal_length = std::sqrt(norm2(normal));
  const std::array<double, 3> unit{normal[0] / normal_length, normal[1] / normal_length, normal[2] / normal_length};
  std::vector<char> used(all.size(), 0);
  for (const auto& t : cut.triangles)
    for (std::size_t c : t) used[c] = 1;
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
      if (std::sqrt(norm2(off)) > 1e-9 * extent * extent) return std::optional<std::size_t>(c);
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
