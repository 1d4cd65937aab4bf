#pragma once
// The USD text writer: a triangle mesh as a `Mesh` prim, a line as a `BasisCurves` prim of linear
// two-point curves, each in a Y-up layer with one preview-surface material carrying the
// geometry's colour. S-grids, elevation grids and tetrahedral meshes are written as their
// triangle meshes; point sets, voxets and SEG-Y bodies are refused.

#include <string>
#include <string_view>

#include "kyr_geometry/mesh.hpp"
#include "kyr_writers/writer.hpp"

namespace kyr_writers::usd {

/// A text as the inside of a USD double-quoted string: backslash, double quote and control
/// characters escaped.
std::string usd_string_escape(std::string_view text);
/// A text as an asset path: "@text@", or "@@@text@@@" (with "@@@" escaped) when it holds "@".
std::string usd_asset_path(std::string_view text);

/// The layer of a triangle mesh in a new file named after it (extension "usda").
Status usd_write_mesh(OutputTarget& target, const kyr_geometry::TriangleMesh& mesh);
/// The layer of a line: one linear curve per segment.
Status usd_write_lines(OutputTarget& target, const kyr_geometry::LineMesh& lines);
/// Dispatch by kind (conversions and refusals).
Status usd_write_geometry(OutputTarget& target, BufferedGeometry geometry);

class UsdGeometryWriter final : public GeometryWriter {
public:
  std::string debug_text() const override { return "USDWriter"; }
  Status write_file(OutputTarget& target, GeometrySource& source) const override;
};

} // namespace kyr_writers::usd
