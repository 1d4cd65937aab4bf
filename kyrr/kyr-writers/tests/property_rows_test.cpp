// Property rows: the value streams of chosen properties zipped row by row, ending with the
// shortest, with the stream that ended first named, missing streams refused or left out, and
// error items handed out with their row; blocks of container slots taken between rows.

#include <gtest/gtest.h>

#include <set>

#include "kyr_geometry/streamed_geometry.hpp"
#include "kyr_writers/property_rows.hpp"

namespace kyr_writers {
namespace {

namespace kg = kyr_geometry;
using kg::PropertyAlignment;
using kg::PropertyValueItem;
using kg::PropertyValues;
using kg::PropertyValueType;

// V fixes both the container's type and the element type of the list; std::nullopt in the list
// becomes a missing value that still takes up a row.
template <PropertyValueType V>
PropertyValues values(std::vector<std::optional<kg::element_t<V>>> list) {
  auto v = PropertyValues::empty(V);
  for (const auto& x : list) v.template as<V>().push(x);
  return v;
}

// The point set gets columns but no points, so the number of rows in these tests depends on the
// columns alone.
std::unique_ptr<kg::StreamedGeometry> geometry(kg::PropertyList props) {
  kg::PointSet ps;
  ps.common.name = "g";
  ps.common.properties = std::move(props);
  return kg::stream_buffered_geometry(kg::BufferedGeometry::point_set(std::move(ps)));
}

// B is one value shorter than A and C, which makes it the column that ends the rows. C is aligned
// to cells while the others are aligned to points, so rows also join columns of different
// alignment.
kg::PropertyList three() {
  kg::PropertyList p;
  p.emplace_back("A", PropertyAlignment::PointAligned, values<PropertyValueType::Int64>({1, std::nullopt, 3}));
  p.emplace_back("B", PropertyAlignment::PointAligned, values<PropertyValueType::Float64>({0.5, 1.5}));
  p.emplace_back("C", PropertyAlignment::CellAligned, values<PropertyValueType::String>({"x", "y", "z"}));
  return p;
}

// An empty optional from next() means the end, while a present but failed result means an error.
// The loop leaves on an error, since reading the row of a failed result would be wrong. Items are
// copied out so that all rows can be compared after the loop.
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
  // The index picks the variant alternative: 0 for Int64, 1 for Float64, 4 for String. Naming it
  // avoids relying on a conversion from the plain literal.
  EXPECT_EQ(got[0], (std::vector<PropertyValueItem>{PropertyValueItem(std::in_place_index<0>, 1),
                                                    PropertyValueItem(std::in_place_index<1>, 0.5),
                                                    PropertyValueItem(std::in_place_index<4>, "x")}));
  // A missing value is an item like others and doesn't end the stream.
  EXPECT_EQ(got[1][0], PropertyValueItem(std::in_place_index<0>, std::nullopt));
  // On the third call A still has a value and B has none, so column 1 is named and the row begun
  // with A isn't counted.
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
  // Items follow the chosen order, not the order of the properties: C comes first, then A.
  EXPECT_EQ(got[2], (std::vector<PropertyValueItem>{PropertyValueItem(std::in_place_index<4>, "z"),
                                                    PropertyValueItem(std::in_place_index<0>, 3)}));
  // Both columns hold three values and run out on the same call, yet one of them is named.
  EXPECT_EQ(rows->ended_column(), std::optional<std::size_t>(0));

  // The geometry is a temporary that is gone after this statement, so rows without columns must
  // not depend on it. With no stream to end them they must end at once, or a caller's loop would
  // never stop.
  auto empty = PropertyRows::take(*geometry({}), {}, MissingPropertyStream::Fail);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(empty->next());
}

// A property stream can be taken once, so taking it beforehand makes it missing for the rows. With
// DropAfterFirst, a missing column 1 leaves 0 and 2, but a missing column 0 is refused just as
// under Fail.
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
    // Stops the test on a mismatch, so the branches below read the columns or the error only where
    // they exist.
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
    // The counter lets only the first call give a value. Later calls give the error again and
    // again, so this stream never reports an end by itself.
    if (n_++ == 0) return Result<PropertyValueItem>(PropertyValueItem(std::in_place_index<2>, 1.0f));
    return Result<PropertyValueItem>(kyr_helper::fail_message("download broke"));
  }

