// The texts that writers share: JSON and STEP numbers, colour bytes, time texts, the JSON
// emitter and XML escaping.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_helper/json_text.hpp"
#include "kyr_helper/number_text.hpp"
#include "kyr_helper/time.hpp"
#include "kyr_helper/xml_text.hpp"

namespace kyr_helper {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

TEST(NumberTexts, JsonNumbersOfBothWidths) {
  // One value, two notations: json may use an exponent and positional never does.
  struct Case {
    double v;
    const char* json;
    const char* positional;
  };
  // The pairs around each limit fix where JSON changes notation: 0.00001 stays positional and
  // 0.000001 becomes 1e-6; 9999999999999998.0 stays and 1e16 turns. Whole numbers keep a ".0" so
  // that they read back as reals, and NaN and infinity become null because JSON has no form for
  // them.
  const Case doubles[] = {
      {1e21, "1e21", "1000000000000000000000"},
      {-0.0, "-0.0", "-0"},
      {0.0, "0.0", "0"},
      {1000.0, "1000.0", "1000"},
      {0.00001, "0.00001", "0.00001"},
      {0.000001, "1e-6", "0.000001"},
      {9999999999999998.0, "9999999999999998.0", "9999999999999998"},
      {1e16, "1e16", "10000000000000000"},
      {-2.5e20, "-2.5e20", "-250000000000000000000"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {static_cast<double>(0.8f), "0.800000011920929", "0.800000011920929"},
      {std::nan(""), "null", "NaN"},
      {-kInf, "null", "-inf"},
  };
  for (const auto& c : doubles) {
    EXPECT_EQ(json_number(c.v), c.json) << c.v;
    EXPECT_EQ(shortest_fixed_text(c.v), c.positional) << c.v;
  }
  // The field has to be a float, since the argument's type picks the digits: 0.8f gives 0.8 here,
  // but 0.800000011920929 once widened to double, as in the table above.
  struct FloatCase {
    float v;
    const char* json;
  };
  const FloatCase floats[] = {
      {0.8f, "0.8"},       {1.0f, "1.0"},   {-0.0f, "-0.0"}, {0.00001f, "0.00001"},
      {1e16f, "1e16"},     {3e-6f, "3e-6"}, {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : floats) EXPECT_EQ(json_number(c.v), c.json) << c.v;
}

TEST(NumberTexts, StepRealNumbers) {
  struct Case {
    double v;
    const char* expected;
  };
  // The text always has a decimal point and never an exponent. Values very close to an integer
  // snap to it: 1e-12 above 7 gives 7.0, while 1e-11 above keeps its digits. -1e-13 snaps to zero
  // but keeps its sign.
  const Case cases[] = {
      {3.0, "3.0"},
      {12.5, "12.5"},
      {1e-7, "0.0000001"},
      {-1e-13, "-0.0"},
      {-0.0, "-0.0"},
      {7.000000000001, "7.0"},    // above the integer by less than the tolerance
      {7.00000000001, "7.00000000001"},
      {-4.5, "-4.5"},
      {1e20, "100000000000000000000.0"},
      {0.1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ifc_real_text(c.v), c.expected) << c.v;
  // Floats passed directly keep their own shortest digits; widened first, 0.8f would bring along
  // its binary remainder.
  EXPECT_EQ(ifc_real_text(0.8f), "0.8");
  EXPECT_EQ(ifc_real_text(1.0f), "1.0");
  EXPECT_EQ(ifc_real_text(0.25f), "0.25");
}

TEST(NumberTexts, ColourBytesAndHexText) {
  struct Case {
    float component;
    std::uint8_t truncated;
    std::uint8_t rounded;
  };
  // Components are scaled by 255 and clamped to 0..255. 0.5 gives 127.5, so 127 truncated and 128
  // rounded; 0.003 gives 0.765, so 0 and 1. NaN must be caught before the conversion, which C++
  // leaves undefined for it, and becomes 0.
  const Case cases[] = {
      {0.5f, 127, 128},   {0.999f, 254, 255}, {1.0f, 255, 255},   {2.0f, 255, 255}, {0.0f, 0, 0},
      {-0.3f, 0, 0},      {0.2f, 51, 51},     {0.001f, 0, 0},     {0.003f, 0, 1},
      {std::numeric_limits<float>::quiet_NaN(), 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(color_byte_truncated(c.component), c.truncated) << c.component;
    EXPECT_EQ(color_byte_rounded(c.component), c.rounded) << c.component;
  }
  EXPECT_EQ(hex_rgb_text(255, 0, 128), "#ff0080");
  // Each byte takes two lower-case digits, so 10 needs its leading zero: 0a.
  EXPECT_EQ(hex_rgb_text(10, 171, 15), "#0aab0f");
}

TEST(TimeTexts, Rfc3339AndUnixMilliseconds) {
  const auto t = *DateTime::from_civil(2024, 3, 5, 7, 8, 9);
  struct Case {
    DateTime t;
    const char* z;
    const char* offset;
    const char* millis;
  };
  // The fraction is written with 0, 3, 6 or 9 digits, the fewest that lose nothing. Nanoseconds
  // count forward from the second even before 1970: -1 s and 500,000,000 ns is -500 ms.
  // Milliseconds round down, not toward zero, so one nanosecond before 1970 is -1.
  const Case cases[] = {
      {t, "2024-03-05T07:08:09Z", "2024-03-05T07:08:09+00:00", "1709622489000"},
      {*DateTime::from_parts(t.seconds, 250'000'000), "2024-03-05T07:08:09.250Z", "2024-03-05T07:08:09.250+00:00",
       "1709622489250"},
      {*DateTime::from_parts(t.seconds, 1'000), "2024-03-05T07:08:09.000001Z", "2024-03-05T07:08:09.000001+00:00",
       "1709622489000"},
      {*DateTime::from_parts(t.seconds, 1), "2024-03-05T07:08:09.000000001Z",
       "2024-03-05T07:08:09.000000001+00:00", "1709622489000"},
      {*DateTime::from_parts(-1, 500'000'000), "1969-12-31T23:59:59.500Z", "1969-12-31T23:59:59.500+00:00", "-500"},
      {*DateTime::from_parts(-1, 999'999'999), "1969-12-31T23:59:59.999999999Z",
       "1969-12-31T23:59:59.999999999+00:00", "-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.t), c.z);
    EXPECT_EQ(format_rfc3339(c.t, UtcMark::ZeroOffset), c.offset);
    EXPECT_EQ(unix_millis_text(c.t), c.millis) << c.z;
  }
}

// Keys are added out of alphabetical order, so that insertion order and sorted order give
// different texts. The children are filled before they are moved into the feature. depth is an
// integer and prints as 10, while the double 1.0 keeps its point.
JsonValue feature_example() {
  auto geometry = JsonValue::object();
  geometry.add("type", "Point").add("coordinates", JsonValue::Array{1.0, 2.5, -3.0});
  auto properties = JsonValue::object();
  properties.add("name", "a").add("depth", 10);
  auto f = JsonValue::object();
  f.add("type", "Feature").add("geometry", std::move(geometry)).add("properties", std::move(properties));
  return f;
}

TEST(JsonEmitter, LayoutsAndKeyOrders) {
  const JsonValue f = feature_example();
  EXPECT_EQ(json_text(f), R"({"type":"Feature","geometry":{"type":"Point","coordinates":[1.0,2.5,-3.0]},)"
                          R"("properties":{"name":"a","depth":10}})");
  // Sorting reaches the nested objects as well, but array elements stay where they are, since
  // their order carries meaning.
  EXPECT_EQ(json_text(f, kCompactSortedJson),
            R"({"geometry":{"coordinates":[1.0,2.5,-3.0],"type":"Point"},"properties":{"depth":10,"name":"a"},)"
            R"("type":"Feature"})");
  // The pretty layout of GeoJSON files: 15 lines, no line break at the end.
  EXPECT_EQ(json_text(f, kPrettyJson), "{\n"
                                       "  \"type\": \"Feature\",\n"
                                       "  \"geometry\": {\n"
                                       "    \"type\": \"Point\",\n"
                                       "    \"coordinates\": [\n"
                                       "      1.0,\n"
                                       "      2.5,\n"
                                       "      -3.0\n"
                                       "    ]\n"
                                       "  },\n"
                                       "  \"properties\": {\n"
                                       "    \"name\": \"a\",\n"
                                       "    \"depth\": 10\n"
                                       "  }\n"
                                       "}");
  // Empty containers stay closed on one line even in the pretty layout.
  auto empty = JsonValue::object();
  empty.add("o", JsonValue::object()).add("a", JsonValue::array());
  EXPECT_EQ(json_text(empty, kPrettyJson), "{\n  \"o\": {},\n  \"a\": []\n}");
  EXPECT_EQ(json_text(JsonValue::Array{}), "[]");
}

TEST(JsonEmitter, ValuesAndStrings) {
  auto o = JsonValue::object();
  // The largest unsigned 64-bit value would lose digits if it went through a double. The smallest
  // signed one, below, is written as a subtraction because its magnitude does not fit the signed
  // literal. The second "b" shows that add appends and does not replace an equal key.
  o.add("b", JsonValue(std::uint64_t{18446744073709551615u}))
      .add("\xc3\xa4", std::int64_t{-9223372036854775807 - 1})
      .add("B", 0.8f)
      .add("a", static_cast<double>(0.8f))
      .add("n", kInf)
      .add("t", true)
      .add("z", nullptr)
      .add("b", "dup");
  // Byte order: upper case before lower case, UTF-8 after ASCII, equal keys stay in order.
  EXPECT_EQ(json_text(o, kCompactSortedJson),
            R"({"B":0.8,"a":0.800000011920929,"b":18446744073709551615,"b":"dup","n":null,"t":true,"z":null,)"
            "\"\xc3\xa4\":-9223372036854775808}");
  struct Case {
    std::string_view text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\x7f\xe2\x82\xac", "\"\x7f\xe2\x82\xac\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(JsonValue(c.text)), c.expected);
  // A value does not change its kind to fit the call: add on a number and push on an object both
  // throw.
  EXPECT_THROW(JsonValue(1).add("k", 2), Panic);
  EXPECT_THROW(JsonValue::object().push(2), Panic);
}

TEST(XmlEscaping, TextAndAttributeModes) {
  struct Case {
    std::string_view in;
    const char* text;
    const char* attribute;
  };
  // Attribute mode differs only in the double quote, which would end the value. The apostrophe
  // stays as it is in both modes, so attributes written with this must stand in double quotes.
  // Text that is already escaped is escaped again, &amp; becoming &amp;amp;, so callers must
  // escape exactly once.
  const Case cases[] = {
      {"a<b & \"c\" > d", "a&lt;b &amp; \"c\" &gt; d", "a&lt;b &amp; &quot;c&quot; &gt; d"},
      {"it's\t\x01", "it's\t\x01", "it's\t\x01"},
      {"\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac", "\xc3\xa4\xe2\x82\xac"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml_escape(c.in, XmlEscape::Text), c.text);
    EXPECT_EQ(xml_escape(c.in, XmlEscape::Attribute), c.attribute);
  }
}

} // namespace
} // namespace kyr_helper
