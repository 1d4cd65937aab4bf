// Reading a segyio-written 3D SEG-Y file of about 1 GiB (IEEE and IBM floats) into memory: our
// grid reader into the in-memory sink, against libsegyio reading every trace and converting it
// to native floats. Both report the file's bytes per second.
//
// Grids of many short traces (25 IEEE samples, 10^5 to 10^7 traces, 3.4 GB): both readers in turn on
// the same file in each iteration, with the time per trace, the bytes each read from the file
// (the process's read count) and the throughput ratio.
//
// The files are written once by python3-segyio into $TMPDIR/kyr_bench_segy (kept between runs;
// delete the directory to rebuild them). KYR_SEGY_BENCH_MB sets the cubes' size (default 1024).

#include <benchmark/benchmark.h>

#include <segyio/segy.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/segy/readers.hpp"
#include "bench_smoke.hpp"
#include "host_memory.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kWriter = R"PY(
import sys, numpy as np, segyio
path, fmt, n_il, n_xl, ns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
spec = segyio.spec()
spec.format = fmt
spec.samples = list(range(ns))
spec.ilines = list(range(1000, 1000 + n_il))
spec.xlines = list(range(2000, 2000 + n_xl))
spec.sorting = 2
k = np.arange(ns, dtype=np.float32)
with segyio.create(path + ".part", spec) as f:
    f.bin.update({segyio.BinField.Interval: 4000, segyio.BinField.Samples: ns})
    t = 0
    for il in spec.ilines:
        for xl in spec.xlines:
            f.header[t] = {segyio.TraceField.INLINE_3D: il, segyio.TraceField.CROSSLINE_3D: xl,
                           segyio.TraceField.CDP_X: 50000000 + 2500 * (xl - 2000),
                           segyio.TraceField.CDP_Y: 600000000 + 2500 * (il - 1000),
                           segyio.TraceField.SourceGroupScalar: -100,
                           segyio.TraceField.TRACE_SAMPLE_COUNT: ns}
            f.trace[t] = np.sin(k * 0.05 + il * 0.01) * 1000.0 + xl
            t += 1
import os
os.rename(path + ".part", path)
)PY";

/// The file of a format, written on first use.
const fs::path& bench_file(int format) {
  static std::map<int, fs::path> files;
  if (auto it = files.find(format); it != files.end()) return it->second;
  const char* mb_env = std::getenv("KYR_SEGY_BENCH_MB");
  const long mb = mb_env ? std::strtol(mb_env, nullptr, 10) : 1024;
  constexpr int kSamples = 1000;
  // Square survey of traces of 1000 samples: 4 kB of samples each.
  int side = 1;
  while (static_cast<long>(side + 1) * (side + 1) * (240 + 4 * kSamples) <= mb * (1L << 20)) ++side;
  const fs::path dir = fs::temp_directory_path() / "kyr_bench_segy";
  fs::create_directories(dir);
  const fs::path path = dir / ("cube_" + std::to_string(format) + "_" + std::to_string(side) + ".sgy");
  if (!fs::exists(path)) {
    std::ofstream(dir / "write.py") << kWriter;
    const std::string cmd = "/usr/bin/python3 " + (dir / "write.py").string() + " " + path.string() + " " +
                            std::to_string(format) + " " + std::to_string(side) + " " + std::to_string(side) + " " +
                            std::to_string(kSamples);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("python3-segyio could not write " + path.string());
  }
  return files.emplace(format, path).first->second;
}

