// The STEP parameter forms.

#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <unicode/ucnv.h>

#include "kyr_helper/time.hpp"
#include "step_forms.hpp"
#include "../number_text.hpp"

namespace kyr_parsers::ifc {

namespace forms {

namespace {

// Reads STEP parameter values from the front of a string view: a form takes the view by reference,
// moves it past what it read, and throws StepFailure through fail() when the text does not fit.
// The view may already have moved when the throw comes, so code that carries on after a failure
// goes back to a saved copy. The list forms do that for severity Error alone; Failure and
// Incomplete pass through them. The parse functions at the end run the same forms through
// forms::run and return a StepResult.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
// The comma and the semicolon are not in the set, so token() stops at them; parentheses, blanks
// and the apostrophe are, so "A(B)),C" gives the token "A(B))".
bool parameter_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || digit(c) ||
         std::string_view("-+():\\/'_.#%^*&$[] ").find(c) != std::string_view::npos;
}
bool hex(char c) { return digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Valid only for a character that hex() accepts. Lower-case letters lie above upper-case ones in
// ASCII, so the test against 'a' tells them apart: 'c' and 'C' both give 12.
unsigned hex_value(char c) {
  return digit(c) ? unsigned(c - '0') : (c >= 'a' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10));
}

void skip_blanks(std::string_view& t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
}

// Skips no blanks: the character must stand at the very front.
void expect(std::string_view& t, char c) {
  if (t.empty() || t.front() != c) fail(StepErrorKind::ExpectedChar, t);
  t.remove_prefix(1);
}

// windows-1252 bytes 0x80 to 0x9F (WHATWG); the others equal their code points.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
char32_t cp1252(unsigned byte) { return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char32_t(byte); }

// Encodes without checking: surrogates and values above 0x10FFFF must be refused by the caller, as
// text() does for its "\X2\" and "\X4\" groups. 0xE9 takes the second branch: 0xC0 | 3 and 0x80 |
// 0x29 give the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

} // namespace

// Never returns. Callers rely on that: expect(), for one, would otherwise go on to remove a
// character from an empty view.
void fail(StepErrorKind kind, std::string_view at, StepSeverity s, std::optional<std::string> message) {
  throw StepFailure{StepParseError{kind, s, at, std::move(message)}};
}

// A run of commas counts as one separator, so ",,5" is read like ",5".
void commas1(std::string_view& t) {
  if (t.empty() || t.front() != ',') fail(StepErrorKind::ExpectedRun, t);
  commas0(t);
}
void commas0(std::string_view& t) {
  while (!t.empty() && t.front() == ',') t.remove_prefix(1);
}

std::int64_t i64(std::string_view& t) {
  // Signs are gathered anywhere in the run, so "12-3" is taken as one run and refused below, not
  // read as 12 with "-3" left over.
  std::size_t n = 0;
  while (n < t.size() && (digit(t[n]) || t[n] == '+' || t[n] == '-')) ++n;
  std::string_view run = t.substr(0, n);
  // std::from_chars accepts a minus sign but no plus sign.
  if (!run.empty() && run.front() == '+') run.remove_prefix(1);
  std::int64_t v = 0;
  const auto r = std::from_chars(run.data(), run.data() + run.size(), v);
  // The run must be used up to its last character. The final test refuses "+-5", which reads as a
  // valid -5 once its plus is gone. The empty test has to come first, since front() needs a
  // character.
  if (run.empty() || r.ec != std::errc{} || r.ptr != run.data() + run.size() ||
      (run.front() == '-' && t.front() == '+'))
    fail(StepErrorKind::Conversion, t);
  t.remove_prefix(n);
  return v;
}

std::uint64_t u64(std::string_view& t) {
  std::size_t n = 0;
  std::uint64_t v = 0;
  // Up to 19 digits cannot overflow: summed in the scan; longer runs go through from_chars.
  while (n < t.size() && digit(t[n])) {
    // In a run of 20 or more digits this sum may wrap, which is defined for unsigned values; the
    // result is then not used.
    v = v * 10 + static_cast<std::uint64_t>(t[n] - '0');
    ++n;
  }
  // The largest 19-digit number, 9999999999999999999, is below the 64-bit limit of
  // 18446744073709551615. A 20-digit run may or may not fit, so from_chars decides.
  if (n > 0 && n <= 19) {
    t.remove_prefix(n);
    return v;
  }
  const auto r = std::from_chars(t.data(), t.data() + n, v);
  if (n == 0 || r.ec != std::errc{}) fail(StepErrorKind::Conversion, t);
  t.remove_prefix(n);
  return v;
}

std::int64_t reference(std::string_view& t) {
  skip_blanks(t);
  expect(t, '#');
  return i64(t);
}

// Needs at least one reference: "()" is refused. Commas between references are optional, because
// the "#" of the next one ends the number before it.
Ids references(std::string_view& t) {
  expect(t, '(');
  Ids out;
  out.push_back(reference(t));
  for (;;) {
    commas0(t);
    // Looks past blanks on a copy, so the view moves only when another "#" follows; reference()
    // then skips the same blanks itself.
    std::string_view ahead = t;
    skip_blanks(ahead);
    if (!ahead.empty() && ahead.front() == '#') {
      out.push_back(reference(t));
      continue;
    }
    expect(t, ')');
    return out;
  }
}

// First measures the number's length in `i`, then converts exactly that part. The view moves only
// on success. "5.", ".5" and "1.E-3" are all numbers; a lone "." is not.
double real(std::string_view& t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t s = i;
    while (i < t.size() && digit(t[i])) ++i;
    return i - s;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const std::size_t int_digits = digits();
  bool number = int_digits > 0;
  if (i < t.size() && t[i] == '.') {
    const std::size_t dot = i++;
    const std::size_t frac = digits();
    // A point without digits on either side is no number: the index goes back, and the text ends
    // up in the nan/inf branch.
    if (int_digits == 0 && frac == 0) i = dot;
    number = int_digits > 0 || frac > 0;
  }
  if (number) {
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      // Severity Failure, not Error: after "1E" the text was clearly meant as a number, so
      // points() passes the failure on without trying to end its list there.
      if (digits() == 0) fail(StepErrorKind::BadReal, t.substr(i), StepSeverity::Failure);
    }
  } else {
    i = 0;
    // Compared without regard to case, as setting bit 0x20 turns an ASCII capital into its small
    // letter. Only an unsigned word matches, and just its three letters are taken.
    for (std::string_view w : {std::string_view("nan"), std::string_view("inf")}) {
      if (t.size() >= 3 && (t[0] | 0x20) == w[0] && (t[1] | 0x20) == w[1] && (t[2] | 0x20) == w[2]) {
        i = 3;
        break;
      }
    }
    if (i == 0) fail(StepErrorKind::BadReal, t);
  }
  std::string_view s = t.substr(0, i);
  if (s.front() == '+') s.remove_prefix(1);
  // The common short plain decimal is exact without from_chars (the same rounded value).
  if (const auto plain = detail::plain_decimal_f64(s)) {
    t.remove_prefix(i);
    return *plain;
  }
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars leaves `v` alone here and does not tell too large from too small, so the exponent's
  // sign decides: "1E400" becomes infinity, "1E-400" becomes 0. The index after the "E" exists,
  // since an exponent without digits was refused above. point() later refuses the infinity.
  if (r.ec == std::errc::result_out_of_range) {
    v = s.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    if (s.find_first_of("eE") != std::string_view::npos && s[s.find_first_of("eE") + 1] == '-') v = 0.0;
  } else if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) {
    fail(StepErrorKind::BadReal, t);
  }
  t.remove_prefix(i);
  return v;
}

