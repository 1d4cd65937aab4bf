// VTK reading: a legacy ASCII file of 10^6 points against a bare std::from_chars loop over the
// same numbers, and a zlib-compressed .vtu of about 10^6 triangles (written by python3-meshio)
// in MB/s, with the ratio to python3-meshio's own read of the same file.

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/vtk/model.hpp"
#include "kyr_parsers/vtk/reader.hpp"

namespace {

using namespace kyr_parsers;

constexpr std::size_t kPoints = 1'000'000;

const std::string& legacy_text() {
  static const std::string text = [] {
    std::string s = fmt::format("# vtk DataFile Version 3.0\nbench\nASCII\nDATASET POLYDATA\nPOINTS {} double\n", kPoints);
    s.reserve(kPoints * 3 * 14);
    for (std::size_t i = 0; i < kPoints; ++i)
      s += fmt::format("{} {} {}\n", 432100.125 + 0.25 * static_cast<double>(i % 4000),
                       5801230.5 - 0.5 * static_cast<double>(i / 4000), -1234.0625 + 0.001 * static_cast<double>(i % 977));
    return s;
  }();
  return text;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void BM_VtkLegacyAsciiPoints(benchmark::State& state) {
  const std::string& text = legacy_text();
  for (auto _ : state) {
    auto file = vtk::import_legacy(bytes_of(text));
    if (!file) state.SkipWithError(file.error().display().c_str());
    benchmark::DoNotOptimize(file);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VtkLegacyAsciiPoints)->Unit(benchmark::kMillisecond);

void BM_FromCharsBareLoop(benchmark::State& state) {
  const std::string& text = legacy_text();
  const std::size_t start = text.find("double\n") + 7;
  for (auto _ : state) {
    std::vector<double> values;
    values.reserve(kPoints * 3);
    const char* p = text.data() + start;
    const char* end = text.data() + text.size();
    while (p < end) {
      double v;
      auto [next, ec] = std::from_chars(p, end, v);
      if (ec != std::errc()) break;
      values.push_back(v);
      p = next + 1; // one separator
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (text.size() - start)));
}
BENCHMARK(BM_FromCharsBareLoop)->Unit(benchmark::kMillisecond);

void BM_VtkReaderLegacyAsciiPointSetInMemory(benchmark::State& state) {
  const std::string& text = legacy_text();
  const ParserFileCache cache{{"p.vtk", std::vector<std::uint8_t>(text.begin(), text.end())}};
  const vtk::VtkFileParser parser;
  for (auto _ : state) {
    auto g = parse_file_in_memory(parser, cache, "p.vtk");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VtkReaderLegacyAsciiPointSetInMemory)->Unit(benchmark::kMillisecond);

/// A zlib .vtu of 2 x 707 x 707 triangles written by python3-meshio, and the seconds meshio takes
/// to read it (best of three); empty when python3-meshio is not there.
struct MeshioFile {
  std::string bytes;
  double meshio_seconds = 0;
};

const MeshioFile& meshio_file() {
  static const MeshioFile file = [] {
    MeshioFile f;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("kyr-vtk-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const auto vtu = dir / "tri.vtu";
    const auto timing = dir / "time.txt";
    const auto script = dir / "make.py";
    std::ofstream(script) << "import sys, time\nimport numpy as np\nimport meshio\n"
                             "n = 708\nx, y = np.meshgrid(np.arange(n, dtype=float), np.arange(n, dtype=float))\n"
                             "pts = np.column_stack([x.ravel(), y.ravel(), np.sin(x.ravel()) * 3])\n"
                             "i = np.arange(n - 1)\nj = np.arange(n - 1)\nI, J = np.meshgrid(i, j)\n"
                             "a = (J * n + I).ravel()\nb = a + 1\nc = a + n\nd = c + 1\n"
                             "tri = np.concatenate([np.column_stack([a, b, d]), np.column_stack([a, d, c])])\n"
                             "m = meshio.Mesh(pts, [('triangle', tri)], point_data={'h': pts[:, 2]})\n"
                             "m.write(sys.argv[1], binary=True, compression='zlib')\n"
                             "best = 1e9\nfor _ in range(3):\n    t = time.perf_counter()\n    meshio.read(sys.argv[1])\n"
                             "    best = min(best, time.perf_counter() - t)\n"
                             "open(sys.argv[2], 'w').write(str(best))\n";
    const std::string cmd =
        fmt::format("/usr/bin/python3 {} {} {} 2>/dev/null", script.string(), vtu.string(), timing.string());
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(vtu, std::ios::binary);
      f.bytes.assign(std::istreambuf_iterator<char>(in), {});
      std::ifstream(timing) >> f.meshio_seconds;
    }
    std::filesystem::remove_all(dir);
    return f;
  }();
  return file;
}

void BM_VtkZlibVtuTriangles(benchmark::State& state) {
  const MeshioFile& f = meshio_file();
  if (f.bytes.empty()) {
    state.SkipWithError("python3-meshio is not installed");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto file = vtk::import_xml(bytes_of(f.bytes));
    if (!file) state.SkipWithError(file.error().display().c_str());
    benchmark::DoNotOptimize(file);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
  state.counters["meshio_read_s"] = f.meshio_seconds;
  state.counters["times_faster_than_meshio"] = f.meshio_seconds / seconds;
}
BENCHMARK(BM_VtkZlibVtuTriangles)->Unit(benchmark::kMillisecond);

void BM_VtkReaderZlibVtuTinInMemory(benchmark::State& state) {
  const MeshioFile& f = meshio_file();
  if (f.bytes.empty()) {
    state.SkipWithError("python3-meshio is not installed");
    return;
  }
  const ParserFileCache cache{{"t.vtu", std::vector<std::uint8_t>(f.bytes.begin(), f.bytes.end())}};
  const vtk::VtkFileParser parser;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto g = parse_file_in_memory(parser, cache, "t.vtu");
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                         static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
  state.counters["times_faster_than_meshio"] = f.meshio_seconds / seconds;
}
BENCHMARK(BM_VtkReaderZlibVtuTinInMemory)->Unit(benchmark::kMillisecond);

} // namespace
