/*
 * Turns small regular grids into slice meshes and checks points, triangles, texture coordinates
 * and edges against values worked out by hand. The grids come from one helper with a fixed origin
 * and a different step length on each axis, so a swapped axis shows up as a wrong coordinate.
 * Results are read per family, in the order w, v, u. Plane corners sit on cell centres, where the
 * values are, while slab corners sit on cell borders half a step further out. The last tests fix
 * the debug text and the inputs that are refused.
 */
#include "kyr_geometry/grid_slices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace kyr_geometry {
namespace {

color::Colormap test_map() {
  return color::Colormap(1, "map", color::ColorNoAlpha{0, 0, 0}, "*", 0, false,
                         color::ColormapSegments(std::vector<color::ColormapInterval>{
                             {0.0, color::ColorNoAlpha{0, 0, 0}}, {1.0, color::ColorNoAlpha{1, 1, 1}}}));
}

// The steps are 1, 2 and 3 along x, y and z from origin (10, 20, 30), so grid point (1, 1, 1) lies
// at (11, 22, 33). The upper bound is exclusive: bounds 1 to 2 hold one cell.
RegularGrid grid(GridPoint lower, GridPoint upper) {
  return regular_grid_new("vox", {}, {}, Point{10, 20, 30}, true, std::nullopt, std::nullopt, GridBound{lower, upper},
                          GridOrientation{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}});
}

TEST(GridSlices, SingleCell) {
  auto r = convert_to_meshes(grid({1, 1, 1}, {2, 2, 2}), test_map());
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->counts, (std::array<std::int64_t, 3>{1, 1, 1}));
  EXPECT_EQ(r->positions, (std::array<double, 3>{0, 0, 0}));
  // The one cell's centre is the place of its value, the grid point (1, 1, 1).
  const Point centre{10 + 1, 20 + 2, 30 + 3};
  // With one cell the three families have the same sizes: a box of 8 corners, 12 edges and 6 faces
  // of two triangles each.
  for (const SliceFamily& f : r->slices) {
    EXPECT_EQ(f.wireframe.points.size(), 8u);
    EXPECT_EQ(f.wireframe.primitives.size(), 12u);
    EXPECT_EQ(f.slab.points.size(), 8u);
    EXPECT_EQ(f.slab.primitives.size(), 12u);
    EXPECT_EQ(f.slab_texture.size(), 8u);
    ASSERT_EQ(f.plane.points.size(), 4u);
    // A plane spans from the first cell centre to the last. With a single cell these coincide, so
    // all four corners fall on one point and the two triangles have no area.
    for (const Point& p : f.plane.points) EXPECT_EQ(p, centre);
    EXPECT_EQ(f.plane.primitives, (std::vector<Triangle>{{{0, 1, 2}}, {{2, 3, 0}}}));
    EXPECT_EQ(f.slab.common.name, "vox");
    EXPECT_TRUE(f.wireframe.common.temporal_z_axis);
    EXPECT_EQ(f.plane.common.origin, (Point{10, 20, 30}));
  }
  // w family: the slab corners (0,0,0) and one step along w, at the cell's corner, half a step
  // before its value.
  EXPECT_EQ(r->slices[0].slab.points[0], (Point{10.5, 21, 31.5}));
  // Odd slab points are the far side of the slab: z grows by the w step of 3, from 31.5 to 34.5.
  // In the u family below, x grows by 1 instead.
  EXPECT_EQ(r->slices[0].slab.points[1], (Point{10.5, 21, 34.5}));
  EXPECT_EQ(r->slices[2].slab.points[1], (Point{11.5, 21, 31.5}));
}

TEST(GridSlices, TexturesAndSlabTriangles) {
  auto r = convert_to_meshes(grid({0, 0, 0}, {2, 3, 4}), test_map());
  ASSERT_TRUE(r);
  // v family corners: (0,0,0), (nu,0,0), (nu,0,nw), (0,0,nw).
  const SliceFamily& v = r->slices[1];
  EXPECT_EQ(v.plane_texture[0], (TextureCoordinate{0, 0, 0}));
  EXPECT_EQ(v.plane_texture[2], (TextureCoordinate{1, 0, 1}));
  // Slab points come in pairs, near and far, for each plane corner. Points 4 and 5 both belong to
  // corner 2 and so share its texture coordinate.
  EXPECT_EQ(v.slab_texture[4], (TextureCoordinate{1, 0, 1}));
  EXPECT_EQ(v.slab_texture[5], (TextureCoordinate{1, 0, 1}));
  // The plane corner (nu,0,nw) is the centre of cell (nu-1, 0, nw-1), the place of its value.
  EXPECT_EQ(v.plane.points[2], (Point{11, 20, 39}));
  EXPECT_EQ(v.slab.primitives[0], (Triangle{{0, 2, 4}}));
  EXPECT_EQ(v.slab.primitives[11], (Triangle{{5, 3, 2}}));
}