// Accepts runs of dots on both sides, so "..T.." is true. Any letter but T and F, such as the U of
// ".U.", is a Conversion error.
bool logical(std::string_view& t) {
  if (t.empty() || t.front() != '.') fail(StepErrorKind::ExpectedRun, t);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  // The text ended after the dots, which is reported as Incomplete rather than as a wrong value.
  if (t.empty()) fail(StepErrorKind::ExpectedRun, t, StepSeverity::Incomplete);
  const char c = t.front();
  if (c != 'T' && c != 'F') fail(StepErrorKind::Conversion, t);
  t.remove_prefix(1);
  if (t.empty() || t.front() != '.') fail(StepErrorKind::ExpectedRun, t);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  return c == 'T';
}

namespace {

/// The characters of the upper half of ISO 8859 part `page` (2 to 9), 0x80 to 0xFF, nullopt
/// where the part has none: converted once, through one converter.
std::array<std::optional<char32_t>, 128> upper_half(unsigned page) {
  std::array<std::optional<char32_t>, 128> out{};
  UErrorCode status = U_ZERO_ERROR;
  const std::string name = fmt::format("ISO-8859-{}", page);
  UConverter* converter = ucnv_open(name.c_str(), &status);
  // Without a converter the whole half stays nullopt, and text() refuses each shifted character of
  // that part.
  if (U_FAILURE(status)) return out;
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    // ICU functions do nothing when handed a failed status, so one byte without a character would
    // make the later ones fail too unless the status is cleared.
    status = U_ZERO_ERROR;
    ucnv_reset(converter);
    // By default ICU puts a substitution character where a byte has no mapping. The stop callback
    // makes it an error instead, which leaves the entry at nullopt.
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    const char in = static_cast<char>(byte);
    UChar unit[2];
    const int32_t n = ucnv_toUChars(converter, unit, 2, &in, 1, &status);
    if (U_SUCCESS(status) && n == 1) out[byte - 0x80] = char32_t(unit[0]);
  }
  ucnv_close(converter);
  return out;
}

