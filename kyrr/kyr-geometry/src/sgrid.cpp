/*
 * Builds structured grids whose nodes may be split, lets callers fill them, and reads cells,
 * bounds and solid meshes back out. sgrid_new makes an SGrid with checked property alignment; the
 * push and add methods append points, flags, split nodes and face sets, and the take methods move
 * parts out again. Nodes and cells are numbered with u running fastest, then v, then w, and
 * points, node flags and inactive-cell marks share that order. convert_to_solid relies on it:
 * inactive_cells first checks that positions and flags cover the bounds, and only then are points
 * indexed by node.
 */
#include "kyr_geometry/sgrid.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {
namespace {

constexpr const char* kTarget = "kyr_geometry::buffered_geometry::s_grid";

std::unexpected<kyr_helper::ErrorReport> invalid(std::string msg) {
  return geometry_fail(geometry_error::InvalidSGrid{std::move(msg)});
}

// Reads the flag word of node i: the first four bytes of its element, big-endian. The caller
// checks that the element exists and holds at least four bytes.
std::uint32_t node_word(const NodeFlags& flags, std::uint64_t node) {
  const std::uint8_t* b = flags.flag_data.data() + node * flags.flag_esize;
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | std::uint32_t{b[3]};
}

bool bit(std::uint32_t word, std::uint32_t n) { return (word >> n) & 1u; }

struct SplitKey {
  std::uint64_t node;
  std::uint8_t corner;
  friend bool operator==(const SplitKey&, const SplitKey&) = default;
};
// Both fields enter the hash because one node can have a different split vertex for each of its
// corners. Corner 0 leaves the node's hash as it is; the others change it by a multiple of a large
// odd constant.
struct SplitKeyHash {
  std::size_t operator()(const SplitKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.node) ^ (std::size_t{k.corner} * 0x9e3779b97f4a7c15ULL);
  }
};

} // namespace

kyr_helper::Result<SGrid> sgrid_new(GeometryCommon common, GridBound bounds, std::vector<Point> points,
                                    std::optional<RegionFlags> region_flags, bool keep_node_flags,
                                    SplitNodes split_nodes, std::vector<FaceSet> split_faces,
                                    std::uint8_t prop_alignment) {
  if (prop_alignment > SGRID_NODE_PROPERTIES)
    return invalid(fmt::format("unknown property alignment {}", prop_alignment));
  // An accepted value other than SGRID_CELL_PROPERTIES asks for point-aligned properties. One
  // property of the other alignment fails the whole call, while an empty list passes.
  const PropertyAlignment required =
      prop_alignment == SGRID_CELL_PROPERTIES ? PropertyAlignment::CellAligned : PropertyAlignment::PointAligned;
  for (const GeometryProperty& p : common.properties) {
    if (p.alignment != required)
      return kyr_helper::fail_message("Expected SGrid property alignment does not match property alignments.");
  }
  std::optional<NodeFlags> node_flags;
  // An element size of 4 is one flag word per node, which add_node_flag_words needs. When the
  // optional stays empty, both methods that add flags drop their input without an error.
  if (keep_node_flags) node_flags = NodeFlags{{}, 4};
  return SGrid{std::move(common),      std::move(points),      std::move(split_nodes), std::move(split_faces),
               std::move(region_flags), std::move(node_flags), bounds,                 prop_alignment};
}

std::uint64_t SGrid::push_point(const Point& p) {
  points.push_back(p);
  return points.size() - 1;
}

void SGrid::push_points(std::span<const Point> p) { points.insert(points.end(), p.begin(), p.end()); }

// Returns the vertex index with the number of split nodes after the push, so the first call
// reports a count of 1.
std::pair<std::uint64_t, std::uint64_t> SGrid::add_split_node(FullSplitNode node) {
  const std::uint64_t vertex = node.vertex_index;
  split_nodes.push(std::move(node));
  return {vertex, split_nodes.len()};
}

// Name and sidedness together identify a set, so one name can have a sided and an unsided set. The
// capacity is used only when a new set is appended. An index stays usable until take_split_faces
// empties the list.
std::uint64_t SGrid::face_set_index(std::string_view name, bool sided, std::uint64_t capacity) {
  for (std::size_t i = 0; i < split_faces.size(); ++i) {
    if (split_faces[i].name == name && split_faces[i].sided == sided) return i;
  }
  split_faces.push_back(FaceSet::with_capacity(std::string(name), sided, capacity));
  return split_faces.size() - 1;
}

