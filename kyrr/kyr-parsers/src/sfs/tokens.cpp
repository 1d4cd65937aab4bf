/*
 * Reads the small pieces of SFS and SFSPLUS text: keywords, numbers, coordinate and index tuples,
 * property rows and header words. The token parsers take a view and return a ParseOutcome: done
 * with the unread rest, incomplete with a count of bytes wanted, a mismatch, or fatal. A number
 * that touches the end of the text is incomplete, since more input could extend it, so a caller
 * can add text and repeat the parse from the same start. Index tuples first try a quick scan that
 * gives up without a verdict, and then the strict tuple parse decides. Record heads and header
 * helpers build on sfs_keyword and turn its outcome into a Result.
 */
#include "kyr_parsers/sfs/tokens.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include "kyr_helper/ascii.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::sfs {
namespace {

// Indexed by the value of SfsKind, so the order must follow the enumerators. The blank at the end
// of an entry makes a match cover the whole word, and sfs_keyword_text cuts it off again, so a new
// entry needs it too.
constexpr std::array<std::string_view, 12> kKeywords = {
    "point ",        "linestring ",      "polygon ",      "polyhedralsurface ",
    "triangle ",     "tin ",             "multipoint ",   "multilinestring ",
    "multipolygon ", "geometrycollection ", "trianglenet ", "tetrahedronnet ",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

using kyr_helper::ascii_lower;

/// The length of the number text at the start and whether it ran to the end of the text.
struct NumberSpan {
  // Counted from the start of the text, with the sign included: 4 for "-1.5;".
  std::size_t length = 0;
  bool special = false; ///< nan or inf
  bool negative = false;
};

// Finds where a number ends without computing its value. Text that could still become a number is
// incomplete, text that cannot is a mismatch, and an exponent without digits is fatal.
ParseOutcome<NumberSpan> scan_number(std::string_view t) {
  using O = ParseOutcome<NumberSpan>;
  std::size_t i = 0;
  NumberSpan span;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    span.negative = t[i] == '-';
    ++i;
  }
  const std::size_t body = i;
  std::size_t int_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool dot = false;
  if (i < t.size() && t[i] == '.') {
    dot = true;
    std::size_t j = i + 1;
    while (j < t.size() && is_digit(t[j])) ++j, ++frac_digits;
    // A point belongs to the number when digits stand on at least one side of it: "5." and ".5"
    // pass, while a lone "." leaves i where it was and goes to the branch below.
    if (int_digits > 0 || frac_digits > 0) i = j;
  }
  if (int_digits == 0 && frac_digits == 0) {
    // nan or inf, in any letter case.
    const std::string_view rest = t.substr(body);
    for (std::string_view word : {std::string_view("nan"), std::string_view("inf")}) {
      std::size_t k = 0;
      while (k < word.size() && k < rest.size() && ascii_lower(rest[k]) == word[k]) ++k;
      if (k == word.size()) {
        span.length = body + word.size();
        span.special = true;
        // Even a complete word needs one more byte after it, the same rule as for digits at the
        // end of the text.
        if (span.length == t.size()) return O::incomplete(1);
        return O::done(t.substr(span.length), span);
      }
      // The text ended inside the word: "-na" has matched two letters and asks for one more. With
      // k at 0 nothing has matched, and the checks after the loop decide.
      if (k == rest.size() && k > 0) return O::incomplete(word.size() - k);
    }
    // A bare sign, a bare point or no text at all may still turn into a number.
    if (body == t.size() || (dot && body + 1 == t.size())) return O::incomplete(1);
    return O::mismatch(0, ParseFailureKind::Number);
  }
  (void)dot;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    std::size_t exp_digits = 0;
    while (j < t.size() && is_digit(t[j])) ++j, ++exp_digits;
    if (exp_digits == 0) {
      if (j == t.size()) return O::incomplete(1);
      // "1e;" fails here at position 2. Being fatal rather than a mismatch matters in
      // sfs_property_values_into, which reads a mismatch as an absent value but passes a fatal
      // failure on.
      return O::fatal(j, ParseFailureKind::Digits);
    }
    i = j;
  }
  if (i == t.size()) return O::incomplete(1);
  span.length = i;
  return O::done(t.substr(i), span);
}

