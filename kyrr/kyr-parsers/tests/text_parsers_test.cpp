// The small text routines shared by the readers.

#include <gtest/gtest.h>

#include <cmath>

#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers {
namespace {

TEST(TextParsersTest, IntegerTokens) {
  auto a = parse_i64_streaming("42;");
  ASSERT_TRUE(a.is_done());
  EXPECT_EQ(a.value(), 42);
  EXPECT_EQ(a.rest(), ";");
  // The streaming form cannot tell whether more digits follow "42", so it asks for more text. The
  // complete form below takes the end of the text as the end of the number.
  EXPECT_TRUE(parse_i64_streaming("42").is_incomplete());
  EXPECT_TRUE(parse_i64_streaming("").is_incomplete());
  EXPECT_TRUE(parse_i64_streaming(";").is_mismatch());
  EXPECT_EQ(parse_i64_streaming("+7 ").value(), 7);
  // The magnitude 9223372036854775808 does not fit a positive 64-bit integer, so the sign has to
  // count during the conversion. Without the minus the same digits are refused below.
  EXPECT_EQ(parse_i64_streaming("-9223372036854775808 ").value(), INT64_MIN);
  for (std::string_view bad : {"--7 ", "- ", "+-5 ", "1-2 ", "9223372036854775808 "}) {
    auto r = parse_i64_streaming(bad);
    ASSERT_TRUE(r.is_mismatch()) << bad;
    // The whole token is refused at offset 0: "1-2 " does not give 1 with "-2 " left over.
    EXPECT_EQ(r.failure(), (ParseFailure{0, ParseFailureKind::Conversion}));
  }
  auto c = parse_i64_complete("42");
  ASSERT_TRUE(c.is_done());
  EXPECT_EQ(c.rest(), "");
  EXPECT_TRUE(parse_u64_streaming("18446744073709551616 ").is_mismatch());
  EXPECT_EQ(parse_u64_streaming("7 ").value(), 7u);
  EXPECT_TRUE(parse_u64_streaming("-7 ").is_mismatch());
  EXPECT_EQ(parse_u64_complete("18446744073709551615").value(), UINT64_MAX);
}

TEST(TextParsersTest, TextValues) {
  // Blanks go at both ends and stay inside, and the delimiter is left in the rest for the caller.
  auto a = parse_text_value("  a b ;");
  ASSERT_TRUE(a.is_done());
  EXPECT_EQ(a.value(), "a b");
  EXPECT_EQ(a.rest(), ";");
  EXPECT_EQ(parse_text_value("x)").value(), "x");
  EXPECT_TRUE(parse_text_value("abc").is_incomplete());
  EXPECT_EQ(parse_text_value(";").value(), "");
  EXPECT_TRUE(parse_text_value("\xFF;").is_mismatch());
  // E2 80 83 is the em space U+2003: trimmed at the start like the tab, kept between x and y.
  EXPECT_EQ(parse_text_value("\t\xE2\x80\x83x\xE2\x80\x83y\v;").value(), "x\xE2\x80\x83y");
}

TEST(TextParsersTest, HexColors) {
  EXPECT_EQ(parse_hex_colour("#ffffff").error().display(),
            "Expected a hexadecimal specification for colour in XMLParser but found #ffffff");
  auto g = parse_hex_colour("00ff00");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->r, 0.0f);
  EXPECT_FLOAT_EQ(g->g, 1.0f);
  auto o = parse_hex_colour("ff8000");
  EXPECT_NEAR(o->g, 128.0f / 255.0f, 1e-6f);
  // Upper-case digits as other programs write them.
  auto upper = parse_hex_colour("FF8000");
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, *o);
  EXPECT_EQ(parse_hex_colour("fG8000").error().display(), "Invalid hexadecimal found.");
  // Six bytes but five characters, since C3 BC is one.
  EXPECT_FALSE(parse_hex_colour("ff80\xC3\xBC"));
  // Bytes of no valid character count as characters of their own; none is a hexadecimal digit.
  const std::string kLength = "Expected a hexadecimal specification for colour in XMLParser but found ";
  // The length is counted in characters and checked before the digits. "ffff", C3 BC and a stray
  // 80 make 4 + 1 + 1 = 6, so the digit check refuses them; "ff", C3 BC, three stray 80 and "ff"
  // make 8 and fail on length.
  const std::pair<std::string, std::string> refused[] = {
      {"ffffff\x80", kLength + "ffffff\x80"},
      {"ffffff\x80\x80", kLength + "ffffff\x80\x80"},
      {"\xBF" "ffffff", kLength + "\xBF" "ffffff"},
      {"fffff\x80", "Invalid hexadecimal found."},
      {"ffff\xC3\xBC\x80", "Invalid hexadecimal found."},
      {"ff\xC3\xBC\x80\x80\x80" "ff", kLength + "ff\xC3\xBC\x80\x80\x80" "ff"},
      {"fffff\xC3", "Invalid hexadecimal found."},
      {"\xE2\x82\xAC" "ffffff", kLength + "\xE2\x82\xAC" "ffffff"},
  };
  for (const auto& [text, message] : refused) {
    auto r = parse_hex_colour(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), message) << text;
  }
}

TEST(TextParsersTest, StepRecordsAndArcs) {
  auto r = parse_step_record("#12= IFCCARTESIANPOINT((0.,0.,0.));");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->number, 12);
  EXPECT_EQ(r->name, "IFCCARTESIANPOINT");
  EXPECT_EQ(r->arguments, "((0.,0.,0.))");
  // The arguments end at the first ";" outside a quoted text, doubled apostrophes inside it.
  EXPECT_EQ(parse_step_record("#3=IFCWALL('a;b','it''s;',$);#4=X;")->arguments, "('a;b','it''s;',$)");
  // In turn: no closing semicolon, no "#", a number that is none, no "=", and a quote left open,
  // which hides the semicolon inside it.
  for (std::string_view bad : {"#12= IFCX(1)", "12= IFCX(1);", "#x= IFCX(1);", "#12 IFCX(1);", "#1=IFCX('a;)"})
    EXPECT_EQ(parse_step_record(bad).error().display(), "Nom Error parsing T") << bad;
  // 100 * 100 - 10 * 10 = 9900, so the offset is about -0.501.
  EXPECT_NEAR(vertical_arc_crest_offset(100, 0, 10), std::sqrt(9900.0) - 100, 1e-12);
  EXPECT_EQ(vertical_arc_sag_offset(100, 0.1, 0), 0.0);
  // With 1 and 5 the difference of squares is negative. The result is NaN and not an error, so a
  // caller has to test for it.
  EXPECT_TRUE(std::isnan(vertical_arc_sag_offset(1, 0, 5)));
}

} // namespace
} // namespace kyr_parsers
