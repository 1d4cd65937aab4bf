// The GDAL vector readers in the reader registry.

#include "kyr_parsers/gdal_based/readers.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::gdal_based {

void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::SHP,
      "SHP",
      {"shp"},
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<ShapefileParser>(o.model_name, o.model_name_attribute);
      },
  });
  registry.add(ReaderFormat{
      FileFormat::GPKG,
      "GPKG",
      {"gpkg"},
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<GeopackageParser>(o.model_name, o.model_name_attribute);
      },
  });
  registry.add(ReaderFormat{
      FileFormat::SHPCOLLECTION,
      "SHPCOLLECTION",
      {}, // chosen by format only: shapefiles read one feature by default
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<ShapefileCollectionParser>();
      },
  });
  registry.add(ReaderFormat{
      FileFormat::SHPPOINTCLOUD,
      "SHPPOINTCLOUD",
      {},
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<MergeShapefileParser>(o.crossparse_requests, o.model_name);
      },
  });
}

} // namespace kyr_parsers::gdal_based
