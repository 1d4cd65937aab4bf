#pragma once
// What this process has read from files so far: the bytes its read calls returned (rchar of
// /proc/self/io), page cache hits included, so that a test can tell how often a file was read.

#include <cstdint>
#include <fstream>
#include <string>

namespace kyr_testing {

inline std::uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

} // namespace kyr_testing
