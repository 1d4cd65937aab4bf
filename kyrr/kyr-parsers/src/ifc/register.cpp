// The IFC reader in the reader registry.

#include "kyr_parsers/ifc/reader.hpp"
#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::ifc {

// Ties the IFC format to its name, its file extensions and two functions: one builds an IfcParser
// from the reader options, the other gets the geometry headers through parse_header().
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::IFC,
      "IFC",
      reader_extensions(FileFormat::IFC),
      [](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
        // Options without IFC settings give a parser with default IfcPeuckerParams.
        return std::make_unique<IfcParser>(options.ifc_settings.value_or(IfcPeuckerParams{}),
                                           options.requested_feature_type);
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        return parse_header(source, file_name, request.expected.value_or(FeatureGeometryType::Undefined));
      },
  });
}

} // namespace kyr_parsers::ifc
