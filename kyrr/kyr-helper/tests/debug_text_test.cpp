/*
 * Pins the exact text that debug_text produces, from single floats and strings up to records,
 * containers, locked values and range bounds. Pt and Empty are registered through the KYR_DEBUG
 * macros, and the later tests nest them in vectors and in a fmt argument, so the same element
 * formatting shows through at each level. DebugWriter is also driven directly, appending to a
 * string that the caller owns.
 */
#include "kyr_helper/debug_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace kyr_helper {
namespace {

struct Pt {
  double x, y, z;
};
KYR_DEBUG_RECORD(Pt, "Point", x, y, z)

struct Empty {};
// The registered name is what gets printed, not the C++ type name: Empty{} gives CsvWriter.
KYR_DEBUG_UNIT(Empty, "CsvWriter")

TEST(DebugText, FloatForms) {
  struct Case {
    double v;
    const char* text;
  };
  // The form changes at both ends of the range: 9999999999999998.0 and 0.0001 stay positional,
  // while 1e16 and 0.00001 turn to an exponent. Negative zero keeps its sign, and whole numbers
  // keep ".0".
  const Case cases[] = {
      {1.0, "1.0"},         {-0.5, "-0.5"},     {-0.0, "-0.0"},      {0.0, "0.0"},
      {1e16, "1e16"},       {1.5e16, "1.5e16"}, {9999999999999998.0, "9999999999999998.0"},
      {2.5e-5, "2.5e-5"},   {0.0001, "0.0001"}, {0.00001, "1e-5"},   {0.1, "0.1"},
      {1e21, "1e21"},       {123.456, "123.456"}, {-1e300, "-1e300"}, {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.v), c.text) << c.text;
}

// Widened to double, 0.1f is 0.10000000149011612, so the digits have to be chosen in float
// precision to give 0.1.
TEST(DebugText, Float32UsesItsOwnShortestDigits) {
  EXPECT_EQ(debug_text(0.1f), "0.1");
  EXPECT_EQ(debug_text(1.0f), "1.0");
  EXPECT_EQ(debug_text(3e-5f), "3e-5");
}

TEST(DebugText, TextEscapes) {
  EXPECT_EQ(debug_text(std::string("a\"b\\c")), R"("a\"b\\c")");
  EXPECT_EQ(debug_text(std::string("t\tr\rn\n")), R"("t\tr\rn\n")");
  // The length of 5 keeps the NUL and the x; without it the string would end after "nul".
  EXPECT_EQ(debug_text(std::string("nul\0x", 5)), R"("nul\0x")");
  EXPECT_EQ(debug_text(std::string("\x01")), R"("\u{1}")");
  EXPECT_EQ(debug_text(std::string("\x7f")), R"("\u{7f}")");
  EXPECT_EQ(debug_text(std::string("grüße €")), "\"grüße €\"");
  EXPECT_EQ(debug_text(std::string("'")), "\"'\"");
  EXPECT_EQ(debug_text(std::string("")), "\"\"");
  EXPECT_EQ(debug_text(std::string("a\u2028b")), R"("a\u{2028}b")");
}

TEST(DebugText, RecordsAndContainers) {
  EXPECT_EQ(debug_text(Pt{1, -0.0, 1e16}), "Point { x: 1.0, y: -0.0, z: 1e16 }");
  EXPECT_EQ(debug_text(Empty{}), "CsvWriter");
  EXPECT_EQ(debug_text(std::vector<Pt>{{0, 0, 0}, {1, 0, 0}}),
            "[Point { x: 0.0, y: 0.0, z: 0.0 }, Point { x: 1.0, y: 0.0, z: 0.0 }]");
  EXPECT_EQ(debug_text(std::optional<int>{}), "None");
  EXPECT_EQ(debug_text(std::optional<double>{2.0}), "Some(2.0)");
  EXPECT_EQ(debug_text(std::pair<double, double>{1.5, 2.0}), "(1.5, 2.0)");
  EXPECT_EQ(debug_text(std::map<std::string, int>{{"a", 1}, {"b", -2}}), R"({"a": 1, "b": -2})");
  EXPECT_EQ(debug_text(std::vector<bool>{true, false}), "[true, false]");
  EXPECT_EQ(debug_text(std::int64_t{-7}), "-7");
  EXPECT_EQ(debug_text(std::uint64_t{18446744073709551615ull}), "18446744073709551615");
  EXPECT_EQ(debug_text(std::vector<int>{}), "[]");
}

TEST(DebugText, TuplesAndFmt) {
  std::string out;
  DebugWriter w(out);
  w.tuple("TimeStamp").value(std::string("x")).finish();
  EXPECT_EQ(out, "TimeStamp(\"x\")");
  EXPECT_EQ(fmt::format("u={}", dbg(Pt{1, 2, 3})), "u=Point { x: 1.0, y: 2.0, z: 3.0 }");
}

TEST(DebugText, LockedValuesAndBounds) {
  std::mutex m;
  const int value = 7;
  // The third member is left out here and prints as false; the case below passes true.
  EXPECT_EQ(debug_text(DebugLocked<int, std::mutex>{m, value}), "Mutex { data: 7, poisoned: false, .. }");
  {
    std::lock_guard held(m);
    EXPECT_EQ(debug_text(DebugLocked<int, std::mutex>{m, value, true}),
              "Mutex { data: <locked>, poisoned: true, .. }");
  }
  using B = RangeBound<double>;
  EXPECT_EQ(debug_text(B{B::Kind::Included, 1.0}), "Included(1.0)");
  EXPECT_EQ(debug_text(B{B::Kind::Excluded, 2.5}), "Excluded(2.5)");
  EXPECT_EQ(debug_text(B{}), "Unbounded");
}

} // namespace
} // namespace kyr_helper
