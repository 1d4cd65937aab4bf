#pragma once
// A small s-grid for tests: 3 x 3 x 3 nodes (2 x 2 x 2 cells), each node carrying the border flag
// of every side of the grid it lies on, as the readers flag a grid's sides.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>

#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/split_nodes.hpp"

namespace kyr_testing {

/// Node (u, v, w) at base + (u · step.x, v · step.y, w · step.z), with `common`'s properties laid
/// out as `prop_alignment` says (SGRID_CELL_PROPERTIES or SGRID_NODE_PROPERTIES).
inline kyr_geometry::SGrid flagged_cube_sgrid(kyr_geometry::GeometryCommon common, kyr_geometry::Point base,
                                              kyr_geometry::Point step, std::uint8_t prop_alignment) {
  auto g = kyr_geometry::sgrid_new(std::move(common), {{0, 0, 0}, {3, 3, 3}}, {}, std::nullopt, true, {}, {},
                                   prop_alignment);
  if (!g) throw std::runtime_error(g.error().display());
  const auto side = [](int i) { return i == 0 || i == 2; };
  for (int w = 0; w < 3; ++w)
    for (int v = 0; v < 3; ++v)
      for (int u = 0; u < 3; ++u) {
        g->push_point({base.x + step.x * u, base.y + step.y * v, base.z + step.z * w});
        const std::uint32_t flags = (side(u) ? 0x8000u : 0u) | (side(v) ? 0x10000u : 0u) | (side(w) ? 0x20000u : 0u);
        if (!g->add_node_flag_bytes(kyr_geometry::NodeFlags::bytes_from_words(std::span(&flags, 1))))
          throw std::runtime_error("node flag refused");
      }
  return std::move(*g);
}

} // namespace kyr_testing
