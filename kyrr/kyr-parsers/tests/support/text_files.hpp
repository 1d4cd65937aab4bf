#pragma once
// Hand-written text fixtures of the line-based readers: files written into a fresh input
// directory and the same files as a parser file cache, and one reading into the in-memory sink.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/input.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace kyr_parsers::test_support {

class TextFiles {
public:
  explicit TextFiles(std::map<std::string, std::string> files = {}) : dir_("kyr-text") {
    for (auto& [name, bytes] : files) write(name, bytes);
  }
  void write(const std::string& name, std::string_view bytes) {
    const auto p = dir_.path() / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    files_[name] = std::string(bytes);
  }
  InputDirectory source() const { return InputDirectory{dir_.path()}; }
  ParserFileCache cache() const {
    ParserFileCache out;
    for (const auto& [name, bytes] : files_) out[name] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    return out;
  }
  const std::filesystem::path& path() const { return dir_.path(); }

private:
  kyr_testing::TempDir dir_;
  std::map<std::string, std::string> files_;
};

/// The one geometry a reading builds in memory.
inline Result<kyr_geometry::BufferedGeometry> read_in_memory(const FileParser& parser, const FileSource& source,
                                                             std::string_view name) {
  return parse_file_in_memory(parser, source, name);
}

} // namespace kyr_parsers::test_support
