#pragma once
// A clock for the tests that bound how long a call may take.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

namespace kyr_testing {

/// The time since it was made that the process could run: the wall time less the stalls that the
/// machine imposed meanwhile. A loaded machine holds a process back for whole seconds (run
/// queues, memory reclaim: a test beside a full parallel run saw 50 s go by during a call bound
/// to 3 s), and no wall-clock bound on a call survives that; a call that hangs still shows, since
/// its time keeps running while nothing holds the process back. A thread sleeps in short slices
/// and adds up how far each overran.
class RunningClock {
public:
  using Clock = std::chrono::steady_clock;
  RunningClock() : start_(Clock::now()), thread_([this](std::stop_token stop) { watch(stop); }) {}
  RunningClock(const RunningClock&) = delete;
  RunningClock& operator=(const RunningClock&) = delete;

  /// The running time so far (the stall of the slice under way is not yet taken off).
  Clock::duration elapsed() const { return running_until(Clock::now()); }

  /// Stops the clock (on the first call) and gives the running time from its start to then.
  Clock::duration stop() {
    if (thread_.joinable()) {
      end_ = Clock::now().time_since_epoch().count();
      thread_.request_stop();
      thread_.join();
    }
    return running_until(Clock::time_point(Clock::duration(end_.load())));
  }

private:
  static constexpr auto kSlice = std::chrono::milliseconds(20);

  Clock::duration running_until(Clock::time_point end) const {
    return std::max(Clock::duration::zero(), end - start_ - Clock::duration(stalled_.load()));
  }

  // Each slice is measured from the end of the one before, the first from the clock's start: a
  // stall before the thread first ran, or between two slices, counts too.
  void watch(std::stop_token stop) {
    auto before = start_;
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(kSlice);
      auto after = Clock::now();
      // What overran past the clock's stop is not in its span.
      if (stop.stop_requested()) after = std::min(after, Clock::time_point(Clock::duration(end_.load())));
      stalled_ += std::max(Clock::duration::zero(), after - before - kSlice).count();
      before = after;
    }
    // The stretch from the last slice's end to the stop: a thread first scheduled only after the
    // stop was asked for (a process held back before it ever ran) still counts its stall.
    const auto end = Clock::time_point(Clock::duration(end_.load()));
    stalled_ += std::max(Clock::duration::zero(), end - before - kSlice).count();
  }

  const Clock::time_point start_;
  std::atomic<Clock::rep> end_{0};
  std::atomic<Clock::rep> stalled_{0};
  std::jthread thread_;
};

} // namespace kyr_testing
