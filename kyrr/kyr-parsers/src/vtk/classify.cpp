// What a VTK file becomes: its feature type and property declarations, its origin, the lattice of
// an elevation grid, the point coordinates, and the property values.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "import_common.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/vtk/reader.hpp"

namespace kyr_parsers::vtk {

using detail::refuse_at;
using detail::refuse_at_cell;
using kyr_geometry::Point;
using kyr_helper::Result;
using kyr_helper::Status;

namespace {

/// The VTK cell type numbers that the reader takes.
namespace Cell {
enum : std::uint8_t { Vertex = 1, PolyVertex = 2, Line = 3, PolyLine = 4, Triangle = 5, TriangleStrip = 6, Polygon = 7, Quad = 9, Tetra = 10 };
}

/// Whether an array of the role becomes properties: lookup tables are colours of a map, no data.
bool usable(const DataArray& a) {
  return a.name != kGhostArrayName && a.role != ArrayRole::LookupTable && a.components >= 1;
}

ParserPropertyType declared_type(ElementType t) {
  switch (t) {
  case ElementType::F32: return ParserPropertyType::Float32;
  case ElementType::F64: return ParserPropertyType::Float64;
  default: return ParserPropertyType::Int64;
  }
}

/// One property an array gives: component `component` of its `components`.
template <typename Buffer>
struct Column {
  std::string name;
  Buffer* values;
  std::uint32_t component;
  std::uint32_t components;
};

/// Walks one attribute list (const or not), calling f(column) for every property it gives, in
/// file order and component by component.
template <typename List, typename F>
void walk(List& list, F&& f) {
  using Buffer = std::conditional_t<std::is_const_v<List>, const ValueBuffer, ValueBuffer>;
  const auto columns = [&](const std::string& name, std::uint32_t n, const std::vector<std::string>& given,
                           Buffer& values) {
    for (std::uint32_t c = 0; c < n; ++c) f(Column<Buffer>{component_property_name(name, c, n, given), &values, c, n});
  };
  for (auto& entry : list) {
    if (auto* a = std::get_if<DataArray>(&entry)) {
      if (usable(*a)) columns(a->name, a->components, a->component_names, a->values);
    } else {
      for (auto& fa : std::get<FieldData>(entry).arrays)
        if (fa.components >= 1 && fa.name != kGhostArrayName) columns(fa.name, fa.components, fa.component_names, fa.values);
    }
  }
}

bool is_float(const std::optional<ValueBuffer>& c) {
  return c && (element_type(*c) == ElementType::F32 || element_type(*c) == ElementType::F64);
}

double coordinate(const ValueBuffer& c, std::size_t i) {
  if (const auto* f = std::get_if<std::vector<float>>(&c)) return (*f)[i];
  return std::get<std::vector<double>>(c)[i];
}

} // namespace

std::string component_property_name(const std::string& name, std::uint32_t component, std::uint32_t components,
                                    const std::vector<std::string>& given) {
  if (components == 1) return name;
  if (component < given.size() && !given[component].empty()) return fmt::format("{}_{}", name, given[component]);
  // ParaView's names: X, Y, Z for vectors of up to three, the six of a symmetric tensor, else
  // the component's number.
  static constexpr std::array<std::string_view, 6> kSymmetric = {"XX", "YY", "ZZ", "XY", "YZ", "XZ"};
  if (components <= 3) return fmt::format("{}_{}", name, "XYZ"[component]);
  if (components == 6) return fmt::format("{}_{}", name, kSymmetric[component]);
  return fmt::format("{}_{}", name, component);
}

const ValueBuffer* FieldArrayValues::next() {
  while (next_ < arrays_->size()) {
    const FieldArray& a = (*arrays_)[next_++];
    if (a.components >= 1 && a.name != kGhostArrayName) return &a.values;
  }
  return nullptr;
}

void declare_attribute_properties(const std::vector<Attribute>& point_data, const std::vector<Attribute>& cell_data,
                                  std::vector<PropertyDeclaration>& out) {
  walk(cell_data, [&](const Column<const ValueBuffer>& c) {
    out.push_back({c.name, 1, declared_type(element_type(*c.values))});
  });
  walk(point_data, [&](const Column<const ValueBuffer>& c) {
    out.push_back({c.name, 0, declared_type(element_type(*c.values))});
  });
}

std::vector<SelectedArray> select_attribute_arrays(const std::vector<Attribute>& point_data,
                                                   const std::vector<Attribute>& cell_data) {
  std::vector<SelectedArray> out;
  walk(cell_data, [&](const Column<const ValueBuffer>& c) { out.push_back({c.values, 1, c.component, c.components}); });
  walk(point_data, [&](const Column<const ValueBuffer>& c) { out.push_back({c.values, 0, c.component, c.components}); });
  return out;
}

std::vector<std::string> arrays_left_out(const std::vector<Attribute>& point_data,
                                         const std::vector<Attribute>& cell_data) {
  std::vector<std::string> out;
  const auto walk_list = [&](const std::vector<Attribute>& list, std::string_view kind) {
    for (const auto& entry : list) {
      if (const auto* a = std::get_if<DataArray>(&entry)) {
        if (a->role != ArrayRole::LookupTable && a->name != kGhostArrayName && !usable(*a))
          out.push_back(fmt::format("the {} array '{}' of no components", kind, a->name));
      } else {
        for (const auto& f : std::get<FieldData>(entry).arrays)
          if (f.name != kGhostArrayName && f.components == 0)
            out.push_back(fmt::format("the {} array '{}' of no components", kind, f.name));
      }
    }
  };
  walk_list(cell_data, "cell");
  walk_list(point_data, "point");
  return out;
}

namespace {

/// The values of the ghost array of an attribute list (a data array or a field array of one
/// component), or null.
std::vector<std::uint8_t>* ghost_bytes(std::vector<Attribute>& list, Status& fault) {
  for (auto& entry : list) {
    ValueBuffer* v = nullptr;
    std::uint32_t components = 1;
    if (auto* a = std::get_if<DataArray>(&entry); a != nullptr && a->name == kGhostArrayName)
      v = &a->values, components = a->components;
    else if (auto* f = std::get_if<FieldData>(&entry))
      for (auto& fa : f->arrays)
        if (fa.name == kGhostArrayName) v = &fa.values, components = fa.components;
    if (v == nullptr) continue;
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(v);
    if (bytes == nullptr || components != 1)
      fault = kyr_helper::fail_message(fmt::format(
          "The cell array '{}' holds {} of {} components, where VTK's ghost array holds one unsigned char a cell",
          kGhostArrayName, element_type_name(element_type(*v)), components));
    return bytes;
  }
  return nullptr;
}

/// Keeps the tuples of `components` values whose `keep` is set.
void keep_tuples(ValueBuffer& values, std::uint32_t components, const std::vector<bool>& keep) {
  std::visit(
      [&](auto& b) {
        auto& v = [&]() -> auto& {
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, BitValues>) return b.bits;
          else return b;
        }();
        const std::size_t per = components == 0 ? 1 : components;
        std::size_t out = 0;
        for (std::size_t t = 0; t < keep.size() && (t + 1) * per <= v.size(); ++t) {
          if (!keep[t]) continue;
          for (std::size_t c = 0; c < per; ++c) v[out++] = v[t * per + c];
        }
        v.resize(out);
      },
      values);
}

/// Keeps the cells of a list whose `keep` is set, from `first` on in `keep`.
void keep_cells(CellArray& cells, const std::vector<bool>& keep, std::size_t first) {
  CellArray kept;
  std::uint64_t begin = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::uint64_t end = cells.offsets[i];
    if (keep[first + i]) {
      kept.connectivity.insert(kept.connectivity.end(), cells.connectivity.begin() + static_cast<std::ptrdiff_t>(begin),
                               cells.connectivity.begin() + static_cast<std::ptrdiff_t>(end));
      kept.offsets.push_back(kept.connectivity.size());
    }
    begin = end;
  }
  cells = std::move(kept);
}

} // namespace

