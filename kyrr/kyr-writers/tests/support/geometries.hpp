/*
 * Wraps plain vectors in the buffered geometry forms that writers take as input. The helpers take
 * names and lists by value and move them into place, so a caller that passes temporaries copies no
 * coordinates. The helpers themselves check nothing, neither index ranges nor empty lists.
 */
#pragma once
// Small named geometries the writer tests build their inputs from.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/subdivided.hpp"

namespace kyr_writers::testing_support {

inline kyr_geometry::BufferedGeometry tin(std::string name, std::vector<kyr_geometry::Point> pts,
                                          std::vector<kyr_geometry::Triangle> triangles) {
  kyr_geometry::TriangleMesh m;
  m.common.name = std::move(name);
  m.points = std::move(pts);
  m.primitives = std::move(triangles);
  return kyr_geometry::BufferedGeometry::tin(std::move(m));
}

inline kyr_geometry::BufferedGeometry points(std::string name, std::vector<kyr_geometry::Point> pts) {
  kyr_geometry::PointSet p;
  p.common.name = std::move(name);
  p.points = std::move(pts);
  return kyr_geometry::BufferedGeometry::point_set(std::move(p));
}

// The parts keep their order, and since a collection is itself a buffered geometry, collections
// can be nested.
inline kyr_geometry::BufferedGeometry collection(std::string name, std::vector<kyr_geometry::BufferedGeometry> parts) {
  kyr_geometry::SubdividedGeometry s;
  s.common.name = std::move(name);
  s.parts = std::move(parts);
  return kyr_geometry::BufferedGeometry::collection(std::move(s));
}

/// An elevation grid of 2 x 2 nodes with `heights` (row by row), its node steps `dx` and `dy`
/// along x and y.
inline kyr_geometry::RegularGrid elevation_grid_2x2(std::string name, std::array<double, 4> heights, double dx = 1,
                                                   double dy = 1) {
  kyr_geometry::NullableValues<double> h;
  for (double v : heights) h.push(v);
  kyr_geometry::RegularGrid e;
  e.common.name = std::move(name);
  e.elevation = std::move(h);
  // The bounds are fixed and do not follow the arguments: `dx` = 5 changes only the first axis
  // vector of the orientation on the next line.
  e.bounds = {{0, 0, 0}, {2, 2, 1}};
  e.orientation = {{dx, 0, 0}, {0, dy, 0}, {0, 0, 1}};
  return e;
}

} // namespace kyr_writers::testing_support
