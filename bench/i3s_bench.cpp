// I3S scene layer packages: a 10^6-triangle TIN written as one ".slpk" into a directory on disk
// and into memory (layer files laid out, gzipped, packed and copied into the target), against
// gzip of the same geometry buffer alone, the bulk of the work that any writer of the format
// does. In MB/s of package bytes (the floor: of compressed bytes).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_writers/i3s/i3s_writer.hpp"
#include "kyr_writers/output.hpp"

namespace {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;
namespace i3s = kyr_writers::i3s;

// 1001 x 501 vertices: 1000 x 500 cells of two triangles each.
constexpr std::size_t kNu = 1001, kNv = 501;

const kg::BufferedGeometry& surface() {
  static const kg::BufferedGeometry g = [] {
    kg::TriangleMesh m;
    m.common.name = "Horizon";
    m.points.reserve(kNu * kNv);
    for (std::size_t j = 0; j < kNv; ++j)
      for (std::size_t i = 0; i < kNu; ++i)
        m.points.push_back({600000.0 + double(i) * 25.0, 5400000.0 + double(j) * 25.0,
                            -1500.0 + 40.0 * std::sin(double(i) * 0.01) * std::cos(double(j) * 0.013)});
    m.primitives.reserve(2 * (kNu - 1) * (kNv - 1));
    for (std::uint64_t j = 0; j + 1 < kNv; ++j)
      for (std::uint64_t i = 0; i + 1 < kNu; ++i) {
        const std::uint64_t a = j * kNu + i, b = a + 1, c = a + kNu, d = c + 1;
        m.primitives.push_back({{a, b, d}});
        m.primitives.push_back({{a, d, c}});
      }
    return kg::BufferedGeometry::tin(std::move(m));
  }();
  return g;
}

fs::path scratch(const char* what) {
  return fs::temp_directory_path() / ("kyr-i3s-bench-" + std::to_string(::getpid()) + "-" + what);
}

void BM_I3SToDisk(benchmark::State& state) {
  auto writer = i3s::i3s_writer_new(kyr_writers::MissingI3SData{std::nullopt, "LOCAL_CS[\"bench\"]"});
  if (!writer) return state.SkipWithError(writer.error().display().c_str());
  const fs::path dir = scratch("disk");
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir);
    kg::InMemorySource source(surface());
    state.ResumeTiming();
    kyr_writers::FileWriter files(dir);
    if (auto s = writer->write_file(files, source); !s) state.SkipWithError(s.error().display().c_str());
    if (auto s = files.finish(); !s) state.SkipWithError(s.error().display().c_str());
    state.PauseTiming();
    // The name counter is shared across the process: a later run's package is "Horizon_<n>.slpk".
    bytes = 0;
    for (const auto& f : files.written_files()) bytes += fs::file_size(f);
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["package_MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_I3SToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_I3SToMemory(benchmark::State& state) {
  auto writer = i3s::i3s_writer_new(kyr_writers::MissingI3SData{std::nullopt, "LOCAL_CS[\"bench\"]"});
  if (!writer) return state.SkipWithError(writer.error().display().c_str());
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kg::InMemorySource source(surface());
    kyr_writers::MemoryWriter target;
    state.ResumeTiming();
    if (auto s = writer->write_file(target, source); !s) state.SkipWithError(s.error().display().c_str());
    state.PauseTiming();
    bytes = 0;
    for (const auto& f : target.written_files())
      if (const auto* b = target.content(f.string())) bytes += b->size();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_I3SToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The geometry buffer, built once and written to a file beforehand, gzipped alone.
void BM_GzipBufferFloor(benchmark::State& state) {
  const auto& g = surface();
  const auto& m = *g.get_if<kg::TriangleMesh>();
  const auto box = kg::points_axis_aligned_box(m.points);
  auto buffer = i3s::build_mesh_geometry_buffer(
      g, {box->min.x, box->min.y, box->min.z, box->max.x, box->max.y, box->max.z}, {60, 120, 180, 200});
  if (!buffer) return state.SkipWithError(buffer.error().display().c_str());
  const fs::path file = scratch("buffer.bin");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(buffer->bytes.data(), 1, buffer->bytes.size(), f);
    std::fclose(f);
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto gz = i3s::gzip_file(file);
    if (!gz) state.SkipWithError(gz.error().display().c_str());
    else bytes = gz->size();
  }
  fs::remove(file);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_GzipBufferFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
