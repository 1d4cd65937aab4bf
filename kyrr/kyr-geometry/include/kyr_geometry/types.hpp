#pragma once
// Plain value types shared by every geometry kind, reader, writer and the wire conversion.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"
#include "kyr_helper/time.hpp"

namespace kyr_geometry {

using kyr_helper::DateTime;

struct Point {
  double x = 0, y = 0, z = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Vec3 {
  double u = 0, v = 0, w = 0;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

/// An oriented box: the points o + a*u + b*v + c*w for a, b, c in [0, 1]. The box of a geometry
/// without elements is all zeros.
struct BoundingBox {
  Point o;
  Vec3 u, v, w;
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

/// A triangle of a mesh: three indices into the mesh's point list.
struct Triangle {
  std::array<std::uint64_t, 3> vertices{};
  friend bool operator==(const Triangle&, const Triangle&) = default;
};

KYR_DEBUG_RECORD(Point, "Point", x, y, z)
KYR_DEBUG_RECORD(Vec3, "Vec3", u, v, w)
KYR_DEBUG_RECORD(BoundingBox, "BoundingBox", o, u, v, w)
KYR_DEBUG_RECORD(Triangle, "Triangle", vertices)

/// Milliseconds since 1970-01-01T00:00:00 to a date-time, by floor division. Fails with
/// "Valid timestamp" outside the date-time range.
kyr_helper::Result<DateTime> timestamp_from_millis(std::int64_t millis);

/// Axis pairs of grid slices, by tag.
enum class SliceAxis : std::uint8_t { XY = 0, XZ = 1, YZ = 2 };

/// "xz_3_Porosity_-2": the axis pair prefix, the index, the text and the number.
std::string slice_name(SliceAxis axis, std::uint64_t index, std::string_view text, std::int64_t number);

} // namespace kyr_geometry
