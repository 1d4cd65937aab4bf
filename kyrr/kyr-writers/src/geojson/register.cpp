// The GeoJSON writer in the writer registry.

#include "kyr_writers/geojson/geojson_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::geojson {

// Adds one format entry whose two factories each build a new GeoJsonWriter from the context's
// spatial reference. Neither reads the options argument.
void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      std::nullopt,
      "GeoJSON",
      {"json"},
      writer_options_tag<writer_options::GeoJson>(),
      [](const WriterOptionsAbi&, const WriterContext& context) -> Result<std::unique_ptr<GeometryWriter>> {
        // The feature list starts empty and the archive name unset; write_file fills both in on
        // its own copy of these settings.
        return std::make_unique<GeoJsonGeometryWriter>(GeoJsonWriter{{}, std::nullopt, geojson_crs_name(context.srs)});
      },
      [](const WriterOptionsAbi&, const WriterContext& context) -> Result<std::unique_ptr<IncrementalWriter>> {
        return std::make_unique<GeoJsonIncrementalWriter>(
            GeoJsonArchiveSteps{GeoJsonWriter{{}, std::nullopt, geojson_crs_name(context.srs)}});
      },
  });
}

} // namespace kyr_writers::geojson
