// The point set reader: the nodes of a point set and their properties.

#include <fmt/format.h>

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

Status read_point_set(GeometrySink& sink, const PointSetRepresentation& set, const Relationships& rels,
                      const EpcPackage& package, hid_t file) {
  const auto& geometry = set.node_patch.geometry;
  // Only explicit coordinates list the points of a set one by one; the other forms place points
  // on a grid or along lines, which this reader does not lay out.
  if (const auto* p = std::get_if<point_dataset::ParametricArray>(&geometry.points))
    if (p->parametric_lines.knot_count != 2) return fail_message("Unsupported knot_count (not 2)");
  if (!std::holds_alternative<point_dataset::Hdf5Array>(geometry.points))
    return fail_message(fmt::format("Unsupported point index variant: the points of the point set \"{}\" are a {}, "
                                    "which the point set reader does not read; it reads points given by their "
                                    "coordinates (Point3dHdf5Array)",
                                    set.citation.title, point_form_name(geometry.points)));
  KYR_TRY(const Collection c, begin_collection(sink, rels, package, crs_of(geometry), set.citation.title));
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  std::uint64_t count = 0;
  KYR_TRY(const PointLookup lookup, points_of(geometry.points, file, package, count));
  sink.expect_points(count);
  KYR_TRY_VOID(push_placed_points(sink, c.frame, lookup, count));
  KYR_TRY_VOID(push_properties(sink, c, package, file, Elements::run(0, count), Elements::run(0, count)));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::resqml::detail
