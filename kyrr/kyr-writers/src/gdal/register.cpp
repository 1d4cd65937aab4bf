// The shapefile, GeoPackage and SEG-Y 2D GeoTIFF writers in the writer registry.

#include "kyr_writers/gdal/gdal_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::gdal {

// Fills the registry with the vector and GeoTIFF output formats, tying each file format to a
// label, its extensions, an options tag and a factory that builds the writer from the context's
// SRS. The SHP and GPKG entries carry a second factory, which builds an archive for incremental
// output; the other entries have none. Nothing is built during registration: the factories capture
// nothing and take the SRS from the context passed at the call, so one entry can serve writers
// with different SRSs.
void register_format(WriterRegistry& registry) {
  // The layers carry the SRS of the context (none when the geometry's SRS is unknown).
  registry.add(WriterFormat{
      FileFormat::SHP,
      "ESRI Shapefile",
      {"shp"},
      writer_options_tag<writer_options::Shp>(),
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalVectorWriter>(GdalVectorFormat::Shapefile, c.srs);
      },
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<IncrementalWriter>> {
        return std::make_unique<GdalVectorArchive>(GdalVectorFormat::Shapefile, c.srs);
      },
  });
  registry.add(WriterFormat{
      FileFormat::GPKG,
      "GeoPackage",
      {"gpkg"},
      writer_options_tag<writer_options::Gpkg>(),
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalVectorWriter>(GdalVectorFormat::Geopackage, c.srs);
      },
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<IncrementalWriter>> {
        return std::make_unique<GdalVectorArchive>(GdalVectorFormat::Geopackage, c.srs);
      },
  });
  // The extension is the same as that of the SHP and SHPCOLLECTION entries, so an extension alone
  // does not pick an entry; the file format does.
  registry.add(WriterFormat{
      FileFormat::SHPPOINTCLOUD,
      "ESRI Shapefile point cloud",
      {"shp"},
      writer_options_tag<writer_options::ShpCloud>(),
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalPointCloudWriter>(GdalVectorFormat::Shapefile, c.srs);
      },
  });
  registry.add(WriterFormat{
      FileFormat::GPKGPOINTCLOUD,
      "GeoPackage point cloud",
      {"gpkg"},
      writer_options_tag<writer_options::GpkgCloud>(),
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalPointCloudWriter>(GdalVectorFormat::Geopackage, c.srs);
      },
  });
  registry.add(WriterFormat{
      FileFormat::SHPCOLLECTION,
      "ESRI Shapefile collection",
      {"shp"},
      writer_options_tag<writer_options::ShpCollection>(),
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        return std::make_unique<GdalShapefileCollectionWriter>(c.srs);
      },
  });
  registry.add(WriterFormat{
      FileFormat::GEOTIFF,
      "GeoTIFF",
      {"tif"},
      writer_options_tag<writer_options::GeoTiff>(),
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        // The other factories pass the optional SRS on as it is, while this writer is handed the
        // SRS itself. The check must therefore come before the dereference, and an absent SRS
        // becomes an error result when the writer is requested.
        if (!c.srs) return kyr_helper::fail_message("SRS must be present for GeoTIFF writer.");
        return std::make_unique<GdalSegy2DGeoTiffWriter>(*c.srs);
      },
  });
}

} // namespace kyr_writers::gdal
