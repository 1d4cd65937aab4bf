/*
 * Writes booleans, floats, strings and paths in their debug form. The string-like overloads end in
 * append_debug_string, which quotes and escapes, and the float ones share one number form; both
 * append straight to the writer's buffer.
 */
#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kyr_helper {

namespace {

// Renders the shortest round-trip text of v in the debug forms.
template <typename F>
void append_float(std::string& out, F v) {
  append_float_text(out, v, kDebugFloatForm);
}

bool printable(UChar32 c) {
  // The plain space belongs to the space separators refused below, so it has to be accepted first.
  if (c == ' ') return true;
  const auto cat = u_charType(c);
  switch (cat) {
  case U_CONTROL_CHAR:
  case U_FORMAT_CHAR:
  case U_SURROGATE:
  case U_PRIVATE_USE_CHAR:
  case U_UNASSIGNED:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
  case U_SPACE_SEPARATOR:
    return false;
  default:
    return true;
  }
}

} // namespace

void append_debug_float(std::string& out, double v) { append_float(out, v); }
void append_debug_float(std::string& out, float v) { append_float(out, v); }

void append_debug_string(std::string& out, std::string_view v) {
  out += '"';
  const auto* s = reinterpret_cast<const std::uint8_t*>(v.data());
  const std::int32_t n = static_cast<std::int32_t>(v.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) {
      // Not UTF-8: show the offending byte.
      out += fmt::format("\\x{:02x}", s[start]);
      // U8_NEXT may have moved past several bytes of a broken sequence. Going back to start + 1
      // shows each of them: E2 82 at the end becomes \xe2\x82.
      i = start + 1;
      continue;
    }
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case 0: out += "\\0"; break;
    default:
      if (printable(c)) out.append(v.substr(start, i - start));
      else out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
  out += '"';
}

void debug_write(DebugWriter& w, bool v) { w.raw(v ? "true" : "false"); }
void debug_write(DebugWriter& w, double v) { append_debug_float(w.buffer(), v); }
void debug_write(DebugWriter& w, float v) { append_debug_float(w.buffer(), v); }
void debug_write(DebugWriter& w, std::string_view v) { append_debug_string(w.buffer(), v); }
void debug_write(DebugWriter& w, const std::string& v) { append_debug_string(w.buffer(), v); }
// Without this overload a string literal would convert to bool and print as true.
void debug_write(DebugWriter& w, const char* v) { append_debug_string(w.buffer(), v); }
void debug_write(DebugWriter& w, const std::filesystem::path& v) {
  append_debug_string(w.buffer(), v.native());
}

} // namespace kyr_helper
