// The point set reader: the nodes of each node patch of a point set and their properties.

#include <fmt/format.h>

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

/// One point-set part per node patch, in document order; property values are numbered across the
/// patches, the nodes of a patch following those of the patches before it.
Status read_point_set(GeometrySink& sink, const PointSetRepresentation& set, const Relationships& rels,
                      const EpcPackage& package, hid_t file) {
  // Only explicit coordinates list the points of a set one by one; the other forms place points
  // on a grid or along lines, which this reader does not lay out.
  for (const NodePatch& patch : set.node_patches) {
    const auto& points = patch.geometry.points;
    if (const auto* p = std::get_if<point_dataset::ParametricArray>(&points))
      if (p->parametric_lines.knot_count != 2) return fail_message("Unsupported knot_count (not 2)");
    if (!std::holds_alternative<point_dataset::Hdf5Array>(points))
      return fail_message(fmt::format("Unsupported point index variant: the points of the point set \"{}\" are a {}, "
                                      "which the point set reader does not read; it reads points given by their "
                                      "coordinates (Point3dHdf5Array)",
                                      set.citation.title, point_form_name(points)));
  }
  KYR_TRY(const RepresentationCollection c,
          begin_representation_collection(sink, rels, package, crs_of(set.node_patches.front().geometry), set.citation.title));
  const auto read_patch = [&](const NodePatch& patch, std::uint64_t node_offset) -> Result<std::uint64_t> {
    std::uint64_t count = 0;
    KYR_TRY(const PointLookup lookup, open_point3d_array(patch.geometry.points, file, package, count));
    sink.expect_points(count);
    KYR_TRY_VOID(push_placed_points(sink, c.frame, lookup, count));
    const Elements nodes = Elements::run(node_offset, count);
    KYR_TRY_VOID(push_properties(sink, c, package, file, nodes, nodes));
    return count;
  };
  return read_patches(sink, "NodePatch", kyr_geometry::GeometryTag::PointSet, set.node_patches, read_patch);
}

} // namespace kyr_parsers::resqml::detail
