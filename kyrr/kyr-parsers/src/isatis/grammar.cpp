// The Isatis header grammar: small recognisers over the raw header bytes. Each returns a match
// (and moves the cursor), a mismatch (the cursor stays), an incomplete result (the text ended
// before it could decide) or a failure; the last two end the whole parse.

#include <charconv>
#include <cmath>
#include <functional>
#include <span>

#include "kyr_helper/codec.hpp"
#include "kyr_parsers/isatis/header.hpp"
#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::isatis {

namespace {

// Only No lets another alternative be tried or a repetition end normally; Incomplete and Failed
// pass up through every recogniser.
enum class R : std::uint8_t { Ok, No, Incomplete, Failed };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Only ASCII letters and digits count, independent of the locale.
bool is_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}
bool is_csv_char(char c) { return std::string_view(",-_.*#;:").find(c) != std::string_view::npos; }
bool is_utf8(std::string_view s) {
  return !kyr_helper::codec::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// Propagates anything but a match.
#define KYR_ISATIS_NEED(expr)                                                                      \
  do {                                                                                             \
    const R r_ = (expr);                                                                           \
    if (r_ != R::Ok) return r_;                                                                    \
  } while (false)

// A position in a text that the cursor does not own. The views handed out point into that same
// text, so they last as long as the caller's bytes. peek() does not test for the end: call it only
// after at_end() is false or spaces() has returned Ok.
class Cursor {
public:
  explicit Cursor(std::string_view text) : text_(text) {}
  std::size_t pos = 0;

  std::string_view rest() const { return text_.substr(pos); }
  std::string_view slice(std::size_t from, std::size_t to) const { return text_.substr(from, to - from); }
  bool at_end() const { return pos >= text_.size(); }
  char peek() const { return text_[pos]; }

  // With "nskip=" wanted, "nsk" at the end of the text is Incomplete because more input could
  // finish it, while "nsx" is No. An empty rest is Incomplete too.
  R literal(std::string_view word) {
    const std::string_view r = rest();
    if (r.substr(0, word.size()) == word) {
      pos += word.size();
      return R::Ok;
    }
    if (r.size() < word.size() && word.substr(0, r.size()) == r) return R::Incomplete;
    return R::No;
  }
  R byte(char c) {
    if (at_end()) return R::Incomplete;
    if (peek() != c) return R::No;
    ++pos;
    return R::Ok;
  }
  /// Zero (or with `one`, at least one) white-space bytes; running into the end is incomplete.
  R spaces(bool one = false) {
    const std::size_t start = pos;
    while (!at_end() && is_space(peek())) ++pos;
    // Ending here is Incomplete even when blanks were read, since more could follow. An Ok
    // therefore promises a non-blank byte at the cursor, and a construct that ends in spaces() is
    // accepted only once such a byte follows it.
    if (at_end()) return R::Incomplete;
    if (one && pos == start) return R::No;
    return R::Ok;
  }
  R word(std::string_view& out) {
    const std::size_t start = pos;
    while (!at_end() && is_word_char(peek())) ++pos;
    // A word that touches the end of the text might go on in the next piece, so it is not accepted
    // yet.
    if (at_end()) {
      pos = start;
      return R::Incomplete;
    }
    if (pos == start) return R::No;
    out = text_.substr(start, pos - start);
    return R::Ok;
  }
  // Skips blanks on both sides of the quotes; `out` is what stands between them, blanks included,
  // and may be empty.
  R quoted(std::string_view& out) {
    const std::size_t start = pos;
    KYR_ISATIS_NEED(spaces());
    if (peek() != '"') {
      pos = start;
      return R::No;
    }
    // The next quote closes the text; there is no escape for a quote inside it.
    const auto close = text_.find('"', pos + 1);
    if (close == std::string_view::npos) return R::Incomplete;
    out = text_.substr(pos + 1, close - pos - 1);
    pos = close + 1;
    return spaces();
  }
  R integer(std::int64_t& out) {
    auto o = parse_i64_streaming(rest());
    if (o.is_incomplete()) return R::Incomplete;
    if (!o.is_done()) return R::No;
    // The parser hands back the unread rest, so the new position is the total length less that
    // rest.
    pos = text_.size() - o.rest().size();
    out = o.value();
    return R::Ok;
  }
  // Finds the extent of the number by hand and leaves the value to convert(). For "-12.5e3," it
  // passes the sign, 12, the point, 5 and the exponent, stops at the comma and gives -12500.
  R decimal(double& out) {
    const std::size_t start = pos;
    std::size_t i = pos;
    const auto digits = [&] {
      const std::size_t s = i;
      while (i < text_.size() && text_[i] >= '0' && text_[i] <= '9') ++i;
      return i - s;
    };
    if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= text_.size()) return R::Incomplete;
    const std::size_t after_sign = i;
    for (std::string_view w : {std::string_view("nan"), std::string_view("inf")}) {
      std::size_t k = 0;
      while (k < 3 && i + k < text_.size() && (text_[i + k] | 0x20) == w[k]) ++k;
      // Setting bit 0x20 lowers ASCII letters, so "NaN" and "INF" match as well. `k` counts the
      // letters that agree, and 3 is the whole word.
      if (k == 3) {
        i += 3;
        if (i >= text_.size()) return R::Incomplete;
        return convert(start, i, out);
      }
      // The text ended inside a possible word: "in" agrees with "inf" for 2 letters and then runs
      // out.
      if (i + k >= text_.size()) return R::Incomplete;
    }
    std::size_t mantissa = digits();
    if (i < text_.size() && text_[i] == '.') {
      ++i;
      // Digits on both sides of the point are added up, so "5." and ".5" are numbers while "."
      // alone has none and mismatches.
      mantissa += digits();
    }
    if (i >= text_.size()) return R::Incomplete;
    if (mantissa == 0) {
      pos = start;
      return R::No;
    }
    (void)after_sign;
    if (text_[i] == 'e' || text_[i] == 'E') {
      ++i;
      if (i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
      if (i >= text_.size()) return R::Incomplete;
      // After a mantissa and an "e" there is no other reading, so "2e," fails the whole parse
      // rather than mismatching.
      if (digits() == 0) return R::Failed;
      if (i >= text_.size()) return R::Incomplete;
    }
    return convert(start, i, out);
  }

private:
  R convert(std::size_t start, std::size_t end, double& out) {
    std::string_view t = text_.substr(start, end - start);
    // from_chars accepts a leading minus but not a plus.
    if (t.front() == '+') t.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ptr != t.data() + t.size() && r.ec != std::errc::result_out_of_range) return R::Failed;
    out = r.ec == std::errc::result_out_of_range ? (t.front() == '-' ? -HUGE_VAL : HUGE_VAL) : v;
    pos = end;
    return R::Ok;
  }
  std::string_view text_;
};

