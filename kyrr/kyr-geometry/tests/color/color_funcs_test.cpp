/*
 * Pins down how property values become colours: the texts of numbers, the lookup for a single
 * value, colour streams over whole containers and SEG-Y traces, and the choice of a property by
 * name or pattern. Small builders make a discrete map, a black-to-white map and typed containers,
 * and table-driven cases run through them. Streams are read to the end by a helper that pulls one
 * colour at a time, and skipping is checked against such a full read. Warnings are observed
 * through a capture object that switches the shared tracing filter on and off, so captures must
 * not overlap.
 */
#include "kyr_geometry/color/color.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry::color {
namespace {

using T = PropertyValueType;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr ColorNoAlpha kRed{1, 0, 0};
constexpr ColorNoAlpha kGreen{0, 1, 0};
constexpr ColorNoAlpha kBlue{0, 0, 1};
constexpr ColorNoAlpha kGrey{0.5f, 0.5f, 0.5f};
// Color takes alpha first, then red, green and blue. This is what a map built with kGrey gives for
// no-data when it is not transparent.
constexpr Color kOpaqueGrey{1, 0.5f, 0.5f, 0.5f};
// Transparent no-data has zero in the colour channels too, so a grey with alpha 0 would not
// compare equal to it.
constexpr Color kClear{0, 0, 0, 0};

// On the black-to-white map the expected shade inside the range is x / 10, so 2.5 is checked
// against grey(0.25f).
Color grey(float v) { return Color{1, v, v, v}; }

// With two keys, class index 2 is the expected answer for "no match"; 0 and 1 are the positions of
// the entries.
Colormap discrete_1_25(bool transparent = false) {
  return colormap_new(1, "d", kGrey, "*", 0, transparent,
                      std::vector<ColormapQuantum>{{"1", kRed, 0, "one"}, {"2.5", kGreen, 1, "two and a half"}});
}
// Black at 0, white at 10.
Colormap black_white() {
  // The bounds are passed in descending order, so the tests that use this map also depend on the
  // lookup sorting them when it is built.
  return colormap_new(2, "c", kGrey, "*", 0, false,
                      std::vector<ColormapInterval>{{10, ColorNoAlpha{1, 1, 1}}, {0, ColorNoAlpha{0, 0, 0}}});
}

// V has to be named at the call, because it cannot be deduced from a braced list. A std::nullopt
// in the list becomes a null slot, which keeps its place and counts towards the length.
template <T V>
PropertyValues container(std::vector<std::optional<element_t<V>>> slots) {
  PropertyValues values = PropertyValues::empty(V);
  for (auto& s : slots) values.as<V>().push(std::move(s));
  return values;
}

// Consumes the stream it is given. The loop ends when next() has nothing left to give, not on some
// colour value, so transparent colours are collected like others.
template <typename It>
std::vector<Color> drain(It& it) {
  std::vector<Color> out;
  while (auto c = it.next()) out.push_back(*c);
  return out;
}

// Captures warning events of the colouring.
class WarnCapture {
public:
  // The filter has to let warnings through before the code under test runs, otherwise events()
  // stays empty. It is set here and not per test, so creating the object is enough.
  WarnCapture() {
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("warn"));
    kyr_helper::tracing::add_sink(sink_);
  }
  // The filter ends up off, not at the value it had before. A capture nested inside another would
  // therefore silence the outer one once it is destroyed.
  ~WarnCapture() {
    kyr_helper::tracing::remove_sink(sink_);
    kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  }
  std::vector<kyr_helper::tracing::EventRecord> events() const { return sink_->events(); }

private:
  // Initialised before the constructor body registers it, and kept so that the destructor can
  // remove the very same sink.
  std::shared_ptr<kyr_helper::tracing::CaptureSink> sink_ = std::make_shared<kyr_helper::tracing::CaptureSink>();
};

// ASSERT_NE needs a function returning void and leaves only this helper, so a calling test goes on
// after a failure here.
void expect_type_mismatch(const kyr_helper::ErrorReport& report) {
  const auto* err = report.get<GeometryError>();
  ASSERT_NE(err, nullptr) << report.full();
  EXPECT_TRUE(err->is<geometry_error::PropertyTypeMismatch>());
}

// ---- Value texts ---------------------------------------------------------------------------------

