/*
 * Checks how colour maps are built and what they keep: hex parsing, the sorted lookup of
 * continuous maps, the keyed lookup of discrete ones, no-data handling, maps made from records,
 * copying and debug texts. A map holds its segments as given and a lookup derived from them, and
 * the tests compare both sides. Asking a map for the other kind of lookup is expected to panic.
 */
#include "kyr_geometry/color/color.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry::color {
namespace {

constexpr ColorNoAlpha kRed{1, 0, 0};
constexpr ColorNoAlpha kGreen{0, 1, 0};
constexpr ColorNoAlpha kBlue{0, 0, 1};
constexpr ColorNoAlpha kGrey{0.5f, 0.5f, 0.5f};

// The arguments of colormap_new are id, name, no-data colour, regex, web access level,
// transparency and segments. The type of the vector decides whether the map is discrete or
// continuous.
Colormap discrete(std::vector<ColormapQuantum> quanta, bool transparent = false) {
  return colormap_new(7, "map", kGrey, "Poro*", 2, transparent, std::move(quanta));
}
Colormap continuous(std::vector<ColormapInterval> intervals, bool transparent = false) {
  return colormap_new(8, "ramp", kGrey, "*", 0, transparent, std::move(intervals));
}

// ---- Hex colours ------------------------------------------------------------------------------

TEST(HexColor, ReadsChannels) {
  struct Case {
    const char* text;
    std::array<std::uint8_t, 3> rgb;
  };
  // Each pair of characters is read as a hex number that may start with a plus: "+F" is 15, and
  // "#+0+a09" splits into +0, +a and 09, giving 0, 10 and 9.
  for (const Case& c : {Case{"#FF8000", {255, 128, 0}}, Case{"#ff8000", {255, 128, 0}},
                        Case{"#+F+F+F", {15, 15, 15}}, Case{"#000000", {0, 0, 0}}, Case{"#aBcDeF", {171, 205, 239}},
                        Case{"#+0+a09", {0, 10, 9}}}) {
    auto rgb = hex_to_rgb_bytes(c.text);
    ASSERT_TRUE(rgb.has_value()) << c.text;
    EXPECT_EQ(*rgb, c.rgb) << c.text;
  }
  auto color = color_from_hex("#FF8000");
  ASSERT_TRUE(color.has_value());
  // Alpha comes first and is set to 1, since the text carries none. Channels are divided by 255,
  // so 80 hex becomes 128 / 255 and not exactly 0.5.
  EXPECT_EQ(*color, (Color{1.0f, 1.0f, 128.0f / 255.0f, 0.0f}));
  auto no_alpha = color_no_alpha_from_hex("#ff8000");
  ASSERT_TRUE(no_alpha.has_value());
  EXPECT_EQ(*no_alpha, (ColorNoAlpha{1.0f, 128.0f / 255.0f, 0.0f}));
}

TEST(HexColor, RejectsMalformedTextsWithTheWholeText) {
  // A plus counts only at the start of a pair, so "F+" and "++" fail. The entry with \xC3\xA9 has
  // six bytes after the hash and would pass a pure length check. Its literal is split because the
  // hex escape would otherwise absorb the zeros.
  for (std::string text : {"FF8000", "#FF800", "#FF80000", "#GG0000", "", "#", "#FF80+", "#F+8000", "#++0000",
                           "#-10000", " #FF800", "#FF 800", "#\xC3\xA9" "0000", "#00000\xFF"}) {
    auto rgb = hex_to_rgb_bytes(text);
    ASSERT_FALSE(rgb.has_value()) << text;
    const auto* err = rgb.error().get<GeometryError>();
    ASSERT_NE(err, nullptr);
    ASSERT_TRUE(err->is<geometry_error::InvalidHex>());
    // The error carries the full input, including the hash, not just the offending pair.
    EXPECT_EQ(err->as<geometry_error::InvalidHex>()->hex, text);
    EXPECT_EQ(rgb.error().display(), "Invalid hex code: " + text);
    EXPECT_FALSE(color_from_hex(text).has_value());
    EXPECT_FALSE(color_no_alpha_from_hex(text).has_value());
  }
}

// ---- Building maps ------------------------------------------------------------------------------

TEST(Colormap, ContinuousLookupIsSortedAndEntriesKeepTheirOrder) {
  const std::vector<ColormapInterval> given{{5, kRed}, {-1, kGreen}, {3, kBlue}};
  Colormap m = continuous(given);
  // A reference into the map, valid only while m lives. std::get throws if the map holds the
  // discrete lookup.
  const auto& c = std::get<Continuum>(m.optimised());
  EXPECT_EQ(c.segment_values, (std::vector<double>{-1, 3, 5}));
  // Values and colours are parallel lists, so sorting has to move them together: -1 stays with
  // green, 3 with blue and 5 with red.
  EXPECT_EQ(c.segment_colors, (std::vector<ColorNoAlpha>{kGreen, kBlue, kRed}));
  ASSERT_NE(m.intervals(), nullptr);
  // Only the lookup is sorted; the intervals keep the order in which they were given.
  EXPECT_EQ(*m.intervals(), given);
  EXPECT_EQ(m.quanta(), nullptr);
  EXPECT_TRUE(m.is_continuous());
}

TEST(Colormap, EqualBoundsKeepTheirOrderAndNaNBoundsGoLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Colormap m = continuous({{nan, kGrey}, {1, kRed}, {0, kGreen}, {1, kBlue}});
  const auto& c = std::get<Continuum>(m.optimised());
  // Checked before the single elements are indexed. Comparing whole vectors would fail, since NaN
  // is unequal to itself.
  ASSERT_EQ(c.segment_values.size(), 4u);
  EXPECT_EQ(c.segment_values[0], 0);
  EXPECT_EQ(c.segment_values[1], 1);
  EXPECT_EQ(c.segment_values[2], 1);
  EXPECT_TRUE(std::isnan(c.segment_values[3]));
  // Red stays before blue at the shared bound 1, which takes a stable sort.
  EXPECT_EQ(c.segment_colors, (std::vector<ColorNoAlpha>{kGreen, kRed, kBlue, kGrey}));
  // A value past the last number bound keeps that bound's colour; NaN is no-data.
  EXPECT_EQ(m.continuous_color(5), Color::opaque(kBlue));
  // Halfway between green at 0 and the first bound at 1, which is red. Blue, the second one at 1,
  // must not be mixed in.
  EXPECT_EQ(m.continuous_color(0.5), (Color{1, 0.5f, 0.5f, 0}));
  EXPECT_EQ(m.continuous_color(nan), Color::opaque(kGrey));
}

TEST(Colormap, EmptyIntervalsGiveOneNoDataBound) {
  Colormap m = continuous({});
  const auto& c = std::get<Continuum>(m.optimised());
  // An empty list still gets one bound, so a lookup finds a colour on either side of it: the
  // no-data colour.
  EXPECT_EQ(c.segment_values, std::vector<double>{0.0});
  EXPECT_EQ(c.segment_colors, std::vector<ColorNoAlpha>{kGrey});
  EXPECT_EQ(m.continuous_color(-3), Color::opaque(kGrey));
  EXPECT_EQ(m.continuous_color(3), Color::opaque(kGrey));
}

TEST(Colormap, LastDuplicateQuantumWins) {
  Colormap m = discrete({{"A", kRed, 5, "first"}, {"B", kGreen, 6, "b"}, {"A", kBlue, 9, "second"}});
  const auto& lookup = std::get<QuantumLookup>(m.optimised());
  ASSERT_EQ(lookup.size(), 2u);
  const OptimisedQuantum* a = lookup.find("A");
  ASSERT_NE(a, nullptr);
  // The last field is the position in the full list of quanta, not in the shortened lookup, which
  // is why the winning duplicate has 2.
  EXPECT_EQ(*a, (OptimisedQuantum{kBlue, 9, "second", 2}));
  EXPECT_EQ(m.discrete_color_for_text("A"), Color::opaque(kBlue));
  EXPECT_EQ(m.class_index(PropertyValue::of<PropertyValueType::String>("A")), 2u);
  EXPECT_EQ(m.class_index(PropertyValue::of<PropertyValueType::String>("B")), 1u);
  EXPECT_EQ(m.class_index(PropertyValue::of<PropertyValueType::String>("C")), 2u); // distinct values
  // Iteration follows the quantum list: B (index 1) before A (index 2).
  std::vector<std::string> keys;
  for (const auto& [k, q] : lookup) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "A"}));
  ASSERT_NE(m.quanta(), nullptr);
  // The given list keeps the overridden duplicate; only the lookup drops it.
  EXPECT_EQ(m.quanta()->size(), 3u);
  EXPECT_EQ(m.intervals(), nullptr);
  EXPECT_FALSE(m.is_continuous());
}

