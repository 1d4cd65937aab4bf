// Files of many small parts against one part of the same elements, where each part should cost
// what it holds:
//  - OBJ: 80,000 groups of one triangle each against one group of the same 80,000 triangles (the
//    same points and triangles in the parts). The upload from the file in a process of its own
//    (kyr_bench_upload_file, to the stand-in running here): its peak resident memory, and how
//    far the stand-in's heap grew by keeping the feature. The download of the feature written as
//    binary STL, timed, against its peer: the same download read with the generated stub alone
//    (what the stand-in and the transport take for its messages, four per part).
//    The same three steps each in a process of its own for their memory (BM_ObjReadMemory,
//    BM_ObjDownloadStlMemory): the reading into memory, and the download as STL with the peak of
//    the downloading process and the stand-in's peak above what it held before.
//  - GOCAD: files of many tiny objects (one vertex each), read in memory: objects per second.

#include <malloc.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_feature.grpc.pb.h"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/obj/reader.hpp"
#include "kyr_storage_server/server.hpp"
#include "kyr_writers/output.hpp"
#include "kyr_writers/stl/stl_writer.hpp"

#include "bench_smoke.hpp"
#include "upload_child.hpp"

namespace {

namespace fs = std::filesystem;
namespace sg = kyr_network::sending_geometry;
namespace rg = kyr_network::receiving_geometry;

// The part counts measured: the figure that came with the report of many groups, and 300,000.
constexpr std::int64_t kFewerParts = 80000, kManyParts = 300000;

fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("kyr_many_parts_bench_{}", ::getpid());
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

/// `groups` true: a group of one triangle per triangle over three shared vertices; false: one
/// group of all triangles over three vertices each.
fs::path obj_file(std::size_t triangles, bool groups) {
  const fs::path file = bench_dir() / fmt::format("{}_{}.obj", groups ? "groups" : "one", triangles);
  if (fs::exists(file)) return file;
  std::string text;
  if (groups) {
    text = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (std::size_t k = 0; k < triangles; ++k) text += fmt::format("g g{}\nf 1 2 3\n", k);
  } else {
    for (std::size_t k = 0; k < triangles; ++k) text += fmt::format("v {} 0 0\nv {} 1 0\nv {} 0 1\n", k, k, k);
    text += "g one\n";
    for (std::size_t k = 0; k < triangles; ++k) text += fmt::format("f {} {} {}\n", 3 * k + 1, 3 * k + 2, 3 * k + 3);
  }
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

/// A stand-in as the program runs it: the calls are not recorded, the features kept.
std::unique_ptr<kyr_storage_server::StorageServer> stand_in() {
  kyr_storage_server::ServerOptions o;
  o.record_calls = 0;
  return kyr_storage_server::StorageServer::start(o);
}

std::size_t heap_bytes() {
  malloc_trim(0);
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd; // the heap's blocks in use and the mapped ones
}

/// Uploads an OBJ file in this process: the new feature's id, or nothing when the upload failed.
std::optional<std::int64_t> upload_obj(const std::shared_ptr<grpc::Channel>& channel, const fs::path& file) {
  auto request = sg::make_upload_request<sg::CreateStream>(channel, sg::CreateParams{}, {});
  kyr_helper::Status read;
  {
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    read = kyr_parsers::obj::ObjParser().parse_file(kyr_parsers::InputDirectory{file.parent_path().string()},
                                                    file.filename().string(), sink);
  }
  { auto released = std::move(request.sender); }
  auto call = request.calls.receive();
  if (!read || !call) return std::nullopt;
  auto reply = call->finish(read);
  if (!reply) return std::nullopt;
  return reply->id();
}

// A stand-in with an OBJ file uploaded to it, and a channel to it; no feature when the upload failed.
struct Uploaded {
  explicit Uploaded(const fs::path& file)
      : server(stand_in()), channel(grpc::CreateCustomChannel(server->address(), grpc::InsecureChannelCredentials(),
                                                              kyr_network::channel_arguments())),
        feature(upload_obj(channel, file)) {}
  std::unique_ptr<kyr_storage_server::StorageServer> server;
  std::shared_ptr<grpc::Channel> channel;
  std::optional<std::int64_t> feature;
};

// The upload of an OBJ file: `upload_peak_MB` is the uploading process's peak resident memory,
// `stand_in_MB` what the stand-in's heap kept of the feature. Range 1: groups, 0: one group.
void BM_ObjUploadMemory(benchmark::State& state) {
  const bool groups = state.range(0) == 1;
  const std::size_t triangles = kyr_bench::sized(static_cast<std::size_t>(state.range(1)));
  const fs::path file = obj_file(triangles, groups);
  double peak = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto server = stand_in();
    const std::size_t before = heap_bytes();
    state.ResumeTiming();
    auto run = kyr_bench::upload_in_child(server->address(), file);
    state.PauseTiming();
    if (!run) {
      state.SkipWithError("the upload failed");
      return;
    }
    peak = run->peak_bytes;
    kept = static_cast<double>(heap_bytes()) - static_cast<double>(before);
    server.reset();
    state.ResumeTiming();
  }
  state.counters["upload_peak_MB"] = peak / 1e6;
  state.counters["stand_in_MB"] = kept / 1e6;
  state.counters["parts"] = static_cast<double>(groups ? triangles : 1);
}
BENCHMARK(BM_ObjUploadMemory)->Args({1, kFewerParts})->Args({1, kManyParts})->Args({0, kFewerParts})->Unit(benchmark::kMillisecond)->Iterations(1);

/// This process's resident memory in bytes: its current size, or its peak since the last
/// reset_peak (VmRSS, VmHWM).
double resident_bytes(bool peak) {
  std::ifstream status("/proc/self/status");
  const std::string key = peak ? "VmHWM:" : "VmRSS:";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) * 1024.0;
  return 0;
}
/// Starts this process's peak resident memory afresh at its current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The reading of an OBJ file into memory in a process of its own: `peak_MB` its peak resident
// memory, `read_s` the reading's seconds. Range 0: 1 groups, 0 one group; range 1: triangles.
void BM_ObjReadMemory(benchmark::State& state) {
  const bool groups = state.range(0) == 1;
  const std::size_t triangles = kyr_bench::sized(static_cast<std::size_t>(state.range(1)));
  const fs::path file = obj_file(triangles, groups);
  double peak = 0, seconds = 0;
  for (auto _ : state) {
    auto run = kyr_bench::run_child({"--read", file.parent_path().string(), file.filename().string()});
    if (!run) {
      state.SkipWithError("the reading failed");
      return;
    }
    peak = run->peak_bytes;
    seconds = run->seconds;
  }
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["read_s"] = seconds;
  state.counters["parts"] = static_cast<double>(groups ? triangles : 1);
}
BENCHMARK(BM_ObjReadMemory)->Args({1, kFewerParts})->Args({1, kManyParts})->Args({0, kFewerParts})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// The download as binary STL of an uploaded OBJ file in a process of its own: `client_peak_MB`
// the downloading process's peak resident memory, `stand_in_MB` how far the stand-in's (this
// process's) resident memory rose above its size before the download, `download_s` the seconds.
void BM_ObjDownloadStlMemory(benchmark::State& state) {
  const bool groups = state.range(0) == 1;
  const std::size_t triangles = kyr_bench::sized(static_cast<std::size_t>(state.range(1)));
  Uploaded up(obj_file(triangles, groups));
  if (!up.feature) {
    state.SkipWithError("the upload failed");
    return;
  }
  double client = 0, stand_in = 0, seconds = 0;
  for (auto _ : state) {
    malloc_trim(0);
    reset_peak();
    const double before = resident_bytes(false);
    auto run = kyr_bench::run_child({"--download-stl", up.server->address(), std::to_string(*up.feature)});
    if (!run) {
      state.SkipWithError("the download failed");
      return;
    }
    stand_in = resident_bytes(true) - before;
    client = run->peak_bytes;
    seconds = run->seconds;
  }
  state.counters["client_peak_MB"] = client / 1e6;
  state.counters["stand_in_MB"] = stand_in / 1e6;
  state.counters["download_s"] = seconds;
  state.counters["parts"] = static_cast<double>(groups ? triangles : 1);
}
BENCHMARK(BM_ObjDownloadStlMemory)->Args({1, kFewerParts})->Args({1, kManyParts})->Args({0, kFewerParts})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// The download of an uploaded OBJ file written as binary STL into memory. Range 1: groups, 0: one
// group.
void BM_ObjDownloadStl(benchmark::State& state) {
  const bool groups = state.range(0) == 1;
  const std::size_t triangles = kyr_bench::sized(static_cast<std::size_t>(state.range(1)));
  Uploaded up(obj_file(triangles, groups));
  if (!up.feature) {
    state.SkipWithError("the upload failed");
    return;
  }
  const auto& channel = up.channel;
  const auto& feature = up.feature;
  const kyr_writers::stl::StlGeometryWriter writer;
  std::size_t bytes = 0;
  for (auto _ : state) {
    ::LoadFeature2Request load;
    load.set_feature_id(*feature);
    auto download = rg::load_feature2(channel, load);
    if (!download) {
      state.SkipWithError("the download failed");
      return;
    }
    rg::DownloadSource source(std::move(*download));
    kyr_writers::MemoryWriter out;
    if (!writer.write_file(out, source)) {
      state.SkipWithError("the write failed");
      return;
    }
    bytes = 0;
    for (const auto& [name, content] : memory_writer_into_files(std::move(out))) bytes += content.size();
  }
  state.counters["stl_bytes"] = static_cast<double>(bytes);
  state.counters["parts"] = static_cast<double>(groups ? triangles : 1);
}
BENCHMARK(BM_ObjDownloadStl)->Args({1, kFewerParts})->Args({1, kManyParts})->Args({0, kFewerParts})->Unit(benchmark::kMillisecond);

