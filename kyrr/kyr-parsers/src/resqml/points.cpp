// Point lookups: the count, shape and positions of the points of a point geometry (explicit
// coordinates, lattices, z values over a lattice, parametric lines).

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

/// The sums of an axis for `steps` + 1 nodes; a spacing array too short for them is refused.
Result<AxisSums> axis_sums(const Offset& o, hid_t file, std::uint64_t steps, std::size_t axis) {
  KYR_TRY(const auto spacing, open_array(o.spacing, file, steps));
  if (spacing.constant) {
    if (steps > kMaxConstantCount)
      return fail_message(fmt::format("Spacing: lattice axis {} has {} steps of one constant spacing, more than the {} "
                                      "that a constant may stand for",
                                      axis, steps, kMaxConstantCount));
    const double s = *spacing.constant;
    return AxisSums::regular({s * o.offset.coordinate1, s * o.offset.coordinate2, s * o.offset.coordinate3}, steps + 1);
  }
  std::vector<Point3d> sums;
  sums.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(steps, spacing.values.size())) + 1);
  sums.push_back({});
  for (std::uint64_t n = 0; n < steps; ++n) {
    const auto s = spacing.at1(n);
    if (!s) return fail_message(fmt::format("Spacing: lattice axis {} has no spacing at step {}", axis, n));
    sums.push_back(add(sums.back(), {*s * o.offset.coordinate1, *s * o.offset.coordinate2, *s * o.offset.coordinate3}));
  }
  return AxisSums::listed(std::move(sums));
}

/// The lattice under z values: given in place, or that of the referenced 2D grid.
Result<const point_support::Lattice*> resolve_supporting_lattice(const PointSupport& support, const EpcPackage& package,
                                                                 point_support::Lattice& scratch) {
  if (const auto* l = std::get_if<point_support::Lattice>(&support)) return l;
  const auto& ref = std::get<point_support::RepresentationLattice>(support).supporting_representation;
  const std::string id = uuid_text(ref.uuid);
  const auto it = package.find(ref.uuid);
  if (it == package.end()) return fail_message(fmt::format("Malformed dataset, object not found for \"{}\".", id));
  const auto* grid = std::get_if<Grid2dRepresentation>(&it->second.object);
  if (grid == nullptr) return fail_message(fmt::format("Malformed dataset. Expected `Grid2dRepresentation` at \"{}\".", id));
  const auto* lattice = std::get_if<point_dataset::LatticeArray>(&grid->grid2d_patch.geometry.points);
  if (lattice == nullptr)
    return fail_message(fmt::format("Malformed dataset. Expected Point3dLatticeArray in representation at \"{}\".", id));
  scratch = point_support::Lattice{lattice->origin, lattice->offsets};
  return &scratch;
}

std::string_view point_form_name(const PointDataset& points) {
  if (std::holds_alternative<point_dataset::Hdf5Array>(points)) return "Point3dHdf5Array";
  if (std::holds_alternative<point_dataset::LatticeArray>(points)) return "Point3dLatticeArray";
  if (std::holds_alternative<point_dataset::ZValueArray>(points)) return "Point3dZValueArray";
  return "Point3dParametricArray";
}

Result<std::uint64_t> point3d_array_count(const PointDataset& points, hid_t file) {
  if (const auto* e = std::get_if<point_dataset::Hdf5Array>(&points)) {
    KYR_TRY(const std::uint64_t n, element_count(e->coordinates, file));
    return n / 3;
  }
  if (const auto* l = std::get_if<point_dataset::LatticeArray>(&points)) {
    std::uint64_t n = 1;
    for (const auto& o : l->offsets) {
      KYR_TRY(const std::uint64_t s, element_count(o.spacing, file));
      if (s == std::numeric_limits<std::uint64_t>::max() || (n != 0 && s + 1 > std::numeric_limits<std::uint64_t>::max() / n))
        return fail_message("The point lattice is too large");
      n *= s + 1;
    }
    return n;
  }
  if (const auto* z = std::get_if<point_dataset::ZValueArray>(&points)) return element_count(z->z_values, file);
  return element_count(std::get<point_dataset::ParametricArray>(points).parameters.values, file);
}

