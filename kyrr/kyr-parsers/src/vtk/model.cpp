// The parts of the VTK file model shared by both importers: names, buffers, piece loading.

#include "kyr_parsers/vtk/model.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "../located.hpp"
#include "import_common.hpp"
#include "kyr_helper/side_by_side.hpp"

namespace kyr_parsers::vtk {

// Turns raw file bytes into the typed buffers, index arrays and pieces that the conversions in
// reader.cpp read. Arrays may first stay in the file as packed values; check_packed_cells then
// tests their cells, and unpack copies points, attributes and cells into the piece, giving the
// file's bytes back as it goes. Large reads run through in_steps, whose steps may run side by side
// and so write to separate ranges. Cell offsets are the end positions of cells in the
// connectivity, and check_cells tests that rule. Callers settle unchecked cells before unpack,
// which panics otherwise.
std::string_view element_type_name(ElementType t) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "Bit", "UInt8", "Int8", "UInt16", "Int16", "UInt32", "Int32", "UInt64", "Int64", "Float32", "Float64"};
  return kNames[static_cast<std::size_t>(t)];
}

// Bits are counted one by one, not as packed bytes, so a bit buffer made from 2 bytes counts 16
// values.
std::size_t value_count(const ValueBuffer& b) {
  return std::visit(
      [](const auto& v) -> std::size_t {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, BitValues>) return v.bits.size();
        else return v.size();
      },
      b);
}

// Besides giving a buffer to fill, the result serves as a type tag: buffer_from_bytes and
// store_indices visit it to get from the run-time element type to a C++ type.
ValueBuffer empty_buffer(ElementType t) {
  switch (t) {
  case ElementType::Bit: return BitValues{};
  case ElementType::U8: return std::vector<std::uint8_t>{};
  case ElementType::I8: return std::vector<std::int8_t>{};
  case ElementType::U16: return std::vector<std::uint16_t>{};
  case ElementType::I16: return std::vector<std::int16_t>{};
  case ElementType::U32: return std::vector<std::uint32_t>{};
  case ElementType::I32: return std::vector<std::int32_t>{};
  case ElementType::U64: return std::vector<std::uint64_t>{};
  case ElementType::I64: return std::vector<std::int64_t>{};
  case ElementType::F32: return std::vector<float>{};
  case ElementType::F64: return std::vector<double>{};
  }
  // Reached only by a value that is none of the enumerators.
  return std::vector<double>{};
}

std::string_view data_set_kind_name(DataSetKind k) {
  switch (k) {
  case DataSetKind::ImageData: return "ImageData";
  case DataSetKind::StructuredGrid: return "StructuredGrid";
  case DataSetKind::RectilinearGrid: return "RectilinearGrid";
  case DataSetKind::UnstructuredGrid: return "UnstructuredGrid";
  case DataSetKind::PolyData: return "PolyData";
  case DataSetKind::FieldData: return "FieldData";
  }
  return "?";
}

