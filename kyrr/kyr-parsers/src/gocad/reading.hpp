#pragma once
// Shared pieces of the GOCAD readings: the byte-limited view of the main file, buffer refills,
// the start of an object's geometry and the grid readings the driver hands over to.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kyr_geometry/geometry_sink.hpp"
#include "kyr_parsers/gocad/reader.hpp"
#include "kyr_parsers/text_input.hpp"

namespace kyr_parsers::gocad::detail {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

/// The main file from its current position, ending after `limit` bytes when one is given.
class LimitedReader {
public:
  LimitedReader(InputFile& file, std::optional<std::uint64_t> limit) : file_(file), left_(limit) {}
  /// Fills `buf` until it is full or the input ends.
  Result<std::size_t> read(std::span<char> buf);
  /// The bytes delivered so far.
  std::uint64_t delivered() const { return delivered_; }
  /// The bytes the limit still lets through; nothing without a limit.
  std::optional<std::uint64_t> left() const { return left_; }

private:
  InputFile& file_;
  std::optional<std::uint64_t> left_;
  std::uint64_t delivered_ = 0;
};

/// The failure located in the file at `at`: the location is recorded and the message names it,
/// unless the failure was located already. Without `lines_known` (a reading that began inside
/// the file) only the byte offset is given.
kyr_helper::ErrorReport located(kyr_helper::ErrorReport e, std::string_view file_name,
                                std::optional<TextPosition> at, bool lines_known = true);

/// Opens the main file (an s-grid's header file) at the start offset with the limit of the byte
/// range (the end offset is the range's last byte). An end before the start is refused.
Result<std::unique_ptr<InputFile>> open_header_file_at(const GocadReadOptions& options, const FileSource& source,
                                                       std::string_view file_name,
                                                       std::optional<std::uint64_t>& limit);

/// Appends input to `buf` until it holds max(its size, n MiB) bytes or the input ends; the count
/// appended. The buffer grows by no more than the limit lets through, so that a small object
/// takes a small buffer. More than 100 MiB fails with "Ran out of memory".
Result<std::size_t> read_more_input(LimitedReader& r, std::string& buf, std::size_t n);

/// Reads the first line of an object from `buf` (refilled from `r`); `buf` keeps what follows it.
/// Blank lines and `#` comment lines before it are passed over: `skipped` counts their lines and
/// bytes.
struct SkippedText {
  std::size_t lines = 0;
  std::uint64_t bytes = 0;
};
Result<FirstLine> read_first_line(LimitedReader& r, std::string& buf, SkippedText* skipped = nullptr);

/// The failure of an object's first line as the reader's error: an object kind that no reader
/// takes is named.
kyr_helper::ErrorReport first_line_error(std::string_view text, const ParseFailure& failure);

/// Begins the object's collection: its name, origin, time flag and properties.
Status start_gocad_geometry(kyr_geometry::GeometrySink& sink, const GocadGeomInfo& info,
                            kyr_geometry::PropertyList properties);

/// The record parser's failure as the reader's error (`text` is the text the loop was given).
kyr_helper::ErrorReport batch_error(std::string_view text, const BatchFailure& f);

Status read_voxet_object(const std::vector<GocadRecord>& records, const GocadReadOptions& options,
                         const FileSource& source, GocadObjectKind kind, kyr_geometry::GeometrySink& sink);

Status read_sgrid(const GocadReadOptions& options, const FileSource& source, std::string_view file_name,
                  kyr_geometry::GeometrySink& sink);

} // namespace kyr_parsers::gocad::detail
