// The KML writer in the writer registry.

#include "kyr_writers/kml/kml_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::kml {

void register_format(WriterRegistry& registry) {
  // The registry's options carry no SRS, without which nothing can be placed on the globe: the
  // writer selection, which knows the feature's SRS, builds this writer with `kml_writer_from`,
  // and the factory here refuses with the same message.
  registry.add(WriterFormat{
      FileFormat::KML,
      "KML",
      {"kml"},
      writer_options_tag<writer_options::Kml>(),
      [](const WriterOptionsAbi& options) -> Result<std::unique_ptr<GeometryWriter>> {
        const auto* kml = std::get_if<writer_options::Kml>(&options.value);
        if (kml == nullptr) return kyr_helper::fail_message("The KML writer needs KML writer options");
        KYR_TRY(auto settings, kml_writer_from(*kml, std::nullopt));
        return std::make_unique<KmlGeometryWriter>(std::move(settings));
      },
  });
}

} // namespace kyr_writers::kml
