// The readers of the caller's JSON texts of the property operations: a cursor over the text
// with line and column, strings with their escapes decoded, and values skipped with an explicit
// stack, so that nesting depth never grows the call stack.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kyr3_api/property_api/operations.hpp"

namespace kyr3_api::property_api {

namespace {

using kyr_helper::ErrorReport;
using kyr_helper::Status;

class JsonCursor {
public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() {
    if (at_end()) return;
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    ++pos_;
  }
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }
  /// The fault at the current place: "<what> at line L column C" (the column of the last byte read).
  ErrorReport fault(std::string_view what) const {
    return ErrorReport::message(fmt::format("{} at line {} column {}", what, line_, column_));
  }
  template <typename T = void>
  kyr_helper::Result<T> fail(std::string_view what) const {
    return std::unexpected(fault(what));
  }

  Status expect(char c, std::string_view what) {
    skip_ws();
    if (peek() != c) return at_end() ? fail(fmt::format("EOF while parsing {}", what)) : fail(fmt::format("expected `{}`", c));
    advance();
    return {};
  }

  /// A string at the cursor (which is at its opening quotation mark), escapes decoded.
  kyr_helper::Result<std::string> string() {
    advance(); // the opening quotation mark
    std::string out;
    for (;;) {
      if (at_end()) return fail<std::string>("EOF while parsing a string");
      const char c = peek();
      advance();
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20)
        return fail<std::string>("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return fail<std::string>("EOF while parsing a string");
      const char e = peek();
      advance();
      switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        KYR_TRY(std::uint32_t cp, hex4());
        if (cp >= 0xD800 && cp < 0xDC00) {
          if (peek() != '\\') return fail<std::string>("lone leading surrogate in hex escape");
          advance();
          if (peek() != 'u') return fail<std::string>("lone leading surrogate in hex escape");
          advance();
          KYR_TRY(std::uint32_t low, hex4());
          if (low < 0xDC00 || low >= 0xE000) return fail<std::string>("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          return fail<std::string>("lone trailing surrogate in hex escape");
        }
        append_utf8(out, cp);
        break;
      }
      default: return fail<std::string>("invalid escape");
      }
    }
  }

  /// A number at the cursor: its text, and whether it has a fraction or an exponent.
  kyr_helper::Result<std::pair<std::string_view, bool>> number() {
    const std::size_t start = pos_;
    bool real = false;
    if (peek() == '-') advance();
    if (peek() == '0') {
      advance();
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') advance();
    } else {
      return fail<std::pair<std::string_view, bool>>("invalid number");
    }
    if (peek() == '.') {
      real = true;
      advance();
      if (!(peek() >= '0' && peek() <= '9')) return fail<std::pair<std::string_view, bool>>("invalid number");
      while (peek() >= '0' && peek() <= '9') advance();
    }
    if (peek() == 'e' || peek() == 'E') {
      real = true;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      if (!(peek() >= '0' && peek() <= '9')) return fail<std::pair<std::string_view, bool>>("invalid number");
      while (peek() >= '0' && peek() <= '9') advance();
    }
    return std::pair{text_.substr(start, pos_ - start), real};
  }

  Status literal() {
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        for (std::size_t i = 0; i < word.size(); ++i) advance();
        return {};
      }
    }
    return fail("expected value");
  }

  /// What the value at the cursor is, for messages.
  std::string_view kind_here() const {
    switch (peek()) {
    case '"': return "string";
    case '{': return "map";
    case '[': return "sequence";
    case 't':
    case 'f': return "boolean";
    case 'n': return "null";
    default: return (peek() == '-' || (peek() >= '0' && peek() <= '9')) ? "number" : "value";
    }
  }

  /// Skips one value of any kind and depth.
  Status skip_value() {
    std::vector<char> open; // '{' or '[' per enclosing container
    for (;;) {
      skip_ws();
      bool complete = false;
      switch (peek()) {
      case '{':
        advance();
        skip_ws();
        if (peek() == '}') {
          advance();
          complete = true;
        } else {
          open.push_back('{');
          KYR_TRY_VOID(member_key());
        }
        break;
      case '[':
        advance();
        skip_ws();
        if (peek() == ']') {
          advance();
          complete = true;
        } else {
          open.push_back('[');
        }
        break;
      case '"': {
        KYR_TRY(auto s, string());
        (void)s;
        complete = true;
        break;
      }
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          KYR_TRY(auto n, number());
          (void)n;
        } else if (at_end()) {
          return fail("EOF while parsing a value");
        } else {
          KYR_TRY_VOID(literal());
        }
        complete = true;
      }
      // After a complete value: close containers, or go on with the next element or member.
      while (complete) {
        if (open.empty()) return {};
        skip_ws();
        const char c = peek();
        if (c == ',') {
          advance();
          if (open.back() == '{') KYR_TRY_VOID(member_key());
          complete = false;
        } else if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          advance();
          open.pop_back();
        } else if (at_end()) {
          return fail(open.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
        } else {
          return fail(open.back() == '{' ? "expected `,` or `}`" : "expected `,` or `]`");
        }
      }
    }
  }

  /// A member's key and its colon.
  kyr_helper::Result<std::string> member_key() {
    skip_ws();
    if (peek() != '"') return at_end() ? fail<std::string>("EOF while parsing an object") : fail<std::string>("key must be a string");
    KYR_TRY(auto key, string());
    KYR_TRY_VOID(expect(':', "an object"));
    return key;
  }

  Status end_of_text() {
    skip_ws();
    if (!at_end()) return fail("trailing characters");
    return {};
  }

