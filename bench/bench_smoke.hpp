#pragma once
// The benchmarks' smoke mode: scripts/bench-smoke runs every program once with KYR_BENCH_SMOKE=1,
// and the programs whose fixtures are large build them at a fraction of their size then, so that
// the run stays short. The figures of such a run say nothing; measure without it.

#include <cstddef>
#include <cstdlib>

namespace kyr_bench {

/// True in a smoke run (KYR_BENCH_SMOKE set and not "0").
inline bool smoke() {
  static const bool on = [] {
    const char* v = std::getenv("KYR_BENCH_SMOKE");
    return v != nullptr && *v != '\0' && !(v[0] == '0' && v[1] == '\0');
  }();
  return on;
}

/// n, or n / divisor (at least 1) in a smoke run.
inline std::size_t sized(std::size_t n, std::size_t divisor = 100) {
  return smoke() ? (n / divisor > 0 ? n / divisor : 1) : n;
}

} // namespace kyr_bench
