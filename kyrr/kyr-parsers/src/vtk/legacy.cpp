// The legacy VTK format: a header of three lines (version, title, ASCII or BINARY), one DATASET
// and its POINT_DATA and CELL_DATA attributes. BINARY values are big-endian and follow the line
// that declares them. Cells come as "count i0 i1 ..." lists, or (version 5.1) as OFFSETS and
// CONNECTIVITY arrays; both end up in the connectivity-and-offsets form.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "import_common.hpp"
#include "kyr_parsers/vtk/model.hpp"
#include "kyr_helper/ascii.hpp"

namespace kyr_parsers::vtk {
namespace {

using detail::checked_mul;
using detail::element_size;
using kyr_helper::Result;
using kyr_helper::Status;

std::string lower(std::string_view s) { return kyr_helper::ascii_lower(s); }

/// Names may carry %XX escapes (a blank is written %20).
std::string decode_name(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<ElementType> legacy_type(std::string_view name) {
  const std::string n = lower(name);
  struct Entry {
    std::string_view name;
    ElementType type;
  };
  static constexpr Entry kTypes[] = {
      {"bit", ElementType::Bit},           {"unsigned_char", ElementType::U8},
      {"char", ElementType::I8},           {"signed_char", ElementType::I8},
      {"unsigned_short", ElementType::U16}, {"short", ElementType::I16},
      {"unsigned_int", ElementType::U32},  {"int", ElementType::I32},
      {"unsigned_long", ElementType::U64}, {"long", ElementType::I64},
      {"unsigned_long_long", ElementType::U64}, {"long_long", ElementType::I64},
      {"vtkidtype", ElementType::I64},     {"float", ElementType::F32},
      {"double", ElementType::F64},        {"vtktypeint8", ElementType::I8},
      {"vtktypeuint8", ElementType::U8},   {"vtktypeint16", ElementType::I16},
      {"vtktypeuint16", ElementType::U16}, {"vtktypeint32", ElementType::I32},
      {"vtktypeuint32", ElementType::U32}, {"vtktypeint64", ElementType::I64},
      {"vtktypeuint64", ElementType::U64}, {"vtktypefloat32", ElementType::F32},
      {"vtktypefloat64", ElementType::F64},
  };
  for (const auto& e : kTypes)
    if (e.name == n) return e.type;
  return std::nullopt;
}

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  bool binary = false;
  const detail::FileBytes* file = nullptr;
  std::size_t given_back = 0;
  /// Where the values that failed to read stand (see LegacyImport::fault_place).
  std::optional<std::size_t> fault;

  /// Ranges of the bytes left in the file for later (see detail::PackedPiece): never given back here.
  std::vector<std::pair<const std::uint8_t*, const std::uint8_t*>> held;

  /// The bytes before `end` are copied: the file may drop them, but for the held ranges.
  void give_back(const std::uint8_t* end) {
    const std::uint8_t* begin = bytes.data() + given_back;
    if (end <= begin) return;
    std::sort(held.begin(), held.end());
    for (const auto& [b, e] : held) {
      if (e <= begin || b >= end) continue;
      detail::release(file, begin, b);
      begin = std::max(begin, e);
    }
    detail::release(file, begin, end);
    given_back = static_cast<std::size_t>(end - bytes.data());
  }

  /// The next `n` packed values of `size` bytes each of a BINARY file, or the failure naming
  /// them; the position moves past them.
  Result<const std::uint8_t*> binary_span(std::size_t count, std::size_t size, std::string_view what) {
    const std::size_t remaining = bytes.size() - pos;
    auto n = checked_mul(count, size);
    if (!n || *n > remaining) fault = pos;
    if (!n) return kyr_helper::fail_message(fmt::format("{}: {} values do not fit into memory", what, count));
    if (*n > remaining)
      return kyr_helper::fail_message(
          fmt::format("{}: {} values need {} bytes, but only {} bytes follow", what, count, *n, remaining));
    const std::uint8_t* b = bytes.data() + pos;
    pos += *n;
    return b;
  }

  const char* at(std::size_t i) const { return reinterpret_cast<const char*>(bytes.data()) + i; }

  /// The next raw line without its line end; nullopt at the end of the file.
  std::optional<std::string_view> raw_line() {
    if (pos >= bytes.size()) return std::nullopt;
    const void* nl = std::memchr(at(pos), '\n', bytes.size() - pos);
    const std::size_t end = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - at(0)) : bytes.size();
    std::string_view line(at(pos), end - pos);
    pos = nl ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  /// The tokens of the next line that holds any; empty at the end of the file.
  std::vector<std::string_view> line_tokens() {
    while (pos < bytes.size() && detail::is_space(*at(pos))) ++pos;
    std::vector<std::string_view> out;
    auto line = raw_line();
    if (!line) return out;
    std::size_t i = 0;
    while (i < line->size()) {
      while (i < line->size() && detail::is_space((*line)[i])) ++i;
      const std::size_t b = i;
      while (i < line->size() && !detail::is_space((*line)[i])) ++i;
      if (i > b) out.push_back(line->substr(b, i - b));
    }
    return out;
  }

  /// Moves the position back to just after `token`, a token of the line just read: VTK reads
  /// text values as a stream, so values that follow a keyword's counts on its own line are values.
  void continue_after(std::string_view token) { pos = static_cast<std::size_t>(token.data() + token.size() - at(0)); }

  std::string peek_keyword() {
    const std::size_t saved = pos;
    auto t = line_tokens();
    pos = saved;
    return t.empty() ? std::string() : lower(t[0]);
  }

  /// `coordinates`: see detail::read_text_values.
  Result<ValueBuffer> values(ElementType type, std::size_t count, std::string_view what, bool coordinates = false) {
    if (binary) {
      const std::size_t remaining = bytes.size() - pos;
      std::size_t nbytes = 0;
      if (type == ElementType::Bit) {
        nbytes = count / 8 + (count % 8 != 0);
      } else {
        auto n = checked_mul(count, element_size(type));
        if (!n) {
          fault = pos;
          return kyr_helper::fail_message(fmt::format("{}: {} values do not fit into memory", what, count));
        }
        nbytes = *n;
      }
      if (nbytes > remaining) {
        fault = pos;
        return kyr_helper::fail_message(fmt::format("{}: {} values need {} bytes, but only {} bytes follow", what,
                                                    count, nbytes, remaining));
      }
      if (type == ElementType::Bit) {
        ValueBuffer out = detail::buffer_from_bytes(type, bytes.subspan(pos, nbytes), true);
        std::get<BitValues>(out).bits.resize(count);
        pos += nbytes;
        return out;
      }
      // Copied in steps, each given back once copied: a mapped file leaves memory as it is read.
      give_back(bytes.data() + pos);
      ValueBuffer out = detail::unpack_values(detail::PackedValues{bytes.data() + pos, type, count, true}, file);
      given_back = pos + nbytes;
      pos += nbytes;
      return out;
    }
    detail::TextCursor c{at(pos), at(bytes.size())};
    ValueBuffer out = empty_buffer(type);
    Status s = std::visit(
        [&](auto& v) -> Status {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, BitValues>) {
            return detail::read_text_values<std::uint8_t>(c, count, v.bits, what);
          } else {
            return detail::read_text_values<typename V::value_type>(c, count, v, what, coordinates);
          }
        },
        out);
    if (!s) {
      // At the start of the token the reading stopped in or after.
      const char* b = c.p;
      while (b > at(pos) && !detail::is_space(b[-1])) --b;
      fault = static_cast<std::size_t>(b - at(0));
      return std::unexpected(std::move(s).error());
    }
    pos = static_cast<std::size_t>(c.p - at(0));
    return out;
  }