/// Runs `f` and puts the cursor back when it does not match.
template <typename F>
R attempt(Cursor& c, F&& f) {
  // Only the cursor is put back. Whatever `f` wrote to its outputs stays, so recognisers fill a
  // local first or write once their match is certain.
  const std::size_t start = c.pos;
  const R r = f();
  if (r != R::Ok) c.pos = start;
  return r;
}

/// Tries alternatives in order; the first that does not mismatch decides.
template <typename... F>
R first_of(Cursor& c, F&&... alternatives) {
  // The fold runs an alternative only while the result is still No. An Incomplete from an early
  // one therefore hides the later ones, even if one of them would have matched.
  R r = R::No;
  ((r == R::No ? (r = attempt(c, alternatives), 0) : 0), ...);
  return r;
}

/// One or more of `item`; a mismatching item ends the run where it began.
template <typename F>
R one_or_more(Cursor& c, F&& item) {
  // `item` must move the cursor whenever it matches, or this loop would not end. The items used
  // here all consume at least a separator, a sign or a keyword.
  std::size_t n = 0;
  for (;;) {
    const R r = attempt(c, item);
    if (r == R::No) return n == 0 ? R::No : R::Ok;
    if (r != R::Ok) return r;
    ++n;
  }
}

// Items are parted by a comma, or by a semicolon, at least one blank and a "#", which carries the
// list on to a new comment line. From ";\n# dx=2" the cursor ends up at "d".
R separator(Cursor& c) {
  KYR_ISATIS_NEED(c.spaces());
  return first_of(
      c, [&] { KYR_ISATIS_NEED(c.byte(',')); return c.spaces(); },
      [&] {
        KYR_ISATIS_NEED(c.byte(';'));
        KYR_ISATIS_NEED(c.spaces(true));
        KYR_ISATIS_NEED(c.byte('#'));
        return c.spaces();
      });
}