/// A character that may continue a number: the number cannot end before it.
bool continues_number(char c) { return is_digit(c) || c == '.' || c == 'e' || c == 'E'; }

// F is double or float. Both paths give the same value for plain numbers; the quick one just
// avoids scanning the digits twice.
template <typename F>
ParseOutcome<F> convert_number(std::string_view t) {
  // The common case in one scan: a plain decimal number, converted where it stands, that
  // ends before the text does and before anything that could extend it. Everything else (signs,
  // nan and inf, exponents without digits, out-of-range values, the end of the text) takes the
  // checking scan below.
  const std::size_t lead = !t.empty() && t.front() == '-' ? 1 : 0;
  if (t.size() > lead && is_digit(t[lead])) {
    F v{};
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // When from_chars stops at 'e' or '.', it may have cut a number short: for "1e;" it reads 1
    // and stops at the 'e'. The checking scan then reports the bad exponent instead of returning
    // 1.
    if (ec == std::errc() && ptr != t.data() + t.size() && !continues_number(*ptr))
      return ParseOutcome<F>::done(t.substr(static_cast<std::size_t>(ptr - t.data())), v);
  }
  auto scanned = scan_number(t);
  if (!scanned.is_done()) return ParseOutcome<F>::from_other(scanned);
  const NumberSpan span = scanned.value();
  std::string_view text = t.substr(0, span.length);
  if (span.special) {
    // The last letter tells the two words apart: "nan" ends in n, "inf" in f.
    const bool is_nan = ascii_lower(text.back()) == 'n';
    F v = is_nan ? std::numeric_limits<F>::quiet_NaN() : std::numeric_limits<F>::infinity();
    if (span.negative) v = -v;
    return ParseOutcome<F>::done(scanned.rest(), v);
  }
  // from_chars takes a minus but no plus. The scan has accepted one sign at most, so no second
  // sign can be left behind this one.
  if (text.front() == '+') text.remove_prefix(1);
  F v{};
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value (zero or a subnormal); overflow is no number.
    const std::string copy(text);
    errno = 0;
    const double d = std::strtod(copy.c_str(), nullptr);
    // For float, "1e39" becomes 1e39 as a double, above the largest float, and is refused; "1e-50"
    // passes and the cast below makes it 0. For double, "1e400" becomes infinity and is refused.
    // The copy is there because strtod needs a terminating zero.
    if (std::isinf(d) || std::abs(d) > static_cast<double>(std::numeric_limits<F>::max()))
      return ParseOutcome<F>::mismatch(0, ParseFailureKind::Conversion);
    v = static_cast<F>(d);
  } else if (ec != std::errc() || ptr != text.data() + text.size()) {
    return ParseOutcome<F>::mismatch(0, ParseFailureKind::Conversion);
  }
  return ParseOutcome<F>::done(scanned.rest(), v);
}

/// Elements separated by exactly one blank, with one optional blank before and after.
template <typename T, std::size_t N, typename Parse>
ParseOutcome<std::array<T, N>> parse_tuple(std::string_view text, Parse parse_one) {
  using O = ParseOutcome<std::array<T, N>>;
  if (text.empty()) return O::incomplete(1);
  std::string_view t = text;
  if (t.front() == ' ') t.remove_prefix(1);
  std::array<T, N> out{};
  for (std::size_t k = 0; k < N; ++k) {
    if (k > 0) {
      if (t.empty()) return O::incomplete(1);
      // One blank is required between elements. A second one would be handed to the element
      // parser: for sfs_number "1  2" is a mismatch at position 2.
      if (t.front() != ' ') return O::mismatch(text.size() - t.size(), ParseFailureKind::Blank);
      t.remove_prefix(1);
    }
    auto v = parse_one(t);
    if (v.is_incomplete()) return O::incomplete(v.needed());
    if (!v.is_done()) {
      auto f = v.failure();
      // The element parser counts from its own start; adding what was consumed before it makes the
      // position relative to the whole tuple text.
      f.position += text.size() - t.size();
      return v.is_fatal() ? O::fatal(f.position, f.kind) : O::mismatch(f.position, f.kind);
    }
    out[k] = v.value();
    t = v.rest();
  }
  if (t.empty()) return O::incomplete(1);
  if (t.front() == ' ') t.remove_prefix(1);
  return O::done(t, out);
}

