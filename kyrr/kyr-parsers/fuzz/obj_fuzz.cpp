// The OBJ reader and its header over outside bytes, with a material library from the cache:
// the OBJ text loader, the MTL loader and the mesh building. The first byte chooses the reading
// options (bit 0: y up, bit 1: left-handed, bit 2: one model name).
//
// Input: the option byte, a 16-bit little-endian length of "m.mtl", its bytes, then the OBJ file.

#include <cstddef>
#include <cstdint>

#include "fuzz_files.hpp"
#include "kyr_parsers/obj/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kyr_parsers::obj::ObjReadOptions options;
  options.z_up = (data[0] & 1) == 0;
  options.left_handed = (data[0] & 2) != 0;
  if (data[0] & 4) options.model_name = "a";
  const auto cache = kyr_parsers::fuzz::split_files(data + 1, size - 1, {"m.mtl", "f.obj"});
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::obj::ObjParser(options), cache, "f.obj");
  (void)kyr_parsers::obj::parse_header(kyr_parsers::FileSource(cache), "f.obj", kyr_parsers::FeatureGeometryType::Tin);
  return 0;
}
