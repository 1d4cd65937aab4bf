#pragma once
// The SFS and SFSPLUS readers.
//
// A geometry file holds records in the SFS text; each top-level record becomes one part of a
// Collection named after the file; the part is named after its kind ("Point-Metadata", ...).
// The companion property file (named by kyr_helper::sfs_property_file_name) holds a line of
// names, a line of type words, "(" and the value rows, one row per vertex of the last part; its
// row count must equal that part's vertex count.
//
// Both files are read in chunks of 64 KiB: parsers that reach the end of the text at hand ask for
// more, so no token is ever cut by a chunk boundary (multi-byte UTF-8 characters included), and
// nothing after the last record is dropped: whitespace is skipped, further records are read,
// anything else fails.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/file_parser.hpp"
#include "kyr_parsers/header.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers::sfs {

/// The names of the parts that the records become, by the kind of part.
inline constexpr std::string_view kPointPartName = "Point-Metadata";
inline constexpr std::string_view kMultiLinePartName = "Multiline-Metadata";
inline constexpr std::string_view kTinPartName = "Tin-Metadata";
inline constexpr std::string_view kTetrahedralPartName = "Tetrahedral-Metadata";

/// Bytes requested from a file per read.
inline constexpr std::size_t kSfsChunkSize = 65536;

/// How the long lists of a file (vertices, index tuples, property rows) are read on several
/// threads: the first `long_run` bytes of a list are read in one pass; beyond them, text of at
/// least `min_text` bytes is cut at element separators into up to `threads` portions read at once,
/// each into its own buffer, joined in file order, and a long list that has run to the end of the
/// text at hand waits for `window` bytes of text. What is read, and every failure, is what the
/// reading in one pass gives.
struct SfsListThreads {
  std::size_t min_text = std::size_t{256} << 10;
  std::size_t window = std::size_t{1} << 20;
  unsigned threads = 8;
  std::size_t long_run = std::size_t{16} << 10;
};

/// The settings of the readings that begin after the call (tests use small ones); the earlier.
SfsListThreads set_sfs_list_threads(const SfsListThreads& settings);

/// Reads the geometry file and its property file into `sink`. `plus` allows trianglenet and
/// tetrahedronnet records.
Status read_sfs_with_properties(const std::vector<CrossParseRequest>& requests, const FileSource& source,
                                std::string_view file_name, kyr_geometry::GeometrySink& sink, bool plus);

/// The header of an SFS file: its name (without ".SFSP"/".SFS"), the feature type of its first
/// record and, with `with_properties`, the columns of its property file. Nothing when the file's
/// type does not fit `requested` (no filter: none; an Undefined file fits everything; a
/// MultiLine file fits a requested Profile).
Result<std::optional<GeometryFileHeader>> parse_sfs_header(const FileSource& source, std::string_view file_name,
                                                           bool with_properties,
                                                           std::optional<FeatureGeometryType> requested);

/// The SFS reader (plus = false) and the SFSPLUS reader (plus = true).
class SfsFileParser final : public FileParser {
public:
  SfsFileParser(bool plus, std::vector<CrossParseRequest> requests)
      : plus_(plus), requests_(std::move(requests)) {}
  bool plus() const { return plus_; }
  const std::vector<CrossParseRequest>& requests() const { return requests_; }

protected:
  Status parse(FileSource source, std::string_view file_name, kyr_geometry::GeometrySink& sink) const override;

private:
  bool plus_;
  std::vector<CrossParseRequest> requests_;
};

} // namespace kyr_parsers::sfs
