/*
 * Splits [0, n) into ranges run by TBB, so the body must tolerate concurrent calls; up to grain
 * items take one direct call, even for n = 0.
 */
#include "kyr_geometry/parallel_blocks.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace kyr_geometry {

void for_blocks(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
  if (n <= grain) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

} // namespace kyr_geometry
