#pragma once
// Helpers of the two VTK importers: number texts, byte order, cell lists, and where in the file
// their refusals and the reader's stand.

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "../file_bytes.hpp"
#include "kyr_helper/huge_pages.hpp"
#include "kyr_parsers/vtk/model.hpp"

namespace kyr_parsers::vtk::detail {

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v'; }

/// Where in a VTK file a refusal stands: the line (from 1) and the byte offset (from 0) where the
/// reading stood, either or both, or a place in words ("cell 12") that is shown in their stead.
struct FaultPlace {
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> offset;
  std::string other;
};

/// The refusal `e` named in `file` at `at`: its text gains " (<file>, line N)", or ", byte N" where
/// no line is known, or the place in words ("<file>, cell 12"); no file name leaves just the place.
/// The report records the file, line and offset (`in_input`). A report located already is given
/// back as it is: the innermost place is the most precise.
kyr_helper::ErrorReport located(kyr_helper::ErrorReport e, std::string_view file, const FaultPlace& at);

/// The line (from 1) of `offset` in `bytes`; the end of the bytes is on their last line.
std::uint64_t line_at(std::span<const std::uint8_t> bytes, std::size_t offset);

/// A refusal the reader finds after the import at a place of the data set that is no line: a
/// cell, a piece, the data set. The text is the refusal's own; the reader names the place after
/// the file.
struct PlacedRefusal {
  std::string text;
  std::string place;
};
std::string error_message(const PlacedRefusal& r);
void debug_write(kyr_helper::DebugWriter& w, const PlacedRefusal& r);

/// Fails with `text`, found at `place` (see PlacedRefusal).
inline std::unexpected<kyr_helper::ErrorReport>
refuse_at(std::string place, std::string text, std::source_location where = std::source_location::current()) {
  return std::unexpected(kyr_helper::ErrorReport::from(PlacedRefusal{std::move(text), std::move(place)}, where));
}
/// The same at cell `i` of the data set.
inline std::unexpected<kyr_helper::ErrorReport>
refuse_at_cell(std::uint64_t i, std::string text, std::source_location where = std::source_location::current()) {
  return refuse_at(fmt::format("cell {}", i), std::move(text), where);
}

/// The refusal of coordinate `value` of point `point` of the array `what`, which is no finite
/// number: stored, such a point would spoil every bound after it.
std::string non_finite_coordinate(std::string_view what, double value, std::uint64_t point);

/// The index of the first of the `count` values at `v` that is no finite number, or nullopt.
template <typename T>
std::optional<std::size_t> first_non_finite(const T* v, std::size_t count) {
  // One pass that vectorises; the value is looked for only once the pass found one.
  bool all = true;
  for (std::size_t i = 0; i < count; ++i) all &= std::isfinite(v[i]);
  if (all) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return i;
  return std::nullopt;
}

/// The index of the first value of a coordinate array (32- or 64-bit floats; nullopt for any
/// other type) that is no finite number, and that value.
std::optional<std::pair<std::size_t, double>> first_non_finite(const ValueBuffer& coordinates);

/// A coordinate that is no finite number among points an import left in the file, found as they
/// are converted: the import that reads every array refuses the file at the array's place.
struct LeftNonFinite {
  std::uint64_t point = 0;
  double value = 0;
};
std::string error_message(const LeftNonFinite& r);
void debug_write(kyr_helper::DebugWriter& w, const LeftNonFinite& r);

/// Fails with LeftNonFinite when one of the coordinates of points `first`, `first` + 1, ... at
/// `xyz` (three a point) is no finite number.
kyr_helper::Status check_left_coordinates(std::span<const double> xyz, std::uint64_t first);

/// Offsets must not decrease nor pass the connectivity.
kyr_helper::Status check_cells(const CellArray& cells, std::string_view section);

/// The element type's size in bytes (bits: 0, packed separately).
inline std::size_t element_size(ElementType t) {
  switch (t) {
  case ElementType::Bit: return 0;
  case ElementType::U8: case ElementType::I8: return 1;
  case ElementType::U16: case ElementType::I16: return 2;
  case ElementType::U32: case ElementType::I32: case ElementType::F32: return 4;
  case ElementType::U64: case ElementType::I64: case ElementType::F64: return 8;
  }
  return 0;
}

/// a * b, or nullopt when it does not fit.
inline std::optional<std::size_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r) || r > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(r);
}