TEST(ValueText, Float64AndFloat32Texts) {
  // Texts are the shortest digits that identify the value, written without an exponent however
  // large or small it is. The sign of zero is kept. The literal 9007199254740993 is 2^53 + 1,
  // which a double cannot hold; it rounds to the even neighbour, hence the text ending in 2.
  const std::pair<double, const char*> doubles[] = {
      {1.0, "1"},       {-2.0, "-2"},        {0.1, "0.1"},        {2.5, "2.5"},
      {-0.0, "-0"},     {0.0, "0"},          {1e21, "1000000000000000000000"}, {1e23, "100000000000000000000000"},
      {-1.5e17, "-150000000000000000"}, {123.456e-10, "0.0000000123456"}, {9007199254740993.0, "9007199254740992"},
      {1e-7, "0.0000001"}, {2.5000001, "2.5000001"}, {123456789.125, "123456789.125"},
      {kNaN, "NaN"},    {kInf, "inf"},       {-kInf, "-inf"},
  };
  for (const auto& [v, text] : doubles) EXPECT_EQ(number_value_text(v), text) << text;
  // The float overload must work at float precision: 0.1f gives "0.1", while the same value
  // widened to double would need "0.10000000149011612".
  const std::pair<float, const char*> floats[] = {
      {0.1f, "0.1"}, {2.5f, "2.5"}, {-0.0f, "-0"}, {16777216.0f, "16777216"}, {1e21f, "1000000000000000000000"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"}, {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& [v, text] : floats) EXPECT_EQ(number_value_text(v), text) << text;
  // The smallest subnormal still fits.
  EXPECT_EQ(number_value_text(std::numeric_limits<double>::denorm_min()).size(), 2u + 323u + 1u);
}

TEST(ValueText, ReadsNumberTexts) {
  // Numbers out of range are accepted, not refused: 1e400 becomes infinity and 1e-400 becomes 0. A
  // zero mantissa stays 0 whatever its exponent says.
  const std::pair<const char*, double> good[] = {
      {"1", 1},         {"+1.5", 1.5},    {"-2e3", -2000},  {"1E-2", 0.01}, {".5", 0.5},
      {"5.", 5},        {"007", 7},       {"2.5000001", 2.5000001},          {"inf", kInf},
      {"-Infinity", -kInf}, {"+INF", kInf}, {"1e400", kInf}, {"-1e400", -kInf}, {"1e-400", 0},
      {"0e99999999999999", 0}, {"1000000000000000000000", 1e21}, {"-0", -0.0},
  };
  for (const auto& [text, v] : good) {
    auto n = parse_number_text(text);
    ASSERT_TRUE(n.has_value()) << text;
    EXPECT_EQ(*n, v) << text;
    // -0.0 == 0.0 holds, so only the sign bit shows that "-0" was read with its sign.
    EXPECT_EQ(std::signbit(*n), std::signbit(v)) << text;
  }
  // NaN is unequal to itself and cannot go through the equality check of the table above.
  for (const char* text : {"nan", "NaN", "-nAn"}) {
    auto n = parse_number_text(text);
    ASSERT_TRUE(n.has_value()) << text;
    EXPECT_TRUE(std::isnan(*n)) << text;
  }
  // The whole text must be a number: blanks, a second sign, a missing exponent or trailing
  // characters refuse it. The last entry starts with a UTF-8 no-break space; its literal is split
  // because the hex escape would otherwise swallow the digit 1.
  for (const char* text : {"", "+", "-", ".", "1e", "1e+", " 1", "1 ", "0x10", "1,5", "nan(1)", "++1", "+-1",
                           "infinit", "1.2.3", "e5", "true", "1f", "\xC2\xA0" "1"}) {
    EXPECT_FALSE(parse_number_text(text).has_value()) << text;
  }
}

// ---- Discrete maps -------------------------------------------------------------------------------

TEST(DiscreteColoring, ValuesOfEachType) {
  const Colormap m = discrete_1_25();
  const Color red = Color::opaque(kRed), green = Color::opaque(kGreen);
  // An empty colour means that the map cannot colour this type at all. The no-data colour means
  // that the type fits but the value is null or has no matching key.
  struct Case {
    PropertyValue value;
    std::optional<Color> color;
    std::uint64_t class_index;
  };
  // Colour and class index are looked up differently. For floats the colour goes by distance:
  // 2.5000001 is 1e-7 from 2.5 and turns green, while 2.500002 is 2e-6 away and gets no-data. The
  // class index goes by the exact text, so 2.5000001 gets index 2 in spite of its colour. Null
  // strings and numbers are no-data, but a null vector has no colour, since its type already rules
  // it out.
  const Case cases[] = {
      {PropertyValue::of<T::Int64>(1), red, 0},
      {PropertyValue::of<T::Int64>(2), kOpaqueGrey, 2},
      {PropertyValue::of<T::Float64>(1.0), red, 0},             // key "1" reads as 1.0
      {PropertyValue::of<T::Float64>(2.5000001), green, 2},     // within 1e-6, but its text differs
      {PropertyValue::of<T::Float64>(2.5), green, 1},
      {PropertyValue::of<T::Float64>(2.500002), kOpaqueGrey, 2},
      {PropertyValue::of<T::Float32>(2.5f), green, 1},
      {PropertyValue::of<T::Bool>(true), kOpaqueGrey, 2},
      {PropertyValue::of<T::String>("2.5"), green, 1},
      {PropertyValue::of<T::String>("2.50"), kOpaqueGrey, 2},  // texts compare exactly
      {PropertyValue::of<T::Float64>(kNaN), kOpaqueGrey, 2},
      {PropertyValue::null(T::String), kOpaqueGrey, 2},
      {PropertyValue::null(T::Int64), kOpaqueGrey, 2},
      {PropertyValue::null(T::Float32), kOpaqueGrey, 2},
      {PropertyValue::of<T::VecInt64>(std::vector<std::int64_t>{1}), std::nullopt, 2},
      {PropertyValue::null(T::VecFloat32), std::nullopt, 2},
      {PropertyValue::of<T::Timestamp>(DateTime{}), std::nullopt, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kyr_helper::debug_text(c.value.type()) + " " + std::to_string(c.value.value.index()));
    EXPECT_EQ(color_for_value(m, c.value), c.color);
    EXPECT_EQ(m.class_index(c.value), c.class_index);
  }
  // With transparent no-data the unmatched and null cases are fully transparent.
  const Colormap t = discrete_1_25(true);
  EXPECT_EQ(color_for_value(t, PropertyValue::of<T::Bool>(true)), kClear);
  EXPECT_EQ(color_for_value(t, PropertyValue::null(T::String)), kClear);
  EXPECT_EQ(color_for_value(t, PropertyValue::of<T::Int64>(1)), red);
}

TEST(DiscreteColoring, NumberTextsAsKeys) {
  // Entries 0 and 1 are one number in two spellings. Only the plain digits equal the text made
  // from 1e21, so the class index is 1, while the colour lookup compares numbers and stops at
  // entry 0.
  const Colormap m = colormap_new(0, "", kGrey, "", 0, false,
                                  std::vector<ColormapQuantum>{{"1e21", kRed, 0, ""},
                                                               {"1000000000000000000000", kGreen, 0, ""},
                                                               {"0.1", kBlue, 0, ""},
                                                               {"-0", kRed, 0, ""},
                                                               {"0", kGreen, 0, ""},
                                                               {"garbage", kBlue, 0, ""},
                                                               {"inf", kBlue, 0, ""}});
  // Class indices go by the value text.
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Float64>(1e21)), 1u);
  // The float is turned into text at its own precision, "0.1", and so finds entry 2. Widening it
  // to double first would give a longer text that matches no key.
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Float32>(0.1f)), 2u);
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Float64>(0.1)), 2u);
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Float64>(-0.0)), 3u);
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Float64>(0.0)), 4u);
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Float64>(kInf)), 6u);
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Int64>(0)), 4u);
  // Colours go by the number, the first matching entry in list order winning.
  EXPECT_EQ(m.discrete_color_for_number(1e21), Color::opaque(kRed));
  EXPECT_EQ(m.discrete_color_for_number(0.0), Color::opaque(kRed));     // "-0" comes before "0"
  // The distance to zero is 5e-7, inside the tolerance of 1e-6, so the first zero entry in the
  // list applies.
  EXPECT_EQ(m.discrete_color_for_number(-0.0000005), Color::opaque(kRed));
  EXPECT_EQ(m.discrete_color_for_number(0.1f), Color::opaque(kBlue));  // the float32 0.1 is close to 0.1
  // The difference of two infinities is NaN, which no distance check accepts. The key "inf" is
  // still found by text, as the class index of 6 above shows.
  EXPECT_EQ(m.discrete_color_for_number(kInf), kOpaqueGrey);           // inf never lies within a tolerance
  EXPECT_EQ(m.discrete_color_for_number(kNaN), kOpaqueGrey);
  // A key that is not a number must not disturb the number lookups above, yet it stays reachable
  // by its text.
  EXPECT_EQ(m.discrete_color_for_text("garbage"), Color::opaque(kBlue));
}

