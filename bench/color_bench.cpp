// Colouring 10^7 property values with continuous and discrete colour maps.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kyr_geometry/color/color.hpp"

namespace {

using namespace kyr_geometry;
using namespace kyr_geometry::color;

// Colour maps and value columns are built outside the timed loops; the loops then drain a colour
// iterator and add up one channel, so that the work can't be dropped. doubles() and integers()
// fill their columns on the first call and hand out the same read-only column afterwards, while
// the maps are built anew for each run. One benchmark asks the map for class indices without an
// iterator, and the last one colours whole traces. Each iteration counts kValues items in all of
// them, so their rates can be compared.
constexpr std::size_t kValues = 10'000'000;

// Bounds spread evenly from -1000 to 1000, both included. The division by bounds - 1 requires at
// least two; 16 bounds lie about 133.3 apart.
Colormap ramp(std::size_t bounds) {
  std::vector<ColormapInterval> intervals;
  for (std::size_t i = 0; i < bounds; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(bounds - 1);
    intervals.push_back({-1000.0 + 2000.0 * static_cast<double>(i) / static_cast<double>(bounds - 1),
                         ColorNoAlpha{t, 0.5f, 1 - t}});
  }
  return colormap_new(1, "ramp", ColorNoAlpha{0.8f, 0.8f, 0.8f}, "*", 0, false, std::move(intervals));
}

// Classes with the whole-number keys 0 to n - 1, each given as text and as an integer.
Colormap classes(std::size_t n) {
  std::vector<ColormapQuantum> quanta;
  for (std::size_t i = 0; i < n; ++i)
    quanta.push_back({std::to_string(i), ColorNoAlpha{static_cast<float>(i) / static_cast<float>(n), 0, 0},
                      static_cast<std::int64_t>(i), "class " + std::to_string(i)});
  return colormap_new(2, "classes", ColorNoAlpha{0.8f, 0.8f, 0.8f}, "*", 0, true, std::move(quanta));
}

const PropertyValues& doubles() {
  static const PropertyValues values = [] {
    PropertyValues v = PropertyValues::empty(PropertyValueType::Float64);
    auto& c = v.as<PropertyValueType::Float64>();
    c.reserve(kValues);
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> dist(-1200, 1200);
    // Every 97th value is missing, starting with the first: 103,093 of the 10^7. About one in six
    // of the others lies beyond the outer bounds of ramp(), so values outside the map are measured
    // too.
    for (std::size_t i = 0; i < kValues; ++i) c.push(i % 97 == 0 ? std::nullopt : std::optional<double>(dist(rng)));
    return v;
  }();
  return values;
}

// The column is built from the argument of the first call; later calls return that same column
// whatever they pass.
const PropertyValues& integers(std::int64_t classes) {
  static const PropertyValues values = [classes] {
    PropertyValues v = PropertyValues::empty(PropertyValueType::Int64);
    auto& c = v.as<PropertyValueType::Int64>();
    c.reserve(kValues);
    std::mt19937_64 rng(7);
    // Both ends are included: for 16 classes the draws are 0 to 18, and 16, 17 and 18 have no
    // class in classes(16).
    std::uniform_int_distribution<std::int64_t> dist(0, classes + 2);
    for (std::size_t i = 0; i < kValues; ++i) c.push(i % 97 == 0 ? std::nullopt : std::optional<std::int64_t>(dist(rng)));
    return v;
  }();
  return values;
}

// Drains the iterator, which is used up afterwards, so callers make a new one for each iteration.
void consume(benchmark::State& state, ColorIter it) {
  float sum = 0;
  while (auto c = it.next()) sum += c->r;
  benchmark::DoNotOptimize(sum);
  // SetItemsProcessed replaces the total, so the earlier count is read back and added to.
  state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(kValues));
}

void BM_ContinuousFloat64(benchmark::State& state) {
  const Colormap map = ramp(static_cast<std::size_t>(state.range(0)));
  const PropertyValues& values = doubles();
  for (auto _ : state) consume(state, *colors_for_property(map, values));
}
BENCHMARK(BM_ContinuousFloat64)->Arg(2)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_DiscreteInt64(benchmark::State& state) {
  const Colormap map = classes(16);
  const PropertyValues& values = integers(16);
  for (auto _ : state) consume(state, *colors_for_property(map, values));
}
BENCHMARK(BM_DiscreteInt64)->Unit(benchmark::kMillisecond);

// The argument is the number of classes. The values are fractions drawn from -1200 to 1200, while
// the class keys are whole numbers from 0.
void BM_DiscreteFloat64(benchmark::State& state) {
  const Colormap map = classes(static_cast<std::size_t>(state.range(0)));
  const PropertyValues& values = doubles();
  for (auto _ : state) consume(state, *colors_for_property(map, values));
}
BENCHMARK(BM_DiscreteFloat64)->Arg(16)->Arg(1024)->Unit(benchmark::kMillisecond);

// Looks up one value at a time through class_index; the sum only keeps the calls alive.
void BM_ClassIndexContinuous(benchmark::State& state) {
  const Colormap map = ramp(16);
  const auto& c = doubles().as<PropertyValueType::Float64>();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kValues; ++i)
      sum += map.class_index(PropertyValue::of<PropertyValueType::Float64>(c.get(i)));
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(kValues));
  }
}
BENCHMARK(BM_ClassIndexContinuous)->Unit(benchmark::kMillisecond);

void BM_SegyTraces(benchmark::State& state) {
  // 10^4 traces of 1000 samples with zero runs at both ends, coloured with trimming on.
  static const PropertyValues traces = [] {
    PropertyValues v = PropertyValues::empty(PropertyValueType::VecFloat32);
    auto& c = v.as<PropertyValueType::VecFloat32>();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-900, 900);
    for (int t = 0; t < 10'000; ++t) {
      std::vector<float> samples(1000, 0.0f);
      // Leading zeros vary from 50 to 99 with t, and the last 50 samples stay zero: trace 0 has
      // data in 50 to 949, trace 49 in 99 to 949.
      for (int s = 50 + t % 50; s < 950; ++s) samples[static_cast<std::size_t>(s)] = dist(rng);
      c.push(std::move(samples));
    }
    return v;
  }();
  const Colormap map = ramp(16);
  for (auto _ : state) {
    auto it = *colors_for_segy_traces(map, traces, 1000, true);
    float sum = 0;
    while (auto c = it.next()) sum += c->g;
    benchmark::DoNotOptimize(sum);
    // Counts all 10^4 * 1000 samples, the zero runs included.
    state.SetItemsProcessed(state.items_processed() + static_cast<std::int64_t>(kValues));
  }
}
BENCHMARK(BM_SegyTraces)->Unit(benchmark::kMillisecond);

} // namespace
