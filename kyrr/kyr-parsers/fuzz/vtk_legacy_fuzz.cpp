// The legacy VTK reader over outside bytes: the file model, the whole reading into memory
// (classification, every conversion and its properties) and the header.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/vtk/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)kyr_parsers::vtk::import_legacy(std::span(data, size));
  kyr_parsers::ParserFileCache cache;
  cache["f.vtk"] = std::vector<std::uint8_t>(data, data + size);
  (void)kyr_parsers::parse_file_in_memory(kyr_parsers::vtk::VtkFileParser(), cache, "f.vtk");
  (void)kyr_parsers::vtk::parse_header(kyr_parsers::FileSource(cache), "f.vtk");
  return 0;
}
