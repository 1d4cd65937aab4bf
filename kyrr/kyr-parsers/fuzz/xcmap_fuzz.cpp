// The XCMAP colour-map reader over outside bytes.

#include "colormap_file.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyr_fuzz::write_colormap_file("m.xcmap", data, size);
  (void)kyr_parsers::xml_colormap::xcmap::parse_map(kyr_fuzz::colormap_directory(), "m.xcmap");
  return 0;
}
