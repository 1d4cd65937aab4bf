// Upload of a TIN with two properties (10^5, 10^6, 3x10^6 and 10^7 triangles) through the upload
// sink to the in-process stand-in server over loopback, against a raw client stream of the same
// messages.
// And the memory of an upload from a GOCAD file of 10^6 and 10^7 triangles, read and sent by a
// process of its own (kyr_bench_upload_file) to the stand-in running here: its peak resident
// memory against the file's size.
// The raw stream builds its point and primitive messages from the TIN as the senders do (into
// reused message objects, no allocation per element) and writes the others as recorded. Both
// report the encoded message bytes per second.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_feature.grpc.pb.h"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_storage_server/server.hpp"

#include "bench_smoke.hpp"
#include "process_figures.hpp"
#include "upload_child.hpp"

namespace {

namespace kg = kyr_geometry;
namespace sg = kyr_network::sending_geometry;

const std::string kCreate = "/KyrFeatureApi/create_feature2";

kg::BufferedGeometry big_tin(std::size_t triangles) {
  const std::size_t points = triangles + 2;
  auto heights = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  auto& h = heights.as<kg::PropertyValueType::Float64>();
  auto cells = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
  auto& c = cells.as<kg::PropertyValueType::Int64>();
  kg::TriangleMesh m;
  m.points.reserve(points);
  m.primitives.reserve(triangles);
  for (std::size_t i = 0; i < points; ++i) {
    m.points.push_back({double(i / 2), double(i % 2), double(i % 13)});
    h.push(double(i) * 0.5);
  }
  for (std::uint64_t i = 0; i < triangles; ++i) {
    m.primitives.push_back(kg::Triangle{{i, i + 1, i + 2}});
    c.push(static_cast<std::int64_t>(i));
  }
  m.common = kg::geometry_common_new(
      "tin", {0, 0, 0},
      {kg::GeometryProperty("height", kg::PropertyAlignment::PointAligned, std::move(heights)),
       kg::GeometryProperty("cell", kg::PropertyAlignment::CellAligned, std::move(cells))},
      {}, false);
  return kg::BufferedGeometry::tin(std::move(m));
}

struct Fixture {
  std::unique_ptr<kyr_storage_server::StorageServer> server;
  std::shared_ptr<grpc::Channel> channel;
  kg::BufferedGeometry tin;
  std::vector<std::shared_ptr<const google::protobuf::Message>> recorded; // one upload's messages
  std::size_t bytes = 0;

  explicit Fixture(std::size_t triangles) : tin(big_tin(triangles)) {
    server = kyr_storage_server::StorageServer::start({});
    channel = grpc::CreateCustomChannel(server->address(), grpc::InsecureChannelCredentials(),
                                        kyr_network::channel_arguments());
  }

  // The sink takes its geometry over: `copy` is a copy of the TIN made outside the timing.
  void upload_once(kg::BufferedGeometry copy) {
    auto request = sg::make_upload_request<sg::CreateStream>(channel, sg::CreateParams{}, {1, 2});
    kyr_helper::Status pushed;
    {
      sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
      pushed = sink.push_geometry(std::move(copy));
    }
    auto call = request.calls.receive();
    if (!call || !call->finish(pushed)) throw std::runtime_error("upload failed");
  }

  // Frees what the stand-in kept of the uploads so far: the recorded calls and the features they
  // stored. Without this the stand-in's heap grows by one upload every round (gigabytes over a
  // run at 10^6 triangles), and every round's server thread faults in fresh pages, a cost that
  // drifts from round to round on a shared machine.
  void forget() {
    server->recorder().clear();
    for (const auto& stored : server->state().features()) server->state().remove_feature(stored.id);
  }

  // Keeps the first upload's messages for the raw stream and counts their bytes.
  void take_recording() {
    auto calls = server->recorder().calls(kCreate);
    forget();
    if (!recorded.empty() || calls.empty()) return;
    recorded = calls.back().messages;
    for (const auto& m : recorded) bytes += m->ByteSizeLong();
  }