  Result<std::uint64_t> count_token(std::string_view t, std::string_view what) {
    std::uint64_t n = 0;
    if (!detail::parse_token(t.data(), t.data() + t.size(), n) || t.starts_with('-'))
      return kyr_helper::fail_message(fmt::format("{}: \"{}\" is no count", what, t));
    return n;
  }
};

Status need(const std::vector<std::string_view>& t, std::size_t n, std::string_view line) {
  if (t.size() < n) return kyr_helper::fail_message(fmt::format("{}: the line lacks its values", line));
  return {};
}

/// Cells of the "count i0 i1 ..." form.
Result<CellArray> cells_from_lists(const std::vector<std::int32_t>& v, std::uint64_t n, std::string_view what) {
  CellArray c;
  c.offsets.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, v.size())));
  c.connectivity.reserve(v.size());
  std::size_t i = 0;
  for (std::uint64_t k = 0; k < n; ++k) {
    if (i >= v.size()) return kyr_helper::fail_message(fmt::format("{}: the list ends before cell {}", what, k));
    const std::int32_t count = v[i++];
    if (count < 0 || static_cast<std::size_t>(count) > v.size() - i)
      return kyr_helper::fail_message(fmt::format("{}: cell {} claims {} points, more than the list holds", what, k, count));
    for (std::int32_t j = 0; j < count; ++j) {
      const std::int32_t idx = v[i++];
      if (idx < 0) return kyr_helper::fail_message(fmt::format("{}: cell {} has the negative point index {}", what, k, idx));
      c.connectivity.push_back(static_cast<std::uint64_t>(idx));
    }
    c.offsets.push_back(c.connectivity.size());
  }
  if (i != v.size())
    return kyr_helper::fail_message(
        fmt::format("{}: the list holds {} values, but its {} cells use {}", what, v.size(), n, i));
  return c;
}

/// The size of the cells of `a` offsets (the first 0) of type `ot` when their first two are 0 and
/// per and a cell of per points each would end at `b`, the connectivity's length; nullopt otherwise.
std::optional<std::size_t> regular_shape(ElementType ot, const std::uint8_t* ob, std::uint64_t a, std::uint64_t b,
                                         bool big_endian) {
  if (a < 2) return std::nullopt;
  std::optional<std::size_t> out;
  detail::with_wide_index_type(ot, [&](auto zero) {
    using T = decltype(zero);
    const auto at = [&](std::size_t i) { return static_cast<std::uint64_t>(detail::from_bytes<T>(ob + i * sizeof(T), big_endian)); };
    const std::uint64_t per = at(1);
    if (per == 0 || per > 64 || at(0) != 0) return;
    std::uint64_t last = 0;
    if (__builtin_mul_overflow(per, a - 1, &last) || last != b) return;
    out = static_cast<std::size_t>(per);
  });
  return out;
}

/// The same when all the offsets are 0, per, 2 per, ...
std::optional<std::size_t> regular_offsets(ElementType ot, const std::uint8_t* ob, std::uint64_t a, std::uint64_t b,
                                           bool big_endian) {
  const auto per = regular_shape(ot, ob, a, b, big_endian);
  if (!per || !detail::counts_up(ot, ob, static_cast<std::size_t>(a), big_endian, 0, *per)) return std::nullopt;
  return per;
}