/// The character of the upper half of ISO 8859 part `page` (1 to 9) for `byte` (0x80 to 0xFF);
/// part 1 is read as windows-1252, as bytes in texts are. Nullopt where the part has none. Each
/// thread converts a part's half once, at its first use: a text of many shifted characters takes
/// no converter (and none of the converter library's locks) a character.
std::optional<char32_t> iso8859(unsigned page, unsigned byte) {
  if (page == 1) return cp1252(byte);
  // Ten entries let the part number index directly; 0 and 1 stay unused.
  thread_local std::array<std::optional<std::array<std::optional<char32_t>, 128>>, 10> halves;
  auto& half = halves.at(page);
  if (!half) half = upper_half(page);
  // `byte` must be at least 0x80, or the index wraps round.
  return (*half)[byte - 0x80];
}

} // namespace

// Works with the index `i` and moves the view only after the closing apostrophe, so a failure
// leaves `t` where it was.
std::string text(std::string_view& t) {
  if (t.empty() || t.front() != '\'') fail(StepErrorKind::ExpectedChar, t);
  // Conversion failures report the text from its first character on, not from the directive that
  // failed.
  const std::string_view after_open = t.substr(1);
  std::string out;
  // Starts at 1 for each text and holds until the next "\P?\" or the end of the text.
  unsigned page = 1; // the ISO 8859 part that "\S\" reads in, chosen by "\P?\"
  std::size_t i = 1;
  // The next character of the content: a doubled apostrophe is one; nullopt at the closing one.
  const auto next = [&]() -> std::optional<char> {
    if (i >= t.size()) fail(StepErrorKind::ExpectedChar, t, StepSeverity::Incomplete);
    const char c = t[i++];
    if (c != '\'') return c;
    if (i < t.size() && t[i] == '\'') {
      ++i;
      return c;
    }
    return std::nullopt;
  };
  const auto ahead = [&](std::string_view d) { return t.substr(i, d.size()) == d; };
  // `n` hexadecimal digits as one value.
  const auto hex_digits = [&](std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Reads the bytes directly, not through next(): an apostrophe is not a hexadecimal digit, so
      // a text that closes in the middle of a group is refused.
      if (i >= t.size() || !hex(t[i])) fail(StepErrorKind::Conversion, after_open);
      v = (v << 4) | hex_value(t[i++]);
    }
    return v;
  };
  for (;;) {
    const std::optional<char> c = next();
    if (!c) break;
    if (*c != '\\') {
      // A plain byte is the character of that code point.
      append_utf8(out, char32_t(static_cast<unsigned char>(*c)));
      continue;
    }
    if (ahead("\\")) { // "\\": one reverse solidus
      ++i;
      out.push_back('\\');
    } else if (ahead("S\\")) { // "\S\c": the character c + 128 of the current part
      i += 2;
      // Taken through next(), so a doubled apostrophe counts as one shifted character, while the
      // closing one is an error.
      const std::optional<char> shifted = next();
      if (!shifted) fail(StepErrorKind::Conversion, after_open);
      // With 'i' (0x69) the byte is 0xE9: "é" in part 1, "щ" in part 5. The cap at 255 keeps bytes
      // that are already above 0x7F inside the table.
      const auto ch = iso8859(page, std::min(static_cast<unsigned char>(*shifted) + 128u, 255u));
      if (!ch) fail(StepErrorKind::Conversion, after_open);
      append_utf8(out, *ch);
    } else if (t.size() - i >= 3 && t[i] == 'P' && t[i + 1] >= 'A' && t[i + 1] <= 'I' && t[i + 2] == '\\') {
      // The letter range tested above keeps the part within 1 to 9; "\PE\" gives 5.
      page = unsigned(t[i + 1] - 'A') + 1; // "\PA\" to "\PI\": ISO 8859-1 to -9
      i += 3;
    } else if (ahead("X\\")) { // "\X\hh": one byte
      i += 2;
      // The byte is read as windows-1252, so "\X\80" is the euro sign and not the control
      // character U+0080.
      append_utf8(out, cp1252(hex_digits(2)));
    } else if (ahead("X2\\") || ahead("X4\\")) {
      // "\X2\" groups of four digits (UTF-16, surrogate pairs joined) or "\X4\" groups of eight
      // (UCS-4), up to "\X0\".
      const bool wide = t[i + 1] == '4';
      i += 3;
      std::optional<std::uint32_t> high; // a high surrogate waiting for its low half
      // Needs no end test of its own: when the text runs out before "\X0\", hex_digits() fails.
      while (!ahead("\\X0\\")) {
        std::uint32_t v = hex_digits(wide ? 8 : 4);
        // A second high half while one is waiting does not enter here; it falls to the test below,
        // which refuses it as a low half.
        if (!wide && v >= 0xD800 && v <= 0xDBFF && !high) {
          high = v;
          continue;
        }
        if (high) {
          if (v < 0xDC00 || v > 0xDFFF) fail(StepErrorKind::Conversion, after_open);
          // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          v = 0x10000 + ((*high - 0xD800) << 10) + (v - 0xDC00);
          high.reset();
        }
        // A joined pair passes. What is caught is a low half without its high one and, in groups
        // of eight digits, any surrogate or a value beyond Unicode's last code point.
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) fail(StepErrorKind::Conversion, after_open);
        append_utf8(out, char32_t(v));
      }
      // The group ended while a high half still waited for its partner.
      if (high) fail(StepErrorKind::Conversion, after_open);
      i += 4;
    } else {
      // What follows is read as ordinary characters, so "C:\dir" comes out unchanged.
      out.push_back('\\'); // a reverse solidus that starts no directive
    }
  }
  t.remove_prefix(i);
  return out;
}

