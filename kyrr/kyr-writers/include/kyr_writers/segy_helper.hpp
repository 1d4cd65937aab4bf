#pragma once
// SEG-Y output names shared by the SEG-Y writers (trace thinning and the plane size of a 2D
// section are geometry operations: kyr_geometry/segy_section.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kyr_geometry/buffered_geometry.hpp"
#include "kyr_helper/file.hpp"
#include "kyr_writers/errors.hpp"

namespace kyr_writers {

/// The first free SEG-Y file name in `directory`, "<stem>.sgy", "<stem>_1.sgy", ..., chosen and
/// created (empty) in one exclusive step, so no other writer can take it meanwhile. The stem is
/// sanitised into one name, without a ".sgy" or ".segy" of its own; the directory must exist. The record carries the type "SEGY" and is
/// armed: whoever guards it removes the file unless the write completes.
Result<kyr_helper::SelfDestructPath> free_segy_file_path(const std::filesystem::path& directory,
                                                         std::string_view stem);

} // namespace kyr_writers
