#pragma once
// Meshes: a list of points and a list of primitives indexing them. One record shape serves line
// meshes (segments), triangle meshes and tetrahedral meshes.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// A segment of a line mesh: (start, end) point indices.
struct Segment {
  std::array<std::uint64_t, 2> vertices{};
  friend bool operator==(const Segment&, const Segment&) = default;
};
KYR_DEBUG_RECORD(Segment, "Segment", vertices)

/// A tetrahedron of a tetrahedral mesh: four point indices.
struct Tetrahedron {
  std::array<std::uint64_t, 4> vertices{};
  friend bool operator==(const Tetrahedron&, const Tetrahedron&) = default;
};
KYR_DEBUG_RECORD(Tetrahedron, "Tetrahedron", vertices)

/// The common fields, the vertices and the primitives. Point-aligned properties hold one value
/// per point, cell-aligned ones one per primitive.
template <typename P>
struct Mesh {
  GeometryCommon common;
  std::vector<Point> points;
  std::vector<P> primitives;
  friend bool operator==(const Mesh&, const Mesh&) = default;
};

using LineMesh = Mesh<Segment>;
using TriangleMesh = Mesh<Triangle>;
using TetrahedralMesh = Mesh<Tetrahedron>;

template <typename P>
void debug_write(kyr_helper::DebugWriter& w, const Mesh<P>& m) {
  auto r = w.record("Mesh");
  r.field("common", m.common).field("points", m.points).field("primitives", m.primitives);
  r.finish();
}

/// Appends a point; returns its index. Indices are not checked on push.
template <typename P>
std::uint64_t mesh_push_point(Mesh<P>& mesh, const Point& p) {
  mesh.points.push_back(p);
  return mesh.points.size() - 1;
}

/// Appends a primitive; returns its index.
template <typename P>
std::uint64_t mesh_push_primitive(Mesh<P>& mesh, const P& primitive) {
  mesh.primitives.push_back(primitive);
  return mesh.primitives.size() - 1;
}

/// Releases spare capacity of the points, the primitives and every property container.
template <typename P>
void mesh_shrink_to_fit(Mesh<P>& mesh) {
  mesh.points.shrink_to_fit();
  mesh.primitives.shrink_to_fit();
  for (auto& prop : mesh.common.properties) prop.values.visit([](auto& c) { c.shrink_to_fit(); });
}

/// Checks that every primitive index lies below the number of points (for meshes that arrive
/// from files or the wire). Fails with a message naming the first such primitive and its index.
/// A large mesh is searched in parallel.
template <typename P>
kyr_helper::Status mesh_check_indices(const Mesh<P>& mesh);

/// A triangle mesh of exactly the four points and the two triangles of a quadrilateral.
TriangleMesh tin_from_quad(GeometryCommon common, const std::array<Point, 4>& points,
                           const std::array<Triangle, 2>& triangles);

/// A copy of the triangles, in order.
std::vector<Triangle> tin_triangle_iter(const TriangleMesh& mesh);

/// Linestrings of a line mesh: a segment whose start equals the previous segment's end extends the
/// current linestring, any other starts a new one. Fails on a segment index past the points.
kyr_helper::Result<std::vector<std::vector<Point>>> segments_to_linestrings(const LineMesh& mesh);

/// Shared vertices of generated meshes: (key, position) to point index. Positions are compared by
/// their bit patterns; a position with a NaN coordinate never matches.
class MeshVertexTable {
public:
  std::optional<std::uint64_t> find(std::uint8_t key, const Point& p) const;
  void insert(std::uint8_t key, const Point& p, std::uint64_t index);
  std::size_t size() const { return map_.size(); }

private:
  struct Key {
    std::uint8_t key;
    std::array<std::uint64_t, 3> bits;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Hash {
    std::size_t operator()(const Key& k) const noexcept;
  };
  static Key make_key(std::uint8_t key, const Point& p);
  std::unordered_map<Key, std::uint64_t, Hash> map_;
};

/// With `share`, the index stored for (key, p) when there is one; otherwise pushes p, counts it
/// in `counter` (when given), records it and returns the new index.
template <typename P>
std::uint64_t mesh_vertex_get_or_insert(const Point& p, std::uint8_t key, Mesh<P>& mesh, MeshVertexTable& table,
                                        std::uint64_t* counter, bool share) {
  if (share) {
    if (auto found = table.find(key, p)) return *found;
  }
  const std::uint64_t index = mesh_push_point(mesh, p);
  if (counter != nullptr) ++*counter;
  table.insert(key, p, index);
  return index;
}

/// Adds the outline p0-p1-p2-p3-p0 as segments over shared vertices, skipping degenerate edges.
void line_mesh_add_quad_outline(std::uint8_t key, LineMesh& mesh, MeshVertexTable& table, const Point& p0,
                                const Point& p1, const Point& p2, const Point& p3);

/// (q - p) x (r - p) for the triangle's points p, q, r, not normalised. Fails with
/// DegeneratedTriangle for a zero normal, and with an error report for an index past the points.
kyr_helper::Result<Vector3> triangle_normal(const Triangle& triangle, std::span<const Point> points);

/// Splits a hexahedral cell (corners numbered du + 2*dv + 4*dw) into six or five tetrahedra.
std::vector<Tetrahedron> hexahedron_to_tetrahedra(const std::array<std::uint64_t, 8>& corners, bool six);

/// A tetrahedron when the list holds exactly four indices.
std::optional<Tetrahedron> tetrahedron_from_list(std::vector<std::uint64_t> indices);

} // namespace kyr_geometry
