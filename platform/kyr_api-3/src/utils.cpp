#include "kyr_api-3/utils.h"

#include <algorithm>

#include <cctype>

namespace KYR::Utils {

namespace {
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool UpperCaseCompare::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return upper(x) < upper(y); });
}

std::string toUpper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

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

}  // namespace KYR::Utils

namespace KYR::ClientUtils {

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