// Searches the table from the front. A number in one of its gaps is no failure: 17 gives
// "Unknown(17)".
std::string cell_type_name(std::uint8_t type) {
  static constexpr std::pair<std::uint8_t, std::string_view> kNames[] = {
      {0, "EmptyCell"}, {1, "Vertex"}, {2, "PolyVertex"}, {3, "Line"}, {4, "PolyLine"},
      {5, "Triangle"}, {6, "TriangleStrip"}, {7, "Polygon"}, {8, "Pixel"}, {9, "Quad"},
      {10, "Tetra"}, {11, "Voxel"}, {12, "Hexahedron"}, {13, "Wedge"}, {14, "Pyramid"},
      {15, "PentagonalPrism"}, {16, "HexagonalPrism"}, {21, "QuadraticEdge"},
      {22, "QuadraticTriangle"}, {23, "QuadraticQuad"}, {24, "QuadraticTetra"},
      {25, "QuadraticHexahedron"}, {26, "QuadraticWedge"}, {27, "QuadraticPyramid"},
      {28, "BiquadraticQuad"}, {29, "TriquadraticHexahedron"}, {30, "QuadraticLinearQuad"},
      {31, "QuadraticLinearWedge"}, {32, "BiquadraticQuadraticWedge"},
      {33, "BiquadraticQuadraticHexahedron"}, {34, "BiquadraticTriangle"}, {35, "CubicLine"},
      {36, "QuadraticPolygon"}, {37, "TriquadraticPyramid"}, {41, "ConvexPointSet"},
      {42, "Polyhedron"}, {51, "ParametricCurve"}, {52, "ParametricSurface"},
      {53, "ParametricTriSurface"}, {54, "ParametricQuadSurface"}, {55, "ParametricTetraRegion"},
      {56, "ParametricHexRegion"}, {60, "HigherOrderEdge"}, {61, "HigherOrderTriangle"},
      {62, "HigherOrderQuad"}, {63, "HigherOrderPolygon"}, {64, "HigherOrderTetrahedron"},
      {65, "HigherOrderWedge"}, {66, "HigherOrderPyramid"}, {67, "HigherOrderHexahedron"},
      {68, "LagrangeCurve"}, {69, "LagrangeTriangle"}, {70, "LagrangeQuadrilateral"},
      {71, "LagrangeTetrahedron"}, {72, "LagrangeHexahedron"}, {73, "LagrangeWedge"},
      {74, "LagrangePyramid"}, {75, "BezierCurve"}, {76, "BezierTriangle"},
      {77, "BezierQuadrilateral"}, {78, "BezierTetrahedron"}, {79, "BezierHexahedron"},
      {80, "BezierWedge"}, {81, "BezierPyramid"},
  };
  for (const auto& [n, name] : kNames)
    if (n == type) return std::string(name);
  return fmt::format("Unknown({})", type);
}

namespace detail {

kyr_helper::ErrorReport located(kyr_helper::ErrorReport e, std::string_view file, const FaultPlace& at) {
  return kyr_parsers::detail::located(std::move(e), {std::string(file), at.line, at.offset}, at.other);
}

std::uint64_t line_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (!bytes.empty()) offset = std::min(offset, bytes.size() - 1);
  const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  return 1 + static_cast<std::uint64_t>(std::count(bytes.begin(), end, '\n'));
}

// The message leaves the place out, because after_import in reader.cpp takes it from the refusal
// and hands it to located separately.
std::string error_message(const PlacedRefusal& r) { return r.text; }
void debug_write(kyr_helper::DebugWriter& w, const PlacedRefusal& r) {
  w.record("PlacedRefusal").field("text", r.text).field("place", r.place).finish();
}

std::string non_finite_coordinate(std::string_view what, double value, std::uint64_t point) {
  return fmt::format("{}: the coordinate {} of point {} is not a finite number", what, value, point);
}

// The index answered counts values, not points, so callers divide it by 3. Integer and bit buffers
// give nullopt, as they cannot hold an infinity or a NaN.
std::optional<std::pair<std::size_t, double>> first_non_finite(const ValueBuffer& coordinates) {
  return std::visit(
      [](const auto& v) -> std::optional<std::pair<std::size_t, double>> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::vector<float>> || std::is_same_v<V, std::vector<double>>) {
          if (const auto i = first_non_finite(v.data(), v.size())) return std::pair{*i, static_cast<double>(v[*i])};
        }
        return std::nullopt;
      },
      coordinates);
}

std::string error_message(const LeftNonFinite& r) { return non_finite_coordinate("Points", r.value, r.point); }
void debug_write(kyr_helper::DebugWriter& w, const LeftNonFinite& r) {
  w.record("LeftNonFinite").field("point", r.point).field("value", r.value).finish();
}

// Checks one run of converted coordinates; `first` is the number of the run's first point within
// the whole array, so that the fault names the point as the file counts it.
kyr_helper::Status check_left_coordinates(std::span<const double> xyz, std::uint64_t first) {
  const auto i = first_non_finite(xyz.data(), xyz.size());
  if (!i) return {};
  // With `first` 16384 and the bad value at index 7 of the run, the point named is 16384 + 7 / 3 =
  // 16386.
  return std::unexpected(kyr_helper::ErrorReport::from(LeftNonFinite{first + *i / 3, xyz[*i]}));
}

