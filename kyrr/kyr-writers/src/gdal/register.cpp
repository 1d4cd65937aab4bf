// The shapefile and GeoPackage writers in the writer registry.

#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::gdal {

void register_format(WriterRegistry& registry) {
  // The writer options carry no spatial reference: the layers are written without one.
  registry.add(WriterFormat{
      FileFormat::SHP,
      "ESRI Shapefile",
      {"shp"},
      writer_options_tag<writer_options::Shp>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalVectorWriter>(GdalVectorFormat::Shapefile, std::nullopt);
      },
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<IncrementalWriter>> {
        return std::make_unique<GdalVectorArchive>(GdalVectorFormat::Shapefile, std::nullopt);
      },
  });
  registry.add(WriterFormat{
      FileFormat::GPKG,
      "GeoPackage",
      {"gpkg"},
      writer_options_tag<writer_options::Gpkg>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalVectorWriter>(GdalVectorFormat::Geopackage, std::nullopt);
      },
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<IncrementalWriter>> {
        return std::make_unique<GdalVectorArchive>(GdalVectorFormat::Geopackage, std::nullopt);
      },
  });
  registry.add(WriterFormat{
      FileFormat::SHPPOINTCLOUD,
      "ESRI Shapefile point cloud",
      {"shp"},
      writer_options_tag<writer_options::ShpCloud>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalPointCloudWriter>(GdalVectorFormat::Shapefile, std::nullopt);
      },
  });
  registry.add(WriterFormat{
      FileFormat::GPKGPOINTCLOUD,
      "GeoPackage point cloud",
      {"gpkg"},
      writer_options_tag<writer_options::GpkgCloud>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalPointCloudWriter>(GdalVectorFormat::Geopackage, std::nullopt);
      },
  });
  registry.add(WriterFormat{
      FileFormat::SHPCOLLECTION,
      "ESRI Shapefile collection",
      {"shp"},
      writer_options_tag<writer_options::ShpCollection>(),
      [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalShapefileCollectionWriter>(std::nullopt);
      },
  });
}

} // namespace kyr_writers::gdal
