/*
 * Reads a colour table from text in three stages: comment lines, then segment lines through the
 * parser the caller passes in, then the B, F and N lines. Each stage works on a trial view and
 * moves the main view forward only once a whole line has been accepted. The unread rest handed
 * back therefore starts at the first line that no stage took. Colours are read as three or four
 * integers and scaled to floats.
 */
#include "kyr_parsers/colormap/cpt_grammar.hpp"

#include <array>

#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::colormap {
namespace {

/// White space of the table: tab, LF, VT, FF, CR, blank, 0x85 and 0xA0.
bool is_table_space(char c) {
  // Where char is signed, 0x85 and 0xA0 would be negative and never match without this cast.
  const auto u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= 0x09 && u <= 0x0d) || u == 0x85 || u == 0xa0;
}

std::string_view skip_table_space(std::string_view t) {
  while (!t.empty() && is_table_space(t.front())) t.remove_prefix(1);
  return t;
}

// Reads N integers with at least one space between neighbours. Failure positions count from the
// start of the given text, not from the current number.
template <std::size_t N>
ParseOutcome<std::array<std::int64_t, N>> integers(std::string_view text) {
  using O = ParseOutcome<std::array<std::int64_t, N>>;
  std::array<std::int64_t, N> out{};
  std::string_view t = text;
  for (std::size_t k = 0; k < N; ++k) {
    if (k > 0) {
      std::size_t n = 0;
      while (n < t.size() && is_grammar_space(t[n])) ++n;
      if (n == 0) return O::mismatch(text.size() - t.size(), ParseFailureKind::Whitespace);
      t.remove_prefix(n);
    }
    auto v = parse_i64_complete(t);
    // The length already consumed is added to the inner position: a failure at 0 in a third number
    // that starts at offset 6 is reported as 6.
    if (!v.is_done()) return O::mismatch(text.size() - t.size() + v.failure().position, v.failure().kind);
    out[k] = v.value();
    t = v.rest();
  }
  return O::done(t, out);
}

// Maps 255 to 1.0 and 51 to 0.2.
float component(std::int64_t v) { return static_cast<float>(v) / 255.0f; }

} // namespace

ParseOutcome<Color> parse_cpt_rgb(std::string_view text) {
  auto v = integers<3>(text);
  if (!v.is_done()) return ParseOutcome<Color>::from_other(v);
  const auto& n = v.value();
  // Color takes alpha first, so three numbers give an opaque colour.
  return ParseOutcome<Color>::done(v.rest(), Color{1.0f, component(n[0]), component(n[1]), component(n[2])});
}

ParseOutcome<Color> parse_cpt_rgba(std::string_view text) {
  auto v = integers<4>(text);
  if (!v.is_done()) return ParseOutcome<Color>::from_other(v);
  const auto& n = v.value();
  return ParseOutcome<Color>::done(v.rest(),
                                   Color{component(n[3]), component(n[0]), component(n[1]), component(n[2])});
}

ParseOutcome<CptTable> parse_cpt_body(std::string_view text, const CptSegmentLineParser& segment_line) {
  CptTable table;
  // Comment lines.
  for (;;) {
    std::string_view t = skip_table_space(text);
    if (t.empty() || t.front() != '#') break;
    const auto lf = t.find('\n');
    // A comment with no LF after it is not consumed and stays in the rest.
    if (lf == std::string_view::npos) break;
    text = t.substr(lf + 1);
  }
  // Segment lines.
  for (;;) {
    auto seg = segment_line(text);
    // A mismatch only means that the segments are over; any other unfinished outcome ends the
    // whole parse and is passed on.
    if (seg.is_mismatch()) break;
    if (!seg.is_done()) return ParseOutcome<CptTable>::from_other(seg);
    // A segment parser that succeeds without consuming anything would keep this loop running
    // forever.
    if (seg.rest().size() == text.size()) return ParseOutcome<CptTable>::mismatch(0, ParseFailureKind::Rejected);
    table.segments.push_back(seg.value());
    text = seg.rest();
  }
  // B, F and N lines.
  for (;;) {
    std::string_view t = skip_table_space(text);
    if (t.empty() || (t.front() != 'B' && t.front() != 'F' && t.front() != 'N')) break;
    const char letter = t.front();
    t = skip_table_space(t.substr(1));
    std::optional<Color> color;
    // The LF must follow the third number directly, so "1 2 3 4" and its LF fail here and go on to
    // the four-number form.
    if (auto rgb = parse_cpt_rgb(t); rgb.is_done() && !rgb.rest().empty() && rgb.rest().front() == '\n') {
      color = rgb.value();
      t = rgb.rest().substr(1);
    } else if (auto rgba = parse_cpt_rgba(t); rgba.is_done() && !rgba.rest().empty() && rgba.rest().front() == '\n') {
      color = rgba.value();
      t = rgba.rest().substr(1);
    }
    // The main view has not moved yet, so a letter line without a readable colour stays whole in
    // the rest.
    if (!color) break;
    // The first line of a letter counts; later ones are read and ignored.
    auto& slot = letter == 'B' ? table.background : letter == 'F' ? table.foreground : table.missing;
    if (!slot) slot = color;
    text = t;
  }
  return ParseOutcome<CptTable>::done(text, std::move(table));
}

} // namespace kyr_parsers::colormap
