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

/// A colour as four bytes.
struct ColorRgba8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;
  friend bool operator==(const ColorRgba8&, const ColorRgba8&) = default;
};
/// {"r":…,"g":…,"b":…,"a":…}
kyr_helper::JsonValue color_rgba8_json_serialize(const ColorRgba8& c);

/// One written face of the iso-face index; the class bounds and the class label and value are
/// present in pairs or not at all.
struct IsofaceSegment {
  std::string label;
  ColorRgba8 color;
  std::vector<PopFileDescriptor> pop_file;
  std::optional<std::pair<double, double>> class_bounds;
  std::optional<std::pair<std::string, std::string>> class_label_value;
  std::string line_coords;
  std::string line_indices;
  std::array<double, 3> line_position{};
  std::array<double, 3> line_size{};
};
kyr_helper::JsonValue isoface_segment_json_serialize(const IsofaceSegment& s);

/// The iso-face index of one grid; the fields are in the key order of the file.
struct IsofacesDocument {
  std::int64_t colormap_id = 0;
  std::string feature_name;
  std::int64_t feature_id = 0;
  std::string property_name;
  std::vector<IsofaceSegment> segments;
};
kyr_helper::JsonValue isofaces_json_serialize(const IsofacesDocument& doc);

/// Writes one face (POP chunks named by its label, its cage quantised over the face's box) and
/// appends its segment. A face without a colour under the "Color" key fails with
/// "Color not found for isoface.".
Status write_isoface_segment(std::vector<IsofaceSegment>& segments, const kyr_geometry::TriangleMesh& face,
                             const kyr_geometry::LineMesh& cage, OutputTarget& target);

/// The iso-faces of a voxet or an s-grid classed by the colour map, and their index. A grid
/// whose segmentation exceeds its vertex budget writes nothing; a segmentation without faces
/// fails with "No isofaces provided.".
Status write_sgrid_slices(OutputTarget& target, const kyr_geometry::BufferedGeometry& grid, std::int64_t feature_id,
                          const kyr_geometry::Colormap& colormap, std::string_view property);

} // namespace kyr_writers::kyr_web
