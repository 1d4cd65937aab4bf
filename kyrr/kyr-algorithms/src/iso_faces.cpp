/*
 * Sorts the cell faces of a grid into one triangle mesh per colormap class, with line cages on
 * request. prepare_isofaces picks the property or the region flags and builds named, empty class
 * meshes; run_walk passes them to the shared cell walk through a matcher, which chooses the
 * classes of a face and appends its triangles; convert then drops what stayed empty. Meshes,
 * vertex maps and cages are parallel lists indexed by class, with the no-data class last, and the
 * matcher relies on that order. Passing the vertex limit, if one is set, ends the walk with an
 * empty optional instead of an error.
 */
#include "kyr_algorithms/iso_faces.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "kyr_geometry/attributes_json.hpp"
#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/color/value_text.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_algorithms {

using kyr_geometry::AttributeList;
using kyr_geometry::Colormap;
using kyr_geometry::ObjectAttributeKey;
using kyr_geometry::ObjectAttributeValue;
using kyr_geometry::color::Continuum;
using kyr_geometry::color::QuantumLookup;
using kyr_helper::tracing::Level;
using kyr_helper::tracing::Span;

namespace {

constexpr const char* kTarget = "kyr_algorithms::segmentation::iso_faces";

using Meshes = std::pair<std::vector<TriangleMesh>, std::vector<LineMesh>>;

ObjectAttributeKey custom(const char* text) { return ObjectAttributeKey::custom(text); }

TriangleMesh class_mesh(std::string name, AttributeList attributes, bool temporal) {
  TriangleMesh m;
  m.common = kyr_geometry::geometry_common_new(std::move(name), {}, {}, std::move(attributes), temporal);
  return m;
}

// The step from a cell to its neighbour across each face direction.
constexpr std::array<std::array<std::int64_t, 3>, 6> kStep{{{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}}};

// Slower path for a face whose own cell has no index. The additions are checked because a
// coordinate at the end of the 64-bit range has no neighbour beyond it.
std::optional<std::uint64_t> neighbour_index(const GridFace& face) {
  const auto& s = kStep[static_cast<std::size_t>(face.direction)];
  GridPoint n{face.cell.x, face.cell.y, face.cell.z};
  if (__builtin_add_overflow(n.x, s[0], &n.x) || __builtin_add_overflow(n.y, s[1], &n.y) ||
      __builtin_add_overflow(n.z, s[2], &n.z))
    return std::nullopt;
  return kyr_geometry::grid_bounds_point_to_index(face.cell_bounds, n);
}

// The face tests and the face emission of one conversion.
class IsoFaceMatcher final : public FaceMatcher {
public:
  IsoFaceMatcher(IsoFaceSetup& setup, const SegmentableGrid& grid) : setup_(setup), grid_(grid) {
    // The no-data mesh is the last one, so its index equals the number of real classes: 6 meshes
    // give 5. The test for an empty list keeps the subtraction from wrapping.
    n_ = setup_.meshes.empty() ? 0 : setup_.meshes.size() - 1;
    if (const auto* p = std::get_if<PropertyMatching>(&setup_.matching)) {
      // One class per cell that holds a value; cells past the values have no data.
      const auto& values = grid_.geometry().properties[p->index].values;
      std::uint64_t cells = 0;
      if (auto cb = grid_.cell_bounds()) {
        const auto& b = *cb;
        if (b.lower.x < b.upper.x && b.lower.y < b.upper.y && b.lower.z < b.upper.z)
          cells = kyr_geometry::grid_bounds_count(b).value_or(UINT64_MAX);
      }
      // The shorter count wins: 1000 cells with 800 values give 800 entries, and a cell count that
      // overflows falls back to the number of values.
      classes_.resize(std::min<std::uint64_t>(cells, values.len()));
      const Colormap& map = setup_.colormap;
      // Classes are computed once up front because a cell's class is asked for by its own faces
      // and again by its neighbours' faces. The tasks write disjoint elements of a list that
      // already has its full size, so no lock is needed; class_index runs concurrently on the one
      // colormap.
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, classes_.size(), 4096), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i)
          classes_[i] = map.class_index(property_value_unchecked(values, i));
      });
    }
  }

  // Nothing to set up: run_walk asks for a walk without properties, and the class meshes carry
  // none.
  void prepare_properties(std::span<const kyr_geometry::GeometryProperty>, std::uint8_t) override {}

  std::optional<FaceClasses> face_classes(const GridFace& face) override {
    if (std::holds_alternative<PropertyMatching>(setup_.matching)) return property_face_classes(face);
    return region_flag_face_classes(face);
  }

  WalkStep add_face(const std::array<Point, 4>& corners, FaceDirection direction, std::uint64_t c,
                    std::vector<FaceValues>) override {
    return emit_class_face(c, corners, direction);
  }

