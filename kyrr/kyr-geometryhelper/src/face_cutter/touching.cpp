#include "face_cutter/touching.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace kyr_geometryhelper::face_cutter {

namespace {

/// Where along edge e (from slot e towards slot `end`) place p lies, in units of the edge's
/// length squared.
Wide along(const Rings& r, std::size_t e, std::size_t end, const Grid& p) { return dot(p - r.at[e], r.at[end] - r.at[e]); }

/// Splits the edges at the corners on them, in their order along each edge; the corners left out
/// along an edge go with the piece they lie on.
void split_edges(Rings& r, std::vector<std::pair<std::size_t, std::size_t>>& on_edge, std::span<const Grid> grid,
                 std::vector<Dropped>& dropped) {
  std::sort(on_edge.begin(), on_edge.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return along(r, a.first, r.next[a.first], r.at[a.second]) < along(r, b.first, r.next[b.first], r.at[b.second]);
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
      sp.pieces.emplace_back(along(r, e, end, r.at[v]), m);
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
    const Wide a = along(r, d.slot, sp.end, grid[d.corner]);
    // The last piece that starts before the corner (the pieces run in order along the edge).
    const auto after = std::partition_point(sp.pieces.begin(), sp.pieces.end(),
                                            [&](const std::pair<Wide, std::size_t>& p) { return p.first < a; });
    d.slot = after == sp.pieces.begin() ? d.slot : std::prev(after)->second;
  }
}

/// An edge at a place: its way from there, whether it comes in, the slot at the place and, for an
/// edge in, the slot it comes from.
struct Ray {
  Way way;
  bool in;
  std::size_t slot, from;
};

bool one_way(const Ray& a, const Ray& b) { return cross(a.way.v, b.way.v) == 0 && dot(a.way.v, b.way.v) > 0; }

/// An edge in and an edge out the same way bound a slit where the face lies on both sides of them
/// (in before out), or a seam between holes along each other where it lies on neither (out before
/// in). Counter-clockwise round the place the face begins at every other edge out and ends at
/// every other edge in: from one of those, each pair is put as the face beside it says. At a
/// place of pairs alone the holes meet all round it (a slit's corners on its line are not kept in
/// its ring): seams. The rays are in angle order, no two the same way and the same kind.
void order_pairs(std::vector<Ray>& rays) {
  const std::size_t m = rays.size();
  std::size_t single = m;
  for (std::size_t k = 0; k < m && single == m; ++k)
    if (!one_way(rays[k], rays[(k + 1) % m]) && !one_way(rays[(k + m - 1) % m], rays[k])) single = k;
  bool face = single < m ? !rays[single].in : false;
  const std::size_t start = single < m ? single : m - 1;
  for (std::size_t step = 1; step <= m - (single < m); ++step) {
    const std::size_t k = (start + step) % m, j = (k + 1) % m;
    if (!one_way(rays[k], rays[j])) {
      face = !rays[k].in;
      continue;
    }
    if (rays[k].in != face) std::swap(rays[k], rays[j]);
    ++step;
  }
}

/// Pairs the edges at one place of several corners: around the place, counter-clockwise, each
/// edge in is paired with the edge out just before it (its wedge holds no other edge); where the
/// order of pairs the same way leaves an edge in after another, it is paired with the edge out
/// its own way (holes along each other: a spike, taken out later). False where two edges leave
/// or enter the place the same way. `rays` is its scratch; the slots are noted in `work`.
bool pair_edges(Rings& r, std::span<const std::size_t> at, std::vector<Ray>& rays, std::vector<std::size_t>& work) {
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
  for (std::size_t k = 0; k < m; ++k)
    if (one_way(rays[k], rays[(k + 1) % m]) && rays[k].in == rays[(k + 1) % m].in) return false;
  order_pairs(rays);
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
    if (rays[j].in || used[j] || !one_way(rays[k], rays[j])) return false;
    pair(k, j);
  }
  return true;
}

/// Takes out the spikes and edges of no length that the pairing left (from the slots in `work`);
/// the corners left out along an edge of no length go with the edge that takes its place.
void take_out_spikes(Rings& r, std::vector<std::size_t>& work, std::vector<Dropped>& dropped) {
  const std::size_t n = r.size();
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

/// Calls f with the slots of each place of several corners (`by_place` sorted by place).
template <typename F> bool each_place(const Rings& r, std::span<const std::size_t> by_place, F&& f) {
  for (std::size_t k = 0; k < by_place.size();) {
    std::size_t j = k + 1;
    while (j < by_place.size() && r.at[by_place[j]] == r.at[by_place[k]]) ++j;
    if (j - k > 1 && !f(by_place.subspan(k, j - k))) return false;
    k = j;
  }
  return true;
}

} // namespace

bool join_touching(Rings& r, std::vector<std::pair<std::size_t, std::size_t>> on_edge, std::span<const Grid> grid,
                   std::vector<Dropped>& dropped) {
  r.rank.clear(); // the slots change: their order is made again
  split_edges(r, on_edge, grid, dropped);
  // The places of several corners.
  const std::size_t n = r.size();
  r.gone.assign(n, 0);
  std::vector<std::size_t> by_place(n);
  for (std::size_t k = 0; k < n; ++k) by_place[k] = k;
  std::sort(by_place.begin(), by_place.end(), [&](std::size_t a, std::size_t b) {
    const Grid &p = r.at[a], &q = r.at[b];
    return p.y != q.y ? p.y < q.y : p.x != q.x ? p.x < q.x : a < b;
  });
  std::vector<Ray> rays;
  std::vector<std::size_t> work;
  if (!each_place(r, by_place, [&](std::span<const std::size_t> at) { return pair_edges(r, at, rays, work); }))
    return false;
  take_out_spikes(r, work, dropped);
  // The steps of the corners still at one place with others.
  r.step.assign(n, Grid{});
  std::erase_if(by_place, [&](std::size_t s) { return r.gone[s] != 0; });
  return each_place(r, by_place, [&](std::span<const std::size_t> at) {
    for (std::size_t t : at) {
      const auto d = into_wedge(r, t);
      if (!d) return false;
      r.step[t] = *d;
    }
    return true;
  });
}

} // namespace kyr_geometryhelper::face_cutter
