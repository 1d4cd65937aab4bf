// GOCAD reading: a 10^6-vertex TSurf with two properties against parsing the same numbers with
// plain std::from_chars in a loop (the floor any text reader of these files pays), a 256^3
// float voxet property in MB/s, and the header listing and region colour maps of a file of
// 10,000 point sets of 10 properties each, from disk and held in memory; for the TSurf, the header
// listing alone and the whole reading into a sink that keeps nothing (what the upload wizard's
// listing adds to tell what the reader leaves out of the body).

#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "kyr_geometry/discarding_sink.hpp"
#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/gocad/reader.hpp"

namespace {

namespace fs = std::filesystem;

// Builds one regular TSurf text, writes it to a temporary directory and keeps the same bytes in
// `text`. The readers parse the file, while the from_chars floor walks `text`, whose size also
// gives every TSurf benchmark its byte count, so their rates compare directly.
struct TSurfFixture {
  fs::path dir;
  std::string text;
  TSurfFixture() {
    dir = fs::temp_directory_path() / "kyr_bench_gocad_ts";
    // Clears what an interrupted run may have left under this fixed name, since the destructor is
    // the only other place that removes it.
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr int side = 1000; // 10^6 vertices
    // The two no-data markers match no vertex: the fourth number stays near -775 to -725 and the
    // fifth runs from 0 to 6, so every value counts as present.
    text = "GOCAD TSurf 1\nHEADER {\nname:bench\n}\nZPOSITIVE Elevation\nPROPERTIES depth zone\n"
           "ESIZES 1 1\nNO_DATA_VALUES -99999 -9999\nTFACE\n";
    char line[160];
    for (int j = 0; j < side; ++j) {
      for (int i = 0; i < side; ++i) {
        // At i = j = 0 this gives -1500 + 0 + 11.5 = -1488.5, and the line reads "VRTX 1
        // 512000.000 5800000.000 -1488.500000 -744.2500 0".
        const double z = -1500.0 + std::sin(i * 0.01) * 37.123456 + std::cos(j * 0.02) * 11.5;
        // Vertex numbers start at 1 and run along i first; the triangles below rely on that order.
        // The longest line is well under the 160 characters of the buffer, so `n` is the length
        // really written.
        const int n = std::snprintf(line, sizeof line, "VRTX %d %.3f %.3f %.6f %.4f %d\n", j * side + i + 1,
                                    512000.0 + i * 12.5, 5800000.0 + j * 12.5, z, z * 0.5, (i + j) % 7);
        text.append(line, static_cast<std::size_t>(n));
      }
    }
    for (int j = 0; j + 1 < side; ++j) {
      for (int i = 0; i + 1 < side; ++i) {
        // `a` is the cell's lower corner. With side 1000, the first cell gives "TRGL 1 2 1001" and
        // "TRGL 2 1002 1001", two triangles that share the edge 2-1001 and turn the same way.
        const int a = j * side + i + 1;
        const int n = std::snprintf(line, sizeof line, "TRGL %d %d %d\nTRGL %d %d %d\n", a, a + 1, a + side, a + 1,
                                    a + side + 1, a + side);
        text.append(line, static_cast<std::size_t>(n));
      }
    }
    text += "END\n";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any benchmark opens the file.
    std::ofstream(dir / "bench.ts", std::ios::binary) << text;
  }
  ~TSurfFixture() { fs::remove_all(dir); }
};

// Built on the first call, outside the timed loops, then shared by the four TSurf benchmarks. The
// directory goes when the program exits.
TSurfFixture& tsurf() {
  static TSurfFixture f;
  return f;
}

void BM_GocadReadTSurf(benchmark::State& state) {
  auto& f = tsurf();
  const kyr_parsers::gocad::GocadFileParser parser({});
  for (auto _ : state) {
    // A new sink each round keeps geometries from piling up across rounds; freeing them at the end
    // of the round is part of the measured time.
    kyr_geometry::InMemoryGeometrySink sink;
    auto r = parser.parse_file(kyr_parsers::InputDirectory{f.dir}, "bench.ts", sink);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(sink.geometries());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_GocadReadTSurf)->Unit(benchmark::kMillisecond);

void BM_GocadHeaderListingOfTSurf(benchmark::State& state) {
  auto& f = tsurf();
  for (auto _ : state) {
    auto headers = kyr_parsers::gocad::parse_header(kyr_parsers::InputDirectory{f.dir}, "bench.ts",
                                                    kyr_parsers::FeatureGeometryType::Tin);
    if (!headers) state.SkipWithError(headers.error().display().c_str());
    benchmark::DoNotOptimize(headers);
  }
  // Counts the whole file, however much of it the listing needs, so that the rate stands beside
  // those of the full readings.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_GocadHeaderListingOfTSurf)->Unit(benchmark::kMillisecond);

// Same parse as BM_GocadReadTSurf with another sink, so the difference between the two is the cost
// of storing and freeing the geometry.
void BM_GocadReadTSurfKeepingNothing(benchmark::State& state) {
  auto& f = tsurf();
  const kyr_parsers::gocad::GocadFileParser parser({});
  for (auto _ : state) {
    kyr_geometry::DiscardingGeometrySink sink;
    auto r = parser.parse_file(kyr_parsers::InputDirectory{f.dir}, "bench.ts", sink);
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_GocadReadTSurfKeepingNothing)->Unit(benchmark::kMillisecond);

/// The floor: every number of the same text through std::from_chars, tokens split on blanks.
void BM_FromCharsFloorTSurf(benchmark::State& state) {
  auto& f = tsurf();
  for (auto _ : state) {
    double sum = 0;
    const char* p = f.text.data();
    const char* end = p + f.text.size();
    while (p < end) {
      while (p < end && (*p == ' ' || *p == '\n')) ++p;
      const char* s = p;
      while (p < end && *p != ' ' && *p != '\n') ++p;
      double v = 0;
      // Keywords fail the first-character test and are passed over. `s < p` fails when only blanks
      // were left, which keeps `*s` from being read at the end of the text.
      if (s < p && ((*s >= '0' && *s <= '9') || *s == '-')) {
        std::from_chars(s, p, v);
        // The sum gives the conversions a visible result; without it the compiler could drop them.
        sum += v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_FromCharsFloorTSurf)->Unit(benchmark::kMillisecond);

struct VoxetFixture {
  fs::path dir;
  std::uint64_t bytes = 0;
  VoxetFixture() {
    dir = fs::temp_directory_path() / "kyr_bench_gocad_vo";
    fs::remove_all(dir);
    fs::create_directories(dir);
    constexpr std::uint64_t n = 256;
    // 256^3 cells of 4 bytes make 67,108,864 bytes, which must agree with AXIS_N and PROP_ESIZE in
    // the header below.
    std::string data(n * n * n * 4, '\0');
    for (std::uint64_t i = 0; i < n * n * n; ++i) {
      // Values are quarter steps from 0 to 249.75, all exact in a float. Cell 4 holds 1.0, bits
      // 0x3F800000, stored high byte first as 3F 80 00 00.
      const auto w = std::bit_cast<std::uint32_t>(static_cast<float>(i % 1000) * 0.25f);
      data[4 * i] = static_cast<char>(w >> 24);
      data[4 * i + 1] = static_cast<char>(w >> 16);
      data[4 * i + 2] = static_cast<char>(w >> 8);
      data[4 * i + 3] = static_cast<char>(w);
    }
    bytes = data.size();
    // The name must match PROP_FILE in the header, which is how the voxet refers to its data.
    std::ofstream(dir / "density@@", std::ios::binary) << data;
    std::ofstream(dir / "bench.vo", std::ios::binary)
        << "GOCAD Voxet 1\nHEADER {\nname:v\n}\nAXIS_O 0 0 0\nAXIS_U 1 0 0\nAXIS_V 0 1 0\nAXIS_W 0 0 1\n"
           "AXIS_MIN 0 0 0\nAXIS_MAX 1 1 1\nAXIS_N 256 256 256\nPROPERTY 1 density\nPROP_ESIZE 1 4\n"
           "PROP_ETYPE 1 IEEE\nPROP_FILE 1 density@@\nEND\n";
  }
  ~VoxetFixture() { fs::remove_all(dir); }
};

void BM_GocadReadVoxetProperty(benchmark::State& state) {
  static VoxetFixture f;
  const kyr_parsers::gocad::GocadFileParser parser({});
  for (auto _ : state) {
    kyr_geometry::InMemoryGeometrySink sink;
    auto r = parser.parse_file(kyr_parsers::InputDirectory{f.dir}, "bench.vo", sink);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(sink.geometries());
  }
  // Only the property file's bytes count; the short text header is left out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.bytes));
}
BENCHMARK(BM_GocadReadVoxetProperty)->Unit(benchmark::kMillisecond);

/// 10,000 VSets of one vertex with 10 properties each (1.2 MB).
struct ManyObjectsFixture {
  fs::path dir;
  std::string text;
  ManyObjectsFixture() {
    dir = fs::temp_directory_path() / "kyr_bench_gocad_many";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (int k = 0; k < 10000; ++k) {
      text += "GOCAD VSet 1\nHEADER {\nname:p" + std::to_string(k) + "\n}\nPROPERTIES";
      for (int j = 0; j < 10; ++j) text += " q" + std::to_string(j);
      // Each object has one vertex at x = k, followed by ten ones for the properties q0 to q9.
      text += "\nVRTX 1 " + std::to_string(k) + " 0 0 1 1 1 1 1 1 1 1 1 1\nEND\n";
    }
    std::ofstream(dir / "many.vs", std::ios::binary) << text;
  }
  ~ManyObjectsFixture() { fs::remove_all(dir); }
};

/// Arg 0: the file on disk; 1: held in a parser file cache.
void BM_GocadHeaderListingOfManyObjects(benchmark::State& state) {
  static ManyObjectsFixture f;
  // Chosen before the loop, so copying the text into the cache is not timed.
  const kyr_parsers::FileSource source =
      state.range(0) == 0 ? kyr_parsers::FileSource(kyr_parsers::InputDirectory{f.dir})
                          : kyr_parsers::FileSource(kyr_parsers::ParserFileCache{
                                {"many.vs", std::vector<std::uint8_t>(f.text.begin(), f.text.end())}});
  for (auto _ : state) {
    auto headers = kyr_parsers::gocad::parse_header(source, "many.vs", kyr_parsers::FeatureGeometryType::Undefined);
    if (!headers) state.SkipWithError(headers.error().display().c_str());
    auto maps = kyr_parsers::gocad::read_region_colormaps(source, "many.vs", kyr_parsers::FeatureGeometryType::Undefined);
    if (!maps) state.SkipWithError(maps.error().display().c_str());
    benchmark::DoNotOptimize(headers);
    benchmark::DoNotOptimize(maps);
  }
  // The text counts once per round although two calls work on it, so the rate is that of the
  // listing and the colour maps together.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}
BENCHMARK(BM_GocadHeaderListingOfManyObjects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
