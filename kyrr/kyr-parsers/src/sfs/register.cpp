// The SFS and SFSPLUS readers in the reader registry.

#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/sfs/reader.hpp"

namespace kyr_parsers::sfs {

void register_format(ReaderRegistry& registry) {
  for (const bool plus : {false, true}) {
    registry.add(ReaderFormat{
        plus ? FileFormat::SFSPLUS : FileFormat::SFS,
        plus ? "SFSPLUS" : "SFS",
        reader_extensions(plus ? FileFormat::SFSPLUS : FileFormat::SFS),
        [plus](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
          return std::make_unique<SfsFileParser>(plus, options.crossparse_requests);
        },
        // An SFSPLUS header lists the columns of its property file; a file whose kind does not
        // fit the expected kind has no header.
        [plus](const FileSource& source, std::string_view file_name,
               const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
          KYR_TRY(auto header, parse_sfs_header(source, file_name, plus, request.expected));
          std::vector<GeometryFileHeader> out;
          if (header) out.push_back(std::move(*header));
          return out;
        },
    });
  }
}

} // namespace kyr_parsers::sfs
