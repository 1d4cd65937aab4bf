// The IFC reader in the reader registry.

#include "kyr_parsers/ifc/reader.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::ifc {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::IFC,
      "IFC",
      {"ifc"},
      [](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<IfcParser>(options.ifc_settings.value_or(IfcPeuckerParams{}),
                                           options.requested_feature_type);
      },
  });
}

} // namespace kyr_parsers::ifc
