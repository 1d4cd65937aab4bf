// GOCAD writing: a 10^6-vertex TSurf with two float properties written into memory, against a
// bare std::to_chars loop over the same numbers (the floor of any text writer of these files),
// both in MB/s of text produced.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <string>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_source.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/output.hpp"

namespace {

namespace kg = kyr_geometry;

constexpr int kSide = 1000; // 10^6 vertices

const kg::BufferedGeometry& surface() {
  static const kg::BufferedGeometry g = [] {
    kg::TriangleMesh m;
    m.common.name = "bench";
    auto depth = kg::PropertyValues::empty(kg::PropertyValueType::Float32);
    auto zone = kg::PropertyValues::empty(kg::PropertyValueType::Float32);
    m.points.reserve(kSide * kSide);
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        const double x = 600000.0 + i * 12.5, y = 5400000.0 + j * 12.5;
        const double z = -1200.0 + 30.0 * std::sin(i * 0.01) * std::cos(j * 0.013);
        m.points.push_back({x, y, z});
        depth.as<kg::PropertyValueType::Float32>().push(static_cast<float>(-z));
        zone.as<kg::PropertyValueType::Float32>().push(static_cast<float>((i + j) % 7) * 0.25f);
      }
    for (int j = 0; j + 1 < kSide; ++j)
      for (int i = 0; i + 1 < kSide; ++i) {
        const std::uint64_t a = std::uint64_t(j) * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
        m.primitives.push_back({{a, b, d}});
        m.primitives.push_back({{a, d, c}});
      }
    m.common.properties.emplace_back("depth", kg::PropertyAlignment::PointAligned, std::move(depth));
    m.common.properties.emplace_back("zone", kg::PropertyAlignment::PointAligned, std::move(zone));
    return kg::BufferedGeometry::tin(std::move(m));
  }();
  return g;
}

void BM_GocadWriteTSurf(benchmark::State& state) {
  const auto& g = surface();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kg::InMemorySource source(g);
    kyr_writers::MemoryWriter target;
    state.ResumeTiming();
    kyr_writers::gocad::GocadGeometryWriter writer({});
    auto s = writer.write_file(target, source);
    if (!s) state.SkipWithError(s.error().display().c_str());
    bytes = target.content("bench.ts")->size();
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    { auto drop = std::move(target); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_GocadWriteTSurf)->Unit(benchmark::kMillisecond);

// The same numbers (vertex numbers, coordinates, both values, triangle indices) through
// std::to_chars into one buffer, with a blank or line feed after each.
void BM_ToCharsFloor(benchmark::State& state) {
  const auto& g = surface();
  const auto& m = *g.get_if<kg::TriangleMesh>();
  const auto& depth = m.common.properties[0].values.as<kg::PropertyValueType::Float32>();
  const auto& zone = m.common.properties[1].values.as<kg::PropertyValueType::Float32>();
  std::string out;
  for (auto _ : state) {
    out.clear();
    char buf[64];
    auto put = [&](auto v, char sep) {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
      (void)ec;
      out.append(buf, end);
      out += sep;
    };
    for (std::size_t i = 0; i < m.points.size(); ++i) {
      put(i, ' ');
      put(m.points[i].x, ' ');
      put(m.points[i].y, ' ');
      put(m.points[i].z, ' ');
      put(*depth.get(i), ' ');
      put(*zone.get(i), '\n');
    }
    for (const auto& t : m.primitives) {
      put(t.vertices[0], ' ');
      put(t.vertices[1], ' ');
      put(t.vertices[2], '\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(out.size()) * state.iterations());
}
BENCHMARK(BM_ToCharsFloor)->Unit(benchmark::kMillisecond);

} // namespace