// Takes two or three coordinates; a missing third stays 0, so "(1.,2.)" gives 1, 2, 0.
StepPoint point(std::string_view& t) {
  expect(t, '(');
  StepPoint p{0, 0, 0};
  std::size_t n = 0;
  while (n < 3) {
    // The closing parenthesis is looked for only after two coordinates; before that, real() fails
    // on it.
    if (n >= 2 && (t.empty() || t.front() == ')')) break;
    // Kept because real() moves the view: the difference in length between the two is the
    // coordinate's own text, quoted in the message.
    const std::string_view at = t;
    p[n++] = real(t);
    // Stored, an infinite or NaN coordinate would spoil every bound and writer after it.
    if (!std::isfinite(p[n - 1]))
      fail(StepErrorKind::BadReal, at, StepSeverity::Failure,
           fmt::format("the coordinate {} is not a finite number", at.substr(0, at.size() - t.size())));
    commas0(t);
  }
  expect(t, ')');
  return p;
}

// Needs at least one point. The commas after a point are removed here, as point() leaves them.
std::vector<StepPoint> points(std::string_view& t) {
  expect(t, '(');
  std::vector<StepPoint> out;
  out.push_back(point(t));
  commas0(t);
  while (!t.empty() && t.front() == '(') {
    const std::string_view before = t;
    try {
      out.push_back(point(t));
    } catch (const StepFailure& f) {
      // A plain Error ends the list before the bad point. The view then stands at that point's
      // "(", so the expect() below fails there: a list is never cut short silently, but the error
      // reported is the missing ")". Other severities keep their own report.
      if (f.error.severity != StepSeverity::Error) throw;
      t = before;
      break;
    }
    commas0(t);
  }
  expect(t, ')');
  return out;
}

