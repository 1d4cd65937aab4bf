// Mesh conversions on long lines: ordering the segments of SEG-Y-sized lines into chains.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "kyr_geometry/mesh_conversions.hpp"

using namespace kyr_geometry;

// One polyline of n segments, in file order or shuffled, with one cell-aligned value per
// segment; `lines` > 1 cuts it into that many separate polylines.
static LineMesh make_line(std::size_t n, std::size_t lines, bool shuffled) {
  LineMesh m;
  m.points.resize(n + lines);
  std::vector<Segment> segs;
  segs.reserve(n);
  const std::size_t per_line = n / lines;
  std::uint64_t p = 0;
  for (std::size_t l = 0; l < lines; ++l, ++p)
    for (std::size_t i = 0; i < per_line; ++i, ++p) segs.push_back({{p, p + 1}});
  if (shuffled) std::shuffle(segs.begin(), segs.end(), std::mt19937_64(3));
  PropertyValues values = PropertyValues::empty(PropertyValueType::Float32);
  for (std::size_t i = 0; i < segs.size(); ++i) values.as<PropertyValueType::Float32>().push(float(i));
  m.primitives = std::move(segs);
  m.common.properties.emplace_back("v", PropertyAlignment::CellAligned, std::move(values));
  return m;
}

static void BM_LineMeshOrderSegments(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto lines = static_cast<std::size_t>(state.range(1));
  const LineMesh source = make_line(n, lines, state.range(2) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    LineMesh m = source;
    state.ResumeTiming();
    auto ok = line_mesh_order_segments(m);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
// Arguments: segment count, number of separate polylines, shuffled (1) or in file order (0).
BENCHMARK(BM_LineMeshOrderSegments)
    ->Args({100'000, 1, 0})
    ->Args({100'000, 1, 1})
    ->Args({100'000, 100, 1})
    ->Args({1'000'000, 1, 0})
    ->Args({1'000'000, 1, 1})
    ->Args({1'000'000, 1000, 1})
    ->Unit(benchmark::kMillisecond);
