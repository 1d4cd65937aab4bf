/*
 * Carries out one level-of-detail step for a geometry. lod_tin_step decides whether to stop, keep
 * the geometry or simplify it; in the last case it wraps the simplified mesh so that
 * lod_tile_record can measure and number it. The only state that outlives a step is the tile
 * counter the caller passes in.
 */
#include "kyr_geometry/lod.hpp"

#include <cmath>
#include <limits>

#include "kyr_geometry/box_ops.hpp"

namespace kyr_geometry {

// Divides the base error by the divisor to the power level + 1: 1000 with divisor 2 gives 500 at
// level 0 and 125 at level 2. The guards precede the cast because converting a NaN or out-of-range
// double to an integer is undefined.
std::uint64_t lod_level_value(const LodSettings& settings, std::uint8_t level) {
  const double value =
      static_cast<double>(settings.error_base) / std::pow(settings.divisor_base, static_cast<double>(level) + 1.0);
  if (std::isnan(value) || value < 0) return 0;
  // 2^64 is the first float64 above the range.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

LodTileRecord lod_tile_record(const BufferedGeometry& geometry, const Point& offset, std::uint32_t first,
                              std::uint32_t second, TileCounter counter) {
  LodTileRecord r;
  r.first = first;
  r.second = second;
  r.box = geometry_oriented_box(geometry);
  const Vec3& u = r.box.u;
  const Vec3& v = r.box.v;
  const Vec3& w = r.box.w;
  const Vector3 half{(u.u + v.u + w.u) / 2, (u.v + v.v + w.v) / 2, (u.w + v.w + w.w) / 2};
  r.radius = vector3_length(half);
  // Only the center is shifted by the offset; the box keeps the geometry's own coordinates.
  r.center = Point{r.box.o.x + half[0] + offset.x, r.box.o.y + half[1] + offset.y, r.box.o.z + half[2] + offset.z};
  // fetch_add returns the count before the increment, so a counter starting at 0 numbers its first
  // tile 0, the same number as without a counter.
  r.tile_number = counter ? counter->fetch_add(1) : 0;
  r.is_tin = geometry.tag() == GeometryTag::Tin;
  return r;
}

LodStepResult lod_tin_step(const LodSettings& settings, const BufferedGeometry& geometry, std::uint64_t limit,
                           std::uint8_t level, const Point& offset, std::uint32_t first, std::uint32_t second,
                           TileCounter counter, const TinSimplifier& simplifier) {
  const TileCounter released = std::move(counter); // dropped when the step returns
  if (settings.single_level) {
    if (level == 0) return lod_step::Keep{settings.triangle_count};
    return lod_step::Stop{};
  }
  if (settings.triangle_count >= limit || level >= settings.maximum_level) return lod_step::Stop{};
  const std::uint64_t level_value = lod_level_value(settings, level);
  const TriangleMesh* tin = geometry.tag() == GeometryTag::Tin ? geometry.get_if<TriangleMesh>() : nullptr;
  if (tin == nullptr) return lod_step::Keep{level_value};

  auto simplified = simplifier(*tin, settings.triangle_count);
  if (!simplified) return lod_step::Failed{std::move(simplified.error())};
  simplified->common.properties.clear();
  BufferedGeometry result = BufferedGeometry::tin(std::move(*simplified));
  // Measured before the return statement, which moves the mesh out of result.
  LodTileRecord record = lod_tile_record(result, offset, first, second, released);
  return lod_step::Simplified{level_value, std::get<TriangleMesh>(std::move(result).take_record()), record};
}

} // namespace kyr_geometry
