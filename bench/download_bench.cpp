// Download of a TIN with two properties (10^5, 10^6 and 10^7 triangles) from the in-process
// stand-in over loopback (plaintext): rebuilt in memory (the whole road of
// load_feature_geometry), against a raw client stream that only parses the same messages (with
// the generated reader, and into reused buffer messages), and
// taken as streams item by item, with the growth of the peak resident memory while it runs.

#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/sync_stream.h>

#include "host_memory.hpp"
#include "kyr_network/call.hpp"
#include "kyr_feature.grpc.pb.h"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_storage_server/server.hpp"

namespace {

constexpr std::size_t kPerMessage = 4096;

std::string id16() { return std::string(16, '\x42'); }

// A (nu x nv) vertex grid, two triangles per cell; a float64 per vertex and an int64 per
// triangle, every seventh value missing.
std::vector<::LoadFeatureStream> tin_stream(std::size_t nu, std::size_t nv) {
  std::vector<::LoadFeatureStream> out;
  ::LoadFeatureStream h;
  auto& header = *h.mutable_header();
  header.set_name("bench tin");
  header.set_feature_type(::FeatureClassType_Tin);
  header.set_id(id16());
  auto* p0 = header.add_properties();
  p0->set_name("height");
  p0->set_tpe(::PropertyDataType_Float64);
  auto* p1 = header.add_properties();
  p1->set_name("cell id");
  p1->set_tpe(::PropertyDataType_Int);
  p1->set_kind(::FeaturePropertyKind_Primitive);
  out.push_back(std::move(h));

  const std::size_t points = nu * nv;
  for (std::size_t at = 0; at < points; at += kPerMessage) {
    ::LoadFeatureStream m;
    auto& b = *m.mutable_point_buffer();
    for (std::size_t i = at; i < std::min(points, at + kPerMessage); ++i) {
      auto* p = b.add_points();
      p->set_x(static_cast<double>(i % nu));
      p->set_y(static_cast<double>(i / nu));
      p->set_z(static_cast<double>(i % 13));
    }
    out.push_back(std::move(m));
  }
  std::vector<std::array<std::uint64_t, 3>> tris;
  for (std::size_t v = 0; v + 1 < nv; ++v) {
    for (std::size_t u = 0; u + 1 < nu; ++u) {
      const std::uint64_t a = v * nu + u, b = a + 1, c = a + nu, d = c + 1;
      tris.push_back({a, b, d});
      tris.push_back({a, d, c});
    }
  }
  for (std::size_t at = 0; at < tris.size(); at += kPerMessage) {
    ::LoadFeatureStream m;
    auto& b = *m.mutable_primitive_buffer();
    for (std::size_t i = at; i < std::min(tris.size(), at + kPerMessage); ++i) {
      auto* p = b.add_primitives();
      for (auto k : tris[i]) p->add_indices(k);
    }
    out.push_back(std::move(m));
  }
  auto property = [&](std::uint32_t number, std::size_t count, int tpe) {
    for (std::size_t at = 0; at < count; at += kPerMessage) {
      const std::size_t n = std::min(count, at + kPerMessage) - at;
      ::LoadFeatureStream m;
      auto& pb = *m.mutable_property_buffer();
      pb.set_property_number(number);
      auto& b = *pb.mutable_binary_encoded_buffer();
      std::string missing((n + 7) / 8, '\0');
      std::string data;
      for (std::size_t i = 0; i < n; ++i) {
        if ((at + i) % 7 == 3) {
          missing[i / 8] = static_cast<char>(missing[i / 8] | (1 << (i % 8)));
          continue;
        }
        char bytes[8];
        if (tpe == 2) {
          const double v = static_cast<double>(at + i) * 0.5;
          std::memcpy(bytes, &v, 8);
        } else {
          const std::int64_t v = static_cast<std::int64_t>(at + i);
          std::memcpy(bytes, &v, 8);
        }
        data.append(bytes, 8);
      }
      b.set_missing_length(n);
      b.set_missing(missing);
      b.set_data_length(data.size());
      b.set_data(data);
      b.set_tpe(tpe);
      out.push_back(std::move(m));
    }
  };
  property(0, points, 2);
  property(1, tris.size(), 0);
  ::LoadFeatureStream f;
  f.mutable_footer()->set_id(id16());
  out.push_back(std::move(f));
  return out;
}

// The vertex grid side for about `triangles` triangles.
std::size_t side_for(std::size_t triangles) {
  return static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(triangles) / 2))) + 1;
}