// Exactly three unsigned indices with commas between them. It also takes the commas after its own
// ")", which is why index_triples() has no step for them.
IndexTriple index_triple(std::string_view& t) {
  expect(t, '(');
  IndexTriple v{};
  v[0] = u64(t);
  commas1(t);
  v[1] = u64(t);
  commas1(t);
  v[2] = u64(t);
  expect(t, ')');
  commas0(t);
  return v;
}

std::vector<IndexTriple> index_triples(std::string_view& t) {
  expect(t, '(');
  std::vector<IndexTriple> out;
  out.push_back(index_triple(t));
  while (!t.empty() && t.front() == '(') {
    const std::string_view before = t;
    try {
      out.push_back(index_triple(t));
    } catch (const StepFailure& f) {
      // As in points(), the view goes back to the "(" of the bad triple, and the expect() for the
      // list's ")" then refuses it.
      if (f.error.severity != StepSeverity::Error) throw;
      t = before;
      break;
    }
  }
  expect(t, ')');
  return out;
}

std::string_view token(std::string_view& t) {
  std::size_t n = 0;
  while (n < t.size() && parameter_char(t[n])) ++n;
  if (n == 0) fail(StepErrorKind::ExpectedRun, t);
  const std::string_view out = t.substr(0, n);
  t.remove_prefix(n);
  return out;
}

namespace {
/// The length of the quoted text at the front of `t` with its apostrophes (a doubled one inside
/// it is one apostrophe of the text). Incomplete without the closing apostrophe.
std::size_t quoted_length(std::string_view t) {
  // Starts behind the opening apostrophe. In 'it''s' the search finds index 3, sees its twin at 4,
  // goes on from 5 and finds 6: the length is 7.
  for (std::size_t i = 1;;) {
    const auto close = t.find('\'', i);
    if (close == std::string_view::npos) fail(StepErrorKind::ExpectedChar, t, StepSeverity::Incomplete);
    if (close + 1 < t.size() && t[close + 1] == '\'') {
      i = close + 2;
      continue;
    }
    return close + 1;
  }
}
} // namespace

// Cuts out one parameter as raw text without interpreting it. It ends before a comma outside inner
// parentheses or before the ")" of the enclosing list, and leaves that character in the view:
// "(#1,#2),$)" gives "(#1,#2)".
std::string_view parameter(std::string_view& t) {
  std::size_t depth = 0, i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '\'') {
      // Quoted texts are stepped over whole, so commas and parentheses inside them neither end the
      // parameter nor change the depth.
      i += quoted_length(t.substr(i));
      continue;
    }
    if (c == ')' || (c == ',' && depth == 0)) {
      if (depth == 0) break;
      --depth;
    } else if (c == '(') {
      ++depth;
    }
    ++i;
  }
  // Nothing between two separators is an error; an unset parameter has to be written out, as "$"
  // for instance.
  if (i == 0) fail(StepErrorKind::ExpectedRun, t);
  if (depth > 0) fail(StepErrorKind::ExpectedChar, t.substr(i), StepSeverity::Incomplete);
  const std::string_view out = t.substr(0, i);
  t.remove_prefix(i);
  return out;
}

// The view must stand at the comma before the first parameter to skip, and ends at the separator
// after the last.
void skip(std::string_view& t, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    commas1(t);
    (void)parameter(t);
  }
}

// Passes over one optional parameter. The work is done on a copy, and a failure of whatever
// severity just leaves `t` untouched at its comma.
void tail(std::string_view& t) {
  std::string_view probe = t;
  if (probe.empty() || probe.front() != ',') return;
  commas0(probe);
  try {
    (void)parameter(probe);
  } catch (const StepFailure&) {
    return;
  }
  t = probe;
}