private:
  // A missing index counts as no data too, so callers need no separate test.
  std::uint64_t class_of(std::optional<std::uint64_t> cell) const {
    return cell && *cell < classes_.size() ? classes_[*cell] : n_;
  }

  // The linear index of the face's cell; the six faces of a cell share one computation.
  std::optional<std::uint64_t> cell_index(const GridFace& face) {
    // The bounds are compared as well as the cell, because the index and the strides both depend
    // on them.
    if (!have_last_ || !(face.cell == last_cell_) || !(face.cell_bounds == last_bounds_)) {
      last_cell_ = face.cell;
      last_bounds_ = face.cell_bounds;
      last_index_ = kyr_geometry::grid_bounds_point_to_index(face.cell_bounds, face.cell);
      const auto ext = kyr_geometry::grid_bounds_extent(face.cell_bounds);
      // Steps in the linear index per axis, u running fastest: extents 10, 20 and 5 give 1, 10 and
      // 200. neighbour_of reads them, so cell_index must have run for the same face before.
      strides_ = {1, ext[0], ext[0] * ext[1]};
      have_last_ = true;
    }
    return last_index_;
  }

  // The neighbour across the face, from the cell's index: none outside the cell bounds.
  std::optional<std::uint64_t> neighbour_of(const GridFace& face, std::optional<std::uint64_t> cell) const {
    if (!cell) return neighbour_index(face);
    const auto d = static_cast<std::size_t>(face.direction);
    // Directions come in minus and plus pairs per axis, so VPlus with value 3 gives axis 1 and
    // plus.
    const std::size_t axis = d / 2;
    const bool plus = d % 2 == 1;
    const std::int64_t c = axis == 0 ? face.cell.x : axis == 1 ? face.cell.y : face.cell.z;
    const std::int64_t lo = axis == 0 ? face.cell_bounds.lower.x : axis == 1 ? face.cell_bounds.lower.y : face.cell_bounds.lower.z;
    const std::int64_t up = axis == 0 ? face.cell_bounds.upper.x : axis == 1 ? face.cell_bounds.upper.y : face.cell_bounds.upper.z;
    // The border test must precede the step. With u bounds 0 to 10, cell 9 has no plus neighbour,
    // and adding 1 to its index would land on the first cell of the next row.
    if (plus ? c >= up - 1 : c <= lo) return std::nullopt;
    return plus ? *cell + strides_[axis] : *cell - strides_[axis];
  }

  // A face goes to the class of the cell being walked. Where classes 2 and 5 meet, class 2 gets
  // the face from one cell and class 5 gets it from the other, once both cells are walked.
  std::optional<FaceClasses> property_face_classes(const GridFace& face) {
    const auto cell = cell_index(face);
    const std::uint64_t c = class_of(cell);
    // Boundary faces are kept without looking at the neighbour, so equal classes on both sides of
    // a cut still give a face.
    if (face.boundary) return FaceClasses{c};
    const auto neighbour = neighbour_of(face, cell);
    if (!neighbour) return FaceClasses{c};
    if (class_of(neighbour) != c) return FaceClasses{c};
    return FaceClasses{};
  }

  std::optional<FaceClasses> region_flag_face_classes(const GridFace& face) {
    // run_region_flag_matching has checked that the flags exist before the walk starts.
    const auto& flags = *grid_.region_flags();
    // A copy, since the neighbour's bits are cleared from it below. It stays empty for a cell
    // without flags, which then emits nothing.
    std::vector<std::uint8_t> bits;
    const auto cell = cell_index(face);
    if (cell) {
      if (auto b = kyr_geometry::region_flags_get(flags, *cell)) bits.assign(b->begin(), b->end());
    }
    if (!face.boundary) {
      if (auto neighbour = neighbour_of(face, cell)) {
        std::span<const std::uint8_t> other;
        if (auto b = kyr_geometry::region_flags_get(flags, *neighbour)) other = *b;
        const std::size_t n = std::min(bits.size(), other.size());
        // Leaves the regions that hold this cell but not its neighbour: 0110 against 0010 leaves
        // 0100, so region 2 alone gets the face. Bytes that the neighbour lacks count as zero and
        // leave the cell's bits as they are.
        for (std::size_t j = 0; j < n; ++j) bits[j] &= static_cast<std::uint8_t>(~other[j]);
      }
    }
    // Bits past the region list name no region: they select no mesh.
    FaceClasses out;
    const FaceClasses set = set_bit_indices(bits);
    for (std::uint64_t c : set.items()) {
      if (c < n_) out.push_back(c);
    }
    return out;
  }

  WalkStep emit_class_face(std::uint64_t c, const std::array<Point, 4>& corners, FaceDirection direction) {
    if (c >= setup_.meshes.size()) kyr_helper::panic("class index past the class meshes");
    // One counter serves the whole set of classes, so the limit applies to their sum. Without a
    // limit nothing is counted.
    std::uint64_t* counter = setup_.vertex_limit ? &setup_.vertex_count : nullptr;
    // Vertices are shared within one class and one face direction, because the map belongs to the
    // class and its key includes the direction.
    add_quad_face(direction, setup_.meshes[c], setup_.vertex_maps[c], corners, {}, counter, true);
    // Cage points go through their own maps and do not count against the limit.
    if (setup_.cages) {
      kyr_geometry::line_mesh_add_quad_outline(static_cast<std::uint8_t>(direction), (*setup_.cages)[c],
                                               setup_.cage_vertex_maps[c], corners[0], corners[1], corners[2],
                                               corners[3]);
    }
    // The test follows the face, so the count may end slightly above the limit, while a count
    // equal to the limit goes on.
    if (setup_.vertex_limit && setup_.vertex_count > *setup_.vertex_limit) return WalkStep::Stop;
    return WalkStep::Continue;
  }

  // Filled in place during the walk; run_walk moves the meshes and cages out afterwards.
  IsoFaceSetup& setup_;
  const SegmentableGrid& grid_;
  std::uint64_t n_ = 0;
  // Class per linear cell index; stays empty when matching by region flags.
  std::vector<std::uint64_t> classes_;
  // Cache of the last cell seen by cell_index. It pays off when the faces of a cell come one after
  // another; another order costs time but gives the same result.
  bool have_last_ = false;
  GridPoint last_cell_;
  GridBound last_bounds_;
  std::optional<std::uint64_t> last_index_;
  std::array<std::uint64_t, 3> strides_{};
};

