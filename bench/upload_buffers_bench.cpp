// Upload buffers: 10^7 f64 property values and 10^7 points pushed through the buffers into a
// bounded channel (room for 200 messages) drained by a receiver thread, against a plain memcpy
// of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kyr_helper/channel.hpp"
#include "kyr_network/sending_geometry/buffer/buffer.hpp"
#include "kyr_network/sending_geometry/messages.hpp"
#include "kyr_network/sending_geometry/property.hpp"

namespace sg = kyr_network::sending_geometry;
using kyr_geometry::PropertyValueType;

namespace {
constexpr std::int64_t kCount = 10'000'000;

// A channel whose receiver drops every message until the last handle is gone.
struct Drain {
  kyr_helper::Sender<CreateFeatureStream> sender;
  std::jthread thread;
  Drain() {
    auto [tx, rx] = kyr_helper::channel<CreateFeatureStream>(200);
    sender = std::move(tx);
    thread = std::jthread([rx = std::move(rx)]() mutable {
      std::uint64_t n = 0;
      while (auto m = rx.receive()) n += m->ByteSizeLong() > 0;
      benchmark::DoNotOptimize(n);
    });
  }
  void finish() {
    sender.release();
    thread.join();
  }
};

sg::GeometryId id() { return sg::GeometryId{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}; }
} // namespace

