// The JSON texts of the property operations: the caller's bins and names texts, and the
// numbers, strings and histogram layout written back.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kyr3_api/property_api/operations.hpp"
#include "kyr_helper/number_text.hpp"

namespace kyr3_api::property_api {
namespace {

// Compares the exact text from the JSON writers and feeds valid and malformed text to the two
// readers, with no server involved. A reader returns either a value or an error, so the tests
// check which one came back before using it, or dereference directly where success is expected.
// The tests share no state and can run in any order.
TEST(PropertyJson, NumberTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // The comparison is on text, so -0.0 and 0.0 stay distinct and NaN can be checked. The
  // neighbours mark where notation switches: 0.00001 is plain but 0.000001 becomes 1e-6, and 1e15
  // is plain but 1e16 is not.
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {1000000000000000.0, "1000000000000000.0"},
      {12.5, "12.5"},
      {0.001, "0.001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e16, "1e16"},
      {1.5e-7, "1.5e-7"},
      {2.5e20, "2.5e20"},
      {-3.25, "-3.25"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {nan, "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(kyr_helper::json_number(v), text) << text;
}

TEST(PropertyJson, HistogramLayout) {
  EXPECT_EQ(histogram_json({{0, 0.5, 3}, {0.5, 1, 0}}, 2),
            R"({"intervals":[{"min":0.0,"max":0.5,"count":3},{"min":0.5,"max":1.0,"count":0}],"no_data_count":2})");
  EXPECT_EQ(histogram_json({}, 0), R"({"intervals":[],"no_data_count":0})");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The largest unsigned 64-bit count must be printed as an integer; going through double would
  // round it to 18446744073709551616.
  EXPECT_EQ(histogram_json({{nan, 1e16, 18446744073709551615ull}}, 18446744073709551615ull),
            R"({"intervals":[{"min":null,"max":1e16,"count":18446744073709551615}],"no_data_count":18446744073709551615})");
}

TEST(PropertyJson, Strings) {
  EXPECT_EQ(json_string("\""), "\"\\\"\"");
  EXPECT_EQ(json_string("a\\b\b\f\n\r\t\x01\x1f\x7f\xc3\xa9/"), "\"a\\\\b\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9/\"");
}

TEST(PropertyJson, BinsText) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> bins;
  };
  // An empty expectation means the read must fail. Integral values written as 12.0 or 1e1 are
  // refused, as are repeated members and syntax errors that come after a good value.
  const std::vector<Case> cases = {
      {R"({"numberOfBins": 12, "note": [1, {"a": null}]})", 12},
      {"[12]", 12},
      {" \n\t{\"numberOfBins\":12}\r\n ", 12},
      {R"({"x":{"y":[[[[]]]],"z":"}"},"numberOfBins":-1})", -1},
      {R"({"numberOfBins":0})", 0},
      {R"({"numberOfBins":-9223372036854775808})", std::numeric_limits<std::int64_t>::min()},
      {R"({"numberOfBins":9223372036854775807})", std::numeric_limits<std::int64_t>::max()},
      {R"({"numberOfBins":9223372036854775808})", std::nullopt},
      {R"({"numberOfBins":12.0})", std::nullopt},
      {R"({"numberOfBins":1e1})", std::nullopt},
      {R"({"numberOfBins":"12"})", std::nullopt},
      {R"({"numberOfBins":true})", std::nullopt},
      {R"({"numberOfBins":null})", std::nullopt},
      {R"({"numberOfBins":[12]})", std::nullopt},
      {R"({"numberOfBins":12}x)", std::nullopt},
      {R"({"NumberOfBins":12})", std::nullopt},
      {R"({"numberOfBins":1,"numberOfBins":2})", std::nullopt},
      {R"({})", std::nullopt},
      {"[]", std::nullopt},
      {"[1,2]", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {R"({"numberOfBins":012})", std::nullopt},
      {R"({"numberOfBins":12,})", std::nullopt},
      {R"({"a":[1,],"numberOfBins":12})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = read_number_of_bins(c.text);
    // This tests presence, not value: an expected 0 still takes the success branch.
    if (c.bins) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().display();
      EXPECT_EQ(*r, *c.bins) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().display().find(" at line "), std::string::npos) << r.error().display();
    }
  }
  // Lines and columns count from 1; column 20 is the last digit of 12.0 on the second line.
  EXPECT_EQ(read_number_of_bins("{\n\"numberOfBins\": 12.0}").error().display(),
            "invalid type: floating point `12.0`, expected i64 at line 2 column 20");
  // Deep nesting is skipped without recursion.
  const std::string deep = R"({"skip":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"numberOfBins":3})";
  // Reading 3 also shows that the skip stops at the matching bracket.
  EXPECT_EQ(*read_number_of_bins(deep), 3);
}

TEST(PropertyJson, NamesText) {
  // The reader keeps order, duplicates and unknown names; it does no filtering.
  EXPECT_EQ(*read_property_names(R"( ["b", "a", "b", "zz"] )"), (std::vector<std::string>{"b", "a", "b", "zz"}));
  EXPECT_EQ(*read_property_names("[]"), std::vector<std::string>{});
  EXPECT_EQ(*read_property_names(R"(["\u00e9\n\"", "\ud83d\ude00"])"),
            (std::vector<std::string>{"\xc3\xa9\n\"", "\xf0\x9f\x98\x80"}));
  // The last two entries are a lone surrogate and a raw control byte; the latter needs an ordinary
  // literal, since a raw string would keep \x01 as four characters.
  for (const char* bad : {R"({"names": ["a"]})", R"("a")", "null", R"(["a", 1])", R"(["a"] x)", R"(["a")",
                          R"(["\ud800"])", "[\"a\x01\"]"}) {
    auto r = read_property_names(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().display().find(" at line "), std::string::npos) << r.error().display();
  }
}

} // namespace
} // namespace kyr3_api::property_api
