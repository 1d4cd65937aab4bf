// The cut of one concave face into triangles, on combs of 10^3 to 10^5 corners (every tooth a
// reflex pair, the form that makes ear clipping quadratic) and on star-shaped rings of random
// radii. Each run reports the triangles made; growth with the corners should stay near n log n.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "kyr_geometryhelper/polygon_triangles.hpp"

#include "bench_smoke.hpp"

namespace {

using kyr_geometry::Point;

/// A comb of about `corners` corners, counter-clockwise: teeth of 1 by 3 on a back of height 1.
std::vector<Point> comb(std::size_t corners) {
  const std::size_t teeth = (corners - 4) / 4;
  const double width = 2.0 * static_cast<double>(teeth) + 1;
  std::vector<Point> c{{0, 0, 0}, {width, 0, 0}, {width, 1, 0}};
  for (std::size_t k = teeth; k-- > 0;) {
    const double x = 2.0 * static_cast<double>(k) + 1;
    c.insert(c.end(), {{x + 1, 1, 0}, {x + 1, 4, 0}, {x, 4, 0}, {x, 1, 0}});
  }
  c.push_back({0, 1, 0});
  return c;
}

std::vector<Point> star(std::size_t corners) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> radius(1, 100);
  std::vector<Point> c(corners);
  for (std::size_t j = 0; j < corners; ++j) {
    const double a = 2 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(corners);
    const double r = radius(random);
    c[j] = {r * std::cos(a), r * std::sin(a), 0};
  }
  return c;
}

template <std::vector<Point> (*Make)(std::size_t)>
void BM_Cut(benchmark::State& state) {
  const auto face = Make(kyr_bench::sized(static_cast<std::size_t>(state.range(0)), 10));
  std::size_t triangles = 0;
  for (auto _ : state) {
    const auto cut = kyr_geometryhelper::cut_polygon(face);
    triangles = cut.triangles.size();
    benchmark::DoNotOptimize(cut.triangles.data());
  }
  state.counters["corners"] = static_cast<double>(face.size());
  state.counters["triangles"] = static_cast<double>(triangles);
}

BENCHMARK(BM_Cut<comb>)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cut<star>)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
