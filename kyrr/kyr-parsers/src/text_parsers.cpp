/*
 * Reads small pieces of text into values: integers, trimmed text, a colour, a STEP record split
 * into its parts, and computes the height offsets of vertical arcs. The integer parsers first
 * measure the leading run of accepted characters, then convert that run as a whole or report a
 * mismatch. The streaming variants report incomplete when the run reaches the end of the text,
 * because more digits could follow; the complete variants take the end of the text as the end of
 * the number. The functions keep no state between calls.
 */
#include "kyr_parsers/text_parsers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "kyr_helper/codec.hpp"

namespace kyr_parsers {
namespace {

std::size_t run_length(std::string_view text, bool (*pred)(char)) {
  std::size_t n = 0;
  while (n < text.size() && pred(text[n])) ++n;
  return n;
}

// Signs are accepted at every place of the run, so "1-2" is measured as one token of three
// characters and then refused, instead of being read as 1 with "-2" left over.
bool is_int_char(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `n` must be the length of a run measured from the start of `text`. The outcome covers the whole
// run or nothing: no shorter prefix is tried when the conversion fails.
template <typename T>
ParseOutcome<T> convert_integer(std::string_view text, std::size_t n) {
  std::string_view token = text.substr(0, n);
  std::string_view digits = token;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Catches an empty run, a lone sign, and a sign after the first character: "1-2" has a digit run
  // of 1 against a size of 3.
  if (digits.empty() || run_length(digits, is_digit) != digits.size())
    return ParseOutcome<T>::mismatch(0, ParseFailureKind::Conversion);
  // The largest 18-digit number, 10^18 - 1, is below the signed limit of about 9.22 * 10^18; a
  // 19-digit one may not be, so it takes the checked path below.
  if (digits.size() <= 18 && !negative) {
    // Fits any 64-bit integer: no conversion routine needed.
    std::uint64_t v = 0;
    for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return ParseOutcome<T>::done(text.substr(n), static_cast<T>(v));
  }
  T value{};
  // from_chars takes the minus itself (so that the lowest value converts); never a plus.
  const char* first = negative ? digits.data() - 1 : digits.data();
  auto [ptr, ec] = std::from_chars(first, digits.data() + digits.size(), value);
  // A value out of the range of T ends here too, as from_chars reports it through `ec`.
  if (ec != std::errc() || ptr != digits.data() + digits.size())
    return ParseOutcome<T>::mismatch(0, ParseFailureKind::Conversion);
  return ParseOutcome<T>::done(text.substr(n), value);
}

} // namespace

ParseOutcome<std::int64_t> parse_i64_streaming(std::string_view text) {
  const std::size_t n = run_length(text, is_int_char);
  // "12" is incomplete while "12," gives 12 with "," left over. Empty text is incomplete as well,
  // where the complete variant reports a mismatch.
  if (n == text.size()) return ParseOutcome<std::int64_t>::incomplete(1);
  return convert_integer<std::int64_t>(text, n);
}

ParseOutcome<std::int64_t> parse_i64_complete(std::string_view text) {
  return convert_integer<std::int64_t>(text, run_length(text, is_int_char));
}

ParseOutcome<std::uint64_t> parse_u64_streaming(std::string_view text) {
  // Up to 18 digits cannot overflow: read and converted in one scan.
  std::uint64_t v = 0;
  std::size_t k = 0;
  const std::size_t short_run = std::min<std::size_t>(text.size(), 18);
  while (k < short_run && is_digit(text[k])) v = v * 10 + static_cast<std::uint64_t>(text[k++] - '0');
  // Falls through in three cases: no leading digit (a mismatch below), digits up to the end of the
  // text (incomplete), or a 19th digit, which needs the range check of convert_integer.
  if (k > 0 && k < text.size() && !is_digit(text[k])) return ParseOutcome<std::uint64_t>::done(text.substr(k), v);
  const std::size_t n = run_length(text, is_digit);
  if (n == text.size()) return ParseOutcome<std::uint64_t>::incomplete(1);
  return convert_integer<std::uint64_t>(text, n);
}

ParseOutcome<std::uint64_t> parse_u64_complete(std::string_view text) {
  return convert_integer<std::uint64_t>(text, run_length(text, is_digit));
}

// Returns the byte length of the white space character that starts `s`, or 0 when there is none.
// Each size check must stay ahead of the b(1) and b(2) reads it guards.
std::size_t unicode_space_at(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && s.size() >= 3 && b(1) == 0x9a && b(2) == 0x80) return 3; // U+1680
  if (c == 0xe2 && s.size() >= 3) {
    const unsigned c1 = b(1), c2 = b(2);
    if (c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return 3; // U+2000-200A, 2028, 2029, 202F
    if (c1 == 0x81 && c2 == 0x9f) return 3;                                              // U+205F
  }
  if (c == 0xe3 && s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3; // U+3000
  return 0;
}

namespace {

// Spaces between words stay, since `end` moves on past each non-space character: for "a b  " it
// goes to 1, then 3, and remains there.
std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = unicode_space_at(s)) s.remove_prefix(n);
  // Trailing: walk characters from the front and remember where the last non-space one ended.
  std::size_t end = 0, i = 0;
  while (i < s.size()) {
    if (std::size_t n = unicode_space_at(s.substr(i))) {
      i += n;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    i += len;
    end = i;
  }
  // `i` advances by the length the lead byte announces, which can pass the end if the last
  // character is cut short; the minimum keeps `end` within the text.
  return s.substr(0, std::min(end, s.size()));
}

} // namespace

ParseOutcome<std::string> parse_text_value(std::string_view text) {
  // Stops at whichever of ")" and ";" comes first, not at the pair. The stop character stays in
  // the rest: "abc ;x" gives "abc" and leaves ";x".
  const auto stop = text.find_first_of(");");
  if (stop == std::string_view::npos) return ParseOutcome<std::string>::incomplete(1);
  const std::string_view token = text.substr(0, stop);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(token.data());
  if (kyr_helper::codec::utf8_error(std::span(bytes, token.size())))
    return ParseOutcome<std::string>::mismatch(0, ParseFailureKind::Conversion);
  return ParseOutcome<std::string>::done(text.substr(stop), std::string(trim_unicode(token)));
}

kyr_helper::Result<kyr_geometry::color::ColorNoAlpha> parse_hex_colour(std::string text) {
  // Count characters (scalar values); a byte that belongs to no valid character (a stray
  // continuation byte among them) counts as one of its own.
  std::size_t chars = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::span<const std::uint8_t> rest(bytes + i, text.size() - i);
    const auto bad = kyr_helper::codec::utf8_error(rest);
    const std::size_t valid = bad ? bad->first : rest.size();
    for (std::size_t k = 0; k < valid; ++k)
      if ((rest[k] & 0xc0) != 0x80) ++chars;
    if (!bad) break;
    ++chars;
    i += valid + 1;
  }
  // Six characters take at least six bytes, so the loop below can index text[0] to text[5]. A
  // multi-byte character passes this count but fails there as no hexadecimal digit.
  if (chars != 6)
    return kyr_helper::fail_message(
        fmt::format("Expected a hexadecimal specification for colour in XMLParser but found {}", text));
  float comp[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    const char c = text[i];
    float v;
    if (c >= '0' && c <= '9') v = static_cast<float>(c - '0');
    else if (c >= 'a' && c <= 'f') v = static_cast<float>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v = static_cast<float>(c - 'A' + 10); // as other programs write them
    else return kyr_helper::fail_message("Invalid hexadecimal found.");
    // Two digits make one component from 0 to 1, the first weighing 16: "80" gives 8 * 16 / 255,
    // about 0.502, and "ff" gives 240 / 255 + 15 / 255 = 1.
    comp[i / 2] += (i % 2 == 0) ? v * 16.0f / 255.0f : v / 255.0f;
  }
  return kyr_geometry::color::ColorNoAlpha{comp[0], comp[1], comp[2]};
}

// Splits "#12 = POINT('a;b',1);" into 12, "POINT" and "('a;b',1)". The closing ";" is required,
// and text after it is ignored.
kyr_helper::Result<StepRecord> parse_step_record(std::string_view line) {
  const auto fail = [] { return kyr_helper::fail_message("Nom Error parsing T"); };
  std::size_t i = 0;
  while (i < line.size() && is_grammar_space(line[i])) ++i;
  if (i >= line.size() || line[i] != '#') return fail();
  ++i;
  auto number = parse_i64_complete(line.substr(i));
  if (!number.is_done() || number.rest().empty()) return fail();
  std::string_view rest = number.rest();
  std::size_t j = 0;
  while (j < rest.size() && is_grammar_space(rest[j])) ++j;
  if (j >= rest.size() || rest[j] != '=') return fail();
  ++j;
  while (j < rest.size() && is_grammar_space(rest[j])) ++j;
  rest.remove_prefix(j);
  std::size_t n = 0;
  while (n < rest.size() && ((rest[n] >= 'A' && rest[n] <= 'Z') || is_digit(rest[n]))) ++n;
  // The name may be empty: in "#1=(A()B());" the argument text starts right after the "=".
  const std::string_view name = rest.substr(0, n);
  rest.remove_prefix(n);
  // The argument text ends at the first ";" outside a quoted text (a doubled apostrophe inside
  // one closes and reopens it).
  // Searched with memchr: the texts of large point lists are megabytes long.
  const char* const begin = rest.data();
  const char* const end = begin + rest.size();
  for (const char* at = begin;;) {
    const auto* semi = static_cast<const char*>(std::memchr(at, ';', static_cast<std::size_t>(end - at)));
    if (semi == nullptr) return fail();
    // Only a quote ahead of the ";" matters. In "('a;b',1);" the first ";" has one before it, so
    // the search resumes after the closing quote and finds the last ";".
    const auto* quote = static_cast<const char*>(std::memchr(at, '\'', static_cast<std::size_t>(semi - at)));
    if (quote == nullptr) return StepRecord{number.value(), name, rest.substr(0, static_cast<std::size_t>(semi - begin))};
    const auto* close = static_cast<const char*>(std::memchr(quote + 1, '\'', static_cast<std::size_t>(end - quote - 1)));
    if (close == nullptr) return fail();
    at = close + 1;
  }
}

// The offset is 0 at d = 0, where the arc of radius `r` has slope `g`, and it curves upwards from
// there. With r = 100, g = 0 and d = 10 it is 100 - sqrt(9900), about 0.501. `r` must be positive
// and |t| at most `r`, or the root is NaN.
double vertical_arc_sag_offset(double r, double g, double d) {
  const double s = std::sqrt(1.0 + g * g);
  const double t = d + r * g / s;
  return r / s - std::sqrt(r * r - t * t);
}

// Mirrors the sag: it equals the negated sag offset for slope -g, so it also starts at 0 with
// slope `g` but curves downwards. The same limit on |t| holds.
double vertical_arc_crest_offset(double r, double g, double d) {
  const double s = std::sqrt(1.0 + g * g);
  const double t = d - r * g / s;
  return std::sqrt(r * r - t * t) - r / s;
}

} // namespace kyr_parsers
