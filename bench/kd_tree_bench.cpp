// Kd-tree build over random points, on one thread and on all cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <optional>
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

// The centroids of a regular grid's triangles, two per cell, as a TIN writer tiles them: along x
// and y each value repeats across a whole column or row of cells (the case of equal keys), z
// differs in its last bits.
static std::vector<Point> grid_centroids(std::size_t triangles) {
  std::size_t cells = 1;
  while (2 * (cells + 1) * (cells + 1) <= triangles) ++cells;
  const std::size_t side = cells + 1;
  auto at = [&](std::size_t v) {
    const std::size_t i = v % side, j = v / side;
    return Point{450000.0 + 2.5 * double(i), 6700000.0 + 2.5 * double(j), 100.0 + double((i * 7 + j * 3) % 50)};
  };
  auto centroid = [&](std::size_t a, std::size_t b, std::size_t c) {
    Point m{0, 0, 0};
    for (std::size_t v : {a, b, c}) {
      const Point p = at(v);
      m = Point{m.x + p.x / 3.0, m.y + p.y / 3.0, m.z + p.z / 3.0};
    }
    return m;
  };
  std::vector<Point> out;
  out.reserve(2 * cells * cells);
  for (std::size_t j = 0; j < cells; ++j)
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
      out.push_back(centroid(a, b, d));
      out.push_back(centroid(a, d, c));
    }
  return out;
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

// Reports the share of the machine's busy time the hypervisor took from its construction to
// report() as the counter `steal_pct`: figures taken with more than a few percent are the host's,
// not the build's.
class StealMeter {
 public:
  StealMeter() : ok_(cpu_ticks(busy_, steal_)) {}
  void report(benchmark::State& state) const {
    std::uint64_t busy = 0, steal = 0;
    if (ok_ && cpu_ticks(busy, steal) && busy > busy_)
      state.counters["steal_pct"] = 100.0 * static_cast<double>(steal - steal_) / static_cast<double>(busy - busy_);
  }

 private:
  std::uint64_t busy_ = 0, steal_ = 0;
  bool ok_;
};

// One build's time in seconds on `arena`. The index list is the caller's input, made before the
// clock starts (80 MB at 10^7 points, filled on one thread). The tree is freed after the clock
// stops, and that time added to `*freed` when given: the leaves of a parallel build were
// allocated on many threads, and the allocator takes several milliseconds more to give them
// back than after a build on one.
static double timed_build(tbb::task_arena& arena, const std::vector<Point>& pts, double* freed = nullptr) {
  const Dim axes[] = {Dim::X, Dim::Y, Dim::Z};
  std::vector<std::uint64_t> idx(pts.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::optional<kyr_helper::Result<KdNode>> tree;
  const auto t0 = std::chrono::steady_clock::now();
  arena.execute([&] {
    tree.emplace(kd_tree_build(KdNode::leaf(std::move(idx)), pts, axes, 10'000));
    benchmark::DoNotOptimize(*tree);
  });
  const auto t1 = std::chrono::steady_clock::now();
  tree.reset();
  if (freed != nullptr) *freed += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  return std::chrono::duration<double>(t1 - t0).count();
}

static void BM_KdTreeBuild(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const auto pts = random_points(n);
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  const StealMeter steal;
  for (auto _ : state) state.SetIterationTime(timed_build(arena, pts));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
  steal.report(state);
}

// As BM_KdTreeBuild over the centroids of a grid's triangles, in leaves of 20000 (a TIN's tiles).
static void BM_KdTreeBuildGridCentroids(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const auto pts = grid_centroids(n);
  tbb::task_arena arena(threads == 0 ? tbb::task_arena::automatic : threads);
  const Dim axes[] = {Dim::X, Dim::Y, Dim::Z};
  const StealMeter steal;
  for (auto _ : state) {
    std::vector<std::uint64_t> idx(pts.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::optional<kyr_helper::Result<KdNode>> tree;
    const auto t0 = std::chrono::steady_clock::now();
    arena.execute([&] {
      tree.emplace(kd_tree_build(KdNode::leaf(std::move(idx)), pts, axes, 20'000));
      benchmark::DoNotOptimize(*tree);
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pts.size()));
  steal.report(state);
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The same point set built on one thread and on all cores in alternating rounds, the order swapped
// every round, so that a host whose load drifts over minutes weighs on both alike. The measured
// time is the build on all cores; `one_thread_ms` is the median of the one-thread builds and
// `speedup` the ratio of the two medians; `free_one_ms` and `free_all_ms` the time to free their trees.
//
// Cores that have been idle are slow for a while: on this virtual machine, a build on all cores
// right after a one-thread build, or after sleeping as long, takes a quarter to a third longer than
// one right after several others, in every phase. With the second argument 1, each timed build on
// all cores comes right after two untimed ones (one is not enough), so that both sides are
// measured warm.
static void BM_KdTreeOneThreadAgainstAllCores(benchmark::State& state) {
  const auto pts = random_points(static_cast<std::size_t>(state.range(0)));
  const bool warm = state.range(1) != 0;
  tbb::task_arena one(1), all(tbb::task_arena::automatic);
  // One untimed build on each arena first: an arena starts its threads on first use, and a
  // process's first builds grow its heap.
  (void)timed_build(one, pts);
  (void)timed_build(all, pts);
  const StealMeter steal;
  std::vector<double> ones, alls;
  double freed_one = 0, freed_all = 0;
  for (auto _ : state) {
    const bool one_first = ones.size() % 2 == 0;
    if (one_first) ones.push_back(timed_build(one, pts, &freed_one));
    for (int k = 0; warm && k < 2; ++k) (void)timed_build(all, pts);
    alls.push_back(timed_build(all, pts, &freed_all));
    if (!one_first) ones.push_back(timed_build(one, pts, &freed_one));
    state.SetIterationTime(alls.back());
  }
  state.counters["one_thread_ms"] = median(ones) * 1e3;
  state.counters["all_cores_ms"] = median(alls) * 1e3;
  // The mean time to free a tree, after the clock stopped.
  state.counters["free_one_ms"] = freed_one * 1e3 / static_cast<double>(ones.size());
  state.counters["free_all_ms"] = freed_all * 1e3 / static_cast<double>(alls.size());
  state.counters["speedup"] = median(ones) / median(alls);
  steal.report(state);
}
// Arguments: point count, threads (0 = all cores). Five repetitions, reported as their mean,
// median, spread, fastest and slowest: a single run on one thread moves by a factor of two with
// the time the kernel takes to supply the build's fresh memory (360 MB at 10^7 points).
BENCHMARK(BM_KdTreeBuild)->Args({1'000'000, 1})->Args({1'000'000, 0})->Args({10'000'000, 1})->Args({10'000'000, 0})->Args({10'000'000, 4})->Args({10'000'000, 8})->Args({10'000'000, 16})->Args({10'000'000, 32})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
// Arguments: triangle count, threads (0 = all cores).
BENCHMARK(BM_KdTreeBuildGridCentroids)->Args({1'000'000, 1})->Args({10'000'000, 1})->Args({10'000'000, 0})
    ->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
// Arguments: point count, whether the cores are warmed first; seven alternating rounds.
BENCHMARK(BM_KdTreeOneThreadAgainstAllCores)->Args({10'000'000, 0})->Args({10'000'000, 1})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