TEST(GridSlices, WireframesHoldEveryFaceAndBorderEdgeOnce) {
  auto r = convert_to_meshes(grid({-1, 2, 0}, {1, 5, 4}), test_map()); // 2 x 3 x 4 cells
  ASSERT_TRUE(r);
  EXPECT_EQ(r->counts, (std::array<std::int64_t, 3>{2, 3, 4}));
  EXPECT_EQ(r->slices[0].wireframe.points.size(), 24u); // (2+1)(3+1)*2
  // Each family has two layers of grid lines plus links between them along the border only. For w,
  // with 2 x 3 cells, a layer has 2*4 + 3*3 = 17 edges and the border has 2*(2+3) = 10 points,
  // giving 2*17 + 10 = 44. The same sum gives 56 for v (2 x 4) and 76 for u (3 x 4).
  const std::array<std::size_t, 3> expected_edges = {44, 56, 76};
  const std::array<Vec3, 3> steps = {Vec3{1, 0, 0}, Vec3{0, 2, 0}, Vec3{0, 0, 3}};
  for (std::size_t f = 0; f < 3; ++f) {
    const LineMesh& w = r->slices[f].wireframe;
    std::set<std::pair<std::array<double, 3>, std::array<double, 3>>> edges;
    for (const Segment& s : w.primitives) {
      const Point a = w.points.at(s.vertices[0]), b = w.points.at(s.vertices[1]);
      const Vec3 d{std::abs(b.x - a.x), std::abs(b.y - a.y), std::abs(b.z - a.z)};
      // Exact comparison works because these coordinates are multiples of one half, which doubles
      // hold without rounding. An edge must span exactly one cell step along one axis.
      EXPECT_TRUE(d == steps[0] || d == steps[1] || d == steps[2]) << f;
      std::array<double, 3> p{a.x, a.y, a.z}, q{b.x, b.y, b.z};
      // Ordering the two ends makes an edge and its reverse the same entry. The set is then as
      // large as the primitive list only if no edge was emitted twice.
      edges.insert({std::min(p, q), std::max(p, q)});
    }
    EXPECT_EQ(w.primitives.size(), expected_edges[f]) << f;
    EXPECT_EQ(edges.size(), expected_edges[f]) << f;
  }
}

TEST(GridSlices, DebugText) {
  SliceFamily f;
  f.plane_texture = {{1.0f, 0.0f, 1.0f}};
  EXPECT_EQ(kyr_helper::debug_text(f),
            "SliceFamily { slab: Mesh { common: GeometryCommon { name: \"\", properties: [], attributes: [], origin: "
            "Point { x: 0.0, y: 0.0, z: 0.0 }, temporal_z_axis: false }, points: [], primitives: [] }, plane: Mesh { "
            "common: GeometryCommon { name: \"\", properties: [], attributes: [], origin: Point { x: 0.0, y: 0.0, z: "
            "0.0 }, temporal_z_axis: false }, points: [], primitives: [] }, wireframe: Mesh { common: GeometryCommon { "
            "name: \"\", properties: [], attributes: [], origin: Point { x: 0.0, y: 0.0, z: 0.0 }, temporal_z_axis: "
            "false }, points: [], primitives: [] }, slab_texture: [], plane_texture: [[1.0, 0.0, 1.0]] }");
  const std::string slices = kyr_helper::debug_text(GridSlices{});
  EXPECT_TRUE(slices.starts_with("GridSlices { slices: [SliceFamily { slab: Mesh {")) << slices;
  EXPECT_TRUE(slices.ends_with("positions: [0.0, 0.0, 0.0], counts: [0, 0, 0] }")) << slices;
}

TEST(GridSlices, Refusals) {
  RegularGrid elevated = grid({0, 0, 0}, {2, 2, 1});
  // The presence of elevation values is enough for the refusal, even when they are
  // default-constructed.
  elevated.elevation = NullableValues<double>();
  auto e = convert_to_meshes(std::move(elevated), test_map());
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().display(), "Elevation grids cannot be turned to Grid Slices.");
  // The v axis runs from 0 down to -1, and such a reversed bound is refused rather than counted by
  // distance.
  EXPECT_FALSE(convert_to_meshes(grid({0, 0, 0}, {2, -1, 1}), test_map()));
}

} // namespace
} // namespace kyr_geometry