  // Streams the TIN without the senders: the point and primitive messages rebuilt from the TIN
  // into reused message objects, the others written as recorded. Blocking writes on the calling
  // thread.
  bool raw_stream() {
    const auto& mesh = *tin.get_if<kg::TriangleMesh>();
    if (!stub) stub = KyrFeatureApi::NewStub(channel);
    grpc::ClientContext context;
    FeatureDescription reply;
    auto writer = stub->create_feature2(&context, &reply);
    CreateFeatureStream points, primitives; // reused: cleared, their sub-messages kept
    std::size_t next_point = 0, next_primitive = 0;
    for (const auto& m : recorded) {
      const auto& recorded_message = static_cast<const CreateFeatureStream&>(*m);
      if (recorded_message.has_point_buffer()) {
        auto* b = points.mutable_point_buffer();
        b->Clear();
        const std::size_t n = static_cast<std::size_t>(recorded_message.point_buffer().points_size());
        auto* out = b->mutable_points();
        out->Reserve(static_cast<int>(n));
        for (std::size_t i = next_point; i < next_point + n; ++i) {
          auto* q = out->Add();
          q->set_x(mesh.points[i].x);
          q->set_y(mesh.points[i].y);
          q->set_z(mesh.points[i].z);
        }
        next_point += n;
        b->set_id(recorded_message.point_buffer().id());
        writer->Write(points);
      } else if (recorded_message.has_primitive_buffer()) {
        auto* b = primitives.mutable_primitive_buffer();
        b->Clear();
        const std::size_t n = static_cast<std::size_t>(recorded_message.primitive_buffer().primitives_size());
        auto* out = b->mutable_primitives();
        out->Reserve(static_cast<int>(n));
        for (std::size_t i = next_primitive; i < next_primitive + n; ++i) {
          auto* indices = out->Add()->mutable_indices();
          indices->Reserve(3);
          for (std::uint64_t v : mesh.primitives[i].vertices) indices->AddAlreadyReserved(v);
        }
        next_primitive += n;
        b->set_id(recorded_message.primitive_buffer().id());
        writer->Write(primitives);
      } else {
        writer->Write(recorded_message);
      }
    }
    writer->WritesDone();
    return writer->Finish().ok();
  }

  // Whether the last raw stream's messages, as the server recorded them, are the senders' ones
  // byte for byte.
  bool raw_stream_matches() {
    auto calls = server->recorder().calls(kCreate);
    if (calls.empty() || calls.back().messages.size() != recorded.size()) return false;
    for (std::size_t k = 0; k < recorded.size(); ++k)
      if (calls.back().messages[k]->SerializeAsString() != recorded[k]->SerializeAsString()) return false;
    return true;
  }

  // Once per fixture: records one upload through the senders, then runs two untimed rounds of the
  // senders and of the raw stream in turn. An upload runs up to twice as slow in the first rounds
  // after a fixture is made, whichever side sends it (the in-process stand-in's recording grows the
  // heap of the server's threads), and the benchmark that ran first would pay it.
  void prepare() {
    if (!recorded.empty()) return;
    upload_once(tin);
    take_recording();
    for (int round = 0; round < 2; ++round) {
      upload_once(tin);
      forget();
      if (!raw_stream()) throw std::runtime_error("raw stream failed");
      forget();
    }
  }

  std::unique_ptr<KyrFeatureApi::Stub> stub;
};

// One untimed upload of the benchmark's own kind before its measured ones, so that they run on the
// heap that uploads of that kind leave behind (the in-process stand-in keeps what each upload
// sends, gigabytes at 10^7 triangles, until it is cleared).
template <typename Upload>
void warm_up(Fixture& f, Upload upload) {
  upload();
  f.forget();
}

// One fixture at a time: the largest TIN with its recorded messages takes gigabytes.
Fixture& fixture(std::size_t triangles) {
  static std::unique_ptr<Fixture> f;
  static std::size_t size = 0;
  if (!f || size != triangles) {
    f.reset();
    f = std::make_unique<Fixture>(triangles);
    size = triangles;
  }
  return *f;
}

void BM_UploadTinThroughSenders(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  f.prepare();
  warm_up(f, [&] { f.upload_once(f.tin); });
  for (auto _ : state) {
    state.PauseTiming();
    kg::BufferedGeometry copy = f.tin;
    state.ResumeTiming();
    f.upload_once(std::move(copy));
    state.PauseTiming();
    f.forget();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes * state.iterations()));
  state.counters["messages"] = static_cast<double>(f.recorded.size());
}

