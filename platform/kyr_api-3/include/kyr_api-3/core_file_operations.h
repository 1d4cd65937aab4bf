#pragma once
// The core's readers of local files behind the static file operations of `NetworkInterface`:
// SEG-Y scans from the core's header summary (every trace header, the inline and crossline
// ranges, the grid placement) and the headers of general feature files. Programs install it
// with `FileOperations::install(makeCoreFileOperations())`.

#include "kyr_api-3/file_records.h"

#include <memory>

namespace KYR::ClientUtils {

std::shared_ptr<FileOperations> makeCoreFileOperations();

}  // namespace KYR::ClientUtils
