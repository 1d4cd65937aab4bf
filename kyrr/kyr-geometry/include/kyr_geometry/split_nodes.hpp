#pragma once
// The companions of an s-grid: split nodes (a node with a second position for some of its eight
// cells), split faces (named sets of cell faces) and node flags (raw bytes per node, read as
// 32-bit big-endian words).
//
// Corner numbering: corner k = du + 2*dv + 4*dw of a cell whose first node is its lowest (u, v, w);
// seen from a node, the cell for corner k is the one whose first node is (u-du, v-dv, w-dw).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// One split copy of a node.
struct FullSplitNode {
  /// Per corner number: the cell for that corner uses this copy.
  std::array<bool, 8> shifted_cells{};
  /// The node's linear index in its s-grid.
  std::uint64_t vertex_index = 0;
  Point destination;
  friend bool operator==(const FullSplitNode&, const FullSplitNode&) = default;
};
KYR_DEBUG_RECORD(FullSplitNode, "FullSplitNode", shifted_cells, vertex_index, destination)

/// Up to four entry numbers inline, more on the heap.
class EntryList {
public:
  void push_back(std::uint64_t v);
  std::span<const std::uint64_t> items() const;
  std::size_t size() const { return size_; }

private:
  std::array<std::uint64_t, 4> inline_{};
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

/// The split copies of one s-grid, in order of addition, indexed by node.
class SplitNodes {
public:
  void push(FullSplitNode node);
  /// All entries of a node in order of addition; empty when it has none.
  std::vector<const FullSplitNode*> entries_of(std::uint64_t node) const;
  /// The first entry of the node that shifts the given corner (0..7), or null.
  const FullSplitNode* find(std::uint64_t node, std::uint8_t corner) const;
  std::size_t len() const { return entries_.size(); }
  const std::vector<FullSplitNode>& entries() const { return entries_; }
  /// Moves the entries out and leaves this empty.
  std::vector<FullSplitNode> take_entries();

  friend bool operator==(const SplitNodes& a, const SplitNodes& b) { return a.entries_ == b.entries_; }

private:
  struct Fnv1a {
    std::size_t operator()(std::uint64_t node) const noexcept;
  };
  std::vector<FullSplitNode> entries_;
  std::unordered_map<std::uint64_t, EntryList, Fnv1a> index_;
};
inline void debug_write(kyr_helper::DebugWriter& w, const SplitNodes& s) {
  auto r = w.record("SplitNodes");
  r.field("entries", s.entries());
  r.finish();
}

/// A split copy addressed by grid coordinates.
struct GridSplitNode {
  std::array<bool, 8> shifted_cells{};
  GridPoint point;
  Point destination;
  friend bool operator==(const GridSplitNode&, const GridSplitNode&) = default;
};
KYR_DEBUG_RECORD(GridSplitNode, "GridSplitNode", shifted_cells, point, destination)

/// The node index form of a grid split node, or none when its point lies outside the bounds.
std::optional<FullSplitNode> grid_split_node_to_full(const GridSplitNode& node, const GridBound& node_bounds);

/// Builder form of split nodes, indexed by grid point (ordered by w, then v, then u).
class GridSplitNodes {
public:
  void push(GridSplitNode node);
  /// Entry numbers at a grid point, in order of addition.
  std::span<const std::uint64_t> entries_at(const GridPoint& point) const;
  std::size_t len() const { return entries_.size(); }
  /// Hands the entries over in order of addition; the index is dropped.
  std::vector<GridSplitNode> take_entries();

private:
  struct WvuOrder {
    bool operator()(const GridPoint& a, const GridPoint& b) const {
      return std::tie(a.z, a.y, a.x) < std::tie(b.z, b.y, b.x);
    }
  };
  std::vector<GridSplitNode> entries_;
  std::map<GridPoint, std::vector<std::uint64_t>, WvuOrder> index_;
};

/// A face of a cell, stored as one byte.
enum class SplitFace : std::uint8_t { UPlus = 0, UMinus = 1, VPlus = 2, VMinus = 3, WPlus = 4, WMinus = 5 };
void debug_write(kyr_helper::DebugWriter& w, SplitFace f);
/// "0+", "0", "0-", "1+", ... ; anything else fails with "Invalid Face number: " and the text.
kyr_helper::Result<SplitFace> split_face_parse(std::string_view text);

/// A face set handed to a writer.
struct FaceSetParts {
  std::string name;
  bool sided = false;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> pairs;
  friend bool operator==(const FaceSetParts&, const FaceSetParts&) = default;
};

/// A named set of cell faces; entry i is (cells[i], faces[i]).
struct FaceSet {
  std::string name;
  std::vector<std::uint64_t> cells;
  std::vector<std::uint8_t> faces;
  bool sided = false;

  /// An empty set with room for `capacity` entries (the reservation is bounded: the capacity
  /// comes from file headers).
  static FaceSet with_capacity(std::string name, bool sided, std::uint64_t capacity);
  /// Appends a pair; returns the number of entries.
  std::uint64_t push(std::uint64_t cell, std::uint8_t face);
  std::size_t len() const { return cells.size(); }
  /// The (cell index, face code) pairs in order of addition.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> pairs() const;

  /// (name, sided, pairs) for hand-over to a writer.
  FaceSetParts into_parts() &&;

  friend bool operator==(const FaceSet&, const FaceSet&) = default;
};
KYR_DEBUG_RECORD(FaceSet, "FaceSet", name, cells, faces, sided)

/// Raw flag bytes, `flag_esize` per node, in node-index order. `flag_esize` is never 0.
struct NodeFlags {
  std::vector<std::uint8_t> flag_data;
  std::uint64_t flag_esize = 4;

  /// Empty flags with a bounded reservation for `node_count` nodes. A zero element size fails
  /// with InvalidSGrid.
  static kyr_helper::Result<NodeFlags> with_capacity(std::uint64_t node_count, std::uint64_t flag_esize);
  /// flag_data length / flag_esize (0 for a zero element size).
  std::uint64_t node_count() const;
  /// One big-endian word per complete group of four bytes.
  static std::vector<std::uint32_t> words_from_bytes(std::span<const std::uint8_t> bytes);
  static std::vector<std::uint8_t> bytes_from_words(std::span<const std::uint32_t> words);

  friend bool operator==(const NodeFlags&, const NodeFlags&) = default;
};
KYR_DEBUG_RECORD(NodeFlags, "NodeFlags", flag_data, flag_esize)

/// Reserves at most this many elements on a count declared by a source; the rest grows on demand.
inline constexpr std::uint64_t kMaxDeclaredReserve = std::uint64_t{1} << 20;

} // namespace kyr_geometry
