#pragma once
// What the RESQML representation readers share: value arrays read from the package's HDF5 file
// in bounded blocks, point lookups, the related properties and their values, and the start of a
// representation's collection.

#include <hdf5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/resqml/epc.hpp"

namespace kyr_parsers::resqml::detail {

using kyr_helper::fail_message;
using kyr_helper::Result;
using kyr_helper::Status;
using Relationships = std::vector<Relationship>;

/// The values of an array as far as a reader indexes them: a constant (no memory per element)
/// or the leading rows of an HDF5 dataset, row-major.
template <typename T>
struct ArrayAccessor {
  std::optional<T> constant;
  std::vector<std::uint64_t> extents;
  std::vector<T> values;

  std::optional<T> at(std::span<const std::uint64_t> index) const {
    if (constant) return constant;
    if (index.size() != extents.size()) return std::nullopt;
    std::uint64_t offset = 0;
    for (std::size_t d = 0; d < index.size(); ++d) {
      if (index[d] >= extents[d]) return std::nullopt;
      offset = offset * extents[d] + index[d];
    }
    return values[offset];
  }
  std::optional<T> at1(std::uint64_t i) const { return at(std::span<const std::uint64_t>(&i, 1)); }
  /// Takes the dimensions from `first` up to the last `trailing` ones as one, in row-major order
  /// (the values stay as they are), so that lines laid out in rows and columns, (knot, j, i, xyz)
  /// say, are indexed by their line number, (knot, line, xyz). Fewer than two such dimensions, or
  /// a constant, are left as they are.
  void merge_dimensions(std::size_t first, std::size_t trailing) {
    if (constant || extents.size() < first + trailing + 2) return;
    const auto begin = extents.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = extents.end() - static_cast<std::ptrdiff_t>(trailing);
    std::uint64_t n = 1;
    for (auto e = begin; e != end; ++e) n *= *e; // at most the number of values held
    *begin = n;
    extents.erase(begin + 1, end);
  }
  /// Copies the values of up to `count` indices that differ from `index` only in the last
  /// component, which counts up, into `out`; returns how many the array holds, fewer than
  /// `count` where the first one it does not hold is.
  std::uint64_t copy_run(std::span<const std::uint64_t> index, std::uint64_t count, T* out) const {
    if (constant) {
      std::fill(out, out + count, *constant);
      return count;
    }
    if (index.empty() || index.size() != extents.size()) return 0;
    std::uint64_t offset = 0;
    for (std::size_t d = 0; d < index.size(); ++d) {
      if (index[d] >= extents[d]) return 0;
      offset = offset * extents[d] + index[d];
    }
    const std::uint64_t held = std::min(count, extents.back() - index.back());
    std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(offset), held, out);
    return held;
  }
};

inline Point3d add(const Point3d& a, const Point3d& b) {
  return {a.coordinate1 + b.coordinate1, a.coordinate2 + b.coordinate2, a.coordinate3 + b.coordinate3};
}

/// The positions along one lattice axis: entry n is the sum of the first n spacings times the
/// axis direction. Listed spacings are summed once, so that a lookup costs one addition per
/// axis; a constant spacing takes no memory per node (entry n is n steps).
class AxisSums {
public:
  AxisSums() = default;
  static AxisSums regular(const Point3d& step, std::uint64_t nodes) {
    AxisSums a;
    a.step_ = step;
    a.nodes_ = nodes;
    return a;
  }
  static AxisSums listed(std::vector<Point3d> sums) {
    AxisSums a;
    a.nodes_ = sums.size();
    a.sums_ = std::move(sums);
    return a;
  }
  std::uint64_t size() const { return nodes_; }
  /// Whether every spacing is the same.
  bool regular() const { return step_.has_value(); }
  /// Entry n, for n below `size()`.
  Point3d operator[](std::uint64_t n) const {
    if (step_) {
      const double f = static_cast<double>(n);
      return {step_->coordinate1 * f, step_->coordinate2 * f, step_->coordinate3 * f};
    }
    return sums_[static_cast<std::size_t>(n)];
  }

private:
  std::optional<Point3d> step_;
  std::vector<Point3d> sums_;
  std::uint64_t nodes_ = 0;
};
inline Point3d sub(const Point3d& a, const Point3d& b) {
  return {a.coordinate1 - b.coordinate1, a.coordinate2 - b.coordinate2, a.coordinate3 - b.coordinate3};
}

