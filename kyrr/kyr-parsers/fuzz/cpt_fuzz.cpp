// The grammar of colour palette tables over outside text: comment, segment and B/F/N lines,
// with a segment line of the plain form "value r g b value r g b".

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyr_parsers/colormap/cpt_grammar.hpp"

namespace {

namespace cm = kyr_parsers::colormap;
using kyr_parsers::ParseFailureKind;
using kyr_parsers::ParseOutcome;

std::string_view skip_blanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  return t;
}

// A number, then a colour; Mismatch when the line does not start with a number.
ParseOutcome<cm::CptSegment> segment_line(std::string_view text) {
  using O = ParseOutcome<cm::CptSegment>;
  cm::CptSegment s;
  std::string_view t = skip_blanks(text);
  for (int half = 0; half < 2; ++half) {
    double v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc()) return half == 0 ? O::mismatch(0, ParseFailureKind::Number) : O::fatal(0, ParseFailureKind::Number);
    t.remove_prefix(static_cast<std::size_t>(ptr - t.data()));
    auto c = cm::parse_cpt_rgb(skip_blanks(t));
    if (!c.is_done()) return O::fatal(0, ParseFailureKind::Number);
    t = c.rest();
    (half == 0 ? s.lower : s.upper) = v;
    (half == 0 ? s.lower_color : s.upper_color) = c.value();
  }
  while (!t.empty() && t.front() != '\n') t.remove_prefix(1);
  if (!t.empty()) t.remove_prefix(1);
  return O::done(t, s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = cm::parse_cpt_body(text, segment_line);
  (void)table;
  (void)cm::parse_cpt_rgb(text);
  (void)cm::parse_cpt_rgba(text);
  return 0;
}
