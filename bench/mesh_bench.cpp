// Mesh and event reading speed. An OBJ file and a binary STL file of 10^6 triangles each (a bent
// grid, written here once into $TMPDIR/kyr_bench_mesh), read into the in-memory sink by our
// readers, against libassimp importing the same file with identical vertices joined (and the STL
// file without any post-processing too). And an FDSN
// event list of 10^5 events read by our reader, against a bare std::from_chars loop over the same
// numbers. Each reports the file's bytes per second.

#include <benchmark/benchmark.h>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_smoke.hpp"
#include "kyr_parsers/fdsn/reader.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/obj/reader.hpp"
#include "kyr_parsers/stl/reader.hpp"
#include "kyr_testing/ignoring_sink.hpp"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  const char* base = std::getenv("TMPDIR");
  fs::path d = fs::path(base && *base ? base : "/tmp") / "kyr_bench_mesh";
  fs::create_directories(d);
  return d;
}

// 708 x 708 vertices: 2 * 707 * 707 = 999,698 triangles.
constexpr int kSide = 708;

double height(int i, int j) { return 0.001 * ((i * 7919 + j * 104729) % 1000) + 0.01 * i - 0.02 * j; }

// An OBJ grid of side x side vertices (2 (side - 1)^2 faces), written once.
fs::path obj_file(int side = kSide) {
  const fs::path f = bench_dir() / (side == kSide ? std::string("grid.obj") : fmt::format("grid_{}.obj", side));
  if (!fs::exists(f)) {
    std::ofstream out(f, std::ios::binary);
    std::string s;
    s.reserve(std::size_t{80} << 20);
    const auto spill = [&] {
      if (s.size() < (std::size_t{64} << 20)) return;
      out << s;
      s.clear();
    };
    for (int j = 0; j < side; ++j) {
      for (int i = 0; i < side; ++i) s += fmt::format("v {} {} {}\n", 1000.0 + 0.5 * i, 2000.0 + 0.5 * j, height(i, j));
      spill();
    }
    for (int j = 0; j + 1 < side; ++j) {
      for (int i = 0; i + 1 < side; ++i) {
        const int a = j * side + i + 1;
        s += fmt::format("f {} {} {}\nf {} {} {}\n", a, a + 1, a + side, a + 1, a + side + 1, a + side);
      }
      spill();
    }
    out << s;
  }
  return f;
}

// A binary STL grid of side x side vertices (2 (side - 1)^2 facets), written once.
fs::path stl_file(int side = kSide) {
  const fs::path f = bench_dir() / (side == kSide ? std::string("grid.stl") : fmt::format("grid_{}.stl", side));
  if (!fs::exists(f)) {
    std::string s(80, ' ');
    const std::uint32_t n = 2u * static_cast<std::uint32_t>((side - 1) * (side - 1));
    s.reserve(84 + std::size_t{50} * n);
    s.append(reinterpret_cast<const char*>(&n), 4);
    const auto corner = [&](int i, int j) {
      const float v[3] = {static_cast<float>(1000.0 + 0.5 * i), static_cast<float>(2000.0 + 0.5 * j),
                          static_cast<float>(height(i, j))};
      s.append(reinterpret_cast<const char*>(v), 12);
    };
    for (int j = 0; j + 1 < side; ++j)
      for (int i = 0; i + 1 < side; ++i) {
        s.append(12, '\0');
        corner(i, j), corner(i + 1, j), corner(i, j + 1);
        s.append(2, '\0');
        s.append(12, '\0');
        corner(i + 1, j), corner(i + 1, j + 1), corner(i, j + 1);
        s.append(2, '\0');
      }
    std::ofstream(f, std::ios::binary) << s;
  }
  return f;
}