void BM_RawClientStreamSameBytes(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  f.prepare();
  std::size_t mismatched = 0;
  warm_up(f, [&] {
    if (!f.raw_stream()) state.SkipWithError("raw stream failed");
  });
  for (auto _ : state) {
    if (!f.raw_stream()) state.SkipWithError("raw stream failed");
    state.PauseTiming();
    // The server's recording is checked and freed outside the measured time, as the senders'
    // benchmark frees it.
    if (!f.raw_stream_matches()) ++mismatched;
    f.forget();
    state.ResumeTiming();
  }
  if (mismatched) state.SkipWithError("the raw stream's messages differ from the senders'");
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes * state.iterations()));
}

// The senders and the raw stream in turn on one fixture, each round timed on its own and the
// order swapped every iteration, so that both meet the same state of the process: what an upload
// costs drifts from round to round on a shared machine, and in two separate benchmarks the drift
// falls on one side only. The reported time is the senders';
// `raw_ms` is the raw stream's and `ratio` the senders' throughput as a fraction of the raw
// stream's, both over the same iterations.
void BM_UploadSendersAgainstRawStream(benchmark::State& state) {
  auto& f = fixture(static_cast<std::size_t>(state.range(0)));
  f.prepare();
  using Clock = std::chrono::steady_clock;
  struct Round {
    double seconds = 0;
    double cpu_seconds = 0; // of the whole process, the stand-in's threads included
  };
  auto timed = [](auto&& run) {
    const double c0 = kyr_bench::cpu_seconds();
    const auto t0 = Clock::now();
    run();
    const std::chrono::duration<double> d = Clock::now() - t0;
    return Round{d.count(), kyr_bench::cpu_seconds() - c0};
  };
  auto senders = [&] {
    kg::BufferedGeometry copy = f.tin;
    const Round r = timed([&] { f.upload_once(std::move(copy)); });
    f.forget();
    return r;
  };
  std::size_t mismatched = 0;
  auto raw = [&] {
    bool ok = false;
    const Round r = timed([&] { ok = f.raw_stream(); });
    if (!ok || !f.raw_stream_matches()) ++mismatched;
    f.forget();
    return r;
  };
  warm_up(f, [&] {
    senders();
    raw();
  });
  Round senders_sum, raw_sum;
  std::vector<double> round_ratios; // the raw stream's time over the senders' time, per round
  bool senders_first = true;
  for (auto _ : state) {
    Round s, r;
    if (senders_first) {
      s = senders();
      r = raw();
    } else {
      r = raw();
      s = senders();
    }
    senders_first = !senders_first;
    senders_sum.seconds += s.seconds;
    senders_sum.cpu_seconds += s.cpu_seconds;
    raw_sum.seconds += r.seconds;
    raw_sum.cpu_seconds += r.cpu_seconds;
    if (s.seconds > 0) round_ratios.push_back(r.seconds / s.seconds);
    state.SetIterationTime(s.seconds);
  }
  if (mismatched) state.SkipWithError("the raw stream's messages differ from the senders'");
  const auto rounds = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes * state.iterations()));
  state.counters["raw_ms"] = 1000 * raw_sum.seconds / rounds;
  state.counters["ratio"] = senders_sum.seconds > 0 ? raw_sum.seconds / senders_sum.seconds : 0;
  // The spread of the rounds' own ratios: what one round's noise does to the figure.
  if (!round_ratios.empty()) {
    const auto [lo, hi] = std::minmax_element(round_ratios.begin(), round_ratios.end());
    state.counters["ratio_min"] = *lo;
    state.counters["ratio_max"] = *hi;
    state.counters["ratio_median"] = kyr_bench::median_of(round_ratios);
  }
  // CPU time of the process per round on each side: the stand-in's share is the same on both, so
  // the difference is what the senders cost beyond the raw stream.
  state.counters["cpu_ms"] = 1000 * senders_sum.cpu_seconds / rounds;
  state.counters["raw_cpu_ms"] = 1000 * raw_sum.cpu_seconds / rounds;
  state.counters["load_avg"] = kyr_bench::load_average();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0; // the stand-in's share included
}

namespace fs = std::filesystem;

