// The stratigraphic classification reader over outside bytes.

#include "colormap_file.hpp"
#include "kyr_parsers/xml_colormap/colormap_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kyr_fuzz::write_colormap_file("s.xml", data, size);
  (void)kyr_parsers::xml_colormap::stratmap::parse_map(kyr_fuzz::colormap_directory(), "s.xml");
  return 0;
}