/// Parses one number token into T; false when the text is no number of T's range.
template <typename T>
bool parse_token(const char* first, const char* last, T& out) {
  if (first != last && *first == '+') ++first;
  if constexpr (std::is_floating_point_v<T>) {
    auto [p, ec] = std::from_chars(first, last, out);
    if (ec == std::errc::result_out_of_range) {
      // Too large or too small for T: infinity or zero with the sign, as strtod gives.
      double d = 0;
      auto [p2, ec2] = std::from_chars(first, last, d);
      if (p2 != last) return false;
      out = static_cast<T>(ec2 == std::errc() ? d : (*first == '-' ? -0.0 : 0.0));
      if (ec2 == std::errc::result_out_of_range) {
        // Decide by the exponent's sign: a huge value overflows, a tiny one underflows.
        const char* e = first;
        while (e != last && *e != 'e' && *e != 'E') ++e;
        const bool tiny = e != last && e + 1 != last && e[1] == '-';
        const bool negative = *first == '-';
        out = tiny ? static_cast<T>(negative ? -0.0 : 0.0)
                   : (negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity());
      }
      return true;
    }
    return ec == std::errc() && p == last;
  } else {
    auto [p, ec] = std::from_chars(first, last, out);
    if (ec == std::errc() && p == last) return true;
    // Integers written as floats with no fraction ("3.0") are accepted as the integer; a plain
    // digit run that does not fit T is refused, never rounded through a double.
    if (std::find_if(first, last, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == last) return false;
    double d = 0;
    auto [p2, ec2] = std::from_chars(first, last, d);
    if (ec2 != std::errc() || p2 != last) return false;
    // T's range as a half-open interval of doubles: its largest value may round up to 2^bits,
    // which no longer converts.
    const double top = std::ldexp(1.0, std::numeric_limits<T>::digits);
    const double bottom = std::is_signed_v<T> ? -top : 0.0;
    // From 2^53 on a double no longer tells neighbouring integers apart.
    constexpr double kExact = 9007199254740992.0;
    if (!(d >= bottom && d < top) || d != std::trunc(d) || std::fabs(d) >= kExact) return false;
    out = static_cast<T>(d);
    return true;
  }
}

/// A text cursor over whitespace-separated number tokens.
struct TextCursor {
  const char* p;
  const char* end;

  bool at_end() {
    while (p != end && is_space(*p)) ++p;
    return p == end;
  }
  /// The next token, or an empty view at the end.
  std::string_view next() {
    while (p != end && is_space(*p)) ++p;
    const char* b = p;
    while (p != end && !is_space(*p)) ++p;
    return {b, static_cast<std::size_t>(p - b)};
  }
};

/// Reads `n` values of type T from the cursor (all remaining tokens when `n` is nullopt).
/// `coordinates`: the values are coordinates, and an infinity or NaN among them (written so, or
/// beyond T's range) is refused.
template <typename T>
kyr_helper::Status read_text_values(TextCursor& c, std::optional<std::size_t> n, std::vector<T>& out,
                                    std::string_view what, bool coordinates = false) {
  if (n) {
    // Each value takes at least one character and a separator.
    const std::size_t room = static_cast<std::size_t>(c.end - c.p) / 2 + 1;
    if (*n > room)
      return kyr_helper::fail_message(
          fmt::format("{}: {} values are declared, but only {} bytes of text follow", what, *n, c.end - c.p));
    out.reserve(out.size() + *n);
  }
  for (std::size_t i = 0; !n || i < *n; ++i) {
    while (c.p != c.end && is_space(*c.p)) ++c.p;
    if (c.p == c.end) {
      if (!n) break;
      return kyr_helper::fail_message(fmt::format("{}: the text ends after {} of {} values", what, i, *n));
    }
    const char* b = c.p;
    while (c.p != c.end && !is_space(*c.p)) ++c.p;
    T v{};
    if (!parse_token(b, c.p, v))
      return kyr_helper::fail_message(fmt::format("{}: \"{}\" is not a number of the declared type", what,
                                                  std::string_view(b, static_cast<std::size_t>(c.p - b))));
    if constexpr (std::is_floating_point_v<T>) {
      if (coordinates && !std::isfinite(v))
        return kyr_helper::fail_message(fmt::format("{}: the coordinate \"{}\" is not a finite number", what,
                                                    std::string_view(b, static_cast<std::size_t>(c.p - b))));
    }
    out.push_back(v);
  }
  return {};
}

/// Values in the given byte order turned into host order.
template <typename T>
T from_bytes(const std::uint8_t* b, bool big_endian) {
  using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                               std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                  std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
  U u;
  std::memcpy(&u, b, sizeof(U));
  if constexpr (sizeof(T) > 1) {
    if (big_endian != (std::endian::native == std::endian::big)) u = std::byteswap(u);
  }
  T t;
  std::memcpy(&t, &u, sizeof(T));
  return t;
}

using kyr_helper::prefer_huge_pages;

/// Arrays from this size on are made room for in huge pages.
inline constexpr std::size_t kHugeArray = std::size_t{8} << 20;

/// Makes room for `n` values in `v`; a large array is placed in huge pages.
template <typename T>
void reserve_array(std::vector<T>& v, std::size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  if (n * sizeof(T) >= kHugeArray) prefer_huge_pages(v.data(), n * sizeof(T));
}

/// Resizes `v` to `n` values; a large array is placed in huge pages before it is first touched.
template <typename T>
void resize_array(std::vector<T>& v, std::size_t n) {
  if (n > v.capacity() && n * sizeof(T) >= kHugeArray) {
    v.reserve(n);
    prefer_huge_pages(v.data(), n * sizeof(T));
  }
  v.resize(n);
}

/// A buffer of `count` values of `type` (not bits), sized once and handed to `fill` as a pointer
/// to its first value, whose type says the values' own.
template <typename Fill>
ValueBuffer typed_buffer(ElementType type, std::size_t count, Fill fill) {
  ValueBuffer out = empty_buffer(type);
  std::visit(
      [&](auto& v) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(v)>, BitValues>) {
          resize_array(v, count);
          fill(v.data());
        }
      },
      out);
  return out;
}

