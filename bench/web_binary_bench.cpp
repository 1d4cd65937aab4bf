// Web viewer binary writing: a 10^6-point set with four properties (Float32, Float64, Int64,
// Bool, a tenth of the values missing) written into a directory on disk (array, value and flag
// files and the document, committed by finish()), and into memory; against one fwrite of the
// same bytes into one file, the floor of any writer of these files. All in MB/s of bytes written.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_writers/kyr_web/web_binary.hpp"
#include "kyr_writers/output.hpp"

namespace {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;
using VT = kg::PropertyValueType;

// The same point set goes through write_web_geometry to disk, to memory and, as ready bytes,
// through a plain fwrite. cloud() is built once and shared as const, so the runs start from equal
// input and their rates can be compared.
constexpr std::size_t kPoints = 1'000'000;

const kg::BufferedGeometry& cloud() {
  static const kg::BufferedGeometry g = [] {
    kg::PointSet ps;
    ps.common.name = "bench";
    auto porosity = kg::PropertyValues::empty(VT::Float32);
    auto depth = kg::PropertyValues::empty(VT::Float64);
    auto facies = kg::PropertyValues::empty(VT::Int64);
    auto pay = kg::PropertyValues::empty(VT::Bool);
    ps.points.reserve(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
      // Lays the points on a 1000 x 1000 grid, 12.5 apart; i / 1000 is an integer division that
      // gives the row. Point 2345 is column 345, row 2: x = 604312.5, y = 5400025.
      const double x = 600000.0 + double(i % 1000) * 12.5, y = 5400000.0 + double(i / 1000) * 12.5;
      const double z = -1200.0 + 30.0 * std::sin(double(i) * 0.001);
      ps.points.push_back({x, y, z});
      // Indices ending in 3 are missing, 100,000 in all, and at the same points in all four
      // properties.
      const bool missing = i % 10 == 3;
      // A missing value is still pushed, as nullopt, so that entry i of each property belongs to
      // point i.
      porosity.as<VT::Float32>().push(missing ? std::nullopt : std::optional<float>(float(i % 97) * 0.003f));
      depth.as<VT::Float64>().push(missing ? std::nullopt : std::optional<double>(-z));
      facies.as<VT::Int64>().push(missing ? std::nullopt : std::optional<std::int64_t>(std::int64_t(i % 13)));
      pay.as<VT::Bool>().push(missing ? std::nullopt : std::optional<bool>(i % 3 == 0));
    }
    ps.common.properties.emplace_back("porosity", kg::PropertyAlignment::PointAligned, std::move(porosity));
    ps.common.properties.emplace_back("depth", kg::PropertyAlignment::PointAligned, std::move(depth));
    ps.common.properties.emplace_back("facies", kg::PropertyAlignment::PointAligned, std::move(facies));
    ps.common.properties.emplace_back("pay", kg::PropertyAlignment::PointAligned, std::move(pay));
    return kg::BufferedGeometry::point_set(std::move(ps));
  }();
  return g;
}

// Only builds the path and creates nothing. The process id and the suffix keep runs and benchmarks
// out of each other's folders.
fs::path scratch(const char* what) {
  return fs::temp_directory_path() / ("kyr-web-bench-" + std::to_string(::getpid()) + "-" + what);
}

// Sums the entries directly in the folder, without descending into subfolders; a folder that does
// not exist makes the iterator throw.
std::size_t bytes_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += fs::file_size(e.path());
  return n;
}

void BM_WebBinaryToDisk(benchmark::State& state) {
  const auto& g = cloud();
  const fs::path dir = scratch("disk");
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Starts from no folder, so that bytes_in() later counts this iteration's files alone.
    fs::remove_all(dir);
    kg::BufferedGeometry copy = g;
    state.ResumeTiming();
    // Unlike the copy, the writer is constructed on the clock. Its destructor and that of the copy
    // also run after timing resumes, at the end of the loop body.
    kyr_writers::FileWriter files(dir);
    auto doc = kyr_writers::kyr_web::write_web_geometry(files, std::move(copy), {}, false);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    if (auto s = files.finish(); !s) state.SkipWithError(s.error().display().c_str());
    state.PauseTiming();
    // Assigned, not added: this is the size of one iteration, multiplied by the iteration count
    // after the loop.
    bytes = bytes_in(dir);
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
// Rates use wall time, so waiting for the disk counts, which CPU time would leave out.
BENCHMARK(BM_WebBinaryToDisk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WebBinaryToMemory(benchmark::State& state) {
  const auto& g = cloud();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kg::BufferedGeometry copy = g;
    kyr_writers::MemoryWriter target;
    state.ResumeTiming();
    auto doc = kyr_writers::kyr_web::write_web_geometry(target, std::move(copy), {}, false);
    if (!doc) state.SkipWithError(doc.error().display().c_str());
    state.PauseTiming();
    bytes = 0;
    // Taking the files out of the writer happens with the timer paused and serves only to count
    // their bytes.
    for (auto& f : memory_writer_into_files(std::move(target))) bytes += f.second.size();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_WebBinaryToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes, gathered once beforehand, written by one fwrite into one file.
void BM_FwriteFloor(benchmark::State& state) {
  // Encoding is done here, before the loop, so the timed part holds file calls alone. The inner
  // block frees the memory writer before timing begins.
  std::vector<char> all;
  {
    kyr_writers::MemoryWriter target;
    auto doc = kyr_writers::kyr_web::write_web_geometry(target, cloud(), {}, false);
    if (!doc) {
      state.SkipWithError(doc.error().display().c_str());
      return;
    }
    for (auto& f : memory_writer_into_files(std::move(target))) all.insert(all.end(), f.second.begin(), f.second.end());
  }
  const fs::path dir = scratch("fwrite");
  fs::create_directories(dir);
  const fs::path file = dir / "all.bin";
  for (auto _ : state) {
    state.PauseTiming();
    // Removed off the clock, so that fopen creates a new file each time and does not spend timed
    // work truncating the old one.
    fs::remove(file);
    state.ResumeTiming();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    // The null test comes first, so fwrite never gets a null stream; a short count is reported as
    // a failure too.
    if (f == nullptr || std::fwrite(all.data(), 1, all.size(), f) != all.size()) state.SkipWithError("fwrite failed");
    // Closing flushes what stdio still buffers, so it belongs inside the timed part.
    if (f != nullptr) std::fclose(f);
  }
  fs::remove_all(dir);
  state.SetBytesProcessed(static_cast<std::int64_t>(all.size()) * state.iterations());
}
BENCHMARK(BM_FwriteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
