#pragma once
// One zlib stream, as a block of a VTK array or a chunk of an HDF5 dataset holds it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace kyr_parsers::test_support {

/// `raw` compressed by zlib at `level`.
inline std::string zlib_block(const std::string& raw, int level = 9) {
  uLongf len = compressBound(raw.size());
  std::string out(len, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
                      raw.size(), level),
            Z_OK);
  out.resize(len);
  return out;
}

} // namespace kyr_parsers::test_support
