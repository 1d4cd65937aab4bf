#pragma once
// The voxet of the grid writers' benchmarks (netCDF, RESQML, GOCAD): n^3 cells of one float64
// property "value" (point-aligned), value i * 0.25 at cell i and every 97th value missing, on unit
// axes from the origin.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/regular_grid.hpp"

namespace kyr_bench {

inline kyr_geometry::BufferedGeometry float64_voxet(std::string name, std::int64_t n) {
  namespace kg = kyr_geometry;
  const auto cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
  auto values = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  auto& v = values.as<kg::PropertyValueType::Float64>();
  for (std::size_t i = 0; i < cells; ++i) v.push(i % 97 == 0 ? std::nullopt : std::optional<double>(double(i) * 0.25));
  kg::PropertyList props;
  props.emplace_back("value", kg::PropertyAlignment::PointAligned, std::move(values));
  return kg::BufferedGeometry::voxet(kg::regular_grid_new(std::move(name), std::move(props), {}, {0, 0, 0}, false,
                                                          std::nullopt, std::nullopt, {{0, 0, 0}, {n, n, n}},
                                                          {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}

} // namespace kyr_bench
