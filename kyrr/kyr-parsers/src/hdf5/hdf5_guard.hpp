#pragma once
// The guard before HDF5 or netCDF-C read a file in this process. HDF5 1.10 and netCDF-C 4.9 trust
// a file's structures (object headers, B-trees, global heaps, datatypes, attributes); a hostile
// file can crash them or make them exhaust the process. So before a reader opens a file, the
// probe program kyr-hdf5-probe (fork and exec, no HDF5 state shared) runs what those libraries
// trust of it under memory, time and stack limits: a crash, a signal or a limit reached there
// refuses the file, naming it, and the reader never opens it.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kyr_helper/error.hpp"

namespace kyr_parsers::geoh5 {

enum class ProbeKind {
  Hdf5,   ///< geoh5 files, RESQML companions
  Netcdf, ///< netCDF files: netCDF-C's opening, and HDF5's where the file is netCDF-4
};

/// The probe's limits: its address space and processor time. Its time spent waiting (neither
/// running nor ready to run) is bounded by twice that plus 2 s, and its whole time by ten times
/// that bound: a busy machine, which keeps a probe ready to run, slows an honest file's probe
/// without making it reach a limit.
struct ProbeLimits {
  std::uint64_t memory_bytes = 0;
  std::uint64_t cpu_seconds = 0;
};
/// The limits for a file of `file_size` bytes: 768 MiB and twice the file's size; 5 s and 1 s
/// per 16 MiB of file.
ProbeLimits default_probe_limits(std::uint64_t file_size);

/// A file the probe passed, held open for the library's opening of it: `open_path()` is the path
/// to give the library, the descriptor's /proc/self/fd entry, so that it reads the very file
/// whose bytes were probed (the path itself where no file could be opened, for the library's own
/// texts). Keep it until the library has opened the file.
class GuardedFile {
public:
  GuardedFile() = default;
  GuardedFile(GuardedFile&& o) noexcept;
  GuardedFile& operator=(GuardedFile&&) = delete;
  ~GuardedFile();
  const std::filesystem::path& open_path() const { return open_path_; }
  /// Whether the file probed is no longer the one its path names: it was removed, or another
  /// file was put in its place (renamed over it). The library cannot open a removed file by its
  /// descriptor's entry, so a reading that fails then fails because the file changed under it.
  bool replaced() const;
  /// The failure `cause` of a reading of the file, told as the file's change where it was
  /// replaced or removed under its name: "The file <name> changed while it was read: another
  /// file took its name, or it was removed (<cause>). Read it again once it is written whole".
  std::unexpected<kyr_helper::ErrorReport> or_changed(std::string cause, const std::filesystem::path& path) const;

private:
  friend kyr_helper::Result<GuardedFile> open_guarded(const std::filesystem::path&, ProbeKind,
                                                      const std::optional<ProbeLimits>&);
  int fd_ = -1;
  std::filesystem::path open_path_;
  std::filesystem::path path_;
};

/// Opens a file for a reading once the probe program has walked it (through the same
/// descriptor), or refuses a file that the probe could not walk: "The file <name> could not be
/// read: the HDF5 library failed on it (<what happened>)"; a classic netCDF file, which netCDF-C
/// alone reads: "The file <name>, a classic netCDF file (CDF-<n>), could not be read: the netCDF-C
/// library failed on it (<what happened>)". A file that the library cannot open at
/// all, for a reason other than memory, passes, for the reader's own text. The verdicts that come
/// from a file's content (it passed, or the library failed on it) are kept for the process, for
/// the newest 256 contents, by device, inode, size and a digest of the bytes read through the
/// descriptor, keyed by a random key that never leaves the process: one content is probed once
/// however often it is read, a changed file again whatever its times say. A time limit reached or a probe that could not run is not kept. Two
/// threads reading one file at the same time wait for one probe.
kyr_helper::Result<GuardedFile> open_guarded(const std::filesystem::path& path, ProbeKind kind,
                                             const std::optional<ProbeLimits>& limits = std::nullopt);
/// The verdict of open_guarded alone.
kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind);
/// The same under other limits than the file's default ones.
kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind,
                                   const std::optional<ProbeLimits>& limits);

/// Where the probe program is: $KYR_HDF5_PROBE, else beside the module (shared library or
/// program) holding this code or in its kyr/ subfolder. Empty when none exists.
std::filesystem::path probe_program();

} // namespace kyr_parsers::geoh5