// Unlike enum_token(), it never fails: when no character fits, the result is empty and the view
// stays. It takes "$" but no small letters, digits, hyphens or blanks.
std::string_view enum_word(std::string_view& t) {
  std::size_t n = 0;
  while (n < t.size() && ((t[n] >= 'A' && t[n] <= 'Z') || t[n] == '$' || t[n] == '.' || t[n] == '_')) ++n;
  const std::string_view out = t.substr(0, n);
  t.remove_prefix(n);
  return out;
}

std::string_view enum_token(std::string_view& t) {
  std::size_t n = 0;
  while (n < t.size() && ((t[n] >= 'A' && t[n] <= 'Z') || (t[n] >= 'a' && t[n] <= 'z') || digit(t[n]) ||
                          t[n] == '-' || t[n] == '_' || t[n] == '.' || t[n] == ' '))
    ++n;
  if (n == 0) fail(StepErrorKind::ExpectedRun, t);
  const std::string_view out = t.substr(0, n);
  t.remove_prefix(n);
  return out;
}

namespace {
bool unset(std::string_view& t) {
  if (t.empty() || t.front() != '$') return false;
  t.remove_prefix(1);
  return true;
}
} // namespace

// An unset text and an empty quoted one both give the empty string, so callers cannot tell them
// apart.
std::string text_or_unset(std::string_view& t) {
  if (unset(t)) return {};
  return text(t);
}

std::optional<std::int64_t> reference_or_unset(std::string_view& t) {
  if (unset(t)) return std::nullopt;
  return reference(t);
}

// Reads a value wrapped in its type, such as IFCREAL(2.5). The view moves only at the end, once
// the value has been read.
kyr_geometry::ObjectAttributeValue typed_value(std::string_view& t) {
  using V = kyr_geometry::ObjectAttributeValue;
  std::size_t n = 0;
  while (n < t.size() && ((t[n] >= 'A' && t[n] <= 'Z') || digit(t[n]))) ++n;
  const std::string_view keyword = t.substr(0, n);
  std::string_view rest = t.substr(n);
  expect(rest, '(');
  // The inner text runs to the first ")" outside a quoted text.
  std::size_t close = 0;
  // In IFCLABEL('a)b') the quoted text is passed in one step of five characters, so the ")" inside
  // it does not count.
  while (close < rest.size() && rest[close] != ')')
    close += rest[close] == '\'' ? quoted_length(rest.substr(close)) : 1;
  if (close >= rest.size()) fail(StepErrorKind::ExpectedChar, rest.substr(rest.size()));
  std::string_view inner = rest.substr(0, close);
  V value;
  if (keyword == "IFCBOOLEAN") {
    value = V::boolean(logical(inner));
  } else if (keyword == "IFCREAL") {
    value = V::float64(real(inner));
  } else if (keyword == "IFCTEXT" || keyword == "IFCLABEL") {
    value = V::string(text(inner));
  } else if (keyword == "IFCINTEGER") {
    value = V::integer(i64(inner));
  } else if (keyword == "IFCTIMESTAMP") {
    // i64() moves `inner`, so the number's start is kept for the error report.
    const std::string_view at = inner;
    auto when = kyr_helper::DateTime::from_parts(i64(inner), 0);
    if (!when) fail(StepErrorKind::Unsupported, at);
    value = V::timestamp(*when);
  } else {
    // An unknown keyword is refused with the whole value, so the report shows which type it was.
    fail(StepErrorKind::Unsupported, t);
  }
  t = rest.substr(close + 1);
  return value;
}

} // namespace forms

std::string StepParseError::description() const {
  // Indexed by the value of StepErrorKind: the names must stay in the order of its enumerators,
  // and a new kind needs its name here.
  static constexpr std::string_view kinds[] = {"ExpectedChar", "ExpectedRun",      "Conversion", "BadReal",
                                               "RepeatCount",  "RepeatNoProgress", "Unsupported"};
  const std::string_view severity = this->severity == StepSeverity::Error     ? "error"
                                    : this->severity == StepSeverity::Failure ? "failure"
                                                                              : "incomplete input";
  // A message of its own replaces both the kind and the excerpt of the input.
  if (message) return fmt::format("{}: {}", severity, *message);
  return fmt::format("{}: {} at '{}'", severity, kinds[static_cast<std::size_t>(kind)], rest.substr(0, 60));
}

