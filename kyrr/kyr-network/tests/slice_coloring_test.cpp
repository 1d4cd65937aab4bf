// The colouring record of s-grid slices: member order, compact form, escaping, failing sinks.

#include "kyr_network/slice_coloring.hpp"

#include <gtest/gtest.h>

namespace kyr_network {
namespace {

TEST(SlicePropertyColoring, CompactObjectInFixedOrder) {
  // Segments are JSON already and are put into the record as they stand, without quoting or
  // escaping.
  const std::string seg = R"({"value":1.5,"color":[255,0,0,255]})";
  // The cases cover two segments joined by a comma, the smallest 64-bit id with empty fields, and
  // escaping: quote, backslash and control characters are escaped, while "Größe" stays as UTF-8.
  // The smallest id is written as a subtraction because its positive part alone does not fit a
  // signed 64-bit integer.
  const std::pair<SlicePropertyColoring, std::string> cases[] = {
      {{7, "Fault A", 42, "porosity", {seg, seg}},
       R"({"colormapId":7,"featureName":"Fault A","featureId":42,"propertyName":"porosity","segments":[)" + seg +
           "," + seg + "]}"},
      {{-1, "", -9'223'372'036'854'775'807 - 1, "p", {}},
       R"({"colormapId":-1,"featureName":"","featureId":-9223372036854775808,"propertyName":"p","segments":[]})"},
      {{0, "q\"uo\\te\n\x01", 1, "Größe", {}},
       R"({"colormapId":0,"featureName":"q\"uo\\te\n\u0001","featureId":1,"propertyName":"Größe","segments":[]})"},
  };
  for (const auto& [record, want] : cases) {
    auto got = slice_property_coloring_json(record);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, want);
  }
}

TEST(SlicePropertyColoring, FailuresOfTheSinkAndOfTheText) {
  const SlicePropertyColoring record{3, "f", 4, "p", {"{}", "{}"}};
  // A sink that takes n pieces and refuses the next: the writing stops there with its failure.
  for (int take = 0; take < 8; ++take) {
    std::string out;
    int pieces = 0;
    auto r = write_slice_property_coloring(record, [&](std::string_view bytes) -> kyr_helper::Status {
      // The refused piece is counted too, so with take at 2 the third piece fails and pieces ends
      // at 3.
      if (pieces++ == take) return kyr_helper::fail_message("disk full");
      out.append(bytes);
      return {};
    });
    // The writer needed no more pieces than the sink accepts, so nothing was refused and the text
    // must be complete.
    if (pieces <= take) {
      ASSERT_TRUE(r) << take;
      EXPECT_EQ(out, *slice_property_coloring_json(record));
      continue;
    }
    ASSERT_FALSE(r) << take;
    EXPECT_EQ(r.error().display(), "disk full");
    EXPECT_EQ(pieces, take + 1);
    EXPECT_TRUE(slice_property_coloring_json(record)->starts_with(out)) << out;
  }
  // The byte 0xFF cannot occur in UTF-8, so the name is refused.
  auto bad = slice_property_coloring_json({1, "a\xFF", 2, "p", {}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().display().find("not valid UTF-8"), std::string::npos);
}

} // namespace
} // namespace kyr_network
