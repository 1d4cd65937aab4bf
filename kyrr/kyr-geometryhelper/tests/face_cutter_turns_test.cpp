// The face cutter's quick turn test (doubles first, 128-bit products where the doubles are too
// near 0) against the 128-bit products alone, on ways of grid places as long as the grid's.

#include "face_cutter/grid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace kyr_geometryhelper::face_cutter {
namespace {

int exact_sign(std::int64_t ux, std::int64_t uy, std::int64_t vx, std::int64_t vy) {
  return sign(Wide(ux) * vy - Wide(uy) * vx);
}

TEST(FaceCutterTurns, TheQuickSignIsTheExactOneOnWaysAlongEachOtherAndApart) {
  constexpr std::int64_t kGrid = std::int64_t{1} << 53;
  struct Case {
    std::int64_t ux, uy, vx, vy;
  };
  // Ways along one line, and a step off it either way, at the grid's full length: the products
  // are ~2^106, their doubles off by up to 2^53 each, the exact turn a few times 2^53 or 0.
  const Case cases[] = {
      {kGrid, kGrid - 1, kGrid - 1, kGrid - 2},         // a step off: -1
      {kGrid + 1, kGrid, kGrid, kGrid - 1},             // -1, the first part past 2^53
      {kGrid - 1, kGrid - 3, kGrid - 3, kGrid - 7},     // 2
      {3 * (kGrid / 4) + 1, kGrid - 1, kGrid / 2 + 1, 2 * (kGrid / 3)}, // apart by little
      {kGrid, kGrid, kGrid - 1, kGrid - 1},             // along one line: 0
      {-kGrid, kGrid - 5, kGrid, -(kGrid - 5)},         // back along it: 0
      {2 * kGrid, 1, -2 * kGrid, 0},                    // the longest ways, a step apart
      {kGrid, 0, 0, kGrid},                             // far apart: 1
      {0, 0, kGrid, kGrid},                             // no way: 0
  };
  for (const Case& c : cases)
    EXPECT_EQ(turn_sign(c.ux, c.uy, c.vx, c.vy), exact_sign(c.ux, c.uy, c.vx, c.vy))
        << c.ux << " " << c.uy << " " << c.vx << " " << c.vy;
  // Ways to grid places a few steps off the line of a long way, in every direction.
  std::mt19937_64 random(180);
  std::uniform_int_distribution<std::int64_t> place(-2 * kGrid, 2 * kGrid), off(-4, 4);
  std::uniform_int_distribution<int> share(1, 64);
  int told_by_doubles_wrongly = 0;
  for (int k = 0; k < 200000; ++k) {
    const std::int64_t ux = place(random), uy = place(random);
    const int of = share(random);
    const std::int64_t vx = ux / 64 * of + off(random), vy = uy / 64 * of + off(random);
    const int exact = exact_sign(ux, uy, vx, vy);
    ASSERT_EQ(turn_sign(ux, uy, vx, vy), exact) << ux << " " << uy << " " << vx << " " << vy;
    const double d = static_cast<double>(ux) * static_cast<double>(vy) - static_cast<double>(uy) * static_cast<double>(vx);
    told_by_doubles_wrongly += (d > 0) - (d < 0) != exact ? 1 : 0;
  }
  // The cases are near enough to the line that the doubles alone would be wrong on many.
  EXPECT_GT(told_by_doubles_wrongly, 1000);
}

} // namespace
} // namespace kyr_geometryhelper::face_cutter
