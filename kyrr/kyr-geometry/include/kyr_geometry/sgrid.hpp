#pragma once
// S-grids: structured grids of nodes indexed by (u, v, w) whose positions are given one by one.
// Cells are the hexahedra between eight neighbouring nodes. The stored bounds count nodes: node
// indices run from lower (included) to upper (excluded); there are (n - 1) cells per axis.
//
// Node flag words (bit 0 least significant): bit 23 of a cell's first node marks the cell
// inactive; bit 27 of a node leaves it out of the node iteration used for the bounds.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// Property alignment byte of an s-grid: properties on the cells or on the nodes.
inline constexpr std::uint8_t SGRID_CELL_PROPERTIES = 0;
inline constexpr std::uint8_t SGRID_NODE_PROPERTIES = 1;

inline constexpr std::uint32_t SGRID_CELL_INACTIVE_BIT = 23;
inline constexpr std::uint32_t SGRID_NODE_SKIPPED_BIT = 27;

/// A node's flag word as the four flag bytes an s-grid keeps for it, most significant first.
inline std::array<std::uint8_t, 4> node_flag_word_bytes(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
}

struct SGrid {
  GeometryCommon common;
  /// Node positions in node-index order.
  std::vector<Point> points;
  SplitNodes split_nodes;
  /// Face sets; a set's number is its position.
  std::vector<FaceSet> split_faces;
  std::optional<RegionFlags> region_flags;
  std::optional<NodeFlags> node_flags;
  GridBound bounds;
  /// SGRID_CELL_PROPERTIES or SGRID_NODE_PROPERTIES.
  std::uint8_t prop_alignment = SGRID_CELL_PROPERTIES;

  /// Appends a node position; returns its node index.
  std::uint64_t push_point(const Point& p);
  /// Appends node positions in order, as push_point one by one.
  void push_points(std::span<const Point> p);
  /// Adds a split copy; returns (its vertex_index, number of split-node entries).
  std::pair<std::uint64_t, std::uint64_t> add_split_node(FullSplitNode node);
  /// The first face set with this name and sidedness, appended (empty) when there is none.
  std::uint64_t face_set_index(std::string_view name, bool sided, std::uint64_t capacity);
  /// Appends (cell, face) to a face set; returns its new length, or none for an unknown set.
  std::optional<std::uint64_t> add_split_face(std::uint64_t face_set, std::uint64_t cell, std::uint8_t face);
  /// Appends one node's flag bytes and returns that node's flag index; none when the s-grid keeps
  /// no node flags. A byte count other than `flag_esize` fails with InvalidRegionFlags.
  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(std::span<const std::uint8_t> bytes);
  /// Appends consecutive nodes' flag words, each as add_node_flag_bytes takes its four bytes (most
  /// significant first): nothing is kept when the s-grid keeps no node flags, and a `flag_esize`
  /// other than 4 fails with InvalidRegionFlags before the first word.
  kyr_helper::Result<void> add_node_flag_words(std::span<const std::uint32_t> words);

  std::optional<RegionFlags> take_region_flags();
  /// The split-node entries in order of addition; none when there are none.
  std::optional<std::vector<FullSplitNode>> take_split_nodes();
  /// Every face set, in face-set order.
  std::vector<FaceSetParts> take_split_faces();
  /// (flag_esize, flag bytes), or none when the s-grid keeps no node flags.
  std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> take_node_flags();

  /// Node counts per axis; fails for bounds with lower above upper.
  kyr_helper::Result<std::array<std::uint64_t, 3>> node_counts() const;
  /// Number of cells; fails for invalid bounds or a count beyond 64 bits.
  kyr_helper::Result<std::uint64_t> cell_count() const;
  /// One byte per cell in cell-index order, 1 for an inactive cell. Fails when the node flags
  /// hold fewer words than the s-grid has nodes or cannot hold a word (element size below 4).
  kyr_helper::Result<std::vector<std::uint8_t>> inactive_cells() const;
  /// The axis-aligned box of the positions the node iteration yields (the zero box for none).
  BoundingBox oriented_bounds() const;

  friend bool operator==(const SGrid&, const SGrid&) = default;
};
KYR_DEBUG_RECORD(SGrid, "SGrid", common, points, split_nodes, split_faces, region_flags, node_flags, bounds,
                 prop_alignment)

/// Builds an s-grid. Node flags start absent, or empty with element size 4 when
/// `keep_node_flags` is set. Fails when a property's alignment differs from the one the
/// s-grid's property alignment requires.
kyr_helper::Result<SGrid> sgrid_new(GeometryCommon common, GridBound bounds, std::vector<Point> points,
                                    std::optional<RegionFlags> region_flags, bool keep_node_flags,
                                    SplitNodes split_nodes, std::vector<FaceSet> split_faces,
                                    std::uint8_t prop_alignment);

/// Converts the active cells into tetrahedra (six or five per cell), sharing vertices per node
/// and per (node, corner) split copy. Node properties fail with InvalidSGridPropertyOutputType.
/// Positions, flags or properties shorter than the s-grid's node or cell count fail with
/// InvalidSGrid.
kyr_helper::Result<TetrahedralMesh> convert_to_solid(SGrid sgrid, bool keep_properties, bool six_tetrahedra);

/// Grid-algorithm view of an s-grid: its stored box counts nodes.
class SGridAccess final : public GridAccess {
public:
  explicit SGridAccess(const SGrid& sgrid) : sgrid_(sgrid) {}
  kyr_helper::Result<GridBound> node_bounds() const override { return sgrid_.bounds; }
  kyr_helper::Result<GridBound> cell_bounds() const override;
  std::optional<std::span<const std::uint8_t>> node_flag_bytes() const override;
  std::uint8_t prop_alignment() const override { return sgrid_.prop_alignment; }
  const std::optional<RegionFlags>& region_flags() const override { return sgrid_.region_flags; }
  kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> inactive_cells() const override;

private:
  const SGrid& sgrid_;
};

} // namespace kyr_geometry
