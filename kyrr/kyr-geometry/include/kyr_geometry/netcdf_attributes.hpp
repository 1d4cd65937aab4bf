#pragma once
// Geometry attributes and property descriptors from netCDF files (through netCDF-C). Handles are
// the library's plain integer ids, so this header does not pull in netcdf.h.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/geometry_common.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// The variable id that names the file's own (global) attributes.
inline constexpr int kNetcdfGlobal = -1;

/// A property of the file header: the variable's name, its alignment and a one-byte value-type
/// code (integers 0, 32-bit float 1, 64-bit float 2, string 4, lists of integers 5, of 32-bit
/// floats 6, of 64-bit floats 7).
struct NetcdfPropertyDescriptor {
  std::string name;
  PropertyAlignment alignment = PropertyAlignment::PointAligned;
  std::uint8_t type_code = 0;
  friend bool operator==(const NetcdfPropertyDescriptor&, const NetcdfPropertyDescriptor&) = default;
};
KYR_DEBUG_RECORD(NetcdfPropertyDescriptor, "NetcdfPropertyDescriptor", name, alignment, type_code)

/// The attributes of a file (`varid` = kNetcdfGlobal) or a variable as (name, value) pairs, in
/// the library's order. Integer and float scalars and texts convert; arrays and values that
/// cannot be read are skipped. A name that is not valid UTF-8 fails with "Attribute name contains
/// invalid sequence"; library errors while listing fail with the library's message.
kyr_helper::Result<std::vector<std::pair<std::string, ObjectAttributeValue>>>
netcdf_attribute_pairs(int ncid, int varid);

/// The value-type code of a netCDF type (user-defined types are looked up in `ncid`).
std::optional<std::uint8_t> netcdf_variable_type_code(int ncid, int xtype);

/// A descriptor for a variable with exactly three dimensions and a type with a code.
kyr_helper::Result<std::optional<NetcdfPropertyDescriptor>> netcdf_3d_variable_descriptor(int ncid,
                                                                                          int varid);
/// The descriptors of every such variable, in the library's variable order.
kyr_helper::Result<std::vector<NetcdfPropertyDescriptor>> netcdf_3d_variable_descriptors(int ncid);

} // namespace kyr_geometry
