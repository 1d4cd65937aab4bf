#pragma once
// The entity records of an IFC file and the store that indexes them by instance id and by kind.
// Every reference stays an id; the builders resolve it through the store and check its kind.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/color/shared_color_types.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/ifc/step.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::ifc {

using Id = std::int64_t;

// ---- Project, relationships, properties, units and styles ------------------------------------
// `owner_history` is absent where the file leaves it unset ("$"), as IFC 4 allows.
struct IfcProject { std::string global_id; std::optional<Id> owner_history; std::string name; std::string long_name; Ids representation_contexts; Id units_in_context = 0; };
struct IfcRelAggregates { std::string global_id; std::optional<Id> owner_history; Id relating_object = 0; Ids related_objects; };
struct IfcRelContainedInSpatialStructure { std::string global_id; std::optional<Id> owner_history; Ids related_elements; Id relating_structure = 0; };
/// An opening and the element (wall, slab, …) it is cut out of.
struct IfcRelVoidsElement { Id relating_building_element = 0; Id related_opening_element = 0; };
struct IfcRelDefinesByProperties { std::optional<Id> owner_history; Ids related_objects; Id relating_property_definition = 0; };
struct IfcPropertySet { std::optional<Id> owner_history; Ids has_properties; };
struct IfcPropertySingleValue { kyr_geometry::ObjectAttributeKey key; kyr_geometry::ObjectAttributeValue value; };
struct IfcBuildingElementProxy { std::string global_id; std::optional<Id> owner_history; std::string name; std::optional<Id> object_placement; std::optional<Id> representation; };
struct IfcProductDefinitionShape { Ids representations; };
struct IfcShapeRepresentation { Id context_of_items = 0; std::string representation_identifier; std::string representation_type; Ids items; };
struct IfcLocalPlacement { std::optional<Id> placement_rel_to; Id relative_placement = 0; };
/// `item` is unset for a style of a whole representation (IFC 4 leaves it optional).
struct IfcStyledItem { std::optional<Id> item; Ids styles; };
struct IfcPresentationStyle { Ids styles; };
struct IfcSurfaceStyle { Ids styles; bool name_is_foreign = false; };
struct IfcSurfaceStyleShading { Id surface_colour = 0; };
struct IfcCurveStyle { Id curve_colour = 0; bool name_is_foreign = false; };
struct IfcColourRgb { kyr_geometry::color::Color colour; };
enum class UnitKind : std::uint8_t { Length = 0, Area = 1, Volume = 2, PlaneAngle = 3, Time = 4, Mass = 5 };
/// `conversion_factor`: the IfcMeasureWithUnit of a conversion based unit, which gives its size.
struct IfcNamedUnit { double scale = 1; UnitKind kind = UnitKind::Length; std::optional<Id> conversion_factor; };
/// The value of a measure (its number) in the unit it names.
struct IfcMeasureWithUnit { double value = 0; Id unit = 0; };
struct IfcUnitAssignment { Ids units; };
struct IfcProjectedCRS { std::string name; std::string description; };

