// The FDSN event reader in the reader registry.

#include "kyr_parsers/fdsn/reader.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::fdsn {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::FDSN,
      "FDSN",
      {}, // chosen by format only
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> { return std::make_unique<FdsnParser>(); },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest&) -> Result<std::vector<GeometryFileHeader>> {
        return parse_header(source, file_name);
      },
  });
}

} // namespace kyr_parsers::fdsn
