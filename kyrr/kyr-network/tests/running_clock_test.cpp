// The clock that the tests of silent servers bound their calls with: a wait keeps its time, a
// stretch in which the machine held the whole process back does not count.

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "kyr_testing/running_clock.hpp"

namespace {

using namespace std::chrono_literals;
using kyr_testing::RunningClock;

TEST(RunningClock, AWaitThatOutlastsTheBoundStillShowsPastIt) {
  // A call that hangs waits as this one does: the process could run all the while.
  RunningClock clock;
  std::mutex m;
  std::condition_variable never;
  std::unique_lock lock(m);
  never.wait_for(lock, 800ms, [] { return false; });
  EXPECT_GE(clock.elapsed(), 400ms);
  const auto stopped = clock.stop();
  EXPECT_GE(stopped, 400ms);
  EXPECT_LE(stopped, 5s);
  // Stopped, it keeps what it gave.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(clock.stop(), stopped);
}

TEST(RunningClock, AStretchInWhichTheProcessWasHeldBackIsLeftOut) {
  const auto wall = RunningClock::Clock::now();
  RunningClock clock;
  // A child wakes this process after a second; meanwhile none of its threads runs.
  const pid_t parent = getpid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const timespec second{1, 0};
    nanosleep(&second, nullptr);
    kill(parent, SIGCONT);
    _exit(0);
  }
  // Run in a session of its own (as a test runner may start it), the process group is orphaned, and
  // the kernel hangs up a stopped member of an orphaned group when another member (the child) ends.
  const auto hangup = signal(SIGHUP, SIG_IGN);
  raise(SIGSTOP);
  int status = 0;
  waitpid(child, &status, 0);
  signal(SIGHUP, hangup);
  const auto running = clock.stop();
  ASSERT_GE(RunningClock::Clock::now() - wall, 1s);
  EXPECT_LT(running, 500ms);
}

} // namespace