kyr_helper::Result<std::optional<Meshes>> run_walk(IsoFaceSetup& setup, const SegmentableGrid& grid) {
  IsoFaceMatcher matcher(setup, grid);
  KYR_TRY(const auto outcome, convert_to_mesh_with_matcher(grid, matcher, false));
  // A stop is an ordinary result: the partly filled meshes stay behind in the setup and the caller
  // gets an empty optional.
  if (outcome == WalkOutcome::Stopped) return std::optional<Meshes>{};
  std::vector<LineMesh> cages;
  if (setup.cages) cages = std::move(*setup.cages);
  return std::optional<Meshes>(Meshes{std::move(setup.meshes), std::move(cages)});
}

// The kind of matching is fixed when the setup is prepared, so a setup of the other kind is
// reported before the walk starts.
kyr_helper::Result<std::optional<Meshes>> run_property_matching(IsoFaceSetup& setup, const SegmentableGrid& grid) {
  if (!std::holds_alternative<PropertyMatching>(setup.matching))
    return kyr_helper::fail_message("Flag matching cannot be performed with properties.");
  return run_walk(setup, grid);
}

kyr_helper::Result<std::optional<Meshes>> run_region_flag_matching(IsoFaceSetup& setup, const SegmentableGrid& grid) {
  if (!std::holds_alternative<RegionFlagMatching>(setup.matching))
    return kyr_helper::fail_message("Property matching cannot be performed with flags.");
  if (!grid.region_flags())
    return kyr_helper::fail_message(
        fmt::format("Region flag matching requires flags but \"{}\" has none.", grid.geometry().name));
  return run_walk(setup, grid);
}

// Keeps the order but not the positions: if class 1 of 0, 1 and 2 is empty, class 2 moves to
// position 1, so a position in the result is not a class index. In a region run the no-data mesh
// receives no faces and is dropped here.
template <typename M>
std::vector<M> keep_non_empty(std::vector<M> list) {
  std::vector<M> out;
  for (auto& m : list) {
    if (!m.points.empty() && !m.primitives.empty()) out.push_back(std::move(m));
  }
  return out;
}

