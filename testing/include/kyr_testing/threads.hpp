#pragma once
// The threads of the test process, counted by the name the kernel lists for them.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace kyr_testing {

/// The threads of this process named `name`, once their number is `expected` (a thread that was
/// just joined may still be listed for a moment), or after two seconds.
inline int threads_named(std::string_view name, int expected) {
  int n = 0;
  for (int round = 0; round < 200; ++round) {
    n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string listed;
      std::getline(comm, listed);
      n += listed == name;
    }
    if (n == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return n;
}

} // namespace kyr_testing
