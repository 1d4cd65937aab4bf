#pragma once
// The bytes a test program's allocations hold, for tests of what an operation leaves behind.

#include <malloc.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KYR_TESTING_ASAN 1
// The sanitizer's count of the bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace kyr_testing {

/// Whether the sanitizer's allocator serves this program (it keeps freed memory in a quarantine,
/// so resident sizes say nothing there).
inline constexpr bool kSanitizerHeap =
#if defined(KYR_TESTING_ASAN)
    true;
#else
    false;
#endif

/// Bytes the program's allocations hold now (allocated and not yet freed).
inline std::size_t heap_in_use() {
#if defined(KYR_TESTING_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
#endif
}

#if defined(KYR_TESTING_ASAN)
namespace detail {
inline std::atomic<long long> held_bytes{0}, held_peak{0}, allocated_bytes{0};
inline void count_allocation(const volatile void*, std::size_t size) {
  allocated_bytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed);
  const long long now = held_bytes.fetch_add(static_cast<long long>(size), std::memory_order_relaxed) +
                        static_cast<long long>(size);
  long long peak = held_peak.load(std::memory_order_relaxed);
  while (now > peak && !held_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
inline void count_free(const volatile void* p) {
  held_bytes.fetch_sub(static_cast<long long>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}
} // namespace detail
#endif

/// Starts counting the bytes the program's allocations hold at once, from zero: on the
/// sanitizer's heap, whose resident size counts its quarantine of freed memory too, every
/// allocation and free is seen from here on (hooks that stay for the process: meant for a
/// forked child). False where the heap cannot count them.
inline bool start_held_peak() {
#if defined(KYR_TESTING_ASAN)
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(detail::count_allocation, detail::count_free) != 0;
  detail::held_bytes = 0;
  detail::held_peak = 0;
  detail::allocated_bytes = 0;
  return installed;
#else
  return false;
#endif
}

/// The bytes allocated since start_held_peak, freed since or not: on the sanitizer's heap what
/// is freed stays in its quarantine until that holds 256 MB, so that a process there takes up to
/// all of this, not only the most it held at once.
inline long long allocated_since_start() {
#if defined(KYR_TESTING_ASAN)
  return detail::allocated_bytes.load();
#else
  return 0;
#endif
}

/// The most bytes allocated and not yet freed at once since start_held_peak (those allocated
/// before it and freed since lower the count).
inline long long held_peak() {
#if defined(KYR_TESTING_ASAN)
  return detail::held_peak.load();
#else
  return 0;
#endif
}

} // namespace kyr_testing
