#pragma once
// The bytes a test program's allocations hold, for tests of what an operation leaves behind.

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KYR_TESTING_ASAN 1
// The sanitizer's count of the bytes allocated and not yet freed.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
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

} // namespace kyr_testing