TEST(DiscreteColoring, FirstOfSeveralCloseKeysInListOrderWins) {
  // Builds the same three keys in two orders. From 1.00000005 they lie about 5e-8, 5e-8 and 5.5e-7
  // away, all within the tolerance. Swapping the outer two turns the answer from red to blue,
  // though blue is the farthest: list order decides, not closeness.
  auto make = [](bool swapped) {
    std::vector<ColormapQuantum> q{{"1.0000001", kRed, 0, ""}, {"1", kGreen, 0, ""}, {"0.9999995", kBlue, 0, ""}};
    if (swapped) std::swap(q[0], q[2]);
    return colormap_new(0, "", kGrey, "", 0, false, std::move(q));
  };
  EXPECT_EQ(make(false).discrete_color_for_number(1.00000005), Color::opaque(kRed));
  EXPECT_EQ(make(true).discrete_color_for_number(1.00000005), Color::opaque(kBlue));
  EXPECT_EQ(make(false).discrete_color_for_number(1.0000012), kOpaqueGrey); // outside every tolerance
  // The nearest key 0.9999995 is 6e-7 away. The others are 1.1e-6 and 1.2e-6 away and drop out, so
  // the entries before it in the list do not win here.
  EXPECT_EQ(make(false).discrete_color_for_number(0.9999989), Color::opaque(kBlue));
  // Large values: only an exact key matches.
  const Colormap big = colormap_new(0, "", kGrey, "", 0, false, std::vector<ColormapQuantum>{{"1e10", kRed, 0, ""}});
  EXPECT_EQ(big.discrete_color_for_number(1e10), Color::opaque(kRed));
  // Doubles near 1e10 are 2^-19 apart, so even the direct neighbour of the key lies beyond the
  // tolerance of 1e-6.
  EXPECT_EQ(big.discrete_color_for_number(std::nextafter(1e10, 0.0)), kOpaqueGrey); // 1.9e-6 away
  EXPECT_EQ(big.discrete_color_for_number(1e10 + 0.00001), kOpaqueGrey);
}

// ---- Continuous maps -----------------------------------------------------------------------------

