// The STL reader in the reader registry.

#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/stl/reader.hpp"

namespace kyr_parsers::stl {

// Adds one entry whose two callbacks capture nothing: the first ignores the reader options and
// makes a new STLParser on each call, the second forwards to parse_header.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::STL,
      "STL",
      reader_extensions(FileFormat::STL),
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> { return std::make_unique<STLParser>(); },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        // A request without an expected type is passed on as Undefined.
        return parse_header(source, file_name, request.expected.value_or(FeatureGeometryType::Undefined));
      },
  });
}

} // namespace kyr_parsers::stl