/// Cells of `per` points each: their offsets, and room for their `connectivity` indices.
inline CellArray uniform_cells(std::size_t cells, std::size_t per, std::size_t connectivity) {
  CellArray out;
  resize_array(out.offsets, cells);
  for (std::size_t i = 0; i < cells; ++i) out.offsets[i] = per * (i + 1);
  resize_array(out.connectivity, connectivity);
  return out;
}

/// Copies `count` packed values of type T in the given byte order to `dst`, in one pass.
template <typename T>
void copy_swapped(const std::uint8_t* b, std::size_t count, bool big_endian, T* dst) {
  if (count == 0) return;
  if constexpr (sizeof(T) > 1) {
    if (big_endian != (std::endian::native == std::endian::big)) {
      using U = std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                   std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>;
      for (std::size_t i = 0; i < count; ++i) {
        U u;
        std::memcpy(&u, b + i * sizeof(U), sizeof(U));
        u = std::byteswap(u);
        std::memcpy(dst + i, &u, sizeof(U));
      }
      return;
    }
  }
  std::memcpy(dst, b, count * sizeof(T));
}

/// Copies `count` packed values of type T in the given byte order.
template <typename T>
void copy_values(const std::uint8_t* b, std::size_t count, bool big_endian, std::vector<T>& out) {
  out.resize(count);
  copy_swapped(b, count, big_endian, out.data());
}

/// The whole file, mapped where it can be (shared with the other binary readers).
using kyr_parsers::detail::FileBytes;
using kyr_parsers::detail::load_file_bytes;

/// Gives back the bytes [begin, end) of `file` (none: nothing to give back).
inline void release(const FileBytes* file, const std::uint8_t* begin, const std::uint8_t* end) {
  if (file != nullptr && end > begin) file->release(begin, end);
}

