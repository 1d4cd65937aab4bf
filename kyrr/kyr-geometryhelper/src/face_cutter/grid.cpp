#include "face_cutter/grid.hpp"

#include <algorithm>
#include <cmath>

namespace kyr_geometryhelper::face_cutter {

/// The turn of slots a, b, c on one line of the grid, by their steps.
[[gnu::noinline]] int orient_by_steps(const Rings& r, std::size_t a, std::size_t b, std::size_t c) {
  const Grid ba = r.at[b] - r.at[a], ca = r.at[c] - r.at[a];
  const Grid sba = r.step[b] - r.step[a], sca = r.step[c] - r.step[a];
  if (const Wide o1 = cross(ba, sca) + cross(sba, ca); o1 != 0) return sign(o1);
  return sign(cross(sba, sca));
}

/// The sweep order of two slots at one height where corners were moved: by their steps.
[[gnu::noinline]] bool before_by_steps(const Rings& r, std::size_t a, std::size_t b) {
  const Grid &p = r.at[a], &q = r.at[b];
  if (r.step[a].y != r.step[b].y) return r.step[a].y > r.step[b].y;
  if (p.x != q.x) return p.x < q.x;
  if (r.step[a].x != r.step[b].x) return r.step[a].x < r.step[b].x;
  return a < b;
}

int orient_real(const Rings& r, std::size_t a, std::size_t b, std::size_t c) {
  const Grid &p = r.places[r.corner[a]], &q = r.places[r.corner[b]], &s = r.places[r.corner[c]];
  const Wide o = orient(p, q, s);
  if (!thin(q - p, s - p, o < 0 ? -o : o)) return sign(o);
  return orient_exact(r.real[r.corner[a]], r.real[r.corner[b]], r.real[r.corner[c]]);
}

bool before_real(const Rings& r, std::size_t a, std::size_t b) {
  const Flat &p = r.real[r.corner[a]], &q = r.real[r.corner[b]];
  if (p.v != q.v) return p.v > q.v;
  if (p.u != q.u) return p.u < q.u;
  return a < b;
}

bool angle_before_real(const Rings& r, std::size_t s, std::size_t a, std::size_t b) {
  const Flat& p = r.real[r.corner[s]];
  const auto upper = [&](std::size_t t) {
    const Flat& d = r.real[r.corner[t]];
    return d.v > p.v || (d.v == p.v && d.u > p.u);
  };
  const bool ua = upper(a), ub = upper(b);
  if (ua != ub) return ua;
  return orient(r, s, a, b) > 0;
}

/// Adds a ring of `points` (corners numbered from `first`) to `r`, with its corners at the place
/// of the one before, on the line of their neighbours and at the tips of spikes left out (noted in
/// `dropped` along the edge they lie on): they span no area on the plane, and the sweep needs
/// rings whose edges turn at every corner. `counter_clockwise` turns the ring that way, else the
/// other. A ring left with fewer than three corners (all its corners on one line) is not added.
/// Returns the slot of one of its corners.
namespace {

/// The corners of a ring kept (indices into its points, in `kept`): those at the place of the
/// one before, on the line of their neighbours and at the tips of spikes left out, by `at_one`
/// (two at one place) and `straight` (three on one line).
template <class AtOne, class Straight>
void keep_turning(std::size_t size, std::vector<std::size_t>& kept, AtOne at_one, Straight straight) {
  kept.clear(); // cleaned as a stack
  kept.reserve(size);
  for (std::size_t k = 0; k < size; ++k) {
    if (!kept.empty() && at_one(kept.back(), k)) continue;
    while (kept.size() >= 2 && straight(kept[kept.size() - 2], kept.back(), k)) kept.pop_back();
    if (!kept.empty() && at_one(kept.back(), k)) continue;
    kept.push_back(k);
  }
  // Where the ring closes: the same at its ends, both ways round, until nothing changes.
  for (bool changed = true; changed && kept.size() >= 3;) {
    changed = false;
    const std::size_t n = kept.size();
    if (at_one(kept[n - 1], kept[0])) {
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
}

} // namespace

std::optional<std::size_t> add_ring(Rings& r, std::span<const Grid> points, std::size_t first, bool counter_clockwise,
                                    std::vector<Dropped>& dropped, std::vector<std::size_t>& kept) {
  if (!r.real) [[likely]] {
    keep_turning(
        points.size(), kept, [&](std::size_t a, std::size_t b) { return points[a] == points[b]; },
        [&](std::size_t a, std::size_t b, std::size_t c) {
          const Grid &p = points[a], &q = points[b], &s = points[c];
          return q == p || q == s || orient_sign(p, q, s) == 0;
        });
  } else {
    // On the corners as given: the grid's turn where the rounding cannot change it.
    const auto at_one = [&](std::size_t a, std::size_t b) {
      const Flat &p = r.real[first + a], &q = r.real[first + b];
      return p.u == q.u && p.v == q.v;
    };
    keep_turning(points.size(), kept, at_one, [&](std::size_t a, std::size_t b, std::size_t c) {
      if (at_one(a, b) || at_one(b, c)) return true;
      const Wide o = orient(points[a], points[b], points[c]);
      if (!thin(points[b] - points[a], points[c] - points[a], o < 0 ? -o : o)) return o == 0;
      return orient_exact(r.real[first + a], r.real[first + b], r.real[first + c]) == 0;
    });
  }
  if (kept.size() < 3) return std::nullopt;
  const std::size_t base = r.size();
  const std::size_t n = kept.size();
  // The slots' records made room for once and filled in place.
  r.at.resize(base + n);
  r.corner.resize(base + n);
  r.next.resize(base + n);
  r.prev.resize(base + n);
  for (std::size_t k = 0; k < n; ++k) {
    r.at[base + k] = points[kept[k]];
    r.corner[base + k] = first + kept[k];
    r.next[base + k] = base + (k + 1 < n ? k + 1 : 0);
    r.prev[base + k] = base + (k == 0 ? n - 1 : k - 1);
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

/// The slots in sweep order; notes each slot's rank in it (slots taken out included), which the
/// sweeps then compare instead of places. `keys` is its scratch.
std::vector<std::size_t> sweep_order(Rings& r, std::vector<SortKey>& keys) {
  r.rank.clear();
  std::vector<std::size_t> order(r.size());
  if (!r.moved() && !r.real && r.size() < UINT32_MAX) {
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

int place_on_grid(std::span<const Flat> flat, const FlatBox& box, std::vector<Grid>& grid) {
  const int bits = flat.size() <= (std::size_t{1} << 19) ? 53 : 40;
  int exponent = 0;
  std::frexp(box.extent(), &exponent);
  const double scale = std::ldexp(1.0, bits - exponent);
  // To the nearest step; from 2^52 on every value is a whole step already (a half added there
  // would round to even).
  const auto step = [](double x) { return static_cast<std::int64_t>(x < 0x1p52 ? x + 0.5 : x); };
  grid.resize(flat.size());
  for (std::size_t k = 0; k < flat.size(); ++k)
    grid[k] = {step((flat[k].u - box.lo_u) * scale), step((flat[k].v - box.lo_v) * scale)};
  return bits;
}

} // namespace kyr_geometryhelper::face_cutter
