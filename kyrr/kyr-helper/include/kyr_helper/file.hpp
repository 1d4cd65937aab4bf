#pragma once
// Output file names: the one sanitising rule, unique paths in an output directory, the output path
// of the GDAL-based writers, the record of a written file, and closing files of a writer's pool
// when too many are open.
//
// Names that come from geometries, features or the server pass through `sanitize_file_name`
// before they touch the file system, so a returned path always lies directly inside the given
// directory.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/helper_error.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_helper {

/// Replaces every character (Unicode scalar value; an invalid UTF-8 byte counts as one) that is
/// not an ASCII letter, digit or one of + - . @ [ ] _ by one "_".
std::string sanitize_file_name(std::string_view name);

/// The longest file name that writers give a file in `directory`: what its file system takes
/// (255 bytes where it cannot be asked) less the room that the files kept beside one while it is
/// written need (a temporary ".<name>.<n>.part", SQLite's "<name>-journal").
std::size_t file_name_limit(const std::filesystem::path& directory);

namespace file_detail {
/// What a probe of a candidate name found: no entry, an entry, or an error that says nothing
/// about the name (permission denied, name too long, I/O): the search stops there.
enum class NameState : std::uint8_t { Free, Taken, Unusable };
NameState name_state(std::error_code ec, std::filesystem::file_type type);
/// The longest prefix of `s` of at most `max_bytes` bytes that ends at a UTF-8 character boundary.
std::string utf8_prefix(std::string_view s, std::size_t max_bytes);
} // namespace file_detail

/// How the candidate name for counter i is formed: Plain gives name, name_1, name_2, ...;
/// Marked gives name@@, name_1@@, ...
enum class NamePattern : std::uint8_t { Plain, Marked };

/// Shared: the process-wide counter table (counters of a name continue across calls).
/// PerCall: a fresh table, so the result is the first free counter from 0.
enum class CounterScope : std::uint8_t { Shared, PerCall };

inline void debug_write(DebugWriter& w, NamePattern p) { w.raw(p == NamePattern::Plain ? "Plain" : "Marked"); }
inline void debug_write(DebugWriter& w, CounterScope s) { w.raw(s == CounterScope::Shared ? "Shared" : "PerCall"); }

/// A path for a new file in `directory` that does not exist yet (the directory is created). The
/// extension is given without its dot and may be empty; it is sanitised like the name. A name too
/// long for the directory's file system is shortened, the counter and extension kept; a name
/// that cannot be probed (permission denied, I/O) fails with that error.
Result<std::filesystem::path> unique_file_path(const std::filesystem::path& directory,
                                               std::string_view name, NamePattern pattern,
                                               std::string_view extension, CounterScope scope);

/// The record with which writers report a written output file.
struct SelfDestructPath {
  std::filesystem::path path;
  std::filesystem::path filename; // the file stem of `path`
  bool self_destruct = false;
  std::string file_type; // the writer family, e.g. "GDAL", "SEGY"
};
KYR_DEBUG_RECORD(SelfDestructPath, "SelfDestructPath", path, filename, self_destruct, file_type)

/// Takes over `path`, sets `filename` to its stem and `self_destruct` to true.
SelfDestructPath path_with_file_stem(std::filesystem::path path, std::string file_type);

/// The output path of a GDAL-based writer for a layer. Shapefiles ("shp") name a directory-like
/// base path without extension that neither exists as `base.shp` nor as `base`.
Result<SelfDestructPath> gdal_writer_output_path(const std::filesystem::path& directory,
                                                 std::string_view layer_name,
                                                 std::string_view extension);

/// An entry of a writer's open-file pool, as `close_open_files` sees it: `path` is engaged once
/// the file was created, `writer` while the file is open (resetting it flushes and closes it).
template <typename E>
concept OpenFileEntry = requires(E e) {
  { static_cast<bool>(e.path) };
  { static_cast<bool>(e.writer) };
  e.writer.reset();
};

/// Open files above which a pool closes files, and the count below which closing stops.
inline constexpr std::uint64_t kMaxOpenFiles = 256;
inline constexpr std::uint64_t kOpenFilesAfterClose = 129;

/// Closes open files of a pool in registration order until fewer than 129 are open. Closed
/// entries keep their path so they can be reopened for appending.
template <OpenFileEntry E>
void close_open_files(std::uint64_t& open_count, std::vector<E>& entries) {
  tracing::Span span("kyr_writers", "close_open_files", tracing::Level::Debug);
  for (auto& e : entries) {
    if (!e.path || !e.writer) continue;
    e.writer.reset();
    if (open_count > 0) --open_count;
    if (open_count < kOpenFilesAfterClose) break;
  }
}

} // namespace kyr_helper
