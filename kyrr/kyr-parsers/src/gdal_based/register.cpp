// The GDAL vector readers in the reader registry.

#include "kyr_parsers/gdal_based/readers.hpp"
#include "kyr_parsers/reader_extensions.hpp"
#include "kyr_parsers/registry.hpp"

namespace kyr_parsers::gdal_based {

namespace {
// The header exports' three options in order: the naming field, the colour field and the date
// field.
GdalHeaderOptions header_options(const HeaderRequest& request) {
  GdalHeaderOptions o;
  o.name_attribute = request.first_option;
  o.color_attribute = request.second_option;
  o.timestamp_attribute = request.third_option;
  // A request without an expected type becomes Undefined here. That matters further on:
  // parse_shapefile_collection_header answers Undefined with an empty list, because it lists a
  // collection only for a concrete kind.
  o.fc_geometry_type = request.expected.value_or(FeatureGeometryType::Undefined);
  return o;
}
} // namespace

// Adds four entries to the registry. Each couples a format and its name with file extensions and
// two functions: the first builds a parser from ReaderOptions, the second lists the headers of a
// source. The functions capture nothing, so whatever a reader needs has to arrive through their
// arguments.
void register_format(ReaderRegistry& registry) {
  registry.add(ReaderFormat{
      FileFormat::SHP,
      "SHP",
      reader_extensions(FileFormat::SHP),
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<ShapefileParser>(o.model_name, o.model_name_attribute, o.subfeature_id);
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        return parse_shapefile_header(source, file_name, header_options(request));
      },
  });
  registry.add(ReaderFormat{
      FileFormat::GPKG,
      "GPKG",
      reader_extensions(FileFormat::GPKG),
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        return std::make_unique<GeopackageParser>(o.model_name, o.model_name_attribute, o.subfeature_id);
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        return parse_geopackage_header(source, file_name, header_options(request));
      },
  });
  registry.add(ReaderFormat{
      FileFormat::SHPCOLLECTION,
      "SHPCOLLECTION",
      {}, // chosen by format only: shapefiles read one feature by default
      [](const ReaderOptions&) -> Result<std::unique_ptr<FileParser>> {
        // The ReaderOptions are ignored: this parser takes in the whole first layer, so there is
        // no feature to pick by name or by address.
        return std::make_unique<ShapefileCollectionParser>();
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        return parse_shapefile_collection_header(source, file_name, header_options(request));
      },
  });
  registry.add(ReaderFormat{
      FileFormat::SHPPOINTCLOUD,
      "SHPPOINTCLOUD",
      {},
      [](const ReaderOptions& o) -> Result<std::unique_ptr<FileParser>> {
        // Of the four formats this one alone hands crossparse_requests to its parser. They go
        // before the model name, and neither a name attribute nor a feature id is passed on.
        return std::make_unique<MergeShapefileParser>(o.crossparse_requests, o.model_name);
      },
      [](const FileSource& source, std::string_view file_name,
         const HeaderRequest& request) -> Result<std::vector<GeometryFileHeader>> {
        return parse_merged_shapefile_header(source, file_name, header_options(request));
      },
  });
}

} // namespace kyr_parsers::gdal_based