// Cell i spans offsets[i - 1] to offsets[i], the first cell starting at 0. Offsets that pass never
// fall and never exceed the connectivity, which cell_points relies on when it takes its subspan.
// Offsets 3, 3, 7 over 7 entries pass, the second cell being empty; 3, 2 fails at cell 1. The
// values of the connectivity are not looked at here.
kyr_helper::Status check_cells(const CellArray& cells, std::string_view section) {
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < cells.offsets.size(); ++i) {
    const std::uint64_t o = cells.offsets[i];
    if (o < previous)
      return kyr_helper::fail_message(
          fmt::format("{}: the offset of cell {} ({}) lies before the end of the cell before it ({})", section, i,
                      o, previous));
    // An offset equal to the size is allowed, since it is the end of a cell and not the index of
    // an entry.
    if (o > cells.connectivity.size())
      return kyr_helper::fail_message(fmt::format(
          "{}: the offset of cell {} ({}) lies past the connectivity of {} entries", section, i, o,
          cells.connectivity.size()));
    previous = o;
  }
  return {};
}

// The number of values follows from the byte count, and bytes at the end that do not fill a value
// are left out: 10 bytes of Float64 give one value.
ValueBuffer buffer_from_bytes(ElementType t, std::span<const std::uint8_t> bytes, bool big_endian) {
  ValueBuffer out = empty_buffer(t);
  std::visit(
      [&](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BitValues>) {
          // Packed bits, the first value in the most significant bit.
          v.bits.resize(bytes.size() * 8);
          // Value 10, for example, is in byte 1, shifted down by 7 - 2 = 5.
          for (std::size_t i = 0; i < v.bits.size(); ++i) v.bits[i] = (bytes[i / 8] >> (7 - i % 8)) & 1u;
        } else {
          using T = typename V::value_type;
          copy_values<T>(bytes.data(), bytes.size() / sizeof(T), big_endian, v);
        }
      },
      out);
  return out;
}


// Splits 0 to `count` into half-open ranges and calls `step` on each: 10 in steps of 4 gives 0-4,
// 4-8 and 8-10. In sequence, the first failure ends the loop. In parallel, steps must not depend
// on each other's order or write to the same place.
kyr_helper::Status in_steps(std::size_t count, std::size_t per_step, bool parallel,
                            const std::function<kyr_helper::Status(std::size_t, std::size_t)>& step) {
  // A step of zero would never advance either loop below.
  per_step = std::max<std::size_t>(per_step, 1);
  if (!parallel || count <= per_step) {
    std::size_t i = 0;
    // The body runs before the test, so a count of zero still calls step(0, 0) once; a step has to
    // cope with an empty range.
    do {
      const std::size_t n = std::min(per_step, count - i);
      KYR_TRY_VOID(step(i, i + n));
      i += n;
    } while (i < count);
    return {};
  }
  std::vector<kyr_helper::SideTask> tasks;
  for (std::size_t i = 0; i < count; i += per_step) {
    const std::size_t last = std::min(count, i + per_step);
    // The bounds are copied because the loop goes on changing `i`. `step` is held by reference, so
    // the tasks have to end before this function returns.
    tasks.emplace_back([&step, i, last](std::stop_token) { return step(i, last); });
  }
  return kyr_helper::run_side_by_side(std::move(tasks));
}

