#pragma once
// The process-wide lock of the netCDF-C library, which is not thread-safe: every call into it, by
// readers and writers alike, is made while holding this lock. It is re-entrant, so a routine that
// holds it may call another that takes it again. Hold it per call, never across a wait.

#include <mutex>

namespace kyr_helper {

/// The one netCDF library lock of the process.
inline std::recursive_mutex& netcdf_library_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

/// Holds the netCDF library lock for its lifetime.
class NetcdfLock {
public:
  NetcdfLock() : lock_(netcdf_library_mutex()) {}

private:
  std::lock_guard<std::recursive_mutex> lock_;
};

} // namespace kyr_helper
