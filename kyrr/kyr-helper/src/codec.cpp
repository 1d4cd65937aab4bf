/*
 * Checks byte spans for valid UTF-8, repairs text that fails the check, and renders decode
 * failures as a sentence or in debug form. utf8_error does the scanning and gives the offset of
 * the first bad sequence with its length, or no length when the input stops inside a character.
 * lossy_utf8 calls it again and again on the text still left. The InvalidText failure carries the
 * same offset and optional length, so both renderings follow that convention.
 */
#include "kyr_helper/codec.hpp"

#include <cstring>

#include <fmt/format.h>

namespace kyr_helper::codec {

// The kind decides what the shared number e.value means: a byte count, a tag, an index, an offset
// or a time. e.limit is read only for InvalidVariant and NestedTooDeep.
std::string error_message(const DecodeError& e) {
  using K = DecodeError::Kind;
  switch (e.kind) {
  case K::EndedEarly:
    return fmt::format("unexpected end of input: {} more bytes needed", e.value);
  case K::InvalidOptionTag:
    return fmt::format("invalid value: integer `{}`, expected an option tag 0 <= i < 2", e.value);
  case K::InvalidBool:
    return fmt::format("invalid boolean value: {} (expected 0 or 1)", e.value);
  case K::InvalidVariant:
    return fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", e.value,
                       e.limit);
  case K::InvalidText:
    if (e.error_len)
      return fmt::format("invalid UTF-8 text: invalid utf-8 sequence of {} bytes from index {}",
                         *e.error_len, e.value);
    return fmt::format("invalid UTF-8 text: incomplete utf-8 byte sequence from index {}", e.value);
  case K::NestedTooDeep:
    return fmt::format("records nested deeper than {} levels", e.limit);
  // The cast prints the shared number as a signed count, so a time before the epoch shows its
  // minus sign.
  case K::InvalidTimestamp:
    return fmt::format("Valid timestamp expected: {} milliseconds lie outside the representable dates",
                       static_cast<std::int64_t>(e.value));
  }
  // Reached only if kind holds a value that none of the cases names.
  return "invalid input";
}

void debug_write(DebugWriter& w, const DecodeError& e) {
  using K = DecodeError::Kind;
  switch (e.kind) {
  case K::EndedEarly: w.record("EndedEarly").field("needed", e.value).finish(); return;
  case K::InvalidOptionTag: w.tuple("InvalidOptionTag").value(e.value).finish(); return;
  case K::InvalidBool: w.tuple("InvalidBool").value(e.value).finish(); return;
  case K::InvalidVariant:
    w.record("InvalidVariant").field("index", e.value).field("count", e.limit).finish();
    return;
  case K::InvalidText:
    w.record("InvalidText").field("valid_up_to", e.value).field("error_len", e.error_len).finish();
    return;
  case K::NestedTooDeep: w.record("NestedTooDeep").field("limit", e.limit).finish(); return;
  case K::InvalidTimestamp:
    w.record("InvalidTimestamp").field("millis", static_cast<std::int64_t>(e.value)).finish();
    return;
  }
}

// Each bad sequence becomes one U+FFFD, however many bytes it spans: the bytes 61 E2 82 62 give
// "a", one replacement character and "b".
std::string lossy_utf8(std::string text) {
  const auto bytes = [](std::string_view t) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  };
  auto bad = utf8_error(bytes(text));
  if (!bad) return text;
  std::string out;
  // rest is a view into text, so text must stay unchanged until the last append.
  std::string_view rest = text;
  while (bad) {
    out.append(rest.substr(0, bad->first));
    out += "\xEF\xBF\xBD";
    // A character cut off by the end of the text is one bad sequence up to the end.
    const std::size_t skip = bad->second ? std::max<std::size_t>(*bad->second, 1) : rest.size() - bad->first;
    // Offsets found so far are relative to rest, so the good part and the bad sequence are dropped
    // together before the next scan. A skip of at least one byte makes the loop end.
    rest.remove_prefix(std::min(rest.size(), bad->first + skip));
    bad = utf8_error(bytes(rest));
  }
  out.append(rest);
  return out;
}

// Walks the lead bytes and checks the bytes that follow each one. The offset is that of the lead
// byte, not of the byte that broke the sequence.
std::optional<std::pair<std::size_t, std::optional<std::uint8_t>>>
utf8_error(std::span<const std::uint8_t> s) noexcept {
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto cont = [&](std::size_t k) { return (s[k] & 0xC0) == 0x80; };
  while (i < n) {
    // ASCII runs, the bulk of most texts, go 32 bytes and then a 64-bit word at a time.
    while (i + 32 <= n) {
      std::uint64_t w[4];
      std::memcpy(w, s.data() + i, 32);
      // A set top bit in any of the 32 bytes survives the OR. i then stays at the block's start
      // and the finer steps below locate the byte.
      if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    // The block steps can end exactly at n, where s[i] would read past the span.
    if (i >= n) break;
    const std::uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    std::uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms. They end in the last
    // branch, as do stray continuation bytes and F5 to FF.
    if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      // The narrowed second byte rejects overlong forms after E0 and F0, surrogates after ED and
      // values above U+10FFFF after F4.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      width = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return std::pair{i, std::optional<std::uint8_t>{1}};
    }
    // The end of input is tested before the byte is read. E2 82 at the end gives no length, while
    // E2 82 41 gives length 2 because the third byte is the wrong one.
    if (i + 1 >= n) return std::pair{i, std::optional<std::uint8_t>{}};
    if (s[i + 1] < lo || s[i + 1] > hi) return std::pair{i, std::optional<std::uint8_t>{1}};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return std::pair{i, std::optional<std::uint8_t>{}};
      if (!cont(i + k))
        return std::pair{i, std::optional<std::uint8_t>{static_cast<std::uint8_t>(k)}};
    }
    i += width;
  }
  return std::nullopt;
}

} // namespace kyr_helper::codec
