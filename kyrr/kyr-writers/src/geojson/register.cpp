// The GeoJSON writer in the writer registry.

#include "kyr_writers/geojson/geojson_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::geojson {

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      std::nullopt,
      "GeoJSON",
      {"json"},
      writer_options_tag<writer_options::GeoJson>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GeoJsonGeometryWriter>();
      },
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<SubfeatureWriter>> {
        return std::make_unique<GeoJsonIncrementalWriter>();
      },
  });
}

} // namespace kyr_writers::geojson
