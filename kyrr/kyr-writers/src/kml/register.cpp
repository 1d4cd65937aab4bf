// The KML writer in the writer registry.

#include "kyr_writers/kml/kml_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::kml {

void register_format(WriterRegistry& registry) {
  // Nothing can be placed on the globe without the context's SRS.
  registry.add(WriterFormat{
      FileFormat::KML,
      "KML",
      {"kml"},
      writer_options_tag<writer_options::Kml>(),
      [](const WriterOptionsAbi& options, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* kml = std::get_if<writer_options::Kml>(&options.value);
        if (kml == nullptr) return kyr_helper::fail_message("The KML writer needs KML writer options");
        KYR_TRY(auto settings, kml_writer_from(*kml, c.srs));
        return std::make_unique<KmlGeometryWriter>(std::move(settings));
      },
  });
}

} // namespace kyr_writers::kml
