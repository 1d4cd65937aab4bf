/*
 * Checks how a regular grid becomes a triangle mesh, an oriented box and debug text, on grids
 * small enough to work out by hand. Grids with heights come from elevation_grid, and the tests
 * then change single fields to reach one special case at a time. Conversion failures are compared
 * as text through elevation_message, which keeps an unexpected error type visible. The box test
 * also changes tracing settings that outlive its own objects, and puts them back before its last
 * assertion.
 */
#include "kyr_geometry/regular_grid.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {
namespace {

const GridOrientation kUnitAxes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// A grid of nu x nv nodes at the origin with one height per node (nullopt = missing).
RegularGrid elevation_grid(std::int64_t nu, std::int64_t nv, const std::vector<std::optional<double>>& heights,
                           GridPoint lower = {}) {
  // Heights are stored in the order given, with u running fastest. Their number is not compared
  // with nu * nv here, and TinErrors relies on that to build a 2 x 4 grid with only 7 heights.
  ElevationValues e{NullableValues<double>{}};
  for (auto h : heights) elevation_values_push(e, h);
  // The upper corner is derived from `lower`, so moving the lower corner leaves the grid size
  // unchanged.
  return regular_grid_new("surface", {}, {}, {0, 0, 0}, false, std::nullopt, std::move(e),
                          {lower, {lower.x + nu, lower.y + nv, lower.z + 1}}, kUnitAxes);
}

// Any error other than InvalidElevationGrid comes back with the prefix "other: ", so a wrong error
// type fails the comparison and the test output shows what it was.
std::string elevation_message(const kyr_helper::Result<TriangleMesh>& r) {
  if (r) return "ok";
  const auto* e = r.error().get<GeometryError>();
  if (e == nullptr || e->as<geometry_error::InvalidElevationGrid>() == nullptr) return "other: " + r.error().display();
  return e->as<geometry_error::InvalidElevationGrid>()->msg;
}

TEST(RegularGrid, TinDiagonalFixtures) {
  // c0, c1, c2, c3 are the vertices 0, 2, 1, 3; their heights are listed in that order.
  struct Case {
    double h0, h1, h2, h3;
    std::vector<Triangle> triangles;
  };
  // In the last row the mean height is 0.2 and the diagonal midpoints are 0.35 and 0.05, so on
  // paper both are 0.15 away and only rounding separates them. The row pins the exact
  // floating-point evaluation: reordering the arithmetic could turn it into a tie, and a tie
  // selects the diagonal c0-c3, as in the second row.
  const Case cases[] = {
      {0, 0, 0, 0, {{{0, 2, 3}}, {{0, 3, 1}}}},   // midpoints coincide
      {0, 0, 0, 1, {{{0, 2, 3}}, {{0, 3, 1}}}},   // d03 == d12 == 0.25
      {0, 0, 0.1, 0.7, {{{0, 2, 1}}, {{2, 3, 1}}}}, // d03 = 0.15 > d12 = 0.14999999999999997
  };
  for (const auto& c : cases) {
    // h2 goes in before h1 because c2 is vertex 1 and c1 is vertex 2.
    auto mesh = regular_grid_to_mesh(elevation_grid(2, 2, {c.h0, c.h2, c.h1, c.h3}));
    ASSERT_TRUE(mesh) << mesh.error().display();
    EXPECT_EQ(mesh->points.size(), 4u);
    EXPECT_EQ(mesh->primitives, c.triangles) << c.h2 << " " << c.h3;
  }
}

TEST(RegularGrid, TinVerticesAndMissingNodes) {
  // 3 x 3 nodes with the centre missing: 8 vertices, one triangle per cell.
  std::vector<std::optional<double>> h(9, 1.0);
  h[4] = std::nullopt;
  // A cell with one missing corner keeps the other three in corner order. Cell (0, 1) has nodes 1,
  // 4, 2, 5; without node 4 that leaves 1, 2, 5, which are vertices 1, 2, 4.
  auto mesh = regular_grid_to_mesh(elevation_grid(3, 3, h));
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->points.size(), 8u);
  // Vertices: node 0..3 -> 0..3, node 5..8 -> 4..7. Cell (r, c): corners (r,c), (r+1,c), (r,c+1), (r+1,c+1).
  EXPECT_EQ(mesh->primitives, (std::vector<Triangle>{{{0, 3, 1}}, {{1, 2, 4}}, {{3, 5, 6}}, {{6, 4, 7}}}));

