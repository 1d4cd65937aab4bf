#pragma once
// A position as binary model files store it: its offset from a reference point, each coordinate
// rounded once to single precision. Every writer of such offsets rounds them here, so that the
// tiles that keep them and the files that store them agree to the bit.

#include <array>

#include "kyr_geometry/types.hpp"

namespace kyr_writers {

inline std::array<float, 3> float_offset(const kyr_geometry::Point& p, const kyr_geometry::Point& origin) {
  return {static_cast<float>(p.x - origin.x), static_cast<float>(p.y - origin.y), static_cast<float>(p.z - origin.z)};
}

} // namespace kyr_writers
