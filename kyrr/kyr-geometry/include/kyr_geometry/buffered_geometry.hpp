#pragma once
// One geometry held completely in memory: eleven kinds over five records.
//
//   tag  kind            record
//    0   PointSet        PointSet
//    1   Tin             Mesh<Triangle>
//    2   MultiLine       Mesh<Segment>
//    3   Tetrahedral     Mesh<Tetrahedron>
//    4   Voxet           RegularGrid
//    5   SGrid           SGrid
//    6   ElevationGrid   RegularGrid (with elevation values)
//    7   Segy2D          Mesh<Segment>
//    8   Segy3D          RegularGrid
//    9   Profile         SubdividedGeometry
//   10   Collection      SubdividedGeometry
//
// The record variant's index equals the tag for tags 0 to 5; the tag is kept beside the variant
// because several kinds share a record.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/box_ops.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_geometry/mesh.hpp"
#include "kyr_geometry/regular_grid.hpp"
#include "kyr_geometry/sgrid.hpp"
#include "kyr_geometry/types.hpp"
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// The exchanged tag of a buffered geometry's kind.
enum class GeometryTag : std::uint8_t {
  PointSet = 0,
  Tin = 1,
  MultiLine = 2,
  Tetrahedral = 3,
  Voxet = 4,
  SGrid = 5,
  ElevationGrid = 6,
  Segy2D = 7,
  Segy3D = 8,
  Profile = 9,
  Collection = 10,
};
inline constexpr std::size_t kGeometryTagCount = 11;
std::string_view geometry_tag_name(GeometryTag t);
void debug_write(kyr_helper::DebugWriter& w, GeometryTag t);
/// Tag from an exchanged number; nullopt above 10.
std::optional<GeometryTag> geometry_tag_from_number(std::uint64_t n);

/// The kind of a geometry without its data (its own order; never converted from a tag by number).
enum class GeometryKind : std::uint8_t {
  PointSet,
  MultiLine,
  Tin,
  Tetrahedral,
  Voxet,
  SGrid,
  Segy2D,
  Segy3D,
  ElevationGrid,
  Profile,
};
std::string_view geometry_kind_name(GeometryKind k);
void debug_write(kyr_helper::DebugWriter& w, GeometryKind k);

/// A set of points.
struct PointSet {
  GeometryCommon common;
  std::vector<Point> points;
  friend bool operator==(const PointSet&, const PointSet&) = default;
};
KYR_DEBUG_RECORD(PointSet, "PointSet", common, points)

class BufferedGeometry;

/// A geometry made of an ordered list of parts (kinds Profile and Collection).
struct SubdividedGeometry {
  GeometryCommon common;
  std::vector<BufferedGeometry> parts;
  friend bool operator==(const SubdividedGeometry& a, const SubdividedGeometry& b);
};
void debug_write(kyr_helper::DebugWriter& w, const SubdividedGeometry& g);

class BufferedGeometry {
public:
  using Record = std::variant<PointSet, TriangleMesh, LineMesh, TetrahedralMesh, RegularGrid, SGrid,
                              SubdividedGeometry>;

  static BufferedGeometry point_set(PointSet r) { return {GeometryTag::PointSet, std::move(r)}; }
  static BufferedGeometry tin(TriangleMesh r) { return {GeometryTag::Tin, std::move(r)}; }
  static BufferedGeometry multi_line(LineMesh r) { return {GeometryTag::MultiLine, std::move(r)}; }
  static BufferedGeometry tetrahedral(TetrahedralMesh r) {
    return {GeometryTag::Tetrahedral, std::move(r)};
  }
  static BufferedGeometry voxet(RegularGrid r) { return {GeometryTag::Voxet, std::move(r)}; }
  static BufferedGeometry sgrid(SGrid r) { return {GeometryTag::SGrid, std::move(r)}; }
  static BufferedGeometry elevation_grid(RegularGrid r) {
    return {GeometryTag::ElevationGrid, std::move(r)};
  }
  static BufferedGeometry segy2d(LineMesh r) { return {GeometryTag::Segy2D, std::move(r)}; }
  static BufferedGeometry segy3d(RegularGrid r) { return {GeometryTag::Segy3D, std::move(r)}; }
  static BufferedGeometry profile(SubdividedGeometry r) {
    return {GeometryTag::Profile, std::move(r)};
  }
  static BufferedGeometry collection(SubdividedGeometry r) {
    return {GeometryTag::Collection, std::move(r)};
  }
  /// A geometry of the given tag; panics when the record does not belong to that tag.
  static BufferedGeometry from_parts(GeometryTag tag, Record record);

  GeometryTag tag() const { return tag_; }
  const Record& record() const { return record_; }
  Record& record() { return record_; }
  /// Moves the record out (the geometry keeps a moved-from record).
  Record take_record() && { return std::move(record_); }

  template <typename R>
  const R* get_if() const { return std::get_if<R>(&record_); }
  template <typename R>
  R* get_if() { return std::get_if<R>(&record_); }

  const GeometryCommon& common() const;
  GeometryCommon& common();

  bool is_subdivided() const {
    return tag_ == GeometryTag::Profile || tag_ == GeometryTag::Collection;
  }

  /// Changes the kind among the kinds that share this record (MultiLine <-> Segy2D, Voxet <->
  /// ElevationGrid <-> Segy3D, ...). Panics when the record does not belong to `tag`.
  void relabel(GeometryTag tag);

  friend bool operator==(const BufferedGeometry&, const BufferedGeometry&) = default;

private:
  BufferedGeometry(GeometryTag tag, Record record) : tag_(tag), record_(std::move(record)) {}
  GeometryTag tag_;
  Record record_;
};

static_assert(std::variant_size_v<BufferedGeometry::Record> == 7);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(GeometryTag::PointSet), BufferedGeometry::Record>, PointSet>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(GeometryTag::Tin), BufferedGeometry::Record>, TriangleMesh>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(GeometryTag::MultiLine), BufferedGeometry::Record>, LineMesh>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(GeometryTag::Tetrahedral), BufferedGeometry::Record>, TetrahedralMesh>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(GeometryTag::Voxet), BufferedGeometry::Record>, RegularGrid>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(GeometryTag::SGrid), BufferedGeometry::Record>, SGrid>);

/// The record index a tag uses.
std::size_t record_index_of(GeometryTag tag);

/// Debug text: the kind's name with the record in parentheses, e.g. Tin(Mesh { ... }).
void debug_write(kyr_helper::DebugWriter& w, const BufferedGeometry& g);

// ---- Read-out operations (nothing is changed) ----

/// The property list; for Profile and Collection that of the first part (recursively), empty
/// when there are no parts.
std::span<const GeometryProperty> geometry_properties(const BufferedGeometry& g);

/// The value of the first attribute with this key (the geometry's own list); NotSet otherwise.
const ObjectAttributeValue& geometry_attribute_value(const BufferedGeometry& g,
                                                     const ObjectAttributeKey& key);

/// The geometry's own attribute pairs in order; unset pairs are skipped except for Profile and
/// Collection, which yield every pair.
std::vector<std::reference_wrapper<const AttributePair>> geometry_attribute_iter(
    const BufferedGeometry& g);

/// The record's property entries in order.
std::vector<std::reference_wrapper<const GeometryProperty>> property_iter_boxed(
    const GeometryCommon& record);

/// A copy of the points, each as a successful item of a fallible point stream.
std::vector<kyr_helper::Result<Point>> points_iter_boxed(std::span<const Point> points);

/// The oriented box of any geometry (parts folded with bounding_box_union; zero box for none).
BoundingBox geometry_oriented_box(const BufferedGeometry& g);
/// The oriented box of a subdivided geometry's parts.
BoundingBox parts_bounding_box(const SubdividedGeometry& g);
/// The axis-aligned box of a point list (zero box when empty; NaN never replaces a value).
BoundingBox point_list_box(std::span<const Point> points);
/// Componentwise min/max of a point sequence (neither a NaN nor an equal value replaces the one
/// held); nullopt when empty. Long sequences are taken in parallel.
std::optional<AxisAlignedBox> points_axis_aligned_box(std::span<const Point> points);
/// The smallest coordinates of a point sequence (NaN never replaces a value); the origin when empty.
Point points_min_corner(std::span<const Point> points);

} // namespace kyr_geometry
