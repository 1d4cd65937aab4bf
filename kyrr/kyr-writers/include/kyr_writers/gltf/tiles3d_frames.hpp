#pragma once
// The frames of 3D Tiles content: a geometry (or a part's point list) is re-projected to
// "OGC:CRS84" for its bounds, then to the earth-centred frame (EPSG 4978) for its centre and
// radius, and moved into its local frame around that centre: (x, y, z) -> (x - cx, cy - y, z - cz).

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kyr_geometry/affine.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_geometry/transformator.hpp"
#include "kyr_writers/errors.hpp"

namespace kyr_writers::gltf {

using kyr_geometry::BoundingBox;
using kyr_geometry::Point;

/// The transformations of one frame computation, built anew each time.
struct Tiles3DTransformators {
  kyr_geometry::Transformator to_crs84;
  kyr_geometry::Transformator to_ecef;
};
Result<Tiles3DTransformators> tiles3d_transformators(const kyr_geometry::Srs& srs);

struct GeometryFrame {
  std::string name;
  BoundingBox bounds; // in "OGC:CRS84": longitude and latitude in degrees, height
  Point centre;       // earth-centred, metres
  double radius = 0;  // half the earth-centred bounds diagonal
};

/// Applies an axis-wise affine transform to every point of a geometry in place.
Status transform_geometry_affine(const kyr_geometry::AffineTransform& t, kyr_geometry::BufferedGeometry& g);

/// The frame of a geometry in `srs`; the geometry is moved into its local frame.
Result<GeometryFrame> geometry_frames(const kyr_geometry::Srs& srs, kyr_geometry::BufferedGeometry& geometry);
/// The same for the payload of a regular grid (voxet, elevation grid, SEG-Y volume): its origin
/// and axes are moved into the local frame.
Result<GeometryFrame> grid_frames(const kyr_geometry::Srs& srs, kyr_geometry::RegularGrid& grid);
/// The frame of a point list in `srs`; the points are moved into their local frame. An empty
/// list has the zero box, the centre (0, 0, 0) and the radius 0.
Result<GeometryFrame> points_frames(const kyr_geometry::Srs& srs, std::string name, std::vector<Point>& points);

/// [west, south, east, north] in radians and [minimum, maximum] height of the box's corners.
std::array<double, 6> region_from_bounds(const BoundingBox& bounds);

} // namespace kyr_writers::gltf
