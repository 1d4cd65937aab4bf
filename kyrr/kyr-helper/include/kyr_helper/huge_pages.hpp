#pragma once
// Advice on the pages of large arrays: huge pages where the system allows (an array then fills
// with a fraction of the page faults and is read at random with fewer misses of the address
// translation), and giving pages back before the array is freed.

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace kyr_helper {

/// Asks for huge pages for the whole pages of [p, p + bytes); arrays under one huge page (2 MiB)
/// are left alone. A refusal only costs speed.
inline void prefer_huge_pages(const void* p, std::size_t bytes) {
  if (bytes < (std::size_t{2} << 20)) return;
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const auto last = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

/// Gives the pages wholly inside [p, p + bytes) back to the kernel: the memory stays allocated and
/// reads as zeros. A refusal keeps the pages until the memory is freed.
inline void drop_pages(const void* p, std::size_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
  const auto last = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
  if (first < last) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

} // namespace kyr_helper