// One server with one scripted TIN at a time: the largest takes gigabytes.
struct Fixture {
  std::unique_ptr<kyr_storage_server::StorageServer> server;
  std::shared_ptr<grpc::Channel> channel;
  std::size_t bytes = 0;
  std::size_t triangles = 0;

  explicit Fixture(std::size_t wanted) {
    kyr_storage_server::ServerOptions options;
    options.record_calls = 0; // the stand-in keeps no calls: its memory is the scripted stream's
    server = kyr_storage_server::StorageServer::start(options);
    const std::size_t side = side_for(wanted);
    triangles = 2 * (side - 1) * (side - 1);
    auto messages = tin_stream(side, side);
    for (const auto& m : messages) bytes += m.ByteSizeLong();
    server->downloads().script_download(1, {std::move(messages), 0, {}});
    channel = grpc::CreateCustomChannel(server->address(), grpc::InsecureChannelCredentials(),
                                        kyr_network::channel_arguments());
  }
};

Fixture* fixture(benchmark::State& state) {
  static std::unique_ptr<Fixture> f;
  const auto wanted = static_cast<std::size_t>(state.range(0));
  if (!f || side_for(wanted) != side_for(f->triangles)) {
    f.reset();
    f = std::make_unique<Fixture>(wanted);
  }
  if (!f->server) {
    state.SkipWithError("the stand-in did not start");
    return nullptr;
  }
  return f.get();
}

// The one-minute load average of the machine while the benchmark ran.
double load_average() {
  double avg[1] = {0};
  return ::getloadavg(avg, 1) == 1 ? avg[0] : 0;
}

// `host_reported_MB`: the memory the machine handed back to a virtual machine's host during the
// runs (see host_memory.hpp), which the rebuilt geometry's fresh pages pay for.
void finish(benchmark::State& state, const Fixture& f, std::uint64_t reported_kb) {
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes) * state.iterations());
  state.counters["host_reported_MB"] = kyr_bench::host_reported_mb_since(reported_kb);
  state.counters["wire_MB"] = static_cast<double>(f.bytes) / 1e6;
  state.counters["triangles"] = static_cast<double>(f.triangles);
}

::LoadFeature2Request request_of_feature() {
  ::LoadFeature2Request request;
  request.set_feature_id(1);
  return request;
}

// Resident memory figures of this process in kB ("VmHWM", "VmRSS").
std::size_t status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stoul(line.substr(key.size() + 1));
  }
  return 0;
}

// The growth of the peak resident memory over a run: the peak is reset at `start`.
struct PeakGrowth {
  std::size_t before = 0, most = 0;
  void start() {
    malloc_trim(0); // freed heap pages of earlier runs would otherwise hide new ones
    { std::ofstream("/proc/self/clear_refs") << "5"; } // resets VmHWM to VmRSS
    before = status_kb("VmRSS");
  }
  std::size_t highest = 0;
  void stop() {
    const std::size_t peak = status_kb("VmHWM");
    most = std::max(most, peak > before ? peak - before : 0);
    highest = std::max(highest, peak);
  }
  double mb() const { return static_cast<double>(most) / 1024; }
  /// The peak resident memory of the whole process over the runs, the scripted stream included.
  double peak_mb() const { return static_cast<double>(highest) / 1024; }
};

