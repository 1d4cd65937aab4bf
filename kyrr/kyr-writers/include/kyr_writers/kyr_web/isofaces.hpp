#pragma once
// Iso-faces of a coloured grid for the web viewer: per colour class one surface as POP files and
// its outline (line cage) as line arrays, listed in "inline_isofaces_<colour map id>.json".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/color/color_maps.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/json_text.hpp"
#include "kyr_writers/kyr_web/pop.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_writers::kyr_web {

/// One written face of the iso-face index.
struct IsofaceSegment {
  std::string label;
  std::array<std::uint8_t, 4> color{}; // r, g, b, a
  std::vector<PopChunk> pop_file;
  std::optional<std::pair<double, double>> class_bounds;
  std::optional<std::pair<std::string, std::string>> class_label_value;
  std::string line_coords;
  std::string line_indices;
  std::array<double, 3> line_position{};
  std::array<double, 3> line_size{};
};
kyr_helper::JsonValue isoface_segment_json(const IsofaceSegment& s);

/// Writes one face (POP chunks named by its label, its cage quantised over the face's box) and
/// appends its segment. A face without a colour under the "Color" key fails with
/// "Color not found for isoface.".
Status write_isoface_segment(std::vector<IsofaceSegment>& segments, const kyr_geometry::TriangleMesh& face,
                             const kyr_geometry::LineMesh& cage, OutputTarget& target);

/// The iso-faces of a voxet or an s-grid classed by the colour map, and their index. A grid
/// whose segmentation exceeds its vertex budget writes nothing; a segmentation without faces
/// fails with "No isofaces provided.".
Status write_grid_isofaces(OutputTarget& target, const kyr_geometry::BufferedGeometry& grid, std::int64_t feature_id,
                           const kyr_geometry::Colormap& colormap, std::string_view property);

} // namespace kyr_writers::kyr_web
