#pragma once
// Object and session archives as XML files: what a download wrote for each feature (name, files,
// lock key) and the list of those for one download, read back to return the locks.

#include "kyr_api-3/records.h"

#include <string>

namespace KYR::ClientUtils {

/// Writes the archive; the file appears complete or not at all. Failures throw `FileOpenProblem`.
void SaveObjectArchive(const ObjectArchive& archive, const std::string& path);
void SaveSessionArchive(const SessionArchive& archive, const std::string& path);
/// Reads an archive file; `FileNotExists` or `KYRInvalidArgument` for a missing or malformed one.
ObjectArchivePtr LoadObjectArchive(const std::string& path);
SessionArchivePtr LoadSessionArchive(const std::string& path);

}  // namespace KYR::ClientUtils
