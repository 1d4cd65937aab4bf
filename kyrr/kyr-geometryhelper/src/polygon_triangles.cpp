#include "kyr_geometryhelper/polygon_triangles.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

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

/// The ring projected on the plane of the normal's largest component, turned so that the polygon
/// runs counter-clockwise there; empty for a ring without area (or with non-finite corners).
std::vector<Flat> flatten(std::span<const Point> c) {
  const auto n = newell_normal(c);
  const std::size_t axis = std::abs(n[0]) >= std::abs(n[1]) && std::abs(n[0]) >= std::abs(n[2]) ? 0
                           : std::abs(n[1]) >= std::abs(n[2])                                  ? 1
                                                                                                : 2;
  if (!(std::abs(n[axis]) > 0) || !std::isfinite(n[axis])) return {};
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

double turn(const Flat& a, const Flat& b, const Flat& c) {
  return (b.u - a.u) * (c.v - b.v) - (b.v - a.v) * (c.u - b.u);
}

/// The tolerance of a turn: a product of two edge lengths below this is taken as straight on.
double straight_tolerance(std::span<const Flat> f) {
  double lo_u = f[0].u, hi_u = f[0].u, lo_v = f[0].v, hi_v = f[0].v;
  for (const Flat& p : f) {
    lo_u = std::min(lo_u, p.u);
    hi_u = std::max(hi_u, p.u);
    lo_v = std::min(lo_v, p.v);
    hi_v = std::max(hi_v, p.v);
  }
  const double extent = std::max(hi_u - lo_u, hi_v - lo_v);
  return 1e-12 * extent * extent;
}

bool convex_flat(std::span<const Flat> f, double tolerance) {
  const std::size_t n = f.size();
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

/// Whether p lies in the triangle abc (counter-clockwise), its edges included.
bool in_triangle(const Flat& p, const Flat& a, const Flat& b, const Flat& c, double tolerance) {
  return turn(a, b, p) >= -tolerance && turn(b, c, p) >= -tolerance && turn(c, a, p) >= -tolerance;
}

bool same(const Flat& a, const Flat& b) { return a.u == b.u && a.v == b.v; }

/// Ear clipping over the ring as a linked list of corners.
std::vector<PolygonTriangle> clip_ears(std::span<const Flat> f, double tolerance) {
  const std::size_t n = f.size();
  std::vector<std::size_t> prev(n), next(n);
  for (std::size_t k = 0; k < n; ++k) {
    prev[k] = (k + n - 1) % n;
    next[k] = (k + 1) % n;
  }
  std::vector<PolygonTriangle> out;
  out.reserve(n - 2);
  const auto remove = [&](std::size_t k) {
    next[prev[k]] = next[k];
    prev[next[k]] = prev[k];
  };
  // Whether the corner k is an ear: it turns left and no other corner of the ring lies in its
  // triangle (a corner at the same place as one of the triangle's does not block it).
  const auto is_ear = [&](std::size_t k) {
    const std::size_t a = prev[k], c = next[k];
    if (turn(f[a], f[k], f[c]) <= tolerance) return false;
    for (std::size_t j = next[c]; j != a; j = next[j]) {
      if (same(f[j], f[a]) || same(f[j], f[k]) || same(f[j], f[c])) continue;
      if (in_triangle(f[j], f[a], f[k], f[c], tolerance)) return false;
    }
    return true;
  };
  std::size_t left = n, k = 0, tried = 0;
  while (left > 3) {
    const std::size_t a = prev[k], c = next[k];
    const double t = turn(f[a], f[k], f[c]);
    if (std::abs(t) <= tolerance) {
      // Straight on (or back along its edge): the corner adds no area.
      remove(k);
      --left;
      k = a;
      tried = 0;
      continue;
    }
    if (is_ear(k)) {
      out.push_back({a, k, c});
      remove(k);
      --left;
      k = a;
      tried = 0;
      continue;
    }
    k = c;
    if (++tried < left) continue;
    // No ear in a whole round (a ring that crosses itself): the sharpest left turn is cut.
    std::size_t best = k;
    double best_turn = -1;
    std::size_t j = k;
    do {
      const double tj = turn(f[prev[j]], f[j], f[next[j]]);
      if (tj > best_turn) {
        best_turn = tj;
        best = j;
      }
      j = next[j];
    } while (j != k);
    if (best_turn > tolerance) out.push_back({prev[best], best, next[best]});
    remove(best);
    --left;
    k = prev[best];
    tried = 0;
  }
  if (turn(f[prev[k]], f[k], f[next[k]]) > tolerance) out.push_back({prev[k], k, next[k]});
  return out;
}

std::vector<PolygonTriangle> fan(std::size_t n) {
  std::vector<PolygonTriangle> out;
  out.reserve(n - 2);
  for (std::size_t k = 2; k < n; ++k) out.push_back({0, k - 1, k});
  return out;
}

} // namespace

bool polygon_is_convex(std::span<const Point> corners) {
  if (corners.size() < 4) return true;
  const auto flat = flatten(corners);
  return flat.empty() || convex_flat(flat, straight_tolerance(flat));
}

std::vector<PolygonTriangle> polygon_triangles(std::span<const Point> corners) {
  const std::size_t n = corners.size();
  if (n < 3) return {};
  if (n == 3) return {{0, 1, 2}};
  const auto flat = flatten(corners);
  if (flat.empty()) return fan(n);
  const double tolerance = straight_tolerance(flat);
  if (convex_flat(flat, tolerance) || n > kMostClippedCorners) return fan(n);
  return clip_ears(flat, tolerance);
}

} // namespace kyr_geometryhelper
