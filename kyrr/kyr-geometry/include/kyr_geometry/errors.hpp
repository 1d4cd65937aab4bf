/*
 * Gives geometry code a single error type assembled from small structs, each holding by value the
 * details of its failure. A failing function hands one of these structs to `geometry_fail`, which
 * wraps it in `GeometryError` and returns it as an unexpected report. `error_message` and
 * `debug_write` then turn the stored variant into text.
 */
#pragma once
// The geometry model's error type: seventeen variants with fixed user-facing messages.

#include <array>
#include <cstdint>
#include <string>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/error_kinds.hpp"

namespace kyr_geometry {

namespace geometry_error {
struct PropertyTypeMismatch {};
struct StreamExhausted {};
struct NotEnoughPointsForConcaveHull {};
// A separate type from `NamedPropertyNotFound`: `find_property_by_name` fails with this one, so
// code testing for that failure must match it.
struct PropertyNotFound {};
struct NamedPropertyNotFound { std::string name; };
struct BrokenConcaveHull {};
struct NoPartsForCollection { std::string feature_name; std::int64_t feature_id; };
struct EmptyCollection {};
struct InvalidRegionFlags {};
struct InvalidGridOrientation { std::array<Vec3, 3> axis; };
struct InvalidSGrid { std::string msg; };
struct InvalidSGridPropertyOutputType {};
struct InvalidElevationGrid { std::string msg; };
// Owns the whole rejected text, not just the bad channel: "#12G456" fails at "G4" but is kept in
// full.
struct InvalidHex { std::string hex; };
struct InvalidGeologicalProfile { std::uint64_t line_idx; std::string msg; };
struct NormalizedZeroNormal {};
// The corner points are copies, so they stay readable without the mesh.
struct DegeneratedTriangle { Triangle broken; std::array<Point, 3> vertices; };
} // namespace geometry_error

// A new variant struct must also be listed here before a `GeometryError` can hold it.
struct GeometryError
    : kyr_helper::ErrorEnum<
          GeometryError, geometry_error::PropertyTypeMismatch, geometry_error::StreamExhausted,
          geometry_error::NotEnoughPointsForConcaveHull, geometry_error::PropertyNotFound,
          geometry_error::NamedPropertyNotFound, geometry_error::BrokenConcaveHull,
          geometry_error::NoPartsForCollection, geometry_error::EmptyCollection,
          geometry_error::InvalidRegionFlags, geometry_error::InvalidGridOrientation,
          geometry_error::InvalidSGrid, geometry_error::InvalidSGridPropertyOutputType,
          geometry_error::InvalidElevationGrid, geometry_error::InvalidHex,
          geometry_error::InvalidGeologicalProfile, geometry_error::NormalizedZeroNormal,
          geometry_error::DegeneratedTriangle> {
  using ErrorEnum::ErrorEnum;
};

/// The user-facing text.
std::string error_message(const GeometryError& e);
/// The debug text form (variant name and fields).
void debug_write(kyr_helper::DebugWriter& w, const GeometryError& e);

/// Shorthand: an unexpected report holding a GeometryError.
template <typename V>
std::unexpected<kyr_helper::ErrorReport> geometry_fail(
    V variant, std::source_location where = std::source_location::current()) {
  // `where` defaults at the call site, so passing it on reports the caller's position.
  return kyr_helper::fail(GeometryError(std::move(variant)), where);
}

} // namespace kyr_geometry
