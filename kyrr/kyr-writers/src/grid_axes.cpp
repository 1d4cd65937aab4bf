#include "kyr_writers/grid_axes.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "kyr_geometry/grids.hpp"

namespace kyr_writers {

namespace kg = kyr_geometry;

namespace {

double component(const kg::Vec3& d, int axis) { return axis == 0 ? d.u : axis == 1 ? d.v : d.w; }

/// The world axis (0 x, 1 y, 2 z) a direction lies along; none for a tilted or zero direction.
std::optional<int> world_axis_of(const kg::Vec3& d) {
  std::optional<int> found;
  for (int i = 0; i < 3; ++i) {
    if (component(d, i) == 0) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

/// Rewrites the grid so that its new axis `to[a]` is its old axis a, turned round where
/// `reversed[a]`: directions, index ranges and the values of every property of one value per cell
/// (the new cells in u-fastest order, each taking the value of the old cell at its place).
void rewrite_axes(kg::RegularGrid& grid, const std::array<int, 3>& to, const std::array<bool, 3>& reversed) {
  const auto n = kg::grid_bounds_extent(grid.bounds);
  const std::array<kg::Vec3, 3> dirs{grid.orientation.u_direction, grid.orientation.v_direction,
                                     grid.orientation.w_direction};
  const std::array<std::int64_t, 3> lower{grid.bounds.lower.x, grid.bounds.lower.y, grid.bounds.lower.z};
  const std::array<std::int64_t, 3> upper{grid.bounds.upper.x, grid.bounds.upper.y, grid.bounds.upper.z};
  std::array<kg::Vec3, 3> new_dirs{};
  std::array<std::int64_t, 3> new_lower{}, new_upper{};
  std::array<std::uint64_t, 3> new_n{};
  for (int a = 0; a < 3; ++a) {
    const int b = to[a];
    const kg::Vec3& d = dirs[a];
    // 0 - x: a zero component stays +0, as the formats print it.
    new_dirs[b] = reversed[a] ? kg::Vec3{0.0 - d.u, 0.0 - d.v, 0.0 - d.w} : d;
    // Index i of the old axis is index -i of the turned one, at the same place (origin + i d):
    // [lower, upper) becomes [1 - upper, 1 - lower).
    new_lower[b] = reversed[a] ? 1 - upper[a] : lower[a];
    new_upper[b] = reversed[a] ? 1 - lower[a] : upper[a];
    new_n[b] = n[a];
  }
  const std::uint64_t cells = n[0] * n[1] * n[2];
  for (auto& p : grid.common.properties) {
    if (p.len() != cells || cells == 0) continue;
    p.values.visit([&](auto& c) {
      const auto old = c.clone_box();
      std::array<std::uint64_t, 3> at{}; // the new cell, u fastest
      for (std::uint64_t t = 0; t < cells; ++t) {
        std::array<std::uint64_t, 3> from{};
        for (int a = 0; a < 3; ++a) from[a] = reversed[a] ? n[a] - 1 - at[to[a]] : at[to[a]];
        c.set(t, old->get_owned(from[0] + n[0] * (from[1] + n[1] * from[2])));
        for (int b = 0; b < 3 && ++at[b] == new_n[b]; ++b) at[b] = 0;
      }
    });
  }
  grid.orientation = kg::GridOrientation{new_dirs[0], new_dirs[1], new_dirs[2]};
  grid.bounds = kg::GridBound{{new_lower[0], new_lower[1], new_lower[2]}, {new_upper[0], new_upper[1], new_upper[2]}};
}

} // namespace

void flip_grid_axis(kg::RegularGrid& grid, int axis) {
  std::array<bool, 3> reversed{};
  reversed[axis] = true;
  rewrite_axes(grid, {0, 1, 2}, reversed);
}

bool grid_along_world_axes(kg::RegularGrid& grid) {
  const std::array<kg::Vec3, 3> dirs{grid.orientation.u_direction, grid.orientation.v_direction,
                                     grid.orientation.w_direction};
  std::array<int, 3> to{};
  std::array<bool, 3> reversed{}, taken{};
  for (int a = 0; a < 3; ++a) {
    const auto b = world_axis_of(dirs[a]);
    if (!b || taken[*b]) return false;
    taken[*b] = true;
    to[a] = *b;
    reversed[a] = component(dirs[a], *b) < 0;
  }
  if (to == std::array<int, 3>{0, 1, 2} && reversed == std::array<bool, 3>{}) return true;
  rewrite_axes(grid, to, reversed);
  return true;
}

} // namespace kyr_writers
