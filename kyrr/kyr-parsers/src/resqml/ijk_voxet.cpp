// The IJK grid as a voxet: the check that it can be read so, and the lattice its first cell spans.

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kyr_geometry/grids.hpp"
#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

Status check_ijk_grid_as_voxet(const IjkGridRepresentation& grid, const Relationships& rels,
                               const EpcPackage& package) {
  if (grid.k_gaps) return fail_message("IJK grid contains K-gaps: This grid cannot be parsed as a voxet.");
  bool split_faces = false;
  for (const auto& r : rels) {
    const auto uuid = relationship_target_uuid(r);
    if (!uuid) continue;
    const auto it = package.find(*uuid);
    if (it == package.end()) continue;
    const auto* sub = std::get_if<SubRepresentation>(&it->second.object);
    if (sub != nullptr && sub->sub_representation_patch.element_indices.indexable_element.kind == IndexableElement::Kind::Pillars) {
      split_faces = true;
      break;
    }
  }
  const bool split_nodes = grid.geometry.split_coordinate_lines.has_value();
  if (!split_nodes && !split_faces) return {};
  const char* what = split_nodes && split_faces ? "has split nodes and split faces" : split_nodes ? "has split nodes" : "has split faces";
  return fail_message(fmt::format("The geometry {} and cannot be parsed as voxet (try parsing as sgrid).", what));
}

double length(const Point3d& p) { return std::sqrt(p.coordinate1 * p.coordinate1 + p.coordinate2 * p.coordinate2 + p.coordinate3 * p.coordinate3); }
Point3d scale(const Point3d& p, double f) { return {p.coordinate1 * f, p.coordinate2 * f, p.coordinate3 * f}; }

