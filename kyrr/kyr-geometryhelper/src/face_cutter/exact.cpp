#include "face_cutter/exact.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace kyr_geometryhelper::face_cutter {

namespace {

struct Pair {
  double hi, lo; // hi + lo exactly, lo below hi's last bit
};

/// Knuth's sum: a + b as a rounded sum and its error.
Pair two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

/// Veltkamp's split of a into two halves of 26 bits.
Pair split(double a) {
  const double c = 134217729.0 * a; // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

/// Dekker's product: a * b as a rounded product and its error.
Pair two_product(double a, double b) {
  const double p = a * b;
  const Pair x = split(a), y = split(b);
  const double err = p - x.hi * y.hi - x.lo * y.hi - x.hi * y.lo;
  return {p, x.lo * y.lo - err};
}

/// The sign of a sum of doubles, summed exactly into an expansion (each term added through the
/// parts so far, the parts kept without overlap, the largest last).
template <std::size_t N> int sign_of_sum(const std::array<double, N>& terms) {
  std::array<double, N + 1> parts{};
  std::size_t m = 0;
  for (double t : terms) {
    double q = t;
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const Pair s = two_sum(q, parts[i]);
      q = s.hi;
      if (s.lo != 0) parts[k++] = s.lo;
    }
    if (q != 0) parts[k++] = q;
    m = k;
  }
  return m == 0 ? 0 : (parts[m - 1] > 0) - (parts[m - 1] < 0);
}

} // namespace

/// The turn by the six products of the corners' coordinates, scaled by one power of two so that
/// no product overflows.
int orient_by_expansion(Flat a, Flat b, Flat c) {
  const double big = std::max({std::abs(a.u), std::abs(a.v), std::abs(b.u), std::abs(b.v), std::abs(c.u), std::abs(c.v)});
  int exponent = 0;
  std::frexp(big, &exponent);
  for (Flat* p : {&a, &b, &c}) *p = {std::ldexp(p->u, -exponent), std::ldexp(p->v, -exponent)};
  std::array<double, 12> terms{};
  const std::array<Pair, 6> products = {two_product(b.u, c.v),  two_product(-b.u, a.v), two_product(-a.u, c.v),
                                        two_product(-b.v, c.u), two_product(b.v, a.u),  two_product(a.v, c.u)};
  for (std::size_t k = 0; k < 6; ++k) {
    terms[2 * k] = products[k].lo;
    terms[2 * k + 1] = products[k].hi;
  }
  return sign_of_sum(terms);
}

namespace {

bool same(const Flat& p, const Flat& q) { return p.u == q.u && p.v == q.v; }

/// Whether q, on the line through p and r, lies within the segment pr.
bool within(const Flat& p, const Flat& r, const Flat& q) {
  return std::min(p.u, r.u) <= q.u && q.u <= std::max(p.u, r.u) && std::min(p.v, r.v) <= q.v && q.v <= std::max(p.v, r.v);
}

} // namespace

bool segments_meet(const Flat& p, const Flat& q, const Flat& r, const Flat& s) {
  if (std::max(p.u, q.u) < std::min(r.u, s.u) || std::max(r.u, s.u) < std::min(p.u, q.u) ||
      std::max(p.v, q.v) < std::min(r.v, s.v) || std::max(r.v, s.v) < std::min(p.v, q.v))
    return false;
  const int d1 = orient_exact(p, q, r), d2 = orient_exact(p, q, s);
  if (d1 == d2 && d1 != 0) return false;
  const int d3 = orient_exact(r, s, p), d4 = orient_exact(r, s, q);
  if (d3 == d4 && d3 != 0) return false;
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (d1 == 0 && within(p, q, r)) || (d2 == 0 && within(p, q, s)) || (d3 == 0 && within(r, s, p)) ||
         (d4 == 0 && within(r, s, q));
}


namespace {

/// Whether the way from a corner of a triangle (at `at`, the corners before and after it round
/// the triangle `before` and `after`) towards q runs into the triangle.
bool enters(const Flat& before, const Flat& at, const Flat& after, const Flat& q) {
  return orient_exact(before, at, q) > 0 && orient_exact(at, after, q) > 0;
}

/// Whether the ear of `left` at k (its corner and the two beside it) turns left and holds no
/// other corner, in it or on it; a corner at the place of one of its own (where a bridge passes a
/// place twice, or rings touch) is not in it, but none of its edges may run into it there.
bool is_ear(std::span<const Flat> flat, const std::vector<std::size_t>& left, std::size_t k) {
  const std::size_t n = left.size();
  const Flat &a = flat[left[(k + n - 1) % n]], &b = flat[left[k]], &c = flat[left[(k + 1) % n]];
  if (orient_exact(a, b, c) <= 0) return false;
  for (std::size_t j = 0; j < n; ++j) {
    if (j == k || j == (k + 1) % n || j == (k + n - 1) % n) continue;
    const Flat& p = flat[left[j]];
    const Flat &p0 = flat[left[(j + n - 1) % n]], &p1 = flat[left[(j + 1) % n]];
    if (same(p, a) || same(p, b) || same(p, c)) {
      const Flat &before = same(p, a) ? c : same(p, b) ? a : b, &after = same(p, a) ? b : same(p, b) ? c : a;
      if (enters(before, p, after, p0) || enters(before, p, after, p1)) return false;
      continue;
    }
    if (orient_exact(a, b, p) >= 0 && orient_exact(b, c, p) >= 0 && orient_exact(c, a, p) >= 0) return false;
  }
  return true;
}

/// Where the corners either side of k are at one place (a part of the ring cut down to a spike
/// between two visits of a place where rings touch): takes out k and the visit after it, which
/// span no area, and leaves k at the corner before. False where they are not.
bool drop_spike(std::span<const Flat> flat, std::vector<std::size_t>& left, std::size_t& k) {
  const std::size_t n = left.size(), after = (k + 1) % n;
  if (!same(flat[left[(k + n - 1) % n]], flat[left[after]])) return false;
  left.erase(left.begin() + std::ptrdiff_t(std::max(k, after)));
  left.erase(left.begin() + std::ptrdiff_t(std::min(k, after)));
  k = left.empty() ? 0 : (std::min(k, after) + left.size() - 1) % left.size();
  return true;
}

} // namespace

