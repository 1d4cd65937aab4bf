/*
 * Supplies SFS reader tests with input, either as files in a directory of their own or as text
 * parsed from a memory cache. The in-memory path names the main text, adds the property text under
 * the name derived from it, and runs the parser on that cache. The two ways are independent of
 * each other.
 */
#include "support/sfs_fixtures.hpp"

#include <atomic>
#include <fstream>
#include <random>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/sfs/reader.hpp"
#include "kyr_helper/names.hpp"

namespace kyr_parsers::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // The counter separates directories within one process, the random number those of different
  // processes.
  static std::atomic<int> counter{0};
  std::random_device rd;
  path_ = fs::temp_directory_path() /
          ("kyr_sfs_test_" + std::to_string(rd()) + "_" + std::to_string(counter++));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor, which
  // would end the program.
  fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view content) const {
  const fs::path p = path_ / fs::path(std::string(name));
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

kyr_helper::Result<kyr_geometry::BufferedGeometry> read_sfs_text(std::string main, bool plus,
                                                                 std::optional<std::string> properties,
                                                                 std::vector<CrossParseRequest> requests) {
  const std::string name = plus ? "m.SFSP" : "m.SFS";
  ParserFileCache cache;
  cache[name] = std::vector<std::uint8_t>(main.begin(), main.end());
  if (properties) {
    const std::string prop_name = *kyr_helper::sfs_property_file_name(name);
    cache[prop_name] = std::vector<std::uint8_t>(properties->begin(), properties->end());
  }
  sfs::SfsFileParser parser(plus, std::move(requests));
  return parse_file_in_memory(parser, std::move(cache), name);
}

const std::vector<kyr_geometry::BufferedGeometry>& parts_of(const kyr_geometry::BufferedGeometry& g) {
  // The geometry must hold a SubdividedGeometry, as the pointer is not checked. The reference
  // points into g and must not outlive it.
  return g.get_if<kyr_geometry::SubdividedGeometry>()->parts;
}

} // namespace kyr_parsers::testing
