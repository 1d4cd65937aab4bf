#include "face_cutter/exact_meetings.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "face_cutter/exact.hpp"

namespace kyr_geometryhelper::face_cutter {

namespace {

bool same(const Flat& p, const Flat& q) { return p.u == q.u && p.v == q.v; }

bool place_less(const Flat& p, const Flat& q) { return p.u != q.u ? p.u < q.u : p.v < q.v; }

/// An edge of a ring: its ends by corner number, and where its first end stands in its ring.
struct Edge {
  std::size_t from, to, ring, at;
};

std::vector<Edge> edges_of(const CornerRings& rings) {
  std::vector<Edge> edges;
  for (std::size_t r = 0; r < rings.size(); ++r)
    for (std::size_t k = 0; k < rings[r].size(); ++k)
      edges.push_back({rings[r][k], rings[r][(k + 1) % rings[r].size()], r, k});
  return edges;
}

/// Whether a ring has fewer than three places, or an edge out of a corner runs back along the
/// one in.
bool folds(std::span<const Flat> flat, const CornerRings& rings) {
  for (const auto& ring : rings) {
    const std::size_t m = ring.size();
    if (m < 3) return true;
    for (std::size_t k = 0; k < m; ++k) {
      const Flat &p = flat[ring[k]], &q = flat[ring[(k + 1) % m]], &s = flat[ring[(k + 2) % m]];
      const auto sign = [](double x, double o) { return (x > o) - (x < o); };
      if (orient_exact(p, q, s) == 0 && sign(p.u, q.u) == sign(s.u, q.u) && sign(p.v, q.v) == sign(s.v, q.v)) return true;
    }
  }
  return false;
}

bool neighbours(const Edge& a, const Edge& b) { return a.ring == b.ring && (a.to == b.from || b.to == a.from); }

/// Whether p lies on segment ab, at neither end.
bool strictly_within(const Flat& a, const Flat& b, const Flat& p) {
  return !same(p, a) && !same(p, b) && orient_exact(a, b, p) == 0 && std::min(a.u, b.u) <= p.u &&
         p.u <= std::max(a.u, b.u) && std::min(a.v, b.v) <= p.v && p.v <= std::max(a.v, b.v);
}

/// How two edges that are not neighbours meet: apart, crossing at a point inside both, or
/// touching; a touch notes the corners at its place (each end on the other edge), and the edge
/// such a corner lies inside of, in `on_edge`.
struct Touches {
  std::vector<std::size_t> places;                          // corners at places of touch
  std::vector<std::pair<std::size_t, std::size_t>> on_edge; // (edge, corner inside it)
};

ExactMeeting meet(std::span<const Flat> flat, const std::vector<Edge>& edges, std::size_t i, std::size_t j,
                  Touches& touches) {
  const Edge &a = edges[i], &b = edges[j];
  const Flat &p = flat[a.from], &q = flat[a.to], &s = flat[b.from], &t = flat[b.to];
  if (std::max(p.u, q.u) < std::min(s.u, t.u) || std::max(s.u, t.u) < std::min(p.u, q.u) ||
      std::max(p.v, q.v) < std::min(s.v, t.v) || std::max(s.v, t.v) < std::min(p.v, q.v))
    return ExactMeeting::Apart;
  const int d1 = orient_exact(p, q, s), d2 = orient_exact(p, q, t);
  if (d1 == d2 && d1 != 0) return ExactMeeting::Apart;
  const int d3 = orient_exact(s, t, p), d4 = orient_exact(s, t, q);
  if (d3 == d4 && d3 != 0) return ExactMeeting::Apart;
  if (d1 * d2 < 0 && d3 * d4 < 0) return ExactMeeting::Cross;
  bool touch = false;
  const auto note = [&](std::size_t edge, const Flat& e0, const Flat& e1, std::size_t corner) {
    const Flat& c = flat[corner];
    const bool inside = strictly_within(e0, e1, c);
    if (!inside && !same(c, e0) && !same(c, e1)) return;
    touch = true;
    touches.places.push_back(corner);
    if (inside) touches.on_edge.emplace_back(edge, corner);
  };
  note(i, p, q, b.from);
  note(i, p, q, b.to);
  note(j, s, t, a.from);
  note(j, s, t, a.to);
  return touch ? ExactMeeting::Touch : ExactMeeting::Apart;
}

/// A way out of a place along an edge: towards `to`, leaving the place (the face on its left)
/// or coming into it (the face on its right).
struct Way {
  Flat to;
  bool out;
};

/// The ways out of place `at`: along the edges of the corners there, and both ways along the
/// edges that pass through it.
std::vector<Way> ways_at(std::span<const Flat> flat, const CornerRings& rings, const Flat& at) {
  std::vector<Way> ways;
  for (const auto& ring : rings) {
    const std::size_t m = ring.size();
    for (std::size_t k = 0; k < m; ++k) {
      const Flat &p = flat[ring[k]], &q = flat[ring[(k + 1) % m]];
      if (same(p, at)) {
        ways.push_back({flat[ring[(k + m - 1) % m]], false});
        ways.push_back({q, true});
      } else if (strictly_within(p, q, at)) {
        ways.push_back({p, false});
        ways.push_back({q, true});
      }
    }
  }
  return ways;
}

/// Whether, round place `at`, the face lies in every second wedge between the ways (as where
/// rings only touch): counter-clockwise, the depth of the face rises by one past a way out and
/// falls by one past a way in, and must take two values only. Ways along one ray may be taken in
/// either order (edges along each other), so long as the depth stays within those values.
bool wedges_alternate(const Flat& at, std::vector<Way> ways) {
  const auto upper = [&](const Flat& q) { return q.v > at.v || (q.v == at.v && q.u > at.u); };
  const auto before = [&](const Way& a, const Way& b) {
    const bool ua = upper(a.to), ub = upper(b.to);
    return ua != ub ? ua : orient_exact(at, a.to, b.to) > 0;
  };
  std::sort(ways.begin(), ways.end(), before);
  // The ways in groups along one ray: each group's ways out and in, and the depth before it.
  struct Group {
    int outs = 0, ins = 0, depth = 0;
  };
  std::vector<Group> groups;
  int depth = 0;
  for (std::size_t k = 0; k < ways.size(); ++k) {
    if (k == 0 || before(ways[k - 1], ways[k])) groups.push_back({0, 0, depth});
    (ways[k].out ? groups.back().outs : groups.back().ins) += 1;
    depth += ways[k].out ? 1 : -1;
  }
  const int low = std::min_element(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
                    return a.depth < b.depth;
                  })->depth;
  return std::all_of(groups.begin(), groups.end(), [&](const Group& g) {
    if (g.depth == low) return g.outs - g.ins == 0 || g.outs - g.ins == 1;
    return g.depth == low + 1 && (g.ins - g.outs == 0 || g.ins - g.outs == 1);
  });
}

/// The first of the places of `corners` round which the face does not lie in every second wedge,
/// each place tested once.
std::optional<std::size_t> crossing_place(std::span<const Flat> flat, const CornerRings& rings,
                                          std::vector<std::size_t> corners) {
  std::sort(corners.begin(), corners.end(), [&](std::size_t a, std::size_t b) { return place_less(flat[a], flat[b]); });
  for (std::size_t k = 0; k < corners.size(); ++k) {
    if (k > 0 && same(flat[corners[k - 1]], flat[corners[k]])) continue;
    const Flat& at = flat[corners[k]];
    if (!wedges_alternate(at, ways_at(flat, rings, at))) return corners[k];
  }
  return std::nullopt;
}

/// Each edge of `on_edge` split at the corners inside it, in their order along it, one a place.
void split_edges(std::span<const Flat> flat, const std::vector<Edge>& edges,
                 std::vector<std::pair<std::size_t, std::size_t>> on_edge, CornerRings& rings) {
  std::sort(on_edge.begin(), on_edge.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const Flat &from = flat[edges[a.first].from], &to = flat[edges[a.first].to];
    const Flat &p = flat[a.second], &q = flat[b.second];
    // Along the edge from its first end: by u where it runs across, else by v.
    if (from.u != to.u) return from.u < to.u ? p.u < q.u : p.u > q.u;
    return from.v < to.v ? p.v < q.v : p.v > q.v;
  });
  CornerRings split(rings.size());
  std::size_t next = 0;
  for (std::size_t e = 0; e < edges.size(); ++e) {
    auto& ring = split[edges[e].ring];
    ring.push_back(edges[e].from);
    for (; next < on_edge.size() && on_edge[next].first == e; ++next)
      if (!same(flat[ring.back()], flat[on_edge[next].second])) ring.push_back(on_edge[next].second);
  }
  rings = std::move(split);
}

} // namespace

