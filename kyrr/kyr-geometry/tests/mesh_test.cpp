/*
 * Checks the basic mesh operations: adding points and primitives, sharing vertices through a
 * table, joining segments, computing normals and cutting hexahedra into tetrahedra. Adding a
 * primitive accepts any index, so the operations that look points up have to report a bad one
 * themselves, and several tests pin the exact message. The vertex table and the mesh have to be
 * used as a pair, since the table remembers indices into that mesh's points.
 */
#include "kyr_geometry/mesh.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

LineMesh line_mesh(std::size_t n_points, std::vector<Segment> segments) {
  LineMesh m;
  for (std::size_t i = 0; i < n_points; ++i) m.points.push_back({double(i), 0, 0});
  m.primitives = std::move(segments);
  return m;
}

// Reduces each line to its x coordinates, which equal the point indices of line_mesh.
std::vector<std::vector<double>> xs(const std::vector<std::vector<Point>>& lines) {
  std::vector<std::vector<double>> out;
  for (const auto& l : lines) {
    out.emplace_back();
    for (const auto& p : l) out.back().push_back(p.x);
  }
  return out;
}

TEST(Mesh, PushAndShrink) {
  TriangleMesh m;
  m.common.properties.emplace_back("h", PropertyAlignment::PointAligned, PropertyValues::empty(PropertyValueType::Float64));
  EXPECT_EQ(mesh_push_point(m, {1, 2, 3}), 0u);
  EXPECT_EQ(mesh_push_point(m, {4, 5, 6}), 1u);
  EXPECT_EQ(mesh_push_primitive(m, Triangle{{0, 1, 7}}), 0u); // pushes do not check indices
  m.common.properties[0].values.as<PropertyValueType::Float64>().push(2.5);
  const TriangleMesh before = m;
  mesh_shrink_to_fit(m);
  // Shrinking may only give up spare capacity, so the mesh must still compare equal to the copy.
  EXPECT_EQ(m, before);
  auto check = mesh_check_indices(m);
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().display(), "Primitive 0 refers to vertex 7 of a mesh with 2 points");
  // Listing the triangles does not check indices either: the one with vertex 7 comes back as it
  // was pushed.
  EXPECT_EQ(tin_triangle_iter(m), (std::vector<Triangle>{{{0, 1, 7}}}));
}

TEST(Mesh, SegmentsToLinestrings) {
  struct Case {
    std::vector<Segment> segments;
    std::vector<std::vector<double>> lines;
  };
  // A segment is joined only if it starts where the one listed just before it ended. In the second
  // case (1,2) would close the gap between the others, but it comes last and stays a line of its
  // own. A segment from 3 to 3 still gives two points.
  const Case cases[] = {
      {{{{0, 1}}, {{1, 2}}, {{5, 6}}, {{6, 7}}}, {{0, 1, 2}, {5, 6, 7}}},
      {{{{0, 1}}, {{2, 3}}, {{1, 2}}}, {{0, 1}, {2, 3}, {1, 2}}},
      {{}, {}},
      {{{{3, 3}}}, {{3, 3}}},
  };
  for (const auto& c : cases) {
    auto r = segments_to_linestrings(line_mesh(8, c.segments));
    ASSERT_TRUE(r);
    EXPECT_EQ(xs(*r), c.lines);
  }
  // A segment index past the points is reported, not read.
  auto bad = segments_to_linestrings(line_mesh(2, {{{0, 1}}, {{1, 2}}}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Primitive 1 refers to vertex 2 of a mesh with 2 points");
}

TEST(Mesh, VertexTableSharesByKeyAndBits) {
  LineMesh m;
  MeshVertexTable t;
  std::uint64_t counter = 0;
  EXPECT_EQ(mesh_vertex_get_or_insert({1, 2, 3}, 0, m, t, &counter, true), 0u);
  EXPECT_EQ(mesh_vertex_get_or_insert({1, 2, 3}, 0, m, t, &counter, true), 0u);
  EXPECT_EQ(mesh_vertex_get_or_insert({1, 2, 3}, 1, m, t, &counter, true), 1u); // other key
  // Without sharing, a new point is added and also takes over the table entry, so the next shared
  // lookup finds 2 and no longer 0.
  EXPECT_EQ(mesh_vertex_get_or_insert({1, 2, 3}, 0, m, t, &counter, false), 2u); // not shared
  EXPECT_EQ(mesh_vertex_get_or_insert({1, 2, 3}, 0, m, t, &counter, true), 2u);  // replaced entry
  EXPECT_EQ(mesh_vertex_get_or_insert({0.0, 0, 0}, 0, m, t, &counter, true), 3u);
  EXPECT_EQ(mesh_vertex_get_or_insert({-0.0, 0, 0}, 0, m, t, &counter, true), 4u); // sign of zero
  EXPECT_EQ(mesh_vertex_get_or_insert({NaN, 0, 0}, 0, m, t, &counter, true), 5u);
  EXPECT_EQ(mesh_vertex_get_or_insert({NaN, 0, 0}, 0, m, t, &counter, true), 6u); // NaN never matches
  // The index does not depend on the counter: without one the point still gets 7, and the counter
  // stays at the 7 points added while it was passed.
  EXPECT_EQ(mesh_vertex_get_or_insert({9, 9, 9}, 0, m, t, nullptr, true), 7u);
  EXPECT_EQ(counter, 7u);
  EXPECT_EQ(m.points.size(), 8u);
}

TEST(Mesh, QuadOutline) {
  LineMesh m;
  MeshVertexTable t;
  const Point p0{0, 0, 0}, p1{1, 0, 0}, p2{1, 1, 0};
  // The last corner repeats p2, so the outline has three segments and closes from 2 back to 0.
  line_mesh_add_quad_outline(3, m, t, p0, p1, p2, p2);
  EXPECT_EQ(m.primitives, (std::vector<Segment>{{{0, 1}}, {{1, 2}}, {{2, 0}}}));
  // The same outline again reuses the three points but adds its segments once more.
  line_mesh_add_quad_outline(3, m, t, p0, p1, p2, p2);
  EXPECT_EQ(m.points.size(), 3u);
  EXPECT_EQ(m.primitives.size(), 6u);
  // The first argument takes part in the sharing: with 4 instead of 3 none of the old points is
  // reused, which gives 3 + 4 points and 6 + 4 segments.
  line_mesh_add_quad_outline(4, m, t, p0, p1, p2, {0, 1, 0});
  EXPECT_EQ(m.points.size(), 7u);
  EXPECT_EQ(m.primitives.size(), 10u);
}

TEST(Mesh, TriangleNormal) {
  struct Case {
    std::vector<Point> points;
    Vector3 normal;
  };
  // The normal is the cross product of the edges from the first vertex and is not scaled to length
  // 1: edges of length 2 give 4. Swapping two vertices flips its sign.
  const Case cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
      {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}, {0, 0, 4}},
      {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 0, -1}},
      {{{0, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    auto n = triangle_normal(Triangle{{0, 1, 2}}, c.points);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, c.normal);
  }
  // Points on one line give a zero cross product, which is reported with the triangle and its
  // corner points instead of being returned as a normal.
  const std::vector<Point> collinear{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  auto bad = triangle_normal(Triangle{{0, 1, 2}}, collinear);
  ASSERT_FALSE(bad);
  const auto* e = bad.error().get<GeometryError>();
  ASSERT_NE(e, nullptr);
  const auto* d = e->as<geometry_error::DegeneratedTriangle>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->broken, (Triangle{{0, 1, 2}}));
  EXPECT_EQ(d->vertices[2], (Point{2, 2, 2}));
  auto out_of_range = triangle_normal(Triangle{{0, 1, 3}}, collinear);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().display(), "Triangle vertex 3 is out of range for 3 points");
}