// ---- Geometry, topology, curves and alignments -----------------------------------------------
struct IfcCartesianPoint { StepPoint coordinates{}; };
struct IfcCartesianPointList3D { std::vector<StepPoint> coordinates; };
/// `pn_index`: where given, the 1-based indices of the point list that the corner indices name in turn
/// (or a flat NormalIndex of IFC 4's first edition in its place); `normals`: how many normals it lists.
struct IfcTriangulatedFaceSet { Id coordinates = 0; std::size_t normals = 0; std::vector<IndexTriple> coord_index; std::vector<std::uint64_t> pn_index; };
struct IfcVector { std::array<double, 2> values{}; };
struct IfcDirection { StepPoint direction_ratios{}; };
struct IfcAxis2Placement3D { Id location = 0; std::optional<Id> axis; std::optional<Id> ref_direction; };
struct IfcLine { Id pnt = 0; Id dir = 0; };
struct IfcCircle { double radius = 0; };
struct IfcPlane { Id position = 0; };
struct IfcPolyline { Ids polygon; };
struct IfcPolyLoop { Ids polygon; };
struct IfcFace { Ids bounds; };
/// Also an IfcFaceBound (`outer` false): a hole of its face, or the face's outline where it has no outer bound.
struct IfcFaceOuterBound { Id bound = 0; bool orientation = true; bool outer = true; };
struct IfcClosedShell { Ids cfs_faces; };
struct IfcEdgeLoop { Ids edge_list; };
struct IfcOrientedEdge { Id edge_element = 0; bool orientation = true; };
struct IfcEdgeCurve { Id edge_start = 0; Id edge_end = 0; Id edge_geometry = 0; };
struct IfcVertexPoint { Id vertex_geometry = 0; };
/// `advanced`: an IfcAdvancedBrep, whose faces are bounded surfaces rather than polygons; `voids`:
/// the closed shells of the voids of a brep with voids.
struct IfcManifoldSolidBrep { Id outer = 0; bool advanced = false; Ids voids; };
/// The faces of a polygonal face set: IfcIndexedPolygonalFace (and …WithVoids) instances.
struct IfcPolygonalFaceSet { Id coordinates = 0; Ids faces; std::vector<std::uint64_t> pn_index; };
/// One face of a polygonal face set: 1-based indices into its point list, the outer ring first,
/// then the rings of its voids.
struct IfcIndexedPolygonalFace { std::vector<std::uint64_t> coord_index; std::vector<std::vector<std::uint64_t>> inner_coord_indices; };
/// Also a face based surface model: its connected face sets are read as shells.
struct IfcShellBasedSurfaceModel { Ids sbsm_boundary; };
/// A representation placed again: its map, and the operator that puts the map's origin in place.
struct IfcMappedItem { Id mapping_source = 0; Id mapping_target = 0; };
struct IfcRepresentationMap { Id mapping_origin = 0; Id mapped_representation = 0; };
/// IfcCartesianTransformationOperator3D and its non-uniform kind: unset axes and scales take
/// their defaults.
struct IfcTransformationOperator { std::optional<Id> axis1, axis2, axis3; Id local_origin = 0; std::optional<double> scale, scale2, scale3; };
/// Any other product that carries a shape (walls, slabs, columns, …): its entity name as written.
struct IfcProduct { std::string entity; std::optional<Id> object_placement; std::optional<Id> representation; };
struct IfcGeometricCurveSet { Ids elements; };
struct IfcCompositeCurve { Ids segments; };
struct IfcCompositeCurveSegment { bool continuous = false; Id parent_curve = 0; };
struct IfcAlignment { std::string global_id; std::optional<Id> owner_history; Id axis = 0; };
struct IfcAlignmentCurve { Id horizontal = 0; Id vertical = 0; std::string tag; };
struct IfcAlignment2DHorizontal { double start_dist_along = 0; Ids segments; };
struct IfcAlignment2DHorizontalSegment { Id curve_geometry = 0; };
struct IfcLineSegment2D { Id start_point = 0; double start_direction = 0; double segment_length = 0; };
struct IfcCircularArcSegment2D { Id start_point = 0; double start_direction = 0; double segment_length = 0; double radius = 0; bool is_ccw = false; };
struct IfcAlignment2DVertical { Ids segments; };
struct IfcAlignment2DVerSegLine { double start_dist_along = 0, horizontal_length = 0, start_height = 0, start_gradient = 0; };
struct IfcAlignment2DVerSegCircularArc { double start_dist_along = 0, horizontal_length = 0, start_height = 0, start_gradient = 0, radius = 0; bool is_convex = false; };

// ---- Recognised without reading parameters ---------------------------------------------------
struct IfcAdvancedFace {};
struct IfcApplication {};
struct IfcBSplineSurfaceWithKnots {};
struct IfcGeometricRepresentationContext {};
struct IfcOrganization {};
struct IfcOwnerHistory {};
struct IfcPerson {};
struct IfcPersonAndOrganization {};
struct IfcSite { std::optional<Id> object_placement; std::optional<Id> representation; };

/// An instance of a recognised kind whose parameters could not be read: the kind it was read
/// for and the refusal, which fails the reading only where the instance is needed.
struct UnreadableInstance {
  std::size_t kind = 0;
  kyr_helper::ErrorReport error;
};

/// An instance of a name the reader does not take, or one it could not read (`failure`).
struct UnknownEntity { std::string name; std::string parameters; Id id = 0; std::shared_ptr<const UnreadableInstance> failure; };

/// A record kept on the heap: the store's entries are as large as their largest kind, so the
/// kinds larger than most (and rare, or holding heap texts anyway) are kept apart. Copies copy the
/// record.
template <typename T>
struct Boxed {
  std::unique_ptr<T> value;
  Boxed(T v) : value(std::make_unique<T>(std::move(v))) {} // NOLINT: a record converts to its box
  Boxed(const Boxed& o) : value(o.value ? std::make_unique<T>(*o.value) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) value = o.value ? std::make_unique<T>(*o.value) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;
};

using IfcEntity = std::variant<
    Boxed<IfcProject>, Boxed<IfcRelAggregates>, Boxed<IfcRelContainedInSpatialStructure>, IfcRelDefinesByProperties,
    IfcPropertySet, Boxed<IfcPropertySingleValue>, Boxed<IfcBuildingElementProxy>, IfcProductDefinitionShape,
    Boxed<IfcShapeRepresentation>,
    IfcLocalPlacement, IfcStyledItem, IfcPresentationStyle, IfcSurfaceStyle, IfcSurfaceStyleShading, IfcCurveStyle,
    IfcColourRgb, IfcNamedUnit, IfcUnitAssignment, Boxed<IfcProjectedCRS>, IfcCartesianPoint, IfcCartesianPointList3D,
    Boxed<IfcTriangulatedFaceSet>, IfcVector, IfcAxis2Placement3D, IfcLine, IfcCircle, IfcPlane, IfcPolyline, IfcPolyLoop,
    IfcFace, IfcFaceOuterBound, IfcClosedShell, IfcEdgeLoop, IfcOrientedEdge, IfcEdgeCurve, IfcVertexPoint,
    IfcManifoldSolidBrep, IfcShellBasedSurfaceModel, IfcGeometricCurveSet, IfcCompositeCurve,
    IfcCompositeCurveSegment, Boxed<IfcAlignment>, IfcAlignmentCurve, IfcAlignment2DHorizontal,
    IfcAlignment2DHorizontalSegment, IfcLineSegment2D, IfcCircularArcSegment2D, IfcAlignment2DVertical,
    IfcAlignment2DVerSegLine, IfcAlignment2DVerSegCircularArc, Boxed<IfcPolygonalFaceSet>, IfcIndexedPolygonalFace,
    IfcAdvancedFace, IfcApplication,
    IfcBSplineSurfaceWithKnots, IfcDirection, IfcGeometricRepresentationContext, IfcOrganization, IfcOwnerHistory,
    IfcPerson, IfcPersonAndOrganization, IfcSite, IfcMeasureWithUnit, IfcMappedItem, IfcRepresentationMap,
    Boxed<IfcTransformationOperator>, Boxed<IfcProduct>, IfcRelVoidsElement, Boxed<UnknownEntity>>;
static_assert(std::variant_size_v<IfcEntity> == 69);
// An entry of the store: its id and this; files hold millions of them (a product, a face set and
// the other records past 48 bytes, one or a few per product, are kept in boxes).
static_assert(sizeof(IfcEntity) <= 56);

/// The kind of an entity: its variant index (68 recognised kinds and the unknown kind).
using IfcEntityKind = std::size_t;
template <typename T, std::size_t I = 0>
constexpr IfcEntityKind kind_of() {
  using A = std::variant_alternative_t<I, IfcEntity>;
  if constexpr (std::is_same_v<A, T> || std::is_same_v<A, Boxed<T>>) return I;
  else return kind_of<T, I + 1>();
}
inline IfcEntityKind entity_kind(const IfcEntity& e) { return e.index(); }

/// The record of `e` when it is a T (kept in its box or not); nullptr otherwise.
template <typename T>
const T* entity_if(const IfcEntity* e) {
  if (e == nullptr) return nullptr;
  using A = std::variant_alternative_t<kind_of<T>(), IfcEntity>;
  if constexpr (std::is_same_v<A, T>) {
    return std::get_if<T>(e);
  } else {
    const A* boxed = std::get_if<A>(e);
    return boxed != nullptr ? boxed->value.get() : nullptr;
  }
}
/// The record of `e`, which must be a T (std::bad_variant_access otherwise).
template <typename T>
const T& entity_as(const IfcEntity& e) {
  using A = std::variant_alternative_t<kind_of<T>(), IfcEntity>;
  if constexpr (std::is_same_v<A, T>) return std::get<T>(e);
  else return *std::get<A>(e).value;
}

/// The entity of a parameter text under its instance name; unknown names give UnknownEntity.
std::expected<IfcEntity, StepParseError> parse_ifc_entity(std::int64_t id, std::string_view name,
                                                          std::string_view parameters);

