// Kd-tree build over random points, on one thread and on all cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <random>
#include <string>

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

// The machine's busy and stolen time so far, in clock ticks, from /proc/stat (false where it cannot be
// read). On a virtual machine whose host is oversubscribed, the hypervisor takes time from busy
// virtual CPUs; a build on every core then waits on the stalled ones.
static bool cpu_ticks(std::uint64_t& busy, std::uint64_t& steal) {
  std::ifstream f("/proc/stat");
  std::string cpu;
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
  if (!(f >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || cpu != "cpu") return false;
  busy = user + nice + system + irq + softirq + steal;
  return true;
}

static void BM_KdTreeBuild(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const auto pts = random_points(n);
  const Dim axes[] = {Dim::X, Dim::Y, Dim::Z};
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  std::uint64_t busy0 = 0, steal0 = 0, busy1 = 0, steal1 = 0;
  const bool ticks = cpu_ticks(busy0, steal0);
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
  // The share of the machine's busy time the hypervisor took during the runs: figures taken with
  // more than a few percent are the host's, not the build's.
  if (ticks && cpu_ticks(busy1, steal1) && busy1 > busy0)
    state.counters["steal_pct"] = 100.0 * static_cast<double>(steal1 - steal0) / static_cast<double>(busy1 - busy0);
}
// Arguments: point count, threads (0 = all cores). Five repetitions, reported as their mean,
// median, spread, fastest and slowest: a single run on one thread moves by a factor of two with
// the time the kernel takes to supply the build's fresh memory (about a gigabyte at 10^7 points).
BENCHMARK(BM_KdTreeBuild)->Args({1'000'000, 1})->Args({1'000'000, 0})->Args({10'000'000, 1})->Args({10'000'000, 0})->Args({10'000'000, 4})->Args({10'000'000, 8})->Args({10'000'000, 16})->Args({10'000'000, 32})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
