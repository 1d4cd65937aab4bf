// The GOCAD writer in the writer registry: the SRS of the writer context names the objects'
// coordinate system.

#include "kyr_writers/gocad/gocad_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::gocad {

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::GOCAD,
      "GOCAD",
      {"ts", "pl", "vs", "so", "vo", "sg", "gs"},
      writer_options_tag<writer_options::Gocad>(),
      [](const WriterOptionsAbi& options, const WriterContext& context) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* gocad = std::get_if<writer_options::Gocad>(&options.value);
        if (gocad == nullptr) return kyr_helper::fail_message("The GOCAD writer needs GOCAD writer options");
        GocadWriter settings = gocad_writer_from(*gocad);
        settings.srs = context.srs;
        return std::make_unique<GocadGeometryWriter>(std::move(settings));
      },
  });
}

} // namespace kyr_writers::gocad