/// Positions of the points of a point geometry by index. Explicit coordinates answer one-, two- and
/// three-component indices; lattices and z values over a lattice answer three components (the
/// fastest last, along the last offset: lattice offsets are listed slowest first); parametric
/// lines answer two, (parameter, line).
struct PointLookup {
  enum class Kind : std::uint8_t { Explicit, Lattice, ZValue, Parametric };
  Kind kind = Kind::Explicit;
  ArrayAccessor<double> coordinates; ///< explicit coordinates
  Point3d origin;
  std::vector<AxisSums> axes; ///< fastest first (the document's last offset first): three for a lattice, two under z values
  ArrayAccessor<double> z_values;
  /// Parametric lines, numbered row-major where the arrays lay them out in rows and columns (one
  /// per pillar, (j, i)).
  ArrayAccessor<double> parameters;               ///< [point, line]
  ArrayAccessor<double> control_points;           ///< [knot, line, coordinate]
  ArrayAccessor<double> control_point_parameters; ///< [knot, line]
  ArrayAccessor<std::int64_t> line_kinds;         ///< [line]
  /// Where the parametric lines are one per pillar, the pillar of each split coordinate line:
  /// coordinate line `split_base` + s lies on the line of pillar `split_pillars[s]`.
  std::uint64_t split_base = 0;
  std::vector<std::uint64_t> split_pillars;

  Result<Point3d> at(std::span<const std::uint64_t> index) const {
    const bool accepted = kind == Kind::Explicit     ? !index.empty() && index.size() <= 3
                          : kind == Kind::Parametric ? index.size() == 2
                                                     : index.size() == 3;
    if (!accepted) {
      KYR_DEBUG("kyr_parsers::resqml::point_dataset", "Unsupported point index variant");
      return fail_message("Unsupported point index variant");
    }
    if (kind == Kind::Explicit) {
      std::uint64_t full[4] = {};
      std::copy(index.begin(), index.end(), full);
      double c[3];
      for (std::uint64_t k = 0; k < 3; ++k) {
        full[index.size()] = k;
        const auto v = coordinates.at(std::span<const std::uint64_t>(full, index.size() + 1));
        if (!v) return fail_message("Out of bound point access");
        c[k] = *v;
      }
      return Point3d{c[0], c[1], c[2]};
    }
    if (kind == Kind::Parametric) {
      const std::uint64_t l = index[1];
      const bool split = l >= split_base && l - split_base < split_pillars.size();
      return parametric_at(index[0], l, split ? split_pillars[static_cast<std::size_t>(l - split_base)] : l);
    }
    // index = (a, b, c): c steps along axes[0], b along axes[1], a along axes[2].
    const std::uint64_t a = index[0], b = index[1], c = index[2];
    if (c >= axes[0].size() || b >= axes[1].size() || (kind == Kind::Lattice && a >= axes[2].size()))
      return fail_message(fmt::format("Out of bound point access: no lattice position for ({}, {}, {})", a, b, c));
    Point3d p = add(add(origin, axes[0][c]), axes[1][b]);
    if (kind == Kind::Lattice) return add(p, axes[2][a]);
    // A one-dimensional z array holds the nodes row-major (fastest last), a two-dimensional one
    // is indexed by (b, c).
    std::optional<double> z;
    if (z_values.extents.size() <= 1) {
      z = z_values.at1((a * axes[1].size() + b) * axes[0].size() + c);
    } else {
      const std::uint64_t bc[2] = {b, c};
      z = z_values.at(bc);
    }
    if (!z) return fail_message(fmt::format("ZValues: no z value for ({}, {}, {})", a, b, c));
    p.coordinate3 = *z;
    return p;
  }
  Result<Point3d> at1(std::uint64_t i) const { return at(std::span<const std::uint64_t>(&i, 1)); }

