// The GOCAD readers over outside bytes: every object kind through the reader into memory, the
// header preview, the object split and the region colour maps, from the in-memory file cache.
//
// Input: one byte choosing the reading, a 16-bit little-endian length of a companion file named
// "c" (property, flags or points file of a grid), its bytes, then the main file's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_start.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/gocad/reader.hpp"

// Before the first input: a reading of each kind, the region colour maps too, which no seed
// chooses (the shared start-up runs the seeds).
std::vector<std::string> kyr_fuzz::warm_up_inputs() {
  static constexpr char kFile[] = "GOCAD VSet 1\nHEADER {\nname:a\n}\nPROPERTIES p\nVRTX 1 0 0 0 1\nEND\n"
                                  "GOCAD VSet 1\nHEADER {\nname:b\n}\nPROPERTIES p\nVRTX 1 1 0 0 2\nEND\n";
  std::vector<std::string> inputs;
  for (char choice = 0; choice < 4; ++choice) inputs.push_back(std::string{choice, 0, 0} + kFile);
  return inputs;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned choice = data[0];
  std::size_t companion = data[1] | (std::size_t{data[2]} << 8);
  data += 3;
  size -= 3;
  if (companion > size) companion = size;
  kyr_parsers::ParserFileCache cache;
  cache["c"] = std::vector<std::uint8_t>(data, data + companion);
  cache["f.gocad"] = std::vector<std::uint8_t>(data + companion, data + size);
  const kyr_parsers::FileSource source(cache);
  using kyr_parsers::FeatureGeometryType;
  switch (choice % 4) {
  case 0: {
    kyr_parsers::gocad::GocadReadOptions options;
    if (choice & 0x10) options.temporal_z_axis = (choice & 0x20) != 0;
    (void)kyr_parsers::parse_file_in_memory(kyr_parsers::gocad::GocadFileParser(options), cache, "f.gocad");
    break;
  }
  case 1: (void)kyr_parsers::gocad::parse_header(source, "f.gocad", FeatureGeometryType::Undefined); break;
  case 2: (void)kyr_parsers::gocad::read_region_colormaps(source, "f.gocad", FeatureGeometryType::Undefined); break;
  default: {
    // The second object of the file by its byte range, as the header preview hands it on.
    auto objects = kyr_parsers::gocad::split_gocad_objects(source, "f.gocad");
    if (objects && objects->size() > 1) {
      kyr_parsers::gocad::GocadReadOptions options;
      options.read_offset_start = (*objects)[1].start;
      options.read_offset_end = (*objects)[1].end;
      (void)kyr_parsers::parse_file_in_memory(kyr_parsers::gocad::GocadFileParser(options), cache, "f.gocad");
    }
    break;
  }
  }
  return 0;
}
