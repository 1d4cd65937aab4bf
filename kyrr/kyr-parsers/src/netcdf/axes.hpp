#pragma once
// The axes of a netCDF grid as the CF conventions tell them: what a coordinate variable is an
// axis of (its "axis" attribute, its units, its "positive" attribute, its "standard_name", else
// its name x, y or z), which way a vertical axis points, and whether an axis is regular.

#include <cstddef>
#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"

namespace kyr_parsers::netcdf {

enum class AxisKind { X, Y, Z, Time, Longitude, Latitude, Unknown };

struct CoordinateAxis {
  AxisKind kind = AxisKind::Unknown;
  /// A vertical axis whose values grow downwards (depth): "positive" is "down", or it is a
  /// depth without a "positive" attribute.
  bool down = false;
  /// The units text, where the variable has one.
  std::string units;
};

/// What coordinate variable `var` (named `name`) is an axis of. Called under the netCDF lock.
CoordinateAxis axis_of_coordinate(int nc, int var, std::string_view name);

/// The name messages give an axis kind: "x", "y", "z", "time", "longitude", "latitude".
std::string_view axis_kind_name(AxisKind kind);

/// Refuses a coordinate variable of `n` values whose steps differ from its first one beyond
/// rounding, naming the axis and the first step that differs: the grid model places its points
/// at equal steps. Reads the values in slabs. Called under the netCDF lock.
kyr_helper::Status check_regular_axis(int nc, int var, std::string_view axis, std::string_view name, std::size_t n);

} // namespace kyr_parsers::netcdf
