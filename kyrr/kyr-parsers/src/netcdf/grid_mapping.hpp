#pragma once
// The SRS of a CF grid-mapping variable, read as GDAL's netCDF driver reads it: its WKT text
// ("crs_wkt", else GDAL's own "spatial_ref"), else its "epsg_code" ("EPSG:n"), else its
// "grid_mapping_name" with the parameters of that projection and of the ellipsoid, as a PROJ
// definition.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace kyr_parsers::netcdf {

/// What a grid-mapping variable defines: an EPSG code alone (`proj4` absent), or a PROJ.4 text
/// with the EPSG code GDAL identifies it as, where it is one.
struct MappedSrs {
  std::optional<std::string> proj4;
  std::optional<std::uint32_t> epsg;
};

/// The SRS of grid-mapping variable `var`, or why it gives none (a text that names what is
/// missing or unknown). Called under the netCDF lock.
std::expected<MappedSrs, std::string> grid_mapping_srs(int nc, int var);

} // namespace kyr_parsers::netcdf
