#pragma once
// The bytes of a classic netCDF (CDF-1) header as tests write them by hand: big-endian 32-bit
// words and names padded to four bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace kyr_testing {

struct Cdf1Bytes {
  std::string bytes{"CDF\x01", 4};

  void u32(std::uint32_t v) {
    for (int k = 3; k >= 0; --k) bytes.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  }
  /// A name: its length, its bytes, zeros to the next multiple of four.
  void name(std::string_view n) {
    u32(static_cast<std::uint32_t>(n.size()));
    bytes += n;
    bytes.append((4 - n.size() % 4) % 4, '\0');
  }
};

} // namespace kyr_testing