Result<std::vector<std::uint64_t>> point_shape(const PointDataset& points, hid_t file, const EpcPackage& package) {
  if (const auto* e = std::get_if<point_dataset::Hdf5Array>(&points)) {
    if (const auto* c = std::get_if<ConstantArray<double>>(&e->coordinates.source)) {
      KYR_TRY(const std::uint64_t n, constant_count(c->count, e->coordinates.tpe));
      return std::vector<std::uint64_t>{n};
    }
    return hdf5_shape(file, std::get<Hdf5Dataset>(e->coordinates.source).path_in_hdf_file);
  }
  if (const auto* l = std::get_if<point_dataset::LatticeArray>(&points)) {
    if (l->offsets.size() < 3) return fail_message("Standalone Point3dLatticeArray should have 3 offsets.");
    std::vector<std::uint64_t> shape;
    for (std::size_t k = 0; k < 3; ++k) {
      KYR_TRY(const std::uint64_t n, element_count(l->offsets[k].spacing, file));
      shape.push_back(n);
    }
    return shape;
  }
  if (const auto* z = std::get_if<point_dataset::ZValueArray>(&points)) {
    point_support::Lattice scratch;
    KYR_TRY(const point_support::Lattice* lattice, resolve_supporting_lattice(z->support, package, scratch));
    if (lattice->offsets.size() < 2) return fail_message("The lattice under the z values needs two offsets");
    std::vector<std::uint64_t> shape;
    for (std::size_t k = 0; k < 2; ++k) {
      KYR_TRY(const std::uint64_t n, element_count(lattice->offsets[k].spacing, file));
      shape.push_back(n);
    }
    KYR_TRY(const std::uint64_t n, element_count(z->z_values, file));
    shape.push_back(n);
    return shape;
  }
  const auto& parameters = std::get<point_dataset::ParametricArray>(points).parameters.values;
  if (const auto* c = std::get_if<ConstantArray<double>>(&parameters.source)) {
    KYR_TRY(const std::uint64_t n, constant_count(c->count, parameters.tpe));
    return std::vector<std::uint64_t>{n};
  }
  KYR_TRY(auto shape, hdf5_shape(file, std::get<Hdf5Dataset>(parameters.source).path_in_hdf_file));
  // (point, line) as the lookup numbers the lines: rows and columns of lines are one dimension.
  if (shape.size() > 2) {
    KYR_TRY(const std::uint64_t lines, checked_product({shape.begin() + 1, shape.end()}, "of parametric lines"));
    shape = {shape[0], lines};
  }
  return shape;
}

/// The lookup of the points that a reader reads: `extent` bounds each index component (for one
/// component only its first entry counts), so that no more is read or built than is indexed.
Result<PointLookup> point_lookup(const PointDataset& points, hid_t file, const EpcPackage& package,
                                 std::array<std::uint64_t, 3> extent) {
  PointLookup lookup;
  if (const auto* e = std::get_if<point_dataset::Hdf5Array>(&points)) {
    KYR_TRY(lookup.coordinates, open_array(e->coordinates, file, extent[0]));
    return lookup;
  }
  auto steps = [](std::uint64_t nodes) { return nodes == 0 ? 0 : nodes - 1; };
  if (const auto* l = std::get_if<point_dataset::LatticeArray>(&points)) {
    // A lattice of two offsets is a 2D grid's (RESQML's Grid2dPatch gives its slow axis, then its
    // fast one): it spans a single node along the slowest index a.
    const bool planar = l->offsets.size() == 2 && extent[0] <= 1;
    if (l->offsets.size() < 3 && !planar) return fail_message("Standalone Point3dLatticeArray should have 3 offsets.");
    lookup.kind = PointLookup::Kind::Lattice;
    lookup.origin = l->origin;
    // The offsets are listed slowest first: the last one steps the fastest index c.
    const std::size_t n = planar ? 2 : 3;
    for (std::size_t k = 0; k < n; ++k) {
      KYR_TRY(auto sums, axis_sums(l->offsets[n - 1 - k], file, steps(extent[2 - k]), n - 1 - k));
      lookup.axes.push_back(std::move(sums));
    }
    if (planar) lookup.axes.push_back(AxisSums::listed({Point3d{}}));
    return lookup;
  }
  if (const auto* z = std::get_if<point_dataset::ZValueArray>(&points)) {
    point_support::Lattice scratch;
    KYR_TRY(const point_support::Lattice* lattice, resolve_supporting_lattice(z->support, package, scratch));
    if (lattice->offsets.size() < 2)
      return fail_message("The lattice under the z values needs two offsets");
    lookup.kind = PointLookup::Kind::ZValue;
    lookup.origin = lattice->origin;
    // The first offset steps the slow index b, the second the fast index c.
    for (std::size_t k = 0; k < 2; ++k) {
      KYR_TRY(auto sums, axis_sums(lattice->offsets[1 - k], file, steps(extent[2 - k]), 1 - k));
      lookup.axes.push_back(std::move(sums));
    }
    const std::uint64_t nodes = extent[0] * extent[1] * extent[2];
    KYR_TRY(lookup.z_values, open_array(z->z_values, file, nodes));
    return lookup;
  }
  const auto& p = std::get<point_dataset::ParametricArray>(points);
  if (p.parametric_lines.knot_count != 2) return fail_message("Unsupported knot_count (not 2)");
  lookup.kind = PointLookup::Kind::Parametric;
  const auto& lines = p.parametric_lines;
  KYR_TRY(lookup.control_points, open_array(lines.control_points.coordinates, file, 2));
  KYR_TRY(lookup.control_point_parameters, open_array(lines.control_point_parameters.values, file, 2));
  KYR_TRY(lookup.parameters, open_array(p.parameters.values, file, std::numeric_limits<std::uint64_t>::max()));
  KYR_TRY(lookup.line_kinds, open_array(lines.line_kind_indices, file, std::numeric_limits<std::uint64_t>::max()));
  // Lines laid out in rows and columns, (knot, j, i, xyz) and so on, are numbered row-major.
  lookup.control_points.merge_dimensions(1, 1);
  lookup.control_point_parameters.merge_dimensions(1, 0);
  lookup.line_kinds.merge_dimensions(0, 0);
  lookup.parameters.merge_dimensions(1, 0);
  return lookup;
}

/// The count of points and their lookup by one-component index.
Result<PointLookup> open_point3d_array(const PointDataset& points, hid_t file, const EpcPackage& package, std::uint64_t& count) {
  KYR_TRY(count, point3d_array_count(points, file));
  return point_lookup(points, file, package, {count, 1, 1});
}

} // namespace kyr_parsers::resqml::detail