class LegacyImport {
public:
  LegacyImport(std::span<const std::uint8_t> bytes, const detail::FileBytes* file, std::string_view name,
               detail::PackedPiece* packed, bool unchecked = false)
      : name_(name), packed_(packed), unchecked_(unchecked) {
    r_.bytes = bytes;
    r_.file = file;
    if (packed_ != nullptr) {
      *packed_ = detail::PackedPiece{};
      packed_->file = file;
    }
  }

  /// The file imported, or its refusal named at the line (BINARY files: the byte) where it stands.
  Result<VtkFile> run() {
    auto read = read_file();
    if (!read) return std::unexpected(detail::located(std::move(read).error(), name_, fault_place()));
    return read;
  }

private:
  /// Where a refusal stands: at the values that failed to read, else at the start of the line
  /// being read. Lines are counted in text; past the format line of a BINARY file, bytes are.
  detail::FaultPlace fault_place() const {
    const std::size_t offset = r_.fault.value_or(at_);
    if (r_.binary) return {std::nullopt, offset, {}};
    return {detail::line_at(r_.bytes, offset), offset, {}};
  }
  std::size_t offset_of(std::string_view token) const { return static_cast<std::size_t>(token.data() - r_.at(0)); }

  Result<VtkFile> read_file() {
    auto first = r_.raw_line();
    constexpr std::string_view kMagic = "# vtk datafile version";
    if (!first || lower(first->substr(0, kMagic.size())) != kMagic)
      return kyr_helper::fail_message("Not a legacy VTK file: it must begin with \"# vtk DataFile Version\"");
    std::string_view version = first->substr(kMagic.size());
    while (!version.empty() && detail::is_space(version.front())) version.remove_prefix(1);
    file_.version = std::string(version);
    at_ = r_.pos;
    auto title = r_.raw_line();
    if (!title) return kyr_helper::fail_message("Legacy VTK file: the file ends after its first line");
    file_.title = std::string(*title);
    at_ = r_.pos;
    auto format = r_.line_tokens();
    if (format.empty()) return kyr_helper::fail_message("Legacy VTK file: the ASCII or BINARY line is missing");
    at_ = offset_of(format[0]);
    const std::string f = lower(format[0]);
    if (f == "binary") r_.binary = true;
    else if (f != "ascii")
      return kyr_helper::fail_message(fmt::format("Legacy VTK file: \"{}\" is neither ASCII nor BINARY", format[0]));

    for (;;) {
      auto t = r_.line_tokens();
      if (t.empty()) break;
      at_ = offset_of(t[0]);
      r_.fault.reset();
      KYR_TRY_VOID(keyword(t));
    }
    // What the data set lacks is named at its DATASET line, no DATASET at the end of the file.
    at_ = dataset_at_.value_or(r_.pos);
    return finish();
  }

  /// One section of the file, by its keyword line `t`.
  Status keyword(const std::vector<std::string_view>& t) {
    const std::string kw = lower(t[0]);
    if (kw == "dataset") return dataset(t);
    if (kw == "dimensions") return dimensions(t);
    if (kw == "origin" || kw == "spacing" || kw == "aspect_ratio") return axis_triple(t, kw);
    if (kw == "direction") return direction(t);
    if (kw == "points") return points(t);
    if (kw == "x_coordinates" || kw == "y_coordinates" || kw == "z_coordinates") return coordinates(t, kw);
    if (kw == "cells" || kw == "vertices" || kw == "lines" || kw == "polygons" || kw == "triangle_strips")
      return cell_section(t, kw);
    if (kw == "cell_types") return cell_types(t);
    if (kw == "point_data" || kw == "cell_data") return data_section(t, kw);
    if (kw == "field") return field_section(t);
    if (kw == "metadata") {
      // The block after a data array may name its components.
      DataArray* last = list_ != nullptr && !list_->empty() ? std::get_if<DataArray>(&list_->back()) : nullptr;
      read_metadata(last != nullptr ? &last->component_names : nullptr, last != nullptr ? last->components : 0);
      return {};
    }
    return attribute(t, kw);
  }

  /// DATASET <kind>: the one data set of the file.
  Status dataset(const std::vector<std::string_view>& t) {
    KYR_TRY_VOID(need(t, 2, "DATASET"));
    if (kind_) return kyr_helper::fail_message("Legacy VTK file: a second DATASET");
    dataset_at_ = at_;
    const std::string k = lower(t[1]);
    if (k == "structured_points") kind_ = DataSetKind::ImageData;
    else if (k == "structured_grid") kind_ = DataSetKind::StructuredGrid;
    else if (k == "rectilinear_grid") kind_ = DataSetKind::RectilinearGrid;
    else if (k == "unstructured_grid") kind_ = DataSetKind::UnstructuredGrid;
    else if (k == "polydata") kind_ = DataSetKind::PolyData;
    else if (k == "field") kind_ = DataSetKind::FieldData;
    else return kyr_helper::fail_message(fmt::format("Legacy VTK file: unknown data set kind \"{}\"", t[1]));
    return {};
  }

  /// DIMENSIONS nx ny nz, each within 32 bits.
  Status dimensions(const std::vector<std::string_view>& t) {
    KYR_TRY_VOID(need(t, 4, "DIMENSIONS"));
    Dimensions d;
    for (int i = 0; i < 3; ++i) {
      KYR_TRY(std::uint64_t n, r_.count_token(t[1 + i], "DIMENSIONS"));
      if (n > std::numeric_limits<std::uint32_t>::max())
        return kyr_helper::fail_message("DIMENSIONS: a dimension does not fit into 32 bits");
      d.n[i] = static_cast<std::uint32_t>(n);
    }
    dims_ = d;
    return {};
  }