TEST(ContinuousColoring, InterpolationAndClassIndex) {
  const Colormap m = black_white();
  struct Case {
    double x;
    Color color;
    std::uint64_t class_index;
  };
  // The index equals the number of bounds below x: 0 for -1 and 0, 1 for 5 and 10, 2 for 11.
  // Values outside the range take the colour of the nearest end. Infinities are coloured that way
  // too but get index 2, even -inf, which lies below both bounds. NaN is no-data with index 2.
  const Case cases[] = {
      {5, grey(0.5f), 1}, {-1, grey(0), 0}, {0, grey(0), 0},  {10, grey(1), 1}, {20, grey(1), 2},
      {11, grey(1), 2},   {2.5, grey(0.25f), 1}, {-kInf, grey(0), 2}, {kInf, grey(1), 2}, {kNaN, kOpaqueGrey, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(m.continuous_color(c.x), c.color);
    EXPECT_EQ(m.class_index(PropertyValue::of<T::Float64>(c.x)), c.class_index);
  }
  EXPECT_EQ(m.class_index(PropertyValue::null(T::Float64)), 2u);
  // A continuous map does not read numbers out of strings: "5" gets the no-match index here and no
  // colour below.
  EXPECT_EQ(m.class_index(PropertyValue::of<T::String>("5")), 2u);
  // A bool counts as 0 or 1. True is therefore 1 on the scale from 0 to 10, which gives class 1
  // here and the shade 0.1 below.
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Bool>(true)), 1u);
  EXPECT_EQ(m.class_index(PropertyValue::of<T::Int64>(10)), 1u);
  EXPECT_EQ(m.class_index(PropertyValue::of<T::VecFloat64>(std::vector<double>{1})), 2u);

  EXPECT_EQ(color_for_value(m, PropertyValue::of<T::Int64>(5)), grey(0.5f));
  EXPECT_EQ(color_for_value(m, PropertyValue::of<T::Float32>(2.5f)), grey(0.25f));
  EXPECT_EQ(color_for_value(m, PropertyValue::of<T::Bool>(true)), grey(0.1f));
  // A null of a type the map can colour is no-data. The null string and null vector below yield no
  // colour instead, because there the type decides and not the missing value.
  EXPECT_EQ(color_for_value(m, PropertyValue::null(T::Bool)), kOpaqueGrey);
  EXPECT_EQ(color_for_value(m, PropertyValue::of<T::String>("5")), std::nullopt);
  EXPECT_EQ(color_for_value(m, PropertyValue::null(T::String)), std::nullopt);
  EXPECT_EQ(color_for_value(m, PropertyValue::null(T::VecBool)), std::nullopt);
}

TEST(ContinuousColoring, InterpolatesEachChannelInFloat32) {
  const Colormap m = colormap_new(0, "", kGrey, "", 0, false,
                                  std::vector<ColormapInterval>{{-1, ColorNoAlpha{0.2f, 0.4f, 1}},
                                                                {2, ColorNoAlpha{0.8f, 0.1f, 0}},
                                                                {3, ColorNoAlpha{0, 0, 0}}});
  const double x = 0.3;
  // The position inside the interval is computed in double and narrowed once; the blending then
  // runs in float. For x = 0.3 between -1 and 2 it is 1.3 / 3, about 0.433. The test checks for
  // equality, so a rearranged formula such as a + (b - a) * f may differ in the last bit and fail.
  const float f = static_cast<float>((x + 1) / 3);
  const float g = 1.0f - f;
  EXPECT_EQ(m.continuous_color(x), (Color{1, 0.2f * g + 0.8f * f, 0.4f * g + 0.1f * f, 1.0f * g + 0.0f * f}));
  EXPECT_EQ(m.continuous_color(2), (Color{1, 0.8f, 0.1f, 0}));
  // Halfway between the bounds 2 and 3, where the upper colour is black, so each channel is half
  // of the one at 2.
  EXPECT_EQ(m.continuous_color(2.5), (Color{1, 0.4f, 0.05f, 0}));

  // Many bounds: every value finds the interval it lies in.
  std::vector<ColormapInterval> many;
  // Filled from 99 down to 0, so the expected colours only come out if the lookup sorts colours
  // along with their bounds.
  for (int i = 99; i >= 0; --i) many.push_back({static_cast<double>(i), ColorNoAlpha{i / 100.0f, 0, 1}});
  const Colormap ramp = colormap_new(0, "", kGrey, "", 0, false, std::move(many));
  // Stops at 98 because i + 0.5 needs the bound i + 1 above it. There both neighbours weigh 0.5,
  // and on the bound itself the colour must come back unmixed.
  for (int i = 0; i < 99; ++i) {
    EXPECT_EQ(ramp.continuous_color(i + 0.5), (Color{1, i / 100.0f * 0.5f + (i + 1) / 100.0f * 0.5f, 0, 1})) << i;
    EXPECT_EQ(ramp.continuous_color(i), (Color{1, i / 100.0f, 0, 1})) << i;
  }
}