/// The largest of `count` indices of type `ct`, or nullopt when one is negative (or the type is
/// none of the wide integers); read on a few threads when large.
std::optional<std::uint64_t> largest_index(ElementType ct, const std::uint8_t* cb, std::size_t count, bool big_endian) {
  std::optional<std::uint64_t> out;
  with_wide_index_type(ct, [&](auto zero) {
    using T = decltype(zero);
    // Only read (the first touch of a mapped file's pages among it): side by side from a few MB.
    constexpr std::size_t kStep = std::size_t{1} << 18;
    // Rounded up, so that a last partial step has a slot: 600000 values in steps of 262144 need 3.
    const std::size_t steps = (count + kStep - 1) / kStep;
    // Each step writes its own slot, so no lock is needed. There is at least one slot, which keeps
    // the min_element and max_element below valid for no values; the answer is then 0.
    std::vector<T> low(std::max<std::size_t>(steps, 1), 0), high(std::max<std::size_t>(steps, 1), 0);
    (void)in_steps(count, kStep, count * sizeof(T) >= (std::size_t{4} << 20),
                   [&](std::size_t first, std::size_t last) -> kyr_helper::Status {
                     const auto scan = [&](auto swap) {
                       // Starting at 0 is enough: `lo` drops below it only for a negative value,
                       // and then `hi` is not used.
                       T lo = 0, hi = 0;
                       const std::uint8_t* p = cb + first * sizeof(T);
                       for (std::size_t i = 0; i < last - first; ++i) {
                         T x;
                         // Copied out rather than read through a T pointer, as values in a file
                         // need not be aligned for T.
                         std::memcpy(&x, p + i * sizeof(T), sizeof(T));
                         if constexpr (decltype(swap)::value) x = std::byteswap(x);
                         lo = std::min(lo, x);
                         hi = std::max(hi, x);
                       }
                       // Steps begin at multiples of kStep, so this division gives the step's own
                       // slot.
                       low[first / kStep] = lo;
                       high[first / kStep] = hi;
                     };
                     // Bytes are swapped only when the file's order differs from the machine's.
                     // Choosing here, once per step, keeps the test out of the loop.
                     if (big_endian != (std::endian::native == std::endian::big)) scan(std::true_type{});
                     else scan(std::false_type{});
                     return {};
                   });
    // Returning leaves `out` empty, which is how a negative index is answered.
    if (*std::min_element(low.begin(), low.end()) < 0) return;
    out = static_cast<std::uint64_t>(*std::max_element(high.begin(), high.end()));
  });
  return out;
}

// Tells whether value i equals first + step * i throughout. With `first` 3 and `step` 3, the
// values 3, 6, 9 pass: the end offsets of triangles. An empty array of a wide integer type passes.
bool counts_up(ElementType t, const std::uint8_t* b, std::size_t count, bool big_endian, std::uint64_t first,
               std::uint64_t step) {
  // Stays false when the type is no wide integer, as the callback that sets it is then not run.
  bool out = false;
  with_wide_index_type(t, [&](auto zero) {
    using T = decltype(zero);
    constexpr std::size_t kStep = std::size_t{1} << 18;
    const std::size_t steps = std::max<std::size_t>((count + kStep - 1) / kStep, 1);
    std::vector<std::uint64_t> bad(steps, 0);
    (void)in_steps(count, kStep, count * sizeof(T) >= (std::size_t{4} << 20),
                   [&](std::size_t from, std::size_t to) -> kyr_helper::Status {
                     const auto scan = [&](auto swap) {
                       std::uint64_t wrong = 0;
                       // `i` counts from the start of the array, not of the step, so each step can
                       // work out its expected values without the one before it.
                       for (std::size_t i = from; i < to; ++i) {
                         T x;
                         std::memcpy(&x, b + i * sizeof(T), sizeof(T));
                         if constexpr (decltype(swap)::value) x = std::byteswap(x);
                         // The XOR is zero only when both are equal, and the OR keeps any
                         // difference found: 10 where 9 is expected leaves 3. This needs no branch
                         // per value.
                         wrong |= static_cast<std::uint64_t>(x) ^ (first + step * i);
                       }
                       bad[from / kStep] = wrong;
                     };
                     if (big_endian != (std::endian::native == std::endian::big)) scan(std::true_type{});
                     else scan(std::false_type{});
                     return {};
                   });
    out = std::all_of(bad.begin(), bad.end(), [](std::uint64_t w) { return w == 0; });
  });
  return out;
}

// Tests that the offsets are evenly spaced, then that the connectivity holds no negative index.
// The offsets are dropped from `cells` whether they pass or not, so a false answer must be acted
// on at once: settle_cells imports the file again. Cells with nothing left to check pass straight
// away, their `top` untouched.
bool check_packed_cells(PackedCells& cells, const FileBytes* file) {
  if (!cells.unchecked_offsets) return true;
  // A copy, because the reset below destroys the value held in `cells`.
  const PackedValues o = *cells.unchecked_offsets;
  const PackedValues& c = cells.connectivity;
  cells.unchecked_offsets.reset();
  const bool regular = counts_up(o.type, o.bytes, o.count, o.big_endian, cells.offsets_first, cells.per);
  // The offsets are not needed again here, so their bytes are given back before the connectivity,
  // often the larger array, is read.
  release(file, o.bytes, o.bytes + o.count * element_size(o.type));
  if (!regular) return false;
  const auto top = largest_index(c.type, c.bytes, c.count, c.big_endian);
  if (!top) return false;
  // Not compared with the point count here. The TIN conversion does that before it pushes these
  // cells unchecked from the file.
  cells.top = *top;
  return true;
}

