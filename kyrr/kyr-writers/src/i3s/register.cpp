// The I3S writer in the writer registry.

#include "kyr_writers/i3s/i3s_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::i3s {

void register_format(WriterRegistry& registry) {
  // The registry's options carry no spatial reference: the writer selection, which knows the
  // feature's WKT, builds this writer with `i3s_writer_new`; one built here refuses to write
  // with the missing "wkt".
  registry.add(WriterFormat{
      FileFormat::I3S,
      "I3S",
      {"slpk"},
      writer_options_tag<writer_options::I3S>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        KYR_TRY(auto writer, i3s_writer_new(MissingI3SData{}));
        return std::make_unique<I3SGeometryWriter>(std::move(writer));
      },
  });
}

} // namespace kyr_writers::i3s
