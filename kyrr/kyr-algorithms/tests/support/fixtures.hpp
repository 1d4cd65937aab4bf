#pragma once
// Small grids made for the grid algorithm tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"

namespace kyr_algorithms::testing {

using FlagFn = std::function<std::uint32_t(std::int64_t u, std::int64_t v, std::int64_t w)>;

/// An s-grid of nu x nv x nw nodes at (u, v, w), flags per node when `flags` is given.
inline kyr_geometry::SGrid make_sgrid(std::int64_t nu, std::int64_t nv, std::int64_t nw, FlagFn flags = {},
                                      kyr_geometry::PropertyList props = {},
                                      std::uint8_t alignment = kyr_geometry::SGRID_CELL_PROPERTIES) {
  kyr_geometry::GeometryCommon common;
  common.name = "grid";
  common.origin = {0, 0, 0};
  common.properties = std::move(props);
  common.attributes.push_back({kyr_geometry::ObjectAttributeKey::custom("source"),
                               kyr_geometry::ObjectAttributeValue::string("test")});
  auto g = kyr_geometry::sgrid_new(std::move(common), {{0, 0, 0}, {nu, nv, nw}}, {}, std::nullopt,
                                   static_cast<bool>(flags), {}, {}, alignment);
  if (!g) throw std::runtime_error(g.error().display());
  for (std::int64_t w = 0; w < nw; ++w)
    for (std::int64_t v = 0; v < nv; ++v)
      for (std::int64_t u = 0; u < nu; ++u) {
        g->push_point({double(u), double(v), double(w)});
        if (flags) {
          const std::uint32_t word = flags(u, v, w);
          const auto bytes = kyr_geometry::NodeFlags::bytes_from_words(std::span(&word, 1));
          if (!g->add_node_flag_bytes(bytes)) throw std::runtime_error("flag bytes");
        }
      }
  return std::move(*g);
}

/// Flags that put every node on the border of every axis.
inline std::uint32_t all_borders(std::int64_t, std::int64_t, std::int64_t) { return 0x8000 | 0x10000 | 0x20000; }

/// A property of the given name with one Float64 value per entry (NaN entries are missing).
inline kyr_geometry::GeometryProperty f64_property(std::string name, const std::vector<double>& values,
                                                   kyr_geometry::PropertyAlignment a =
                                                       kyr_geometry::PropertyAlignment::CellAligned) {
  auto v = kyr_geometry::PropertyValues::empty(kyr_geometry::PropertyValueType::Float64);
  for (double x : values) {
    if (x != x) v.as<kyr_geometry::PropertyValueType::Float64>().push(std::nullopt);
    else v.as<kyr_geometry::PropertyValueType::Float64>().push(x);
  }
  return kyr_geometry::GeometryProperty(std::move(name), a, std::move(v));
}

/// A voxet of nu x nv x nw cells with unit axes at the origin.
inline kyr_geometry::RegularGrid make_voxet(std::int64_t nu, std::int64_t nv, std::int64_t nw,
                                            kyr_geometry::PropertyList props = {},
                                            std::optional<kyr_geometry::RegionFlags> regions = std::nullopt) {
  return kyr_geometry::regular_grid_new("vox", std::move(props), {}, {0, 0, 0}, false, std::move(regions), std::nullopt,
                                        {{0, 0, 0}, {nu, nv, nw}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

} // namespace kyr_algorithms::testing
