// IJK grids read as s-grids: every node of the grid (node layers k slowest, then j, then i), one
// node flag word per node, the split nodes of the split coordinate lines, the split faces of the
// pillar traces (sub-representations of pillars) and the cell properties.
//
// Every count taken from the document is checked before memory is sized after it: the nodes
// against the point array, the split coordinate lines against its coordinate lines, pillar and
// column indices against the grid.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_geometry/sgrid.hpp"
#include "reader_support.hpp"

namespace kyr_parsers::resqml::detail {

namespace {

using kyr_geometry::GeometrySink;
using kyr_geometry::Point;

constexpr std::string_view kGridTarget = "kyr_parsers::resqml::ijk_grid";

// Node flag bits.
constexpr std::uint32_t kNextU = 1u << 0;
constexpr std::uint32_t kNextV = 1u << 1;
constexpr std::uint32_t kNextW = 1u << 2;
constexpr std::uint32_t kPreviousU = 1u << 3;
constexpr std::uint32_t kPreviousV = 1u << 4;
constexpr std::uint32_t kPreviousW = 1u << 5;
constexpr std::uint32_t kSplit = 1u << 11;
constexpr std::uint32_t kFaceUCut = 1u << 12;
constexpr std::uint32_t kFaceVCut = 1u << 13;
constexpr std::uint32_t kOnUBorder = 1u << 15;
constexpr std::uint32_t kOnVBorder = 1u << 16;
constexpr std::uint32_t kOnWBorder = 1u << 17;
constexpr std::uint32_t kUCut = 1u << 18;
constexpr std::uint32_t kVCut = 1u << 19;
constexpr std::uint32_t kFaultEnd = 1u << 22;
constexpr std::uint32_t kDeadCell = 1u << 23;
constexpr std::uint32_t kDeadCellUBorder = 1u << 24;
constexpr std::uint32_t kDeadCellVBorder = 1u << 25;
constexpr std::uint32_t kDeadCellWBorder = 1u << 26;
constexpr std::uint32_t kDeadNode = 1u << 27;
constexpr std::uint32_t kDeadNodeOnBorder = 1u << 28;

constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();
/// Node positions handed to the sink per push_points call.
constexpr std::size_t kPointBlock = 4096;

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::string shape_text(const std::vector<std::uint64_t>& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

/// The point array as the s-grid reads it: explicit coordinates are addressed directly (the
/// trailing dimension holds the coordinates); other kinds answer through their lookup.
class GridPoints {
public:
  GridPoints(const PointLookup& lookup, const std::vector<std::uint64_t>& shape) : lookup_(lookup), shape_(shape) {
    direct_ = lookup.kind == PointLookup::Kind::Explicit && !lookup.coordinates.constant && !shape.empty();
    if (direct_) {
      dims_.assign(shape.begin(), shape.end() - 1);
      coordinates_ = shape.back();
    }
  }

  /// The point at a two- or three-component index.
  Result<Point3d> at(std::span<const std::uint64_t> index) const {
    if (!direct_) return lookup_.at(index);
    if (index.size() != dims_.size() || coordinates_ < 3) return missing(index);
    std::uint64_t offset = 0;
    for (std::size_t d = 0; d < index.size(); ++d) {
      if (index[d] >= dims_[d]) return missing(index);
      offset = offset * dims_[d] + index[d];
    }
    return unchecked(offset);
  }
  /// Whether every index below `extent` (as many components as the layout) lies in the array:
  /// explicit coordinates then hold every point, parametric lines every parameter.
  bool covers(std::span<const std::uint64_t> extent) const {
    if (lookup_.kind == PointLookup::Kind::Lattice) {
      // The lookup was built for the grid's nodes, within the lattice's own (checked before).
      if (extent.size() != 3 || lookup_.axes.size() != 3) return false;
      for (std::size_t d = 0; d < 3; ++d)
        if (extent[d] > lookup_.axes[2 - d].size()) return false;
      return true;
    }
    const bool parametric = lookup_.kind == PointLookup::Kind::Parametric;
    if (!direct_ && !parametric) return false;
    const std::vector<std::uint64_t>& dims = parametric ? shape_ : dims_;
    if (extent.size() != dims.size() || (direct_ && coordinates_ < 3)) return false;
    for (std::size_t d = 0; d < extent.size(); ++d)
      if (extent[d] > dims[d]) return false;
    return true;
  }
  /// The point of a row-major offset over the leading dimensions; only after `covers`.
  Point3d unchecked(std::uint64_t offset) const {
    const double* c = lookup_.coordinates.values.data() + offset * coordinates_;
    return {c[0], c[1], c[2]};
  }
  bool direct() const { return direct_; }
  bool parametric() const { return lookup_.kind == PointLookup::Kind::Parametric; }
  std::uint64_t row_length(std::size_t d) const { return dims_[d]; }

private:
  Result<Point3d> missing(std::span<const std::uint64_t> index) const {
    return fail_message(fmt::format("Out of bound point access: the point array of shape {} has no point at ({})",
                                    shape_text(shape_), fmt::join(index, ", ")));
  }

  const PointLookup& lookup_;
  const std::vector<std::uint64_t>& shape_;
  bool direct_ = false;
  std::vector<std::uint64_t> dims_;
  std::uint64_t coordinates_ = 0;
};

bool finite(const Point3d& p) {
  return std::isfinite(p.coordinate1) && std::isfinite(p.coordinate2) && std::isfinite(p.coordinate3);
}

/// The grid's sub-representations, in relationship order.
std::vector<const SubRepresentation*> sub_representations(const Relationships& rels, const EpcPackage& package) {
  std::vector<const SubRepresentation*> out;
  for (const auto& r : rels) {
    const auto uuid = relationship_target_uuid(r);
    if (!uuid) continue;
    const auto it = package.find(*uuid);
    if (it == package.end()) continue;
    if (const auto* sub = std::get_if<SubRepresentation>(&it->second.object)) out.push_back(sub);
  }
  return out;
}

bool is_pillar_trace(const SubRepresentation& sub) {
  return sub.sub_representation_patch.element_indices.indexable_element.kind == IndexableElement::Kind::Pillars;
}

/// One face set name per pillar trace: its title, made unique by "_1", "_2", … so that every
/// sink keeps one face set per trace.
std::vector<std::string> face_set_names(const std::vector<const SubRepresentation*>& traces) {
  std::set<std::string> used;
  std::vector<std::string> out;
  for (const auto* t : traces) {
    std::string name = t->citation.title;
    for (std::uint64_t n = 1; used.contains(name); ++n) name = fmt::format("{}_{}", t->citation.title, n);
    used.insert(name);
    out.push_back(std::move(name));
  }
  return out;
}

/// The grid's shape in nodes, checked.
struct GridSize {
  std::uint64_t ni = 0, nj = 0, nk = 0; ///< cells
  std::uint64_t ni1 = 0, nj1 = 0, nkl = 0; ///< nodes per axis (nkl: node layers, gap layers included)
  std::uint64_t pillars = 0, nodes = 0;
};

Result<GridSize> grid_size(const IjkGridRepresentation& grid) {
  GridSize g{grid.ni, grid.nj, grid.nk, 0, 0, 0, 0, 0};
  const std::uint64_t gaps = grid.k_gaps ? grid.k_gaps->count : 0;
  const auto ni1 = checked_add(g.ni, 1), nj1 = checked_add(g.nj, 1);
  const auto nk1 = checked_add(g.nk, 1);
  const auto nkl = nk1 ? checked_add(*nk1, gaps) : std::nullopt;
  const auto pillars = ni1 && nj1 ? checked_mul(*ni1, *nj1) : std::nullopt;
  const auto nodes = pillars && nkl ? checked_mul(*pillars, *nkl) : std::nullopt;
  if (!nodes)
    return fail_message(fmt::format("The IJK grid of ({}, {}, {}) cells with {} K gaps has too many nodes", g.ni, g.nj,
                                    g.nk, gaps));
  g.ni1 = *ni1;
  g.nj1 = *nj1;
  g.nkl = *nkl;
  g.pillars = *pillars;
  g.nodes = *nodes;
  return g;
}

/// The grid layer of each cell layer of the s-grid: layers follow one another, and a true entry L
/// of `GapAfterLayer` puts a gap layer (no grid layer) after grid layer L. Cell layers beyond the
/// grid's layers are gaps as well.
std::vector<std::optional<std::uint64_t>> cell_layers(const GridSize& g, const ArrayAccessor<std::uint8_t>* gap_after) {
  std::vector<std::optional<std::uint64_t>> out;
  const std::uint64_t cell_layers = g.nkl - 1;
  out.reserve(static_cast<std::size_t>(cell_layers));
  for (std::uint64_t layer = 0; out.size() < cell_layers; ++layer) {
    if (layer >= g.nk) {
      out.emplace_back(std::nullopt);
      continue;
    }
    out.emplace_back(layer);
    const auto gap = gap_after != nullptr ? gap_after->at1(layer) : std::nullopt;
    if (gap && *gap != 0 && out.size() < cell_layers) out.emplace_back(std::nullopt);
  }
  return out;
}

/// The split face orientation and cut bit of a step from pillar a to its neighbour b.
std::optional<std::pair<std::uint8_t, std::uint32_t>> face_orientation(std::int64_t di, std::int64_t dj) {
  if (di == 0 && dj == -1) return std::pair<std::uint8_t, std::uint32_t>{0, kUCut};
  if (di == 0 && dj == 1) return std::pair<std::uint8_t, std::uint32_t>{1, kUCut};
  if (di == -1 && dj == 0) return std::pair<std::uint8_t, std::uint32_t>{2, kVCut};
  if (di == 1 && dj == 0) return std::pair<std::uint8_t, std::uint32_t>{3, kVCut};
  return std::nullopt;
}

/// The value at `at` of a one-dimensional integer array, checked to lie in [0, limit).
Result<std::uint64_t> checked_index(std::int64_t v, std::uint64_t at, std::uint64_t limit, std::string_view array,
                                    std::string_view what) {
  if (v < 0 || static_cast<std::uint64_t>(v) >= limit)
    return fail_message(fmt::format("{}: value {} at index {} names no {} of the grid ({} in all)", array, v, at, what, limit));
  return static_cast<std::uint64_t>(v);
}

/// A value of a one-dimensional integer array that must lie in [0, limit).
Result<std::uint64_t> index_value(const ArrayAccessor<std::int64_t>& a, std::uint64_t at, std::uint64_t limit,
                                  std::string_view array, std::string_view what) {
  const auto v = a.at1(at);
  if (!v) return fail_message(fmt::format("{} has no value at index {}", array, at));
  return checked_index(*v, at, limit, array, what);
}

/// The values of a one-dimensional integer array at the indices [start, end), in order (none
/// when end <= start).
Result<std::vector<std::int64_t>> read_i64_values(const ArrayAccessor<std::int64_t>& a, std::uint64_t start,
                                                  std::uint64_t end, std::string_view array) {
  std::vector<std::int64_t> out;
  if (end <= start) return out;
  out.reserve(static_cast<std::size_t>(end - start));
  for (std::uint64_t at = start; at < end; ++at) {
    const auto v = a.at1(at);
    if (!v) return fail_message(fmt::format("{} has no value at index {}", array, at));
    out.push_back(*v);
  }
  return out;
}

/// (v mod W, v div W) for the width W of a bounds box: the position (i, j) of a pillar index in
/// the node bounds (W = Ni + 1) or of a column index in the cell bounds (W = Ni). v lies in the
/// box (checked before), so W is not 0.
std::pair<std::int64_t, std::int64_t> index_to_ij(std::uint64_t v, std::uint64_t width) {
  return {static_cast<std::int64_t>(v % width), static_cast<std::int64_t>(v / width)};
}

/// The positions (c mod Ni, c div Ni) of the columns c that `Elements` lists at the offsets
/// [start, end), in order, appended to `out`; start is not negative when the range holds any.
/// An offset at or past `held` (the number of values of `Elements`: a constant answers any
/// offset) or without a value, or a value that names no column of the grid, ends the reading with
/// that failure, `out` then holding the positions before it.
Status read_column_positions(const ArrayAccessor<std::int64_t>& elements, std::uint64_t held, std::int64_t start,
                             std::int64_t end, const GridSize& g, std::vector<std::pair<std::int64_t, std::int64_t>>& out) {
  const std::uint64_t columns = g.ni * g.nj;
  for (std::int64_t e = start; e < end; ++e) {
    const auto at = static_cast<std::uint64_t>(e);
    if (at >= held) return fail_message(fmt::format("Elements has no value at index {}", at));
    KYR_TRY(const std::uint64_t c, index_value(elements, at, columns, "Elements", "column"));
    out.push_back(index_to_ij(c, g.ni));
  }
  return {};
}

struct SplitContext {
  const GridSize& size;
  const GridPoints& points;
  const std::vector<std::uint64_t>& shape;
  bool two_index_layout;
  const LocalFrame& frame;
  std::vector<std::uint32_t>& flags;
};

/// The split nodes of the split coordinate lines, all built before the first reaches the sink.
Status add_split_nodes(GeometrySink& sink, const IjkGridGeometry& geometry, const EpcPackage& package, hid_t file,
                       SplitContext& x) {
  if (!geometry.split_coordinate_lines) return {};
  const ColumnLayerSplitCoordinateLines& lines = *geometry.split_coordinate_lines;
  KYR_TRY(const auto pillar_of, open_array(lines.pillar_indices, file, kAll));
  KYR_TRY(const auto elements, open_array(lines.columns_per_split_coordinate_line.elements, file, kAll));
  KYR_TRY(const auto cumulative, open_array(lines.columns_per_split_coordinate_line.cumulative_length, file, kAll));
  KYR_TRY(const std::uint64_t count, element_count(lines.pillar_indices, file));
  KYR_TRY(const std::uint64_t np, element_count(*geometry.pillar_geometry_is_defined, file, package));
  if (count == 0) return {};
  // Split coordinate line s is coordinate line NP + s of the two-index layout: every one must be
  // in the point array before room is made for their nodes.
  const auto last_line = checked_add(np, count - 1);
  if (!x.two_index_layout || !last_line || *last_line >= x.shape[1])
    return fail_message(fmt::format("Out of bound point access: split coordinate line {} is coordinate line {} + {}, "
                                    "which the point array of shape {} does not hold",
                                    count - 1, np, count - 1, shape_text(x.shape)));
  KYR_TRY(const std::uint64_t held, element_count(lines.columns_per_split_coordinate_line.elements, file));
  const GridSize& g = x.size;
  std::vector<kyr_geometry::FullSplitNode> records;
  records.reserve(static_cast<std::size_t>(count * g.nkl));
  std::vector<std::pair<std::int64_t, std::int64_t>> columns;
  std::int64_t start = 0;
  for (std::uint64_t s = 0; s < count; ++s) {
    KYR_TRY(const std::uint64_t p, index_value(pillar_of, s, g.pillars, "PillarIndices", "pillar"));
    const auto end = cumulative.at1(s);
    if (!end) return fail_message(fmt::format("CumulativeLength has no value at index {}", s));
    const auto [u, v] = index_to_ij(p, g.ni1);
    if (start < 0 && start < *end)
      return fail_message(fmt::format("CumulativeLength: the columns of split coordinate line {} start at {}, "
                                      "before the first of Elements",
                                      s, start));
    columns.clear();
    const Status read = read_column_positions(elements, held, start, *end, g, columns);
    std::array<bool, 4> shifted{};
    for (const auto& [ci, cj] : columns) {
      const std::int64_t du = ci - u, dv = cj - v;
      if (du == 0 && dv == 0) shifted[0] = true;
      else if (du == -1 && dv == 0) shifted[1] = true;
      else if (du == 0 && dv == -1) shifted[2] = true;
      else if (du == -1 && dv == -1) shifted[3] = true;
      else {
        KYR_WARN(kGridTarget, "Unknown shifted cell configuration config=({}, {})", du, dv);
        return fail_message(fmt::format("Split coordinate line {} of pillar ({}, {}) serves the column ({}, {}), "
                                        "which does not touch its pillar",
                                        s, u, v, ci, cj));
      }
    }
    KYR_TRY_VOID(read);
    for (std::uint64_t k = 0; k < g.nkl; ++k) {
      const std::uint64_t index[2] = {k, np + s};
      KYR_TRY(Point3d local, x.points.at(index));
      const Point3d q = x.frame.place(local);
      const std::uint64_t n = p + k * g.pillars;
      x.flags[n] |= kSplit;
      kyr_geometry::FullSplitNode node;
      for (std::size_t b = 0; b < 8; ++b) node.shifted_cells[b] = shifted[b % 4];
      node.vertex_index = n;
      node.destination = {q.coordinate1, q.coordinate2, q.coordinate3};
      records.push_back(node);
    }
    start = *end;
  }
  for (const auto& r : records) KYR_TRY_VOID(sink.add_split_node(r));
  return {};
}

/// The split faces of one pillar trace: one face per step and node layer, on the step's first
/// node, with the cut flags of both nodes and the fault ends on both end pillars.
Status add_split_faces(GeometrySink& sink, const SubRepresentation& trace, std::uint64_t face_set, hid_t file,
                       SplitContext& x) {
  const GridSize& g = x.size;
  const auto& indices = trace.sub_representation_patch.element_indices.indices;
  const std::string& title = trace.citation.title;
  KYR_TRY(const auto pillar_at, open_array(indices, file, kAll));
  KYR_TRY(const std::uint64_t n, element_count(indices, file));
  if (n == 0) return fail_message(fmt::format("Indices of the pillar trace \"{}\" hold no pillar", title));
  const std::string array = fmt::format("Indices of the pillar trace \"{}\"", title);
  // Every value is held (the count bounds a constant): only an array of another rank has none.
  KYR_TRY(const std::vector<std::int64_t> pillars, read_i64_values(pillar_at, 0, n, array));
  KYR_TRY(std::uint64_t a, checked_index(pillars[0], 0, g.pillars, array, "pillar"));
  for (std::uint64_t t = 0; t + 1 < n; ++t) {
    KYR_TRY(const std::uint64_t b, checked_index(pillars[static_cast<std::size_t>(t + 1)], t + 1, g.pillars, array, "pillar"));
    const auto [ia, ja] = index_to_ij(a, g.ni1);
    const auto [ib, jb] = index_to_ij(b, g.ni1);
    const std::int64_t di = ia - ib, dj = ja - jb;
    const auto face = face_orientation(di, dj);
    if (!face) {
      KYR_WARN(kGridTarget, "Unknown split face kind orientation orientation=({}, {})", di, dj);
      return fail_message(fmt::format("The pillar trace \"{}\" steps from pillar {} to pillar {} at index {}: they are "
                                      "no neighbours",
                                      title, a, b, t + 1));
    }
    const auto [orientation, cut] = *face;
    for (std::uint64_t k = 0; k < g.nkl; ++k) {
      const std::uint64_t na = a + k * g.pillars, nb = b + k * g.pillars;
      x.flags[na] |= cut;
      x.flags[nb] |= cut;
      std::uint32_t& w = x.flags[na];
      w = (w & ~(kFaceUCut | kFaceVCut)) | ((w & kUCut) ? kFaceUCut : 0) | ((w & kVCut) ? kFaceVCut : 0);
      if (t == 0) w |= kFaultEnd;
      auto added = sink.add_split_face(face_set, na, orientation);
      if (!added) return std::unexpected(std::move(added).error().context("Failed to add split face cell"));
    }
    a = b;
  }
  for (std::uint64_t k = 0; k < g.nkl; ++k) x.flags[a + k * g.pillars] |= kFaultEnd;
  return {};
}

/// The grid's point array: how its points are looked up, and its shape.
struct PointArray {
  PointLookup lookup;
  std::vector<std::uint64_t> shape;
};

/// The point array: explicit coordinates are read whole (the minimum corner takes every point);
/// parametric lines answer (layer, coordinate line); a lattice (a regular grid) answers (layer,
/// row, column) like explicit coordinates of shape (layers, rows, columns, 3); z values answer
/// neither layout.
Result<PointArray> open_point_array(const PointDataset& points, hid_t file, const EpcPackage& package,
                                    const GridSize& g) {
  PointArray a;
  if (std::holds_alternative<point_dataset::Hdf5Array>(points)) {
    KYR_TRY(a.lookup, point_lookup(points, file, package, {kAll, 1, 1}));
    KYR_TRY(a.shape, point_shape(points, file, package));
  } else if (std::holds_alternative<point_dataset::LatticeArray>(points)) {
    KYR_TRY(const auto spacings, point_shape(points, file, package));
    // Offsets slowest first: K, J, I. An axis of n spacings spans n + 1 nodes.
    for (const std::uint64_t n : spacings) a.shape.push_back(n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1);
    a.shape.push_back(3);
    if (a.shape[0] < g.nkl || a.shape[1] < g.nj1 || a.shape[2] < g.ni1)
      return fail_message(fmt::format("Out of bound point access: the point lattice of {} by {} by {} nodes does not hold "
                                      "the {} nodes of the grid ({} node layers of {} by {} nodes)",
                                      a.shape[2], a.shape[1], a.shape[0], g.nodes, g.nkl, g.ni1, g.nj1));
    // A lattice longer than the grid answers the grid's nodes only.
    a.shape = {g.nkl, g.nj1, g.ni1, 3};
    KYR_TRY(a.lookup, point_lookup(points, file, package, {g.nkl, g.nj1, g.ni1}));
  } else {
    KYR_TRY(a.lookup, point_lookup(points, file, package, {1, 1, 1}));
    KYR_TRY(a.shape, point_shape(points, file, package));
  }
  return a;
}

/// Parametric lines given one per pillar (as RESQML writers give them) serve the split coordinate
/// lines too: each lies on the line of its pillar. Lines given one per coordinate line are taken
/// as they are.
Status map_split_lines_to_pillars(PointArray& array, const IjkGridGeometry& geometry, hid_t file, const GridSize& g) {
  PointLookup& lookup = array.lookup;
  if (lookup.kind != PointLookup::Kind::Parametric || !geometry.split_coordinate_lines) return {};
  const auto& extents = lookup.control_points.extents;
  if (extents.size() != 3 || extents[1] != g.pillars) return {};
  const ColumnLayerSplitCoordinateLines& lines = *geometry.split_coordinate_lines;
  KYR_TRY(const auto pillar_of, open_array(lines.pillar_indices, file, kAll));
  KYR_TRY(const std::uint64_t count, element_count(lines.pillar_indices, file));
  // Split lines that the parameters do not hold are refused where their nodes are read.
  if (array.shape.size() < 2 || array.shape[1] < g.pillars || count > array.shape[1] - g.pillars) return {};
  lookup.split_base = g.pillars;
  lookup.split_pillars.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t s = 0; s < count; ++s) {
    KYR_TRY(const std::uint64_t p, index_value(pillar_of, s, g.pillars, "PillarIndices", "pillar"));
    lookup.split_pillars.push_back(p);
  }
  return {};
}

/// A point array lays its nodes out as (layers, coordinate lines) in 2 or 3 dimensions, or as
/// (layers, rows, columns) in 4, coordinates last.
Status check_point_layout(const std::vector<std::uint64_t>& shape) {
  if (shape.size() >= 2 && shape.size() <= 4) return {};
  KYR_WARN(kGridTarget, "Unknown shape of the point array shape={}", shape_text(shape));
  return fail_message(fmt::format("The point array of shape {} has no node layout: it needs 2 or 3 dimensions "
                                  "(layers, coordinate lines) or 4 (layers, rows, columns), coordinates last",
                                  shape_text(shape)));
}

/// The minimum corner over every point of the array, split coordinate lines and extra points
/// included; non-finite coordinates are left out.
Result<Point3d> minimum_corner(const GridPoints& at, const std::vector<std::uint64_t>& shape, bool two_index) {
  Point3d corner{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                 std::numeric_limits<double>::max()};
  auto count_point = [&corner](const Point3d& p) {
    if (!finite(p)) return;
    corner.coordinate1 = std::min(corner.coordinate1, p.coordinate1);
    corner.coordinate2 = std::min(corner.coordinate2, p.coordinate2);
    corner.coordinate3 = std::min(corner.coordinate3, p.coordinate3);
  };
  const std::vector<std::uint64_t> leading(shape.begin(), shape.end() - (two_index ? shape.size() - 2 : 1));
  // Every index below `leading`, the last component fastest.
  KYR_TRY(const std::uint64_t total, checked_product(leading, "of points"));
  if (at.direct() && at.covers(leading)) {
    for (std::uint64_t o = 0; o < total; ++o) count_point(at.unchecked(o));
    return corner;
  }
  // Index by index; the first point that the array cannot answer ends the reading.
  std::vector<std::uint64_t> index(leading.size(), 0);
  for (std::uint64_t o = 0; o < total; ++o) {
    KYR_TRY(const Point3d p, at.at(index));
    count_point(p);
    for (std::size_t d = index.size(); d-- > 0;) {
      if (++index[d] < leading[d]) break;
      index[d] = 0;
    }
  }
  return corner;
}

/// Every node must be in the point array before anything is sized after the node count.
Status check_nodes_in_array(const GridPoints& at, const PointArray& array, const PointDataset& points,
                            const GridSize& g, bool two_index) {
  const std::uint64_t two[2] = {g.nkl, g.pillars};
  const std::uint64_t three[3] = {g.nkl, g.nj1, g.ni1};
  const std::span<const std::uint64_t> node_extent = two_index ? std::span<const std::uint64_t>(two)
                                                               : std::span<const std::uint64_t>(three);
  if (at.covers(node_extent)) return {};
  if (!at.direct() && !at.parametric() && array.lookup.kind != PointLookup::Kind::Lattice)
    return fail_message(fmt::format("Unsupported point index variant: the grid's points are a {}, which gives no node "
                                    "layout of an IJK grid",
                                    point_form_name(points)));
  return fail_message(fmt::format("Out of bound point access: the point array of shape {} does not hold the {} nodes "
                                  "of the grid ({} node layers of {} by {} nodes)",
                                  shape_text(array.shape), g.nodes, g.nkl, g.ni1, g.nj1));
}

/// Begins the s-grid part, which holds cell properties only (every sink refuses a node property
/// alike), and names its face sets before its first data, one per pillar trace.
Result<std::vector<std::uint64_t>> begin_sgrid_part(GeometrySink& sink, const RepresentationCollection& c, const GridSize& g,
                                                    const std::vector<const SubRepresentation*>& traces) {
  for (const auto& p : c.properties)
    if (with_fields(p, [](const auto& q) { return element_alignment(q.indexable_element) != kyr_geometry::PropertyAlignment::CellAligned; }))
      return fail_message("Expected SGrid property alignment does not match property alignments.");
  kyr_geometry::SGridPartLayout layout;
  layout.split_face_header_count = traces.size();
  layout.bounds.upper = {static_cast<std::int64_t>(g.ni1), static_cast<std::int64_t>(g.nj1),
                         static_cast<std::int64_t>(g.nkl)};
  layout.keep_node_flags = true;
  layout.prop_alignment = kyr_geometry::SGRID_CELL_PROPERTIES;
  KYR_TRY_VOID(sink.begin_part(kyr_geometry::GeometryTag::SGrid, {}, std::nullopt, std::move(layout), std::nullopt));
  std::vector<std::uint64_t> face_sets;
  for (const std::string& name : face_set_names(traces)) {
    KYR_TRY(const std::uint64_t i, sink.face_set_index(name, true, 0));
    face_sets.push_back(i);
  }
  return face_sets;
}

/// The flag word of node (i, j, k): its neighbours, the borders it lies on, and whether the cell
/// it is the first corner of is dead.
std::uint32_t node_flag_word(const GridSize& g, std::uint64_t i, std::uint64_t j, std::uint64_t k, bool dead) {
  const bool on_u = i == 0 || i == g.ni, on_v = j == 0 || j == g.nj, on_w = k == 0 || k == g.nkl - 1;
  std::uint32_t w = 0;
  if (i < g.ni) w |= kNextU;
  if (j < g.nj) w |= kNextV;
  if (k + 1 < g.nkl) w |= kNextW;
  if (i > 0) w |= kPreviousU;
  if (j > 0) w |= kPreviousV;
  if (k > 0) w |= kPreviousW;
  if (on_u) w |= kOnUBorder;
  if (on_v) w |= kOnVBorder;
  if (on_w) w |= kOnWBorder;
  if (dead) {
    w |= kDeadCell;
    if (on_u) w |= kDeadCellUBorder;
    if (on_v) w |= kDeadCellVBorder;
    if (on_w) w |= kDeadCellWBorder;
  }
  return w;
}

/// Marks node n (i, j, k) dead when none of the eight cells around it lives (those whose first
/// corner precedes it or is the node), and on a dead border when some of them are dead.
void mark_dead_node(std::vector<std::uint32_t>& flags, const GridSize& g, std::uint64_t n, std::uint64_t i,
                    std::uint64_t j, std::uint64_t k) {
  bool live = false, died = false;
  for (std::uint64_t c3 = 0; c3 < 2 && c3 <= k; ++c3)
    for (std::uint64_t b = 0; b < 2 && b <= j; ++b)
      for (std::uint64_t a = 0; a < 2 && a <= i; ++a) {
        const std::uint64_t m = n - a - g.ni1 * (b + g.nj1 * c3);
        if (flags[static_cast<std::size_t>(m)] & kDeadCell) died = true;
        else live = true;
      }
  if (!live) flags[static_cast<std::size_t>(n)] |= kDeadNode;
  else if (died) flags[static_cast<std::size_t>(n)] |= kDeadNodeOnBorder;
}

/// Pushes every node's position (node layers slowest, then rows) and sets its flag word. A
/// non-finite coordinate takes the previous node's. Positions go to the sink a block at a time;
/// a failure inside the loop first hands over the positions taken so far, so that the sink sees
/// the same pushes (and a refused push gives its error first) as when each node was pushed in turn.
Status push_nodes(GeometrySink& sink, SplitContext& x, const std::vector<std::optional<std::uint64_t>>& layers,
                  const std::optional<ArrayAccessor<std::uint8_t>>& cell_defined) {
  const GridSize& g = x.size;
  const GridPoints& at = x.points;
  const bool two_index = x.two_index_layout;
  sink.expect_points(g.nodes); // the point array holds every node (checked before)
  std::vector<Point> block;
  block.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(g.nodes, kPointBlock)));
  auto flush = [&]() -> Status {
    auto pushed = sink.push_points(block);
    block.clear();
    return pushed;
  };
  auto fail_after_flush = [&](std::unexpected<kyr_helper::ErrorReport> e) -> Status {
    KYR_TRY_VOID(flush());
    return e;
  };
  Point3d previous{0, 0, 0};
  std::uint64_t n = 0;
  for (std::uint64_t k = 0; k < g.nkl; ++k) {
    // The grid layer as a plain value and a flag: GCC's optimiser takes an optional's payload for
    // uninitialised where the flag guards it.
    const bool has_layer = k + 1 < g.nkl && layers[static_cast<std::size_t>(k)].has_value();
    const std::uint64_t layer = has_layer ? *layers[static_cast<std::size_t>(k)] : 0;
    for (std::uint64_t j = 0; j < g.nj1; ++j) {
      for (std::uint64_t i = 0; i < g.ni1; ++i, ++n) {
        Point3d p;
        if (at.direct()) {
          p = at.unchecked(two_index ? k * at.row_length(1) + i + g.ni1 * j
                                     : (k * at.row_length(1) + j) * at.row_length(2) + i);
        } else {
          const std::uint64_t index[3] = {k, two_index ? i + g.ni1 * j : j, i};
          auto q = at.at(std::span<const std::uint64_t>(index, two_index ? 2 : 3));
          if (!q) return fail_after_flush(std::unexpected(std::move(q).error()));
          p = *q;
        }
        if (!std::isfinite(p.coordinate1)) p.coordinate1 = previous.coordinate1;
        if (!std::isfinite(p.coordinate2)) p.coordinate2 = previous.coordinate2;
        if (!std::isfinite(p.coordinate3)) p.coordinate3 = previous.coordinate3;
        previous = p;
        const Point3d placed = x.frame.place(p);
        block.push_back({placed.coordinate1, placed.coordinate2, placed.coordinate3});
        if (block.size() == kPointBlock) KYR_TRY_VOID(flush());

        bool dead = i == g.ni || j == g.nj || k + 1 == g.nkl || !has_layer;
        if (!dead && cell_defined) {
          const std::uint64_t cell[3] = {layer, j, i};
          const auto defined = cell_defined->at(cell);
          if (!defined)
            return fail_after_flush(
                fail_message(fmt::format("CellGeometryIsDefined has no value at index ({}, {}, {}) for the cell ({}, {}, {})",
                                         layer, j, i, i, j, k)));
          dead = *defined == 0;
        }
        x.flags[static_cast<std::size_t>(n)] = node_flag_word(g, i, j, k, dead);
        mark_dead_node(x.flags, g, n, i, j, k);
      }
    }
  }
  return flush();
}

} // namespace

