#pragma once
// Box, polygon and vector operations. All functions are pure. The box and vector operations that
// the geometry records need themselves are defined in kyr_geometry and re-exported here.

#include <vector>

#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometryhelper {

using kyr_geometry::AxisAlignedBox;
using kyr_geometry::BoundingBox;
using kyr_geometry::Point;
using kyr_geometry::Vector3;

using kyr_geometry::bounding_box_is_axis_aligned;
using kyr_geometry::bounding_box_same_orientation;
using kyr_geometry::bounding_box_union;
using kyr_geometry::normalize_vector3;
using kyr_geometry::oriented_box_bounding_box;
using kyr_geometry::vector3_is_zero;
using kyr_geometry::vector3_length;

/// A geographic region: longitudes and latitudes in radians, heights unconverted.
struct Region {
  double west = 0, south = 0, east = 0, north = 0;
  double min_height = 0, max_height = 0;
  friend bool operator==(const Region&, const Region&) = default;
};
KYR_DEBUG_RECORD(Region, "Region", west, south, east, north, min_height, max_height)

/// A 2D point of a polygon ring.
struct Point2 {
  double x = 0, y = 0;
  friend bool operator==(const Point2&, const Point2&) = default;
};
KYR_DEBUG_RECORD(Point2, "Point2", x, y)

/// The region of a box whose x is a longitude and y a latitude, both in degrees.
Region bounding_box_region_radians(const BoundingBox& box);

/// Appends a copy of the first point when the last one differs from it in x or y (exact
/// comparison; NaN counts as different). An empty ring stays empty.
std::vector<Point2> close_polygon_ring(std::vector<Point2> ring);

/// Douglas-Peucker simplification with the given tolerance. Lists of at most three points come
/// back unchanged. A negative (or NaN) tolerance is refused with an error.
kyr_helper::Result<std::vector<Point>> simplify_polyline(const std::vector<Point>& points, double tolerance);

} // namespace kyr_geometryhelper
