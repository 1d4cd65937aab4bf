// The X3DOM binary reader and its header over outside bytes: the vertex, index and colour files
// of one set from the cache. The first byte chooses 16-bit indices (bit 0) and whether there is a
// colour file (bit 1).
//
// Input: the option byte, 16-bit little-endian lengths before the vertex file and the index file,
// then the colour file.

#include <cstddef>
#include <cstdint>

#include "fuzz_files.hpp"
#include "kyr_parsers/x3dombinary/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto cache = kyr_parsers::fuzz::split_files(data + 1, size - 1, {"m.coord", "m.indexes", "m.color_intern"});
  if ((data[0] & 2) == 0) cache.erase("m.color_intern");
  kyr_parsers::x3dombinary::X3DOMBinaryParser parser;
  parser.coord_file = "m.coord";
  parser.index_file = "m.indexes";
  parser.color_file = "m.color_intern";
  parser.u16_indexes = (data[0] & 1) != 0;
  (void)kyr_parsers::parse_file_in_memory(parser, cache, "m.coord");
  (void)kyr_parsers::x3dombinary::parse_header(kyr_parsers::FileSource(cache), "m.coord",
                                               kyr_parsers::FeatureGeometryType::Undefined);
  return 0;
}
