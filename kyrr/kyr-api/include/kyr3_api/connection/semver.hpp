#pragma once
// Semantic versions (2.0.0) as the server states its feature level, and the check of a server's
// version against the level this library needs.

#include <cstdint>
#include <string>
#include <string_view>

#include "kyr_helper/error.hpp"

namespace kyr3_api::connection {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;   // without the "-"; empty: none
  std::string build; // without the "+"; empty: none
};

/// Parses exactly "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros, dot-separated
/// non-empty identifiers of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros,
/// nothing around it. The failure's text says what was wrong and where.
kyr_helper::Result<SemVer> parse_semver(std::string_view text);

/// The caret rule of a bare requirement: the same major number (for a major of 0, the same minor
/// too), at least the required version, and no pre-release part.
bool satisfies_caret(const SemVer& version, const SemVer& required);

/// The feature level this library needs of the server.
inline constexpr std::string_view kRequiredFeatureLevel = "3.16.0";

/// Succeeds when `server_semver` satisfies the required level; fails with the parser's text,
/// or with "Kyr-Api requires feature level 3.16.0 but server only supports level <text>".
kyr_helper::Status check_feature_level(std::string_view server_semver);

} // namespace kyr3_api::connection
