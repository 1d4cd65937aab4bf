// Reading an SFSPLUS TIN with two properties (10^5, 10^6 and 10^7 vertices), against parsing the
// same numbers with plain std::from_chars in a loop (the floor any text reader of these files has
// to pay), side by side in alternating rounds; the ratio is the reader's throughput as a fraction
// of the floor's.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kyr_geometry/mesh.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/sfs/sfs_writer.hpp"

namespace {

namespace fs = std::filesystem;
using kyr_geometry::PropertyValues;
using kyr_geometry::PropertyValueType;

struct Fixture {
  fs::path dir;
  std::string main_name;
  std::string main_text;
  std::string property_text;

  explicit Fixture(std::uint64_t side) {
    dir = fs::temp_directory_path() / "kyr_bench_sfs";
    fs::remove_all(dir);
    kyr_geometry::TriangleMesh m;
    m.common.name = "tin";
    PropertyValues depth = PropertyValues::empty(PropertyValueType::Float64);
    PropertyValues zone = PropertyValues::empty(PropertyValueType::Int64);
    for (std::uint64_t j = 0; j < side; ++j) {
      for (std::uint64_t i = 0; i < side; ++i) {
        const double x = 512000.0 + static_cast<double>(i) * 12.5;
        const double y = 5800000.0 + static_cast<double>(j) * 12.5;
        const double z = -1500.0 + std::sin(static_cast<double>(i) * 0.01) * 37.123456 +
                         std::cos(static_cast<double>(j) * 0.013) * 11.7;
        m.points.push_back({x, y, z});
        depth.as<PropertyValueType::Float64>().push(-z * 1.0001);
        zone.as<PropertyValueType::Int64>().push(static_cast<std::int64_t>((i / 100) * 10 + j / 100));
      }
    }
    for (std::uint64_t j = 0; j + 1 < side; ++j) {
      for (std::uint64_t i = 0; i + 1 < side; ++i) {
        const std::uint64_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
        m.primitives.push_back({{a, b, c}});
        m.primitives.push_back({{b, d, c}});
      }
    }
    m.common.properties.emplace_back("depth", kyr_geometry::PropertyAlignment::PointAligned, std::move(depth));
    m.common.properties.emplace_back("zone", kyr_geometry::PropertyAlignment::PointAligned, std::move(zone));
    kyr_writers::FileWriter target(dir);
    auto r = kyr_writers::sfs::write_sfs_with_properties(true, target, kyr_geometry::BufferedGeometry::tin(std::move(m)));
    const auto written = target.written_files();
    if (!r || !target.finish()) throw std::runtime_error("cannot write the benchmark files");
    // The writer numbers the geometries of a process ("tin_1.SFSP"): the files take the names the
    // reader looks for.
    main_name = "tin.SFSP";
    for (const auto& w : written) {
      const bool property = w.filename().string().find("_property") != std::string::npos;
      fs::rename(dir / w.filename(), dir / (property ? "tin_property.SFSP" : main_name));
    }
    main_text = slurp(dir / main_name);
    property_text = slurp(dir / "tin_property.SFSP");
    if (main_text.empty() || property_text.empty()) throw std::runtime_error("the benchmark files are missing");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::size_t bytes() const { return main_text.size() + property_text.size(); }
};

// One fixture at a time: the largest holds gigabytes of text.
Fixture& fixture(const benchmark::State& state) {
  static std::unique_ptr<Fixture> f;
  static std::uint64_t side = 0;
  const auto wanted = static_cast<std::uint64_t>(std::llround(std::sqrt(static_cast<double>(state.range(0)))));
  if (!f || side != wanted) {
    f.reset();
    f = std::make_unique<Fixture>(wanted);
    side = wanted;
  }
  return *f;
}

double load_average() {
  double avg[1] = {0};
  return ::getloadavg(avg, 1) == 1 ? avg[0] : 0;
}

double peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

kyr_helper::Result<kyr_geometry::BufferedGeometry> read_tin(const Fixture& f) {
  kyr_parsers::sfs::SfsFileParser parser(true, {});
  return kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{f.dir}, f.main_name);
}

void BM_SfsPlusReadTin(benchmark::State& state) {
  Fixture& f = fixture(state);
  kyr_parsers::sfs::SfsFileParser parser(true, {});
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{f.dir}, f.main_name);
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}

/// Every number of both files through std::from_chars: doubles for the vertex list and the
/// property values, unsigned integers for the index tuples; no grammar, no geometry.
std::size_t from_chars_numbers(std::string_view text, bool integers_after_vertices) {
  const char* p = text.data();
  const char* end = p + text.size();
  std::size_t count = 0;
  double sink = 0;
  bool in_indices = false;
  while (p < end) {
    const char c = *p;
    if (c == ')' && integers_after_vertices) in_indices = true;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      if (in_indices) {
        std::uint64_t v = 0;
        auto r = std::from_chars(p, end, v);
        sink += static_cast<double>(v);
        p = r.ptr;
      } else {
        double v = 0;
        auto r = std::from_chars(p, end, v);
        sink += v;
        p = r.ptr;
      }
      ++count;
      continue;
    }
    ++p;
  }
  benchmark::DoNotOptimize(sink);
  return count;
}

// The property file's header words contain no digits; its values are doubles and integers,
// both of which from_chars reads as doubles here.
std::size_t floor_pass(const Fixture& f) {
  std::size_t n = from_chars_numbers(f.main_text, true);
  const std::string_view props(f.property_text);
  n += from_chars_numbers(props.substr(props.find('(')), false);
  return n;
}

void BM_FromCharsSameNumbers(benchmark::State& state) {
  Fixture& f = fixture(state);
  for (auto _ : state) benchmark::DoNotOptimize(floor_pass(f));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}

// The reader and the floor in turn, the order swapped every round; the reported time is the
// reader's, `ratio` the reader's throughput as a fraction of the floor's over the same rounds.
void BM_SfsPlusAgainstFromChars(benchmark::State& state) {
  Fixture& f = fixture(state);
  using Clock = std::chrono::steady_clock;
  const auto reader = [&] {
    const auto t0 = Clock::now();
    auto g = read_tin(f);
    const std::chrono::duration<double> d = Clock::now() - t0;
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
    return d.count(); // the geometry is freed outside the measured time
  };
  const auto floor = [&] {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(floor_pass(f));
    const std::chrono::duration<double> d = Clock::now() - t0;
    return d.count();
  };
  double reader_s = 0, floor_s = 0;
  bool reader_first = true;
  for (auto _ : state) {
    double r = 0, fl = 0;
    if (reader_first) {
      r = reader();
      fl = floor();
    } else {
      fl = floor();
      r = reader();
    }
    reader_first = !reader_first;
    reader_s += r;
    floor_s += fl;
    state.SetIterationTime(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
  state.counters["floor_ms"] = 1000 * floor_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = reader_s > 0 ? floor_s / reader_s : 0;
  state.counters["file_MB"] = static_cast<double>(f.bytes()) / 1048576.0;
  state.counters["load_avg"] = load_average();
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

// Argument: vertices (a square grid, twice as many triangles).
BENCHMARK(BM_SfsPlusReadTin)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsSameNumbers)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SfsPlusAgainstFromChars)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_SfsPlusAgainstFromChars)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_SfsPlusAgainstFromChars)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

} // namespace
