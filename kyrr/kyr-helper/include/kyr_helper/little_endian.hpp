#pragma once
// Storing numbers as their little-endian bytes, the byte order of every binary file format the
// writers produce.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kyr_helper {

/// Stores `v` at `at` as its little-endian bytes (floating point as its IEEE 754 bits).
template <typename T>
inline void store_le(std::uint8_t* at, T v) {
  if constexpr (std::is_floating_point_v<T>) {
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    store_le(at, std::bit_cast<U>(v));
  } else {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(v);
    if constexpr (std::endian::native != std::endian::little && sizeof(U) > 1) {
      U swapped = 0;
      for (std::size_t i = 0; i < sizeof(U); ++i) swapped = static_cast<U>((swapped << 8) | ((u >> (8 * i)) & 0xFF));
      u = swapped;
    }
    std::memcpy(at, &u, sizeof u);
  }
}

} // namespace kyr_helper
