/*
 * Plugs Blosc decompression into HDF5's filter pipeline: registration stores the caller's size
 * check, and the callback consults it before allocating a chunk's output.
 */
#include "blosc_filter.hpp"

#include <blosc.h>

#include <cstdlib>

namespace kyr_parsers::geoh5 {

namespace {

bool (*admitted)(std::size_t) = nullptr;

/// Decompression only: a reader never writes.
std::size_t blosc_filter(unsigned flags, std::size_t, const unsigned[], std::size_t nbytes, std::size_t* buf_size,
                         void** buf) {
  if ((flags & H5Z_FLAG_REVERSE) == 0) return 0;
  std::size_t out_bytes = 0;
  if (nbytes < BLOSC_MIN_HEADER_LENGTH || blosc_cbuffer_validate(*buf, nbytes, &out_bytes) != 0 || out_bytes == 0 ||
      out_bytes > kMaxBloscChunkBytes)
    return 0;
  if (admitted != nullptr && !admitted(out_bytes)) return 0;
  void* out = std::malloc(out_bytes);
  if (out == nullptr) return 0;
  const int n = blosc_decompress_ctx(*buf, out, out_bytes, 1);
  if (n <= 0 || static_cast<std::size_t>(n) != out_bytes) {
    std::free(out);
    return 0;
  }
  // The input buffer is replaced only after a full decompression; every failure above returns 0
  // with *buf and *buf_size unchanged.
  std::free(*buf);
  *buf = out;
  *buf_size = out_bytes;
  return out_bytes;
}

} // namespace

void register_blosc(bool (*admit)(std::size_t bytes)) {
  static const H5Z_class2_t blosc = {
      H5Z_CLASS_T_VERS, kBloscFilter, 0, 1, "blosc", nullptr, nullptr, blosc_filter,
  };
  // When the filter is already available, this call's admit is not stored either, so an admit
  // stored earlier stays in force.
  if (H5Zfilter_avail(kBloscFilter) > 0) return;
  admitted = admit;
  H5Zregister(&blosc);
}

} // namespace kyr_parsers::geoh5
