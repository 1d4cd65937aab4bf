#pragma once
// The PROJ data files carried inside the library: unpacked once per version into a directory,
// which is put on PROJ's search path; optionally GDAL's data directory is set too. And a scoped,
// per-thread GDAL error handler that forwards GDAL's messages into the log.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

/// The version tag of the packed PROJ data, the whole content of "kyr-version.txt".
inline constexpr std::string_view kProjDataVersion = "14c716a3472f";
inline constexpr std::string_view kProjDataVersionFile = "kyr-version.txt";

/// The embedded ZIP archive of PROJ's data files (all members at the top level).
std::span<const unsigned char> proj_data_archive();

/// A temporary directory created by `setup_gdal_data`. It is removed when the handle is
/// destroyed unless `release()` hands its path over to the caller.
class TemporaryDirectory {
public:
  explicit TemporaryDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  TemporaryDirectory(TemporaryDirectory&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TemporaryDirectory& operator=(TemporaryDirectory&& o) noexcept;
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  ~TemporaryDirectory();

  const std::filesystem::path& path() const { return path_; }
  /// Keeps the directory on disk and returns its path.
  std::filesystem::path release() { return std::exchange(path_, {}); }

private:
  std::filesystem::path path_;
};

/// Unpacks the PROJ data into `target_dir` (or a new temporary directory "pemo-softworks-XXXXXX"
/// when none is given) unless its version file is current, then sets PROJ's search paths to that
/// directory followed by `extra_proj_path`, and GDAL's "GDAL_DATA" option to `gdal_data_dir` when
/// given. Returns the temporary directory it created, if any.
///
/// Unpacking writes into a fresh staging directory and renames each file into place, so files
/// that another process has open are never truncated; several processes may set up one directory
/// at once. A stale directory loses only the archive's own file names.
Result<std::optional<TemporaryDirectory>> setup_gdal_data(
    const std::optional<std::string>& extra_proj_path, const std::optional<std::string>& gdal_data_dir,
    const std::optional<std::filesystem::path>& target_dir);

/// Installs a GDAL error handler for the current thread for the lifetime of the object (GDAL's
/// per-thread handler stack; the process-wide handler is never touched). GDAL's messages go to
/// the log under `target` as "message (error number)": debug messages at debug level, warnings at
/// info, failures at warn, fatal errors at error, anything else at trace. The last warning or
/// error message is kept.
class GdalErrorScope {
public:
  explicit GdalErrorScope(std::string_view target = "kyr_helper::gdal_helper");
  ~GdalErrorScope();
  GdalErrorScope(const GdalErrorScope&) = delete;
  GdalErrorScope& operator=(const GdalErrorScope&) = delete;

  /// The last warning or error message GDAL reported in this scope (empty when none).
  const std::string& last_error() const { return last_error_; }

  /// Called by the installed handler.
  void on_error(int err_class, int err_no, const char* message);

private:
  std::string target_;
  std::string last_error_;
};

} // namespace kyr_helper
