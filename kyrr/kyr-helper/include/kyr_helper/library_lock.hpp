#pragma once
// The one process-wide lock under which every call into HDF5 and netCDF-C is made: neither
// library is safe for concurrent use, and netCDF-4 files are HDF5 files read by the same HDF5
// library. Re-entrant, so a routine holding it may call another that takes it too.

#include <mutex>

namespace kyr_helper {

std::recursive_mutex& hdf5_netcdf_mutex();

/// Holds the lock for its lifetime.
class Hdf5NetcdfLock {
public:
  Hdf5NetcdfLock() : lock_(hdf5_netcdf_mutex()) {}

private:
  std::lock_guard<std::recursive_mutex> lock_;
};

} // namespace kyr_helper
