#pragma once
// Text input read in chunks, for every reader of a text format: the parsers of a reader see the
// text not consumed yet, whole UTF-8 characters only, ask for more when they reach its end, and
// every failure names the file and the line and byte offset where the reading stood.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kyr_helper/codec.hpp"
#include "kyr_parsers/input.hpp"

namespace kyr_parsers {

/// Where a reading of a text stands: bytes and lines consumed so far.
struct TextPosition {
  std::uint64_t offset = 0; ///< from 0
  std::uint64_t line = 1;   ///< from 1

  /// Moves past `consumed`.
  void advance(std::string_view consumed) {
    offset += consumed.size();
    const char* p = consumed.data();
    const char* const end = p + consumed.size();
    while (p != end) {
      p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (p == nullptr) break;
      ++line;
      ++p;
    }
  }
  kyr_helper::InputLocation in(std::string_view file) const { return {std::string(file), line, offset}; }
};

/// The result, its error located in `file` at `position` (or in the file only) unless the error
/// is located already.
template <typename T>
Result<T> at_input(Result<T> r, std::string_view file, std::optional<TextPosition> position = std::nullopt) {
  if (!r) {
    r.error().in_input(position ? position->in(file)
                                : kyr_helper::InputLocation{std::string(file), std::nullopt, std::nullopt});
  }
  return r;
}

/// How a text is read in chunks.
struct ChunkedText {
  /// Bytes requested from the file per read.
  std::size_t chunk_size = 65536;
  /// The most text that may wait for more input.
  std::size_t max_pending = std::size_t{16} << 20;
  /// The failure when more than `max_pending` bytes wait.
  std::string_view too_long_message = "An element of the text does not fit into 16 MiB; the file is malformed";
};

/// One pass over the text of `input` (named `file_name`, read from `start` on): `step(text,
/// at_end)` gets the text not consumed yet and whether the file has ended; it consumes what it
/// can by moving the start of `text` and answers whether the pass is finished (Result<bool>).
/// The text handed to it is always whole UTF-8 characters: a character cut by a chunk boundary
/// waits for the next chunk. A failure of the step, of reading or of the text is located at the
/// position where the unconsumed text began.
///
/// A step that consumed nothing is waiting for the end of a token that began in an earlier chunk;
/// it is called again only once the text has doubled (or the file has ended), so a long token is
/// scanned a bounded number of times over: linear time for any token up to `max_pending`.
template <typename Step>
Status read_text_in_chunks(InputFile& input, std::string_view file_name, TextPosition start,
                           const ChunkedText& how, Step&& step) {
  // The file's bytes are read straight behind the text not consumed yet: its first `checked`
  // bytes are whole, checked characters (the text the step sees), the rest the start of a
  // character that the next chunk completes.
  std::string carry;
  carry.reserve(how.chunk_size + 200);
  std::size_t checked = 0;
  TextPosition position = start; // of the first byte of `carry`
  bool at_end = false;
  std::size_t wait_for = 0; // the step is called again once `checked` reaches this many bytes
  const auto located = [&](kyr_helper::ErrorReport e, TextPosition where) {
    return std::unexpected(std::move(e).in_input(where.in(file_name)));
  };
  for (;;) {
    if (!at_end) {
      const std::size_t held = carry.size();
      Result<std::size_t> n = std::size_t{0};
      carry.resize_and_overwrite(held + how.chunk_size, [&](char* data, std::size_t) {
        n = input.read(std::span<char>(data + held, how.chunk_size));
        return held + (n ? *n : 0);
      });
      if (!n) {
        TextPosition where = position;
        where.advance(carry);
        return located(std::move(n).error(), where);
      }
      if (*n == 0) at_end = true;
    }
    if (checked < carry.size()) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(carry.data()) + checked;
      const std::size_t fresh = carry.size() - checked;
      std::size_t valid = fresh;
      if (auto bad = kyr_helper::codec::utf8_error(std::span(bytes, fresh))) {
        if (bad->second || at_end) {
          TextPosition where = position;
          where.advance(std::string_view(carry).substr(0, checked + bad->first));
          return located(kyr_helper::ErrorReport::message(fmt::format(
                             "stream did not contain valid UTF-8 (invalid byte at offset {} of the chunk)", bad->first)),
                         where);
        }
        valid = bad->first; // the rest is the start of a character the next chunk completes
      }
      checked += valid;
    }
    if (!at_end && checked < wait_for) {
      if (checked > how.max_pending)
        return located(kyr_helper::ErrorReport::message(std::string(how.too_long_message)), position);
      continue;
    }
    std::string_view text(carry.data(), checked);
    auto finished = step(text, at_end);
    const std::size_t consumed = checked - text.size();
    if (!finished) {
      TextPosition where = position;
      where.advance(std::string_view(carry).substr(0, consumed));
      return located(std::move(finished).error(), where);
    }
    position.advance(std::string_view(carry).substr(0, consumed));
    carry.erase(0, consumed);
    checked -= consumed;
    wait_for = consumed == 0 ? 2 * checked : 0;
    if (*finished) return {};
    if (checked > how.max_pending)
      return located(kyr_helper::ErrorReport::message(std::string(how.too_long_message)), position);
    if (at_end) return located(kyr_helper::ErrorReport::message("unknown return reason"), position);
  }
}

} // namespace kyr_parsers
