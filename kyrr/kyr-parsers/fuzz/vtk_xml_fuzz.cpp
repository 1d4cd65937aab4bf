// The VTK XML reader over outside bytes: a data set file, and the part file a parallel one may name
// ("p.vtu"), both from the file cache; the reading into memory and the header.
//
// Input: a 16-bit little-endian length of the data set file, its bytes, then the part file.

#include <cstddef>
#include <cstdint>

#include "fuzz_files.hpp"
#include "kyr_parsers/vtk/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The extension chooses nothing but the importer: every XML kind goes through the same one.
  const auto cache = kyr_parsers::fuzz::split_files(data, size, {"f.vtu", "p.vtu"});
  (void)kyr_parsers::vtk::import_xml(cache.at("f.vtu"));
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::vtk::VtkFileParser(), cache, "f.vtu");
  (void)kyr_parsers::vtk::parse_header(kyr_parsers::FileSource(cache), "f.vtu");
  return 0;
}
