/*
 * Provides the basic mesh operations that other geometry code builds on: index validation, joining
 * segments into lines, vertex lookup by position, triangle normals and splitting cells into
 * tetrahedra. Primitives refer to points by index, so code that follows those indices has to know
 * they are in range; segments_to_linestrings runs mesh_check_indices first, while triangle_normal
 * checks its own three. MeshVertexTable lets outlines share points between edges.
 */
#include "kyr_geometry/mesh.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {

TriangleMesh tin_from_quad(GeometryCommon common, const std::array<Point, 4>& points,
                           const std::array<Triangle, 2>& triangles) {
  return TriangleMesh{std::move(common), {points.begin(), points.end()}, {triangles.begin(), triangles.end()}};
}

std::vector<Triangle> tin_triangle_iter(const TriangleMesh& mesh) { return mesh.primitives; }

// Finds the lowest primitive with a bad index. The primitive count stands for "none found" and
// partial results combine by minimum, so the reported primitive does not depend on how the ranges
// are split. A mesh without primitives passes.
template <typename P>
kyr_helper::Status mesh_check_indices(const Mesh<P>& mesh) {
  const std::size_t n = mesh.points.size();
  const auto& prims = mesh.primitives;
  // The first primitive with an index past the points (the count for none).
  const std::size_t bad = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, prims.size(), std::size_t{1} << 14), prims.size(),
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t found) {
        for (std::size_t i = r.begin(); i < r.end() && i < found; ++i)
          for (std::uint64_t v : prims[i].vertices)
            if (v >= n) return i;
        return found;
      },
      [](std::size_t a, std::size_t b) { return std::min(a, b); });
  if (bad == prims.size()) return {};
  for (std::uint64_t v : prims[bad].vertices)
    if (v >= n) return kyr_helper::fail_message(fmt::format("Primitive {} refers to vertex {} of a mesh with {} points", bad, v, n));
  // Unreachable as long as the two searches use the same test: bad is below the count only when
  // one of its vertices is at least n.
  kyr_helper::panic("no index past the points");
}

// The template body lives in this source file, so a further primitive type needs its own
// instantiation here to link.
template kyr_helper::Status mesh_check_indices(const Mesh<Segment>&);
template kyr_helper::Status mesh_check_indices(const Mesh<Triangle>&);
template kyr_helper::Status mesh_check_indices(const Mesh<Tetrahedron>&);

kyr_helper::Result<std::vector<std::vector<Point>>> segments_to_linestrings(const LineMesh& mesh) {
  KYR_TRY_VOID(mesh_check_indices(mesh));
  std::vector<std::vector<Point>> lines;
  std::optional<std::uint64_t> last;
  for (const Segment& s : mesh.primitives) {
    const auto [a, b] = s.vertices;
    if (!last || a != *last) lines.push_back({mesh.points[a]});
    lines.back().push_back(mesh.points[b]);
    last = b;
  }
  return lines;
}

// Keys compare coordinate bits, not values, so 0.0 and -0.0 are different vertices. Bits would
// also make a NaN match itself, which is why find rejects NaN coordinates before the lookup.
MeshVertexTable::Key MeshVertexTable::make_key(std::uint8_t key, const Point& p) {
  return Key{key, {std::bit_cast<std::uint64_t>(p.x), std::bit_cast<std::uint64_t>(p.y),
                   std::bit_cast<std::uint64_t>(p.z)}};
}

std::size_t MeshVertexTable::Hash::operator()(const Key& k) const noexcept {
  // FNV-1a over the key byte and the 24 bytes of the coordinates.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  mix(k.key);
  for (std::uint64_t bits : k.bits)
    for (int i = 0; i < 8; ++i) mix(static_cast<std::uint8_t>(bits >> (8 * i)));
  return static_cast<std::size_t>(h);
}

std::optional<std::uint64_t> MeshVertexTable::find(std::uint8_t key, const Point& p) const {
  if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) return std::nullopt;
  auto it = map_.find(make_key(key, p));
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void MeshVertexTable::insert(std::uint8_t key, const Point& p, std::uint64_t index) {
  map_.insert_or_assign(make_key(key, p), index);
}

// Adds the closed outline p0-p1-p2-p3-p0 and skips edges whose ends are equal. With p2 equal to
// p3, three segments remain.
void line_mesh_add_quad_outline(std::uint8_t key, LineMesh& mesh, MeshVertexTable& table, const Point& p0,
                                const Point& p1, const Point& p2, const Point& p3) {
  const Point* edges[4][2] = {{&p0, &p1}, {&p1, &p2}, {&p2, &p3}, {&p3, &p0}};
  for (const auto& e : edges) {
    if (*e[0] == *e[1]) continue;
    const std::uint64_t a = mesh_vertex_get_or_insert(*e[0], key, mesh, table, nullptr, true);
    const std::uint64_t b = mesh_vertex_get_or_insert(*e[1], key, mesh, table, nullptr, true);
    mesh_push_primitive(mesh, Segment{{a, b}});
  }
}

// Cross product of (q - p) and (r - p), not normalised: its length is twice the triangle's area.
// Points (0,0,0), (1,0,0), (0,1,0) give (0,0,1). Corners that coincide or lie on one line give
// zero, which is reported as an error.
kyr_helper::Result<Vector3> triangle_normal(const Triangle& triangle, std::span<const Point> points) {
  for (std::uint64_t v : triangle.vertices) {
    if (v >= points.size()) {
      return kyr_helper::fail_message(
          fmt::format("Triangle vertex {} is out of range for {} points", v, points.size()));
    }
  }
  const Point& p = points[triangle.vertices[0]];
  const Point& q = points[triangle.vertices[1]];
  const Point& r = points[triangle.vertices[2]];
  const Vector3 n{(q.y - p.y) * (r.z - p.z) - (q.z - p.z) * (r.y - p.y),
                  (q.z - p.z) * (r.x - p.x) - (r.z - p.z) * (q.x - p.x),
                  (r.y - p.y) * (q.x - p.x) - (r.x - p.x) * (q.y - p.y)};
  if (vector3_is_zero(n)) return geometry_fail(geometry_error::DegeneratedTriangle{triangle, {p, q, r}});
  return n;
}

// Corners are numbered so that those sharing an edge differ in one bit. The six-way split runs
// every piece along the diagonal c[0]-c[7] and cuts opposite faces along parallel diagonals, so
// equally numbered neighbours in a grid meet without mismatched faces. The five-way split keeps a
// central piece 0, 3, 5, 6 and cuts off corners 1, 2, 4 and 7; its opposite faces are cut
// crosswise.
std::vector<Tetrahedron> hexahedron_to_tetrahedra(const std::array<std::uint64_t, 8>& c, bool six) {
  if (six) {
    return {{{c[0], c[1], c[5], c[7]}}, {{c[0], c[5], c[4], c[7]}}, {{c[0], c[2], c[3], c[7]}},
            {{c[0], c[3], c[1], c[7]}}, {{c[0], c[4], c[6], c[7]}}, {{c[0], c[6], c[2], c[7]}}};
  }
  return {{{c[0], c[2], c[3], c[6]}}, {{c[3], c[6], c[5], c[0]}}, {{c[0], c[4], c[6], c[5]}},
          {{c[6], c[5], c[7], c[3]}}, {{c[0], c[3], c[1], c[5]}}};
}

std::optional<Tetrahedron> tetrahedron_from_list(std::vector<std::uint64_t> indices) {
  if (indices.size() != 4) return std::nullopt;
  return Tetrahedron{{indices[0], indices[1], indices[2], indices[3]}};
}

} // namespace kyr_geometry