// Gives 0, 1 or 2 for x, y or z in either case, the index used by the tables in grid_item and by
// the sorting entries.
R axis_letter(Cursor& c, std::uint8_t& axis) {
  if (c.at_end()) return R::Incomplete;
  switch (c.peek()) {
  case 'x': case 'X': axis = 0; break;
  case 'y': case 'Y': axis = 1; break;
  case 'z': case 'Z': axis = 2; break;
  default: return R::No;
  }
  ++c.pos;
  return R::Ok;
}

R grid_item(Cursor& c, GridInfos& g) {
  KYR_ISATIS_NEED(separator(c));
  // The tables turn the axis index into the member to fill, so one alternative serves all three
  // axes.
  std::optional<double>* origin[3] = {&g.x0, &g.y0, &g.z0};
  std::optional<double>* step[3] = {&g.dx, &g.dy, &g.dz};
  std::optional<std::int64_t>* count[3] = {&g.nx, &g.ny, &g.nz};
  std::optional<std::string>* unit[3] = {&g.x_unit, &g.y_unit, &g.z_unit};
  std::uint8_t axis = 0;
  // "x_unit=" and "x0=" both begin with an axis letter. The first alternative reads the letter,
  // mismatches on the rest, and the cursor goes back before the next one is tried.
  return first_of(
      c,
      [&] {
        KYR_ISATIS_NEED(axis_letter(c, axis));
        KYR_ISATIS_NEED(c.literal("_unit="));
        std::string_view text;
        // A bare word is tried first; text that begins with a quote or a blank gives no word and
        // goes to the quoted form.
        KYR_ISATIS_NEED(first_of(c, [&] { return c.word(text); }, [&] { return c.quoted(text); }));
        if (!is_utf8(text)) return R::Failed;
        *unit[axis] = std::string(text);
        return R::Ok;
      },
      [&] {
        KYR_ISATIS_NEED(c.literal("sorting="));
        // Gathered apart from `g`, so that a run that does not match leaves the grid unchanged.
        // "+X +Y -Z" gives axis 0 with '+', 1 with '+' and 2 with '-'.
        std::vector<SortingEntry> entries;
        KYR_ISATIS_NEED(one_or_more(c, [&] {
          KYR_ISATIS_NEED(c.spaces());
          // spaces() returned Ok, so there is a byte to look at.
          const char sign = c.peek();
          if (sign != '+' && sign != '-') return R::No;
          ++c.pos;
          std::uint8_t a = 0;
          KYR_ISATIS_NEED(axis_letter(c, a));
          entries.push_back({a, sign});
          return R::Ok;
        }));
        // A second "sorting=" adds to the list, whereas a repeated key of another kind replaces
        // the earlier value.
        g.sorting.insert(g.sorting.end(), entries.begin(), entries.end());
        return R::Ok;
      },
      [&] {
        KYR_ISATIS_NEED(axis_letter(c, axis));
        KYR_ISATIS_NEED(c.literal("0="));
        KYR_ISATIS_NEED(c.spaces());
        double v = 0;
        KYR_ISATIS_NEED(c.decimal(v));
        *origin[axis] = v;
        return R::Ok;
      },
      [&] {
        KYR_ISATIS_NEED(c.byte('d'));
        KYR_ISATIS_NEED(axis_letter(c, axis));
        KYR_ISATIS_NEED(c.byte('='));
        KYR_ISATIS_NEED(c.spaces());
        double v = 0;
        KYR_ISATIS_NEED(c.decimal(v));
        *step[axis] = v;
        return R::Ok;
      },
      [&] {
        KYR_ISATIS_NEED(c.byte('n'));
        KYR_ISATIS_NEED(axis_letter(c, axis));
        KYR_ISATIS_NEED(c.byte('='));
        KYR_ISATIS_NEED(c.spaces());
        std::int64_t v = 0;
        KYR_ISATIS_NEED(c.integer(v));
        *count[axis] = v;
        return R::Ok;
      },
      [&] {
        // Each alternative sets the pointer before it tries its keyword. Trying stops at the
        // match, so the pointer left is the one for the keyword found.
        std::optional<double>* angle = nullptr;
        KYR_ISATIS_NEED(first_of(
            c, [&] { angle = &g.theta; return c.literal("theta"); },
            [&] { angle = &g.phi; return c.literal("phi"); }, [&] { angle = &g.psi; return c.literal("psi"); }));
        KYR_ISATIS_NEED(c.byte('='));
        KYR_ISATIS_NEED(c.spaces());
        double v = 0;
        KYR_ISATIS_NEED(c.decimal(v));
        *angle = v;
        return R::Ok;
      });
}

