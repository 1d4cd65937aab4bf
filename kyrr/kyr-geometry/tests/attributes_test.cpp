/*
 * Pins down how object attributes behave: the text form of keys, equality and hashing, debug text,
 * lookup and merging in lists, conversion from JSON, and mapping to wire attributes. Most tests
 * run a table of cases through one function, and the larger tables name the current case with
 * SCOPED_TRACE so that a failure can be traced to its row. Two rules run through the tests: a
 * custom key is never equal to a built-in key with the same spelling, and a value that is not set
 * counts as a gap that a later value may fill.
 */
#include "kyr_geometry/attributes.hpp"
#include "kyr_geometry/attributes_json.hpp"

#include <gtest/gtest.h>

namespace kyr_geometry {
namespace {

using K = ObjectAttributeKey;
using Val = ObjectAttributeValue;
using ST = SegyAttributeKey::Tag;

K segy(ST t) { return K::segy(SegyAttributeKey::of(t)); }
// The number is 16 bits wide, so 65535 is the largest header this helper can ask for.
K extra(std::uint16_t n) { return K::segy(SegyAttributeKey::extra_text_header(n)); }

// Parsing has no error case: text that matches no known key exactly, by case and by blanks,
// becomes a custom key that keeps the text as it was.
TEST(AttributeKey, ParseAndDisplay) {
  struct Case {
    const char* text;
    K key;
    const char* display; // nullptr: same as text
  };
  // Header numbers are read by value, so +12 and 012 both give 12 and are displayed without sign
  // or leading zeros. 65536 no longer fits 16 bits, so the whole text stays a custom key and is
  // displayed unchanged.
  const Case cases[] = {
      {"Color", K::color(), nullptr},
      {"m_coc", K::constrained_color(), nullptr},
      {"m_gid", K::id(), nullptr},
      {"oname", K::oname(), nullptr},
      {"m_captured_version", K::captured_version(), nullptr},
      {"m_subfeature_kind", K::subfeature_kind(), nullptr},
      {"m_subfeature_image_metadata", K::subfeature_image_metadata(), nullptr},
      {"m_sample_interval", segy(ST::SampleInterval), nullptr},
      {"m_trace_max_length", segy(ST::MaxTraceLength), nullptr},
      {"m_text_header", segy(ST::TextHeader), nullptr},
      {"m_binary_header", segy(ST::BinaryHeader), nullptr},
      {"m_volume_label", segy(ST::VolumeLabel), nullptr},
      {"m_segy_settings", segy(ST::SegySettings), nullptr},
      {"m_extended_header_12", extra(12), nullptr},
      {"m_extended_header_+12", extra(12), "m_extended_header_12"},
      {"m_extended_header_012", extra(12), "m_extended_header_12"},
      {"m_extended_header_0", extra(0), nullptr},
      {"m_extended_header_65535", extra(65535), nullptr},
      {"m_extended_header_0065535", extra(65535), "m_extended_header_65535"},
      {"m_extended_header_65536", K::custom("m_extended_header_65536"), nullptr},
      {"m_extended_header_99999", K::custom("m_extended_header_99999"), nullptr},
      {"m_extended_header_655350", K::custom("m_extended_header_655350"), nullptr},
      {"m_extended_header_-1", K::custom("m_extended_header_-1"), nullptr},
      {"m_extended_header_", K::custom("m_extended_header_"), nullptr},
      {"m_extended_header_+", K::custom("m_extended_header_+"), nullptr},
      {"m_extended_header_1a", K::custom("m_extended_header_1a"), nullptr},
      {"m_extended_header_ 1", K::custom("m_extended_header_ 1"), nullptr},
      {"COLOR", K::custom("COLOR"), nullptr},
      {"Oname", K::custom("Oname"), nullptr},
      {"m_gid ", K::custom("m_gid "), nullptr},
      {"", K::custom(""), nullptr},
      {"héllo", K::custom("héllo"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(object_attribute_key_parse(c.text), c.key);
    EXPECT_EQ(object_attribute_key_display(c.key), c.display ? c.display : c.text);
  }
}

TEST(AttributeKey, EqualityAndHash) {
  EXPECT_NE(K::custom("oname"), K::oname());
  EXPECT_NE(K::custom("Color"), K::color());
  EXPECT_NE(extra(2), extra(3));
  EXPECT_EQ(extra(3), extra(3));
  EXPECT_NE(segy(ST::TextHeader), segy(ST::BinaryHeader));
  EXPECT_NE(K::custom("a"), K::custom("A"));
  // Equal keys must hash alike for use in hashed containers. Unequal keys are not compared by
  // hash, since collisions are allowed.
  std::hash<K> h;
  EXPECT_EQ(h(extra(7)), h(extra(7)));
  EXPECT_EQ(h(K::custom("x")), h(K::custom(std::string("x"))));
}

TEST(AttributeKey, DebugText) {
  EXPECT_EQ(kyr_helper::debug_text(extra(3)), "Segy(ExtraTextHeader(3))");
  EXPECT_EQ(kyr_helper::debug_text(segy(ST::TextHeader)), "Segy(TextHeader)");
  EXPECT_EQ(kyr_helper::debug_text(K::oname()), "Oname");
  // Custom text is quoted and its inner quotes are escaped, so a"b is printed with a backslash
  // before the quote.
  EXPECT_EQ(kyr_helper::debug_text(K::custom("a\"b")), "Custom(\"a\\\"b\")");
}

TEST(AttributeValue, DebugText) {
  struct Case {
    Val v;
    const char* text;
  };
  // The float keeps its .0, which tells it apart from an integer. Color takes alpha first, and its
  // sample parts are exact in binary, so they print without rounding digits.
  const Case cases[] = {
      {Val::not_set(), "NotSet"},
      {Val::integer(-3), "Integer(-3)"},
      {Val::float64(1.0), "Float(1.0)"},
      {Val::string(""), "String(\"\")"},
      {Val::boolean(true), "Bool(true)"},
      {Val::color(Color{1, 0.5f, 0, 0.25f}), "Color(Color { a: 1.0, r: 0.5, g: 0.0, b: 0.25 })"},
      {Val::timestamp(*DateTime::from_civil(2024, 5, 1, 12)), "TimeStamp(2024-05-01T12:00:00Z)"},
  };
  for (const auto& c : cases) EXPECT_EQ(kyr_helper::debug_text(c.v), c.text);
}

// The two lookups treat gaps differently. geometry_attribute_get returns a not-set value for a
// missing key, while custom_attribute_value returns nullopt.
TEST(AttributeLookup, FirstMatchAndNotSet) {
  AttributeList list = {
      {segy(ST::TextHeader), Val::string("first")},
      {extra(3), Val::integer(3)},
      {segy(ST::TextHeader), Val::string("second")},
      {K::custom("x"), Val::not_set()},
      {K::custom("x"), Val::integer(1)},
      {K::custom("x"), Val::integer(2)},
  };
  EXPECT_EQ(geometry_attribute_get(list, segy(ST::TextHeader)), Val::string("first"));
  EXPECT_EQ(geometry_attribute_get(list, extra(2)), Val::not_set());
  EXPECT_EQ(geometry_attribute_get(list, extra(3)), Val::integer(3));
  EXPECT_EQ(geometry_attribute_get({}, K::color()), Val::not_set());
  // Comparing addresses shows that misses share one not-set object that lives outside the list; a
  // reference into the temporary empty list would dangle.
  EXPECT_EQ(&geometry_attribute_get({}, K::color()), &geometry_attribute_get(list, K::id()));
  // The first x entry is not set and is passed over, so the answer is 1, the first set value, and
  // not 2.
  EXPECT_EQ(custom_attribute_value(list, "x"), Val::integer(1));
  EXPECT_EQ(custom_attribute_value(list, "y"), std::nullopt);
  EXPECT_EQ(attribute_pair_to_text({extra(4), Val::boolean(false)}),
            (std::pair<std::string, Val>{"m_extended_header_4", Val::boolean(false)}));
}

// The first set value for a key wins, target entries keep their places, and new keys are appended
// in the order they arrive.
TEST(AttributeMerge, Table) {
  const Color c{1, 0.2f, 0.3f, 0.4f};
  struct Case {
    const char* name;
    AttributeList target, additions, expected;
  };
  // Additions are also merged among themselves: id not set followed by id 2 leaves one entry with
  // 2, while id 1 followed by id 2 leaves 1.
  const Case cases[] = {
      {"unset takes value", {{K::color(), Val::not_set()}}, {{K::color(), Val::color(c)}},
       {{K::color(), Val::color(c)}}},
      {"set is kept, new key appended",
       {{K::oname(), Val::string("a")}},
       {{K::oname(), Val::string("b")}, {K::custom("x"), Val::integer(1)}},
       {{K::oname(), Val::string("a")}, {K::custom("x"), Val::integer(1)}}},
      {"same new key twice, set", {}, {{K::id(), Val::integer(1)}, {K::id(), Val::integer(2)}},
       {{K::id(), Val::integer(1)}}},
      {"same new key twice, first unset", {}, {{K::id(), Val::not_set()}, {K::id(), Val::integer(2)}},
       {{K::id(), Val::integer(2)}}},
      {"segy numbers differ", {{extra(1), Val::integer(1)}}, {{extra(2), Val::integer(2)}},
       {{extra(1), Val::integer(1)}, {extra(2), Val::integer(2)}}},
      {"custom oname is not oname", {{K::oname(), Val::not_set()}}, {{K::custom("oname"), Val::integer(1)}},
       {{K::oname(), Val::not_set()}, {K::custom("oname"), Val::integer(1)}}},
      {"part completed by whole",
       {{K::oname(), Val::string("a")}, {K::color(), Val::not_set()}},
       {{K::color(), Val::color(c)}, {K::oname(), Val::string("b")}, {K::id(), Val::integer(5)}},
       {{K::oname(), Val::string("a")}, {K::color(), Val::color(c)}, {K::id(), Val::integer(5)}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(attributes_merge(tc.target, tc.additions), tc.expected);
  }
}

TEST(AttributeJson, Conversion) {
  struct Case {
    const char* json;
    std::optional<Val> value; // nullopt: error
    const char* message;
  };
  // The spelling of a number picks its type: 3 is an integer, 3.0 and 1e2 are floats.
  // 9223372036854775807 is the largest signed 64-bit value; 18446744073709551615 is beyond it and
  // must give an error, not wrap to -1. Error text holds the JSON written out again, so the blank
  // in the object is gone.
  const Case cases[] = {
      {"null", Val::not_set(), nullptr},
      {"true", Val::boolean(true), nullptr},
      {"3", Val::integer(3), nullptr},
      {"-7", Val::integer(-7), nullptr},
      {"3.0", Val::float64(3.0), nullptr},
      {"1e2", Val::float64(100.0), nullptr},
      {"9223372036854775807", Val::integer(9223372036854775807), nullptr},
      {"\"t\"", Val::string("t"), nullptr},
      {"18446744073709551615", std::nullopt,
       "Unsupported JSON -> ObjectAttributeValue conversion: 18446744073709551615"},
      {"[1]", std::nullopt, "Unsupported JSON -> ObjectAttributeValue conversion: [1]"},
      {"{\"a\": 1}", std::nullopt, "Unsupported JSON -> ObjectAttributeValue conversion: {\"a\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = attribute_value_from_json(nlohmann::json::parse(c.json));
    if (c.value) {
      // ASSERT leaves the test on failure, so the result is not dereferenced when it holds an
      // error.
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.message);
    }
  }
}

TEST(AttributeMapping, MapAttribute) {
  const AttributePair oname{K::oname(), Val::string("n")};
  // Without a table the attribute is let through with its key as text and -1 as the number, and
  // the kind plays no part.
  auto plain = map_attribute(nullptr, oname, std::string("kind"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->second, -1);
  EXPECT_EQ(plain->first, (WireAttribute{"oname", Val::string("n")}));

  AttributeMapping table;
  // With a table, key and kind must both match. A nullopt kind is a value of its own and no
  // wildcard: oname stored under nullopt is not found for "kind", and header 5 stored under "seg"
  // is not found for nullopt.
  table.insert(K::oname(), std::nullopt, 42);
  table.insert(extra(5), std::string("seg"), 7);
  EXPECT_EQ(map_attribute(&table, oname, std::string("kind")), std::nullopt);
  auto found = map_attribute(&table, oname, std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second, 42);
  EXPECT_EQ(map_attribute(&table, {extra(5), Val::integer(1)}, std::string("seg"))->second, 7);
  EXPECT_EQ(map_attribute(&table, {extra(5), Val::integer(1)}, std::nullopt), std::nullopt);
  EXPECT_EQ(map_attribute(&table, {K::custom("oname"), Val::integer(1)}, std::nullopt), std::nullopt);
}

} // namespace
} // namespace kyr_geometry