kyr_helper::Result<std::optional<Meshes>> convert(const SegmentableGrid& grid, Colormap colormap, bool with_cages,
                                                  bool use_region_flags, std::optional<float> vertex_ratio) {
  KYR_TRY(auto setup, prepare_isofaces(grid, std::move(colormap), with_cages, use_region_flags, vertex_ratio));
  kyr_helper::Result<std::optional<Meshes>> result =
      use_region_flags ? run_region_flag_matching(setup, grid) : run_property_matching(setup, grid);
  // Errors and an exceeded limit are passed on before the meshes are unpacked.
  if (!result || !*result) return result;
  auto& [meshes, cages] = **result;
  return std::optional<Meshes>(Meshes{keep_non_empty(std::move(meshes)), keep_non_empty(std::move(cages))});
}

} // namespace

// Keeps labels short: 3.14159 becomes 3.14, while a text shorter than its two-decimal form is
// kept. The unrounded bounds remain available as class attributes.
std::string float_label_text(double v) {
  std::string shortest = kyr_geometry::color::number_value_text(v);
  std::string fixed = fmt::format("{:.2f}", v);
  return shortest.size() < fixed.size() ? shortest : fixed;
}

// The second term fades out around a million nodes. For 1000 nodes it is the whole node count, so
// a ratio of 0.25 gives 1250, which reaches the node count and means no limit, UINT64_MAX. At
// 1,000,000 nodes it is half the count, giving 750,000; at 4,000,000 it is zero, giving 1,000,000.
// A grid without nodes gets no limit either.
std::uint64_t isoface_vertex_limit(std::uint64_t node_count, float vertex_ratio) {
  const double n = static_cast<double>(node_count);
  const float r = std::isnan(vertex_ratio) ? vertex_ratio : std::clamp(vertex_ratio, 0.0f, 1.0f);
  const float s = static_cast<float>((1.0 - 1.0 / (1.0 + std::pow(2.718281828459045, 1'000'000.0 - n))) * n);
  const float v = static_cast<float>(node_count) * r + s;
  // Saturating truncations as the budget rule defines them.
  __int128 as_signed = 0;
  // Converting a float beyond the range of the integer type is undefined in C++, so the range is
  // tested first. The 128-bit type lets the signed value be compared with the unsigned node count
  // without wrapping.
  if (!std::isnan(v)) {
    if (v >= 9.2233720368547758e18f) as_signed = std::numeric_limits<std::int64_t>::max();
    else if (v <= -9.2233720368547758e18f) as_signed = std::numeric_limits<std::int64_t>::min();
    else as_signed = static_cast<std::int64_t>(v);
  }
  if (as_signed >= static_cast<__int128>(node_count)) return UINT64_MAX;
  // A ratio of 0 on a large grid ends here, and the walk then stops at the first face that adds a
  // vertex.
  if (std::isnan(v) || v <= 0.0f) return 0;
  // Still reachable, because the signed value above is capped at the 64-bit signed maximum and can
  // stay below a larger node count.
  if (v >= 1.8446744073709552e19f) return UINT64_MAX;
  return static_cast<std::uint64_t>(v);
}

// No text, or no entry for the key, gives an empty list, so a class needs no entry. The JSON
// library keeps object members sorted by name, so the attributes come in that order. One value
// that cannot be converted fails the whole call.
kyr_helper::Result<AttributeList> class_attributes_from_json(const nlohmann::json* parsed, const std::string& key) {
  AttributeList out;
  if (parsed == nullptr) return out;
  auto it = parsed->find(key);
  if (it == parsed->end()) return out;
  for (const auto& [name, value] : it->items()) {
    KYR_TRY(auto v, kyr_geometry::attribute_value_from_json(value));
    out.emplace_back(ObjectAttributeKey::custom(name), std::move(v));
  }
  return out;
}

// Cage i belongs to mesh i and copies its name and attributes, so the meshes must have theirs
// before this call.
std::vector<LineMesh> make_line_cages(const std::vector<TriangleMesh>& meshes) {
  std::vector<LineMesh> out;
  out.reserve(meshes.size());
  for (const auto& m : meshes) {
    LineMesh cage;
    cage.common = kyr_geometry::geometry_common_new(fmt::format("{}_lines", m.common.name), m.common.origin, {},
                                                    m.common.attributes, m.common.temporal_z_axis);
    out.push_back(std::move(cage));
  }
  return out;
}

