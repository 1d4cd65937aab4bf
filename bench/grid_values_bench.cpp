// Large grids read and written in time linear in their size. Grids of n^3 float64 values (n =
// 128, 256, 512; only 128 in a smoke run) written by python3-netcdf4 and python3-h5py into a
// temporary directory, each removed once its sizes are measured:
//  - netCDF-4: v(x, y, z), z fastest, contiguous, with x, y, z coordinate variables; for the
//    reading alone also v(y, x, z) ("nc_yxz", as a grid whose first axis runs along y is
//    written), read in the file's order and put into the grid's order in tiles;
//  - geoh5: a point set of n^3 / 4 vertices with one float64 vertex item (the reader takes no
//    grid objects; vertices and item together are n^3 values);
//  - RESQML: an IJK grid on a lattice with one continuous cell property of (k, j, i) values.
// Each is uploaded from its file to the in-process stand-in (plaintext loopback) and set beside
// the peer's reading of the same arrays (netCDF4-python, h5py) in the same run, and beside
// sending the same geometry from memory through the same sink (the bytes alone):
//   ns_per_value  the upload's time per value (flat across sizes when the reading is linear)
//   peer_read_s   the peer's reading of the arrays
//   send_s        the same calls into the sink made again from memory (what the reader pushed,
//                 kept beforehand): sending the bytes
//   ratio         upload / (peer_read_s + send_s)
// The netCDF file is also read alone into a sink that drops the values, beside the peer's
// reading: ratio = read / peer_read_s.
// A voxet of n^3 point-aligned float64 values (bench/voxet_fixture.hpp), uploaded from memory, is
// downloaded once as netCDF and as RESQML (no geoh5 writer exists), beside the peer writing the
// same arrays (netCDF4-python; h5py for the RESQML writer's
// node coordinates and values) and the same download read with the generated stub alone:
//   peer_write_s, receive_s, ratio = download / (peer_write_s + receive_s).
// The RESQML download writes (n + 1)^3 node coordinates into a file held in memory: it runs up to
// 256 (512 would hold about 5 GB).
// Every side of a comparison runs once untimed and then five times (twice in a smoke run) in the
// same state: the files in the page cache, the peer timed inside its interpreter around the
// opening and reading (or writing) alone, each of its arrays made anew as ours are. The figures
// are the medians of the timed runs; ratio_min is the same ratio of the least times.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "bench_smoke.hpp"
#include "voxet_fixture.hpp"
#include "kyr_feature.grpc.pb.h"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/resqml/reader.hpp"
#include "kyr_parsers/resqml/uuid.hpp"
#include "kyr_storage_server/server.hpp"
#include "kyr_testing/ignoring_sink.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace sg = kyr_network::sending_geometry;
namespace rg = kyr_network::receiving_geometry;

constexpr const char* kGridUuid = "78787878-0000-4000-8000-000000000001";

// make <kind> <dir> <n>: writes the grid; read <kind> <dir> <n>: prints the seconds of reading its
// arrays; write <kind> <dir> <n>: prints the seconds of writing the download's arrays into a new
// file (the arrays made first).
constexpr const char* kScript = R"PY(
import os, sys, time
import numpy as np
import h5py, netCDF4
sys.path.insert(0, sys.argv[4])
what, kind, out, n, reps = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[5]), int(sys.argv[7])
GEOH5 = '/GEOSCIENCE/Groups/ws/Objects/pts'