// The value is the set's length after the push, not the index of the face: the first face gives 1.
// An unknown set gives an empty result.
std::optional<std::uint64_t> SGrid::add_split_face(std::uint64_t face_set, std::uint64_t cell, std::uint8_t face) {
  if (face_set >= split_faces.size()) return std::nullopt;
  return split_faces[face_set].push(cell, face);
}

// Appends the element of one node and returns that node's index. A span that is not exactly one
// element long is refused, because it would shift the flags of the nodes added after it.
kyr_helper::Result<std::optional<std::uint64_t>> SGrid::add_node_flag_bytes(std::span<const std::uint8_t> bytes) {
  if (!node_flags) return std::optional<std::uint64_t>{};
  if (bytes.size() != node_flags->flag_esize) return geometry_fail(geometry_error::InvalidRegionFlags{});
  node_flags->flag_data.insert(node_flags->flag_data.end(), bytes.begin(), bytes.end());
  return std::optional<std::uint64_t>{node_flags->node_count() - 1};
}

kyr_helper::Result<void> SGrid::add_node_flag_words(std::span<const std::uint32_t> words) {
  if (!node_flags || words.empty()) return {};
  if (node_flags->flag_esize != 4) return geometry_fail(geometry_error::InvalidRegionFlags{});
  std::vector<std::uint8_t>& data = node_flags->flag_data;
  const std::size_t at = data.size();
  // Growing once and writing through out avoids a size check per word. Three words added after 8
  // bytes make the buffer 20 bytes long.
  data.resize(at + 4 * words.size());
  std::uint8_t* out = data.data() + at;
  for (const std::uint32_t w : words) {
    const auto bytes = node_flag_word_bytes(w);
    std::copy(bytes.begin(), bytes.end(), out);
    out += 4;
  }
  return {};
}

std::optional<RegionFlags> SGrid::take_region_flags() {
  auto out = std::move(region_flags);
  // A moved-from optional stays engaged, so the reset is what makes a second call return nothing.
  region_flags.reset();
  return out;
}

std::optional<std::vector<FullSplitNode>> SGrid::take_split_nodes() {
  if (split_nodes.len() == 0) return std::nullopt;
  return split_nodes.take_entries();
}

std::vector<FaceSetParts> SGrid::take_split_faces() {
  std::vector<FaceSetParts> out;
  out.reserve(split_faces.size());
  for (FaceSet& set : split_faces) out.push_back(std::move(set).into_parts());
  split_faces.clear();
  return out;
}

// node_flags stays engaged with its element size, so flags can still be added afterwards; a second
// call straight away returns the size with no bytes.
std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> SGrid::take_node_flags() {
  if (!node_flags) return std::nullopt;
  std::vector<std::uint8_t> bytes = std::move(node_flags->flag_data);
  node_flags->flag_data.clear();
  return std::pair{node_flags->flag_esize, std::move(bytes)};
}

kyr_helper::Result<std::array<std::uint64_t, 3>> SGrid::node_counts() const {
  if (bounds.lower.x > bounds.upper.x || bounds.lower.y > bounds.upper.y || bounds.lower.z > bounds.upper.z)
    return invalid(fmt::format("bounds {} have a lower corner above the upper one", kyr_helper::dbg(bounds)));
  return grid_bounds_extent(bounds);
}

// A cell lies between neighbouring nodes, so each direction has one cell fewer than nodes: 3 x 4 x
// 2 nodes give 2 * 3 * 1 = 6 cells. A count of 0 returns early, before c - 1 could wrap around.
kyr_helper::Result<std::uint64_t> SGrid::cell_count() const {
  KYR_TRY(auto n, node_counts());
  std::uint64_t cells = 1;
  for (std::uint64_t c : n) {
    if (c == 0) return 0;
    if (__builtin_mul_overflow(cells, c - 1, &cells)) return invalid("cell count does not fit into 64 bits");
  }
  return cells;
}