std::string_view skip_space(std::string_view t) {
  while (!t.empty() && is_grammar_space(t.front())) t.remove_prefix(1);
  return t;
}

// The blank is a name character, so that "float 8 bytes" stays one entry. A blank before the
// separator therefore stays in the name as well, and "int " would not equal the word "int" in
// sfs_property_types_from_words.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_' ||
         c == '.' || c == ' ';
}

} // namespace

std::string_view sfs_keyword_text(SfsKind k) {
  const auto i = static_cast<std::size_t>(k);
  if (i >= kKeywords.size()) return {};
  return kKeywords[i].substr(0, kKeywords[i].size() - 1);
}

// Matches a lower-case keyword with its blank and an optional "z ". "point z (1" gives has_z and
// the rest "(1"; "point (1" gives the same rest without has_z.
ParseOutcome<SfsKeywordMatch> sfs_keyword(std::string_view text) {
  using O = ParseOutcome<SfsKeywordMatch>;
  for (std::size_t k = 0; k < kKeywords.size(); ++k) {
    const std::string_view word = kKeywords[k];
    if (text.size() < word.size()) {
      // The first entry in table order that fits sets the count: "t" asks for the 8 bytes missing
      // from "triangle ", although "tin " would need 3. The count is thus a hint, not a minimum.
      if (word.substr(0, text.size()) == text) return O::incomplete(word.size() - text.size());
      continue;
    }
    if (text.substr(0, word.size()) != word) continue;
    std::string_view rest = text.substr(word.size());
    SfsKeywordMatch m{static_cast<SfsKind>(k), false};
    if (rest.empty()) return O::incomplete(2);
    if (rest.front() == 'z') {
      if (rest.size() == 1) return O::incomplete(1);
      // A z without a blank after it is left in the rest and has_z stays false; sfs_record_head
      // then refuses it, since it begins neither "(" nor "EMPTY".
      if (rest[1] == ' ') {
        m.has_z = true;
        rest.remove_prefix(2);
      }
    }
    return O::done(rest, m);
  }
  return O::mismatch(0, ParseFailureKind::Keyword);
}

// Reads a record up to and including its opening parenthesis, or the word EMPTY. An empty optional
// means that more text is needed and is returned only while at_end is false; at the end the same
// text is an error.
kyr_helper::Result<std::optional<SfsRecordHead>> sfs_record_head(std::string_view text,
                                                                std::optional<SfsKind> enclosing,
                                                                bool plus, bool at_end) {
  auto kw = sfs_keyword(text);
  if (kw.is_incomplete() && !at_end) return std::optional<SfsRecordHead>();
  if (!kw.is_done()) return kyr_helper::fail_message("early End of Buffer or wrong fileformat");
  std::string_view rest = kw.rest();
  const SfsKeywordMatch m = kw.value();
  // Reached when "z " used up the text, as in "point z "; without the z, sfs_keyword has already
  // reported an empty rest as incomplete.
  if (rest.empty()) {
    if (!at_end) return std::optional<SfsRecordHead>();
    return kyr_helper::fail_message("wrong file format (after check_geometry)");
  }
  if (rest.front() == '(') {
    // A collection at the top level has no enclosing kind and passes; the refusal is for one
    // directly inside another.
    if (enclosing == SfsKind::GeometryCollection && m.keyword == SfsKind::GeometryCollection)
      return kyr_helper::fail_message("wrong file format (found GeometryColl in GeometryColl)");
    if (!plus && (m.keyword == SfsKind::TriangleNet || m.keyword == SfsKind::TetrahedronNet))
      return kyr_helper::fail_message("Trianglenet/Tetrahedronnet only supported in SFSP");
    return std::optional<SfsRecordHead>(SfsRecordHead{rest.substr(1), m.has_z, m.keyword});
  }
  constexpr std::string_view kEmpty = "EMPTY";
  if (rest.size() < kEmpty.size() && kEmpty.substr(0, rest.size()) == rest && !at_end)
    return std::optional<SfsRecordHead>();
  // The missing kind marks a record without a body, so there is no closing parenthesis to look
  // for.
  if (rest.substr(0, kEmpty.size()) == kEmpty)
    return std::optional<SfsRecordHead>(SfsRecordHead{rest.substr(kEmpty.size()), m.has_z, std::nullopt});
  return kyr_helper::fail_message("wrong file format (after check_geometry)");
}

