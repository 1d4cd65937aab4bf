// Tasks side by side on a bounded number of threads: the bound holds whatever the number of
// tasks, failures are reported in task order, later tasks are stopped or skipped, earlier ones
// run to their end, and exceptions reach the caller.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kyr_helper/channel.hpp"
#include "kyr_helper/side_by_side.hpp"

namespace kyr_helper {
namespace {

TEST(SideBySide, NeverMoreThreadsThanTheBound) {
  for (std::size_t bound : {std::size_t{1}, std::size_t{3}, kSideBySideThreads}) {
    std::atomic<int> running{0}, most{0}, done{0};
    std::vector<SideTask> tasks;
    for (int i = 0; i < 40; ++i) {
      tasks.push_back([&](std::stop_token) -> Status {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        ++done;
        return {};
      });
    }
    ASSERT_TRUE(run_side_by_side(std::move(tasks), {}, bound));
    EXPECT_EQ(done.load(), 40);
    EXPECT_LE(most.load(), static_cast<int>(bound));
    EXPECT_GE(most.load(), 1);
  }
}

TEST(SideBySide, TasksWithinTheBoundProgressTogether) {
  // Two tasks that each wait for the other's message: they need two threads at once.
  auto [to_b, b_rx] = channel<int>(1);
  auto [to_a, a_rx] = channel<int>(1);
  std::vector<SideTask> tasks;
  tasks.push_back([&, tx = to_b](std::stop_token s) mutable -> Status {
    KYR_TRY_VOID(tx.send(1));
    if (!a_rx.receive(s)) return fail_message("a got nothing");
    return {};
  });
  tasks.push_back([&, tx = to_a](std::stop_token s) mutable -> Status {
    KYR_TRY_VOID(tx.send(2));
    if (!b_rx.receive(s)) return fail_message("b got nothing");
    return {};
  });
  EXPECT_TRUE(run_side_by_side(std::move(tasks), {}, 2));
}

TEST(SideBySide, LowestFailingTaskIsReportedAndLaterOnesStop) {
  auto [tx, rx] = channel<int>(1);
  std::atomic<bool> earlier_finished{false};
  std::vector<SideTask> tasks;
  // 0: ends well, but only after the failure of 2 (it is not stopped by it).
  tasks.push_back([&](std::stop_token s) -> Status {
    auto got = rx.receive(s);
    earlier_finished = got.has_value();
    return {};
  });
  // 1: fails after 2 did: still the report, being earlier.
  tasks.push_back([&, sender = tx](std::stop_token) mutable -> Status {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    KYR_TRY_VOID(sender.send(7));
    return fail_message("one");
  });
  // 2: fails at once.
  tasks.push_back([](std::stop_token) -> Status { return fail_message("two"); });
  // 3: waits until stopped (or is skipped when it starts after the failure).
  tasks.push_back([](std::stop_token s) -> Status {
    while (!s.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
  });
  tx.release();
  auto r = run_side_by_side(std::move(tasks), {}, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "one");
  EXPECT_TRUE(earlier_finished);

  // On one thread a task after a failure never starts.
  bool ran = false;
  std::vector<SideTask> serial;
  serial.push_back([](std::stop_token) -> Status { return fail_message("first"); });
  serial.push_back([&](std::stop_token) -> Status {
    ran = true;
    return {};
  });
  auto one = run_side_by_side(std::move(serial), {}, 1);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().display(), "first");
  EXPECT_FALSE(ran);
}

TEST(SideBySide, OuterStopEndsEveryTask) {
  std::stop_source outer;
  std::vector<SideTask> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back([](std::stop_token s) -> Status {
      while (!s.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {};
    });
  }
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    outer.request_stop();
  });
  EXPECT_TRUE(run_side_by_side(std::move(tasks), outer.get_token(), 3));
}

TEST(SideBySide, ExceptionReachesTheCallerAfterTheJoin) {
  std::atomic<bool> other_done{false};
  std::vector<SideTask> tasks;
  tasks.push_back([&](std::stop_token) -> Status {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    other_done = true;
    return {};
  });
  tasks.push_back([](std::stop_token) -> Status { throw std::runtime_error("thrown"); });
  EXPECT_THROW((void)run_side_by_side(std::move(tasks), {}, 2), std::runtime_error);
  EXPECT_TRUE(other_done);
  EXPECT_TRUE(run_side_by_side({}));
}

} // namespace
} // namespace kyr_helper