TEST(Colormap, NoDataColorFollowsTransparency) {
  EXPECT_EQ(discrete({}, true).nodata_color(), (Color{0, 0, 0, 0}));
  EXPECT_EQ(discrete({}, false).nodata_color(), Color::opaque(kGrey));
  Colormap m = discrete({}, true);
  // Transparency changes the colour handed out, not the stored one, so the grey is still there.
  EXPECT_EQ(m.stored_nodata_color(), kGrey);
}

TEST(Colormap, DefaultMapIsABlueToRedRamp) {
  Colormap m = default_colormap_new("pseudo");
  EXPECT_TRUE(m.is_continuous());
  EXPECT_EQ(m.id(), 0);
  EXPECT_EQ(m.name(), "");
  EXPECT_EQ(m.regex(), "pseudo");
  EXPECT_TRUE(m.nodata_is_transparent());
  EXPECT_EQ(m.nodata_color(), (Color{0, 0, 0, 0}));
  EXPECT_EQ(m.stored_nodata_color(), (ColorNoAlpha{0.8f, 0.8f, 0.8f}));
  EXPECT_EQ(std::get<Continuum>(m.optimised()).segment_values, (std::vector<double>{-1000, 1000}));
  // Values below the first bound take its colour. The value 0 lies in the middle of -1000 and 1000
  // and mixes blue and red in equal parts.
  EXPECT_EQ(m.continuous_color(-5000), Color::opaque(kBlue));
  EXPECT_EQ(m.continuous_color(0), (Color{1, 0.5f, 0, 0.5f}));
  EXPECT_EQ(m.continuous_color(1000), Color::opaque(kRed));
}

