/*
 * Pins what the normal and tile helpers return for small hand-made meshes, including faces without
 * area and indices past the point list. The mesh tests all start from the geometry of two_tets and
 * change a copy, so each block can be read by itself. The helpers return a result that can hold an
 * error, so a test asserts success before it looks inside. A missing normal is a value and not an
 * error: an empty optional for one triangle, a default or zero vector for a vertex.
 */
#include "kyr_writers/normals.hpp"
#include "kyr_writers/segy_helper.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kyr_geometry/errors.hpp"
#include "support/log_capture.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
using kg::Point;

// Five points but a single tetrahedron: point 4 stays unused until a test adds a second
// tetrahedron that names it.
kg::TetrahedralMesh two_tets() {
  kg::TetrahedralMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  m.primitives = {kg::Tetrahedron{{0, 1, 2, 3}}};
  return m;
}

TEST(MeshNormals, OuterSurfaceOfTetrahedra) {
  auto single = compute_mesh_normals(two_tets(), false);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->first.primitives.size(), 4u);
  EXPECT_EQ(single->first.points.size(), 4u); // vertex 4 is unused
  EXPECT_FALSE(single->second);

  // With the flag set, corners are not shared between faces: 4 faces times 3 corners give 12
  // points and 12 normals. Entries 3t to 3t + 2 belong to face t, which is why the loop steps by
  // three.
  auto flat = compute_mesh_normals(two_tets(), true);
  ASSERT_TRUE(flat) << flat.error().display();
  ASSERT_EQ(flat->first.points.size(), 12u);
  ASSERT_EQ(flat->second->size(), 12u);
  for (std::size_t t = 0; t < 4; ++t) {
    EXPECT_EQ((*flat->second)[3 * t], (*flat->second)[3 * t + 1]);
    const auto& n = (*flat->second)[3 * t];
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6);
  }

  // Two tetrahedra have 8 faces. The common face (1, 2, 3) lies inside and drops out of both,
  // which leaves 8 - 2 = 6.
  auto shared = two_tets();
  shared.primitives.push_back(kg::Tetrahedron{{4, 2, 1, 3}}); // shares face (1, 2, 3)
  auto six = compute_mesh_normals(shared, false);
  ASSERT_TRUE(six);
  EXPECT_EQ(six->first.primitives.size(), 6u);

  auto bad = two_tets();
  bad.primitives.push_back(kg::Tetrahedron{{0, 1, 2, 9}});
  EXPECT_FALSE(compute_mesh_normals(bad, false));
  // A flat tetrahedron: its face over three corners on one line has no area and gets the defined
  // normal, with one warning that counts it, never a NaN or a failure.
  auto flat_tet = two_tets();
  // Points 0, 3 and 2 now lie on the line x = y, so one face of the four has no area. All points
  // have z = 0, so the other three normals can only point straight up or down.
  flat_tet.points[3] = {1, 1, 0};
  flat_tet.points[2] = {2, 2, 0};
  ::testing_support::LogCapture log("warn");
  // The log capture must already exist here, since the warning is emitted during this call.
  auto flat_faces = compute_mesh_normals(flat_tet, true);
  ASSERT_TRUE(flat_faces) << flat_faces.error().display();
  ASSERT_EQ(flat_faces->second->size(), 12u);
  for (const auto& n : *flat_faces->second) EXPECT_TRUE((n == Float3{0, 0, 1} || n == Float3{0, 0, -1}));
  EXPECT_EQ(log.count("1 triangle(s) without area written with the normal (0, 0, 1)"), 1u);
}

TEST(TriangleUnitNormal, DegenerateTrianglesHaveNone) {
  // Triangle (0, 1, 3) has the cross product (0, 0, 2), which scales to (0, 0, 1). For (0, 4, 5)
  // the products reach 1e600 and overflow, and that counts as having no normal.
  const std::vector<Point> points{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1e300, 1e300, 0}, {-1e300, 1e300, 1}};
  struct Row {
    kg::Triangle t;
    std::optional<kg::Vector3> normal;
  };
  const Row rows[] = {
      {{{0, 1, 3}}, kg::Vector3{0, 0, 1}},
      {{{0, 0, 0}}, std::nullopt}, // a point
      {{{0, 1, 1}}, std::nullopt}, // a line
      {{{0, 1, 2}}, std::nullopt}, // three corners on one line
      {{{0, 4, 5}}, std::nullopt}, // a cross product past the double range
  };
  for (const auto& row : rows) {
    auto n = triangle_unit_normal(row.t, points);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, row.normal);
  }
  // Index 6 is one past the six points. This is an error of the call, unlike the empty optional of
  // the rows above.
  EXPECT_FALSE(triangle_unit_normal(kg::Triangle{{0, 1, 6}}, points));
}

TEST(VertexNormals, StrictAndLenient) {
  kg::TriangleMesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
  m.primitives = {kg::Triangle{{0, 1, 2}}, kg::Triangle{{0, 2, 1}}};
  // Vertex 3 is unused; the other three have opposite triangles summing to zero: strict gives
  // them the defined normal and counts them.
  auto strict = compute_vertex_normals(m, true);
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->degenerate_vertices, 3u);
  EXPECT_EQ(strict->vertex_normals[0], (std::array<double, 3>{0, 0, 1}));
  EXPECT_EQ(strict->vertex_normals[3], (std::array<double, 3>{0, 0, 0}));
  // The lenient mode leaves the zero sum as it is, so a cancelled vertex looks the same as an
  // unused one.
  auto lenient = compute_vertex_normals(m, false);
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->vertex_normals[0], (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(lenient->vertex_normals[3], (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(lenient->vertex_triangles.at(1), (std::vector<std::uint64_t>{0, 1}));

  m.primitives.pop_back();
  m.primitives.push_back(kg::Triangle{{3, 3, 3}}); // a point: only its vertex lacks a normal
  // Moving point 2 to negative y turns triangle (0, 1, 2) over: (1, 0, 0) x (0, -1, 0) = (0, 0,
  // -1).
  m.points[2] = {0, -1, 0};
  auto ok = compute_vertex_normals(m, true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->vertex_normals[1], (std::array<double, 3>{0, 0, -1}));
  EXPECT_EQ(ok->degenerate_vertices, 1u);
  // The mesh has four points, so index 7 is refused even in the lenient mode.
  m.primitives.push_back(kg::Triangle{{0, 1, 7}});
  EXPECT_FALSE(compute_vertex_normals(m, false));
}

TEST(TileToGeometry, KindsAndLabel) {
  TileGeometry points;
  points.vertices = {{1, 2, 3}};
  points.coordinates = {{0, 0, 0}};
  points.primitives.value = TilePrimitives::Points{1};
  auto g = tile_to_geometry(std::move(points));
  EXPECT_EQ(g.tag(), kg::GeometryTag::PointSet);
  EXPECT_EQ(g.common().name, "");

  TileGeometry tris;
  tris.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The indices are a flat list, three to a triangle, so these three make one primitive.
  tris.primitives.value = TilePrimitives::Triangles{{0, 1, 2}};
  tris.label = kg::NameAndAttributes{"tile 7", {}};
  auto t = tile_to_geometry(std::move(tris));
  ASSERT_EQ(t.tag(), kg::GeometryTag::Tin);
  EXPECT_EQ(t.common().name, "tile 7");
  EXPECT_EQ(std::get<kg::TriangleMesh>(t.record()).primitives.size(), 1u);
  geometry_set_name(t, "renamed");
  EXPECT_EQ(t.common().name, "renamed");
}

} // namespace
} // namespace kyr_writers
