/*
 * Builds regular grids, works out their oriented box and turns elevation grids into triangle
 * meshes. A grid with elevation is a sheet of nodes with one nullable height each, and one without
 * is a voxet; the box and the mesh conversion both branch on this. regular_grid_to_mesh checks the
 * counts, makes a vertex for each node that has a height, filters the properties to match, then
 * joins neighbouring vertices cell by cell. Both passes number nodes as r * nu + c, and the second
 * relies on the vertex table filled by the first.
 */
#include "kyr_geometry/regular_grid.hpp"

#include <cmath>
#include <limits>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/floats.hpp"
#include "kyr_helper/tracing.hpp"

// The diagonal test below must see every float64 operation as written: this code is built in ISO
// mode (-std=c++23), where GCC does not contract a*b+c into fused multiply-adds.

namespace kyr_geometry {
namespace {

constexpr const char* kTarget = "kyr_geometry::buffered_geometry::regular_grid";

geometry_error::InvalidElevationGrid elevation_error(const char* text) { return {text}; }

struct P3 {
  double x, y, z;
};

P3 add(const P3& a, const P3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 mul(const P3& a, double f) { return {a.x * f, a.y * f, a.z * f}; }

// Whether the cell is cut along c1-c2 (yes) rather than c0-c3 (no).
bool split_along_c1_c2(const P3& p0, const P3& p1, const P3& p2, const P3& p3) {
  // Midpoints of the two diagonals. If they coincide the cell is a flat parallelogram, and either
  // cut gives the same surface.
  const P3 m03 = mul(add(p0, p3), 0.5);
  const P3 m12 = mul(add(p1, p2), 0.5);
  if (m03.x == m12.x && m03.y == m12.y && m03.z == m12.z) return false;
  // The mean of the four corners lies halfway between m03 and m12, so in exact arithmetic d03
  // equals d12 and rounding alone settles the comparison. Regrouping these sums can therefore flip
  // the chosen diagonal.
  const P3 g = mul(add(p3, add(add(p0, p1), p2)), 0.25);
  const double d03 = std::abs(m03.z - g.z) + (std::abs(m03.y - g.y) + std::abs(m03.x - g.x));
  if (kyr_helper::approx_eq(d03, 0.0)) return false;
  const double d12 = std::abs(m12.z - g.z) + (std::abs(m12.y - g.y) + std::abs(m12.x - g.x));
  return d03 > d12;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

} // namespace

void debug_write(kyr_helper::DebugWriter& w, const RegularGrid& grid) {
  std::optional<std::vector<std::optional<double>>> heights;
  if (grid.elevation) {
    heights.emplace();
    for (std::size_t i = 0; i < grid.elevation->len(); ++i) heights->push_back(grid.elevation->get(i));
  }
  auto r = w.record("RegularGrid");
  r.field("common", grid.common)
      .field("region_flags", grid.region_flags)
      .field("elevation", heights)
      .field("bounds", grid.bounds)
      .field("orientation", grid.orientation);
  r.finish();
}

RegularGrid regular_grid_new(std::string_view name, PropertyList properties, AttributeList attributes,
                             Point origin, bool temporal_z_axis, std::optional<RegionFlags> region_flags,
                             ElevationValues elevation, GridBound bounds, GridOrientation orientation) {
  return RegularGrid{
      geometry_common_new(std::string(name), origin, std::move(properties), std::move(attributes), temporal_z_axis),
      std::move(region_flags), std::move(elevation), bounds, orientation};
}

// The box is a corner plus three edge vectors, each a grid direction scaled by the extent along
// it. For an untilted elevation grid the vertical part comes from the heights instead.
BoundingBox regular_grid_oriented_box(const RegularGrid& grid) {
  const Vec3& u = grid.orientation.u_direction;
  const Vec3& v = grid.orientation.v_direction;
  const Vec3& w = grid.orientation.w_direction;
  const Point& o = grid.common.origin;
  const double lu = static_cast<double>(grid.bounds.lower.x);
  const double lv = static_cast<double>(grid.bounds.lower.y);
  const double lw = static_cast<double>(grid.bounds.lower.z);
  const auto extent = grid_bounds_extent(grid.bounds);
  const double nu = static_cast<double>(extent[0]);
  const double nv = static_cast<double>(extent[1]);
  const double nw = static_cast<double>(extent[2]);

  // A voxet's box is that of the cells about its values: the origin is the place of the first
  // value, the centre of its cell, so the box begins half a step before the lower bound along
  // each axis. An elevation grid's box begins at its first node.
  const double half = grid.elevation ? 0.0 : 0.5;
  // With a lower bound of 0, a voxet starts at -0.5 steps and an elevation grid at 0.
  const double bu = lu - half, bv = lv - half, bw = lw - half;
  Point corner{((o.x + bu * u.u) + bv * v.u) + bw * w.u, ((o.y + bu * u.v) + bv * v.v) + bw * w.v,
               ((o.z + bu * u.w) + bv * v.w) + bw * w.w};
  double w_z = nw * w.w;
  if (grid.elevation) {
    if (u.w != 0 || v.w != 0) {
      KYR_WARN(kTarget, "Elevation grid {} is tilted (u={}, v={}); its box ignores the heights", kyr_helper::dbg(grid.common.name),
               kyr_helper::dbg(u), kyr_helper::dbg(v));
    } else {
      std::optional<double> lo, hi;
      const auto& e = *grid.elevation;
      for (std::size_t i = 0; i < e.len(); ++i) {
        // Heights 5, null, 9 give a corner z of 5 and a w_z of 4. If every height is null, lo
        // stays empty and both keep their values from the bounds.
        if (e.is_null(i)) continue;
        const double h = e.values()[i];
        lo = lo ? std::fmin(*lo, h) : h;
        hi = hi ? std::fmax(*hi, h) : h;
      }
      if (lo) {
        corner.z = *lo;
        w_z = *hi - *lo;
      }
    }
  }
  return BoundingBox{corner, {nu * u.u, nu * u.v, nu * u.w}, {nv * v.u, nv * v.v, nv * v.w},
                     {nw * w.u, nw * w.v, w_z}};
}

std::optional<RegionFlags> regular_grid_take_region_flags(RegularGrid& grid) {
  auto flags = std::move(grid.region_flags);
  // Moving from an optional leaves it engaged, so the reset is what makes the grid hold no flags
  // afterwards.
  grid.region_flags.reset();
  return flags;
}

kyr_helper::Result<TriangleMesh> regular_grid_to_mesh(RegularGrid grid) {
  if (!grid.elevation)
    return geometry_fail(elevation_error("Cannot convert voxet to TIN: No elevation data present."));
  // Widened first because the difference of two 64-bit bounds can overflow 64 bits, for instance
  // from -1 to the largest value.
  const __int128 nu128 = static_cast<__int128>(grid.bounds.upper.x) - grid.bounds.lower.x;
  const __int128 nv128 = static_cast<__int128>(grid.bounds.upper.y) - grid.bounds.lower.y;
  if (nu128 < 2 || nv128 < 2)
    return geometry_fail(elevation_error("Cannot convert an elevation grid with zero width or length to a mesh."));
  const NullableValues<double>& heights = *grid.elevation;
  const __int128 len = static_cast<__int128>(heights.len());
  // Each count is at least 2, so a count above the height count cannot match (and this bounds the
  // product below).
  if (nu128 > len || nv128 > len || nu128 * nv128 != len)
    return geometry_fail(elevation_error("Elevation data does not correspond to grid size."));
  const std::size_t nu = static_cast<std::size_t>(nu128);
  const std::size_t nv = static_cast<std::size_t>(nv128);
  const std::size_t nodes = heights.len();

  const Vec3& u = grid.orientation.u_direction;
  const Vec3& v = grid.orientation.v_direction;
  const Point& o = grid.common.origin;
  constexpr std::uint64_t kMissing = std::numeric_limits<std::uint64_t>::max();

  TriangleMesh mesh;
  std::vector<bool> included(nodes, false);
  // Maps a node number to its mesh vertex. The two numberings drift apart after the first node
  // without a height, which keeps the kMissing mark.
  std::vector<std::uint64_t> vertex_of(nodes, kMissing);
  for (std::size_t r = 0; r < nv; ++r) {
    for (std::size_t c = 0; c < nu; ++c) {
      const std::size_t n = r * nu + c;
      if (heights.is_null(n)) continue;
      const double cd = static_cast<double>(c), rd = static_cast<double>(r);
      // A node lies c steps of u and r steps of v from the origin in x and y, but its z is the
      // height itself, not an offset from the origin.
      vertex_of[n] = mesh_push_point(mesh, {(cd * u.u + o.x) + rd * v.u, (cd * u.v + o.y) + rd * v.v,
                                            heights.values()[n]});
      included[n] = true;
    }
  }

  // Needs the finished mask, which is true for the nodes that became vertices, so that the
  // property values line up with the mesh points.
  for (GeometryProperty& prop : grid.common.properties) KYR_TRY_VOID(filter(prop, included));

  for (std::size_t r = 0; r + 1 < nv; ++r) {
    for (std::size_t c = 0; c + 1 < nu; ++c) {
      // With nu = 3, the cell at r = 0, c = 0 has nodes 0, 3, 1, 4. Corners 1 and 2 are opposite
      // each other, as are 0 and 3, which is the pairing split_along_c1_c2 expects.
      const std::size_t corner_nodes[4] = {r * nu + c, (r + 1) * nu + c, r * nu + c + 1, (r + 1) * nu + c + 1};
      std::uint64_t present[4];
      int count = 0;
      for (std::size_t n : corner_nodes)
        if (vertex_of[n] != kMissing) present[count++] = vertex_of[n];
      // Three corners give one triangle; with fewer, the cell is left open.
      if (count == 3) {
        mesh_push_primitive(mesh, Triangle{{present[0], present[1], present[2]}});
      } else if (count == 4) {
        auto pos = [&](std::uint64_t vtx) {
          const Point& p = mesh.points[vtx];
          return P3{p.x, p.y, p.z};
        };
        const std::uint64_t c0 = present[0], c1 = present[1], c2 = present[2], c3 = present[3];
        if (split_along_c1_c2(pos(c0), pos(c1), pos(c2), pos(c3))) {
          mesh_push_primitive(mesh, Triangle{{c0, c1, c2}});
          mesh_push_primitive(mesh, Triangle{{c1, c3, c2}});
        } else {
          mesh_push_primitive(mesh, Triangle{{c0, c1, c3}});
          mesh_push_primitive(mesh, Triangle{{c0, c3, c2}});
        }
      }
    }
  }

  mesh.common = geometry_common_new(std::move(grid.common.name), grid.common.origin,
                                    std::move(grid.common.properties), std::move(grid.common.attributes),
                                    grid.common.temporal_z_axis);
  return mesh;
}

kyr_helper::Result<GridBound> RegularGridAccess::node_bounds() const {
  const GridBound& b = grid_.bounds;
  // Raises each upper bound by one, so 0 to 4 becomes 0 to 5; an upper bound at the 64-bit maximum
  // is an error.
  auto x = checked_add(b.upper.x, 1), y = checked_add(b.upper.y, 1), z = checked_add(b.upper.z, 1);
  if (!x || !y || !z)
    return kyr_helper::fail_message(fmt::format("Grid bounds {} have no node bounds", kyr_helper::dbg(b)));
  return GridBound{b.lower, {*x, *y, *z}};
}

kyr_helper::Result<GridBound> RegularGridAccess::cell_bounds() const { return grid_.bounds; }

} // namespace kyr_geometry
