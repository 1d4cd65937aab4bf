// The netCDF writer on a 256^3 float64 voxet (128 MiB of values), against netCDF-C writing the
// same array with one nc_put_var_double call (the library's own floor for this file). Both write
// netCDF-4 files with the same dimensions; bytes/s counts the values.

#include <benchmark/benchmark.h>

#include <filesystem>

#include <fmt/format.h>
#include <netcdf.h>
#include <unistd.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "voxet_fixture.hpp"

namespace {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;

// Times two ways of putting the same amount of float64 values on disk. One benchmark hands a voxet
// to the grid writer through an in-memory source and a file target; the other calls netCDF-C
// directly. Both take their size from kN and kCount, so their byte rates can be compared. Each
// works in its own directory from scratch() and removes it at the end.
constexpr std::int64_t kN = 256;
constexpr std::size_t kCount = std::size_t(kN) * kN * kN;

kg::BufferedGeometry make_voxet() { return kyr_bench::float64_voxet("Bench", kN); }

// The process id keeps processes running side by side apart; clearing first drops what an earlier
// process with the same id left.
fs::path scratch(std::string_view name) {
  auto dir = fs::temp_directory_path() / fmt::format("kyr-bench-netcdf-{}-{}", name, ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_NetcdfWriterVoxet(benchmark::State& state) {
  const auto voxet = make_voxet();
  const auto dir = scratch("writer");
  const kyr_writers::netcdf::NetcdfGeometryWriter writer;
  for (auto _ : state) {
    state.PauseTiming();
    kg::InMemorySource source(voxet);
    kyr_writers::FileWriter target(dir);
    state.ResumeTiming();
    auto s = writer.write_file(target, source);
    // finish() is called only after a successful write, and both belong to the timed work.
    if (!s || !target.finish()) state.SkipWithError("write failed");
    state.PauseTiming();
    for (const auto& f : target.written_files()) fs::remove(f);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kCount * sizeof(double)));
  fs::remove_all(dir);
}
BENCHMARK(BM_NetcdfWriterVoxet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NetcdfLibraryWholeArray(benchmark::State& state) {
  std::vector<double> values(kCount);
  // Every 97th value, from index 0, is the fill value; the others are a quarter of their index, so
  // i = 98 gives 24.5.
  for (std::size_t i = 0; i < kCount; ++i) values[i] = i % 97 == 0 ? NC_FILL_DOUBLE : double(i) * 0.25;
  const auto dir = scratch("library");
  const std::string path = (dir / "plain.nc").string();
  for (auto _ : state) {
    int ncid = 0, dims[3], varid = 0;
    bool ok = nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid) == NC_NOERR;
    ok = ok && nc_def_dim(ncid, "x", kN, &dims[0]) == NC_NOERR && nc_def_dim(ncid, "y", kN, &dims[1]) == NC_NOERR &&
         nc_def_dim(ncid, "z", kN, &dims[2]) == NC_NOERR && nc_def_var(ncid, "value", NC_DOUBLE, 3, dims, &varid) == NC_NOERR &&
         nc_put_var_double(ncid, varid, values.data()) == NC_NOERR;
    // nc_close stands before ok in the && so that it runs even after a failed definition or write.
    // It also flushes the data, so it must stay inside the timed loop.
    ok = nc_close(ncid) == NC_NOERR && ok;
    if (!ok) state.SkipWithError("netCDF-C failed");
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kCount * sizeof(double)));
  fs::remove_all(dir);
}
BENCHMARK(BM_NetcdfLibraryWholeArray)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
