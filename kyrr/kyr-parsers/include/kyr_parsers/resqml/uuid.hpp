#pragma once
// The 16-byte identifier of RESQML objects and its text forms.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kyr_helper/debug_text.hpp"

namespace kyr_parsers::resqml {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

/// The 36-character hyphenated lower-case form.
std::string uuid_text(const Uuid& u);
void debug_write(kyr_helper::DebugWriter& w, const Uuid& u);

/// Reads 32 hexadecimal digits, the 36-character hyphenated form, that form in braces or after
/// "urn:uuid:" (digits in either letter case). On failure the detail text, for example
/// "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-],
/// found `g` at 5".
std::expected<Uuid, std::string> parse_uuid(std::string_view text);
/// Only the 36-character hyphenated form; the same detail texts.
std::expected<Uuid, std::string> parse_hyphenated_uuid(std::string_view text);

} // namespace kyr_parsers::resqml
