// The position-line geometry: the segment table, locating distances, the gating options, the
// projection of profile pieces, the alignment and snapping of map coordinates, and the
// sub-feature kind attribute.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kyr_helper/error_kinds.hpp"
#include "kyr_parsers/profile_parser/geometry.hpp"

namespace kyr_parsers::profile_parser {
namespace {

// Checks the position-line functions from the bottom up with numbers that can be worked out by
// hand. Points become a segment table through this helper, the table yields the windows, and table
// and windows together locate a distance or project a piece of a profile. Gating turns a profile x
// into a distance along the line, leaves it out or refuses it, and the projection applies it to
// both ends of a piece. Map coordinates take another path: an alignment is built from two frames,
// then each point is snapped onto the table. The tests share no state.
std::vector<PositionLineSegment> table_of(std::vector<Point> v) { return position_line_segments_from_points(std::move(v)); }

TEST(PositionLine, SegmentTableAndLocating) {
  // The z values 7 and 9 do not count: the length is the plan distance, 5 for legs of 3 and 4. The
  // last point becomes an entry of no extent that starts at 5, so a table of two points has two
  // entries but only one window.
  const auto t = table_of({{0, 0, 7}, {3, 4, 9}});
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0], (PositionLineSegment{{{0, 0}, {3, 4}}, 0}));
  EXPECT_EQ(t[1], (PositionLineSegment{{{3, 4}, {3, 4}}, 5}));
  EXPECT_EQ(line_length(t), 5);
  EXPECT_EQ(position_windows_from_segments(t), (std::vector<std::size_t>{0}));

  // One point makes no segment at all, so even distance 0 cannot be located on it.
  const auto single = table_of({{1, 1, 1}});
  EXPECT_TRUE(single.empty());
  EXPECT_EQ(line_length(single), 0);
  EXPECT_FALSE(locate_distance(single, position_windows_from_segments(single), 0));

