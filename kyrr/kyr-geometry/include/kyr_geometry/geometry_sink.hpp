#pragma once
// The sink readers build geometries through. Calls block: the in-memory implementation completes
// each at once; an upload implementation may block while its bounded channel is full.
//
// A reader begins a geometry with its empty record (made by the factory: common fields, property
// definitions with empty containers, grid layout), pushes its elements, and ends it. For Profile
// and Collection it opens parts one at a time; pushes go to the open part.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_geometry/grids.hpp"
#include "kyr_geometry/split_nodes.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// The layout of a new Voxet, Segy3D or ElevationGrid part.
struct GridPartLayout {
  GridBound bounds;
  GridOrientation orientation;
  std::optional<RegionFlags> region_flags;
  ElevationValues elevation; // ElevationGrid only
};
KYR_DEBUG_RECORD(GridPartLayout, "GridPartLayout", bounds, orientation, region_flags, elevation)

/// The layout of a new SGrid part.
struct SGridPartLayout {
  std::size_t split_face_header_count = 0;
  std::optional<RegionFlags> region_flags;
  GridBound bounds;
  bool keep_node_flags = false;
  std::uint8_t prop_alignment = 0;
};
KYR_DEBUG_RECORD(SGridPartLayout, "SGridPartLayout", split_face_header_count, region_flags, bounds,
                 keep_node_flags, prop_alignment)

using PartLayout = std::variant<std::monostate, GridPartLayout, SGridPartLayout>;

class GeometrySink {
public:
  virtual ~GeometrySink() = default;

  /// Delivers a complete geometry at once.
  virtual kyr_helper::Result<void> push_geometry(BufferedGeometry geometry) = 0;

  /// Starts a geometry from its empty record. Panics while another geometry is open.
  virtual kyr_helper::Result<void> begin_geometry(BufferedGeometry empty) = 0;
  /// Finishes the open geometry (mesh primitives are checked against the points first).
  virtual kyr_helper::Result<void> end_geometry() = 0;

  /// Opens a part of the open Profile or Collection: its name is the given one or else the
  /// whole's, its origin and time flag are the whole's, its attributes the given ones completed
  /// with the whole's, its properties the given list or a copy of the whole's. `layout` must fit
  /// the kind (grids and s-grids need theirs).
  virtual kyr_helper::Result<void> begin_part(GeometryTag kind, AttributeList attributes,
                                              std::optional<PropertyList> properties,
                                              PartLayout layout,
                                              std::optional<std::string> name) = 0;
  virtual kyr_helper::Result<void> end_part() = 0;

  /// A point of a point set or mesh, or a node position of an s-grid; its index.
  virtual kyr_helper::Result<std::uint64_t> push_point(const Point& p) = 0;
  /// Points in order, as push_point takes them one by one: the first failure ends the call and is
  /// returned, the points before it kept. This form calls push_point per point; a sink that keeps
  /// points itself may append them at once, to the same end.
  virtual kyr_helper::Result<void> push_points(std::span<const Point> points);
  /// Whether push_point gives the points of the open point set or mesh the indices 0, 1, 2, ...
  /// in the order they come, push_points included: a reader may then push runs and count the
  /// indices itself. A sink that numbers its points its own way keeps the default.
  virtual bool numbers_points_in_order() const { return false; }
  /// A segment (2), triangle (3) or tetrahedron (4) of the open mesh; its index.
  virtual kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> vertices) = 0;
  /// Consecutive primitives of `per_primitive` vertices each, their indices one after the other,
  /// as push_primitive takes them one by one: failures end the call as with push_points. This
  /// form calls push_primitive per primitive; a sink that keeps primitives itself may append them
  /// at once, to the same end. A length that is no multiple of `per_primitive` fails first.
  virtual kyr_helper::Result<void> push_primitives(std::span<const std::uint64_t> vertices,
                                                   std::size_t per_primitive);
  /// Moves values to the end of property `property` (same value type, else PropertyTypeMismatch).
  virtual kyr_helper::Result<void> push_values(std::size_t property, PropertyValues& values) = 0;
  /// Announces that `count` more values of property `property` follow, so that a sink that
  /// keeps them can make room once instead of growing with every push. Only a hint: sinks may
  /// ignore it, and the pushes decide what the property holds.
  virtual void expect_values(std::size_t /*property*/, std::uint64_t /*count*/) {}
  /// Announces that `count` more points of the open part or geometry follow: a hint in the same
  /// way as expect_values.
  virtual void expect_points(std::uint64_t /*count*/) {}
  /// Announces that `count` more primitives of the open mesh follow, in the same way.
  virtual void expect_primitives(std::uint64_t /*count*/) {}
  /// Announces that `count` more parts of the open collection follow, in the same way.
  virtual void expect_parts(std::uint64_t /*count*/) {}
  /// A node height of a grid; its index (0 when the grid keeps no elevation).
  virtual kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double> height) = 0;
  /// Whole region flag words of a grid or s-grid.
  virtual kyr_helper::Result<void> push_region_flag_bytes(std::span<const std::uint8_t> bytes) = 0;
  /// S-grids: split nodes, face sets and their faces, node flag bytes.
  virtual kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> add_split_node(
      FullSplitNode node) = 0;
  virtual kyr_helper::Result<std::uint64_t> face_set_index(std::string_view name, bool sided,
                                                           std::uint64_t capacity) = 0;
  virtual kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t face_set,
                                                           std::uint64_t cell,
                                                           std::uint8_t face) = 0;
  virtual kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(
      std::span<const std::uint8_t> bytes) = 0;
  /// The flag words of consecutive nodes, each as add_node_flag_bytes takes it: four bytes, most
  /// significant first. Failures end the call as with push_points; this form calls
  /// add_node_flag_bytes per word.
  virtual kyr_helper::Result<void> add_node_flag_words(std::span<const std::uint32_t> words);
};

