// Mesh writing speed: a TIN of 999,698 triangles (a bent 708 x 708 grid) written as OBJ and as
// binary STL by our writers into a directory, against libassimp exporting the same mesh ("obj"
// and "stlb"). Each reports the written file's bytes per second.

#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/scene.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "assimp_scene.hpp"
#include "kyr_writers/obj/obj_writer.hpp"
#include "kyr_writers/stl/stl_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;

fs::path bench_dir() {
  const char* base = std::getenv("TMPDIR");
  fs::path d = fs::path(base && *base ? base : "/tmp") / "kyr_bench_mesh_write";
  fs::create_directories(d);
  return d;
}

constexpr int kSide = 708;

double height(int i, int j) { return 0.001 * ((i * 7919 + j * 104729) % 1000) + 0.01 * i - 0.02 * j; }

const kg::TriangleMesh& mesh() {
  static const kg::TriangleMesh m = [] {
    kg::TriangleMesh t;
    t.common.name = "grid";
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) t.points.push_back({1000.0 + i * 2.5, 5000.0 + j * 2.5, height(i, j)});
    for (std::uint64_t j = 0; j + 1 < kSide; ++j)
      for (std::uint64_t i = 0; i + 1 < kSide; ++i) {
        const std::uint64_t a = j * kSide + i;
        t.primitives.push_back({{a, a + 1, a + kSide + 1}});
        t.primitives.push_back({{a, a + kSide + 1, a + kSide}});
      }
    return t;
  }();
  return m;
}

void ours(benchmark::State& state, const kyr_writers::GeometryWriter& writer, const char* file) {
  std::int64_t bytes = 0;
  static int round = 0; // the process hands out each name in a directory once
  for (auto _ : state) {
    // A fresh directory each round: the target never overwrites a file of an earlier round.
    const fs::path dir = bench_dir() / fmt::format("ours_{}", round++);
    fs::remove_all(dir);
    kyr_writers::FileWriter target(dir);
    kg::InMemorySource source(kg::BufferedGeometry::tin(mesh()));
    auto written = writer.write_file(target, source);
    if (written) written = target.finish();
    if (!written) {
      state.SkipWithError(written.error().display().c_str());
      break;
    }
    for (const auto& p : target.written_files())
      if (p.extension() == fs::path(file).extension()) bytes += static_cast<std::int64_t>(fs::file_size(p));
    fs::remove_all(dir);
  }
  state.SetBytesProcessed(bytes);
}

void BM_OurObj(benchmark::State& state) {
  kyr_writers::ObjWriter settings;
  settings.up_axis = kyr_writers::UpAxis::Z;
  ours(state, kyr_writers::obj::ObjGeometryWriter(settings), "grid.obj");
}

void BM_OurStl(benchmark::State& state) { ours(state, kyr_writers::stl::StlGeometryWriter(), "grid.stl"); }

void assimp_export(benchmark::State& state, const char* format, const char* file) {
  const auto scene = kyr_bench::assimp_scene(mesh());
  const fs::path path = bench_dir() / file;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    Assimp::Exporter exporter;
    if (exporter.Export(scene.get(), format, path.string()) != AI_SUCCESS) state.SkipWithError("assimp failed");
    bytes += static_cast<std::int64_t>(fs::file_size(path));
  }
  state.SetBytesProcessed(bytes);
}

void BM_AssimpObj(benchmark::State& state) { assimp_export(state, "obj", "assimp.obj"); }
void BM_AssimpStl(benchmark::State& state) { assimp_export(state, "stlb", "assimp.stl"); }

BENCHMARK(BM_OurObj)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AssimpObj)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OurStl)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AssimpStl)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
