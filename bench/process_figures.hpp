#pragma once
// Figures of this process that the benchmarks print beside their times: the CPU time it has
// spent (user and system, all threads), its resident memory and the peak of it, and the load of
// the machine while it ran; and the median of their rounds.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kyr_bench {

/// User plus system CPU time of every thread of this process so far, in seconds.
inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

/// A resident memory figure of this process ("VmHWM", "VmRSS") in bytes; 0 where not reported.
inline std::uint64_t status_bytes(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10) * 1024;
  return 0;
}

/// Starts a new peak: VmHWM is set back to the present VmRSS. Returns that VmRSS.
inline std::uint64_t reset_peak() {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  return status_bytes("VmRSS");
}

/// How far the resident memory rose above `base` since the last reset_peak, in bytes.
inline double peak_growth(std::uint64_t base) {
  const std::uint64_t peak = status_bytes("VmHWM");
  return peak > base ? static_cast<double>(peak - base) : 0.0;
}

/// The machine's load average over the last minute; -1 where not known.
inline double load_average() {
  double l[1] = {-1};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

/// The median of the figures of a benchmark's rounds; 0 when there are none.
inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
}

} // namespace kyr_bench
