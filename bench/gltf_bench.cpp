// glTF writing of a TIN of about 10^6 triangles into memory, against libassimp reading the same
// mesh from OBJ text and exporting it as binary glTF 2.0 (what `assimp export mesh.obj mesh.glb`
// does), and against libassimp's export alone.

#include <benchmark/benchmark.h>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <string>

#include <fmt/format.h>

#include "kyr_writers/gltf/gltf_writer.hpp"
#include "kyr_writers/gltf/tiles3d_writer.hpp"

namespace {

namespace kg = kyr_geometry;

constexpr std::size_t kSide = 708; // 2 * 707^2 = 999,698 triangles

kg::TriangleMesh sheet() {
  kg::TriangleMesh m;
  m.common.name = "sheet";
  for (std::size_t j = 0; j < kSide; ++j)
    for (std::size_t i = 0; i < kSide; ++i)
      m.points.push_back({450000.0 + 2.5 * double(i), 6700000.0 + 2.5 * double(j), 100.0 + double((i * 7 + j * 3) % 50)});
  for (std::size_t j = 0; j + 1 < kSide; ++j)
    for (std::size_t i = 0; i + 1 < kSide; ++i) {
      const std::uint64_t a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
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

BENCHMARK(BM_GltfTin)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiles3DTin)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AssimpObjToGlb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AssimpGlbExportOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
