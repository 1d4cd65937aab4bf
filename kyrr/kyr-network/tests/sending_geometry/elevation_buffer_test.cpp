// Elevation buffers on a real bounded channel: 512 heights per message, missing heights, the
// slot states, the hull stream and closed channels.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kyr_network/sending_geometry/buffer/elevation_buffer.hpp"
#include "sending_geometry/collector.hpp"

namespace {

using namespace sending_test;
using sg::CreateStream;
using sg::ElevationSlot;
using sg::HullStream;
using sg::UpdateStream;

// Takes a requested slot to Open for the tests that start there. It uses EXPECT_TRUE because
// gtest's ASSERT macros return without a value and so cannot stand in a function that returns the
// slot.
template <typename S>
ElevationSlot<S> open_slot(const kyr_helper::Sender<typename S::Envelope>& sender,
                           const sg::GeometryId& id) {
  auto slot = ElevationSlot<S>::requested();
  EXPECT_TRUE(slot.open(sender, id));
  return slot;
}

// The data field holds packed 8-byte doubles, so 16 bytes give two heights; memcpy reads them
// whatever the string's alignment. Missing heights take no bytes here, so the result can be
// shorter than missing_length.
std::vector<double> heights_of(const ::ElevationBuffer& m) {
  std::vector<double> out(m.data().data().size() / 8);
  std::memcpy(out.data(), m.data().data().data(), out.size() * 8);
  return out;
}

TEST(SendingElevations, FiveHundredTwelveHeightsPerMessage) {
  struct Case {
    std::uint64_t count;
    std::vector<std::uint64_t> sizes; // missing_length of each message, pushes then flush
  };
  // With 513 heights the 512th push sends a full message and the flush sends the one left over.
  // With 512 or 1024 the flush finds nothing left and must not add an empty message.
  const std::vector<Case> cases = {
      {0, {}}, {511, {511}}, {512, {512}}, {513, {512, 1}}, {1024, {512, 512}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    Collector<CreateFeatureStream> collector(2);
    const auto id = test_id(3);
    auto slot = open_slot<CreateStream>(collector.sender(), id);
    for (std::uint64_t i = 0; i < c.count; ++i) {
      auto index = slot.push(static_cast<double>(i));
      ASSERT_TRUE(index);
      ASSERT_EQ(*index, i);
    }
    ASSERT_TRUE(slot.flush());
    EXPECT_EQ(slot.state(), ElevationSlot<CreateStream>::State::None);
    const auto messages = collector.finish();
    std::vector<std::uint64_t> sizes;
    // Runs on across the messages, so a height lost, repeated or swapped at a message boundary
    // breaks the comparison.
    double next = 0;
    for (const auto& m : messages) {
      ASSERT_TRUE(m.has_elevation_buffer());
      const auto& e = m.elevation_buffer();
      EXPECT_EQ(e.id(), id_bytes(id));
      sizes.push_back(e.data().missing_length());
      EXPECT_EQ(e.data().data_length(), e.data().missing_length());
      EXPECT_EQ(e.data().tpe(), 2);
      // One bit per height, rounded up to whole bytes: 511 or 512 heights need 64 bytes, a single
      // one needs 1. With no height missing every bit stays zero.
      EXPECT_EQ(e.data().missing(), std::string((e.data().missing_length() + 7) / 8, '\0'));
      for (double h : heights_of(e)) ASSERT_EQ(h, next++);
    }
    EXPECT_EQ(sizes, c.sizes);
  }
}

TEST(SendingElevations, MissingHeights) {
  Collector<UpdateFeatureStream> collector;
  auto slot = open_slot<UpdateStream>(collector.sender(), test_id(1));
  // Missing heights count towards the 512 although they add no data, so these pushes alone fill
  // the first message.
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(slot.push(std::nullopt));
  ASSERT_EQ(*slot.push(10.0), 512u);
  ASSERT_EQ(*slot.push(std::nullopt), 513u);
  ASSERT_EQ(*slot.push(12.5), 514u);
  ASSERT_TRUE(slot.flush());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 2u);
  const auto& all_missing = messages[0].elevation_buffer().data();
  EXPECT_EQ(all_missing.missing(), std::string(64, '\xFF'));
  EXPECT_EQ(all_missing.missing_length(), 512u);
  EXPECT_TRUE(all_missing.data().empty());
  EXPECT_EQ(all_missing.data_length(), 0u);
  const auto& rest = messages[1].elevation_buffer().data();
  // The bits fill from the lowest up: of 10.0, missing, 12.5 only bit 1 is set, which gives 0x02.
  EXPECT_EQ(rest.missing(), std::string("\x02", 1));
  EXPECT_EQ(rest.missing_length(), 3u);
  EXPECT_EQ(rest.data_length(), 2u);
  EXPECT_EQ(heights_of(messages[1].elevation_buffer()), (std::vector<double>{10.0, 12.5}));
}

TEST(SendingElevations, SlotStates) {
  Collector<CreateFeatureStream> collector;
  using State = ElevationSlot<CreateStream>::State;
  auto none = ElevationSlot<CreateStream>::none();
  ASSERT_TRUE(none.open(collector.sender(), test_id(1)));
  EXPECT_EQ(none.state(), State::None);
  // A slot without elevations accepts heights and ignores them, answering index 0; 600 of them
  // would cross a message boundary if they were buffered.
  for (int i = 0; i < 600; ++i) EXPECT_EQ(*none.push(1.0), 0u);
  ASSERT_TRUE(none.flush());

  auto slot = ElevationSlot<CreateStream>::requested();
  EXPECT_EQ(slot.state(), State::Requested);
  EXPECT_EQ(*slot.push(1.0), 0u); // no buffer yet: ignored
  ASSERT_TRUE(slot.open(collector.sender(), test_id(2)));
  ASSERT_EQ(slot.state(), State::Open);
  EXPECT_EQ(slot.buffer()->next_index(), 0u);
  EXPECT_EQ(slot.buffer()->geometry_id(), test_id(2));
  ASSERT_TRUE(slot.push(5.0));
  // A second opening would drop the buffer's heights or mix two grids: refused.
  auto again = slot.open(collector.sender(), test_id(3));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().holds<sg::UploadBufferError>());
  EXPECT_EQ(slot.buffer()->geometry_id(), test_id(2));
  EXPECT_EQ(slot.buffer()->pending(), 1u);
  ASSERT_TRUE(slot.flush());
  const auto messages = collector.finish();
  // The single message holds the one height of the open slot; neither the ignored heights nor the
  // refused opening sent anything.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].elevation_buffer().id(), id_bytes(test_id(2)));
}

