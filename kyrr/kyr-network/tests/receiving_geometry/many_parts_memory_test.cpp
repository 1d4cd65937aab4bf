// A download of many small parts: every part's header comes before any part's data, so the
// receiver holds the state of every part at once. What it holds must follow what a part is
// (a header, a channel or two), not fixed blocks per channel. 40,000 parts of one triangle
// each, received in a forked child whose heap is measured when every header has arrived.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "kyr_testing/child_run.hpp"
#include "kyr_testing/heap.hpp"
#include "receiving_geometry/fixtures.hpp"
#include "receiving_geometry/stream_builder.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;
namespace kg = kyr_geometry;

// Exit codes of the child.
constexpr int kReceived = 0, kFailed = 10, kTooLarge = 20;

/// Hands out the messages in order and notes the heap in use when the first point buffer goes
/// out: the stream thread has routed every part header by then.
class NotingSource final : public rg::MessageSource {
public:
  explicit NotingSource(std::vector<::LoadFeatureStream> messages, std::atomic<std::size_t>& heap)
      : messages_(std::move(messages)), heap_(heap) {}
  kyr_helper::Result<std::optional<::LoadFeatureStream>> next() override {
    if (next_ >= messages_.size()) return std::optional<::LoadFeatureStream>();
    if (messages_[next_].has_point_buffer() && heap_ == 0) heap_ = kyr_testing::heap_in_use();
    return std::optional<::LoadFeatureStream>(std::move(messages_[next_++]));
  }

private:
  std::vector<::LoadFeatureStream> messages_;
  std::size_t next_ = 0;
  std::atomic<std::size_t>& heap_;
};

TEST(ManyPartsDownload, PartsHoldWhatTheyAre) {
  constexpr std::size_t kParts = 40000;
  // The channels of a part took a deque block each from its header on, 4.4 KB a part in all;
  // later a receiver sized for a grid and a condition variable per channel, 920 bytes. A part's
  // summary, its receiver and two empty channels take about 520.
  constexpr std::size_t kBytesPerPart = 700;
  const auto run = kyr_testing::run_in_child([&] {
    kg::SubdividedGeometry whole{fixtures::common("groups"), {}};
    for (std::size_t k = 0; k < kParts; ++k) {
      kg::TriangleMesh m{fixtures::common("g" + std::to_string(k)), fixtures::points(3), {}};
      m.primitives = {{{0, 1, 2}}};
      whole.parts.push_back(kg::BufferedGeometry::tin(std::move(m)));
    }
    auto messages = stream_builder::download_of(kg::BufferedGeometry::collection(std::move(whole)));
    // As an upload's collection sends them: every part's header first, then the parts' data.
    std::stable_partition(messages.begin() + 1, messages.end(), [](const ::LoadFeatureStream& m) { return m.has_header(); });
    std::atomic<std::size_t> at_first_points{0};
    const std::size_t before = kyr_testing::heap_in_use();
    auto download = rg::start_download(std::make_unique<NotingSource>(std::move(messages), at_first_points));
    if (!download) return kFailed;
    rg::DownloadSource source(std::move(*download));
    std::size_t parts = 0;
    for (;;) {
      auto part = source.next_part();
      if (!part) {
        std::fprintf(stderr, "%s\n", part.error().full().c_str());
        return kFailed;
      }
      if (!*part) break;
      const auto* tin = (*part)->get_if<kg::TriangleMesh>();
      if (tin == nullptr || tin->primitives.size() != 1 || tin->points.size() != 3) return kFailed;
      ++parts;
    }
    if (parts != kParts) return kFailed;
    const std::size_t held = at_first_points > before ? at_first_points - before : 0;
    if (held > kParts * kBytesPerPart) {
      std::fprintf(stderr, "the parts held %zu bytes when every header had arrived\n", held);
      return kTooLarge;
    }
    return kReceived;
  });
  EXPECT_EQ(run.exit_code, kReceived);
}

} // namespace
