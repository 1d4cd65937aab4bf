#include "kyr_geometry/page_release.hpp"

#include <algorithm>
#include <cstdint>

#include <tbb/parallel_for.h>

#include "kyr_helper/huge_pages.hpp"

namespace kyr_geometry {

namespace {
constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
// The start of the first huge page at or after `at`, and of the last one before it.
std::uintptr_t huge_page_up(std::uintptr_t at) { return (at + kHuge - 1) / kHuge * kHuge; }
std::uintptr_t huge_page_down(std::uintptr_t at) { return at / kHuge * kHuge; }
constexpr std::size_t kMostThreads = 4;
} // namespace

void drop_whole_huge_pages(const void* p, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = huge_page_up(begin), last = huge_page_down(begin + bytes);
  if (first < last) kyr_helper::drop_pages(reinterpret_cast<const void*>(first), last - first);
}

void drop_pages_in_parallel(const void* p, std::size_t bytes) {
  // Blocks of whole huge pages: a block edge inside one would have the kernel split it first.
  constexpr std::uintptr_t kBlock = std::uintptr_t{4} << 20;
  if (bytes < 2 * kBlock) {
    kyr_helper::drop_pages(p, bytes);
    return;
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const auto end = begin + bytes;
  const std::uintptr_t first = huge_page_up(begin); // the first whole huge page
  const std::size_t blocks = (end - first + kBlock - 1) / kBlock;
  kyr_helper::drop_pages(p, first - begin);
  // The blocks in a few runs, one thread each: the kernel frees every thread's pages into the
  // same free lists under one lock, and past about four threads they spin on it rather than free
  // faster (32 threads take as long as 4, at six times the processor time), taking that time
  // from the work the other threads do meanwhile. Each run is one call: every call ends in a
  // flush of the translation buffers of every core that runs the process, which interrupts them.
  const std::size_t runs = std::min(kMostThreads, blocks);
  tbb::parallel_for(std::size_t{0}, runs, [&](std::size_t run) {
    const std::uintptr_t from = first + run * blocks / runs * kBlock;
    const std::uintptr_t to = std::min<std::uintptr_t>(end, first + (run + 1) * blocks / runs * kBlock);
    kyr_helper::drop_pages(reinterpret_cast<const void*>(from), to - from);
  });
}

} // namespace kyr_geometry