  /// Point a of coordinate line c on parametric line l: linear between the line's two control
  /// points, by the parameter of (a, c).
  Result<Point3d> parametric_at(std::uint64_t a, std::uint64_t c, std::uint64_t l) const {
    const auto line_kind = line_kinds.at1(l);
    if (!line_kind) return fail_message("Out of bound point access");
    if (*line_kind != static_cast<std::int64_t>(LineKind::LinearSpline)) {
      if (*line_kind >= -1 && *line_kind <= 5)
        return fail_message(fmt::format("Unsupported line kind index: {}", line_kind_name(static_cast<LineKind>(*line_kind))));
      return fail_message(fmt::format("Invalid Line Kind Index: {}", *line_kind));
    }
    double p0[3], p1[3];
    for (std::uint64_t k = 0; k < 3; ++k) {
      const std::uint64_t i0[3] = {0, l, k}, i1[3] = {1, l, k};
      const auto v0 = control_points.at(i0), v1 = control_points.at(i1);
      if (!v0 || !v1) return fail_message("Out of bound point access");
      p0[k] = *v0;
      p1[k] = *v1;
    }
    const std::uint64_t j0[2] = {0, l}, j1[2] = {1, l}, ja[2] = {a, c};
    const auto s0 = control_point_parameters.at(j0), s1 = control_point_parameters.at(j1);
    const auto t = parameters.at(ja);
    if (!s0 || !s1 || !t) return fail_message("Out of bound point access");
    const double d = *s1 - *s0;
    return Point3d{((p1[0] - p0[0]) / d) * (*t - *s0) + p0[0], ((p1[1] - p0[1]) / d) * (*t - *s0) + p0[1],
                   ((p1[2] - p0[2]) / d) * (*t - *s0) + p0[2]};
  }
};

using PropertyRef = std::variant<const CategorialProperty*, const ContinuousProperty*, const DiscreteProperty*>;

template <typename F>
decltype(auto) with_fields(const PropertyRef& p, F&& f) {
  return std::visit([&](const auto* q) -> decltype(auto) { return f(*q); }, p);
}

/// A local CRS as the map of its positions into the projected CRS with z up: turned by the areal
/// rotation about the local origin, moved by the offsets, z negated where it increases downward.
/// The placed position is stored with the east-west axis of the projected CRS first (x) and its
/// north-south axis second (y), each as the CRS counts it: where the declared axis order names the
/// north-south axis first ("northing easting", "southing westing", "northing westing") the two
/// coordinates change places. Offsets and local coordinates are in the local CRS's own units; the
/// placed position is then scaled into the unit of the projected CRS (x and y by `xy_scale`, z by
/// `z_scale`).
struct LocalFrame {
  double x_offset = 0, y_offset = 0, z_offset = 0;
  double xy_scale = 1, z_scale = 1;
  /// The rotation's cosine and sine, the sine signed so that a positive areal rotation turns the
  /// local y axis clockwise from the projected y axis, as seen from above.
  double cos = 1, sin = 0;
  bool rotated = false;
  bool z_down = false;
  bool north_first = false; ///< the first projected axis is the north-south one

  /// A displacement (an axis, a step): turned, scaled, z negated under a z-down CRS.
  Point3d turn(const Point3d& d) const {
    Point3d q = turned(d);
    scale_xy(q);
    if (z_scale != 1) q.coordinate3 *= z_scale;
    return east_first(q);
  }
  /// A position. Offsets of zero add nothing, so that a signed zero stays as written.
  Point3d place(const Point3d& p) const {
    Point3d q = turned(p);
    if (x_offset != 0) q.coordinate1 += x_offset;
    if (y_offset != 0) q.coordinate2 += y_offset;
    scale_xy(q);
    q.coordinate3 = height(p.coordinate3);
    return east_first(q);
  }
  /// The z of a position, z up, in the projected CRS's unit.
  double height(double z) const {
    if (z_offset != 0) z += z_offset;
    if (z_scale != 1) z *= z_scale;
    return z_down ? -z : z;
  }
  /// A z difference as stored, in the projected CRS's unit (not negated).
  double vertical(double dz) const { return z_scale != 1 ? dz * z_scale : dz; }

private:
  /// Turned in the projected CRS's own axis order.
  Point3d turned(const Point3d& d) const {
    Point3d q = d;
    if (rotated) {
      q.coordinate1 = d.coordinate1 * cos + d.coordinate2 * sin;
      q.coordinate2 = d.coordinate2 * cos - d.coordinate1 * sin;
    }
    if (z_down) q.coordinate3 = -q.coordinate3;
    return q;
  }
  void scale_xy(Point3d& q) const {
    if (xy_scale == 1) return;
    q.coordinate1 *= xy_scale;
    q.coordinate2 *= xy_scale;
  }
  Point3d east_first(Point3d q) const {
    if (north_first) std::swap(q.coordinate1, q.coordinate2);
    return q;
  }
};

