// Grammar tables of the SFS text: keywords and record heads, numbers, coordinates, separators,
// index tuples, property rows, header name lists and the header geometry type.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_parsers/sfs/tokens.hpp"
#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::sfs {
namespace {

// The readers under test answer in one of four ways: done with a value and the unread rest,
// incomplete when more text could still decide, mismatch, or fatal. A keyword counts only in lower
// case, at the very start of the text and with a space after it; that space is consumed, as is the
// marker "z " when present.
TEST(SfsKeywordTest, KeywordsMarkersAndIncompleteTexts) {
  auto m = sfs_keyword("linestring z EMPTY");
  ASSERT_TRUE(m.is_done());
  EXPECT_EQ(m.value(), (SfsKeywordMatch{SfsKind::LineString, true}));
  EXPECT_EQ(m.rest(), "EMPTY");
  m = sfs_keyword("triangle (");
  ASSERT_TRUE(m.is_done());
  EXPECT_EQ(m.value().keyword, SfsKind::Triangle);
  // The space that must follow a keyword keeps "triangle" from matching inside "trianglenet",
  // although one is a prefix of the other.
  m = sfs_keyword("trianglenet z ((");
  ASSERT_TRUE(m.is_done());
  EXPECT_EQ(m.value().keyword, SfsKind::TriangleNet);
  m = sfs_keyword("tri");
  ASSERT_TRUE(m.is_incomplete());
  // Six bytes are the distance from "tri" to "triangle ", the closing space included: 9 - 3.
  EXPECT_EQ(m.needed(), 6u);
  // After "tin " the keyword is already complete, yet the marker "z " could still follow, so the
  // reader asks for those two bytes instead of settling for a record without z.
  EXPECT_EQ(sfs_keyword("tin ").needed(), 2u);
  EXPECT_EQ(sfs_keyword("tin z").needed(), 1u);
  EXPECT_TRUE(sfs_keyword("LINESTRING (").is_mismatch());
  EXPECT_TRUE(sfs_keyword("linestring(").is_mismatch());
  EXPECT_TRUE(sfs_keyword(" point (").is_mismatch());
}

// One call of the record head reader and its outcome. The keyword and has_z of a case count only
// when error is empty, because the loop leaves a refused case after comparing the message.
struct HeadCase {
  std::string_view text;
  std::optional<SfsKind> enclosing;
  bool plus;
  std::string_view error; // empty: success
  // In a successful case nullopt stands for an EMPTY record: the head was read, but no body
  // follows. The z marker is still reported then, as "linestring z EMPTY" shows.
  std::optional<SfsKind> keyword = std::nullopt;
  bool has_z = false;
};

TEST(SfsRecordHeadTest, Table) {
  // The two messages tell how far the reading got. "linestring(" has no complete keyword, while
  // "linestring  (" has one, followed by a second space where "(" or EMPTY belongs. EMPTY also
  // takes precedence over the other refusals: "trianglenet EMPTY" passes without plus, and an
  // empty collection passes inside a collection.
  const HeadCase cases[] = {
      {"linestring z EMPTY", std::nullopt, false, "", std::nullopt, true},
      {"linestring EMPTY", std::nullopt, false, "", std::nullopt, false},
      {"multipoint z ((", std::nullopt, false, "", SfsKind::MultiPoint, true},
      {"LINESTRING (", std::nullopt, false, "early End of Buffer or wrong fileformat"},
      {"linestring(", std::nullopt, false, "early End of Buffer or wrong fileformat"},
      {"linestring  (", std::nullopt, false, "wrong file format (after check_geometry)"},
      {"linestring z", std::nullopt, false, "early End of Buffer or wrong fileformat"},
      {"linestring z ", std::nullopt, false, "wrong file format (after check_geometry)"},
      {"linestring z\t(", std::nullopt, false, "wrong file format (after check_geometry)"},
      {"geometrycollection (", SfsKind::GeometryCollection, false,
       "wrong file format (found GeometryColl in GeometryColl)"},
      {"geometrycollection (", SfsKind::MultiPolygon, false, "", SfsKind::GeometryCollection},
      {"geometrycollection (", std::nullopt, false, "", SfsKind::GeometryCollection},
      {"geometrycollection EMPTY", SfsKind::GeometryCollection, false, "", std::nullopt},
      {"trianglenet z ((", std::nullopt, true, "", SfsKind::TriangleNet, true},
      {"trianglenet z ((", std::nullopt, false, "Trianglenet/Tetrahedronnet only supported in SFSP"},
      {"tetrahedronnet z ((", std::nullopt, false, "Trianglenet/Tetrahedronnet only supported in SFSP"},
      {"trianglenet EMPTY", std::nullopt, false, "", std::nullopt},
      {"", std::nullopt, false, "early End of Buffer or wrong fileformat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // With at_end set, a cut head is an error and not a request for more text, which is why
    // "linestring z" fails here.
    auto r = sfs_record_head(c.text, c.enclosing, c.plus, /*at_end=*/true);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // The result has two layers: the outer one holds an error or an answer, and the inner one is
    // empty when the text does not yet decide. At the end of the input a successful answer has to
    // be a real head.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->keyword, c.keyword);
    EXPECT_EQ((*r)->has_z, c.has_z);
  }
  // Before the end of the input, a head that the text cuts asks for more.
  for (std::string_view cut : {"multi", "multipoint", "multipoint z", "multipoint z ", "tin EMP"}) {
    // The cuts fall inside the keyword, before the marker, after it and inside EMPTY. "multipoint
    // z " is not refused here, whereas "linestring z " is in the table above, since only at_end
    // differs.
    auto r = sfs_record_head(cut, std::nullopt, false, false);
    ASSERT_TRUE(r.has_value()) << cut;
    EXPECT_FALSE(r->has_value()) << cut;
  }
}

TEST(SfsNumberTest, AcceptedAndRefusedNumbers) {
  struct Case {
    std::string_view text;
    double value;
  };
  // Each text ends in a space because a number that touches the end of the text might go on. A
  // value too small for a double, such as 1e-400, is read as 0; one too large, such as 1e400
  // below, is refused.
  const Case accepted[] = {{"1 ", 1},       {"-1.5 ", -1.5}, {".5 ", 0.5},   {"5. ", 5},
                           {"1e-3 ", 1e-3}, {"+2E+2 ", 200}, {"1e-300 ", 1e-300},
                           {"5e-324 ", 5e-324}, {"1e-400 ", 0}};
  for (const auto& c : accepted) {
    auto n = sfs_number(c.text);
    ASSERT_TRUE(n.is_done()) << c.text;
    EXPECT_EQ(n.value(), c.value) << c.text;
    // The byte that ends a number is left for the caller, who decides whether it is a legal
    // separator.
    EXPECT_EQ(n.rest(), " ");
  }
  // NaN compares unequal even to itself, so isnan is needed in place of EXPECT_EQ.
  for (std::string_view t : {"NaN ", "nan ", "nAn "}) EXPECT_TRUE(std::isnan(sfs_number(t).value())) << t;
  EXPECT_EQ(sfs_number("inf ").value(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(sfs_number("INF ").value(), std::numeric_limits<double>::infinity());
  // The writer writes negative infinity with a sign: it reads back.
  EXPECT_EQ(sfs_number("-inf ").value(), -std::numeric_limits<double>::infinity());
  // "infinity" is inf followed by letters no coordinate allows.
  auto inf = sfs_number("infinity ");
  ASSERT_TRUE(inf.is_done());
  EXPECT_EQ(inf.rest(), "inity ");
  // Once the exponent letter is read, digits must follow, so a space there is fatal and not a mere
  // mismatch. With nothing after the letter, "1e" is only incomplete, as the loop below checks.
  EXPECT_TRUE(sfs_number("1e ").is_fatal());
  EXPECT_TRUE(sfs_number("0x1F ").is_done()); // reads 0 and leaves "x1F": no coordinate allows it
  EXPECT_EQ(sfs_number("0x1F ").rest(), "x1F ");
  EXPECT_TRUE(sfs_number("x ").is_mismatch());
  EXPECT_TRUE(sfs_number("1e400 ").is_mismatch());
  for (std::string_view t : {"1", "1.", "1e", "1e+", "-", "in", "na", "."})
    EXPECT_TRUE(sfs_number(t).is_incomplete()) << t;
  // The double 0.1 and the float 0.1f differ, so this holds only if the result has float
  // precision.
  EXPECT_EQ(sfs_number_f32("0.1;").value(), 0.1f);
}

TEST(SfsPointTest, CoordinateSyntax) {
  // The third number touches the end of the text and could continue, as in "1 2 35", so the point
  // is not finished yet.
  EXPECT_TRUE(sfs_point_3d("1 2 3").is_incomplete());
  auto p = sfs_point_3d("1 2 3,");
  ASSERT_TRUE(p.is_done());
  EXPECT_EQ(p.rest(), ",");
  // One space before the first number and one after the last belong to the point, so the rest
  // starts at the bracket.
  p = sfs_point_3d(" 1 2 3 )");
  ASSERT_TRUE(p.is_done());
  EXPECT_EQ(p.rest(), ")");
  // Exactly one space separates two coordinates: a second space, a tab or a comma in its place is
  // a mismatch.
  EXPECT_TRUE(sfs_point_3d("1  2 3)").is_mismatch());
  EXPECT_TRUE(sfs_point_3d("1\t2 3)").is_mismatch());
  EXPECT_TRUE(sfs_point_3d("1,2,3)").is_mismatch());
  p = sfs_point_3d(".5 -1e2 +3. )");
  ASSERT_TRUE(p.is_done());
  EXPECT_EQ(p.value(), (std::array<double, 3>{0.5, -100, 3}));
  EXPECT_EQ(p.rest(), ")");
  EXPECT_TRUE(sfs_point_3d("1 2 3.").is_incomplete());
  // The fatal result of a number passes through the point unchanged; it is not softened into a
  // mismatch.
  EXPECT_TRUE(sfs_point_3d("1e 2 3)").is_fatal());
  EXPECT_EQ(sfs_point_3d("1 2 infinity)").rest(), "inity)"); // the caller refuses what is left
  EXPECT_TRUE(sfs_point_3d("EMPTY)").is_mismatch());
  auto q = sfs_point_2d("1 2)");
  ASSERT_TRUE(q.is_done());
  EXPECT_EQ(q.value(), (std::array<double, 2>{1, 2}));
  EXPECT_TRUE(sfs_point_2d("1 2 3)").is_done()); // the caller then finds "3)" where ")" belongs
}

TEST(SfsSeparatorTest, WhitespaceAroundTheComma) {
  auto s = sfs_part_separator(" \r\n, \t7");
  ASSERT_TRUE(s.is_done());
  EXPECT_EQ(s.rest(), "7");
  // Without a comma there is no separator, which is how a caller can tell the end of a list from a
  // further part.
  EXPECT_TRUE(sfs_part_separator(")").is_mismatch());
  EXPECT_TRUE(sfs_part_separator("  ").is_incomplete());
  // White space after the comma belongs to the separator too, so a run that reaches the end of the
  // text may still grow.
  EXPECT_TRUE(sfs_part_separator(" ,  ").is_incomplete());
}

// Plain numbers are converted where they stand; anything that might extend them (a second dot,
// an exponent, digits up to the end of the text) must still be read as the full scan reads it.
TEST(SfsNumberTest, NumbersEndWhereTheFullScanEndsThem) {
  struct Case {
    std::string_view text;
    double value;
    std::string_view rest;
  };
  // The rest shows where the scan stopped: "1.5.2 " ends before the second dot, and "7-3 " before
  // a minus that is not part of an exponent. The comparison treats -0.0 and 0.0 as equal, so the
  // "-0 " row is about the end of the number, not its sign.
  const Case cases[] = {{"1.5.2 ", 1.5, ".2 "},  {"-0 ", -0.0, " "},        {"12e2,", 1200, ","},
                        {"7-3 ", 7, "-3 "},      {"3E0)", 3, ")"},          {"-12.25;", -12.25, ";"},
                        {"5e+1x", 50, "x"},      {"123456789.125 ", 123456789.125, " "}};
  for (const auto& c : cases) {
    auto n = sfs_number(c.text);
    ASSERT_TRUE(n.is_done()) << c.text;
    EXPECT_EQ(n.value(), c.value) << c.text;
    EXPECT_EQ(n.rest(), c.rest) << c.text;
  }
  // The sign of the exponent is accepted, but "x" cannot be its first digit, so the number is
  // fatal just as "1e " is.
  EXPECT_TRUE(sfs_number("2e-x").is_fatal());
  EXPECT_TRUE(sfs_number("-12").is_incomplete());
}

TEST(SfsIndexTest, LongIndicesAndTheirEnds) {
  struct Case {
    std::string_view text;
    std::uint64_t first;
  };
  // The lengths surround the limit of 64 bits: 18 and 19 digits always fit, whereas 20 digits fit
  // only up to 18446744073709551615. Leading zeros make a text longer than that without making its
  // value larger, so length alone cannot refuse an index.
  const Case done[] = {{"999999999999999999 0 0)", 999999999999999999ull},     // 18 digits
                       {"1000000000000000000 0 0)", 1000000000000000000ull},   // 19 digits
                       {"00000000000000000000042 0 0)", 42},                   // leading zeros
                       {"12345678901234567890 0 0)", 12345678901234567890ull}}; // 20 digits
  for (const auto& c : done) {
    auto t = sfs_triangle_indices(c.text);
    ASSERT_TRUE(t.is_done()) << c.text;
    EXPECT_EQ(t.value()[0], c.first) << c.text;
    EXPECT_EQ(t.rest(), ")") << c.text;
  }
  // The last index has 18 digits but no byte after it, so it could still grow and the tuple stays
  // incomplete.
  EXPECT_TRUE(sfs_triangle_indices("0 1 123456789012345678").is_incomplete());
  EXPECT_TRUE(sfs_triangle_indices("0 x 2)").is_mismatch());
}

TEST(SfsIndexTest, EveryDigitCountAndFollowingByte) {
  // Short indices are read eight bytes at a time: every count of digits, with every kind of byte
  // after them (and bytes beyond the load that look like digits or not), reads as digit by digit.
  const std::string_view after[] = {" 5 6)", " 5 6 ", ", 5 6)", "\xc3\xa9 5 6)", "x9 5 6)", "/ 5 6)", ": 5 6)"};
  // Nineteen digits are the most that cannot overflow the expected value: even all nines stay
  // below 2^64.
  for (std::size_t digits = 1; digits <= 19; ++digits) {
    for (char lead : {'1', '9', '0'}) {
      std::string number(digits, '7');
      number[0] = lead;
      // Mixing other digits into the sevens makes swapped or dropped positions change the value.
      // For five digits and lead '1', k = 1 gives '2' and k = 4 gives '3', so the number is 12773.
      for (std::size_t k = 1; k < digits; k += 3) number[k] = static_cast<char>('0' + (k * 7 + digits) % 10);
      std::uint64_t want = 0;
      // This plain loop is the reference that the faster reading has to agree with.
      for (char c : number) want = want * 10 + static_cast<std::uint64_t>(c - '0');
      for (std::string_view tail : after) {
        const std::string text = number + std::string(tail);
        SCOPED_TRACE(text);
        auto t = sfs_triangle_indices(text);
        // Only a space may separate two indices. For the other tails the test asks just that no
        // tuple comes out, and leaves open which kind of refusal it is.
        if (tail.front() != ' ') {
          EXPECT_FALSE(t.is_done());
          continue;
        }
        ASSERT_TRUE(t.is_done());
        EXPECT_EQ(t.value(), (std::array<std::uint64_t, 3>{want, 5, 6}));
      }
    }
  }
}

TEST(SfsIndexTest, RunsOfTuplesInTheUsualForm) {
  struct Case {
    std::string_view text;
    std::size_t corners;
    std::vector<std::uint64_t> entries;
    std::string_view rest;
    std::size_t limit = static_cast<std::size_t>(-1); ///< no tuple begun at or after this byte
  };
  // The limit is compared with the position of the comma that leads a tuple. In ", 1 2 3, 4 5 6"
  // the second comma is byte 7, so limit 7 stops before it and limit 8 lets the tuple be read
  // whole.
  const Case cases[] = {
      {", 1 2 3, 4 5 6)", 3, {1, 2, 3, 4, 5, 6}, ")"},
      // A limit stops before the tuple that would begin at or after it; one begun before it is
      // read whole, past it.
      {", 1 2 3, 4 5 6, 7 8 9)", 3, {1, 2, 3}, ", 4 5 6, 7 8 9)", 7},
      {", 1 2 3, 4 5 6, 7 8 9)", 3, {1, 2, 3, 4, 5, 6}, ", 7 8 9)", 8},
      {", 1 2 3, 4 5 6, 7 8 9)", 3, {}, ", 1 2 3, 4 5 6, 7 8 9)", 0},
      {",1 2 3 ,7 8 9)", 3, {1, 2, 3, 7, 8, 9}, ")"},
      {", 1 2 3 4, 5 6 7 8, 9", 4, {1, 2, 3, 4, 5, 6, 7, 8}, ", 9"},
      // Forms left to the general reading: other white space, a sign, a tuple that reaches the
      // end of the text, a tuple too short.
      {", 1 2 3,\n4 5 6)", 3, {1, 2, 3}, ",\n4 5 6)"},
      {", 1 2 3, +4 5 6)", 3, {1, 2, 3}, ", +4 5 6)"},
      {", 1 2 3, 4 5 6", 3, {1, 2, 3}, ", 4 5 6"},
      {", 1 2), 3 4 5)", 3, {}, ", 1 2), 3 4 5)"},
      {")", 3, {}, ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The entry 99 is there beforehand to show that tuples are appended. It also shows that a
    // tuple given up halfway, as in ", 1 2)", leaves none of its indices behind.
    std::vector<std::uint64_t> out{99};
    // The return value is the unread text, starting at the comma of the first tuple not taken, so
    // another reader can carry on from exactly there.
    EXPECT_EQ(sfs_plain_index_tuples(c.text, c.corners, out, c.limit), c.rest);
    std::vector<std::uint64_t> want{99};
    want.insert(want.end(), c.entries.begin(), c.entries.end());
    EXPECT_EQ(out, want);
  }
}

TEST(SfsIndexTest, TuplesOfUnsignedIntegers) {
  auto t = sfs_triangle_indices("0 1 2)");
  ASSERT_TRUE(t.is_done());
  EXPECT_EQ(t.value(), (std::array<std::uint64_t, 3>{0, 1, 2}));
  auto q = sfs_tetrahedron_indices(" 18446744073709551615 1 2 3 ,");
  ASSERT_TRUE(q.is_done());
  // This is 2^64 - 1, the largest index that fits; one more is a mismatch below and does not wrap
  // to 0.
  EXPECT_EQ(q.value()[0], 18446744073709551615ull);
  EXPECT_EQ(q.rest(), ",");
  EXPECT_TRUE(sfs_triangle_indices("18446744073709551616 1 2)").is_mismatch());
  EXPECT_TRUE(sfs_triangle_indices("-1 1 2)").is_mismatch());
  EXPECT_TRUE(sfs_triangle_indices("0 1)").is_mismatch());
  EXPECT_TRUE(sfs_triangle_indices("0 1 2").is_incomplete());
}

TEST(SfsPropertyRowTest, ValuesByColumnType) {
  using T = SfsPropertyType;
  // The empty second field is a missing integer, not 0, and the ")" after the last value sets
  // closed.
  auto r = sfs_property_values("1.5;;1;name)", {T::Float64, T::Int64, T::Bool, T::String});
  ASSERT_TRUE(r.is_done());
  const auto& v = r.value().values;
  EXPECT_EQ(std::get<std::optional<double>>(v[0]), 1.5);
  EXPECT_EQ(std::get<std::optional<std::int64_t>>(v[1]), std::nullopt);
  EXPECT_TRUE(std::get<bool>(v[2]));
  EXPECT_EQ(std::get<std::optional<std::string>>(v[3]), "name");
  EXPECT_TRUE(r.value().closed);

  // The bracket comes while a column is still without a value, so the row does not match.
  EXPECT_TRUE(sfs_property_values("5)", {T::Int64, T::Int64}).is_mismatch());
  // A semicolon after the last column also ends the row, but leaves closed false: more rows may
  // follow.
  auto open = sfs_property_values("5;", {T::Int64});
  ASSERT_TRUE(open.is_done());
  EXPECT_FALSE(open.value().closed);
  EXPECT_TRUE(sfs_property_values("2)", {T::Bool}).is_fatal());
  // White space around a text is dropped while the space inside it stays.
  auto text = sfs_property_values(" a b ;", {T::String});
  EXPECT_EQ(std::get<std::optional<std::string>>(text.value().values[0]), "a b");
  // A value ends only at ";" or ")", so without one of them even a readable number is incomplete.
  EXPECT_TRUE(sfs_property_values("1.5", {T::Float64}).is_incomplete());
  EXPECT_TRUE(sfs_property_values("abc", {T::String}).is_incomplete());
  EXPECT_TRUE(sfs_property_values("x;", {T::Float64}).is_fatal());
  // An integer column does not round or cut a fraction; the dot makes the row fatal.
  EXPECT_TRUE(sfs_property_values("1.5;", {T::Int64}).is_fatal());
  // Booleans: 1 / 0 / empty / 11.
  const std::pair<std::string_view, bool> bools[] = {{"1;", true}, {"0;", false}, {";", false}, {"11;", false}};
  // The boolean alternative is a plain bool with no state for a missing value, so an empty field
  // reads as false where the number columns give nullopt.
  for (const auto& [t, want] : bools) EXPECT_EQ(std::get<bool>(sfs_property_values(t, {T::Bool}).value().values[0]), want) << t;
  auto f32 = sfs_property_values("2.5E-1)", {T::Float32});
  EXPECT_EQ(std::get<std::optional<float>>(f32.value().values[0]), 0.25f);
  // Multi-byte text with Unicode white space around it.
  auto u = sfs_property_values("\xC2\xA0gr\xC3\xBCn\xE3\x80\x80)", {T::String});
  EXPECT_EQ(std::get<std::optional<std::string>>(u.value().values[0]), "gr\xC3\xBCn");
}

// Property values at the ends of their column types: the largest value is read, one more and a
// long run of digits are no value of the row (never a wrapped or rounded-off one).
TEST(SfsPropertyRowTest, NumbersAtTheEdgesOfTheirTypes) {
  using T = SfsPropertyType;
  const std::string run(40, '9');
  const std::string zeros(30, '0');
  struct IntCase {
    std::string text;
    std::optional<std::int64_t> want; // nullopt: the row is refused
  };
  // The smallest integer has a magnitude one above the largest, so it cannot be read as a positive
  // int64 and then negated. 18446744073709551616 is 2^64, which would wrap to 0, and thirty zeros
  // before a 7 show that many digits alone are no overflow.
  const IntCase ints[] = {
      {"9223372036854775807;", INT64_MAX}, {"-9223372036854775808;", INT64_MIN},
      {"9223372036854775808;", std::nullopt}, {"-9223372036854775809;", std::nullopt},
      {"18446744073709551616;", std::nullopt}, {run + ";", std::nullopt}, {zeros + "7;", 7},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.text);
    auto r = sfs_property_values(c.text, {T::Int64});
    ASSERT_EQ(r.is_done(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(std::get<std::optional<std::int64_t>>(r.value().values[0]), c.want);
    }
  }
  struct RealCase {
    std::string text;
    T type;
    std::optional<double> want;
  };
  // The range follows the column type: 3.5e38 and a 1 with 39 zeros would fit a double but exceed
  // the largest float, so a Float32 column refuses them.
  const RealCase reals[] = {
      {"1.7976931348623157e308;", T::Float64, std::numeric_limits<double>::max()},
      {"1.8e308;", T::Float64, std::nullopt},
      {"1" + std::string(309, '0') + ";", T::Float64, std::nullopt},
      {"3.4028234663852886e38;", T::Float32, double(std::numeric_limits<float>::max())},
      {"3.5e38;", T::Float32, std::nullopt},
      {"1" + std::string(39, '0') + ";", T::Float32, std::nullopt},
  };
  for (const auto& c : reals) {
    // Some texts run to hundreds of digits, so the trace shows only their beginning.
    SCOPED_TRACE(c.text.substr(0, 24));
    auto r = sfs_property_values(c.text, {c.type});
    ASSERT_EQ(r.is_done(), c.want.has_value());
    if (!c.want) continue;
    if (c.type == T::Float64) EXPECT_EQ(std::get<std::optional<double>>(r.value().values[0]), c.want);
    else EXPECT_EQ(std::get<std::optional<float>>(r.value().values[0]), std::optional<float>(float(*c.want)));
  }
}

// One row object read into again and again: every row gets exactly its own values.
TEST(SfsPropertyRowTest, ReusedRowHoldsOnlyTheLatestValues) {
  using T = SfsPropertyType;
  const std::vector<SfsPropertyType> types = {T::String, T::Float64, T::Int64};
  SfsPropertyRow row;
  ASSERT_TRUE(sfs_property_values_into("long text value;2.5;7;", types, row).is_done());
  // An all-empty row directly after a full one would show any value left over from before.
  ASSERT_TRUE(sfs_property_values_into(";;;", types, row).is_done());
  // The values are replaced and not appended, so the size stays at three and does not grow to six.
  // The check also guards the indexing below.
  ASSERT_EQ(row.values.size(), 3u);
  EXPECT_EQ(std::get<std::optional<std::string>>(row.values[0]), ""); // an empty text, as in a fresh row
  EXPECT_EQ(std::get<std::optional<double>>(row.values[1]), std::nullopt);
  EXPECT_EQ(std::get<std::optional<std::int64_t>>(row.values[2]), std::nullopt);
  EXPECT_FALSE(row.closed);
  ASSERT_TRUE(sfs_property_values_into("b;-1;3)", types, row).is_done());
  EXPECT_EQ(std::get<std::optional<std::string>>(row.values[0]), "b");
  EXPECT_EQ(std::get<std::optional<double>>(row.values[1]), -1.0);
  EXPECT_EQ(std::get<std::optional<std::int64_t>>(row.values[2]), 3);
  EXPECT_TRUE(row.closed);
  // The previous row ended in ")" and this one ends in ";", so closed has to be cleared on each
  // call.
  ASSERT_TRUE(sfs_property_values_into("c;0;0;", types, row).is_done());
  EXPECT_FALSE(row.closed);
}

TEST(SfsNameListTest, EntriesAndTheirEnd) {
  // Semicolons and line ends both separate names, and the carriage return of "\r\n" does not
  // become part of "d". The names are string views, so the text they come from must outlive them.
  auto names = sfs_name_list("a b;c\nd\r\n");
  ASSERT_TRUE(names.is_done());
  EXPECT_EQ(names.value(), (std::vector<std::string_view>{"a b", "c", "d"}));
  auto cut = sfs_name_list("a;b");
  // A last name without a separator may be cut short, so it stays in the rest while the names
  // before it are returned.
  ASSERT_TRUE(cut.is_done());
  EXPECT_EQ(cut.value(), (std::vector<std::string_view>{"a"}));
  EXPECT_EQ(cut.rest(), "b");
  // At least one name is required: a text that starts with a separator, or is empty, gives a
  // mismatch and not an empty list.
  EXPECT_TRUE(sfs_name_list(";x").is_mismatch());
  EXPECT_TRUE(sfs_name_list("\n").is_mismatch());
  EXPECT_TRUE(sfs_name_list("").is_mismatch());
  // Leading spaces are trimmed, and the semicolon right before the line end adds no empty name.
  auto lead = sfs_name_list("  depth;name;\n");
  EXPECT_EQ(lead.value(), (std::vector<std::string_view>{"depth", "name"}));
  // A name that starts with '#' ends the list, so "c" and the later "d" are both left out.
  auto hash = sfs_name_list("a;b;#c;d\n");
  EXPECT_EQ(hash.value(), (std::vector<std::string_view>{"a", "b"}));
}

TEST(SfsTypeWordTest, Table) {
  // A bare "float" means the eight-byte type; only "float 4 bytes" selects Float32.
  auto types = sfs_property_types_from_words({"float", "float 8 bytes", "float 4 bytes", "int", "bool", "string"});
  ASSERT_TRUE(types.has_value());
  using T = SfsPropertyType;
  EXPECT_EQ(*types, (std::vector<T>{T::Float64, T::Float64, T::Float32, T::Int64, T::Bool, T::String}));
  // Words are compared exactly, with neither case folding nor trimming: "int " fails because of
  // its trailing space.
  for (std::string_view bad : {"Float", "double", "int "}) {
    auto r = sfs_property_types_from_words({bad});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Unknown property type detected.");
  }
}

TEST(SfsHeaderTypeTest, FirstKeywordDecides) {
  // The bracket text after the keyword plays no part in the choice. Undefined for a collection is
  // a successful answer, distinct from the errors below.
  const std::pair<std::string_view, FeatureGeometryType> ok[] = {
      {"tin z (((", FeatureGeometryType::Tin},
      {"trianglenet z ((", FeatureGeometryType::Tin},
      {"multipoint ((", FeatureGeometryType::PointSet},
      {"multilinestring z ((", FeatureGeometryType::MultiLine},
      {"multipolygon z (((", FeatureGeometryType::Tetrahedral},
      {"tetrahedronnet z ((", FeatureGeometryType::Tetrahedral},
      {"geometrycollection (", FeatureGeometryType::Undefined},
  };
  for (const auto& [text, type] : ok) EXPECT_EQ(sfs_header_geometry_type(text).value(), type) << text;
  // These keywords are recognised but name no geometry a header can be made for; the texts in the
  // next loop have no readable keyword at the start and get a different message.
  for (std::string_view text : {"point (1 2)", "linestring (", "polygon ((", "polyhedralsurface (", "triangle (("})
    EXPECT_EQ(sfs_header_geometry_type(text).error().display(), "Invalid SFS geometry.") << text;
  for (std::string_view text : {"MULTIPOINT", "", "  tin ("})
    EXPECT_EQ(sfs_header_geometry_type(text).error().display(), "Malformated SFS file. Cannot parse header.") << text;
}

TEST(SfsDimensionTest, SetKeepsTheFirstMarkerAndAskingUnsetIsAUsageError) {
  SfsDimension d;
  EXPECT_FALSE(d.is_set());
  // The exception is caught by hand so that its text can be compared; without ADD_FAILURE the test
  // would pass when nothing is thrown.
  try {
    (void)d.is_3d();
    ADD_FAILURE() << "no usage error";
  } catch (const kyr_helper::Panic& p) {
    EXPECT_STREQ(p.what(), "Error occurred: ParseError(\"Asked for dimension when none was set\")");
  }
  d.set(true);
  EXPECT_TRUE(d.is_3d());
  d.set(false); // the warning; the first marker stays
  EXPECT_TRUE(d.is_3d());
  // Only a reset lets a different marker take effect, so a user of this object has to call it
  // before moving on to an independent input.
  d.reset();
  d.set(false);
  EXPECT_FALSE(d.is_3d());
}

TEST(SfsPropertyValueTest, ValuesGoOnlyIntoOutputsOfTheirType) {
  using V = kyr_geometry::PropertyValueType;
  // One value for each kind a property row can hold. The float is a missing value on purpose: it
  // must still be appended and count as one entry.
  const std::vector<std::pair<SfsPropertyValue, V>> fitting = {
      {std::optional<std::int64_t>(3), V::Int64},     {std::optional<double>(1.5), V::Float64},
      {std::optional<float>(), V::Float32},           {true, V::Bool},
      {std::optional<std::string>("x"), V::String},
  };
  for (std::size_t i = 0; i < fitting.size(); ++i) {
    for (std::size_t j = 0; j < fitting.size(); ++j) {
      // A fresh output for each of the 25 pairs makes its length show the effect of this single
      // append.
      auto output = kyr_geometry::PropertyValues::empty(fitting[j].second);
      auto r = append_sfs_value(output, fitting[i].first);
      if (i == j) {
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(output.len(), 1u);
      } else {
        ASSERT_FALSE(r) << i << " into " << j;
        EXPECT_EQ(r.error().display(), "Property and container are mismatched in SFS parser.");
        // A refused value leaves the output as it was, so its length still matches the number of
        // accepted values.
        EXPECT_EQ(output.len(), 0u);
      }
    }
  }
  // No SFS value maps to a timestamp column, and an integer is not taken as one even though both
  // are numbers.
  auto timestamps = kyr_geometry::PropertyValues::empty(V::Timestamp);
  EXPECT_FALSE(append_sfs_value(timestamps, std::optional<std::int64_t>(1)));
}

} // namespace
} // namespace kyr_parsers::sfs
