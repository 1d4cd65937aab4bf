/*
 * Builds small geometries with fixed, computable contents, so that a test can compare what was
 * received with what was sent. Single columns, coordinates and the shared header come from a few
 * helpers, and each kind's function joins them and wraps the result in a BufferedGeometry. Two
 * kinds are built from the same line mesh and three from the same grid, while the subdivided kinds
 * nest results of the other functions as parts. Nothing is shared between calls, but the slot
 * counts given to the columns are plain numbers and must be kept in step by hand with the points
 * or cells beside them.
 */
#pragma once
// Geometries of every kind, with properties of all ten value types and missing values, for the
// download tests.

#include <string>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/property_container.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"

namespace fixtures {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::FaceSet;
using kyr_geometry::FullSplitNode;
using kyr_geometry::GeometryCommon;
using kyr_geometry::GeometryProperty;
using kyr_geometry::LineMesh;
using kyr_geometry::NodeFlags;
using kyr_geometry::Point;
using kyr_geometry::PointSet;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyList;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;
using kyr_geometry::RegionFlags;
using kyr_geometry::RegularGrid;
using kyr_geometry::SGrid;
using kyr_geometry::SGRID_CELL_PROPERTIES;
using kyr_geometry::SubdividedGeometry;
using kyr_geometry::TetrahedralMesh;
using kyr_geometry::TriangleMesh;
using kyr_geometry::geometry_common_new;
using PVT = PropertyValueType;

/// n slots of type V; every third slot is missing.
template <PVT V>
GeometryProperty property(std::string name, std::size_t n, PropertyAlignment a = PropertyAlignment::PointAligned) {
  auto values = PropertyValues::empty(V);
  auto& c = values.as<V>();
  for (std::size_t i = 0; i < n; ++i) {
    // Slots 1, 4, 7 and so on are missing, so slot 0 holds a value and two slots are enough to
    // have a gap: n = 5 gives value, missing, value, value, missing.
    if (i % 3 == 1) {
      c.push(std::nullopt);
      continue;
    }
    const auto k = static_cast<std::int64_t>(i);
    // The branches push different C++ types, so only the one for V may be compiled. The values
    // reach edge cases early: integers start at -5 and reach 3000000016 in slot 3, beyond 32 bits;
    // timestamps start one millisecond before the epoch; text after slot 0 has letters of several
    // bytes. The 64-bit float lists have i % 4 entries, so slots 0 and 8 hold an empty list, which
    // is not the same as a missing one.
    if constexpr (V == PVT::Int64) c.push(k * 1'000'000'007 - 5);
    else if constexpr (V == PVT::Float64) c.push(0.5 + static_cast<double>(k) * 1e-3);
    else if constexpr (V == PVT::Float32) c.push(static_cast<float>(k) * 0.25f);
    else if constexpr (V == PVT::Bool) c.push(i % 2 == 0);
    else if constexpr (V == PVT::String) c.push("v" + std::to_string(i) + (i == 0 ? "" : " äß"));
    else if constexpr (V == PVT::VecInt64) c.push(std::vector<std::int64_t>{k, -k, 7});
    else if constexpr (V == PVT::VecFloat64) c.push(std::vector<double>(i % 4, 1.5 * static_cast<double>(k)));
    else if constexpr (V == PVT::VecFloat32) c.push(std::vector<float>{static_cast<float>(k), 2.0f});
    else if constexpr (V == PVT::VecBool) c.push(std::vector<bool>{true, i % 2 == 1, false});
    else c.push(*kyr_helper::DateTime::from_millis(k * 86'400'123 - 1));
  }
  return GeometryProperty(std::move(name), a, std::move(values));
}

// Every column gets the same n and alignment, and therefore the same missing slots; only names and
// value types differ.
inline PropertyList all_types(std::size_t n, PropertyAlignment a = PropertyAlignment::PointAligned) {
  return {property<PVT::Int64>("int", n, a),           property<PVT::Float64>("f64", n, a),
          property<PVT::Float32>("f32", n, a),         property<PVT::Bool>("bool", n, a),
          property<PVT::String>("text", n, a),         property<PVT::VecInt64>("vint", n, a),
          property<PVT::VecFloat64>("vf64", n, a),     property<PVT::VecFloat32>("vf32", n, a),
          property<PVT::VecBool>("vbool", n, a),       property<PVT::Timestamp>("time", n, a)};
}

inline std::vector<Point> points(std::size_t n) {
  std::vector<Point> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Point 3 is (3, 1.5, -1). Each x is the point's own index, so a swapped or lost point shows.
    // The z of point 0 is negative zero, which compares equal to 0 but has other bytes.
    out.push_back({static_cast<double>(i), static_cast<double>(i) * 0.5, -static_cast<double>(i) / 3});
  }
  return out;
}

// The triple and the last two arguments are the same for all kinds, so headers differ only by name
// and properties.
inline GeometryCommon common(std::string name, PropertyList props = {}) {
  return geometry_common_new(std::move(name), {10, 20, -3}, std::move(props), {}, false);
}

inline BufferedGeometry point_set() {
  return BufferedGeometry::point_set(PointSet{common("points", all_types(12)), points(12)});
}

inline BufferedGeometry tin() {
  // Column h has one slot for each of the 6 points and cell one for each of the 4 triangles;
  // changing either number means changing the points or primitives as well.
  TriangleMesh m{common("tin", {property<PVT::Float64>("h", 6), property<PVT::Int64>("cell", 4, PropertyAlignment::CellAligned)}),
                 points(6), {}};
  m.primitives = {{{0, 1, 2}}, {{1, 2, 3}}, {{2, 3, 4}}, {{3, 4, 5}}};
  return BufferedGeometry::tin(std::move(m));
}

inline LineMesh lines(std::string name) {
  LineMesh m{common(std::move(name), {property<PVT::String>("label", 5)}), points(5), {}};
  // Points 0, 1 and 2 form one run and 3 and 4 another, so the gap between 2 and 3 must survive
  // the transfer.
  m.primitives = {{{0, 1}}, {{1, 2}}, {{3, 4}}};
  return m;
}

inline BufferedGeometry multi_line() { return BufferedGeometry::multi_line(lines("lines")); }
inline BufferedGeometry segy2d() { return BufferedGeometry::segy2d(lines("section")); }

inline BufferedGeometry tetrahedral() {
  // The column has one slot per tetrahedron, so the second one's value is missing.
  TetrahedralMesh m{common("tets", {property<PVT::VecFloat32>("v", 2, PropertyAlignment::CellAligned)}), points(5), {}};
  m.primitives = {{{0, 1, 2, 3}}, {{1, 2, 3, 4}}};
  return BufferedGeometry::tetrahedral(std::move(m));
}

inline RegularGrid grid(std::string name, bool elevation) {
  RegularGrid g;
  // The 24 slots are the 4 x 3 x 2 cells of the bounds below, and the flag bytes are four for each
  // of these cells.
  g.common = common(std::move(name), {property<PVT::Float32>("amp", 24, PropertyAlignment::CellAligned)});
  g.bounds = {{0, 0, 0}, {4, 3, 2}};
  g.orientation = {{1, 0, 0}, {0, 2, 0}, {0, 0, -1}};
  g.region_flags = RegionFlags{{{"all", 0}, {"top", 3}}, std::vector<std::uint8_t>(24 * 4, 0x11), 4};
  if (elevation) {
    g.elevation.emplace();
    // There are 4 x 3 = 12 heights, of which 2 and 7 are missing. The explicit optional is needed
    // because nullopt and a double have no common type for the conditional.
    for (int i = 0; i < 12; ++i) g.elevation->push(i % 5 == 2 ? std::nullopt : std::optional<double>(i * 1.25));
  }
  return g;
}

inline BufferedGeometry voxet() { return BufferedGeometry::voxet(grid("voxet", false)); }
inline BufferedGeometry elevation_grid() { return BufferedGeometry::elevation_grid(grid("dem", true)); }
inline BufferedGeometry segy3d() {
  auto g = grid("cube", false);
  // This leaves the cube as the grid kind without region flags, so their absence is covered too.
  g.region_flags.reset();
  return BufferedGeometry::segy3d(std::move(g));
}

inline BufferedGeometry sgrid() {
  SGrid s;
  s.common = common("sgrid", {property<PVT::Int64>("facies", 2, PropertyAlignment::CellAligned),
                              property<PVT::Bool>("active", 2, PropertyAlignment::CellAligned)});
  // 3 x 2 x 2 nodes (upper bounds excluded), so 2 x 1 x 1 cells.
  s.bounds = {{0, 0, 0}, {3, 2, 2}};
  s.points = points(12);
  s.prop_alignment = SGRID_CELL_PROPERTIES;
  // Four flag bytes for each of the 2 cells; the node flags below have four for each of the 12
  // nodes.
  s.region_flags = RegionFlags{{{"r", 1}}, {1, 0, 0, 0, 2, 0, 0, 0}, 4};
  s.node_flags = NodeFlags{std::vector<std::uint8_t>(12 * 4, 0x80), 4};
  s.split_nodes.push(FullSplitNode{{true, false, true, false, false, false, false, true}, 3, {1, 2, 3}});
  s.split_nodes.push(FullSplitNode{{false, true, false, false, false, false, false, false}, 7, {0, 0, 0}});
  auto f = FaceSet::with_capacity("fault", true, 3);
  f.push(0, 0);
  f.push(1, 5);
  f.push(1, 2);
  s.split_faces.push_back(std::move(f));
  // A set without entries beside one with three checks that an empty set is not dropped.
  s.split_faces.push_back(FaceSet::with_capacity("empty", false, 0));
  return BufferedGeometry::sgrid(std::move(s));
}

inline BufferedGeometry profile() {
  SubdividedGeometry p{common("profile"), {}};
  // The order of the parts is part of the content, and the profile has no properties of its own.
  p.parts.push_back(multi_line());
  p.parts.push_back(segy2d());
  return BufferedGeometry::profile(std::move(p));
}

inline BufferedGeometry collection() {
  SubdividedGeometry c{common("collection"), {}};
  c.parts.push_back(point_set());
  c.parts.push_back(tin());
  c.parts.push_back(voxet());
  return BufferedGeometry::collection(std::move(c));
}

} // namespace fixtures
