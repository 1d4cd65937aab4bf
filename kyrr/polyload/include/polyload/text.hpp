#pragma once
// Line and word reading shared by the OBJ and MTL loaders: lines cut at line feeds (one carriage
// return before the feed dropped), each checked as UTF-8; a text that starts with a byte-order
// mark is read in its encoding (UTF-8, or UTF-16 of either byte order turned into UTF-8); words
// split at Unicode white space; decimal numbers in the loaders' syntax.

#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "polyload/records.hpp"

namespace polyload {

/// Reads lines from a byte source in large chunks. A line whose last character is a backslash
/// continues on the next line: the two are one line, the backslash a blank between them.
class LineReader {
public:
  explicit LineReader(ByteSource& source) : source_(source) {}
  /// The next line without its line end, continued lines joined; nullopt at the end; ReadError
  /// when the source fails or a line is not UTF-8. The view lives until the next call.
  LoadResult<std::optional<std::string_view>> next();
  /// The number of the (last) line of the file that `next` gave last (or failed on), from 1.
  std::uint64_t line_number() const { return line_number_; }
  /// The number of the line of the file on which the line `next` gave last begins: below
  /// `line_number()` for continued lines.
  std::uint64_t first_line_number() const { return first_line_number_; }
  /// After a line that is not UTF-8: the offset of its first bad byte (absent after a failure
  /// of the source).
  std::optional<std::size_t> bad_offset() const { return bad_offset_; }
  /// After a line that is not UTF-8: the first bad byte.
  std::uint8_t bad_byte() const { return bad_byte_; }
  /// After a line that is not UTF-8: that line read as Latin-1, in UTF-8 (every byte one
  /// character). The view lives until the next call of `next`; the next line follows as usual.
  std::string_view as_latin1();

private:
  /// One line of the file, as `next` describes it but without joining.
  LoadResult<std::optional<std::string_view>> next_physical();

  ByteSource& source_;
  std::string_view failed_;
  std::string latin1_;
  /// A continued line as far as it is read; the text before the line that failed as UTF-8.
  std::string joined_;
  std::string failed_prefix_;
  std::uint64_t line_number_ = 0;
  std::uint64_t first_line_number_ = 0;
  std::optional<std::size_t> bad_offset_;
  std::uint8_t bad_byte_ = 0;
  std::string buffer_;
  std::size_t start_ = 0;
  bool at_end_ = false;
  /// The encoding, known once the first bytes are read.
  enum class Encoding { Unknown, Utf8, Utf16Le, Utf16Be } encoding_ = Encoding::Unknown;
  /// UTF-16 bytes read but not yet turned into UTF-8: an odd byte or a high surrogate's unit.
  std::string raw_;
  std::string chunk_;
  /// Reads up to `max` bytes of text (UTF-8) behind the buffer; 0 at the end.
  std::optional<std::size_t> fill(std::size_t max);
};

/// Lines that were not UTF-8 and were read as Latin-1: how many, and the first (1-based).
struct Latin1Lines {
  std::uint64_t count = 0;
  std::uint64_t first_line = 0;
};

/// After `lines` failed on a line that is not UTF-8: that line read as Latin-1 when it is a
/// comment or a statement of one of `keys` (statements that carry names, which older exporters
/// write in Latin-1), counted in `seen`; nullopt for any other statement.
std::optional<std::string_view> name_line_as_latin1(LineReader& lines, std::span<const std::string_view> keys,
                                                    Latin1Lines& seen);

/// Length in bytes of the Unicode white-space character at the start of `s`, or 0.
std::size_t space_at(std::string_view s);
/// `s` without Unicode white space at both ends.
std::string_view trim(std::string_view s);

/// Splits at runs of Unicode white space; words in order, views into `line`.
class Words {
public:
  explicit Words(std::string_view line) : rest_(line) {}
  /// The next word, or nullopt.
  std::optional<std::string_view> next();

private:
  std::string_view rest_;
};

/// A whole word as a decimal float: optional sign, digits with an optional point and exponent,
/// or inf, infinity, nan in any case, or the forms of some Windows programs ("1.#INF", "-1.#IND",
/// "1.#QNAN00"). Beyond the range of T gives an infinity, below it zero.
template <typename T>
std::optional<T> parse_real(std::string_view word);

/// The longest decimal number at the start of a word (optional sign, digits with an optional
/// point and exponent), as `parse_real` reads it, with the count of bytes it takes in `used`;
/// nullopt when the word starts with none.
template <typename T>
std::optional<T> parse_real_prefix(std::string_view word, std::size_t& used);

/// A whole word as a signed 64-bit decimal integer (optional sign, at least one digit).
std::optional<std::int64_t> parse_i64(std::string_view word);

} // namespace polyload