/// What starting a representation's collection decided.
struct RepresentationCollection {
  std::vector<PropertyRef> properties;
  std::vector<kyr_geometry::PropertyValueType> slots; ///< the value type of each property's slot
  LocalFrame frame;
};

/// The value indices of a reader's elements, in the order of the elements: a run of
/// one-component indices, or every index of a three-dimensional shape, the last component
/// fastest. A grid may map its first component through `layers`: an entry without a layer is a
/// gap, whose elements have no value.
struct Elements {
  std::uint64_t first = 0;
  std::uint64_t n = 0;
  std::optional<std::array<std::uint64_t, 3>> shape;
  std::vector<std::optional<std::uint64_t>> layers;

  static Elements run(std::uint64_t first, std::uint64_t n) { return {first, n, std::nullopt, {}}; }
  static Elements grid(std::array<std::uint64_t, 3> shape) { return {0, shape[0] * shape[1] * shape[2], shape, {}}; }
  /// A grid whose layer l takes the values of layer `layers[l]` (none: a gap).
  static Elements layered_grid(std::array<std::uint64_t, 3> shape, std::vector<std::optional<std::uint64_t>> layers) {
    Elements e = grid(shape);
    e.layers = std::move(layers);
    return e;
  }

  /// Rows of the values array's first dimension that the elements reach.
  std::uint64_t rows() const {
    if (!shape) return first + n;
    if (layers.empty()) return (*shape)[0];
    std::uint64_t r = 0;
    for (const auto& l : layers)
      if (l) r = std::max(r, *l + 1);
    return r;
  }
};

/// Walks the elements in order and gives each one's index, without a division per element.
class ElementWalk {
public:
  explicit ElementWalk(const Elements& e) : e_(e) {}
  /// The index of the next element; none for an element of a gap.
  std::optional<std::span<const std::uint64_t>> next() {
    if (!e_.shape) {
      buf_[0] = e_.first + n_++;
      return std::span<const std::uint64_t>(buf_.data(), 1);
    }
    const auto& d = *e_.shape;
    std::optional<std::uint64_t> layer = layer_;
    if (!e_.layers.empty()) layer = e_.layers[static_cast<std::size_t>(layer_)];
    buf_ = {layer.value_or(0), row_, column_};
    if (++column_ == d[2]) {
      column_ = 0;
      if (++row_ == d[1]) {
        row_ = 0;
        ++layer_;
      }
    }
    if (!layer) return std::nullopt;
    return std::span<const std::uint64_t>(buf_.data(), 3);
  }
  /// The next run of elements, at most `max`, whose indices differ from the first one's only in
  /// the last component, which counts up: their number and the first one's index (none for a
  /// run in a gap). Runs end at the end of a grid row.
  std::pair<std::uint64_t, std::optional<std::span<const std::uint64_t>>> next_run(std::uint64_t max) {
    if (!e_.shape) {
      buf_[0] = e_.first + n_;
      n_ += max;
      return {max, std::span<const std::uint64_t>(buf_.data(), 1)};
    }
    const auto& d = *e_.shape;
    const std::uint64_t count = std::min(max, d[2] - column_);
    std::optional<std::uint64_t> layer = layer_;
    if (!e_.layers.empty()) layer = e_.layers[static_cast<std::size_t>(layer_)];
    buf_ = {layer.value_or(0), row_, column_};
    column_ += count;
    if (column_ == d[2]) {
      column_ = 0;
      if (++row_ == d[1]) {
        row_ = 0;
        ++layer_;
      }
    }
    if (!layer) return {count, std::nullopt};
    return {count, std::span<const std::uint64_t>(buf_.data(), 3)};
  }

private:
  const Elements& e_;
  std::array<std::uint64_t, 3> buf_{};
  std::uint64_t n_ = 0, layer_ = 0, row_ = 0, column_ = 0;
};

/// The most elements that a constant array (a value and a count in the document) may stand for.
/// Its count drives loops and the sizes of what the readers build, and nothing in the file backs
/// it, so a larger count is refused; arrays of the HDF5 file are bounded by what the file stores.
inline constexpr std::uint64_t kMaxConstantCount = std::uint64_t{1} << 24;

