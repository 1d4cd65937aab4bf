#pragma once
// The view of voxets and s-grids that the segmentation works on: grid accessors, index helpers
// and property value reads shared by the face walk, the iso faces and the slices.

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kyr_geometry/color/shared_color_funcs.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_algorithms {

using kyr_geometry::GridBound;
using kyr_geometry::GridPoint;
using kyr_geometry::Point;
using kyr_geometry::color::PropertyValue;

/// s-grid node flag bits read by the segmentation.
inline constexpr std::uint32_t FACE_U_CUT = 0x1000;
inline constexpr std::uint32_t FACE_V_CUT = 0x2000;
inline constexpr std::uint32_t FACE_W_CUT = 0x4000;
inline constexpr std::uint32_t ON_U_BORDER = 0x8000;
inline constexpr std::uint32_t ON_V_BORDER = 0x10000;
inline constexpr std::uint32_t ON_W_BORDER = 0x20000;
inline constexpr std::uint32_t DEAD_CELL = 0x800000;
inline constexpr std::uint32_t DEAD_NODE_ON_BORDER = 0x10000000;

/// A short list of class (or slice) indices: two entries inline, more on the heap.
class FaceClasses {
public:
  FaceClasses() = default;
  FaceClasses(std::initializer_list<std::uint64_t> items) {
    for (auto i : items) push_back(i);
  }
  void push_back(std::uint64_t v) {
    if (heap_.empty() && size_ < inline_.size()) {
      inline_[size_++] = v;
      return;
    }
    if (heap_.empty()) {
      heap_.reserve(size_ * 2);
      heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
    }
    heap_.push_back(v);
    ++size_;
  }
  std::span<const std::uint64_t> items() const {
    return heap_.empty() ? std::span<const std::uint64_t>(inline_.data(), size_) : std::span<const std::uint64_t>(heap_);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool spilled() const { return !heap_.empty(); }
  std::uint64_t operator[](std::size_t i) const { return items()[i]; }

private:
  std::array<std::uint64_t, 2> inline_{};
  std::vector<std::uint64_t> heap_;
  std::size_t size_ = 0;
};

/// The positions of all set bits of a byte string: byte by byte, bit 0 first.
FaceClasses set_bit_indices(std::span<const std::uint8_t> bytes);

/// The value at `index` in the container's kind; the container kind's missing value when the
/// index is not below the container's length.
PropertyValue property_value_at(const kyr_geometry::PropertyValues& values, std::uint64_t index);
/// The value at `index`; the caller guarantees that the index lies inside the container.
PropertyValue property_value_unchecked(const kyr_geometry::PropertyValues& values, std::uint64_t index);

/// The eight node indices of the cell's corners in slot order (slot k lies at u + bit 0 of k,
/// v + bit 1, w + bit 2). Panics when a corner lies outside the node bounds.
std::array<std::uint64_t, 8> cell_corner_nodes(const GridBound& node_bounds, std::int64_t u, std::int64_t v,
                                               std::int64_t w);

/// The number of points in a box: the product of the per-axis extents; none when a lower bound
/// lies above its upper bound or the product does not fit into 64 bits.
std::optional<std::uint64_t> bounds_point_count(const GridBound& b);

/// The grid interface of the segmentation: voxets and s-grids alike.
class SegmentableGrid {
public:
  virtual ~SegmentableGrid() = default;

  /// One byte per cell (non-zero: the walk skips the cell), or none when every cell is walked.
  virtual kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> included_cells() const = 0;
  virtual kyr_helper::Result<GridBound> node_bounds() const = 0;
  virtual kyr_helper::Result<GridBound> cell_bounds() const = 0;
  /// The raw node flag bytes and their element size, when the grid keeps node flags.
  virtual std::optional<std::pair<std::span<const std::uint8_t>, std::uint64_t>> node_flag_bytes() const = 0;
  /// The position of a node as seen from a corner slot of a cell.
  virtual Point corner_position(std::uint64_t node, std::uint8_t slot) const = 0;
  /// The positions of the eight corners of cell (u, v, w) in slot order, given their node
  /// indices: `corner_position` of each (grids may compute the same values faster).
  virtual std::array<Point, 8> cell_corner_positions(const GridPoint& cell,
                                                     const std::array<std::uint64_t, 8>& nodes) const {
    (void)cell;
    std::array<Point, 8> out;
    for (std::uint8_t k = 0; k < 8; ++k) out[k] = corner_position(nodes[k], k);
    return out;
  }
  /// The grid's common record: name, properties, attributes, origin, temporal flag.
  virtual const kyr_geometry::GeometryCommon& geometry() const = 0;
  /// 1: property values belong to nodes; anything else: to cells.
  virtual std::uint8_t property_alignment() const = 0;
  virtual const std::optional<kyr_geometry::RegionFlags>& region_flags() const = 0;

  /// Node count used by the vertex budget of the iso faces (saturating).
  virtual std::uint64_t budget_node_count() const = 0;
  /// Whether the grid is an s-grid.
  virtual bool is_sgrid() const = 0;
  /// Another view of the same grid (the grid itself is not copied and must outlive the view).
  virtual std::unique_ptr<SegmentableGrid> clone() const = 0;

  /// Checks that every list the walk reads (points, node flags, exclusion bytes and, when
  /// `with_properties`, the property values) covers the grid's nodes or cells. Fails with a
  /// geometry error (InvalidSGrid) naming the short list.
  kyr_helper::Status check_well_formed(bool with_properties) const;
};

/// A voxet: its stored bounds count cells; nodes lie at origin + u*U + v*V + w*W.
class VoxetGrid final : public SegmentableGrid {
public:
  explicit VoxetGrid(const kyr_geometry::RegularGrid& grid) : grid_(grid), access_(grid) {
    if (auto nb = access_.node_bounds()) node_bounds_ = *nb;
  }
  kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> included_cells() const override {
    return std::optional<std::vector<std::uint8_t>>{};
  }
  kyr_helper::Result<GridBound> node_bounds() const override { return access_.node_bounds(); }
  kyr_helper::Result<GridBound> cell_bounds() const override { return grid_.bounds; }
  std::optional<std::pair<std::span<const std::uint8_t>, std::uint64_t>> node_flag_bytes() const override {
    return std::nullopt;
  }
  Point corner_position(std::uint64_t node, std::uint8_t slot) const override;
  std::array<Point, 8> cell_corner_positions(const GridPoint& cell,
                                             const std::array<std::uint64_t, 8>& nodes) const override;
  const kyr_geometry::GeometryCommon& geometry() const override { return grid_.common; }
  std::uint8_t property_alignment() const override { return 0; }
  const std::optional<kyr_geometry::RegionFlags>& region_flags() const override { return grid_.region_flags; }
  std::uint64_t budget_node_count() const override;
  bool is_sgrid() const override { return false; }
  std::unique_ptr<SegmentableGrid> clone() const override { return std::make_unique<VoxetGrid>(grid_); }

  const kyr_geometry::RegularGrid& grid() const { return grid_; }

private:
  friend Point voxet_node_position(const VoxetGrid& voxet, std::uint64_t node);

  const kyr_geometry::RegularGrid& grid_;
  kyr_geometry::RegularGridAccess access_;
  std::optional<GridBound> node_bounds_;
};

/// The position of a voxet node: origin + u*U + v*V + w*W for its grid point (u, v, w) in the
/// node bounds, summed in that order. A node outside the grid is a contract violation.
Point voxet_node_position(const VoxetGrid& voxet, std::uint64_t node);

/// An s-grid: its stored bounds count nodes; positions come from the point list and split nodes.
class SGridGrid final : public SegmentableGrid {
public:
  explicit SGridGrid(const kyr_geometry::SGrid& grid) : grid_(grid), access_(grid) {}
  kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> included_cells() const override;
  kyr_helper::Result<GridBound> node_bounds() const override { return grid_.bounds; }
  kyr_helper::Result<GridBound> cell_bounds() const override { return access_.cell_bounds(); }
  std::optional<std::pair<std::span<const std::uint8_t>, std::uint64_t>> node_flag_bytes() const override;
  Point corner_position(std::uint64_t node, std::uint8_t slot) const override;
  const kyr_geometry::GeometryCommon& geometry() const override { return grid_.common; }
  std::uint8_t property_alignment() const override { return grid_.prop_alignment; }
  const std::optional<kyr_geometry::RegionFlags>& region_flags() const override { return grid_.region_flags; }
  std::uint64_t budget_node_count() const override;
  bool is_sgrid() const override { return true; }
  std::unique_ptr<SegmentableGrid> clone() const override { return std::make_unique<SGridGrid>(grid_); }

  const kyr_geometry::SGrid& grid() const { return grid_; }

private:
  const kyr_geometry::SGrid& grid_;
  kyr_geometry::SGridAccess access_;
};

/// The exclusion byte of every cell of an s-grid in walk order (w outermost, u fastest): 1 when
/// the cell's origin node carries the dead-cell flag, all 0 without node flags.
kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> sgrid_included_cells(const kyr_geometry::SGrid& sgrid);
/// The position of an s-grid node seen from a corner slot: the destination of the node's first
/// split-node entry that shifts that slot, else the node's own point.
Point sgrid_corner_position(const kyr_geometry::SGrid& sgrid, std::uint64_t node, std::uint8_t slot);

} // namespace kyr_algorithms