TEST(ContinuousColoring, InfiniteBoundsNeverGiveNaNChannels) {
  const Colormap m = colormap_new(0, "", kGrey, "", 0, false,
                                  std::vector<ColormapInterval>{{-kInf, kRed}, {5, kBlue}, {kInf, kGreen}});
  // Between -inf and 5 the plain fraction is inf / inf, which is NaN. The colour of the finite
  // bound is expected instead.
  EXPECT_EQ(m.continuous_color(3), Color::opaque(kBlue));
  EXPECT_EQ(m.continuous_color(-kInf), Color::opaque(kRed));
  EXPECT_EQ(m.continuous_color(7), Color::opaque(kBlue)); // (7 - 5) / inf = 0
  EXPECT_EQ(m.continuous_color(kInf), Color::opaque(kGreen));
  const Colormap wide = colormap_new(0, "", kGrey, "", 0, false,
                                     std::vector<ColormapInterval>{{-1.7e308, kRed}, {1.7e308, kBlue}});
  // The width of this interval, 3.4e308, overflows a double to infinity, and so does the distance
  // from the lower bound. Only the absence of NaN is checked, not a particular colour.
  const Color c = wide.continuous_color(1.6e308);
  EXPECT_FALSE(std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b));
}

TEST(ContinuousColoring, ClassIndexUnderTotalOrder) {
  // All bounds share one colour because only the class index matters in this test.
  auto map = [](std::vector<double> bounds) {
    std::vector<ColormapInterval> intervals;
    for (double b : bounds) intervals.push_back({b, kRed});
    return colormap_new(0, "", kGrey, "", 0, false, std::move(intervals));
  };
  auto idx = [](const Colormap& m, double x) { return m.class_index(PropertyValue::of<T::Float64>(x)); };
  const Colormap repeated = map({1, 1, 1, 3});
  EXPECT_EQ(idx(repeated, 1), 2u); // the last of the equal bounds
  EXPECT_EQ(idx(repeated, 0.5), 0u);
  // Three bounds are smaller than 2. Equal bounds are counted one by one, so the index is 3 and
  // not 1.
  EXPECT_EQ(idx(repeated, 2), 3u);
  EXPECT_EQ(idx(repeated, 3), 3u);
  // The expected indices are the positions as given: 0.0 at 0 and -0.0 at 1. Equal comparison
  // would not tell the zeros apart, while sorting them by sign would swap both results.
  const Colormap zeros = map({0.0, -0.0, 5});
  EXPECT_EQ(idx(zeros, -0.0), 1u);
  EXPECT_EQ(idx(zeros, 0.0), 0u);
  const Colormap plus_zero = map({0.0, 5});
  EXPECT_EQ(idx(plus_zero, -0.0), 0u); // -0 sorts before +0: nothing smaller, no match
  EXPECT_EQ(idx(plus_zero, 0.0), 0u);
  const Colormap minus_zero = map({-0.0, 5});
  EXPECT_EQ(idx(minus_zero, 0.0), 1u); // +0 is larger than -0
  // The NaN bound sorts to the end although it is given first, leaving 1, 2, NaN. The value 7 has
  // two bounds below it and gets 2. A NaN value does not match the NaN bound but gets the bound
  // count, 3.
  const Colormap with_nan = map({kNaN, 1, 2});
  EXPECT_EQ(idx(with_nan, 1.5), 1u);
  EXPECT_EQ(idx(with_nan, 7), 2u);
  EXPECT_EQ(idx(with_nan, kNaN), 3u);
}

// ---- Colour streams ------------------------------------------------------------------------------

// A container that is none of the standard ones, to exercise the generic slot access.
class PlainDoubles final : public PropertyContainer<double> {
public:
  explicit PlainDoubles(std::vector<std::optional<double>> v) : v_(std::move(v)) {}
  // at() throws std::out_of_range for a bad index, so a stream that reads past len() fails instead
  // of reading stray memory.
  SlotRef<double> get(std::size_t i) const override { return v_.at(i); }
  // n is the number of further slots, not the total capacity, hence the current size is added.
  void reserve(std::size_t n) override { v_.reserve(v_.size() + n); }
  void shrink_to_fit() override { v_.shrink_to_fit(); }
  std::size_t len() const override { return v_.size(); }
  void push(std::optional<double> v) override { v_.push_back(v); }
  void set(std::size_t i, std::optional<double> v) override { v_.at(i) = v; }
  std::unique_ptr<PropertyContainer<double>> clone_box() const override { return std::make_unique<PlainDoubles>(*this); }
  // Panics when called, so a code path that comes to depend on appending shows up at once instead
  // of quietly losing slots.
  void append(PropertyContainer<double>&) override { kyr_helper::panic("not used"); }

private:
  std::vector<std::optional<double>> v_;
};

TEST(PropertyColoring, ContinuousMapOverNumericTypes) {
  const Colormap m = black_white();
  // One list fits all inputs, because each holds 5, null, -3 and 20: the middle shade, no-data,
  // and the two ends of the ramp.
  const std::vector<Color> expected{grey(0.5f), kOpaqueGrey, grey(0), grey(1)};
  std::vector<PropertyValues> inputs;
  inputs.push_back(container<T::Float64>({5.0, std::nullopt, -3.0, 20.0}));
  inputs.push_back(container<T::Float32>({5.0f, std::nullopt, -3.0f, 20.0f}));
  inputs.push_back(container<T::Int64>({5, std::nullopt, -3, 20}));
  // Holds the same four slots as the Float64 input in a container class of its own, so the colours
  // must not depend on the concrete class behind the interface.
  inputs.push_back(PropertyValues(std::unique_ptr<PropertyContainer<double>>(
      std::make_unique<PlainDoubles>(std::vector<std::optional<double>>{5.0, std::nullopt, -3.0, 20.0}))));
  for (const auto& values : inputs) {
    SCOPED_TRACE(kyr_helper::debug_text(values));
    auto it = colors_for_property(m, values);
    ASSERT_TRUE(it.has_value());
    // Null slots count as well: the stream owes one colour per slot, not per value.
    EXPECT_EQ(it->remaining(), 4u);
    EXPECT_EQ(drain(*it), expected);
    EXPECT_EQ(it->remaining(), 0u);
  }
}

