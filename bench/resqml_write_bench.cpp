// The RESQML writer on a 256^3 voxet with one float64 property (its IJK grid writes the node
// coordinates, [257, 257, 257, 3] float64, and the values, [256, 256, 256] float64) and on a point
// set of 10^6 points ([10^6, 3] float64), into packages on disk. The peer is h5py writing the same
// arrays into an HDF5 file (bench/resqml_write_h5py.py, run by the benchmark itself; its own timing
// covers the file's creation, the writes and the close). bytes/s counts the arrays' bytes in both.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"
#include "voxet_fixture.hpp"

namespace {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;

constexpr std::int64_t kN = 256;
constexpr std::size_t kCells = std::size_t(kN) * kN * kN;
constexpr std::size_t kNodes = std::size_t(kN + 1) * (kN + 1) * (kN + 1);
constexpr std::size_t kPoints = 1'000'000;
constexpr std::int64_t kVoxetBytes = std::int64_t((kCells + 3 * kNodes) * sizeof(double));
constexpr std::int64_t kPointBytes = std::int64_t(3 * kPoints * sizeof(double));

kg::BufferedGeometry make_voxet() { return kyr_bench::float64_voxet("Bench", kN); }

kg::BufferedGeometry make_points() {
  kg::PointSet p;
  p.common.name = "Bench";
  p.points.reserve(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) p.points.push_back({double(i), double(i % 1000) * 0.5, -double(i % 977)});
  return kg::BufferedGeometry::point_set(std::move(p));
}

fs::path scratch(std::string_view name) {
  auto dir = fs::temp_directory_path() / fmt::format("kyr-bench-resqml-{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_loop(benchmark::State& state, const kg::BufferedGeometry& g, std::int64_t bytes, std::string_view name) {
  const auto dir = scratch(name);
  const kyr_writers::resqml::ResqmlGeometryWriter writer(kyr_writers::resqml::resqml_writer_new(std::nullopt, "25832"));
  for (auto _ : state) {
    state.PauseTiming();
    kg::InMemorySource source(g);
    kyr_writers::FileWriter target(dir);
    state.ResumeTiming();
    auto s = writer.write_file(target, source);
    if (!s || !target.finish()) state.SkipWithError("write failed");
    state.PauseTiming();
    for (const auto& f : target.written_files()) fs::remove(f);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  fs::remove_all(dir);
}

void BM_ResqmlWriterVoxet(benchmark::State& state) {
  const auto voxet = make_voxet();
  write_loop(state, voxet, kVoxetBytes, "voxet");
}

void BM_ResqmlWriterPointSet(benchmark::State& state) {
  const auto points = make_points();
  write_loop(state, points, kPointBytes, "points");
}

/// h5py writing the same arrays; the script reports the seconds of its writes.
void h5py_loop(benchmark::State& state, std::string_view kind, std::int64_t bytes) {
  const auto dir = scratch(fmt::format("h5py-{}", kind));
  const fs::path script = fs::path(KYR_BENCH_SOURCE_DIR) / "resqml_write_h5py.py";
  for (auto _ : state) {
    const std::string command =
        fmt::format("/usr/bin/python3 '{}' {} '{}'", script.string(), kind, (dir / "peer.h5").string());
    FILE* p = ::popen(command.c_str(), "r");
    double seconds = -1;
    if (p == nullptr || std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (p != nullptr) ::pclose(p);
    if (seconds < 0) {
      state.SkipWithError("h5py peer failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  fs::remove_all(dir);
}

void BM_H5pyVoxetArrays(benchmark::State& state) { h5py_loop(state, "voxet", kVoxetBytes); }
void BM_H5pyPointArrays(benchmark::State& state) { h5py_loop(state, "points", kPointBytes); }

BENCHMARK(BM_ResqmlWriterVoxet)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_H5pyVoxetArrays)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ResqmlWriterPointSet)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_H5pyPointArrays)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace
