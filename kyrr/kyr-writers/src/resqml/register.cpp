// The RESQML writer in the writer registry: no options of its own; the EPSG code comes from the
// SRS of the writer context when its authority is exactly "EPSG".

#include "kyr_writers/registry.hpp"
#include "kyr_writers/resqml/resqml_writer.hpp"

namespace kyr_writers::resqml {

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::RESQML,
      "RESQML",
      {"epc"},
      writer_options_tag<writer_options::Resqml>(),
      [](const WriterOptionsAbi&, const WriterContext& context) -> Result<std::unique_ptr<GeometryWriter>> {
        // The package's local CRS is a projected one in metres.
        KYR_TRY_VOID(refuse_geographic_srs(context.srs, "RESQML"));
        std::optional<std::string> epsg;
        if (context.srs && context.srs->code_type == "EPSG") epsg = context.srs->code;
        return std::make_unique<ResqmlGeometryWriter>(resqml_writer_new(std::nullopt, std::move(epsg)));
      },
  });
}

} // namespace kyr_writers::resqml
