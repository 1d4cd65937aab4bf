// The X3DOM binary reader in the reader registry.

#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/x3dombinary/reader.hpp"

namespace kyr_parsers::x3dombinary {

// Adds one registry entry with two callbacks: one makes the parser that reads the geometry, the
// other lists headers without needing a parser.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::X3DOMBIN,
      "X3DOMBIN",
      reader_extensions(FileFormat::X3DOMBIN),
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> {
        // Options are ignored, so index width stays at the parser's default; parse derives the
        // file names from a ".coord" name.
        return std::make_unique<X3DOMBinaryParser>();
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        // No expected type becomes Undefined, accepted like Tin; any other type yields an empty
        // list, not an error.
        return parse_header(source, file_name, request.expected.value_or(FeatureGeometryType::Undefined));
      },
  });
}

} // namespace kyr_parsers::x3dombinary
