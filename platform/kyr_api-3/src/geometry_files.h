#pragma once
// The core's file format of a file type of the client library (for reading and uploading files).

#include "kyr_helper/names.hpp"

#include <optional>

namespace KYR::ClientUtils {

/// The format the core reads files of `fileType` with; none for types it has no reader for.
std::optional<kyr_helper::FileFormat> GeometryFileFormat(int fileType);

}  // namespace KYR::ClientUtils
