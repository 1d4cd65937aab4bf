// Kd-tree build over random points, on one thread and on all cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <random>

#include <tbb/task_arena.h>

#include "kyr_geometry/kd_tree.hpp"

using namespace kyr_geometry;

static std::vector<Point> random_points(std::size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1e5);
  std::vector<Point> pts(n);
  for (auto& p : pts) p = Point{u(rng), u(rng), u(rng) / 10};
  return pts;
}

static void BM_KdTreeBuild(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const auto pts = random_points(n);
  const Dim axes[] = {Dim::X, Dim::Y, Dim::Z};
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  for (auto _ : state) {
    // The index list is the caller's input, made outside the measured time (80 MB at 10^7
    // points, filled on one thread).
    state.PauseTiming();
    std::vector<std::uint64_t> idx(n);
    std::iota(idx.begin(), idx.end(), 0);
    state.ResumeTiming();
    arena.execute([&] {
      auto t = kd_tree_build(KdNode::leaf(std::move(idx)), pts, axes, 10'000);
      benchmark::DoNotOptimize(t);
    });
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
// Arguments: point count, threads (0 = all cores). Five repetitions, reported as their mean,
// median, spread, fastest and slowest: a single run on one thread moves by a factor of two with
// the time the kernel takes to supply the build's fresh memory (about a gigabyte at 10^7 points).
BENCHMARK(BM_KdTreeBuild)->Args({1'000'000, 1})->Args({1'000'000, 0})->Args({10'000'000, 1})->Args({10'000'000, 0})->Args({10'000'000, 4})->Args({10'000'000, 8})->Args({10'000'000, 16})->Args({10'000'000, 32})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