def make():
    if kind in ('nc', 'nc_yxz'):
        with netCDF4.Dataset(os.path.join(out, 'grid.nc'), 'w', format='NETCDF4') as ds:
            ds.title = 'grid'
            for a in 'xyz':
                ds.createDimension(a, n)
                ds.createVariable(a, 'f8', (a,))[:] = np.arange(n, dtype='f8') * 10.0
            dims = ('x', 'y', 'z') if kind == 'nc' else ('y', 'x', 'z')
            ds.createVariable('v', 'f8', dims, contiguous=True)[:] = (
                np.arange(n ** 3, dtype='f8').reshape(n, n, n) * 0.25)
    elif kind == 'geoh5':
        m = n ** 3 // 4
        vt = np.dtype([('x', '<f8'), ('y', '<f8'), ('z', '<f8')])
        with h5py.File(os.path.join(out, 'grid.geoh5'), 'w') as f:
            ws = f.create_group('GEOSCIENCE').create_group('Groups').create_group('ws')
            ws.attrs['ID'] = 'ws'
            g = ws.create_group('Objects').create_group('pts')
            g.attrs['Name'] = 'Points'
            g.attrs['ID'] = 'pts'
            i = np.arange(m, dtype='f8')
            v = np.zeros(m, dtype=vt)
            v['x'], v['y'], v['z'] = i, i * 0.5, -i
            g.create_dataset('Vertices', data=v)
            del v
            e = g.create_group('Data').create_group('v')
            e.attrs['ID'] = 'v'
            e.attrs['Name'] = 'v'
            e.attrs['Association'] = 'Vertex'
            e.create_dataset('Data', data=i * 0.25)
    else:
        import make_reader_fixtures as r
        with h5py.File(os.path.join(out, 'grid.h5'), 'w') as f:
            f.create_dataset('/grid/values', data=np.arange(n ** 3, dtype='f8').reshape(n, n, n) * 0.25)
        grid, prop = sys.argv[6], sys.argv[6][:-1] + '2'
        r.package(os.path.join(out, 'grid.epc'), 'grid.h5', [
            ('EpcExternalPartReference', r.HDF, r.hdf_proxy_part(), []),
            ('LocalDepth3dCrs', r.CRS_DOWN, r.crs(r.CRS_DOWN, 'LocalDepth3dCrs', True, 23031), []),
            ('IjkGridRepresentation', grid,
             r.ijk(grid, 'Grid', r.CRS_DOWN, (n, n, n),
                   r.lattice([r.offset(0, 0, 1, 1, n), r.offset(0, 1, 0, 1, n), r.offset(1, 0, 0, 1, n)])), [r.CRS_DOWN, prop]),
            ('ContinuousProperty', prop, r.prop('ContinuousProperty', prop, 'v', 'cells', grid,
                                               r.hdf_array('Values', 'DoubleHdf5Array', '/grid/values')), [grid]),
        ])

def read():
    # Each repetition opens the file and reads every array into memory; the first runs before any
    # is timed, so that each timed one finds the file in the page cache as the reader's readings do.
    for r in range(reps + 1):
        start = time.perf_counter()
        if kind in ('nc', 'nc_yxz'):
            with netCDF4.Dataset(os.path.join(out, 'grid.nc')) as ds:
                ds.set_auto_mask(False)
                a = ds['v'][:]
        elif kind == 'geoh5':
            with h5py.File(os.path.join(out, 'grid.geoh5'), 'r') as f:
                a = f[GEOH5 + '/Vertices'][:]
                b = f[GEOH5 + '/Data/v/Data'][:]
        else:
            with h5py.File(os.path.join(out, 'grid.h5'), 'r') as f:
                a = f['/grid/values'][:]
        seconds = time.perf_counter() - start
        a = b = None
        if r > 0:
            print(seconds, flush=True)

def write():
    values = np.arange(n ** 3, dtype='f8').reshape(n, n, n) * 0.25
    if kind != 'nc':
        k, j, i = np.meshgrid(np.arange(n + 1.0), np.arange(n + 1.0), np.arange(n + 1.0), indexing='ij')
        points = np.stack([i, j, k], axis=-1)
        del k, j, i
    path = os.path.join(out, 'peer.' + kind)
    # As for read: a first writing untimed, then one line per timed writing.
    for r in range(reps + 1):
        start = time.perf_counter()
        if kind == 'nc':
            with netCDF4.Dataset(path, 'w', format='NETCDF4') as ds:
                for a in 'xyz':
                    ds.createDimension(a, n)
                    ds.createVariable(a, 'f8', (a,))[:] = np.arange(n, dtype='f8') * 10.0
                ds.createVariable('v', 'f8', ('x', 'y', 'z'))[:] = values
        else:
            with h5py.File(path, 'w') as f:
                f.create_dataset('/RESQML/g/Points', data=points)
                f.create_dataset('/RESQML/g/values_patch0', data=values)
        seconds = time.perf_counter() - start
        os.remove(path)
        if r > 0:
            print(seconds, flush=True)

