// Decoding of one event object through the SAX interface of nlohmann-json: no document tree is
// built, and the record's errors are made here in the words the catalogue's users know.

#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kyr_parsers/sax_quake/reader.hpp"
#include "polyload/text.hpp"

namespace kyr_parsers::sax_quake {
namespace {

using json = nlohmann::json;

// Float takes integers as well, while Integer refuses any number written as a float, even 5.0.
// Lenient takes a number or a string. None of them takes null, a boolean or a container.
enum class Kind { Integer, Float, Text, Lenient };
struct Field {
  std::string_view key;
  Kind kind;
};
// The order is load-bearing: the setters turn a field's index straight into a member, with texts
// at 1, 2 and 6 to 8, floats at 3 to 5 and the lenient ones from 9. Missing fields are also looked
// for in this order, so the earliest one here is the one reported.
constexpr Field kFields[18] = {
    {"erg_id", Kind::Integer},       {"ergtime_utc", Kind::Text},    {"ergtime_mez", Kind::Text},
    {"koordx", Kind::Float},         {"koordy", Kind::Float},        {"tiefe_in_m", Kind::Float},
    {"name", Kind::Text},            {"ursache", Kind::Text},        {"meldetyp", Kind::Text},
    {"rechts4", Kind::Lenient},      {"hoch4", Kind::Lenient},       {"utm_east", Kind::Lenient},
    {"utm_north", Kind::Lenient},    {"mag_ml", Kind::Lenient},      {"fehler_mag", Kind::Lenient},
    {"fehler_hw", Kind::Lenient},    {"fehler_rw", Kind::Lenient},   {"fehler_tiefe_in_m", Kind::Lenient},
};
// Depth 128 is still accepted and 129 fails, inside skipped values too.
constexpr std::size_t kMaxDepth = 128;

std::string_view expected_of(Kind k) {
  switch (k) {
  case Kind::Integer: return "i64";
  case Kind::Float: return "f64";
  case Kind::Text: return "a string";
  case Kind::Lenient: return "string or float or u64 or i64";
  }
  return "";
}

/// A float as the messages show it: shortest form, with ".0" when integral.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", v);
  // 5.0 formats as "5" and gets its ".0" back, while "1e+20" already shows it is a float and
  // stays.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string json_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
      else out += c;
    }
  }
  return out + "\"";
}

/// Reads the text char by char and remembers how far the parser has read.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* p = nullptr;
  // Points to a position shared by all copies, because the parser takes its iterators by value and
  // the handler has to see how far any of them got.
  const char** furthest = nullptr;
  reference operator*() const {
    // Marks the byte as read when it is looked at, not when the iterator moves on, and never goes
    // backwards.
    if (p >= *furthest) *furthest = p + 1;
    return *p;
  }
  CountingIterator& operator++() {
    ++p;
    return *this;
  }
  CountingIterator operator++(int) {
    auto t = *this;
    ++p;
    return t;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p == b.p; }
};