Status check_ijk_grid_as_sgrid(const IjkGridRepresentation& grid) {
  if (!grid.geometry.pillar_geometry_is_defined)
    return fail_message("IJK grid must have PillarGeometryIsDefined in order to be parsed as an SGrid.");
  return {};
}

Status read_ijk_grid_as_sgrid(GeometrySink& sink, const IjkGridRepresentation& grid, const Relationships& rels,
                              const EpcPackage& package, hid_t file) {
  const IjkGridGeometry& geometry = grid.geometry;
  KYR_TRY_VOID(check_ijk_grid_as_sgrid(grid));
  KYR_TRY(const GridSize g, grid_size(grid));
  KYR_TRY(PointArray array, open_point_array(geometry.points, file, package, g));
  KYR_TRY_VOID(map_split_lines_to_pillars(array, geometry, file, g));
  std::optional<ArrayAccessor<std::uint8_t>> gap_after;
  if (grid.k_gaps) {
    KYR_TRY(gap_after, open_bool_array(grid.k_gaps->gap_after_layer, file, package, kAll));
  }
  KYR_TRY_VOID(check_point_layout(array.shape));
  const bool two_index = array.shape.size() < 4;
  const GridPoints at(array.lookup, array.shape);
  KYR_TRY(const Point3d corner, minimum_corner(at, array.shape, two_index));
  KYR_TRY_VOID(check_nodes_in_array(at, array, geometry.points, g, two_index));

  std::optional<ArrayAccessor<std::uint8_t>> cell_defined;
  if (geometry.cell_geometry_is_defined) {
    const std::uint64_t cells[3] = {g.nk, g.nj, g.ni};
    KYR_TRY(cell_defined, open_bool_array(*geometry.cell_geometry_is_defined, file, package, g.nk, cells));
  }
  const auto subs = sub_representations(rels, package);
  std::vector<const SubRepresentation*> traces;
  for (const auto* s : subs)
    if (is_pillar_trace(*s)) traces.push_back(s);
  const auto layers = cell_layers(g, gap_after ? &*gap_after : nullptr);

  KYR_TRY(const RepresentationCollection c, begin_representation_collection(sink, rels, package, geometry.local_crs.uuid, grid.citation.title, corner));
  KYR_TRY(const std::vector<std::uint64_t> face_sets, begin_sgrid_part(sink, c, g, traces));
  std::vector<std::uint32_t> flags(static_cast<std::size_t>(g.nodes), 0);
  SplitContext context{g, at, array.shape, two_index, c.frame, flags};
  KYR_TRY_VOID(push_nodes(sink, context, layers, cell_defined));
  KYR_TRY_VOID(add_split_nodes(sink, geometry, package, file, context));
  const Elements cells = Elements::layered_grid({g.nkl - 1, g.nj, g.ni}, layers);
  KYR_TRY_VOID(push_properties(sink, c, package, file, cells, cells));
  for (std::size_t t = 0; t < traces.size(); ++t) KYR_TRY_VOID(add_split_faces(sink, *traces[t], face_sets[t], file, context));
  KYR_TRY_VOID(sink.add_node_flag_words(flags));
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace kyr_parsers::resqml::detail
