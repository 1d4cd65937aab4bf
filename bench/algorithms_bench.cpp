// Grid algorithms: simplifying a mesh of a million triangles to a tenth, and cutting a
// 200 x 200 x 200 voxet into iso faces per colour-map class.
#include <benchmark/benchmark.h>

#include <cmath>

#include "kyr_algorithms/iso_faces.hpp"
#include "kyr_algorithms/mesh_simplification.hpp"

using namespace kyr_geometry;
using namespace kyr_algorithms;

// nu x nv quads of a gently curved surface, two triangles each.
static TriangleMesh surface(int nu, int nv) {
  // The counts are widened to size_t before they are multiplied, so the product isn't formed in
  // int. For 1000 x 500 quads that makes 1001 * 501 = 501,501 points.
  TriangleMesh m;
  m.points.reserve(std::size_t(nu + 1) * std::size_t(nv + 1));
  for (int j = 0; j <= nv; ++j)
    for (int i = 0; i <= nu; ++i)
      m.points.push_back({double(i), double(j), 5.0 * std::sin(i * 0.01) * std::cos(j * 0.013) + 0.2 * std::sin(i * 0.3)});
  // Index of grid point (i, j) in m.points. It holds only because the loop above pushes points
  // with i running fastest; with nu = 1000, at(2, 1) is 1 * 1001 + 2 = 1003.
  auto at = [nu](int i, int j) { return std::uint64_t(j) * std::uint64_t(nu + 1) + std::uint64_t(i); };
  m.primitives.reserve(std::size_t(nu) * std::size_t(nv) * 2);
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      // Both triangles use the diagonal from (i, j) to (i + 1, j + 1) and run the same way round,
      // so the surface has no cracks and one consistent orientation.
      m.primitives.push_back(Triangle{{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
      m.primitives.push_back(Triangle{{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
    }
  return m;
}

static void BM_SimplifyMesh(benchmark::State& state) {
  const auto mesh = surface(1000, 500); // 1,000,000 triangles
  const std::uint64_t target = mesh.primitives.size() / 10;
  const bool keep_border = state.range(0) != 0;
  std::size_t out_triangles = 0;
  for (auto _ : state) {
    // The simplifier consumes the mesh it is given, so each iteration needs its own copy; the
    // clock stands still while it is made.
    state.PauseTiming();
    auto copy = mesh;
    state.ResumeTiming();
    auto s = mesh_simplifier_new(std::move(copy), keep_border);
    simplify_mesh(*s, target, Aggressiveness{4.0});
    auto out = simplified_tin(std::move(*s));
    out_triangles = out.primitives.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["triangles_out"] = double(out_triangles);
  // Items are input triangles, not the ones left over.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mesh.primitives.size()));
}
// Argument: keep_border.
BENCHMARK(BM_SimplifyMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// One value per cell, pushed with u fastest and w slowest. A value is w plus a wave of at most 8
// either way, so for n = 200 they lie between -8 and 207.
static RegularGrid voxet(std::int64_t n) {
  auto values = PropertyValues::empty(PropertyValueType::Float32);
  auto& c = values.as<PropertyValueType::Float32>();
  c.reserve(std::size_t(n * n * n));
  for (std::int64_t w = 0; w < n; ++w)
    for (std::int64_t v = 0; v < n; ++v)
      for (std::int64_t u = 0; u < n; ++u)
        c.push(float(w) + 8.0f * std::sin(float(u) * 0.05f) * std::cos(float(v) * 0.04f));
  PropertyList props;
  props.emplace_back("depth", PropertyAlignment::CellAligned, std::move(values));
  return regular_grid_new("bench", std::move(props), {}, {0, 0, 0}, false, std::nullopt, std::nullopt,
                          {{0, 0, 0}, {n, n, n}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

// Bounds at 25, 50, ... 200, all within the value range of voxet(200), on the property name
// "depth" that voxet() also uses.
static Colormap layers() {
  std::vector<ColormapInterval> iv;
  for (int i = 1; i <= 8; ++i) iv.push_back({25.0 * i, {float(i) / 8, 0.2f, 0.4f}});
  return color::colormap_new(1, "layers", {0, 0, 0}, "depth", 0, false, std::move(iv));
}

static void BM_VoxetIsoFaces(benchmark::State& state) {
  const auto grid = voxet(200);
  const VoxetGrid view(grid);
  std::size_t vertices = 0, triangles = 0;
  for (auto _ : state) {
    // The colour map is built inside the timed loop, so its small cost is part of the figure.
    auto out = convert_to_property_isofaces(view, layers(), std::nullopt);
    // Reset in every iteration, so the counters give the size of one result and not a sum over the
    // runs.
    vertices = triangles = 0;
    for (const auto& m : **out) {
      vertices += m.points.size();
      triangles += m.primitives.size();
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["vertices"] = double(vertices);
  state.counters["triangles"] = double(triangles);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 200 * 200 * 200));
}
BENCHMARK(BM_VoxetIsoFaces)->Unit(benchmark::kMillisecond)->Iterations(2);
