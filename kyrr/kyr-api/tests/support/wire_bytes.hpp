#pragma once
// Byte strings as the record codec lays them out, for tests that build or check encoded records
// by hand: little-endian integers and doubles, texts with their 8-byte length, concatenation.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "kyr_helper/codec.hpp"

namespace kyr_api_testing {

using Bytes = std::vector<std::uint8_t>;

/// The `n` low bytes of `v`, least significant first.
inline Bytes le(std::uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
inline Bytes u64le(std::uint64_t v) { return le(v, 8); }
inline Bytes u32le(std::uint32_t v) { return le(v, 4); }
inline Bytes f64le(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  return u64le(u);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
/// A text as the codec writes it: its length in 8 bytes, then its bytes.
inline Bytes text(std::string_view s) {
  Bytes b = u64le(s.size());
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
/// A value through the record codec.
template <typename T>
Bytes enc(const T& v) {
  return kyr_helper::codec::encode_to_vector(v);
}

} // namespace kyr_api_testing
