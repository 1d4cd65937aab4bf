/*
 * Walks the cells of a grid side by side and turns the sides a FaceMatcher accepts into triangle
 * meshes. convert_to_mesh_with_matcher validates the grid, describes the six sides of each cell
 * that is not excluded, asks the matcher for classes and hands back the corners once per class.
 * The matchers own the meshes and fill them through add_quad_face, which keeps vertices, triangles
 * and property columns in step. prepare_properties has to run before the first face, because
 * values are appended to the columns it creates.
 */
#include "kyr_algorithms/segmentation.hpp"

#include "kyr_geometry/property_streaming.hpp"

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_algorithms {

using kyr_geometry::GeometryProperty;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyList;
using kyr_geometry::PropertyValues;
using kyr_helper::tracing::Level;
using kyr_helper::tracing::Span;

namespace {

// Both tables are indexed by direction / 2: directions 0 and 1 are the u sides, 2 and 3 the v
// sides, 4 and 5 the w sides.
constexpr std::array<std::uint32_t, 3> kCutFlags{FACE_U_CUT, FACE_V_CUT, FACE_W_CUT};
constexpr std::array<std::uint32_t, 3> kBorderFlags{ON_U_BORDER, ON_V_BORDER, ON_W_BORDER};

// Node flag words, four bytes big-endian at the start of each node's element.
std::vector<std::uint32_t> decode_flags(std::span<const std::uint8_t> bytes, std::uint64_t esize,
                                        std::uint64_t nodes) {
  std::vector<std::uint32_t> out;
  out.reserve(nodes);
  for (std::uint64_t i = 0; i < nodes; ++i) {
    // esize is the stride from node to node. Nothing here checks the length, so the caller must
    // have made sure that the bytes hold that many elements. The bytes 00 00 01 02 decode to 258.
    const std::uint8_t* b = bytes.data() + i * esize;
    out.push_back(std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 |
                  std::uint32_t{b[3]});
  }
  return out;
}

void push_value(PropertyValues& target, PropertyValue value) {
  target.visit([&](auto& c) {
    using T = typename std::decay_t<decltype(c)>::element_type;
    // The value must hold an optional of exactly the column's element type. There is no conversion
    // between number types: a mismatch panics.
    auto* v = std::get_if<std::optional<T>>(&value.value);
    if (v == nullptr) kyr_helper::panic("Property types match because it's constructed that way");
    c.push(std::move(*v));
  });
}

} // namespace

void push_missing_value(PropertyValues& values) {
  values.visit([](auto& c) { c.push(std::nullopt); });
}

// Alignment 1 selects one entry per point; any other number selects one entry per cell.
PropertyList empty_properties_like(std::span<const GeometryProperty> properties, std::uint8_t alignment) {
  return kyr_geometry::empty_like(properties,
                                 alignment == 1 ? PropertyAlignment::PointAligned : PropertyAlignment::CellAligned);
}

std::vector<FaceValues> face_property_values(std::span<const GeometryProperty> properties, std::uint8_t alignment,
                                             const GridBound& cell_bounds, const GridPoint& cell,
                                             const std::array<std::uint64_t, 8>& nodes,
                                             const std::array<std::uint8_t, 4>& slots) {
  std::vector<FaceValues> out;
  out.reserve(properties.size());
  const auto cell_index = kyr_geometry::grid_bounds_point_to_index(cell_bounds, cell);
  for (const auto& p : properties) {
    if (alignment == 1) {
      PerCorner pc;
      // slots[k] picks one of the cell's eight corners and nodes turns that into a grid-wide node
      // index: with slots[2] = 5, corner C reads the property at nodes[5]. The walk calls
      // check_well_formed before it gets to these unchecked reads.
      for (std::size_t k = 0; k < 4; ++k) pc.values[k] = property_value_unchecked(p.values, nodes[slots[k]]);
      out.emplace_back(std::move(pc));
    } else {
      // A cell outside the bounds has no index and yields a null of the property's type, so the
      // result still has one entry per property.
      out.emplace_back(PerCell{cell_index ? property_value_unchecked(p.values, *cell_index)
                                          : PropertyValue::null(p.type())});
    }
  }
  return out;
}

// Splits the quad A, B, C, D along the diagonal A-C into the triangles A C B and A D C, and drops
// a triangle that has two equal corners. With A == B only A D C is left; with A == C both collapse
// and the mesh stays untouched.
void add_quad_face(FaceDirection direction, TriangleMesh& mesh, VertexMap& map, const std::array<Point, 4>& c,
                   std::vector<FaceValues> values, std::uint64_t* counter, bool share) {
  const Point &A = c[0], &B = c[1], &C = c[2], &D = c[3];
  if (A == C) return;
  const bool first = !(A == B || B == C);
  const bool second = !(A == D || D == C);
  if (!first && !second) return;

  std::array<bool, 4> created{};
  std::array<std::uint64_t, 4> idx{};
  // B and D are added only if their own triangle survives, so no vertex is left without a
  // triangle. The vertices are created in the order A, B, C, D, and the value loop below follows
  // the same order; changing one without the other would attach values to the wrong vertices.
  std::tie(idx[0], created[0]) = add_face_vertex(A, direction, mesh, map, counter, share);
  if (first) std::tie(idx[1], created[1]) = add_face_vertex(B, direction, mesh, map, counter, share);
  std::tie(idx[2], created[2]) = add_face_vertex(C, direction, mesh, map, counter, share);
  if (second) std::tie(idx[3], created[3]) = add_face_vertex(D, direction, mesh, map, counter, share);

  std::size_t triangles = 0;
  if (first) {
    kyr_geometry::mesh_push_primitive(mesh, kyr_geometry::Triangle{{idx[0], idx[2], idx[1]}});
    ++triangles;
  }
  if (second) {
    kyr_geometry::mesh_push_primitive(mesh, kyr_geometry::Triangle{{idx[0], idx[3], idx[2]}});
    ++triangles;
  }

  auto& props = mesh.common.properties;
  // Without properties the values list is empty, so n is 0 and just the geometry is written.
  const std::size_t n = std::min(values.size(), props.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto* cell = std::get_if<PerCell>(&values[i])) {
      // Cell-aligned columns hold one entry per triangle: a full quad appends the value twice, a
      // half-collapsed one once. The value is therefore copied and not moved.
      for (std::size_t t = 0; t < triangles; ++t) {
        if (cell->value.is_null()) push_missing_value(props[i].values);
        else push_value(props[i].values, cell->value);
      }
    } else {
      auto& corners = std::get<PerCorner>(values[i]);
      for (std::size_t k = 0; k < 4; ++k) {
        // A reused vertex keeps the value of the face that created it. Appending another would
        // make the column longer than the vertex list and shift what follows.
        if (created[k]) push_value(props[i].values, std::move(corners.values[k]));
      }
    }
  }
}