// Finds the buffer inside the piece that this array belongs to: a data array directly, or one
// array of a field when `field_array` is set. An index past its list, or an attribute of the other
// kind, gives null. The pointer leads into the piece's own lists and holds only while those stay
// as they are.
const ValueBuffer* PackedAttribute::target(const PieceData& piece) const {
  const auto& list = on_cells ? piece.cell_data : piece.point_data;
  if (index >= list.size()) return nullptr;
  if (!field_array) {
    const auto* d = std::get_if<DataArray>(&list[index]);
    return d == nullptr ? nullptr : &d->values;
  }
  const auto* f = std::get_if<FieldData>(&list[index]);
  return f == nullptr || *field_array >= f->arrays.size() ? nullptr : &f->arrays[*field_array].values;
}

// While values are still in the file, the piece's buffer does not tell their number, so it comes
// from the packed record. The match is by address: `values` must be the buffer within `piece`,
// since a copy would be counted by its own size.
std::size_t PackedPiece::value_count_of(const PieceData& piece, const ValueBuffer& values) const {
  for (const PackedAttribute& a : attributes)
    if (a.target(piece) == &values) return a.values.count;
  return value_count(values);
}

// Copies in steps of 8 MB, which is 1048576 doubles each, into separate parts of the new buffer.
ValueBuffer unpack_values(const PackedValues& p, const FileBytes* file) {
  return typed_buffer(p.type, p.count, [&](auto* v) {
    using T = std::remove_pointer_t<decltype(v)>;
    (void)in_steps(p.count, (std::size_t{8} << 20) / sizeof(T), p.count * sizeof(T) >= kParallelCopy,
                   [&](std::size_t first, std::size_t last) -> kyr_helper::Status {
                     const std::uint8_t* src = p.bytes + first * sizeof(T);
                     copy_swapped(src, last - first, p.big_endian, v + first);
                     // Given back only once this step has copied its range.
                     release(file, src, src + (last - first) * sizeof(T));
                     return {};
                   });
  });
}

// Moves what is packed in the file into the piece and empties those records, so a second call does
// nothing. Values left compressed are not handled here; callers in reader.cpp run inflate_left
// first where there may be some.
void unpack(PieceData& piece, PackedPiece& packed) {
  // The cells are rebuilt below from their count and size alone, which is right only once the
  // offsets are known to be evenly spaced.
  if (packed.cells && packed.cells->unchecked_offsets) kyr_helper::panic("cells left in the file are unpacked unchecked");
  if (packed.points) {
    piece.points = unpack_values(*packed.points, packed.file);
    packed.points.reset();
  }
  for (const PackedAttribute& a : packed.attributes) {
    const ValueBuffer* target = a.target(piece);
    // The const in target's answer comes from its signature; the piece itself is ours to change,
    // so the buffer is written through it.
    if (target == nullptr) kyr_helper::panic("values left in the file for an array the piece does not hold");
    *const_cast<ValueBuffer*>(target) = unpack_values(a.values, packed.file);
  }
  packed.attributes.clear();
  if (packed.cells) {
    const PackedCells& c = *packed.cells;
    const PackedValues& conn = c.connectivity;
    const std::size_t size = element_size(conn.type);
    // Makes the regular offsets and room for the connectivity, which the steps below then fill,
    // each from its own `first` on.
    CellArray cells = uniform_cells(c.cells, c.per, conn.count);
    // Checked when imported: integers, none negative.
    (void)in_steps(conn.count, std::size_t{1} << 20, conn.count * size >= kParallelCopy,
                   [&](std::size_t first, std::size_t last) -> kyr_helper::Status {
                     const std::uint8_t* src = conn.bytes + first * size;
                     KYR_TRY_VOID(store_indices(conn.type, src, last - first, conn.big_endian, first,
                                                cells.connectivity.data() + first, "connectivity"));
                     release(packed.file, src, src + (last - first) * size);
                     return {};
                   });
    piece.cells = std::move(cells);
    packed.cells.reset();
  }
}

