// The picked SEG-Y horizon reader in the reader registry.

#include "kyr_parsers/picked_segy_horizons/reader.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::picked_segy_horizons {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::PICKED_SEGY_HORIZONS,
      "PICKED_SEGY_HORIZONS",
      {}, // no extension of its own: chosen by format only
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<PickedSEGYHorizonsParser>();
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest&) -> Result<std::vector<GeometryFileHeader>> {
        return parse_header(source, file_name);
      },
  });
}

} // namespace kyr_parsers::picked_segy_horizons
