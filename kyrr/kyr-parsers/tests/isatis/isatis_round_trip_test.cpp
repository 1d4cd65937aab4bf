// Voxets written by the Isatis grid writer and read back by the Isatis reader: the same placement,
// the same field names and the same values, missing values included.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kyr_geometry/regular_grid.hpp"
#include "kyr_parsers/isatis/reader.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "kyr_writers/isatis/isatis_writer.hpp"
#include "kyr_writers/output.hpp"

namespace kyr_parsers::isatis {
namespace {

namespace kg = kyr_geometry;
using kg::PropertyAlignment;
using kg::PropertyValues;
using kg::PropertyValueType;

/// `voxet` written by the Isatis grid writer into `dir`, and its header `header` read back by the
/// Isatis reader into `got`.
void write_and_read_back(kg::BufferedGeometry voxet, const kyr_testing::TempDir& dir, const std::string& header,
                         std::optional<kg::BufferedGeometry>& got) {
  kyr_writers::FileWriter target(dir.path());
  kg::InMemorySource source(std::move(voxet));
  ASSERT_TRUE(kyr_writers::isatis::IsatisGeometryWriter().write_file(target, source));
  ASSERT_TRUE(target.finish());
  auto g = parse_file_in_memory(IsatisParser(), InputDirectory{dir.path()}, header);
  ASSERT_TRUE(g) << g.error().full();
  got = std::move(*g);
}

TEST(IsatisRoundTrip, WrittenVoxetReadsBackEqual) {
  constexpr std::size_t kCells = 3 * 2 * 4;
  auto grade = PropertyValues::empty(PropertyValueType::Float64);
  auto density = PropertyValues::empty(PropertyValueType::Float64);
  for (std::size_t n = 0; n < kCells; ++n) {
    grade.as<PropertyValueType::Float64>().push(n % 5 == 0 ? std::nullopt : std::optional<double>(n * 0.1 - 1));
    density.as<PropertyValueType::Float64>().push(2.5 + double(n) / 8);
  }
  kg::PropertyList props;
  props.emplace_back("grade", PropertyAlignment::PointAligned, grade);
  props.emplace_back("density", PropertyAlignment::PointAligned, density);
  const kg::Point origin{100, 200, -50};
  const kg::GridOrientation axes{{10, 0, 0}, {0, 20, 0}, {0, 0, 5}};
  auto voxet = kg::BufferedGeometry::voxet(kg::regular_grid_new("Block", props, {}, origin, false, std::nullopt,
                                                                std::nullopt, {{0, 0, 0}, {3, 2, 4}}, axes));

  kyr_testing::TempDir dir("isatis-round-trip");
  std::optional<kg::BufferedGeometry> g;
  ASSERT_NO_FATAL_FAILURE(write_and_read_back(std::move(voxet), dir, "Block.hd", g));
  const kg::RegularGrid* grid = g->get_if<kg::RegularGrid>();
  const kg::GeometryCommon* common = grid ? &g->common() : nullptr;
  if (const auto* whole = g->get_if<kg::SubdividedGeometry>()) {
    ASSERT_EQ(whole->parts.size(), 1u);
    grid = whole->parts[0].get_if<kg::RegularGrid>();
    common = &whole->parts[0].common();
  }
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->orientation, axes);
  EXPECT_EQ(kg::grid_bounds_extent(grid->bounds), (std::array<std::uint64_t, 3>{3, 2, 4}));
  const auto& got = common->properties;
  ASSERT_EQ(got.size(), 2u);
  for (std::size_t p = 0; p < 2; ++p) {
    EXPECT_EQ(got[p].name, props[p].name);
    EXPECT_EQ(got[p].values, props[p].values) << got[p].name;
  }
}

// A grid turned in the plane keeps its place through the header's angles: written and read
// back, its corner and axes are where they were (within the angles' nine decimals).
TEST(IsatisRoundTrip, TurnedVoxetKeepsItsPlace) {
  auto v = PropertyValues::empty(PropertyValueType::Float64);
  for (int n = 0; n < 6; ++n) v.as<PropertyValueType::Float64>().push(double(n));
  kg::PropertyList props;
  props.emplace_back("v", PropertyAlignment::PointAligned, v);
  const kg::Point origin{100, 200, -50};
  const kg::GridOrientation axes{{6, 8, 0}, {-16, 12, 0}, {0, 0, 5}};
  auto voxet = kg::BufferedGeometry::voxet(kg::regular_grid_new("Turned", props, {}, origin, false, std::nullopt,
                                                                std::nullopt, {{0, 0, 0}, {3, 2, 1}}, axes));
  kyr_testing::TempDir dir("isatis-round-trip");
  std::optional<kg::BufferedGeometry> g;
  ASSERT_NO_FATAL_FAILURE(write_and_read_back(std::move(voxet), dir, "Turned.hd", g));
  const auto& got = g->common().origin;
  EXPECT_NEAR(got.x, origin.x, 1e-6);
  EXPECT_NEAR(got.y, origin.y, 1e-6);
  EXPECT_NEAR(got.z, origin.z, 1e-6);
  const auto* whole = g->get_if<kg::SubdividedGeometry>();
  ASSERT_TRUE(whole != nullptr && whole->parts.size() == 1);
  const auto& o = whole->parts[0].get_if<kg::RegularGrid>()->orientation;
  for (const auto& [want, have] : {std::pair{axes.u_direction, o.u_direction}, std::pair{axes.v_direction, o.v_direction},
                                   std::pair{axes.w_direction, o.w_direction}}) {
    EXPECT_NEAR(have.u, want.u, 1e-6);
    EXPECT_NEAR(have.v, want.v, 1e-6);
    EXPECT_NEAR(have.w, want.w, 1e-6);
  }
}

} // namespace
} // namespace kyr_parsers::isatis

