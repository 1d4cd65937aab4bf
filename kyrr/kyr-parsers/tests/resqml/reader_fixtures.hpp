#pragma once
// The RESQML reader fixtures: the committed python3 script writes the packages and their HDF5
// companions once per test process into a temporary folder.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::resqml {

inline const std::filesystem::path& reader_fixtures() {
  static kyr_testing::TempDir dir("kyr-resqml-reader");
  static const bool made = [] {
    const std::string cmd = std::string("/usr/bin/python3 ") + KYR_PARSERS_RESQML_FIXTURES +
                            "/make_reader_fixtures.py " + dir.path().string();
    return std::system(cmd.c_str()) == 0;
  }();
  if (!made) throw std::runtime_error("the RESQML fixtures could not be written");
  return dir.path();
}

} // namespace kyr_parsers::resqml
