/*
 * Reads GOCAD text one record at a time and turns failures into error reports. Small steps over a
 * text and a position make up the record forms; run_forms tries a table of these in order, and the
 * batch functions repeat that until the text, an END line, an incomplete record or a stopping
 * record ends them. A result is done, incomplete (more text could change it), a mismatch (another
 * form may fit) or fatal. Words and texts in records are views into the input, so the input must
 * outlive them. parse_plain_line is a shorter way for common vertex and triangle lines.
 */
#include "kyr_parsers/gocad/grammar.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

#include "kyr_helper/ascii.hpp"
#include "kyr_helper/error_kinds.hpp"
#include "kyr_helper/tracing.hpp"
#include "kyr_parsers/text_parsers.hpp"
#include "polyload/text.hpp"
#include "../number_text.hpp"

namespace kyr_parsers::gocad {

namespace {

constexpr std::string_view kTarget = "kyr_parsers::gocad";

// Line ends are left out here and belong to is_ws, so skipping blanks cannot run into the next
// record.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/// The blank-separated tokens from `p` to the line end: as many words or values as a line can
/// give from there at most, so that their list is made once rather than grown.
std::size_t tokens_to_line_end(std::string_view t, std::size_t p) {
  // Counts the changes from blank to non-blank: "1 2.5 abc" gives 3. A quoted word with blanks
  // inside counts more than once, which only reserves too much.
  std::size_t n = 0;
  bool in_token = false;
  for (; p < t.size() && t[p] != '\n' && t[p] != '\r'; ++p) {
    const bool blank = is_blank(t[p]);
    if (!blank && !in_token) ++n;
    in_token = !blank;
  }
  return n;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- UTF-8 -------------------------------------------------------------------------------

/// Decodes one character at `i`; its length, or 0 for bytes that are no valid character.
std::size_t decode_utf8(std::string_view t, std::size_t i, char32_t& out) {
  // The first byte gives the length and the top bits, each further byte adds six bits. E2 82 AC
  // starts with 2, becomes 0x82, then 0x20AC, with length 3. `out` is written only on success.
  const auto b0 = static_cast<unsigned char>(t[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  // C0 and C1 could only begin an overlong form and F5 upwards would pass 0x10FFFF, so neither
  // range is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text counts as invalid, not as incomplete.
  if (i + len > t.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(t[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong three and four byte forms, values above 0x10FFFF and the surrogate range,
  // which the first byte alone cannot exclude.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  out = cp;
  return len;
}

// Holds for the empty text as well.
bool is_utf8(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    char32_t c;
    const std::size_t n = decode_utf8(t, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The C0 controls, DEL and the C1 controls. Tab, CR and LF are among them, which is why words and
// keys end at a line end.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// ---- Small combinators over (text, position) ---------------------------------------------

enum class St : std::uint8_t { Ok, Incomplete, Mismatch, Fatal };
// `failure` has meaning only for Mismatch and Fatal, `needed` only for Incomplete, where 0 is used
// when the number of further bytes cannot be told, as for a line without its end.
struct Res {
  St st = St::Ok;
  ParseFailure failure{};
  std::size_t needed = 0;
};
constexpr Res kOk{};
Res inc(std::size_t needed) { return Res{St::Incomplete, {}, needed}; }
Res mis(std::size_t pos, ParseFailureKind k) { return Res{St::Mismatch, {pos, k}, 0}; }
Res fat(std::size_t pos, ParseFailureKind k) { return Res{St::Fatal, {pos, k}, 0}; }

// Leaves the calling function with the first result that is not Ok. The position stays where the
// failing step left it, so a caller that wants to go on after a mismatch has to save and restore
// it itself.
#define GOCAD_TRY(expr)                                                                            \
  do {                                                                                             \
    Res gocad_r_ = (expr);                                                                         \
    if (gocad_r_.st != St::Ok) return gocad_r_;                                                    \
  } while (false)

// Call it only for an outcome that is not done. The token parsers see a substring, so their
// failure positions count from its start; `base` turns them into positions in the whole text.
template <typename T>
Res from_outcome(const ParseOutcome<T>& o, std::size_t base) {
  if (o.is_incomplete()) return inc(o.needed());
  const ParseFailure f = o.failure();
  if (o.is_mismatch()) return mis(base + f.position, f.kind);
  return fat(base + f.position, f.kind);
}

// Compares as much as the text has left. "VR" against "VRTX" is incomplete with 2 bytes needed,
// "VX" is a mismatch. What follows the keyword is not looked at; the next step of a form has to
// require a blank or a line end.
Res keyword(std::string_view t, std::size_t& p, std::string_view k) {
  const std::size_t avail = t.size() - p;
  const std::size_t cmp = std::min(avail, k.size());
  if (t.compare(p, cmp, k, 0, cmp) != 0) return mis(p, ParseFailureKind::Keyword);
  if (avail < k.size()) return inc(k.size() - avail);
  p += k.size();
  return kOk;
}

/// The first keyword that does not mismatch decides; `which` is its position in the list.
Res keyword_any(std::string_view t, std::size_t& p, std::initializer_list<std::string_view> ks, std::size_t& which) {
  // Incomplete also decides: for "PVR" the keyword "VRTX" mismatches and "PVRTX" then asks for 2
  // more bytes, with `which` set to 1.
  std::size_t i = 0;
  for (auto k : ks) {
    Res r = keyword(t, p, k);
    if (r.st != St::Mismatch) {
      which = i;
      return r;
    }
    ++i;
  }
  return mis(p, ParseFailureKind::Keyword);
}

// At least one blank. A text that ends in the blanks is incomplete, since more blanks or the next
// token may follow; success therefore guarantees a byte at `p`.
Res blanks1(std::string_view t, std::size_t& p) {
  if (p == t.size()) return inc(1);
  if (!is_blank(t[p])) return mis(p, ParseFailureKind::Blank);
  while (p < t.size() && is_blank(t[p])) ++p;
  if (p == t.size()) return inc(1);
  return kOk;
}

void blanks0(std::string_view t, std::size_t& p) {
  while (p < t.size() && is_blank(t[p])) ++p;
}

// Accepts LF or CR LF. A CR as the last byte is incomplete because its LF may still come, and a CR
// before anything else is a mismatch.
Res line_end(std::string_view t, std::size_t& p) {
  if (p == t.size()) return inc(1);
  if (t[p] == '\n') {
    ++p;
    return kOk;
  }
  if (t[p] == '\r') {
    if (p + 1 == t.size()) return inc(1);
    if (t[p + 1] == '\n') {
      p += 2;
      return kOk;
    }
  }
  return mis(p, ParseFailureKind::LineEnd);
}

/// The text up to the next line ending (not consumed).
Res tail(std::string_view t, std::size_t& p, std::string_view& out) {
  // Searches for either byte, then checks that a CR is followed by LF. A lone CR is a mismatch, so
  // no line text ever holds one.
  const std::size_t q = t.find_first_of("\r\n", p);
  if (q == std::string_view::npos) return inc(0);
  if (t[q] == '\r') {
    if (q + 1 == t.size()) return inc(1);
    if (t[q + 1] != '\n') return mis(p, ParseFailureKind::Keyword);
  }
  out = t.substr(p, q - p);
  // Stops at the line end; callers follow with line_end to step over it.
  p = q;
  return kOk;
}

/// Whether the text at `p` is an optional sign and a run of digits up to a byte that cannot
/// continue an integer (or the end).
bool signed_digit_run(std::string_view t, std::size_t p) {
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  const std::size_t start = p;
  while (p < t.size() && is_digit(t[p])) ++p;
  // "12" and "12 7" pass, "12-3" and "+" do not.
  return p > start && (p == t.size() || !(t[p] == '+' || t[p] == '-'));
}

Res integer(std::string_view t, std::size_t& p, std::int64_t& v) {
  auto o = parse_i64_streaming(t.substr(p));
  // On success `p` is found from the length of the rest, which works because the rest is a suffix
  // of the text handed in. The same holds for number and word.
  if (!o.is_done()) {
    // Digits beyond the 64-bit range are no word: the line is refused rather than read as
    // another record (a vertex would vanish).
    if (o.is_mismatch() && signed_digit_run(t, p)) return fat(p, ParseFailureKind::Number);
    return from_outcome(o, p);
  }
  v = o.value();
  p = t.size() - o.rest().size();
  return kOk;
}

// Uses the streaming scan: digits that touch the end of the text are incomplete, since "12" could
// go on as "125".
Res number(std::string_view t, std::size_t& p, double& v) {
  auto o = parse_number_streaming(t.substr(p));
  if (!o.is_done()) return from_outcome(o, p);
  v = o.value();
  p = t.size() - o.rest().size();
  return kOk;
}

Res word(std::string_view t, std::size_t& p, WordVariant variant, std::string_view& out) {
  auto o = parse_word(t.substr(p), variant);
  if (!o.is_done()) return from_outcome(o, p);
  out = o.value();
  p = t.size() - o.rest().size();
  return kOk;
}

// parse_property_values gives only done or fatal, so after the fatal check the value can be taken.
// Text it could not read as values is dropped. `p` is the offset of `tail_text` in the whole text
// and makes the failure position absolute.
Res values_of(std::string_view tail_text, std::size_t p, GocadValues& out) {
  auto o = parse_property_values(tail_text);
  if (o.is_fatal()) return fat(p + o.failure().position, o.failure().kind);
  out = std::move(o).value();
  return kOk;
}

/// The property values after a vertex's fields up to the line end; a line without its end is
/// incomplete.
Res trailing_values(std::string_view t, std::size_t& p, GocadValues& values) {
  blanks0(t, p);
  if (p == t.size()) return inc(1);
  // Kept before tail moves `p`, because a fatal value must be reported from the start of the
  // values.
  const std::size_t at = p;
  std::string_view rest;
  // The line end is required before the values are read, so a line cut in the middle of a value
  // comes out as incomplete and not as a shorter value.
  GOCAD_TRY(tail(t, p, rest));
  GOCAD_TRY(line_end(t, p));
  return values_of(rest, at, values);
}

// ---- Record forms ------------------------------------------------------------------------

using Form = Res (*)(std::string_view, std::size_t&, GocadRecord&);

// Three coordinates are required, property values are not: "VRTX 7 1 2 3" and a line end gives id
// 7 and no values.
Res form_vertex(std::string_view t, std::size_t& p, GocadRecord& out) {
  std::size_t which = 0;
  GOCAD_TRY(keyword_any(t, p, {"VRTX", "PVRTX"}, which));
  record::Vertex v;
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(integer(t, p, v.id));
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(number(t, p, v.x));
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(number(t, p, v.y));
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(number(t, p, v.z));
  GOCAD_TRY(trailing_values(t, p, v.values));
  out = std::move(v);
  return kOk;
}

/// The keyword, `min` to `max` integers each after blanks, then the rest of the line (dropped)
/// and its ending; `each(i, value)` takes the integers.
template <typename Each>
Res keyword_values(std::string_view t, std::size_t& p, std::string_view k, std::size_t min, std::size_t max,
                   Each&& each) {
  // Guards against a caller's impossible range, in which the loop could end below the minimum.
  if (max < min) return mis(p, ParseFailureKind::Rejected);
  GOCAD_TRY(keyword(t, p, k));
  for (std::size_t i = 0; i < max; ++i) {
    const std::size_t save = p;
    std::int64_t v = 0;
    Res r = blanks1(t, p);
    if (r.st == St::Ok) r = integer(t, p, v);
    // Once `min` integers are there, something that is no integer merely ends the list, and the
    // blanks before it are given back. Incomplete and Fatal still go out through GOCAD_TRY, even
    // for an optional integer.
    if (r.st == St::Mismatch && i >= min) {
      p = save;
      break;
    }
    GOCAD_TRY(r);
    each(i, v);
  }
  blanks0(t, p);
  std::string_view dropped;
  GOCAD_TRY(tail(t, p, dropped));
  return line_end(t, p);
}

// With equal minimum and maximum a missing id is a mismatch of the whole line, while surplus text
// is dropped: "TRGL 1 2 3 4" gives 1, 2, 3.
template <std::size_t N>
Res fixed_ids(std::string_view t, std::size_t& p, std::string_view k, std::int64_t (&ids)[N]) {
  return keyword_values(t, p, k, N, N, [&](std::size_t i, std::int64_t v) { ids[i] = v; });
}

Res form_triangle(std::string_view t, std::size_t& p, GocadRecord& out) {
  record::Triangle r;
  GOCAD_TRY(fixed_ids(t, p, "TRGL", r.ids));
  out = r;
  return kOk;
}

Res form_tetrahedron(std::string_view t, std::size_t& p, GocadRecord& out) {
  record::Tetrahedron r;
  GOCAD_TRY(fixed_ids(t, p, "TETRA", r.ids));
  out = r;
  return kOk;
}

Res form_segment(std::string_view t, std::size_t& p, GocadRecord& out) {
  record::LineSegment r;
  GOCAD_TRY(fixed_ids(t, p, "SEG", r.ids));
  out = r;
  return kOk;
}

// Unlike blanks1 this takes line ends and treats the end of the text as a mismatch, not as
// incomplete.
Res ws1(std::string_view t, std::size_t& p) {
  if (p == t.size()) return mis(p, ParseFailureKind::Whitespace);
  if (!is_ws(t[p])) return mis(p, ParseFailureKind::Whitespace);
  while (p < t.size() && is_ws(t[p])) ++p;
  return kOk;
}

// Passes over the numbers without converting them. A letter on the line makes line_end fail, so
// such a line is left to the later forms.
Res split_line(std::string_view t, std::size_t& p, std::string_view k) {
  GOCAD_TRY(keyword(t, p, k));
  // Checked before ws1, which would call the end of the text a mismatch and let a later form take
  // the cut line.
  if (p == t.size()) return inc(1);
  GOCAD_TRY(ws1(t, p));
  while (p < t.size() && (is_blank(t[p]) || is_digit(t[p]) || t[p] == '+' || t[p] == '-' || t[p] == ',' ||
                          t[p] == '.'))
    ++p;
  return line_end(t, p);
}

Res form_ignored_split_nodes(std::string_view t, std::size_t& p, GocadRecord& out) {
  GOCAD_TRY(split_line(t, p, "SPLIT"));
  out = record::IgnoredSplitNodes{};
  return kOk;
}

/// The block of numbers below a face-set line; Incomplete when it reaches the end of the text.
Res face_data(std::string_view t, std::size_t& p) {
  while (p < t.size() && (is_ws(t[p]) || is_digit(t[p]) || t[p] == '+' || t[p] == '-')) ++p;
  if (p == t.size()) return inc(0);
  return kOk;
}

// Swallows consecutive face-set blocks as one record. The count after the name is taken by
// face_data together with the numbers below.
Res form_ignored_split_faces(std::string_view t, std::size_t& p, GocadRecord& out) {
  std::size_t items = 0;
  for (;;) {
    const std::size_t save = p;
    std::size_t which = 0;
    std::string_view name;
    Res r = keyword_any(t, p, {"FACE_SET", "SIDED_FACE_SET"}, which);
    if (r.st == St::Ok) r = blanks1(t, p);
    if (r.st == St::Ok) r = word(t, p, WordVariant::Word, name);
    // After the first block, a text that does not start another one ends the record there. With no
    // block read yet the mismatch goes to run_forms.
    if (r.st == St::Mismatch && items > 0) {
      p = save;
      break;
    }
    GOCAD_TRY(r);
    GOCAD_TRY(face_data(t, p));
    ++items;
  }
  out = record::IgnoredSplitFaces{};
  return kOk;
}

Res form_property_record(std::string_view t, std::size_t& p, GocadRecord& out) {
  GOCAD_TRY(keyword(t, p, "REC"));
  record::PropertyRecord r;
  // The second integer must be present but is not stored.
  std::int64_t dropped = 0;
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(integer(t, p, r.id));
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(integer(t, p, dropped));
  for (;;) {
    const std::size_t save = p;
    blanks0(t, p);
    // Without this check blanks at the end of the text would be taken for the end of the list.
    if (p == t.size()) return inc(1);
    double d = 0;
    Res n = number(t, p, d);
    // Goes back before the blanks; the line end required below then decides. A word after the
    // numbers makes the whole form mismatch, where a vertex line would keep it as a text value.
    if (n.st == St::Mismatch) {
      p = save;
      break;
    }
    GOCAD_TRY(n);
    // Values from these records carry no exact integer, in contrast to those made by
    // parse_gocad_value.
    r.values.push_back(GocadValue{d, std::nullopt});
  }
  // A record with ids alone is refused here and can still be read by a later form.
  if (r.values.empty()) return mis(p, ParseFailureKind::Number);
  blanks0(t, p);
  GOCAD_TRY(line_end(t, p));
  out = std::move(r);
  return kOk;
}

// Both ids are required; property values may follow as on a vertex line.
Res form_atom(std::string_view t, std::size_t& p, GocadRecord& out) {
  std::size_t which = 0;
  // A shared vertex of a solid names the vertex it shares as an atom does.
  GOCAD_TRY(keyword_any(t, p, {"ATOM", "PATOM", "SHAREDVRTX", "SHAREDPVRTX"}, which));
  record::Atom a;
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(integer(t, p, a.id));
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(integer(t, p, a.vertex));
  GOCAD_TRY(trailing_values(t, p, a.values));
  out = std::move(a);
  return kOk;
}

Res form_geometry_part(std::string_view t, std::size_t& p, GocadRecord& out) {
  std::size_t which = 0;
  GOCAD_TRY(keyword_any(t, p, {"SUBVSET", "ILINE", "TFACE", "TVOLUME"}, which));
  blanks0(t, p);
  GOCAD_TRY(line_end(t, p));
  // The position in the keyword list is cast to the enum, so the list, GeometryPartKind and the
  // names in record_debug_text must keep the same order.
  out = record::GeometryPart{static_cast<GeometryPartKind>(which)};
  return kOk;
}

// Reads a name, an opening brace on the same line, "key: value" lines, and a closing brace
// followed by its line end. Text between the name and the brace is skipped.
Res form_property_map(std::string_view t, std::size_t& p, GocadRecord& out) {
  record::PropertyMap m;
  GOCAD_TRY(word(t, p, WordVariant::Word, m.name));
  std::size_t q = p;
  while (q < t.size() && t[q] != '{' && t[q] != '\r' && t[q] != '\n') ++q;
  // The brace may still come while the line is open. This is also why the map form can sit before
  // the property entries: a finished line without a brace is a mismatch.
  if (q == t.size()) return inc(0);
  if (t[q] != '{') return mis(q, ParseFailureKind::Character);
  p = q + 1;
  for (;;) {
    const std::size_t save = p;
    while (p < t.size() && is_ws(t[p])) ++p;
    if (p == t.size()) return inc(1);
    std::string_view key;
    // A key may contain spaces and may be empty. At a closing brace the key comes out empty, the
    // colon is missing, and the loop ends with the position given back.
    Res r = word(t, p, WordVariant::Key, key);
    if (r.st == St::Mismatch) {
      p = save;
      break;
    }
    GOCAD_TRY(r);
    blanks0(t, p);
    if (p == t.size()) return inc(1);
    if (t[p] != ':') {
      p = save;
      break;
    }
    ++p;
    blanks0(t, p);
    std::string_view value;
    // The value is the raw remainder of the line, with colons, quotes and trailing blanks kept.
    r = tail(t, p, value);
    if (r.st == St::Mismatch) {
      p = save;
      break;
    }
    GOCAD_TRY(r);
    GOCAD_TRY(line_end(t, p));
    // Steps over empty lines between entries. A CR at the end of the text stops this loop too; the
    // text is then judged by the steps after it.
    for (;;) {
      if (p == t.size()) return inc(1);
      const std::size_t s = p;
      if (line_end(t, p).st != St::Ok) {
        p = s;
        break;
      }
    }
    // For a repeated key the last value wins.
    m.entries.insert_or_assign(key, value);
  }
  if (p == t.size()) return inc(1);
  if (t[p] != '}') return mis(p, ParseFailureKind::Character);
  ++p;
  blanks0(t, p);
  GOCAD_TRY(line_end(t, p));
  out = std::move(m);
  return kOk;
}

// A name with at least one word, for example "ZPOSITIVE Elevation". Leading blanks are allowed.
Res form_name_and_words(std::string_view t, std::size_t& p, GocadRecord& out) {
  record::PropertyEntry e;
  blanks0(t, p);
  GOCAD_TRY(word(t, p, WordVariant::Word, e.name));
  e.words.reserve(tokens_to_line_end(t, p));
  for (;;) {
    const std::size_t save = p;
    // More words may follow, so an open line is incomplete instead of a short entry.
    if (p == t.size()) return inc(1);
    Res r = blanks1(t, p);
    if (r.st == St::Mismatch) {
      p = save;
      break;
    }
    GOCAD_TRY(r);
    std::string_view w;
    r = word(t, p, WordVariant::NonEmptyWord, w);
    // Happens at blanks before the line end or before a brace. The position goes back before the
    // blanks; the line_end below accepts the first case and refuses the second.
    if (r.st == St::Mismatch) {
      p = save;
      break;
    }
    GOCAD_TRY(r);
    e.words.push_back(w);
  }
  // A name by itself belongs to form_lone_word, which comes later in both tables.
  if (e.words.empty()) return mis(p, ParseFailureKind::Blank);
  blanks0(t, p);
  GOCAD_TRY(line_end(t, p));
  out = std::move(e);
  return kOk;
}

// The name may be empty, so this form also consumes blank lines. The resulting entry has neither
// name nor words and is sorted out by is_empty_entry.
Res form_lone_word(std::string_view t, std::size_t& p, GocadRecord& out) {
  record::PropertyEntry e;
  GOCAD_TRY(word(t, p, WordVariant::Word, e.name));
  // Leaves the line to form_end, which stands further down in the tables.
  if (e.name == "END") return mis(0, ParseFailureKind::Rejected);
  blanks0(t, p);
  GOCAD_TRY(line_end(t, p));
  out = std::move(e);
  return kOk;
}

Res form_comment(std::string_view t, std::size_t& p, GocadRecord& out) {
  if (p == t.size()) return inc(1);
  if (t[p] != '#') return mis(p, ParseFailureKind::Character);
  ++p;
  record::Comment c;
  GOCAD_TRY(tail(t, p, c.text));
  GOCAD_TRY(line_end(t, p));
  out = c;
  return kOk;
}

Res form_end(std::string_view t, std::size_t& p, GocadRecord& out) {
  GOCAD_TRY(keyword(t, p, "END"));
  // Takes the white space after END, line ends included. "END" right at the end of the text is no
  // match here.
  GOCAD_TRY(ws1(t, p));
  out = record::End{};
  return kOk;
}

// Accepts a line of arbitrary bytes, valid UTF-8 or not, and must stay last in the tables, since a
// form behind it would hardly be reached.
Res form_any_line(std::string_view t, std::size_t& p, GocadRecord& out) {
  record::Unknown u;
  GOCAD_TRY(tail(t, p, u.text));
  GOCAD_TRY(line_end(t, p));
  out = u;
  return kOk;
}

// Every field is required and nothing but blanks may follow the flags. A line that deviates is
// offered to the later forms, which can take it as a property entry.
Res form_split_node(std::string_view t, std::size_t& p, GocadRecord& out) {
  GOCAD_TRY(keyword(t, p, "SPLIT"));
  record::SplitNodeData s;
  for (auto& n : s.node) {
    GOCAD_TRY(blanks1(t, p));
    GOCAD_TRY(integer(t, p, n));
  }
  for (auto& d : s.destination) {
    GOCAD_TRY(blanks1(t, p));
    GOCAD_TRY(number(t, p, d));
  }
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(integer(t, p, s.extra));
  for (auto& f : s.flags) {
    std::int64_t v = 0;
    GOCAD_TRY(blanks1(t, p));
    GOCAD_TRY(integer(t, p, v));
    // Any nonzero integer sets the flag.
    f = v != 0;
  }
  blanks0(t, p);
  GOCAD_TRY(line_end(t, p));
  out = s;
  return kOk;
}

// Reads one block per record, while form_ignored_split_faces joins several. Here name and count
// must stand on the keyword's line.
Res form_split_face(std::string_view t, std::size_t& p, GocadRecord& out) {
  std::size_t which = 0;
  GOCAD_TRY(keyword_any(t, p, {"FACE_SET", "SIDED_FACE_SET"}, which));
  std::string_view name;
  std::int64_t count = 0;
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(word(t, p, WordVariant::Word, name));
  GOCAD_TRY(blanks1(t, p));
  GOCAD_TRY(integer(t, p, count));
  blanks0(t, p);
  GOCAD_TRY(line_end(t, p));
  // The block of numbers is kept as raw text from the line below the header up to the next byte
  // that cannot belong to it, trailing white space included. `count` is not compared with it.
  const std::size_t start = p;
  GOCAD_TRY(face_data(t, p));
  const std::string_view data = t.substr(start, p - start);
  if (which == 0) out = record::SplitFace{name, count, data};
  else out = record::SidedSplitFace{name, count, data};
  return kOk;
}

// The first form that does not mismatch decides, so the order of a table is part of the grammar.
template <std::size_t N>
ParseOutcome<GocadRecord> run_forms(std::string_view t, const Form (&forms)[N]) {
  Res last;
  for (Form f : forms) {
    // Each form starts at the front with a fresh record; nothing of a failed attempt is carried
    // over.
    std::size_t p = 0;
    GocadRecord out;
    Res r = f(t, p, out);
    switch (r.st) {
    case St::Ok: return ParseOutcome<GocadRecord>::done(t.substr(p), std::move(out));
    // Going on here would let a later form take a cut record, such as "VRTX 1 2", for something
    // else.
    case St::Incomplete: return ParseOutcome<GocadRecord>::incomplete(r.needed);
    // A later form would accept the line as a property entry and the error would be lost.
    case St::Fatal: return ParseOutcome<GocadRecord>::fatal(r.failure.position, r.failure.kind);
    case St::Mismatch: last = r; break;
    }
  }
  // When no form fits, the failure of the last one is reported.
  return ParseOutcome<GocadRecord>::mismatch(last.failure.position, last.failure.kind);
}

// The special keywords come before the property forms, which would also accept "ATOM 5 3" as a
// name with two words. The map form comes before the entries, and form_any_line catches what
// remains.
constexpr Form kGeneralForms[] = {form_vertex,        form_triangle,          form_ignored_split_nodes,
                                  form_ignored_split_faces, form_property_record, form_atom,
                                  form_tetrahedron,   form_segment,           form_geometry_part,
                                  form_property_map,  form_name_and_words,    form_lone_word,
                                  form_comment,       form_end,               form_any_line};
// Split nodes and faces are read with their data here instead of being ignored, and vertex,
// triangle, tetrahedron and segment lines have no form of their own.
constexpr Form kSGridForms[] = {form_split_node,     form_split_face,    form_property_record, form_atom,
                                form_geometry_part,  form_property_map,  form_name_and_words,  form_lone_word,
                                form_comment,        form_end,           form_any_line};

/// Consumes an END line and the white space after it; false when the text starts otherwise.
bool take_end_line(std::string_view& t) {
  if (!is_end_line(t)) return false;
  // Skips the three letters of END; is_end_line has made sure that white space follows. "END", an
  // empty line and "GOCAD" leaves "GOCAD".
  std::size_t p = 3;
  while (p < t.size() && is_ws(t[p])) ++p;
  t.remove_prefix(p);
  return true;
}

// True for what form_lone_word makes of a blank line.
bool is_empty_entry(const GocadRecord& r) {
  const auto* e = std::get_if<record::PropertyEntry>(&r);
  return e != nullptr && e->name.empty() && e->words.empty();
}

/// Whether `r` holds one of the record types `T...`.
template <typename... T>
bool is_one_of(const GocadRecord& r) {
  return (std::holds_alternative<T>(r) || ...);
}

// The records that mark the end of a header in parse_record_batch and parse_header_records.
bool is_element(const GocadRecord& r) {
  return is_one_of<record::Vertex, record::Tetrahedron, record::Triangle, record::LineSegment>(r);
}

// `t` must be a part of `text`: the distance between their starts turns a position within one
// record into a position in the batch.
ParseFailure shifted(ParseFailure f, std::string_view text, std::string_view t) {
  f.position += static_cast<std::size_t>(t.data() - text.data());
  return f;
}

// Reads a number at the front and returns what follows it. With `streaming`, a number that reaches
// the end of the text is incomplete because digits or an exponent may follow; otherwise the end of
// the text ends the number.
ParseOutcome<double> scan_number(std::string_view t, bool streaming) {
  using O = ParseOutcome<double>;
  const std::size_t n = t.size();
  std::size_t p = 0;
  const bool sign = p < n && (t[p] == '+' || t[p] == '-');
  if (sign) ++p;
  const std::size_t d1s = p;
  while (p < n && is_digit(t[p])) ++p;
  const std::size_t d1 = p - d1s;
  std::size_t d2 = 0;
  if (p < n && t[p] == '.') {
    ++p;
    const std::size_t s = p;
    while (p < n && is_digit(t[p])) ++p;
    d2 = p - s;
  }
  // Digits on either side of the point are enough: "1." and ".5" are numbers, "." and "-" are not.
  if (d1 == 0 && d2 == 0) {
    if (streaming && p == n) return O::incomplete(1);
    // "nan", "inf" and "infinity", signed or not (as a shortest-form double text writes them).
    const std::string_view word = t.substr(sign ? 1 : 0);
    const double negative = sign && t[0] == '-' ? -1.0 : 1.0;
    if (kyr_helper::ascii_istarts_with(word, "nan"))
      return O::done(word.substr(3), std::copysign(std::numeric_limits<double>::quiet_NaN(), negative));
    // Tested before "inf", which would otherwise match and leave "inity" as the rest.
    if (kyr_helper::ascii_istarts_with(word, "infinity"))
      return O::done(word.substr(8), negative * std::numeric_limits<double>::infinity());
    if (kyr_helper::ascii_istarts_with(word, "inf"))
      return O::done(word.substr(3), negative * std::numeric_limits<double>::infinity());
    return O::mismatch(0, ParseFailureKind::Number);
  }
  if (streaming && p == n) return O::incomplete(1);
  if (p < n && t[p] == '#' && d1 > 0 && d2 == 0 && t[p - 1] == '.') {
    // "1.#INF", "-1.#IND": an infinity or a NaN as some Windows programs print them, not the
    // number 1 before a comment. The word goes to the text readers' shared number parser.
    std::size_t end = p;
    while (end < n && !is_blank(t[end]) && t[end] != '\r' && t[end] != '\n') ++end;
    if (streaming && end == n) return O::incomplete(1);
    // If the shared parser finds no infinity or NaN, the scan goes on below and takes just the
    // part before the '#'.
    if (const auto v = polyload::parse_real<double>(t.substr(0, end)); v && !std::isfinite(*v))
      return O::done(t.substr(end), *v);
  }
  if (p < n && (t[p] == 'e' || t[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < n && (t[q] == '+' || t[q] == '-')) ++q;
    const std::size_t ds = q;
    while (q < n && is_digit(t[q])) ++q;
    // An 'e' straight after the digits commits to an exponent. "1e" and "1east" are therefore
    // fatal, not the number 1 with a rest or a word.
    if (q == ds) {
      if (streaming && q == n) return O::incomplete(1);
      return O::fatal(q, ParseFailureKind::Digits);
    }
    if (streaming && q == n) return O::incomplete(1);
    p = q;
  }
  // std::from_chars does not accept a leading plus sign.
  const std::size_t from = (sign && t[0] == '+') ? 1 : 0;
  double v = 0;
  const auto r = std::from_chars(t.data() + from, t.data() + p, v);
  // from_chars leaves the value untouched when it is out of range. strtod gives an infinity for
  // "1e999" and zero or a tiny value for "1e-999"; it needs the copy because the view has no
  // terminating null.
  if (r.ec == std::errc::result_out_of_range) {
    v = std::strtod(std::string(t.substr(from, p - from)).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != t.data() + p) {
    return O::mismatch(0, ParseFailureKind::Number);
  }
  return O::done(t.substr(p), v);
}

// -1 marks a character that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// ---- Names and debug text ------------------------------------------------------------------

std::string_view object_kind_name(GocadObjectKind k) {
  switch (k) {
  case GocadObjectKind::TSolid: return "TSolid";
  case GocadObjectKind::TSurf: return "TSurf";
  case GocadObjectKind::Voxet: return "Voxet";
  case GocadObjectKind::SGrid: return "SGrid";
  case GocadObjectKind::GSurf2D: return "GSurf2D";
  case GocadObjectKind::PLine: return "PLine";
  case GocadObjectKind::VSet: return "VSet";
  }
  return "?";
}

kyr_helper::Result<GocadObjectKind> object_kind_from_name(std::string_view name) {
  // GOCAD itself writes some kinds in other letter case ("Pline"): the names compare without
  // ASCII case.
  const auto is = [name](std::string_view k) { return kyr_helper::ascii_iequals(name, k); };
  // Both names give the same kind, so the difference is gone after this call.
  if (is("TSolid") || is("LightTSolid")) return GocadObjectKind::TSolid;
  if (is("TSurf")) return GocadObjectKind::TSurf;
  if (is("Voxet")) return GocadObjectKind::Voxet;
  if (is("SGrid")) return GocadObjectKind::SGrid;
  if (is("GSurf")) return GocadObjectKind::GSurf2D;
  if (is("PLine")) return GocadObjectKind::PLine;
  if (is("VSet")) return GocadObjectKind::VSet;
  return kyr_helper::fail_message(fmt::format("Unknown gocad file type {}", lossy_text(name)));
}

// Replaces bytes that are no valid UTF-8 so that the result can go into messages. Each such byte
// becomes one U+FFFD, and reading resumes at the next byte; the text may grow, since one byte
// turns into three.
std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    const std::size_t n = decode_utf8(bytes, i, c);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // The cast through unsigned char keeps bytes above 127 from printing as negative numbers: byte
    // FF gives 255.
    out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
  }
  out += "]";
  return out;
}

void debug_write(kyr_helper::DebugWriter& w, const GocadValue& v) {
  // Text is written as its bytes, so invalid UTF-8 stays visible. The exact integer a number may
  // carry is not shown.
  if (const auto* t = std::get_if<std::string_view>(&v.v)) w.raw(fmt::format("Text({})", byte_list(*t)));
  else w.raw(fmt::format("Float({})", std::get<double>(v.v)));
}

namespace {
std::string values_text(const GocadValues& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += kyr_helper::debug_text(values[i]);
  }
  return out + "]";
}
// Quotes inside the text are not escaped.
std::string q(std::string_view s) { return "\"" + lossy_text(s) + "\""; }
template <std::size_t N>
std::string ids_text(const std::int64_t (&ids)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + std::to_string(ids[i]);
  return out;
}
} // namespace

// Each record type has its own branch. A type added to the variant without one would fall into the
// last branch and print as ignored split faces.
std::string record_debug_text(const GocadRecord& r) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, record::Vertex>)
          return fmt::format("Vertex({}, ({}, {}, {}), {})", x.id, x.x, x.y, x.z, values_text(x.values));
        else if constexpr (std::is_same_v<T, record::Tetrahedron>) return "Tetrahedron(" + ids_text(x.ids) + ")";
        else if constexpr (std::is_same_v<T, record::Triangle>) return "Triangle(" + ids_text(x.ids) + ")";
        else if constexpr (std::is_same_v<T, record::LineSegment>) return "LineSegment(" + ids_text(x.ids) + ")";
        else if constexpr (std::is_same_v<T, record::Atom>)
          return fmt::format("Atom({}, {}, {})", x.id, x.vertex, values_text(x.values));
        else if constexpr (std::is_same_v<T, record::PropertyRecord>)
          return fmt::format("PropertyRecord({}, {})", x.id, values_text(x.values));
        else if constexpr (std::is_same_v<T, record::PropertyEntry>) {
          std::string words;
          for (std::size_t i = 0; i < x.words.size(); ++i) words += (i ? ", " : "") + q(x.words[i]);
          return fmt::format("PropertyEntry({}, [{}])", q(x.name), words);
        } else if constexpr (std::is_same_v<T, record::PropertyMap>) {
          std::string entries;
          for (const auto& [k, v] : x.entries) entries += (entries.empty() ? "" : ", ") + q(k) + ": " + q(v);
          return fmt::format("PropertyMap({}, {{{}}})", q(x.name), entries);
        } else if constexpr (std::is_same_v<T, record::GeometryPart>) {
          constexpr std::string_view names[] = {"SubVSet", "ILine", "TFace", "TVolume"};
          return fmt::format("GeometryPart({})", names[static_cast<int>(x.kind)]);
        } else if constexpr (std::is_same_v<T, record::Comment>) return "Comment(" + byte_list(x.text) + ")";
        else if constexpr (std::is_same_v<T, record::Unknown>) return "Unknown(" + byte_list(x.text) + ")";
        else if constexpr (std::is_same_v<T, record::End>) return "END";
        else if constexpr (std::is_same_v<T, record::SplitFace> || std::is_same_v<T, record::SidedSplitFace>)
          return fmt::format("Split Face({}, {}, {})", q(x.name), x.count, q(x.data));
        else if constexpr (std::is_same_v<T, record::SplitNodeData>) {
          std::string flags;
          for (bool f : x.flags) flags += f ? '1' : '0';
          return fmt::format("Split Node Data({}, {}, {}, {}, {}, {}, {}, {})", x.node[0], x.node[1], x.node[2],
                             x.destination[0], x.destination[1], x.destination[2], x.extra, flags);
        } else if constexpr (std::is_same_v<T, record::IgnoredSplitNodes>) return "Ignored Split Nodes";
        else return "Ignored Split Faces";
      },
      r);
}

void debug_write(kyr_helper::DebugWriter& w, const GocadRecord& r) { w.raw(record_debug_text(r)); }

// ---- Tokens ------------------------------------------------------------------------------

bool is_word_stop(char32_t c) {
  if (is_control(c)) return true;
  switch (c) {
  case U' ': case U'\u0085': case U'\u00A0': case U'\u1680': case U'\u2028': case U'\u2029':
  case U'\u202F': case U'\u205F': case U'\u3000': case U'{': case U'}': return true;
  default: return c >= 0x2000 && c <= 0x200A;
  }
}

// Plain spaces do not end a key, so "line color: red" has the key "line color".
bool is_key_stop(char32_t c) { return is_control(c) || c == U':' || c == U';' || c == U'{' || c == U'}'; }

// Works on characters, not bytes, so the stop test sees whole code points. The end of the text
// ends the token as well and is not reported as incomplete.
ParseOutcome<std::string_view> take_till_char(std::string_view text, bool (*stop)(char32_t), bool allow_empty) {
  using O = ParseOutcome<std::string_view>;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    const std::size_t n = decode_utf8(text, i, c);
    // One invalid byte before the stop refuses the whole token, not just the part from there on.
    if (n == 0) return O::mismatch(0, ParseFailureKind::Token);
    if (stop(c)) break;
    i += n;
  }
  if (i == 0 && !allow_empty) return O::mismatch(0, ParseFailureKind::Token);
  return O::done(text.substr(i), text.substr(0, i));
}

ParseOutcome<std::string_view> parse_word(std::string_view text, WordVariant variant) {
  using O = ParseOutcome<std::string_view>;
  if (text.empty()) return O::incomplete(1);
  // A quoted word runs to the next quote, over blanks, braces and line ends, and is not checked as
  // UTF-8. The quotes are left out, and "\"\"" gives an empty word even for NonEmptyWord.
  if (text[0] == '"') {
    const std::size_t q = text.find('"', 1);
    // The closing quote may lie at any distance, so the number of missing bytes is given as 0.
    if (q == std::string_view::npos) return O::incomplete(0);
    return O::done(text.substr(q + 1), text.substr(1, q - 1));
  }
  switch (variant) {
  case WordVariant::Word: return take_till_char(text, is_word_stop, true);
  case WordVariant::NonEmptyWord: return take_till_char(text, is_word_stop, false);
  case WordVariant::Key: return take_till_char(text, is_key_stop, true);
  }
  return O::mismatch(0, ParseFailureKind::Token);
}

ParseOutcome<double> parse_number_streaming(std::string_view text) { return scan_number(text, true); }
ParseOutcome<double> parse_number_complete(std::string_view text) { return scan_number(text, false); }

namespace {
/// The exact value of a number's text that is an integer (an optional sign and digits).
std::optional<std::int64_t> integer_text(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // The largest 64-bit value has 19 digits. A longer text keeps only its floating value, and
  // parse_i64_text still checks the range of 19 digits.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  return parse_i64_text(s);
}
} // namespace

// Tries a number first and a word second. "12" gives 12.0 with the exact integer 12, "12.0" gives
// no integer, and "12ab" gives the number 12 with "ab" left over.
ParseOutcome<GocadValue> parse_gocad_value(std::string_view text) {
  using O = ParseOutcome<GocadValue>;
  auto n = parse_number_complete(text);
  if (n.is_done()) return O::done(n.rest(), GocadValue{n.value(), integer_text(text.substr(0, text.size() - n.rest().size()))});
  // A broken exponent is an error of the line and is not read again as a word.
  if (n.is_fatal()) return O::from_other(n);
  auto w = take_till_char(text, is_word_stop, false);
  if (!w.is_done()) return O::from_other(w);
  return O::done(w.rest(), GocadValue{w.value(), std::nullopt});
}

ParseOutcome<GocadValues> parse_property_values(std::string_view tail_text) {
  using O = ParseOutcome<GocadValues>;
  GocadValues out;
  if (tail_text.empty()) return O::done(tail_text, std::move(out));
  out.reserve(tokens_to_line_end(tail_text, 0));
  auto first = parse_gocad_value(tail_text);
  if (first.is_fatal()) return O::fatal(first.failure().position, first.failure().kind);
  // A tail without a readable first value is a line without values, not a failure.
  if (!first.is_done()) return O::done(tail_text, std::move(out));
  out.push_back(first.value());
  std::string_view rest = first.rest();
  // One blank is taken between values, and a second one ends the list: "1 2  3" gives 1 and 2 and
  // leaves "  3". parse_plain_line depends on this rule.
  while (!rest.empty() && is_blank(rest[0])) {
    auto v = parse_gocad_value(rest.substr(1));
    if (v.is_fatal()) {
      // Offset of the value in the tail: the start of the rest plus the blank just skipped.
      const std::size_t at = static_cast<std::size_t>(rest.data() + 1 - tail_text.data());
      return O::fatal(at + v.failure().position, v.failure().kind);
    }
    if (!v.is_done()) break;
    out.push_back(v.value());
    rest = v.rest();
  }
  return O::done(rest, std::move(out));
}

// Accepts three or four blank-separated numbers, or '#' with six hex digits. The numbers are
// passed on as written, without scaling.
kyr_helper::Result<kyr_geometry::color::Color> parse_color(std::string_view text) {
  std::string what;
  // The streaming scan makes a text that is just one number incomplete, which only changes the
  // wording of the error below.
  auto first = parse_number_streaming(text);
  if (first.is_done()) {
    double c[4] = {first.value(), 0, 0, 1.0};
    std::size_t count = 1;
    std::string_view rest = first.rest();
    // Reads at most three more numbers; text after the fourth, or after the first token that is no
    // number, is ignored.
    while (count < 4) {
      std::size_t p = 0;
      while (p < rest.size() && is_blank(rest[p])) ++p;
      if (p == 0) break;
      auto n = parse_number_complete(rest.substr(p));
      if (n.is_fatal()) return kyr_helper::fail_message(
          fmt::format("Color parser failed with {} on input '{}'", failure_kind_name(n.failure().kind), lossy_text(text)));
      if (!n.is_done()) break;
      c[count++] = n.value();
      rest = n.rest();
    }
    if (count >= 3) {
      // The fourth number goes first into the colour, with 1.0 in its place when only three are
      // given.
      return kyr_geometry::color::Color{static_cast<float>(count == 4 ? c[3] : 1.0), static_cast<float>(c[0]),
                                        static_cast<float>(c[1]), static_cast<float>(c[2])};
    }
    what = "too few numbers";
  } else if (first.is_fatal()) {
    return kyr_helper::fail_message(fmt::format("Color parser failed with {} on input '{}'",
                                                failure_kind_name(first.failure().kind), lossy_text(text)));
  } else {
    what = first.is_incomplete() ? "incomplete number" : "Number";
  }
  if (!text.empty() && text[0] == '#') {
    if (text.size() >= 7) {
      int v[6];
      bool ok = true;
      // Stops converting at the first bad digit. The remaining entries of `v` are then unset, and
      // they are read only when `ok` holds.
      for (int i = 0; i < 6; ++i) ok = ok && (v[i] = hex_value(text[1 + i])) >= 0;
      if (ok) {
        // Two digits make one channel from 0 to 1: "#FF8000" gives 255/255 = 1, 128/255 = 0.502
        // and 0. Characters after the sixth digit are ignored.
        return kyr_geometry::color::Color{1.0f, static_cast<float>((v[0] * 16 + v[1]) / 255.0),
                                          static_cast<float>((v[2] * 16 + v[3]) / 255.0),
                                          static_cast<float>((v[4] * 16 + v[5]) / 255.0)};
      }
    }
    what = "HexDigits";
  }
  return kyr_helper::fail_message(fmt::format("Color parser failed with {} on input '{}'", what, lossy_text(text)));
}

// The entire text must be one integer. Blanks, a sign alone or a value outside the 64-bit range
// give no value.
std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t from = 0;
  if (text[0] == '+' || text[0] == '-') from = 1;
  if (from == text.size()) return std::nullopt;
  for (std::size_t i = from; i < text.size(); ++i)
    if (!is_digit(text[i])) return std::nullopt;
  std::int64_t v = 0;
  // A minus sign is left in, since std::from_chars reads it, but a plus sign has to be skipped.
  const std::size_t start = text[0] == '+' ? 1 : 0;
  const auto r = std::from_chars(text.data() + start, text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Ignores what follows the number: "12 m" gives 12. A broken exponent such as "1e" gives no value.
std::optional<double> leading_number(std::string_view text) {
  auto n = parse_number_complete(text);
  if (!n.is_done()) return std::nullopt;
  return n.value();
}

// ---- Records and loops -------------------------------------------------------------------

ParseOutcome<GocadRecord> parse_gocad_record(std::string_view text) { return run_forms(text, kGeneralForms); }
ParseOutcome<GocadRecord> parse_sgrid_record(std::string_view text) { return run_forms(text, kSGridForms); }

namespace {

// For results other than Ok; an Ok passed here would come out as a mismatch.
template <typename T>
ParseOutcome<T> outcome_of(Res r) {
  if (r.st == St::Incomplete) return ParseOutcome<T>::incomplete(r.needed);
  if (r.st == St::Fatal) return ParseOutcome<T>::fatal(r.failure.position, r.failure.kind);
  return ParseOutcome<T>::mismatch(r.failure.position, r.failure.kind);
}

} // namespace

ParseOutcome<record::PropertyEntry> parse_property_entry_line(std::string_view text) {
  std::size_t p = 0;
  GocadRecord out;
  const Res r = form_lone_word(text, p, out);
  if (r.st != St::Ok) return outcome_of<record::PropertyEntry>(r);
  // form_lone_word stores a PropertyEntry whenever it succeeds, so the get cannot throw.
  return ParseOutcome<record::PropertyEntry>::done(text.substr(p), std::get<record::PropertyEntry>(std::move(out)));
}

ParseOutcome<std::monostate> skip_split_line(std::string_view text, std::string_view keyword_text) {
  std::size_t p = 0;
  const Res r = split_line(text, p, keyword_text);
  if (r.st != St::Ok) return outcome_of<std::monostate>(r);
  return ParseOutcome<std::monostate>::done(text.substr(p), std::monostate{});
}

ParseOutcome<std::vector<std::int64_t>> parse_keyword_values_line(std::string_view text, std::string_view keyword_text,
                                                                   std::size_t min, std::size_t max) {
  std::size_t p = 0;
  std::vector<std::int64_t> values;
  // Takes between `min` and `max` integers and drops the rest of the line. Integers collected
  // before a failure are discarded with the vector.
  const Res r = keyword_values(text, p, keyword_text, min, max, [&](std::size_t, std::int64_t v) { values.push_back(v); });
  if (r.st != St::Ok) return outcome_of<std::vector<std::int64_t>>(r);
  return ParseOutcome<std::vector<std::int64_t>>::done(text.substr(p), std::move(values));
}

ParseOutcome<FirstLine> parse_first_line(std::string_view t) { return parse_object_type_line(t, "GOCAD"); }

// Reads keyword, kind, version and line end, for example "GOCAD TSurf 1".
ParseOutcome<FirstLine> parse_object_type_line(std::string_view t, std::string_view keyword_text) {
  using O = ParseOutcome<FirstLine>;
  std::size_t p = 0;
  const auto finish = [](Res r) { return outcome_of<FirstLine>(r); };
  Res r = keyword(t, p, keyword_text);
  if (r.st != St::Ok) return finish(r);
  r = blanks1(t, p);
  if (r.st != St::Ok) return finish(r);
  // Start of the name, where an unknown kind is reported.
  const std::size_t at = p;
  std::string_view name;
  r = word(t, p, WordVariant::Word, name);
  // An unclosed quote or a missing name at the end of the text may be completed by more input, so
  // this is passed on before the name is judged.
  if (r.st == St::Incomplete) return finish(r);
  // A quoted name has not been checked as UTF-8 by the word parser, hence the test here.
  if (r.st != St::Ok || !is_utf8(name)) return O::mismatch(at, ParseFailureKind::Conversion);
  auto kind = object_kind_from_name(name);
  // The message about the unknown kind is dropped; callers get a Conversion mismatch at the name.
  if (!kind) return O::mismatch(at, ParseFailureKind::Conversion);
  FirstLine line{*kind, 0};
  r = blanks1(t, p);
  if (r.st != St::Ok) return finish(r);
  r = number(t, p, line.version);
  if (r.st != St::Ok) return finish(r);
  blanks0(t, p);
  r = line_end(t, p);
  if (r.st != St::Ok) return finish(r);
  return O::done(t.substr(p), line);
}

namespace {

/// What a batch reading does with a record: files it and reads on, or ends the batch at it
/// (before it, leaving it unread, or after it).
struct BatchStep {
  std::optional<BatchStop> stop;
  bool before = false;
};

/// The frame of the record batches: records read by `parse` from the front of `text`, each
/// handed to `file` with its offset, until the text ends, an END line, an incomplete record or
/// a step that stops; `yield_before` (when given) ends a batch that holds records before a text
/// it accepts.
template <typename Parse, typename File>
std::optional<BatchFailure> read_batch_into(RecordBatch& b, std::string_view text, Parse&& parse, File&& file,
                                            bool (*yield_before)(std::string_view) = nullptr) {
  // The batch may be a reused one, so earlier records and offsets are removed first.
  b.records.clear();
  b.offsets.clear();
  std::string_view t = text;
  for (;;) {
    std::optional<BatchStop> stop;
    if (t.empty()) stop = BatchStop::TextEnd;
    else if (yield_before != nullptr && !b.records.empty() && yield_before(t)) stop = BatchStop::Yielded;
    else if (take_end_line(t)) stop = BatchStop::End;
    if (stop) {
      b.rest = t;
      b.stop = *stop;
      return std::nullopt;
    }
    auto o = parse(t);
    if (o.is_incomplete()) {
      // The rest begins at the start of the cut record, so reading can resume there once more text
      // is available.
      b.rest = t;
      b.stop = BatchStop::Incomplete;
      return std::nullopt;
    }
    // Neither `rest` nor `stop` is set on failure. The position is made relative to the whole
    // batch text.
    if (!o.is_done()) return BatchFailure{shifted(o.failure(), text, t), o.is_fatal()};
    // `file` may move the record out of the outcome; afterwards only the rest is used.
    const BatchStep step = file(b, o.value(), static_cast<std::size_t>(t.data() - text.data()));
    if (step.stop) {
      b.rest = step.before ? t : o.rest();
      b.stop = *step.stop;
      return std::nullopt;
    }
    t = o.rest();
  }
}

template <typename Parse, typename File>
std::variant<RecordBatch, BatchFailure> read_batch(std::string_view text, Parse&& parse, File&& file,
                                                   bool (*yield_before)(std::string_view) = nullptr) {
  // On failure the records read so far are lost, unlike with read_batch_into, where they stay in
  // the caller's batch.
  RecordBatch b;
  if (auto failed = read_batch_into(b, text, std::forward<Parse>(parse), std::forward<File>(file), yield_before))
    return *failed;
  return b;
}

} // namespace

std::optional<BatchFailure> parse_record_batch(std::string_view text, bool header_mode,
                                               bool (*yield_before)(std::string_view), RecordBatch& out) {
  const auto file = [header_mode](RecordBatch& b, GocadRecord& rec, std::size_t offset) -> BatchStep {
    // In header mode the first element ends the batch and stays unread, so the next reading starts
    // with it.
    if (header_mode && is_element(rec)) return {BatchStop::Element, true};
    const bool part = std::holds_alternative<record::GeometryPart>(rec);
    // Comments and unknown lines are kept, only blank lines are left out. `offsets` and `records`
    // grow together, so equal indexes belong to one record.
    if (part || !is_empty_entry(rec)) {
      b.offsets.push_back(offset);
      b.records.push_back(std::move(rec));
    }
    // The part's own record is in the batch, and the rest begins after its line.
    if (part) return {BatchStop::GeometryPart, false};
    return {};
  };
  return read_batch_into(out, text, [](std::string_view t) { return parse_gocad_record(t); }, file, yield_before);
}

std::variant<RecordBatch, BatchFailure> parse_record_batch(std::string_view text, bool header_mode,
                                                           bool (*yield_before)(std::string_view)) {
  RecordBatch b;
  if (auto failed = parse_record_batch(text, header_mode, yield_before, b)) return *failed;
  return b;
}

namespace {

/// A blank-ended decimal id of at most 18 digits at `p`.
bool plain_id(std::string_view t, std::size_t& p, std::int64_t& out) {
  const std::size_t start = p;
  std::int64_t v = 0;
  while (p < t.size() && is_digit(t[p])) {
    // Eighteen digits stay below 10^18 and cannot overflow 64 bits, so the loop needs no range
    // check. Longer ids are refused and left to the grammar, as are signed ones.
    if (p - start == 18) return false;
    v = v * 10 + (t[p++] - '0');
  }
  // The id must be followed by a blank or line end inside the text; an id touching the end might
  // go on.
  if (p == start || p == t.size() || !(is_blank(t[p]) || t[p] == '\r' || t[p] == '\n')) return false;
  out = v;
  return true;
}

/// A number token ended by a blank or a line end, read whole as the grammar reads it.
bool plain_number(std::string_view t, std::size_t& p, double& out) {
  // The common token (digits, point, exponent) converts directly; the grammar's own scan takes
  // every other one, so both give the same number.
  {
    // Most tokens of a vertex line are short plain decimals ("-1500.123"): exact without
    // from_chars, to the same correctly rounded value.
    const char* q = t.data() + p;
    const char* const end = t.data() + t.size();
    // Moves `q` past what it read. The token counts only if a blank or line end follows, otherwise
    // the next attempt starts again from `p`.
    const auto v = detail::plain_decimal_prefix_f64(q, end);
    if (v && q < end && (is_blank(*q) || *q == '\r' || *q == '\n')) {
      out = *v;
      p = static_cast<std::size_t>(q - t.data());
      return true;
    }
  }
  {
    const char* const first = t.data() + p;
    const char* const end = t.data() + t.size();
    const char* const from = *first == '+' ? first + 1 : first;
    // Keeps words such as "nan" and "inf" away from from_chars, which would accept them itself.
    if (from < end && (is_digit(*from) || *from == '-' || *from == '.')) {
      double v = 0;
      const auto [ptr, ec] = std::from_chars(from, end, v);
      if (ec == std::errc() && ptr < end && (is_blank(*ptr) || *ptr == '\r' || *ptr == '\n')) {
        bool plain = true;
        // Checks the consumed bytes once more, so that forms like "-inf", which pass the
        // first-byte test, are left to the grammar's scan.
        for (const char* c = from; c < ptr && plain; ++c)
          plain = is_digit(*c) || *c == '.' || *c == 'e' || *c == 'E' || *c == '-' || *c == '+';
        // "+-1" is no number to the grammar; a sign after the first byte only follows an exponent.
        if (plain && !(from != first && *from == '-')) {
          out = v;
          p = static_cast<std::size_t>(ptr - t.data());
          return true;
        }
      }
    }
  }
  // Takes the remaining spellings, such as "1.#INF" or values out of range. A token that reaches
  // the end of the text is refused, as it may be cut.
  const auto o = scan_number(t.substr(p), false);
  if (!o.is_done() || o.rest().empty()) return false;
  const char next = o.rest().front();
  if (!is_blank(next) && next != '\r' && next != '\n') return false;
  out = o.value();
  p = t.size() - o.rest().size();
  return true;
}

// Unlike blanks1 it has no incomplete result; the steps after it must deal with the end of the
// text.
bool skip_blanks1(std::string_view t, std::size_t& p) {
  const std::size_t start = p;
  while (p < t.size() && is_blank(t[p])) ++p;
  return p > start;
}

/// LF or CR LF at `p`: the position after it.
bool plain_line_end(std::string_view t, std::size_t& p) {
  if (p < t.size() && t[p] == '\n') {
    ++p;
    return true;
  }
  if (p + 1 < t.size() && t[p] == '\r' && t[p + 1] == '\n') {
    p += 2;
    return true;
  }
  return false;
}

} // namespace

// Looks only at the keyword and the blank behind it, so parse_plain_line can still decline the
// line.
bool starts_plain_line(std::string_view t) {
  const auto word = [&](std::string_view w) { return t.size() > w.size() && t.starts_with(w) && is_blank(t[w.size()]); };
  return word("VRTX") || word("PVRTX") || word("TRGL");
}

// Reads a complete vertex or triangle line without trying the forms. No result means only that the
// line is not of this simple shape, not that it is invalid. `values` is cleared first and may hold
// some values even when nothing is returned.
std::optional<PlainLine> parse_plain_line(std::string_view t, GocadValues& values) {
  values.clear();
  PlainLine line;
  std::size_t p = 0;
  if (t.size() < 5) return std::nullopt;
  if (t[0] == 'T' && t.starts_with("TRGL")) {
    line.triangle = true;
    p = 4;
    for (std::int64_t& id : line.ids)
      if (!skip_blanks1(t, p) || !plain_id(t, p, id)) return std::nullopt;
    while (p < t.size() && is_blank(t[p])) ++p;
    if (!plain_line_end(t, p)) return std::nullopt;
    line.length = p;
    return line;
  }
  if (t[0] == 'V' && t.starts_with("VRTX")) p = 4;
  else if (t[0] == 'P' && t.starts_with("PVRTX")) p = 5;
  else return std::nullopt;
  if (!skip_blanks1(t, p) || !plain_id(t, p, line.ids[0])) return std::nullopt;
  for (double* c : {&line.x, &line.y, &line.z})
    if (!skip_blanks1(t, p) || !plain_number(t, p, *c)) return std::nullopt;
  while (p < t.size() && is_blank(t[p])) ++p;
  // Property values: numbers exactly one blank apart, the last one right before the line end.
  while (!plain_line_end(t, p)) {
    double v = 0;
    const std::size_t at = p;
    // Text values are declined too, so the values collected here are all numbers.
    if (!plain_number(t, p, v)) return std::nullopt;
    values.push_back(GocadValue{v, integer_text(t.substr(at, p - at))});
    if (p < t.size() && is_blank(t[p])) {
      ++p;
      // After a second blank the grammar's value list would end, and a blank before the line end
      // is declined as well.
      if (p == t.size() || is_blank(t[p]) || t[p] == '\r' || t[p] == '\n') return std::nullopt;
    }
  }
  // Bytes used, line end included: "VRTX 1 0 0 0 5 6" with an LF gives the values 5 and 6 and a
  // length of 17.
  line.length = p;
  return line;
}

// Collects the records that come before the geometry. `ended` is set when an END line, an element
// or a geometry part was met; running out of text or into a cut record leaves it untouched.
std::variant<HeaderRecords, ParseFailure> parse_header_records(std::string_view text) {
  HeaderRecords h;
  std::string_view t = text;
  for (;;) {
    if (t.empty()) {
      h.rest = t;
      return h;
    }
    if (take_end_line(t)) {
      h.rest = t;
      h.ended = true;
      return h;
    }
    auto o = parse_gocad_record(t);
    if (o.is_incomplete()) {
      // The rest starts at the cut record, so it can be read again with more text.
      h.rest = t;
      return h;
    }
    // Fatal and mismatch are treated alike. The position is the start of the record, which lets
    // parser_error_from_failure quote the line.
    if (!o.is_done())
      return ParseFailure{static_cast<std::size_t>(t.data() - text.data()), ParseFailureKind::Unrecognised};
    GocadRecord& rec = o.value();
    if (is_element(rec) || is_one_of<record::GeometryPart, record::End>(rec)) {
      // The record that ends the header is consumed and not stored, in contrast to the header mode
      // of parse_record_batch.
      h.rest = o.rest();
      h.ended = true;
      return h;
    }
    const bool ignored =
        is_one_of<record::Comment, record::Unknown, record::IgnoredSplitNodes, record::IgnoredSplitFaces>(rec);
    if (!ignored && !is_empty_entry(rec)) h.records.push_back(std::move(rec));
    t = o.rest();
  }
}

// `offsets` stays empty here. Geometry parts, atoms, property records and comments are dropped and
// do not stop the batch.
std::variant<RecordBatch, BatchFailure> parse_sgrid_records(std::string_view text) {
  // The split records and the HEADER map are kept, property entries unless empty.
  const auto file = [](RecordBatch& b, GocadRecord& rec, std::size_t) -> BatchStep {
    bool keep = false;
    if (std::holds_alternative<record::SplitNodeData>(rec) || std::holds_alternative<record::SplitFace>(rec) ||
        std::holds_alternative<record::SidedSplitFace>(rec)) {
      keep = true;
    } else if (std::holds_alternative<record::PropertyEntry>(rec)) {
      keep = !is_empty_entry(rec);
    } else if (const auto* m = std::get_if<record::PropertyMap>(&rec)) {
      keep = m->name == "HEADER";
    }
    if (keep) b.records.push_back(std::move(rec));
    return {};
  };
  return read_batch(text, [](std::string_view t) { return parse_sgrid_record(t); }, file);
}

// White space must follow, so "ENDING" does not count, and neither does "END" as the last bytes of
// the text. The two functions below match exactly that text and END with a single LF.
bool is_end_line(std::string_view text) { return text.size() > 3 && text.substr(0, 3) == "END" && is_ws(text[3]); }
bool is_end_word(std::string_view text) { return text == "END"; }
bool is_end_newline(std::string_view text) { return text == "END\n"; }

// Gives the first line and the one after it. Both need their line ends within the text, otherwise
// there is no result.
std::optional<ErrorLines> error_line_text(std::string_view text) {
  const std::size_t q = text.find_first_of("\r\n");
  if (q == std::string_view::npos) return std::nullopt;
  std::size_t p = q + 1;
  if (text[q] == '\r') {
    if (q + 1 == text.size() || text[q + 1] != '\n') return std::nullopt;
    p = q + 2;
  }
  const std::size_t r = text.find_first_of("\r\n", p);
  if (r == std::string_view::npos) return std::nullopt;
  ErrorLines out{text.substr(0, q), text.substr(p, r - p)};
  // A second line ended by a lone CR is withheld, while the first line is still returned.
  if (text[r] == '\r' && (r + 1 == text.size() || text[r + 1] != '\n')) out.next.reset();
  return out;
}

std::string_view failure_kind_name(ParseFailureKind k) {
  switch (k) {
  case ParseFailureKind::Keyword: return "Keyword";
  case ParseFailureKind::Blank: return "Blank";
  case ParseFailureKind::Whitespace: return "Whitespace";
  case ParseFailureKind::LineEnd: return "LineEnd";
  case ParseFailureKind::Character: return "Character";
  case ParseFailureKind::Number: return "Number";
  case ParseFailureKind::Digits: return "Digits";
  case ParseFailureKind::HexDigits: return "HexDigits";
  case ParseFailureKind::Token: return "Token";
  case ParseFailureKind::Conversion: return "Conversion";
  case ParseFailureKind::Rejected: return "Rejected";
  case ParseFailureKind::Unrecognised: return "Unrecognised";
  }
  return "?";
}

// Builds the message, logs it as an error and wraps it as a syntax error. Only the Unrecognised
// kind quotes the text; the others give the name of the kind.
kyr_helper::ErrorReport parser_error_from_failure(std::string_view text, const ParseFailure& failure) {
  std::string message;
  if (failure.kind == ParseFailureKind::Unrecognised) {
    // A position past the end gives an empty view, for which substr would throw; the message then
    // says "unknown line".
    const std::string_view at = failure.position <= text.size() ? text.substr(failure.position) : std::string_view{};
    std::string shown;
    if (auto lines = error_line_text(at)) {
      shown = is_utf8(lines->line) ? std::string(lines->line) : std::string("non-utf8 string");
      if (lines->next && is_utf8(*lines->next)) shown += "\n" + std::string(*lines->next);
    } else {
      shown = "unknown line";
    }
    if (shown.size() > 100) {
      std::size_t cut = 100;
      // Never cut a character in two: back off to its first byte.
      while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
      shown.resize(cut);
    }
    message = fmt::format("Parser failed at/after line/Position `{}`", shown);
  } else {
    message = fmt::format("Parser with message {}", failure_kind_name(failure.kind));
  }
  KYR_ERROR(kTarget, "{}", message);
  return kyr_helper::ErrorReport::from(kyr_helper::ParserError(kyr_helper::parser_error::InvalidSyntax{message}));
}

// Logged at debug level only, in contrast to the syntax errors above.
kyr_helper::ErrorReport parser_error_incomplete() {
  KYR_DEBUG(kTarget, "the input ended before a record did");
  return kyr_helper::ErrorReport::from(kyr_helper::ParserError(kyr_helper::parser_error::IncompleteFile{}));
}

} // namespace kyr_parsers::gocad