kyr_helper::Result<std::vector<std::uint8_t>> SGrid::inactive_cells() const {
  KYR_TRY(auto n, node_counts());
  KYR_TRY(const std::uint64_t cells, cell_count());
  // Every cell's first node must exist; the positions bound what a declared box may claim.
  auto nodes = grid_bounds_count(bounds);
  if (!nodes || *nodes > points.size())
    return invalid(fmt::format("{} node positions for the bounds {}", points.size(), kyr_helper::dbg(bounds)));
  if (!node_flags) return std::vector<std::uint8_t>(cells, 0);

  // node_word reads without bounds checks, so this test and the next are what keep the reads in
  // the loop below inside flag_data.
  if (node_flags->flag_esize < 4)
    return invalid(fmt::format("node flag element size {} cannot hold a flag word", node_flags->flag_esize));
  const std::uint64_t flagged = node_flags->node_count();
  if (flagged < *nodes)
    return invalid(fmt::format("node flags for {} nodes, but the s-grid has {} nodes", flagged, *nodes));

  std::vector<std::uint8_t> out;
  out.reserve(cells);
  const auto [nu, nv, nw] = n;
  // A cell takes its mark from its first node, the one with the lowest u, v and w. The last node
  // in a direction starts no cell: with 3 x 2 x 2 nodes only nodes 0 and 1 are read. Writing w + 1
  // < nw rather than w < nw - 1 also holds for a count of 0.
  for (std::uint64_t w = 0; w + 1 < nw; ++w)
    for (std::uint64_t v = 0; v + 1 < nv; ++v)
      for (std::uint64_t u = 0; u + 1 < nu; ++u)
        out.push_back(bit(node_word(*node_flags, u + nu * (v + nv * w)), SGRID_CELL_INACTIVE_BIT) ? 1 : 0);
  return out;
}

BoundingBox SGrid::oriented_bounds() const {
  // Nodes with their flag words; a node without flags (no node flags kept, or an element too
  // small for a word) counts as having no word.
  const bool has_words = node_flags && node_flags->flag_esize >= 4;
  const std::uint64_t n = has_words ? std::min<std::uint64_t>(points.size(), node_flags->node_count()) : points.size();
  std::optional<Point> lo, hi;
  auto take = [&](const Point& p) {
    if (!lo) {
      lo = hi = p;
      return;
    }
    // std::fmin and std::fmax return the other operand when one is NaN, so a NaN coordinate, even
    // from the first point, gives way to the next number on that axis.
    lo = Point{std::fmin(lo->x, p.x), std::fmin(lo->y, p.y), std::fmin(lo->z, p.z)};
    hi = Point{std::fmax(hi->x, p.x), std::fmax(hi->y, p.y), std::fmax(hi->z, p.z)};
  };
  for (std::uint64_t i = 0; i < n; ++i) {
    if (has_words && bit(node_word(*node_flags, i), SGRID_NODE_SKIPPED_BIT)) continue;
    const auto entries = split_nodes.entries_of(i);
    if (entries.empty()) {
      take(points[i]);
    } else {
      for (const FullSplitNode* e : entries) take(e->destination);
    }
  }
  if (!lo) return BoundingBox{};
  // The box is stored as its low corner and three edge vectors along the axes, so the entries are
  // lengths, not the high corner. A flat grid gets an edge of length 0.
  return BoundingBox{*lo, {hi->x - lo->x, 0, 0}, {0, hi->y - lo->y, 0}, {0, 0, hi->z - lo->z}};
}