private:
  int n_ = 0;
};

// Offers a single Float32 property and nothing else. The index passed to take_property is ignored,
// and each call makes a new failing stream.
class OneProperty final : public kg::StreamedGeometry {
public:
  OneProperty() { header_.properties.push_back({"f", PropertyAlignment::PointAligned, PropertyValueType::Float32}); }
  const kg::StreamedGeometryHeader& header() const override { return header_; }
  std::optional<kg::ItemStreamPtr<kg::Point>> take_points() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<kg::ElementIndices>> take_elements() override { return std::nullopt; }
  std::optional<kg::ItemStreamPtr<PropertyValueItem>> take_property(std::size_t) override {
    return std::make_unique<Failing>();
  }
  std::optional<kg::ItemStreamPtr<std::optional<double>>> take_elevation_source() override { return std::nullopt; }
  Result<std::optional<kg::RegionFlags>> collect_region_flag_data() override { return std::optional<kg::RegionFlags>{}; }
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
  // The error arrives inside a present optional, so a caller who tests only for the end would miss
  // it.
  auto second = rows->next();
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().display(), "download broke");
  // The stream would give another error here, so it is the rows that end after the first one.
  EXPECT_FALSE(rows->next());
}

/// A stream that only forwards next(), as a download's does: it gives no slots.
class Forward final : public kg::ItemStream<PropertyValueItem> {
public:
  explicit Forward(kg::ItemStreamPtr<PropertyValueItem> inner) : inner_(std::move(inner)) {}
  std::optional<Result<PropertyValueItem>> next() override { return inner_->next(); }

private:
  kg::ItemStreamPtr<PropertyValueItem> inner_;
};

/// A point set in memory whose chosen properties come one by one.
class SomeOneByOne final : public kg::StreamedGeometry {
public:
  SomeOneByOne(kg::PropertyList props, std::set<std::size_t> one_by_one)
      : inner_(geometry(std::move(props))), one_by_one_(std::move(one_by_one)) {}
  const kg::StreamedGeometryHeader& header() const override { return inner_->header(); }
  std::optional<kg::ItemStreamPtr<kg::Point>> take_points() override { return inner_->take_points(); }
  std::optional<kg::ItemStreamPtr<kg::ElementIndices>> take_elements() override { return inner_->take_elements(); }
  std::optional<kg::ItemStreamPtr<PropertyValueItem>> take_property(std::size_t i) override {
    auto s = inner_->take_property(i);
    // A stream already taken comes back empty and must be returned before it is dereferenced
    // below.
    if (!s || !one_by_one_.contains(i)) return s;
    return std::make_unique<Forward>(std::move(*s));
  }
  std::optional<kg::ItemStreamPtr<std::optional<double>>> take_elevation_source() override {
    return inner_->take_elevation_source();
  }
  Result<std::optional<kg::RegionFlags>> collect_region_flag_data() override { return inner_->collect_region_flag_data(); }
  std::optional<kg::ItemStreamPtr<std::uint8_t>> take_node_flags() override { return inner_->take_node_flags(); }
  std::optional<kg::ItemStreamPtr<kg::FullSplitNode>> take_split_nodes() override { return inner_->take_split_nodes(); }
  std::optional<kg::ItemStreamPtr<kg::CellFace>> take_faces(std::size_t i) override { return inner_->take_faces(i); }

private:
  std::unique_ptr<kg::StreamedGeometry> inner_;
  std::set<std::size_t> one_by_one_;
};

/// Columns of the given lengths: texts, integers with a missing value every third, floats.
kg::PropertyList of_lengths(const std::vector<std::size_t>& lengths) {
  kg::PropertyList p;
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    auto v = PropertyValues::empty(c % 3 == 0 ? PropertyValueType::String
                                   : c % 3 == 1 ? PropertyValueType::Int64
                                                : PropertyValueType::Float64);
    for (std::size_t i = 0; i < lengths[c]; ++i) {
      // These branches must pick the same type as the choice above, because the container was
      // created for that type.
      if (c % 3 == 0)
        v.as<PropertyValueType::String>().push(i % 4 == 1 ? std::nullopt : std::optional<std::string>("t" + std::to_string(i)));
      else if (c % 3 == 1)
        v.as<PropertyValueType::Int64>().push(i % 3 == 2 ? std::nullopt : std::optional<std::int64_t>(10 * i + c));
      else
        v.as<PropertyValueType::Float64>().push(0.5 * double(i));
    }
    p.emplace_back("P" + std::to_string(c), PropertyAlignment::PointAligned, std::move(v));
  }
  return p;
}

