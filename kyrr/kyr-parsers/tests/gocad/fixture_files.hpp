#pragma once
// The GOCAD test fixtures: the hand-written object files of tests/gocad/fixtures and the binary
// companions that make_fixtures.py writes, together in one temporary input directory, and the
// same files as a parser file cache.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kyr_parsers/input.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::gocad::test_files {

/// A directory holding every fixture; extra files can be written into it.
class FixtureDir {
public:
  FixtureDir() : dir_("kyr-gocad") {
    const std::filesystem::path source = KYR_PARSERS_GOCAD_FIXTURES;
    for (const auto& e : std::filesystem::directory_iterator(source / "fixtures"))
      std::filesystem::copy_file(e.path(), dir_.path() / e.path().filename());
    const std::string command = "python3 '" + (source / "make_fixtures.py").string() + "' '" + dir_.path().string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_fixtures.py failed");
  }
  const std::filesystem::path& path() const { return dir_.path(); }
  InputDirectory source() const { return InputDirectory{dir_.path()}; }

  void write(std::string_view name, std::string_view bytes) const {
    const auto p = dir_.path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  /// Every file of the directory (subdirectories included) under its relative name.
  ParserFileCache cache() const {
    ParserFileCache out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      out[std::filesystem::relative(e.path(), dir_.path()).generic_string()] = std::move(bytes);
    }
    return out;
  }

private:
  kyr_testing::TempDir dir_;
};

/// One directory for all tests of a program: the script runs once.
inline const FixtureDir& fixtures() {
  static const FixtureDir dir;
  return dir;
}

} // namespace kyr_parsers::gocad::test_files
