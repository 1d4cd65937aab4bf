// The Isatis reader in the reader registry.

#include "kyr_parsers/isatis/reader.hpp"
#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::isatis {

// Hands the registry one ReaderFormat with two independent callbacks: the first builds an
// IsatisParser from the options' crossparse_requests alone, the second gets headers straight from
// parse_header, without building a parser and without looking at the HeaderRequest.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::ISATIS,
      "ISATIS",
      reader_extensions(FileFormat::ISATIS),
      [](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<IsatisParser>(options.crossparse_requests);
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest&) -> Result<std::vector<GeometryFileHeader>> {
        return parse_header(source, file_name);
      },
  });
}

} // namespace kyr_parsers::isatis
