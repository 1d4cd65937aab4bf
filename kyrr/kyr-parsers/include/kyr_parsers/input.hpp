#pragma once
// The input side every reader shares: where its files come from (a directory on disk or an
// in-memory set of files), how a named file is opened or turned into a path, the z-axis code,
// and the cross-parse checks that decide whether a property may be read as another value type.
//
// Every file opened or handed out by name stays inside the input directory: the name is resolved
// to its canonical form (symbolic links followed) and must lie under the canonical root.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kyr_geometry/property_container.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/error_kinds.hpp"
#include "kyr_helper/names.hpp"

namespace kyr_parsers {

using kyr_helper::ParserError;
using kyr_helper::Result;
using kyr_helper::Status;

/// An input directory: every file of one reading is named relative to it.
struct InputDirectory {
  std::filesystem::path root;
};

/// Files held in memory: file name (compared byte for byte) -> complete bytes.
using ParserFileCache = std::map<std::string, std::vector<std::uint8_t>, std::less<>>;

/// Where a reader's files come from.
using FileSource = std::variant<InputDirectory, ParserFileCache>;

/// An opened input file: a buffered byte stream (8 KiB buffer on disk; the cache's own bytes,
/// read in place, from the cache) with line reading and seeking.
class InputFile {
public:
  virtual ~InputFile() = default;
  /// Up to `buf.size()` bytes; 0 at the end.
  virtual Result<std::size_t> read(std::span<char> buf) = 0;
  /// Moves to an absolute byte offset.
  virtual Status seek(std::uint64_t offset) = 0;
  /// Appends the bytes up to and including the next "\n" (or to the end, or `max` bytes) to
  /// `line`; the count. The files of disk and cache scan their buffered bytes in place; others
  /// go byte by byte through `read`.
  virtual Result<std::size_t> read_line(std::string& line, std::size_t max = static_cast<std::size_t>(-1));
  /// The next byte, or nullopt at the end.
  Result<std::optional<char>> read_byte();
  /// The file's size in bytes when known (a hint for making room, never a limit on reading).
  virtual std::optional<std::uint64_t> size_hint() const { return std::nullopt; }
};

/// Opens a file of the source. Input directory: a name whose canonical path does not lie under
/// the canonical root fails with NonLocalPath (warning "Requested non local path"); a missing
/// name with the I/O error of resolving it; a name that is no regular file with InvalidFile
/// (warning "<path> is no file!"). Cache: a miss fails with InvalidFile (info "Cache does not
/// contain <name>"). A file opened from a cache reads the cache's own bytes in place, so opening
/// costs nothing of the file's size: the cache outlives the file and is not changed while it is
/// open. A source going away (a temporary) hands its file's bytes over to the opened file instead.
Result<std::unique_ptr<InputFile>> open_file(const FileSource& source, std::string_view name);
Result<std::unique_ptr<InputFile>> open_file(FileSource&& source, std::string_view name);

/// A file-system path for readers that hand their file to a library. Input directory: the
/// resolved path, which must lie under the root like every opened file (the file itself need not
/// exist; its existing leading directories are resolved, links included). Cache: fails with
/// "not implemented".
Result<std::filesystem::path> file_path(const FileSource& source, std::string_view name);

/// The z-axis sense of an input.
enum class ZAxisType : std::uint8_t { Elevation = 1, Depth = 2 };
/// 1 Elevation, 2 Depth; anything else fails with "Unknown Z-axis type".
Result<ZAxisType> z_axis_type_from_i32(std::int32_t code);

/// The value type of a property as the readers know it: the file property type of the names of
/// kyr_helper, under the readers' name; its text form (`kyr_helper::name_of`) is the name.
using ParserPropertyType = kyr_helper::FilePropertyType;
/// The container type of the same name (the two enumerations differ in order).
kyr_geometry::PropertyValueType container_type_of(ParserPropertyType t);

/// A request to read one property of the input file as another value type.
struct CrossParseRequest {
  std::string prop_name_in_file;
  std::optional<std::string> timestamp_format;
  ParserPropertyType requested_type = ParserPropertyType::Float64;
  friend bool operator==(const CrossParseRequest&, const CrossParseRequest&) = default;
};

/// Whether a property stored as `native` may be delivered as the request's type: the same type,
/// Int64 as Float32/Float64, Float32 as Int64/Float64, Float64 as Int64, String as Timestamp.
/// Else IncompatibleProperties "Trying to parse a native {} property as {}. This is not
/// permitted.".
Status check_cross_parse_type(const CrossParseRequest& request, ParserPropertyType native);
/// The name in the file must equal `prop_name_in_file` byte for byte, else IncompatibleProperties
/// "Property names in crossparser do not match ({} vs {})" (file name first).
Status check_cross_parse_name(const CrossParseRequest& request, std::string_view name_in_file);

/// The empty output property of a request that passes both checks (type first, then name),
/// named by the file's name.
Result<kyr_geometry::NamedPropertyValues> cross_parse_property_new(const CrossParseRequest& request,
                                                                   std::string_view name_in_file,
                                                                   ParserPropertyType native);

} // namespace kyr_parsers
