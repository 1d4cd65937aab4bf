// The colour palette table grammar: comments, segments, B/F/N lines and the colour forms.

#include <gtest/gtest.h>

#include "kyr_parsers/colormap/cpt_grammar.hpp"
#include "kyr_parsers/sfs/tokens.hpp"

namespace kyr_parsers::colormap {
namespace {

/// A segment line for these tests: value, three integers, value, three integers, LF.
ParseOutcome<CptSegment> segment_line(std::string_view text) {
  using O = ParseOutcome<CptSegment>;
  std::string_view t = text;
  CptSegment s;
  auto skip = [&] { while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1); };
  for (int half = 0; half < 2; ++half) {
    skip();
    auto v = sfs::sfs_number(t);
    if (!v.is_done()) return O::mismatch(0, ParseFailureKind::Number);
    t = v.rest();
    skip();
    auto c = parse_cpt_rgb(t);
    if (!c.is_done()) return O::mismatch(0, ParseFailureKind::Number);
    t = c.rest();
    (half == 0 ? s.lower : s.upper) = v.value();
    (half == 0 ? s.lower_color : s.upper_color) = c.value();
  }
  skip();
  if (t.empty() || t.front() != '\n') return O::mismatch(0, ParseFailureKind::LineEnd);
  return O::done(t.substr(1), s);
}

TEST(CptGrammarTest, ColorForms) {
  auto rgb = parse_cpt_rgb("255 0\t510\n");
  ASSERT_TRUE(rgb.is_done());
  EXPECT_EQ(rgb.value(), (Color{1.0f, 1.0f, 0.0f, 2.0f}));
  EXPECT_EQ(rgb.rest(), "\n");
  auto rgba = parse_cpt_rgba("255 0 0 128");
  ASSERT_TRUE(rgba.is_done());
  EXPECT_EQ(rgba.value(), (Color{128.0f / 255.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(parse_cpt_rgb("255,0,0").is_mismatch());
  EXPECT_EQ(parse_cpt_rgb("255 0").failure().kind, ParseFailureKind::Whitespace);
}

TEST(CptGrammarTest, Tables) {
  auto t = parse_cpt_body("# a table\n  # more\n0 0 0 0 10 255 255 255\n10 255 0 0 20 0 0 255\nB 255 0 0 128\nF 1 2 3\nN 9 9 9\n",
                          segment_line);
  ASSERT_TRUE(t.is_done());
  ASSERT_EQ(t.value().segments.size(), 2u);
  EXPECT_EQ(t.value().segments[1].upper, 20.0);
  EXPECT_EQ(t.value().background, (Color{128.0f / 255.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(t.value().foreground, (Color{1.0f, 1.0f / 255, 2.0f / 255, 3.0f / 255}));
  EXPECT_EQ(t.value().missing, (Color{1.0f, 9.0f / 255, 9.0f / 255, 9.0f / 255}));
  EXPECT_EQ(t.rest(), "");

  // CR LF ends the B/F/N step; the last line needs its LF; a comment after a segment ends the
  // segments.
  auto crlf = parse_cpt_body("0 0 0 0 1 1 1 1\nB 1 2 3\r\nF 1 2 3\n", segment_line);
  ASSERT_TRUE(crlf.is_done());
  EXPECT_FALSE(crlf.value().background);
  EXPECT_FALSE(crlf.value().foreground);
  EXPECT_EQ(crlf.rest(), "B 1 2 3\r\nF 1 2 3\n");
  EXPECT_FALSE(parse_cpt_body("N 1 2 3", segment_line).value().missing);
  auto late = parse_cpt_body("0 0 0 0 1 1 1 1\n# late\n2 0 0 0 3 1 1 1\n", segment_line);
  EXPECT_EQ(late.value().segments.size(), 1u);
  // N alone; F before B.
  auto n = parse_cpt_body("N 1 1 1\n", segment_line);
  EXPECT_TRUE(n.value().missing && !n.value().background && !n.value().foreground);
  auto fb = parse_cpt_body("F 1 1 1\nB 2 2 2\n", segment_line);
  EXPECT_TRUE(fb.value().background && fb.value().foreground);
  // A segment parser that consumes nothing while saying Done ends the parse.
  EXPECT_TRUE(parse_cpt_body("x", [](std::string_view t) { return ParseOutcome<CptSegment>::done(t, {}); }).is_mismatch());
  EXPECT_TRUE(parse_cpt_body("x", [](std::string_view) { return ParseOutcome<CptSegment>::incomplete(3); }).is_incomplete());
}

} // namespace
} // namespace kyr_parsers::colormap
