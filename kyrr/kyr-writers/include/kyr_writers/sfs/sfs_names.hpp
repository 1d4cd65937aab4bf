#pragma once
// The companion property file of an SFS or SFSPLUS main file. The writer registers exactly this
// name for the main file it wrote, and the readers look for exactly this name, so both sides
// always agree.

#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"

namespace kyr_writers::sfs {

/// The property file name of a main file name (directories kept as they are):
///  - "well.SFSP" -> "well_property.SFSP";
///  - "well_7.SFSP" -> "well_property_7.SFSP" (the text between the last "_" and the last "." is
///    an optional "+" and digits of an unsigned 64-bit value; kept as written);
///  - "a_1.b.SFS" -> "a_1.b_property.SFS".
/// A name without "." fails with "Invalid filename (no extension)".
kyr_helper::Result<std::string> sfs_property_file_name(std::string_view main_file_name);

} // namespace kyr_writers::sfs
