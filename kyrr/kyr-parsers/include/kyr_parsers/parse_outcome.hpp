#pragma once
// The outcome of every text parser of the readers. Parsers take the text at the current position
// as a borrowed byte span and return rests and names as views into it:
//  - Done: the rest of the text and the value;
//  - Incomplete: the text ended before the parser could decide; `needed` further bytes at least
//    (0 = unknown). Nothing is consumed: append text and call again from the same position;
//  - Mismatch: this form does not apply here; nothing is consumed, an alternative may be tried;
//  - Fatal: malformed text; no alternative is tried.
// Mismatch and Fatal carry the offset in the text where the parser failed and what it expected.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

namespace kyr_parsers {

enum class ParseFailureKind : std::uint8_t {
  Keyword,
  Blank,
  Whitespace,
  LineEnd,
  Character,
  Number,
  Digits,
  HexDigits,
  Token,
  Conversion,
  Rejected,
  Unrecognised,
};

struct ParseFailure {
  std::size_t position = 0;
  ParseFailureKind kind = ParseFailureKind::Unrecognised;
  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

template <typename T>
class ParseOutcome {
public:
  struct Done {
    std::string_view rest;
    T value;
  };
  struct Incomplete {
    std::size_t needed = 0;
  };
  struct Mismatch {
    ParseFailure failure;
  };
  struct Fatal {
    ParseFailure failure;
  };

  static ParseOutcome done(std::string_view rest, T value) { return ParseOutcome(Done{rest, std::move(value)}); }
  static ParseOutcome incomplete(std::size_t needed = 0) { return ParseOutcome(Incomplete{needed}); }
  static ParseOutcome mismatch(std::size_t position, ParseFailureKind kind) {
    return ParseOutcome(Mismatch{{position, kind}});
  }
  static ParseOutcome fatal(std::size_t position, ParseFailureKind kind) {
    return ParseOutcome(Fatal{{position, kind}});
  }
  /// The same failure or incompleteness, for a parser of another value type.
  template <typename U>
  static ParseOutcome from_other(const ParseOutcome<U>& o) {
    if (o.is_incomplete()) return incomplete(o.needed());
    if (o.is_mismatch()) return ParseOutcome(Mismatch{o.failure()});
    return ParseOutcome(Fatal{o.failure()});
  }

  bool is_done() const { return v_.index() == 0; }
  bool is_incomplete() const { return v_.index() == 1; }
  bool is_mismatch() const { return v_.index() == 2; }
  bool is_fatal() const { return v_.index() == 3; }

  std::string_view rest() const { return std::get<Done>(v_).rest; }
  const T& value() const& { return std::get<Done>(v_).value; }
  T& value() & { return std::get<Done>(v_).value; }
  T&& value() && { return std::move(std::get<Done>(v_).value); }
  std::size_t needed() const { return std::get<Incomplete>(v_).needed; }
  ParseFailure failure() const {
    if (is_mismatch()) return std::get<Mismatch>(v_).failure;
    return std::get<Fatal>(v_).failure;
  }

private:
  using Variant = std::variant<Done, Incomplete, Mismatch, Fatal>;
  explicit ParseOutcome(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

} // namespace kyr_parsers
