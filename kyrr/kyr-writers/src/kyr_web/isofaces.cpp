// Iso-faces of a coloured grid for the web viewer.

#include "kyr_writers/color.hpp"
#include "kyr_writers/kyr_web/isofaces.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kyr_algorithms/iso_faces.hpp"
#include "kyr_algorithms/segmentable.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"
#include "kyr_writers/normals.hpp"

namespace kyr_writers::kyr_web {

namespace kg = kyr_geometry;
using kyr_helper::JsonValue;

namespace {

// Scans the list in order and returns the first match, or nullptr if there is none. The pointer
// refers into the given list, so it is valid only while that list lives unchanged.
const kg::ObjectAttributeValue* custom(const kg::AttributeList& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes)
    if (key == kg::ObjectAttributeKey::custom(std::string(name))) return &value;
  return nullptr;
}

} // namespace

JsonValue color_rgba8_json_serialize(const ColorRgba8& c) {
  auto o = JsonValue::object();
  o.add("r", std::uint64_t{c.r});
  o.add("g", std::uint64_t{c.g});
  o.add("b", std::uint64_t{c.b});
  o.add("a", std::uint64_t{c.a});
  return o;
}

// The class bounds and the class label with its value are written as pairs: both keys of a pair
// appear or neither does. "popFile" is always an array, and is empty when no chunks were recorded.
JsonValue isoface_segment_json_serialize(const IsofaceSegment& s) {
  auto o = JsonValue::object();
  o.add("label", s.label);
  o.add("color", color_rgba8_json_serialize(s.color));
  auto pop = JsonValue::array();
  for (const auto& chunk : s.pop_file) pop.push(pop_file_descriptor_json(chunk));
  o.add("popFile", std::move(pop));
  if (s.class_bounds) {
    o.add("classLowerBound", s.class_bounds->first);
    o.add("classUpperBound", s.class_bounds->second);
  }
  if (s.class_label_value) {
    o.add("classLabel", s.class_label_value->first);
    o.add("classValue", s.class_label_value->second);
  }
  o.add("lineCoords", s.line_coords);
  o.add("lineIndices", s.line_indices);
  o.add("linePosition", triple(s.line_position));
  o.add("lineSize", triple(s.line_size));
  return o;
}

JsonValue isofaces_json_serialize(const IsofacesDocument& doc) {
  auto o = JsonValue::object();
  o.add("colormapId", doc.colormap_id);
  o.add("featureName", doc.feature_name);
  o.add("featureId", doc.feature_id);
  o.add("propertyName", doc.property_name);
  auto list = JsonValue::array();
  for (const auto& s : doc.segments) list.push(isoface_segment_json_serialize(s));
  o.add("segments", std::move(list));
  return o;
}

