#pragma once
// The feature type: the kind of geometry a stored feature or feature class holds, as the
// exported interface numbers it (its position is the exchanged index). Besides the eleven kinds
// of the wire it has a last value for a type the wire did not name. The writers receive it as
// the kind of the geometries a multi-geometry writer gathers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyr_helper/debug_text.hpp"

namespace kyr_helper {

enum class FeatureTypeAbi : std::uint8_t {
  PointSet, Tin, MultiLine, Tetrahedral, Voxet, SubdividedGeometry, SGrid, Profile,
  ElevationGrid, Segy2D, Segy3D, Unknown,
};

/// The members' names in declared order.
inline constexpr std::array<std::string_view, 12> kFeatureTypeNames{
    "PointSet", "Tin",   "MultiLine", "Tetrahedral",   "Voxet",  "SubdividedGeometry",
    "SGrid",    "Profile", "ElevationGrid", "Segy2D", "Segy3D", "Unknown"};

/// The member's name; "Unknown" for a value outside the members.
constexpr std::string_view name_of(FeatureTypeAbi v) {
  const auto i = static_cast<std::size_t>(v);
  return i < kFeatureTypeNames.size() ? kFeatureTypeNames[i] : std::string_view("Unknown");
}
inline void debug_write(DebugWriter& w, FeatureTypeAbi v) { w.raw(name_of(v)); }

} // namespace kyr_helper
