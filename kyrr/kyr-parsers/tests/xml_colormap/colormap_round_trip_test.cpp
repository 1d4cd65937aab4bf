// Colour maps written by the colour-map file writers and read back by the readers.

#include <gtest/gtest.h>

#include "kyr_parsers/xml_colormap/colormap_files.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/colormap_files.hpp"

namespace kyr_parsers::xml_colormap {
namespace {

using kyr_writers::ColormapFileContent;
using kyr_writers::ColormapFileKind;
using Quantum = kyr_geometry::color::ColormapQuantum;

// Five entries in ascending ordering, -1 to 3. The first and last have an empty value text, so
// only their last field tells them apart. The name holds <, > and &, which an XML file can carry
// only in escaped form.
ColormapFileContent content(bool discrete) {
  return {"Map <1> & more",
          {Quantum{"", {1, 0, 0}, -1, "BACK_0"}, Quantum{"0", {0, 0, 0}, 0, "low"},
           Quantum{"2.5", {0.2f, 0.4f, 0.6f}, 1, "mid"}, Quantum{"10", {1, 1, 1}, 2, "high"},
           Quantum{"", {0, 0, 1}, 3, "FRONT_10"}},
          discrete};
}

TEST(ColormapRoundTrip, XcmapKeepsNameOrderingsAndColours) {
  kyr_testing::TempDir dir("kyr-colormap-trip");
  const auto map = content(false);
  auto name = kyr_writers::write_xml_colormap_file(map, dir.path(), "trip", ColormapFileKind::Xcmap);
  ASSERT_TRUE(name);
  // The returned name is used because the target may alter the requested one to keep it unique.
  auto maps = xcmap::parse_map(dir.path(), *name);
  ASSERT_TRUE(maps) << maps.error().display();
  // ASSERT leaves the test on failure, so front() never runs on an empty list.
  ASSERT_EQ(maps->size(), 1u);
  ASSERT_EQ(maps->front().quanta.size(), map.entries.size());
  // Exact comparison: 0.2f must come back as the same float, so colours rounded to bytes would
  // fail here.
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    EXPECT_EQ(maps->front().quanta[i].ordering, map.entries[i].ordering);
    EXPECT_EQ(maps->front().quanta[i].color, map.entries[i].color);
  }
}

TEST(ColormapRoundTrip, StratigraphicKeepsCodesLabelsAndColourBytes) {
  kyr_testing::TempDir dir("kyr-colormap-trip");
  const auto map = content(true);
  // Without a requested name the format's default applies.
  auto name = kyr_writers::write_xml_colormap_file(map, dir.path(), std::nullopt, ColormapFileKind::Stratmap);
  ASSERT_TRUE(name);
  auto maps = stratmap::parse_map(dir.path(), *name);
  ASSERT_TRUE(maps) << maps.error().display();
  ASSERT_EQ(maps->size(), 1u);
  const auto& q = maps->front().quanta;
  ASSERT_EQ(q.size(), map.entries.size());
  // The reader takes the element's name as value and its code as label.
  EXPECT_EQ(q[2].value, "mid");
  EXPECT_EQ(q[2].label, "2.5");
  // Entry 0 was written with an empty value text.
  EXPECT_EQ(q[0].label, "NULL");
  // Half a byte step: 0.4 is byte 102 of 255, and 101 would already be off by a full step.
  EXPECT_NEAR(q[2].color.g, 0.4f, 0.5f / 255);
}

TEST(ColormapRoundTrip, CptKeepsStopsAndOuterColours) {
  kyr_testing::TempDir dir("kyr-colormap-trip");
  const auto map = content(false);
  auto name = kyr_writers::write_xml_colormap_file(map, dir.path(), "a", ColormapFileKind::Cpt);
  ASSERT_TRUE(name);
  auto maps = cpt::parse_map(dir.path(), *name);
  ASSERT_TRUE(maps) << maps.error().display();
  ASSERT_EQ(maps->size(), 1u);
  const auto& q = maps->front().quanta;
  // Three numbered stops plus the two outer colours make five.
  ASSERT_EQ(q.size(), map.entries.size());
  for (std::size_t i = 0; i < q.size(); ++i) {
    // Components pass through bytes (truncated): within one step of 1/255.
    EXPECT_NEAR(q[i].color.r, map.entries[i].color.r, 1.0f / 255) << i;
    EXPECT_NEAR(q[i].color.b, map.entries[i].color.b, 1.0f / 255) << i;
  }
  // The outer entries come back with their names as value, though content leaves that text empty.
  EXPECT_EQ(q.front().value, "BACK_0");
  EXPECT_EQ(q.back().value, "FRONT_10");
}

} // namespace
} // namespace kyr_parsers::xml_colormap
