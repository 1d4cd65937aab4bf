// The SEG-Y 3D grid reader over outside bytes, under settings that the input chooses
// (segy_fuzz_input.hpp).

#include <cstddef>
#include <cstdint>

#include "kyr_parsers/segy/readers.hpp"
#include "segy_fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  segy_fuzz::Input in;
  if (!segy_fuzz::split(data, size, in)) return 0;
  segy_fuzz::write("f.sgy", in.file, in.file_size);
  const kyr_parsers::segy::SEGYParser parser(in.settings);
  auto geometry = kyr_parsers::parse_file_in_memory(parser, kyr_parsers::InputDirectory{segy_fuzz::directory()}, "f.sgy");
  (void)geometry;
  return 0;
}