// A GOCAD TSurf of a (side x side) vertex grid, two triangles per cell, one property per vertex,
// written once into $TMPDIR/kyr_bench_upload.
fs::path tsurf_file(std::size_t triangles) {
  const char* base = std::getenv("TMPDIR");
  const fs::path dir = fs::path(base && *base ? base : "/tmp") / "kyr_bench_upload";
  fs::create_directories(dir);
  const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(triangles) / 2))) + 1;
  const fs::path file = dir / fmt::format("grid_{}.ts", side);
  if (fs::exists(file)) return file;
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    std::string text = "GOCAD TSurf 1\nHEADER {\nname:grid\n}\nPROPERTIES height\nTFACE\n";
    for (std::size_t j = 0; j < side; ++j) {
      for (std::size_t i = 0; i < side; ++i) {
        const double z = 0.001 * static_cast<double>((i * 7919 + j * 104729) % 1000) - 1500.0;
        fmt::format_to(std::back_inserter(text), "PVRTX {} {} {} {} {}\n", j * side + i, 512000.0 + 12.5 * static_cast<double>(i),
                       5800000.0 + 12.5 * static_cast<double>(j), z, -0.5 * z);
      }
      if (text.size() > (8u << 20)) {
        out << text;
        text.clear();
      }
    }
    for (std::size_t j = 0; j + 1 < side; ++j) {
      for (std::size_t i = 0; i + 1 < side; ++i) {
        const std::size_t a = j * side + i, b = a + 1, c = a + side, d = c + 1;
        fmt::format_to(std::back_inserter(text), "TRGL {} {} {}\nTRGL {} {} {}\n", a, b, d, a, d, c);
      }
      if (text.size() > (8u << 20)) {
        out << text;
        text.clear();
      }
    }
    text += "END\n";
    out << text;
    if (!out) throw std::runtime_error("cannot write the benchmark file");
  }
  fs::rename(part, file);
  return file;
}

// The memory of an upload from a file: a fresh stand-in per run (it keeps what it is sent), the
// upload in a process of its own. `peak_rss_MB` is that process's peak resident memory,
// `per_file` the same as a multiple of the file's size; `upload_s` its time.
void BM_UploadFileMemory(benchmark::State& state) {
  const fs::path file = tsurf_file(static_cast<std::size_t>(state.range(0)));
  const double file_bytes = static_cast<double>(fs::file_size(file));
  double peak = 0, seconds = 0;
  for (auto _ : state) {
    kyr_storage_server::ServerOptions options;
    options.record_calls = 0;
    auto server = kyr_storage_server::StorageServer::start(options);
    if (!server) {
      state.SkipWithError("the stand-in did not start");
      return;
    }
    auto run = kyr_bench::upload_in_child(server->address(), file);
    if (!run) {
      state.SkipWithError("the upload process failed");
      return;
    }
    state.SetIterationTime(run->seconds);
    peak = std::max(peak, run->peak_bytes);
    seconds += run->seconds;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(file_bytes) * state.iterations());
  state.counters["file_MB"] = file_bytes / 1048576.0;
  state.counters["peak_rss_MB"] = peak / 1048576.0;
  state.counters["per_file"] = peak / file_bytes;
  state.counters["upload_s"] = seconds / static_cast<double>(state.iterations());
  state.counters["load_avg"] = kyr_bench::load_average();
}

// Alternating rounds of a size: `n`, or two in a smoke run.
int rounds(int n) { return kyr_bench::smoke() ? 2 : n; }

} // namespace

BENCHMARK(BM_UploadFileMemory)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);
BENCHMARK(BM_UploadFileMemory)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Argument: triangles. Each size runs the senders, the raw stream, then both in alternating rounds,
// on one fixture. The alternating rounds are many at the sizes that run quickly: one round's
// ratio strays by up to a third on a shared machine, and the median needs dozens of them to hold
// still. A smoke run takes two of each (see rounds()).
BENCHMARK(BM_UploadTinThroughSenders)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawClientStreamSameBytes)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UploadSendersAgainstRawStream)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds(60));
BENCHMARK(BM_UploadTinThroughSenders)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawClientStreamSameBytes)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UploadSendersAgainstRawStream)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds(40));
BENCHMARK(BM_UploadSendersAgainstRawStream)->Arg(3'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds(12));
BENCHMARK(BM_UploadTinThroughSenders)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RawClientStreamSameBytes)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_UploadSendersAgainstRawStream)->Arg(10'000'000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(rounds(4));
