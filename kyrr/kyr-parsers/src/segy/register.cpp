// The SEG-Y grid, line and point readers in the reader registry.

#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"
#include "kyr_parsers/segy/readers.hpp"

namespace kyr_parsers::segy {

namespace {

// Parser is fixed at compile time, so the lambda captures nothing; each call makes a new reader
// from the SEG-Y settings in the options.
template <typename Parser>
ReaderFactory factory() {
  return [](const ReaderOptions& options) -> Result<std::unique_ptr<FileParser>> {
    return std::make_unique<Parser>(options.segy_settings);
  };
}

} // namespace

// The three formats share one way of construction and differ in their parser, name and extension
// list, which is looked up per format.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{FileFormat::SEGY, "SEGY", reader_extensions(FileFormat::SEGY), factory<SEGYParser>()});
  registry.add(
      ReaderFormat{FileFormat::SEGYLINE, "SEGYLINE", reader_extensions(FileFormat::SEGYLINE), factory<SEGYLineParser>()});
  registry.add(ReaderFormat{FileFormat::SEGYPOINT, "SEGYPOINT", reader_extensions(FileFormat::SEGYPOINT),
                            factory<SEGYPointParser>()});
}

} // namespace kyr_parsers::segy
