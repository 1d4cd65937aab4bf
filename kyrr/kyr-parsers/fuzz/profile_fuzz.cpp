// The composite profile reader over outside bytes: a position-line file and two sub-feature
// files (legacy VTK), one in profile coordinates and one in map coordinates, fitted along the
// line. The first byte chooses the gating (low bits) and the exaggeration (high bits), the second the part of the position-line file.
//
// Input: two option bytes, 16-bit little-endian lengths before the position-line file and the
// first sub-feature file, then the second sub-feature file.

#include <cstddef>
#include <cstdint>

#include "fuzz_files.hpp"
#include "kyr_parsers/profile_parser/reader.hpp"
#include "kyr_parsers/registry.hpp"

namespace pp = kyr_parsers::profile_parser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  kyr_parsers::ReaderOptions o;
  o.model_name = "profile";
  o.geological_profile_position_line_idx = data[1] % 4;
  switch (data[0] % 5) {
  case 0: o.geological_profile_gating = pp::ProfileGatingOption(pp::gating::AbsoluteScale{}); break;
  case 1: o.geological_profile_gating = pp::ProfileGatingOption(pp::gating::ScaleWithMargin{0.05}); break;
  case 2: o.geological_profile_gating = pp::ProfileGatingOption(pp::gating::CutoffWithMargin{0.1}); break;
  case 3: o.geological_profile_gating = pp::ProfileGatingOption(pp::gating::Cutoff{}); break;
  default: break;
  }
  o.geological_profile_exaggeration = 1.0 + (data[0] >> 4);
  o.geological_profile_subparser_settings = {
      {"Position Line", "line.vtk", kyr_parsers::FileFormat::VTK, {}, pp::CoordinateSpace::Paper2d},
      {"Section", "paper.vtk", kyr_parsers::FileFormat::VTK, {}, pp::CoordinateSpace::Paper2d},
      {"Map", "map.vtk", kyr_parsers::FileFormat::VTK, {}, pp::CoordinateSpace::RealWorld3d},
  };
  const auto cache = kyr_parsers::fuzz::split_files(data + 2, size - 2, {"line.vtk", "paper.vtk", "map.vtk"});
  auto parser = kyr_parsers::make_file_parser(kyr_parsers::FileFormat::COMPOSITE_PROFILE_PARSER, o);
  if (!parser) return 0;
  (void)kyr_parsers::parse_file_in_memory(**parser, cache, "line.vtk");
  return 0;
}