TEST(Colormap, FromEntryRecords) {
  ColormapDescriptionRecord d{42, "facies", "Facies;F*", std::nullopt, -3, false};
  const std::vector<ColormapIntervalRecord> intervals{{10, kRed}, {-10, std::nullopt}};
  Colormap a = colormap_from_entries_a(d, intervals);
  EXPECT_EQ(a.id(), 42);
  EXPECT_EQ(a.name(), "facies");
  EXPECT_EQ(a.regex(), "Facies;F*");
  EXPECT_EQ(a.web_access_level(), -3);
  // Without a no-data colour in the record, opaque black is used.
  EXPECT_EQ(a.nodata_color(), (Color{1, 0, 0, 0}));
  // The interval without a colour gets a default ColorNoAlpha, and the order of the records is
  // kept although it is descending.
  EXPECT_EQ(*a.intervals(), (std::vector<ColormapInterval>{{10, kRed}, {-10, ColorNoAlpha{}}}));

  // The same record is used again with both no-data fields changed. The stored colour must then be
  // green while the colour handed out is transparent.
  d.nodata_color = kGreen;
  d.nodata_is_transparent = true;
  // The record starts with the label, whereas a quantum starts with the value: "sand" is the label
  // and "1" the key.
  const std::vector<ColormapQuantumRecord> quanta{{"sand", "1", kRed, 3}, {"shale", "2", std::nullopt, 1}};
  Colormap b = colormap_from_entries_b(d, quanta);
  EXPECT_EQ(b.stored_nodata_color(), kGreen);
  EXPECT_EQ(b.nodata_color(), (Color{0, 0, 0, 0}));
  EXPECT_EQ(*b.quanta(), (std::vector<ColormapQuantum>{{"1", kRed, 3, "sand"}, {"2", ColorNoAlpha{}, 1, "shale"}}));
  EXPECT_EQ(*std::get<QuantumLookup>(b.optimised()).find("2"), (OptimisedQuantum{ColorNoAlpha{}, 1, "shale", 1}));
}

TEST(Colormap, CopiesAreDeepAndEqual) {
  // Kept on the heap so that the original can be destroyed before the copy is used. A copy that
  // still pointed into it would then read freed memory.
  auto original = std::make_unique<Colormap>(discrete({{"1", kRed, 0, "x"}, {"2.5", kGreen, 1, "y"}}));
  Colormap copy = *original;
  EXPECT_EQ(copy, *original);
  original.reset();
  EXPECT_EQ(copy.discrete_color_for_text("2.5"), Color::opaque(kGreen));
  EXPECT_EQ(copy.discrete_color_for_number(1.0), Color::opaque(kRed));
}

TEST(Colormap, WrongKindOfLookupIsAContractViolation) {
  Colormap d = discrete({{"1", kRed, 0, ""}});
  Colormap c = continuous({{0, kRed}});
  try {
    (void)c.discrete_color_for_text("1");
    // Reached only if the call returns without a panic; without this line the test would pass in
    // that case.
    FAIL();
  } catch (const kyr_helper::Panic& p) {
    EXPECT_STREQ(p.what(), "Discrete map is expected. Got continuous map.");
  }
  EXPECT_THROW((void)c.discrete_color_for_number(1), kyr_helper::Panic);
  try {
    (void)d.continuous_color(1);
    FAIL();
  } catch (const kyr_helper::Panic& p) {
    EXPECT_STREQ(p.what(),
                 "function expected to be interpolating against f64 values, but colour map values were strings.");
  }
}

