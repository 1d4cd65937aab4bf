#include "kyr_helper/channel.hpp"

#include <atomic>
#include <deque>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kyr_helper {
namespace {

TEST(Channel, DeliversInOrderAndEndsWhenTheLastSenderIsGone) {
  auto [tx, rx] = channel<int>(4);
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx2.send(2));
  tx.release();
  ASSERT_TRUE(tx2.send(3));
  { Sender<int> gone = std::move(tx2); }
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), 3);
  EXPECT_EQ(rx.receive(), std::nullopt);
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(Channel, SendBlocksWhileFullAndResumesInOrder) {
  auto [tx, rx] = channel<int>(2);
  std::atomic<int> sent{0};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(tx.send(i));
      sent.fetch_add(1);
    }
  });
  std::vector<int> got;
  while (auto v = rx.receive()) {
    // The producer can be at most the capacity plus the message being handed over ahead.
    EXPECT_LE(sent.load(), static_cast<int>(got.size()) + 3);
    got.push_back(*v);
  }
  producer.join();
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(Channel, ReceiveBlocksUntilAMessageOrTheEnd) {
  auto [tx, rx] = channel<std::string>(1);
  std::latch started(1);
  std::optional<std::string> first, second;
  std::thread consumer([&, rx = std::move(rx)]() mutable {
    started.count_down();
    first = rx.receive();
    second = rx.receive();
  });
  started.wait();
  ASSERT_TRUE(tx.send("hello"));
  tx.release();
  consumer.join();
  EXPECT_EQ(first, "hello");
  EXPECT_EQ(second, std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGoneAndWakesBlockedSenders) {
  auto [tx, rx] = channel<std::unique_ptr<int>>(1);
  ASSERT_TRUE(tx.send(std::make_unique<int>(1))); // fills the channel
  std::optional<Status> blocked;
  std::thread producer([&, tx = tx]() mutable { blocked = tx.send(std::make_unique<int>(2)); });
  {
    auto gone = std::move(rx); // the receiver goes away while the producer waits for room
  }
  producer.join();
  ASSERT_TRUE(blocked.has_value());
  ASSERT_FALSE(*blocked);
  EXPECT_TRUE(blocked->error().holds<ChannelError>());
  EXPECT_EQ(blocked->error().display(), "Failed to send to channel");
  auto again = tx.send(std::make_unique<int>(3));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "Failed to send to channel");
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, CloseFromEitherSideEndsTheChannelAfterQueuedMessages) {
  {
    auto [tx, rx] = channel<int>(4);
    ASSERT_TRUE(tx.send(7));
    rx.close();
    EXPECT_FALSE(tx.send(8));
    EXPECT_EQ(rx.receive(), 7);
    EXPECT_EQ(rx.receive(), std::nullopt); // a sender still exists, but the channel is closed
  }
  {
    auto [tx, rx] = channel<int>(4);
    auto other = tx;
    ASSERT_TRUE(tx.send(1));
    other.close();
    auto r = tx.send(2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Failed to send to channel");
    EXPECT_EQ(rx.receive(), 1);
    EXPECT_EQ(rx.receive(), std::nullopt);
  }
}

TEST(Channel, StopRequestEndsAWaitingReceive) {
  auto [tx, rx] = channel<int>(1);
  std::optional<int> got = 42;
  std::jthread consumer([&, rx = std::move(rx)](std::stop_token st) mutable { got = rx.receive(st); });
  consumer.request_stop();
  consumer.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_TRUE(tx.valid());
}

TEST(Channel, ReleasedHandleAndErrorForms) {
  Sender<int> none;
  auto r = none.send(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Invalid state: send on a released channel handle");
  EXPECT_EQ(debug_text(ChannelError{channel_error::InvalidState{"x"}}), "InvalidState { msg: \"x\" }");
  EXPECT_EQ(debug_text(ChannelError{channel_error::ChannelSendError{}}), "ChannelSendError");
}

TEST(Channel, ManyProducersDeliverEveryMessage) {
  auto [tx, rx] = channel<int>(3);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([p, tx = tx]() mutable {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(p * 1000 + i));
    });
  }
  tx.release();
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = rx.receive()) {
    int p = *v / 1000, i = *v % 1000;
    EXPECT_GT(i, last[static_cast<std::size_t>(p)]); // per-producer order is kept
    last[static_cast<std::size_t>(p)] = i;
    ++count;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(count, 400);
}

// Taking several messages at once: in order, at most the number asked for, after what the
// caller holds; every blocked sender resumes; the end and a stop take nothing.
TEST(Channel, ReceiveSomeTakesQueuedMessagesInOrder) {
  auto [tx, rx] = channel<int>(4);
  std::deque<int> got{-1};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.send(i));
  // Two more senders wait on the full channel; one group of three lets both through.
  std::vector<std::thread> blocked;
  for (int v : {10, 11}) blocked.emplace_back([v, tx = tx]() mutable { ASSERT_TRUE(tx.send(v)); });
  ASSERT_TRUE(rx.receive_some(got, 3));
  EXPECT_EQ(got, (std::deque<int>{-1, 0, 1, 2}));
  for (auto& t : blocked) t.join();
  tx.release();
  got.clear();
  while (rx.receive_some(got, 100)) {
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 3);
  EXPECT_EQ((std::vector<int>{got[1], got[2]} == std::vector<int>{10, 11} ||
             std::vector<int>{got[1], got[2]} == std::vector<int>{11, 10}),
            true);
  EXPECT_FALSE(rx.receive_some(got, 1));
  EXPECT_EQ(got.size(), 3u);

  auto [tx2, rx2] = channel<int>(1);
  std::deque<int> none;
  bool taken = true;
  std::jthread consumer([&, rx2 = std::move(rx2)](std::stop_token st) mutable { taken = rx2.receive_some(none, 8, st); });
  consumer.request_stop();
  consumer.join();
  EXPECT_FALSE(taken);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(tx2.valid());
}