/// Packed values of a binary file left where they stand in the file's bytes, to be converted
/// straight into where a reader puts them.
struct PackedValues {
  const std::uint8_t* bytes = nullptr;
  ElementType type = ElementType::F64;
  std::size_t count = 0;
  bool big_endian = true;
};

/// How the blocks of a compressed array are compressed, each block on its own: one zlib stream
/// (vtkZLibDataCompressor), one LZ4 block (vtkLZ4DataCompressor) or one xz stream
/// (vtkLZMADataCompressor).
enum class Compressor : std::uint8_t { Zlib, Lz4, Lzma };

/// Values of a binary file left compressed where they stand: blocks one after the other from
/// `bytes`, block k of `compressed[k]` bytes inflating to `sizes[k]`, in all `count` values of
/// `type` in the given byte order; their header was checked as for an array inflated whole, whose
/// messages name it `what`.
struct CompressedValues {
  const std::uint8_t* bytes = nullptr;
  std::vector<std::uint64_t> compressed;
  std::vector<std::uint64_t> sizes;
  ElementType type = ElementType::F64;
  std::size_t count = 0;
  bool big_endian = false;
  std::string what;
  Compressor compressor = Compressor::Zlib;
};

/// Cells all of three points whose connectivity was left compressed (CompressedValues): their
/// offsets and count checked when imported, their indices not yet.
struct CompressedCells {
  CompressedValues connectivity;
  std::size_t cells = 0;
  std::size_t per = 3;
};

/// Cells all of `per` points (offsets 0, per, 2 per, ...), their connectivity left in the file:
/// checked when imported (integers, none negative, the largest `top`), or, when the import left
/// that to the conversion, with their offsets (`unchecked_offsets`, which must read
/// `offsets_first`, `offsets_first` + per, ...) and indices still to be checked (check_packed_cells).
struct PackedCells {
  PackedValues connectivity;
  std::size_t cells = 0;
  std::size_t per = 0;
  std::uint64_t top = 0;
  std::optional<PackedValues> unchecked_offsets;
  std::uint64_t offsets_first = 0;
};

/// Checks cells whose import left their values unchecked (PackedCells): the offsets count up by
/// `per` and no index is negative; sets `top` and gives back the offsets' bytes. False when they
/// do not pass: an import that checks them then reads them as ever, which names any fault.
bool check_packed_cells(PackedCells& cells, const FileBytes* file);

/// A point or cell array whose values an import left in the file: array `index` of the piece's
/// point data (`on_cells`: cell data), or with `field_array` that array of the field data there,
/// which holds none of them until unpacked.
struct PackedAttribute {
  bool on_cells = false;
  std::size_t index = 0;
  PackedValues values;
  std::optional<std::size_t> field_array = std::nullopt;

  /// The values of `piece` it stands for (none when the piece holds no such array).
  const ValueBuffer* target(const PieceData& piece) const;
};

/// The arrays of an unstructured grid's inline piece that an import left in the file's bytes
/// (the piece then holds no points, no cells or no values of those arrays for them), and the
/// file they stand in.
struct PackedPiece {
  std::optional<PackedValues> points;
  std::optional<PackedCells> cells;
  std::vector<PackedAttribute> attributes;
  // Compressed arrays left in the file: their blocks are inflated only when the values are
  // pushed, or by inflate_left.
  std::optional<CompressedValues> compressed_points;
  std::optional<CompressedCells> compressed_cells;
  const FileBytes* file = nullptr;
  bool any() const { return points || cells || !attributes.empty() || compressed_points || compressed_cells; }
  /// The number of values of `values`, an array of `piece`'s point or cell data: those left in
  /// the file when it is one of `attributes`.
  std::size_t value_count_of(const PieceData& piece, const ValueBuffer& values) const;
};

/// Calls `f(T{})` with the integer type T of `t` among the 32- and 64-bit ones; false for others.
template <typename F>
bool with_wide_index_type(ElementType t, F&& f) {
  switch (t) {
  case ElementType::I32: f(std::int32_t{}); return true;
  case ElementType::U32: f(std::uint32_t{}); return true;
  case ElementType::I64: f(std::int64_t{}); return true;
  case ElementType::U64: f(std::uint64_t{}); return true;
  default: return false;
  }
}

