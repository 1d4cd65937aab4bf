#include "kyr_helper/library_lock.hpp"

namespace kyr_helper {

std::recursive_mutex& hdf5_netcdf_mutex() {
  static std::recursive_mutex m;
  return m;
}

} // namespace kyr_helper
