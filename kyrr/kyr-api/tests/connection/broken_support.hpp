#pragma once
// What the tests that break a connection in the middle of a call share: the dead-peer bound that
// their channels take, the limit within which a call that meets a silent peer must end, and the
// proxy and the stand-in restored after each break.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kyr_network/call.hpp"
#include "support/connection_support.hpp"

namespace kyr_api_testing::broken {

inline constexpr auto kBound = std::chrono::seconds(3);
// A call that meets a silent peer ends within the bound; the margin covers the hand-overs
// between threads after the bound has passed. Both are measured on a RunningClock.
inline constexpr auto kMargin = std::chrono::milliseconds(300);
inline constexpr auto kLimit = kBound + kMargin;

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

  /// Stops the clock (on the first call) and gives the running time from its start to then.
  Clock::duration stop() {
    if (thread_.joinable()) {
      end_ = Clock::now().time_since_epoch().count();
      thread_.request_stop();
      thread_.join();
    }
    const Clock::time_point end{Clock::duration(end_.load())};
    return std::max(Clock::duration::zero(), end - start_ - Clock::duration(stalled_.load()));
  }

private:
  static constexpr auto kSlice = std::chrono::milliseconds(20);

  void watch(std::stop_token stop) {
    while (!stop.stop_requested()) {
      const auto before = Clock::now();
      std::this_thread::sleep_for(kSlice);
      auto after = Clock::now();
      // What overran past the clock's stop is not in its span.
      if (stop.stop_requested()) after = std::min(after, Clock::time_point(Clock::duration(end_.load())));
      stalled_ += std::max(Clock::duration::zero(), after - before - kSlice).count();
    }
  }

  const Clock::time_point start_;
  std::atomic<Clock::rep> end_{0};
  std::atomic<Clock::rep> stalled_{0};
  std::jthread thread_;
};

/// Sets kBound for the channels made while it lives (a channel takes the bound when it is made).
class BoundSet {
public:
  BoundSet() { setenv(kyr_network::kDeadPeerTimeoutVariable, std::to_string(kBound.count()).c_str(), 1); }
  ~BoundSet() { unsetenv(kyr_network::kDeadPeerTimeoutVariable); }
  BoundSet(const BoundSet&) = delete;
  BoundSet& operator=(const BoundSet&) = delete;
};

/// The proxy passes everything again and paused server methods go on.
inline void restore(FaultProxy& proxy, kyr_storage_server::ServerState& state) {
  proxy.pass_everything();
  state.resume_reading();
  state.clear_scripts();
}

} // namespace kyr_api_testing::broken
