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

/// The probe's limits: its address space and processor time (its wall-clock time is twice that
/// plus 2 s).
struct ProbeLimits {
  std::uint64_t memory_bytes = 0;
  std::uint64_t cpu_seconds = 0;
};
/// The limits for a file of `file_size` bytes: 768 MiB and twice the file's size; 5 s and 1 s
/// per 16 MiB of file.
ProbeLimits default_probe_limits(std::uint64_t file_size);

/// Refuses a file that the probe program could not walk: "The file <name> could not be read:
/// the HDF5 library failed on it (<what happened>)". A file that the library cannot open at all,
/// for a reason other than memory, passes, for the reader's own text. The verdict on a file is
/// kept for the process (by device, inode, size, and modification and status-change times to
/// the nanosecond, for the newest 256 files): one file is probed once however often it is read.
/// A file changed less than 100 ms before its probe is probed again at its next reading (file
/// times advance in steps of milliseconds: a change within the same step would not show).
kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind);
/// The same under other limits than the file's default ones.
kyr_helper::Status guard_hdf5_file(const std::filesystem::path& path, ProbeKind kind,
                                   const std::optional<ProbeLimits>& limits);

/// Where the probe program is: $KYR_HDF5_PROBE, else beside the module (shared library or
/// program) holding this code or in its kyr/ subfolder. Empty when none exists.
std::filesystem::path probe_program();

} // namespace kyr_parsers::geoh5