TEST(PropertyColoring, DiscreteMapOverScalarTypes) {
  // No-data is transparent here, so nulls and unmatched values both show up as kClear.
  const Colormap m = colormap_new(0, "", kGrey, "", 0, true,
                                  std::vector<ColormapQuantum>{{"1", kRed, 0, ""}, {"true", kGreen, 0, ""},
                                                               {"abc", kBlue, 0, ""}});
  const Color red = Color::opaque(kRed), green = Color::opaque(kGreen), blue = Color::opaque(kBlue);
  struct Case {
    PropertyValues values;
    std::vector<Color> colors;
  };
  std::vector<Case> cases;
  cases.push_back({container<T::Int64>({1, 2, std::nullopt}), {red, kClear, kClear}});
  cases.push_back({container<T::Float64>({1.0000005, 2.0, std::nullopt}), {red, kClear, kClear}});
  cases.push_back({container<T::Float32>({1.0f, 0.5f, std::nullopt}), {red, kClear, kClear}});
  // Bools are matched by their text: true finds the key "true" and not "1", and false has no key
  // in this map.
  cases.push_back({container<T::Bool>({true, false, std::nullopt}), {green, kClear, kClear}});
  cases.push_back({container<T::String>({"abc", "", std::nullopt, "1"}), {blue, kClear, kClear, red}});
  for (auto& c : cases) {
    SCOPED_TRACE(kyr_helper::debug_text(c.values));
    auto it = colors_for_property(m, c.values);
    ASSERT_TRUE(it.has_value());
    std::vector<Color> got;
    // Reads the stream with a range-for, the second way of iterating besides next().
    for (const Color& color : *it) got.push_back(color);
    EXPECT_EQ(got, c.colors);
  }
}

TEST(PropertyColoring, RejectedTypesWarnAndFail) {
  const Colormap d = discrete_1_25();
  const Colormap c = black_white();
  struct Case {
    // Points at the maps declared above, which therefore have to outlive the list of cases.
    const Colormap* map;
    PropertyValues values;
    const char* type;
  };
  std::vector<Case> cases;
  cases.push_back({&c, container<T::String>({"1"}), "String"});
  // A container of bools is refused by a continuous map, although color_for_value colours a single
  // bool with the same map.
  cases.push_back({&c, container<T::Bool>({true}), "Bool"});
  cases.push_back({&d, container<T::VecInt64>({std::vector<std::int64_t>{1}}), "VecInt64"});
  // An empty container is refused too, so the type alone decides and not the content.
  cases.push_back({&c, PropertyValues::empty(T::Timestamp), "Timestamp"});
  for (auto& cs : cases) {
    // Created anew in each round, so that the count of one event covers the current case only.
    WarnCapture capture;
    auto it = colors_for_property(*cs.map, cs.values);
    ASSERT_FALSE(it.has_value()) << cs.type;
    expect_type_mismatch(it.error());
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u) << cs.type;
    EXPECT_EQ(events[0].level, kyr_helper::tracing::Level::Warn);
    EXPECT_EQ(events[0].target, "kyr_geometry::color::shared_color_funcs");
    // The same wording is expected for both kinds of map; just the type name at the end varies.
    EXPECT_EQ(events[0].message, std::string("Invalid property type for discrete colormap tpe=") + cs.type);
  }
}

TEST(PropertyColoring, SkippingMatchesTakingOneByOne) {
  const Colormap m = black_white();
  const PropertyValues values = container<T::Float64>({0.0, 1.0, std::nullopt, 3.0, 4.0, 5.0});
  auto all = colors_for_property(m, values);
  ASSERT_TRUE(all.has_value());
  const std::vector<Color> expected = drain(*all);
  // Goes two steps beyond the end, where a skip must leave an empty stream.
  for (std::size_t n = 0; n <= expected.size() + 2; ++n) {
    auto it = colors_for_property(m, values);
    it->skip(n);
    const auto rest = drain(*it);
    // The start is clamped to the size, since an iterator past end() would be invalid for the
    // larger n.
    EXPECT_EQ(rest, std::vector<Color>(expected.begin() + std::min(n, expected.size()), expected.end())) << n;
  }
}

// ---- SEG-Y traces --------------------------------------------------------------------------------

using Trace = std::optional<std::vector<float>>;

// Yields spt colours for each trace, whatever the trace's own length. The container lives only
// inside this helper, so the stream is drained here and not handed out.
std::vector<Color> segy(const Colormap& m, std::vector<Trace> traces, std::uint64_t spt, bool trim) {
  PropertyValues values = container<T::VecFloat32>(std::move(traces));
  auto it = colors_for_segy_traces(m, values, spt, trim);
  // ASSERT macros cannot be used in a function that returns a value, so the failure is recorded
  // and the next line leaves before the result is dereferenced.
  EXPECT_TRUE(it.has_value());
  if (!it) return {};
  return drain(*it);
}