TEST(Mesh, HexahedronAndTetrahedra) {
  // Corner k has the value 10 + k, so the output shows which corner was used. With true, six
  // tetrahedra all share the diagonal from 10 to 17. With false there are five, the second of
  // which touches each of the other four along a face.
  const std::array<std::uint64_t, 8> c{10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(hexahedron_to_tetrahedra(c, true),
            (std::vector<Tetrahedron>{{{10, 11, 15, 17}}, {{10, 15, 14, 17}}, {{10, 12, 13, 17}},
                                      {{10, 13, 11, 17}}, {{10, 14, 16, 17}}, {{10, 16, 12, 17}}}));
  EXPECT_EQ(hexahedron_to_tetrahedra(c, false),
            (std::vector<Tetrahedron>{{{10, 12, 13, 16}}, {{13, 16, 15, 10}}, {{10, 14, 16, 15}},
                                      {{16, 15, 17, 13}}, {{10, 13, 11, 15}}}));
  EXPECT_EQ(tetrahedron_from_list({1, 2, 3, 4}), (Tetrahedron{{1, 2, 3, 4}}));
  EXPECT_EQ(tetrahedron_from_list({1, 2, 3, 4, 5}), std::nullopt);
  EXPECT_EQ(tetrahedron_from_list({1, 2, 3}), std::nullopt);
}

TEST(Mesh, TinFromQuadAndDebugText) {
  GeometryCommon common;
  common.name = "q";
  auto m = tin_from_quad(common, {Point{0, 0, 0}, Point{1, 0, 0}, Point{1, 1, 0}, Point{0, 1, 0}},
                         {Triangle{{0, 1, 2}}, Triangle{{0, 2, 3}}});
  EXPECT_EQ(m.points.size(), 4u);
  EXPECT_EQ(m.primitives.size(), 2u);
  EXPECT_EQ(m.common.name, "q");
  EXPECT_EQ(kyr_helper::debug_text(Segment{{1, 2}}), "Segment { vertices: [1, 2] }");
  EXPECT_EQ(kyr_helper::debug_text(Tetrahedron{{1, 2, 3, 4}}), "Tetrahedron { vertices: [1, 2, 3, 4] }");
  LineMesh empty;
  // Searching backwards from position 0 can only match at the very start, so this tests the prefix
  // alone.
  EXPECT_EQ(kyr_helper::debug_text(empty).rfind("Mesh { common: GeometryCommon { name: \"\"", 0), 0u);
}

} // namespace
} // namespace kyr_geometry
