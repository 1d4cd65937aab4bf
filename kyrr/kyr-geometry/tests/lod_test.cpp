/*
 * Checks one step of a level-of-detail build: lod_tin_step keeps a level value, stops, returns a
 * simplified tin with its tile record, or reports a failure. The step tests hand it a small
 * geometry, a shared tile counter and a stub simplifier, then read the returned variant together
 * with the counter. The counter must move by one for a tile that is made, stay put otherwise, and
 * not be held after the step returns. The last test numbers tiles from several threads against one
 * counter.
 */
#include "kyr_geometry/lod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>
#include <thread>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

// Stands in for the grid algorithms' simplifier: keeps the first `target` triangles and
// leaves the properties in place (the step must drop them).
kyr_helper::Result<TriangleMesh> keep_first(TriangleMesh mesh, std::uint64_t target) {
  // The size test matters because resize with a larger target would append default triangles
  // instead of leaving the mesh alone.
  if (mesh.primitives.size() > target) mesh.primitives.resize(target);
  return mesh;
}

TriangleMesh square_tin() {
  TriangleMesh m;
  m.common.name = "tin";
  // Point 3 is the only one with a height and only the second triangle uses it. Once keep_first
  // drops that triangle the point is unused, which lets a later test see whether the box still
  // reaches z = 4.
  m.points = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 4}};
  m.primitives = {{{0, 1, 2}}, {{0, 2, 3}}};
  PropertyValues v = PropertyValues::empty(PropertyValueType::Int64);
  for (int i = 0; i < 4; ++i) v.as<PropertyValueType::Int64>().push(i);
  m.common.properties.emplace_back("p", PropertyAlignment::PointAligned, std::move(v));
  return m;
}

LodSettings settings() { return LodSettings{1, 1000, 2.0, false, 3}; }
TileCounter counter() { return std::make_shared<std::atomic<std::uint32_t>>(0); }

TEST(LodStep, WhenTilesAreMade) {
  const BufferedGeometry tin = BufferedGeometry::tin(square_tin());
  const BufferedGeometry points = BufferedGeometry::point_set(PointSet{{}, {{1, 2, 3}}});
  LodSettings single = settings();
  single.single_level = true;
  single.triangle_count = 77;
  struct Case {
    const char* what;
    LodSettings s;
    const BufferedGeometry* g;
    std::uint64_t limit;
    std::uint8_t level;
    LodStepResult expected;
  };
  // With a base of 1000 and a divisor of 2, level 0 keeps 1000 / 2 = 500 and level 2 keeps 1000 /
  // 8 = 125. A single level ignores the divisor, keeps the configured 77 at level 0 and stops at
  // level 1.
  const std::vector<Case> cases = {
      {"single level 0", single, &tin, 10, 0, lod_step::Keep{77}},
      {"single level 1", single, &tin, 10, 1, lod_step::Stop{}},
      {"maximum level reached", settings(), &tin, 10, 3, lod_step::Stop{}},
      {"triangle count at the limit", settings(), &tin, 1, 0, lod_step::Stop{}},
      {"point set keeps level 0", settings(), &points, 10, 0, lod_step::Keep{500}},
      {"point set keeps level 2", settings(), &points, 10, 2, lod_step::Keep{125}},
  };
  for (const Case& c : cases) {
    const TileCounter n = counter();
    const LodStepResult r = lod_tin_step(c.s, *c.g, c.limit, c.level, {}, 1, 2, n, keep_first);
    // The alternatives must agree before std::get reads the expected one, since it throws on a
    // different alternative.
    ASSERT_EQ(r.index(), c.expected.index()) << c.what;
    if (auto* k = std::get_if<lod_step::Keep>(&r)) {
      EXPECT_EQ(k->value, std::get<lod_step::Keep>(c.expected).value) << c.what;
    }
    EXPECT_EQ(n.use_count(), 1) << c.what; // the step released its reference
    EXPECT_EQ(n->load(), 0u) << c.what;
  }
}

