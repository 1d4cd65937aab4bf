// The 2D grid reader: a grid of z values over a lattice as an elevation grid.

#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

namespace {

/// The nodes of a 2D grid of S rows of F nodes by (s, f): the point (0, s, f) of a lattice or of z
/// values; explicit coordinates as their dataset lays them out, in rows of F nodes: by node number
/// s * F + f in a dataset of shape [S * F][3], by (s, f) in one of shape [S][F][3] (as resqpy
/// writes them), by (0, s, f) in one of shape [1][S][F][3].
class GridNodes {
public:
  static Result<GridNodes> open(const PointDataset& points, hid_t file, const EpcPackage& package, std::uint64_t s_count,
                                std::uint64_t f_count) {
    GridNodes g;
    g.f_count_ = f_count;
    std::array<std::uint64_t, 3> extent = {1, s_count, f_count};
    if (std::holds_alternative<point_dataset::Hdf5Array>(points)) {
      KYR_TRY(const auto shape, point_shape(points, file, package));
      g.rank_ = shape.size();
      // The leading rows that hold the grid's nodes (the count check bounds S * F).
      if (g.rank_ == 2) extent[0] = s_count * f_count;
      else if (g.rank_ == 3) extent[0] = s_count;
    }
    KYR_TRY(g.lookup_, point_lookup(points, file, package, extent));
    return g;
  }
  Result<Point3d> at(std::uint64_t s, std::uint64_t f) const {
    if (rank_ == 2) return lookup_.at1(s * f_count_ + f);
    if (rank_ == 3) {
      const std::uint64_t index[2] = {s, f};
      return lookup_.at(index);
    }
    return point_at(lookup_, 0, s, f);
  }

private:
  PointLookup lookup_;
  std::uint64_t f_count_ = 0;
  std::size_t rank_ = 0; ///< the dataset's dimensions for explicit coordinates, else 0
};

} // namespace

/// A 2D grid as an elevation grid: S rows of F nodes, one height per node, f fastest.
Status read_grid2d(GeometrySink& sink, const Grid2dRepresentation& grid, const Relationships& rels,
                   const EpcPackage& package, hid_t file) {
  const Grid2dPatch& patch = grid.grid2d_patch;
  const std::uint64_t f_count = patch.fastest_axis_count, s_count = patch.slowest_axis_count;
  KYR_TRY(const std::uint64_t count, point3d_array_count(patch.geometry.points, file));
  const bool fits = s_count == 0 || f_count <= std::numeric_limits<std::uint64_t>::max() / s_count;
  if (!fits || s_count * f_count != count)
    return fail_message(fmt::format("Broken elevation grid: Point count is {} but grid size is ({}, {}, 1)", count,
                                    f_count, s_count));
  KYR_TRY(const GridNodes nodes, GridNodes::open(patch.geometry.points, file, package, s_count, f_count));
  KYR_TRY(const Point3d first, nodes.at(0, 0));
  // The grid's axes: u one step along the fast index, v one along the slow index, so that node
  // k = s * F + f lies at the origin plus f steps of u and s steps of v.
  KYR_TRY(const Point3d fast, nodes.at(0, 1));
  KYR_TRY(const Point3d slow, nodes.at(1, 0));
  KYR_TRY(const RepresentationCollection c, begin_representation_collection(sink, rels, package, crs_of(patch.geometry), grid.citation.title, first));
  // The axes turn with the local CRS; their z differences stay as stored, in the projected unit.
  const auto turned = [&](const Point3d& d) {
    Point3d a = c.frame.turn(d);
    a.coordinate3 = c.frame.vertical(d.coordinate3);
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
      KYR_TRY(const Point3d p, nodes.at(s, f));
      // RESQML stores a node without a height as NaN: it stays a node without a height, not a
      // height of NaN that a surface made of the grid would place its corner at.
      const double z = c.frame.height(p.coordinate3);
      KYR_TRY_VOID(sink.push_elevation(std::isnan(z) ? std::nullopt : std::optional<double>(z)));
    }
  const Elements elements = Elements::grid({1, s_count, f_count});
  KYR_TRY_VOID(push_properties(sink, c, package, file, elements, elements));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::resqml::detail
