// Alignment sampling and merging on segment records whose expected points follow from their own
// numbers.

#include <gtest/gtest.h>

#include <cmath>

#include "kyr_parsers/ifc/alignment.hpp"
#include "kyr_parsers/text_parsers.hpp"

namespace kyr_parsers::ifc {
namespace {

HorizontalSegment plan_line(double x, double y, double length, double direction = 0) {
  HorizontalSegment s;
  s.start_point = {x, y, 0};
  s.segment_length = length;
  s.start_direction = direction;
  return s;
}
HorizontalSegment plan_arc(double length, double radius, bool ccw = true) {
  HorizontalSegment s;
  s.kind = SegmentKind::Arc;
  s.segment_length = length;
  s.radius = radius;
  s.counter_clockwise = ccw;
  return s;
}
VerticalSegment grade(double from, double length, double height, double gradient) {
  return VerticalSegment{SegmentKind::Line, 0, from, length, height, gradient, false};
}

TEST(AlignmentSampling, MergedPolylines) {
  struct Case {
    const char* what;
    std::vector<HorizontalSegment> plan;
    std::vector<VerticalSegment> profile;
    std::vector<Point3> want;
  };
  const Case cases[] = {
      {"one grade", {plan_line(0, 0, 100)}, {grade(0, 100, 10, 0.02)}, {{0, 0, 10}, {100, 0, 12}}},
      {"two grades add a break point",
       {plan_line(0, 0, 100)},
       {grade(0, 50, 10, 0.02), grade(50, 50, 11, -0.02)},
       {{0, 0, 10}, {50, 0, 11}, {100, 0, 10}}},
      {"plan vertex between break points gets its height by station",
       {plan_line(0, 0, 25), plan_line(25, 0, 75)},
       {grade(0, 100, 0, 0.1)},
       {{0, 0, 0}, {25, 0, 2.5}, {100, 0, 10}}},
      // Each plan line gives both its ends: the point closing the interval that holds station 60 is
      // dropped once, its double from the next line stays with the last profile height.
      {"profile ending inside the plan",
       {plan_line(0, 0, 50), plan_line(50, 0, 50), plan_line(100, 0, 50)},
       {grade(0, 60, 0, 0.1)},
       {{0, 0, 0}, {50, 0, 5}, {60, 0, 6}, {100, 0, 6}, {150, 0, 6}}},
      {"no profile", {plan_line(0, 0, 100)}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = build_alignment_polyline(c.plan, c.profile, 1, 1, {});
    ASSERT_TRUE(p) << p.error().full();
    ASSERT_EQ(p->points.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i)
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(p->points[i][k], c.want[i][k], 1e-12) << i;
    EXPECT_EQ(p->segments, polyline_segments(c.want.size()));
  }
}

TEST(AlignmentSampling, ArcSampleCounts) {
  // n = step·length/radius: 10 samples reaching the arc's end; with step 0.5 the chord form.
  auto ten = sample_horizontal_segment(plan_arc(10, 100), 100, 0);
  ASSERT_TRUE(ten);
  ASSERT_EQ(ten->size(), 11u);
  EXPECT_NEAR(ten->back()[0], 100 * std::sin(0.1), 1e-12);
  EXPECT_NEAR(ten->back()[1], 100 * (1 - std::cos(0.1)), 1e-12);
  auto cw = sample_horizontal_segment(plan_arc(10, 100, false), 100, 0);
  EXPECT_NEAR(cw->back()[1], -100 * (1 - std::cos(0.1)), 1e-12);
  auto chord = sample_horizontal_segment(plan_arc(10, 100), 0.5, 0);
  EXPECT_EQ(*chord, (std::vector<Point3>{{0, 0, 0}, {10, 0, 0}}));
  // A tolerance above the arc's sagitta keeps only its ends.
  EXPECT_EQ(sample_horizontal_segment(plan_arc(10, 100), 100, 1.0)->size(), 2u);

  VerticalSegment short_arc{SegmentKind::Arc, 1000, 0, 1, 5, 0.1, true};
  EXPECT_EQ(*sample_vertical_segment(short_arc, 0), (std::vector<Point3>{{0, 0, 5}, {1, 0, 5.1}}));
  VerticalSegment crest{SegmentKind::Arc, 1000, 0, 30, 5, 0.1, false};
  auto crest_points = sample_vertical_segment(crest, 0);
  ASSERT_EQ(crest_points->size(), 4u);
  EXPECT_DOUBLE_EQ(crest_points->back()[2], 5 + vertical_arc_crest_offset(1000, 0.1, 30));

  // A tiny radius against the length asks for more samples than an arc may give.
  auto huge = sample_horizontal_segment(plan_arc(1e6, 1e-3), 100, 0);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(),
            "The horizontal arc asks for 100000000000 samples; at most 1000000 are allowed per arc");
  EXPECT_FALSE(sample_vertical_segment(VerticalSegment{SegmentKind::Arc, 1e-6, 0, 1e6, 0, 0, true}, 0));
}

TEST(AlignmentSampling, Simplification) {
  const std::vector<Point3> three{{0, 0, 0}, {1, 5, 0}, {2, 0, 0}};
  EXPECT_EQ(peucker_simplify(three, 0), three) << "fewer than four points stay";
  const std::vector<Point3> bent{{0, 0, 0}, {1, 0.1, 0}, {2, 3, 0}, {3, 0.1, 0}, {4, 0, 0}};
  EXPECT_EQ(peucker_simplify(bent, 10), (std::vector<Point3>{{0, 0, 0}, {4, 0, 0}}));
  // The farthest point splits: the first half ends before it and is kept whole (three points).
  EXPECT_EQ(peucker_simplify(bent, 1), bent);
  EXPECT_EQ(interpolate_height_at_distance(0, 0, 25, 10, 100), 2.5);
  EXPECT_EQ(interpolate_height_at_distance(3, 7, 25, 10, 7), 3);
}

} // namespace
} // namespace kyr_parsers::ifc