TEST(LodStep, LevelValueConversion) {
  struct Case {
    std::uint64_t base;
    double divisor;
    std::uint8_t level;
    std::uint64_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The base is divided by the divisor to the power level + 1 and the fraction is cut off, so 1000
  // / 3 gives 333. Results that do not fit are clamped: negative and NaN become 0, infinity and
  // too large values become the maximum.
  for (const Case& c : std::vector<Case>{{1000, 2.0, 0, 500},
                                         {1000, 2.0, 2, 125},
                                         {1000, 3.0, 0, 333},
                                         {1000, -1.0, 0, 0},
                                         {1000, nan, 0, 0},
                                         {1000, 0.0, 0, std::numeric_limits<std::uint64_t>::max()},
                                         {std::numeric_limits<std::uint64_t>::max(), 0.5, 0,
                                          std::numeric_limits<std::uint64_t>::max()}}) {
    EXPECT_EQ(lod_level_value(LodSettings{1, c.base, c.divisor, false, 5}, c.level), c.expected)
        << c.base << " / " << c.divisor;
  }
}

TEST(LodStep, SimplifiedTinWithoutPropertiesAndItsRecord) {
  const BufferedGeometry tin = BufferedGeometry::tin(square_tin());
  const TileCounter n = counter();
  // A start other than 0 shows that the record takes the value before the increment: it gets 5 and
  // leaves 6 behind.
  n->store(5);
  const LodStepResult r = lod_tin_step(settings(), tin, 10, 1, Point{100, 0, 0}, 7, 8, n, keep_first);
  const auto* s = std::get_if<lod_step::Simplified>(&r);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->level_value, 250u);
  // One triangle is left of two, so the step asked keep_first for a target of 1, not for the level
  // value 250.
  EXPECT_EQ(s->tin.primitives.size(), 1u);
  EXPECT_TRUE(s->tin.common.properties.empty());
  EXPECT_EQ(s->tin.common.name, "tin");
  EXPECT_EQ(s->record.first, 7u);
  EXPECT_EQ(s->record.second, 8u);
  EXPECT_EQ(s->record.tile_number, 5u);
  EXPECT_TRUE(s->record.is_tin);
  // The box of all four points (unused ones are kept): 2 x 2 x 4.
  EXPECT_EQ(s->record.box.o, (Point{0, 0, 0}));
  // The radius is half the box diagonal, from half sides 1, 1 and 2. The centre below is the box
  // middle (1, 1, 2) moved by the origin (100, 0, 0).
  EXPECT_DOUBLE_EQ(s->record.radius, std::sqrt(1.0 + 1.0 + 4.0));
  EXPECT_EQ(s->record.center, (Point{101, 1, 2}));
  EXPECT_EQ(n->load(), 6u);
  EXPECT_EQ(n.use_count(), 1);
  // The input is untouched.
  EXPECT_EQ(tin.get_if<TriangleMesh>()->primitives.size(), 2u);
  EXPECT_EQ(tin.get_if<TriangleMesh>()->common.properties.size(), 1u);
}

TEST(LodStep, SimplifierFailureIsReported) {
  const BufferedGeometry tin = BufferedGeometry::tin(square_tin());
  const TinSimplifier failing = [](TriangleMesh m, std::uint64_t) -> kyr_helper::Result<TriangleMesh> {
    return geometry_fail(geometry_error::DegeneratedTriangle{m.primitives[1], {m.points[0], m.points[2], m.points[3]}});
  };
  const TileCounter n = counter();
  const LodStepResult r = lod_tin_step(settings(), tin, 10, 0, {}, 0, 0, n, failing);
  const auto* f = std::get_if<lod_step::Failed>(&r);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->error.holds<GeometryError>());
  // A failed step uses up no number, so the numbering stays without gaps.
  EXPECT_EQ(n->load(), 0u);
  EXPECT_EQ(n.use_count(), 1);
}

TEST(LodTileRecord, NumbersAreUniqueAcrossThreads) {
  const BufferedGeometry points = BufferedGeometry::point_set(PointSet{{}, {{0, 0, 0}, {2, 4, 6}}});
  const TileCounter n = counter();
  std::vector<std::uint32_t> numbers(400);
  {
    // The jthreads join when this vector leaves the inner block, so all 400 numbers are written
    // before the sort reads them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Each thread writes its own hundred slots, so the vector needs no lock. The value t is
        // captured by copy because the loop goes on changing it.
        for (int i = 0; i < 100; ++i) numbers[t * 100 + i] = lod_tile_record(points, {}, 0, 0, n).tile_number;
      });
    }
  }
  std::sort(numbers.begin(), numbers.end());
  // After sorting, equality with the index rules out both duplicates and gaps.
  for (std::uint32_t i = 0; i < 400; ++i) EXPECT_EQ(numbers[i], i);
  const LodTileRecord r = lod_tile_record(points, {1, 1, 1}, 0, 0, n);
  EXPECT_FALSE(r.is_tin);
  EXPECT_EQ(r.center, (Point{2, 3, 4}));
  EXPECT_EQ(kyr_helper::debug_text(LodTileRecord{}),
            "LodTileRecord { first: 0, second: 0, box: BoundingBox { o: Point { x: 0.0, y: 0.0, z: 0.0 }, u: Vec3 { u: "
            "0.0, v: 0.0, w: 0.0 }, v: Vec3 { u: 0.0, v: 0.0, w: 0.0 }, w: Vec3 { u: 0.0, v: 0.0, w: 0.0 } }, radius: "
            "0.0, center: Point { x: 0.0, y: 0.0, z: 0.0 }, tile_number: 0, is_tin: false }");
}

} // namespace
} // namespace kyr_geometry