  /// ORIGIN, SPACING or ASPECT_RATIO x y z (the last two both the spacing).
  Status axis_triple(const std::vector<std::string_view>& t, const std::string& kw) {
    KYR_TRY_VOID(need(t, 4, t[0]));
    std::array<double, 3> v{};
    for (int i = 0; i < 3; ++i)
      if (!detail::parse_token(t[1 + i].data(), t[1 + i].data() + t[1 + i].size(), v[i]))
        return kyr_helper::fail_message(fmt::format("{}: \"{}\" is no number", t[0], t[1 + i]));
    (kw == "origin" ? data_.origin : data_.spacing) = v;
    return {};
  }

  /// DIRECTION and the nine numbers of the direction matrix, row by row (structured points of
  /// newer VTK writers).
  Status direction(const std::vector<std::string_view>& t) {
    KYR_TRY_VOID(need(t, 10, t[0]));
    for (int i = 0; i < 9; ++i)
      if (!detail::parse_token(t[1 + i].data(), t[1 + i].data() + t[1 + i].size(), data_.direction[i]))
        return kyr_helper::fail_message(fmt::format("{}: \"{}\" is no number", t[0], t[1 + i]));
    return {};
  }

  /// POINTS n type: 3n coordinates.
  Status points(const std::vector<std::string_view>& t) {
    KYR_TRY_VOID(need(t, 3, "POINTS"));
    KYR_TRY(std::uint64_t n, r_.count_token(t[1], "POINTS"));
    KYR_TRY(ElementType type, type_of(t[2]));
    auto count = checked_mul(n, 3);
    if (!count) return kyr_helper::fail_message("POINTS: the count does not fit into memory");
    if (packed_ != nullptr) packed_->points.reset();
    if (packing() && (type == ElementType::F32 || type == ElementType::F64)) {
      // Left in the file: the reader converts them straight into the points it hands on.
      KYR_TRY(const std::uint8_t* b, r_.binary_span(*count, element_size(type), "POINTS"));
      packed_->points = detail::PackedValues{b, type, *count, true};
      r_.held.emplace_back(b, b + *count * element_size(type));
      piece_.points = empty_buffer(type);
      return {};
    }
    const std::size_t at = r_.pos;
    KYR_TRY(piece_.points, r_.values(type, *count, "POINTS", true));
    // The text form refuses such a coordinate as it reads its token; the binary one here, at its bytes.
    if (r_.binary) {
      if (const auto bad = detail::first_non_finite(*piece_.points)) {
        r_.fault = at + bad->first * element_size(type);
        return kyr_helper::fail_message(detail::non_finite_coordinate("POINTS", bad->second, bad->first / 3));
      }
    }
    return {};
  }

  /// X_, Y_ or Z_COORDINATES n type of a rectilinear grid: the grid lines along that axis.
  Status coordinates(const std::vector<std::string_view>& t, const std::string& kw) {
    KYR_TRY_VOID(need(t, 3, t[0]));
    KYR_TRY(std::uint64_t n, r_.count_token(t[1], t[0]));
    KYR_TRY(ElementType type, type_of(t[2]));
    KYR_TRY(ValueBuffer v, r_.values(type, n, t[0]));
    piece_.axis_coordinates.resize(3);
    piece_.axis_coordinates[static_cast<std::size_t>(kw[0] - 'x')] = std::move(v);
    return {};
  }

  /// CELLS, VERTICES, LINES, POLYGONS or TRIANGLE_STRIPS: the cell array of that name.
  Status cell_section(const std::vector<std::string_view>& t, const std::string& kw) {
    KYR_TRY_VOID(need(t, 3, t[0]));
    if (kw == "cells" && packed_ != nullptr) packed_->cells.reset();
    if (kw == "cells" && packing() && packed_cells(t)) return {};
    KYR_TRY(CellArray c, cells(t));
    if (kw == "cells") piece_.cells = std::move(c);
    else if (kw == "vertices") piece_.verts = std::move(c);
    else if (kw == "lines") piece_.lines = std::move(c);
    else if (kw == "polygons") piece_.polys = std::move(c);
    else piece_.strips = std::move(c);
    return {};
  }

  /// CELL_TYPES n: one type (0 to 255) per cell.
  Status cell_types(const std::vector<std::string_view>& t) {
    KYR_TRY_VOID(need(t, 2, "CELL_TYPES"));
    KYR_TRY(std::uint64_t n, r_.count_token(t[1], "CELL_TYPES"));
    if (r_.binary) return binary_cell_types(n);
    // As in a cell list, text values may begin on the keyword line ("CELL_TYPES 1 5").
    if (t.size() > 2) r_.continue_after(t[1]);
    KYR_TRY(ValueBuffer v, r_.values(ElementType::I32, n, "CELL_TYPES"));
    piece_.cell_types.clear();
    piece_.cell_types.reserve(n);
    for (std::int32_t x : std::get<std::vector<std::int32_t>>(v)) {
      if (x < 0 || x > 255) return kyr_helper::fail_message(fmt::format("CELL_TYPES: {} is no cell type", x));
      piece_.cell_types.push_back(static_cast<std::uint8_t>(x));
    }
    return {};
  }

