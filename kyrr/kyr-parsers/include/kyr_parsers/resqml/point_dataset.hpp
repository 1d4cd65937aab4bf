#pragma once
// Point geometry: the `Points` element of a representation in one of four forms, decided from the
// children present by `point_dataset_from_proxy`, and the geometry records that pair it with a
// local CRS reference.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_parsers/resqml/dataset.hpp"

namespace kyr_parsers::resqml {

struct Point3d {
  double coordinate1 = 0;
  double coordinate2 = 0;
  double coordinate3 = 0;
  friend bool operator==(const Point3d&, const Point3d&) = default;
};

/// One lattice direction: the step vector and its spacings.
struct Offset {
  Point3d offset;
  Dataset<double> spacing;
  friend bool operator==(const Offset&, const Offset&) = default;
};

struct DoubleHdf5Array {
  Dataset<double> values;
  friend bool operator==(const DoubleHdf5Array&, const DoubleHdf5Array&) = default;
};

struct Point3dHdf5Array {
  Dataset<double> coordinates;
  friend bool operator==(const Point3dHdf5Array&, const Point3dHdf5Array&) = default;
};

/// The kind of a parametric line, as stored in `LineKindIndices`.
enum class LineKind : std::int8_t {
  NoLine = -1,
  Vertical = 0,
  LinearSpline = 1,
  NaturalCubicSpline = 2,
  TangentialCubicSpline = 3,
  ZLinearCubicSpline = 4,
  MinimumCurvatureSpline = 5,
};
/// "NoLine", "Vertical", …, "MinimumCurvatureSpline".
std::string_view line_kind_name(LineKind kind);
void debug_write(kyr_helper::DebugWriter& w, LineKind kind);

struct ParametricLineArray {
  DoubleHdf5Array control_point_parameters;
  Point3dHdf5Array control_points;
  std::int64_t knot_count = 0;
  Dataset<std::int64_t> line_kind_indices;
  friend bool operator==(const ParametricLineArray&, const ParametricLineArray&) = default;
};

struct SupportingGeometry {
  std::optional<Point3d> origin;
  std::optional<std::vector<Offset>> offset;
  std::optional<IntegerLatticeArrayIntermediate> node_indices_on_supporting_representation;
  std::optional<DataObjectReference> supporting_representation;
  friend bool operator==(const SupportingGeometry&, const SupportingGeometry&) = default;
};

/// Every `Points` element as read: the union of the children of all forms.
struct PointDatasetProxy {
  std::optional<Dataset<double>> coordinates;
  std::optional<SupportingGeometry> supporting_geometry;
  std::optional<Dataset<double>> z_values;
  std::optional<DoubleHdf5Array> parameters;
  std::optional<ParametricLineArray> parametric_lines;
  std::optional<Point3d> origin;
  std::optional<std::vector<Offset>> offset;
  friend bool operator==(const PointDatasetProxy&, const PointDatasetProxy&) = default;
};

namespace point_support {
struct Lattice {
  Point3d origin;
  std::vector<Offset> offsets;
  friend bool operator==(const Lattice&, const Lattice&) = default;
};
struct RepresentationLattice {
  std::uint64_t start_value = 0;
  std::vector<IntegerOffset> steps; ///< at least two, in document order
  DataObjectReference supporting_representation;
  friend bool operator==(const RepresentationLattice&, const RepresentationLattice&) = default;
};
} // namespace point_support
using PointSupport = std::variant<point_support::Lattice, point_support::RepresentationLattice>;

namespace point_dataset {
struct Hdf5Array {
  Dataset<double> coordinates;
  friend bool operator==(const Hdf5Array&, const Hdf5Array&) = default;
};
struct LatticeArray {
  Point3d origin;
  std::vector<Offset> offsets;
  friend bool operator==(const LatticeArray&, const LatticeArray&) = default;
};
struct ZValueArray {
  Dataset<double> z_values;
  PointSupport support;
  friend bool operator==(const ZValueArray&, const ZValueArray&) = default;
};
struct ParametricArray {
  DoubleHdf5Array parameters;
  ParametricLineArray parametric_lines;
  friend bool operator==(const ParametricArray&, const ParametricArray&) = default;
};
} // namespace point_dataset

/// The points of a representation, in one of four forms.
using PointDataset = std::variant<point_dataset::Hdf5Array, point_dataset::LatticeArray,
                                  point_dataset::ZValueArray, point_dataset::ParametricArray>;

/// The form decided from the fields present, or one of the fixed messages (for example
/// "Expect z_values to be set if no coordinates are provided for a point geometry").
std::expected<PointDataset, std::string> point_dataset_from_proxy(PointDatasetProxy proxy);

/// The `Geometry` of a 2D grid patch or node patch.
struct PointGeometry {
  DataObjectReference local_crs;
  PointDataset points;
  friend bool operator==(const PointGeometry&, const PointGeometry&) = default;
};
/// The `Geometry` of a line patch or triangle patch: the same shape, its own name text.
struct Geometry {
  DataObjectReference local_crs;
  PointDataset points;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

} // namespace kyr_parsers::resqml
