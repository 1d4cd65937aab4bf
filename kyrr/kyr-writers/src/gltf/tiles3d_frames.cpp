// Frames of 3D Tiles content: bounds in CRS84, centre and radius in the earth-centred frame, and
// the move into the local frame.

#include "kyr_writers/gltf/tiles3d_frames.hpp"

#include <cmath>
#include <limits>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/parallel_blocks.hpp"

namespace kyr_writers::gltf {

namespace kg = kyr_geometry;

namespace {

/// An axis-wise affine transform as a coordinate transformation of whole arrays.
class AffineCoordinates final : public kg::CoordinateTransformation {
public:
  explicit AffineCoordinates(kg::AffineTransform t) : t_(std::move(t)) {}
  void debug(kyr_helper::DebugWriter& w) const override { w.raw("AffineCoordinates"); }
  // Each point on its own: long arrays in parallel blocks.
  Status transform(std::span<double> x, std::span<double> y, std::span<double> z) override {
    // The blocks may run at the same time because each index reads and writes only its own entry
    // of the three arrays. The length is taken from x alone, so y and z must be at least as long.
    kg::for_blocks(x.size(), kg::kPointBlock, [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i) {
        const Point p = t_.apply(Point{x[i], y[i], z[i]});
        x[i] = p.x;
        y[i] = p.y;
        z[i] = p.z;
      }
    });
    return {};
  }
  // Transformators built on this class can be used in the forward direction only; asking for the
  // way back ends in a panic.
  std::shared_ptr<kg::CoordinateTransformation> inverse() const override {
    kyr_helper::panic("the inverse of an affine geometry transform is never asked for");
  }

private:
  kg::AffineTransform t_;
};

kg::Transformator with_pass(std::shared_ptr<kg::CoordinateTransformation> t) {
  return kg::Transformator{std::move(t), std::make_shared<kg::EmptyPass>()};
}

/// Centre and radius of an oriented box: half = 0.5 u + 0.5 v + 0.5 w.
std::pair<Point, double> centre_and_radius(const BoundingBox& b) {
  // Half the sum of the three edge vectors runs from the box's origin corner to its middle, so its
  // length is also the radius. Edges (4,0,0), (0,2,0) and (0,0,4) give half = (2,1,2) and a radius
  // of 3.
  const Point half{0.5 * b.u.u + 0.5 * b.v.u + 0.5 * b.w.u, 0.5 * b.u.v + 0.5 * b.v.v + 0.5 * b.w.v,
                   0.5 * b.u.w + 0.5 * b.v.w + 0.5 * b.w.w};
  return {Point{b.o.x + half.x, b.o.y + half.y, b.o.z + half.z},
          std::sqrt((half.x * half.x + half.y * half.y) + half.z * half.z)};
}

/// The frame steps over one form of geometry: `transform(t, g)` re-projects it in place and
/// `box(g)` gives its oriented bounds.
template <typename G, typename Transform, typename Box>
Result<GeometryFrame> frames_of(const kg::Srs& srs, const std::string& name, G& g, const Transform& transform,
                                const Box& box) {
  KYR_TRY(auto t, tiles3d_transformators(srs));
  GeometryFrame frame;
  frame.name = name;
  // The order is fixed, since every step changes the geometry in place: the bounds must be read
  // while the coordinates are CRS84, and the centre and radius while they are earth-centred. A
  // failure on the way leaves the geometry in whichever frame it had reached.
  KYR_TRY_VOID(transform(t.to_crs84, g));
  frame.bounds = box(g);
  KYR_TRY_VOID(transform(t.to_ecef, g));
  std::tie(frame.centre, frame.radius) = centre_and_radius(box(g));
  KYR_TRY_VOID(transform(with_pass(std::make_shared<AffineCoordinates>(kg::local_frame_transform(frame.centre, false))), g));
  return frame;
}

} // namespace

Status transform_geometry_affine(const kg::AffineTransform& t, kg::BufferedGeometry& g) {
  return kg::transformator_transform_geometry(with_pass(std::make_shared<AffineCoordinates>(t)), g);
}

Result<Tiles3DTransformators> tiles3d_transformators(const kg::Srs& srs) {
  KYR_TRY(auto crs84, kg::spatial_ref_from_user_input("OGC:CRS84"));
  KYR_TRY(auto to_crs84, kg::gdal_transformation_new(srs, crs84.clone(), false));
  KYR_TRY(auto ecef, kg::spatial_ref_from_user_input("EPSG:4978"));
  // This step starts from CRS84, not from the source SRS, so it is correct only for coordinates
  // that have already been through to_crs84.
  auto to_ecef = kg::srs_pair_new(std::move(crs84), std::move(ecef), false);
  return Tiles3DTransformators{with_pass(std::move(to_crs84)), with_pass(std::move(to_ecef))};
}

Result<GeometryFrame> geometry_frames(const kg::Srs& srs, kg::BufferedGeometry& geometry) {
  return frames_of(srs, geometry.common().name, geometry, kg::transformator_transform_geometry,
                   kg::geometry_oriented_box);
}

Result<GeometryFrame> grid_frames(const kg::Srs& srs, kg::RegularGrid& grid) {
  return frames_of(srs, grid.common.name, grid, kg::transformator_transform_grid, kg::regular_grid_oriented_box);
}

Result<GeometryFrame> points_frames(const kg::Srs& srs, std::string name, std::vector<Point>& points) {
  KYR_TRY(auto t, tiles3d_transformators(srs));
  GeometryFrame frame;
  frame.name = std::move(name);
  // With no points there is no box to measure, so the frame carries just the name and its default
  // bounds, centre and radius.
  if (points.empty()) return frame;
  KYR_TRY_VOID(kg::transformator_transform_points(t.to_crs84, points));
  frame.bounds = kg::point_list_box(points);
  KYR_TRY_VOID(kg::transformator_transform_points(t.to_ecef, points));
  std::tie(frame.centre, frame.radius) = centre_and_radius(kg::point_list_box(points));
  const auto local = kg::local_frame_transform(frame.centre, false);
  for (Point& p : points) p = local.apply(p);
  return frame;
}

std::array<double, 6> region_from_bounds(const BoundingBox& bounds) {
  // Converts degrees to radians: a region holds west, south, east, north in radians and then the
  // lowest and highest height, which is why z is not scaled. A longitude of 180 becomes about
  // 3.14159.
  constexpr double k = 0.017453292519943295;
  const auto box = kg::oriented_box_bounding_box(bounds);
  return {box.min.x * k, box.min.y * k, box.max.x * k, box.max.y * k, box.min.z, box.max.z};
}

} // namespace kyr_writers::gltf
