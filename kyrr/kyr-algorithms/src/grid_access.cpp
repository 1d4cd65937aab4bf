/*
 * Gives the cell walk its view of voxets and s-grids: node indices of a cell, positions of nodes,
 * flag bytes and counts. check_well_formed compares the list lengths with the grid bounds first,
 * because the later lookups index by node or cell and rely on lists that are long enough. A voxet
 * computes its positions from origin and directions, while an s-grid takes them from its split
 * nodes or its point list. The budget counts saturate instead of failing, since they feed a vertex
 * limit and not an index.
 */
#include "kyr_algorithms/grid_access.hpp"

#include <fmt/format.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_geometry/property_value_access.hpp"

namespace kyr_algorithms {

using kyr_geometry::PropertyValues;

// Numbers the bits from the lowest bit of the first byte upwards, so the bytes 0x05, 0x80 give 0,
// 2 and 15. The result is in increasing order, and empty when no bit is set.
FaceClasses set_bit_indices(std::span<const std::uint8_t> bytes) {
  FaceClasses out;
  for (std::size_t j = 0; j < bytes.size(); ++j) {
    std::uint8_t b = bytes[j];
    if (b == 0) continue;
    for (unsigned k = 0; k < 8; ++k) {
      if ((b >> k) & 1u) out.push_back(static_cast<std::uint64_t>(j) * 8 + k);
    }
  }
  return out;
}

PropertyValue property_value_unchecked(const PropertyValues& values, std::uint64_t index) {
  return kyr_geometry::property_values_value_at(values, index);
}

PropertyValue property_value_at(const PropertyValues& values, std::uint64_t index) {
  return kyr_geometry::property_values_value_at(values, index);
}

// Bit 0 of the slot steps along u, bit 1 along v and bit 2 along w, so slot 5 is the node (u+1, v,
// w+1). The face corner table uses the same slot numbers, so both must change together. A corner
// outside the node bounds panics.
std::array<std::uint64_t, 8> cell_corner_nodes(const GridBound& node_bounds, std::int64_t u, std::int64_t v,
                                               std::int64_t w) {
  std::array<std::uint64_t, 8> out{};
  for (std::uint8_t k = 0; k < 8; ++k) {
    auto idx = kyr_geometry::grid_bounds_point_to_index(
        node_bounds, GridPoint{u + (k & 1), v + ((k >> 1) & 1), w + ((k >> 2) & 1)});
    if (!idx) kyr_helper::panic("we only look at included vertices");
    out[k] = *idx;
  }
  return out;
}

std::optional<std::uint64_t> bounds_point_count(const GridBound& b) {
  if (b.lower.x > b.upper.x || b.lower.y > b.upper.y || b.lower.z > b.upper.z) return std::nullopt;
  return kyr_geometry::grid_bounds_count(b);
}

namespace {

std::unexpected<kyr_helper::ErrorReport> malformed(const kyr_geometry::GeometryCommon& g, std::string what) {
  return kyr_geometry::geometry_fail(
      kyr_geometry::geometry_error::InvalidSGrid{fmt::format("grid \"{}\": {}", g.name, std::move(what))});
}

// Cells walked: the product of the cell extents, zero when an axis holds no cell.
std::optional<std::uint64_t> walked_cells(const GridBound& cells) {
  if (cells.lower.x >= cells.upper.x || cells.lower.y >= cells.upper.y || cells.lower.z >= cells.upper.z) return 0;
  return kyr_geometry::grid_bounds_count(cells);
}

std::uint64_t saturating_product(const std::array<std::uint64_t, 3>& n) {
  std::uint64_t r = 1;
  for (auto x : n) {
    if (__builtin_mul_overflow(r, x, &r)) return UINT64_MAX;
  }
  return r;
}

} // namespace

kyr_helper::Status SegmentableGrid::check_well_formed(bool with_properties) const {
  const auto& g = geometry();
  KYR_TRY(const GridBound nodes, node_bounds());
  KYR_TRY(const GridBound cells, cell_bounds());
  const auto cell_count = walked_cells(cells);
  if (!cell_count) return malformed(g, "the cell count does not fit into 64 bits");
  // A grid without cells passes whatever its lists hold, since the walk has no cell to visit.
  if (*cell_count == 0) return {};
  const auto node_count = bounds_point_count(nodes);
  if (!node_count) return malformed(g, "the node count does not fit into 64 bits");

  if (auto flags = node_flag_bytes()) {
    const auto [bytes, esize] = *flags;
    // Refusing small elements first also keeps a size of zero out of the division below.
    if (esize < 4) return malformed(g, fmt::format("node flag element size {} cannot hold a flag word", esize));
    if (bytes.size() / esize < *node_count)
      return malformed(g, fmt::format("node flags for {} nodes, but the grid has {} nodes", bytes.size() / esize,
                                      *node_count));
  }
  if (const auto* sg = dynamic_cast<const SGridGrid*>(this)) {
    if (sg->grid().points.size() < *node_count)
      return malformed(g, fmt::format("{} node positions, but the grid has {} nodes", sg->grid().points.size(),
                                      *node_count));
  }
  if (with_properties) {
    // Alignment 1 means one value per node; other alignments are measured against the cells. For 2
    // x 2 x 2 cells that is 27 values against 8. Longer lists than needed are accepted.
    const bool per_node = property_alignment() == 1;
    const std::uint64_t needed = per_node ? *node_count : *cell_count;
    for (const auto& p : g.properties) {
      if (p.len() < needed)
        return malformed(g, fmt::format("property \"{}\" holds {} values for {} {}", p.name, p.len(), needed,
                                        per_node ? "nodes" : "cells"));
    }
  }
  return {};
}

namespace {
// A node of the cells, origin + u*U + v*V + w*W with absolute grid coordinates half a step back
// (the origin is the place of the first value, the centre of its cell), summed in this order per
// component.
Point voxet_position(const kyr_geometry::RegularGrid& g, std::int64_t iu, std::int64_t iv, std::int64_t iw) {
  const Point& o = g.common.origin;
  const auto& U = g.orientation.u_direction;
  const auto& V = g.orientation.v_direction;
  const auto& W = g.orientation.w_direction;
  // Node 0 sits half a step before the origin and node 1 half a step after it, so cell 0 is
  // centred on the origin.
  const double u = static_cast<double>(iu) - 0.5, v = static_cast<double>(iv) - 0.5, w = static_cast<double>(iw) - 0.5;
  return Point{((o.x + u * U.u) + v * V.u) + w * W.u, ((o.y + u * U.v) + v * V.v) + w * W.v,
               ((o.z + u * U.w) + v * V.w) + w * W.w};
}
} // namespace

Point VoxetGrid::corner_position(std::uint64_t node, std::uint8_t) const { return voxet_node_position(*this, node); }

Point voxet_node_position(const VoxetGrid& voxet, std::uint64_t node) {
  if (!voxet.node_bounds_) kyr_helper::panic("We are always inside the grid");
  auto p = kyr_geometry::grid_bounds_index_to_point(*voxet.node_bounds_, node);
  if (!p) kyr_helper::panic("We are always inside the grid");
  return voxet_position(voxet.grid_, p->x, p->y, p->z);
}

// Works from the cell coordinates, so the node indices are not needed. The formula is the one used
// for single nodes, so neighbouring cells get bit-identical coordinates for a common corner;
// vertex sharing looks vertices up by position and depends on that.
std::array<Point, 8> VoxetGrid::cell_corner_positions(const GridPoint& c, const std::array<std::uint64_t, 8>&) const {
  std::array<Point, 8> out;
  for (std::uint8_t k = 0; k < 8; ++k) out[k] = voxet_position(grid_, c.x + (k & 1), c.y + ((k >> 1) & 1), c.z + ((k >> 2) & 1));
  return out;
}

// The stored bounds count cells, so an axis has one node more: 0 to 10 holds 11 nodes. The
// difference is taken in 128 bits because the widest axis holds 2^64 nodes, one more than
// UINT64_MAX.
std::uint64_t VoxetGrid::budget_node_count() const {
  const GridBound& b = grid_.bounds;
  auto axis = [](std::int64_t lo, std::int64_t up) -> std::uint64_t {
    const __int128 d = static_cast<__int128>(up) + 1 - lo;
    if (d <= 0) return 0;
    return d > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<std::uint64_t>(d);
  };
  return saturating_product({axis(b.lower.x, b.upper.x), axis(b.lower.y, b.upper.y), axis(b.lower.z, b.upper.z)});
}

kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> SGridGrid::included_cells() const {
  return sgrid_included_cells(grid_);
}

kyr_helper::Result<std::optional<std::vector<std::uint8_t>>> sgrid_included_cells(const kyr_geometry::SGrid& sgrid) {
  return kyr_geometry::SGridAccess(sgrid).inactive_cells();
}

std::optional<std::pair<std::span<const std::uint8_t>, std::uint64_t>> SGridGrid::node_flag_bytes() const {
  if (!grid_.node_flags) return std::nullopt;
  return std::pair{std::span<const std::uint8_t>(grid_.node_flags->flag_data), grid_.node_flags->flag_esize};
}

Point SGridGrid::corner_position(std::uint64_t node, std::uint8_t slot) const {
  return sgrid_corner_position(grid_, node, slot);
}

// A split entry for this node and slot wins over the point list, so one node can lie at different
// places depending on the corner slot it is asked for.
Point sgrid_corner_position(const kyr_geometry::SGrid& sgrid, std::uint64_t node, std::uint8_t slot) {
  if (const auto* split = sgrid.split_nodes.find(node, slot)) return split->destination;
  if (node >= sgrid.points.size()) kyr_helper::panic("node index past the s-grid's point list");
  return sgrid.points[node];
}

std::uint64_t SGridGrid::budget_node_count() const {
  auto n = bounds_point_count(grid_.bounds);
  if (n) return *n;
  const GridBound& b = grid_.bounds;
  // No count means inverted bounds or an overflow: the first holds no nodes, the second saturates.
  if (b.lower.x > b.upper.x || b.lower.y > b.upper.y || b.lower.z > b.upper.z) return 0;
  return UINT64_MAX;
}

} // namespace kyr_algorithms
