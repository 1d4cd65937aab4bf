// Mesh simplification of a 10^6-triangle height field to a tenth of its triangles, ours beside
// meshoptimizer's edge-collapse simplifier (libmeshoptimizer-dev) brought to the same triangle
// count. Each run reports the triangles kept, the largest and the mean vertical deviation of the
// input vertices from the simplified surface, and the triangles folded over (facing down).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <meshoptimizer.h>

#include "kyr_algorithms/mesh_simplification.hpp"

#include "process_figures.hpp"

using namespace kyr_geometry;
using namespace kyr_algorithms;

namespace {

constexpr int kNu = 1000, kNv = 500; // 1,000,000 triangles

double height(double x, double y) {
  return 5.0 * std::sin(x * 0.01) * std::cos(y * 0.013) + 0.2 * std::sin(x * 0.3) + 0.05 * std::cos(y * 0.7);
}

// kNu x kNv quads, two upward-facing triangles each.
const TriangleMesh& surface() {
  static const TriangleMesh m = [] {
    TriangleMesh s;
    for (int j = 0; j <= kNv; ++j)
      for (int i = 0; i <= kNu; ++i) s.points.push_back({double(i), double(j), height(i, j)});
    auto at = [](int i, int j) { return std::uint64_t(j) * std::uint64_t(kNu + 1) + std::uint64_t(i); };
    for (int j = 0; j < kNv; ++j)
      for (int i = 0; i < kNu; ++i) {
        s.primitives.push_back(Triangle{{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
        s.primitives.push_back(Triangle{{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
      }
    return s;
  }();
  return m;
}

struct Quality {
  double max_deviation = 0;
  double mean_deviation = 0;
  std::size_t folded = 0;
  std::size_t uncovered = 0; ///< input vertices outside every simplified triangle
};

// The vertical distance of every input vertex from the simplified surface above or below it:
// the simplified triangles are binned on a grid over the plan view, each vertex is located in
// its bin's triangles and the surface height interpolated there.
Quality measure(const std::vector<Point>& pts, const std::vector<std::array<std::uint64_t, 3>>& tris) {
  Quality q;
  constexpr int kBins = 256;
  const double bx = double(kNu) / kBins, by = double(kNv) / kBins;
  std::vector<std::vector<std::uint32_t>> bins(std::size_t(kBins) * kBins);
  auto bin_of = [&](double v, double size) { return std::clamp(int(v / size), 0, kBins - 1); };
  for (std::size_t t = 0; t < tris.size(); ++t) {
    const Point &a = pts[tris[t][0]], &b = pts[tris[t][1]], &c = pts[tris[t][2]];
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0) ++q.folded;
    const int x0 = bin_of(std::min({a.x, b.x, c.x}), bx), x1 = bin_of(std::max({a.x, b.x, c.x}), bx);
    const int y0 = bin_of(std::min({a.y, b.y, c.y}), by), y1 = bin_of(std::max({a.y, b.y, c.y}), by);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) bins[std::size_t(y) * kBins + std::size_t(x)].push_back(std::uint32_t(t));
  }
  double sum = 0;
  std::size_t counted = 0;
  for (int j = 0; j <= kNv; ++j)
    for (int i = 0; i <= kNu; ++i) {
      const double x = i, y = j, z = height(i, j);
      const auto& bin = bins[std::size_t(bin_of(y, by)) * kBins + std::size_t(bin_of(x, bx))];
      bool found = false;
      for (std::uint32_t t : bin) {
        const Point &a = pts[tris[t][0]], &b = pts[tris[t][1]], &c = pts[tris[t][2]];
        const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
        if (d == 0) continue;
        const double l1 = ((b.y - c.y) * (x - c.x) + (c.x - b.x) * (y - c.y)) / d;
        const double l2 = ((c.y - a.y) * (x - c.x) + (a.x - c.x) * (y - c.y)) / d;
        const double l3 = 1 - l1 - l2;
        constexpr double eps = -1e-9;
        if (l1 < eps || l2 < eps || l3 < eps) continue;
        const double dev = std::abs(l1 * a.z + l2 * b.z + l3 * c.z - z);
        q.max_deviation = std::max(q.max_deviation, dev);
        sum += dev;
        ++counted;
        found = true;
        break;
      }
      if (!found) ++q.uncovered;
    }
  q.mean_deviation = counted ? sum / double(counted) : 0;
  return q;
}

void report(benchmark::State& state, std::size_t triangles, const Quality& q) {
  state.counters["triangles_out"] = double(triangles);
  state.counters["max_dev"] = q.max_deviation;
  state.counters["mean_dev"] = q.mean_deviation;
  state.counters["folded"] = double(q.folded);
  state.counters["uncovered"] = double(q.uncovered);
}

std::size_t ours_count = 0; // the count meshoptimizer is brought to

// With KYR_SIMPLIFY_DUMP=<path>, the points and triangle indices of our result are written to
// <path>.free, and those of the same run with the border kept to <path>.border, for comparing
// builds byte for byte.
void dump(const TriangleMesh& m, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  for (const auto& p : m.points) std::fwrite(&p, sizeof p, 1, f);
  for (const auto& t : m.primitives) std::fwrite(t.vertices.data(), sizeof t.vertices, 1, f);
  std::fclose(f);
}

void BM_SimplifyOurs(benchmark::State& state) {
  const auto& mesh = surface();
  const std::uint64_t target = mesh.primitives.size() / 10;
  TriangleMesh out;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = mesh;
    state.ResumeTiming();
    auto s = mesh_simplifier_new(std::move(copy), false);
    simplify_mesh(*s, target, Aggressiveness{4.0});
    out = simplified_tin(std::move(*s));
  }
  ours_count = out.primitives.size();
  if (const char* path = std::getenv("KYR_SIMPLIFY_DUMP")) {
    dump(out, std::string(path) + ".free");
    auto s = mesh_simplifier_new(mesh, true);
    simplify_mesh(*s, target, Aggressiveness{4.0});
    dump(simplified_tin(std::move(*s)), std::string(path) + ".border");
  }
  std::vector<std::array<std::uint64_t, 3>> tris;
  for (const auto& t : out.primitives) tris.push_back(t.vertices);
  report(state, ours_count, measure(out.points, tris));
}
BENCHMARK(BM_SimplifyOurs)->Unit(benchmark::kMillisecond)->Iterations(2);

// The mesh as meshoptimizer takes it: single-precision positions and 32-bit indices.
std::pair<std::vector<float>, std::vector<unsigned>> meshopt_input(const TriangleMesh& mesh) {
  std::vector<float> positions;
  positions.reserve(mesh.points.size() * 3);
  for (const auto& p : mesh.points) {
    positions.push_back(float(p.x));
    positions.push_back(float(p.y));
    positions.push_back(float(p.z));
  }
  std::vector<unsigned> indices;
  indices.reserve(mesh.primitives.size() * 3);
  for (const auto& t : mesh.primitives)
    for (auto v : t.vertices) indices.push_back(unsigned(v));
  return {std::move(positions), std::move(indices)};
}

void BM_SimplifyMeshoptimizer(benchmark::State& state) {
  const auto& mesh = surface();
  const auto [positions, indices] = meshopt_input(mesh);
  const std::size_t target = 3 * (ours_count ? ours_count : mesh.primitives.size() / 10);
  std::vector<unsigned> out(indices.size());
  std::size_t n = 0;
  for (auto _ : state) {
    n = meshopt_simplify(out.data(), indices.data(), indices.size(), positions.data(), mesh.points.size(),
                         3 * sizeof(float), target, std::numeric_limits<float>::max(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  std::vector<std::array<std::uint64_t, 3>> tris(n / 3);
  for (std::size_t t = 0; t < n / 3; ++t) tris[t] = {out[3 * t], out[3 * t + 1], out[3 * t + 2]};
  report(state, n / 3, measure(mesh.points, tris));
}
BENCHMARK(BM_SimplifyMeshoptimizer)->Unit(benchmark::kMillisecond)->Iterations(2);

// Ours and meshoptimizer in turn, each round in an order that rotates, so that both meet the
// same state of the machine: `x_meshopt` is our median time over meshoptimizer's (at most 1 is
// the goal), beside the errors of both results (meshoptimizer brought to our triangle count), the
// load average and how far each side's resident memory rose above what it held before.
void BM_SimplifyVsMeshoptimizer(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& mesh = surface();
  const std::uint64_t target = mesh.primitives.size() / 10;
  const auto [positions, indices] = meshopt_input(mesh);
  TriangleMesh ours_out;
  std::vector<unsigned> theirs_out(indices.size());
  std::size_t theirs_n = 0;
  std::vector<double> ours_s, theirs_s;
  double ours_peak = 0, theirs_peak = 0;
  const auto ours = [&] {
    auto copy = mesh;
    const std::uint64_t base = kyr_bench::reset_peak();
    const auto t0 = Clock::now();
    auto s = mesh_simplifier_new(std::move(copy), false);
    simplify_mesh(*s, target, Aggressiveness{4.0});
    ours_out = simplified_tin(std::move(*s));
    ours_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    ours_peak = std::max(ours_peak, kyr_bench::peak_growth(base));
  };
  const auto theirs = [&] {
    // Brought to our count of the round before (or a tenth before the first of ours).
    const std::size_t count = 3 * (ours_out.primitives.empty() ? target : ours_out.primitives.size());
    const std::uint64_t base = kyr_bench::reset_peak();
    const auto t0 = Clock::now();
    theirs_n = meshopt_simplify(theirs_out.data(), indices.data(), indices.size(), positions.data(), mesh.points.size(),
                                3 * sizeof(float), count, std::numeric_limits<float>::max(), 0, nullptr);
    benchmark::DoNotOptimize(theirs_out.data());
    theirs_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    theirs_peak = std::max(theirs_peak, kyr_bench::peak_growth(base));
  };
  ours(); // warm starts, and our count for meshoptimizer
  theirs();
  ours_s.clear();
  theirs_s.clear();
  const double load_before = kyr_bench::load_average();
  int turn = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (turn++ % 2 == 0) {
      ours();
      theirs();
    } else {
      theirs();
      ours();
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::vector<std::array<std::uint64_t, 3>> tris;
  for (const auto& t : ours_out.primitives) tris.push_back(t.vertices);
  const Quality q_ours = measure(ours_out.points, tris);
  std::vector<std::array<std::uint64_t, 3>> their_tris(theirs_n / 3);
  for (std::size_t t = 0; t < theirs_n / 3; ++t)
    their_tris[t] = {theirs_out[3 * t], theirs_out[3 * t + 1], theirs_out[3 * t + 2]};
  const Quality q_theirs = measure(mesh.points, their_tris);
  report(state, ours_out.primitives.size(), q_ours);
  state.counters["meshopt_triangles_out"] = double(theirs_n / 3);
  state.counters["meshopt_max_dev"] = q_theirs.max_deviation;
  state.counters["meshopt_mean_dev"] = q_theirs.mean_deviation;
  state.counters["ours_median_ms"] = kyr_bench::median_of(ours_s) * 1e3;
  state.counters["meshopt_median_ms"] = kyr_bench::median_of(theirs_s) * 1e3;
  state.counters["x_meshopt"] = kyr_bench::median_of(ours_s) / kyr_bench::median_of(theirs_s);
  state.counters["peak_MB"] = ours_peak / 1e6;
  state.counters["meshopt_peak_MB"] = theirs_peak / 1e6;
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = kyr_bench::load_average();
}
BENCHMARK(BM_SimplifyVsMeshoptimizer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

} // namespace
