#pragma once
// Text input read in chunks, for every reader of a text format: the parsers of a reader see the
// text not consumed yet, whole UTF-8 characters only, ask for more when they reach its end, and
// every failure names the file and the line and byte offset where the reading stood.

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
    line += static_cast<std::uint64_t>(std::count(consumed.begin(), consumed.end(), '\n'));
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
  std::vector<char> chunk(how.chunk_size);
  std::string carry;
  carry.reserve(how.chunk_size + 200);
  std::string pending; // bytes of a character that the last chunk cut
  TextPosition position = start; // of the first byte of `carry`
  bool at_end = false;
  std::size_t wait_for = 0; // the step is called again once `carry` holds this many bytes
  const auto located = [&](kyr_helper::ErrorReport e, TextPosition where) {
    return std::unexpected(std::move(e).in_input(where.in(file_name)));
  };
  for (;;) {
    if (!at_end) {
      auto n = input.read(chunk);
      if (!n) {
        TextPosition where = position;
        where.advance(carry);
        where.advance(pending);
        return located(std::move(n).error(), where);
      }
      if (*n == 0) {
        at_end = true;
      } else {
        pending.append(chunk.data(), *n);
      }
    }
    if (!pending.empty()) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending.data());
      std::size_t valid = pending.size();
      if (auto bad = kyr_helper::codec::utf8_error(std::span(bytes, pending.size()))) {
        if (bad->second || at_end) {
          TextPosition where = position;
          where.advance(carry);
          where.advance(std::string_view(pending).substr(0, bad->first));
          return located(kyr_helper::ErrorReport::message(fmt::format(
                             "stream did not contain valid UTF-8 (invalid byte at offset {} of the chunk)", bad->first)),
                         where);
        }
        valid = bad->first; // the rest is the start of a character the next chunk completes
      }
      carry.append(pending, 0, valid);
      pending.erase(0, valid);
    }
    if (!at_end && carry.size() < wait_for) {
      if (carry.size() > how.max_pending)
        return located(kyr_helper::ErrorReport::message(std::string(how.too_long_message)), position);
      continue;
    }
    std::string_view text(carry);
    auto finished = step(text, at_end);
    const std::size_t consumed = carry.size() - text.size();
    if (!finished) {
      TextPosition where = position;
      where.advance(std::string_view(carry).substr(0, consumed));
      return located(std::move(finished).error(), where);
    }
    position.advance(std::string_view(carry).substr(0, consumed));
    carry.erase(0, consumed);
    wait_for = consumed == 0 ? 2 * carry.size() : 0;
    if (*finished) return {};
    if (carry.size() > how.max_pending)
      return located(kyr_helper::ErrorReport::message(std::string(how.too_long_message)), position);
    if (at_end) return located(kyr_helper::ErrorReport::message("unknown return reason"), position);
  }
}

} // namespace kyr_parsers