const fs::path& fdsn_file() {
  static const fs::path p = [] {
    const fs::path f = bench_dir() / "events.txt";
    if (!fs::exists(f)) {
      std::string s = "#EventID|Time|Latitude|Longitude|Depth/km|Author|Catalog|Contributor|ContributorID|MagType|"
                      "Magnitude|MagAuthor|EventLocationName|EventType\n";
      for (int k = 0; k < 100000; ++k)
        s += fmt::format("ev{}|2020-01-{:02}T{:02}:{:02}:{:02}.{:03}Z|{}|{}|{}|ISC|ISC|ISC|{}|ML|{}|ISC|Region {}|earthquake\n",
                         k, 1 + k % 28, k % 24, k % 60, (k * 7) % 60, k % 1000, 35.0 + 0.00013 * k, 10.0 + 0.00007 * k,
                         0.5 + (k % 700) * 0.05, 600000 + k, 1.0 + (k % 50) * 0.1, k % 97);
      std::ofstream(f, std::ios::binary) << s;
    }
    return f;
  }();
  return p;
}

void read_with(benchmark::State& state, const kyr_parsers::FileParser& parser, const fs::path& file) {
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{file.parent_path()},
                                               file.filename().string());
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

void import_with_assimp(benchmark::State& state, const fs::path& file,
                        unsigned flags = aiProcess_JoinIdenticalVertices) {
  for (auto _ : state) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.string(), flags);
    if (scene == nullptr || scene->mNumMeshes == 0) state.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

/// Takes every push and keeps nothing: the reader's own share of the work.
class DiscardingSink final : public kyr_testing::IgnoringSink {
public:
  kyr_helper::Result<std::uint64_t> push_point(const kyr_geometry::Point&) override { return n_++; }
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t>) override { return n_++; }
  R push_values(std::size_t, kyr_geometry::PropertyValues& v) override {
    n_ += v.len();
    v = kyr_geometry::PropertyValues::empty(v.type()); // taken, as a sink takes them
    return {};
  }

private:
  std::uint64_t n_ = 0;
};

void BM_ObjOurs(benchmark::State& s) { read_with(s, kyr_parsers::obj::ObjParser(), obj_file()); }
void BM_ObjAssimp(benchmark::State& s) { import_with_assimp(s, obj_file()); }

double load_average() {
  double avg[1] = {0};
  return ::getloadavg(avg, 1) == 1 ? avg[0] : 0;
}