  // The vertex positions ignore `lower`, origin.z and the w axis.
  RegularGrid shifted = elevation_grid(2, 2, {1, 2, 3, 4}, {5, 5, 0});
  // Node (1, 1) lands at x = 10 + 2 = 12 and y = 20 + 3 = 23, with its height 4 as z. If the lower
  // corner (5, 5) counted, the first vertex would be at (20, 35) instead of (10, 20).
  shifted.common.origin = {10, 20, 30};
  shifted.orientation = {{2, 0, 0}, {0, 3, 0}, {0, 0, 7}};
  auto m2 = regular_grid_to_mesh(std::move(shifted));
  ASSERT_TRUE(m2);
  EXPECT_EQ(m2->points, (std::vector<Point>{{10, 20, 1}, {12, 20, 2}, {10, 23, 3}, {12, 23, 4}}));
  EXPECT_EQ(m2->common.name, "surface");

  // Fewer than three corners: nothing.
  auto sparse = regular_grid_to_mesh(elevation_grid(2, 2, {1, std::nullopt, std::nullopt, 4}));
  ASSERT_TRUE(sparse);
  // Nodes with a height stay as vertices even when no triangle uses them.
  EXPECT_EQ(sparse->points.size(), 2u);
  EXPECT_TRUE(sparse->primitives.empty());
}

TEST(RegularGrid, TinErrors) {
  struct Case {
    const char* what;
    RegularGrid grid;
    std::string message;
  };
  RegularGrid voxet = elevation_grid(2, 2, {1, 2, 3, 4});
  voxet.elevation.reset();
  RegularGrid reversed = elevation_grid(2, 2, {1, 2, 3, 4});
  // The extent along u becomes -5, which has to be refused like a zero width and not be used as a
  // size.
  reversed.bounds.upper.x = -5;
  RegularGrid huge = elevation_grid(2, 2, {1, 2, 3, 4});
  // Upper minus lower does not fit into a signed 64-bit integer on either axis. The conversion
  // must still end in the size mismatch, not in a wrapped count that happens to look valid.
  huge.bounds = {{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min(), 0},
                 {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 1}};
  // The row with 8 heights is the counterpart of the one with 7: it shows that the count alone
  // decides between them.
  Case cases[] = {
      {"no heights", voxet, "Cannot convert voxet to TIN: No elevation data present."},
      {"one node along u", elevation_grid(1, 4, {1, 2, 3, 4}),
       "Cannot convert an elevation grid with zero width or length to a mesh."},
      {"reversed u", reversed, "Cannot convert an elevation grid with zero width or length to a mesh."},
      {"7 heights for 2 x 4", elevation_grid(2, 4, {1, 2, 3, 4, 5, 6, 7}), "Elevation data does not correspond to grid size."},
      {"8 heights for 2 x 4", elevation_grid(2, 4, {1, 2, 3, 4, 5, 6, 7, 8}), "ok"},
      {"bounds beyond the heights", huge, "Elevation data does not correspond to grid size."},
  };
  for (auto& c : cases) EXPECT_EQ(elevation_message(regular_grid_to_mesh(std::move(c.grid))), c.message) << c.what;
}

TEST(RegularGrid, TinFiltersProperties) {
  // Node 1 has no height, so its value 11 must disappear with it; the others move up and still
  // line up with vertices 0, 1 and 2.
  RegularGrid g = elevation_grid(2, 2, {1, std::nullopt, 3, 4});
  auto values = PropertyValues::empty(PropertyValueType::Int64);
  for (std::int64_t i : {10, 11, 12, 13}) values.as<PropertyValueType::Int64>().push(i);
  g.common.properties.emplace_back("id", PropertyAlignment::PointAligned, values);
  // The grid is passed without a move because it is changed and converted again below.
  auto mesh = regular_grid_to_mesh(g);
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->common.properties.size(), 1u);
  const auto& ids = mesh->common.properties[0].values.as<PropertyValueType::Int64>();
  ASSERT_EQ(ids.len(), 3u);
  EXPECT_EQ(ids.get_owned(0), 10);
  EXPECT_EQ(ids.get_owned(1), 12);
  EXPECT_EQ(ids.get_owned(2), 13);
  EXPECT_EQ(mesh->primitives, (std::vector<Triangle>{{{0, 1, 2}}}));

  // A property of the wrong length ends the conversion with the filter's error.
  g.common.properties[0].values.as<PropertyValueType::Int64>().push(14);
  // The property now holds 5 values, while the filter has one entry for each of the 4 nodes.
  auto bad = regular_grid_to_mesh(g);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Property length and filter list mismatch");
}