kyr_helper::Result<WalkOutcome> convert_to_mesh_with_matcher(const SegmentableGrid& grid, FaceMatcher& matcher,
                                                             bool with_properties) {
  Span span("kyr_algorithms::segmentation::common", "convert_to_mesh_with_matcher", Level::Info);
  // All checks come before the first matcher call, so a malformed grid fails without any face
  // having been added.
  KYR_TRY_VOID(grid.check_well_formed(with_properties));
  KYR_TRY(const auto included, grid.included_cells());
  KYR_TRY(const GridBound nodes, grid.node_bounds());
  KYR_TRY(const GridBound cells, grid.cell_bounds());
  if (included) {
    // An axis whose upper bound is at or below its lower bound means zero cells, for which an
    // empty exclusion list is enough. Otherwise a grid of 2 x 3 x 4 cells needs at least 24
    // entries; extra entries are ignored.
    const bool empty = cells.lower.x >= cells.upper.x || cells.lower.y >= cells.upper.y || cells.lower.z >= cells.upper.z;
    const auto count = empty ? std::optional<std::uint64_t>(0) : kyr_geometry::grid_bounds_count(cells);
    if (!count || included->size() < *count)
      return kyr_geometry::geometry_fail(kyr_geometry::geometry_error::InvalidSGrid{fmt::format(
          "grid \"{}\": {} exclusion entries for {} cells", grid.geometry().name, included->size(),
          count ? fmt::format("{}", *count) : std::string("too many"))});
  }
  const std::uint8_t alignment = grid.property_alignment();
  const auto& properties = grid.geometry().properties;

  // Stays empty if the grid has no flag bytes or too few of them. flag_of then answers 0, which
  // counts as neither cut nor border, so no face is marked as boundary.
  std::vector<std::uint32_t> flags;
  if (auto raw = grid.node_flag_bytes()) {
    if (auto n = bounds_point_count(nodes)) {
      // check_well_formed guarantees one element per node whenever the grid has cells.
      if (raw->first.size() / raw->second >= *n) flags = decode_flags(raw->first, raw->second, *n);
    }
  }
  auto flag_of = [&](std::uint64_t node) -> std::uint32_t { return node < flags.size() ? flags[node] : 0; };

  if (with_properties) matcher.prepare_properties(properties, alignment);

  std::uint64_t counter = 0;
  for (std::int64_t w = cells.lower.z; w < cells.upper.z; ++w) {
    for (std::int64_t v = cells.lower.y; v < cells.upper.y; ++v) {
      // The counter advances in the loop header so that a skipped cell still uses up its exclusion
      // entry. u runs fastest: with 4 x 3 cells per layer, the cell at offsets u=1, v=2, w=1 has
      // entry (1*3 + 2)*4 + 1 = 21.
      for (std::int64_t u = cells.lower.x; u < cells.upper.x; ++u, ++counter) {
        if (included) {
          if (counter >= included->size()) kyr_helper::panic("exclusion list shorter than the cells");
          // A nonzero entry leaves the cell out.
          if ((*included)[counter] != 0) continue;
        }
        const auto corner_nodes = cell_corner_nodes(nodes, u, v, w);
        const std::array<Point, 8> positions = grid.cell_corner_positions(GridPoint{u, v, w}, corner_nodes);
        Point centre{0, 0, 0};
        // The mean of the eight corners, which BoundaryMatcher uses to tell the inside of the cell
        // from the outside.
        for (const Point& p : positions) centre = Point{centre.x + p.x / 8, centre.y + p.y / 8, centre.z + p.z / 8};

        for (std::uint8_t d = 0; d < 6; ++d) {
          const auto& slots = kFaceCorners[d];
          GridFace face;
          for (std::size_t k = 0; k < 4; ++k) {
            face.corner_flags[k] = flag_of(corner_nodes[slots[k]]);
            face.corner_positions[k] = positions[slots[k]];
          }
          const std::uint32_t cut_flag = kCutFlags[d / 2];
          const std::uint32_t border_flag = kBorderFlags[d / 2] | DEAD_NODE_ON_BORDER;
          // A cut is read from the first corner alone, while a border needs a matching flag on all
          // four corners. DEAD_NODE_ON_BORDER can stand in for the axis flag on any of them, so
          // three flagged corners out of four are not a border.
          const bool cut = (face.corner_flags[0] & cut_flag) != 0;
          bool border = true;
          for (auto f : face.corner_flags) border = border && (f & border_flag) != 0;
          face.properties = properties;
          face.cell = GridPoint{u, v, w};
          face.cell_bounds = cells;
          face.cell_centre = centre;
          face.node_flags = face.corner_flags[0];
          face.direction = static_cast<FaceDirection>(d);
          face.boundary = cut || border;

          auto classes = matcher.face_classes(face);
          if (!classes) continue;
          for (std::uint64_t c : classes->items()) {
            std::vector<FaceValues> values;
            // Built anew for each class because add_face takes the list over; a face accepted for
            // three classes needs three lists.
            if (with_properties)
              values = face_property_values(properties, alignment, cells, face.cell, corner_nodes, slots);
            if (matcher.add_face(face.corner_positions, face.direction, c, std::move(values)) == WalkStep::Stop)
              return WalkOutcome::Stopped;
          }
        }
      }
    }
  }
  return WalkOutcome::Finished;
}

