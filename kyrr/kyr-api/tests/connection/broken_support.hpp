#pragma once
// What the tests that break a connection in the middle of a call share: the dead-peer bound that
// their channels take, the limit within which a call that meets a silent peer must end, and the
// proxy and the stand-in restored after each break.

#include <chrono>
#include <cstdlib>
#include <string>

#include "kyr_network/call.hpp"
#include "kyr_testing/running_clock.hpp"
#include "support/connection_support.hpp"

namespace kyr_api_testing::broken {

inline constexpr auto kBound = std::chrono::seconds(3);
// A call that meets a silent peer ends within the bound; the margin covers the hand-overs
// between threads after the bound has passed. Both are measured on a RunningClock.
inline constexpr auto kMargin = std::chrono::milliseconds(300);
inline constexpr auto kLimit = kBound + kMargin;

using RunningClock = kyr_testing::RunningClock;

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
