/*
 * Takes zero-filled private pages straight from the kernel and gives them back, bypassing the
 * heap.
 */
#include "kyr_network/receiving_geometry/chunked_array.hpp"

#include <sys/mman.h>

namespace kyr_network::receiving_geometry::detail {

void* map_pages(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, not null; a request for zero bytes also ends here.
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void unmap_pages(void* p, std::size_t bytes) noexcept { (void)::munmap(p, bytes); }

} // namespace kyr_network::receiving_geometry::detail
