// Tile builders, the square layout and colour images of the writers.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "kyr_writers/color.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace {

namespace kg = kyr_geometry;
using namespace kyr_writers;

// Builds a flat-indexed grid for the two tiling benchmarks, while the colour and file benchmarks
// below make their own input. The side counts cells, so there are (side + 1)² points and 2 * side²
// triangles: side 2 gives 9 points and 8 triangles, the first two being (0, 1, 4) and (0, 4, 3).
kg::TriangleMesh grid_mesh(std::uint64_t side) {
  kg::TriangleMesh m;
  for (std::uint64_t y = 0; y <= side; ++y)
    for (std::uint64_t x = 0; x <= side; ++x) m.points.push_back({double(x), double(y), double((x * y) % 7)});
  for (std::uint64_t y = 0; y < side; ++y)
    for (std::uint64_t x = 0; x < side; ++x) {
      const std::uint64_t a = y * (side + 1) + x, b = a + 1, c = a + side + 1, d = c + 1;
      m.primitives.push_back(kg::Triangle{{a, b, d}});
      m.primitives.push_back(kg::Triangle{{a, d, c}});
    }
  return m;
}

void BM_TilePrimitives(benchmark::State& state) {
  const auto mesh = grid_mesh(static_cast<std::uint64_t>(state.range(0)));
  std::vector<std::uint64_t> numbers(mesh.primitives.size());
  // The identity list: every triangle is selected, in mesh order.
  for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = i;
  TileSource src{{0, 0, 0}, mesh.points, std::nullopt, {}, {}, TileNormalMode{TileNormalMode::FaceNormals{}}};
  for (auto _ : state) {
    std::size_t start = 0;
    while (start < numbers.size()) {
      auto r = tile_primitives<kg::Triangle>(src, mesh.primitives, numbers, start, 20000);
      benchmark::DoNotOptimize(r);
      // The second result is where the next tile starts. The loop ends only because it moves
      // forward until it reaches the end of the list.
      start = r->second;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * numbers.size()));
}
// Sides 150 and 500 give 45,000 and 500,000 triangles.
BENCHMARK(BM_TilePrimitives)->Arg(150)->Arg(500);

void BM_KdMeshTiles(benchmark::State& state) {
  const auto mesh = grid_mesh(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) {
    // Building the buffered geometry from the mesh is inside the timed loop, so its cost is part
    // of the result.
    auto r = tile_mesh_with_kd_tree(kg::BufferedGeometry::tin(mesh), {0, 0, 0}, std::nullopt, false, 20000);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mesh.primitives.size()));
}
BENCHMARK(BM_KdMeshTiles)->Arg(500);

void BM_ColorLut(benchmark::State& state) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  std::vector<Color4> colors(n * n);
  for (std::size_t i = 0; i < colors.size(); ++i)
    colors[i] = {static_cast<std::uint8_t>(i % 200), static_cast<std::uint8_t>(i % 3), 9, 255};
  for (auto _ : state) benchmark::DoNotOptimize(colour_lut(1, n, n, true, colors, 2, 0));
}
BENCHMARK(BM_ColorLut)->Arg(512);

void BM_FilePool300(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "kyr_writers_bench_pool";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
    FileWriter target(dir);
    std::vector<OutputFile> files;
    for (int i = 0; i < 300; ++i) {
      auto f = target.open_file("f" + std::to_string(i), "txt");
      (void)f->write("line\n");
      // Keeping the handles lets the second pass write to each file again after the 299 others
      // have been written to.
      files.push_back(*f);
    }
    for (auto& f : files) (void)f.write("again\n");
    // finish() is timed with the writes, and its result is kept from being optimised away.
    benchmark::DoNotOptimize(target.finish());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FilePool300);

} // namespace
