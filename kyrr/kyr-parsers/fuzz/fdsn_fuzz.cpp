// The FDSN text event reader over outside bytes: the file into memory and its header, and the
// line and time parsers on the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_parsers/fdsn/reader.hpp"
#include "kyr_parsers/file_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyr_parsers::ParserFileCache cache;
  cache["e.txt"] = std::vector<std::uint8_t>(data, data + size);
  const kyr_parsers::FileSource source(cache);
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::fdsn::FdsnParser(), cache, "e.txt");
  (void)kyr_parsers::fdsn::parse_header(source, "e.txt");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view line = text.substr(0, text.find('\n'));
  (void)kyr_parsers::fdsn::parse_fdsn_line(line);
  (void)kyr_parsers::fdsn::parse_fdsn_time(line);
  return 0;
}