/// (scale, kind) of a unit type, prefix and name.
std::expected<std::pair<double, UnitKind>, StepParseError> unit_from_step(std::string_view unit_type,
                                                                          std::optional<std::string_view> prefix,
                                                                          std::string_view name);

using IfcEntries = std::vector<std::pair<Id, IfcEntity>>;

/// Reads every instance line of an IFC text in file order; checks the schema line (a refused
/// schema is told with `file_name`, when given, and its line).
Result<IfcEntries> read_data_section(InputFile& input, std::string_view file_name = {});

class IfcEntityStore {
public:
  /// `file_bytes`: the size of the file the entries come from; where it is not known (0), 32 bytes
  /// an instance, less than an instance line of a real file takes.
  explicit IfcEntityStore(IfcEntries entries, std::uint64_t file_bytes = 0);
  const IfcEntries& entries() const { return entries_; }
  std::uint64_t file_bytes() const { return file_bytes_; }
  const IfcEntity* find_by_id(Id id) const;
  // The lookups below note an instance that the file holds as a T but that could not be read,
  // where they meet it looking for a T: it is needed, and needed_failure() tells its refusal.

  /// The entity of `id` when it is a T.
  template <typename T>
  const T* find(Id id) const {
    const IfcEntity* e = find_by_id(id);
    if (e == nullptr) return nullptr;
    if (const T* r = entity_if<T>(e)) return r;
    note_if_unreadable(*e, kind_of<T>());
    return nullptr;
  }
  /// The entity of `id` when it is a T, noting nothing: for a look at instances of which only
  /// some are needed.
  template <typename T>
  const T* probe(Id id) const {
    const IfcEntity* e = find_by_id(id);
    return entity_if<T>(e);
  }
  /// The same for an optional reference; nullptr when it is unset.
  template <typename T>
  const T* find(const std::optional<Id>& id) const {
    return id ? find<T>(*id) : nullptr;
  }
  /// The entries of a kind in file order; nullptr when the file has none.
  const std::vector<std::size_t>* entities_of_kind(IfcEntityKind kind) const;
  /// Whether the file holds instances of the kind, read or not.
  bool holds(IfcEntityKind kind) const { return by_kind_.contains(kind) || unreadable_by_kind_.contains(kind); }
  /// The read instances of a kind in file order (an unreadable one is noted).
  template <typename T>
  std::vector<std::pair<Id, const T*>> all() const {
    note_first_unreadable(kind_of<T>());
    std::vector<std::pair<Id, const T*>> out;
    if (const auto* list = entities_of_kind(kind_of<T>()))
      for (std::size_t i : *list) out.emplace_back(entries_[i].first, &entity_as<T>(entries_[i].second));
    return out;
  }
  template <typename T>
  const T* first_of_kind() const {
    const auto* list = entities_of_kind(kind_of<T>());
    note_first_unreadable(kind_of<T>(), list == nullptr ? entries_.size() : list->front());
    return list == nullptr ? nullptr : &entity_as<T>(entries_[list->front()].second);
  }
  /// The refusal of the first unreadable instance that a lookup needed, if any.
  const kyr_helper::ErrorReport* needed_failure() const { return needed_ ? &needed_->error : nullptr; }
  /// The first project's long name, or "Project name not found.".
  Result<std::string> project_name() const;

private:
  void note_if_unreadable(const IfcEntity& e, IfcEntityKind kind) const;
  /// Notes the first unreadable instance of `kind` when it stands before entry `before`.
  void note_first_unreadable(IfcEntityKind kind, std::size_t before = ~std::size_t{0}) const;

  IfcEntries entries_;
  std::uint64_t file_bytes_ = 0;
  /// Makes the table of the entries by their ids.
  void index_by_id();

  /// The entries by their ids: an open table of entry numbers (free slots hold ~0), each entry
  /// in the first free slot from its id's on. One block, a few bytes an entry.
  std::vector<std::size_t> slots_;
  int slot_bits_ = 4;
  /// Where the ids lie close together: the entry number of each id from `dense_base_` on (free
  /// slots hold ~0), in place of the table above.
  std::vector<std::uint32_t> dense_;
  Id dense_base_ = 0;
  std::unordered_map<IfcEntityKind, std::vector<std::size_t>> by_kind_;
  /// The unreadable instances by the kind they were read for, in file order.
  std::unordered_map<IfcEntityKind, std::vector<std::size_t>> unreadable_by_kind_;
  mutable std::shared_ptr<const UnreadableInstance> needed_;
};

