#pragma once
// The colour-map and theme file reader and writer over the core's colour-map file exports,
// installed at start as the process-wide `ColorFileOperations`.
//
// It reads by the file's extension ("cpt", "xcmap", "xml"); it writes by the path's extension
// when that is one of these, else in the requested format with that format's extension
// appended. What it reads is named after the file's base name.

#include "kyr_api-3/grpc_access.h"

#include <memory>

namespace KYR::ClientUtils {

std::shared_ptr<ColorFileOperations> makeCoreColorFiles();

}  // namespace KYR::ClientUtils