// A message that notes the thread it is destroyed on (a moved-from one notes nothing).
struct Noted {
  explicit Noted(std::vector<std::thread::id>* l) : log(l) {}
  Noted(Noted&& o) noexcept : log(std::exchange(o.log, nullptr)) {}
  Noted& operator=(Noted&& o) noexcept {
    log = std::exchange(o.log, nullptr);
    return *this;
  }
  ~Noted() {
    if (log != nullptr) log->push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id>* log;
};

std::vector<std::thread::id> g_recycled_on;
void note_recycling(std::vector<Noted>& spent) {
  for (std::size_t i = 0; i < spent.size(); ++i) g_recycled_on.push_back(std::this_thread::get_id());
}

// Spent messages handed back while a sender still lived, and taken by no send before the channel
// ended, are recycled all the same when the channel goes (by the last of its ends).
TEST(Channel, SpentMessagesNoSendTookAreRecycledAtTheChannelsEnd) {
  for (const bool receiver_last : {true, false}) {
    SCOPED_TRACE(receiver_last ? "the receiver goes last" : "the sender goes last");
    g_recycled_on.clear();
    std::vector<std::thread::id> destroyed_on;
    {
      auto [tx, rx] = channel<Noted>(8, &note_recycling);
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(tx.send(Noted(&destroyed_on)));
      std::deque<Noted> got;
      std::vector<Noted> spent;
      ASSERT_TRUE(rx.receive_some(got, 16, {}, &spent));
      ASSERT_EQ(got.size(), 3u);
      for (auto& m : got) spent.push_back(std::move(m));
      got.clear();
      // Hands the three back; the sender is still there, so the channel keeps them for its next send.
      std::stop_source stopped;
      stopped.request_stop();
      EXPECT_FALSE(rx.receive_some(got, 16, stopped.get_token(), &spent));
      EXPECT_TRUE(spent.empty());
      EXPECT_TRUE(g_recycled_on.empty());
      EXPECT_TRUE(destroyed_on.empty());
      if (receiver_last) {
        tx.release();
      } else {
        auto gone = std::move(rx);
      }
    }
    EXPECT_EQ(g_recycled_on.size(), 3u);
    EXPECT_EQ(destroyed_on.size(), 3u);
  }
}

// Messages the receiver is done with go back to the sending thread, which recycles and destroys
// them at its next send; once no sender is left they stay with the receiver. A receiver waiting
// for a group takes what came when no more come.
TEST(Channel, SpentMessagesAreRecycledAndDestroyedOnTheSendingThread) {
  g_recycled_on.clear();
  std::vector<std::thread::id> destroyed_on; // written by the producer only, read after its join
  auto [tx, rx] = channel<Noted>(8, &note_recycling);
  std::atomic<int> handed{0};
  std::thread producer([&, tx = std::move(tx)]() mutable {
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(tx.send(Noted(&destroyed_on)));
    // The last spent messages come back with the receiver's next take: one more send collects them.
    while (handed.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(tx.send(Noted(nullptr)));
  });
  std::deque<Noted> got;
  std::vector<Noted> spent;
  std::size_t received = 0;
  while (received < 64) {
    ASSERT_TRUE(rx.receive_some(got, 16, {}, &spent));
    EXPECT_TRUE(spent.empty());
    received += got.size();
    for (auto& m : got) spent.push_back(std::move(m));
    got.clear();
  }
  // Hands the last ones back (a stopped take returns at once).
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(rx.receive_some(got, 16, stopped.get_token(), &spent));
  handed = 1;
  producer.join();
  ASSERT_TRUE(spent.empty());
  got.clear();
  EXPECT_EQ(destroyed_on.size(), 64u);
  for (const auto& id : destroyed_on) EXPECT_EQ(id, destroyed_on.front());
  EXPECT_NE(destroyed_on.front(), std::this_thread::get_id());
  ASSERT_EQ(g_recycled_on.size(), 64u);
  EXPECT_EQ(g_recycled_on.front(), destroyed_on.front());

  // No sender left: spent messages stay with the receiver (which still takes the last message).
  std::vector<std::thread::id> mine;
  spent.emplace_back(&mine);
  EXPECT_TRUE(rx.receive_some(got, 16, {}, &spent));
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(spent.size(), 1u);
  EXPECT_FALSE(rx.receive_some(got, 16, {}, &spent));
  spent.clear(); // before `mine`, which it notes into, goes
  EXPECT_EQ(mine.size(), 1u);

  // One message and then none for a while: the group waits a moment, not for the rest.
  auto [tx2, rx2] = channel<int>(200);
  ASSERT_TRUE(tx2.send(7));
  std::deque<int> one;
  ASSERT_TRUE(rx2.receive_some(one, 128));
  EXPECT_EQ(one, std::deque<int>{7});
}

} // namespace
} // namespace kyr_helper