Result<std::uint64_t> leave_out_ghost_cells(PieceData& piece, DataSetKind kind) {
  if (kind != DataSetKind::UnstructuredGrid && kind != DataSetKind::PolyData) return 0;
  Status fault;
  std::vector<std::uint8_t>* ghosts = ghost_bytes(piece.cell_data, fault);
  KYR_TRY_VOID(fault);
  if (ghosts == nullptr) return 0;
  const auto count = [](const std::optional<CellArray>& c) { return c ? c->size() : 0; };
  const std::size_t cells = kind == DataSetKind::UnstructuredGrid
                                ? piece.cells.size()
                                : count(piece.verts) + count(piece.lines) + count(piece.polys) + count(piece.strips);
  if (ghosts->size() != cells)
    return kyr_helper::fail_message(fmt::format("The cell array '{}' holds {} values, but the {} has {} cells",
                                                kGhostArrayName, ghosts->size(),
                                                kind == DataSetKind::PolyData ? "poly data" : "unstructured grid",
                                                cells));
  constexpr std::uint8_t kLeftOut = 1 | 32; // DUPLICATECELL, HIDDENCELL
  std::vector<bool> keep(cells);
  std::uint64_t dropped = 0;
  for (std::size_t i = 0; i < cells; ++i) {
    keep[i] = ((*ghosts)[i] & kLeftOut) == 0;
    dropped += !keep[i];
  }
  if (dropped == 0) return 0;
  if (kind == DataSetKind::UnstructuredGrid) {
    keep_cells(piece.cells, keep, 0);
    std::vector<std::uint8_t> types;
    for (std::size_t i = 0; i < piece.cell_types.size() && i < cells; ++i)
      if (keep[i]) types.push_back(piece.cell_types[i]);
    piece.cell_types = std::move(types);
  } else {
    // VTK numbers poly data's cells vertices first, then lines, polygons and strips.
    std::size_t first = 0;
    for (auto* section : {&piece.verts, &piece.lines, &piece.polys, &piece.strips}) {
      if (!*section) continue;
      const std::size_t n = (*section)->size();
      keep_cells(**section, keep, first);
      first += n;
    }
  }
  for (auto& entry : piece.cell_data) {
    if (auto* a = std::get_if<DataArray>(&entry)) keep_tuples(a->values, a->components, keep);
    else
      for (auto& fa : std::get<FieldData>(entry).arrays) keep_tuples(fa.values, fa.components, keep);
  }
  return dropped;
}

namespace {

/// The bytes of the ghost array of an attribute list (a data array or a field array), null when
/// it holds none; fails when it is other than one unsigned char a tuple.
Result<const std::vector<std::uint8_t>*> ghost_values(const std::vector<Attribute>& list, std::string_view kind,
                                                      std::uint64_t expected) {
  for (const auto& entry : list) {
    const ValueBuffer* v = nullptr;
    std::uint32_t components = 1;
    if (const auto* a = std::get_if<DataArray>(&entry); a != nullptr && a->name == kGhostArrayName)
      v = &a->values, components = a->components;
    else if (const auto* f = std::get_if<FieldData>(&entry))
      for (const auto& fa : f->arrays)
        if (fa.name == kGhostArrayName) v = &fa.values, components = fa.components;
    if (v == nullptr) continue;
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(v);
    if (bytes == nullptr || components != 1)
      return kyr_helper::fail_message(fmt::format(
          "The {} array '{}' holds {} of {} components, where VTK's ghost array holds one unsigned char a {}", kind,
          kGhostArrayName, element_type_name(element_type(*v)), components, kind));
    if (bytes->size() != expected)
      return kyr_helper::fail_message(fmt::format("The {} array '{}' holds {} values, but the grid has {} {}s", kind,
                                                  kGhostArrayName, bytes->size(), expected, kind));
    return bytes;
  }
  return nullptr;
}

void mark(std::vector<std::uint64_t>& words, std::uint64_t i) { words[i / 64] |= std::uint64_t{1} << (i % 64); }

} // namespace

Result<AbsentValues> grid_absent_values(const std::vector<Attribute>& point_data,
                                        const std::vector<Attribute>& cell_data, std::array<std::uint64_t, 3> nodes) {
  constexpr std::uint8_t kHiddenPoint = 2;
  constexpr std::uint8_t kLeftOutCell = 1 | 8 | 32; // DUPLICATECELL, REFINEDCELL, HIDDENCELL
  std::array<std::uint64_t, 3> cells{};
  for (int a = 0; a < 3; ++a) cells[a] = nodes[a] <= 1 ? nodes[a] : nodes[a] - 1;
  const std::uint64_t point_count = nodes[0] * nodes[1] * nodes[2], cell_count = cells[0] * cells[1] * cells[2];
  KYR_TRY(const auto* point_ghosts, ghost_values(point_data, "point", point_count));
  KYR_TRY(const auto* cell_ghosts, ghost_values(cell_data, "cell", cell_count));
  AbsentValues out;
  if (point_ghosts != nullptr && std::ranges::any_of(*point_ghosts, [](std::uint8_t g) { return (g & kHiddenPoint) != 0; })) {
    out.points.assign((point_count + 63) / 64, 0);
    out.cells.assign((cell_count + 63) / 64, 0);
    for (std::uint64_t p = 0; p < point_count; ++p) {
      if (((*point_ghosts)[p] & kHiddenPoint) == 0) continue;
      mark(out.points, p);
      // The cells that have this point among their corners: along an axis of one point the one
      // cell, else the cells on either side.
      const std::uint64_t at[3] = {p % nodes[0], p / nodes[0] % nodes[1], p / (nodes[0] * nodes[1])};
      std::array<std::pair<std::uint64_t, std::uint64_t>, 3> range{};
      for (int a = 0; a < 3; ++a) {
        if (nodes[a] <= 1) range[a] = {0, 0};
        else range[a] = {at[a] == 0 ? 0 : at[a] - 1, std::min(at[a], cells[a] - 1)};
      }
      for (std::uint64_t k = range[2].first; k <= range[2].second; ++k)
        for (std::uint64_t j = range[1].first; j <= range[1].second; ++j)
          for (std::uint64_t i = range[0].first; i <= range[0].second; ++i) mark(out.cells, i + cells[0] * (j + cells[1] * k));
    }
  }
  if (cell_ghosts != nullptr && std::ranges::any_of(*cell_ghosts, [](std::uint8_t g) { return (g & kLeftOutCell) != 0; })) {
    if (out.cells.empty()) out.cells.assign((cell_count + 63) / 64, 0);
    for (std::uint64_t c = 0; c < cell_count; ++c)
      if (((*cell_ghosts)[c] & kLeftOutCell) != 0) mark(out.cells, c);
  }
  return out;
}

namespace {

/// Appends `more` to `into`, both of one element type.
void append_values(ValueBuffer& into, const ValueBuffer& more) {
  std::visit(
      [&](auto& a) {
        using V = std::decay_t<decltype(a)>;
        const auto& b = std::get<V>(more);
        if constexpr (std::is_same_v<V, BitValues>) a.bits.insert(a.bits.end(), b.bits.begin(), b.bits.end());
        else a.insert(a.end(), b.begin(), b.end());
      },
      into);
}

/// The points widened to doubles.
ValueBuffer widened_points(const ValueBuffer& v) {
  std::vector<double> out;
  if (const auto* f = std::get_if<std::vector<float>>(&v)) out.assign(f->begin(), f->end());
  else if (const auto* d = std::get_if<std::vector<double>>(&v)) out = *d;
  return out;
}

/// Appends the cells of a piece whose points start at `first_point`.
void append_cells(CellArray& into, const CellArray& more, std::uint64_t first_point) {
  const std::uint64_t base = into.connectivity.size();
  for (const std::uint64_t p : more.connectivity) into.connectivity.push_back(p + first_point);
  for (const std::uint64_t o : more.offsets) into.offsets.push_back(o + base);
}

/// Pairs the arrays of one attribute list of piece `k` with those of the merged one, entry by
/// entry, and hands each pair to `join(merged values, piece values, components)`.
template <typename Join>
Status pair_attributes(std::vector<Attribute>& into, const std::vector<Attribute>& more, std::size_t k,
                       std::string_view kind, Join&& join) {
  const auto differ = [&](std::string_view first, std::string_view other) {
    return refuse_at(fmt::format("piece {}", k),
                     fmt::format("Piece {} holds the {} array {} where piece 0 holds {}: the pieces of a file hold "
                                 "the same arrays",
                                 k, kind, other, first));
  };
  const auto describe = [](std::string_view name, std::uint32_t components, const ValueBuffer& v) {
    return fmt::format("'{}' ({}, {} components)", name, element_type_name(element_type(v)), components);
  };
  if (into.size() != more.size())
    return refuse_at(fmt::format("piece {}", k),
                     fmt::format("Piece {} holds {} {} arrays where piece 0 holds {}: the pieces of a file hold the "
                                 "same arrays",
                                 k, more.size(), kind, into.size()));
  for (std::size_t i = 0; i < into.size(); ++i) {
    if (auto* a = std::get_if<DataArray>(&into[i])) {
      const auto* b = std::get_if<DataArray>(&more[i]);
      const std::string first = describe(a->name, a->components, a->values);
      if (b == nullptr) return differ(first, "of field data");
      if (b->name != a->name || b->components != a->components || b->values.index() != a->values.index())
        return differ(first, describe(b->name, b->components, b->values));
      join(a->values, b->values, a->components);
      continue;
    }
    auto& fa = std::get<FieldData>(into[i]);
    const auto* fb = std::get_if<FieldData>(&more[i]);
    if (fb == nullptr || fb->arrays.size() != fa.arrays.size())
      return differ(fmt::format("the field data '{}'", fa.name), "of another field data");
    for (std::size_t j = 0; j < fa.arrays.size(); ++j) {
      auto& x = fa.arrays[j];
      const auto& y = fb->arrays[j];
      if (y.name != x.name || y.components != x.components || y.values.index() != x.values.index())
        return differ(describe(x.name, x.components, x.values), describe(y.name, y.components, y.values));
      join(x.values, y.values, x.components);
    }
  }
  return {};
}

/// An index box of points: its first index and its points along each axis.
struct Box {
  std::array<std::int64_t, 3> first{};
  std::array<std::uint64_t, 3> n{};
  std::uint64_t count() const { return n[0] * n[1] * n[2]; }
};
Box points_box(const IndexRanges& e) {
  Box b;
  for (int a = 0; a < 3; ++a) {
    b.first[a] = e.r[2 * a];
    b.n[a] = e.r[2 * a + 1] < e.r[2 * a] ? 0 : static_cast<std::uint64_t>(std::int64_t{e.r[2 * a + 1]} - e.r[2 * a]) + 1;
  }
  return b;
}
/// The cells of a box of points as VTK counts them: an axis of one point is one cell thick.
Box cells_box(Box b) {
  for (auto& n : b.n) n = n <= 1 ? n : n - 1;
  return b;
}

/// Places the tuples of `part` (over the box `from`) at their indices in `whole` (over `to`).
void scatter(ValueBuffer& whole, const ValueBuffer& part, std::uint32_t components, const Box& from, const Box& to) {
  std::visit(
      [&](auto& w) {
        using V = std::decay_t<decltype(w)>;
        const auto& p = std::get<V>(part);
        auto& out = [&]() -> auto& {
          if constexpr (std::is_same_v<V, BitValues>) return w.bits;
          else return w;
        }();
        const auto& in = [&]() -> const auto& {
          if constexpr (std::is_same_v<V, BitValues>) return p.bits;
          else return p;
        }();
        const std::size_t per = components == 0 ? 1 : components;
        std::size_t t = 0;
        for (std::uint64_t k = 0; k < from.n[2]; ++k)
          for (std::uint64_t j = 0; j < from.n[1]; ++j)
            for (std::uint64_t i = 0; i < from.n[0]; ++i, ++t) {
              const std::uint64_t x = static_cast<std::uint64_t>(from.first[0] - to.first[0]) + i;
              const std::uint64_t y = static_cast<std::uint64_t>(from.first[1] - to.first[1]) + j;
              const std::uint64_t z = static_cast<std::uint64_t>(from.first[2] - to.first[2]) + k;
              const std::uint64_t at = x + to.n[0] * (y + to.n[1] * z);
              for (std::size_t c = 0; c < per && (t + 1) * per <= in.size() && (at + 1) * per <= out.size(); ++c)
                out[at * per + c] = in[t * per + c];
            }
      },
      whole);
}

/// A buffer of `count` tuples of `components` values of the type of `like`.
ValueBuffer sized_like(const ValueBuffer& like, std::uint64_t count, std::uint32_t components) {
  ValueBuffer b = empty_buffer(element_type(like));
  std::visit(
      [&](auto& v) {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, BitValues>) v.bits.resize(count * components);
        else v.resize(count * components);
      },
      b);
  return b;
}

std::vector<double> as_doubles(const ValueBuffer& b);

/// The grid lines of a rectilinear grid's whole extent `to` from its pieces (over `boxes`): each
/// piece gives the lines of its extent, and pieces that share a line must place it alike; every
/// line of the whole extent must be given.
Status merge_axis_coordinates(const std::vector<LoadedPiece>& loaded, const std::vector<Box>& boxes, const Box& to,
                              PieceData& merged) {
  merged.axis_coordinates.clear();
  for (int a = 0; a < 3; ++a) {
    std::vector<double> lines(to.n[a]);
    std::vector<std::optional<std::size_t>> given(to.n[a]); // the piece that gave each line
    std::optional<ElementType> type;
    for (std::size_t k = 0; k < loaded.size(); ++k) {
      const PieceData& p = *loaded[k];
      if (p.axis_coordinates.size() != 3)
        return refuse_at(fmt::format("piece {}", k),
                         fmt::format("Piece {} of the rectilinear grid holds {} coordinate arrays where it needs three "
                                     "(X, Y and Z)",
                                     k, p.axis_coordinates.size()));
      const ValueBuffer& c = p.axis_coordinates[a];
      if (!type) type = element_type(c);
      const std::vector<double> v = as_doubles(c);
      if (v.size() != boxes[k].n[a])
        return refuse_at(fmt::format("piece {}", k),
                         fmt::format("The {} coordinates of piece {} of the rectilinear grid hold {} values where its "
                                     "extent has {} points along that axis",
                                     "XYZ"[a], k, v.size(), boxes[k].n[a]));
      for (std::size_t i = 0; i < v.size(); ++i) {
        const auto at = static_cast<std::size_t>(boxes[k].first[a] - to.first[a]) + i;
        const std::int64_t index = boxes[k].first[a] + static_cast<std::int64_t>(i);
        if (given[at] && !(lines[at] == v[i]))
          return refuse_at(fmt::format("piece {}", k),
                           fmt::format("Piece {} of the rectilinear grid places {} grid line {} at {} where piece {} "
                                       "places it at {}: the pieces of a grid agree on the lines they share",
                                       k, "XYZ"[a], index, v[i], *given[at], lines[at]));
        if (!given[at]) lines[at] = v[i], given[at] = k;
      }
    }
    for (std::size_t i = 0; i < given.size(); ++i)
      if (!given[i])
        return kyr_helper::fail_message(
            fmt::format("No piece of the rectilinear grid places its {} grid line {}", "XYZ"[a],
                        to.first[a] + static_cast<std::int64_t>(i)));
    if (type == ElementType::F32) merged.axis_coordinates.emplace_back(std::vector<float>(lines.begin(), lines.end()));
    else merged.axis_coordinates.emplace_back(std::move(lines));
  }
  return {};
}

/// The pieces of image data, a rectilinear grid or a structured grid, each over an extent of its
/// own, as the one piece of the whole extent (the data set's WholeExtent, else the box about
/// every piece).
Status merge_grid_pieces(VtkFile& file) {
  DataSet& d = file.data;
  std::vector<LoadedPiece> loaded;
  std::vector<Box> boxes;
  for (std::size_t k = 0; k < d.pieces.size(); ++k) {
    KYR_TRY(LoadedPiece l, load_piece(file, k));
    const auto* e = l->extent ? std::get_if<IndexRanges>(&*l->extent) : nullptr;
    if (e == nullptr) return refuse_at(fmt::format("piece {}", k), fmt::format("Piece {} of the {} has no Extent", k,
                                                                               data_set_kind_name(d.kind)));
    boxes.push_back(points_box(*e));
    loaded.push_back(std::move(l));
  }
  IndexRanges whole;
  if (const auto* w = d.whole_extent ? std::get_if<IndexRanges>(&*d.whole_extent) : nullptr) {
    whole = *w;
  } else {
    whole = std::get<IndexRanges>(*loaded[0]->extent);
    for (const auto& l : loaded) {
      const auto& r = std::get<IndexRanges>(*l->extent).r;
      for (int a = 0; a < 3; ++a) {
        whole.r[2 * a] = std::min(whole.r[2 * a], r[2 * a]);
        whole.r[2 * a + 1] = std::max(whole.r[2 * a + 1], r[2 * a + 1]);
      }
    }
  }
  const Box to = points_box(whole);
  if (to.count() > (std::uint64_t{1} << 32))
    return kyr_helper::fail_message(fmt::format("The whole extent of the {}'s pieces holds {} points, more than the "
                                                "reader takes from pieces",
                                                data_set_kind_name(d.kind), to.count()));
  for (std::size_t k = 0; k < boxes.size(); ++k)
    for (int a = 0; a < 3; ++a)
      if (boxes[k].n[a] == 0 || boxes[k].first[a] < to.first[a] ||
          boxes[k].first[a] + static_cast<std::int64_t>(boxes[k].n[a]) > to.first[a] + static_cast<std::int64_t>(to.n[a]))
        return refuse_at(fmt::format("piece {}", k),
                         fmt::format("Piece {} reaches past the whole extent of the {} along {}", k,
                                     data_set_kind_name(d.kind), "XYZ"[a]));
  PieceData merged;
  merged.extent = whole;
  merged.point_data = loaded[0]->point_data;
  merged.cell_data = loaded[0]->cell_data;
  const auto resize = [&](std::vector<Attribute>& list, std::uint64_t count) {
    for (auto& entry : list) {
      if (auto* a = std::get_if<DataArray>(&entry)) a->values = sized_like(a->values, count, a->components);
      else
        for (auto& f : std::get<FieldData>(entry).arrays) f.values = sized_like(f.values, count, f.components);
    }
  };
  resize(merged.point_data, to.count());
  resize(merged.cell_data, cells_box(to).count());
  if (loaded[0]->points) merged.points = sized_like(*loaded[0]->points, to.count(), 3);
  if (d.kind == DataSetKind::RectilinearGrid) KYR_TRY_VOID(merge_axis_coordinates(loaded, boxes, to, merged));
  for (std::size_t k = 0; k < loaded.size(); ++k) {
    const PieceData& p = *loaded[k];
    if (merged.points) {
      if (!p.points || p.points->index() != merged.points->index())
        return refuse_at(fmt::format("piece {}", k),
                         fmt::format("Piece {} holds no points of the type of piece 0's", k));
      scatter(*merged.points, *p.points, 3, boxes[k], to);
    }
    KYR_TRY_VOID(pair_attributes(merged.point_data, p.point_data, k, "point",
                                 [&](ValueBuffer& a, const ValueBuffer& b, std::uint32_t c) {
                                   scatter(a, b, c, boxes[k], to);
                                 }));
    KYR_TRY_VOID(pair_attributes(merged.cell_data, p.cell_data, k, "cell",
                                 [&](ValueBuffer& a, const ValueBuffer& b, std::uint32_t c) {
                                   scatter(a, b, c, cells_box(boxes[k]), cells_box(to));
                                 }));
  }
  d.pieces.clear();
  d.pieces.emplace_back(std::move(merged));
  return {};
}

} // namespace

Status merge_pieces(VtkFile& file) {
  DataSet& d = file.data;
  if (d.pieces.size() > 1 && (d.kind == DataSetKind::ImageData || d.kind == DataSetKind::StructuredGrid ||
                              d.kind == DataSetKind::RectilinearGrid))
    return merge_grid_pieces(file);
  if (d.pieces.size() <= 1 || (d.kind != DataSetKind::UnstructuredGrid && d.kind != DataSetKind::PolyData)) return {};
  std::vector<LoadedPiece> loaded;
  loaded.reserve(d.pieces.size());
  for (std::size_t k = 0; k < d.pieces.size(); ++k) {
    KYR_TRY(LoadedPiece l, load_piece(file, k));
    loaded.push_back(std::move(l));
  }
  // Points of 32-bit floats in one piece and doubles in another are all doubles.
  bool mixed = false;
  for (const auto& l : loaded)
    if (l->points && loaded[0]->points && l->points->index() != loaded[0]->points->index()) mixed = true;
  PieceData merged = *loaded[0];
  if (mixed && merged.points) merged.points = widened_points(*merged.points);
  std::uint64_t points = merged.points ? value_count(*merged.points) / 3 : 0;
  for (std::size_t k = 1; k < loaded.size(); ++k) {
    const PieceData& p = *loaded[k];
    if (p.points) {
      if (!merged.points) merged.points = empty_buffer(element_type(*p.points));
      if (!mixed && p.points->index() != merged.points->index())
        return refuse_at(fmt::format("piece {}", k),
                         fmt::format("Piece {} holds points of {} where piece 0 holds {}", k,
                                     element_type_name(element_type(*p.points)),
                                     element_type_name(element_type(*merged.points))));
      append_values(*merged.points, mixed ? widened_points(*p.points) : *p.points);
    }
    if (d.kind == DataSetKind::UnstructuredGrid) {
      append_cells(merged.cells, p.cells, points);
      merged.cell_types.insert(merged.cell_types.end(), p.cell_types.begin(), p.cell_types.end());
    } else {
      for (auto [into, more] : {std::pair{&merged.verts, &p.verts}, std::pair{&merged.lines, &p.lines},
                                std::pair{&merged.polys, &p.polys}, std::pair{&merged.strips, &p.strips}}) {
        if (!*more) continue;
        if (!*into) *into = CellArray{};
        append_cells(**into, **more, points);
      }
    }
    const auto append = [](ValueBuffer& a, const ValueBuffer& b, std::uint32_t) { append_values(a, b); };
    KYR_TRY_VOID(pair_attributes(merged.point_data, p.point_data, k, "point", append));
    KYR_TRY_VOID(pair_attributes(merged.cell_data, p.cell_data, k, "cell", append));
    points += p.points ? value_count(*p.points) / 3 : 0;
  }
  d.pieces.clear();
  d.pieces.emplace_back(std::move(merged));
  return {};
}

Result<Classification> classify_data_set(const VtkFile& file) {
  Classification c;
  const DataSet& d = file.data;
  if (d.kind == DataSetKind::FieldData) return c;
  if (d.pieces.empty())
    return refuse_at(fmt::format("data set {}", data_set_kind_name(d.kind)), "File does not contain data");
  KYR_TRY(LoadedPiece piece, load_piece(file, 0));
  switch (d.kind) {
  case DataSetKind::RectilinearGrid:
    KYR_TRY_VOID(voxet_frame(file, *piece));
    [[fallthrough]];
  case DataSetKind::ImageData:
  case DataSetKind::StructuredGrid:
    declare_attribute_properties(piece->point_data, piece->cell_data, c.properties);
    c.feature_type = d.kind == DataSetKind::StructuredGrid ? FeatureGeometryType::SGrid : FeatureGeometryType::Voxet;
    return c;
  case DataSetKind::UnstructuredGrid: {
    const auto& types = piece->cell_types;
    if (types.empty()) return kyr_helper::fail_message("Empty geometry");
    // Vertices and poly-vertices give the same points, lines and poly-lines the same segments,
    // triangles, triangle strips, polygons and quads the same triangles.
    const auto kin = [](std::uint8_t t) -> std::uint8_t {
      if (t == Cell::PolyVertex) return Cell::Vertex;
      if (t == Cell::PolyLine) return Cell::Line;
      if (t == Cell::TriangleStrip || t == Cell::Polygon || t == Cell::Quad) return Cell::Triangle;
      return t;
    };
    // Most grids hold one cell type: whole blocks equal to the first are passed over in one
    // vectorised scan, and only from the first block that differs is each type's kind compared.
    constexpr std::size_t kBlock = 64;
    const std::uint8_t front = types.front();
    std::size_t same = 0;
    for (; same + kBlock <= types.size(); same += kBlock) {
      std::uint8_t differ = 0;
      for (std::size_t k = 0; k < kBlock; ++k) differ |= static_cast<std::uint8_t>(types[same + k] ^ front);
      if (differ != 0) break;
    }
    const auto other = std::find_if(types.begin() + static_cast<std::ptrdiff_t>(same), types.end(),
                                    [&](std::uint8_t t) { return kin(t) != kin(front); });
    if (other != types.end())
      return refuse_at_cell(static_cast<std::uint64_t>(other - types.begin()),
                            fmt::format("Cell types are not equal: cell 0 is a {}, cell {} a {}", cell_type_name(front),
                                        other - types.begin(), cell_type_name(*other)));
    declare_attribute_properties(piece->point_data, piece->cell_data, c.properties);
    switch (types.front()) {
    case Cell::Vertex: case Cell::PolyVertex: c.feature_type = FeatureGeometryType::PointSet; break;
    case Cell::Line: case Cell::PolyLine: c.feature_type = FeatureGeometryType::MultiLine; break;
    case Cell::Triangle: case Cell::TriangleStrip: case Cell::Polygon: c.feature_type = FeatureGeometryType::Tin; break;
    case Cell::Quad: {
      // An elevation grid holds one value per point: quads that carry cell arrays keep them as a
      // TIN, two triangles per quad, each with its quad's values. Quads among other faces are a
      // TIN as well.
      const auto arrays = select_attribute_arrays(piece->point_data, piece->cell_data);
      const bool cell_arrays = std::ranges::any_of(arrays, [](const SelectedArray& a) { return a.alignment != 0; });
      const bool only_quads = std::ranges::all_of(types, [](std::uint8_t t) { return t == Cell::Quad; });
      c.feature_type = cell_arrays || !only_quads ? FeatureGeometryType::Tin : FeatureGeometryType::ElevationGrid;
      break;
    }
    case Cell::Tetra: c.feature_type = FeatureGeometryType::Tetrahedral; break;
    default:
      return refuse_at_cell(0, fmt::format("Unsupported geometry (cell) type: {}", cell_type_name(types.front())));
    }
    return c;
  }
  case DataSetKind::PolyData: {
    const auto present = [](const std::optional<CellArray>& s) { return s && s->size() > 0; };
    const bool verts = present(piece->verts), lines = present(piece->lines), polys = present(piece->polys),
               strips = present(piece->strips);
    // Polygons and triangle strips together are one TIN, as VTK's triangle filter makes them.
    const int count = verts + lines + (polys || strips);
    if (count >= 2) {
      std::vector<std::string_view> kinds;
      if (verts) kinds.push_back("vertices (VERTICES)");
      if (lines) kinds.push_back("lines (LINES)");
      if (polys) kinds.push_back("polygons (POLYGONS)");
      if (strips) kinds.push_back("triangle strips (TRIANGLE_STRIPS)");
      return kyr_helper::fail_message(fmt::format("Contains multiple data types: the poly data holds {}; a piece is read "
                                                  "as one kind of cells, so keep each kind in a piece or file of its own",
                                                  fmt::join(kinds, " and ")));
    }
    if (verts) return kyr_helper::fail_message("Unsupported geometry type: vertex cells (VERTICES)");
    // Polygons and triangle strips become the triangles of a TIN.
    c.feature_type = lines             ? FeatureGeometryType::MultiLine
                     : strips || polys ? FeatureGeometryType::Tin
                                       : FeatureGeometryType::PointSet;
    declare_attribute_properties(piece->point_data, piece->cell_data, c.properties);
    return c;
  }
  default: return c;
  }
}

namespace {

/// The values of a numeric array as doubles (none for bits).
std::vector<double> as_doubles(const ValueBuffer& b) {
  return std::visit(
      [](const auto& v) -> std::vector<double> {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, BitValues>) return {};
        else return std::vector<double>(v.begin(), v.end());
      },
      b);
}

/// The rounding of one value of the array's type: integers are exact.
double rounding_of(const ValueBuffer& b) {
  if (std::holds_alternative<std::vector<float>>(b)) return FLT_EPSILON;
  if (std::holds_alternative<std::vector<double>>(b)) return DBL_EPSILON;
  return 0.0;
}

std::uint64_t points_along(const Extent& e, int axis) {
  if (const auto* d = std::get_if<Dimensions>(&e)) return d->n[axis];
  const auto& r = std::get<IndexRanges>(e).r;
  return r[2 * axis + 1] < r[2 * axis] ? 0 : static_cast<std::uint64_t>(std::int64_t{r[2 * axis + 1]} - r[2 * axis]) + 1;
}

/// The first grid line and the step of one axis of a rectilinear grid; one line has step 1.
Result<std::pair<double, double>> regular_axis(const ValueBuffer& lines, std::uint64_t expected, char axis) {
  const std::vector<double> v = as_doubles(lines);
  if (v.size() != expected)
    return kyr_helper::fail_message(fmt::format(
        "The {} coordinates of the rectilinear grid hold {} values where its extent has {} points along that axis",
        axis, v.size(), expected));
  for (const double x : v)
    if (!std::isfinite(x))
      return kyr_helper::fail_message(fmt::format("The {} coordinates of the rectilinear grid hold {}", axis, x));
  if (v.size() < 2) return std::pair{v.empty() ? 0.0 : v[0], 1.0};
  const double eps = rounding_of(lines), first_step = v[1] - v[0];
  if (!(first_step > 0))
    return kyr_helper::fail_message(fmt::format(
        "The {} axis of the rectilinear grid does not increase: its first step, from {} to {}, is {}", axis, v[0],
        v[1], first_step));
  for (std::size_t i = 2; i < v.size(); ++i) {
    const double step = v[i] - v[i - 1];
    // Each step carries the rounding of its two ends; a margin of four times that.
    const double bound = 4 * eps * (std::abs(v[i]) + std::abs(v[i - 1]) + std::abs(v[1]) + std::abs(v[0]));
    if (!(std::abs(step - first_step) <= bound))
      return kyr_helper::fail_message(fmt::format(
          "The {} axis of the rectilinear grid is not regular: its step {}, from {} to {}, is {} where its first "
          "step is {}; the reader takes axes of equal steps only",
          axis, i, v[i - 1], v[i], step, first_step));
  }
  // The mean step: the rounding of single steps does not add up along the axis. Lines near the
  // ends of the doubles span more than a double holds: no step places them.
  const double span = v.back() - v.front();
  if (!std::isfinite(span))
    return kyr_helper::fail_message(fmt::format(
        "The {} axis of the rectilinear grid is not placed at finite coordinates: its lines from {} to {} span more "
        "than a double holds; the reader takes grids whose places are finite numbers",
        axis, v.front(), v.back()));
  return std::pair{v[0], span / static_cast<double>(v.size() - 1)};
}

/// Refuses a grid that some of its places put outside the finite doubles: per axis, the origin,
/// the spacing and both ends of the axis, half a spacing past its first and last index (where the
/// cells of point arrays end), must be finite. Coordinates near the largest double make the step
/// or the extent overflow, and such a grid would be stored with an infinite spacing or a NaN
/// origin.
Status check_finite_placement(const VoxetFrame& f, std::string_view what) {
  for (int i = 0; i < 3; ++i) {
    std::int64_t first = 0, last = 0;
    if (const auto* d = std::get_if<Dimensions>(&f.extent)) last = std::int64_t{d->n[i]} - 1;
    else first = std::get<IndexRanges>(f.extent).r[2 * i], last = std::get<IndexRanges>(f.extent).r[2 * i + 1];
    const double o = f.origin[i], s = f.spacing[i];
    const double low = o + (static_cast<double>(first) - 0.5) * s, high = o + (static_cast<double>(last) + 0.5) * s;
    if (!std::isfinite(o) || !std::isfinite(s) || !std::isfinite(low) || !std::isfinite(high))
      return kyr_helper::fail_message(fmt::format(
          "The {} axis of the {} is not placed at finite coordinates: its origin {} and spacing {} put its cells "
          "from {} to {}; the reader takes grids whose places are finite numbers",
          "XYZ"[i], what, o, s, low, high));
  }
  return {};
}

/// The frame's axes along the columns of the image's direction matrix `m` (row by row), as VTK
/// places point (i, j, k) at origin + m (i sx, j sy, k sz). A matrix of other than finite numbers
/// places nothing, and every corner of the grid must stay finite when it turns the axes.
Status turn_by_direction(VoxetFrame& f, const std::array<double, 9>& m) {
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(m[a]) || !std::isfinite(m[3 + a]) || !std::isfinite(m[6 + a]))
      return kyr_helper::fail_message(fmt::format(
          "The Direction of the image data holds a value that is no finite number ({}): it places no point",
          fmt::join(m, " ")));
    const double s = f.spacing[a];
    f.axes[a] = Point{m[a] * s, m[3 + a] * s, m[6 + a] * s};
  }
  for (int a = 0; a < 3; ++a) {
    std::int64_t first = 0, last = 0;
    if (const auto* d = std::get_if<Dimensions>(&f.extent)) last = std::int64_t{d->n[a]} - 1;
    else first = std::get<IndexRanges>(f.extent).r[2 * a], last = std::get<IndexRanges>(f.extent).r[2 * a + 1];
    for (const double t : {static_cast<double>(first) - 0.5, static_cast<double>(last) + 0.5}) {
      const Point& u = f.axes[a];
      const double x = f.origin[0] + t * u.x, y = f.origin[1] + t * u.y, z = f.origin[2] + t * u.z;
      if (!std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z) || !std::isfinite(x) ||
          !std::isfinite(y) || !std::isfinite(z))
        return kyr_helper::fail_message(fmt::format(
            "The {} axis of the image data is not placed at finite coordinates: its Direction turns it to ({}, {}, "
            "{}) a step; the reader takes grids whose places are finite numbers",
            "XYZ"[a], u.x, u.y, u.z));
    }
  }
  return {};
}

} // namespace

Result<VoxetFrame> voxet_frame(const VtkFile& file, const PieceData& piece) {
  const DataSet& d = file.data;
  VoxetFrame f;
  if (d.kind == DataSetKind::ImageData) {
    if (!d.whole_extent) return kyr_helper::fail_message("The image data has no whole extent");
    f.extent = *d.whole_extent;
    for (int i = 0; i < 3; ++i) f.origin[i] = d.origin[i], f.spacing[i] = d.spacing[i];
    KYR_TRY_VOID(check_finite_placement(f, "image data"));
    KYR_TRY_VOID(turn_by_direction(f, d.direction));
    return f;
  }
  if (d.kind != DataSetKind::RectilinearGrid) return kyr_helper::fail_message("Unexpected Data");
  const std::optional<Extent>& extent = piece.extent ? piece.extent : d.whole_extent;
  if (!extent) return kyr_helper::fail_message("The rectilinear grid has no extent");
  if (piece.axis_coordinates.size() != 3)
    return kyr_helper::fail_message(fmt::format(
        "The rectilinear grid holds {} coordinate arrays where it needs three (X, Y and Z)",
        piece.axis_coordinates.size()));
  f.extent = *extent;
  for (int i = 0; i < 3; ++i) {
    KYR_TRY(auto axis, regular_axis(piece.axis_coordinates[i], points_along(*extent, i), "XYZ"[i]));
    // The origin lies at index 0 of the extent, which may start elsewhere.
    const std::int64_t lower = std::holds_alternative<IndexRanges>(*extent) ? std::get<IndexRanges>(*extent).r[2 * i] : 0;
    f.origin[i] = axis.first - static_cast<double>(lower) * axis.second;
    f.spacing[i] = axis.second;
  }
  f.axes = {Point{f.spacing[0], 0, 0}, Point{0, f.spacing[1], 0}, Point{0, 0, f.spacing[2]}};
  KYR_TRY_VOID(check_finite_placement(f, "rectilinear grid"));
  return f;
}

Result<Point> vtk_origin(const VtkFile& file, FeatureGeometryType type) {
  if (type == FeatureGeometryType::Voxet &&
      (file.data.kind == DataSetKind::ImageData || file.data.kind == DataSetKind::RectilinearGrid)) {
    KYR_TRY(LoadedPiece piece, load_piece(file, 0));
    KYR_TRY(VoxetFrame f, voxet_frame(file, *piece));
    Point origin{f.origin[0], f.origin[1], f.origin[2]};
    // A voxet's origin is the place of its first value. Point arrays sit at the grid's points,
    // the first at the image's origin; cell arrays (or none) at the cells' centres, half a
    // spacing past it.
    const bool on_points = std::ranges::any_of(select_attribute_arrays(piece->point_data, piece->cell_data),
                                               [](const SelectedArray& a) { return a.alignment == 0; });
    if (!on_points) {
      const auto& [u, v, w] = f.axes;
      origin = Point{origin.x + 0.5 * (u.x + v.x + w.x), origin.y + 0.5 * (u.y + v.y + w.y),
                     origin.z + 0.5 * (u.z + v.z + w.z)};
    }
    return origin;
  }
  if (type == FeatureGeometryType::ElevationGrid && file.data.kind == DataSetKind::UnstructuredGrid) {
    auto piece = load_piece(file, 0);
    if (!piece) return kyr_helper::fail_message(fmt::format("No pieces in UnstructuredGrid data: {}", piece.error().display()));
    const auto& c = (*piece)->points;
    if (!is_float(c)) return kyr_helper::fail_message("Unsupported point coordinate type");
    if (value_count(*c) < 3) return kyr_helper::fail_message("The elevation grid holds no point");
    return Point{coordinate(*c, 0), coordinate(*c, 1), coordinate(*c, 2)};
  }
  return Point{};
}

Result<ElevationLattice> elevation_lattice(const PieceData& piece) {
  const auto& conn = piece.cells.connectivity;
  if (conn.size() < 4) return refuse_at_cell(0, "The elevation grid's first cell does not hold four points");
  std::array<std::uint64_t, 4> s = {conn[0], conn[1], conn[2], conn[3]};
  std::sort(s.begin(), s.end());
  const std::uint64_t diff = s[3] - s[1];
  if (diff >= (std::uint64_t{1} << 63)) return refuse_at_cell(0, "Unable to parse into i64");
  if (diff == 0) return refuse_at_cell(0, "The elevation grid's first cell gives rows of no point");
  if (!is_float(piece.points)) return kyr_helper::fail_message("Unsupported point coordinate type");
  const ValueBuffer& c = *piece.points;
  const std::uint64_t n = value_count(c);
  ElevationLattice l;
  l.columns = static_cast<std::int64_t>(diff);
  // The y of the first point of the second row must be present.
  if (n <= 3 || diff > (n - 1) / 3 || 3 * diff + 1 >= n)
    return kyr_helper::fail_message("The elevation grid holds fewer points than its first cell implies");
  l.rows = static_cast<std::int64_t>(n / (3 * diff));
  if (const auto* f = std::get_if<std::vector<float>>(&c)) {
    l.x_step = static_cast<double>((*f)[3] - (*f)[0]);
    l.y_step = static_cast<double>((*f)[3 * diff + 1] - (*f)[1]);
  } else {
    const auto& d = std::get<std::vector<double>>(c);
    l.x_step = d[3] - d[0];
    l.y_step = d[3 * diff + 1] - d[1];
  }
  return l;
}

Status push_points(const std::optional<ValueBuffer>& coordinates,
                   const std::function<Status(const Point&)>& push) {
  if (!coordinates) return {};
  if (!is_float(coordinates)) return kyr_helper::fail_message("Unsupported point coordinate type");
  if (value_count(*coordinates) % 3 != 0) return kyr_helper::fail_message("Number of coordinates not divisible by 3");
  return std::visit(
      [&](const auto& v) -> Status {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::vector<float>> || std::is_same_v<V, std::vector<double>>) {
          for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
            KYR_TRY_VOID(push(Point{static_cast<double>(v[i]), static_cast<double>(v[i + 1]),
                                    static_cast<double>(v[i + 2])}));
          }
        }
        return {};
      },
      *coordinates);
}

Status push_points_at(const std::optional<ValueBuffer>& coordinates, std::span<const std::uint64_t> indices,
                      const std::function<Status(const Point&)>& push) {
  if (!coordinates) return {};
  if (!is_float(coordinates)) return kyr_helper::fail_message("Unsupported point coordinate type");
  if (value_count(*coordinates) % 3 != 0) return kyr_helper::fail_message("Number of coordinates not divisible by 3");
  for (const std::uint64_t i : indices)
    KYR_TRY_VOID(push(Point{coordinate(*coordinates, 3 * i), coordinate(*coordinates, 3 * i + 1),
                            coordinate(*coordinates, 3 * i + 2)}));
  return {};
}

namespace {

using kyr_geometry::PropertyValueType;
using kyr_geometry::PropertyValues;

PropertyValueType required_kind(ElementType t) {
  switch (t) {
  case ElementType::F32: return PropertyValueType::Float32;
  case ElementType::F64: return PropertyValueType::Float64;
  default: return PropertyValueType::Int64;
  }
}

/// The blocks the values of a piece's arrays are pushed in, one of each kind, kept from one array
/// to the next: what the sink leaves behind in a block serves the next array, instead of a block
/// made and freed for every array.
class PushBlocks {
public:
  PropertyValues& of(PropertyValueType kind) {
    auto& kept = kept_[kind == PropertyValueType::Float32 ? 0 : kind == PropertyValueType::Float64 ? 1 : 2];
    if (!kept) kept = PropertyValues::empty(kind);
    return *kept;
  }

private:
  std::array<std::optional<PropertyValues>, 3> kept_;
};

/// Pushes component `component` of the buffer's tuples of `components` into property `k` (named
/// `name`, on the points or the cells by `alignment`), tuple i `repeat(i)` times (or, with
/// `picked`, the tuples at those indices, each once), in blocks of `blocks`.
/// `once`: every tuple once (or each picked tuple once), `repeat` not asked; then `nulls`, when
/// not empty, marks the tuples that have no value (bit i % 64 of word i / 64).
/// Bits become the integers 0 and 1; unsigned 64-bit values above the largest signed one have no
/// value, told with the array, their count and the first of them.
template <typename Repeat>
Status push_buffer(const ValueBuffer& buffer, std::uint32_t component, std::uint32_t components, std::string_view name,
                   std::uint8_t alignment, std::size_t k, kyr_geometry::GeometrySink& sink, PushBlocks& blocks,
                   Repeat&& repeat, const std::vector<std::uint64_t>* picked = nullptr, bool once = false,
                   std::span<const std::uint64_t> nulls = {}) {
  constexpr std::size_t kBlock = 65536;
  const std::size_t per = components == 0 ? 1 : components;
  return std::visit(
      [&](const auto& b) -> Status {
        using V = std::decay_t<decltype(b)>;
        const auto& v = [&]() -> const auto& {
          if constexpr (std::is_same_v<V, BitValues>) return b.bits;
          else return b;
        }();
        using E = typename std::decay_t<decltype(v)>::value_type;
        using T = std::conditional_t<std::is_same_v<E, float>, float,
                                     std::conditional_t<std::is_same_v<E, double>, double, std::int64_t>>;
        constexpr PropertyValueType kind = std::is_same_v<T, float>    ? PropertyValueType::Float32
                                           : std::is_same_v<T, double> ? PropertyValueType::Float64
                                                                       : PropertyValueType::Int64;
        const std::size_t tuples = v.size() / per;
        const auto at = [&](std::size_t i) { return v[i * per + component]; };
        // Unsigned values past the signed range, by output slot: stored without a value.
        std::vector<std::uint64_t> too_big;
        constexpr auto kTop = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if constexpr (std::is_same_v<E, std::uint64_t>) {
          const std::size_t count = picked ? picked->size() : tuples;
          std::size_t found = 0, first = 0;
          for (std::size_t j = 0; j < count; ++j) {
            const std::size_t i = picked ? static_cast<std::size_t>((*picked)[j]) : j;
            if (at(i) <= kTop) continue;
            if (too_big.empty()) too_big.assign((count + 63) / 64, 0);
            too_big[j / 64] |= std::uint64_t{1} << (j % 64);
            if (found++ == 0) first = i;
          }
          if (found > 0)
            KYR_WARN("kyr_parsers::vtk",
                     "The {} array '{}' holds {} unsigned 64-bit value(s) above the largest 64-bit integer ({}), the "
                     "first {} at {} {}: they are stored without a value",
                     alignment == 0 ? "point" : "cell", name, found, kTop, at(first),
                     alignment == 0 ? "point" : "cell", first);
        }
        const auto beyond = [&](std::size_t j) { return !too_big.empty() && ((too_big[j / 64] >> (j % 64)) & 1u); };
        if (!too_big.empty() && once && !picked) {
          // The marks of the tuples without a value, the ones given and the ones past the range.
          for (std::size_t w = 0; w < std::min(nulls.size(), too_big.size()); ++w) too_big[w] |= nulls[w];
          nulls = too_big;
        }
        PropertyValues& block = blocks.of(kind);
        if (block.as<kind>().len() != 0) block = PropertyValues::empty(kind);
        // The sink takes the block's container and may leave another behind: the container is
        // looked up again after every push, never kept across one.
        auto* c = &block.as<kind>();
        const std::size_t count = picked ? picked->size() : tuples;
        if (once) {
          // One value each, in order: whole blocks written in place, the sink told the count.
          sink.expect_values(k, count);
          for (std::size_t first = 0; first < count; first += kBlock) {
            auto* nullable = dynamic_cast<kyr_geometry::NullableValues<T>*>(&block.as<kind>());
            if (nullable == nullptr || nullable->len() != 0) {
              block = PropertyValues::empty(kind);
              nullable = dynamic_cast<kyr_geometry::NullableValues<T>*>(&block.as<kind>());
              if (nullable == nullptr) kyr_helper::panic("an empty numeric property holds no nullable values");
            }
            const std::size_t m = std::min(kBlock, count - first);
            // kBlock is a multiple of 64: a block's slots start at a word of the marks.
            std::span<const std::uint64_t> marks;
            std::vector<std::uint64_t> picked_marks;
            if (!picked && !nulls.empty() && first / 64 < nulls.size()) {
              marks = nulls.subspan(first / 64, std::min<std::size_t>((m + 63) / 64, nulls.size() - first / 64));
            } else if (picked && !too_big.empty()) {
              picked_marks.assign(too_big.begin() + static_cast<std::ptrdiff_t>(first / 64),
                                  too_big.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min(too_big.size(), first / 64 + (m + 63) / 64)));
              marks = picked_marks;
            }
            const std::span<T> out = nullable->push_block(m, marks);
            for (std::size_t j = 0; j < m; ++j)
              out[j] = beyond(first + j) ? T{}
                                         : static_cast<T>(at(picked ? static_cast<std::size_t>((*picked)[first + j])
                                                                    : first + j));
            KYR_TRY_VOID(sink.push_values(k, block));
          }
          return {};
        }
        c->reserve(std::min(kBlock, count));
        for (std::size_t j = 0; j < count; ++j) {
          const std::size_t i = picked ? static_cast<std::size_t>((*picked)[j]) : j;
          const std::uint64_t n = picked ? 1 : repeat(i);
          for (std::uint64_t r = 0; r < n; ++r) {
            if (beyond(j)) c->push(std::nullopt);
            else c->push(static_cast<T>(at(i)));
            if (c->len() == kBlock) {
              KYR_TRY_VOID(sink.push_values(k, block));
              c = &block.as<kind>();
            }
          }
        }
        if (c->len() > 0) KYR_TRY_VOID(sink.push_values(k, block));
        return {};
      },
      buffer);
}

} // namespace

namespace {

/// Fills the targets from the attribute lists (const, or not: then each array's values are let
/// go once its last component is pushed).
template <typename List>
Status fill_properties(List& point_attributes, List& cell_attributes,
                       std::span<const kyr_geometry::GeometryProperty> targets,
                       const std::vector<std::uint64_t>* cell_point_offsets, kyr_geometry::GeometrySink& sink,
                       const std::vector<std::uint64_t>* point_indices, const AbsentValues* absent) {
  constexpr bool kRelease = !std::is_const_v<List>;
  using Buffer = std::conditional_t<kRelease, ValueBuffer, const ValueBuffer>;
  std::vector<std::pair<Column<Buffer>, std::uint8_t>> selected;
  walk(cell_attributes, [&](const Column<Buffer>& c) { selected.emplace_back(c, 1); });
  walk(point_attributes, [&](const Column<Buffer>& c) { selected.emplace_back(c, 0); });
  PushBlocks blocks;
  for (std::size_t k = 0; k < selected.size() && k < targets.size(); ++k) {
    // Named references, not a structured binding: the lambdas below take them (clang before 16
    // cannot capture a binding).
    const auto& column = selected[k].first;
    const std::uint8_t alignment = selected[k].second;
    const ValueBuffer& buffer = *column.values;
    const std::uint64_t tuples = value_count(buffer) / std::max<std::uint32_t>(column.components, 1);
    const auto push = [&](auto&& repeat, const std::vector<std::uint64_t>* picked, bool once,
                          std::span<const std::uint64_t> nulls = {}) {
      return push_buffer(buffer, column.component, column.components, targets[k].name, alignment, k, sink, blocks,
                         repeat, picked, once, nulls);
    };
    const auto one = [](std::size_t) -> std::uint64_t { return 1; };
    if (targets[k].type() != required_kind(element_type(buffer)))
      return kyr_helper::fail_message("Mismatch between input and target property containers encountered.");
    if (targets[k].alignment == kyr_geometry::PropertyAlignment::CellAligned && cell_point_offsets != nullptr) {
      const auto& offsets = *cell_point_offsets;
      if (tuples > offsets.size())
        return kyr_helper::fail_message(
            fmt::format("The cell property {} holds {} values for {} cells", targets[k].name, tuples, offsets.size()));
      KYR_TRY_VOID(push(
          [&](std::size_t i) -> std::uint64_t {
            const std::uint64_t end = offsets[i];
            const std::uint64_t begin = i == 0 ? 0 : offsets[i - 1];
            return end > begin ? end - begin - 1 : 0;
          },
          nullptr, false));
    } else if (alignment == 0 && point_indices != nullptr) {
      for (const std::uint64_t i : *point_indices)
        if (i >= tuples)
          return kyr_helper::fail_message(
              fmt::format("The point property {} holds {} values, but point {} is used", targets[k].name, tuples, i));
      KYR_TRY_VOID(push(one, point_indices, true));
    } else {
      std::span<const std::uint64_t> nulls;
      if (absent != nullptr) nulls = alignment == 0 ? absent->points : absent->cells;
      KYR_TRY_VOID(push(one, nullptr, true, nulls));
    }
    // Pushed: the array's copy goes with its last component, so the values are held once while
    // the rest follow.
    if constexpr (kRelease)
      if (column.component + 1 >= column.components) *column.values = empty_buffer(element_type(buffer));
  }
  return {};
}

} // namespace

Status fill_properties_from_attributes(const std::vector<Attribute>& point_attributes,
                                       const std::vector<Attribute>& cell_attributes,
                                       std::span<const kyr_geometry::GeometryProperty> targets,
                                       const std::vector<std::uint64_t>* cell_point_offsets,
                                       kyr_geometry::GeometrySink& sink,
                                       const std::vector<std::uint64_t>* point_indices, const AbsentValues* absent) {
  return fill_properties(point_attributes, cell_attributes, targets, cell_point_offsets, sink, point_indices, absent);
}

Status move_properties_from_attributes(PieceData& piece, std::span<const kyr_geometry::GeometryProperty> targets,
                                       const std::vector<std::uint64_t>* cell_point_offsets,
                                       kyr_geometry::GeometrySink& sink,
                                       const std::vector<std::uint64_t>* point_indices, const AbsentValues* absent) {
  return fill_properties(piece.point_data, piece.cell_data, targets, cell_point_offsets, sink, point_indices, absent);
}

} // namespace kyr_parsers::vtk
