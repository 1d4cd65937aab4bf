/*
 * Decides whether a feature's box passes an area limiter by comparing axis-aligned extents. Both
 * the feature's box and a box area are first reduced to their lowest and highest x, y and z, while
 * a polygon area is reduced to the extent of its points. The extents are then compared axis by
 * axis, except that a containment test against a polygon checks the plan corners with an even-odd
 * test on the rings. Missing boxes, limiters with neither shape and polygons without points all
 * end in false.
 */
#include "services/area_test.hpp"

#include <algorithm>
#include <array>

namespace kyr_storage_server::services {

namespace {

struct Extent {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
};

// Starts from the origin corner o and adds every combination of the edge vectors u, v and w, so a
// rotated box or one with negative edges still gets lo <= hi.
Extent extent_of(const ::BoundingBox& b) {
  const double o[3] = {b.o().x(), b.o().y(), b.o().z()};
  const double e[3][3] = {{b.u().x(), b.u().y(), b.u().z()}, {b.v().x(), b.v().y(), b.v().z()},
                          {b.w().x(), b.w().y(), b.w().z()}};
  Extent x;
  for (int d = 0; d < 3; ++d) x.lo[d] = x.hi[d] = o[d];
  // Each bit of corner switches one edge on: corner 5 (binary 101) is o + u + w. Corner 0 is the
  // origin itself, which the loop above has already entered.
  for (int corner = 1; corner < 8; ++corner)
    for (int d = 0; d < 3; ++d) {
      double p = o[d];
      for (int k = 0; k < 3; ++k)
        if (corner & (1 << k)) p += e[k][d];
      x.lo[d] = std::min(x.lo[d], p);
      x.hi[d] = std::max(x.hi[d], p);
    }
  return x;
}

// Even-odd over all rings; a point on an edge may fall either way.
bool inside_rings(const ::ExtensiblePolygon& polygon, double x, double y) {
  bool in = false;
  for (const auto& ring : polygon.polygons()) {
    const auto& p = ring.points();
    // j trails i and starts at the last point, so the closing edge is tested without the ring
    // repeating its first point; an empty ring runs no iteration. An edge counts only if its ends
    // lie on different sides of y, which also keeps horizontal edges away from the division.
    for (int i = 0, j = p.size() - 1; i < p.size(); j = i++) {
      if ((p[i].y() > y) != (p[j].y() > y) &&
          x < (p[j].x() - p[i].x()) * (y - p[i].y()) / (p[j].y() - p[i].y()) + p[i].x())
        in = !in;
    }
  }
  return in;
}

} // namespace

bool passes_area(const ::FeatureDescription& f, const ::AreaLimiter& area) {
  if (!f.has_box()) return false;
  const Extent x = extent_of(f.box());
  const bool contained = area.load_threshold() == 1;
  Extent a;
  int dims = 3;
  if (area.has_box()) {
    a = extent_of(area.box());
    const double border = area.safe_area_width();
    for (int d = 0; d < 2; ++d) {
      a.lo[d] -= border;
      a.hi[d] += border;
    }
  } else if (area.has_polygon()) {
    bool first = true;
    for (const auto& ring : area.polygon().polygons())
      for (const auto& p : ring.points()) {
        // The first point replaces the zeros that Extent starts with; otherwise the origin would
        // always be part of the extent.
        const double q[2] = {p.x(), p.y()};
        for (int d = 0; d < 2; ++d) {
          a.lo[d] = first ? q[d] : std::min(a.lo[d], q[d]);
          a.hi[d] = first ? q[d] : std::max(a.hi[d], q[d]);
        }
        first = false;
      }
    if (first) return false;
    if (area.polygon().has_limitation()) {
      a.lo[2] = area.polygon().limitation().z_min();
      a.hi[2] = area.polygon().limitation().z_max();
    } else {
      // Without a limitation a's z range is still 0 to 0, so z has to be left out of the
      // comparison.
      dims = 2;
    }
    if (contained) {
      const std::array<std::array<double, 2>, 4> corners{
          {{x.lo[0], x.lo[1]}, {x.hi[0], x.lo[1]}, {x.hi[0], x.hi[1]}, {x.lo[0], x.hi[1]}}};
      for (const auto& c : corners)
        if (!inside_rings(area.polygon(), c[0], c[1])) return false;
      return dims == 2 || (a.lo[2] <= x.lo[2] && x.hi[2] <= a.hi[2]);
    }
  } else {
    return false;
  }
  for (int d = 0; d < dims; ++d) {
    // All comparisons are strict, so touching counts as passing: feature 0..5 against area 5..9
    // overlaps, and equal extents are contained.
    if (contained ? (x.lo[d] < a.lo[d] || a.hi[d] < x.hi[d]) : (x.hi[d] < a.lo[d] || a.hi[d] < x.lo[d]))
      return false;
  }
  return true;
}

} // namespace kyr_storage_server::services
