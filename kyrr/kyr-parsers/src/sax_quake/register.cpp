// The SAXQUAKE earthquake reader in the reader registry.

#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/sax_quake/reader.hpp"

namespace kyr_parsers::sax_quake {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::SAXQUAKE,
      "SAXQUAKE",
      {}, // chosen by format only
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> { return std::make_unique<SaxQuakeParser>(); },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest&) -> Result<std::vector<GeometryFileHeader>> {
        return parse_header(source, file_name);
      },
  });
}

} // namespace kyr_parsers::sax_quake