/// A grid of `traces` traces of 25 samples (up to 1000 crosslines per inline, at least two
/// inlines), written on first use.
fs::path small_trace_file(std::size_t traces) {
  constexpr int kSamples = 25;
  std::size_t side = 2;
  while (side * side < traces) ++side;
  const std::size_t n_xl = std::min<std::size_t>(side, 1000);
  const std::size_t n_il = (traces + n_xl - 1) / n_xl;
  const fs::path dir = fs::temp_directory_path() / "kyr_bench_segy";
  fs::create_directories(dir);
  const fs::path path = dir / ("short_" + std::to_string(n_il) + "x" + std::to_string(n_xl) + ".sgy");
  if (!fs::exists(path)) {
    std::ofstream(dir / "write.py") << kWriter;
    const std::string cmd = "/usr/bin/python3 " + (dir / "write.py").string() + " " + path.string() + " 5 " +
                            std::to_string(n_il) + " " + std::to_string(n_xl) + " " + std::to_string(kSamples);
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("python3-segyio could not write " + path.string());
  }
  return path;
}

/// Bytes this process has read through system calls so far.
std::uint64_t bytes_read() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

/// Every trace of the file into one array of native floats, as libsegyio reads them; false on
/// a failure.
bool segyio_read_all(const fs::path& path, std::vector<float>& all) {
  segy_file* fp = segy_open(path.c_str(), "rb");
  if (fp == nullptr) return false;
  std::vector<char> bin(static_cast<std::size_t>(segy_binheader_size()));
  int traces = 0;
  bool ok = segy_binheader(fp, bin.data()) == SEGY_OK;
  const int samples = segy_samples(bin.data());
  const int format = segy_format(bin.data());
  const long trace0 = segy_trace0(bin.data());
  const int trace_bsize = segy_trsize(format, samples);
  ok = ok && segy_traces(fp, &traces, trace0, trace_bsize) == SEGY_OK;
  if (ok) {
    all.resize(static_cast<std::size_t>(traces) * static_cast<std::size_t>(samples));
    for (int t = 0; ok && t < traces; ++t)
      ok = segy_readtrace(fp, t, all.data() + static_cast<std::size_t>(t) * samples, trace0, trace_bsize) == SEGY_OK;
    if (ok) segy_to_native(format, static_cast<long long>(all.size()), all.data());
  }
  segy_close(fp);
  return ok;
}

