// The VTK reader in the reader registry.

#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/vtk/reader.hpp"

namespace kyr_parsers::vtk {

// The registry gets two captureless callbacks, not a reader: each call of the first makes a new
// VtkFileParser, whatever ReaderOptions it is given.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::VTK,
      "VTK",
      reader_extensions(FileFormat::VTK),
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> { return std::make_unique<VtkFileParser>(); },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest&) -> Result<std::vector<GeometryFileHeader>> {
        // The HeaderRequest is dropped here: only the source and the file name reach parse_header.
        return parse_header(source, file_name);
      },
  });
}

} // namespace kyr_parsers::vtk
