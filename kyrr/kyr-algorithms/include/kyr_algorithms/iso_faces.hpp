#pragma once
// Iso faces: one closed surface per colour-map class of a grid (by the matched property's value
// or by region flags), plus the no-data mesh, with optional line cages and a vertex budget.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kyr_algorithms/segmentation.hpp"
#include "kyr_geometry/color/color_maps.hpp"

namespace kyr_algorithms {

/// Property matching (index of the matched property) or region-flag matching.
struct PropertyMatching {
  std::size_t index = 0;
};
struct RegionFlagMatching {};
using IsoFaceMatching = std::variant<PropertyMatching, RegionFlagMatching>;

/// The working record of one iso-face conversion.
struct IsoFaceSetup {
  IsoFaceMatching matching;
  kyr_geometry::Colormap colormap;
  std::optional<std::uint64_t> vertex_limit;
  std::uint64_t vertex_count = 0;
  std::vector<TriangleMesh> meshes;
  std::vector<VertexMap> vertex_maps;
  std::vector<VertexMap> cage_vertex_maps;
  std::optional<std::vector<LineMesh>> cages;
};

using IsoFaceMeshes = std::vector<TriangleMesh>;
using IsoFacesWithCages = std::pair<std::vector<TriangleMesh>, std::vector<LineMesh>>;

/// Non-empty class meshes by property matching; none when the vertex budget was exceeded.
kyr_helper::Result<std::optional<IsoFaceMeshes>> convert_to_property_isofaces(const SegmentableGrid& grid,
                                                                              kyr_geometry::Colormap colormap,
                                                                              std::optional<float> vertex_ratio);
/// Non-empty class meshes by region flags (no vertex budget).
kyr_helper::Result<IsoFaceMeshes> convert_to_region_isofaces(const SegmentableGrid& grid,
                                                             kyr_geometry::Colormap colormap);
/// Non-empty class meshes and non-empty line cages; none when the vertex budget was exceeded.
kyr_helper::Result<std::optional<IsoFacesWithCages>> convert_to_isofaces_with_line_cages(
    const SegmentableGrid& grid, kyr_geometry::Colormap colormap, bool use_region_flags,
    std::optional<float> vertex_ratio);

/// Builds the setup: matching, class meshes with their attributes, maps, cages and the budget.
kyr_helper::Result<IsoFaceSetup> prepare_isofaces(const SegmentableGrid& grid, kyr_geometry::Colormap colormap,
                                                  bool with_cages, bool use_region_flags,
                                                  std::optional<float> vertex_ratio);

/// The vertex budget of a grid with `node_count` nodes for a ratio (u64::MAX: unlimited).
std::uint64_t isoface_vertex_limit(std::uint64_t node_count, float vertex_ratio);

/// The further attributes of one class from the parsed class attribute text, in the text's
/// member order as the JSON reader keeps it (sorted by name).
kyr_helper::Result<kyr_geometry::AttributeList> class_attributes_from_json(const nlohmann::json* parsed,
                                                                          const std::string& class_key);

/// The shorter of the shortest decimal text and the two-decimal text (the latter on a tie).
std::string float_label_text(double v);

/// One empty line cage per mesh, named "<mesh name>_lines".
std::vector<LineMesh> make_line_cages(const std::vector<TriangleMesh>& meshes);

} // namespace kyr_algorithms
