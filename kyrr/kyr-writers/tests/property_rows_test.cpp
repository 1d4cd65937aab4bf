// Property rows: the value streams of chosen properties zipped row by row, ending with the
// shortest, with the stream that ended first named, missing streams refused or left out, and
// error items handed out with their row.

#include <gtest/gtest.h>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_writers/property_rows.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
using kg::PropertyAlignment;
using kg::PropertyValueItem;
using kg::PropertyValues;
using kg::PropertyValueType;

template <PropertyValueType V>
PropertyValues values(std::vector<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

std::unique_ptr<kg::StreamedGeometry> geometry(kg::PropertyList props) {
  kg::PointSet ps;
  ps.common.name = "g";
  ps.common.properties = std::move(props);
  return kg::stream_buffered_geometry(kg::BufferedGeometry::point_set(std::move(ps)));
}

kg::PropertyList three() {
  kg::PropertyList p;
  p.emplace_back("A", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, std::nullopt, 3}));
  p.emplace_back("B", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({0.5, 1.5}));
  p.emplace_back("C", PropertyAlignment::CellAligned, values<PropertyValueType::String>({"x", "y", "z"}));
  return p;
}

std::vector<std::vector<PropertyValueItem>> all_rows(PropertyRows& rows) {
  std::vector<std::vector<PropertyValueItem>> out;
  while (auto row = rows.next()) {
    EXPECT_TRUE(*row);
    if (!*row) break;
    out.emplace_back((*row)->begin(), (*row)->end());
  }
  return out;
}

TEST(PropertyRowsTest, RowsEndWithTheShortestStream) {
  auto g = geometry(three());
  const std::size_t chosen[] = {0, 1, 2};
  auto rows = PropertyRows::take(*g, chosen, MissingPropertyStream::Fail);
  ASSERT_TRUE(rows);
  const auto got = all_rows(*rows);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::vector<PropertyValueItem>{PropertyValueItem(std::in_place_index<0>, 1),
                                                    PropertyValueItem(std::in_place_index<1>, 0.5),
                                                    PropertyValueItem(std::in_place_index<4>, "x")}));
  EXPECT_EQ(got[1][0], PropertyValueItem(std::in_place_index<0>, std::nullopt));
  EXPECT_EQ(rows->ended_column(), std::optional<std::size_t>(1));
  EXPECT_EQ(rows->rows(), 2u);
  EXPECT_FALSE(rows->next()); // stays ended
}

TEST(PropertyRowsTest, ChosenOrderAndNoColumns) {
  auto g = geometry(three());
  const std::size_t chosen[] = {2, 0};
  auto rows = PropertyRows::take(*g, chosen, MissingPropertyStream::Fail);
  ASSERT_TRUE(rows);
  const auto got = all_rows(*rows);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], (std::vector<PropertyValueItem>{PropertyValueItem(std::in_place_index<4>, "z"),
                                                    PropertyValueItem(std::in_place_index<0>, 3)}));
  EXPECT_EQ(rows->ended_column(), std::optional<std::size_t>(0));

  auto empty = PropertyRows::take(*geometry({}), {}, MissingPropertyStream::Fail);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(empty->next());
}

TEST(PropertyRowsTest, MissingStreams) {
  struct Case {
    std::vector<std::size_t> taken_before;
    MissingPropertyStream policy;
    std::optional<std::vector<std::size_t>> columns; // none: refused with "Must be there"
  };
  const Case cases[] = {
      {{1}, MissingPropertyStream::DropAfterFirst, std::vector<std::size_t>{0, 2}},
      {{1}, MissingPropertyStream::Fail, std::nullopt},
      {{0}, MissingPropertyStream::DropAfterFirst, std::nullopt},
      {{}, MissingPropertyStream::DropAfterFirst, std::vector<std::size_t>{0, 1, 2}},
  };
  for (const auto& c : cases) {
    auto g = geometry(three());
    for (auto i : c.taken_before) ASSERT_TRUE(g->take_property(i));
    const std::size_t chosen[] = {0, 1, 2};
    auto rows = PropertyRows::take(*g, chosen, c.policy);
    ASSERT_EQ(bool(rows), bool(c.columns));
    if (rows) {
      EXPECT_EQ(rows->columns(), *c.columns);
    } else {
      EXPECT_EQ(rows.error().display(), "Must be there");
    }
  }
}

/// A stream of one value and then an error item.
class Failing final : public kg::ItemStream<PropertyValueItem> {
public:
  std::optional<Result<PropertyValueItem>> next() override {
    if (n_++ == 0) return Result<PropertyValueItem>(PropertyValueItem(std::in_place_index<2>, 1.0f));
    return Result<PropertyValueItem>(kyr_helper::fail_message("download broke"));
  }

private:
  int n_ = 0;
};

class OneProperty final : public kg::StreamedGeometry {
public:
  OneProperty() { header_.properties.push_back({"f", PropertyAlignment::PointAligned, PropertyValueType::Float32}); }
  const kg::StreamedGeometryHeader& header() const override { return header_; }
  std::optional<kg::ItemStreamPtr<kg::Point>> take_points() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<kg::ElementIndices>> take_elements() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<PropertyValueItem>> take_property(std::size_t) override {
    return std::make_unique<Failing>();
  }
  std::optional<kg::ItemStreamPtr<std::optional<double>>> take_elevations() override { return std::nullopt; }
  Result<std::optional<kg::RegionFlags>> take_region_flags() override { return std::optional<kg::RegionFlags>{}; }
  std::optional<kg::ItemStreamPtr<std::uint8_t>> take_node_flags() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<kg::FullSplitNode>> take_split_nodes() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<kg::CellFace>> take_faces(std::size_t) override { return std::nullopt; }

private:
  kg::StreamedGeometryHeader header_;
};

TEST(PropertyRowsTest, ErrorItemComesWithItsRow) {
  OneProperty g;
  const std::size_t chosen[] = {0};
  auto rows = PropertyRows::take(g, chosen, MissingPropertyStream::Fail);
  ASSERT_TRUE(rows);
  auto first = rows->next();
  ASSERT_TRUE(first && *first);
  auto second = rows->next();
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().display(), "download broke");
  EXPECT_FALSE(rows->next());
}

} // namespace
} // namespace kyr_writers
