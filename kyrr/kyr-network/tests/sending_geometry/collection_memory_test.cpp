// A collection keeps the sender of every part until its flush (the parts' footers go out at the
// end, in part order): what a part keeps must follow what it holds. 40,000 parts of one triangle
// each, in a forked child whose peak memory is measured.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "kyr_helper/channel.hpp"
#include "kyr_network/sending_geometry/collection_sender.hpp"
#include "kyr_testing/child_run.hpp"
#include "kyr_testing/heap.hpp"

namespace {

namespace sg = kyr_network::sending_geometry;
using sg::CreateStream;

// Exit codes of the child.
constexpr int kSent = 0, kFailed = 10, kTooLarge = 20;

TEST(CollectionMemory, SmallPartsKeepWhatTheyHold) {
  constexpr std::uint64_t kParts = 40000;
  // A part's senders took room for a message in each of its buffers (8 KiB), 330 MB for these
  // parts; what they hold is three points and a triangle.
  constexpr std::size_t kHeldBound = std::size_t{48} << 20;
  const auto run = kyr_testing::run_in_child([&] {
    auto [tx, rx] = kyr_helper::channel<CreateStream::Envelope>(200);
    std::uint64_t messages = 0;
    std::jthread drain([&messages, rx = std::move(rx)]() mutable {
      while (rx.receive()) ++messages;
    });
    const std::size_t before = kyr_testing::heap_in_use();
    auto collection = sg::CollectionSender<CreateStream>::new_with_existing_sink(
        sg::PropertyIdPool{}, sg::CreateParams{}, sg::UploadMetadata{}, {},
        sg::OpenStream<CreateStream>{std::move(tx), std::stop_source{}}, sg::feature_type::kSubdividedGeometry);
    if (!collection) return kFailed;
    for (std::uint64_t k = 0; k < kParts; ++k) {
      auto tin = collection->create_tin({}, std::nullopt);
      if (!tin) return kFailed;
      for (int i = 0; i < 3; ++i)
        if (!(*tin)->push_point({double(k), double(i), 0})) return kFailed;
      if (!(*tin)->push_primitive(kyr_geometry::Triangle{{0, 1, 2}})) return kFailed;
    }
    const std::size_t held = kyr_testing::heap_in_use() - before;
    if (!std::move(*collection).flush()) return kFailed;
    drain.join();
    // The collection's header and footer; each part's header, points, triangle and footer.
    if (messages != 2 + 4 * kParts) return kFailed;
    if (held > kHeldBound) {
      std::fprintf(stderr, "the parts held %zu bytes\n", held);
      return kTooLarge;
    }
    return kSent;
  });
  EXPECT_EQ(run.exit_code, kSent);
  EXPECT_LT(run.peak_growth_kib, kyr_testing::kBoundKib) << "peak memory grew by " << run.peak_growth_kib << " KiB";
}

} // namespace
