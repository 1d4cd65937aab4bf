#pragma once
// The netCDF writer: a voxet as one CF-1.4 netCDF-4 file with global attributes from the voxet's
// name and attributes, one coordinate variable per grid axis (and "lon"/"lat" with an SRS) and one
// data variable per property. A voxet arriving from a download is written while its values
// arrive; every other source is collected first. Only voxets are written.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/srs.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::netcdf {

/// The vertical axis and the two horizontal axes (ascending) of a grid, by axis number 0 to 2;
/// or an error when the grid is not upright.
Result<std::array<int, 3>> netcdf_check_axes(const kyr_geometry::GridOrientation& orientation);

/// A global attribute name from an attribute key: "var" before a name that does not start with
/// an ASCII letter or digit, then every other character than those and "_" as one "_".
std::string netcdf_clean_name(std::string_view key);

class NetcdfGeometryWriter final : public GeometryWriter {
public:
  explicit NetcdfGeometryWriter(std::optional<kyr_geometry::Srs> srs = std::nullopt) : srs_(std::move(srs)) {}
  std::string debug_text() const override;
  Status write_file(OutputTarget& target, GeometrySource& source) const override;

private:
  std::optional<kyr_geometry::Srs> srs_;
};

} // namespace kyr_writers::netcdf