// Receives the parser's events and fills one record. A callback that returns false stops the
// parse. A known key at the top level sets `field_`, and the next value is stored there; an
// unknown key causes exactly one value, scalar or whole container, to be passed over.
class Handler : public json::json_sax_t {
public:
  Handler(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

  // Scalars.
  bool null() override { return found("null"); }
  bool boolean(bool v) override { return found(fmt::format("boolean `{}`", v)); }
  bool number_integer(number_integer_t v) override {
    // `skipping` uses up the pending skip, so each scalar event must ask it exactly once, before
    // looking at the field.
    if (skipping()) return true;
    return number(static_cast<double>(v), v, fmt::format("integer `{}`", v), false);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (skipping()) return true;
    // The parser reports non-negative integers here and negative ones above. 9223372036854775808
    // is one past the i64 range: an Integer field refuses it, so the 0 passed in its place is not
    // stored, while Float and Lenient fields take it as a double.
    const bool fits = v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return number(static_cast<double>(v), fits ? static_cast<std::int64_t>(v) : 0, fmt::format("integer `{}`", v),
                  !fits);
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (skipping()) return true;
    const std::string text = fmt::format("floating point `{}`", float_text(v));
    // Has to be caught before `number`, which would otherwise store the 0 passed as the integer
    // value.
    if (field_ && kFields[*field_].kind == Kind::Integer)
      return fail(fmt::format("invalid type: {}, expected i64", text), after_number());
    return number(v, 0, text, false);
  }
  bool string(string_t& v) override {
    if (skipping()) return true;
    if (!field_) return true;
    const std::size_t f = *field_;
    switch (kFields[f].kind) {
    case Kind::Text: set_text(f, std::move(v)); break;
    // The field counts as filled even if no number comes out of the text; it then simply holds no
    // value.
    case Kind::Lenient: set_lenient(f, polyload::parse_real<double>(v)); break;
    default:
      return fail(fmt::format("invalid type: string {}, expected {}", json_quoted(v), expected_of(kFields[f].kind)), read());
    }
    field_.reset();
    return true;
  }
  bool binary(binary_t&) override { return true; }

  // Containers.
  bool start_object(std::size_t) override { return open("map"); }
  bool start_array(std::size_t) override { return open("sequence"); }
  bool end_array() override { return close(); }
  bool end_object() override {
    // Only the outermost object is checked for completeness; objects inside skipped values close
    // at a greater depth.
    if (depth_ == 1) {
      for (std::size_t f = 0; f < 18; ++f)
        if (!filled_[f]) return fail(fmt::format("missing field `{}`", kFields[f].key), read());
      complete_ = true;
    }
    return close();
  }
  bool key(string_t& k) override {
    // Keys deeper down belong to a value being skipped, so an inner "name" cannot overwrite the
    // record's own.
    if (depth_ != 1) return true;
    field_.reset();
    for (std::size_t f = 0; f < 18; ++f)
      if (kFields[f].key == k) {
        // Reported at the second key, before its value is read. Unknown keys may repeat freely.
        if (filled_[f]) return fail(fmt::format("duplicate field `{}`", k), read());
        field_ = f;
        return true;
      }
    skip_next_ = true;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) override {
    // The first error wins, so a message set by `fail` is not replaced by a later one.
    if (error_) return false;
    error_ = syntax_message(position, last_token, ex.what());
    error_position_ = position;
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }
  bool complete() const { return complete_; }
  SaxonQuake&& take() { return std::move(record_); }

private:
  std::size_t read() const { return static_cast<std::size_t>(*furthest_ - text_.data()); }
  /// The parser reads one character past a number; the number ended before it.
  std::size_t after_number() const {
    const std::size_t r = read();
    // For `1.5,` four bytes have been read and the last is the comma, so the number ended after 3.
    // If the text stops right after the number, the last byte is still a digit and the count
    // stays.
    if (r == 0 || r > text_.size()) return r;
    const char c = text_[r - 1];
    const bool part = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    return part ? r : r - 1;
  }
  // Not a pure query: a pending `skip_next_` is cleared by the call, so a second call for the same
  // value would answer false.
  bool skipping() {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    return false;
  }
  bool fail(std::string message, std::size_t position) {
    if (!error_) {
      error_ = std::move(message);
      error_position_ = position;
    }
    return false;
  }
  bool found(std::string what) {
    if (skipping() || !field_) return true;
    return fail(fmt::format("invalid type: {}, expected {}", what, expected_of(kFields[*field_].kind)), read());
  }
  bool number(double as_float, std::int64_t as_int, const std::string& as_text, bool too_large) {
    if (!field_) return true;
    const std::size_t f = *field_;
    switch (kFields[f].kind) {
    case Kind::Integer:
      if (too_large) return fail(fmt::format("invalid value: {}, expected i64", as_text), after_number());
      // erg_id is the only Integer field, hence the fixed member.
      record_.erg_id = as_int;
      break;
    case Kind::Float: set_float(f, as_float); break;
    case Kind::Lenient: set_lenient(f, as_float); break;
    case Kind::Text: return fail(fmt::format("invalid type: {}, expected a string", as_text), after_number());
    }
    filled_[f] = true;
    field_.reset();
    return true;
  }
  bool open(std::string_view what) {
    // Counted before any other test, because `close` lowers the depth for every container, skipped
    // or not.
    ++depth_;
    if (depth_ > kMaxDepth) return fail("recursion limit exceeded", read());
    if (depth_ == 1) return true;
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    // Starts a skip that lasts until the matching close. For an unknown key with the value
    // `{"a":[1]}`, `skip_depth_` goes 1, 2, 1, 0, and the next key is read normally again.
    if (skip_next_ || !field_) {
      skip_next_ = false;
      skip_depth_ = 1;
      return true;
    }
    return fail(fmt::format("invalid type: {}, expected {}", what, expected_of(kFields[*field_].kind)), read());
  }
  bool close() {
    if (skip_depth_ > 0) --skip_depth_;
    --depth_;
    return true;
  }
  void set_text(std::size_t f, std::string v) {
    // Indexed by the position in `kFields`; the null entries are the non-text fields, so only a
    // Text field's index may be passed.
    std::string* targets[] = {nullptr, &record_.ergtime_utc, &record_.ergtime_mez, nullptr, nullptr, nullptr,
                              &record_.name, &record_.ursache, &record_.meldetyp};
    *targets[f] = std::move(v);
    filled_[f] = true;
  }
  void set_float(std::size_t f, double v) {
    (f == 3 ? record_.koordx : f == 4 ? record_.koordy : record_.tiefe_in_m) = v;
  }
  void set_lenient(std::size_t f, std::optional<double> v) {
    std::optional<double>* targets[] = {&record_.rechts4,    &record_.hoch4,      &record_.utm_east,
                                        &record_.utm_north,  &record_.mag_ml,     &record_.fehler_mag,
                                        &record_.fehler_hw,  &record_.fehler_rw,  &record_.fehler_tiefe_in_m};
    *targets[f - 9] = v;
    filled_[f] = true;
  }

  /// The message of a syntax error, in the words of a strict JSON reader.
  std::string syntax_message(std::size_t position, const std::string& last_token, std::string_view what) const {
    const std::size_t at = std::min(position, text_.size());
    // The cases are told apart by phrases in the library's exception text, so their order matters
    // and a change of wording in the library would send errors to the wrong branch.
    const auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("unexpected end of input")) {
      // Where did the text end: inside a string, a list or an object?
      bool in_string = false, escaped = false;
      // Keeps the brackets still open outside strings. `{"a":[1,2` leaves `{` and `[`, so the text
      // ended in a list.
      std::vector<char> open;
      for (char c : text_) {
        if (in_string) {
          if (escaped) escaped = false;
          else if (c == '\\') escaped = true;
          else if (c == '"') in_string = false;
        } else if (c == '"') in_string = true;
        else if (c == '{' || c == '[') open.push_back(c);
        else if ((c == '}' || c == ']') && !open.empty()) open.pop_back();
      }
      if (in_string) return "EOF while parsing a string";
      // A colon read last means a value was due, as in `{"a":`.
      if (!last_token.empty() && last_token.back() == ':') return "EOF while parsing a value";
      if (!open.empty() && open.back() == '[') return "EOF while parsing a list";
      return "EOF while parsing an object";
    }
    // The semicolon is part of the phrase because "unexpected end of input" also contains
    // "expected end of input".
    if (has("; expected end of input")) return "trailing characters";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("surrogate")) return "lone leading surrogate in hex escape";
    if (has("must be followed by 4 hex digits")) return "unexpected end of hex escape";
    if (has("forbidden character after backslash")) return "invalid escape";
    if (has("invalid literal")) return "expected ident";
    if (has("number overflow")) return "number out of range";
    if (has("invalid number") || has("expected digit") || has("after '-'") || has("after '.'") ||
        has("after exponent"))
      return "invalid number";
    // A comma directly before a closing bracket.
    std::size_t k = at > 0 ? at - 1 : 0;
    // In `{"a":1,}` the parser stops after 8 bytes, at the brace, and the byte before it is the
    // comma. This must come before the tests below: the library's text for this case asks for a
    // string literal and would give "key must be a string".
    if (k < text_.size() && (text_[k] == '}' || text_[k] == ']')) {
      while (k > 0 && (text_[k - 1] == ' ' || text_[k - 1] == '\t' || text_[k - 1] == '\n' || text_[k - 1] == '\r')) --k;
      if (k > 0 && text_[k - 1] == ',') return "trailing comma";
    }
    if (has("expected ':'")) return "expected `:`";
    if (has("expected string literal")) return "key must be a string";
    if (has("expected '}'")) return "expected `,` or `}`";
    if (has("expected ']'")) return "expected `,` or `]`";
    return "expected value";
  }

  // Only a view: the text must outlive the handler, and `read` subtracts its start from the shared
  // position.
  std::string_view text_;
  const char** furthest_;
  SaxonQuake record_;
  bool filled_[18] = {};
  // The index in `kFields` of the field whose value is due, empty once that value is stored.
  std::optional<std::size_t> field_;
  bool skip_next_ = false;
  std::size_t skip_depth_ = 0;
  std::size_t depth_ = 0;
  bool complete_ = false;
  std::optional<std::string> error_;
  std::size_t error_position_ = 0;
};

