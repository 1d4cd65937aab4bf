/*
 * Turns geometries into the surfaces, points and normals that format writers put into files. A
 * tetrahedral mesh is reduced to its boundary faces, a triangle mesh gets one normal per vertex,
 * and elevation grids, s-grids and tiles become meshes or point sets. Vertex indices are checked
 * against the point count before the normal routines read a point, and a bad index ends the call
 * with an error. A triangle without a usable direction is no error: it gets a substitute normal or
 * adds nothing to a sum.
 */
#include "kyr_writers/normals.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <variant>

#include <fmt/format.h>

#include "kyr_algorithms/segmentable.hpp"
#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/errors.hpp"
#include "kyr_helper/overload.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

namespace {

constexpr std::string_view kTarget = "kyr_writers::normals";

std::unexpected<ErrorReport> vertex_past(std::uint64_t v, std::size_t n) {
  return kyr_helper::fail_message(fmt::format("Vertex index {} is past the {} points of the mesh", v, n));
}

// Point-aligned properties taken vertex by vertex from their sources; others dropped.
Result<kg::PropertyList> remap_properties(const kg::PropertyList& props, std::size_t point_count,
                                          const std::vector<std::uint64_t>& sources) {
  kg::PropertyList out;
  for (const auto& p : props) {
    // A property whose length differs from the point count is dropped as well, because the vertex
    // numbers in sources could not index it reliably.
    if (p.alignment != kg::PropertyAlignment::PointAligned || p.len() != point_count) continue;
    kg::GeometryProperty q(p.name, p.alignment, kg::PropertyValues::empty(p.type()));
    q.values.reserve(sources.size());
    // Sources may name a vertex several times, and its value is then copied each time: sources {4,
    // 4, 7} give three values, the first two equal.
    for (auto s : sources) KYR_TRY_VOID(kg::copy_value_to_other(p, static_cast<std::size_t>(s), q));
    out.push_back(std::move(q));
  }
  return out;
}

} // namespace

// An index past the points is an error, while an empty optional means that the triangle has no
// usable direction. Callers must tell the two apart, since the second case is expected and gets a
// substitute normal.
Result<std::optional<kg::Vector3>> triangle_unit_normal(const kg::Triangle& triangle, std::span<const kg::Point> points) {
  for (auto v : triangle.vertices)
    if (v >= points.size()) return vertex_past(v, points.size());
  auto n = kg::triangle_normal(triangle, points);
  if (!n) return std::optional<kg::Vector3>{};
  // Checked before normalizing, and again after it, so that NaN or infinite coordinates never
  // leave here as a normal.
  if (!std::isfinite((*n)[0]) || !std::isfinite((*n)[1]) || !std::isfinite((*n)[2])) return std::optional<kg::Vector3>{};
  auto u = kg::normalize_vector3(*n);
  if (!u || !std::isfinite((*u)[0]) || !std::isfinite((*u)[1]) || !std::isfinite((*u)[2]))
    return std::optional<kg::Vector3>{};
  return std::optional<kg::Vector3>{*u};
}

// The normal is only text for the message. It does not follow kDegenerateTriangleNormal, so a
// change of that constant needs the callers' text changed too.
void warn_degenerate_triangles(std::uint64_t count, std::string_view normal) {
  if (count == 0) return;
  KYR_WARN(kTarget, "{} triangle(s) without area written with the normal {}", count, normal);
}

