// The X3DOM binary reader in the reader registry.

#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/x3dombinary/reader.hpp"

namespace kyr_parsers::x3dombinary {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::X3DOMBIN,
      "X3DOMBIN",
      {"coord"},
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<X3DOMBinaryParser>();
      },
  });
}

} // namespace kyr_parsers::x3dombinary
