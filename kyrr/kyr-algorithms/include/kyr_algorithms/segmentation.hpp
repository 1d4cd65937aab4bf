#pragma once
// The cell face walk shared by every grid segmentation, the face appender that turns a selected
// face into triangles, and the boundary meshes of grids.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <variant>
#include <vector>

#include "kyr_algorithms/grid_access.hpp"
#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_algorithms {

using kyr_geometry::LineMesh;
using kyr_geometry::TriangleMesh;
using VertexMap = kyr_geometry::MeshVertexTable;

/// The six faces of a cell, in walk order.
enum class FaceDirection : std::uint8_t { UMinus = 0, UPlus = 1, VMinus = 2, VPlus = 3, WMinus = 4, WPlus = 5 };

/// Corner slots A, B, C, D of each face direction (A is the corner with the smallest u, v, w).
inline constexpr std::array<std::array<std::uint8_t, 4>, 6> kFaceCorners{{
    {0, 2, 6, 4},
    {1, 5, 7, 3},
    {0, 1, 5, 4},
    {2, 6, 7, 3},
    {0, 1, 3, 2},
    {4, 6, 7, 5},
}};

/// One face of a walked cell, as the matcher sees it.
struct GridFace {
  std::array<Point, 4> corner_positions;
  std::array<std::uint32_t, 4> corner_flags{};
  std::span<const kyr_geometry::GeometryProperty> properties;
  GridPoint cell;
  GridBound cell_bounds;
  /// The mean of the cell's eight corner positions.
  Point cell_centre{};
  std::uint32_t node_flags = 0;
  FaceDirection direction = FaceDirection::UMinus;
  bool boundary = false;
};

/// The values of one grid property on one face.
struct PerCorner {
  std::array<PropertyValue, 4> values;
};
struct PerCell {
  PropertyValue value;
};
using FaceValues = std::variant<PerCorner, PerCell>;

/// Whether the walk goes on after a face was added.
enum class WalkStep : std::uint8_t { Continue, Stop };
enum class WalkOutcome : std::uint8_t { Finished, Stopped };

/// The per-use part of the walk: which faces are emitted, and where to.
class FaceMatcher {
public:
  virtual ~FaceMatcher() = default;
  /// Called once before the first cell, only when properties are carried, with the grid's
  /// property alignment byte.
  virtual void prepare_properties(std::span<const kyr_geometry::GeometryProperty> properties,
                                  std::uint8_t alignment) = 0;
  /// The classes that receive the face; none or an empty list: the face is not emitted.
  virtual std::optional<FaceClasses> face_classes(const GridFace& face) = 0;
  /// Adds the face for one class.
  virtual WalkStep add_face(const std::array<Point, 4>& corners, FaceDirection direction, std::uint64_t class_index,
                            std::vector<FaceValues> values) = 0;
};

/// Walks every included cell (w outermost, then v, then u) and its six faces in direction order,
/// asking the matcher per face. Fails before the walk when the grid's lists are shorter than its
/// nodes or cells.
kyr_helper::Result<WalkOutcome> convert_to_mesh_with_matcher(const SegmentableGrid& grid, FaceMatcher& matcher,
                                                             bool with_properties);

/// The values of every grid property on a face: per corner (A to D) for node properties
/// (alignment 1), per cell otherwise (missing when the cell lies outside the cell bounds).
std::vector<FaceValues> face_property_values(std::span<const kyr_geometry::GeometryProperty> properties,
                                             std::uint8_t alignment, const GridBound& cell_bounds,
                                             const GridPoint& cell, const std::array<std::uint64_t, 8>& nodes,
                                             const std::array<std::uint8_t, 4>& slots);

/// Finds or creates the vertex of one corner: (index, created).
template <typename P>
std::pair<std::uint64_t, bool> add_face_vertex(const Point& position, FaceDirection direction,
                                               kyr_geometry::Mesh<P>& mesh, VertexMap& map,
                                               std::uint64_t* counter, bool share) {
  const auto key = static_cast<std::uint8_t>(direction);
  if (share) {
    if (auto found = map.find(key, position)) return {*found, false};
  }
  const std::uint64_t index = kyr_geometry::mesh_push_point(mesh, position);
  if (counter != nullptr) ++*counter;
  map.insert(key, position, index);
  return {index, true};
}

/// Appends the missing value of the container's kind.
void push_missing_value(kyr_geometry::PropertyValues& values);

/// Splits the face A, B, C, D into the triangles (A, C, B) and (A, D, C), dropping degenerate
/// ones, and carries the face values onto the mesh's properties.
void add_quad_face(FaceDirection direction, TriangleMesh& mesh, VertexMap& map, const std::array<Point, 4>& corners,
                   std::vector<FaceValues> values, std::uint64_t* counter, bool share);

/// The three ways of meshing a grid's boundary.
enum class MeshMode : std::uint8_t { SharedVertices = 0, SeparateVertices = 1, ColumnSurface = 2 };

/// Every boundary face (cut faces, grid borders, borders of dead cells) into one mesh.
class BoundaryMatcher final : public FaceMatcher {
public:
  BoundaryMatcher(TriangleMesh mesh, bool share) : mesh_(std::move(mesh)), share_(share) {}
  void prepare_properties(std::span<const kyr_geometry::GeometryProperty> properties,
                          std::uint8_t alignment) override;
  std::optional<FaceClasses> face_classes(const GridFace& face) override;
  WalkStep add_face(const std::array<Point, 4>& corners, FaceDirection direction, std::uint64_t class_index,
                    std::vector<FaceValues> values) override;
  TriangleMesh take_mesh() && { return std::move(mesh_); }

private:
  TriangleMesh mesh_;
  VertexMap map_;
  bool share_;
  /// The centre of the cell whose face `face_classes` took last, the face `add_face` then adds.
  Point cell_centre_{};
};

/// Per (u, v) column, the first boundary w-minus face that the walk meets.
class ColumnSurfaceMatcher final : public FaceMatcher {
public:
  explicit ColumnSurfaceMatcher(TriangleMesh mesh) : mesh_(std::move(mesh)) {}
  void prepare_properties(std::span<const kyr_geometry::GeometryProperty> properties,
                          std::uint8_t alignment) override;
  std::optional<FaceClasses> face_classes(const GridFace& face) override;
  WalkStep add_face(const std::array<Point, 4>& corners, FaceDirection direction, std::uint64_t class_index,
                    std::vector<FaceValues> values) override;
  TriangleMesh take_mesh() && { return std::move(mesh_); }

private:
  struct ColumnHash {
    std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const noexcept;
  };
  TriangleMesh mesh_;
  VertexMap map_;
  std::unordered_set<std::pair<std::int64_t, std::int64_t>, ColumnHash> claimed_;
};

/// New empty mesh properties like the grid's (same names and value kinds); the alignment follows
/// where the walk takes the values from (nodes for alignment 1, cells otherwise).
kyr_geometry::PropertyList empty_properties_like(std::span<const kyr_geometry::GeometryProperty> properties,
                                                 std::uint8_t alignment);

/// The boundary mesh of a grid as a TIN geometry whose header copies the grid's (without its
/// properties). Fails only on a malformed grid.
kyr_helper::Result<kyr_geometry::BufferedGeometry> convert_to_mesh(const SegmentableGrid& grid, bool with_properties,
                                                                   MeshMode mode);

} // namespace kyr_algorithms