namespace {

/// A discrete colormap's values must be distinct: a value given twice would leave a class
/// without its own mesh.
kyr_helper::Status check_distinct_values(const Colormap& colormap) {
  const auto* quanta = colormap.quanta();
  const auto* lookup = std::get_if<QuantumLookup>(&colormap.optimised());
  // The lookup is keyed by value, so a repeated value makes it smaller than the list: a, b, a
  // gives 2 against 3.
  if (quanta == nullptr || lookup == nullptr || lookup->size() == quanta->size()) return {};
  // The search serves the message alone and stops at the first value that has occurred before.
  std::string repeated;
  for (std::size_t i = 0; i < quanta->size() && repeated.empty(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if ((*quanta)[j].value == (*quanta)[i].value) {
        repeated = (*quanta)[i].value;
        break;
      }
  return kyr_helper::fail_message(fmt::format(
      "Colormap {} holds the value \"{}\" more than once; the values of a discrete colormap must be distinct.",
      colormap.name(), repeated));
}

/// What the classes are matched by, and its name: the region flags (one class per region of a
/// discrete colormap), or the first property whose name the colormap's pattern matches.
kyr_helper::Result<std::pair<IsoFaceMatching, std::string>> class_matching(const SegmentableGrid& grid,
                                                                           const Colormap& colormap,
                                                                           bool use_region_flags) {
  const auto& g = grid.geometry();
  const auto* quanta = colormap.quanta();
  if (use_region_flags) {
    if (!grid.region_flags()) return kyr_helper::fail_message("Cannot make region isofaces for an grid with no regions.");
    if (quanta == nullptr)
      return kyr_helper::fail_message(fmt::format(
          "Region flag matching needs a discrete colormap, but colormap {} is continuous.", colormap.name()));
    const std::size_t regions = grid.region_flags()->regions.size();
    // Region bit i selects class mesh i, so the two counts must agree.
    if (quanta->size() != regions)
      return kyr_helper::fail_message(fmt::format(
          "Region count is {} but colormap has {} segments. For region matching, these must be the same.", regions,
          quanta->size()));
    return std::pair<IsoFaceMatching, std::string>{RegionFlagMatching{}, "Region Flags"};
  }
  // The first match wins, so the property order decides when the pattern fits several. The index
  // is stored and the matcher uses it again on the same property list.
  for (std::size_t i = 0; i < g.properties.size(); ++i) {
    if (kyr_geometry::color::name_matches_pattern(colormap.regex(), g.properties[i].name))
      return std::pair<IsoFaceMatching, std::string>{PropertyMatching{i}, g.properties[i].name};
  }
  return kyr_helper::fail_message(fmt::format("No matching property for colormap {} found", colormap.name()));
}

/// The further attributes per class that the grid's class attribute text of the colormap gives:
/// an object of objects, or none.
kyr_helper::Result<std::optional<nlohmann::json>> class_attribute_text(const kyr_geometry::GeometryCommon& g,
                                                                       const Colormap& colormap) {
  // A colormap named depth looks for the custom attribute colormap_depth_attributes.
  const std::string text_key = fmt::format("colormap_{}_attributes", colormap.name());
  std::optional<nlohmann::json> parsed;
  for (const auto& [key, value] : g.attributes) {
    const auto* c = std::get_if<kyr_geometry::attribute_key::Custom>(&key.value);
    if (c == nullptr || c->text != text_key) continue;
    if (const auto* s = std::get_if<std::string>(&value.value)) {
      // The parser reports bad text by throwing; this turns it into a failed result like the other
      // errors here.
      try {
        parsed = nlohmann::json::parse(*s);
      } catch (const nlohmann::json::exception& e) {
        return kyr_helper::fail_message(e.what());
      }
      // The outer keys name classes and the inner members become attributes, so both levels must
      // be objects.
      bool shaped = parsed->is_object();
      if (shaped) {
        for (const auto& member : parsed->items()) shaped = shaped && member.value().is_object();
      }
      if (!shaped)
        return kyr_helper::fail_message(fmt::format(
            "invalid class attribute text: expected an object of objects, found {}", parsed->dump()));
    }
    // The first attribute with this key settles the matter; one that holds no string counts as no
    // text.
    break;
  }
  return parsed;
}

/// One mesh per segment of a continuous colormap, labelled by its bounds, and the no-data mesh.
kyr_helper::Result<std::vector<TriangleMesh>> continuous_class_meshes(const Colormap& colormap, const Continuum& cont,
                                                                      const nlohmann::json* attrs_json,
                                                                      const AttributeList& base,
                                                                      AttributeList nodata_attrs, bool temporal) {
  std::vector<TriangleMesh> meshes;
  // A colour without a bound, or a bound without a colour, makes no class.
  const std::size_t n = std::min(cont.segment_colors.size(), cont.segment_values.size());
  for (std::size_t i = 0; i < n; ++i) {
    const double upper = cont.segment_values[i];
    // A segment starts at the previous bound: 10, 20, 30 give classes from minus infinity to 10,
    // from 10 to 20 and from 20 to 30.
    const double lower = i == 0 ? -std::numeric_limits<double>::infinity() : cont.segment_values[i - 1];
    // Looked up by the text of the upper bound itself, not by the label, which may be rounded.
    KYR_TRY(auto further, class_attributes_from_json(attrs_json, kyr_geometry::color::number_value_text(upper)));
    const std::string label =
        i == 0 ? "<" + float_label_text(upper) : float_label_text(lower) + "-" + float_label_text(upper);
    AttributeList attrs = base;
    attrs.insert(attrs.end(), further.begin(), further.end());
    attrs.emplace_back(ObjectAttributeKey::color(),
                       ObjectAttributeValue::color(kyr_geometry::Color::opaque(cont.segment_colors[i])));
    attrs.emplace_back(custom("class upper bound"), ObjectAttributeValue::float64(upper));
    attrs.emplace_back(custom("class lower bound"), ObjectAttributeValue::float64(lower));
    meshes.push_back(class_mesh(fmt::format("{}/{}", colormap.name(), label), std::move(attrs), temporal));
  }
  nodata_attrs.emplace_back(custom("class lower bound"), ObjectAttributeValue::not_set());
  nodata_attrs.emplace_back(custom("class upper bound"), ObjectAttributeValue::not_set());
  // Appended last, because the matcher takes the last index as the no-data class.
  meshes.push_back(class_mesh(fmt::format("{}/no-data", colormap.name()), std::move(nodata_attrs), temporal));
  return meshes;
}

/// One mesh per value of a discrete colormap, in the values' class order, and the no-data mesh.
kyr_helper::Result<std::vector<TriangleMesh>> discrete_class_meshes(const Colormap& colormap, const QuantumLookup& q,
                                                                    const nlohmann::json* attrs_json,
                                                                    const AttributeList& base,
                                                                    AttributeList nodata_attrs, bool temporal) {
  std::vector<TriangleMesh> meshes;
  // The meshes are made first so that the loop can fill them by class index, whatever order the
  // lookup is iterated in. The name given here is replaced by the label.
  for (std::size_t i = 0; i < q.size(); ++i) meshes.push_back(class_mesh(std::string(colormap.name()), base, temporal));
  for (const auto& [value_text, quantum] : q) {
    KYR_TRY(auto further, class_attributes_from_json(attrs_json, value_text));
    // check_distinct_values has refused repeated values, which is what keeps the indices below the
    // mesh count.
    if (quantum.index >= meshes.size()) kyr_helper::panic("distinct values give one class each");
    auto& m = meshes[quantum.index];
    m.common.attributes.emplace_back(ObjectAttributeKey::color(),
                                     ObjectAttributeValue::color(kyr_geometry::Color::opaque(quantum.color)));
    m.common.attributes.emplace_back(custom("class value"), ObjectAttributeValue::string(value_text));
    m.common.attributes.emplace_back(custom("class label"), ObjectAttributeValue::string(quantum.label));
    m.common.name = quantum.label;
    m.common.attributes.insert(m.common.attributes.end(), further.begin(), further.end());
  }
  nodata_attrs.emplace_back(custom("class value"), ObjectAttributeValue::not_set());
  nodata_attrs.emplace_back(custom("class label"), ObjectAttributeValue::not_set());
  meshes.push_back(class_mesh("no-data", std::move(nodata_attrs), temporal));
  return meshes;
}

} // namespace

kyr_helper::Result<IsoFaceSetup> prepare_isofaces(const SegmentableGrid& grid, Colormap colormap, bool with_cages,
                                                  bool use_region_flags, std::optional<float> vertex_ratio) {
  const auto& g = grid.geometry();
  // Refused here because isoface_vertex_limit turns NaN into a limit of 0 on a grid with nodes,
  // and the result would look like an exceeded budget.
  if (vertex_ratio && std::isnan(*vertex_ratio))
    return kyr_helper::fail_message("The vertex ratio of iso faces must be a number, but it is NaN.");
  KYR_TRY_VOID(check_distinct_values(colormap));
  KYR_TRY(auto matched, class_matching(grid, colormap, use_region_flags));
  auto& [matching, property_name] = matched;
  KYR_TRY(const std::optional<nlohmann::json> parsed, class_attribute_text(g, colormap));
  // Points into parsed, which has to stay alive while the class meshes are built.
  const nlohmann::json* attrs_json = parsed ? &*parsed : nullptr;

  const AttributeList base{{custom("colormap name"), ObjectAttributeValue::string(std::string(colormap.name()))},
                           {custom("property name"), ObjectAttributeValue::string(property_name)}};
  const auto& nd = colormap.stored_nodata_color();
  // The first component is the opacity: a transparent no-data class gets 0 and keeps its colour
  // values.
  const kyr_geometry::Color nodata{colormap.nodata_is_transparent() ? 0.0f : 1.0f, nd.r, nd.g, nd.b};
  AttributeList nodata_attrs = base;
  nodata_attrs.emplace_back(ObjectAttributeKey::color(), ObjectAttributeValue::color(nodata));

  std::vector<TriangleMesh> meshes;
  const bool temporal = g.temporal_z_axis;
  if (const auto* cont = std::get_if<Continuum>(&colormap.optimised())) {
    KYR_TRY(meshes, continuous_class_meshes(colormap, *cont, attrs_json, base, std::move(nodata_attrs), temporal));
  } else {
    const auto& q = std::get<QuantumLookup>(colormap.optimised());
    KYR_TRY(meshes, discrete_class_meshes(colormap, q, attrs_json, base, std::move(nodata_attrs), temporal));
  }

  // The colormap is moved away here, so nd and the references to its optimised form must not be
  // used below. The initialisers are positional and follow the field order of the setup.
  IsoFaceSetup setup{std::move(matching), std::move(colormap), std::nullopt, 0, {}, {}, {}, std::nullopt};
  // One map per class, because the vertex indices it stores refer to that class's mesh.
  setup.vertex_maps.resize(meshes.size());
  if (with_cages) {
    // Has to happen before the meshes are moved into the setup, as the cages copy from them.
    setup.cages = make_line_cages(meshes);
    setup.cage_vertex_maps.resize(meshes.size());
  }
  setup.meshes = std::move(meshes);
  // Without a ratio the limit stays unset, and the matcher then has no reason to stop the walk.
  if (vertex_ratio) setup.vertex_limit = isoface_vertex_limit(grid.budget_node_count(), *vertex_ratio);
  return setup;
}

kyr_helper::Result<std::optional<IsoFaceMeshes>> convert_to_property_isofaces(const SegmentableGrid& grid,
                                                                              Colormap colormap,
                                                                              std::optional<float> vertex_ratio) {
  Span span(kTarget, "convert_to_property_isofaces", Level::Info);
  KYR_TRY(auto r, convert(grid, std::move(colormap), false, false, vertex_ratio));
  if (!r) return std::optional<IsoFaceMeshes>{};
  return std::optional<IsoFaceMeshes>(std::move(r->first));
}

kyr_helper::Result<IsoFaceMeshes> convert_to_region_isofaces(const SegmentableGrid& grid, Colormap colormap) {
  Span span(kTarget, "convert_to_region_isofaces", Level::Info);
  KYR_TRY(auto r, convert(grid, std::move(colormap), false, true, std::nullopt));
  // The matcher returns Stop only when a limit is set, and none is passed here.
  if (!r) kyr_helper::panic("no vertex limit, so the conversion runs to its end");
  return std::move(r->first);
}

// A ratio can be combined with region flags here, so the result stays optional in both modes.
kyr_helper::Result<std::optional<IsoFacesWithCages>> convert_to_isofaces_with_line_cages(
    const SegmentableGrid& grid, Colormap colormap, bool use_region_flags, std::optional<float> vertex_ratio) {
  Span span(kTarget, "convert_to_isofaces_with_line_cages", Level::Info);
  return convert(grid, std::move(colormap), true, use_region_flags, vertex_ratio);
}

} // namespace kyr_algorithms