/// The dimensions of a dataset of the file.
Result<std::vector<std::uint64_t>> hdf5_shape(hid_t file, const std::string& path);
/// The product of the extents, refused when it does not fit 64 bits.
Result<std::uint64_t> checked_product(const std::vector<std::uint64_t>& extents, std::string_view what);
/// The number of elements of an array (a constant's count, else its dataset's extent product).
template <typename T>
Result<std::uint64_t> element_count(const Dataset<T>& d, hid_t file);
/// The number of elements of a boolean array: a constant's or an index array's count, a
/// dataset's extent product, or the element count of the discrete property it compares.
Result<std::uint64_t> element_count(const Dataset<bool>& d, hid_t file, const EpcPackage& package);
/// Opens an array for reading: at most the first `rows` rows of its first dimension are read.
template <typename T>
Result<ArrayAccessor<T>> open_array(const Dataset<T>& d, hid_t file, std::uint64_t rows);
/// A boolean array, each value 0 or 1, in any of its forms: a constant; a dataset of booleans
/// (h5py's enumeration) or integers, where only 1 is true; the elements that an index array lists
/// (`IndexIsTrue`) and the others (its opposite); the values of a discrete property of the
/// package equal to a given one. At most the first `rows` rows of a dataset are read; datasets
/// keep their own extents, an index array takes `shape` when it counts their product.
Result<ArrayAccessor<std::uint8_t>> open_bool_array(const Dataset<bool>& d, hid_t file, const EpcPackage& package,
                                                  std::uint64_t rows, std::span<const std::uint64_t> shape = {});

/// The number of points of a point geometry.
Result<std::uint64_t> point3d_array_count(const PointDataset& points, hid_t file);
/// The RESQML type of a point geometry ("Point3dLatticeArray", ...).
std::string_view point_form_name(const PointDataset& points);
/// The dimensions of a point array: an explicit array's dataset dimensions (the trailing three
/// coordinates included), a lattice's three spacing counts (slowest first, as listed), the two
/// spacing counts (slow, fast) and the z value count of z values over a lattice, or the
/// dimensions of the parameters of parametric lines, (point, line) where they lay the lines out in
/// rows and columns.
Result<std::vector<std::uint64_t>> point_shape(const PointDataset& points, hid_t file, const EpcPackage& package);
/// The lookup of the points that a reader reads: `extent` bounds each index component (for one
/// component only its first entry counts), so that no more is read or built than is indexed.
Result<PointLookup> point_lookup(const PointDataset& points, hid_t file, const EpcPackage& package,
                                 std::array<std::uint64_t, 3> extent);

/// Nodes are point-aligned, cells and triangles cell-aligned; other elements have no alignment.
/// "Unknown alignment type for element type: {}" for the others.
Result<kyr_geometry::PropertyAlignment> element_alignment(const IndexableElement& e);
/// The properties that the relationships name by UUID and that have an alignment, in order; one
/// of several values per element is left out with a warning that names it.
std::vector<PropertyRef> related_properties(const Relationships& relationships, const EpcPackage& package);
/// The map of the local CRS (depth or time) into the projected CRS; none for a CRS the package
/// does not hold. A rotation in a unit of plane angle that is not known fails.
Result<LocalFrame> local_frame(const EpcPackage& package, const Uuid& crs);
/// Starts the collection of a representation: its title, the origin (a local position, placed
/// by the local CRS) and one property per related property.
Result<RepresentationCollection> begin_representation_collection(kyr_geometry::GeometrySink& sink, const Relationships& relationships,
                                    const EpcPackage& package, const Uuid& crs, const std::string& title,
                                    Point3d origin = {});
/// Pushes the values of every related property into the open part, property after property:
/// point-aligned ones over `nodes`, cell-aligned ones over `cells`.
Status push_properties(kyr_geometry::GeometrySink& sink, const RepresentationCollection& c, const EpcPackage& package, hid_t file,
                       const Elements& nodes, const Elements& cells);
/// "3" or "(1, 2, 3)".
std::string index_text(std::span<const std::uint64_t> index);

/// Whether an IJK grid can be read as an s-grid: it needs PillarGeometryIsDefined. Reads only the
/// document model.
Status check_ijk_grid_as_sgrid(const IjkGridRepresentation& grid);
/// An IJK grid as an s-grid: every node, its flag word, the split nodes of the split coordinate
/// lines, the split faces of the pillar traces and the cell properties.
Status read_ijk_grid_as_sgrid(kyr_geometry::GeometrySink& sink, const IjkGridRepresentation& grid,
                              const Relationships& rels, const EpcPackage& package, hid_t file);

} // namespace kyr_parsers::resqml::detail