R grid_block(Cursor& c, GridInfos& g) {
  KYR_ISATIS_NEED(c.byte('#'));
  KYR_ISATIS_NEED(c.spaces());
  KYR_ISATIS_NEED(c.literal("structure=grid"));
  // Every item starts with a separator, the first one included, so one must follow
  // "structure=grid". Without any item the block is no grid.
  KYR_ISATIS_NEED(one_or_more(c, [&] { return grid_item(c, g); }));
  return c.spaces();
}

// Takes a quoted run of one or more of the is_csv_char bytes.
R csv_chars(Cursor& c, std::optional<char>& out) {
  KYR_ISATIS_NEED(c.byte('"'));
  const std::size_t start = c.pos;
  while (!c.at_end() && is_csv_char(c.peek())) ++c.pos;
  if (c.at_end()) return R::Incomplete;
  if (c.pos == start) return R::No;
  // Only the first byte of the run is kept: ";;" gives ';'.
  const char first = c.slice(start, c.pos).front();
  KYR_ISATIS_NEED(c.byte('"'));
  out = first;
  return c.spaces();
}

R file_item(Cursor& c, FileInfos& f) {
  const std::size_t start = c.pos;
  const R prefix = first_of(
      c, [&] { KYR_ISATIS_NEED(c.spaces()); KYR_ISATIS_NEED(c.byte(',')); return c.spaces(); },
      [&] {
        KYR_ISATIS_NEED(c.spaces());
        KYR_ISATIS_NEED(c.byte(';'));
        KYR_ISATIS_NEED(c.spaces(true));
        KYR_ISATIS_NEED(c.byte('#'));
        return c.spaces();
      },
      [&] { KYR_ISATIS_NEED(c.spaces()); KYR_ISATIS_NEED(c.byte('#')); return c.spaces(); });
  // The prefix may be missing, because the first item directly follows the "# " that block() has
  // already read.
  if (prefix != R::Ok && prefix != R::No) return prefix;
  for (;;) {
    // Passes over further "#" marks, so bare comment lines between two items do not end the block.
    const R more = attempt(c, [&] {
      KYR_ISATIS_NEED(c.spaces());
      KYR_ISATIS_NEED(c.byte('#'));
      return c.spaces();
    });
    if (more == R::No) break;
    if (more != R::Ok) return more;
  }
  const R form = first_of(
      c,
      [&] {
        KYR_ISATIS_NEED(c.literal("FILE SAVING:"));
        KYR_ISATIS_NEED(c.spaces(true));
        KYR_ISATIS_NEED(c.literal("Directory:"));
        KYR_ISATIS_NEED(c.spaces());
        const std::size_t directory_start = c.pos;
        // The directory may hold blanks, so it ends at the mark of two blanks and "File:" rather
        // than at a blank. "/data/my proj  File: grid 1" gives "/data/my proj" and "grid 1".
        const auto mark = c.rest().find("  File:");
        if (mark == std::string_view::npos) return R::Incomplete;
        const std::string_view directory = c.slice(directory_start, directory_start + mark);
        // 7 is the length of the mark.
        c.pos += mark + 7;
        KYR_ISATIS_NEED(c.spaces());
        const std::size_t word_start = c.pos;
        while (!c.at_end() && (is_word_char(c.peek()) || c.peek() == ' ')) ++c.pos;
        if (c.at_end()) return R::Incomplete;
        if (c.pos == word_start) return R::No;
        // Blanks count as part of the name, those at its end included; a line break or any other
        // byte outside the word set ends it.
        const std::string_view file = c.slice(word_start, c.pos);
        KYR_ISATIS_NEED(c.spaces());
        // Both texts are checked before either is stored.
        if (!is_utf8(directory) || !is_utf8(file)) return R::Failed;
        f.directory = std::string(directory);
        f.file = std::string(file);
        return R::Ok;
      },
      [&] {
        KYR_ISATIS_NEED(c.literal("csv_file="));
        if (c.at_end()) return R::Incomplete;
        // Only 'N' writes the member; 'Y' is accepted and leaves it as it was.
        if (c.peek() == 'N') f.csv_file = false;
        else if (c.peek() != 'Y') return R::No;
        ++c.pos;
        return c.spaces();
      },
      [&] {
        KYR_ISATIS_NEED(c.literal("csv_separator="));
        return csv_chars(c, f.csv_separator);
      },
      [&] {
        KYR_ISATIS_NEED(c.literal("csv_decimal_symbol="));
        return csv_chars(c, f.csv_decimal_symbol);
      },
      [&] {
        KYR_ISATIS_NEED(c.literal("nskip="));
        KYR_ISATIS_NEED(c.spaces());
        std::int64_t v = 0;
        KYR_ISATIS_NEED(c.integer(v));
        f.nskip = v;
        return c.spaces();
      });
  if (form == R::No) c.pos = start;
  return form;
}

