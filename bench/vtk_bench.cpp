// VTK reading: a legacy ASCII file of 10^6 points against a bare std::from_chars loop over the
// same numbers, and a zlib-compressed .vtu of about 10^6 triangles (written by python3-meshio)
// in MB/s, with the ratio to python3-meshio's own read of the same file.
//
// And VTK's own readers (python3-vtk9) as peers: one triangulated grid written by VTK as a
// legacy binary file, an XML file of appended raw data and one of zlib-compressed appended data,
// of about 2 MB and 200 MB, read from disk into the file's arrays (`open_vtk_file`) by us and by
// VTK's reader in a python process at our side, in turns on the same files. Each reports both
// throughputs (file bytes per second, the median round), their ratio, and the peak resident
// memory each read adds, as a multiple of the file's size. The same peers on files of about 10^6
// and 10^7 triangles, read by us all the way into the delivered geometry (a TIN in the in-memory
// sink, and the messages of an upload stream), with the load average of the machine beside.

#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "bench_smoke.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/request_layer.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_geometry/subdivided.hpp"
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

/// The header listing of a legacy ASCII poly data of 500 x 500 quads: the listing (the import,
/// then the cut of every face of more than three points, which tells the faces the reading leaves
/// out) against the import and classification alone, the listing's former work; the difference is
/// what telling the faces costs a listing.
const std::string& quads_text() {
  static const std::string text = [] {
    constexpr int n = 500;
    std::string s = fmt::format("# vtk DataFile Version 3.0\nquads\nASCII\nDATASET POLYDATA\nPOINTS {} double\n",
                                (n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) s += fmt::format("{} {} {}\n", i, j, 0.001 * ((i * 7 + j * 3) % 11));
    s += fmt::format("POLYGONS {} {}\n", n * n, 5 * n * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = j * (n + 1) + i;
        s += fmt::format("4 {} {} {} {}\n", a, a + 1, a + n + 2, a + n + 1);
      }
    return s;
  }();
  return text;
}

void BM_VtkHeaderListingOfQuads(benchmark::State& state) {
  const std::string& text = quads_text();
  const ParserFileCache cache{{"q.vtk", std::vector<std::uint8_t>(text.begin(), text.end())}};
  const bool listing = state.range(0) == 1;
  state.SetLabel(listing ? "listing" : "import and classification");
  for (auto _ : state) {
    if (listing) {
      auto h = vtk::parse_header(cache, "q.vtk");
      if (!h) state.SkipWithError(h.error().display().c_str());
      benchmark::DoNotOptimize(h);
    } else {
      auto f = vtk::open_vtk_file(cache, "q.vtk");
      if (!f) state.SkipWithError(f.error().display().c_str());
      auto c = f ? vtk::classify_data_set(*f) : kyr_helper::Result<vtk::Classification>();
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VtkHeaderListingOfQuads)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

namespace fs = std::filesystem;

/// A resident memory figure of this process in bytes ("VmHWM", "VmRSS").
std::uint64_t status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
  return 0;
}

/// The python3-vtk9 side: "make <dir> <side>" writes the three files of a grid; "serve" reads
/// the files it is sent with VTK's readers.
constexpr std::string_view kVtkPeerScript = R"PY(import sys, time, ctypes
import numpy as np
import vtk
from vtk.util import numpy_support as ns

def status_kb(key):
    for line in open('/proc/self/status'):
        if line.startswith(key + ':'):
            return int(line.split()[1])
    return 0

def make(directory, n):
    x, y = np.meshgrid(np.arange(n, dtype=np.float64), np.arange(n, dtype=np.float64))
    x = x.ravel(); y = y.ravel()
    z = np.sin(x * 0.05) * np.cos(y * 0.07) * 30.0
    pts = np.column_stack([432100.0 + 2.5 * x, 5801230.0 + 2.5 * y, z])
    I, J = np.meshgrid(np.arange(n - 1), np.arange(n - 1))
    a = (J * n + I).ravel(); b = a + 1; c = a + n; d = c + 1
    tri = np.empty((2 * a.size, 3), dtype=np.int64)
    tri[0::2] = np.column_stack([a, b, d]); tri[1::2] = np.column_stack([a, d, c])
    ug = vtk.vtkUnstructuredGrid()
    p = vtk.vtkPoints(); p.SetData(ns.numpy_to_vtk(pts, deep=1)); ug.SetPoints(p)
    cells = vtk.vtkCellArray()
    offsets = np.arange(0, 3 * tri.shape[0] + 1, 3, dtype=np.int64)
    cells.SetData(ns.numpy_to_vtkIdTypeArray(offsets, deep=1), ns.numpy_to_vtkIdTypeArray(tri.ravel().copy(), deep=1))
    ug.SetCells(vtk.VTK_TRIANGLE, cells)
    h = ns.numpy_to_vtk(z.astype(np.float32), deep=1); h.SetName('h'); ug.GetPointData().AddArray(h)
    w = vtk.vtkUnstructuredGridWriter(); w.SetFileTypeToBinary(); w.SetInputData(ug)
    w.SetFileName(directory + '/legacy.vtk'); w.Write()
    for name, zlib in (('raw.vtu', False), ('zlib.vtu', True)):
        w = vtk.vtkXMLUnstructuredGridWriter(); w.SetInputData(ug); w.SetDataModeToAppended(); w.EncodeAppendedDataOff()
        if zlib: w.SetCompressorTypeToZLib()
        else: w.SetCompressorTypeToNone()
        w.SetFileName(directory + '/' + name); w.Write()

def serve():
    libc = ctypes.CDLL('libc.so.6')
    for line in sys.stdin:
        kind, path = line.split()
        libc.malloc_trim(0)
        with open('/proc/self/clear_refs', 'w') as f: f.write('5')
        rss = status_kb('VmRSS')
        t = time.perf_counter()
        r = vtk.vtkUnstructuredGridReader() if kind == 'legacy' else vtk.vtkXMLUnstructuredGridReader()
        r.SetFileName(path); r.Update()
        cells = r.GetOutput().GetNumberOfCells()
        dt = time.perf_counter() - t
        peak = status_kb('VmHWM') - rss
        del r
        sys.stdout.write('%.9f %d %d\n' % (dt, peak * 1024, cells)); sys.stdout.flush()

if sys.argv[1] == 'make': make(sys.argv[2], int(sys.argv[3]))
else: serve()
)PY";

/// The peer script, written once into the temporary directory (and removed at exit: the path
/// is never destroyed, so that the removal can still name it).
const fs::path& vtk_peer_script() {
  static const fs::path* p = [] {
    const auto* f = new fs::path(fs::temp_directory_path() / fmt::format("kyr-vtk-read-peer-{}.py", ::getpid()));
    std::ofstream(*f) << kVtkPeerScript;
    std::atexit([] {
      std::error_code ec;
      fs::remove(vtk_peer_script(), ec);
    });
    return f;
  }();
  return *p;
}

/// VTK's readers in a python3-vtk9 process: a line "<legacy|raw|zlib> <path>" in, a line
/// "<seconds> <peak bytes> <cells>" out.
class VtkPeer {
public:
  VtkPeer() {
    const fs::path& script = vtk_peer_script();
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      // The full path as argv[0] too: Python finds its prefix (and Debian's VTK and numpy) from
      // argv[0], and a bare "python3" is looked up on PATH, where another Python may come first.
      ::execl("/usr/bin/python3", "/usr/bin/python3", script.c_str(), "serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = ::fdopen(to[1], "w");
    out_ = ::fdopen(from[0], "r");
  }
  ~VtkPeer() {
    if (in_ != nullptr) std::fclose(in_);
    if (out_ != nullptr) std::fclose(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  struct Read {
    double seconds = 0;
    double peak = 0;
    long cells = -1;
  };
  std::optional<Read> read(std::string_view kind, const fs::path& file) {
    if (in_ == nullptr || out_ == nullptr) return std::nullopt;
    std::fprintf(in_, "%.*s %s\n", static_cast<int>(kind.size()), kind.data(), file.c_str());
    std::fflush(in_);
    Read r;
    if (std::fscanf(out_, "%lf %lf %ld", &r.seconds, &r.peak, &r.cells) != 3) return std::nullopt;
    return r;
  }

private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

VtkPeer& vtk_peer() {
  static VtkPeer peer;
  return peer;
}

/// The three files VTK writes of a grid of side `n`, made once per run.
const fs::path& vtk_files(int n) {
  static std::map<int, fs::path> made;
  auto it = made.find(n);
  if (it == made.end()) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("kyr-vtk-read-bench-{}-{}", ::getpid(), n);
    fs::create_directories(dir);
    const std::string cmd = fmt::format("/usr/bin/python3 {} make {} {}", vtk_peer_script().string(), dir.string(), n);
    if (std::system(cmd.c_str()) != 0) fs::remove_all(dir);
    it = made.emplace(n, dir).first;
    std::atexit([] {
      for (const auto& [side, d] : made) {
        std::error_code ec;
        fs::remove_all(d, ec);
      }
    });
  }
  return it->second;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

/// One of the three files (0 legacy binary, 1 XML appended raw, 2 XML zlib) of grid side
/// `range(1)`, read by us and by VTK in turns.
void BM_VtkReadAgainstVtk(benchmark::State& state) {
  static constexpr std::string_view kKinds[] = {"legacy", "raw", "zlib"};
  static constexpr std::string_view kNames[] = {"legacy.vtk", "raw.vtu", "zlib.vtu"};
  const auto which = static_cast<std::size_t>(state.range(0));
  const fs::path& dir = vtk_files(static_cast<int>(state.range(1)));
  const fs::path file = dir / kNames[which];
  if (!fs::exists(file)) {
    state.SkipWithError("python3-vtk9 could not write the files");
    return;
  }
  const double size = static_cast<double>(fs::file_size(file));
  const FileSource source{InputDirectory{dir}};
  std::vector<double> ours, theirs, our_peak, their_peak;
  for (auto _ : state) {
    ::malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; } // resets VmHWM to VmRSS
    const double rss = static_cast<double>(status_bytes("VmRSS"));
    const auto t0 = std::chrono::steady_clock::now();
    {
      auto f = vtk::open_vtk_file(source, kNames[which]);
      if (!f) {
        state.SkipWithError(f.error().display().c_str());
        return;
      }
      benchmark::DoNotOptimize(f);
      ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      our_peak.push_back(static_cast<double>(status_bytes("VmHWM")) - rss);
    }
    state.SetIterationTime(ours.back());
    if (auto peer = vtk_peer().read(kKinds[which], file)) {
      theirs.push_back(peer->seconds);
      their_peak.push_back(peer->peak);
    }
  }
  const double mb = size / 1e6;
  state.counters["file_MB"] = mb;
  state.counters["ours_MBps"] = mb / median(ours);
  state.counters["ours_peak_x_file"] = median(our_peak) / size;
  if (!theirs.empty()) {
    state.counters["vtk_MBps"] = mb / median(theirs);
    state.counters["ratio_to_vtk"] = median(theirs) / median(ours);
    state.counters["vtk_peak_x_file"] = median(their_peak) / size;
  }
}
BENCHMARK(BM_VtkReadAgainstVtk)
    ->ArgNames({"file", "side"})
    ->ArgsProduct({{0, 1, 2}, {150}})
    ->UseManualTime()
    ->Iterations(41)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkReadAgainstVtk)
    ->ArgNames({"file", "side"})
    ->ArgsProduct({{0, 1, 2}, {1420}})
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

/// One of the three files of grid side `range(1)` (about 10^6 and 10^7 triangles) read from
/// disk by `read_once(dir, name)` (which answers the triangles delivered, 0 when not counted, or
/// fails), and by VTK's
/// reader in turns on the same file: both throughputs, their ratio, the peak resident memory each
/// read adds as a multiple of the file, and the load average of the machine.
template <typename ReadOnce>
void read_against_vtk(benchmark::State& state, ReadOnce&& read_once) {
  static constexpr std::string_view kKinds[] = {"legacy", "raw", "zlib"};
  static constexpr std::string_view kNames[] = {"legacy.vtk", "raw.vtu", "zlib.vtu"};
  const auto which = static_cast<std::size_t>(state.range(0));
  const int side = kyr_bench::smoke() ? 60 : static_cast<int>(state.range(1));
  const fs::path& dir = vtk_files(side);
  const fs::path file = dir / kNames[which];
  if (!fs::exists(file)) {
    state.SkipWithError("python3-vtk9 could not write the files");
    return;
  }
  const double size = static_cast<double>(fs::file_size(file));
  std::vector<double> ours, theirs, our_peak, their_peak;
  double load = 0;
  std::size_t triangles = 0;
  for (auto _ : state) {
    ::malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; } // resets VmHWM to VmRSS
    const double rss = static_cast<double>(status_bytes("VmRSS"));
    const auto t0 = std::chrono::steady_clock::now();
    {
      kyr_helper::Result<std::size_t> delivered = read_once(dir, kNames[which]);
      if (!delivered) {
        state.SkipWithError(delivered.error().display().c_str());
        return;
      }
      ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      our_peak.push_back(static_cast<double>(status_bytes("VmHWM")) - rss);
      triangles = *delivered;
    }
    state.SetIterationTime(ours.back());
    if (auto peer = vtk_peer().read(kKinds[which], file)) {
      theirs.push_back(peer->seconds);
      their_peak.push_back(peer->peak);
    }
    double avg[1] = {0};
    if (::getloadavg(avg, 1) == 1) load = std::max(load, avg[0]);
  }
  const double mb = size / 1e6;
  state.counters["file_MB"] = mb;
  if (triangles > 0) state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["ours_MBps"] = mb / median(ours);
  state.counters["ours_peak_x_file"] = median(our_peak) / size;
  state.counters["load_1min"] = load;
  if (!theirs.empty()) {
    state.counters["vtk_MBps"] = mb / median(theirs);
    state.counters["ratio_to_vtk"] = median(theirs) / median(ours);
    state.counters["vtk_peak_x_file"] = median(their_peak) / size;
  }
}

/// The file into the geometry a conversion receives: a TIN in the in-memory sink.
void BM_VtkToGeometryAgainstVtk(benchmark::State& state) {
  const vtk::VtkFileParser parser;
  read_against_vtk(state, [&](const fs::path& dir, std::string_view name) -> kyr_helper::Result<std::size_t> {
    KYR_TRY(auto g, parse_file_in_memory(parser, InputDirectory{dir}, name));
    benchmark::DoNotOptimize(g);
    if (const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>(); whole != nullptr && !whole->parts.empty())
      if (const auto* tin = whole->parts[0].get_if<kyr_geometry::TriangleMesh>()) return tin->primitives.size();
    return 0;
  });
}
BENCHMARK(BM_VtkToGeometryAgainstVtk)
    ->ArgNames({"file", "side"})
    ->ArgsProduct({{0, 1, 2}, {708}})
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkToGeometryAgainstVtk)
    ->ArgNames({"file", "side"})
    ->ArgsProduct({{0, 1, 2}, {2237}})
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

namespace sg = kyr_network::sending_geometry;

/// A gRPC server of this process that takes every call's messages as bytes, drops them and answers
/// the call with an empty reply, reached either over TCP on 127.0.0.1 (a port the system chooses)
/// as the library's uploads reach a server, or over the server's in-process channel. The client
/// encodes each message as it would for the network, with no decoding server behind.
class DropServer {
public:
  DropServer() {
    grpc::ServerBuilder builder;
    builder.SetMaxReceiveMessageSize(-1);
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterCallbackGenericService(&service_);
    server_ = builder.BuildAndStart();
    if (port_ == 0) server_.reset();
  }
  ~DropServer() {
    if (server_) server_->Shutdown();
  }
  /// A channel over loopback TCP (`in_process` false) or the in-process one, with the library's
  /// channel arguments.
  std::shared_ptr<grpc::Channel> channel(bool in_process) const {
    if (!server_) return nullptr;
    if (in_process) return server_->InProcessChannel(kyr_network::channel_arguments());
    return grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(port_), grpc::InsecureChannelCredentials(),
                                     kyr_network::channel_arguments());
  }

private:
  class Drop final : public grpc::ServerGenericBidiReactor {
  public:
    Drop() { StartRead(&in_); }
    void OnReadDone(bool ok) override {
      if (ok) {
        in_.Clear();
        StartRead(&in_);
        return;
      }
      grpc::Slice empty("");
      out_ = grpc::ByteBuffer(&empty, 1);
      StartWriteAndFinish(&out_, grpc::WriteOptions(), grpc::Status::OK);
    }
    void OnDone() override { delete this; }

  private:
    grpc::ByteBuffer in_, out_;
  };
  class Service final : public grpc::CallbackGenericService {
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override { return new Drop; }
  };
  Service service_;
  int port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

/// As a client handle's layer: no headers of its own and no second attempt, but its presence keeps
/// what the first attempt sends for one (up to the replay limit), as the library's uploads do.
class KeepForRetry final : public kyr_network::RequestLayer {
public:
  kyr_network::Metadata attempt_headers() const override { return {}; }
  bool retry_after(const kyr_network::AttemptOutcome&) const override { return false; }
};

/// The file into the geometry an upload receives: the reader into the upload sink of a create
/// stream, whose messages are encoded and handed to a server that drops them (DropServer), over
/// loopback TCP (`transport` 0, as the library's uploads go) or gRPC's in-process channel (1).
void BM_VtkToUploadAgainstVtk(benchmark::State& state) {
  static const DropServer server;
  const auto channel = server.channel(state.range(2) == 1);
  if (!channel) {
    state.SkipWithError("the drop server did not start");
    return;
  }
  const vtk::VtkFileParser parser;
  kyr_network::CallOptions options;
  options.layer = std::make_shared<KeepForRetry>();
  read_against_vtk(state, [&](const fs::path& dir, std::string_view name) -> kyr_helper::Result<std::size_t> {
    auto request = sg::make_upload_request<sg::CreateStream>(channel, sg::CreateParams{}, {1, 2, 3}, options);
    kyr_helper::Status read;
    {
      sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
      read = parser.parse_file(InputDirectory{dir}, name, sink);
    }
    { auto released = std::move(request.sender); }
    auto call = request.calls.receive();
    if (!call) return kyr_helper::fail_message(read ? "no upload call" : read.error().display());
    KYR_TRY(auto reply, call->finish(read));
    benchmark::DoNotOptimize(reply);
    return std::size_t{0}; // not counted: the sink has sent them and kept nothing
  });
}
BENCHMARK(BM_VtkToUploadAgainstVtk)
    ->ArgNames({"file", "side", "transport"})
    ->ArgsProduct({{0, 1, 2}, {708}, {0, 1}})
    ->UseManualTime()
    ->Iterations(21)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtkToUploadAgainstVtk)
    ->ArgNames({"file", "side", "transport"})
    ->ArgsProduct({{0, 1, 2}, {2237}, {0, 1}})
    ->UseManualTime()
    ->Iterations(11)
    ->Unit(benchmark::kMillisecond);

} // namespace