/// " at line L column C" of the place after `consumed` bytes.
std::string place(std::string_view text, std::size_t consumed) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

} // namespace

Result<SaxonQuake> parse_saxon_quake(std::string_view text) {
  const char* furthest = text.data();
  Handler handler(text, &furthest);
  CountingIterator first{text.data(), &furthest}, last{text.data() + text.size(), &furthest};
  // The last two arguments make text after the object an error and do not allow comments.
  const bool ok = json::sax_parse(first, last, &handler, json::input_format_t::json, true, false);
  // Both tests are needed: trailing text fails after the object is complete, and a bare number
  // parses well without completing any record.
  if (!ok || !handler.complete()) {
    const std::string message = handler.error().value_or("EOF while parsing a value");
    return kyr_helper::fail_message(message + place(text, handler.error() ? handler.error_position() : text.size()));
  }
  return handler.take();
}

std::vector<std::string_view> cut_records(std::string_view text) {
  std::vector<std::string_view> out;
  // A record runs from a "{" to the first "}" after it, or else to the next "{" or the end;
  // braces inside strings count for neither.
  std::size_t start = std::string_view::npos;
  bool cut = false, in_string = false, escaped = false;
  const auto finish = [&](std::size_t end) {
    // A lone "{" directly followed by another is dropped. The test for `npos` covers the first
    // brace, before which there is no record, so text ahead of it is ignored.
    if (start != std::string_view::npos && end > start + 1) out.push_back(text.substr(start, end - start));
  };
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{') {
      // `{"features":[{"a":1},{"b":2}]}` gives three records: `{"features":[`, cut off here by the
      // second brace, then `{"a":1}` and `{"b":2}`. The last "}" is ignored because the record is
      // already cut.
      if (!cut) finish(k);
      start = k;
      cut = false;
    } else if (c == '}' && start != std::string_view::npos && !cut) {
      out.push_back(text.substr(start, k + 1 - start));
      cut = true;
    }
  }
  // An unclosed last record is handed on too, so that decoding it reports the break instead of the
  // event silently vanishing.
  if (!cut) finish(text.size());
  // The pieces are views into `text` in file order and are valid only as long as it is.
  return out;
}

} // namespace kyr_parsers::sax_quake
