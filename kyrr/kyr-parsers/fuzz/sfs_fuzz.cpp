// The SFS and SFSPLUS readers over outside bytes: the geometry file and its property file from
// the in-memory file cache, and the header of both.
//
// Input: one flag byte (bit 0: SFSPLUS, bit 1: a property file exists), a 16-bit little-endian
// length of the property file, its bytes, then the geometry file's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kyr_helper/names.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/sfs/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool plus = (data[0] & 1) != 0;
  const bool with_properties = (data[0] & 2) != 0;
  std::size_t property_size = data[1] | (std::size_t{data[2]} << 8);
  data += 3;
  size -= 3;
  if (property_size > size) property_size = size;
  const std::string name = plus ? "f.SFSP" : "f.SFS";
  kyr_parsers::ParserFileCache cache;
  if (with_properties) {
    cache[*kyr_helper::sfs_property_file_name(name)] = std::vector<std::uint8_t>(data, data + property_size);
  }
  cache[name] = std::vector<std::uint8_t>(data + property_size, data + size);

  const kyr_parsers::FileSource source(cache);
  kyr_parsers::sfs::SfsFileParser parser(plus, {});
  auto geometry = kyr_parsers::parse_file_in_memory(parser, cache, name);
  (void)geometry;
  auto header = kyr_parsers::sfs::parse_sfs_header(source, name, true, std::nullopt);
  (void)header;
  return 0;
}