// Converts `count` stored integers to 64-bit indices at `dst`, which must have room for them. Bits
// and floats are refused before anything is written. On a negative value `dst` has already been
// filled, so the caller has to discard it. `first` only shifts the entry number in the message.
kyr_helper::Status store_indices(ElementType t, const std::uint8_t* b, std::size_t count, bool big_endian,
                                 std::size_t first, std::uint64_t* dst, std::string_view what) {
  // Holds no values; visiting it selects the type to read.
  ValueBuffer probe = empty_buffer(t);
  kyr_helper::Status status;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BitValues> || std::is_same_v<V, std::vector<float>> ||
                      std::is_same_v<V, std::vector<double>>) {
          status = kyr_helper::fail_message(fmt::format("{}: indices must be integers", what));
        } else {
          using T = typename V::value_type;
          // An unsigned 64-bit value is already an index and cannot be negative, so only its byte
          // order may need changing.
          if constexpr (std::is_same_v<T, std::uint64_t>) {
            copy_swapped(b, count, big_endian, dst);
          } else {
            // Converted without a branch per value; a negative value is looked for only when the
            // smallest one is.
            // The byte order is decided once, so that the loop of each order vectorises.
            const auto convert = [&](auto swap) {
              T low = 0;
              for (std::size_t i = 0; i < count; ++i) {
                T x;
                std::memcpy(&x, b + i * sizeof(T), sizeof(T));
                if constexpr (decltype(swap)::value && sizeof(T) > 1) x = std::byteswap(x);
                low = std::min(low, x);
                // A negative value wraps to a huge index here; the test of `low` afterwards turns
                // that into a failure.
                dst[i] = static_cast<std::uint64_t>(x);
              }
              return low;
            };
            const bool swap = big_endian != (std::endian::native == std::endian::big);
            const T low = swap ? convert(std::true_type{}) : convert(std::false_type{});
            if constexpr (std::is_signed_v<T>) {
              if (low < 0) {
                // A second pass, made only on failure, finds the first negative entry. With
                // `first` 300 and the value at i = 4, the message names entry 304.
                for (std::size_t i = 0; i < count; ++i) {
                  const T x = from_bytes<T>(b + i * sizeof(T), big_endian);
                  if (x < 0) {
                    status = kyr_helper::fail_message(fmt::format("{}: entry {} is negative ({})", what, first + i, x));
                    return;
                  }
                }
              }
            }
          }
        }
      },
      probe);
  return status;
}

// Makes room at the end of `out` and converts straight into it, leaving the entries before as they
// are.
kyr_helper::Status append_indices(ElementType t, const std::uint8_t* b, std::size_t count, bool big_endian,
                                  std::size_t first, std::vector<std::uint64_t>& out, std::string_view what) {
  const std::size_t at = out.size();
  resize_array(out, at + count);
  auto s = store_indices(t, b, count, big_endian, first, out.data() + at, what);
  // Cuts off the entries of a failed conversion, so `out` has its former length again.
  if (!s) out.resize(at);
  return s;
}

// Takes the buffer over: unsigned 64-bit values are moved out without a copy, other types are
// converted by the overload below. `signed_bits` says that the unsigned values are the bit
// patterns of signed ones, so that negative ones can still be refused.
kyr_helper::Result<std::vector<std::uint64_t>> to_indices(ValueBuffer&& b, std::string_view what, bool signed_bits) {
  auto* u = std::get_if<std::vector<std::uint64_t>>(&b);
  if (u == nullptr) {
    auto out = to_indices(std::as_const(b), what);
    // Frees the source values, even after a failed conversion, while the buffer keeps its element
    // type.
    b = empty_buffer(element_type(b));
    return out;
  }
  if (signed_bits) {
    // The top bit is the sign bit of a signed 64-bit value: a pattern of 64 ones is refused as -1.
    const auto bad = std::find_if(u->begin(), u->end(), [](std::uint64_t x) { return x >> 63 != 0; });
    if (bad != u->end())
      return kyr_helper::fail_message(fmt::format("{}: entry {} is negative ({})", what, bad - u->begin(),
                                                  static_cast<std::int64_t>(*bad)));
  }
  return std::move(*u);
}