  /// `n` big-endian 32-bit cell types, converted without a branch per value; a type out of range
  /// is looked for only when there is one.
  Status binary_cell_types(std::uint64_t n) {
    KYR_TRY(const std::uint8_t* b, r_.binary_span(n, 4, "CELL_TYPES"));
    piece_.cell_types.resize(static_cast<std::size_t>(n));
    std::uint32_t wide = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto x = detail::from_bytes<std::uint32_t>(b + 4 * i, true);
      wide |= x;
      piece_.cell_types[i] = static_cast<std::uint8_t>(x);
    }
    if (wide > 255) {
      for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t x = detail::from_bytes<std::int32_t>(b + 4 * i, true);
        if (x < 0 || x > 255) return kyr_helper::fail_message(fmt::format("CELL_TYPES: {} is no cell type", x));
      }
    }
    r_.give_back(b + 4 * n);
    return {};
  }

  /// POINT_DATA or CELL_DATA n: the arrays that follow belong to the points or to the cells.
  Status data_section(const std::vector<std::string_view>& t, const std::string& kw) {
    KYR_TRY_VOID(need(t, 2, t[0]));
    KYR_TRY(tuples_, r_.count_token(t[1], t[0]));
    list_ = kw == "point_data" ? &piece_.point_data : &piece_.cell_data;
    return {};
  }

  /// FIELD name n: arrays of the current data section, or the data set itself when none is open.
  Status field_section(const std::vector<std::string_view>& t) {
    KYR_TRY_VOID(need(t, 3, "FIELD"));
    KYR_TRY(FieldData fd, field(t));
    if (list_ != nullptr) list_->push_back(std::move(fd));
    else if (!kind_) kind_ = DataSetKind::FieldData;
    return {};
  }

  /// An information block, which ends at an empty line; its COMPONENT_NAMES (one line each of
  /// the `components` that follow) go into `names` when given.
  void read_metadata(std::vector<std::string>* names, std::uint32_t components) {
    while (auto line = r_.raw_line()) {
      if (std::all_of(line->begin(), line->end(), detail::is_space)) break;
      std::string_view l = *line;
      while (!l.empty() && detail::is_space(l.back())) l.remove_suffix(1);
      while (!l.empty() && detail::is_space(l.front())) l.remove_prefix(1);
      if (lower(std::string(l)) != "component_names") continue;
      std::vector<std::string> given;
      for (std::uint32_t k = 0; k < components; ++k) {
        auto name = r_.raw_line();
        if (!name) break;
        std::string_view n = *name;
        while (!n.empty() && detail::is_space(n.back())) n.remove_suffix(1);
        given.push_back(decode_name(n));
      }
      if (names != nullptr) *names = std::move(given);
    }
  }

  Status attribute(const std::vector<std::string_view>& t, const std::string& kw) {
    struct Shape {
      std::string_view kw;
      ArrayRole role;
    };
    static constexpr Shape kShapes[] = {
        {"scalars", ArrayRole::Scalars},
        {"color_scalars", ArrayRole::ColorScalars},
        {"lookup_table", ArrayRole::LookupTable},
        {"vectors", ArrayRole::Vectors},
        {"normals", ArrayRole::Normals},
        {"texture_coordinates", ArrayRole::TextureCoordinates},
        {"tensors", ArrayRole::Tensors},
        {"tensors6", ArrayRole::Tensors},
        {"global_ids", ArrayRole::Generic},
        {"pedigree_ids", ArrayRole::Generic},
    };
    const Shape* shape = nullptr;
    for (const auto& s : kShapes)
      if (s.kw == kw) shape = &s;
    if (shape == nullptr)
      return kyr_helper::fail_message(fmt::format("Legacy VTK file: unknown keyword \"{}\"", t[0]));
    if (list_ == nullptr)
      return kyr_helper::fail_message(fmt::format("{} outside POINT_DATA and CELL_DATA", t[0]));
    KYR_TRY_VOID(need(t, 3, t[0]));
    DataArray a;
    a.name = decode_name(t[1]);
    a.role = shape->role;
    ElementType type = ElementType::F32;
    std::uint64_t tuples = tuples_;
    if (kw == "scalars") {
      KYR_TRY(type, type_of(t[2]));
      if (t.size() > 3) {
        KYR_TRY(std::uint64_t c, r_.count_token(t[3], "SCALARS"));
        if (c < 1 || c > 4) return kyr_helper::fail_message("SCALARS: the number of components must lie in 1 to 4");
        a.components = static_cast<std::uint32_t>(c);
      }
      if (r_.peek_keyword() == "lookup_table") (void)r_.line_tokens();
    } else if (kw == "color_scalars" || kw == "lookup_table") {
      KYR_TRY(std::uint64_t c, r_.count_token(t[2], t[0]));
      if (kw == "lookup_table") {
        tuples = c;
        c = 4;
      }
      if (c > 1024) return kyr_helper::fail_message(fmt::format("{}: too many components", t[0]));
      a.components = static_cast<std::uint32_t>(c);
      type = r_.binary ? ElementType::U8 : ElementType::F32;
    } else if (kw == "texture_coordinates") {
      KYR_TRY_VOID(need(t, 4, t[0]));
      KYR_TRY(std::uint64_t c, r_.count_token(t[2], t[0]));
      if (c < 1 || c > 3) return kyr_helper::fail_message("TEXTURE_COORDINATES: the dimension must lie in 1 to 3");
      a.components = static_cast<std::uint32_t>(c);
      KYR_TRY(type, type_of(t[3]));
    } else {
      KYR_TRY(type, type_of(t[2]));
      a.components = kw == "vectors" || kw == "normals" ? 3 : kw == "tensors" ? 9 : kw == "tensors6" ? 6 : 1;
    }
    auto count = checked_mul(tuples, a.components);
    if (!count) return kyr_helper::fail_message(fmt::format("{}: the count does not fit into memory", t[0]));
    const bool kept = kw != "global_ids" && kw != "pedigree_ids";
    if (kept && packing() && type != ElementType::Bit) {
      KYR_TRY(a.values, leave_in_file(type, *count, t[0], std::nullopt));
    } else {
      KYR_TRY(a.values, r_.values(type, *count, t[0]));
    }
    if (!kept) return {};
    list_->push_back(std::move(a));
    return {};
  }

  Result<FieldData> field(const std::vector<std::string_view>& t) {
    FieldData fd;
    fd.name = decode_name(t[1]);
    KYR_TRY(std::uint64_t n, r_.count_token(t[2], "FIELD"));
    for (std::uint64_t k = 0; k < n; ++k) {
      auto a = r_.line_tokens();
      at_ = a.empty() ? r_.pos : offset_of(a[0]);
      if (a.empty()) return kyr_helper::fail_message(fmt::format("FIELD {}: the file ends before array {}", t[1], k));
      if (a[0] == "NULL_ARRAY") continue;
      KYR_TRY_VOID(need(a, 4, "FIELD array"));
      FieldArray fa;
      fa.name = decode_name(a[0]);
      KYR_TRY(std::uint64_t comps, r_.count_token(a[1], a[0]));
      KYR_TRY(std::uint64_t tuples, r_.count_token(a[2], a[0]));
      KYR_TRY(ElementType type, type_of(a[3]));
      if (comps > std::numeric_limits<std::uint32_t>::max())
        return kyr_helper::fail_message(fmt::format("{}: too many components", a[0]));
      fa.components = static_cast<std::uint32_t>(comps);
      auto count = checked_mul(comps, tuples);
      if (!count) return kyr_helper::fail_message(fmt::format("{}: the count does not fit into memory", a[0]));
      if (packing() && list_ != nullptr && type != ElementType::Bit) {
        // The field data becomes the section's next entry.
        KYR_TRY(fa.values, leave_in_file(type, *count, a[0], fd.arrays.size()));
      } else {
        KYR_TRY(fa.values, r_.values(type, *count, a[0]));
      }
      if (r_.peek_keyword() == "metadata") {
        (void)r_.line_tokens();
        read_metadata(&fa.component_names, fa.components);
      }
      fd.arrays.push_back(std::move(fa));
    }
    return fd;
  }

  Result<CellArray> cells(const std::vector<std::string_view>& t) {
    KYR_TRY(std::uint64_t a, r_.count_token(t[1], t[0]));
    KYR_TRY(std::uint64_t b, r_.count_token(t[2], t[0]));
    const std::string what = std::string(t[0]);
    // Files of VTK 1.0 begin a text list on the keyword line ("LINES 1 45 44 ...").
    if (!r_.binary && t.size() > 3) r_.continue_after(t[2]);
    if (r_.peek_keyword() == "offsets" && r_.binary) return binary_offset_cells(a, b, what);
    if (r_.peek_keyword() == "offsets") {
      auto o = r_.line_tokens();
      KYR_TRY_VOID(need(o, 2, "OFFSETS"));
      KYR_TRY(ElementType ot, type_of(o[1]));
      KYR_TRY(ValueBuffer ov, r_.values(ot, a, what + " OFFSETS"));
      auto c = r_.line_tokens();
      if (c.empty() || lower(c[0]) != "connectivity")
        return kyr_helper::fail_message(fmt::format("{}: CONNECTIVITY must follow OFFSETS", what));
      KYR_TRY_VOID(need(c, 2, "CONNECTIVITY"));
      KYR_TRY(ElementType ct, type_of(c[1]));
      KYR_TRY(ValueBuffer cv, r_.values(ct, b, what + " CONNECTIVITY"));
      KYR_TRY(auto offsets, detail::to_indices(ov, what + " OFFSETS"));
      CellArray cells;
      KYR_TRY(cells.connectivity, detail::to_indices(cv, what + " CONNECTIVITY"));
      if (!offsets.empty()) {
        if (offsets.front() != 0)
          return kyr_helper::fail_message(fmt::format("{}: the first offset must be 0", what));
        cells.offsets.assign(offsets.begin() + 1, offsets.end());
      }
      KYR_TRY_VOID(detail::check_cells(cells, what));
      return cells;
    }
    if (r_.binary) {
      const std::size_t at = r_.pos;
      KYR_TRY(const std::uint8_t* list, r_.binary_span(b, 4, what));
      if (auto c = cells_from_binary_list(list, a, b)) {
        r_.give_back(list + b * 4);
        return std::move(*c);
      }
      r_.pos = at; // A list that does not add up: read again to name its fault.
    }
    KYR_TRY(ValueBuffer v, r_.values(ElementType::I32, b, what));
    return cells_from_lists(std::get<std::vector<std::int32_t>>(v), a, what);
  }

  /// Whether the big arrays of this data set are left in the file (see detail::PackedPiece).
  bool packing() const { return packed_ != nullptr && r_.binary && kind_ == DataSetKind::UnstructuredGrid; }

  /// Leaves the next `count` binary values of `type` in the file for the data section's next
  /// entry (with `field_array`, that array of the field data it is), to be copied when they are
  /// handed on; the entry's own values are then none of that type.
  Result<ValueBuffer> leave_in_file(ElementType type, std::uint64_t count, std::string_view what,
                                    std::optional<std::size_t> field_array) {
    KYR_TRY(const std::uint8_t* b, r_.binary_span(count, element_size(type), what));
    r_.held.emplace_back(b, b + count * element_size(type));
    packed_->attributes.push_back(detail::PackedAttribute{list_ == &piece_.cell_data, list_->size(),
                                                          detail::PackedValues{b, type, static_cast<std::size_t>(count), true},
                                                          field_array});
    return empty_buffer(type);
  }

  /// The CELLS section `t` left in the file when it is OFFSETS and CONNECTIVITY of wide integers
  /// giving cells all of one size with no negative index; otherwise (any fault included) the
  /// position is back at the section's start and the cells are read as ever, which names the
  /// fault as ever. With `unchecked_`, only the first two offsets and the counts are read here:
  /// the rest of that check is left to the conversion.
  bool packed_cells(const std::vector<std::string_view>& t) {
    const std::size_t at = r_.pos;
    const auto back = [&] {
      r_.pos = at;
      r_.fault.reset();
      return false;
    };
    auto a = r_.count_token(t[1], t[0]);
    auto b = r_.count_token(t[2], t[0]);
    if (!a || !b || r_.peek_keyword() != "offsets") return back();
    auto o = r_.line_tokens();
    if (o.size() < 2) return back();
    auto ot = legacy_type(o[1]);
    if (!ot || *ot == ElementType::Bit) return back();
    auto ob = r_.binary_span(*a, element_size(*ot), "");
    if (!ob) return back();
    auto c = r_.line_tokens();
    if (c.size() < 2 || lower(c[0]) != "connectivity") return back();
    auto ct = legacy_type(c[1]);
    if (!ct || *ct == ElementType::Bit) return back();
    auto cb = r_.binary_span(*b, element_size(*ct), "");
    if (!cb) return back();
    const auto per = unchecked_ ? regular_shape(*ot, *ob, *a, *b, true) : regular_offsets(*ot, *ob, *a, *b, true);
    if (!per) return back();
    const auto top = unchecked_ ? std::optional<std::uint64_t>(0)
                                : detail::largest_index(*ct, *cb, static_cast<std::size_t>(*b), true);
    if (!top) return back();
    r_.held.emplace_back(*cb, *cb + *b * element_size(*ct));
    packed_->cells = detail::PackedCells{detail::PackedValues{*cb, *ct, static_cast<std::size_t>(*b), true},
                                         static_cast<std::size_t>(*a - 1), *per, *top, std::nullopt, 0};
    if (unchecked_) {
      // The offsets stay for their check, which gives them back.
      r_.held.emplace_back(*ob, *ob + *a * element_size(*ot));
      r_.give_back(*ob);
      packed_->cells->unchecked_offsets = detail::PackedValues{*ob, *ot, static_cast<std::size_t>(*a), true};
    } else {
      r_.give_back(*ob + *a * element_size(*ot));
    }
    piece_.cells = CellArray{};
    return true;
  }

  /// Cells of a BINARY "count i0 i1 ..." list of `b` big-endian 32-bit values read straight into
  /// their arrays; nullopt for a list that does not add up to `a` cells of non-negative indices.
  static std::optional<CellArray> cells_from_binary_list(const std::uint8_t* list, std::uint64_t a, std::uint64_t b) {
    if (a > b) return std::nullopt;
    CellArray c;
    detail::resize_array(c.offsets, static_cast<std::size_t>(a));
    detail::resize_array(c.connectivity, static_cast<std::size_t>(b - a));
    std::uint64_t* conn = c.connectivity.data();
    const std::size_t room = c.connectivity.size();
    std::size_t i = 0, j = 0;
    for (std::size_t k = 0; k < a; ++k) {
      const std::int32_t count = detail::from_bytes<std::int32_t>(list + 4 * i++, true);
      if (count < 0 || static_cast<std::size_t>(count) > room - j) return std::nullopt;
      std::int32_t low = 0;
      for (std::int32_t m = 0; m < count; ++m) {
        const std::int32_t idx = detail::from_bytes<std::int32_t>(list + 4 * i++, true);
        low = std::min(low, idx);
        conn[j++] = static_cast<std::uint64_t>(static_cast<std::uint32_t>(idx));
      }
      if (low < 0) return std::nullopt;
      c.offsets[k] = j;
    }
    if (j != room) return std::nullopt;
    return c;
  }

  /// OFFSETS and CONNECTIVITY of a BINARY file, converted from the file's bytes straight into the
  /// cell arrays; the same checks in the same order as the text form.
  Result<CellArray> binary_offset_cells(std::uint64_t a, std::uint64_t b, const std::string& what) {
    auto o = r_.line_tokens();
    KYR_TRY_VOID(need(o, 2, "OFFSETS"));
    KYR_TRY(ElementType ot, type_of(o[1]));
    const std::size_t os = std::max<std::size_t>(element_size(ot), 1);
    const std::string offsets_what = what + " OFFSETS";
    KYR_TRY(const std::uint8_t* ob, packed(ot, a, offsets_what));
    auto c = r_.line_tokens();
    if (c.empty() || lower(c[0]) != "connectivity")
      return kyr_helper::fail_message(fmt::format("{}: CONNECTIVITY must follow OFFSETS", what));
    KYR_TRY_VOID(need(c, 2, "CONNECTIVITY"));
    KYR_TRY(ElementType ct, type_of(c[1]));
    const std::size_t cs = std::max<std::size_t>(element_size(ct), 1);
    const std::string connectivity_what = what + " CONNECTIVITY";
    KYR_TRY(const std::uint8_t* cb, packed(ct, b, connectivity_what));
    // In steps, each given back once converted.
    const auto convert = [&](ElementType t, const std::uint8_t* src, std::size_t size, std::size_t from, std::size_t to,
                             std::vector<std::uint64_t>& out, const std::string& name) -> Status {
      detail::resize_array(out, to - from);
      KYR_TRY_VOID(detail::in_steps(to - from, std::size_t{1} << 20, (to - from) * size >= detail::kParallelCopy,
                                    [&](std::size_t first, std::size_t last) -> Status {
                                      const std::uint8_t* b = src == nullptr ? nullptr : src + (from + first) * size;
                                      KYR_TRY_VOID(detail::store_indices(t, b, last - first, true, from + first,
                                                                         out.data() + first, name));
                                      if (b != nullptr) detail::release(r_.file, b, b + (last - first) * size);
                                      return {};
                                    }));
      return {};
    };
    CellArray cells;
    std::uint64_t first = 0;
    if (a > 0) {
      std::vector<std::uint64_t> head;
      KYR_TRY_VOID(detail::append_indices(ot, ob, 1, true, 0, head, offsets_what));
      first = head[0];
    }
    KYR_TRY_VOID(convert(ot, ob, os, a > 0 ? 1 : 0, static_cast<std::size_t>(a), cells.offsets, offsets_what));
    KYR_TRY_VOID(convert(ct, cb, cs, 0, static_cast<std::size_t>(b), cells.connectivity, connectivity_what));
    if (a > 0 && first != 0) return kyr_helper::fail_message(fmt::format("{}: the first offset must be 0", what));
    KYR_TRY_VOID(detail::check_cells(cells, what));
    return cells;
  }

  /// The packed bytes of `count` values of type `t`; a bit array (no indices, refused once both
  /// arrays are read) is read as any value array.
  Result<const std::uint8_t*> packed(ElementType t, std::uint64_t count, std::string_view what) {
    if (t != ElementType::Bit) return r_.binary_span(count, element_size(t), what);
    KYR_TRY_VOID(r_.values(t, count, what));
    return static_cast<const std::uint8_t*>(nullptr);
  }

  Result<ElementType> type_of(std::string_view name) {
    auto t = legacy_type(name);
    if (!t) return kyr_helper::fail_message(fmt::format("Unsupported data type \"{}\" in a legacy VTK file", name));
    return *t;
  }

  Result<VtkFile> finish() {
    if (!kind_) return kyr_helper::fail_message("Legacy VTK file: no DATASET");
    data_.kind = *kind_;
    switch (*kind_) {
    case DataSetKind::ImageData:
      if (!dims_) return kyr_helper::fail_message("STRUCTURED_POINTS: DIMENSIONS missing");
      data_.whole_extent = *dims_;
      piece_.extent = *dims_;
      break;
    case DataSetKind::StructuredGrid:
      if (!dims_) return kyr_helper::fail_message("STRUCTURED_GRID: DIMENSIONS missing");
      piece_.extent = *dims_;
      break;
    case DataSetKind::RectilinearGrid:
      if (!dims_) return kyr_helper::fail_message("RECTILINEAR_GRID: DIMENSIONS missing");
      piece_.extent = *dims_;
      break;
    case DataSetKind::UnstructuredGrid: {
      const std::size_t cells = packed_ != nullptr && packed_->cells ? packed_->cells->cells : piece_.cells.size();
      if (piece_.cell_types.size() != cells)
        return kyr_helper::fail_message(
            fmt::format("UNSTRUCTURED_GRID: {} cell types for {} cells", piece_.cell_types.size(), cells));
      break;
    }
    default: break;
    }
    if (*kind_ != DataSetKind::FieldData) data_.pieces.emplace_back(std::move(piece_));
    file_.data = std::move(data_);
    return std::move(file_);
  }

  Reader r_;
  std::string_view name_;
  // Where the line being read begins, and the DATASET line.
  std::size_t at_ = 0;
  std::optional<std::size_t> dataset_at_;
  VtkFile file_;
  DataSet data_;
  PieceData piece_;
  std::optional<DataSetKind> kind_;
  std::optional<Dimensions> dims_;
  std::vector<Attribute>* list_ = nullptr;
  std::uint64_t tuples_ = 0;
  detail::PackedPiece* packed_ = nullptr;
  bool unchecked_ = false;
};

} // namespace

kyr_helper::Result<VtkFile> import_legacy(std::span<const std::uint8_t> bytes) {
  return LegacyImport(bytes, nullptr, {}, nullptr).run();
}

kyr_helper::Result<VtkFile> detail::import_legacy(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                                  std::string_view name) {
  return LegacyImport(bytes, file, name, nullptr).run();
}

kyr_helper::Result<VtkFile> detail::import_legacy(std::span<const std::uint8_t> bytes, const FileBytes* file,
                                                  std::string_view name, PackedPiece& packed, bool unchecked) {
  auto out = LegacyImport(bytes, file, name, &packed, unchecked).run();
  if (!out) packed = PackedPiece{};
  return out;
}

} // namespace kyr_parsers::vtk
