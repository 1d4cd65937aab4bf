#pragma once
// The Isatis grid writer: a voxet as one ".hd" text file, a commented header describing the grid
// (origin of the first cell centre, cell sizes and counts, rotation angles) and the properties,
// then one comma-separated row of property values per cell, u fastest.

#include <string>

#include "kyr_geometry/grids.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::isatis {

/// The rotation angles of the grid in degrees, rounded to nine decimals.
struct IsatisAngles {
  double theta = 0, phi = 0, psi = 0;
};
IsatisAngles isatis_angles(const kyr_geometry::GridOrientation& orientation);

/// The nine grid lines of the header (each ending in a line feed).
std::string isatis_grid_header(const kyr_geometry::Point& origin, const kyr_geometry::GridBound& bounds,
                               const kyr_geometry::GridOrientation& orientation);

/// Writes one voxet (any other kind is refused with UnsupportedGeometryType).
Status isatis_write_grid(OutputTarget& target, BufferedGeometry geometry);

class IsatisGeometryWriter final : public GeometryWriter {
public:
  std::string debug_text() const override { return "IsatisWriter"; }
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
};

} // namespace kyr_writers::isatis
