#pragma once
// The finaliser of SplitMix64, for the hash tables keyed by indices, ids and coordinate bits.

#include <cstdint>

namespace kyr_helper {

/// A bijection of 64-bit values in which every input bit flips every output bit with probability
/// about one half.
constexpr std::uint64_t mix64(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

} // namespace kyr_helper
