#pragma once
// Meshes in the form output formats draw: the outer surface of a tetrahedral mesh with optional
// flat normals, smooth vertex normals of a TIN, cut tiles turned back into geometries, and
// renaming.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_writers/errors.hpp"
#include "kyr_writers/tiling.hpp"

namespace kyr_writers {

/// The outer surface (faces of exactly one tetrahedron, corners in ascending vertex order, in
/// order of first appearance). Without normals the vertices are shared and compacted; with
/// normals every triangle has three vertices of its own, each with the triangle's unit normal.
/// Point-aligned properties follow their vertices; cell-aligned ones are dropped. Vertex indices
/// past the point list, and (with normals) degenerate faces, are errors.
Result<std::pair<kyr_geometry::TriangleMesh, std::optional<std::vector<Float3>>>> compute_mesh_normals(
    kyr_geometry::TetrahedralMesh mesh, bool with_normals);

struct VertexNormals {
  std::vector<std::array<double, 3>> vertex_normals;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> vertex_triangles;
};

/// The area-weighted unit normal of every vertex ((0, 0, 0) for unused vertices). Strict: a
/// degenerate triangle or a zero sum is an error; lenient: they contribute nothing or give
/// (0, 0, 0). Vertex indices past the point list are errors.
Result<VertexNormals> compute_vertex_normals(const kyr_geometry::TriangleMesh& mesh, bool strict);

/// The geometry of a tile's kind (point set, TIN, multi line, tetrahedral mesh) with the tile's
/// label as name and attributes, its vertices, primitives and properties.
kyr_geometry::BufferedGeometry tile_to_geometry(TileGeometry tile);

/// Replaces the name of a geometry of any kind.
void geometry_set_name(kyr_geometry::BufferedGeometry& geometry, std::string name);

} // namespace kyr_writers
