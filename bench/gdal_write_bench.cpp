// A GeoPackage point cloud of 10^6 points with three properties: our writer against a bare GDAL
// C loop that creates the same features and fields in one transaction.

#include <benchmark/benchmark.h>

#include <gdal.h>
#include <ogr_api.h>

#include <filesystem>
#include <string>

#include "bench_smoke.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/output.hpp"

namespace {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;
// 10^4 in a smoke run.
const std::size_t kPoints = kyr_bench::sized(1'000'000);

// All three columns are filled in the same loop as the points, so entry i of each belongs to point
// i and none is missing. Point 4 is (4, 2, -4) with the values 1, 4 and 4.
kg::BufferedGeometry cloud() {
  kg::PointSet ps;
  ps.common.name = "cloud";
  ps.points.reserve(kPoints);
  auto a = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  auto b = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
  auto c = kg::PropertyValues::empty(kg::PropertyValueType::Float32);
  for (std::size_t i = 0; i < kPoints; ++i) {
    const double x = static_cast<double>(i);
    ps.points.push_back({x, x * 0.5, -x});
    a.as<kg::PropertyValueType::Float64>().push(x * 0.25);
    b.as<kg::PropertyValueType::Int64>().push(static_cast<std::int64_t>(i));
    c.as<kg::PropertyValueType::Float32>().push(static_cast<float>(i % 100));
  }
  // The bare GDAL loop reads these properties by position and exact type, so their order and types
  // must match what it expects.
  ps.common.properties.emplace_back("porosity", kg::PropertyAlignment::PointAligned, std::move(a));
  ps.common.properties.emplace_back("facies", kg::PropertyAlignment::PointAligned, std::move(b));
  ps.common.properties.emplace_back("gamma", kg::PropertyAlignment::PointAligned, std::move(c));
  return kg::BufferedGeometry::point_set(std::move(ps));
}

// Removes what an earlier iteration or run left, so that each write creates its file from nothing;
// a directory that doesn't exist yet is no error.
fs::path fresh_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_KyrGeopackageCloud(benchmark::State& state) {
  const auto g = cloud();
  for (auto _ : state) {
    // Clearing the directory is timed here and in the bare loop alike, so it weighs on both
    // figures.
    const fs::path dir = fresh_dir("kyr-bench-gpkg-cloud");
    kyr_writers::FileWriter target(dir);
    kg::InMemorySource source(g);
    auto st = kyr_writers::gdal::GdalPointCloudWriter(kyr_writers::gdal::GdalVectorFormat::Geopackage, std::nullopt)
                  .write_file(target, source);
    // finish() runs only if the write succeeded, and its own failure counts as well.
    if (!st || !target.finish()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_KyrGeopackageCloud)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareGdalGeopackageCloud(benchmark::State& state) {
  const auto g = cloud();
  const auto& ps = std::get<kg::PointSet>(g.record());
  // The drivers must be registered before one can be looked up by name.
  GDALAllRegister();
  for (auto _ : state) {
    const fs::path dir = fresh_dir("kyr-bench-gpkg-bare");
    // Zero size, zero bands and GDT_Unknown are how GDAL creates a dataset for vector layers only.
    GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), (dir / "cloud.gpkg").c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    OGRLayerH layer = GDALDatasetCreateLayer(ds, "cloud", nullptr, wkbPointZM, nullptr);
    const std::pair<const char*, OGRFieldType> fields[] = {{"porosity", OFTReal}, {"facies", OFTInteger64}, {"gamma", OFTReal}};
    // The order of creation fixes the field indices 0, 1 and 2 used when the features are filled.
    for (const auto& [name, type] : fields) {
      OGRFieldDefnH fd = OGR_Fld_Create(name, type);
      OGR_L_CreateField(layer, fd, 1);
      // The layer keeps its own copy of the definition, so this one is freed here.
      OGR_Fld_Destroy(fd);
    }
    const auto& pa = ps.common.properties[0].values.as<kg::PropertyValueType::Float64>();
    const auto& pb = ps.common.properties[1].values.as<kg::PropertyValueType::Int64>();
    const auto& pc = ps.common.properties[2].values.as<kg::PropertyValueType::Float32>();
    // FALSE means that GDAL must not fall back on emulated transactions, which can be slow.
    GDALDatasetStartTransaction(ds, FALSE);
    for (std::size_t i = 0; i < ps.points.size(); ++i) {
      OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
      OGRGeometryH p = OGR_G_CreateGeometry(wkbPointZM);
      OGR_G_AddPoint(p, ps.points[i].x, ps.points[i].y, ps.points[i].z);
      // The feature takes ownership of the point, so p is not destroyed separately; it goes with
      // f.
      OGR_F_SetGeometryDirectly(f, p);
      // Dereferencing needs a value at every index, which cloud() provides.
      OGR_F_SetFieldDouble(f, 0, *pa.get_owned(i));
      OGR_F_SetFieldInteger64(f, 1, *pb.get_owned(i));
      OGR_F_SetFieldDouble(f, 2, static_cast<double>(*pc.get_owned(i)));
      OGR_L_CreateFeature(layer, f);
      // OGR_L_CreateFeature leaves the feature with the caller, so it is freed in each pass.
      OGR_F_Destroy(f);
    }
    GDALDatasetCommitTransaction(ds);
    // Closing flushes the file and releases the dataset; it stays inside the timed loop, so the
    // figure covers a finished file.
    GDALClose(ds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_BareGdalGeopackageCloud)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
