// Isatis, Surpac and IFC reading against parsing the same numbers with plain std::from_chars in a
// loop (the floor any text reader of these files pays): an Isatis grid of 10^6 rows of three
// columns, a Surpac string file of 10^6 points and an IFC triangulated face set of 10^6 triangles.

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/ifc/reader.hpp"
#include "kyr_parsers/isatis/reader.hpp"
#include "kyr_parsers/surpac/reader.hpp"

namespace {

namespace fs = std::filesystem;

// Generates three large text files once and times two ways of getting numbers out of them: the
// full reader filling an in-memory sink, and a bare number scan over the same characters. Each
// generator's string goes into a fixture, which keeps it in memory for the scan and writes it to a
// temporary directory for the reader. The fixtures are function-local statics, so a benchmark
// creates its input on first use and later runs share it unchanged.
struct TextFixture {
  fs::path dir;
  std::string name;
  std::string text;
  TextFixture(std::string stem, std::string file, std::string body) : name(std::move(file)), text(std::move(body)) {
    dir = fs::temp_directory_path() / stem;
    // Clears whatever an earlier run left under this fixed directory name, so the reader finds
    // only the file written below.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is flushed before a
    // reader opens it. Binary mode keeps its size equal to text.size(), which the byte rates use.
    std::ofstream(dir / name, std::ios::binary) << text;
  }
  ~TextFixture() { fs::remove_all(dir); }
};

std::string isatis_text() {
  std::string t = "# structure=grid, x_unit=m, y_unit=m, z_unit=m;\n#   sorting=+X +Y +Z ;\n"
                  "#   x0= 0 , y0= 0 , z0= 0 ;\n#   dx= 1 , dy= 1 , dz= 1 ;\n"
                  "#   nx= 100 , ny= 100 , nz= 100 ;\n#   theta= 0 , phi= 0 , psi= 0\n"
                  "# field=1, type=numeric, name=\"a\", f_type=Decimal\n"
                  "# field=2, type=numeric, name=\"b\", f_type=Decimal\n"
                  "# field=3, type=numeric, name=\"c\", f_type=Integer\n# csv_file=Y\n";
  char line[96];
  // The row count must equal nx * ny * nz in the header, 100 * 100 * 100 = 1,000,000; change them
  // together.
  for (int i = 0; i < 1'000'000; ++i) {
    const int n = std::snprintf(line, sizeof line, "%.4f,%.6f,%d\n", std::sin(i * 0.001) * 123.4567, i * 0.5e-3,
                                i % 977);
    t.append(line, static_cast<std::size_t>(n));
  }
  return t;
}

std::string surpac_text() {
  std::string t = "bench,01-Jan-24,,ssi\n0, 0.000, 0.000, 0.000, 0.000, 0.000, 0.000\n";
  char line[128];
  for (int i = 0; i < 1'000'000; ++i) {
    // Points form a grid of 1000 per row: i = 1234 gives row 1, column 234, so the line starts "1,
    // 5800012.500, 514925.000".
    const int n = std::snprintf(line, sizeof line, "1, %.3f, %.3f, %.4f, pt\n", 5800000.0 + (i / 1000) * 12.5,
                                512000.0 + (i % 1000) * 12.5, -1500.0 + std::sin(i * 0.01) * 37.123);
    t.append(line, static_cast<std::size_t>(n));
  }
  return t;
}

std::string ifc_text() {
  constexpr int side = 708; // 707·707·2 ≈ 10^6 triangles
  std::string t = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n"
                  "#1=IFCPROJECT('p',#9,'Bench',$,$,'Bench',$,(#8),#7);\n#20=IFCCARTESIANPOINTLIST3D((";
  char buf[128];
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      // i | j is zero only for the very first point, the one that takes no leading comma.
      const int n = std::snprintf(buf, sizeof buf, "%s(%.3f,%.3f,%.4f)", (i | j) ? "," : "", 512000.0 + i * 12.5,
                                  5800000.0 + j * 12.5, -1500.0 + std::sin(i * 0.01) * 37.123);
      t.append(buf, static_cast<std::size_t>(n));
    }
  t += "));\n#21=IFCTRIANGULATEDFACESET(#20,$,.T.,(";
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      // Point indices start at 1 and run row by row, as the points were written. Cell i = 0, j = 0
      // gives a = 1 and the triangles (1,2,709) and (2,710,709), which share the diagonal 2-709.
      const int a = j * side + i + 1;
      const int n = std::snprintf(buf, sizeof buf, "%s(%d,%d,%d),(%d,%d,%d)", (i | j) ? "," : "", a, a + 1,
                                  a + side, a + 1, a + side + 1, a + side);
      t.append(buf, static_cast<std::size_t>(n));
    }
  // The face set #21 hangs from the proxy #26 through #24 and #25, so these ids must stay in step.
  t += "),$);\n#24=IFCSHAPEREPRESENTATION(#8,'Body','Tessellation',(#21));\n#25=IFCPRODUCTDEFINITIONSHAPE($,$,(#24));\n"
       "#26=IFCBUILDINGELEMENTPROXY('b',$,'Bench',$,$,$,#25,$,$);\nENDSEC;\nEND-ISO-10303-21;\n";
  return t;
}

