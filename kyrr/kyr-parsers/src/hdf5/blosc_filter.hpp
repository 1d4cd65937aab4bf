#pragma once
// The Blosc filter (32001) of HDF5 files, decompression only, for the readers and the HDF5 probe
// program alike: both read the same values. Plain C++ over the HDF5 C API.

#include <hdf5.h>

#include <cstddef>

namespace kyr_parsers::geoh5 {

inline constexpr H5Z_filter_t kBloscFilter = 32001;
/// The largest chunk the Blosc filter will unpack.
inline constexpr std::size_t kMaxBloscChunkBytes = std::size_t{1} << 31;

/// Registers the filter with HDF5 unless one is registered; each chunk's unpacked size, as its
/// checked header claims it, is first put to `admit` (none: every size up to the largest chunk),
/// and a chunk it refuses fails the read. Called under the library's lock.
void register_blosc(bool (*admit)(std::size_t bytes));

} // namespace kyr_parsers::geoh5
