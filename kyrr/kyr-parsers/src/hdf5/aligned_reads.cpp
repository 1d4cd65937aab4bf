/*
 * Reads a dataset's chunk height from its creation property list while holding a Lock, and fits
 * row counts to it.
 */
#include "aligned_reads.hpp"

#include <vector>

namespace kyr_parsers::geoh5 {

Result<std::optional<hsize_t>> chunk_rows(hid_t dataset) {
  const Lock lock;
  Hid plist(H5Dget_create_plist(dataset));
  if (!plist) return hdf5_failure();
  if (H5Pget_layout(plist.get()) != H5D_CHUNKED) return std::optional<hsize_t>();
  const int rank = H5Pget_chunk(plist.get(), 0, nullptr);
  if (rank <= 0) return hdf5_failure();
  std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
  if (H5Pget_chunk(plist.get(), rank, dims.data()) < 0 || dims[0] == 0) return hdf5_failure();
  return std::optional<hsize_t>(dims[0]);
}

hsize_t aligned_rows(std::optional<hsize_t> chunk, hsize_t rows) {
  if (!chunk || *chunk == 0) return rows;
  // Rounds down, but never below one chunk: with chunks of 100 rows, 250 gives 200 and 30 gives
  // 100.
  return rows <= *chunk ? *chunk : rows / *chunk * *chunk;
}

} // namespace kyr_parsers::geoh5
