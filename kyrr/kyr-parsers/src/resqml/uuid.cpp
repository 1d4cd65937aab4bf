/*
 * Reads UUID texts into 16 bytes and writes them back in lower case with hyphens. parse_uuid picks
 * a form by the length of the text and its framing, strips the braces or the urn:uuid: prefix, and
 * hands the rest to the digit readers, which answer with none on a fault. When no form fits,
 * detail scans the text a second time to word the first fault for the caller.
 * parse_hyphenated_uuid takes the 36-byte form alone and shares that wording.
 */
#include "kyr_parsers/resqml/uuid.hpp"

#include <fmt/format.h>

namespace kyr_parsers::resqml {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits into 16 bytes, or none.
std::optional<Uuid> from_digits(std::string_view digits) {
  // Sixteen pairs follow, high digit first: "3f" gives 3 * 16 + 15 = 63.
  if (digits.size() != 32) return std::nullopt;
  Uuid u;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return u;
}

// The length is tested before the hyphen places, so that s[23] is known to exist. Hyphens
// elsewhere stay among the digits and fail there.
std::optional<Uuid> hyphenated(std::string_view s) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < 36; ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) digits.push_back(s[i]);
  return from_digits(digits);
}

// Why a text that is no UUID is none: the first fault in the order invalid character, simple
// length, group count, group length. Positions count bytes from 1 in the whole text.
std::string detail(std::string_view text) {
  std::string_view body = text;
  std::size_t offset = 0;
  bool simple = true;
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, text.size() - 2);
    offset = 1;
    simple = false;
  } else if (text.starts_with("urn:uuid:")) {
    body = text.substr(9);
    offset = 9;
    simple = false;
  }
  std::size_t hyphens = 0;
  std::array<std::size_t, 4> bounds{};
  for (std::size_t i = 0; i < body.size();) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      // A whole UTF-8 character.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // A character cut short by the end of the text is quoted as far as it goes.
      len = std::min(len, body.size() - i);
      return fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                         "[0-9a-fA-F-], found `{}` at {}", body.substr(i, len), i + offset + 1);
    }
    if (c == '-') {
      // Hyphens past the fourth are counted but not stored, so five of them report 6 groups.
      if (hyphens < 4) bounds[hyphens] = i;
      ++hyphens;
    } else if (hex_value(static_cast<char>(c)) < 0) {
      return fmt::format("invalid character: expected an optional prefix of `urn:uuid:` followed by "
                         "[0-9a-fA-F-], found `{}` at {}", static_cast<char>(c), i + offset + 1);
    }
    ++i;
  }
  if (hyphens == 0 && simple)
    return fmt::format("invalid length: expected length 32 for simple format, found {}", text.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);
  static constexpr std::array<std::size_t, 5> kStarts{0, 9, 14, 19, 24};
  static constexpr std::array<std::size_t, 5> kLengths{8, 4, 4, 4, 12};
  // Earlier groups have passed when a later one is measured, so kStarts[g] is where group g truly
  // begins: a first hyphen at 7 reports group 0 with 7 digits.
  for (std::size_t g = 0; g < 4; ++g)
    if (bounds[g] != kStarts[g + 1] - 1)
      return fmt::format("invalid group length in group {}: expected {}, found {}", g, kLengths[g],
                         bounds[g] - kStarts[g]);
  // The fourth hyphen stands at 23 here, so the body holds at least 24 bytes and the subtraction
  // cannot wrap.
  return fmt::format("invalid group length in group 4: expected 12, found {}", body.size() - kStarts[4]);
}

} // namespace

std::string uuid_text(const Uuid& u) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kDigits[u.bytes[i] >> 4]);
    s.push_back(kDigits[u.bytes[i] & 15]);
  }
  return s;
}

void debug_write(kyr_helper::DebugWriter& w, const Uuid& u) { w.raw(uuid_text(u)); }

std::expected<Uuid, std::string> parse_uuid(std::string_view text) {
  std::optional<Uuid> u;
  if (text.size() == 32) u = from_digits(text);
  else if (text.size() == 36) u = hyphenated(text);
  else if (text.size() == 38 && text.front() == '{' && text.back() == '}') u = hyphenated(text.substr(1, 36));
  else if (text.size() == 45 && text.starts_with("urn:uuid:")) u = hyphenated(text.substr(9));
  if (u) return *u;
  return std::unexpected(detail(text));
}

std::expected<Uuid, std::string> parse_hyphenated_uuid(std::string_view text) {
  if (auto u = hyphenated(text)) return *u;
  return std::unexpected(detail(text));
}

} // namespace kyr_parsers::resqml