// Finds the boundary by counting how many tetrahedra use each face, then builds a triangle mesh
// from the faces used once. With normals, each face gets three points of its own, so that one flat
// normal can be stored per point; without them, faces share points. A single tetrahedron gives 12
// points in the first case and 4 in the second.
Result<std::pair<kg::TriangleMesh, std::optional<std::vector<Float3>>>> compute_mesh_normals(kg::TetrahedralMesh mesh,
                                                                                          bool with_normals) {
  using Face = std::array<std::uint64_t, 3>;
  std::map<Face, std::pair<std::size_t, std::uint32_t>> seen; // face -> (first appearance, count)
  // Keeps the faces in the order of their first appearance, so the output follows the input mesh
  // and not the sorting of the map. It grows in step with inner: entry k of both belongs to the
  // same face.
  std::vector<Face> order;
  // The corner of the first tetrahedron of each face that is not on the face: a boundary face is
  // wound so that it looks away from it, out of the solid, whatever the corner order of its
  // tetrahedron.
  std::vector<std::uint64_t> inner;
  for (const auto& t : mesh.primitives) {
    // All later lookups in mesh.points, in outward and when the points are copied, rely on this
    // check.
    for (auto v : t.vertices)
      if (v >= mesh.points.size()) return vertex_past(v, mesh.points.size());
    const auto& a = t.vertices;
    const std::array<std::pair<Face, std::uint64_t>, 4> faces{
        {{Face{a[0], a[1], a[2]}, a[3]}, {Face{a[0], a[1], a[3]}, a[2]}, {Face{a[0], a[2], a[3]}, a[1]},
         {Face{a[1], a[2], a[3]}, a[0]}}};
    for (auto [f, opposite] : faces) {
      // Sorting makes the key independent of corner order: (5, 2, 9) and (9, 5, 2) both become (2,
      // 5, 9) and count as one face. It also loses the winding, which outward restores.
      std::sort(f.begin(), f.end());
      auto [it, fresh] = seen.try_emplace(f, order.size(), 0);
      if (fresh) {
        order.push_back(f);
        inner.push_back(opposite);
      }
      ++it->second.second;
    }
  }
  // Swaps two corners when the face normal points towards the opposite corner. For p (0,0,0), q
  // (1,0,0), r (0,1,0) and o (0,0,1), the normal is (0,0,1) and the product 1, so q and r change
  // places and the normal becomes (0,0,-1). A product of 0, as in a flat tetrahedron, leaves the
  // sorted order.
  const auto outward = [&](Face f, std::uint64_t opposite) {
    const kg::Point &p = mesh.points[f[0]], &q = mesh.points[f[1]], &r = mesh.points[f[2]], &o = mesh.points[opposite];
    const double b[3] = {q.x - p.x, q.y - p.y, q.z - p.z}, c[3] = {r.x - p.x, r.y - p.y, r.z - p.z};
    const double n[3] = {b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2], b[0] * c[1] - b[1] * c[0]};
    if (n[0] * (o.x - p.x) + n[1] * (o.y - p.y) + n[2] * (o.z - p.z) > 0) std::swap(f[1], f[2]);
    return f;
  };

  kg::TriangleMesh surface;
  surface.common.name = mesh.common.name;
  surface.common.attributes = mesh.common.attributes;
  surface.common.origin = mesh.common.origin;
  surface.common.temporal_z_axis = mesh.common.temporal_z_axis;
  std::vector<std::uint64_t> sources;
  std::optional<std::vector<Float3>> normals;
  if (with_normals) normals.emplace();
  std::unordered_map<std::uint64_t, std::uint64_t> shared;
  std::uint64_t degenerate = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    // A face counted twice lies between two tetrahedra and is inside the solid, so only a count of
    // 1 is surface.
    if (seen[order[k]].second != 1) continue;
    const Face f = outward(order[k], inner[k]);
    kg::Triangle tri;
    for (std::size_t c = 0; c < 3; ++c) {
      if (with_normals) {
        tri.vertices[c] = sources.size();
        sources.push_back(f[c]);
      } else {
        // The next free number is used only if the vertex is new; otherwise the number it received
        // from an earlier face is reused.
        auto [it, fresh] = shared.try_emplace(f[c], sources.size());
        if (fresh) sources.push_back(f[c]);
        tri.vertices[c] = it->second;
      }
    }
    if (with_normals) {
      // Uses the wound face with its original vertex numbers, hence mesh.points: surface.points is
      // still empty here.
      KYR_TRY(const auto n, triangle_unit_normal(kg::Triangle{f}, mesh.points));
      if (!n) ++degenerate;
      const kg::Vector3 u = n.value_or(kDegenerateTriangleNormal);
      const Float3 nf{static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2])};
      // Once per corner, which keeps the normals parallel to the points appended to sources for
      // this face.
      normals->insert(normals->end(), {nf, nf, nf});
    }
    surface.primitives.push_back(tri);
  }
  surface.points.reserve(sources.size());
  for (auto s : sources) surface.points.push_back(mesh.points[s]);
  warn_degenerate_triangles(degenerate, "(0, 0, 1)");
  // The same sources list built the points, so value i of every kept property belongs to point i
  // of the surface.
  KYR_TRY(surface.common.properties, remap_properties(mesh.common.properties, mesh.points.size(), sources));
  return std::pair{std::move(surface), std::move(normals)};
}