{'make': make, 'read': read, 'write': write}[what]()
)PY";

/// The run's temporary directory, with the script; removed at exit.
struct BenchDir {
  fs::path path = fs::temp_directory_path() / fmt::format("kyr_grid_values_bench_{}", ::getpid());
  BenchDir() {
    fs::create_directories(path);
    std::ofstream(path / "grid.py") << kScript;
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

/// Runs the script with `reps` repetitions; the seconds it printed (none for make), or nullopt
/// when it failed or printed fewer lines than repetitions.
std::optional<std::vector<double>> script(std::string_view what, std::string_view kind, const fs::path& dir,
                                          std::int64_t n, int reps = 0) {
  const std::string cmd = fmt::format("/usr/bin/python3 '{}' {} {} '{}' '{}' {} {} {}", (bench_dir() / "grid.py").string(),
                                      what, kind, dir.string(), KYR_BENCH_RESQML_FIXTURES, n, kGridUuid, reps);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::vector<double> seconds;
  for (char line[128] = {}; std::fgets(line, sizeof line, p) != nullptr;) seconds.push_back(std::strtod(line, nullptr));
  if (::pclose(p) != 0 || seconds.size() != static_cast<std::size_t>(reps)) return std::nullopt;
  return seconds;
}

/// Timed repetitions of each side of a comparison, after one untimed run: 5, or 2 in a smoke run.
int repetitions() { return kyr_bench::smoke() ? 2 : 5; }

/// The median and the least of some seconds (at least one).
struct Spread {
  double median = 0, least = 0;
};
Spread spread(std::vector<double> s) {
  std::sort(s.begin(), s.end());
  const std::size_t h = s.size() / 2;
  return {s.size() % 2 == 1 ? s[h] : (s[h - 1] + s[h]) / 2, s.front()};
}

/// Runs `once` (seconds, or nothing on a failure) once untimed, then `reps` times: the seconds of
/// the timed runs, or nothing when a run failed.
template <typename Once>
std::optional<std::vector<double>> repeated(int reps, Once once) {
  if (!once()) return std::nullopt;
  std::vector<double> seconds;
  for (int r = 0; r < reps; ++r) {
    const std::optional<double> s = once();
    if (!s) return std::nullopt;
    seconds.push_back(*s);
  }
  return seconds;
}

/// The grid of one kind and size in a directory of its own, removed when dropped.
struct GridFile {
  fs::path dir;
  std::string name;
  bool made = false;
  GridFile(std::string_view kind, std::int64_t n) : dir(bench_dir() / fmt::format("{}_{}", kind, n)) {
    fs::create_directories(dir);
    name = kind.starts_with("nc") ? "grid.nc" : kind == "geoh5" ? "grid.geoh5" : "grid.epc";
    made = script("make", kind, dir, n).has_value();
  }
  ~GridFile() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  GridFile(const GridFile&) = delete;
  GridFile& operator=(const GridFile&) = delete;
};

std::unique_ptr<kyr_parsers::FileParser> reader_of(std::string_view kind) {
  if (kind.starts_with("nc")) return std::make_unique<kyr_parsers::netcdf::NetCdfParser>();
  if (kind == "geoh5") return std::make_unique<kyr_parsers::geoh5::GeoH5Parser>("/GEOSCIENCE/Groups/ws/Objects/pts");
  return std::make_unique<kyr_parsers::resqml::ResqmlParser>(*kyr_parsers::resqml::parse_uuid(kGridUuid),
                                                             kyr_parsers::FeatureGeometryType::Voxet);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

/// A stand-in as the program runs it (calls not recorded), and a channel to it.
struct StandIn {
  std::unique_ptr<kyr_storage_server::StorageServer> server;
  std::shared_ptr<grpc::Channel> channel;
  StandIn() {
    kyr_storage_server::ServerOptions o;
    o.record_calls = 0;
    server = kyr_storage_server::StorageServer::start(o);
    channel = grpc::CreateCustomChannel(server->address(), grpc::InsecureChannelCredentials(),
                                        kyr_network::channel_arguments());
  }
  void forget() {
    for (const auto& stored : server->state().features()) server->state().remove_feature(stored.id);
  }
};

/// The calls of a grid reader (geometry, part, blocks of points and of values), kept to be made
/// again into another sink.
class Recorder final : public kyr_testing::IgnoringSink {
public:
  struct BeginPart {
    kyr_geometry::GeometryTag kind;
    kyr_geometry::AttributeList attributes;
    std::optional<kyr_geometry::PropertyList> properties;
    kyr_geometry::PartLayout layout;
    std::optional<std::string> name;
  };
  struct Values {
    std::size_t property;
    kyr_geometry::PropertyValues values;
  };
  using Call = std::variant<kyr_geometry::BufferedGeometry, BeginPart, std::vector<kyr_geometry::Point>, Values, bool>;

  R begin_geometry(kyr_geometry::BufferedGeometry g) override { return keep<kyr_geometry::BufferedGeometry>(std::move(g)); }
  R begin_part(kyr_geometry::GeometryTag kind, kyr_geometry::AttributeList attributes,
               std::optional<kyr_geometry::PropertyList> properties, kyr_geometry::PartLayout layout,
               std::optional<std::string> name) override {
    return keep<BeginPart>(kind, std::move(attributes), std::move(properties), std::move(layout), std::move(name));
  }
  bool numbers_points_in_order() const override { return true; }
  R push_points(std::span<const kyr_geometry::Point> points) override {
    return keep<std::vector<kyr_geometry::Point>>(points.begin(), points.end());
  }
  R push_values(std::size_t property, kyr_geometry::PropertyValues& values) override {
    return keep<Values>(property, std::exchange(values, kyr_geometry::PropertyValues::empty(values.type())));
  }
  R end_part() override { return keep<bool>(false); }
  R end_geometry() override { return keep<bool>(true); }

  /// Makes the calls again into `sink`, handing it what was kept.
  kyr_helper::Status replay(kyr_geometry::GeometrySink& sink) {
    for (auto& call : calls_) {
      const kyr_helper::Status made = std::visit(
          [&](auto& c) -> kyr_helper::Status {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, kyr_geometry::BufferedGeometry>) return sink.begin_geometry(std::move(c));
            else if constexpr (std::is_same_v<C, BeginPart>)
              return sink.begin_part(c.kind, std::move(c.attributes), std::move(c.properties), std::move(c.layout),
                                     std::move(c.name));
            else if constexpr (std::is_same_v<C, std::vector<kyr_geometry::Point>>) return sink.push_points(c);
            else if constexpr (std::is_same_v<C, Values>) return sink.push_values(c.property, c.values);
            else return c ? sink.end_geometry() : sink.end_part();
          },
          call);
      KYR_TRY_VOID(made);
    }
    return {};
  }

private:
  template <typename C, typename... A>
  R keep(A&&... args) {
    calls_.emplace_back(std::in_place_type<C>, std::forward<A>(args)...);
    return {};
  }
  std::vector<Call> calls_;
};

/// One upload into the stand-in of what `push` pushes into the sink: its seconds and the
/// feature's id, nothing when it failed.
template <typename Push>
std::optional<std::pair<double, std::int64_t>> upload(const StandIn& s, Push push) {
  const auto t0 = std::chrono::steady_clock::now();
  auto request = sg::make_upload_request<sg::CreateStream>(s.channel, sg::CreateParams{}, {1});
  kyr_helper::Status read;
  {
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    read = push(sink);
  }
  { auto released = std::move(request.sender); }
  auto call = request.calls.receive();
  if (!call) return std::nullopt;
  auto reply = call->finish(read);
  if (!read || !reply) {
    std::fprintf(stderr, "upload failed: %s\n", read ? reply.error().display().c_str() : read.error().display().c_str());
    return std::nullopt;
  }
  return std::pair{seconds_since(t0), reply->id()};
}

/// The upload of a grid file read by `parser`.
std::optional<std::pair<double, std::int64_t>> upload_file(const StandIn& s, const kyr_parsers::FileParser& parser,
                                                           const GridFile& file) {
  return upload(s, [&](kyr_geometry::GeometrySink& sink) {
    return parser.parse_file(kyr_parsers::InputDirectory{file.dir}, file.name, sink);
  });
}

void BM_GridUpload(benchmark::State& state, std::string_view kind) {
  const std::int64_t n = state.range(0);
  const double values = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
  const GridFile file(kind, n);
  if (!file.made) {
    state.SkipWithError("the grid could not be written");
    return;
  }
  const auto parser = reader_of(kind);
  StandIn s;
  const int reps = repetitions();
  for (auto _ : state) {
    const auto peer_read = script("read", kind, file.dir, n, reps);
    const auto up = repeated(reps, [&]() -> std::optional<double> {
      const auto one = upload_file(s, *parser, file);
      s.forget();
      if (!one) return std::nullopt;
      return one->first;
    });
    const auto send = repeated(reps, [&]() -> std::optional<double> {
      auto recorded = std::make_unique<Recorder>();
      if (!parser->parse_file(kyr_parsers::InputDirectory{file.dir}, file.name, *recorded)) return std::nullopt;
      const auto one = upload(s, [&](kyr_geometry::GeometrySink& sink) { return recorded->replay(sink); });
      recorded.reset();
      s.forget();
      if (!one) return std::nullopt;
      return one->first;
    });
    if (!peer_read || !up || !send) {
      state.SkipWithError("an upload or the peer failed");
      return;
    }
    const Spread ours = spread(*up), peer = spread(*peer_read), sent = spread(*send);
    state.SetIterationTime(ours.median);
    state.counters["ns_per_value"] = ours.median * 1e9 / values;
    state.counters["peer_read_s"] = peer.median;
    state.counters["send_s"] = sent.median;
    state.counters["ratio"] = ours.median / (peer.median + sent.median);
    state.counters["ratio_min"] = ours.least / (peer.least + sent.least);
  }
  state.counters["values"] = values;
}

/// The reading alone of the grid file (every value pushed into a sink that drops it), beside the
/// peer's reading of the same arrays: ratio = read_s / peer_read_s.
void BM_GridRead(benchmark::State& state, std::string_view kind) {
  const std::int64_t n = state.range(0);
  const double values = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
  const GridFile file(kind, n);
  if (!file.made) {
    state.SkipWithError("the grid could not be written");
    return;
  }
  const auto parser = reader_of(kind);
  const int reps = repetitions();
  for (auto _ : state) {
    const auto peer_read = script("read", kind, file.dir, n, reps);
    const auto read = repeated(reps, [&]() -> std::optional<double> {
      kyr_testing::IgnoringSink sink;
      const auto t0 = std::chrono::steady_clock::now();
      const auto read = parser->parse_file(kyr_parsers::InputDirectory{file.dir}, file.name, sink);
      if (!read) {
        std::fprintf(stderr, "reading failed: %s\n", read.error().display().c_str());
        return std::nullopt;
      }
      return seconds_since(t0);
    });
    if (!peer_read || !read) {
      state.SkipWithError(!peer_read ? "the peer failed" : "a reading failed");
      return;
    }
    const Spread ours = spread(*read), peer = spread(*peer_read);
    state.SetIterationTime(ours.median);
    state.counters["ns_per_value"] = ours.median * 1e9 / values;
    state.counters["peer_read_s"] = peer.median;
    state.counters["ratio"] = ours.median / peer.median;
    state.counters["ratio_min"] = ours.least / peer.least;
  }
  state.counters["values"] = values;
}

/// The download of a feature as the writer's files in `dir`: its seconds, nothing when it failed.
std::optional<double> download(const StandIn& s, std::int64_t feature, const kyr_writers::GeometryWriter& writer,
                               const fs::path& dir) {
  const auto t0 = std::chrono::steady_clock::now();
  ::LoadFeature2Request load;
  load.set_feature_id(feature);
  auto d = rg::load_feature2(s.channel, load);
  if (!d) return std::nullopt;
  rg::DownloadSource source(std::move(*d));
  kyr_writers::FileWriter target(dir);
  auto written = writer.write_file(target, source);
  if (!written || !target.finish()) {
    if (!written) std::fprintf(stderr, "download failed: %s\n", written.error().display().c_str());
    return std::nullopt;
  }
  const double seconds = seconds_since(t0);
  for (const auto& f : target.written_files()) fs::remove(f);
  return seconds;
}

/// The same download read with the generated stub alone, each message parsed: its seconds.
std::optional<double> receive(const StandIn& s, std::int64_t feature) {
  const auto t0 = std::chrono::steady_clock::now();
  auto stub = KyrFeatureApi::NewStub(s.channel);
  grpc::ClientContext context;
  ::LoadFeature2Request load;
  load.set_feature_id(feature);
  auto reader = stub->load_feature2(&context, load);
  for (::LoadFeatureStream m; reader->Read(&m);) {
  }
  if (!reader->Finish().ok()) return std::nullopt;
  return seconds_since(t0);
}

void BM_GridDownload(benchmark::State& state, std::string_view kind) {
  const std::int64_t n = state.range(0);
  const double values = static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n);
  const fs::path dir = bench_dir() / fmt::format("download_{}", n);
  StandIn s;
  const auto up = upload(s, [&](kyr_geometry::GeometrySink& sink) { return sink.push_geometry(kyr_bench::float64_voxet("grid", n)); });
  if (!up) {
    state.SkipWithError("the upload failed");
    return;
  }
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const kyr_writers::netcdf::NetcdfGeometryWriter netcdf;
  const kyr_writers::resqml::ResqmlGeometryWriter resqml(kyr_writers::resqml::resqml_writer_new(std::nullopt, std::nullopt));
  const kyr_writers::GeometryWriter& writer = kind == "nc" ? static_cast<const kyr_writers::GeometryWriter&>(netcdf) : resqml;
  const int reps = repetitions();
  for (auto _ : state) {
    const auto peer_write = script("write", kind, dir, n, reps);
    const auto down = repeated(reps, [&] { return download(s, up->second, writer, out); });
    const auto raw = repeated(reps, [&] { return receive(s, up->second); });
    if (!peer_write || !down || !raw) {
      state.SkipWithError("a download or the peer failed");
      return;
    }
    const Spread ours = spread(*down), peer = spread(*peer_write), received = spread(*raw);
    state.SetIterationTime(ours.median);
    state.counters["ns_per_value"] = ours.median * 1e9 / values;
    state.counters["peer_write_s"] = peer.median;
    state.counters["receive_s"] = received.median;
    state.counters["ratio"] = ours.median / (peer.median + received.median);
    state.counters["ratio_min"] = ours.least / (peer.least + received.least);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  state.counters["values"] = values;
}

/// 128, 256 and 512 (`largest`), or 128 alone in a smoke run.
void sizes(benchmark::internal::Benchmark* b, std::int64_t largest) {
  for (std::int64_t n = 128; n <= (kyr_bench::smoke() ? 128 : largest); n *= 2) b->Arg(n);
  b->ArgName("n")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
}

BENCHMARK_CAPTURE(BM_GridRead, netcdf, "nc")->Apply([](auto* b) { sizes(b, 512); });
BENCHMARK_CAPTURE(BM_GridRead, netcdf_yxz, "nc_yxz")->Apply([](auto* b) { sizes(b, 512); });
BENCHMARK_CAPTURE(BM_GridUpload, netcdf, "nc")->Apply([](auto* b) { sizes(b, 512); });
BENCHMARK_CAPTURE(BM_GridUpload, geoh5, "geoh5")->Apply([](auto* b) { sizes(b, 512); });
BENCHMARK_CAPTURE(BM_GridUpload, resqml, "resqml")->Apply([](auto* b) { sizes(b, 512); });
BENCHMARK_CAPTURE(BM_GridDownload, netcdf, "nc")->Apply([](auto* b) { sizes(b, 512); });
BENCHMARK_CAPTURE(BM_GridDownload, resqml, "resqml")->Apply([](auto* b) { sizes(b, 256); });

} // namespace
