// The I3S writer in the writer registry: the layer's WKT comes from the SRS of the context and
// its id from the context's feature id.

#include <ogr_srs_api.h>
#include <cpl_conv.h>

#include <limits>
#include <memory>

#include <fmt/format.h>

#include "kyr_helper/gdal_setup.hpp"
#include "kyr_writers/i3s/i3s_writer.hpp"
#include "kyr_writers/registry.hpp"

namespace kyr_writers::i3s {

Result<MissingI3SData> i3s_missing_data(const std::optional<kyr_geometry::Srs>& srs,
                                        std::optional<std::int64_t> feature_id) {
  KYR_TRY(auto spatial_ref, kyr_geometry::srs_from_definition(srs.value_or(kyr_geometry::Srs{})));
  kyr_helper::GdalErrorScope errors("kyr_writers::i3s");
  const auto handle = static_cast<OGRSpatialReferenceH>(spatial_ref.get());
  // The layer's positions are written easting (longitude) first. A reference whose authority
  // puts the northing first (EPSG:31467, EPSG:4326) is written with its axes turned to easting
  // (longitude) first, so that a reader of the WKT does not swap the positions.
  int axes = 0;
  const int* mapping = handle != nullptr ? OSRGetDataAxisToSRSAxisMapping(handle, &axes) : nullptr;
  if (mapping != nullptr && axes >= 2 && mapping[0] == 2 && mapping[1] == 1) {
    if (OSRIsProjected(handle)) OSRSetAxes(handle, "PROJCS", "Easting", OAO_East, "Northing", OAO_North);
    else if (OSRIsGeographic(handle)) OSRSetAxes(handle, "GEOGCS", "Longitude", OAO_East, "Latitude", OAO_North);
  }
  char* text = nullptr;
  const OGRErr err = OSRExportToWkt(handle, &text);
  std::unique_ptr<char, decltype(&VSIFree)> owned(text, &VSIFree);
  if (err != OGRERR_NONE)
    return kyr_helper::fail_message(
        fmt::format("OGR method 'OSRExportToWkt' returned error: '{}' {}", err, errors.last_error()));
  if (!feature_id) return kyr_helper::fail_message("Expected a feature id");
  MissingI3SData data;
  data.wkt = std::string(text != nullptr ? text : "");
  // The layer id is a signed 32-bit number: an id beyond it is refused, never cut.
  if (*feature_id < std::numeric_limits<std::int32_t>::min() || *feature_id > std::numeric_limits<std::int32_t>::max())
    return kyr_helper::fail_message(
        fmt::format("The feature id {} does not fit the 32-bit id of an I3S layer", *feature_id));
  data.id = static_cast<std::int32_t>(*feature_id);
  return data;
}

void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{
      FileFormat::I3S,
      "I3S",
      {"slpk"},
      writer_options_tag<writer_options::I3S>(),
      [](const WriterOptionsAbi&, const WriterContext& c) -> Result<std::unique_ptr<GeometryWriter>> {
        KYR_TRY(auto missing, i3s_missing_data(c.srs, c.feature_id));
        KYR_TRY(auto writer, i3s_writer_new(std::move(missing)));
        return std::make_unique<I3SGeometryWriter>(std::move(writer));
      },
  });
}

} // namespace kyr_writers::i3s