// Builds the segment in a local and appends it as the last step, so a failure on the way leaves
// the segments list unchanged, though files already written stay in the target. A face without a
// colour attribute is an error.
Status write_isoface_segment(std::vector<IsofaceSegment>& segments, const kg::TriangleMesh& face,
                             const kg::LineMesh& cage, OutputTarget& target) {
  IsofaceSegment s;
  s.label = face.common.name;
  const auto& colour = kg::geometry_attribute_get(face.common.attributes, kg::ObjectAttributeKey::color());
  const auto* c = std::get_if<kg::Color>(&colour.value);
  if (c == nullptr) return kyr_helper::fail_message("Color not found for isoface.");
  s.color = ColorRgba8{color_byte(c->r), color_byte(c->g), color_byte(c->b), color_byte(c->a)};
  {
    const auto* lo = custom(face.common.attributes, "class lower bound");
    const auto* hi = custom(face.common.attributes, "class upper bound");
    // Both bounds must be present and hold doubles. If one is missing or of another type, the
    // segment simply has no bounds; the text pair below is handled the same way.
    if (lo != nullptr && hi != nullptr && std::holds_alternative<double>(lo->value) &&
        std::holds_alternative<double>(hi->value))
      s.class_bounds = std::pair{std::get<double>(lo->value), std::get<double>(hi->value)};
    const auto* label = custom(face.common.attributes, "class label");
    const auto* value = custom(face.common.attributes, "class value");
    if (label != nullptr && value != nullptr && std::holds_alternative<std::string>(label->value) &&
        std::holds_alternative<std::string>(value->value))
      s.class_label_value = std::pair{std::get<std::string>(label->value), std::get<std::string>(value->value)};
  }
  // The face's box places the cage: min corner and extent (zero for a face without vertices).
  PlacementBox box;
  if (!face.points.empty()) {
    // Starting from the first point, not from zero, keeps the origin out of the box. For points
    // (2, 5, 1) and (6, 3, 1), lo becomes (2, 3, 1) and hi (6, 5, 1), so the size is (4, 2, 0).
    std::array<double, 3> lo{face.points[0].x, face.points[0].y, face.points[0].z}, hi = lo;
    for (const auto& p : face.points) {
      const std::array<double, 3> a{p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], a[k]);
        hi[k] = std::max(hi[k], a[k]);
      }
    }
    box.origin = {lo[0], lo[1], lo[2]};
    box.size = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  }
  s.line_position = box.centre();
  s.line_size = box.size;
  // The cage is written against the box of its face, not a box of its own, so that it matches the
  // position and size stored just above.
  KYR_TRY(auto lines, write_line_arrays(target, cage, box, cage.common.name));
  s.line_coords = std::move(lines.coord);
  s.line_indices = std::move(lines.index);
  // Normals are computed from the corner points the indices select, so the indices are checked
  // before that step.
  KYR_TRY_VOID(check_triangle_indices(face));
  KYR_TRY(auto normals, compute_vertex_normals(face, false));
  // The chunk descriptors are collected through a pointer to s.pop_file, so s must stay in place
  // until this call is done and may be moved into the list only afterwards.
  KYR_TRY(auto doc, write_pop_mesh(face, target, normals.vertex_normals, PopColouring{PopColouring::Plain{}},
                                   X3domOptions{}, PopOutput{PopOutput::Chunks{&s.pop_file, s.label}}, std::nullopt));
  (void)doc;
  segments.push_back(std::move(s));
  return {};
}

// Fails for a geometry that offers no segmentable grid view. The two empty outcomes below differ:
// no result at all from the conversion is a success that writes nothing, while a result with an
// empty mesh list is an error.
Status write_sgrid_slices(OutputTarget& target, const kg::BufferedGeometry& grid, std::int64_t feature_id,
                          const kg::Colormap& colormap, std::string_view property) {
  const auto view = kyr_algorithms::segmentable_grid(grid);
  if (!view)
    return kyr_helper::fail_message(
        fmt::format("Iso-faces are made of voxets and s-grids, not of a {}", kg::geometry_tag_name(grid.tag())));
  KYR_TRY(auto faces, kyr_algorithms::convert_to_isofaces_with_line_cages(*view, colormap, false, 0.5f));
  if (!faces) return {};
  auto& [meshes, cages] = *faces;
  if (meshes.empty()) return kyr_helper::fail_message("No isofaces provided.");
  IsofacesDocument doc{colormap.id(), grid.common().name, feature_id, std::string(property), {}};
  // Meshes and cages are paired by index up to the shorter list: five meshes with four cages give
  // four segments.
  const std::size_t n = std::min(meshes.size(), cages.size());
  for (std::size_t i = 0; i < n; ++i) KYR_TRY_VOID(write_isoface_segment(doc.segments, meshes[i], cages[i], target));
  // The document is opened only after every segment has been written, since the first failing
  // segment ends the function. A colormap id that formats as 7 gives the base name
  // "inline_isofaces_7".
  KYR_TRY(auto file, target.open_file(fmt::format("inline_isofaces_{}", colormap.id()), "json"));
  return file.write(kyr_helper::json_text(isofaces_json_serialize(doc)));
}

} // namespace kyr_writers::kyr_web
