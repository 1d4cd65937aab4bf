#pragma once
// One level-of-detail step of the tiled writers for triangle meshes: whether a coarser tile
// exists at a level, the simplified mesh, and the tile's record (box, centre, radius, number).
// The mesh simplification itself belongs to the grid algorithms, which sit above this module; the
// writer hands it in as a callable (kyr_algorithms::lod_tin_simplifier() has this type).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// Simplifies a triangle mesh toward a target triangle count (border kept, aggressiveness 10);
/// fails when the simplifier state cannot be built (an index past the points). The
/// result carries no properties.
using TinSimplifier = std::function<kyr_helper::Result<TriangleMesh>(TriangleMesh, std::uint64_t)>;

/// The level-of-detail settings of a tiled writer that the step reads.
struct LodSettings {
  std::uint64_t triangle_count = 0; // target of the simplification, compared with the limit
  std::uint64_t error_base = 0;     // numerator of the level value
  double divisor_base = 1.0;        // the level value is divided by divisor_base^(level + 1)
  bool single_level = false;        // only level 0, never simplified
  std::uint8_t maximum_level = 0;   // levels at or above it are not produced
  friend bool operator==(const LodSettings&, const LodSettings&) = default;
};
KYR_DEBUG_RECORD(LodSettings, "LodSettings", triangle_count, error_base, divisor_base, single_level, maximum_level)

/// Tile numbers shared by the tasks that build tiles.
using TileCounter = std::shared_ptr<std::atomic<std::uint32_t>>;

struct LodTileRecord {
  std::uint32_t first = 0;  // caller values, passed through
  std::uint32_t second = 0;
  BoundingBox box;
  double radius = 0;
  Point center;
  std::uint32_t tile_number = 0;
  bool is_tin = false;
  friend bool operator==(const LodTileRecord&, const LodTileRecord&) = default;
};
KYR_DEBUG_RECORD(LodTileRecord, "LodTileRecord", first, second, box, radius, center, tile_number, is_tin)

namespace lod_step {
/// No tile at this level.
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
/// The tile keeps its geometry; the level value (the triangle count setting in single-level mode).
struct Keep {
  std::uint64_t value = 0;
  friend bool operator==(const Keep&, const Keep&) = default;
};
/// A coarser tile was made.
struct Simplified {
  std::uint64_t level_value = 0;
  TriangleMesh tin;
  LodTileRecord record;
};
/// Building the simplifier state failed.
struct Failed {
  kyr_helper::ErrorReport error;
};
} // namespace lod_step
using LodStepResult = std::variant<lod_step::Stop, lod_step::Keep, lod_step::Simplified, lod_step::Failed>;

/// error_base / divisor_base^(level + 1) in float64, converted to an unsigned 64-bit number:
/// negative or NaN gives 0, too large gives the maximum, others are truncated toward zero.
std::uint64_t lod_level_value(const LodSettings& settings, std::uint8_t level);

/// The record of a tile: the geometry's oriented box, radius = |(u + v + w) / 2|, centre =
/// o + (u + v + w) / 2 + offset, the next tile number (atomic), and whether it is a Tin.
LodTileRecord lod_tile_record(const BufferedGeometry& geometry, const Point& offset, std::uint32_t first,
                              std::uint32_t second, TileCounter counter);

/// One step: single-level mode gives Keep(triangle count) at level 0 and Stop elsewhere; a
/// triangle count setting at or above `limit`, or a level at or above the maximum, gives Stop; a
/// geometry other than a Tin gives Keep(level value); a Tin is copied and simplified to the
/// triangle count setting, giving Simplified (or Failed with the simplifier's error). The
/// counter reference given is released in every outcome.
LodStepResult lod_tin_step(const LodSettings& settings, const BufferedGeometry& geometry, std::uint64_t limit,
                           std::uint8_t level, const Point& offset, std::uint32_t first, std::uint32_t second,
                           TileCounter counter, const TinSimplifier& simplifier);

} // namespace kyr_geometry
