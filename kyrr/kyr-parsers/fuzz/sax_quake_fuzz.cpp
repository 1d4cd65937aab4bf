// The SAXQUAKE earthquake reader over outside bytes: the catalogue into memory and its header,
// and the record cutter and the record decoder on the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/sax_quake/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyr_parsers::ParserFileCache cache;
  cache["q.json"] = std::vector<std::uint8_t>(data, data + size);
  const kyr_parsers::FileSource source(cache);
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::sax_quake::SaxQuakeParser(), cache, "q.json");
  (void)kyr_parsers::sax_quake::parse_header(source, "q.json");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view record : kyr_parsers::sax_quake::cut_records(text))
    (void)kyr_parsers::sax_quake::parse_saxon_quake(record);
  return 0;
}