TEST(SegyColoring, TrimmingPaddingAndCutting) {
  const Colormap m = black_white();
  const Color nd = kOpaqueGrey;
  // Seven samples against five per trace: the last two are cut off, leaving 0, 0, 3, 4, 0.
  // Trimming turns the outer zeros into no-data; without it they are coloured as the value 0,
  // which is black.
  const Trace t{{0, 0, 3, 4, 0, 0, 0}};
  EXPECT_EQ(segy(m, {t}, 5, true), (std::vector<Color>{nd, nd, grey(0.3f), grey(0.4f), nd}));
  EXPECT_EQ(segy(m, {t}, 5, false), (std::vector<Color>{grey(0), grey(0), grey(0.3f), grey(0.4f), grey(0)}));
  // A trace of zeros, with -0 counted as zero, is no-data throughout, and the missing fifth sample
  // is padded with the same colour.
  EXPECT_EQ(segy(m, {Trace{{0, -0.0f, 0, 0}}}, 5, true), std::vector<Color>(5, nd));
  // A null trace still fills its five places; otherwise the traces behind it would move forward.
  EXPECT_EQ(segy(m, {std::nullopt}, 5, true), std::vector<Color>(5, nd));
  EXPECT_EQ(segy(m, {Trace{{1, 2, 3, 4, 5, 6, 7}}}, 5, true),
            (std::vector<Color>{grey(0.1f), grey(0.2f), grey(0.3f), grey(0.4f), grey(0.5f)}));
  EXPECT_EQ(segy(m, {t, t}, 0, true), std::vector<Color>{});
  EXPECT_EQ(segy(m, {}, 5, true), std::vector<Color>{});
  // Zeros inside the trace stay; trailing zeros are counted only after the leading run.
  EXPECT_EQ(segy(m, {Trace{{0, 5, 0, 5, 0}}, Trace{{2}}}, 6, true),
            (std::vector<Color>{nd, grey(0.5f), grey(0), grey(0.5f), nd, nd, grey(0.2f), nd, nd, nd, nd, nd}));
}

TEST(SegyColoring, DiscreteMapsMatchSamplesByNumber) {
  // The leading 0 is trimmed and 7 has no key, and both give transparent no-data. The samples 2.5
  // and 1 find the keys "2.5" and "1" as numbers.
  const Colormap m = discrete_1_25(true);
  EXPECT_EQ(segy(m, {Trace{{0, 2.5f, 1, 7}}}, 4, true),
            (std::vector<Color>{kClear, Color::opaque(kGreen), Color::opaque(kRed), kClear}));
}

TEST(SegyColoring, SkippingMatchesTakingOneByOne) {
  const Colormap m = black_white();
  // Mixes a short, a null, a too long, an empty and a one-sample trace. At four samples each, the
  // five traces make 20 colours.
  const PropertyValues values =
      container<T::VecFloat32>({Trace{{0, 1, 2}}, std::nullopt, Trace{{3, 0, 0, 4, 5, 6}}, Trace{std::vector<float>{}}, Trace{{7}}});
  for (bool trim : {false, true}) {
    auto all = colors_for_segy_traces(m, values, 4, trim);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->remaining(), 20u);
    const auto expected = drain(*all);
    ASSERT_EQ(expected.size(), 20u);
    // Covers skips that end inside a trace, on a trace border such as 4 or 8, and up to three
    // places past the end.
    for (std::size_t n = 0; n <= 23; ++n) {
      auto it = colors_for_segy_traces(m, values, 4, trim);
      it->skip(n);
      EXPECT_EQ(it->remaining(), 20u - std::min<std::size_t>(n, 20u)) << n;
      const auto rest = drain(*it);
      EXPECT_EQ(rest, std::vector<Color>(expected.begin() + std::min<std::size_t>(n, 20u), expected.end()))
          << "trim " << trim << " skip " << n;
    }
    // Two skips in a row land where one skip of their sum does.
    auto it = colors_for_segy_traces(m, values, 4, trim);
    // The first skip ends at the last place of trace 0. The second crosses the whole null trace
    // and stops at place 9, the second sample of the third trace.
    it->skip(3);
    it->skip(6);
    EXPECT_EQ(drain(*it), std::vector<Color>(expected.begin() + 9, expected.end()));
  }
  // Five traces of this length exceed size_t, so the remaining count has to saturate at its
  // maximum. With a 64-bit size_t, two skips of the maximum use up two of the five traces, so
  // colours must remain; a wrapped position would break this.
  auto huge = colors_for_segy_traces(m, values, std::numeric_limits<std::uint64_t>::max(), true);
  EXPECT_EQ(huge->remaining(), std::numeric_limits<std::size_t>::max());
  huge->skip(std::numeric_limits<std::size_t>::max());
  huge->skip(std::numeric_limits<std::size_t>::max());
  EXPECT_GT(huge->remaining(), 0u);
}

TEST(SegyColoring, OtherTypesWarnAndFail) {
  const Colormap m = black_white();
  WarnCapture capture;
  // Float64 samples are refused, not narrowed to float32.
  const PropertyValues values = container<T::VecFloat64>({std::vector<double>{1}});
  auto it = colors_for_segy_traces(m, values, 1, true);
  ASSERT_FALSE(it.has_value());
  expect_type_mismatch(it.error());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, kyr_helper::tracing::Level::Warn);
  EXPECT_EQ(events[0].target, "kyr_geometry::color::shared_color_funcs");
  EXPECT_EQ(events[0].message, "Invalid property type for segy colorizing tpe=VecFloat64");
}

