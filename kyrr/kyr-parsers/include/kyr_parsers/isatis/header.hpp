#pragma once
// Isatis grid files: a header of lines beginning with "#" (the grid, the file layout and one
// description per data column) followed by one delimited text row per grid cell. This is the
// header side: its grammar, the merged and checked header, the header entry and the grid axes.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_helper/error.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/input.hpp"
#include "kyr_parsers/parse_outcome.hpp"

namespace kyr_parsers::isatis {

struct SortingEntry {
  std::uint8_t axis = 0; ///< 0 X, 1 Y, 2 Z
  char sign = '+';
  friend bool operator==(const SortingEntry&, const SortingEntry&) = default;
};

struct GridInfos {
  std::optional<double> x0, y0, z0, dx, dy, dz;
  std::optional<std::int64_t> nx, ny, nz;
  std::optional<double> psi, phi, theta; ///< degrees
  std::vector<SortingEntry> sorting;
  std::optional<std::string> x_unit, y_unit, z_unit;
  friend bool operator==(const GridInfos&, const GridInfos&) = default;
};

struct FileInfos {
  std::optional<std::int64_t> nskip;
  std::optional<std::string> directory;
  std::optional<std::string> file;
  std::optional<char> csv_separator;
  std::optional<char> csv_decimal_symbol;
  bool csv_file = true;
  friend bool operator==(const FileInfos&, const FileInfos&) = default;
};

enum class IsatisFieldType : std::uint8_t { numeric = 0, alpha = 1 };
enum class IsatisFormatType : std::uint8_t { Integer = 0, Decimal = 1, Exponent = 2, Free = 3 };

/// One data column's description ("field=" block).
struct IsatisFieldInfo {
  std::int64_t id = 0;
  std::optional<std::string> name;
  std::optional<IsatisFieldType> type;
  std::optional<IsatisFormatType> f_type;
  std::optional<std::int64_t> bitlength, f_length, f_digits;
  std::optional<std::string> unit, ffff, description;
  friend bool operator==(const IsatisFieldInfo&, const IsatisFieldInfo&) = default;
};
using FieldInfo = IsatisFieldInfo;

/// The keys of a field description, in their numbering.
enum class IsatisFieldKey : std::uint8_t {
  field = 0, name, type, f_type, f_length, f_digits, unit, bitlength, ffff, description,
};
/// One entry of a field description: a number, or the raw bytes of a text or word.
using FieldEntryValue = std::variant<std::int64_t, std::string_view>;

/// Applies one entry. Numbers replace the attribute; texts (name, unit, ffff, description) must be
/// valid UTF-8, else "Invalid UTF-8" and the record is unchanged; the words of type and f_type set
/// the type or format they name under either key, other words change nothing.
kyr_helper::Status set_field_attribute(IsatisFieldInfo& info, IsatisFieldKey key, FieldEntryValue value);

struct EmptyLine {
  friend bool operator==(const EmptyLine&, const EmptyLine&) = default;
};
using HeaderBlock = std::variant<GridInfos, FileInfos, FieldInfo, EmptyLine>;

/// The blocks of a header text in text order and the unread rest; a run of empty lines gives one
/// EmptyLine.
ParseOutcome<std::vector<HeaderBlock>> isatis_header_blocks(std::string_view text);
/// The same blocks handed to `take` one by one as they are parsed (blocks of a text that does not
/// parse whole may have been handed on); the outcome counts them.
ParseOutcome<std::size_t> isatis_header_each_block(std::string_view text,
                                                   const std::function<void(HeaderBlock&&)>& take);

/// A read and checked header, with the input positioned at the first line after it.
struct IsatisHeader {
  std::unique_ptr<InputFile> source;
  FileInfos file_infos;
  std::vector<FieldInfo> fields; ///< in header order
  GridInfos grid;
};

/// Reads the header of `file_name` and checks that a voxet can be built from it; a header refused
/// by the checks is named in the text (" (<file>)").
Result<IsatisHeader> read_isatis_header(const FileSource& source, std::string_view file_name);

/// Fields sorted by ascending id; equal ids keep their order.
std::vector<FieldInfo> field_id_order(std::vector<FieldInfo> fields);

/// u, v and w: the columns of Rz(theta)·Ry(phi)·Rx(psi) scaled by dx, dy and dz.
std::array<double, 9> grid_axis_vectors(const GridInfos& grid);

/// The file name cut before its last "."; the whole text when it has none.
std::string isatis_name(std::string_view file_name);

/// The value type a field's values are delivered as without a request, and the native type a
/// request on the field is checked against.
ParserPropertyType default_field_type(const FieldInfo& f);
ParserPropertyType native_field_type(const FieldInfo& f);

/// One header: a voxet named by `isatis_name`, one property per named field in id order.
Result<std::vector<GeometryFileHeader>> parse_header(const FileSource& source, std::string_view file_name);

} // namespace kyr_parsers::isatis