TEST(Colormap, InterfaceHandsOnTheSameMap) {
  Colormap m = discrete({{"1", kRed, 0, ""}});
  const ColormapSource& source = m;
  // as_colormap must return the object itself, so addresses are compared and not contents.
  EXPECT_EQ(&source.as_colormap(), &source);
  EXPECT_EQ(source.debug_text(), kyr_helper::debug_text(m));
  EXPECT_EQ(std::get<QuantumLookup>(source.optimised()).size(), 1u);
  EXPECT_EQ(source.segments(), ColormapSegments(*m.quanta()));
}

// ---- Debug text forms ---------------------------------------------------------------------------

TEST(ColorDebugText, RecordForms) {
  using kyr_helper::debug_text;
  // Floats keep a decimal point even when whole, so 1 is written as 1.0.
  EXPECT_EQ(debug_text(Color{1, 0.5f, 0, 0.25f}), "Color { a: 1.0, r: 0.5, g: 0.0, b: 0.25 }");
  EXPECT_EQ(debug_text(ColorNoAlpha{0.1f, 1, 0}), "ColorNoAlpha { r: 0.1, g: 1.0, b: 0.0 }");
  EXPECT_EQ(debug_text(ColormapQuantum{"1", kRed, -2, "say \"hi\"\\"}),
            "ColormapQuantum { value: \"1\", color: ColorNoAlpha { r: 1.0, g: 0.0, b: 0.0 }, ordering: -2, "
            "label: \"say \\\"hi\\\"\\\\\" }");
  // Debug texts use an exponent for large numbers, unlike number_value_text, which writes out all
  // digits. A change to one must not be carried over to the other.
  EXPECT_EQ(debug_text(ColormapInterval{1e16, kBlue}),
            "ColormapInterval { to_value: 1e16, to_color: ColorNoAlpha { r: 0.0, g: 0.0, b: 1.0 } }");
  EXPECT_EQ(debug_text(OptimisedQuantum{kGreen, 3, "", 4}),
            "OptimisedQuantum { color: ColorNoAlpha { r: 0.0, g: 1.0, b: 0.0 }, order: 3, label: \"\", index: 4 }");
  EXPECT_EQ(debug_text(Continuum{{kRed}, {-0.0}}),
            "Continuum { segment_colors: [ColorNoAlpha { r: 1.0, g: 0.0, b: 0.0 }], segment_values: [-0.0] }");
}

TEST(ColorDebugText, ColormapForms) {
  using kyr_helper::debug_text;
  // The quote in the name checks the escaping. A single key keeps the expected text free of any
  // question of order.
  Colormap d = colormap_new(-1, "n\"1", kRed, "a;b", 4, true, std::vector<ColormapQuantum>{{"x", kBlue, 1, "L"}});
  EXPECT_EQ(debug_text(d),
            "Colormap { id: -1, name: \"n\\\"1\", nodata_color: ColorNoAlpha { r: 1.0, g: 0.0, b: 0.0 }, "
            "regex: \"a;b\", web_access_level: 4, nodata_is_transparent: true, "
            "segments: Quanta([ColormapQuantum { value: \"x\", color: ColorNoAlpha { r: 0.0, g: 0.0, b: 1.0 }, "
            "ordering: 1, label: \"L\" }]), "
            "segments_optimised: Discrete({\"x\": OptimisedQuantum { color: ColorNoAlpha { r: 0.0, g: 0.0, b: 1.0 }, "
            "order: 1, label: \"L\", index: 0 }}) }");
  Colormap c = colormap_new(0, "", kGreen, "", 0, false, std::vector<ColormapInterval>{{2.5, kRed}});
  EXPECT_EQ(debug_text(c),
            "Colormap { id: 0, name: \"\", nodata_color: ColorNoAlpha { r: 0.0, g: 1.0, b: 0.0 }, regex: \"\", "
            "web_access_level: 0, nodata_is_transparent: false, "
            "segments: Intervals([ColormapInterval { to_value: 2.5, to_color: ColorNoAlpha { r: 1.0, g: 0.0, b: 0.0 } }]), "
            "segments_optimised: Continuous(Continuum { segment_colors: [ColorNoAlpha { r: 1.0, g: 0.0, b: 0.0 }], "
            "segment_values: [2.5] }) }");
  // Unlike an empty interval list, an empty list of quanta gets no substitute entry, so both parts
  // are printed as empty.
  const std::string empty = debug_text(colormap_new(0, "", kGreen, "", 0, false, std::vector<ColormapQuantum>{}));
  EXPECT_TRUE(empty.ends_with("segments: Quanta([]), segments_optimised: Discrete({}) }")) << empty;
}

} // namespace
} // namespace kyr_geometry::color
