#pragma once
// Meshes in the form output formats draw: the outer surface of a tetrahedral mesh with optional
// flat normals, smooth vertex normals of a TIN, cut tiles turned back into geometries, and
// renaming.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/errors.hpp"
#include "kyr_writers/tiling.hpp"

namespace kyr_writers {

/// The unit normal that a triangle without area (a repeated corner, or three corners on one
/// line) is written with where a format needs a unit normal: up. Such triangles come from
/// points and lines inside a mesh, and from zero-area faces of uploaded files; they are kept.
inline constexpr kyr_geometry::Vector3 kDegenerateTriangleNormal{0, 0, 1};

/// The unit normal of `triangle`, or nullopt when it has none (no area, or a cross product that
/// is not finite or too small to scale). Vertex indices past the point list are errors.
Result<std::optional<kyr_geometry::Vector3>> triangle_unit_normal(const kyr_geometry::Triangle& triangle,
                                                                  std::span<const kyr_geometry::Point> points);

/// Warns once that `count` triangles without a normal were written with `normal` (nothing for
/// 0): "{count} triangle(s) without area written with the normal {normal}".
void warn_degenerate_triangles(std::uint64_t count, std::string_view normal);

/// The outer surface (faces of exactly one tetrahedron, corners in ascending vertex order, in
/// order of first appearance). Without normals the vertices are shared and compacted; with
/// normals every triangle has three vertices of its own, each with the triangle's unit normal
/// (`kDegenerateTriangleNormal` for a face without area, with a warning of their count).
/// Point-aligned properties follow their vertices; cell-aligned ones are dropped. Vertex indices
/// past the point list are errors.
Result<std::pair<kyr_geometry::TriangleMesh, std::optional<std::vector<Float3>>>> compute_mesh_normals(
    kyr_geometry::TetrahedralMesh mesh, bool with_normals);

struct VertexNormals {
  std::vector<std::array<double, 3>> vertex_normals;
  std::uint64_t degenerate_vertices = 0;
  std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> vertex_triangles;
};

/// The area-weighted unit normal of every vertex ((0, 0, 0) for unused vertices). Triangles
/// without area contribute nothing. Strict: a used vertex whose sum is zero (every triangle of
/// it without area, or their normals cancelling) gets `kDegenerateTriangleNormal`, counted in
/// `degenerate_vertices`; lenient: it gets (0, 0, 0). Vertex indices past the point list are
/// errors.
Result<VertexNormals> compute_vertex_normals(const kyr_geometry::TriangleMesh& mesh, bool strict);

/// The TIN of an elevation grid (`regular_grid_to_mesh`), every face looking up the heights'
/// axis: each triangle whose corners turn clockwise seen from above is turned round. (The cells
/// are cut from v to u, and a cell with one corner missing keeps its other three in node order,
/// so the faces look both ways, whichever way u x v points.) A triangle without horizontal area,
/// of a grid whose u and v are parallel, is kept as it is.
Result<kyr_geometry::TriangleMesh> elevation_grid_surface(kyr_geometry::RegularGrid grid);

/// The boundary TIN of an s-grid (`convert_to_mesh_shared_vertices`), for the writers that draw
/// an s-grid as its surface; an s-grid whose cells give no boundary face (no border or region
/// flags, or every cell excluded) is refused, naming why, instead of writing an empty surface.
Result<kyr_geometry::BufferedGeometry> sgrid_surface(const kyr_geometry::BufferedGeometry& grid, bool with_properties);

/// The geometry of a tile's kind (point set, TIN, multi line, tetrahedral mesh) with the tile's
/// label as name and attributes, its vertices, primitives and properties.
kyr_geometry::BufferedGeometry tile_to_geometry(TileGeometry tile);

/// Replaces the name of a geometry of any kind.
void geometry_set_name(kyr_geometry::BufferedGeometry& geometry, std::string name);

} // namespace kyr_writers