// Leaves the buffer as it is and builds a new vector. The first negative value ends the
// conversion, and the part converted so far is not handed out.
kyr_helper::Result<std::vector<std::uint64_t>> to_indices(const ValueBuffer& b, std::string_view what) {
  std::vector<std::uint64_t> out;
  kyr_helper::Status status;
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, BitValues> || std::is_same_v<V, std::vector<float>> ||
                      std::is_same_v<V, std::vector<double>>) {
          status = kyr_helper::fail_message(fmt::format("{}: indices must be integers", what));
        } else {
          out.reserve(v.size());
          for (std::size_t i = 0; i < v.size(); ++i) {
            if constexpr (std::is_signed_v<typename V::value_type>) {
              if (v[i] < 0) {
                status = kyr_helper::fail_message(fmt::format("{}: entry {} is negative ({})", what, i, v[i]));
                return;
              }
            }
            out.push_back(static_cast<std::uint64_t>(v[i]));
          }
        }
      },
      b);
  if (!status) return std::unexpected(std::move(status).error());
  return out;
}

} // namespace detail

namespace {

// A piece's path is taken relative to the folder of the file that refers to it: "runs/a.pvtu" and
// "a_0.vtu" give "runs/a_0.vtu".
std::string joined_piece_name(std::string_view referring, std::string_view path) {
  std::string name(referring);
  const auto cut = name.find_last_of("/\\");
  // The separator is kept, so the path can be appended directly. A referring name without one has
  // no folder, and the path then stands alone.
  name = cut == std::string::npos ? std::string() : name.substr(0, cut + 1);
  name.append(path);
  // Done after joining, so that backslashes from either part become slashes.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

} // namespace

// An inline piece is answered as a pointer into `file`, which must therefore outlive the result; a
// referenced piece is imported and owned by the result. The emptiable function in reader.cpp tells
// the two apart before it empties a piece.
kyr_helper::Result<LoadedPiece> load_piece(const VtkFile& file, std::size_t index) {
  if (index >= file.data.pieces.size())
    return kyr_helper::fail_message(fmt::format("No pieces in {} data", data_set_kind_name(file.data.kind)));
  const Piece& piece = file.data.pieces[index];
  if (const auto* inline_data = std::get_if<PieceData>(&piece)) return LoadedPiece(inline_data);
  const auto& ref = std::get<PieceReference>(piece);
  // import_file sets the source only when the file holds references.
  if (!file.piece_source)
    return kyr_helper::fail_message(fmt::format("The piece file {} cannot be opened here", ref.path));
  const std::string name = joined_piece_name(file.piece_source->referring_name, ref.path);
  KYR_TRY(detail::FileBytes bytes, detail::load_file_bytes(file.piece_source->source, name));
  // Decided by the ending of the name alone, in lower case; any other name is read as XML.
  const bool legacy = name.size() >= 4 && name.ends_with(".vtk");
  auto imported =
      legacy ? detail::import_legacy(bytes.bytes(), &bytes, name) : detail::import_xml(bytes.bytes(), &bytes, name);
  // The refusal of the piece file, which names its place there, follows.
  if (!imported) {
    // The text is built first, because the next line moves the error away.
    std::string text = fmt::format("Cannot load the piece file {}: {}", ref.path, imported.error().display());
    return std::unexpected(std::move(imported.error()).context(std::move(text)));
  }
  // The caller picks its conversion by the kind of the referring file, so a piece of another kind
  // would reach the wrong one.
  if (imported->data.kind != file.data.kind)
    return kyr_helper::fail_message(fmt::format("The piece file {} holds {} data, not {} data", ref.path,
                                                data_set_kind_name(imported->data.kind),
                                                data_set_kind_name(file.data.kind)));
  // A piece file that itself only refers to another is refused too, so references are followed one
  // level deep.
  if (imported->data.pieces.size() != 1 || !std::holds_alternative<PieceData>(imported->data.pieces[0]))
    return kyr_helper::fail_message(fmt::format("The piece file {} does not hold exactly one piece", ref.path));
  return LoadedPiece(std::make_unique<PieceData>(std::get<PieceData>(std::move(imported->data.pieces[0]))));
}

} // namespace kyr_parsers::vtk
