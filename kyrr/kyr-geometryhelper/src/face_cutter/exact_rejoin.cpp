#include "face_cutter/exact_rejoin.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "face_cutter/exact.hpp"

namespace kyr_geometryhelper::face_cutter {

namespace {

bool same(const Flat& p, const Flat& q) { return p.u == q.u && p.v == q.v; }

bool place_less(const Flat& p, const Flat& q) { return p.u != q.u ? p.u < q.u : p.v < q.v; }

/// An edge by the corners at its ends.
struct Edge {
  std::size_t from, to;
  bool gone = false;
};

/// Takes out each pair of edges that run along each other the opposite way (between the same two
/// places): the face lies on neither side of them.
void cancel_opposites(std::span<const Flat> flat, std::vector<Edge>& edges) {
  const auto less = [&](const Flat& a0, const Flat& a1, const Flat& b0, const Flat& b1) {
    return !same(a0, b0) ? place_less(a0, b0) : place_less(a1, b1);
  };
  std::vector<std::size_t> order(edges.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return less(flat[edges[a].from], flat[edges[a].to], flat[edges[b].from], flat[edges[b].to]);
  });
  for (Edge& e : edges) {
    if (e.gone) continue;
    const Flat &back_from = flat[e.to], &back_to = flat[e.from];
    auto it = std::lower_bound(order.begin(), order.end(), 0, [&](std::size_t k, int) {
      return less(flat[edges[k].from], flat[edges[k].to], back_from, back_to);
    });
    for (; it != order.end() && same(flat[edges[*it].from], back_from) && same(flat[edges[*it].to], back_to); ++it)
      if (!edges[*it].gone) {
        edges[*it].gone = e.gone = true;
        break;
      }
  }
}

/// For each edge left, the edge that follows it: at its end, the edge going out just clockwise of
/// it (the other side of the wedge of the face left of it). Empty where the ways round a place do
/// not go out and in by turns.
std::vector<std::size_t> successors(std::span<const Flat> flat, const std::vector<Edge>& edges) {
  struct Way {
    std::size_t edge;
    bool out;
  };
  const auto at = [&](const Way& w) -> const Flat& { return flat[w.out ? edges[w.edge].from : edges[w.edge].to]; };
  const auto far = [&](const Way& w) -> const Flat& { return flat[w.out ? edges[w.edge].to : edges[w.edge].from]; };
  std::vector<Way> ways;
  for (std::size_t e = 0; e < edges.size(); ++e)
    if (!edges[e].gone) ways.insert(ways.end(), {{e, true}, {e, false}});
  std::sort(ways.begin(), ways.end(), [&](const Way& a, const Way& b) {
    const Flat &p = at(a), &q = at(b);
    if (!same(p, q)) return place_less(p, q);
    const auto upper = [&](const Flat& d) { return d.v > p.v || (d.v == p.v && d.u > p.u); };
    const bool ua = upper(far(a)), ub = upper(far(b));
    return ua != ub ? ua : orient_exact(p, far(a), far(b)) > 0;
  });
  std::vector<std::size_t> next(edges.size(), SIZE_MAX);
  for (std::size_t g = 0; g < ways.size();) {
    std::size_t end = g + 1;
    while (end < ways.size() && same(at(ways[end]), at(ways[g]))) ++end;
    for (std::size_t i = g; i < end; ++i) {
      if (ways[i].out) continue;
      const Way& before = ways[i == g ? end - 1 : i - 1];
      if (!before.out) return {};
      next[ways[i].edge] = before.edge;
    }
    g = end;
  }
  return next;
}

/// Whether ring r turns counter-clockwise: by the turn at its lowest corner (leftmost of those).
bool counter_clockwise(std::span<const Flat> flat, const std::vector<std::size_t>& r) {
  const auto low = std::min_element(r.begin(), r.end(), [&](std::size_t a, std::size_t b) {
    return flat[a].v != flat[b].v ? flat[a].v < flat[b].v : flat[a].u < flat[b].u;
  });
  const std::size_t at = std::size_t(low - r.begin()), m = r.size();
  return orient_exact(flat[r[(at + m - 1) % m]], flat[r[at]], flat[r[(at + 1) % m]]) > 0;
}

/// Where p lies to ring r: +1 inside (winding round it), 0 outside, -1 on its edges.
int where(std::span<const Flat> flat, const std::vector<std::size_t>& r, const Flat& p) {
  int winding = 0;
  for (std::size_t k = 0; k < r.size(); ++k) {
    const Flat &a = flat[r[k]], &b = flat[r[(k + 1) % r.size()]];
    const int turn = orient_exact(a, b, p);
    if (turn == 0 && std::min(a.u, b.u) <= p.u && p.u <= std::max(a.u, b.u) && std::min(a.v, b.v) <= p.v &&
        p.v <= std::max(a.v, b.v))
      return -1;
    if (a.v <= p.v && p.v < b.v && turn > 0) ++winding;
    if (b.v <= p.v && p.v < a.v && turn < 0) --winding;
  }
  return winding != 0 ? 1 : 0;
}

/// Whether ring a lies inside ring b, told by its first corner off b's edges (rings that cross
/// nowhere and share no edge).
bool inside(std::span<const Flat> flat, const std::vector<std::size_t>& a, const std::vector<std::size_t>& b) {
  for (std::size_t c : a)
    if (const int w = where(flat, b, flat[c]); w >= 0) return w == 1;
  return false;
}

} // namespace

CornerRings rejoin_touching(std::span<const Flat> flat, const CornerRings& rings) {
  std::vector<Edge> edges;
  for (const auto& ring : rings)
    for (std::size_t k = 0; k < ring.size(); ++k) edges.push_back({ring[k], ring[(k + 1) % ring.size()]});
  cancel_opposites(flat, edges);
  const auto next = successors(flat, edges);
  if (next.empty()) return {};
  CornerRings joined;
  std::vector<char> walked(edges.size(), 0);
  for (std::size_t start = 0; start < edges.size(); ++start) {
    if (edges[start].gone || walked[start]) continue;
    auto& ring = joined.emplace_back();
    std::size_t e = start;
    do {
      if (walked[e] || next[e] == SIZE_MAX) return {};
      walked[e] = 1;
      ring.push_back(edges[e].from);
      e = next[e];
    } while (e != start);
  }
  return joined;
}

std::vector<CornerRings> parts_with_holes(std::span<const Flat> flat, CornerRings rings) {
  std::vector<CornerRings> parts;
  CornerRings holes;
  for (auto& r : rings) {
    if (r.size() < 3) return {};
    if (counter_clockwise(flat, r)) parts.push_back({std::move(r)});
    else holes.push_back(std::move(r));
  }
  for (auto& h : holes) {
    // The part that holds the hole and lies inside every other part that holds it.
    std::vector<std::size_t> holding;
    for (std::size_t p = 0; p < parts.size(); ++p)
      if (inside(flat, h, parts[p].front())) holding.push_back(p);
    const auto innermost = std::find_if(holding.begin(), holding.end(), [&](std::size_t p) {
      return std::all_of(holding.begin(), holding.end(),
                         [&](std::size_t q) { return q == p || inside(flat, parts[p].front(), parts[q].front()); });
    });
    if (innermost == holding.end()) return {};
    parts[*innermost].push_back(std::move(h));
  }
  return parts;
}

} // namespace kyr_geometryhelper::face_cutter
