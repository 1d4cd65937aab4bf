// The picked SEG-Y horizons reader over outside text, from the in-memory file cache: the picks
// file, its header, and each line alone.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_parsers/picked_segy_horizons/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ph = kyr_parsers::picked_segy_horizons;
  kyr_parsers::ParserFileCache cache;
  cache.emplace("f.txt", std::vector<std::uint8_t>(data, data + size));
  const kyr_parsers::FileSource source(cache);
  auto geometry = kyr_parsers::parse_file_in_memory(ph::PickedSEGYHorizonsParser(), cache, "f.txt");
  (void)geometry;
  auto header = ph::parse_header(source, "f.txt");
  (void)header;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const auto end = text.find('\n');
    (void)ph::parse_picked_horizon_line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return 0;
}
