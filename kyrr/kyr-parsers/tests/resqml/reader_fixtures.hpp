#pragma once
// The RESQML reader fixtures: the committed python3 script writes the packages and their HDF5
// companions once per test process into a temporary folder.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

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

/// Whether a refusal's text is `reason` followed by the package and the part of the object `uuid`:
/// "<reason> (<package>, part obj_<Type>_<uuid>.xml)".
inline ::testing::AssertionResult names_part(const std::string& text, const std::string& reason,
                                             std::string_view package, std::string_view uuid) {
  const std::string head = reason + " (" + std::string(package) + ", part obj_";
  const std::string tail = "_" + std::string(uuid) + ".xml)";
  if (text.size() > head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail) &&
      text.find_first_of(" ()", head.size()) == text.size() - 1)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" is not \"" << head << "<Type>" << tail << "\"";
}

} // namespace kyr_parsers::resqml