// Blocks taken as long as every stream gives slots, then rows: the same rows, the same count and
// the same ended column as rows alone, whichever column ends first or comes one by one.
TEST(PropertyRowsTest, BlocksThenRowsGiveTheRowsOfRowsAlone) {
  struct Case {
    std::vector<std::size_t> lengths;
    std::set<std::size_t> one_by_one;
    std::vector<std::size_t> max; // per call of next_block, the last repeated
    std::size_t blocks;           // how many calls give a block
  };
  // With lengths 5, 5, 5 and a maximum of 2 the blocks hold 2, 2 and 1 rows. With 9, 9, 4 the
  // maximum of 0 gives nothing, then 3 rows come, and the maximum of 10 is cut to the 1 row left
  // in the shortest column. An empty column gives no block at all.
  const Case cases[] = {
      {{5, 5, 5}, {}, {2}, 3},
      {{7, 3, 7}, {}, {5}, 1},          // the middle column ends in the first block
      {{3, 7}, {}, {5}, 1},             // the first column ends
      {{9, 9, 4}, {}, {0, 3, 10}, 2},   // no block for 0, later ones as asked
      {{4, 4, 4}, {1}, {3}, 0},         // a column one by one: rows only, the first's slots pending
      {{6, 6, 6}, {2}, {3}, 0},
      {{0, 2}, {}, {4}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lengths));
    std::vector<std::size_t> chosen(c.lengths.size());
    for (std::size_t k = 0; k < chosen.size(); ++k) chosen[k] = k;
    // The reference run needs a geometry of its own, since streams can't be taken twice. It is
    // read to the end here, so its count and ended column are final when compared below.
    auto alone_g = geometry(of_lengths(c.lengths));
    auto alone = PropertyRows::take(*alone_g, chosen, MissingPropertyStream::Fail);
    ASSERT_TRUE(alone);
    const auto want = all_rows(*alone);

    SomeOneByOne g(of_lengths(c.lengths), c.one_by_one);
    auto rows = PropertyRows::take(g, chosen, MissingPropertyStream::Fail);
    ASSERT_TRUE(rows);
    std::vector<std::vector<PropertyValueItem>> got;
    std::size_t blocks = 0;
    for (std::size_t call = 0;; ++call) {
      // Past the end of the list the last maximum is used again.
      auto block = rows->next_block(c.max[std::min(call, c.max.size() - 1)]);
      if (!block) {
        // No block for a maximum of 0 says nothing about the streams, so the loop goes on. The
        // last number in max must therefore not be 0, or the loop would never end.
        if (c.max[std::min(call, c.max.size() - 1)] == 0) continue;
        break;
      }
      ++blocks;
      // One entry per chosen column; it also makes front() below valid, as no case has an empty
      // list of columns.
      ASSERT_EQ(block->size(), chosen.size());
      for (std::size_t r = 0; r < block->front().count; ++r) {
        got.emplace_back();
        for (const kg::PropertySlots& s : *block) {
          // Columns of a block must agree on the count, otherwise its rows would read past what
          // one of them offers.
          ASSERT_EQ(s.count, block->front().count);
          // Slots are counted from the start of the container, so row r of a block lies at first +
          // r: a block with first = 2 and two rows reads slots 2 and 3.
          got.back().push_back(kg::property_value_item(*s.values, s.first + r));
        }
      }
    }
    // Picks up where the blocks stopped. Where a later column gives no slots, those already
    // obtained from the first column have to reappear here, or its values would be lost and the
    // rows shifted.
    const auto rest = all_rows(*rows);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(got, want);
    EXPECT_EQ(rows->rows(), alone->rows());
    EXPECT_EQ(rows->ended_column(), alone->ended_column());
    EXPECT_FALSE(rows->next_block(4)); // stays ended
  }
}

} // namespace
} // namespace kyr_writers
