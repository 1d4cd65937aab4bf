// The geoh5 reader in the reader registry.

#include "kyr_parsers/geoh5/reader.hpp"
#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::geoh5 {

// Adds one entry holding the format's extensions, a function that builds its parser and one that
// reads headers.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::GEOH5,
      "GEOH5",
      reader_extensions(FileFormat::GEOH5),
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        // The parser is built for one object of the archive, so options without an id give an
        // error instead.
        if (!o.subfeature_id) return kyr_helper::fail_message("No object selected for parsing of Geoh5 archive.");
        return std::make_unique<GeoH5Parser>(*o.subfeature_id);
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        // With no expected geometry type the header reader gets Undefined.
        return parse_header(source, file_name, request.expected.value_or(FeatureGeometryType::Undefined));
      },
  });
}

} // namespace kyr_parsers::geoh5
