// The SEG-Y header summary over outside bytes, under settings that the input chooses
// (segy_fuzz_input.hpp).

#include <cstddef>
#include <cstdint>

#include "kyr_parsers/segy/header_summary.hpp"
#include "segy_fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  segy_fuzz::Input in;
  if (!segy_fuzz::split(data, size, in)) return 0;
  segy_fuzz::write("f.sgy", in.file, in.file_size);
  auto summary = kyr_parsers::segy::parse_header(segy_fuzz::directory(), "f.sgy", in.settings.general_segy_settings);
  (void)summary;
  return 0;
}
