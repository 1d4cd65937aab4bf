// Frames of 3D Tiles content: the earth-centred centre of a point, the local frame and its y-up
// swap, regions in radians, and the empty list.

#include <gtest/gtest.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/gltf/tiles3d_frames.hpp"

namespace kyr_writers::gltf {
namespace {

namespace kg = kyr_geometry;

kg::Srs crs84() {
  kg::Srs s;
  s.code_type = "OGC";
  s.code = "CRS84";
  return s;
}

TEST(Tiles3DFrames, SinglePointAtLongitudeAndLatitudeZero) {
  std::vector<Point> points{{0, 0, 0}};
  auto frame = points_frames(crs84(), "p", points);
  ASSERT_TRUE(frame) << frame.error().display();
  EXPECT_NEAR(frame->centre.x, 6378137.0, 1e-6);
  EXPECT_NEAR(frame->centre.y, 0.0, 1e-6);
  EXPECT_NEAR(frame->centre.z, 0.0, 1e-6);
  EXPECT_EQ(frame->radius, 0.0);
  EXPECT_EQ(frame->bounds.o, (Point{0, 0, 0}));
  EXPECT_NEAR(points[0].x, 0.0, 1e-9);
  EXPECT_NEAR(points[0].y, 0.0, 1e-9);
  EXPECT_NEAR(points[0].z, 0.0, 1e-9);

  // The same through a whole geometry.
  kg::PointSet ps;
  ps.common.name = "one";
  ps.points = {{0, 0, 0}};
  auto g = kg::BufferedGeometry::point_set(std::move(ps));
  auto gf = geometry_frames(crs84(), g);
  ASSERT_TRUE(gf) << gf.error().display();
  EXPECT_NEAR(gf->centre.x, 6378137.0, 1e-6);
  EXPECT_EQ(gf->name, "one");
  EXPECT_NEAR(g.get_if<kg::PointSet>()->points[0].x, 0.0, 1e-9);
}

// A grid's payload gets the frame of the grid as a whole geometry, and is moved the same way.
TEST(Tiles3DFrames, GridPayloadFramedAsItsGeometry) {
  const auto grid = [] {
    return kg::regular_grid_new("vox", {}, {}, {10.5, 50.5, 20}, false, std::nullopt, std::nullopt,
                                {{0, 0, 0}, {2, 3, 4}}, {{0.01, 0, 0}, {0, 0.02, 0}, {0, 0, 5}});
  };
  auto payload = grid();
  auto whole = kg::BufferedGeometry::voxet(grid());
  auto frame = grid_frames(crs84(), payload);
  auto expected = geometry_frames(crs84(), whole);
  ASSERT_TRUE(frame) << frame.error().display();
  ASSERT_TRUE(expected) << expected.error().display();
  EXPECT_EQ(frame->name, "vox");
  EXPECT_EQ(frame->bounds, expected->bounds);
  EXPECT_EQ(frame->centre, expected->centre);
  EXPECT_EQ(frame->radius, expected->radius);
  EXPECT_GT(frame->radius, 0.0);
  EXPECT_EQ(payload, *whole.get_if<kg::RegularGrid>());
}

TEST(Tiles3DFrames, LocalFrameMirrorsYAndTheSwapGivesYUp) {
  const Point c{4000000.5, 1000000.25, 4800000.0};
  const auto local = kg::local_frame_transform(c, false);
  const Point p = local.apply(Point{c.x + 1, c.y + 1, c.z + 1});
  EXPECT_EQ(p, (Point{1, -1, 1}));
  EXPECT_EQ(kg::unit_scale_transform().apply(p), (Point{1, 1, -1}));
}

// The y-up swap of a long point list, taken in parallel blocks, moves every point as the
// transform moves it alone.
TEST(Tiles3DFrames, AffineTransformOfALongListMovesEveryPoint) {
  std::vector<Point> points(100'003);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = Point{double(i), 0.5 * double(i), -double(i % 13)};
  auto g = kg::BufferedGeometry::point_set(kg::PointSet{{}, points});
  const auto swap = kg::unit_scale_transform();
  ASSERT_TRUE(transform_geometry_affine(swap, g));
  const auto& moved = g.get_if<kg::PointSet>()->points;
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < points.size(); ++i) wrong += moved[i] == swap.apply(points[i]) ? 0 : 1;
  EXPECT_EQ(wrong, 0u);
}

TEST(Tiles3DFrames, RegionAndEmptyList) {
  const BoundingBox box{{10, 50, -5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 15}};
  const auto r = region_from_bounds(box);
  EXPECT_EQ(r, (std::array<double, 6>{0.17453292519943295, 0.8726646259971648, 0.19198621771937624,
                                      0.8901179185171081, -5, 10}));
  std::vector<Point> none;
  auto frame = points_frames(crs84(), "none", none);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->centre, (Point{0, 0, 0}));
  EXPECT_EQ(frame->radius, 0.0);
  EXPECT_EQ(frame->bounds, BoundingBox{});
}

TEST(Tiles3DFrames, UnknownSrsFails) {
  kg::Srs bad;
  bad.code_type = "NOPE";
  bad.code = "1";
  std::vector<Point> points{{0, 0, 0}};
  EXPECT_FALSE(points_frames(bad, "p", points));
}

} // namespace
} // namespace kyr_writers::gltf