R field_item(Cursor& c, FieldInfo& f, bool& bad_text) {
  KYR_ISATIS_NEED(separator(c));
  // Stores one attribute. A value that cannot be stored is Failed, which ends the whole parse
  // instead of letting another alternative try the same text.
  const auto apply = [&](IsatisFieldKey key, FieldEntryValue v) {
    if (!set_field_attribute(f, key, v)) {
      bad_text = true;
      return R::Failed;
    }
    return R::Ok;
  };
  const auto word_form = [&](std::string_view keyword, IsatisFieldKey key) {
    // `keyword` and `key` are captured by value because they are parameters of a call that is over
    // when first_of runs the recogniser. `apply` and the cursor live until field_item returns and
    // can be held by reference.
    return [&c, &apply, keyword, key] {
      KYR_ISATIS_NEED(c.literal(keyword));
      KYR_ISATIS_NEED(c.spaces());
      std::string_view w;
      KYR_ISATIS_NEED(c.word(w));
      KYR_ISATIS_NEED(c.spaces());
      return apply(key, w);
    };
  };
  const auto text_form = [&](std::string_view keyword, IsatisFieldKey key) {
    return [&c, &apply, keyword, key] {
      KYR_ISATIS_NEED(c.literal(keyword));
      // No blanks are skipped here, as quoted() does that on both sides.
      std::string_view t;
      KYR_ISATIS_NEED(c.quoted(t));
      return apply(key, t);
    };
  };
  const auto number_form = [&](std::string_view keyword, IsatisFieldKey key) {
    return [&c, &apply, keyword, key] {
      KYR_ISATIS_NEED(c.literal(keyword));
      KYR_ISATIS_NEED(c.spaces());
      std::int64_t v = 0;
      KYR_ISATIS_NEED(c.integer(v));
      KYR_ISATIS_NEED(c.spaces());
      return apply(key, v);
    };
  };
  // Keywords are compared at the cursor, so "type=" does not match inside "f_type=". Each key is
  // paired with the form of its kind, since set_field_attribute panics on a number for a text key
  // or the reverse.
  return first_of(c, word_form("type=", IsatisFieldKey::type), word_form("f_type=", IsatisFieldKey::f_type),
                  text_form("name=", IsatisFieldKey::name), number_form("bitlength=", IsatisFieldKey::bitlength),
                  number_form("f_length=", IsatisFieldKey::f_length),
                  number_form("f_digits=", IsatisFieldKey::f_digits), text_form("unit=", IsatisFieldKey::unit),
                  text_form("ffff=", IsatisFieldKey::ffff),
                  text_form("description=", IsatisFieldKey::description));
}

