// The affine transformation builders: matrices and where they take points.

#include "kyr_geometry/affine.hpp"

#include <gtest/gtest.h>

#include "kyr_helper/error.hpp"

namespace kyr_geometry {
namespace {

TEST(AffineTransform, MatrixRowsTakeTheirInputAxis) {
  // Row r: scale of input axis a_r in column a_r, pivot - scale * pivot + translation last.
  const auto t = affine_transform_new({1, 2, 3}, {10, 20, 30}, {2, 3, 4}, {2, 0, 1});
  const Matrix4 expected{{{0, 0, 4, 3 - 4 * 3 + 30.0}, {2, 0, 0, 1 - 2 * 1 + 10.0}, {0, 3, 0, 2 - 3 * 2 + 20.0}, {0, 0, 0, 1}}};
  EXPECT_EQ(t.matrix, expected);
  EXPECT_EQ(t.apply({1, 2, 3}), (Point{33, 11, 22})); // the pivot stays, then moves by t
  EXPECT_EQ(t.apply({2, 2, 3}), (Point{33, 13, 22}));
  EXPECT_EQ(t.axes, (std::array<std::uint8_t, 3>{2, 0, 1}));
  EXPECT_THROW(affine_transform_new({}, {}, {1, 1, 1}, {0, 1, 3}), kyr_helper::Panic);
}

TEST(AffineTransform, LocalFrameAndYUp) {
  struct Case {
    Point centre;
    bool keep_y;
    Point in;
    Point out;
  };
  const Case cases[] = {
      {{100, 200, 300}, false, {101, 198, 305}, {1, 2, 5}},
      {{100, 200, 300}, true, {101, 198, 305}, {1, -2, 5}},
      {{0, 0, 0}, false, {1, 2, 3}, {1, -2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(local_frame_transform(c.centre, c.keep_y).apply(c.in), c.out);
  const auto frame = local_frame_transform({100, 200, 300}, false);
  EXPECT_EQ(frame.scale, (Point{1, -1, 1}));
  EXPECT_EQ(frame.translation, (Point{-100, 200, -300}));

  const auto up = unit_scale_transform();
  EXPECT_EQ(up.apply({1, 2, 3}), (Point{1, 3, 2}));
  // Together: (x - cx, z - cz, cy - y).
  EXPECT_EQ(up.apply(frame.apply({101, 198, 305})), (Point{1, 5, 2}));
}

} // namespace
} // namespace kyr_geometry
