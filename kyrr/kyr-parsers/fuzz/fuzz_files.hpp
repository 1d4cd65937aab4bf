#pragma once
// What the fuzz targets share: the fuzz bytes as a stream of choices, a scratch folder of the
// process for the files a target writes, and the split of an input into the files of a file set.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"

namespace kyr_parsers::fuzz {

/// The fuzz bytes as a stream of choices; zeros once they run out.
class Choices {
public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::size_t pick(std::size_t n) { return byte() % n; }
  bool flag() { return byte() & 1; }
  /// Up to `n` of the input's next bytes.
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// A folder of this process for the files a target writes ("kyr-<name>-fuzz-<pid>" in the
/// temporary folder), made on the way.
inline std::filesystem::path process_folder(std::string_view name) {
  auto d = std::filesystem::temp_directory_path() /
           ("kyr-" + std::string(name) + "-fuzz-" + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d;
}

/// Splits a fuzz input into the files of a file set: each file but the last is preceded by its
/// 16-bit little-endian length (cut to what is left); the last takes the rest.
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
