#include "face_cutter/after_cut.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "face_cutter/exact.hpp"
#include "face_cutter/plane.hpp"

namespace kyr_geometryhelper::face_cutter {

using kyr_geometry::Point;

namespace {

/// The turn of the triangle of `corners` on the corners as given.
[[gnu::noinline]] int turn_as_given(std::span<const Flat> flat, const PolygonTriangle& corners) {
  return orient_exact(flat[corners[0]], flat[corners[1]], flat[corners[2]]);
}

/// Whether the triangle of `corners` turns the other way on the corners as given. (One without
/// area there covers nothing twice: corners on one line, as given, that the rounding moved off it.)
bool turns_over(std::span<const Flat> flat, const PolygonTriangle& corners) { return turn_as_given(flat, corners) < 0; }

} // namespace

std::optional<Uncovered> keep_triangles(const Rings& rings, std::span<const PolygonTriangle> slots,
                                        std::span<const Flat> flat, std::vector<PolygonTriangle>& triangles) {
  // Where corners were moved apart, the triangles between corners at one place have no area.
  Wide face_area = 0, sum = 0;
  const bool real = rings.real != nullptr;
  triangles.reserve(slots.size());
  if (rings.gone.empty()) { // the rings as added
    face_area = rings.twice_area;
  } else {
    for (std::size_t s = 0; s < rings.size(); ++s)
      if (rings.alive(s)) face_area += cross(rings.at[s], rings.at[rings.next[s]]);
  }
  for (const auto& t : slots) {
    const Grid u = rings.at[t[1]] - rings.at[t[0]], v = rings.at[t[2]] - rings.at[t[0]];
    const Wide a = cross(u, v);
    // Cut on the corners as given, a triangle of a sliver may turn over on the grid: its area is
    // counted as the grid has it (the triangles' areas add up to the rings' however they turn).
    if (a < 0 && !real) return Uncovered{t[0]};
    const PolygonTriangle corners{rings.corner[t[0]], rings.corner[t[1]], rings.corner[t[2]]};
    // A sliver thinner than the rounding: on the corners as given it must not turn the other way;
    // without area there (corners on one line that the rounding moved off it) it is left out.
    const int turn = thin(u, v, real && a < 0 ? -a : a) ? turn_as_given(flat, corners) : a < 0 ? -1 : 1;
    if (turn < 0) [[unlikely]]
      return Uncovered{t[0], true};
    if (a == 0 && !real) continue;
    sum += a;
    if (turn == 0) [[unlikely]]
      continue;
    triangles.push_back(corners);
  }
  if (sum != face_area) return Uncovered{slots.empty() ? 0 : slots.front()[0]};
  return std::nullopt;
}

std::optional<std::size_t> restore_dropped(const Rings& rings, std::span<const Grid> grid, std::span<const Flat> flat,
                                           std::span<const Point> all, double extent, std::vector<Dropped>& dropped,
                                           std::vector<PolygonTriangle>& triangles) {
  if (dropped.empty()) return std::nullopt;
  const double tolerance = 1e-9 * extent * extent;
  const auto spans = [&](std::size_t a, std::size_t b, std::size_t c) {
    return std::sqrt(norm2(cross(minus(all[b], all[a]), minus(all[c], all[a])))) > tolerance;
  };
  std::stable_sort(dropped.begin(), dropped.end(), [](const Dropped& a, const Dropped& b) { return a.slot < b.slot; });
  const auto key = [](std::size_t a, std::size_t b) { return (std::uint64_t(a) << 32) ^ std::uint64_t(b); };
  std::unordered_map<std::uint64_t, std::size_t> holding; // an edge of a triangle, as corners -> the triangle
  holding.reserve(3 * triangles.size());
  const auto hold = [&](std::size_t t) {
    const auto& c = triangles[t];
    for (int k = 0; k < 3; ++k) holding[key(c[k], c[(k + 1) % 3])] = t;
  };
  for (std::size_t t = 0; t < triangles.size(); ++t) hold(t);
  std::vector<std::size_t> line;
  std::vector<PolygonTriangle> fins;
  for (std::size_t k = 0; k < dropped.size();) {
    const std::size_t s = dropped[k].slot;
    std::size_t j = k;
    while (j < dropped.size() && dropped[j].slot == s) ++j;
    if (s >= rings.size() || !rings.alive(s)) {
      k = j;
      continue;
    }
    const std::size_t from = rings.corner[s], to = rings.corner[rings.next[s]];
    const Grid dir = grid[to] - grid[from];
    const Wide length = dot(dir, dir);
    // The corners along the edge in order; the others between two of them are fins.
    line.assign(1, from);
    Wide reached = 0;
    std::size_t fin_from = k;
    const auto close_fins = [&](std::size_t upto, std::size_t end) {
      std::size_t a = line.back();
      for (std::size_t f = fin_from; f < upto; ++f) {
        const std::size_t b = dropped[f].corner, c = f + 1 < upto ? dropped[f + 1].corner : end;
        // On the line where the cut is made, standing out of it in space.
        if (orient(grid[a], grid[b], grid[c]) == 0 && spans(a, b, c)) fins.push_back({a, b, c});
      }
    };
    for (std::size_t f = k; f < j; ++f) {
      const std::size_t c = dropped[f].corner;
      const Grid rel = grid[c] - grid[from];
      const Wide at = dot(rel, dir);
      if (cross(dir, rel) != 0 || at < reached || at > length) continue;
      // A corner at the place of the last one or of the edge's end is one of the fins.
      if (grid[c] == grid[line.back()] || grid[c] == grid[to]) continue;
      close_fins(f, c);
      line.push_back(c);
      reached = at;
      fin_from = f + 1;
    }
    close_fins(j, to);
    line.push_back(to);
    k = j;
    if (line.size() == 2) continue;
    const auto it = holding.find(key(from, to));
    if (it == holding.end()) continue;
    const std::size_t t = it->second;
    const auto c = triangles[t];
    int at = 0;
    while (at < 3 && !(c[at] == from && c[(at + 1) % 3] == to)) ++at;
    if (at == 3) continue; // the edge is in no triangle (its triangles had no area)
    const std::size_t third = c[(at + 2) % 3];
    // The corners along the edge are at distinct places on it, the third corner off its line:
    // each triangle of the fan turns as the one it replaces.
    for (std::size_t f = 0; f + 1 < line.size(); ++f) {
      const PolygonTriangle tri{line[f], line[f + 1], third};
      const Grid u = grid[line[f + 1]] - grid[line[f]], v = grid[third] - grid[line[f]];
      if (const Wide turn = cross(u, v); thin(u, v, turn) && turns_over(flat, tri)) return s;
      const std::size_t index = f == 0 ? t : triangles.size();
      if (f == 0) triangles[t] = tri;
      else triangles.push_back(tri);
      hold(index);
    }
  }
  triangles.insert(triangles.end(), fins.begin(), fins.end());
  return std::nullopt;
}

std::optional<std::size_t> corner_left_out(std::span<const Point> all, std::size_t n,
                                           std::span<const std::vector<Point>> holes, const std::array<double, 3>& normal,
                                           double extent, std::span<const PolygonTriangle> triangles,
                                           std::vector<char>& used) {
  const double tolerance = 1e-9 * extent * extent;
  // Every corner that spans area out of the face's plane must be in a triangle, or another corner
  // at its place. (On the plane the cut is exact: a corner left out there spans no area of the
  // face, as the tip of a spike or a corner on a part of the ring that has none.)
  used.assign(all.size(), 0);
  std::size_t unused = all.size();
  for (const auto& t : triangles)
    for (std::size_t c : t) {
      unused -= !used[c];
      used[c] = 1;
    }
  if (unused == 0) return std::nullopt;
  const double normal_length = std::sqrt(norm2(normal));
  const std::array<double, 3> unit{normal[0] / normal_length, normal[1] / normal_length, normal[2] / normal_length};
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
      if (std::sqrt(norm2(off)) > tolerance) return std::optional<std::size_t>(c);
    }
    return std::optional<std::size_t>();
  };
  std::optional<std::size_t> lost = check_ring(n);
  ring_start = n;
  for (const auto& h : holes) {
    if (!lost && h.size() >= 3) lost = check_ring(h.size());
    ring_start += h.size();
  }
  return lost;
}