private:
  kyr_helper::Result<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = peek();
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail<std::uint32_t>("invalid escape");
      advance();
      v = v * 16 + d;
    }
    return v;
  }
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
};

// A JSON integer in the signed 64-bit range at the cursor.
kyr_helper::Result<std::int64_t> i64_value(JsonCursor& c) {
  c.skip_ws();
  if (c.at_end()) return c.fail<std::int64_t>("EOF while parsing a value");
  if (c.peek() != '-' && !(c.peek() >= '0' && c.peek() <= '9'))
    return c.fail<std::int64_t>(fmt::format("invalid type: {}, expected i64", c.kind_here()));
  KYR_TRY(auto n, c.number());
  if (n.second) return c.fail<std::int64_t>(fmt::format("invalid type: floating point `{}`, expected i64", n.first));
  std::int64_t v = 0;
  const auto r = std::from_chars(n.first.data(), n.first.data() + n.first.size(), v);
  if (r.ec != std::errc() || r.ptr != n.first.data() + n.first.size())
    return c.fail<std::int64_t>(fmt::format("invalid value: integer `{}`, expected i64", n.first));
  return v;
}

constexpr std::string_view kBinsRecord = "struct DeserializableHistogramBins";

} // namespace

Result<std::int64_t> read_number_of_bins(std::string_view text) {
  JsonCursor c(text);
  c.skip_ws();
  std::optional<std::int64_t> bins;
  if (c.peek() == '{') {
    c.advance();
    c.skip_ws();
    if (c.peek() == '}') {
      c.advance();
    } else {
      for (;;) {
        KYR_TRY(auto key, c.member_key());
        if (key == "numberOfBins") {
          if (bins) return c.fail<std::int64_t>("duplicate field `numberOfBins`");
          KYR_TRY(bins, i64_value(c));
        } else {
          KYR_TRY_VOID(c.skip_value());
        }
        c.skip_ws();
        if (c.peek() == ',') {
          c.advance();
          continue;
        }
        if (c.peek() == '}') {
          c.advance();
          break;
        }
        return c.at_end() ? c.fail<std::int64_t>("EOF while parsing an object") : c.fail<std::int64_t>("expected `,` or `}`");
      }
    }
    if (!bins) return c.fail<std::int64_t>("missing field `numberOfBins`");
  } else if (c.peek() == '[') {
    c.advance();
    c.skip_ws();
    if (c.peek() == ']')
      return c.fail<std::int64_t>(fmt::format("invalid length 0, expected {} with 1 element", kBinsRecord));
    KYR_TRY(bins, i64_value(c));
    c.skip_ws();
    if (c.peek() != ']') {
      if (c.at_end()) return c.fail<std::int64_t>("EOF while parsing a list");
      return c.fail<std::int64_t>("trailing characters in the list: expected 1 element");
    }
    c.advance();
  } else {
    if (c.at_end()) return c.fail<std::int64_t>("EOF while parsing a value");
    return c.fail<std::int64_t>(fmt::format("invalid type: {}, expected {}", c.kind_here(), kBinsRecord));
  }
  KYR_TRY_VOID(c.end_of_text());
  return *bins;
}

Result<std::vector<std::string>> read_property_names(std::string_view text) {
  JsonCursor c(text);
  c.skip_ws();
  if (c.peek() != '[') {
    if (c.at_end()) return c.fail<std::vector<std::string>>("EOF while parsing a value");
    return c.fail<std::vector<std::string>>(fmt::format("invalid type: {}, expected a sequence", c.kind_here()));
  }
  c.advance();
  std::vector<std::string> names;
  c.skip_ws();
  if (c.peek() == ']') {
    c.advance();
  } else {
    for (;;) {
      c.skip_ws();
      if (c.peek() != '"') {
        if (c.at_end()) return c.fail<std::vector<std::string>>("EOF while parsing a list");
        return c.fail<std::vector<std::string>>(fmt::format("invalid type: {}, expected a string", c.kind_here()));
      }
      KYR_TRY(auto name, c.string());
      names.push_back(std::move(name));
      c.skip_ws();
      if (c.peek() == ',') {
        c.advance();
        continue;
      }
      if (c.peek() == ']') {
        c.advance();
        break;
      }
      return c.at_end() ? c.fail<std::vector<std::string>>("EOF while parsing a list")
                        : c.fail<std::vector<std::string>>("expected `,` or `]`");
    }
  }
  KYR_TRY_VOID(c.end_of_text());
  return names;
}

} // namespace kyr3_api::property_api