// Argument: the number of traces. The reported time is ours; `segyio_ms` is libsegyio's over the
// same iterations (the order swapped every iteration), `ratio` our throughput over libsegyio's,
// `read_x_file` and `segyio_read_x_file` the bytes each read as a multiple of the file's size.
// The first read of a size is also reported alone (`first_ns_per_trace`, and `later_ns_per_trace`
// for the reads after it): it is the first to touch that much fresh memory in this process, and
// a size that runs one iteration would otherwise report nothing else. `host_reported_MB` is the
// memory a virtual machine gave back to its host meanwhile: pages freed by one side and given
// back while the other runs cost the next read a fresh fault on the host.
void BM_SegyShortTracesAgainstSegyio(benchmark::State& state) {
  const std::size_t traces = kyr_bench::sized(static_cast<std::size_t>(state.range(0)));
  const fs::path path = small_trace_file(traces);
  const double file_bytes = static_cast<double>(fs::file_size(path));
  kyr_parsers::segy::ExtendedSegySettings settings;
  settings.z_axis_type = kyr_parsers::segy::SegyZAxisType::Temporal;
  const kyr_parsers::segy::SEGYParser parser(settings);
  const kyr_parsers::FileSource source = kyr_parsers::InputDirectory{path.parent_path()};
  using Clock = std::chrono::steady_clock;
  double ours_s = 0, peer_s = 0, ours_read = 0, peer_read = 0, first_s = 0;
  bool ours_first = true, first_read = true;
  std::vector<float> all;
  const std::uint64_t reported0 = kyr_bench::host_reported_kb();
  for (auto _ : state) {
    double ours = 0;
    for (int side = 0; side < 2; ++side) {
      const std::uint64_t read0 = bytes_read();
      const auto t0 = Clock::now();
      if ((side == 0) == ours_first) {
        auto g = kyr_parsers::parse_file_in_memory(parser, source, path.filename().string());
        if (!g) {
          state.SkipWithError(g.error().display().c_str());
          return;
        }
        benchmark::DoNotOptimize(g->common().properties.front().len());
        ours = std::chrono::duration<double>(Clock::now() - t0).count();
        if (first_read) first_s = ours;
        first_read = false;
        ours_s += ours;
        ours_read += static_cast<double>(bytes_read() - read0);
      } else {
        if (!segyio_read_all(path, all)) {
          state.SkipWithError("libsegyio could not read the file");
          return;
        }
        benchmark::DoNotOptimize(all.data());
        peer_s += std::chrono::duration<double>(Clock::now() - t0).count();
        peer_read += static_cast<double>(bytes_read() - read0);
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["traces"] = static_cast<double>(traces);
  state.counters["file_MB"] = file_bytes / 1e6;
  state.counters["ns_per_trace"] = ours_s / n / static_cast<double>(traces) * 1e9;
  state.counters["first_ns_per_trace"] = first_s / static_cast<double>(traces) * 1e9;
  state.counters["later_ns_per_trace"] =
      n > 1 ? (ours_s - first_s) / (n - 1) / static_cast<double>(traces) * 1e9 : 0;
  state.counters["host_reported_MB"] = kyr_bench::host_reported_mb_since(reported0);
  state.counters["segyio_ns_per_trace"] = peer_s / n / static_cast<double>(traces) * 1e9;
  state.counters["segyio_ms"] = peer_s / n * 1e3;
  state.counters["ratio"] = ours_s > 0 ? peer_s / ours_s : 0;
  state.counters["read_x_file"] = ours_read / n / file_bytes;
  state.counters["segyio_read_x_file"] = peer_read / n / file_bytes;
}

void BM_SegyGridReader(benchmark::State& state) {
  const fs::path& path = bench_file(static_cast<int>(state.range(0)));
  kyr_parsers::segy::ExtendedSegySettings settings;
  settings.z_axis_type = kyr_parsers::segy::SegyZAxisType::Temporal;
  const kyr_parsers::segy::SEGYParser parser(settings);
  const kyr_parsers::FileSource source = kyr_parsers::InputDirectory{path.parent_path()};
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(parser, source, path.filename().string());
    if (!g) {
      state.SkipWithError(g.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(g->common().properties.front().len());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_LibSegyioTraces(benchmark::State& state) {
  const fs::path& path = bench_file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    segy_file* fp = segy_open(path.c_str(), "rb");
    if (fp == nullptr) {
      state.SkipWithError("segy_open failed");
      return;
    }
    std::vector<char> bin(static_cast<std::size_t>(segy_binheader_size()));
    int traces = 0;
    const bool ok = segy_binheader(fp, bin.data()) == SEGY_OK;
    const int samples = segy_samples(bin.data());
    const int format = segy_format(bin.data());
    const long trace0 = segy_trace0(bin.data());
    const int trace_bsize = segy_trsize(format, samples);
    if (!ok || segy_traces(fp, &traces, trace0, trace_bsize) != SEGY_OK) {
      segy_close(fp);
      state.SkipWithError("libsegyio could not scan the file");
      return;
    }
    std::vector<float> all(static_cast<std::size_t>(traces) * static_cast<std::size_t>(samples));
    for (int t = 0; t < traces; ++t)
      if (segy_readtrace(fp, t, all.data() + static_cast<std::size_t>(t) * samples, trace0, trace_bsize) != SEGY_OK) {
        state.SkipWithError("segy_readtrace failed");
        break;
      }
    segy_to_native(format, static_cast<long long>(all.size()), all.data());
    segy_close(fp);
    benchmark::DoNotOptimize(all.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(path)));
}

} // namespace

// Argument: the sample format (5 IEEE float, 1 IBM float).
BENCHMARK(BM_SegyGridReader)->Arg(5)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_LibSegyioTraces)->Arg(5)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SegyShortTracesAgainstSegyio)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(3'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);
// One read of the largest takes longer than the minimum time: four, two with each side first.
BENCHMARK(BM_SegyShortTracesAgainstSegyio)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
