/*
 * Builds small in-memory geometries whose contents follow from simple index formulas, so that a
 * test can work out the expected counts by hand. The property helpers and common() supply what the
 * kinds share, bound() and axes() give the grids their box, and the remaining builders wrap the
 * finished mesh or grid in a BufferedGeometry. Property lengths are tied to the points or cells
 * they describe, so a size changed in one place has to change in the other. The builders share no
 * state and can be called in any order.
 */
#pragma once
// Small geometries made in memory for the upload tests.

#include <cstdint>
#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"

namespace upload_test {

namespace kg = kyr_geometry;

inline kg::GeometryProperty f64_property(std::string name, std::size_t n,
                                         kg::PropertyAlignment a = kg::PropertyAlignment::PointAligned) {
  auto values = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  // c refers into values, so the pushes have to be done before values is moved into the property.
  auto& c = values.as<kg::PropertyValueType::Float64>();
  for (std::size_t i = 0; i < n; ++i) {
    // Indices 3, 10, 17 and so on are missing but still count towards n; the quarter steps are
    // exact in a double.
    if (i % 7 == 3) c.push(std::nullopt);
    else c.push(static_cast<double>(i) * 0.25);
  }
  return kg::GeometryProperty(std::move(name), a, std::move(values));
}

inline kg::GeometryProperty i64_property(std::string name, std::size_t n,
                                         kg::PropertyAlignment a = kg::PropertyAlignment::PointAligned) {
  auto values = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
  auto& c = values.as<kg::PropertyValueType::Int64>();
  for (std::size_t i = 0; i < n; ++i) c.push(static_cast<std::int64_t>(i));
  return kg::GeometryProperty(std::move(name), a, std::move(values));
}

inline kg::GeometryCommon common(std::string name, kg::PropertyList properties = {}) {
  return kg::geometry_common_new(std::move(name), {10, 20, 30}, std::move(properties), {}, false);
}

inline kg::BufferedGeometry point_set(std::size_t n) {
  kg::PointSet ps{common("points", {f64_property("f", n)}), {}};
  for (std::size_t i = 0; i < n; ++i) ps.points.push_back({double(i), 1, 2});
  return kg::BufferedGeometry::point_set(std::move(ps));
}

/// A strip of `triangles` triangles over triangles + 2 points, with a point and a cell property.
inline kg::BufferedGeometry tin(std::size_t triangles) {
  kg::TriangleMesh m{common("tin", {f64_property("height", triangles + 2),
                                    i64_property("cell", triangles, kg::PropertyAlignment::CellAligned)}),
                     {}, {}};
  // Integer division lays the points in a zigzag, (0,0), (0,1), (1,0), (1,1) and so on, so three
  // in a row span a triangle. The last triangle ends at index triangles + 1, the last point.
  for (std::size_t i = 0; i < triangles + 2; ++i) m.points.push_back({double(i / 2), double(i % 2), 0});
  for (std::uint64_t i = 0; i < triangles; ++i) m.primitives.push_back(kg::Triangle{{i, i + 1, i + 2}});
  return kg::BufferedGeometry::tin(std::move(m));
}

inline kg::BufferedGeometry multi_line(std::size_t segments) {
  kg::LineMesh m{common("lines"), {}, {}};
  // A line of n segments needs n + 1 points, hence the inclusive bound.
  for (std::size_t i = 0; i <= segments; ++i) m.points.push_back({double(i), 0, 0});
  for (std::uint64_t i = 0; i < segments; ++i) m.primitives.push_back(kg::Segment{{i, i + 1}});
  return kg::BufferedGeometry::multi_line(std::move(m));
}

// Sets only the upper corner. What it counts depends on the grid: voxet() passes 10 for 10 cells,
// elevation_grid() passes 39 for 40 nodes, and sgrid() passes 5 for 5 nodes.
inline kg::GridBound bound(std::int64_t u, std::int64_t v, std::int64_t w) {
  kg::GridBound b;
  b.upper.x = u;
  b.upper.y = v;
  b.upper.z = w;
  return b;
}

inline kg::GridOrientation axes() {
  return {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
}

/// A voxet of 10 x 10 x 10 cells with one property and region flags.
inline kg::BufferedGeometry voxet() {
  kg::RegionFlags flags{{{"top", 0}, {"bottom", 1}}, std::vector<std::uint8_t>(5000, 3), 1};
  auto g = kg::regular_grid_new("voxet", {f64_property("porosity", 1000)}, {}, {0, 0, 0}, false,
                                std::move(flags), std::nullopt, bound(10, 10, 10), axes());
  return kg::BufferedGeometry::voxet(std::move(g));
}

/// An elevation grid of 40 x 30 nodes with heights (some missing).
inline kg::BufferedGeometry elevation_grid() {
  kg::ElevationValues heights;
  heights.emplace();
  for (int i = 0; i < 1200; ++i) {
    // Leaves out 110 of the 1200 heights, the first and the last (1199 = 109 x 11) included.
    kg::elevation_values_push(heights, i % 11 == 0 ? std::nullopt : std::optional<double>(i * 0.5));
  }
  auto g = kg::regular_grid_new("surface", {}, {}, {0, 0, 0}, false, std::nullopt,
                                std::move(heights), bound(39, 29, 0), axes());
  return kg::BufferedGeometry::elevation_grid(std::move(g));
}

/// An s-grid of 5 x 5 x 5 nodes with cell properties, split nodes, two split faces (the second
/// one empty), node flags and region flags.
inline kg::BufferedGeometry sgrid(std::size_t split_nodes = 5000) {
  std::vector<kg::Point> points;
  // x runs fastest, then y, then z: i = 37 gives (2, 2, 1).
  for (int i = 0; i < 125; ++i) points.push_back({double(i % 5), double(i / 5 % 5), double(i / 25)});
  kg::SplitNodes nodes;
  for (std::size_t i = 0; i < split_nodes; ++i) {
    kg::FullSplitNode n;
    // The vertex index wraps after 125, so the default 5000 split nodes name each node 40 times;
    // shifted_cells gets one of eight entries set in turn.
    n.vertex_index = i % 125;
    n.shifted_cells[i % 8] = true;
    n.destination = {double(i), 0, 1};
    nodes.push(n);
  }
  std::vector<kg::FaceSet> faces;
  faces.push_back(kg::FaceSet::with_capacity("fault", true, 10));
  for (std::uint64_t c = 0; c < 10; ++c) faces.back().push(c, static_cast<std::uint8_t>(c % 6));
  faces.push_back(kg::FaceSet::with_capacity("unused", false, 0));
  // Five nodes along an axis leave four cells, so 4 x 4 x 4 = 64 cells carry 4 flag bytes each.
  // The cell property below needs the same 64 values.
  kg::RegionFlags flags{{{"zone", 0}}, std::vector<std::uint8_t>(64 * 4, 1), 4};
  auto s = kg::sgrid_new(common("sgrid", {f64_property("perm", 64, kg::PropertyAlignment::CellAligned)}),
                         bound(5, 5, 5), std::move(points), std::move(flags), true, std::move(nodes),
                         std::move(faces), kg::SGRID_CELL_PROPERTIES);
  if (!s) throw std::runtime_error(s.error().full());
  for (int i = 0; i < 125; ++i) {
    // Four bytes for each of the 125 nodes, 500 in all, with the node's index last so that the
    // words differ.
    const std::uint8_t word[4] = {1, 2, 3, static_cast<std::uint8_t>(i)};
    if (!s->add_node_flag_bytes(word)) throw std::runtime_error("node flags");
  }
  return kg::BufferedGeometry::sgrid(std::move(*s));
}

/// A collection of a point set, a TIN and a multi line.
inline kg::BufferedGeometry collection() {
  kg::SubdividedGeometry c{common("several"), {}};
  c.parts.push_back(point_set(100));
  c.parts.push_back(tin(50));
  c.parts.push_back(multi_line(10));
  return kg::BufferedGeometry::collection(std::move(c));
}

} // namespace upload_test
