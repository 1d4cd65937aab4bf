#pragma once
// What follows a cut on the grid: its triangles checked against the face's area, the corners
// left out of the rings brought back, and the corners off the plane that no triangle holds told.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "face_cutter/grid.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_geometryhelper/polygon_triangles.hpp"

namespace kyr_geometryhelper::face_cutter {

/// Where the triangles of a cut fail to cover the rings: at `slot`; `on_corners` where they do
/// on the grid but one turns over on the corners as given.
struct Uncovered {
  std::size_t slot;
  bool on_corners = false;
};

/// The triangles of slots `slots` as corners into `triangles`, those without area passed over;
/// where they fail to cover the rings exactly (one turning the wrong way, or areas that do not add
/// up to the rings'), else none. `flat` holds the corners as given (before rounding onto the
/// grid), by corner: a triangle thin enough on the grid for the rounding to turn it over is
/// tested on them too.
std::optional<Uncovered> keep_triangles(const Rings& rings, std::span<const PolygonTriangle> slots,
                                        std::span<const Flat> flat, std::vector<PolygonTriangle>& triangles);

/// Brings back the corners left out of the rings: those along an edge in order split the triangle
/// on that edge (a fan from its third corner); the others (tips of spikes, corners at a
/// neighbour's place on the plane) are held by triangles along the edge where they span area out
/// of the plane. `all` holds the face's corners, `extent` their extent. A triangle of such a fan
/// that turns over on the corners as given (`flat`; a corner the grid put on its neighbours' line
/// lies off it by less than a step): the slot of its edge, else none.
std::optional<std::size_t> restore_dropped(const Rings& rings, std::span<const Grid> grid, std::span<const Flat> flat,
                                           std::span<const kyr_geometry::Point> all, double extent,
                                           std::vector<Dropped>& dropped, std::vector<PolygonTriangle>& triangles);

/// A corner that the grid took out which is on a line there that it is off on the corners as
/// given (`flat`; the line of the edge it is brought back along, or of its neighbours in its ring):
/// the grid's cut would leave it out, or bring it back into triangles that turn over, so the face
/// is to be decided on its own coordinates instead. Told as the slot of an edge of the rings.
/// The rings' corners are the outer ring's `n`, then those of `holes`.
std::optional<std::size_t> dropped_off_their_line(const Rings& rings, std::span<const Grid> grid,
                                                  std::span<const Flat> flat, std::size_t n,
                                                  std::span<const std::vector<kyr_geometry::Point>> holes,
                                                  std::span<const Dropped> dropped);

/// A corner that spans area out of the face's plane (of `normal`) and that no triangle holds, nor
/// another corner at its place: the first found, outer ring (n corners) first, then the holes.
/// `used` is its scratch.
std::optional<std::size_t> corner_left_out(std::span<const kyr_geometry::Point> all, std::size_t n,
                                           std::span<const std::vector<kyr_geometry::Point>> holes,
                                           const std::array<double, 3>& normal, double extent,
                                           std::span<const PolygonTriangle> triangles, std::vector<char>& used);

} // namespace kyr_geometryhelper::face_cutter
