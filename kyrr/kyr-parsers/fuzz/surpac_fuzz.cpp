// The Surpac reader over outside bytes: a string file, or a DTM file with the string file it
// names ("s.str"), from the in-memory file cache.
//
// Input: one flag byte (bit 0: read a DTM), a 16-bit little-endian length of the string file,
// its bytes, then the DTM's bytes (unused when a string file is read).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/surpac/grammar.hpp"
#include "kyr_parsers/surpac/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool dtm = (data[0] & 1) != 0;
  const bool descriptions = (data[0] & 2) != 0;
  std::size_t strings = data[1] | (std::size_t{data[2]} << 8);
  data += 3;
  size -= 3;
  if (strings > size) strings = size;
  kyr_parsers::ParserFileCache cache;
  cache["s.str"] = std::vector<std::uint8_t>(data, data + strings);
  cache["f.dtm"] = std::vector<std::uint8_t>(data + strings, data + size);
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::surpac::SurpacParser(), cache, dtm ? "f.dtm" : "s.str");
  kyr_parsers::surpac::tell_first_lines(cache, dtm ? "f.dtm" : "s.str");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view line = text.substr(0, text.find('\n'));
  (void)kyr_parsers::surpac::parse_string_line(line, 0, descriptions);
  (void)kyr_parsers::surpac::parse_dtm_line(line);
  return 0;
}
