#pragma once
// Loops over long lists whose elements are each handled on their own.

#include <cstddef>
#include <functional>

namespace kyr_geometry {

/// Points per block of a loop over a point list that handles each point on its own.
inline constexpr std::size_t kPointBlock = std::size_t{1} << 15;

/// Runs body(first, last) over [0, n): on this thread for at most `grain` elements, else in
/// parallel blocks of about `grain` on the task arena. The body is called once per block.
void for_blocks(std::size_t n, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

} // namespace kyr_geometry
