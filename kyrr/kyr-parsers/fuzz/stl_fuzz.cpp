// The STL reader over outside bytes, binary and ASCII alike (the bytes choose the form): the
// mesh reading with its vertex joining, and the whole reading into memory.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/stl/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kyr_parsers::stl::read_stl(std::string_view(reinterpret_cast<const char*>(data), size));
  kyr_parsers::ParserFileCache cache;
  cache["f.stl"] = std::vector<std::uint8_t>(data, data + size);
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::stl::STLParser(), cache, "f.stl");
  return 0;
}
