#pragma once
// What the colour-table tests ask of their fixture script, which makes GMT's colour tables and
// prints GMT's own colour of each value: a command's output, and its lines "z r g b".

#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace kyr_testing {

/// What a command prints; `ok` false where it could not run or failed.
inline std::string command_output(const std::string& cmd, bool& ok) {
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string text;
  ok = false;
  if (p == nullptr) return text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  ok = ::pclose(p) == 0;
  return text;
}

/// Lines "z r g b" as the script prints them, by the value's text.
inline std::map<std::string, std::array<int, 3>> gmt_colours(const std::string& text) {
  std::map<std::string, std::array<int, 3>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string z;
    std::array<int, 3> c{};
    if (s >> z >> c[0] >> c[1] >> c[2]) out[z] = c;
  }
  return out;
}

}  // namespace kyr_testing
