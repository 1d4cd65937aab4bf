#include "kyr_network/receiving_geometry/chunked_array.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "kyr_helper/side_by_side.hpp"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kyr_network::receiving_geometry::detail {

namespace {
// Joins smaller than this run on the calling thread alone.
constexpr std::size_t kParallelJoinBytes = std::size_t{16} << 20;
// The pages are mapped in pieces of this size.
constexpr std::size_t kPopulatePiece = std::size_t{8} << 20;

std::size_t join_threads() {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware / 2, 1, 8);
}

// Runs body(i) for i in [0, n) on a few threads.
template <typename Body>
void side_by_side(std::size_t n, Body body) {
  std::atomic<std::size_t> next{0};
  std::vector<kyr_helper::SideTask> tasks;
  const std::size_t threads = std::min(n, join_threads());
  for (std::size_t t = 0; t < threads; ++t) {
    tasks.push_back([&](std::stop_token) -> kyr_helper::Status {
      for (std::size_t i; (i = next.fetch_add(1)) < n;) body(i);
      return {};
    });
  }
  (void)kyr_helper::run_side_by_side(std::move(tasks), {}, threads);
}
} // namespace

void join_slices(void* data, std::size_t bytes, std::vector<JoinSlice> slices,
                 const std::function<void()>& zero_fill, const std::function<void(std::size_t)>& release) {
  const bool parallel = bytes >= kParallelJoinBytes && join_threads() > 1;
  if (parallel) {
    // Mapping the pages of a new block is most of the cost of its first write; the system maps
    // them without the write when asked to (a system without that leaves them to the writes).
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (last > first) {
      const std::size_t span = last - first;
      const std::size_t pieces = (span + kPopulatePiece - 1) / kPopulatePiece;
      side_by_side(pieces, [&](std::size_t i) {
        const std::uintptr_t at = first + i * kPopulatePiece;
        (void)::madvise(reinterpret_cast<void*>(at), std::min<std::size_t>(kPopulatePiece, last - at),
                        MADV_POPULATE_WRITE);
      });
    }
  }
  zero_fill();
  const auto copy = [&](std::size_t i) {
    if (slices[i].bytes != 0) std::memcpy(slices[i].to, slices[i].from, slices[i].bytes);
    release(i);
  };
  if (parallel) {
    side_by_side(slices.size(), copy);
  } else {
    for (std::size_t i = 0; i < slices.size(); ++i) copy(i);
  }
}

} // namespace kyr_network::receiving_geometry::detail
