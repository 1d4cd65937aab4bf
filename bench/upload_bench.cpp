// Upload of a 10^6-triangle TIN with two properties through the upload sink to the in-process
// stand-in server over loopback, against a raw client stream of the same messages. Both report
// the encoded message bytes per second.
#include <benchmark/benchmark.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_feature.grpc.pb.h"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_storage_server/server.hpp"

namespace {

namespace kg = kyr_geometry;
namespace sg = kyr_network::sending_geometry;

constexpr std::size_t kTriangles = 1'000'000;
const std::string kCreate = "/KyrFeatureApi/create_feature2";

kg::BufferedGeometry big_tin() {
  const std::size_t points = kTriangles + 2;
  auto heights = kg::PropertyValues::empty(kg::PropertyValueType::Float64);
  auto& h = heights.as<kg::PropertyValueType::Float64>();
  auto cells = kg::PropertyValues::empty(kg::PropertyValueType::Int64);
  auto& c = cells.as<kg::PropertyValueType::Int64>();
  kg::TriangleMesh m;
  m.points.reserve(points);
  m.primitives.reserve(kTriangles);
  for (std::size_t i = 0; i < points; ++i) {
    m.points.push_back({double(i / 2), double(i % 2), double(i % 13)});
    h.push(double(i) * 0.5);
  }
  for (std::uint64_t i = 0; i < kTriangles; ++i) {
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
  kg::BufferedGeometry tin = big_tin();
  std::vector<std::shared_ptr<const google::protobuf::Message>> recorded; // one upload's messages
  std::size_t bytes = 0;

  Fixture() {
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

  // Keeps the first upload's messages for the raw stream and counts their bytes.
  void take_recording() {
    auto calls = server->recorder().calls(kCreate);
    server->recorder().clear();
    if (!recorded.empty() || calls.empty()) return;
    recorded = calls.back().messages;
    for (const auto& m : recorded) bytes += m->ByteSizeLong();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_UploadTinThroughSenders(benchmark::State& state) {
  auto& f = fixture();
  f.upload_once(f.tin);
  f.take_recording();
  for (auto _ : state) {
    state.PauseTiming();
    kg::BufferedGeometry copy = f.tin;
    state.ResumeTiming();
    f.upload_once(std::move(copy));
    state.PauseTiming();
    f.take_recording();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes * state.iterations()));
  state.counters["messages"] = static_cast<double>(f.recorded.size());
}

void BM_RawClientStreamSameBytes(benchmark::State& state) {
  auto& f = fixture();
  if (f.recorded.empty()) {
    f.upload_once(f.tin);
    f.take_recording();
  }
  auto stub = KyrFeatureApi::NewStub(f.channel);
  for (auto _ : state) {
    grpc::ClientContext context;
    FeatureDescription reply;
    auto writer = stub->create_feature2(&context, &reply);
    for (const auto& m : f.recorded) {
      writer->Write(static_cast<const CreateFeatureStream&>(*m));
    }
    writer->WritesDone();
    if (!writer->Finish().ok()) state.SkipWithError("raw stream failed");
    state.PauseTiming();
    f.server->recorder().clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(f.bytes * state.iterations()));
}

} // namespace

BENCHMARK(BM_UploadTinThroughSenders)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RawClientStreamSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