/// Every number of a text through std::from_chars, tokens split at anything that is no part of a number.
double from_chars_floor(const std::string& text) {
  double sum = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 'e' || c == 'E'; };
  while (p < end) {
    while (p < end && !numeric(*p)) ++p;
    const char* s = p;
    while (p < end && numeric(*p)) ++p;
    double v = 0;
    // The result code is ignored: a token that does not convert, such as a lone "e" or ".", leaves
    // v at 0. "-10303-21" in the IFC header counts as -10303, since conversion stops at the second
    // minus.
    std::from_chars(s, p, v);
    sum += v;
  }
  return sum;
}

template <typename Parser>
void read_into_memory(benchmark::State& state, const Parser& parser, const TextFixture& f) {
  for (auto _ : state) {
    // A fresh sink per iteration keeps geometry from piling up; its construction and destruction
    // are part of the measured time.
    kyr_geometry::InMemoryGeometrySink sink;
    auto r = parser.parse_file(kyr_parsers::InputDirectory{f.dir}, f.name, sink);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(sink.geometries());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}

void floor_of(benchmark::State& state, const TextFixture& f) {
  for (auto _ : state) benchmark::DoNotOptimize(from_chars_floor(f.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.text.size()));
}

const TextFixture& isatis() {
  // Built while the caller's arguments are evaluated, before the timing loop starts, so generating
  // and writing the file is not measured.
  static const TextFixture f("kyr_bench_isatis", "grid.hd", isatis_text());
  return f;
}
const TextFixture& surpac() {
  static const TextFixture f("kyr_bench_surpac", "points.str", surpac_text());
  return f;
}
const TextFixture& ifc() {
  static const TextFixture f("kyr_bench_ifc", "faces.ifc", ifc_text());
  return f;
}

void BM_IsatisRead(benchmark::State& s) { read_into_memory(s, kyr_parsers::isatis::IsatisParser(), isatis()); }
void BM_IsatisFromCharsFloor(benchmark::State& s) { floor_of(s, isatis()); }
void BM_SurpacRead(benchmark::State& s) { read_into_memory(s, kyr_parsers::surpac::SurpacParser(), surpac()); }
void BM_SurpacFromCharsFloor(benchmark::State& s) { floor_of(s, surpac()); }
void BM_IfcFaceSetRead(benchmark::State& s) {
  read_into_memory(s, kyr_parsers::ifc::IfcParser({}, kyr_parsers::FeatureGeometryType::Tin), ifc());
}
void BM_IfcFromCharsFloor(benchmark::State& s) { floor_of(s, ifc()); }

BENCHMARK(BM_IsatisRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IsatisFromCharsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurpacRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurpacFromCharsFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IfcFaceSetRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IfcFromCharsFloor)->Unit(benchmark::kMillisecond);

} // namespace
