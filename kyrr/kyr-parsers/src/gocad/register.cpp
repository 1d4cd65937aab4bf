// The GOCAD ASCII reader in the reader registry.

#include "kyr_parsers/gocad/header.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::gocad {

// Adds the GOCAD format to the registry with two callbacks: one copies the general reader options
// into a GocadReadOptions and builds a parser that owns it, the other lists the headers of a
// source.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::GOCAD,
      "GOCAD",
      reader_extensions(FileFormat::GOCAD),
      [](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
        GocadReadOptions o;
        o.read_offset_start = options.read_offset_start;
        o.read_offset_end = options.read_offset_end;
        o.requests = options.crossparse_requests;
        o.temporal_z_axis = options.temporal_z_axis;
        return std::make_unique<GocadFileParser>(std::move(o));
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        // A request without an expected type is passed on as Undefined, so parse_header gets a
        // definite value either way.
        return parse_header(source, file_name, request.expected.value_or(FeatureGeometryType::Undefined));
      },
  });
}

} // namespace kyr_parsers::gocad
