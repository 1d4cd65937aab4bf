// The VTK reader in the reader registry.

#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/vtk/reader.hpp"

namespace kyr_parsers::vtk {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::VTK,
      "VTK",
      {"vtk", "vtu", "vtp", "vti", "vts", "vtr", "pvtu", "pvtp", "pvti", "pvts"},
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> { return std::make_unique<VtkFileParser>(); },
  });
}

} // namespace kyr_parsers::vtk
