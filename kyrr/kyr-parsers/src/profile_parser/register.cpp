// The composite profile reader in the reader registry.

#include "kyr_parsers/profile_parser/reader.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::profile_parser {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::COMPOSITE_PROFILE_PARSER,
      "COMPOSITE_PROFILE_PARSER",
      {}, // a set of files, chosen by format only
      [](const ReaderOptions& options) { return CompositeProfileParser::from_options(options); },
  });
}

} // namespace kyr_parsers::profile_parser
