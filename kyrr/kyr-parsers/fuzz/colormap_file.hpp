#pragma once
// The colour-map file readers read a named file of a directory: each input is written to one
// file of a directory that the fuzz process keeps for its whole run and removes when it exits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kyr_fuzz {

struct ColormapDirectory {
  std::filesystem::path path;
  ColormapDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyr-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ColormapDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

inline const std::filesystem::path& colormap_directory() {
  static const ColormapDirectory dir;
  return dir.path;
}

inline void write_colormap_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(colormap_directory() / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace kyr_fuzz
