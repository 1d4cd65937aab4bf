// The peer of kyr_bench_sections: the same two section replies read with the generated gRPC stub
// alone, over TLS on loopback from the same child-process server, each point and colour copied
// into one flat array (what any client of these replies must at least do). Bytes processed: the
// points' and colours' payload (24 and 16 bytes each); "peak_MiB" as in kyr_bench_sections.

#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_intersection.grpc.pb.h"
#include "sections_bench_sizes.hpp"
#include "sections_server_process.hpp"

namespace {

using namespace kyr_sections_bench;

// Each group of three bytes becomes a 24-bit number, cut from the top into four 6-bit alphabet
// indices: "Man" is 0x4D616E, giving 19, 22, 5, 46 and so "TWFu". Empty input yields an empty
// string.
std::string base64(const std::string& in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended over their
    // neighbours' bits.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                       static_cast<unsigned char>(in[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += kAlphabet[(v >> k) & 63];
  }
  // A single leftover byte fills two characters and two pads ("M" gives "TQ=="); two leftover
  // bytes fill three characters and one pad.
  if (i + 1 == in.size()) {
    const unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

struct Connection {
  // Declared before the stub, so it is constructed first, when the port and CA are needed, and
  // destroyed last.
  ServerProcess server;
  std::unique_ptr<::KyrIntersectionApi::Stub> stub;
  Connection() {
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = server.ca_pem();
    grpc::ChannelArguments args;
    // One reply's payload stays well below this limit: 62,500 points of 24 bytes are 1.5 MB,
    // 65,536 colours of 16 bytes are 1 MiB.
    args.SetMaxReceiveMessageSize(4 * 1024 * 1024);
    stub = ::KyrIntersectionApi::NewStub(grpc::CreateCustomChannel(
        "127.0.0.1:" + std::to_string(server.port()), grpc::SslCredentials(ssl), args));
  }
  // Metadata belongs to one context, and a ClientContext serves a single call, so this runs again
  // in each iteration.
  void authorize(grpc::ClientContext& context) const {
    context.AddMetadata("authorization", "Basic " + base64(std::string(kUser) + ":" + kPassword));
  }
};

Connection& connection() {
  // Built on first use and shared by both benchmarks, which fetch it before their timed loops.
  static Connection c;
  return c;
}

void BM_CrossSectionPointsBareGrpc(benchmark::State& state) {
  auto& c = connection();
  ::CrossSectionRequest request;
  for (std::int64_t i = 1; i <= kFeatures; ++i) request.add_feature_ids(i);
  for (auto _ : state) {
    grpc::ClientContext context;
    c.authorize(context);
    auto reader = c.stub->cross_section(&context, request);
    std::vector<double> flat;
    // Room for 3 * 16 * 62,500 = 3,000,000 doubles, so appending never reallocates for the
    // expected replies.
    flat.reserve(3 * static_cast<std::size_t>(kFeatures) * kPointsPerFeature);
    ::CrossSectionResponse reply;
    while (reader->Read(&reply))
      for (const auto& multi : reply.intersection().multi_points().value())
        for (const auto& p : multi.value()) flat.insert(flat.end(), {p.x(), p.y(), p.z()});
    // Read returns false at a normal end as well as on a broken stream; only the status from
    // Finish tells them apart.
    if (!reader->Finish().ok()) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(flat.data());
  }
  const auto points = static_cast<std::int64_t>(kFeatures) * static_cast<std::int64_t>(kPointsPerFeature);
  state.SetItemsProcessed(state.iterations() * points);
  state.SetBytesProcessed(state.iterations() * points * 24);
  state.counters["peak_MiB"] = peak_rss_mib();
}
// Wall-clock time is used because the call also waits on the server process, which this process's
// CPU time would miss.
BENCHMARK(BM_CrossSectionPointsBareGrpc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PropertyCrossSectionPlaneBareGrpc(benchmark::State& state) {
  auto& c = connection();
  ::PropertyCrossSectionRequest request;
  request.add_feature_ids(1);
  for (auto _ : state) {
    grpc::ClientContext context;
    c.authorize(context);
    auto reader = c.stub->property_cross_section(&context, request);
    std::vector<float> flat;
    ::PropertySectionResponse reply;
    while (reader->Read(&reply)) {
      const auto& chunk = reply.chunk_data();
      // The server sends the metadata message first, so 4 * 4096 * 4096 floats (256 MiB) are
      // reserved before any colour arrives.
      if (chunk.has_plane_metadata())
        flat.reserve(4 * std::size_t{chunk.plane_metadata().resolution_x()} * chunk.plane_metadata().resolution_y());
      for (const auto& k : chunk.plane_colors().color()) flat.insert(flat.end(), {k.a(), k.r(), k.g(), k.b()});
    }
    if (!reader->Finish().ok()) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(flat.data());
  }
  // 16,777,216 colours per iteration, received as 256 chunks.
  const auto colours = static_cast<std::int64_t>(kResolution) * kResolution;
  state.SetItemsProcessed(state.iterations() * colours);
  state.SetBytesProcessed(state.iterations() * colours * 16);
  state.counters["peak_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_PropertyCrossSectionPlaneBareGrpc)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
