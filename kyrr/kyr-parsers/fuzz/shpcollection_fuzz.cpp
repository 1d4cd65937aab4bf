// The SHPCOLLECTION reader (a shapefile with its index and attribute table) and its header listing over
// outside bytes, through the reader registry.
//
// Input: the option byte of gdal_fuzz.hpp, a 16-bit little-endian length of "f.shp", its bytes,
// the same for "f.shx", then "f.dbf".

#include <cstddef>
#include <cstdint>

#include "gdal_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kyr_parsers::fuzz::read_gdal_files(kyr_parsers::FileFormat::SHPCOLLECTION, data, size, {"f.shp", "f.shx", "f.dbf"});
}