/// The largest of `count` packed indices of type `ct` (given byte order), or nullopt when one is
/// negative or the type is none of the 32- and 64-bit integers; read on a few threads when large.
std::optional<std::uint64_t> largest_index(ElementType ct, const std::uint8_t* cb, std::size_t count, bool big_endian);

/// Whether the `count` packed integers of type `t` (given byte order; 32- or 64-bit) are first,
/// first + step, first + 2 step, ...; read on a few threads when large.
bool counts_up(ElementType t, const std::uint8_t* b, std::size_t count, bool big_endian, std::uint64_t first,
               std::uint64_t step);

/// The values `p` as a buffer of their type (no bits), given back to `file` as they are copied.
ValueBuffer unpack_values(const PackedValues& p, const FileBytes* file);

/// Converts what `packed` holds into `piece`, as an import without it gives them; `packed` is
/// then empty. Compressed arrays must have been inflated (inflate_left) before.
void unpack(PieceData& piece, PackedPiece& packed);

/// Inflates the compressed arrays of `packed` into `piece` (the points, the cells with their
/// offsets), as an import without it gives them; fails on a block that does not inflate or a
/// negative index, with a message of its own: the import that inflates them whole names the
/// fault.
kyr_helper::Status inflate_left(PieceData& piece, PackedPiece& packed);

/// The importers over bytes of which the parts already copied may be given back to `file`; a
/// refusal names the file `name` and the line or byte where it stands (located).
kyr_helper::Result<VtkFile> import_legacy(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                          std::string_view name);
/// The same, leaving the large binary arrays of an unstructured grid in the bytes, told in
/// `packed` (the bytes must outlive it). With `unchecked`, the values of cells left in the bytes
/// are not read: their check is left to the conversion (PackedCells).
kyr_helper::Result<VtkFile> import_legacy(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                          std::string_view name, PackedPiece& packed, bool unchecked = false);
kyr_helper::Result<VtkFile> import_xml(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                       std::string_view name);
kyr_helper::Result<VtkFile> import_xml(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                       std::string_view name, PackedPiece& packed, bool unchecked = false);

/// Copies of at least this many bytes run side by side.
inline constexpr std::size_t kParallelCopy = std::size_t{32} << 20;

/// Runs `step(first, last)` over [0, count) in pieces of `per_step` items, the pieces side by side
/// on a few threads when `parallel`; the failure of the lowest piece is the one answered.
kyr_helper::Status in_steps(std::size_t count, std::size_t per_step, bool parallel,
                            const std::function<kyr_helper::Status(std::size_t, std::size_t)>& step);

/// Writes `count` packed integers of type `t` (given byte order) as unsigned 64-bit indices to
/// `dst`, numbering them from `first` in messages; fails like `to_indices` on negative values and
/// non-integer types.
kyr_helper::Status store_indices(ElementType t, const std::uint8_t* b, std::size_t count, bool big_endian,
                                 std::size_t first, std::uint64_t* dst, std::string_view what);

/// Appends `count` packed integers of type `t` (given byte order) as unsigned 64-bit indices,
/// numbering them from `first` in messages; fails like `to_indices` on negative values and
/// non-integer types.
kyr_helper::Status append_indices(ElementType t, const std::uint8_t* b, std::size_t count, bool big_endian,
                                  std::size_t first, std::vector<std::uint64_t>& out, std::string_view what);

/// A buffer of the element type from packed bytes (`bytes.size()` a multiple of the element size).
ValueBuffer buffer_from_bytes(ElementType t, std::span<const std::uint8_t> bytes, bool big_endian);

/// Integer values as unsigned 64-bit indices; fails on negative values and on floats.
kyr_helper::Result<std::vector<std::uint64_t>> to_indices(const ValueBuffer& b, std::string_view what);
/// The same, taking the buffer: unsigned 64-bit values are moved, not copied; with
/// `signed_bits` they stand for signed 64-bit values, and one of 2^63 or more is negative.
kyr_helper::Result<std::vector<std::uint64_t>> to_indices(ValueBuffer&& b, std::string_view what,
                                                          bool signed_bits = false);

} // namespace kyr_parsers::vtk::detail
