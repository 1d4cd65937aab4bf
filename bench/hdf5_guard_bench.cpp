// Honest geoh5 and netCDF-4 files of about 100 MB read through the readers (the probe program,
// kyr-hdf5-probe, walks each file once: its verdict is kept); the probe's walk alone; and the
// chunk check of a sparse netCDF-4 grid of 100,000 allocated chunks out of 1,000,000. Fixtures
// are written once per run by python3-h5py and python3-netcdf4 into a temporary directory.

#include <benchmark/benchmark.h>

#include <hdf5.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "../kyrr/kyr-parsers/src/hdf5/hdf5_guard.hpp"
#include "../kyrr/kyr-parsers/src/hdf5/hdf5_support.hpp"
#include "bench_smoke.hpp"
#include "kyr_helper/library_lock.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"

namespace {

namespace fs = std::filesystem;

// Takes the output directory, the vertex count, the grid's edge and the count of allocated chunks,
// in that order. In sparse.nc, d is only defined by netCDF4 and gets no values; the file is closed
// before h5py reopens it and writes raw chunks one by one. With 1000 x 1000 x 10 values and chunks
// of (1, 1, 10) there are 1,000,000 chunk places, and the step 1000000 // sparse spreads the
// written ones evenly: for 100,000 it is 10, so c = 101 gives k = 1010 and the chunk at (1, 10,
// 0). The count must stay between 1 and 1,000,000.
constexpr const char* kScript = R"PY(
import sys, os
import numpy as np
import h5py, netCDF4
out, n, grid, sparse = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
vt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8')])
with h5py.File(os.path.join(out, 'big.geoh5'), 'w') as f:
    ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
    ws.attrs['ID'] = 'ws'
    g = ws.create_group('Objects').create_group('pts')
    g.attrs['Name'] = 'Points'
    g.attrs['ID'] = 'pts'
    v = np.zeros(n, dtype=vt)
    v['x'] = np.arange(n)
    v['y'] = np.arange(n) * 0.5
    g.create_dataset('Vertices', data=v)
    for name, values in (('depth', np.arange(n, dtype='<f8')), ('code', np.arange(n, dtype='<i4'))):
        e = g.create_group('Data').create_group(name) if 'Data' not in g else g['Data'].create_group(name)
        e.attrs['ID'] = name
        e.attrs['Name'] = name
        e.attrs['Association'] = 'Vertex'
        e.create_dataset('Data', data=values, chunks=(min(n, 65536),))
with netCDF4.Dataset(os.path.join(out, 'big.nc'), 'w', format='NETCDF4') as f:
    f.title = 'grid'
    f.setncattr_string('history', 'made for a benchmark')
    for k in 'xyz':
        f.createDimension(k, grid)
        f.createVariable(k, 'f8', (k,))[:] = np.arange(grid, dtype='f8')
    d = f.createVariable('d', 'f8', ('x', 'y', 'z'), chunksizes=(16, 16, grid))
    for i in range(grid):
        d[i, :, :] = np.full((grid, grid), float(i))
with netCDF4.Dataset(os.path.join(out, 'sparse.nc'), 'w', format='NETCDF4') as f:
    f.title = 'sparse'
    for k, m in zip('xyz', (1000, 1000, 10)):
        f.createDimension(k, m)
        f.createVariable(k, 'f8', (k,))[:] = np.arange(m, dtype='f8')
    f.createVariable('d', 'f8', ('x', 'y', 'z'), chunksizes=(1, 1, 10))
with h5py.File(os.path.join(out, 'sparse.nc'), 'r+') as f:
    d = f['d']
    chunk = np.zeros(10, dtype='<f8').tobytes()
    for c in range(sparse):
        k = c * (1000000 // sparse)
        d.id.write_direct_chunk((k // 1000, k % 1000, 0), chunk)
)PY";

// Owns the directory of the three files. At full size, 3,000,000 vertices take 24 bytes each, plus
// 8 for depth and 4 for code, about 108 MB; a grid edge of 232 gives 232^3 = 12,487,168 doubles,
// about 100 MB. The sizes are member initializers, so they are set before the constructor's body
// puts them into the command.
struct Fixtures {
  fs::path dir;
  std::size_t vertices = kyr_bench::sized(3'000'000);
  std::size_t grid = kyr_bench::smoke() ? 20 : 232;
  std::size_t sparse = kyr_bench::sized(100'000);
  Fixtures() {
    std::string tmpl = (fs::temp_directory_path() / "kyr-bench-hdf5-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so dir can be taken from it only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the script before Python opens it.
    std::ofstream(dir / "make.py") << kScript;
    const std::string cmd =
        fmt::format("/usr/bin/python3 {} {} {} {} {}", (dir / "make.py").string(), dir.string(), vertices, grid, sparse);
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~Fixtures() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The files are made at the first call, by whichever benchmark runs first and ahead of its timed
// loop; later calls share them, and they are removed at normal exit.
const Fixtures& fixtures() {
  static const Fixtures f;
  return f;
}

// Call it after the loop, when iterations() is the final count. The rate is in bytes of the file
// on disk, not of the decoded arrays.
void report(benchmark::State& state, const fs::path& file) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(file)));
}

void BM_Geoh5Read(benchmark::State& state) {
  const Fixtures& f = fixtures();
  const kyr_parsers::geoh5::GeoH5Parser parser("/GEOSCIENCE/Groups/ws/Objects/pts");
  for (auto _ : state) {
    // g is dropped at the end of each round, so freeing the geometry is part of the time.
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{f.dir}, "big.geoh5");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  report(state, f.dir / "big.geoh5");
}
BENCHMARK(BM_Geoh5Read)->Unit(benchmark::kMillisecond);

void BM_NetcdfRead(benchmark::State& state) {
  const Fixtures& f = fixtures();
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(kyr_parsers::netcdf::NetCdfParser(), kyr_parsers::InputDirectory{f.dir},
                                               "big.nc");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  report(state, f.dir / "big.nc");
}
BENCHMARK(BM_NetcdfRead)->Unit(benchmark::kMillisecond);

/// The probe's walk alone: what the guard adds to the first reading of a file (its verdict is
/// kept; each round gives the file new times, so that it is probed again).
void BM_Probe(benchmark::State& state) {
  const Fixtures& f = fixtures();
  // Argument 0 probes big.geoh5, 1 probes big.nc.
  const bool netcdf = state.range(0) == 1;
  const fs::path file = f.dir / (netcdf ? "big.nc" : "big.geoh5");
  for (auto _ : state) {
    state.PauseTiming();
    fs::last_write_time(file, fs::file_time_type::clock::now()); // new times: another content to the guard
    state.ResumeTiming();
    auto r = kyr_parsers::geoh5::guard_hdf5_file(
        file, netcdf ? kyr_parsers::geoh5::ProbeKind::Netcdf : kyr_parsers::geoh5::ProbeKind::Hdf5);
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  report(state, file);
}
BENCHMARK(BM_Probe)->Arg(0)->Arg(1)->ArgName("netcdf")->Unit(benchmark::kMillisecond);

/// The chunk check of a sparse grid: 100,000 allocated chunks of 1,000,000.
void BM_SparseChunkCheck(benchmark::State& state) {
  const Fixtures& f = fixtures();
  const fs::path file = f.dir / "sparse.nc";
  kyr_parsers::geoh5::prepare_hdf5();
  hid_t h = -1, d = -1;
  {
    // Held for the direct HDF5 calls alone and released before the loop, so check_storage runs
    // without this function holding it.
    const kyr_helper::Hdf5NetcdfLock lock;
    h = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    d = h >= 0 ? H5Dopen2(h, "d", H5P_DEFAULT) : -1;
  }
  if (d < 0) {
    state.SkipWithError("sparse.nc does not open");
    return;
  }
  for (auto _ : state) {
    // The dataset stays open across rounds, so opening it is not timed.
    auto r = kyr_parsers::geoh5::check_storage(d, "d");
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  // Counts the allocated chunks, not the 1,000,000 places in the grid.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(f.sparse));
  const kyr_helper::Hdf5NetcdfLock lock;
  H5Dclose(d);
  H5Fclose(h);
}
BENCHMARK(BM_SparseChunkCheck)->Unit(benchmark::kMillisecond);

} // namespace