// All alternatives begin with "#", so the order goes from the specific to the general: the last
// one matches any "#" followed by blanks and would hide the others if it came earlier. Each builds
// its own value and moves it to `out` only after a full match.
R block(Cursor& c, HeaderBlock& out) {
  return first_of(
      c,
      [&] {
        GridInfos g;
        KYR_ISATIS_NEED(grid_block(c, g));
        out = std::move(g);
        return R::Ok;
      },
      [&] {
        FileInfos f;
        KYR_ISATIS_NEED(c.byte('#'));
        KYR_ISATIS_NEED(c.spaces());
        KYR_ISATIS_NEED(one_or_more(c, [&] { return file_item(c, f); }));
        KYR_ISATIS_NEED(c.spaces());
        out = std::move(f);
        return R::Ok;
      },
      [&] {
        FieldInfo f;
        KYR_ISATIS_NEED(c.byte('#'));
        KYR_ISATIS_NEED(c.spaces());
        KYR_ISATIS_NEED(c.literal("field="));
        std::int64_t id = 0;
        KYR_ISATIS_NEED(c.integer(id));
        // The number is stored directly, not through set_field_attribute, because it belongs to
        // the keyword that opens the block.
        f.id = id;
        bool bad_text = false;
        KYR_ISATIS_NEED(one_or_more(c, [&] { return field_item(c, f, bad_text); }));
        KYR_ISATIS_NEED(c.spaces());
        out = std::move(f);
        return R::Ok;
      },
      [&] {
        // Also takes the "#" in front of text that no other block knows. The next call then starts
        // at that text, finds no "#" and mismatches, which ends the header.
        KYR_ISATIS_NEED(c.byte('#'));
        KYR_ISATIS_NEED(c.spaces());
        out = EmptyLine{};
        return R::Ok;
      });
}

} // namespace