/// Builds the pushed geometries in memory and keeps them in the order they were finished.
class InMemoryGeometrySink final : public GeometrySink {
public:
  kyr_helper::Result<void> push_geometry(BufferedGeometry geometry) override;
  kyr_helper::Result<void> begin_geometry(BufferedGeometry empty) override;
  kyr_helper::Result<void> end_geometry() override;
  kyr_helper::Result<void> begin_part(GeometryTag kind, AttributeList attributes,
                                      std::optional<PropertyList> properties, PartLayout layout,
                                      std::optional<std::string> name) override;
  kyr_helper::Result<void> end_part() override;
  kyr_helper::Result<std::uint64_t> push_point(const Point& p) override;
  kyr_helper::Result<void> push_points(std::span<const Point> points) override;
  bool numbers_points_in_order() const override { return true; }
  kyr_helper::Result<std::uint64_t> push_primitive(std::span<const std::uint64_t> vertices) override;
  kyr_helper::Result<void> push_primitives(std::span<const std::uint64_t> vertices,
                                           std::size_t per_primitive) override;
  kyr_helper::Result<void> push_values(std::size_t property, PropertyValues& values) override;
  void expect_values(std::size_t property, std::uint64_t count) override;
  void expect_points(std::uint64_t count) override;
  void expect_primitives(std::uint64_t count) override;
  void expect_parts(std::uint64_t count) override;
  kyr_helper::Result<std::uint64_t> push_elevation(std::optional<double> height) override;
  kyr_helper::Result<void> push_region_flag_bytes(std::span<const std::uint8_t> bytes) override;
  kyr_helper::Result<std::pair<std::uint64_t, std::uint64_t>> add_split_node(
      FullSplitNode node) override;
  kyr_helper::Result<std::uint64_t> face_set_index(std::string_view name, bool sided,
                                                   std::uint64_t capacity) override;
  kyr_helper::Result<std::uint64_t> add_split_face(std::uint64_t face_set, std::uint64_t cell,
                                                   std::uint8_t face) override;
  kyr_helper::Result<std::optional<std::uint64_t>> add_node_flag_bytes(
      std::span<const std::uint8_t> bytes) override;
  kyr_helper::Result<void> add_node_flag_words(std::span<const std::uint32_t> words) override;

  const std::vector<BufferedGeometry>& geometries() const { return geometries_; }
  std::vector<BufferedGeometry> take_geometries();

private:
  /// The open part, else the open geometry; panics when none is open.
  BufferedGeometry& target();
  std::optional<BufferedGeometry> current_;
  bool part_open_ = false;
  std::vector<BufferedGeometry> geometries_;
  // Per property of the open target: the text values announced by expect_values and not yet
  // sized; the first push tells their bytes per value.
  std::vector<std::uint64_t> expected_texts_;

public:
  /// How far the pages of a point or primitive array have been made present ahead of its pushes
  /// (the array's block and capacity name it, so a new or moved array starts over).
  struct PresentRoom {
    const void* block = nullptr;
    std::size_t capacity = 0;
    std::size_t bytes = 0;
  };

private:
  PresentRoom points_present_, primitives_present_;
};

} // namespace kyr_geometry
