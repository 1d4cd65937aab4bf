// The TIN reader: the triangle patches of a triangulated set, their nodes and properties.

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "representations.hpp"

namespace kyr_parsers::resqml::detail {

namespace {

/// How the corners of a patch's triangles name its nodes: the number subtracted from a corner to
/// give the node's place in the patch, and, where the corners fit neither numbering, what the
/// numbering from 0 met first (for the refusal).
struct CornerNumbering {
  std::uint64_t base = 0;
  std::string unfit_from_zero;
};

/// RESQML numbers the nodes of each patch from 0 (resqpy writes and reads them so); other files
/// number them across the representation, a patch's nodes following those of the patches before
/// it. The corners tell the two apart wherever one numbering leaves a corner outside the patch's
/// nodes: the other is taken. Where both fit (no corner names a node below the patch's offset or
/// past its node count) the numbering from 0 is taken, with a warning; where neither fits the
/// numbering across the patches is kept, so that the triangles before the first corner outside
/// it are pushed and the refusal names that corner.
CornerNumbering corner_numbering(const ArrayAccessor<std::int64_t>& triangles, const TrianglePatch& patch,
                                 std::uint64_t nodes, std::uint64_t offset) {
  if (offset == 0) return {};
  const auto inside = [&](std::int64_t node, std::uint64_t first) {
    return node >= 0 && static_cast<std::uint64_t>(node) >= first && static_cast<std::uint64_t>(node) - first < nodes;
  };
  bool from_zero = true, across = true, any = false;
  std::string unfit;
  // The corners up to the first that the array does not hold, where the push stops.
  bool held = true;
  for (std::uint64_t t = 0; t < patch.count && held && (from_zero || across); ++t)
    for (std::uint64_t k = 0; k < 3 && held; ++k) {
      const std::uint64_t index[2] = {t, k};
      const auto node = triangles.at(index);
      held = node.has_value();
      if (!held) break;
      any = true;
      if (from_zero && !inside(*node, 0)) {
        from_zero = false;
        unfit = fmt::format("corner {} of triangle {} names node {}", k, t, *node);
      }
      if (across && !inside(*node, offset)) across = false;
    }
  if (from_zero && across && any)
    KYR_WARN(kTarget,
             "Triangles: the corners of the patch with index {} fit both the numbering of its {} nodes from 0 and their "
             "numbering across the patches from {}: they are read as numbered from 0 within the patch",
             patch.patch_index, nodes, offset);
  if (from_zero) return {};
  return {offset, across ? std::string() : std::move(unfit)};
}

} // namespace

Status read_triangulated_set(GeometrySink& sink, const TriangulatedSetRepresentation& tin, const Relationships& rels,
                             const EpcPackage& package, hid_t file) {
  KYR_TRY(const RepresentationCollection c,
          begin_representation_collection(sink, rels, package, crs_of(tin.triangle_patches.front().geometry), tin.citation.title));
  std::uint64_t triangle_offset = 0;
  const auto read_patch = [&](const TrianglePatch& patch, std::uint64_t node_offset) -> Result<std::uint64_t> {
    std::uint64_t count = 0;
    KYR_TRY(const PointLookup lookup, open_point3d_array(patch.geometry.points, file, package, count));
    // A sink that numbers the points in order takes them in runs, and the triangles name them by
    // their place in the patch; for any other, the index it gives each node is kept.
    const bool in_order = sink.numbers_points_in_order();
    std::vector<std::uint64_t> vertex_ids;
    sink.expect_points(count);
    if (in_order) {
      KYR_TRY_VOID(push_placed_points(sink, c.frame, lookup, count));
    } else {
      for (std::uint64_t i = 0; i < count; ++i) {
        KYR_TRY(const Point3d p, lookup.at1(i));
        std::uint64_t id = 0;
        KYR_TRY_VOID(push_point(sink, c.frame.place(p), &id));
        vertex_ids.push_back(id);
      }
    }
    KYR_TRY(const auto triangles, open_array(patch.triangles, file, patch.count));
    if (triangles.constant && patch.count > kMaxConstantCount)
      return fail_message(fmt::format("Triangles: one constant for the {} triangles of the patch with index {}, more than "
                                      "the {} that a constant may stand for",
                                      patch.count, patch.patch_index, kMaxConstantCount));
    const CornerNumbering numbering = corner_numbering(triangles, patch, count, node_offset);
    // The triangles go in runs as well; a failure is returned once the triangles before it are
    // pushed.
    sink.expect_primitives(patch.count);
    std::vector<std::uint64_t> run;
    run.reserve(3 * static_cast<std::size_t>(std::min<std::uint64_t>(patch.count, kPushRun)));
    for (std::uint64_t t = 0; t < patch.count; ++t) {
      std::uint64_t corners[3];
      for (std::uint64_t k = 0; k < 3; ++k) {
        const std::uint64_t index[2] = {t, k};
        const auto node = triangles.at(index);
        if (!node) {
          KYR_TRY_VOID(sink.push_primitives(run, 3));
          return fail_message("Out of bound triangle access");
        }
        const std::int64_t local = *node - static_cast<std::int64_t>(numbering.base);
        if (*node < 0 || local < 0 || static_cast<std::uint64_t>(local) >= count) {
          KYR_TRY_VOID(sink.push_primitives(run, 3));
          std::string text = fmt::format("Triangles: corner {} of triangle {} of the patch with index {} names node {}, "
                                         "outside the patch's nodes {} to {}",
                                         k, t, patch.patch_index, *node, numbering.base,
                                         static_cast<std::int64_t>(numbering.base + count) - 1);
          if (!numbering.unfit_from_zero.empty())
            text += fmt::format(" (numbered across the patches); numbered from 0 within the patch, {}, outside its nodes "
                                "0 to {}",
                                numbering.unfit_from_zero, static_cast<std::int64_t>(count) - 1);
          return fail_message(std::move(text));
        }
        corners[k] = in_order ? static_cast<std::uint64_t>(local) : vertex_ids[static_cast<std::size_t>(local)];
      }
      run.insert(run.end(), corners, corners + 3);
      if (run.size() == 3 * kPushRun) {
        KYR_TRY_VOID(sink.push_primitives(run, 3));
        run.clear();
      }
    }
    KYR_TRY_VOID(sink.push_primitives(run, 3));
    // Node properties take the patch's nodes, triangle and cell properties its triangles, both
    // numbered across the patches.
    KYR_TRY_VOID(push_properties(sink, c, package, file, Elements::run(node_offset, count), Elements::run(triangle_offset, patch.count)));
    triangle_offset += patch.count;
    return count;
  };
  return read_patches(sink, "TrianglePatch", kyr_geometry::GeometryTag::Tin, tin.triangle_patches, read_patch);
}

} // namespace kyr_parsers::resqml::detail