// The bytes the rebuilt geometry's own arrays take: points, primitives and property values
// (8, 4 or 1 bytes a value and a validity bit each).
std::size_t geometry_bytes(const kyr_geometry::BufferedGeometry& g) {
  if (const auto* whole = g.get_if<kyr_geometry::SubdividedGeometry>()) {
    std::size_t bytes = 0;
    for (const auto& part : whole->parts) bytes += geometry_bytes(part);
    return bytes;
  }
  const auto* mesh = g.get_if<kyr_geometry::TriangleMesh>();
  if (!mesh) return 0;
  std::size_t bytes = mesh->points.size() * sizeof(kyr_geometry::Point) +
                      mesh->primitives.size() * sizeof(kyr_geometry::Triangle);
  for (const auto& p : mesh->common.properties) {
    using T = kyr_geometry::PropertyValueType;
    const std::size_t each = p.type() == T::Float32 ? 4 : p.type() == T::Bool ? 1 : 8;
    bytes += p.values.len() * each + (p.values.len() + 7) / 8;
  }
  return bytes;
}

void BM_DownloadTin(benchmark::State& state) {
  auto* f = fixture(state);
  if (!f) return;
  const std::uint64_t reported_kb = kyr_bench::host_reported_kb();
  PeakGrowth growth;
  std::size_t returned = 0;
  for (auto _ : state) {
    state.PauseTiming();
    growth.start();
    state.ResumeTiming();
    auto loaded = kyr_network::receiving_geometry::load_feature_geometry(f->channel, request_of_feature());
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded);
    // Freeing the rebuilt geometry is the caller's business, not the download's (the floors keep
    // their reused messages): it happens outside the timed part.
    state.PauseTiming();
    growth.stop();
    returned = geometry_bytes(loaded->second);
    { auto freed = std::move(loaded); }
    state.ResumeTiming();
  }
  finish(state, *f, reported_kb);
  // The growth of the peak resident memory over the download, against the size of what it
  // returned (the geometry's own arrays).
  state.counters["peak_growth_MB"] = growth.mb();
  state.counters["peak_rss_MB"] = growth.peak_mb();
  state.counters["geometry_MB"] = static_cast<double>(returned) / 1048576.0;
  state.counters["growth_per_geometry"] = returned ? growth.mb() * 1048576.0 / static_cast<double>(returned) : 0;
  state.counters["load_avg"] = load_average();
}

// The floor: the same stream read with the generated stub, every message parsed into one reused
// message and dropped.
void BM_RawReadParseOnly(benchmark::State& state) {
  auto* f = fixture(state);
  if (!f) return;
  const std::uint64_t reported_kb = kyr_bench::host_reported_kb();
  auto stub = KyrFeatureApi::NewStub(f->channel);
  PeakGrowth growth;
  for (auto _ : state) {
    state.PauseTiming();
    growth.start();
    state.ResumeTiming();
    grpc::ClientContext context;
    auto reader = stub->load_feature2(&context, request_of_feature());
    ::LoadFeatureStream m;
    std::size_t n = 0;
    while (reader->Read(&m)) ++n;
    if (!reader->Finish().ok()) {
      state.SkipWithError("raw read failed");
      return;
    }
    benchmark::DoNotOptimize(n);
    state.PauseTiming();
    growth.stop();
    state.ResumeTiming();
  }
  finish(state, *f, reported_kb);
  state.counters["peak_growth_MB"] = growth.mb();
  state.counters["peak_rss_MB"] = growth.peak_mb();
}

// A stricter floor: the same stream read as raw messages, each parsed into one reused message
// whose point or primitive buffer is cleared, not freed, so its element messages are reused.
void BM_RawReadReusedBuffers(benchmark::State& state) {
  auto* f = fixture(state);
  if (!f) return;
  const std::uint64_t reported_kb = kyr_bench::host_reported_kb();
  const grpc::internal::RpcMethod method("/KyrFeatureApi/load_feature2",
                                         grpc::internal::RpcMethod::SERVER_STREAMING, f->channel);
  for (auto _ : state) {
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader(
        grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(f->channel.get(), method, &context,
                                                                      request_of_feature()));
    grpc::ByteBuffer bytes;
    ::LoadFeatureStream m;
    std::size_t n = 0;
    bool parsed = true;
    while (parsed && reader->Read(&bytes)) {
      switch (m.msg_case()) {
      case ::LoadFeatureStream::kPointBuffer: m.mutable_point_buffer()->Clear(); break;
      case ::LoadFeatureStream::kPrimitiveBuffer: m.mutable_primitive_buffer()->Clear(); break;
      default: m.Clear(); break;
      }
      grpc::ProtoBufferReader in(&bytes);
      parsed = m.MergeFromBoundedZeroCopyStream(&in, static_cast<int>(bytes.Length()));
      ++n;
    }
    if (!parsed) context.TryCancel();
    if (!reader->Finish().ok() || !parsed) {
      state.SkipWithError("raw read failed");
      return;
    }
    benchmark::DoNotOptimize(n);
  }
  finish(state, *f, reported_kb);
}

