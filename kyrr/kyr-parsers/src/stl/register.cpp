// The STL reader in the reader registry.

#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/stl/reader.hpp"

namespace kyr_parsers::stl {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::STL,
      "STL",
      {"stl"},
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> { return std::make_unique<STLParser>(); },
  });
}

} // namespace kyr_parsers::stl
