#pragma once
// Whether the parts of a closed shapefile output hold what their headers declare.

#include <filesystem>

#include "kyr_helper/error.hpp"

namespace kyr_helper {

/// Fails when a part of a closed shapefile output (a file, or the files of a directory) does
/// not hold what its header declares. The shapefile library does not check the writes of its
/// closing flush, so a full device or a size limit would otherwise leave cut records or an
/// unwritten header behind a successful close.
Status check_shapefile_parts(const std::filesystem::path& output);

} // namespace kyr_helper