// Adds up the normals of the triangles around each vertex and normalizes the sum. The result has
// one normal per point, in point order. Strict decides what a used vertex gets when its sum has no
// direction: the substitute normal and a count, or a zero vector.
Result<VertexNormals> compute_vertex_normals(const kg::TriangleMesh& mesh, bool strict) {
  VertexNormals out;
  for (std::uint64_t t = 0; t < mesh.primitives.size(); ++t)
    for (auto v : mesh.primitives[t].vertices) {
      if (v >= mesh.points.size()) return vertex_past(v, mesh.points.size());
      out.vertex_triangles[v].push_back(t);
    }
  out.vertex_normals.reserve(mesh.points.size());
  for (std::uint64_t v = 0; v < mesh.points.size(); ++v) {
    auto it = out.vertex_triangles.find(v);
    // A vertex in no triangle gets a zero normal even when strict, and is not counted as
    // degenerate.
    if (it == out.vertex_triangles.end()) {
      out.vertex_normals.push_back({0, 0, 0});
      continue;
    }
    kg::Vector3 sum{0, 0, 0};
    for (auto t : it->second) {
      // A triangle without area has no direction to add.
      auto n = kg::triangle_normal(mesh.primitives[t], mesh.points);
      if (!n) continue;
      for (int k = 0; k < 3; ++k) sum[k] += (*n)[k];
    }
    auto u = kg::normalize_vector3(sum);
    // Normals can cancel: (0,0,1) and (0,0,-1) from two opposed triangles add up to zero, which
    // has no direction.
    if (u && std::isfinite((*u)[0]) && std::isfinite((*u)[1]) && std::isfinite((*u)[2])) {
      out.vertex_normals.push_back(*u);
    } else if (strict) {
      ++out.degenerate_vertices;
      out.vertex_normals.push_back(kDegenerateTriangleNormal);
    } else {
      out.vertex_normals.push_back({0, 0, 0});
    }
  }
  return out;
}

Result<kg::TriangleMesh> elevation_grid_surface(kg::RegularGrid grid) {
  KYR_TRY(auto mesh, kg::regular_grid_to_mesh(std::move(grid)));
  // Winds every triangle counter-clockwise as seen from above. Corners (0,0), (0,1), (1,0) give
  // 0*0 - 1*1 = -1, so the last two are swapped; a value of 0 stays as it is.
  for (auto& t : mesh.primitives) {
    const kg::Point& a = mesh.points[t.vertices[0]];
    const kg::Point& b = mesh.points[t.vertices[1]];
    const kg::Point& c = mesh.points[t.vertices[2]];
    // The z of (b - a) x (c - a): the turn of the corners seen from above.
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) < 0) std::swap(t.vertices[1], t.vertices[2]);
  }
  return mesh;
}

// Fails if the grid cannot be segmented or yields no triangles, so a caller that gets a mesh can
// count on a non-empty triangle mesh.
Result<kg::BufferedGeometry> sgrid_surface(const kg::BufferedGeometry& grid, bool with_properties) {
  const auto view = kyr_algorithms::segmentable_grid(grid);
  if (!view) return kyr_helper::fail_message("The s-grid cannot be divided into meshes");
  KYR_TRY(auto mesh, kyr_algorithms::convert_to_mesh_shared_vertices(*view, with_properties));
  const auto* tin = mesh.get_if<kg::TriangleMesh>();
  if (tin == nullptr || tin->primitives.empty())
    return kyr_helper::fail_message(
        fmt::format("The s-grid {:?} has no surface to write: none of its included cells has a face flagged as "
                    "a border or a region boundary",
                    grid.common().name));
  return mesh;
}

// Takes the tile by value and moves its label, properties and vertices into the result. A tile
// without a label leaves name and attributes at their defaults.
kg::BufferedGeometry tile_to_geometry(TileGeometry tile) {
  kg::GeometryCommon common;
  if (tile.label) {
    common.name = std::move(tile.label->name);
    common.attributes = std::move(tile.label->attributes);
  }
  common.properties = std::move(tile.properties);
  // Moves common and the vertices away, so it may run only once per tile; the visit below picks a
  // single alternative. The list.front() in the decltype is never evaluated, so an empty list is
  // fine.
  const auto convert = [&](auto& list, auto make_prim) {
    using P = decltype(make_prim(widened(list.front())));
    kg::Mesh<P> m;
    m.common = std::move(common);
    m.points = std::move(tile.vertices);
    m.primitives.reserve(list.size());
    for (const auto& p : list) m.primitives.push_back(make_prim(widened(p)));
    return m;
  };
  using Tile = TilePrimitives;
  return std::visit(
      kyr_helper::Overload{
          [&](Tile::Tetrahedra& list) {
            return kg::BufferedGeometry::tetrahedral(convert(list, [](const auto& p) { return kg::Tetrahedron{p}; }));
          },
          [&](Tile::Triangles& list) {
            return kg::BufferedGeometry::tin(convert(list, [](const auto& p) { return kg::Triangle{p}; }));
          },
          [&](Tile::Lines& list) {
            return kg::BufferedGeometry::multi_line(convert(list, [](const auto& p) { return kg::Segment{p}; }));
          },
          [&](Tile::Points&) {
            kg::PointSet ps;
            ps.common = std::move(common);
            ps.points = std::move(tile.vertices);
            return kg::BufferedGeometry::point_set(std::move(ps));
          }},
      tile.primitives.value);
}

void geometry_set_name(kg::BufferedGeometry& geometry, std::string name) { geometry.common().name = std::move(name); }

} // namespace kyr_writers
