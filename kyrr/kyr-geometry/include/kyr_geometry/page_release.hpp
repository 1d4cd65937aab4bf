#pragma once
// Giving back the memory of large arrays from many threads. The kernel frees the pages of one
// unmapping on one thread, at tens of milliseconds for a few hundred megabytes, and holds up
// every other thread's mappings of the process meanwhile; pages given back first, in parallel
// blocks, leave the unmapping little to do.

#include <cstddef>
#include <type_traits>
#include <vector>

namespace kyr_geometry {

/// Gives the pages wholly inside [p, p + bytes) back to the kernel, in a few long runs of whole
/// huge pages on as many threads of the task arena for a large range (on this thread for a small
/// one). The memory stays allocated and reads as zeros.
void drop_pages_in_parallel(const void* p, std::size_t bytes);

/// Gives the whole huge pages inside [p, p + bytes) back to the kernel, on this thread. The pages
/// of a huge page that the range shares with its neighbours stay, so that the kernel never splits
/// one that another range still uses.
void drop_whole_huge_pages(const void* p, std::size_t bytes);

/// Frees a vector's memory, its pages given back in parallel first (its values are never read
/// again, so they must not need destroying).
template <typename T, typename A>
void release_in_parallel(std::vector<T, A>& v) {
  static_assert(std::is_trivially_destructible_v<T>);
  drop_pages_in_parallel(v.data(), v.capacity() * sizeof(T));
  std::vector<T, A>().swap(v);
}

} // namespace kyr_geometry
