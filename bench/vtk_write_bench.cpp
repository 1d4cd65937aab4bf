// Legacy VTK writing speed: a TIN of 999,698 triangles (a bent 708 x 708 grid) written as a
// BINARY legacy VTK file by our writer into a directory, against VTK's own vtkPolyDataWriter
// (binary, python3-vtk9) writing the same mesh with 32-bit float points. Reports our bytes per
// second, VTK's best of three seconds and the ratio.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <unistd.h>

#include "kyr_writers/output.hpp"
#include "kyr_writers/paraview/paraview_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace kg = kyr_geometry;

// Times one mesh through two writers: vtk_seconds() runs the peer once in a Python process, then
// each round times our writer on a fresh copy of the cached mesh() in its own folder. The side
// counts points, not cells: 708 x 708 points give 707 x 707 cells of two triangles, 2 * 499,849 =
// 999,698.
constexpr int kSide = 708;

// The process id keeps concurrent runs apart. Each call creates the folder again if it is gone, so
// callers may use it after a removal.
fs::path bench_dir() {
  fs::path d = fs::temp_directory_path() / fmt::format("kyr_bench_vtk_write_{}", ::getpid());
  fs::create_directories(d);
  return d;
}

double height(int i, int j) { return 0.001 * ((i * 7919 + j * 104729) % 1000) + 0.01 * i - 0.02 * j; }

const kg::TriangleMesh& mesh() {
  static const kg::TriangleMesh m = [] {
    kg::TriangleMesh t;
    t.common.name = "grid";
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) t.points.push_back({1000.0 + i * 2.5, 5000.0 + j * 2.5, height(i, j)});
    for (std::uint64_t j = 0; j + 1 < kSide; ++j)
      for (std::uint64_t i = 0; i + 1 < kSide; ++i) {
        // Points were pushed with i running fastest, so point (i, j) has index j * kSide + i. The
        // first cell gives triangles (0, 1, 709) and (0, 709, 708); the script interleaves its two
        // triangles per cell in the same order.
        const std::uint64_t a = j * kSide + i;
        t.primitives.push_back({{a, a + 1, a + kSide + 1}});
        t.primitives.push_back({{a, a + kSide + 1, a + kSide}});
      }
    return t;
  }();
  return m;
}

/// Seconds vtkPolyDataWriter takes for the same mesh (best of three), or 0 without python3-vtk9.
double vtk_seconds() {
  static const double seconds = [] {
    const fs::path dir = bench_dir() / "peer";
    fs::create_directories(dir);
    const fs::path script = dir / "peer.py";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before Python starts. Only w.Write() lies between the script's clock readings; building
    // the mesh is not counted.
    std::ofstream(script)
        << "import sys, time\nimport numpy as np\nimport vtk\n"
           "from vtk.util.numpy_support import numpy_to_vtk, numpy_to_vtkIdTypeArray\n"
        << "n = " << kSide << "\n"
        << "j, i = np.mgrid[0:n, 0:n]\n"
           "z = 0.001 * ((i * 7919 + j * 104729) % 1000) + 0.01 * i - 0.02 * j\n"
           "pts = np.stack([(1000.0 + i * 2.5).ravel(), (5000.0 + j * 2.5).ravel(), z.ravel()], axis=1)\n"
           "a = (np.arange(n - 1)[None, :] + n * np.arange(n - 1)[:, None]).ravel()\n"
           "t1 = np.stack([a, a + 1, a + n + 1], axis=1)\n"
           "t2 = np.stack([a, a + n + 1, a + n], axis=1)\n"
           "tri = np.stack([t1, t2], axis=1).reshape(-1, 3)\n"
           "cells = np.hstack([np.full((len(tri), 1), 3), tri]).ravel().astype(np.int64)\n"
           "ca = vtk.vtkCellArray()\n"
           "ca.SetCells(len(tri), numpy_to_vtkIdTypeArray(cells, deep=1))\n"
           "p = vtk.vtkPoints()\np.SetData(numpy_to_vtk(pts.astype(np.float32), deep=1))\n"
           "poly = vtk.vtkPolyData()\npoly.SetPoints(p)\npoly.SetPolys(ca)\n"
           "w = vtk.vtkPolyDataWriter()\nw.SetFileTypeToBinary()\nw.SetInputData(poly)\nw.SetFileName(sys.argv[1])\n"
           "best = 1e9\nfor _ in range(3):\n    t = time.perf_counter()\n    w.Write()\n"
           "    best = min(best, time.perf_counter() - t)\n"
           "open(sys.argv[2], 'w').write(str(best))\n";
    const fs::path timing = dir / "seconds.txt";
    const std::string cmd = fmt::format("/usr/bin/python3 {} {} {} 2>/dev/null", script.string(),
                                        (dir / "peer.vtk").string(), timing.string());
    double s = 0;
    // A non-zero exit status, such as from a failed import, leaves s at 0, which the caller reads
    // as "no peer time".
    if (std::system(cmd.c_str()) == 0) std::ifstream(timing) >> s;
    fs::remove_all(dir);
    return s;
  }();
  return seconds;
}

void BM_OurVtkBinaryTin(benchmark::State& state) {
  const double peer = vtk_seconds();
  std::int64_t bytes = 0;
  double total = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = bench_dir() / fmt::format("ours_{}", round++);
    fs::remove_all(dir);
    // The writer takes its geometry by move, so each round needs its own copy, made while the
    // timer is paused.
    kg::BufferedGeometry copy = kg::BufferedGeometry::tin(mesh());
    kyr_writers::FileWriter target(dir);
    state.ResumeTiming();
    // A separate wall clock feeds ours_s and the ratio. The library's own bytes per second uses
    // CPU time, as UseRealTime is not set.
    const auto start = std::chrono::steady_clock::now();
    auto written = kyr_writers::paraview::write_vtk_geometry(target, std::move(copy), "grid", true, false, false);
    // finish() runs only after a successful write, so the first error is the one reported, and its
    // time belongs to the measurement.
    if (written) written = target.finish();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (!written) {
      state.SkipWithError(written.error().display().c_str());
      break;
    }
    // The name counter is shared across the process: a later round's file is "grid_<n>.vtk".
    for (const auto& f : target.written_files()) bytes += static_cast<std::int64_t>(fs::file_size(f));
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(bytes);
  if (round > 0) {
    const double ours = total / round;
    state.counters["ours_s"] = ours;
    state.counters["vtkPolyDataWriter_s"] = peer;
    // Without a peer time the ratio is left out instead of showing 0. With a peer of 0.3 s and
    // ours at 0.1 s it is 3.
    if (peer > 0) state.counters["times_faster_than_vtk"] = peer / ours;
  }
  fs::remove_all(bench_dir());
}
BENCHMARK(BM_OurVtkBinaryTin)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
