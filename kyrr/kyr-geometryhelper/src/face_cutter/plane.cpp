#include "face_cutter/plane.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kyr_geometryhelper::face_cutter {

using kyr_geometry::Point;


/// The Newell normal of the ring: its direction is the best-fit plane's, its length twice the
/// area of the polygon projected on that plane.
std::array<double, 3> newell_normal(std::span<const Point> c) {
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

static double turn(const Flat& a, const Flat& b, const Flat& c) {
  return (b.u - a.u) * (c.v - b.v) - (b.v - a.v) * (c.u - b.u);
}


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

bool convex_flat(std::span<const Flat> ring, double tolerance, bool* turns_left, double* winding_out) {
  if (turns_left) *turns_left = false;
  if (winding_out) *winding_out = 0;
  // A corner turning right is found at once: a turn of three corners one after another is not
  // zero only where they are at three places, and then they follow each other there.
  for (std::size_t k = 0; k < ring.size(); ++k) {
    const Flat& a = ring[k == 0 ? ring.size() - 1 : k - 1];
    const Flat& c = ring[k + 1 < ring.size() ? k + 1 : 0];
    if (turn(a, ring[k], c) < -tolerance) return false;
  }
  // A corner at the place of the one before turns neither way and hides the turn of its place:
  // the places are taken in order without such corners (nor those at the end at the place of
  // the first), not copied, as a ring of many corners would be.
  const auto same = [](const Flat& a, const Flat& b) { return a.u == b.u && a.v == b.v; };
  std::size_t end = ring.size();
  while (end > 1 && same(ring[end - 1], ring[0])) --end;
  std::size_t n = 0;
  for (std::size_t k = 0; k < end; ++k)
    if (k == 0 || !same(ring[k], ring[k - 1])) ++n;
  if (n < 3) return true;
  double winding = 0;
  bool left = true; // every corner turns left by more than the rounding of its turn
  // The turn at b, between a before it and c after it; the first two places come last again.
  const auto at = [&](const Flat& a, const Flat& b, const Flat& c) {
    const double t = turn(a, b, c);
    if (t < -tolerance) return false;
    // A turn above the tolerance is above its rounding error too (each product is below the
    // extent squared): only a turn near straight is weighed against that error.
    if (t <= tolerance) [[unlikely]]
      left = left && t > 3.3306690738754716e-16 * (std::abs((b.u - a.u) * (c.v - b.v)) + std::abs((b.v - a.v) * (c.u - b.u)));
    const double dot = (b.u - a.u) * (c.u - b.u) + (b.v - a.v) * (c.v - b.v);
    // Straight back (a spike): the ring runs over itself there, and its fan may cover outside it.
    if (t <= tolerance && dot < 0) return false;
    winding += std::atan2(t, dot);
    return true;
  };
  const Flat* first = &ring[0];
  const Flat* second = nullptr;
  const Flat* a = nullptr; // the two places before the current one
  const Flat* b = nullptr;
  for (std::size_t k = 0; k < end; ++k) {
    if (k != 0 && same(ring[k], ring[k - 1])) continue;
    const Flat* c = &ring[k];
    if (k != 0 && !second) second = c;
    if (a && !at(*a, *b, *c)) return false;
    a = b;
    b = c;
  }
  if (!at(*a, *b, *first) || !at(*b, *first, *second)) return false;
  // Once around: 2π; a star whose corners all turn left winds twice or more.
  if (!(winding < 3 * std::numbers::pi)) {
    if (winding_out) *winding_out = winding;
    return false;
  }
  if (turns_left) *turns_left = left;
  return true;
}

std::optional<std::size_t> walked_again(std::span<const Flat> ring, double winding) {
  const auto same = [](const Flat& a, const Flat& b) { return a.u == b.u && a.v == b.v; };
  const std::size_t n = ring.size();
  std::size_t lap = 1;
  while (lap < n && !(same(ring[lap], ring[0]) && !same(ring[lap - 1], ring[0]))) ++lap;
  if (lap == n || n % lap != 0) return std::nullopt;
  // Each walk once round (2π): a walk that winds more (a star) crosses itself as well.
  if (!(winding / double(n / lap) < 3 * std::numbers::pi)) return std::nullopt;
  for (std::size_t k = lap; k < n; ++k)
    if (!same(ring[k], ring[k - lap])) return std::nullopt;
  return lap;
}

std::vector<PolygonTriangle> fan(std::size_t n) {
  std::vector<PolygonTriangle> out;
  out.reserve(n - 2);
  for (std::size_t k = 2; k < n; ++k) out.push_back({0, k - 1, k});
  return out;
}

} // namespace kyr_geometryhelper::face_cutter