// Our OBJ reader and libassimp's import without post-processing on the same file, in turn, the
// order swapped every round. The reported time is ours; `ratio` is our throughput as a multiple
// of libassimp's over the same rounds. Argument: the grid's side.
void BM_ObjAgainstAssimpNoPostProcessing(benchmark::State& state) {
  const fs::path file = obj_file(static_cast<int>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  const auto ours = [&] {
    const auto t0 = Clock::now();
    auto g = kyr_parsers::parse_file_in_memory(kyr_parsers::obj::ObjParser(), kyr_parsers::InputDirectory{file.parent_path()},
                                               file.filename().string());
    const std::chrono::duration<double> d = Clock::now() - t0;
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
    return d.count();
  };
  const auto theirs = [&] {
    const auto t0 = Clock::now();
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(file.string(), 0);
    const std::chrono::duration<double> d = Clock::now() - t0;
    if (scene == nullptr || scene->mNumMeshes == 0) state.SkipWithError(importer.GetErrorString());
    benchmark::DoNotOptimize(scene);
    return d.count();
  };
  double ours_s = 0, theirs_s = 0;
  bool ours_first = true;
  for (auto _ : state) {
    double o = 0, t = 0;
    if (ours_first) {
      o = ours();
      t = theirs();
    } else {
      t = theirs();
      o = ours();
    }
    ours_first = !ours_first;
    ours_s += o;
    theirs_s += t;
    state.SetIterationTime(o);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
  state.counters["assimp_ms"] = 1000 * theirs_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_s > 0 ? theirs_s / ours_s : 0;
  state.counters["load_avg"] = load_average();
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  state.counters["peak_rss_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}
// Argument: the grid's side (708: about 10^6 facets, 2237: about 10^7).
void BM_StlOurs(benchmark::State& s) {
  read_with(s, kyr_parsers::stl::STLParser(), stl_file(static_cast<int>(s.range(0))));
}
void BM_StlAssimp(benchmark::State& s) { import_with_assimp(s, stl_file(static_cast<int>(s.range(0)))); }
/// Without any post-processing: every corner a vertex of its own, nothing joined.
void BM_StlAssimpNoPostProcessing(benchmark::State& s) {
  import_with_assimp(s, stl_file(static_cast<int>(s.range(0))), 0);
}
/// The grid sides measured: 10^7 facets only outside a smoke run.
void stl_sides(benchmark::internal::Benchmark* b) {
  b->Arg(kSide);
  if (!kyr_bench::smoke()) b->Arg(2237);
}
void BM_FdsnOurs(benchmark::State& s) { read_with(s, kyr_parsers::fdsn::FdsnParser(), fdsn_file()); }
/// The same reading into a sink that keeps nothing: what the reader itself costs.
void BM_FdsnOursDiscarding(benchmark::State& state) {
  const fs::path& file = fdsn_file();
  for (auto _ : state) {
    DiscardingSink sink;
    auto r = kyr_parsers::fdsn::FdsnParser().parse_file(kyr_parsers::InputDirectory{file.parent_path()},
                                                         file.filename().string(), sink);
    if (!r) state.SkipWithError(r.error().display().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(file)));
}

/// Where the numbers of the FDSN list stand (offset, length): the four decimals of each line
/// (latitude, longitude, depth, magnitude) and, when asked, the seven integers of its time (year,
/// month, day, hours, minutes, seconds, milliseconds).
struct FdsnNumbers {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> decimals, integers;
};

FdsnNumbers fdsn_numbers(bool with_times) {
  FdsnNumbers out;
  std::ifstream in(fdsn_file(), std::ios::binary);
  out.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  const std::string& text = out.text;
  std::size_t line = text.find('\n') + 1;
  while (line < text.size()) {
    const std::size_t end = text.find('\n', line);
    std::size_t col = 0, start = line;
    for (std::size_t k = line; k <= end; ++k)
      if (k == end || text[k] == '|') {
        if (col == 2 || col == 3 || col == 4 || col == 10) out.decimals.emplace_back(start, k - start);
        if (with_times && col == 1) { // YYYY-MM-DDTHH:MM:SS.fffZ
          static constexpr std::pair<std::size_t, std::size_t> kFields[] = {{0, 4},  {5, 2},  {8, 2}, {11, 2},
                                                                           {14, 2}, {17, 2}, {20, 3}};
          for (const auto& [at, n] : kFields) out.integers.emplace_back(start + at, n);
        }
        ++col;
        start = k + 1;
      }
    line = end + 1;
  }
  return out;
}

/// A bare from_chars loop over the numbers.
void from_chars_floor(benchmark::State& state, const FdsnNumbers& numbers) {
  const char* text = numbers.text.data();
  for (auto _ : state) {
    double sum = 0;
    for (const auto& [offset, length] : numbers.decimals) {
      double v = 0;
      std::from_chars(text + offset, text + offset + length, v);
      sum += v;
    }
    long total = 0;
    for (const auto& [offset, length] : numbers.integers) {
      int v = 0;
      std::from_chars(text + offset, text + offset + length, v);
      total += v;
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * numbers.text.size()));
}

/// The decimals of every line converted by from_chars.
void BM_FdsnFromChars(benchmark::State& state) { from_chars_floor(state, fdsn_numbers(false)); }

/// The same loop over every number the reader converts, the times' integers included.
void BM_FdsnFromCharsWithTimes(benchmark::State& state) { from_chars_floor(state, fdsn_numbers(true)); }

BENCHMARK(BM_ObjOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjAssimp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjAgainstAssimpNoPostProcessing)->Apply(stl_sides)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_StlOurs)->Apply(stl_sides)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StlAssimp)->Apply(stl_sides)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StlAssimpNoPostProcessing)->Apply(stl_sides)->Unit(benchmark::kMillisecond);
// The floors first, so that the reader's worker threads never share the cores with them.
BENCHMARK(BM_FdsnFromChars)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdsnFromCharsWithTimes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdsnOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FdsnOursDiscarding)->Unit(benchmark::kMillisecond);

} // namespace