// The peer of BM_ObjDownloadStl: the same download read with the generated stub alone (each
// message parsed, nothing rebuilt), what the stand-in and the transport take.
void BM_ObjDownloadRaw(benchmark::State& state) {
  const bool groups = state.range(0) == 1;
  Uploaded up(obj_file(kyr_bench::sized(static_cast<std::size_t>(state.range(1))), groups));
  if (!up.feature) {
    state.SkipWithError("the upload failed");
    return;
  }
  const auto& channel = up.channel;
  const auto& feature = up.feature;
  auto stub = KyrFeatureApi::NewStub(channel);
  std::size_t messages = 0;
  for (auto _ : state) {
    grpc::ClientContext context;
    ::LoadFeature2Request load;
    load.set_feature_id(*feature);
    auto reader = stub->load_feature2(&context, load);
    messages = 0;
    for (::LoadFeatureStream m; reader->Read(&m);) ++messages;
    if (!reader->Finish().ok()) {
      state.SkipWithError("the download failed");
      return;
    }
  }
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_ObjDownloadRaw)->Args({1, kFewerParts})->Args({1, kManyParts})->Args({0, kFewerParts})->Unit(benchmark::kMillisecond);

// A GOCAD file of `n` VSet objects of one vertex each, read in memory; items are objects.
void BM_GocadTinyObjects(benchmark::State& state) {
  const std::size_t n = kyr_bench::sized(static_cast<std::size_t>(state.range(0)));
  const fs::path file = bench_dir() / fmt::format("tiny_{}.vs", n);
  if (!fs::exists(file)) {
    std::string text;
    for (std::size_t k = 0; k < n; ++k)
      text += fmt::format("GOCAD VSet 1\nHEADER {{\nname:p{}\n}}\nPROPERTIES a\nVRTX 1 {} 0 0 {}\nEND\n", k, k, k);
    std::ofstream(file, std::ios::binary) << text;
  }
  const kyr_parsers::gocad::GocadFileParser parser({});
  for (auto _ : state) {
    auto g = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{file.parent_path().string()},
                                               file.filename().string());
    if (!g) {
      state.SkipWithError("the reading failed");
      return;
    }
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n)); // objects per second
}
BENCHMARK(BM_GocadTinyObjects)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