// The download taken item by item as it arrives (points, then elements, then each property, the
// order of the stream), nothing kept: what a writer of a streamed download does. The peak
// resident memory is reset before each run; its growth over the resident memory at the start is
// what the download itself needed.
void BM_DownloadTinStreamed(benchmark::State& state) {
  auto* f = fixture(state);
  if (!f) return;
  const std::uint64_t reported_kb = kyr_bench::host_reported_kb();
  namespace rg = kyr_network::receiving_geometry;
  PeakGrowth growth;
  std::size_t queued_peak = 0;
  std::uint64_t spilled = 0;
  for (auto _ : state) {
    state.PauseTiming();
    growth.start();
    state.ResumeTiming();
    auto started = rg::load_feature2(f->channel, request_of_feature());
    if (!started) {
      state.SkipWithError(started.error().display().c_str());
      return;
    }
    const auto budget = started->budget;
    rg::DownloadSource source(std::move(*started));
    std::size_t items = 0;
    bool failed = false;
    for (;;) {
      auto next = source.next_streamed();
      if (!next) {
        state.SkipWithError(next.error().display().c_str());
        return;
      }
      if (!*next) break;
      auto& g = **next;
      auto drain = [&](auto stream) {
        if (!stream) return;
        while (auto item = (*stream)->next()) {
          if (!*item) {
            failed = true;
            return;
          }
          ++items;
        }
      };
      drain(g->take_points());
      drain(g->take_elements());
      for (std::size_t k = 0; k < g->header().properties.size(); ++k) drain(g->take_property(k));
    }
    if (failed) {
      state.SkipWithError("a stream of the download failed");
      return;
    }
    benchmark::DoNotOptimize(items);
    state.PauseTiming();
    growth.stop();
    queued_peak = std::max(queued_peak, budget->peak());
    spilled = std::max<std::uint64_t>(spilled, budget->spilled());
    state.ResumeTiming();
  }
  finish(state, *f, reported_kb);
  state.counters["peak_growth_MB"] = growth.mb();
  state.counters["peak_rss_MB"] = growth.peak_mb();
  // The most the part queues held in memory, and the messages that waited in their files.
  state.counters["queued_peak_MB"] = static_cast<double>(queued_peak) / 1e6;
  state.counters["spilled_messages"] = static_cast<double>(spilled);
}

// Argument: triangles (about). Each size runs the three on one scripted stream.
#define KYR_DOWNLOAD_SIZES(b, t) BENCHMARK(b)->Arg(t)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)
KYR_DOWNLOAD_SIZES(BM_DownloadTin, 100'000);
KYR_DOWNLOAD_SIZES(BM_RawReadParseOnly, 100'000);
KYR_DOWNLOAD_SIZES(BM_RawReadReusedBuffers, 100'000);
KYR_DOWNLOAD_SIZES(BM_DownloadTinStreamed, 100'000);
KYR_DOWNLOAD_SIZES(BM_DownloadTin, 1'000'000);
KYR_DOWNLOAD_SIZES(BM_RawReadParseOnly, 1'000'000);
KYR_DOWNLOAD_SIZES(BM_RawReadReusedBuffers, 1'000'000);
KYR_DOWNLOAD_SIZES(BM_DownloadTinStreamed, 1'000'000);
KYR_DOWNLOAD_SIZES(BM_DownloadTin, 10'000'000);
KYR_DOWNLOAD_SIZES(BM_RawReadParseOnly, 10'000'000);
KYR_DOWNLOAD_SIZES(BM_RawReadReusedBuffers, 10'000'000);
KYR_DOWNLOAD_SIZES(BM_DownloadTinStreamed, 10'000'000);

} // namespace
