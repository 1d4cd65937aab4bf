// Two section calls through the shared library's C interface, over TLS on loopback, against the
// stand-in in a child process that writes prepared replies: a cross section of 10^6 points
// (sixteen features) and a property cross section of one 4096 x 4096 plane whose colours arrive
// in chunks. Bytes processed: the points' and colours' payload (24 and 16 bytes each), as in
// kyr_bench_sections_grpc, the bare gRPC reader of the same replies; "peak_MiB" is this process's
// peak resident set after the runs (run one benchmark per process to read it per call).

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <benchmark/benchmark.h>

#include "kyr3_api.h"
#include "sections_bench_sizes.hpp"
#include "sections_server_process.hpp"

namespace {

using namespace kyr_sections_bench;

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& out, const void* p, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, p, n);
}
template <typename T>
void put(Bytes& out, T v) {
  put(out, &v, sizeof v);
}

struct Connection {
  ServerProcess server;
  KyrClient* client = nullptr;
  Connection() {
    char* error = nullptr;
    client = kyrr_connect("127.0.0.1", static_cast<std::uint16_t>(server.port()), kUser, kPassword,
                          server.ca_file().c_str(), &error);
    if (!client) {
      const std::string text = error ? error : "no text";
      kyrr_free_kyr_string(error);
      throw std::runtime_error("connect: " + text);
    }
  }
  ~Connection() { kyrr_free_kyr_client(client); }
};

Connection& connection() {
  static Connection c;
  return c;
}

Bytes ids(std::int64_t count) {
  Bytes out;
  put(out, static_cast<std::uint64_t>(count));
  for (std::int64_t i = 1; i <= count; ++i) put(out, i);
  return out;
}

Bytes srs() {
  Bytes out;
  put(out, std::uint32_t{0});
  put(out, std::int32_t{4326});
  put(out, std::uint8_t{0});
  return out;
}

Bytes line() {
  Bytes out;
  put(out, std::uint64_t{2});
  for (const double v : {0.0, 0.0, 4096.0, 0.0}) put(out, v);
  return out;
}

std::size_t check(std::size_t length, std::uint8_t* buffer, benchmark::State& state) {
  std::uint32_t tag = 1;
  if (length >= 4) std::memcpy(&tag, buffer, 4);
  if (tag != 0) state.SkipWithError("the call failed");
  zelo_free_byte_buffer(buffer, length);
  return length;
}

void BM_CrossSectionPointsThroughLibrary(benchmark::State& state) {
  auto& c = connection();
  const Bytes a = ids(kFeatures), b = srs(), l = line(), p(3, 0);
  std::size_t result = 0;
  for (auto _ : state) {
    std::uint8_t* out = nullptr;
    const std::size_t length = zelo_cross_section_from_features(c.client, a.data(), a.size(), b.data(), b.size(),
                                                                l.data(), l.size(), p.data(), p.size(), &out);
    result = check(length, out, state);
  }
  const auto points = static_cast<std::int64_t>(kFeatures) * static_cast<std::int64_t>(kPointsPerFeature);
  state.SetItemsProcessed(state.iterations() * points);
  state.SetBytesProcessed(state.iterations() * points * 24);
  state.counters["result_MiB"] = static_cast<double>(result) / (1024.0 * 1024.0);
  state.counters["peak_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_CrossSectionPointsThroughLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PropertyCrossSectionPlaneThroughLibrary(benchmark::State& state) {
  auto& c = connection();
  Bytes name;
  put(name, std::uint64_t{4});
  put(name, "poro", 4);
  Bytes parameter;
  put(parameter, std::int64_t{0});
  const Bytes a = ids(1), b = srs(), l = line(), p(4, 0);
  std::size_t result = 0;
  for (auto _ : state) {
    std::uint8_t* out = nullptr;
    const std::size_t length = zelo_property_cross_section_from_features(
        c.client, a.data(), a.size(), b.data(), b.size(), name.data(), name.size(), parameter.data(), parameter.size(),
        l.data(), l.size(), p.data(), p.size(), &out);
    result = check(length, out, state);
  }
  const auto colours = static_cast<std::int64_t>(kResolution) * kResolution;
  state.SetItemsProcessed(state.iterations() * colours);
  state.SetBytesProcessed(state.iterations() * colours * 16);
  state.counters["result_MiB"] = static_cast<double>(result) / (1024.0 * 1024.0);
  state.counters["peak_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_PropertyCrossSectionPlaneThroughLibrary)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
