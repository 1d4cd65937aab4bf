/*
 * Helpers for stored names, file output and name patterns, none of which keeps state between
 * calls. Case is folded in two ways: the comparer and toUpper change the letters a to z by hand,
 * while the wildcard match goes through tolower and so follows the C locale. The comparer also
 * orders the set that nextFreeName searches, so a name differing from a taken one just in case
 * counts as taken. WriteWholeFile reports system call failures as FileOpenProblem and replaces its
 * target in one rename at the end.
 */
#include "kyr_api-3/utils.h"

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KYR::Utils {

namespace {
// Bytes outside a to z pass unchanged, so the resulting order does not depend on the locale.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

// A strict weak order, as std::set and std::map need: "Depth" and "DEPTH" are equivalent, so a
// container ordered by it holds one of them.
bool UpperCaseCompare::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return upper(x) < upper(y); });
}

std::string toUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

// Works byte by byte: each byte of a UTF-8 sequence becomes its own underscore. Different names
// can give the same result, as "a/b" and "a_b" do.
std::string SanitizeFileName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        const bool keep = (c < 0x80 && std::isalnum(c)) || c == '+' || c == '-' || c == '.' || c == '@' || c == '[' ||
                          c == ']' || c == '_';
        out += keep ? char(c) : '_';
    }
    if (out.empty() || out == "." || out == "..") out = "_" + out;
    return out;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    // A short name of its own, so that a target name near the length limit still has one.
    std::string temporary = (std::filesystem::path(path).parent_path() / ".kyr-write-XXXXXX").string();
    // The temporary file lies in the target's folder because rename cannot move a file across file
    // systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) throw exceptions::FileOpenProblem("Cannot open " + path + " for writing: " + std::strerror(errno), 1);
    // The error comes in as a value because close and remove may overwrite errno. Pass open as
    // false once close has been called, so the descriptor is not closed twice.
    const auto fail = [&](int error, bool open) {
        if (open) ::close(fd);
        std::remove(temporary.c_str());
        throw exceptions::FileOpenProblem("Cannot write " + path + ": " + std::strerror(error), 1);
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(errno, true);
        written += static_cast<std::size_t>(n);
    }
    // mkostemp makes the file private to the user.
    struct stat existing {};
    // An existing target passes its permission bits on to the new file; otherwise it gets 0644,
    // which fchmod sets regardless of the umask.
    if (::fchmod(fd, ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0644) != 0) fail(errno, true);
    // On the disk before it takes the name: a crash then leaves the older file or the whole new one.
    if (::fsync(fd) != 0) fail(errno, true);
    if (::close(fd) != 0) fail(errno, false);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, false);
}

}  // namespace KYR::Utils

namespace KYR::ClientUtils {

// With "a.x" and "a_1.x" taken, prefix "a" and suffix ".x" give "a_2.x".
std::string nextFreeName(const std::string& prefix, const std::string& suffix,
                         const std::set<std::string, Utils::UpperCaseCompare>& existing) {
    std::string name = prefix + suffix;
    for (long n = 1; existing.contains(name); ++n) {
        name = prefix + "_" + std::to_string(n) + suffix;
    }
    return name;
}

}  // namespace KYR::ClientUtils

namespace KYR::Utils {

WildcardExpressionComparer::WildcardExpressionComparer(std::string pattern) : m_pattern(std::move(pattern)) {}

bool WildcardExpressionComparer::matchesWildcardExpression(const std::string& name) const {
    if (m_pattern.empty()) return true;
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    // Greedy matching with one back-up point per "*": linear in practice, never exponential.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < m_pattern.size() && (m_pattern[p] == '?' || (m_pattern[p] != '*' && same(m_pattern[p], name[n])))) {
            ++p;
            ++n;
        } else if (p < m_pattern.size() && m_pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            // Let the last star swallow one more character and retry. For "a*b" on "abb", the b at
            // index 1 matches first, the pattern runs out, and the retry from index 2 succeeds.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < m_pattern.size() && m_pattern[p] == '*') ++p;
    return p == m_pattern.size();
}

}  // namespace KYR::Utils
