// The netCDF grid reader in the reader registry.

#include "kyr_parsers/netcdf/reader.hpp"
#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::netcdf {

// Adds a single entry to the registry, pairing a factory that ignores the reader options and makes
// a new parser on each call with a header reader that needs no parser object.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::NETCDF,
      "NETCDF",
      reader_extensions(FileFormat::NETCDF),
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> { return std::make_unique<NetCdfParser>(); },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest&) -> Result<std::vector<GeometryFileHeader>> {
        // The header request is not passed on, so what the caller asks for cannot narrow the
        // headers returned.
        return parse_header(source, file_name);
      },
  });
}

} // namespace kyr_parsers::netcdf
