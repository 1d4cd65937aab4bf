// The GPKG reader (a GeoPackage, one SQLite file) and its header listing over outside bytes,
// through the reader registry.
//
// Input: the option byte of gdal_fuzz.hpp, then the GeoPackage.

#include <cstddef>
#include <cstdint>

#include "gdal_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kyr_parsers::fuzz::read_gdal_files(kyr_parsers::FileFormat::GPKG, data, size, {"f.gpkg"});
}
