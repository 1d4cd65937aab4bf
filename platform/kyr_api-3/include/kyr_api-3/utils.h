#pragma once
// Small helpers that callers of the library share.

#include "kyr_api-3/exceptions.h"

#include <set>
#include <string>

namespace KYR::Utils {

/// True when `pointer` is set. Otherwise false when `silent`, else throws `KYRRuntimeException`
/// with `message`, or "invalid pointer" when the message is empty.
template <typename Pointer>
bool checkPointer(const Pointer& pointer, const std::string& message = std::string(), bool silent = false) {
    if (pointer) return true;
    if (silent) return false;
    throw exceptions::KYRRuntimeException(message.empty() ? std::string("invalid pointer") : message, 1);
}

/// Orders names without regard to ASCII letter case.
struct UpperCaseCompare {
    bool operator()(const std::string& a, const std::string& b) const;
};

/// Upper-cases ASCII letters.
std::string toUpper(std::string text);
/// The one rule for file names made from stored names (features, classes, owners): every byte
/// that is not an ASCII letter, digit or one of + - . @ [ ] _ becomes "_", and "", "." and ".."
/// get a leading "_"; the result never leaves the directory it is joined to.
std::string SanitizeFileName(const std::string& name);

/// Writes `text` as the whole file `path`: into a new file of a unique name, created exclusively
/// beside it, that is renamed over `path` once written and closed. A failed write never leaves a
/// cut file under `path`, and no file or link already in the folder is written through. A file
/// it replaces keeps its permissions, a new one is readable by all; the file is on the disk before
/// it takes the name. Throws `FileOpenProblem`: "Cannot open <path> for writing: <reason>" when the
/// new file cannot be created, "Cannot write <path>: <reason>" when writing, closing or renaming
/// fails (the new file is removed then).
void WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace KYR::Utils

namespace KYR::ClientUtils {

/// prefix + suffix when that name is free, else prefix + "_" + n + suffix for the smallest n >= 1
/// that is free (names compared without regard to case).
std::string nextFreeName(const std::string& prefix, const std::string& suffix,
                         const std::set<std::string, Utils::UpperCaseCompare>& existing);

}  // namespace KYR::ClientUtils

namespace KYR::Utils {

/// A wildcard pattern over names: "*" stands for any run of characters, "?" for one; the whole
/// name must match, letter case ignored. An empty pattern matches every name.
class WildcardExpressionComparer {
public:
    explicit WildcardExpressionComparer(std::string pattern);
    bool matchesWildcardExpression(const std::string& name) const;

private:
    std::string m_pattern;
};

}  // namespace KYR::Utils