TEST(SendingElevations, HullStreamRefusesTheFirstHeight) {
  Collector<UploadHullStream> collector;
  auto slot = open_slot<HullStream>(collector.sender(), test_id(1));
  auto pushed = slot.push(1.0);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().display(),
            "not implemented: Hulls do not have elevations. You took a wrong turn.");
  // The refused height is not held, which is why the flush below has nothing to send and succeeds.
  EXPECT_EQ(slot.buffer()->pending(), 0u);
  EXPECT_TRUE(slot.flush()); // nothing held: nothing to refuse
  auto none = ElevationSlot<HullStream>::none();
  EXPECT_EQ(*none.push(1.0), 0u);
  EXPECT_TRUE(collector.finish().empty());
}

TEST(SendingElevations, ClosedChannelFailsAtTheFirstSend) {
  // Opening sends nothing, so it succeeds on a closed channel, as do the 511 pushes that only fill
  // the buffer. The 512th completes a message and is the first to meet the closed channel.
  auto slot = open_slot<CreateStream>(closed_sender<CreateFeatureStream>(), test_id(1));
  for (int i = 0; i < 511; ++i) ASSERT_TRUE(slot.push(1.0));
  auto full = slot.push(1.0);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().display(), "send failed because receiver is gone");

  auto last = open_slot<CreateStream>(closed_sender<CreateFeatureStream>(), test_id(1));
  // One missing height has no data but still makes a message to send, so the flush fails too, with
  // its own text.
  ASSERT_TRUE(last.push(std::nullopt));
  auto flushed = last.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().display(), "Failed to send to channel");
  EXPECT_TRUE(flushed.error().holds<kyr_helper::ChannelError>());
}

} // namespace
