#pragma once
// Splits a fuzz input into the files of a file set: each file but the last is preceded by its
// 16-bit little-endian length (cut to what is left); the last takes the rest.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kyr_parsers/file_parser.hpp"

namespace kyr_parsers::fuzz {

inline ParserFileCache split_files(const std::uint8_t* data, std::size_t size, const std::vector<std::string>& names) {
  ParserFileCache cache;
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::size_t n = size;
    if (k + 1 < names.size()) {
      if (size < 2) {
        n = 0;
      } else {
        n = std::min<std::size_t>(data[0] | (std::size_t{data[1]} << 8), size - 2);
        data += 2;
        size -= 2;
      }
    }
    cache[names[k]] = std::vector<std::uint8_t>(data, data + n);
    data += n;
    size -= n;
  }
  return cache;
}

} // namespace kyr_parsers::fuzz
