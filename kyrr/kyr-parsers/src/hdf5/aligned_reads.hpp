#pragma once
// Reads of a dataset's rows (along its first dimension) in stretches that begin and end on its
// chunks' boundaries, so that each chunk is read, and inflated, once however many reads take its
// rows: a read of part of a chunk that HDF5's chunk cache does not hold reads the whole chunk.

#include <hdf5.h>

#include <optional>

#include "hdf5_support.hpp"

namespace kyr_parsers::geoh5 {

/// The rows of one chunk of a chunked dataset; nothing for a contiguous or compact one.
Result<std::optional<hsize_t>> chunk_rows(hid_t dataset);

/// Rows per read for reads of about `rows` rows: a whole number of chunks (at least one) for a
/// chunked dataset, `rows` for another.
hsize_t aligned_rows(std::optional<hsize_t> chunk, hsize_t rows);

} // namespace kyr_parsers::geoh5
