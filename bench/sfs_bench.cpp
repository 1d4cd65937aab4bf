// Reading a 10^6-vertex SFSPLUS TIN with two properties, against parsing the same numbers with
// plain std::from_chars in a loop (the floor any text reader of these files has to pay).

#include <benchmark/benchmark.h>

#include <charconv>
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

  Fixture() {
    dir = fs::temp_directory_path() / "kyr_bench_sfs";
    fs::remove_all(dir);
    constexpr std::uint64_t side = 1000; // 10^6 vertices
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
    if (!r || !target.finish()) throw std::runtime_error("cannot write the benchmark files");
    main_name = "tin.SFSP";
    main_text = slurp(dir / "tin.SFSP");
    property_text = slurp(dir / "tin_property.SFSP");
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

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SfsPlusReadTin(benchmark::State& state) {
  Fixture& f = fixture();
  kyr_parsers::sfs::SfsFileParser parser(true, {});
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{f.dir}, f.main_name);
    if (!g) state.SkipWithError(g.error().display().c_str());
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}
BENCHMARK(BM_SfsPlusReadTin)->Unit(benchmark::kMillisecond);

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

void BM_FromCharsSameNumbers(benchmark::State& state) {
  Fixture& f = fixture();
  // The property file's header words contain no digits; its values are doubles and integers,
  // both of which from_chars reads as doubles here.
  for (auto _ : state) {
    std::size_t n = from_chars_numbers(f.main_text, true);
    n += from_chars_numbers(f.property_text.substr(f.property_text.find('(')), false);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}
BENCHMARK(BM_FromCharsSameNumbers)->Unit(benchmark::kMillisecond);

} // namespace
