// The SFS and SFSPLUS readers in the reader registry.

#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/sfs/reader.hpp"

namespace kyr_parsers::sfs {

void register_format(ReaderRegistry& registry) {
  for (const bool plus : {false, true}) {
    registry.add(ReaderFormat{
        plus ? FileFormat::SFSPLUS : FileFormat::SFS,
        plus ? "SFSPLUS" : "SFS",
        {plus ? "SFSP" : "SFS"},
        [plus](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
          return std::make_unique<SfsFileParser>(plus, options.crossparse_requests);
        },
    });
  }
}

} // namespace kyr_parsers::sfs
