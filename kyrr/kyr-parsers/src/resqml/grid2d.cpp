// The 2D grid reader: a grid of z values over a lattice as an elevation grid.

#include <limits>

#include <fmt/format.h>

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

/// A 2D grid as an elevation grid: S rows of F nodes, node (s, f) at the point (0, s, f), one
/// height per node, f fastest.
Status read_grid2d(GeometrySink& sink, const Grid2dRepresentation& grid, const Relationships& rels,
                   const EpcPackage& package, hid_t file) {
  const Grid2dPatch& patch = grid.grid2d_patch;
  const std::uint64_t f_count = patch.fastest_axis_count, s_count = patch.slowest_axis_count;
  KYR_TRY(const std::uint64_t count, point_count(patch.geometry.points, file));
  const bool fits = s_count == 0 || f_count <= std::numeric_limits<std::uint64_t>::max() / s_count;
  if (!fits || s_count * f_count != count)
    return fail_message(fmt::format("Broken elevation grid: Point count is {} but grid size is ({}, {}, 1)", count,
                                    f_count, s_count));
  KYR_TRY(const PointLookup lookup, point_lookup(patch.geometry.points, file, package, {1, s_count, f_count}));
  KYR_TRY(const Point3d first, point_at(lookup, 0, 0, 0));
  // The grid's axes: u one step along the fast index, v one along the slow index, so that node
  // k = s * F + f lies at the origin plus f steps of u and s steps of v.
  KYR_TRY(const Point3d fast, point_at(lookup, 0, 0, 1));
  KYR_TRY(const Point3d slow, point_at(lookup, 0, 1, 0));
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, crs_of(patch.geometry), grid.citation.title, first));
  // The axes turn with the local CRS; their z differences stay as stored.
  const auto turned = [&](const Point3d& d) {
    Point3d a = c.frame.turn(d);
    a.coordinate3 = d.coordinate3;
    return vec(a);
  };
  KYR_TRY(const auto orientation, kyr_geometry::grid_orientation_from_axes(turned(sub(fast, first)), turned(sub(slow, first)),
                                                                           {0, 0, c.frame.z_down ? -1.0 : 1.0}));
  kyr_geometry::GridBound bounds;
  bounds.upper = {static_cast<std::int64_t>(f_count), static_cast<std::int64_t>(s_count), 1};
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, kyr_geometry::NullableValues<double>{}};
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::ElevationGrid, {}, std::nullopt, std::move(layout), std::nullopt));
  for (std::uint64_t s = 0; s < s_count; ++s)
    for (std::uint64_t f = 0; f < f_count; ++f) {
      KYR_TRY(const Point3d p, point_at(lookup, 0, s, f));
      KYR_TRY_VOID(sink.push_elevation(c.frame.height(p.coordinate3)));
    }
  const Elements nodes = Elements::grid({1, s_count, f_count});
  KYR_TRY_VOID(push_properties(sink, c, package, file, nodes, nodes));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::resqml::detail
