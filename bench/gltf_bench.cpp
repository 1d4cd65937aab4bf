// glTF writing of a TIN of about 10^6 triangles into memory, against libassimp reading the same
// mesh from OBJ text and exporting it as binary glTF 2.0 (what `assimp export mesh.obj mesh.glb`
// does), and against libassimp's export alone. Then GLB files of 10^6 and 10^7 triangles written
// to disk, each round against one fwrite of the same bytes (the floor) and libassimp's glb2
// export of the same mesh to a file, in turn.

#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "assimp_scene.hpp"
#include "bench_smoke.hpp"
#include "process_figures.hpp"

#include "kyr_helper/huge_pages.hpp"
#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"
#include "kyr_writers/tiled_write.hpp"

namespace {

namespace kg = kyr_geometry;

constexpr std::size_t kSide = 708; // 2 * 707^2 = 999,698 triangles

// A sheet of side^2 vertices 2.5 apart. `irregular` moves every vertex by a pseudo-random amount
// of up to a millimetre, as surveyed points lie: the centroids' coordinates are then all
// different, where the regular sheet's repeat a few thousand values on each axis.
kg::TriangleMesh sheet(std::size_t side = kSide, bool irregular = false) {
  kg::TriangleMesh m;
  m.points.reserve(side * side);
  m.primitives.reserve(2 * (side - 1) * (side - 1));
  m.common.name = "sheet";
  for (std::size_t j = 0; j < side; ++j)
    for (std::size_t i = 0; i < side; ++i)
      if (irregular) {
        const std::uint64_t h = (j * side + i) * 0x9E3779B97F4A7C15ull;
        m.points.push_back({450000.0 + 2.5 * double(i) + double(h >> 44) * 1e-9,
                            6700000.0 + 2.5 * double(j) + double((h >> 24) & 0xFFFFF) * 1e-9,
                            100.0 + double((i * 7 + j * 3) % 50) + double(h & 0xFFFFF) * 1e-9});
      } else {
        m.points.push_back({450000.0 + 2.5 * double(i), 6700000.0 + 2.5 * double(j), 100.0 + double((i * 7 + j * 3) % 50)});
      }
  for (std::size_t j = 0; j + 1 < side; ++j)
    for (std::size_t i = 0; i + 1 < side; ++i) {
      const std::uint64_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
      m.primitives.push_back(kg::Triangle{{a, b, d}});
      m.primitives.push_back(kg::Triangle{{a, d, c}});
    }
  return m;
}

const kg::TriangleMesh& mesh() {
  static const kg::TriangleMesh m = sheet();
  return m;
}

const std::string& obj_text() {
  static const std::string text = [] {
    std::string out;
    for (const auto& p : mesh().points) out += fmt::format("v {} {} {}\n", p.x, p.y, p.z);
    for (const auto& t : mesh().primitives)
      out += fmt::format("f {} {} {}\n", t.vertices[0] + 1, t.vertices[1] + 1, t.vertices[2] + 1);
    return out;
  }();
  return text;
}

void BM_GltfTin(benchmark::State& state) {
  kyr_writers::GltfWriter settings;
  settings.up_axis = kyr_writers::UpAxis::Z;
  const kyr_writers::gltf::GltfGeometryWriter writer(settings);
  for (auto _ : state) {
    state.PauseTiming();
    kyr_writers::MemoryWriter target;
    kyr_writers::InMemorySource source(kg::BufferedGeometry::tin(mesh()));
    state.ResumeTiming();
    auto s = writer.write_file(target, source);
    if (!s) state.SkipWithError(s.error().display().c_str());
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(state.iterations() * mesh().primitives.size());
}

void BM_AssimpObjToGlb(benchmark::State& state) {
  const std::string& obj = obj_text();
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
    if (scene == nullptr) state.SkipWithError(importer.GetErrorString());
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(scene, "glb2");
    if (blob == nullptr) state.SkipWithError(exporter.GetErrorString());
    benchmark::DoNotOptimize(blob);
  }
  state.SetItemsProcessed(state.iterations() * mesh().primitives.size());
}

void BM_AssimpGlbExportOnly(benchmark::State& state) {
  const std::string& obj = obj_text();
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
  if (scene == nullptr) state.SkipWithError(importer.GetErrorString());
  for (auto _ : state) {
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(scene, "glb2");
    if (blob == nullptr) state.SkipWithError(exporter.GetErrorString());
    benchmark::DoNotOptimize(blob);
  }
  state.SetItemsProcessed(state.iterations() * mesh().primitives.size());
}

// The same TIN as a 3D Tiles tile set with the default levels (20000 vertices per tile, highest
// subdivided level 4), placed from UTM zone 32N.
void BM_Tiles3DTin(benchmark::State& state) {
  kg::Srs utm;
  utm.code_type = "EPSG";
  utm.code = "25832";
  auto settings = kyr_writers::tiles3d_writer_from(kyr_writers::writer_options::Tiles3D{}, utm, std::nullopt);
  if (!settings) {
    state.SkipWithError(settings.error().display().c_str());
    return;
  }
  const kyr_writers::gltf::Tiles3DGeometryWriter writer(*settings);
  for (auto _ : state) {
    state.PauseTiming();
    kyr_writers::MemoryWriter target;
    kyr_writers::InMemorySource source(kg::BufferedGeometry::tin(mesh()));
    state.ResumeTiming();
    auto s = writer.write_file(target, source);
    if (!s) state.SkipWithError(s.error().display().c_str());
    benchmark::DoNotOptimize(target);
  }
  state.SetItemsProcessed(state.iterations() * mesh().primitives.size());
}

namespace fs = std::filesystem;

fs::path bench_dir() {
  const char* base = std::getenv("TMPDIR");
  fs::path d = fs::path(base && *base ? base : "/tmp") / "kyr_bench_gltf";
  fs::create_directories(d);
  return d;
}

// A copy of `v` on huge pages where the system allows, as the readers that know their counts
// ahead (VTK, STL, OBJ, SFS, RESQML) and the geometry sink place the large arrays of the meshes
// they make. The writer gives the mesh back as it finishes: on small pages that takes the kernel
// about ten times as long.
template <typename T>
std::vector<T> huge_page_copy(const std::vector<T>& v) {
  std::vector<T> out;
  out.reserve(v.size());
  kyr_helper::prefer_huge_pages(out.data(), out.capacity() * sizeof(T));
  out.assign(v.begin(), v.end());
  return out;
}

// The sheet of about `triangles` triangles, made once per size and kind.
const kg::TriangleMesh& sheet_of(std::size_t triangles, bool irregular = false) {
  static std::map<std::pair<std::size_t, bool>, kg::TriangleMesh> made;
  auto it = made.find({triangles, irregular});
  if (it == made.end()) {
    std::size_t cells = 1; // a side of cells + 1 vertices holds 2 cells^2 triangles
    while (2 * (cells + 1) * (cells + 1) <= triangles) ++cells;
    it = made.emplace(std::pair{triangles, irregular}, sheet(cells + 1, irregular)).first;
  }
  return it->second;
}

// Per round, in an order that rotates: our GLB writer into a fresh directory, one fwrite of the
// bytes it wrote, and libassimp's glb2 export of the same mesh, each timed on its own, so that
// all three meet the same state of the machine. The reported time is ours; `MBps` our file's
// megabytes per second, `fwrite_MBps` and `assimp_MBps` theirs; `of_fwrite` our throughput as a
// fraction of fwrite's and `x_assimp` assimp's time over ours (same mesh, different files), both
// over all rounds, with the range of the single rounds' ratios beside them. The floor after
// assimp's export can run at a third of its speed in a quiet round, so `of_fwrite_fastest` sets
// our fastest round against fwrite's fastest, each at its best state of the machine, and
// `of_fwrite_median` their median rounds. With face normals our file holds a normal per vertex,
// assimp's none. Without assimp (third argument 0), ours and fwrite alternate alone: the floor
// then meets no other writer's pages on their way to the disk, and neither does our round.
void BM_GlbToDisk(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // Fourth argument 2: the irregular sheet's vertices as a point set of about as many points; 3:
  // the regular sheet on small pages, as a mesh that grew without its count known ahead.
  const bool points = state.range(3) == 2, small_pages = state.range(3) == 3;
  const std::size_t count = kyr_bench::sized(static_cast<std::size_t>(state.range(0)), 1000);
  const auto& m = sheet_of(points ? 2 * count : count, state.range(3) == 1 || points);
  const auto geometry = [&] {
    if (small_pages) return kg::BufferedGeometry::tin(m);
    if (!points) {
      kg::TriangleMesh copy;
      copy.common = m.common;
      copy.points = huge_page_copy(m.points);
      copy.primitives = huge_page_copy(m.primitives);
      return kg::BufferedGeometry::tin(std::move(copy));
    }
    kg::PointSet p;
    p.common.name = "sheet";
    p.points = huge_page_copy(m.points);
    return kg::BufferedGeometry::point_set(std::move(p));
  };
  const double elements = static_cast<double>(points ? m.points.size() : m.primitives.size());
  const fs::path dir = bench_dir();
  kyr_writers::GltfWriter settings;
  settings.up_axis = kyr_writers::UpAxis::Z;
  settings.write_normals = state.range(1) != 0;
  const kyr_writers::gltf::GltfGeometryWriter writer(settings);
  std::vector<std::uint8_t> bytes; // our file, for fwrite
  static int counter = 0;
  // Per round of ours: its CPU time (user + system, every thread) and how far its resident
  // memory rose above what it held with the mesh given to it (the file's mapped pages count).
  std::vector<double> ours_cpu, ours_peak;
  const auto ours = [&]() -> double {
    kyr_writers::InMemorySource source(geometry());
    const fs::path out = dir / fmt::format("ours_{}", counter++);
    const std::uint64_t base = kyr_bench::reset_peak();
    const double cpu0 = kyr_bench::cpu_seconds();
    const auto t0 = Clock::now();
    kyr_writers::FileWriter target(out);
    auto s = writer.write_file(target, source);
    if (s) s = target.finish();
    const std::chrono::duration<double> d = Clock::now() - t0;
    ours_cpu.push_back(kyr_bench::cpu_seconds() - cpu0);
    ours_peak.push_back(kyr_bench::peak_growth(base));
    if (!s) {
      state.SkipWithError(s.error().display().c_str());
      return d.count();
    }
    if (bytes.empty()) {
      const auto files = target.written_files();
      if (files.size() == 1) {
        bytes.resize(fs::file_size(files[0]));
        if (std::FILE* f = std::fopen(files[0].c_str(), "rb")) {
          if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
          std::fclose(f);
        }
      }
    }
    fs::remove_all(out);
    return d.count();
  };
  const fs::path floor_file = dir / "fwrite.glb";
  std::vector<double> floor_cpu;
  const auto floor = [&]() -> double {
    const double cpu0 = kyr_bench::cpu_seconds();
    const auto t0 = Clock::now();
    std::FILE* f = std::fopen(floor_file.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f != nullptr) std::fclose(f);
    const std::chrono::duration<double> d = Clock::now() - t0;
    floor_cpu.push_back(kyr_bench::cpu_seconds() - cpu0);
    if (!ok) state.SkipWithError("fwrite failed");
    fs::remove(floor_file);
    return d.count();
  };
  const fs::path assimp_file = dir / "assimp.glb";
  std::uintmax_t assimp_bytes = 0;
  const auto assimp = [&]() -> double {
    // Made for each round and freed after it, so that the three never hold their memory at once.
    const auto scene = kyr_bench::assimp_scene(m);
    const auto t0 = Clock::now();
    Assimp::Exporter exporter;
    const bool ok = exporter.Export(scene.get(), "glb2", assimp_file.string()) == AI_SUCCESS;
    const std::chrono::duration<double> d = Clock::now() - t0;
    if (!ok) state.SkipWithError(exporter.GetErrorString());
    else assimp_bytes = fs::file_size(assimp_file);
    fs::remove(assimp_file);
    return d.count();
  };
  const bool with_assimp = state.range(2) != 0;
  const int sides = with_assimp ? 3 : 2;
  ours(); // the bytes for fwrite, and a warm start for every side
  if (bytes.empty()) {
    state.SkipWithError("our GLB file could not be read back");
    return;
  }
  floor();
  if (with_assimp) assimp();
  ours_cpu.clear();
  ours_peak.clear();
  floor_cpu.clear();
  const double load_before = kyr_bench::load_average();
  double ours_s = 0, floor_s = 0, assimp_s = 0;
  double of_fwrite_lo = 1e300, of_fwrite_hi = 0, x_assimp_lo = 1e300, x_assimp_hi = 0;
  double ours_fastest = 1e300, floor_fastest = 1e300;
  std::vector<double> ours_rounds, floor_rounds;
  int turn = 0;
  for (auto _ : state) {
    double t[3] = {0, 0, 0};
    for (int k = 0; k < sides; ++k) {
      switch ((turn + k) % sides) {
      case 0: t[0] = ours(); break;
      case 1: t[1] = floor(); break;
      default: t[2] = assimp(); break;
      }
    }
    ++turn;
    ours_s += t[0];
    floor_s += t[1];
    assimp_s += t[2];
    ours_fastest = std::min(ours_fastest, t[0]);
    floor_fastest = std::min(floor_fastest, t[1]);
    ours_rounds.push_back(t[0]);
    floor_rounds.push_back(t[1]);
    of_fwrite_lo = std::min(of_fwrite_lo, t[1] / t[0]);
    of_fwrite_hi = std::max(of_fwrite_hi, t[1] / t[0]);
    x_assimp_lo = std::min(x_assimp_lo, t[2] / t[0]);
    x_assimp_hi = std::max(x_assimp_hi, t[2] / t[0]);
    state.SetIterationTime(t[0]);
  }
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(bytes.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
  state.counters[points ? "points" : "triangles"] = elements;
  state.counters["file_MB"] = mb;
  state.counters["MBps"] = mb * n / ours_s;
  state.counters["fwrite_MBps"] = mb * n / floor_s;
  if (with_assimp) state.counters["assimp_MBps"] = static_cast<double>(assimp_bytes) / 1e6 * n / assimp_s;
  state.counters["of_fwrite"] = floor_s / ours_s;
  state.counters["of_fwrite_min"] = of_fwrite_lo;
  state.counters["of_fwrite_max"] = of_fwrite_hi;
  state.counters["fwrite_fastest_MBps"] = mb / floor_fastest;
  state.counters["of_fwrite_fastest"] = floor_fastest / ours_fastest;
  state.counters["ours_median_ms"] = kyr_bench::median_of(ours_rounds) * 1e3;
  state.counters["fwrite_median_ms"] = kyr_bench::median_of(floor_rounds) * 1e3;
  state.counters["of_fwrite_median"] = kyr_bench::median_of(floor_rounds) / kyr_bench::median_of(ours_rounds);
  // CPU time per triangle (user + system over all threads, median round), beside fwrite's for
  // the same bytes; `cpu_per_wall` the threads busy on average; the peak over all rounds.
  state.counters["cpu_ns_per_tri"] = kyr_bench::median_of(ours_cpu) / elements * 1e9;
  state.counters["fwrite_cpu_ns_per_tri"] = kyr_bench::median_of(floor_cpu) / elements * 1e9;
  state.counters["cpu_per_wall"] = kyr_bench::median_of(ours_cpu) / kyr_bench::median_of(ours_rounds);
  double peak = 0;
  for (const double p : ours_peak) peak = std::max(peak, p);
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_x_file"] = peak / static_cast<double>(bytes.size());
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = kyr_bench::load_average();
  if (with_assimp) {
    state.counters["x_assimp"] = assimp_s / ours_s;
    state.counters["x_assimp_min"] = x_assimp_lo;
    state.counters["x_assimp_max"] = x_assimp_hi;
  }
}

// The cutting of the GLB writer alone, on one thread: the k-d leaves of the sheet of 10^7
// triangles made once, then every leaf cut into its tiles of float offsets (with face normals for
// argument 1), each tile's lists given back for the next. `ns_per_tri` is the time per triangle.
void BM_CutLeaves(benchmark::State& state) {
  namespace kw = kyr_writers;
  const auto geometry = kg::BufferedGeometry::tin(sheet_of(kyr_bench::sized(10'000'000, 1000)));
  auto plan = kw::detail::plan_tiling(geometry, std::nullopt, kw::TilePropertySelection::None);
  if (!plan) {
    state.SkipWithError(plan.error().display().c_str());
    return;
  }
  auto layout = kw::detail::lay_out_tiles(kw::KdTreeTiles{20000, {0, 1, 2}}, plan->keys, plan->centroids);
  if (!layout) {
    state.SkipWithError(layout.error().display().c_str());
    return;
  }
  plan->keys = {};
  plan->centroids = {};
  kw::TileRecycler recycler(4);
  const kw::TileSource source{plan->reference_point, plan->vertices, std::nullopt, {}, plan->properties,
                              kw::TileNormalMode::face_normals_if(state.range(0) != 0), kw::TilePositions::FloatOffsets,
                              &recycler};
  std::uint64_t triangles = 0;
  for (auto _ : state) {
    for (const auto& list : layout->lists) {
      for (std::size_t start = 0; start < list.size();) {
        auto cut = kw::detail::cut_tile(*plan, source, list, start, layout->bound);
        if (!cut) {
          state.SkipWithError(cut.error().display().c_str());
          return;
        }
        start = cut->second;
        recycler.give(std::move(cut->first));
      }
      triangles += list.size();
    }
  }
  state.counters["ns_per_tri"] =
      benchmark::Counter(static_cast<double>(triangles) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_GltfTin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiles3DTin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AssimpObjToGlb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpGlbExportOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
// What share of the machine a parallel write can expect at the moment: pure arithmetic (nothing
// read from memory) on every thread of the arena, as one loop of 100 chunks per thread, or, with
// Arg 1, as 100 loops of one chunk per thread, each waiting for its slowest chunk as a write's
// phases do. `cores` is the work's time on one thread over its wall time (the speed-up), `cpu_cores`
// the threads' CPU time over it (which counts their waiting spins too). On an idle machine both
// are about the thread count; bench/run-peers prints them beside the GLB figure.
void BM_MachineShare(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const bool phased = state.range(0) != 0;
  const int threads = std::max(1, tbb::this_task_arena::max_concurrency());
  const std::size_t steps = kyr_bench::sized(300'000);
  std::atomic<std::uint64_t> sink{0};
  const auto chunk = [&](std::size_t i) {
    std::uint64_t x = i;
    for (std::size_t k = 0; k < steps; ++k) x = x * 6364136223846793005ull + 1442695040888963407ull;
    sink += x;
  };
  // One chunk's time on this thread alone, the least of a few.
  double one = 1e300;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = Clock::now();
    chunk(static_cast<std::size_t>(r));
    one = std::min(one, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const auto chunks = static_cast<std::size_t>(100 * threads);
  std::vector<double> speedup, cpu_cores;
  for (auto _ : state) {
    const double cpu0 = kyr_bench::cpu_seconds();
    const auto t0 = Clock::now();
    if (phased)
      for (int p = 0; p < 100; ++p) tbb::parallel_for(0, threads, [&](int i) { chunk(static_cast<std::size_t>(i)); });
    else
      tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t i) { chunk(i); });
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(wall);
    speedup.push_back(one * static_cast<double>(chunks) / wall);
    cpu_cores.push_back((kyr_bench::cpu_seconds() - cpu0) / wall);
  }
  benchmark::DoNotOptimize(sink.load());
  state.counters["cores"] = kyr_bench::median_of(speedup);
  state.counters["cpu_cores"] = kyr_bench::median_of(cpu_cores);
  state.counters["threads"] = threads;
  state.counters["load"] = kyr_bench::load_average();
}

// Arguments: triangles, 1 for face normals in the file, 1 to rotate assimp's export in, and the
// sheet (see BM_GlbToDisk).
BENCHMARK(BM_GlbToDisk)->Args({1'000'000, 0, 1, 0})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_GlbToDisk)
    ->Args({10'000'000, 0, 1, 0})
    ->Args({10'000'000, 1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(6);
BENCHMARK(BM_CutLeaves)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MachineShare)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
// Ours and the floor alone, in more rounds: their medians are steadier.
BENCHMARK(BM_GlbToDisk)
    ->Args({10'000'000, 0, 0, 0})
    ->Args({10'000'000, 0, 0, 1})
    ->Args({10'000'000, 0, 0, 2})
    ->Args({10'000'000, 0, 0, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

} // namespace