bool clip_corners(std::span<const Flat> flat, std::vector<std::size_t> left, std::vector<PolygonTriangle>& out) {
  out.clear();
  if (left.size() < 3) return false;
  // Counter-clockwise: the lowest corner (leftmost of those) turns left in a simple ring.
  const auto low = std::min_element(left.begin(), left.end(), [&](std::size_t a, std::size_t b) {
    return flat[a].v != flat[b].v ? flat[a].v < flat[b].v : flat[a].u < flat[b].u;
  });
  const std::size_t at = std::size_t(low - left.begin()), m = left.size();
  const bool turned = orient_exact(flat[left[(at + m - 1) % m]], flat[left[at]], flat[left[(at + 1) % m]]) < 0;
  if (turned) std::reverse(left.begin(), left.end());
  const auto emit = [&](std::size_t a, std::size_t b, std::size_t c) {
    out.push_back(turned ? PolygonTriangle{c, b, a} : PolygonTriangle{a, b, c});
  };
  std::size_t k = 0;
  while (left.size() > 3) {
    std::size_t tried = 0;
    bool dropped = false;
    for (; tried < left.size(); ++tried) {
      if ((dropped = drop_spike(flat, left, k)) || is_ear(flat, left, k)) break;
      k = (k + 1) % left.size();
    }
    if (dropped) {
      if (left.size() < 3) return true; // what is left has no area
      continue;
    }
    if (tried == left.size()) {
      out.clear();
      return false;
    }
    const std::size_t n = left.size();
    emit(left[(k + n - 1) % n], left[k], left[(k + 1) % n]);
    left.erase(left.begin() + std::ptrdiff_t(k));
    k = (k + left.size() - 1) % left.size(); // the corner before may now be an ear
  }
  if (orient_exact(flat[left[0]], flat[left[1]], flat[left[2]]) <= 0) {
    out.clear();
    return false;
  }
  emit(left[0], left[1], left[2]);
  return true;
}

namespace {

/// The sign of the ring's area (of its first n corners) exactly: the products of the shoelace
/// sum, each as a rounded product and its error, summed into an expansion. The corners are scaled
/// by one power of two so that no product overflows.
int area_sign_exactly(std::span<const Flat> flat, std::size_t n) {
  double big = 0;
  for (std::size_t k = 0; k < n; ++k) big = std::max({big, std::abs(flat[k].u), std::abs(flat[k].v)});
  int exponent = 0;
  std::frexp(big, &exponent);
  std::vector<double> parts; // without overlap, the largest last
  const auto add = [&parts](double q) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Pair s = two_sum(q, parts[i]);
      q = s.hi;
      if (s.lo != 0) parts[k++] = s.lo;
    }
    parts.resize(k);
    if (q != 0) parts.push_back(q);
  };
  for (std::size_t k = 0; k < n; ++k) {
    const Flat &a = flat[k], &b = flat[k + 1 < n ? k + 1 : 0];
    const double au = std::ldexp(a.u, -exponent), av = std::ldexp(a.v, -exponent);
    const double bu = std::ldexp(b.u, -exponent), bv = std::ldexp(b.v, -exponent);
    for (const Pair p : {two_product(au, bv), two_product(-bu, av)}) {
      add(p.lo);
      add(p.hi);
    }
  }
  return parts.empty() ? 0 : (parts.back() > 0) - (parts.back() < 0);
}

} // namespace

bool turns_clockwise_exactly(std::span<const Flat> flat, std::size_t n) {
  const auto below = [&](std::size_t a, std::size_t b) {
    return flat[a].v != flat[b].v ? flat[a].v < flat[b].v : flat[a].u < flat[b].u;
  };
  std::size_t low = 0;
  for (std::size_t k = 1; k < n; ++k)
    if (below(k, low)) low = k;
  const auto at_low = [&](std::size_t k) { return flat[k].u == flat[low].u && flat[k].v == flat[low].v; };
  std::size_t prev = (low + n - 1) % n, next = (low + 1) % n;
  for (std::size_t k = 0; k < n && at_low(prev); ++k) prev = (prev + n - 1) % n;
  for (std::size_t k = 0; k < n && at_low(next); ++k) next = (next + 1) % n;
  // At the tip of a spike (its neighbours at one place) the turn tells nothing: the ring's area does.
  if (const int turn = orient_exact(flat[prev], flat[low], flat[next]); turn != 0) return turn < 0;
  return area_sign_exactly(flat, n) < 0;
}

bool fan_turns_over(std::span<const Flat> ring) {
  for (std::size_t k = 2; k < ring.size(); ++k)
    if (orient_exact(ring[0], ring[k - 1], ring[k]) < 0) return true;
  return false;
}

} // namespace kyr_geometryhelper::face_cutter