ParseOutcome<double> sfs_number(std::string_view text) { return convert_number<double>(text); }
ParseOutcome<float> sfs_number_f32(std::string_view text) { return convert_number<float>(text); }

ParseOutcome<std::array<double, 2>> sfs_point_2d(std::string_view text) {
  return parse_tuple<double, 2>(text, sfs_number);
}
ParseOutcome<std::array<double, 3>> sfs_point_3d(std::string_view text) {
  return parse_tuple<double, 3>(text, sfs_number);
}

// A comma with optional space around it. The text must go on after that space, so a done result
// leaves a rest that starts at the next part's first byte.
ParseOutcome<std::monostate> sfs_part_separator(std::string_view text) {
  using O = ParseOutcome<std::monostate>;
  std::string_view t = skip_space(text);
  if (t.empty()) return O::incomplete(1);
  if (t.front() != ',') return O::mismatch(text.size() - t.size(), ParseFailureKind::Character);
  t = skip_space(t.substr(1));
  if (t.empty()) return O::incomplete(1);
  return O::done(t, {});
}

namespace {
/// The value of the 1 to 7 digits at `p` followed by a byte that is no digit, read from one
/// 8-byte load: their count, or 0 when fewer than 8 bytes are left, none is a digit or all 8 are
/// (the caller reads those a digit at a time).
inline std::size_t short_digits(const char* p, const char* end, std::uint64_t& value) {
  // The load below reads 8 bytes whatever the length of the number, so numbers near the end of the
  // text go to the digit loop in plain_tuple.
  if (end - p < 8) return 0;
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kZeros = 0x3030303030303030ull;
  // A byte is a digit when its high half is 3 and stays 3 after adding 6. A carry out of a byte
  // that is no digit only spoils the bytes after it, which are not used.
  const std::uint64_t bad = ((x & kHigh) ^ kZeros) | (((x + 0x0606060606060606ull) & kHigh) ^ kZeros);
  // Eight digits in a row may be the start of a longer number, so no value is given.
  if (bad == 0) return 0;
  // The lowest set bit lies in the first byte that is no digit, given that the first character is
  // the lowest byte of the word (little-endian). For "123 4567" it is bit 28, and 28 / 8 gives 3
  // digits.
  const std::size_t n = static_cast<std::size_t>(std::countr_zero(bad)) / 8;
  // Without this return the shift below would be by 64 bits, which is undefined.
  if (n == 0) return 0;
  // The digits as the last n of eight (zeros before them), combined in pairs, fours and eights.
  std::uint64_t d = (x - kZeros) << (8 * (8 - n));
  // For "123" the bytes are now 0 0 0 0 0 1 2 3. This step leaves the pairs 0, 0, 1 and 23 in the
  // even bytes; the odd bytes hold leftovers that the masks drop.
  d = (d * 10) + (d >> 8);
  // The upper half of the sum collects the pairs times 1000000, 10000, 100 and 1: for "123" that
  // is 1 * 100 + 23.
  d = (((d & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
       (((d >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >> 32;
  value = d;
  return n;
}

/// The common form of an index tuple in one scan from `p`: an optional blank, numbers of up to
/// 18 digits separated by one blank, and something other than a digit after the last, then an
/// optional blank and more text. The end of the tuple, or nullptr when the text takes another
/// form (the full parse decides then).
template <std::size_t N>
inline const char* plain_tuple(const char* p, const char* const end, std::uint64_t* out) {
  if (p < end && *p == ' ') ++p;
  for (std::size_t k = 0; k < N; ++k) {
    if (k > 0) {
      if (p == end || *p != ' ') return nullptr;
      ++p;
    }
    const char* const first = p;
    std::uint64_t v = 0;
    if (const auto n = short_digits(p, end, v); n != 0) {
      p += n;
    } else {
      while (p < end && is_digit(*p) && p - first < 18) v = v * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    // No digit, a number touching the end of the text, or a 19th digit: all go to the full parse.
    // 18 digits stay below 10^18, so v cannot overflow before this check.
    if (p == first || p == end || is_digit(*p)) return nullptr;
    out[k] = v;
  }
  if (*p == ' ') ++p;
  if (p == end) return nullptr;
  return p;
}

// An empty optional says nothing about the text being wrong, just that parse_tuple has to read it.
template <std::size_t N>
std::optional<ParseOutcome<std::array<std::uint64_t, N>>> plain_indices(std::string_view text) {
  std::array<std::uint64_t, N> out{};
  const char* p = plain_tuple<N>(text.data(), text.data() + text.size(), out.data());
  if (p == nullptr) return std::nullopt;
  return ParseOutcome<std::array<std::uint64_t, N>>::done(text.substr(static_cast<std::size_t>(p - text.data())), out);
}

// Reads repeated groups of a comma and a tuple, appending N values for each. From ",1 2 3,4 5 6)"
// it appends six values and returns ")". The limit bounds where a group may start, not where it
// ends, so the last one can run past it.
template <std::size_t N>
std::string_view plain_tuple_run(std::string_view text, std::size_t limit, std::vector<std::uint64_t>& out) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* const last = p + std::min(limit, text.size());
  // Tuples gather in a block on the stack and go to `out` a block at a time.
  constexpr std::size_t kBlock = 256;
  std::uint64_t block[kBlock * N];
  std::size_t filled = 0;
  for (;;) {
    const char* q = p;
    // At least two bytes must be left, so that the byte after the comma can be read.
    if (p >= last || end - q < 2 || *q != ',') break;
    ++q;
    if (*q == ' ') ++q;
    q = plain_tuple<N>(q, end, block + filled * N);
    if (q == nullptr) break;
    // p moves on only after a whole tuple. When one cannot be read, the returned text still begins
    // at its comma, and whatever plain_tuple wrote to the block lies beyond `filled` and is not
    // copied out.
    p = q;
    if (++filled == kBlock) {
      out.insert(out.end(), block, block + kBlock * N);
      filled = 0;
    }
  }
  out.insert(out.end(), block, block + filled * N);
  return text.substr(static_cast<std::size_t>(p - text.data()));
}
} // namespace

// Other corner counts read nothing and return the text unchanged. The same happens when the first
// group is not in plain form, so unchanged text is no sign of an error.
std::string_view sfs_plain_index_tuples(std::string_view text, std::size_t corners, std::vector<std::uint64_t>& out,
                                        std::size_t limit) {
  if (corners == 3) return plain_tuple_run<3>(text, limit, out);
  if (corners == 4) return plain_tuple_run<4>(text, limit, out);
  return text;
}

ParseOutcome<std::array<std::uint64_t, 3>> sfs_triangle_indices(std::string_view text) {
  if (auto plain = plain_indices<3>(text)) return *plain;
  return parse_tuple<std::uint64_t, 3>(text, parse_u64_streaming);
}
ParseOutcome<std::array<std::uint64_t, 4>> sfs_tetrahedron_indices(std::string_view text) {
  if (auto plain = plain_indices<4>(text)) return *plain;
  return parse_tuple<std::uint64_t, 4>(text, parse_u64_streaming);
}

// Convenience form with a fresh row; sfs_property_values_into lets a caller reuse one row and the
// room its vector already has.
ParseOutcome<SfsPropertyRow> sfs_property_values(std::string_view text,
                                                 const std::vector<SfsPropertyType>& types) {
  SfsPropertyRow row;
  auto r = sfs_property_values_into(text, types, row);
  if (!r.is_done()) return ParseOutcome<SfsPropertyRow>::from_other(r);
  return ParseOutcome<SfsPropertyRow>::done(r.rest(), std::move(row));
}

// Reads one value per type, separated by ';'. The row ends after ';' with closed false, or after
// ')' with closed true: for two integers, "4;5;" leaves the list open and "4;5)" closes it. When
// the result is not done the row may be partly filled; the next call clears it, so a retry starts
// from the row's first byte.
ParseOutcome<std::monostate> sfs_property_values_into(std::string_view text,
                                                      const std::vector<SfsPropertyType>& types,
                                                      SfsPropertyRow& row) {
  using O = ParseOutcome<std::monostate>;
  row.values.clear();
  row.closed = false;
  // Without columns nothing is consumed and closed stays false, so a loop over rows would not
  // advance on this result.
  if (types.empty()) return O::done(text, {});
  row.values.reserve(types.size());
  std::string_view t = text;
  const auto pos = [&] { return text.size() - t.size(); };
  for (std::size_t k = 0; k < types.size(); ++k) {
    t = skip_space(t);
    if (t.empty()) return O::incomplete(1);
    switch (types[k]) {
    case SfsPropertyType::Float64: {
      auto v = sfs_number(t);
      if (v.is_incomplete()) return O::incomplete(v.needed());
      if (v.is_fatal()) return O::fatal(pos() + v.failure().position, v.failure().kind);
      if (v.is_done()) {
        row.values.emplace_back(std::optional<double>(v.value()));
        t = v.rest();
      } else {
        // A mismatch stores an absent value and consumes nothing, so the separator check below
        // decides: with three float columns "1.5;;7)" gives 1.5, absent, 7, while "abc;" is fatal
        // at the 'a'.
        row.values.emplace_back(std::optional<double>());
      }
      break;
    }
    case SfsPropertyType::Float32: {
      auto v = sfs_number_f32(t);
      if (v.is_incomplete()) return O::incomplete(v.needed());
      if (v.is_fatal()) return O::fatal(pos() + v.failure().position, v.failure().kind);
      if (v.is_done()) {
        row.values.emplace_back(std::optional<float>(v.value()));
        t = v.rest();
      } else {
        row.values.emplace_back(std::optional<float>());
      }
      break;
    }
    case SfsPropertyType::Int64: {
      auto v = parse_i64_streaming(t);
      if (v.is_incomplete()) return O::incomplete(v.needed());
      if (v.is_done()) {
        row.values.emplace_back(std::optional<std::int64_t>(v.value()));
        t = v.rest();
      } else {
        row.values.emplace_back(std::optional<std::int64_t>());
      }
      break;
    }
    case SfsPropertyType::Bool: {
      std::size_t n = 0;
      while (n < t.size() && (t[n] == '0' || t[n] == '1')) ++n;
      // The run of digits could go on in the next piece of text.
      if (n == t.size()) return O::incomplete(1);
      // True for exactly "1". An empty field, "0" and longer runs such as "01" give false, so a
      // bool column has no absent value, unlike the other types.
      row.values.emplace_back(n == 1 && t[0] == '1');
      t.remove_prefix(n);
      break;
    }
    case SfsPropertyType::String: {
      auto v = parse_text_value(t);
      if (v.is_incomplete()) return O::incomplete(v.needed());
      if (v.is_done()) {
        row.values.emplace_back(std::optional<std::string>(std::move(v).value()));
        t = v.rest();
      } else {
        row.values.emplace_back(std::optional<std::string>());
      }
      break;
    }
    }
    t = skip_space(t);
    if (t.empty()) return O::incomplete(1);
    if (t.front() == ')') {
      // The parenthesis came before the last column, so the row is too short. The position given
      // is the one just after it.
      if (k + 1 < types.size()) return O::mismatch(pos() + 1, ParseFailureKind::Character);
      row.closed = true;
    } else if (t.front() != ';') {
      return O::fatal(pos(), ParseFailureKind::Character);
    }
    t.remove_prefix(1);
  }
  return O::done(t, {});
}

// The names are views into `line` and hold only as long as its text does. An entry counts once its
// ';' or line end is there: "a;b" gives the name "a" and the rest "b".
ParseOutcome<std::vector<std::string_view>> sfs_name_list(std::string_view line) {
  using O = ParseOutcome<std::vector<std::string_view>>;
  std::vector<std::string_view> names;
  std::string_view t = line;
  for (;;) {
    const std::string_view entry_start = t;
    std::string_view u = skip_space(t);
    std::size_t n = 0;
    while (n < u.size() && is_name_char(u[n])) ++n;
    std::size_t term = 0;
    if (n > 0 && n < u.size()) {
      if (u[n] == ';' || u[n] == '\n') term = 1;
      else if (u[n] == '\r' && n + 1 < u.size() && u[n + 1] == '\n') term = 2;
    }
    // An empty entry, a foreign character or a missing terminator ends the list. The rest goes
    // back to the entry's start, before its leading space, so nothing of the unread entry is lost.
    if (term == 0) {
      if (names.empty()) return O::mismatch(0, ParseFailureKind::Token);
      return O::done(entry_start, std::move(names));
    }
    names.push_back(u.substr(0, n));
    t = u.substr(n + term);
  }
}

// The words must match exactly, case included. Order is kept, so type k belongs to column k when
// the rows are read, and one unknown word fails the whole list.
kyr_helper::Result<std::vector<SfsPropertyType>> sfs_property_types_from_words(
    const std::vector<std::string_view>& words) {
  std::vector<SfsPropertyType> out;
  out.reserve(words.size());
  for (std::string_view w : words) {
    if (w == "float" || w == "float 8 bytes") out.push_back(SfsPropertyType::Float64);
    else if (w == "float 4 bytes") out.push_back(SfsPropertyType::Float32);
    else if (w == "int") out.push_back(SfsPropertyType::Int64);
    else if (w == "bool") out.push_back(SfsPropertyType::Bool);
    else if (w == "string") out.push_back(SfsPropertyType::String);
    else return kyr_helper::fail_message("Unknown property type detected.");
  }
  return out;
}

kyr_helper::Result<FeatureGeometryType> sfs_header_geometry_type(std::string_view text) {
  auto kw = sfs_keyword(text);
  // Incomplete counts as failure here: the text must hold the keyword, its blank and at least one
  // byte more.
  if (!kw.is_done()) return kyr_helper::fail_message("Malformated SFS file. Cannot parse header.");
  switch (kw.value().keyword) {
  case SfsKind::Tin:
  case SfsKind::TriangleNet: return FeatureGeometryType::Tin;
  case SfsKind::MultiPoint: return FeatureGeometryType::PointSet;
  case SfsKind::MultiLineString: return FeatureGeometryType::MultiLine;
  case SfsKind::MultiPolygon:
  case SfsKind::TetrahedronNet: return FeatureGeometryType::Tetrahedral;
  // The keyword alone does not tell what a collection contains. Single shapes such as "point" or
  // "polygon" are refused by the default case.
  case SfsKind::GeometryCollection: return FeatureGeometryType::Undefined;
  default: return kyr_helper::fail_message("Invalid SFS geometry.");
  }
}

// Pushes one value onto a column of the same type; absent values are pushed as empty optionals, so
// the column keeps one entry per row.
kyr_helper::Status append_sfs_value(kyr_geometry::PropertyValues& output, SfsPropertyValue value) {
  using V = kyr_geometry::PropertyValueType;
  return std::visit(
      [&](auto& v) -> kyr_helper::Status {
        using T = std::decay_t<decltype(v)>;
        // Derived from the alternative held by the variant. A new alternative would fall through
        // to String and needs its own branch here.
        constexpr V want = std::is_same_v<T, std::optional<std::int64_t>> ? V::Int64
                           : std::is_same_v<T, std::optional<double>> ? V::Float64
                           : std::is_same_v<T, std::optional<float>>  ? V::Float32
                           : std::is_same_v<T, bool>                  ? V::Bool
                                                                       : V::String;
        // The column's type is known only at run time, so it is compared before as<want>() picks
        // the typed container.
        if (output.type() != want) return kyr_helper::fail_message("Property and container are mismatched in SFS parser.");
        output.as<want>().push(std::move(v));
        return {};
      },
      value);
}

// The first call fixes the dimension. A later call that differs logs a warning and changes
// nothing, so a 2D sub-geometry inside a 3D one is still read as 3D.
void SfsDimension::set(bool has_z) {
  const Value v = has_z ? ThreeD : TwoD;
  if (value_ == Unset) value_ = v;
  else if (value_ != v) KYR_WARN("kyr_parsers::sfs::sfs_factory", "cant change dimension for sub-geometry");
}

// Needs an earlier set(): asking before that is a programming error and panics, rather than
// quietly answering 2D.
bool SfsDimension::is_3d() const {
  if (value_ == Unset) kyr_helper::panic("Error occurred: ParseError(\"Asked for dimension when none was set\")");
  return value_ == ThreeD;
}

} // namespace kyr_parsers::sfs
