// Download of a TIN of 10^6 triangles with two properties from the in-process stand-in over
// loopback (plaintext), rebuilt in memory: the whole road of load_feature_geometry.

#include <cstring>

#include <benchmark/benchmark.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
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

void BM_DownloadTin(benchmark::State& state) {
  auto server = kyr_storage_server::StorageServer::start({});
  if (!server) {
    state.SkipWithError("the stand-in did not start");
    return;
  }
  // 708 x 708 vertices: 707 * 707 * 2 = 999,698 triangles.
  auto messages = tin_stream(708, 708);
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.ByteSizeLong();
  server->downloads().script_download(1, {std::move(messages), 0, {}});
  auto channel = grpc::CreateCustomChannel(server->address(), grpc::InsecureChannelCredentials(),
                                           kyr_network::channel_arguments());
  ::LoadFeature2Request request;
  request.set_feature_id(1);
  for (auto _ : state) {
    auto loaded = kyr_network::receiving_geometry::load_feature_geometry(channel, request);
    if (!loaded) {
      state.SkipWithError(loaded.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["wire_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_DownloadTin)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace
