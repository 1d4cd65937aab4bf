// The VTK reader: import, classify, open the collection under the file's title with the declared
// properties, and run the one conversion of the file's kind, which adds and fills one part.

#include "kyr_parsers/vtk/reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kyr_geometryhelper/polygon_triangles.hpp"
#include "../face_cuts.hpp"
#include "kyr_helper/huge_pages.hpp"
#include "kyr_helper/names.hpp"
#include "kyr_helper/tracing.hpp"

#include "import_common.hpp"
#include "inflate.hpp"

namespace kyr_parsers::vtk {

using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometrySink;
using kyr_geometry::GeometryTag;
using kyr_geometry::Point;
using kyr_geometry::PropertyList;
using kyr_helper::Result;
using kyr_helper::Status;

namespace {

constexpr std::string_view kTarget = "kyr_parsers::vtk";

using detail::refuse_at;
using detail::refuse_at_cell;

Status check_single_piece(const VtkFile& file, DataSetKind kind) {
  if (file.data.kind != kind) return kyr_helper::fail_message("Unexpected Data");
  if (file.data.pieces.empty())
    return refuse_at(fmt::format("data set {}", data_set_kind_name(file.data.kind)), "File does not contain data");
  if (file.data.pieces.size() > 1) return refuse_at("piece 1", "File contains multiple pieces");
  return {};
}

std::size_t point_count(const PieceData& piece) {
  return piece.points ? value_count(*piece.points) / 3 : 0;
}

/// The points of cell `i`, every index checked against the point count; a fault names the cell
/// `base + i` (the cells of poly data are numbered across its sections).
Result<std::span<const std::uint64_t>> cell_points(const CellArray& cells, std::size_t i, std::size_t points,
                                                   std::string_view what, std::size_t base = 0) {
  const std::uint64_t begin = i == 0 ? 0 : cells.offsets[i - 1];
  const std::uint64_t end = cells.offsets[i];
  const auto span = std::span(cells.connectivity).subspan(begin, end - begin);
  for (std::uint64_t idx : span)
    if (idx >= points)
      return refuse_at_cell(base + i, fmt::format("{} {} refers to point {}, but the piece holds {} points", what,
                                                  base + i, idx, points));
  return span;
}

/// Elements handed to the sink in one call: a run of points or primitives small enough to stay
/// in the cache between its conversion and the sink's copy.
constexpr std::size_t kRun = 16384;

/// Gives back the pages of an array that is read front to back once, whole huge pages at a time
/// (a huge page is never split), as far as it has been read; nothing when not `on`.
class ReadRelease {
public:
  ReadRelease(const void* data, std::size_t bytes, bool on) {
    if (!on || bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    base_ = begin;
    done_ = (begin + kHuge - 1) / kHuge * kHuge;
  }
  /// The first `bytes` of the array are read and never read again.
  void upto(std::size_t bytes) {
    if (base_ == 0) return;
    const std::uintptr_t end = (base_ + bytes) / kHuge * kHuge;
    if (end <= done_) return;
    kyr_helper::drop_pages(reinterpret_cast<const void*>(done_), end - done_);
    done_ = end;
  }

private:
  static constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  std::uintptr_t base_ = 0;
  std::uintptr_t done_ = 0;
};

/// Frees a vector that is read no more.
template <typename T>
void free_vector(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

/// Pushes the piece's points in runs, the sink told their count first; the coordinates are
/// checked first (32- or 64-bit floats, a multiple of 3 values). With `owned` (the piece itself,
/// ours to empty), the coordinates are given back as they are pushed and freed at the end: the
/// piece then holds none, so its point count is taken before.
Status push_piece_points(const PieceData& piece, GeometrySink& sink, PieceData* owned = nullptr) {
  if (!piece.points) return {};
  KYR_TRY_VOID(std::visit(
      [&](const auto& v) -> Status {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::vector<float>> || std::is_same_v<V, std::vector<double>>) {
          if (v.size() % 3 != 0) return kyr_helper::fail_message("Number of coordinates not divisible by 3");
          const std::size_t n = v.size() / 3;
          sink.expect_points(n);
          ReadRelease release(v.data(), v.size() * sizeof(v[0]), owned != nullptr);
          std::vector<Point> run(std::min(kRun, n));
          for (std::size_t first = 0; first < n; first += kRun) {
            const std::size_t count = std::min(kRun, n - first);
            const auto* c = v.data() + 3 * first;
            for (std::size_t i = 0; i < count; ++i, c += 3)
              run[i] = Point{static_cast<double>(c[0]), static_cast<double>(c[1]), static_cast<double>(c[2])};
            KYR_TRY_VOID(sink.push_points(std::span<const Point>(run.data(), count)));
            release.upto(3 * (first + count) * sizeof(v[0]));
          }
          return {};
        } else {
          return kyr_helper::fail_message("Unsupported point coordinate type");
        }
      },
      *piece.points));
  // Emptied, not reset: the piece keeps coordinates of their type, now none.
  if (owned != nullptr && owned->points)
    std::visit(
        [](auto& v) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, BitValues>) free_vector(v);
        },
        *owned->points);
  return {};
}

/// Gives back the bytes of a file behind a position that moves forward, some megabytes at a time.
class FileRelease {
public:
  FileRelease(const detail::FileBytes* file, const std::uint8_t* begin) : file_(file), done_(begin) {}
  void upto(const std::uint8_t* end) {
    if (end - done_ < kStep) return;
    detail::release(file_, done_, end);
    done_ = end;
  }

private:
  static constexpr std::ptrdiff_t kStep = std::ptrdiff_t{4} << 20;
  const detail::FileBytes* file_;
  const std::uint8_t* done_;
};

/// Converts `count` points of coordinates of `type` (32- or 64-bit floats) stored at `b` in the
/// given byte order, the first of them point `first`, and pushes them in runs of at most
/// `run.size()` points through `run`; a coordinate that is no finite number fails the run
/// (detail::LeftNonFinite) before it is pushed.
Status push_point_bytes(const std::uint8_t* b, std::size_t count, ElementType type, bool big_endian,
                        std::vector<Point>& run, GeometrySink& sink, std::uint64_t first) {
  const auto push = [&](auto zero) -> Status {
    using T = decltype(zero);
    using U = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    static_assert(sizeof(Point) == 3 * sizeof(double));
    // One flat loop over the coordinates, which vectorises: a Point is three doubles in a row.
    const auto convert = [&](auto swap, const std::uint8_t* from, std::size_t m) {
      auto* out = reinterpret_cast<std::uint8_t*>(run.data());
      for (std::size_t j = 0; j < 3 * m; ++j) {
        U u;
        std::memcpy(&u, from + j * sizeof(T), sizeof(T));
        if constexpr (decltype(swap)::value) u = std::byteswap(u);
        const double d = static_cast<double>(std::bit_cast<T>(u));
        std::memcpy(out + j * sizeof(double), &d, sizeof(double));
      }
    };
    const bool swap = big_endian != (std::endian::native == std::endian::big);
    for (std::size_t done = 0; done < count;) {
      const std::size_t m = std::min(run.size(), count - done);
      const std::uint8_t* from = b + 3 * done * sizeof(T);
      if (swap) convert(std::true_type{}, from, m);
      else convert(std::false_type{}, from, m);
      KYR_TRY_VOID(detail::check_left_coordinates(
          std::span<const double>(reinterpret_cast<const double*>(run.data()), 3 * m), first + done));
      KYR_TRY_VOID(sink.push_points(std::span<const Point>(run.data(), m)));
      done += m;
    }
    return {};
  };
  if (type == ElementType::F32) return push(float{});
  if (type == ElementType::F64) return push(double{});
  return kyr_helper::fail_message("Unsupported point coordinate type");
}

bool point_coordinate_type(ElementType t) { return t == ElementType::F32 || t == ElementType::F64; }

/// Pushes points whose coordinates an import left in the file (32- or 64-bit floats), converted
/// from the file's bytes in runs and given back as they are.
Status push_packed_points(const detail::PackedValues& p, GeometrySink& sink, const detail::FileBytes* file) {
  if (!point_coordinate_type(p.type)) return kyr_helper::fail_message("Unsupported point coordinate type");
  const std::size_t n = p.count / 3;
  sink.expect_points(n);
  std::vector<Point> run(std::min(kRun, n));
  const std::size_t size = detail::element_size(p.type);
  FileRelease release(file, p.bytes);
  for (std::size_t first = 0; first < n; first += kRun) {
    const std::size_t count = std::min(kRun, n - first);
    const std::uint8_t* b = p.bytes + 3 * first * size;
    KYR_TRY_VOID(push_point_bytes(b, count, p.type, p.big_endian, run, sink, first));
    release.upto(b + 3 * count * size);
  }
  detail::release(file, p.bytes, p.bytes + p.count * size);
  return {};
}

/// Pushes points whose coordinates an import left compressed in the file (32- or 64-bit floats),
/// their blocks inflated a few ahead while the points of those before are converted and pushed.
Status push_compressed_points(const detail::CompressedValues& p, GeometrySink& sink, const detail::FileBytes* file) {
  if (!point_coordinate_type(p.type)) return kyr_helper::fail_message("Unsupported point coordinate type");
  const std::size_t n = p.count / 3;
  sink.expect_points(n);
  std::vector<Point> run(std::min(kRun, n));
  detail::BlockStream stream(p, file);
  return detail::for_each_record_run(stream, 3 * detail::element_size(p.type),
                                     [&](const std::uint8_t* b, std::size_t first, std::size_t count) {
                                       return push_point_bytes(b, count, p.type, p.big_endian, run, sink, first);
                                     });
}

Status check_run_indices(std::span<const std::uint64_t> run, std::size_t first, std::size_t per, std::size_t points,
                         std::string_view what);

/// Pushes `cells` cells of `per` indices each, stored at `b` as `conn` stores its values, from cell
/// `first` on, each one primitive, in runs of at most `run.size() / per` cells through `run`; with
/// `points`, every index is checked against them first.
Status push_cell_bytes(const std::uint8_t* b, std::size_t cells, std::size_t first, std::size_t per, ElementType type,
                       bool big_endian, std::optional<std::size_t> points, std::vector<std::uint64_t>& run,
                       GeometrySink& sink) {
  const std::size_t record = per * detail::element_size(type);
  const std::size_t most = run.size() / per;
  for (std::size_t done = 0; done < cells;) {
    const std::size_t m = std::min(most, cells - done);
    const std::size_t cell = first + done;
    KYR_TRY_VOID(detail::store_indices(type, b + done * record, m * per, big_endian, cell * per, run.data(), "Cell"));
    const auto indices = std::span<const std::uint64_t>(run.data(), m * per);
    if (points) KYR_TRY_VOID(check_run_indices(indices, cell, per, *points, "Cell"));
    KYR_TRY_VOID(sink.push_primitives(indices, per));
    done += m;
  }
  return {};
}

/// Pushes cells whose connectivity an import left in the file, each as it stands one primitive,
/// converted from the file's bytes in runs and given back as they are.
Status push_packed_cells(const detail::PackedCells& c, GeometrySink& sink, const detail::FileBytes* file) {
  const detail::PackedValues& conn = c.connectivity;
  const std::size_t size = detail::element_size(conn.type);
  sink.expect_primitives(c.cells);
  std::vector<std::uint64_t> run(std::min(kRun, c.cells) * c.per);
  FileRelease release(file, conn.bytes);
  for (std::size_t first = 0; first < c.cells; first += kRun) {
    const std::size_t count = std::min(kRun, c.cells - first);
    const std::uint8_t* b = conn.bytes + first * c.per * size;
    KYR_TRY_VOID(push_cell_bytes(b, count, first, c.per, conn.type, conn.big_endian, std::nullopt, run, sink));
    release.upto(b + count * c.per * size);
  }
  detail::release(file, conn.bytes, conn.bytes + conn.count * size);
  return {};
}

/// Pushes cells of three points whose connectivity an import left compressed in the file, each
/// one primitive, every index checked against the `points` of the piece; the blocks are inflated
/// a few ahead while the cells of those before are pushed.
Status push_compressed_cells(const detail::CompressedCells& c, std::size_t points, GeometrySink& sink,
                             const detail::FileBytes* file) {
  const detail::CompressedValues& conn = c.connectivity;
  sink.expect_primitives(c.cells);
  std::vector<std::uint64_t> run(std::min(kRun, c.cells) * c.per);
  detail::BlockStream stream(conn, file);
  return detail::for_each_record_run(stream, c.per * detail::element_size(conn.type),
                                     [&](const std::uint8_t* b, std::size_t first, std::size_t count) {
                                       return push_cell_bytes(b, count, first, c.per, conn.type, conn.big_endian,
                                                              points, run, sink);
                                     });
}

/// The check of the cells an import left unchecked in the file (see detail::PackedCells), run on
/// a thread of its own beside the conversion, which meanwhile hands on the points. Cells that do
/// not pass are read again by an import that checks them (`as_ever`): it names their fault, or
/// gives them as a cell array (cells that are not all of one size).
class CellCheck {
public:
  using Import = std::function<Result<std::pair<VtkFile, detail::PackedPiece>>()>;

  CellCheck() = default;
  CellCheck(const CellCheck&) = delete;
  CellCheck& operator=(const CellCheck&) = delete;

  /// Starts the check of `cells` when they need one; `as_ever` imports the file checking them.
  void start(const detail::PackedCells& cells, const detail::FileBytes* file, Import as_ever) {
    if (!cells.unchecked_offsets) return;
    cells_ = cells;
    as_ever_ = std::move(as_ever);
    pending_ = true;
    try {
      thread_ = std::jthread([this, file] { passed_ = detail::check_packed_cells(cells_, file); });
    } catch (const std::system_error&) {
      passed_ = detail::check_packed_cells(cells_, file);
    }
  }

  /// Whether a check was started and its answer not yet taken.
  bool pending() const { return pending_; }

  /// Waits for the check: true when the cells pass, their largest index then set in `cells`.
  bool passes(detail::PackedCells* cells) {
    if (thread_.joinable()) thread_.join();
    pending_ = false;
    if (passed_ && cells != nullptr) {
      cells->top = cells_.top;
      cells->unchecked_offsets.reset();
    }
    return passed_;
  }

  /// The file imported as ever, for cells that did not pass.
  Result<std::pair<VtkFile, detail::PackedPiece>> import_as_ever() const { return as_ever_(); }

private:
  detail::PackedCells cells_;
  Import as_ever_;
  bool passed_ = true;
  bool pending_ = false;
  // Last, so that it is joined before the members its check uses go.
  std::jthread thread_;
};

/// Settles the cells of `packed` left unchecked: they stay in the file when they pass; otherwise
/// the cells of the file imported as ever go into `piece`, or its failure is answered.
Status settle_cells(CellCheck& check, detail::PackedPiece& packed, PieceData& piece) {
  if (!check.pending() || !packed.cells) return {};
  if (check.passes(&*packed.cells)) return {};
  KYR_TRY(auto again, check.import_as_ever());
  auto& [file, again_packed] = again;
  PieceData& fresh = std::get<PieceData>(file.data.pieces.at(0));
  again_packed.points.reset();
  again_packed.attributes.clear();
  if (again_packed.cells) detail::unpack(fresh, again_packed);
  piece.cells = std::move(fresh.cells);
  packed.cells.reset();
  return {};
}

/// The loaded piece as ours to empty while it is converted: the inline piece of the file the
/// parse owns, or the piece file's own.
PieceData* emptiable(VtkFile& file, LoadedPiece& loaded) {
  if (PieceData* own = loaded.owned()) return own;
  if (auto* inline_data = std::get_if<PieceData>(&file.data.pieces[0]); inline_data == &*loaded) return inline_data;
  return nullptr;
}

/// Fills the open part's properties from the loaded piece's arrays (as
/// fill_properties_from_attributes), each array let go once pushed where the piece is ours to
/// empty: the file's copy of the values shrinks as the properties grow.
Status fill_piece_properties(VtkFile& file, LoadedPiece& loaded, const PropertyList& props,
                             const std::vector<std::uint64_t>* cell_point_offsets, GeometrySink& sink,
                             const std::vector<std::uint64_t>* point_indices = nullptr,
                             const AbsentValues* absent = nullptr) {
  if (PieceData* own = emptiable(file, loaded))
    return move_properties_from_attributes(*own, props, cell_point_offsets, sink, point_indices, absent);
  return fill_properties_from_attributes(loaded->point_data, loaded->cell_data, props, cell_point_offsets, sink,
                                         point_indices, absent);
}

/// Fails with the first index of `run` (the vertices of cells `first`, ... of `per` points each)
/// that is not below `points`.
Status check_run_indices(std::span<const std::uint64_t> run, std::size_t first, std::size_t per, std::size_t points,
                         std::string_view what) {
  std::uint64_t top = 0;
  for (const std::uint64_t idx : run) top = std::max(top, idx);
  if (run.empty() || top < points) return {};
  for (std::size_t k = 0; k < run.size(); ++k)
    if (run[k] >= points)
      return refuse_at_cell(first + k / per, fmt::format("{} {} refers to point {}, but the piece holds {} points",
                                                         what, first + k / per, run[k], points));
  return {};
}

/// Whether any point array and any cell array of the piece becomes a property.
struct ArrayKinds {
  bool points = false;
  bool cells = false;
};
ArrayKinds array_kinds(const PieceData& piece) {
  ArrayKinds k;
  for (const auto& a : select_attribute_arrays(piece.point_data, piece.cell_data)) (a.alignment == 0 ? k.points : k.cells) = true;
  return k;
}

/// Every array that becomes a property holds one value per point or per cell of the data set:
/// `points` and `cells` (absent: not checked). Checked before any value is pushed, so that a file
/// that does not add up fails with the array's name instead of a short or long property.
Status check_value_counts(const PieceData& piece, std::optional<std::uint64_t> points,
                          std::optional<std::uint64_t> cells, std::string_view data_set,
                          const detail::PackedPiece* packed = nullptr) {
  std::vector<PropertyDeclaration> names;
  declare_attribute_properties(piece.point_data, piece.cell_data, names);
  const auto arrays = select_attribute_arrays(piece.point_data, piece.cell_data);
  for (std::size_t k = 0; k < arrays.size() && k < names.size(); ++k) {
    const bool on_points = arrays[k].alignment == 0;
    const auto& expected = on_points ? points : cells;
    const std::uint64_t n = (packed != nullptr ? packed->value_count_of(piece, *arrays[k].values)
                                               : value_count(*arrays[k].values)) /
                            std::max<std::uint32_t>(arrays[k].components, 1);
    if (expected && n != *expected)
      return kyr_helper::fail_message(fmt::format("The {} array '{}' holds {} values, but the {} has {} {}",
                                                  on_points ? "point" : "cell", names[k].name, n, data_set, *expected,
                                                  on_points ? "points" : "cells"));
  }
  return {};
}

/// Points or cells of an extent (dimensions, or inclusive index ranges) along each axis.
std::array<std::uint64_t, 3> extent_points(const Extent& e) {
  if (const auto* d = std::get_if<Dimensions>(&e)) return {d->n[0], d->n[1], d->n[2]};
  const auto& r = std::get<IndexRanges>(e).r;
  std::array<std::uint64_t, 3> n{};
  for (int i = 0; i < 3; ++i)
    n[i] = r[2 * i + 1] < r[2 * i] ? 0 : static_cast<std::uint64_t>(std::int64_t{r[2 * i + 1]} - r[2 * i]) + 1;
  return n;
}
std::optional<std::uint64_t> product(std::array<std::uint64_t, 3> n, std::uint64_t less) {
  std::uint64_t total = 1;
  for (auto x : n)
    if (__builtin_mul_overflow(total, x < less ? 0 : x - less, &total)) return std::nullopt;
  return total;
}
/// The cells along an axis of `n` points as VTK counts them: an axis of one point is one cell
/// thick (a flat grid still has cells).
std::uint64_t vtk_cells_along(std::uint64_t n) { return n <= 1 ? n : n - 1; }
std::optional<std::uint64_t> vtk_cell_count(std::array<std::uint64_t, 3> n) {
  return product({vtk_cells_along(n[0]), vtk_cells_along(n[1]), vtk_cells_along(n[2])}, 0);
}

/// The kinds of arrays a part with one alignment for all its properties can hold.
Status one_array_kind(const ArrayKinds& k, std::string_view data_set, std::string_view part) {
  if (k.points && k.cells)
    return kyr_helper::fail_message(fmt::format("The {} holds point arrays and cell arrays, but a {} holds values of "
                                                "one alignment only: keep the arrays of one kind",
                                                data_set, part));
  return {};
}

Status poly_data_to_point_set(VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::PolyData));
  auto loaded = load_piece(file, 0);
  if (!loaded) return kyr_helper::fail_message(fmt::format("No pieces in PolyData: {}", loaded.error().display()));
  const PieceData& piece = **loaded;
  KYR_TRY_VOID(sink.begin_part(GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(push_piece_points(piece, sink));
  return fill_piece_properties(file, *loaded, props, nullptr, sink);
}

/// Poly data of lines, or an unstructured grid of line and poly-line cells: every point of the
/// piece, each line's consecutive points a segment.
Status poly_data_to_multi_line(VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(sink.begin_part(GeometryTag::MultiLine, {}, std::nullopt, std::monostate{}, std::nullopt));
  const bool grid = file.data.kind == DataSetKind::UnstructuredGrid;
  KYR_TRY_VOID(check_single_piece(file, grid ? DataSetKind::UnstructuredGrid : DataSetKind::PolyData));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  if (grid) KYR_TRY_VOID(check_value_counts(piece, point_count(piece), piece.cells.size(), "unstructured grid"));
  KYR_TRY_VOID(push_piece_points(piece, sink));
  if (!grid && !piece.lines) return kyr_helper::fail_message("MultiLine geometry does not contain lines");
  const CellArray& lines = grid ? piece.cells : *piece.lines;
  const std::size_t n = point_count(piece);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    KYR_TRY(auto pts, cell_points(lines, i, n, "Line"));
    for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
      const std::uint64_t seg[2] = {pts[k], pts[k + 1]};
      KYR_TRY_VOID(sink.push_primitive(seg));
    }
  }
  return fill_piece_properties(file, loaded, props, &lines.offsets, sink);
}

void add_spread(std::vector<std::uint64_t>& spread, std::uint64_t triangles);

/// An unstructured grid of vertex and poly-vertex cells: the points the cells name, cell by cell
/// (the points VTK draws), each with its point values and its cell's values.
Status unstructured_grid_to_point_set(VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::UnstructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  const std::size_t n = point_count(piece);
  KYR_TRY_VOID(check_value_counts(piece, n, piece.cells.size(), "unstructured grid"));
  std::vector<std::uint64_t> used, spread;
  used.reserve(piece.cells.connectivity.size());
  spread.reserve(piece.cells.size());
  for (std::size_t i = 0; i < piece.cells.size(); ++i) {
    KYR_TRY(auto pts, cell_points(piece.cells, i, n, "Cell"));
    used.insert(used.end(), pts.begin(), pts.end());
    add_spread(spread, pts.size());
  }
  KYR_TRY_VOID(sink.begin_part(GeometryTag::PointSet, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(push_points_at(piece.points, used, [&](const Point& p) -> Status {
    KYR_TRY_VOID(sink.push_point(p));
    return {};
  }));
  return fill_piece_properties(file, loaded, props, &spread, sink, &used);
}

/// The triangles of one cell: a strip (every three consecutive points, every second one turned so
/// that all face the same way), or a polygon (a triangle as it stands; a convex polygon cut into a
/// fan from its first point; any other cut so that its triangles cover the polygon alone).
/// `coordinates`: the piece's points, which only a polygon of more than three points reads (a
/// piece may hold none, or have pushed them from the file already). A polygon whose cut finds a
/// fault is noted in `faults` (and left out where no cut covers it); strips need none.
template <typename Push>
Status cell_triangles(std::span<const std::uint64_t> pts, bool strip, const std::optional<ValueBuffer>& coordinates,
                      std::size_t cell, kyr_parsers::detail::FaceCutFaults* faults, Push&& push) {
  if (strip) {
    if (pts.size() < 3)
      return refuse_at_cell(cell,
                            fmt::format("Triangle strip {} holds {} points; a strip needs three", cell, pts.size()));
    for (std::size_t k = 0; k + 2 < pts.size(); ++k) {
      const std::uint64_t tri[3] = {pts[k + (k & 1)], pts[k + 1 - (k & 1)], pts[k + 2]};
      KYR_TRY_VOID(push(tri));
    }
    return {};
  }
  if (pts.size() < 3)
    return refuse_at_cell(cell, fmt::format("Polygon {} holds {} points; a polygon needs three", cell, pts.size()));
  if (pts.size() > 3) {
    if (!coordinates)
      return refuse_at_cell(cell, fmt::format("Polygon {} ({} points) cannot be cut into triangles: the piece holds no "
                                              "coordinates",
                                              cell, pts.size()));
    const auto at = [&](std::uint64_t i) {
      if (const auto* f = std::get_if<std::vector<float>>(&*coordinates))
        return Point{(*f)[3 * i], (*f)[3 * i + 1], (*f)[3 * i + 2]};
      const auto& d = std::get<std::vector<double>>(*coordinates);
      return Point{d[3 * i], d[3 * i + 1], d[3 * i + 2]};
    };
    // A convex polygon is the fan from its first point; any other is cut so that its triangles
    // cover the polygon alone.
    std::vector<Point> corners;
    corners.reserve(pts.size());
    for (std::uint64_t i : pts) corners.push_back(at(i));
    const auto cut = kyr_geometryhelper::cut_polygon(corners);
    if (cut.fault != kyr_geometryhelper::PolygonCutFault::None && faults != nullptr)
      faults->note(cut.fault, cut.triangles.empty(), fmt::format("cell {}", cell));
    for (const auto& t : cut.triangles) {
      const std::uint64_t tri[3] = {pts[t[0]], pts[t[1]], pts[t[2]]};
      KYR_TRY_VOID(push(tri));
    }
    return {};
  }
  for (std::size_t k = 2; k < pts.size(); ++k) {
    const std::uint64_t tri[3] = {pts[0], pts[k - 1], pts[k]};
    KYR_TRY_VOID(push(tri));
  }
  return {};
}

/// Running ends of "triangles of each cell plus one": the cell-value spread of
/// `fill_properties_from_attributes` then repeats each cell's value once per triangle.
void add_spread(std::vector<std::uint64_t>& spread, std::uint64_t triangles) {
  spread.push_back((spread.empty() ? 0 : spread.back()) + triangles + 1);
}

/// Pushes the primitives of `cells`: consecutive cells of exactly `per` points are a run of
/// primitives as they stand, pushed at once; any other cell i goes to `other(i)`, which pushes
/// what it makes of it and answers how many primitives that is. With `spread`, the primitives of
/// each cell are counted there (see add_spread). With `release`, the cells' arrays are given back
/// as they are read. Answers how many primitives were pushed.
template <typename Other>
Result<std::uint64_t> push_cell_primitives(const CellArray& cells, std::size_t per, std::size_t points, std::string_view what,
                            GeometrySink& sink, std::vector<std::uint64_t>* spread, bool release, Other&& other,
                            std::size_t base = 0) {
  if (spread != nullptr) spread->reserve(spread->size() + cells.size());
  sink.expect_primitives(cells.size());
  ReadRelease connectivity(cells.connectivity.data(), cells.connectivity.size() * sizeof(std::uint64_t), release);
  ReadRelease offsets(cells.offsets.data(), cells.offsets.size() * sizeof(std::uint64_t), release);
  // `begin`: where cell i begins in the connectivity, carried along rather than read back from
  // the offsets given back behind. Cell i still reads the end of cell i - 1 (cell_points).
  std::size_t i = 0;
  std::uint64_t begin = 0;
  std::uint64_t pushed = 0;
  while (i < cells.size()) {
    const std::size_t first = i;
    std::uint64_t end = begin;
    while (i < cells.size() && i - first < kRun && cells.offsets[i] == end + per) {
      end += per;
      ++i;
    }
    if (i > first) {
      const auto run = std::span<const std::uint64_t>(cells.connectivity).subspan(begin, end - begin);
      KYR_TRY_VOID(check_run_indices(run, base + first, per, points, what));
      KYR_TRY_VOID(sink.push_primitives(run, per));
      pushed += i - first;
      if (spread != nullptr)
        for (std::size_t k = first; k < i; ++k) add_spread(*spread, 1);
    } else {
      KYR_TRY(const std::uint64_t made, other(i));
      pushed += made;
      if (spread != nullptr) add_spread(*spread, made);
      end = cells.offsets[i];
      ++i;
    }
    begin = end;
    connectivity.upto(end * sizeof(std::uint64_t));
    offsets.upto((i - 1) * sizeof(std::uint64_t));
  }
  return pushed;
}

/// The conversions into a TIN count the triangles they push in `triangles`. Poly data's polygons
/// come first, then its triangle strips, as VTK numbers their cells (and so their cell values).
Status poly_data_to_tin(VtkFile& file, GeometrySink& sink, const PropertyList& props,
                        kyr_parsers::detail::FaceCutFaults& faults, std::uint64_t& triangles) {
  KYR_TRY_VOID(sink.begin_part(GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::PolyData));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  const auto present = [](const std::optional<CellArray>& s) { return s && s->size() > 0; };
  if (!present(piece.strips) && !piece.polys) return kyr_helper::fail_message("The poly data holds no polygons");
  const std::size_t n = point_count(piece);
  const std::size_t cell_count = (piece.polys ? piece.polys->size() : 0) + (present(piece.strips) ? piece.strips->size() : 0);
  KYR_TRY_VOID(check_value_counts(piece, n, cell_count, "poly data"));
  KYR_TRY_VOID(push_piece_points(piece, sink));
  // A cell of three points, strip or polygon, is its one triangle as it stands; a longer polygon
  // needs the coordinates to be cut, so they stay until the end.
  std::vector<std::uint64_t> spread;
  triangles = 0;
  // Cells are numbered across both sections, as their values are.
  std::size_t first_cell = 0;
  for (const bool strips : {false, true}) {
    const std::optional<CellArray>& section = strips ? piece.strips : piece.polys;
    if (!present(section)) continue;
    const CellArray& cells = *section;
    const std::string_view what = strips ? "Triangle strip" : "Polygon";
    KYR_TRY(const std::uint64_t made_here,
            push_cell_primitives(cells, 3, n, what, sink, &spread, false, [&](std::size_t i) -> Result<std::uint64_t> {
              KYR_TRY(auto pts, cell_points(cells, i, n, what, first_cell));
              std::uint64_t made = 0;
              KYR_TRY_VOID(cell_triangles(pts, strips, piece.points, first_cell + i, &faults,
                                          [&](const std::uint64_t(&tri)[3]) -> Status {
                                            ++made;
                                            KYR_TRY_VOID(sink.push_primitive(tri));
                                            return {};
                                          }));
              return made;
            }, first_cell));
    triangles += made_here;
    first_cell += cells.size();
  }
  return fill_piece_properties(file, loaded, props, &spread, sink);
}

/// An unstructured grid of triangles (and of other cells, whose first three points make a
/// triangle), triangle strips, polygons, or quads that carry cell arrays (two triangles each); a
/// polygon or quad that is not convex is cut inside itself, its fault noted in `faults`. The piece
/// is emptied as it is converted: the coordinates once pushed (unless polygons or quads need
/// them), the cell arrays as their runs are. What the import left in the
/// file (`packed`, of the inline piece) goes straight from there: the points, and cells that are
/// all triangles naming points of the piece; other cells (strips, other sizes, an index past the
/// points, whose fault is named cell by cell) are read into the piece first.
Status unstructured_grid_to_tin(VtkFile& file, GeometrySink& sink, const PropertyList& props,
                                detail::PackedPiece& packed, CellCheck& check, kyr_parsers::detail::FaceCutFaults& faults,
                                std::uint64_t& triangles) {
  KYR_TRY_VOID(sink.begin_part(GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::UnstructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  PieceData* owned = emptiable(file, loaded);
  if (packed.any() && owned != std::get_if<PieceData>(&file.data.pieces[0]))
    kyr_helper::panic("arrays left in the file of a piece that is not the file's own");
  const std::size_t n = packed.compressed_points ? packed.compressed_points->count / 3
                        : packed.points           ? packed.points->count / 3
                                                  : point_count(piece);
  const std::size_t cell_count = packed.compressed_cells ? packed.compressed_cells->cells
                                 : packed.cells          ? packed.cells->cells
                                                         : piece.cells.size();
  KYR_TRY_VOID(check_value_counts(piece, n, cell_count, "unstructured grid", &packed));
  // Triangle strips (cell type 6) give all their triangles, polygons (7) and quads (9) theirs;
  // the cell values follow them. A polygon or quad that is not convex is cut by its coordinates,
  // so that they stay in the piece, read from the file first where the import left them there.
  const auto holds = [&](int type) {
    return !piece.cell_types.empty() &&
           std::memchr(piece.cell_types.data(), type, piece.cell_types.size()) != nullptr;
  };
  const bool strips = holds(6), polygons = holds(7), quads = holds(9);
  const bool spread_cells = strips || polygons || quads;
  const bool cut_faces = polygons || quads;
  if (cut_faces && packed.any()) {
    if (packed.cells) KYR_TRY_VOID(settle_cells(check, packed, *owned));
    KYR_TRY_VOID(detail::inflate_left(*owned, packed));
    detail::unpack(*owned, packed);
  }
  if (packed.compressed_points) {
    KYR_TRY_VOID(push_compressed_points(*packed.compressed_points, sink, packed.file));
    packed.compressed_points.reset();
  } else if (packed.points) {
    KYR_TRY_VOID(push_packed_points(*packed.points, sink, packed.file));
    packed.points.reset();
  } else {
    KYR_TRY_VOID(push_piece_points(piece, sink, cut_faces ? nullptr : owned));
  }
  // The cells' check has run beside the points.
  if (packed.cells) KYR_TRY_VOID(settle_cells(check, packed, *owned));
  if (packed.compressed_cells && spread_cells) KYR_TRY_VOID(detail::inflate_left(*owned, packed));
  // Cells of three points left in the file go from there; the values left there too are unpacked.
  const bool compressed_triangles = packed.compressed_cells.has_value();
  if (compressed_triangles || (packed.cells && packed.cells->per == 3 && !spread_cells && packed.cells->top < n)) {
    // Cells of three points are their triangles as they stand.
    triangles = compressed_triangles ? packed.compressed_cells->cells : packed.cells->cells;
    if (compressed_triangles) {
      KYR_TRY_VOID(push_compressed_cells(*packed.compressed_cells, n, sink, packed.file));
      packed.compressed_cells.reset();
    } else {
      KYR_TRY_VOID(push_packed_cells(*packed.cells, sink, packed.file));
      packed.cells.reset();
    }
    free_vector(owned->cell_types);
    if (packed.any()) detail::unpack(*owned, packed);
    return fill_piece_properties(file, loaded, props, nullptr, sink);
  }
  if (packed.any()) detail::unpack(*owned, packed);
  std::vector<std::uint64_t> spread;
  KYR_TRY(triangles, push_cell_primitives(
      piece.cells, 3, n, "Cell", sink, spread_cells ? &spread : nullptr, owned != nullptr,
      [&](std::size_t i) -> Result<std::uint64_t> {
        KYR_TRY(auto pts, cell_points(piece.cells, i, n, "Cell"));
        const bool strip = strips && i < piece.cell_types.size() && piece.cell_types[i] == 6;
        const bool quad = quads && i < piece.cell_types.size() && piece.cell_types[i] == 9;
        const bool polygon = polygons && i < piece.cell_types.size() && piece.cell_types[i] == 7;
        if (quad && pts.size() != 4)
          return refuse_at_cell(i, fmt::format("Quad {} holds {} points; a quad has four", i, pts.size()));
        // A convex quad or polygon is the fan from its first point; any other is cut inside
        // itself, its fault noted.
        if (strip || quad || polygon) {
          std::uint64_t made = 0;
          KYR_TRY_VOID(cell_triangles(pts, strip, piece.points, i, &faults, [&](const std::uint64_t(&tri)[3]) -> Status {
            ++made;
            KYR_TRY_VOID(sink.push_primitive(tri));
            return {};
          }));
          return made;
        }
        if (pts.empty()) return 0;
        if (pts.size() < 3)
          return refuse_at_cell(i, fmt::format("Cell {} holds {} points; a triangle needs three", i, pts.size()));
        const std::uint64_t tri[3] = {pts[0], pts[1], pts[2]};
        KYR_TRY_VOID(sink.push_primitive(tri));
        return 1;
      }));
  if (owned != nullptr) {
    free_vector(owned->cells.connectivity);
    free_vector(owned->cells.offsets);
    free_vector(owned->cell_types);
  }
  return fill_piece_properties(file, loaded, props, spread_cells ? &spread : nullptr, sink);
}

Status unstructured_grid_to_tetrahedral(VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(sink.begin_part(GeometryTag::Tetrahedral, {}, std::nullopt, std::monostate{}, std::nullopt));
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::UnstructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  PieceData* owned = emptiable(file, loaded);
  KYR_TRY_VOID(check_value_counts(piece, point_count(piece), piece.cells.size(), "unstructured grid"));
  const std::size_t n = point_count(piece);
  KYR_TRY_VOID(push_piece_points(piece, sink, owned));
  KYR_TRY_VOID(push_cell_primitives(piece.cells, 4, n, "Cell", sink, nullptr, owned != nullptr,
                                    [&](std::size_t i) -> Result<std::uint64_t> {
                                      KYR_TRY(auto pts, cell_points(piece.cells, i, n, "Cell"));
                                      if (pts.size() < 4)
                                        return refuse_at_cell(i, fmt::format(
                                            "Cell {} holds {} points; a tetrahedron needs four", i, pts.size()));
                                      const std::uint64_t tet[4] = {pts[0], pts[1], pts[2], pts[3]};
                                      KYR_TRY_VOID(sink.push_primitive(tet));
                                      return 1;
                                    }));
  if (owned != nullptr) {
    free_vector(owned->cells.connectivity);
    free_vector(owned->cells.offsets);
    free_vector(owned->cell_types);
  }
  return fill_piece_properties(file, loaded, props, nullptr, sink);
}

/// The flag words of a structured grid's nodes (u fastest, then v, then w): its neighbours along
/// each axis and the outer faces of the box it lies on, so that the grid's boundary faces are
/// known to the writers that draw an s-grid as its surface. Every cell is live.
std::vector<std::uint32_t> structured_node_flags(const std::array<std::uint64_t, 3>& nodes) {
  constexpr std::uint32_t kNext[3] = {1u << 0, 1u << 1, 1u << 2};
  constexpr std::uint32_t kPrevious[3] = {1u << 3, 1u << 4, 1u << 5};
  constexpr std::uint32_t kOnBorder[3] = {1u << 15, 1u << 16, 1u << 17};
  std::vector<std::uint32_t> flags;
  flags.reserve(static_cast<std::size_t>(product(nodes, 0).value_or(0)));
  std::array<std::uint64_t, 3> at{};
  for (at[2] = 0; at[2] < nodes[2]; ++at[2])
    for (at[1] = 0; at[1] < nodes[1]; ++at[1])
      for (at[0] = 0; at[0] < nodes[0]; ++at[0]) {
        std::uint32_t w = 0;
        for (int a = 0; a < 3; ++a) {
          if (at[a] + 1 < nodes[a]) w |= kNext[a];
          if (at[a] > 0) w |= kPrevious[a];
          if (at[a] == 0 || at[a] + 1 == nodes[a]) w |= kOnBorder[a];
        }
        flags.push_back(w);
      }
  return flags;
}

Status structured_grid_to_sgrid(VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::StructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  if (!piece.extent) return kyr_helper::fail_message("The structured grid's piece has no extent");
  kyr_geometry::GridBound bounds;
  if (const auto* d = std::get_if<Dimensions>(&*piece.extent)) {
    bounds.upper = {d->n[0], d->n[1], d->n[2]};
  } else {
    const auto& r = std::get<IndexRanges>(*piece.extent).r;
    bounds.lower = {r[0], r[2], r[4]};
    bounds.upper = {std::int64_t{r[1]} + 1, std::int64_t{r[3]} + 1, std::int64_t{r[5]} + 1};
  }
  const ArrayKinds kinds = array_kinds(piece);
  KYR_TRY_VOID(one_array_kind(kinds, "structured grid", "s-grid"));
  const auto nodes = extent_points(*piece.extent);
  KYR_TRY_VOID(check_value_counts(piece, product(nodes, 0), vtk_cell_count(nodes), "structured grid"));
  if (kinds.cells && product(nodes, 1) != vtk_cell_count(nodes))
    return kyr_helper::fail_message("The structured grid is one node thick along an axis: its s-grid has no cells "
                                    "for its cell arrays");
  kyr_geometry::SGridPartLayout layout;
  layout.bounds = bounds;
  // The part's one alignment byte: 0 cells, 1 nodes.
  layout.prop_alignment = kinds.points ? 1 : 0;
  layout.keep_node_flags = true;
  // Cells and points VTK does not show (ghost cells, blanked points) are kept with no value.
  KYR_TRY(const AbsentValues absent, grid_absent_values(piece.point_data, piece.cell_data, nodes));
  KYR_TRY_VOID(sink.begin_part(GeometryTag::SGrid, {}, std::nullopt, layout, std::nullopt));
  KYR_TRY_VOID(push_piece_points(piece, sink));
  KYR_TRY_VOID(sink.add_node_flag_words(structured_node_flags(nodes)));
  return fill_piece_properties(file, loaded, props, nullptr, sink, nullptr, &absent);
}

/// Image data, or a rectilinear grid of equal steps, as a voxet.
Status image_data_to_voxet(VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, file.data.kind == DataSetKind::RectilinearGrid ? DataSetKind::RectilinearGrid
                                                                                      : DataSetKind::ImageData));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  KYR_TRY(VoxetFrame frame, voxet_frame(file, *loaded));
  const std::string_view what = file.data.kind == DataSetKind::RectilinearGrid ? "rectilinear grid" : "image data";
  // A voxet holds one value per index of its box. Cell arrays (or none) make the box the grid's
  // cells, each value at its cell's centre; point arrays make it the grid's points (the voxet's
  // origin, from vtk_origin, is the place of the first value either way).
  const ArrayKinds kinds = array_kinds(*loaded);
  KYR_TRY_VOID(one_array_kind(kinds, what, "voxet"));
  const auto points = extent_points(frame.extent);
  KYR_TRY_VOID(check_value_counts(*loaded, product(points, 0), vtk_cell_count(points), what));
  // The box's far corner per axis: one past the last cell; with point arrays one past the last
  // point; with cell arrays a flat axis is one cell thick, as VTK counts it.
  kyr_geometry::GridBound bounds;
  std::array<std::int64_t, 3> first{}, last{};
  if (const auto* d = std::get_if<Dimensions>(&frame.extent)) {
    for (int i = 0; i < 3; ++i) last[i] = std::int64_t{d->n[i]} - 1;
  } else {
    const auto& r = std::get<IndexRanges>(frame.extent).r;
    for (int i = 0; i < 3; ++i) first[i] = r[2 * i], last[i] = r[2 * i + 1];
  }
  for (int i = 0; i < 3; ++i) {
    if (kinds.points || (kinds.cells && last[i] == first[i])) ++last[i];
  }
  bounds.lower = {first[0], first[1], first[2]};
  bounds.upper = {last[0], last[1], last[2]};
  const auto& [u, v, w] = frame.axes;
  KYR_TRY(auto orientation, kyr_geometry::grid_orientation_from_axes({u.x, u.y, u.z}, {v.x, v.y, v.z}, {w.x, w.y, w.z}));
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, std::nullopt};
  // Cells and points VTK does not show (ghost cells, blanked points) are kept with no value.
  KYR_TRY(const AbsentValues absent, grid_absent_values(loaded->point_data, loaded->cell_data, points));
  KYR_TRY_VOID(sink.begin_part(GeometryTag::Voxet, {}, std::nullopt, std::move(layout), std::nullopt));
  return fill_piece_properties(file, loaded, props, nullptr, sink, nullptr, &absent);
}

Status unstructured_grid_to_elevation_grid(VtkFile& file, GeometrySink& sink, const PropertyList& props) {
  KYR_TRY_VOID(check_single_piece(file, DataSetKind::UnstructuredGrid));
  KYR_TRY(LoadedPiece loaded, load_piece(file, 0));
  const PieceData& piece = *loaded;
  KYR_TRY(ElevationLattice lattice, elevation_lattice(piece));
  // One elevation and one value of each property per point (quads with cell arrays are a TIN).
  KYR_TRY_VOID(check_value_counts(piece, point_count(piece), std::nullopt, "quad grid"));
  kyr_geometry::GridBound bounds;
  // One layer along w: the box holds the grid's points (an empty w range would hold none).
  bounds.upper = {lattice.columns, lattice.rows, 1};
  KYR_TRY(auto orientation,
          kyr_geometry::grid_orientation_from_axes({lattice.x_step, 0, 0}, {0, lattice.y_step, 0}, {0, 0, 1.0}));
  kyr_geometry::GridPartLayout layout{bounds, orientation, std::nullopt, kyr_geometry::NullableValues<double>{}};
  KYR_TRY_VOID(sink.begin_part(GeometryTag::ElevationGrid, {}, std::nullopt, std::move(layout), std::nullopt));
  const ValueBuffer& c = *piece.points;
  const std::size_t n = value_count(c);
  if (n % 3 != 0) return kyr_helper::fail_message("Number of coordinates not divisible by 3");
  for (std::size_t i = 2; i < n; i += 3) {
    const double z = std::holds_alternative<std::vector<float>>(c) ? std::get<std::vector<float>>(c)[i]
                                                                  : std::get<std::vector<double>>(c)[i];
    KYR_TRY_VOID(sink.push_elevation(z));
  }
  return fill_piece_properties(file, loaded, props, nullptr, sink);
}

/// Warns of the arrays of the file's first piece that become no property, naming each.
void tell_arrays_left_out(const VtkFile& file, std::string_view file_name) {
  if (file.data.pieces.empty()) return;
  const auto* inline_piece = std::get_if<PieceData>(&file.data.pieces[0]);
  std::optional<LoadedPiece> loaded;
  if (inline_piece == nullptr) {
    auto l = load_piece(file, 0);
    if (!l) return;
    loaded.emplace(std::move(*l));
    inline_piece = &**loaded;
  }
  const auto left = arrays_left_out(inline_piece->point_data, inline_piece->cell_data);
  if (left.empty()) return;
  KYR_WARN(kTarget, "{}: {} left out: a property holds one number per point or cell, of a type up to signed 64-bit "
                    "integers or doubles",
           file_name, fmt::join(left, ", "));
}

/// The file's one inline piece when its cell data holds VTK's ghost array, else null.
PieceData* inline_with_ghosts(VtkFile& file) {
  if (file.data.pieces.size() != 1) return nullptr;
  auto* piece = std::get_if<PieceData>(&file.data.pieces[0]);
  if (piece == nullptr) return nullptr;
  const bool ghosts = std::ranges::any_of(piece->cell_data, [](const Attribute& a) {
    if (const auto* d = std::get_if<DataArray>(&a)) return d->name == kGhostArrayName;
    return std::ranges::any_of(std::get<FieldData>(a).arrays,
                               [](const FieldArray& f) { return f.name == kGhostArrayName; });
  });
  return ghosts ? piece : nullptr;
}

/// Leaves out the piece's cells that VTK leaves out, with a warning that counts them.
Status leave_out_ghosts(const VtkFile& file, PieceData& piece, std::string_view file_name) {
  // A grid keeps every cell: the ones VTK leaves out have no value (grid_absent_values).
  KYR_TRY(std::uint64_t dropped, leave_out_ghost_cells(piece, file.data.kind));
  if (dropped != 0)
    KYR_WARN(kTarget, "{}: {} {} marked duplicate or hidden in '{}' left out, as VTK leaves {} out", file_name, dropped,
             dropped == 1 ? "cell" : "cells", kGhostArrayName, dropped == 1 ? "it" : "them");
  return {};
}

/// The refusal of a data set that no conversion takes (field data).
std::unexpected<kyr_helper::ErrorReport> unsupported(const VtkFile& file) {
  return refuse_at(fmt::format("data set {}", data_set_kind_name(file.data.kind)),
                   "Input geometry type is not supported by the vtk parser.");
}

/// A failure after the import named at its place: a cell or the data set where it says so
/// (detail::PlacedRefusal), else the one piece converted. A failure the import located (a line, a
/// byte) keeps its place.
kyr_helper::ErrorReport after_import(kyr_helper::ErrorReport e, std::string_view file_name) {
  if (e.input_location()) return e;
  const auto* placed = e.get<detail::PlacedRefusal>();
  std::string place = placed != nullptr ? placed->place : std::string("piece 0");
  return detail::located(std::move(e), file_name, {std::nullopt, std::nullopt, std::move(place)});
}

Result<kyr_geometry::PropertyValueType> value_kind(ParserPropertyType t) {
  switch (t) {
  case ParserPropertyType::Int64:
  case ParserPropertyType::Float32:
  case ParserPropertyType::Float64:
  case ParserPropertyType::Bool:
  case ParserPropertyType::String: return container_type_of(t);
  case ParserPropertyType::VecInt64:
  case ParserPropertyType::VecFloat32:
  case ParserPropertyType::VecFloat64:
  case ParserPropertyType::VecBool:
    return kyr_helper::fail_message(
        fmt::format("Encountered unsupported vector property type: {}", kyr_helper::name_of(t)));
  case ParserPropertyType::Timestamp: break;
  }
  return kyr_helper::fail_message(fmt::format("Encountered unsupported input property type: {}", kyr_helper::name_of(t)));
}

} // namespace

namespace {

/// The file of `bytes` imported; with `packed`, large binary arrays may be left in the bytes (with
/// `unchecked`, cells among them unchecked).
Result<VtkFile> import_file(const FileSource& source, std::string_view file_name, const detail::FileBytes& bytes,
                            detail::PackedPiece* packed, bool unchecked = false) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos)
    return std::unexpected(
        detail::located(kyr_helper::ErrorReport::message("No file extension could be extracted"), file_name, {}));
  const bool legacy = file_name.substr(dot + 1) == "vtk";
  auto file = packed == nullptr ? (legacy ? detail::import_legacy(bytes.bytes(), &bytes, file_name)
                                          : detail::import_xml(bytes.bytes(), &bytes, file_name))
              : legacy          ? detail::import_legacy(bytes.bytes(), &bytes, file_name, *packed, unchecked)
                                : detail::import_xml(bytes.bytes(), &bytes, file_name, *packed, unchecked);
  if (!file) return file;
  const bool references = std::any_of(file->data.pieces.begin(), file->data.pieces.end(),
                                      [](const Piece& p) { return std::holds_alternative<PieceReference>(p); });
  if (references) file->piece_source = std::make_shared<PieceSource>(PieceSource{source, std::string(file_name)});
  return file;
}

} // namespace

Result<VtkFile> open_vtk_file(const FileSource& source, std::string_view file_name) {
  KYR_TRY(detail::FileBytes bytes, detail::load_file_bytes(source, file_name));
  return import_file(source, file_name, bytes, nullptr);
}

namespace {

/// The file of `bytes` converted into `sink`; cells the import leaves unchecked are checked by
/// `check` beside the conversion.
Status convert_file(const FileSource& source, std::string_view file_name, detail::FileBytes& bytes, CellCheck& check,
                    GeometrySink& sink, bool& compressed) {
  detail::PackedPiece packed;
  KYR_TRY(VtkFile file, import_file(source, file_name, bytes, &packed, true));
  compressed = packed.compressed_points || packed.compressed_cells;
  // The check may answer after this returns: the import again takes the parse's own source,
  // name and bytes.
  const auto as_ever = [&source, file_name, &bytes]() -> Result<std::pair<VtkFile, detail::PackedPiece>> {
    detail::PackedPiece again;
    KYR_TRY(VtkFile f, import_file(source, file_name, bytes, &again));
    return std::pair{std::move(f), std::move(again)};
  };
  if (packed.cells) check.start(*packed.cells, &bytes, as_ever);
  // The pieces of a mesh are read as one, as VTK reads them, and cells VTK leaves out (its ghost
  // array's duplicate and hidden cells) go, before the file is classified: both need the first
  // piece's cells and values read whole.
  const bool pieces = file.data.pieces.size() > 1 && file.data.kind != DataSetKind::FieldData;
  if (auto* first = pieces ? std::get_if<PieceData>(&file.data.pieces[0]) : nullptr; first != nullptr && packed.any()) {
    KYR_TRY_VOID(settle_cells(check, packed, *first));
    KYR_TRY_VOID(detail::inflate_left(*first, packed));
    detail::unpack(*first, packed);
    if (const auto bad = first->points ? detail::first_non_finite(*first->points) : std::nullopt)
      return kyr_helper::fail(detail::LeftNonFinite{bad->first / 3, bad->second});
    compressed = false;
  }
  if (pieces) KYR_TRY_VOID(merge_pieces(file));
  if (auto* piece = inline_with_ghosts(file)) {
    if (packed.any()) {
      KYR_TRY_VOID(settle_cells(check, packed, *piece));
      KYR_TRY_VOID(detail::inflate_left(*piece, packed));
      detail::unpack(*piece, packed);
      if (const auto bad = piece->points ? detail::first_non_finite(*piece->points) : std::nullopt)
        return kyr_helper::fail(detail::LeftNonFinite{bad->first / 3, bad->second});
      compressed = false;
    }
    KYR_TRY_VOID(leave_out_ghosts(file, *piece, file_name));
  }
  KYR_TRY(Classification c, classify_data_set(file));
  // Only a grid's TIN reads them from the bytes; every other conversion from the piece.
  const bool from_bytes = c.feature_type == FeatureGeometryType::Tin && file.data.kind == DataSetKind::UnstructuredGrid;
  if (packed.any() && !from_bytes) {
    auto& piece = std::get<PieceData>(file.data.pieces.at(0));
    KYR_TRY_VOID(settle_cells(check, packed, piece));
    const bool points_left = packed.points || packed.compressed_points;
    KYR_TRY_VOID(detail::inflate_left(piece, packed));
    detail::unpack(piece, packed);
    if (const auto bad = points_left && piece.points ? detail::first_non_finite(*piece.points) : std::nullopt)
      return kyr_helper::fail(detail::LeftNonFinite{bad->first / 3, bad->second});
    // Every array inflated whole: none can hold a fault found late.
    compressed = false;
  }
  // Nothing left in the bytes: they go before the conversion, as a buffer read from a stream
  // would otherwise stay beside the geometry.
  if (!packed.any()) bytes = detail::FileBytes{};
  tell_arrays_left_out(file, file_name);
  KYR_TRY(Point origin, vtk_origin(file, c.feature_type));
  PropertyList props;
  props.reserve(c.properties.size());
  for (const auto& d : c.properties) {
    KYR_TRY(auto kind, value_kind(d.data_type));
    props.emplace_back(d.name,
                       d.alignment == 0 ? kyr_geometry::PropertyAlignment::PointAligned
                                        : kyr_geometry::PropertyAlignment::CellAligned,
                       kyr_geometry::PropertyValues::empty(kind));
  }
  kyr_geometry::SubdividedGeometry whole{kyr_geometry::geometry_common_new(file.title, origin, props, {}, false), {}};
  KYR_TRY_VOID(sink.begin_geometry(BufferedGeometry::collection(std::move(whole))));
  Status converted;
  switch (c.feature_type) {
  case FeatureGeometryType::Undefined: return unsupported(file);
  case FeatureGeometryType::PointSet:
    converted = file.data.kind == DataSetKind::UnstructuredGrid ? unstructured_grid_to_point_set(file, sink, props)
                                                                : poly_data_to_point_set(file, sink, props);
    break;
  case FeatureGeometryType::MultiLine: converted = poly_data_to_multi_line(file, sink, props); break;
  case FeatureGeometryType::Tin:
  {
    kyr_parsers::detail::FaceCutFaults faults;
    std::uint64_t triangles = 0;
    converted = file.data.kind == DataSetKind::PolyData
                    ? poly_data_to_tin(file, sink, props, faults, triangles)
                    : unstructured_grid_to_tin(file, sink, props, packed, check, faults, triangles);
    faults.tell(kTarget, file_name);
    // Nothing is stored empty: a surface whose every face was left out is refused, saying why.
    if (converted && triangles == 0 && faults.left_out() != 0)
      return refuse_at("data set",
                       fmt::format("{} left out, and no other face is left to store: {}",
                                   faults.left_out() == 1
                                       ? std::string("The file's one face could not be cut into triangles and was")
                                       : fmt::format("All {} faces of the file could not be cut into triangles and were",
                                                     faults.left_out()),
                                   faults.left_out_text()));
    break;
  }
  case FeatureGeometryType::Tetrahedral: converted = unstructured_grid_to_tetrahedral(file, sink, props); break;
  case FeatureGeometryType::Voxet: converted = image_data_to_voxet(file, sink, props); break;
  case FeatureGeometryType::SGrid: converted = structured_grid_to_sgrid(file, sink, props); break;
  case FeatureGeometryType::ElevationGrid: converted = unstructured_grid_to_elevation_grid(file, sink, props); break;
  case FeatureGeometryType::Profile:
  case FeatureGeometryType::Segy2D:
  case FeatureGeometryType::Segy3D: kyr_helper::panic("Segy and Profile types cannot be stored in vtk files");
  }
  KYR_TRY_VOID(converted);
  KYR_TRY_VOID(sink.end_part());
  return sink.end_geometry();
}

} // namespace

Status VtkFileParser::parse(FileSource source, std::string_view file_name, GeometrySink& sink) const {
  KYR_SPAN(span, kTarget, "parse_file");
  // The bytes stay while the file is converted: arrays left in them are read from there.
  KYR_TRY(detail::FileBytes bytes, detail::load_file_bytes(source, file_name));
  CellCheck check;
  // Arrays left compressed in the file are inflated as their values are pushed: a fault of any of
  // them, found late, or a failure before it was found, answers what the import that inflates
  // every array answers, when that import fails.
  bool compressed = false;
  Status converted = convert_file(source, file_name, bytes, check, sink, compressed);
  // So does a coordinate of no finite number among points left in the file.
  if (!converted && (compressed || converted.error().holds<detail::LeftNonFinite>())) {
    auto whole = import_file(source, file_name, bytes, nullptr);
    if (!whole) return std::unexpected(std::move(whole).error());
  }
  // A failure while cells left unchecked were still being checked: a fault of those cells comes
  // first, as an import that checks them meets it before anything else.
  if (!converted && check.pending() && !check.passes(nullptr)) {
    auto as_ever = check.import_as_ever();
    if (!as_ever) return std::unexpected(std::move(as_ever).error());
  }
  if (!converted) return std::unexpected(after_import(std::move(converted).error(), file_name));
  return converted;
}

namespace {

/// The faces a surface's conversion cuts with a fault, found in the imported piece without
/// building the surface: the polygons of poly data (its strips need no cut) and the polygons and
/// quads of an unstructured grid, each of more than three points, numbered as the conversion
/// numbers them. A piece the conversion refuses gives none: the reading tells why.
kyr_parsers::detail::FaceCutFaults listed_face_cuts(VtkFile& file) {
  kyr_parsers::detail::FaceCutFaults faults;
  const bool poly_data = file.data.kind == DataSetKind::PolyData;
  if (!check_single_piece(file, poly_data ? DataSetKind::PolyData : DataSetKind::UnstructuredGrid)) return {};
  // A piece in a file of its own is not imported for a listing: its faces are told by the reading.
  const auto* inline_piece = std::get_if<PieceData>(&file.data.pieces[0]);
  if (inline_piece == nullptr) return {};
  const PieceData& piece = *inline_piece;
  const std::size_t n = point_count(piece);
  const auto none = [](const std::uint64_t(&)[3]) -> Status { return {}; };
  // A quad of other than four points is refused by the conversion.
  const auto cut = [&](const CellArray& cells, std::size_t i, std::string_view what, bool quad) -> Status {
    KYR_TRY(auto pts, cell_points(cells, i, n, what));
    if (quad && pts.size() != 4) return kyr_helper::fail_message("not a quad");
    if (pts.size() <= 3) return {};
    return cell_triangles(pts, false, piece.points, i, &faults, none);
  };
  // Values that do not match the piece's points and cells are refused before any face is cut.
  const std::size_t cells = poly_data ? (piece.polys ? piece.polys->size() : 0) + (piece.strips ? piece.strips->size() : 0)
                                      : piece.cells.size();
  if (!check_value_counts(piece, n, cells, poly_data ? "poly data" : "unstructured grid")) return {};
  if (poly_data) {
    // The polygons come first in VTK's numbering of poly data's cells.
    if (!piece.polys) return faults;
    for (std::size_t i = 0; i < piece.polys->size(); ++i)
      if (!cut(*piece.polys, i, "Polygon", false)) return {};
    return faults;
  }
  for (std::size_t i = 0; i < piece.cells.size() && i < piece.cell_types.size(); ++i) {
    const std::uint8_t type = piece.cell_types[i];
    if (type != 7 && type != 9) continue;
    if (!cut(piece.cells, i, "Cell", type == 9)) return {};
  }
  return faults;
}

} // namespace

Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name) {
  KYR_TRY(VtkFile file, open_vtk_file(source, file_name));
  if (auto merged = merge_pieces(file); !merged) return std::unexpected(after_import(std::move(merged).error(), file_name));
  if (auto* piece = inline_with_ghosts(file))
    if (auto s = leave_out_ghosts(file, *piece, file_name); !s) return std::unexpected(after_import(std::move(s).error(), file_name));
  auto c = classify_data_set(file);
  if (!c) return std::unexpected(after_import(std::move(c).error(), file_name));
  if (c->feature_type == FeatureGeometryType::Undefined)
    return std::unexpected(after_import(unsupported(file).error(), file_name));
  // The faces a surface's reading cuts with a fault are told by the listing too, so that they are
  // known before the upload reads the surface: the file is imported whole already.
  if (c->feature_type == FeatureGeometryType::Tin) listed_face_cuts(file).tell(kTarget, file_name);
  tell_arrays_left_out(file, file_name);
  GeometryFileHeader header;
  header.name = std::move(file.title);
  for (auto& d : c->properties) header.properties.push_back({std::move(d.name), d.alignment, d.data_type});
  header.feature_type = c->feature_type;
  std::vector<GeometryFileHeader> out;
  out.push_back(std::move(header));
  return out;
}

} // namespace kyr_parsers::vtk