TEST(RegularGrid, OrientedBox) {
  // Along x the box starts at 100 + 2 * (1 - 0.5) = 101 and spans 3 steps of 2, which is 6. Along
  // z the negative step gives 300 - 2.5 = 297.5 and an extent of -5, so the sign of the axis is
  // kept.
  RegularGrid voxet = regular_grid_new("v", {}, {}, {100, 200, 300}, false, std::nullopt, std::nullopt,
                                       {{1, 2, 3}, {4, 6, 8}}, {{2, 0, 0}, {0, 1, 0}, {0, 0, -1}});
  // The cells about the values from the lower bound (1, 2, 3): half a step before the value there.
  EXPECT_EQ(regular_grid_oriented_box(voxet), (BoundingBox{{101, 201.5, 297.5}, {6, 0, 0}, {0, 4, 0}, {0, 0, -5}}));

  // With heights, the third axis runs from the lowest to the highest present value, here from 3
  // over a length of 4. There is no half-step shift in this case.
  RegularGrid g = elevation_grid(3, 1, {3, std::nullopt, 7});
  EXPECT_EQ(regular_grid_oriented_box(g), (BoundingBox{{0, 0, 3}, {3, 0, 0}, {0, 1, 0}, {0, 0, 4}}));
  RegularGrid missing = elevation_grid(3, 1, {std::nullopt, std::nullopt, std::nullopt});
  // Without a single height there is no range, so the w direction supplies the third axis; the
  // length 2 tells it apart from the unit default.
  missing.orientation.w_direction = {0, 0, 2};
  EXPECT_EQ(regular_grid_oriented_box(missing), (BoundingBox{{0, 0, 0}, {3, 0, 0}, {0, 1, 0}, {0, 0, 2}}));

  // A tilted elevation grid falls back to the box without heights and logs a warning.
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  // The filter has to let warnings through before the box is computed, or the sink would capture
  // nothing.
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
  kyr_helper::tracing::add_sink(sink);
  RegularGrid tilted = elevation_grid(3, 1, {3, 5, 7});
  tilted.orientation.u_direction = {1, 0, 0.5};
  EXPECT_EQ(regular_grid_oriented_box(tilted), (BoundingBox{{0, 0, 0}, {3, 0, 1.5}, {0, 1, 0}, {0, 0, 1}}));
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  // This assertion comes after the clean-up because a failing ASSERT leaves the test at once and
  // would keep the sink and filter in place for later tests.
  ASSERT_EQ(sink->events().size(), 1u);
}

TEST(RegularGrid, TakeRegionFlagsAndAccess) {
  RegularGrid g = elevation_grid(2, 2, {1, 2, 3, 4});
  g.region_flags = RegionFlags{{{"r", 1}}, {1, 0}, 1};
  const RegularGridAccess access(g);
  // For this type the bounds count cells, and the node bounds reach one further on each axis: 2 x
  // 2 x 1 cells have 3 x 3 x 2 nodes.
  EXPECT_EQ(access.cell_bounds(), (GridBound{{0, 0, 0}, {2, 2, 1}}));
  EXPECT_EQ(access.node_bounds(), (GridBound{{0, 0, 0}, {3, 3, 2}}));
  EXPECT_EQ(access.prop_alignment(), 0);
  EXPECT_FALSE(access.node_flag_bytes());
  EXPECT_TRUE(access.region_flags());
  auto taken = regular_grid_take_region_flags(g);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->flag_data.size(), 2u);
  EXPECT_FALSE(g.region_flags);
  EXPECT_FALSE(regular_grid_take_region_flags(g));

  // One node beyond the largest 64-bit value cannot be represented, so the query has to report
  // failure instead of wrapping.
  g.bounds.upper.z = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(RegularGridAccess(g).node_bounds());
}

TEST(RegularGrid, DebugText) {
  RegularGrid g = elevation_grid(2, 1, {1.5, std::nullopt});
  const std::string text = kyr_helper::debug_text(g);
  EXPECT_NE(text.find("region_flags: None, elevation: Some([Some(1.5), None]), bounds: GridBound { lower: Point { "
                      "x: 0, y: 0, z: 0 }, upper: Point { x: 2, y: 1, z: 1 } }, orientation: GridOrientation {"),
            std::string::npos)
      << text;
  // rfind with position 0 can only match at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("RegularGrid { common: GeometryCommon { name: \"surface\"", 0), 0u) << text;
}

} // namespace
} // namespace kyr_geometry
