#pragma once
// netCDF grid files read through netCDF-C: a regular grid over x, y and z axes, found as the CF
// conventions find them (the coordinate variables' "axis", "positive" and "standard_name"
// attributes, else their names x, y, z in any case; a depth counts downwards), with its data
// variables over those axes in the order (x, y, z) or (z, y, x), decoded as netCDF4-python
// decodes them by default (packed values unpacked, missing, fill and out-of-range values
// absent), named by the global "title" (else the file's name), as one voxet with a property per
// data variable; the SRS from an "epsg" attribute of a coordinate variable, else from the
// grid-mapping variable that a three-dimensional variable's "grid_mapping" names, as GDAL reads
// it (auxiliary "coordinates" never place the grid nor name its SRS); and the header of such a
// file. Every netCDF-C call is made under the lock shared
// with HDF5 (kyr_helper/library_lock.hpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/hdf5_limits.hpp"
#include "kyr_parsers/header.hpp"

namespace kyr_parsers::netcdf {

/// The SRS a file states: an EPSG code (`found`), and the PROJ.4 text of an SRS that a grid
/// mapping defines by WKT or CF parameters (with `found` when GDAL identifies it as an EPSG code).
struct SrsInfo {
  bool found = false;
  std::uint32_t epsg_code = 0;
  std::optional<std::string> proj4;
  friend bool operator==(const SrsInfo&, const SrsInfo&) = default;
};

/// The placement of the grid: its origin and axes.
struct GridGeometry {
  kyr_geometry::Point origin;
  kyr_geometry::GridOrientation orientation;
  friend bool operator==(const GridGeometry&, const GridGeometry&) = default;
};

/// The SRS of an open file (netCDF id): the first coordinate variable's "epsg" code, else the SRS
/// of the grid mapping named by the first three-dimensional variable, in id order, that has a
/// "grid_mapping" attribute. A grid mapping that is missing or cannot be read gives no SRS and a
/// warning that names it.
Result<SrsInfo> parse_srs(int ncid);
/// The placement from the coordinate variables x, y, z (variable ids).
/// `before_reading`, when given, is asked before the values of each of those variables are read
/// (the reader checks their storage there); its failure ends the placement.
Result<GridGeometry> parse_grid_geometry(int ncid, int x, int y, int z,
                                         const std::function<Status(int variable)>& before_reading = {});
/// An "epsg" value read as a code: integers 0..4294967295, texts of digits with an optional "+".
std::optional<std::uint32_t> epsg_code_of(const kyr_geometry::ObjectAttributeValue& value);
/// The property type of a netCDF variable type; none for char, enumerations, opaque and compound
/// types and other variable-length types.
std::optional<ParserPropertyType> property_type_of_nc_type(int ncid, int nc_type);

/// A netCDF grid file as one voxet.
class NetCdfParser final : public FileParser {
public:
  /// What the compressed variables of a netCDF-4 file may give.
  Hdf5Limits hdf5_limits;
  /// The most bytes of values held while the data variables are read, all together, with the
  /// chunk caches of chunked variables: a variable over (x, y, z) keeps z fastest and the grid's
  /// order is x fastest, so values are read in the file's order in bands (the whole variables
  /// where they fit, else as many whole z layers as fit, else rows of one layer) and reordered in
  /// memory; a contiguous netCDF-4 variable is read in place from the file, a few z layers at a
  /// time. A band holds at least one pushed block of each variable.
  std::uint64_t band_bytes = kDefaultBandBytes;
  static constexpr std::uint64_t kDefaultBandBytes = std::uint64_t{256} << 20;
  /// When set, gets the most bytes a reading held at once of what `band_bytes` bounds.
  std::uint64_t* held_bytes = nullptr;

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;
};

/// The one header record of a netCDF grid file: named by "title", the global attributes, a
/// property per three-dimensional variable of a supported type, and the SRS as "+init=epsg:N", or
/// as the PROJ.4 text of a grid mapping's WKT or CF parameters with its identified EPSG code.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name);

} // namespace kyr_parsers::netcdf
