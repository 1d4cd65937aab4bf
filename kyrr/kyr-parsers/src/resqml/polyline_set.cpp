// The polyline set reader: the lines of each line patch of a polyline set by their node counts,
// and their properties.

#include <fmt/format.h>

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

namespace {

/// The lines of one line patch as the open part; their nodes are the representation's nodes from
/// `node_offset` on, for the properties. Returns the patch's node count.
Result<std::uint64_t> read_line_patch(GeometrySink& sink, const RepresentationCollection& c, const LinePatch& patch,
                                      const EpcPackage& package, hid_t file, std::uint64_t node_offset) {
  const auto& counts = patch.node_count_per_polyline;
  KYR_TRY(const std::uint64_t lines, element_count(counts, file));
  KYR_TRY(const auto per_line, open_array(counts, file, lines));
  // The closed flags: one constant for every line, or one flag per line (stored, or listed by index
  // or by the values of a discrete property).
  KYR_TRY(const auto closed, open_bool_array(patch.closed_polylines, file, package, lines));
  std::uint64_t points = 0;
  KYR_TRY(const PointLookup lookup, open_point3d_array(patch.geometry.points, file, package, points));
  // The node counts are checked against the points before anything is pushed.
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < lines; ++i) {
    const auto n = per_line.at1(i);
    if (!n) return fail_message("Broken polyline: Wrong line count.");
    if (*n < 0) return fail_message(fmt::format("NodeCountPerPolyline: negative node count {} at index {}", *n, i));
    const auto is_closed = closed.at1(i);
    if (!is_closed) return fail_message(fmt::format("ClosedPolylines: no flag for polyline {} of {}", i, lines));
    if (*n == 0 && *is_closed != 0)
      return fail_message(fmt::format("NodeCountPerPolyline: closed polyline {} has no nodes", i));
    total += static_cast<std::uint64_t>(*n);
    if (total > points)
      return fail_message(fmt::format("NodeCountPerPolyline: the polylines up to index {} need {} nodes, the points hold {}",
                                      i, total, points));
  }
  std::uint64_t o = 0;
  for (std::uint64_t i = 0; i < lines; ++i) {
    const auto n = static_cast<std::uint64_t>(*per_line.at1(i));
    for (std::uint64_t k = o; k < o + n; ++k) {
      KYR_TRY(const Point3d p, lookup.at1(k));
      KYR_TRY_VOID(push_point(sink, c.frame.place(p)));
    }
    for (std::uint64_t k = o; k + 1 < o + n; ++k) {
      const std::uint64_t segment[2] = {k, k + 1};
      KYR_TRY_VOID(sink.push_primitive(segment));
    }
    if (*closed.at1(i) != 0) {
      const std::uint64_t segment[2] = {o + n - 1, o};
      KYR_TRY_VOID(sink.push_primitive(segment));
    }
    o += n;
  }
  const Elements nodes = Elements::run(node_offset, o);
  KYR_TRY_VOID(push_properties(sink, c, package, file, nodes, nodes));
  return o;
}

} // namespace

/// One multi-line part per line patch, in document order; property values are numbered across the
/// patches, the nodes of a patch following those of the patches before it.
Status read_polyline_set(GeometrySink& sink, const PolylineSetRepresentation& set, const Relationships& rels,
                         const EpcPackage& package, hid_t file) {
  KYR_TRY(const RepresentationCollection c,
          begin_representation_collection(sink, rels, package, crs_of(set.line_patches.front().geometry), set.citation.title));
  return read_patches(sink, "LinePatch", kyr_geometry::GeometryTag::MultiLine, set.line_patches,
                      [&](const LinePatch& patch, std::uint64_t node_offset) {
                        return read_line_patch(sink, c, patch, package, file, node_offset);
                      });
}

} // namespace kyr_parsers::resqml::detail
