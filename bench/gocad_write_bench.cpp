// GOCAD writing: a 10^6-vertex TSurf with two float properties written into memory, against a
// bare std::to_chars loop over the same numbers (the floor of any text writer of these files),
// both in MB/s of text produced; and a 256^3 voxet's float64 property written into memory,
// against a bare loop that turns the same values into big-endian floats (the floor of its binary
// property file), both in MB/s of property file.

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <vector>
#include <cmath>
#include <string>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/geometry_source.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/output.hpp"
#include "voxet_fixture.hpp"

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

/// Writes `g` into memory once a round, timing the write and `written(target)`; making the
/// source and dropping the written files are left out.
template <typename Written>
void write_rounds(benchmark::State& state, const kg::BufferedGeometry& g, Written written) {
  for (auto _ : state) {
    state.PauseTiming();
    kg::InMemorySource source(g);
    kyr_writers::MemoryWriter target;
    state.ResumeTiming();
    kyr_writers::gocad::GocadGeometryWriter writer({});
    auto s = writer.write_file(target, source);
    if (!s) state.SkipWithError(s.error().display().c_str());
    written(target);
    state.PauseTiming();
    { auto drop = std::move(target); }
    state.ResumeTiming();
  }
}

void BM_GocadWriteTSurf(benchmark::State& state) {
  std::size_t bytes = 0;
  write_rounds(state, surface(), [&](const kyr_writers::MemoryWriter& target) {
    bytes = target.content("bench.ts")->size();
    benchmark::DoNotOptimize(bytes);
  });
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

constexpr std::int64_t kGrid = 256;
constexpr std::size_t kCells = std::size_t(kGrid) * kGrid * kGrid;

const kg::BufferedGeometry& voxet() {
  static const kg::BufferedGeometry g = kyr_bench::float64_voxet("cube", kGrid);
  return g;
}

void BM_GocadWriteVoxet(benchmark::State& state) {
  write_rounds(state, voxet(), [](const kyr_writers::MemoryWriter&) {});
  state.SetBytesProcessed(static_cast<std::int64_t>(4 * kCells) * state.iterations());
}
BENCHMARK(BM_GocadWriteVoxet)->Unit(benchmark::kMillisecond);

void BM_BigEndianFloatsFloor(benchmark::State& state) {
  const auto& grid = *voxet().get_if<kg::RegularGrid>();
  const auto& values = dynamic_cast<const kg::NullableValues<double>&>(
      grid.common.properties[0].values.as<kg::PropertyValueType::Float64>());
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.resize(4 * kCells);
    std::uint8_t* p = out.data();
    for (std::size_t i = 0; i < kCells; ++i, p += 4) {
      const float f = values.is_null(i) ? -99999.0f : static_cast<float>(values.values()[i]);
      const std::uint32_t w = __builtin_bswap32(std::bit_cast<std::uint32_t>(f));
      std::memcpy(p, &w, 4);
    }
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    std::vector<std::uint8_t>().swap(out); // fresh memory each round, as the writer's file has
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(4 * kCells) * state.iterations());
}
BENCHMARK(BM_BigEndianFloatsFloor)->Unit(benchmark::kMillisecond);

} // namespace
