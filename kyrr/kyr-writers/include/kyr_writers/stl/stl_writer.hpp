#pragma once
// The binary STL writer: TINs as they are; tetrahedral meshes (outer surface), s-grids (boundary
// mesh), elevation grids (triangulated) and subdivided geometries (parts merged) as triangle
// meshes; every other kind is refused. Facet normals are unit vectors, or (0, 0, 0) for a facet
// without area (counted in one warning).

#include <array>
#include <span>
#include <vector>

#include "kyr_writers/writer.hpp"

namespace kyr_writers::stl {

/// One facet: normal x, y, z, then the three vertices, as 32-bit floats.
using StlFacet = std::array<float, 12>;

/// The facet of a triangle. The normal is the unit cross product (b - a) x (c - a), computed in
/// 64 bits; a triangle without area (a point, a line) gets (0, 0, 0). A vertex index past the
/// points fails.
Result<StlFacet> stl_facet_of_triangle(const kyr_geometry::Triangle& triangle,
                                       std::span<const kyr_geometry::Point> points);

/// The facets of a geometry, in triangle order.
Result<std::vector<StlFacet>> stl_facets_of_geometry(BufferedGeometry geometry);

/// The file: 80 zero bytes, the facet count (u32 LE), 50 bytes per facet.
std::vector<std::uint8_t> stl_file_bytes(std::span<const StlFacet> facets);

class StlGeometryWriter final : public GeometryWriter {
public:
  std::string debug_text() const override { return "StlWriter"; }
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
};

} // namespace kyr_writers::stl