CornerRings turned_rings(std::span<const Flat> flat, std::span<const std::size_t> sizes) {
  CornerRings rings;
  for (std::size_t r = 0, first = 0; r < sizes.size(); first += sizes[r++]) {
    auto& ring = rings.emplace_back();
    for (std::size_t k = first; k < first + sizes[r]; ++k)
      if (ring.empty() || !same(flat[ring.back()], flat[k])) ring.push_back(k);
    while (ring.size() > 1 && same(flat[ring.back()], flat[ring.front()])) ring.pop_back();
    if (ring.size() < 3) continue;
    const auto low = std::min_element(ring.begin(), ring.end(), [&](std::size_t a, std::size_t b) {
      return flat[a].v != flat[b].v ? flat[a].v < flat[b].v : flat[a].u < flat[b].u;
    });
    const std::size_t at = std::size_t(low - ring.begin()), m = ring.size();
    const bool ccw = orient_exact(flat[ring[(at + m - 1) % m]], flat[ring[at]], flat[ring[(at + 1) % m]]) > 0;
    if (ccw != (r == 0)) std::reverse(ring.begin(), ring.end());
  }
  return rings;
}

ExactVerdict meet_exactly(std::span<const Flat> flat, CornerRings& rings) {
  if (folds(flat, rings)) return {ExactMeeting::Folds};
  const auto edges = edges_of(rings);
  Touches touches;
  for (std::size_t i = 0; i < edges.size(); ++i)
    for (std::size_t j = i + 1; j < edges.size(); ++j)
      if (!neighbours(edges[i], edges[j]) && meet(flat, edges, i, j, touches) == ExactMeeting::Cross)
        return {ExactMeeting::Cross, edges[i].from};
  if (touches.places.empty()) return {ExactMeeting::Apart};
  split_edges(flat, edges, std::move(touches.on_edge), rings);
  if (const auto at = crossing_place(flat, rings, std::move(touches.places))) return {ExactMeeting::Cross, *at};
  return {ExactMeeting::Touch};
}

bool crosses_at_exactly(std::span<const Flat> flat, const CornerRings& rings, std::size_t corner) {
  if (folds(flat, rings)) return true;
  const auto edges = edges_of(rings);
  Touches touches;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].from != corner && edges[i].to != corner) continue;
    for (std::size_t j = 0; j < edges.size(); ++j)
      if (j != i && !neighbours(edges[i], edges[j]) && meet(flat, edges, i, j, touches) == ExactMeeting::Cross)
        return true;
  }
  // Each place of touch costs a walk over the rings: a few of them only.
  constexpr std::size_t kFewTouches = 32;
  if (touches.places.size() > kFewTouches) return true;
  return crossing_place(flat, rings, std::move(touches.places)).has_value();
}

} // namespace kyr_geometryhelper::face_cutter