namespace kyr_parsers::isatis {
namespace {

// Texts that hold the separator, a double quote, a line break, open with the comment sign or are
// empty come back as they were, each in its own cell, the numbers of the cells after them in theirs.
TEST(IsatisRoundTrip, TextsWithSeparatorsQuotesAndLineBreaksKeepTheirCells) {
  const std::vector<std::optional<std::string>> texts = {
      "plain", "a,b", "say \"hi\"", "\"quoted\"", "two\nlines", "cr\r\nlf", "# not a comment", std::nullopt, ",", " lead", ""};
  auto rock = PropertyValues::empty(PropertyValueType::String);
  auto grade = PropertyValues::empty(PropertyValueType::Float64);
  for (std::size_t n = 0; n < texts.size(); ++n) {
    rock.as<PropertyValueType::String>().push(texts[n]);
    grade.as<PropertyValueType::Float64>().push(0.5 + double(n));
  }
  kg::PropertyList props;
  props.emplace_back("rock", PropertyAlignment::PointAligned, rock);
  props.emplace_back("grade", PropertyAlignment::PointAligned, grade);
  auto voxet = kg::BufferedGeometry::voxet(kg::regular_grid_new("Texts", props, {}, {0, 0, 0}, false, std::nullopt,
                                                                std::nullopt, {{0, 0, 0}, {texts.size(), 1, 1}},
                                                                {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  kyr_testing::TempDir dir("isatis-texts");
  std::optional<kg::BufferedGeometry> g;
  ASSERT_NO_FATAL_FAILURE(write_and_read_back(std::move(voxet), dir, "Texts.hd", g));
  const auto* whole = g->get_if<kg::SubdividedGeometry>();
  ASSERT_TRUE(whole && whole->parts.size() == 1);
  const auto& got = whole->parts[0].common().properties;
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].values, props[0].values);
  EXPECT_EQ(got[1].values, props[1].values);
}

// A field name that holds a double quote or a line break, which the header's quoted name cannot
// hold, is refused by name: written, it lost its end and every field after it.
TEST(IsatisRoundTrip, ANameThatAHeaderCannotHoldIsRefused) {
  for (const std::string name : {"say \"x\"", "two\nlines"}) {
    SCOPED_TRACE(name);
    auto a = PropertyValues::empty(PropertyValueType::Float64);
    a.as<PropertyValueType::Float64>().push(1.5);
    auto b = a;
    kg::PropertyList props;
    props.emplace_back(name, PropertyAlignment::PointAligned, a);
    props.emplace_back("b", PropertyAlignment::PointAligned, b);
    auto voxet = kg::BufferedGeometry::voxet(kg::regular_grid_new("Q", props, {}, {0, 0, 0}, false, std::nullopt,
                                                                  std::nullopt, {{0, 0, 0}, {1, 1, 1}},
                                                                  {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    kyr_testing::TempDir dir("isatis-names");
    kyr_writers::FileWriter target(dir.path());
    kg::InMemorySource source(std::move(voxet));
    const auto written = kyr_writers::isatis::IsatisGeometryWriter().write_file(target, source);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "The property name '" + name +
                                             "' holds a double quote or a line break, which an Isatis header cannot hold");
  }
}

} // namespace
} // namespace kyr_parsers::isatis