static void BM_PushF64Values(benchmark::State& state) {
  for (auto _ : state) {
    Drain drain;
    sg::PropertySendBuffer<sg::CreateStream, PropertyValueType::Float64> buffer;
    buffer.open(drain.sender, id(), 0);
    for (std::int64_t i = 0; i < kCount; ++i) {
      auto index = buffer.push(static_cast<double>(i));
      if (!index) state.SkipWithError("push failed");
    }
    if (!buffer.flush_prop()) state.SkipWithError("flush failed");
    drain.finish();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetBytesProcessed(state.iterations() * kCount * 8);
}
BENCHMARK(BM_PushF64Values)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the push interface the geometry model's value streaming targets.
static void BM_PushF64ValuesThroughTarget(benchmark::State& state) {
  for (auto _ : state) {
    Drain drain;
    sg::SendingProperty<sg::CreateStream> property(PropertyValueType::Float64, "values");
    property.open(drain.sender, id(), 0);
    sg::PropertyPushTarget& target = property;
    for (std::int64_t i = 0; i < kCount; ++i) {
      auto index = target.push_f64_value(static_cast<double>(i));
      if (!index) state.SkipWithError("push failed");
    }
    if (!property.flush()) state.SkipWithError("flush failed");
    drain.finish();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetBytesProcessed(state.iterations() * kCount * 8);
}
BENCHMARK(BM_PushF64ValuesThroughTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PushPoints(benchmark::State& state) {
  for (auto _ : state) {
    Drain drain;
    sg::ElementBuffer<sg::CreateStream, kyr_geometry::Point> buffer(drain.sender, id());
    for (std::int64_t i = 0; i < kCount; ++i) {
      const double v = static_cast<double>(i);
      auto index = buffer.push_element(kyr_geometry::Point{v, v, v});
      if (!index) state.SkipWithError("push failed");
    }
    if (!buffer.flush()) state.SkipWithError("flush failed");
    drain.finish();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetBytesProcessed(state.iterations() * kCount * 24);
}
BENCHMARK(BM_PushPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

// The message building alone, on one thread: 2442 PointBuffer messages of 4096 points each
// (one allocation per point) built and destroyed without a channel.
static void BM_BuildPointMessages(benchmark::State& state) {
  std::vector<kyr_geometry::Point> points(sg::kElementsPerMessage);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {1.0 * i, 2.0 * i, 3.0 * i};
  const std::int64_t messages = kCount / static_cast<std::int64_t>(points.size());
  for (auto _ : state) {
    for (std::int64_t m = 0; m < messages; ++m) {
      auto message = sg::to_stream_message(std::span<const kyr_geometry::Point>(points), id());
      benchmark::DoNotOptimize(message);
    }
  }
  state.SetItemsProcessed(state.iterations() * messages * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_BuildPointMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baselines: one memcpy of the same bytes (80 MB of values, 240 MB of points).
static void BM_MemcpyBytes(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::vector<char> from(bytes, 1), to(bytes, 0);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_MemcpyBytes)->Arg(kCount * 8)->Arg(kCount * 24)->Unit(benchmark::kMillisecond)->UseRealTime();

// The wire bytes of whole messages written straight from runs, on one thread, into one reused
// string: 10^7 triangles (indices of a grid of ~5·10^6 points, as a reader's connectivity gives
// them, so most take three varint bytes) or 10^7 points, 4096 elements a message.
static void BM_EncodeTriangleMessages(benchmark::State& state) {
  constexpr std::size_t kPer = sg::kElementsPerMessage;
  const std::size_t side = 2237;
  std::vector<std::uint64_t> indices;
  indices.reserve(3 * static_cast<std::size_t>(kCount));
  for (std::size_t i = 0; indices.size() < 3 * static_cast<std::size_t>(kCount); ++i) {
    const std::size_t r = i / (side - 1), c = i % (side - 1), a = r * side + c;
    indices.insert(indices.end(), {a, a + 1, a + side});
    indices.insert(indices.end(), {a + 1, a + side + 1, a + side});
  }
  indices.resize(3 * static_cast<std::size_t>(kCount));
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (std::size_t first = 0; first < indices.size(); first += 3 * kPer) {
      const std::size_t n = std::min(3 * kPer, indices.size() - first);
      sg::encode_stream_message(out, std::span<const std::uint64_t>(indices.data() + first, n), 3, id());
      bytes += out.size();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeTriangleMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
// The same from one run of 16384 elements encoded over and over (about 10^7 elements in all): what
// a reader hands the upload at a time, so that the elements come from the cache, not from memory.
constexpr std::size_t kRun = 16384;
constexpr int kRunRepeats = 610;

template <typename Encode>
void encode_one_run_repeatedly(benchmark::State& state, Encode&& encode_message) {
  std::string out;
  for (auto _ : state) {
    for (int rep = 0; rep < kRunRepeats; ++rep) {
      for (std::size_t first = 0; first < kRun; first += sg::kElementsPerMessage) {
        encode_message(out, first);
        benchmark::DoNotOptimize(out.data());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kRunRepeats * static_cast<std::int64_t>(kRun));
}

static void BM_EncodeTriangleMessagesFromRun(benchmark::State& state) {
  const std::size_t side = 2237;
  std::vector<std::uint64_t> indices;
  for (std::size_t i = 0; indices.size() < 3 * kRun; ++i) {
    const std::size_t r = (i + 1000000) / (side - 1), c = i % (side - 1), a = r * side + c;
    indices.insert(indices.end(), {a, a + 1, a + side});
    indices.insert(indices.end(), {a + 1, a + side + 1, a + side});
  }
  encode_one_run_repeatedly(state, [&](std::string& out, std::size_t first) {
    sg::encode_stream_message(out, std::span<const std::uint64_t>(indices.data() + 3 * first, 3 * sg::kElementsPerMessage),
                              3, id());
  });
}
BENCHMARK(BM_EncodeTriangleMessagesFromRun)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_EncodePointMessagesFromRun(benchmark::State& state) {
  std::vector<kyr_geometry::Point> points(kRun);
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {432100.0 + 2.5 * i, 5801230.0 + i, 0.25 * i + 1};
  encode_one_run_repeatedly(state, [&](std::string& out, std::size_t first) {
    sg::encode_stream_message(out, std::span<const kyr_geometry::Point>(points.data() + first, sg::kElementsPerMessage),
                              id());
  });
}
BENCHMARK(BM_EncodePointMessagesFromRun)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_EncodePointMessages(benchmark::State& state) {
  constexpr std::size_t kPer = sg::kElementsPerMessage;
  std::vector<kyr_geometry::Point> points(static_cast<std::size_t>(kCount));
  for (std::size_t i = 0; i < points.size(); ++i) points[i] = {0.5 * i, 1.0 + i, i % 7 == 0 ? 0.0 : 0.25 * i};
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (std::size_t first = 0; first < points.size(); first += kPer) {
      const std::size_t n = std::min(kPer, points.size() - first);
      sg::encode_stream_message(out, std::span<const kyr_geometry::Point>(points.data() + first, n), id());
      bytes += out.size();
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodePointMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