kyr_helper::Result<TetrahedralMesh> convert_to_solid(SGrid sgrid, bool keep_properties, bool six_tetrahedra) {
  kyr_helper::tracing::Span span(kTarget, "convert_to_solid", kyr_helper::tracing::Level::Info);
  // Values are copied by cell index below, which has no meaning for values that belong to nodes.
  if (sgrid.prop_alignment == SGRID_NODE_PROPERTIES)
    return geometry_fail(geometry_error::InvalidSGridPropertyOutputType{});
  KYR_TRY(const std::vector<std::uint8_t> inactive, sgrid.inactive_cells());
  KYR_TRY(const auto counts, sgrid.node_counts());
  const std::uint64_t cells = inactive.size();

  TetrahedralMesh mesh;
  mesh.common = geometry_common_new(sgrid.common.name, sgrid.common.origin, {}, sgrid.common.attributes,
                                    sgrid.common.temporal_z_axis);
  const PropertyList& source = sgrid.common.properties;
  if (keep_properties) {
    for (const GeometryProperty& p : source) {
      // Checked before a cell is converted, so that copying slot number cell stays within each
      // source property. Longer properties pass, and their surplus is not read.
      if (p.len() < cells)
        return invalid(fmt::format("property {} holds {} values for {} cells", kyr_helper::dbg(p.name), p.len(), cells));
      mesh.common.properties.emplace_back(p.name, p.alignment, PropertyValues::empty(p.type()));
    }
  }
  const std::size_t kept = std::min(source.size(), mesh.common.properties.size());

  std::unordered_map<std::uint64_t, std::uint64_t> node_vertex;
  std::unordered_map<SplitKey, std::uint64_t, SplitKeyHash> split_vertex;
  // Creates mesh vertices on first use, so nodes touched only by inactive cells leave no points
  // behind. A split node is keyed by node and corner, which lets neighbouring cells come apart
  // there; an unsplit node is shared by the cells around it. The size passed to try_emplace is the
  // index the new point gets.
  auto vertex_for = [&](std::uint64_t node, std::uint8_t corner) {
    if (const FullSplitNode* entry = sgrid.split_nodes.find(node, corner)) {
      auto [it, added] = split_vertex.try_emplace(SplitKey{node, corner}, mesh.points.size());
      if (added) mesh.points.push_back(entry->destination);
      return it->second;
    }
    auto [it, added] = node_vertex.try_emplace(node, mesh.points.size());
    if (added) mesh.points.push_back(sgrid.points[node]);
    return it->second;
  };

  const auto [nu, nv, nw] = counts;
  std::uint64_t cell = 0;
  for (std::uint64_t w = 0; w + 1 < nw; ++w) {
    for (std::uint64_t v = 0; v + 1 < nv; ++v) {
      for (std::uint64_t u = 0; u + 1 < nu; ++u, ++cell) {
        // The loop header advances cell, so skipping here keeps it in step with u, v and w.
        if (inactive[cell] == 1) continue;
        std::array<std::uint64_t, 8> corners{};
        for (std::uint8_t k = 0; k < 8; ++k) {
          // Bit 0 of k steps in u, bit 1 in v and bit 2 in w. With nu = 3 and nv = 2, corner 7 of
          // the cell at u = 1, v = 0, w = 0 is node 2 + 3 * (1 + 2 * 1) = 11.
          const std::uint64_t node = (u + (k & 1)) + nu * ((v + ((k >> 1) & 1)) + nv * (w + ((k >> 2) & 1)));
          corners[k] = vertex_for(node, k);
        }
        for (const Tetrahedron& t : hexahedron_to_tetrahedra(corners, six_tetrahedra)) {
          mesh.primitives.push_back(t);
          // Each tetrahedron receives the value of the cell it came from, which keeps the property
          // slots parallel to the primitives.
          for (std::size_t k = 0; k < kept; ++k)
            KYR_TRY_VOID(copy_value_to_other(source[k], cell, mesh.common.properties[k]));
        }
      }
    }
  }
  return mesh;
}

// Turns inclusive node bounds into cell bounds by lowering the upper corner: nodes 0 to 4 hold
// cells 0 to 3. The subtraction fails only for the smallest 64-bit value.
kyr_helper::Result<GridBound> SGridAccess::cell_bounds() const {
  const GridBound& b = sgrid_.bounds;
  std::int64_t x = 0, y = 0, z = 0;
  if (__builtin_sub_overflow(b.upper.x, 1, &x) || __builtin_sub_overflow(b.upper.y, 1, &y) ||
      __builtin_sub_overflow(b.upper.z, 1, &z))
    return invalid(fmt::format("bounds {} have no cell bounds", kyr_helper::dbg(b)));
  return GridBound{b.lower, {x, y, z}};
}

std::optional<std::span<const std::uint8_t>> SGridAccess::node_flag_bytes() const {
  if (!sgrid_.node_flags) return std::nullopt;
  return std::span<const std::uint8_t>(sgrid_.node_flags->flag_data);
}

kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> SGridAccess::inactive_cells() const {
  KYR_TRY(auto cells, sgrid_.inactive_cells());
  return std::optional<std::vector<std::uint8_t>>(std::move(cells));
}

} // namespace kyr_geometry
