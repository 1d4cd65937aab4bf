#pragma once
// What a virtual machine has handed back to its host: a benchmark that frees and allocates
// hundreds of megabytes per round pays a fault on the host for every page given back in between.

#include <cstdint>
#include <fstream>

namespace kyr_bench {

/// Memory this machine has handed back to its virtual machine's host so far (free page
/// reporting), in kB; 0 where the kernel does not report.
inline std::uint64_t host_reported_kb() {
  std::ifstream in("/sys/module/page_reporting/parameters/reported_kib");
  std::uint64_t kb = 0;
  return in >> kb ? kb : 0;
}

/// The growth of host_reported_kb since `since`, in MB.
inline double host_reported_mb_since(std::uint64_t since) {
  const std::uint64_t now = host_reported_kb();
  return now > since ? static_cast<double>(now - since) / 1024 : 0;
}

} // namespace kyr_bench
