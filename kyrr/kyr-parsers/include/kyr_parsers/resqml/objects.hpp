#pragma once
// The object documents of a RESQML package other than the IJK grid: local CRSs, features and the
// external part reference, 2D grids and triangulated sets, point and polyline sets,
// sub-representations, grid connection sets, properties, property kinds and string tables.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_parsers/resqml/ijk_grid.hpp"
#include "kyr_parsers/resqml/point_dataset.hpp"

namespace kyr_parsers::resqml {

// ---- Local coordinate reference systems ------------------------------------------------------

struct ProjectedCrsEpsgCode {
  std::optional<std::uint16_t> epsg_code;
  friend bool operator==(const ProjectedCrsEpsgCode&, const ProjectedCrsEpsgCode&) = default;
};

struct LocalDepth3dCRS {
  Uuid uuid;
  double x_offset = 0;
  double y_offset = 0;
  double z_offset = 0;
  double areal_rotation = 0;
  std::string areal_rotation_uom; ///< the `uom` attribute of `ArealRotation`, empty when absent
  std::string projected_axis_order;
  std::string projected_uom;
  std::string vertical_uom;
  bool z_increasing_downward = false;
  std::optional<ProjectedCrsEpsgCode> projected_crs;
  friend bool operator==(const LocalDepth3dCRS&, const LocalDepth3dCRS&) = default;
};

struct LocalTime3dCRS {
  Uuid uuid;
  double areal_rotation = 0;
  std::string areal_rotation_uom; ///< the `uom` attribute of `ArealRotation`, empty when absent
  std::string projected_axis_order;
  std::string projected_uom;
  std::string vertical_uom;
  bool z_increasing_downward = false;
  std::string time_uom;
  ProjectedCrsEpsgCode projected_crs;
  // The local origin, as in a depth CRS; 0 where the document leaves them out.
  double x_offset = 0;
  double y_offset = 0;
  double z_offset = 0;
  friend bool operator==(const LocalTime3dCRS&, const LocalTime3dCRS&) = default;
};

// ---- Features and the external part reference -----------------------------------------------

struct TectonicBoundaryFeature {
  Uuid uuid;
  std::string tectonic_boundary_kind;
  friend bool operator==(const TectonicBoundaryFeature&, const TectonicBoundaryFeature&) = default;
};
struct GeneticBoundaryFeature {
  Uuid uuid;
  std::string genetic_boundary_kind;
  friend bool operator==(const GeneticBoundaryFeature&, const GeneticBoundaryFeature&) = default;
};
struct OrganizationFeature {
  Uuid uuid;
  friend bool operator==(const OrganizationFeature&, const OrganizationFeature&) = default;
};
struct EpcExternalPartReference {
  Uuid uuid;
  friend bool operator==(const EpcExternalPartReference&, const EpcExternalPartReference&) = default;
};

// ---- 2D grids and triangulated sets ----------------------------------------------------------

struct Grid2dPatch {
  std::uint64_t patch_index = 0;
  std::uint64_t fastest_axis_count = 0;
  std::uint64_t slowest_axis_count = 0;
  PointGeometry geometry;
  friend bool operator==(const Grid2dPatch&, const Grid2dPatch&) = default;
};

struct Grid2dRepresentation {
  Citation citation;
  Uuid uuid;
  std::optional<DataObjectReference> represented_interpretation;
  Grid2dPatch grid2d_patch;
  friend bool operator==(const Grid2dRepresentation&, const Grid2dRepresentation&) = default;
};

struct TrianglePatch {
  std::uint64_t patch_index = 0;
  std::uint64_t count = 0;
  std::uint64_t node_count = 0;
  Dataset<std::int64_t> triangles;
  Geometry geometry;
  friend bool operator==(const TrianglePatch&, const TrianglePatch&) = default;
};

namespace triangulated_set_child {
/// Children passed over unread; the items carry nothing.
struct RepresentedInterpretation {
  friend bool operator==(const RepresentedInterpretation&, const RepresentedInterpretation&) = default;
};
struct SurfaceRole {
  friend bool operator==(const SurfaceRole&, const SurfaceRole&) = default;
};
} // namespace triangulated_set_child
/// One child of a triangulated set, chosen by element name (in this order).
using TriangulatedSetChild =
    std::variant<Citation, triangulated_set_child::RepresentedInterpretation,
                 triangulated_set_child::SurfaceRole, TrianglePatch>;

/// A triangulated set as read: its UUID and every child element in document order.
struct TriangulatedPrecursor {
  Uuid uuid;
  std::vector<TriangulatedSetChild> children;
  friend bool operator==(const TriangulatedPrecursor&, const TriangulatedPrecursor&) = default;
};

/// The triangulated surface kept in the package: the first citation and every patch.
struct TriangulatedSetRepresentation {
  Uuid uuid;
  Citation citation;
  std::vector<TrianglePatch> triangle_patches; ///< never empty
  friend bool operator==(const TriangulatedSetRepresentation&,
                         const TriangulatedSetRepresentation&) = default;
};

// ---- Point sets and polyline sets ------------------------------------------------------------

struct NodePatch {
  std::uint64_t patch_index = 0;
  std::uint64_t count = 0;
  PointGeometry geometry;
  friend bool operator==(const NodePatch&, const NodePatch&) = default;
};

struct PointSetRepresentation {
  Citation citation;
  Uuid uuid;
  std::optional<DataObjectReference> represented_interpretation;
  std::vector<NodePatch> node_patches; ///< never empty, in document order
  friend bool operator==(const PointSetRepresentation&, const PointSetRepresentation&) = default;
};

struct ClosedPolylines {
  bool value = false;
  std::uint64_t count = 0;
  friend bool operator==(const ClosedPolylines&, const ClosedPolylines&) = default;
};

struct LinePatch {
  std::uint64_t patch_index = 0;
  /// One flag for every line (a constant) or one per line.
  Dataset<bool> closed_polylines;
  Dataset<std::int64_t> node_count_per_polyline;
  Geometry geometry;
  friend bool operator==(const LinePatch&, const LinePatch&) = default;
};

struct PolylineSetRepresentation {
  Citation citation;
  Uuid uuid;
  std::optional<DataObjectReference> represented_interpretation;
  std::optional<std::string> line_role;
  std::vector<LinePatch> line_patches; ///< never empty, in document order
  friend bool operator==(const PolylineSetRepresentation&, const PolylineSetRepresentation&) = default;
};

// ---- Sub-representations ---------------------------------------------------------------------

/// The kind of element that indices or property values refer to; `Other` keeps any other text.
struct IndexableElement {
  enum class Kind : std::uint8_t { Pillars, IntervalEdge, Cells, Triangles, Nodes, Other };
  Kind kind = Kind::Other;
  std::string other; ///< the text, for `Other` only
  friend bool operator==(const IndexableElement&, const IndexableElement&) = default;
};
/// "pillars", "interval edges", "cells", "triangles", "nodes"; any other text is `Other`.
IndexableElement indexable_element_from_text(std::string_view text);
/// The variant's name; `Other("text")` for the others.
void debug_write(kyr_helper::DebugWriter& w, const IndexableElement& e);

struct ElementIndices {
  IndexableElement indexable_element;
  Dataset<std::int64_t> indices;
  friend bool operator==(const ElementIndices&, const ElementIndices&) = default;
};

struct SubRepresentationPatch {
  std::uint64_t patch_index = 0;
  std::uint64_t count = 0;
  ElementIndices element_indices;
  friend bool operator==(const SubRepresentationPatch&, const SubRepresentationPatch&) = default;
};

struct SubRepresentation {
  Citation citation;
  Uuid uuid;
  std::optional<DataObjectReference> represented_interpretation;
  DataObjectReference supporting_representation;
  SubRepresentationPatch sub_representation_patch;
  friend bool operator==(const SubRepresentation&, const SubRepresentation&) = default;
};

// ---- Grid connection sets --------------------------------------------------------------------

struct GridConnectionSetRepresentation {
  Uuid uuid;
  DataObjectReference represented_interpretation;
  std::uint64_t count = 0;
  Dataset<std::int64_t> cell_index_pairs;
  std::optional<Dataset<std::int64_t>> local_face_per_cell_index_pairs;
  DataObjectReference grid;
  friend bool operator==(const GridConnectionSetRepresentation&,
                         const GridConnectionSetRepresentation&) = default;
};

// ---- Properties ------------------------------------------------------------------------------

template <typename T>
struct PatchOfValues {
  std::optional<std::uint64_t> representation_patch_index;
  Dataset<T> values;
  friend bool operator==(const PatchOfValues&, const PatchOfValues&) = default;
};

/// The fields the three property documents share; T is the value flavour.
template <typename T>
struct PropertyFields {
  Citation citation;
  Uuid uuid;
  std::uint64_t count = 0;
  IndexableElement indexable_element;
  DataObjectReference supporting_representation;
  PropertyKind property_kind;
  PatchOfValues<T> patch_of_values;
  friend bool operator==(const PropertyFields&, const PropertyFields&) = default;
};

struct ContinuousProperty : PropertyFields<double> {
  friend bool operator==(const ContinuousProperty&, const ContinuousProperty&) = default;
};
struct DiscreteProperty : PropertyFields<std::int64_t> {
  friend bool operator==(const DiscreteProperty&, const DiscreteProperty&) = default;
};
/// The categorical property (spelled so), with the reference to its string table.
struct CategorialProperty : PropertyFields<std::int64_t> {
  DataObjectReference lookup;
  friend bool operator==(const CategorialProperty&, const CategorialProperty&) = default;
};

struct PropertyKindDesc {
  Uuid uuid;
  friend bool operator==(const PropertyKindDesc&, const PropertyKindDesc&) = default;
};

struct StringLookupTable {
  Uuid uuid;
  std::vector<StringLookup> value;
  friend bool operator==(const StringLookupTable&, const StringLookupTable&) = default;
};

} // namespace kyr_parsers::resqml
