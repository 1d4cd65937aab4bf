/*
 * Reads streams partly in blocks and partly item by item, and checks that both ways advance one
 * shared position, for property slots and for listed items. A stream that cannot hand out blocks
 * answers with nothing and still yields its items through next(), so a caller can fall back on
 * that.
 */
#include "kyr_geometry/streamed_geometry.hpp"

#include <gtest/gtest.h>

namespace kyr_geometry {
namespace {

// The column is 0, 1, missing, 3, 4: each present value equals its index, which makes a wrong
// offset visible.
PointSet five_points() {
  PointSet ps;
  ps.common.name = "p";
  ps.points.resize(5);
  auto v = PropertyValues::empty(PropertyValueType::Float64);
  for (int i = 0; i < 5; ++i) v.as<PropertyValueType::Float64>().push(i == 2 ? std::nullopt : std::optional<double>(i));
  ps.common.properties.emplace_back("v", PropertyAlignment::PointAligned, std::move(v));
  return ps;
}

// k counts from the start of the block, so first is added to reach the place in the column. A
// missing value reads as -1, which the column never holds.
double slot(const PropertySlots& s, std::size_t k) {
  return s.values->as<PropertyValueType::Float64>().get(s.first + k).value_or(-1);
}

TEST(PropertySlotsTest, TakenSlotsAndItemsShareOnePlaceInTheStream) {
  auto g = stream_buffered_geometry(BufferedGeometry::point_set(five_points()));
  auto stream = g->take_property(0);
  ASSERT_TRUE(stream);
  auto& s = **stream;
  const auto first = next_property_slots(s, 2);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, 0u);
  ASSERT_EQ(first->count, 2u);
  EXPECT_EQ(slot(*first, 1), 1.0);
  // The third value comes as an item, and is missing.
  auto item = s.next();
  ASSERT_TRUE(item && *item);
  EXPECT_FALSE(std::get<std::optional<double>>(**item).has_value());
  // Asking for more than is left gives what is left, then nothing; next() agrees.
  const auto rest = next_property_slots(s, 10);
  ASSERT_TRUE(rest);
  // first counts from the start of the column, not from the last block: two slots and one item are
  // gone, so it is 3.
  EXPECT_EQ(rest->first, 3u);
  ASSERT_EQ(rest->count, 2u);
  EXPECT_EQ(slot(*rest, 1), 4.0);
  EXPECT_FALSE(next_property_slots(s, 10));
  EXPECT_FALSE(s.next());
}

TEST(PropertySlotsTest, OtherStreamsGiveNoSlotsAndKeepTheirItems) {
  std::vector<PropertyValueItem> items;
  // These items are already separate values, not a typed column, so there is nothing for slots to
  // point into.
  items.emplace_back(std::in_place_index<1>, 7.0);
  VectorItemStream<PropertyValueItem> s(std::move(items));
  EXPECT_FALSE(next_property_slots(s, 4));
  auto item = s.next();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ(std::get<std::optional<double>>(**item), 7.0);
}

TEST(ListedItemsTest, TakenItemsAndNextShareOnePlaceInTheStream) {
  VectorItemStream<Point> s({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  const auto first = next_listed_items(s, 2);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[1].x, 1.0);
  auto item = s.next();
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((**item).x, 2.0);
  const auto rest = next_listed_items(s, 10);
  ASSERT_TRUE(rest);
  ASSERT_EQ(rest->size(), 1u);
  EXPECT_EQ(rest->front().x, 3.0);
  EXPECT_FALSE(next_listed_items(s, 10));
  EXPECT_FALSE(s.next());
  // A stream that is not a list gives none.
  auto g = stream_buffered_geometry(BufferedGeometry::point_set(five_points()));
  auto values = g->take_property(0);
  ASSERT_TRUE(values);
  // Passes on next() alone, which hides the kind of stream behind it. It does not own inner, so
  // values must outlive it.
  struct Forward final : ItemStream<PropertyValueItem> {
    ItemStream<PropertyValueItem>* inner;
    std::optional<kyr_helper::Result<PropertyValueItem>> next() override { return inner->next(); }
  } forward;
  forward.inner = values->get();
  EXPECT_FALSE(next_listed_items<PropertyValueItem>(forward, 3));
  EXPECT_FALSE(next_property_slots(forward, 3));
  EXPECT_TRUE(forward.next());
}

} // namespace
} // namespace kyr_geometry