// The view is passed by value here and in the functions below, so the caller's own view does not
// move.
StepResult<std::int64_t> parse_reference(std::string_view t) { return forms::run(t, forms::reference); }
StepResult<Ids> parse_reference_list(std::string_view t) { return forms::run(t, forms::references); }
StepResult<double> parse_real(std::string_view t) { return forms::run(t, forms::real); }
StepResult<bool> parse_logical(std::string_view t) { return forms::run(t, forms::logical); }
StepResult<std::string> parse_text(std::string_view t) { return forms::run(t, forms::text); }
StepResult<StepPoint> parse_point(std::string_view t) { return forms::run(t, forms::point); }
StepResult<std::vector<StepPoint>> parse_point_list(std::string_view t) { return forms::run(t, forms::points); }
StepResult<IndexTriple> parse_index_triple(std::string_view t) { return forms::run(t, forms::index_triple); }
StepResult<std::string_view> parse_token(std::string_view t) { return forms::run(t, forms::token); }
StepResult<std::string_view> parse_enum_token(std::string_view t) { return forms::run(t, forms::enum_token); }
StepResult<std::string> parse_text_or_unset(std::string_view t) { return forms::run(t, forms::text_or_unset); }
StepResult<std::optional<std::int64_t>> parse_reference_or_unset(std::string_view t) {
  return forms::run(t, forms::reference_or_unset);
}
StepResult<kyr_geometry::ObjectAttributeValue> parse_typed_value(std::string_view t) {
  return forms::run(t, forms::typed_value);
}

// Returns the raw text of `min` to `max` parameters, each with its comma in front. With 1 and 3,
// ",$,5)" gives "$" and "5" and stops at the ")".
StepResult<std::vector<std::string_view>> skip_parameters(std::string_view t, std::size_t min, std::size_t max) {
  return forms::run(t, [&](std::string_view& s) {
    if (min > max) forms::fail(StepErrorKind::RepeatCount, s, StepSeverity::Failure);
    std::vector<std::string_view> out;
    while (out.size() < max) {
      const std::string_view before = s;
      try {
        forms::commas1(s);
        out.push_back(forms::parameter(s));
      } catch (const forms::StepFailure&) {
        // Goes back to before the comma, so a half-read parameter is not lost to what follows.
        // Once `min` parameters are there, a failure of whatever severity just ends the list.
        s = before;
        if (out.size() < min) throw;
        break;
      }
    }
    return out;
  });
}

// Reads three references and a logical, as in "#1,#2,#3,.T.", and returns the three numbers.
StepResult<std::array<std::int64_t, 3>> parse_edge_curve_args(std::string_view t) {
  return forms::run(t, [](std::string_view& s) {
    std::array<std::int64_t, 3> ids{};
    for (std::size_t i = 0; i < 3; ++i) {
      ids[i] = forms::reference(s);
      // Required after the third reference too, since the logical follows it.
      forms::commas1(s);
    }
    // The logical is checked for its form, but its value is not returned. Runs of dots and of the
    // letters T and F are accepted.
    if (s.empty() || s.front() != '.') forms::fail(StepErrorKind::ExpectedRun, s);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    if (s.empty() || (s.front() != 'T' && s.front() != 'F')) forms::fail(StepErrorKind::ExpectedRun, s);
    while (!s.empty() && (s.front() == 'T' || s.front() == 'F')) s.remove_prefix(1);
    if (s.empty() || s.front() != '.') forms::fail(StepErrorKind::ExpectedRun, s);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    return ids;
  });
}

// The second part starts with the ";" itself: "A;B" gives "A" and ";B". The first ";" counts
// wherever it stands, in a quoted text too.
std::optional<std::pair<std::string_view, std::string_view>> until_semicolon(std::string_view text) {
  const auto at = text.find(';');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(0, at), text.substr(at)};
}

} // namespace kyr_parsers::ifc