/// The store of a file's entries, indexed by id and by kind (`file_bytes` as for IfcEntityStore).
IfcEntityStore build_entity_store(IfcEntries entries, std::uint64_t file_bytes = 0);

/// The EPSG code of a projected CRS name "EPSG:<number>".
LayerSrs epsg_code_from_crs_name(std::string_view name);

/// Where a placement puts a product's own coordinates: p ↦ origin + p.x·x + p.y·y + p.z·z. The
/// axes of a local placement are orthonormal; a mapped item's operator and the file's length unit
/// scale them.
struct Placement {
  StepPoint origin{0, 0, 0};
  std::array<StepPoint, 3> axes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  StepPoint apply(const StepPoint& p) const;
  /// This placement after `inner`, which is given relative to it.
  Placement after(const Placement& inner) const;
  /// Every length scaled by `factor` (a length unit in metres).
  static Placement scaling(double factor);
};

/// The most links a placement chain may have: BIM tools nest a product within its storey,
/// building and site, a few links deep.
inline constexpr std::size_t kMostPlacementLinks = 1000;

/// The placements of IfcLocalPlacement instances in the file's coordinates: the relative placement
/// (an IfcAxis2Placement3D: location, Axis, RefDirection) within each placement it is placed
/// relative to, from the outermost inwards, up to the first placed in the file's own coordinates.
/// Each link is worked out once, so a file's products share the work of their common chain. A
/// link that is unset or of another kind adds nothing; axes that are zero or parallel, a chain that
/// comes back to itself and one of more than kMostPlacementLinks links are refused.
class Placements {
public:
  explicit Placements(const IfcEntityStore& store) : store_(store) {}
  Result<Placement> of(Id local_placement);

private:
  /// A link worked out: its placement and how many links its chain has, itself included.
  struct Done {
    Placement placement;
    std::size_t links = 0;
  };
  static std::unexpected<kyr_helper::ErrorReport> too_deep(Id id);

  const IfcEntityStore& store_;
  std::unordered_map<Id, Done> done_;
};
/// One placement worked out alone.
Result<Placement> local_placement(Id id, const IfcEntityStore& store);
/// The placement of an IfcAxis2Placement3D; none (the identity) for an instance of another kind.
Result<Placement> axis_placement(Id id, const IfcEntityStore& store);
/// Where an IfcCartesianTransformationOperator3D (or its non-uniform kind) puts what it maps: its
/// axes made square as IFC's base axes are, each scaled by its scale.
Result<Placement> operator_placement(Id id, const IfcEntityStore& store);

/// A product that carries a shape: its instance, entity name and placement, and its
/// IfcProductDefinitionShape.
struct ShapedProduct {
  Id id = 0;
  std::string_view entity;
  std::optional<Id> object_placement;
  Id shape = 0;
};
/// The products of the file whose Representation is set, in file order.
std::vector<ShapedProduct> shaped_products(const IfcEntityStore& store);

/// A shape representation with the placement of the product that places it.
struct PlacedRepresentation {
  Id id = 0;
  Placement placement;
  const IfcShapeRepresentation* representation = nullptr;
  Id product = 0;
  std::string_view product_entity;
};
/// Whether BIM tools leave the bodies of products of this entity out of a model's bodies, as web-ifc
/// and IfcOpenShell do by default: openings (the voids cut out of walls and slabs) and spaces (the
/// volumes of rooms), which are no physical thing.
bool body_left_out(std::string_view entity);
/// The shape representations of every shaped product (building element proxies, walls, slabs, …)
/// whose body is not left out, each with its product's placement after `root` (the file's length
/// unit).
Result<std::vector<PlacedRepresentation>> proxy_representations(const IfcEntityStore& store,
                                                                const Placement& root = {});
/// Every shape representation of the file in file order, in the file's own coordinates, whether a
/// product places it or not.
std::vector<PlacedRepresentation> all_shape_representations(const IfcEntityStore& store);
/// A face of poly loops: its outline and its holes.
struct LoopFace {
  const IfcPolyLoop* outer = nullptr;
  std::vector<const IfcPolyLoop*> holes;
};
/// The faces of the shells among `shells` that are bounded by poly loops: the outline is the loop
/// of the outer bound, or of the first bound where the face names none as outer; the others are
/// its holes.
std::vector<LoopFace> closed_shell_poly_loops(const Ids& shells, const IfcEntityStore& store);

} // namespace kyr_parsers::ifc