// ---- Boundary meshes ----------------------------------------------------------------------------

void BoundaryMatcher::prepare_properties(std::span<const GeometryProperty> properties, std::uint8_t alignment) {
  mesh_.common.properties = empty_properties_like(properties, alignment);
}

std::optional<FaceClasses> BoundaryMatcher::face_classes(const GridFace& face) {
  if (!face.boundary) return std::nullopt;
  // Kept for the add_face call that follows for the same face, since add_face is not given the
  // cell.
  cell_centre_ = face.cell_centre;
  return FaceClasses{0};
}

WalkStep BoundaryMatcher::add_face(const std::array<Point, 4>& corners, FaceDirection direction, std::uint64_t,
                                   std::vector<FaceValues> values) {
  // The face table winds the v sides of a cell inward, and every side of a cell whose axes are
  // left-handed (w downward): a boundary face is wound so that it looks away from its cell, out
  // of the grid, by taking its corners the other way round (A, D, C, B).
  const Point &a = corners[0], &b = corners[1], &c = corners[2], &d = corners[3];
  // n is (C - A) x (B - A), the normal of the triangle A C B as add_quad_face winds it.
  const double e[3] = {c.x - a.x, c.y - a.y, c.z - a.z}, f[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
  const Point mid{(a.x + b.x + c.x + d.x) / 4, (a.y + b.y + c.y + d.y) / 4, (a.z + b.z + c.z + d.z) / 4};
  // Negative when the normal points back towards the cell centre. In a unit cube, A(0,0,1),
  // B(1,0,1), C(1,1,1), D(0,1,1) gives n = (0,0,-1) and out = -0.5, so the face is turned; the
  // same corners at z = 0 give +0.5 and stay. A flat cell gives 0 and keeps its order.
  const double out = n[0] * (mid.x - cell_centre_.x) + n[1] * (mid.y - cell_centre_.y) + n[2] * (mid.z - cell_centre_.z);
  if (out < 0) {
    // Values per corner must change places along with B and D; a value per cell has no corner
    // order.
    for (auto& v : values)
      if (auto* per_corner = std::get_if<PerCorner>(&v)) std::swap(per_corner->values[1], per_corner->values[3]);
    add_quad_face(direction, mesh_, map_, {a, d, c, b}, std::move(values), nullptr, share_);
  } else {
    add_quad_face(direction, mesh_, map_, corners, std::move(values), nullptr, share_);
  }
  return WalkStep::Continue;
}

std::size_t ColumnSurfaceMatcher::ColumnHash::operator()(const std::pair<std::int64_t, std::int64_t>& c) const noexcept {
  // The multiplication makes the hash depend on the order of the pair. A plain XOR would send (1,
  // 1), (2, 2) and all other equal pairs to 0.
  return std::hash<std::int64_t>{}(c.first) * 0x9e3779b97f4a7c15ULL ^ std::hash<std::int64_t>{}(c.second);
}

void ColumnSurfaceMatcher::prepare_properties(std::span<const GeometryProperty> properties, std::uint8_t alignment) {
  mesh_.common.properties = empty_properties_like(properties, alignment);
}

std::optional<FaceClasses> ColumnSurfaceMatcher::face_classes(const GridFace& face) {
  if (!face.boundary || face.direction != FaceDirection::WMinus) return std::nullopt;
  // Claims the column only after the boundary test, so an inner face cannot use it up. As the walk
  // goes through w upwards, the lowest boundary face of a column wins and later ones are refused.
  if (!claimed_.emplace(face.cell.x, face.cell.y).second) return std::nullopt;
  return FaceClasses{0};
}

WalkStep ColumnSurfaceMatcher::add_face(const std::array<Point, 4>& corners, FaceDirection direction, std::uint64_t,
                                        std::vector<FaceValues> values) {
  add_quad_face(direction, mesh_, map_, corners, std::move(values), nullptr, true);
  return WalkStep::Continue;
}

kyr_helper::Result<kyr_geometry::BufferedGeometry> convert_to_mesh(const SegmentableGrid& grid, bool with_properties,
                                                                   MeshMode mode) {
  Span span("kyr_algorithms::segmentation", "convert_to_mesh", Level::Info);
  TriangleMesh mesh;
  const auto& g = grid.geometry();
  mesh.common = kyr_geometry::geometry_common_new(g.name, g.origin, {}, g.attributes, g.temporal_z_axis);

  // Passes errors on. Both matchers used here always answer Continue, so a stopped walk is a
  // broken invariant and not a failure to report.
  auto finish = [](kyr_helper::Result<WalkOutcome> outcome) -> kyr_helper::Status {
    if (!outcome) return std::unexpected(std::move(outcome).error());
    if (*outcome == WalkOutcome::Stopped) kyr_helper::panic("We do not break the conversion");
    return {};
  };
  if (mode == MeshMode::ColumnSurface) {
    ColumnSurfaceMatcher matcher(std::move(mesh));
    KYR_TRY_VOID(finish(convert_to_mesh_with_matcher(grid, matcher, with_properties)));
    return kyr_geometry::BufferedGeometry::tin(std::move(matcher).take_mesh());
  }
  // The two remaining modes differ only in whether neighbouring faces may reuse vertices.
  BoundaryMatcher matcher(std::move(mesh), mode == MeshMode::SharedVertices);
  KYR_TRY_VOID(finish(convert_to_mesh_with_matcher(grid, matcher, with_properties)));
  return kyr_geometry::BufferedGeometry::tin(std::move(matcher).take_mesh());
}

} // namespace kyr_algorithms
