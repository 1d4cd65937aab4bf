#include "face_cutter/bridges.hpp"

#include <algorithm>
#include <optional>

#include "face_cutter/exact.hpp"

namespace kyr_geometryhelper::face_cutter {

namespace {

bool same(const Flat& p, const Flat& q) { return p.u == q.u && p.v == q.v; }

/// Whether the way from corner k of `ring` towards `to` leaves it into the face (the face on the
/// left of the ring's edges): strictly inside the corner's wedge.
bool into_face(std::span<const Flat> flat, const std::vector<std::size_t>& ring, std::size_t k, const Flat& to) {
  const std::size_t n = ring.size();
  const Flat &a = flat[ring[(k + n - 1) % n]], &p = flat[ring[k]], &b = flat[ring[(k + 1) % n]];
  const bool left_of_in = orient_exact(a, p, to) > 0, left_of_out = orient_exact(p, b, to) > 0;
  return orient_exact(a, p, b) > 0 ? left_of_in && left_of_out : left_of_in || left_of_out;
}

/// Whether the ways from `from` to a and to b, on one line, point the same way.
bool same_way(const Flat& from, const Flat& a, const Flat& b) {
  const auto sign = [](double x, double o) { return (x > o) - (x < o); };
  const int au = sign(a.u, from.u), bu = sign(b.u, from.u);
  return au != 0 || bu != 0 ? au == bu : sign(a.v, from.v) == sign(b.v, from.v);
}

/// Whether segment pq meets an edge of the ring other than at p or q: an edge from p or q meets
/// it where it runs along it, an edge from p to q (a bridge made before) always.
bool bridge_meets(std::span<const Flat> flat, const std::vector<std::size_t>& ring, const Flat& p, const Flat& q) {
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const Flat &s = flat[ring[k]], &t = flat[ring[(k + 1) % ring.size()]];
    const bool s_end = same(s, p) || same(s, q), t_end = same(t, p) || same(t, q);
    if (s_end && t_end) return true;
    if (!s_end && !t_end) {
      if (segments_meet(p, q, s, t)) return true;
      continue;
    }
    const Flat &from = s_end ? s : t, &other = s_end ? t : s;
    const Flat& far = same(from, p) ? q : p;
    if (orient_exact(from, far, other) == 0 && same_way(from, far, other)) return true;
  }
  return false;
}

/// The place in `joined` of a corner that hole corner `m` (at place `hk` of `hole`) can be
/// bridged to, nearest first; none where no corner can.
std::optional<std::size_t> bridge_end(std::span<const Flat> flat, const std::vector<std::size_t>& joined,
                                      const std::vector<std::size_t>& hole, std::size_t hk,
                                      const std::vector<std::vector<std::size_t>>& rest) {
  const Flat& m = flat[hole[hk]];
  std::vector<std::size_t> near(joined.size());
  for (std::size_t k = 0; k < near.size(); ++k) near[k] = k;
  const auto distance = [&](std::size_t k) {
    const Flat& p = flat[joined[k]];
    return (p.u - m.u) * (p.u - m.u) + (p.v - m.v) * (p.v - m.v);
  };
  std::sort(near.begin(), near.end(), [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
  for (std::size_t k : near) {
    const Flat& p = flat[joined[k]];
    if (same(p, m) || !into_face(flat, joined, k, m) || !into_face(flat, hole, hk, p)) continue;
    if (bridge_meets(flat, joined, m, p) || bridge_meets(flat, hole, m, p)) continue;
    if (std::any_of(rest.begin(), rest.end(), [&](const auto& r) { return bridge_meets(flat, r, m, p); })) continue;
    return k;
  }
  return std::nullopt;
}

} // namespace

namespace {

/// Joins `hole` to `joined` by a bridge where one reaches it past the holes of `rest`: ... p, m,
/// the hole round to m again, p again, ...
bool join_hole(std::span<const Flat> flat, std::vector<std::size_t>& joined, const std::vector<std::size_t>& hole,
               const std::vector<std::vector<std::size_t>>& rest) {
  std::optional<std::size_t> end;
  std::size_t hk = 0;
  for (; hk < hole.size() && !end; ++hk) end = bridge_end(flat, joined, hole, hk, rest);
  if (!end) return false;
  --hk;
  std::vector<std::size_t> spliced(joined.begin(), joined.begin() + std::ptrdiff_t(*end) + 1);
  for (std::size_t j = 0; j <= hole.size(); ++j) spliced.push_back(hole[(hk + j) % hole.size()]);
  spliced.insert(spliced.end(), joined.begin() + std::ptrdiff_t(*end), joined.end());
  joined = std::move(spliced);
  return true;
}

} // namespace

std::vector<std::size_t> bridge_holes(std::span<const Flat> flat, CornerRings rings) {
  std::vector<std::size_t> joined = std::move(rings.front());
  std::vector<std::vector<std::size_t>> holes(std::make_move_iterator(rings.begin() + 1),
                                              std::make_move_iterator(rings.end()));
  if (std::any_of(holes.begin(), holes.end(), [](const auto& h) { return h.size() < 3; })) return {};
  // The hole reaching furthest right first: its bridge to the right meets the fewest others.
  const auto right = [&](const std::vector<std::size_t>& h) {
    double u = flat[h.front()].u;
    for (std::size_t c : h) u = std::max(u, flat[c].u);
    return u;
  };
  std::sort(holes.begin(), holes.end(), [&](const auto& a, const auto& b) { return right(a) > right(b); });
  // A hole walled in by others that touch it is reached once they are joined: each round joins
  // at least one hole or ends.
  while (!holes.empty()) {
    std::vector<std::vector<std::size_t>> left;
    for (std::size_t h = 0; h < holes.size(); ++h) {
      std::vector<std::vector<std::size_t>> rest(left);
      rest.insert(rest.end(), holes.begin() + std::ptrdiff_t(h) + 1, holes.end());
      if (!join_hole(flat, joined, holes[h], rest)) left.push_back(std::move(holes[h]));
    }
    if (left.size() == holes.size()) return {};
    holes = std::move(left);
  }
  return joined;
}

} // namespace kyr_geometryhelper::face_cutter
