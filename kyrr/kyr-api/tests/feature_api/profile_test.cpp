// The cross-section walk of a profile line along the segments of its position line.

#include <gtest/gtest.h>

#include <vector>

#include "kyr3_api/feature_api/operations.hpp"

namespace {

using kyr_geometry::Point;
using Polyline = std::vector<Point>;
using kyr3_api::feature_api::profile_line_pieces;

TEST(ProfileLinePieces, PiecesFollowTheSegmentsAndShareTheirCorners) {
  const Polyline position = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  struct Case {
    const char* name;
    std::vector<Polyline> line;
    std::vector<std::vector<Polyline>> pieces; // per segment
  };
  const Case cases[] = {
      {"along three segments",
       {{{5, 0, 1}, {10, 0, 2}, {10, 5, 3}, {10, 10, 4}, {5, 10, 5}}},
       {{{{5, 0, 1}, {10, 0, 2}}}, {{{10, 0, 2}, {10, 5, 3}, {10, 10, 4}}}, {{{10, 10, 4}, {5, 10, 5}}}}},
      {"off the line", {{{5, 5, 1}, {6, 6, 2}}}, {{{}}, {{}}, {{}}}},
      {"second segment only, vertical by y alone",
       {{{20, 3, 0}, {10, 3, 1}, {10, 7, 2}}},
       {{{}}, {{{10, 3, 1}, {10, 7, 2}}}, {}}}, // done on its segment: the last is never entered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pieces = profile_line_pieces(position, c.line);
    ASSERT_TRUE(pieces) << pieces.error().display();
    EXPECT_EQ(*pieces, c.pieces);
  }
}

TEST(ProfileLinePieces, ShortPositionLinesAndEmptyLines) {
  const std::vector<Polyline> line = {{{1, 0, 0}}};
  auto two = profile_line_pieces({{0, 0, 0}, {2, 0, 0}}, line);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 1u);
  auto one = profile_line_pieces({{0, 0, 0}}, line);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());

  // A line without points is refused instead of being indexed.
  for (const auto& empty : {std::vector<Polyline>{}, std::vector<Polyline>{{}, {}}}) {
    auto refused = profile_line_pieces({{0, 0, 0}, {2, 0, 0}}, empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "A profile line has no points");
  }
}

} // namespace