  // An inner vertex's distance lies in the earlier pair, and the point there is the vertex.
  const auto bent = table_of({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  const auto w = position_windows_from_segments(bent);
  EXPECT_EQ(locate_distance(bent, w, 10), 0u);
  // The third argument becomes the z of the result; the segment itself has only x and y.
  EXPECT_EQ(point_along_segment(bent[0], 10, 3), (Point{10, 0, 3}));
  EXPECT_EQ(locate_distance(bent, w, 15), 1u);
  // The line is 20 long. NaN must be refused here because it compares false with both ends of
  // every window.
  for (double d : {-0.1, 20.5, std::nan("")}) EXPECT_FALSE(locate_distance(bent, w, d)) << d;
}

// Two levels of optional keep three outcomes apart: an error, a success without a distance (the
// point is left out), and a success with one.
TEST(PositionLine, GatingOptions) {
  using R = std::optional<double>;
  struct Case {
    const char* label;
    ProfileGatingOption option;
    double largest_x;
    double x;
    std::optional<R> want; // none: refused
    std::string message = {};
  };
  // The line is 100 long in each case. A profile reaching 200 is scaled by 0.5, so 100 lands at
  // 50, while one reaching 80 is not stretched. A margin of 0.05 accepts up to 105: scaling passes
  // 104 on as it is, whereas the cut-off pulls 103 back to 100.
  const std::vector<Case> cases = {
      {"absolute scale of a longer profile", gating::AbsoluteScale{}, 200, 100, R(50)},
      {"absolute scale of a shorter profile", gating::AbsoluteScale{}, 80, 70, R(70)},
      {"scale with margin inside", gating::ScaleWithMargin{0.05}, 100, 104, R(104)},
      {"scale with margin beyond", gating::ScaleWithMargin{0.05}, 100, 106, std::nullopt,
       "Point outside of tolerated line length (Max len = 105, point length = 106)"},
      {"cut-off with margin at the end", gating::CutoffWithMargin{0.05}, 100, 103, R(100)},
      {"cut-off with margin beyond", gating::CutoffWithMargin{0.05}, 100, 106, std::nullopt,
       "Point outside of tolerated line length (Max len = 105, point length = 106)"},
      {"cut-off at the end", gating::Cutoff{}, 100, 100, R(100)},
      {"cut-off beyond", gating::Cutoff{}, 100, 101, R()},
      {"NaN passes every test", gating::Cutoff{}, 100, std::nan(""), R(std::nan(""))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ProfileGating g = profile_gating_new(c.option, 100, c.largest_x);
    auto d = gate_profile_distance(g, c.x);
    if (!c.want) {
      ASSERT_FALSE(d);
      EXPECT_EQ(d.error().display(), c.message);
      continue;
    }
    ASSERT_TRUE(d) << d.error().full();
    ASSERT_EQ(d->has_value(), c.want->has_value());
    // NaN is unequal to itself, so for that case only the presence of a distance is compared.
    if (d->has_value() && !std::isnan(**c.want)) {
      EXPECT_EQ(**d, **c.want);
    }
  }
  // The factor is 100 / 200 = 0.5 and the limit 100 * 1.05 = 105. In the cut-off below, the
  // largest x of 200 leaves no trace in the result.
  EXPECT_EQ(profile_gating_new(gating::ScaleWithMargin{0.05}, 100, 200), ProfileGating(gate::ScaleToWithMargin{0.5, 105}));
  EXPECT_EQ(profile_gating_new(gating::CutoffWithMargin{0.5}, 10, 200), ProfileGating(gate::CutoffWithMargin{10, 15}));
}

TEST(PositionLine, ProjectingPieces) {
  const auto bent = table_of({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  const auto w = position_windows_from_segments(bent);
  const auto straight = table_of({{0, 0, 0}, {100, 0, 0}});
  const auto sw = position_windows_from_segments(straight);
  // Corners at the distances 10 and 20, total length 30.
  const auto zig = table_of({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {20, 10, 0}});
  const auto zw = position_windows_from_segments(zig);
  struct Case {
    const char* label;
    // Pointers to the local tables and windows above, which must outlive the cases.
    const std::vector<PositionLineSegment>* table;
    const std::vector<std::size_t>* windows;
    ProfileGating gating;
    std::array<double, 4> piece; // start x, start depth, end x, end depth
    std::vector<Point> want;
    std::string error = {};
  };
  // Depth is interpolated over the profile x at each corner. From x 25 to 5 with depths 0 to 40,
  // the corner at 20 is a quarter of the way and gets 10, the corner at 10 three quarters and gets
  // 30. Ends that fall on one place give two points only if their depths differ, as with 101 and
  // 104, which both collapse onto 100.
  const std::vector<Case> cases = {
      {"across a corner", &bent, &w, gate::ScaleTo{1}, {5, 100, 15, 200}, {{5, 0, 100}, {10, 0, 150}, {10, 5, 200}}},
      {"backwards across two corners", &zig, &zw, gate::ScaleTo{1}, {25, 0, 5, 40},
       {{15, 10, 0}, {10, 10, 10}, {10, 0, 30}, {5, 0, 40}}},
      {"one place, one depth", &bent, &w, gate::ScaleTo{1}, {4, 7, 4, 7}, {{4, 0, 7}}},
      {"one place, two depths", &bent, &w, gate::ScaleTo{1}, {4, 7, 4, 8}, {{4, 0, 7}, {4, 0, 8}}},
      {"cut-off drops the whole piece", &straight, &sw, gate::Cutoff{100}, {90, 1, 101, 2}, {}},
      {"cut-off with margin collapses onto the end", &straight, &sw, gate::CutoffWithMargin{100, 105},
       {101, 1, 104, 2}, {{100, 0, 1}, {100, 0, 2}}},
      {"cut-off with margin, equal depths", &straight, &sw, gate::CutoffWithMargin{100, 105}, {101, 1, 104, 1},
       {{100, 0, 1}}},
      {"a negative start", &straight, &sw, gate::ScaleTo{1}, {-1, 0, 5, 0}, {},
       "Start of profile line outside of position line."},
      {"a negative end", &straight, &sw, gate::ScaleTo{1}, {1, 0, -5, 0}, {}, "End of profile line outside of position line."},
      {"an end beyond the margin", &straight, &sw, gate::ScaleToWithMargin{1, 105}, {1, 0, 106, 0}, {},
       "Point outside of tolerated line length (Max len = 105, point length = 106)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = project_point_to_position_line(*c.table, c.piece[0], c.piece[1], c.piece[2], c.piece[3], *c.windows, c.gating);
    // An empty `want` alone does not mean refusal: the dropped piece succeeds with no points, so
    // the error text decides which branch applies.
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(PositionLine, AlignmentOfMapCoordinates) {
  const auto t = table_of({{0, 0, 0}, {100, 0, 0}, {100, 50, 0}});
  const AxisFrame line{{0, 0, 0}, {100, 50, 0}};
  for (GatingKind k : {GatingKind::AbsoluteScale, GatingKind::Cutoff}) {
    // A part of extent 1 by 1 at (500, 500) fits the line in neither size nor place, yet these two
    // options carry no tolerance that could refuse it.
    auto a = map_alignment_new(k, 0.05, t, line, AxisFrame{{500, 500, 0}, {1, 1, 0}});
    EXPECT_TRUE(a) << "never refused";
  }
  // The x ratio is 100 / 110 = 0.909, which is 0.09 away from 1 and so beyond the tolerance of
  // 0.05; y matches exactly.
  auto wide = map_alignment_new(GatingKind::ScaleWithMargin, 0.05, t, line, AxisFrame{{0, 0, 0}, {110, 50, 0}});
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().display(), "Bounding Box size outside of tolerated margin. x: 0.9090909090909091, y: 1, Tolerated scale: 0.05");
  // The extent of 110 is the one refused above for its size, but the cut-off option reports the
  // corner moved by 20 instead.
  auto shifted = map_alignment_new(GatingKind::CutoffWithMargin, 0.05, t, line, AxisFrame{{20, 0, 0}, {110, 50, 0}});
  ASSERT_FALSE(shifted);
  EXPECT_TRUE(shifted.error().get<kyr_helper::ParserError>()->is<kyr_helper::parser_error::ProfileInputBoxTooShifted>())
      << shifted.error().display();

  // Same extents, minimum corner moved by (2, 1).
  const AxisFrame moved{{2, 1, 0}, {100, 50, 0}};
  auto scaled = map_alignment_new(GatingKind::ScaleWithMargin, 0.05, t, line, moved);
  ASSERT_TRUE(scaled) << scaled.error().full();
  EXPECT_EQ(scaled->scale, (Point{1, 1, 0}));
  EXPECT_EQ(scaled->translation, (Point{-2, -1, 0}));
  // 5 % of the shorter leg of the line, 0.05 * 50.
  EXPECT_EQ(scaled->epsilon, 2.5);
  auto snapped = snap_point_to_position_line(*scaled, {52, 1, 9}, t);
  ASSERT_TRUE(snapped && *snapped);
  // (52, 1) is moved by (-2, -1) onto the line. The z of 9 survives although the z scale is 0.
  EXPECT_EQ(**snapped, (Point{50, 0, 9}));
  auto cut = map_alignment_new(GatingKind::CutoffWithMargin, 0.05, t, line, moved);
  ASSERT_TRUE(cut);
  // Cutting off keeps the part where it is, so the same point only drops by 1 onto the line and
  // stays at x 52.
  EXPECT_FALSE(cut->translation);
  auto unmoved = snap_point_to_position_line(*cut, {52, 1, 9}, t);
  ASSERT_TRUE(unmoved && *unmoved);
  EXPECT_EQ(**unmoved, (Point{52, 0, 9}));

  // Epsilon: 5 % of the shortest segment of non-zero length.
  const auto uneven = table_of({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {50, 0, 0}});
  // The tolerance passed is 0, which shows that epsilon does not depend on it: 0.05 * 10 = 0.5,
  // with the repeated vertex ignored.
  EXPECT_EQ(map_alignment_new(GatingKind::Cutoff, 0, uneven, line, line)->epsilon, 0.5);
  const auto none = table_of({{3, 3, 0}, {3, 3, 0}});
  // Without a segment of non-zero length the minimum stays at the largest double, and 5 % of that
  // is the value here.
  EXPECT_EQ(map_alignment_new(GatingKind::Cutoff, 0, none, line, line)->epsilon, 8.988465674311579e306);
  // A line running exactly east-west with parts on it: the scaling options cannot scale along
  // the axis without extent; the cut-off options snap the points where they are.
  const AxisFrame flat{{0, 0, 0}, {100, 0, 0}};
  const auto east = table_of({{0, 0, 0}, {100, 0, 0}});
  for (GatingKind k : {GatingKind::AbsoluteScale, GatingKind::ScaleWithMargin}) {
    auto refused = map_alignment_new(k, 0.05, east, flat, flat);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "The position line and the part have no extent along y: the part cannot be scaled onto the line");
  }
  for (GatingKind k : {GatingKind::CutoffWithMargin, GatingKind::Cutoff}) {
    auto along = map_alignment_new(k, 0.05, east, flat, flat);
    ASSERT_TRUE(along) << along.error().full();
    auto p = snap_point_to_position_line(*along, {40, 0, 3}, east);
    ASSERT_TRUE(p && *p);
    EXPECT_EQ(**p, (Point{40, 0, 3}));
  }
}

TEST(PositionLine, SnappingBeyondEpsilon) {
  const auto t = table_of({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  const MapAlignment cutoff{GatingKind::Cutoff, std::nullopt, {1, 1, 0}, 0.5};
  MapAlignment strict = cutoff;
  strict.kind = GatingKind::CutoffWithMargin;
  // (5, 3) is 3 away from the first segment and 5 from the second. Beyond epsilon, `Cutoff`
  // succeeds with no point, while the margin variant fails.
  auto dropped = snap_point_to_position_line(cutoff, {5, 3, 0}, t);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
  auto refused = snap_point_to_position_line(strict, {5, 3, 0}, t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Point located outside of epsilon distance. Distance: 3, Accepted distance: 0.5");
  // Equally near two segments: the earlier one.
  const MapAlignment wide{GatingKind::Cutoff, std::nullopt, {1, 1, 0}, 100};
  auto corner = snap_point_to_position_line(wide, {11, -1, 4}, t);
  ASSERT_TRUE(corner && *corner);
  EXPECT_EQ(**corner, (Point{10, 0, 4}));
}

TEST(PositionLine, SubfeatureKindIsSetOnce) {
  // The list already holds the kind as an integer in second place. Setting it must replace value
  // and type there, not append a second entry with the same key.
  kyr_geometry::AttributeList a = {{kyr_geometry::ObjectAttributeKey::oname(), kyr_geometry::ObjectAttributeValue::string("x")},
                                   {kyr_geometry::ObjectAttributeKey::subfeature_kind(), kyr_geometry::ObjectAttributeValue::integer(3)}};
  set_subfeature_kind_attribute(a, "Fault");
  set_subfeature_kind_attribute(a, "Horizon");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].second, kyr_geometry::ObjectAttributeValue::string("Horizon"));
  kyr_geometry::AttributeList empty;
  set_subfeature_kind_attribute(empty, "Fault");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].first, kyr_geometry::ObjectAttributeKey::subfeature_kind());
}

} // namespace
} // namespace kyr_parsers::profile_parser
