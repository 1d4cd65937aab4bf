/*
 * Checks a server's feature level against the one this client requires. Both texts go through
 * parse_semver, which drives one Parser cursor from left to right over major, minor and patch,
 * then an optional '-' part and an optional '+' part, and accepts the text only if the cursor ends
 * at its end. The first step that fails ends the parse with a message naming the part being read.
 * check_feature_level then compares the two parsed versions by the caret rule.
 */
#include "kyr3_api/connection/semver.hpp"

#include <fmt/format.h>

namespace kyr3_api::connection {

namespace {

std::string shown(char c) {
  // A byte of 128 or more is negative where char is signed, so it misses this range and is shown
  // in hex; the cast below keeps it to two digits, such as '\xc3'.
  if (c >= 32 && c < 127) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", static_cast<unsigned char>(c));
}

bool ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

struct Parser {
  std::string_view s;
  std::size_t at = 0;

  bool done() const { return at >= s.size(); }

  kyr_helper::Result<std::uint64_t> number(std::string_view what) {
    if (done()) return kyr_helper::fail_message(fmt::format("unexpected end of input while parsing {}", what));
    const std::size_t start = at;
    std::uint64_t value = 0;
    while (!done() && s[at] >= '0' && s[at] <= '9') {
      const std::uint64_t d = static_cast<std::uint64_t>(s[at] - '0');
      // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
      // 1844674407370955161 the digit 5 still fits (18446744073709551615), while the digit 6
      // lowers the bound to ...160 and fails.
      if (value > (UINT64_MAX - d) / 10)
        return kyr_helper::fail_message(fmt::format("value of {} exceeds the largest 64-bit number", what));
      value = value * 10 + d;
      ++at;
    }
    if (at == start)
      return kyr_helper::fail_message(fmt::format("unexpected character {} while parsing {}", shown(s[at]), what));
    // A lone "0" is one digit long and passes; "01" is rejected.
    if (at - start > 1 && s[start] == '0')
      return kyr_helper::fail_message(fmt::format("invalid leading zero in {}", what));
    return value;
  }

  kyr_helper::Status dot(std::string_view after) {
    if (done())
      return kyr_helper::fail_message(fmt::format("unexpected end of input after {}", after));
    if (s[at] != '.')
      return kyr_helper::fail_message(fmt::format("unexpected character {} after {}", shown(s[at]), after));
    ++at;
    return {};
  }

  // Dot-separated identifiers up to `stop` (or the end).
  kyr_helper::Result<std::string> identifiers(std::string_view what, bool numeric_rule, char stop) {
    const std::size_t start = at;
    for (;;) {
      const std::size_t seg = at;
      // Stays true only while the segment holds digits alone, so that "01" breaks the leading zero
      // rule but "0a1" does not.
      bool all_digits = true;
      while (!done() && ident_char(s[at])) {
        all_digits = all_digits && s[at] >= '0' && s[at] <= '9';
        ++at;
      }
      // No progress means an empty segment, as in "a..b" or a trailing dot, or a character no
      // identifier may hold.
      if (at == seg) {
        if (!done() && s[at] != '.' && s[at] != stop)
          return kyr_helper::fail_message(fmt::format("unexpected character {} while parsing {}", shown(s[at]), what));
        return kyr_helper::fail_message(fmt::format("empty identifier segment in {}", what));
      }
      if (numeric_rule && all_digits && at - seg > 1 && s[seg] == '0')
        return kyr_helper::fail_message(fmt::format("invalid leading zero in {}", what));
      // The stop character is left unread for the caller; for "1.0.0-rc.1+5" the cursor stays on
      // '+'.
      if (done() || s[at] == stop) break;
      if (s[at] != '.')
        return kyr_helper::fail_message(fmt::format("unexpected character {} while parsing {}", shown(s[at]), what));
      ++at;
    }
    return std::string(s.substr(start, at - start));
  }
};

} // namespace

kyr_helper::Result<SemVer> parse_semver(std::string_view text) {
  if (text.empty()) return kyr_helper::fail_message("empty string, expected a semver version");
  Parser p{text};
  SemVer v;
  KYR_TRY(v.major, p.number("major version number"));
  KYR_TRY_VOID(p.dot("major version number"));
  KYR_TRY(v.minor, p.number("minor version number"));
  KYR_TRY_VOID(p.dot("minor version number"));
  KYR_TRY(v.patch, p.number("patch version number"));
  if (!p.done() && p.s[p.at] == '-') {
    ++p.at;
    KYR_TRY(v.pre, p.identifiers("pre-release identifier", true, '+'));
  }
  if (!p.done() && p.s[p.at] == '+') {
    ++p.at;
    // Build metadata has no leading zero rule, so "+001" is valid.
    KYR_TRY(v.build, p.identifiers("build metadata", false, '\0'));
  }
  if (!p.done()) {
    const std::string_view after = !v.build.empty() ? "build metadata"
                                   : !v.pre.empty() ? "pre-release identifier"
                                                    : "patch version number";
    return kyr_helper::fail_message(
        fmt::format("unexpected character {} after {}", shown(p.s[p.at]), after));
  }
  return v;
}

// For required 1.4.2, versions 1.4.2 and 1.5.0 pass while 1.4.1 and 2.0.0 fail. With major 0 the
// minor must match too: for 0.4.2, 0.4.9 passes and 0.5.0 fails. A pre-release version is refused
// whatever its numbers; build metadata is not compared.
bool satisfies_caret(const SemVer& version, const SemVer& required) {
  if (!version.pre.empty()) return false;
  if (version.major != required.major) return false;
  if (required.major == 0 && version.minor != required.minor) return false;
  if (version.minor != required.minor) return version.minor > required.minor;
  return version.patch >= required.patch;
}

kyr_helper::Status check_feature_level(std::string_view server_semver) {
  KYR_TRY(const SemVer required, parse_semver(kRequiredFeatureLevel));
  KYR_TRY(const SemVer server, parse_semver(server_semver));
  if (satisfies_caret(server, required)) return {};
  return kyr_helper::fail_message(
      fmt::format("Kyr-Api requires feature level {} but server only supports level {}",
                  kRequiredFeatureLevel, server_semver));
}

} // namespace kyr3_api::connection