std::optional<std::size_t> dropped_off_their_line(const Rings& rings, std::span<const Grid> grid,
                                                  std::span<const Flat> flat, std::size_t n,
                                                  std::span<const std::vector<kyr_geometry::Point>> holes,
                                                  std::span<const Dropped> dropped) {
  if (dropped.empty()) return std::nullopt;
  std::vector<std::size_t> ends{n}; // where each ring's corners end
  for (const auto& h : holes) ends.push_back(ends.back() + h.size());
  const auto moved_onto = [&](std::size_t a, std::size_t b, std::size_t c) {
    return orient(grid[a], grid[b], grid[c]) == 0 && orient_exact(flat[a], flat[b], flat[c]) != 0;
  };
  const auto off_neighbours = [&](std::size_t c) {
    const auto ring = std::upper_bound(ends.begin(), ends.end(), c);
    const std::size_t first = ring == ends.begin() ? 0 : ring[-1], size = *ring - first, k = c - first;
    return moved_onto(first + (k + size - 1) % size, c, first + (k + 1) % size);
  };
  for (const Dropped& d : dropped) {
    const bool edge = d.slot < rings.size() && rings.alive(d.slot);
    if (off_neighbours(d.corner) ||
        (edge && moved_onto(rings.corner[d.slot], d.corner, rings.corner[rings.next[d.slot]])))
      return edge ? d.slot : 0;
  }
  return std::nullopt;
}

} // namespace kyr_geometryhelper::face_cutter