/// An IJK grid without K gaps, split nodes or split faces as a voxet spanned by the edges of its
/// first cell; every node must lie on that lattice. Properties are read per cell, (k, j, i) with
/// i fastest.
Status read_ijk_grid_as_voxet(GeometrySink& sink, const IjkGridRepresentation& grid, const Relationships& rels,
                              const EpcPackage& package, hid_t file) {
  KYR_TRY_VOID(check_ijk_grid_as_voxet(grid, rels, package));
  const auto& points = grid.geometry.points;
  KYR_TRY(const std::uint64_t count, point3d_array_count(points, file));
  const std::uint64_t ni = grid.ni, nj = grid.nj, nk = grid.nk;
  // The node count, (Ni + 1)(Nj + 1)(Nk + 1), in checked arithmetic: a product beyond 64 bits
  // is a mismatch.
  std::uint64_t nodes = 1;
  bool fits = true;
  for (std::uint64_t n : {ni, nj, nk}) {
    if (n == std::numeric_limits<std::uint64_t>::max() || nodes > std::numeric_limits<std::uint64_t>::max() / (n + 1)) {
      fits = false;
      break;
    }
    nodes *= n + 1;
  }
  if (!fits || nodes != count)
    return fail_message(fmt::format("Broken voxet: Point count is {} but grid size is ({}, {}, {})", count, ni, nj, nk));
  KYR_TRY(const PointLookup lookup, point_lookup(points, file, package, {nk + 1, nj + 1, ni + 1}));
  KYR_TRY(const Point3d p0, point_at(lookup, 0, 0, 0));
  KYR_TRY(const Point3d pi, point_at(lookup, 0, 0, 1));
  KYR_TRY(const Point3d pj, point_at(lookup, 0, 1, 0));
  KYR_TRY(const Point3d pk, point_at(lookup, 1, 0, 0));
  const Point3d u = sub(pi, p0), v = sub(pj, p0), w = sub(pk, p0);
  // Coordinates near the largest double make an edge of the first cell, or the grid's far
  // corners, overflow: such a voxet would be stored with infinite or NaN places.
  {
    const kyr_geometry::Point origin{p0.coordinate1, p0.coordinate2, p0.coordinate3};
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z))
      return fail_message(fmt::format("The first node of the IJK grid, ({}, {}, {}), is not finite: the grid cannot be "
                                      "parsed as voxet",
                                      origin.x, origin.y, origin.z));
    const auto as_vec = [](const Point3d& a) { return kyr_geometry::Vec3{a.coordinate1, a.coordinate2, a.coordinate3}; };
    kyr_geometry::GridBound box;
    box.upper = {static_cast<std::int64_t>(ni), static_cast<std::int64_t>(nj), static_cast<std::int64_t>(nk)};
    if (const auto a = kyr_geometry::grid_first_non_finite_axis(origin, {as_vec(u), as_vec(v), as_vec(w)}, box)) {
      const Point3d& step = *a == 0 ? u : *a == 1 ? v : w;
      return fail_message(fmt::format("The {} axis of the IJK grid is not placed at finite coordinates: the edge ({}, {}, "
                                      "{}) of its first cell over {} cells reaches past the largest double; the grid "
                                      "cannot be parsed as voxet",
                                      "IJK"[*a], step.coordinate1, step.coordinate2, step.coordinate3,
                                      *a == 0 ? ni : *a == 1 ? nj : nk));
    }
  }
  // The four points describe the voxet only when the grid is regular: every node must lie on the
  // lattice they span, within a tolerance relative to the grid's extent.
  const double tolerance = 1e-6 * (static_cast<double>(ni) * length(u) + static_cast<double>(nj) * length(v) +
                                   static_cast<double>(nk) * length(w));
  if (lookup.kind == PointLookup::Kind::Lattice) {
    // A lattice node is the origin plus one position per axis, so its distance from the regular
    // lattice is at most the sum of the three axes' largest deviations: checked per axis, in
    // time linear in the axes rather than in the nodes.
    const std::uint64_t extent[3] = {ni, nj, nk};
    const Point3d step[3] = {u, v, w};
    double worst[3] = {0, 0, 0};
    std::uint64_t at[3] = {0, 0, 0};
    for (std::size_t a = 0; a < 3; ++a)
      for (std::uint64_t n = 0; n <= extent[a] && !lookup.axes[a].regular(); ++n) {
        const Point3d sum = lookup.axes[a][n];
        const double off = length(sub(sum, scale(step[a], static_cast<double>(n))));
        if (!(off <= worst[a])) {
          worst[a] = std::isnan(off) ? std::numeric_limits<double>::infinity() : off;
          at[a] = n;
        }
      }
    const double off = worst[0] + worst[1] + worst[2];
    if (!(off <= tolerance))
      return fail_message(fmt::format("The node ({}, {}, {}) lies up to {} off the lattice of the first cell: the grid is "
                                      "not regular and cannot be parsed as voxet (try parsing as sgrid).",
                                      at[0], at[1], at[2], off));
  } else {
    for (std::uint64_t k = 0; k <= nk; ++k)
      for (std::uint64_t j = 0; j <= nj; ++j)
        for (std::uint64_t i = 0; i <= ni; ++i) {
          KYR_TRY(const Point3d p, point_at(lookup, k, j, i));
          const Point3d want = add(add(add(p0, scale(u, static_cast<double>(i))), scale(v, static_cast<double>(j))),
                                   scale(w, static_cast<double>(k)));
          const double off = length(sub(p, want));
          if (!(off <= tolerance))
            return fail_message(fmt::format("The node ({}, {}, {}) lies {} off the lattice of the first cell: the grid is not "
                                            "regular and cannot be parsed as voxet (try parsing as sgrid).",
                                            i, j, k, off));
        }
  }
  // The voxet's origin is the place of its first value: the centre of the first cell, half its
  // edges on from its first node.
  const Point3d centre{p0.coordinate1 + 0.5 * ((u.coordinate1 + v.coordinate1) + w.coordinate1),
                       p0.coordinate2 + 0.5 * ((u.coordinate2 + v.coordinate2) + w.coordinate2),
                       p0.coordinate3 + 0.5 * ((u.coordinate3 + v.coordinate3) + w.coordinate3)};
  KYR_TRY(const RepresentationCollection c, begin_representation_collection(sink, rels, package, grid.geometry.local_crs.uuid, grid.citation.title, centre));
  auto oriented_axis = [&](const Point3d& a) { return vec(c.frame.turn(a)); };
  KYR_TRY(const auto orientation, kyr_geometry::grid_orientation_from_axes(oriented_axis(u), oriented_axis(v), oriented_axis(w)));
  kyr_geometry::GridBound bounds;
  bounds.upper = {static_cast<std::int64_t>(ni), static_cast<std::int64_t>(nj), static_cast<std::int64_t>(nk)};
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, std::nullopt};
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::Voxet, {}, std::nullopt, std::move(layout), std::nullopt));
  const Elements cells = Elements::grid({nk, nj, ni});
  KYR_TRY_VOID(push_properties(sink, c, package, file, cells, cells));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::resqml::detail
