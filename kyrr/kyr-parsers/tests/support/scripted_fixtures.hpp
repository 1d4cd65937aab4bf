#pragma once
// Fixtures made and files read by a test's script of public tools: `python3 <script> make <dir>`
// fills a directory once per test program, `python3 <script> dump <file>` prints what the public
// tool reads of a file.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::test_support {

/// The directory the script made its fixtures in, once per test program and script; an empty path
/// where the script failed (the public tools it needs are missing).
inline const std::filesystem::path& scripted_fixtures(const std::string& script, std::string_view prefix) {
  static std::map<std::string, std::unique_ptr<kyr_testing::TempDir>> made;
  static const std::filesystem::path none;
  auto [at, fresh] = made.try_emplace(script);
  if (fresh) {
    at->second = std::make_unique<kyr_testing::TempDir>(prefix);
    const std::string cmd = "/usr/bin/python3 " + script + " make " + at->second->path().string();
    if (std::system(cmd.c_str()) != 0) at->second.reset();
  }
  return at->second ? at->second->path() : none;
}

/// What the script's public tool prints of the file; throws with its output where it fails.
inline std::string scripted_dump(const std::string& script, const std::filesystem::path& file) {
  const std::string cmd = "/usr/bin/python3 " + script + " dump '" + file.string() + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + cmd);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("the public tool failed on " + file.string() + ":\n" + text);
  return text;
}

} // namespace kyr_parsers::test_support