// ---- Choosing the property -----------------------------------------------------------------------

TEST(PropertyNamePattern, WildcardRule) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A semicolon separates alternatives, and an empty alternative matches only the empty name. A
  // star runs to the first occurrence of the character behind it and does not try later ones:
  // "a*c" on "abcbc" stops at the first c, and the leftover "bc" makes it fail. The character
  // behind a star is taken literally, so "*?" needs a real question mark. Otherwise ? stands for
  // one character, not one byte: the two-byte \xC3\xA9 counts once, and so does a stray \xFF.
  const Case cases[] = {
      {"Depth*;Z", "Depth", true},     {"Depth*;Z", "DepthMeters", true}, {"Depth*;Z", "Z", true},
      {"Depth*;Z", "z", false},        {"Depth*;Z", "ZZ", false},         {"Depth*;Z", "depth", false},
      {"a*c", "abc", true},            {"a*c", "ac", true},               {"a*c", "abcbc", false},
      {"a*c", "ab", false},            {"*o", "Porosity", false},         {"*y", "Porosity", true},
      {"*", "", true},                 {"*", "any name at all", true},    {"", "", true},
      {"", "a", false},                {"?", "a", true},                  {"?", "", false},
      {"?", "ab", false},              {"?", "\xC3\xA9", true},           {"?", "\xFF", true},
      {"??", "\xC3\xA9", false},       {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true}, {"a;", "", true},
      {"a;", "a", true},               {";", "", true},                   {"*?", "ab?", true},
      {"*?", "abc", false},            {"**", "x*", true},                {"**", "xx", false},
      {"P?r*", "Porosity", true},      {"P?r*;", "Pr", false},            {"x*\xC3\xA9", "x\xC3\xA9", true},
  };
  for (const Case& c : cases) EXPECT_EQ(name_matches_pattern(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

// The order matters: the tests compare addresses with entries 0, 2 and 3, and the cell-aligned
// "Poro" has to come before the point-aligned one.
PropertyList sample_properties() {
  PropertyList list;
  list.emplace_back("Poro", PropertyAlignment::CellAligned, container<T::Float64>({1.0}));
  list.emplace_back("Poro", PropertyAlignment::PointAligned, container<T::Float64>({2.0}));
  list.emplace_back("Depth", PropertyAlignment::PointAligned, container<T::Float64>({5.0, kNaN}));
  list.emplace_back("DepthMeters", PropertyAlignment::PointAligned, container<T::Int64>({1}));
  return list;
}

TEST(PropertySelection, ByName) {
  const PropertyList list = sample_properties();
  auto depth = find_property_by_name(list, "Depth");
  ASSERT_TRUE(depth.has_value());
  // The result points into the list and is no copy, so it is usable only while the list lives and
  // stays unchanged.
  EXPECT_EQ(*depth, &list[2].values);
  // The first of two equal names is cell-aligned: later entries are not considered.
  auto poro = find_property_by_name(list, "Poro");
  ASSERT_FALSE(poro.has_value());
  expect_type_mismatch(poro.error());
  EXPECT_EQ(poro.error().display(), "Mismatch between property type and values");
  // Names are compared with case, so "depth" does not find "Depth".
  auto missing = find_property_by_name(list, "depth");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "Desired property was not found");
  // Looks at the name only and returns the cell-aligned entry that find_property_by_name refuses.
  EXPECT_EQ(find_property_entry(list, "Poro"), &list[0]);
  EXPECT_EQ(find_property_entry(list, "x"), nullptr);

  GeometryCommon common;
  common.properties = sample_properties();
  const Colormap m = black_white();
  auto colors = colors_for_named_property(m, common, "Depth");
  ASSERT_TRUE(colors.has_value());
  // The value 5 lies in the middle of the ramp, and the stored NaN comes out as no-data.
  EXPECT_EQ(drain(*colors), (std::vector<Color>{grey(0.5f), kOpaqueGrey}));
  auto failed = colors_for_named_property(m, common, "Nope");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display(), "Desired property was not found");
}

TEST(PropertySelection, ByPattern) {
  const PropertyList list = sample_properties();
  // Entries 2 and 3 both match; the first in list order is taken.
  EXPECT_EQ(select_property_by_pattern(list, "Depth*;Z"), &list[2]);
  EXPECT_EQ(select_property_by_pattern(list, "X;DepthM*"), &list[3]);
  // Alignment plays no part in the choice: the first entry is cell-aligned and still selected.
  EXPECT_EQ(select_property_by_pattern(list, "*"), &list[0]);
  EXPECT_EQ(select_property_by_pattern(list, "Z"), nullptr);
  // Turns the null result of the plain selection into an error that quotes the pattern.
  auto required = select_required_property_by_pattern(list, "Z*");
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error().display(), "Couldn't select a single property based on this pattern: Z*");
  auto found = select_required_property_by_pattern(list, "D*");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, &list[2]);
}

} // namespace
} // namespace kyr_geometry::color
