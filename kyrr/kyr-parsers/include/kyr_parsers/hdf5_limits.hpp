#pragma once
// Bounds against compression bombs in the HDF5 files the readers open (geoh5 files, netCDF-4
// files, the HDF5 companion of a RESQML package).

#include <cstdint>

namespace kyr_parsers {

/// What the readers take from the compressed (filtered) datasets of one HDF5 file, together:
/// at most `max_inflation` times the file's size plus `allowance_bytes`, counted as the bytes
/// of the values read or of the chunks that hold them, whichever is more. A small file whose
/// compressed chunks would expand past it is refused, naming the dataset, before the dataset is
/// read. Deflate expands by at most about 1032 times, so plain data stays far below the default
/// of 100 times; a file of mostly constant arrays may pass it.
struct Hdf5Limits {
  std::uint64_t max_inflation = 100;
  std::uint64_t allowance_bytes = std::uint64_t{16} << 20;
};

} // namespace kyr_parsers
