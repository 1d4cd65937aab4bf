// POP output of the web viewer: a TIN of 10^6 triangles (a 708 x 708 vertex grid surface) written
// into a directory on disk (level files and the chunk document, committed by finish()) and into
// memory. In MB/s of bytes written; the normals and the chunk tree are part of the timed work.

#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/output.hpp"

namespace {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;
using kyr_writers::kyr_web::PopColouring;

// Measures writing one triangulated surface in POP form, once to disk and once to memory.
// surface() builds the mesh a single time; each round takes an untimed copy of it, because the
// writing call is given its input by move. The bytes are counted with the clock stopped. The last
// round's count times the iterations gives the rate, which relies on each round writing the same
// surface.
constexpr std::uint64_t kSide = 708; // 2 x 707^2 = 999,698 triangles

const kg::BufferedGeometry& surface() {
  static const kg::BufferedGeometry g = [] {
    kg::TriangleMesh m;
    m.common.name = "bench";
    m.points.reserve(kSide * kSide);
    for (std::uint64_t j = 0; j < kSide; ++j)
      for (std::uint64_t i = 0; i < kSide; ++i)
        m.points.push_back({600000.0 + double(i) * 12.5, 5400000.0 + double(j) * 12.5,
                            -1200.0 + 40.0 * std::sin(double(i) * 0.02) * std::cos(double(j) * 0.015)});
    for (std::uint64_t j = 0; j + 1 < kSide; ++j)
      for (std::uint64_t i = 0; i + 1 < kSide; ++i) {
        // a is the cell's first corner, and both triangles turn counter-clockwise seen from above.
        // The last cell has i = j = 706, so a = 500,554 and a + kSide + 1 = 501,263, the last
        // index of the 501,264 points.
        const auto a = j * kSide + i;
        m.primitives.push_back({{a, a + 1, a + kSide}});
        m.primitives.push_back({{a + 1, a + kSide + 1, a + kSide}});
      }
    return kg::BufferedGeometry::tin(std::move(m));
  }();
  return g;
}

void BM_PopToDisk(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("kyr-pop-bench-" + std::to_string(::getpid()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round starts without the directory, so no file of an earlier round is overwritten or
    // counted.
    fs::remove_all(dir);
    kg::BufferedGeometry copy = surface();
    state.ResumeTiming();
    kyr_writers::FileWriter files(dir);
    auto doc = kyr_writers::kyr_web::write_popgeo_geometry(files, std::move(copy), PopColouring{PopColouring::Plain{}},
                                                           {}, std::nullopt);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    if (auto s = files.finish(); !s) state.SkipWithError(s.error().display().c_str());
    state.PauseTiming();
    bytes = 0;
    // Counts the entries directly in dir; this iterator does not descend into subdirectories.
    for (const auto& e : fs::directory_iterator(dir)) bytes += fs::file_size(e.path());
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_PopToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PopToMemory(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kg::BufferedGeometry copy = surface();
    kyr_writers::MemoryWriter target;
    state.ResumeTiming();
    auto doc = kyr_writers::kyr_web::write_popgeo_geometry(target, std::move(copy), PopColouring{PopColouring::Plain{}},
                                                           {}, std::nullopt);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    state.PauseTiming();
    bytes = 0;
    // The writer is given up to get at its files, so target must not be used again in this round.
    for (auto& f : memory_writer_into_files(std::move(target))) bytes += f.second.size();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_PopToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
