// The SEG-Y writer on n^3 volumes of 32-bit floats (n = 128, 256, 384): the time per value, against
// libsegyio writing the same traces in the same run (its input already in trace order, converted
// from native floats as it writes), the library's own floor for such a file. Both write big-endian
// IEEE floats into $TMPDIR; each file is removed after its iteration.
//
// The volume's property has u fastest, as grids are held, while SEG-Y traces run along w: the
// time per value stays flat across sizes only if the writer reads the property in its order.

#include <benchmark/benchmark.h>

#include <segyio/segy.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/segy/segy_writer.hpp"

namespace {

namespace kg = kyr_geometry;
namespace fs = std::filesystem;

float value_at(std::size_t i) { return static_cast<float>(i % 1009) * 0.5f; }

kg::BufferedGeometry make_volume(std::int64_t n) {
  const auto cells = static_cast<std::size_t>(n * n * n);
  auto values = kg::PropertyValues::empty(kg::PropertyValueType::Float32);
  auto& v = values.as<kg::PropertyValueType::Float32>();
  v.reserve(cells);
  for (std::size_t i = 0; i < cells; ++i) v.push(value_at(i));
  kg::PropertyList props;
  props.emplace_back("trace_data", kg::PropertyAlignment::PointAligned, std::move(values));
  return kg::BufferedGeometry::segy3d(kg::regular_grid_new("bench_cube", std::move(props), {}, {605000, 6074000, 0}, false,
                                                           std::nullopt, std::nullopt, {{0, 0, 0}, {n, n, n}},
                                                           {{25, 0, 0}, {0, 25, 0}, {0, 0, -4}}));
}

/// The volume's traces (u outer, v inner, each all of w), as libsegyio takes them.
std::vector<float> trace_order(std::int64_t n) {
  const auto un = static_cast<std::size_t>(n);
  std::vector<float> out(un * un * un);
  std::size_t k = 0;
  for (std::size_t u = 0; u < un; ++u)
    for (std::size_t v = 0; v < un; ++v)
      for (std::size_t w = 0; w < un; ++w) out[k++] = value_at((w * un + v) * un + u);
  return out;
}

/// libsegyio writing the traces with their headers; false on a failure.
bool segyio_write(const fs::path& path, const std::vector<float>& traces, int n) {
  segy_file* fp = segy_open(path.c_str(), "w+b");
  if (fp == nullptr) return false;
  std::string text(3200, ' ');
  text[0] = 'C';
  std::vector<char> bin(static_cast<std::size_t>(segy_binheader_size()), 0);
  segy_set_bfield(bin.data(), SEGY_BIN_SAMPLES, n);
  segy_set_bfield(bin.data(), SEGY_BIN_FORMAT, SEGY_IEEE_FLOAT_4_BYTE);
  segy_set_bfield(bin.data(), SEGY_BIN_INTERVAL, 4);
  bool ok = segy_write_textheader(fp, 0, text.c_str()) == SEGY_OK && segy_write_binheader(fp, bin.data()) == SEGY_OK;
  const long trace0 = 3600;
  const int bsize = segy_trsize(SEGY_IEEE_FLOAT_4_BYTE, n);
  std::vector<char> header(SEGY_TRACE_HEADER_SIZE);
  std::vector<float> scratch(static_cast<std::size_t>(n));
  int t = 0;
  for (int u = 0; ok && u < n; ++u)
    for (int v = 0; ok && v < n; ++v, ++t) {
      std::fill(header.begin(), header.end(), 0);
      segy_set_field(header.data(), SEGY_TR_SEQ_FILE, t + 1);
      segy_set_field(header.data(), SEGY_TR_SAMPLE_COUNT, n);
      segy_set_field(header.data(), SEGY_TR_SOURCE_GROUP_SCALAR, -100);
      segy_set_field(header.data(), SEGY_TR_CDP_X, (605000 + 25 * u) * 100);
      segy_set_field(header.data(), SEGY_TR_CDP_Y, (6074000 + 25 * v) * 100);
      segy_set_field(header.data(), SEGY_TR_INLINE, v);
      segy_set_field(header.data(), SEGY_TR_CROSSLINE, u);
      std::memcpy(scratch.data(), traces.data() + static_cast<std::size_t>(t) * static_cast<std::size_t>(n),
                  sizeof(float) * static_cast<std::size_t>(n));
      segy_from_native(SEGY_IEEE_FLOAT_4_BYTE, n, scratch.data());
      ok = segy_write_traceheader(fp, t, header.data(), trace0, bsize) == SEGY_OK &&
           segy_writetrace(fp, t, scratch.data(), trace0, bsize) == SEGY_OK;
    }
  segy_close(fp);
  return ok;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Argument: n. The reported time is ours; `segyio_ms` is libsegyio's over the same iterations,
// `ratio` our time over libsegyio's, `ns_per_value` and `segyio_ns_per_value` the times per value.
void BM_SegyWriterAgainstSegyio(benchmark::State& state) {
  const auto n = state.range(0);
  const auto volume = make_volume(n);
  const auto traces = trace_order(n);
  const auto dir = fs::temp_directory_path() / fmt::format("kyr-bench-segy-write-{}", ::getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  const kyr_writers::segy::SEGYWriter writer("EPSG:25832", false);
  double ours = 0, peer = 0;
  for (auto _ : state) {
    kg::InMemorySource source(volume);
    kyr_writers::FileWriter target(dir);
    auto t0 = std::chrono::steady_clock::now();
    auto s = writer.write_file(target, source);
    const bool finished = s && target.finish();
    const double mine = seconds_since(t0);
    if (!finished) {
      state.SkipWithError(s ? "finish failed" : s.error().display().c_str());
      break;
    }
    for (const auto& f : target.written_files()) fs::remove(f);
    t0 = std::chrono::steady_clock::now();
    const bool peer_ok = segyio_write(dir / "segyio.sgy", traces, static_cast<int>(n));
    const double theirs = seconds_since(t0);
    fs::remove(dir / "segyio.sgy");
    if (!peer_ok) {
      state.SkipWithError("libsegyio could not write the file");
      break;
    }
    ours += mine;
    peer += theirs;
    state.SetIterationTime(mine);
  }
  fs::remove_all(dir);
  const double values = static_cast<double>(n * n * n) * static_cast<double>(state.iterations());
  if (state.iterations() == 0 || values == 0) return;
  state.counters["ns_per_value"] = ours / values * 1e9;
  state.counters["segyio_ns_per_value"] = peer / values * 1e9;
  state.counters["segyio_ms"] = peer / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ratio"] = ours / peer;
}
BENCHMARK(BM_SegyWriterAgainstSegyio)->Arg(128)->Arg(256)->Arg(384)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