// The kind of the value must suit the key: a mismatch panics, since it is an error of the calling
// code and not of the file. An error is returned only for text that is not UTF-8.
kyr_helper::Status set_field_attribute(IsatisFieldInfo& info, IsatisFieldKey key, FieldEntryValue value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    switch (key) {
    case IsatisFieldKey::field: info.id = *number; break;
    case IsatisFieldKey::f_length: info.f_length = *number; break;
    case IsatisFieldKey::f_digits: info.f_digits = *number; break;
    case IsatisFieldKey::bitlength: info.bitlength = *number; break;
    default: kyr_helper::panic("a number for a text attribute of an Isatis field");
    }
    return {};
  }
  const std::string_view bytes = std::get<std::string_view>(value);
  // The word decides which member is set. An unknown word changes nothing and is no error.
  if (key == IsatisFieldKey::type || key == IsatisFieldKey::f_type) {
    if (bytes == "numeric") info.type = IsatisFieldType::numeric;
    else if (bytes == "alpha") info.type = IsatisFieldType::alpha;
    else if (bytes == "Integer") info.f_type = IsatisFormatType::Integer;
    else if (bytes == "Decimal") info.f_type = IsatisFormatType::Decimal;
    else if (bytes == "Exponent") info.f_type = IsatisFormatType::Exponent;
    else if (bytes == "Free") info.f_type = IsatisFormatType::Free;
    return {};
  }
  std::optional<std::string>* target = nullptr;
  switch (key) {
  case IsatisFieldKey::name: target = &info.name; break;
  case IsatisFieldKey::unit: target = &info.unit; break;
  case IsatisFieldKey::ffff: target = &info.ffff; break;
  case IsatisFieldKey::description: target = &info.description; break;
  default: kyr_helper::panic("a text for a number attribute of an Isatis field");
  }
  // Checked before the assignment, so a refused text leaves the member as it was.
  if (!is_utf8(bytes)) return kyr_helper::fail_message("Invalid UTF-8");
  *target = std::string(bytes);
  return {};
}

// Hands each block to `take` as soon as it matches, so blocks may already have been delivered when
// the result is incomplete or fatal. No state is kept between calls: a new call on a longer text
// delivers from the first block again.
ParseOutcome<std::size_t> isatis_header_each_block(std::string_view text,
                                                   const std::function<void(HeaderBlock&&)>& take) {
  using Outcome = ParseOutcome<std::size_t>;
  Cursor c(text);
  std::size_t blocks = 0;
  bool after_empty_line = false;
  for (;;) {
    const std::size_t start = c.pos;
    HeaderBlock b;
    const R r = attempt(c, [&] { return block(c, b); });
    if (r == R::Incomplete) return Outcome::incomplete();
    // attempt() has put the cursor back, so the position reported is the start of the block that
    // failed.
    if (r == R::Failed) return Outcome::fatal(c.pos, ParseFailureKind::Conversion);
    // A mismatch ends the header and is no error, as the data may begin here. The test for an
    // unmoved cursor guards against looping forever.
    if (r == R::No || c.pos == start) {
      c.pos = start;
      break;
    }
    // A run of empty lines is handed on as one: a header of "#" bytes takes no block for each.
    const bool empty_line = std::holds_alternative<EmptyLine>(b);
    // Three bare "#" lines in a row reach `take` once and count as one block; a block of another
    // kind between them starts a new run.
    if (empty_line && after_empty_line) continue;
    after_empty_line = empty_line;
    take(std::move(b));
    ++blocks;
  }
  // Text without any block is a mismatch, not an empty header.
  if (blocks == 0) return Outcome::mismatch(0, ParseFailureKind::Keyword);
  if (c.spaces() == R::Incomplete) return Outcome::incomplete();
  return Outcome::done(c.rest(), blocks);
}

ParseOutcome<std::vector<HeaderBlock>> isatis_header_blocks(std::string_view text) {
  using Outcome = ParseOutcome<std::vector<HeaderBlock>>;
  std::vector<HeaderBlock> blocks;
  // The blocks are collected locally and dropped unless the whole header was read, so a caller
  // never gets part of a list.
  auto each = isatis_header_each_block(text, [&](HeaderBlock&& b) { blocks.push_back(std::move(b)); });
  if (!each.is_done()) return Outcome::from_other(each);
  return Outcome::done(each.rest(), std::move(blocks));
}

} // namespace kyr_parsers::isatis
