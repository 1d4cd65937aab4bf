#include "kyr_geometry/kd_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "kyr_testing/heap.hpp"

namespace kyr_geometry {
namespace {

std::vector<std::uint64_t> iota(std::size_t n) {
  std::vector<std::uint64_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

std::vector<std::vector<std::uint64_t>> leaves_of(const KdNode& n) {
  std::vector<std::vector<std::uint64_t>> out;
  for (const auto* l : kd_leaves(n)) out.push_back(*l);
  return out;
}

const Dim kXYZ[] = {Dim::X, Dim::Y, Dim::Z};

// The tree every build must make, written as plainly as possible: a split of more than four
// indices stably sorts each group of five along the axis, swaps group g's median to position g in
// group order, and takes the value of rank (n - 1) / 10 among those medians as the pivot (a split
// of two to four takes the middle of its sorted values and keeps its order). Indices with `pivot
// >= x` go left in order, the rest right; when one side is empty the split's order is stably
// sorted and cut into halves. NaN sorts after every number and never goes left.
void reference_leaves(std::vector<std::uint64_t> idx, const std::vector<Point>& pts, std::span<const Dim> axes,
                      std::uint64_t max_leaf, std::size_t axis_pos, std::vector<std::vector<std::uint64_t>>& out) {
  const std::size_t n = idx.size();
  if (n <= max_leaf) {
    out.push_back(std::move(idx));
    return;
  }
  const Dim d = axes[axis_pos % axes.size()];
  auto key = [&](std::uint64_t i) { return d == Dim::X ? pts[i].x : d == Dim::Y ? pts[i].y : pts[i].z; };
  auto less = [](double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); };
  auto by_key = [&](std::uint64_t a, std::uint64_t b) { return less(key(a), key(b)); };
  double pivot;
  if (n <= 4) {
    auto sorted = idx;
    std::stable_sort(sorted.begin(), sorted.end(), by_key);
    pivot = key(sorted[n / 2]);
  } else {
    const std::size_t groups = n / 5 + (n % 5 >= 2 ? 1 : 0);
    for (std::size_t g = 0; g < groups; ++g)
      std::stable_sort(idx.begin() + 5 * g, idx.begin() + std::min(5 * g + 5, n), by_key);
    for (std::size_t g = 0; g < groups; ++g) std::swap(idx[g], idx[5 * g + std::min<std::size_t>(5, n - 5 * g) / 2]);
    std::vector<double> medians;
    for (std::size_t g = 0; g < groups; ++g) medians.push_back(key(idx[g]));
    const std::size_t rank = std::min((n - 1) / 10, groups - 1);
    std::nth_element(medians.begin(), medians.begin() + static_cast<std::ptrdiff_t>(rank), medians.end(), less);
    pivot = medians[rank];
  }
  std::vector<std::uint64_t> left, right;
  for (auto i : idx) (pivot >= key(i) ? left : right).push_back(i);
  if (left.empty() || right.empty()) {
    std::stable_sort(idx.begin(), idx.end(), by_key);
    left.assign(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(n / 2));
    right.assign(idx.begin() + static_cast<std::ptrdiff_t>(n / 2), idx.end());
  }
  reference_leaves(std::move(left), pts, axes, max_leaf, axis_pos + 1, out);
  reference_leaves(std::move(right), pts, axes, max_leaf, axis_pos + 1, out);
}

std::vector<std::vector<std::uint64_t>> reference_leaves(const std::vector<Point>& pts, std::uint64_t max_leaf) {
  std::vector<std::vector<std::uint64_t>> out;
  reference_leaves(iota(pts.size()), pts, kXYZ, max_leaf, 0, out);
  return out;
}

// The leaves of a build over the listed points (all of them when none are listed) on `threads` threads;
// `wide` builds with the 64-bit indices of a build over more than 2^32 points. With none listed,
// the build over all points without a list, the one that may overwrite a copy of the points, and
// the one that overwrites a copy and makes the points again from the originals, that one taking
// its first findings from a survey of the copy (made in blocks of any size, in parallel), and that
// one given spare memory after the copy, enough for both of its record buffers, must give the same
// leaves. `made_again`, when given, counts the points made again.
std::vector<std::vector<std::uint64_t>> leaves_with(const std::vector<Point>& pts, std::uint64_t max_leaf, int threads,
                                                    std::vector<std::uint64_t> idx = {}, bool wide = false,
                                                    std::size_t* made_again = nullptr) {
  const bool all = idx.empty();
  if (all) idx = iota(pts.size());
  tbb::task_arena arena(threads);
  kyr_helper::Result<KdNode> r = kyr_helper::fail_message("unset");
  kyr_helper::Result<KdNode> unlisted = kyr_helper::fail_message("unset");
  kyr_helper::Result<KdNode> reusing = kyr_helper::fail_message("unset");
  kyr_helper::Result<KdNode> remaking = kyr_helper::fail_message("unset");
  kyr_helper::Result<KdNode> surveyed = kyr_helper::fail_message("unset");
  kyr_helper::Result<KdNode> spared = kyr_helper::fail_message("unset");
  std::atomic<std::size_t> made{0};
  const PointOf point_of = [&](std::size_t i) {
    made.fetch_add(1, std::memory_order_relaxed);
    return pts[i];
  };
  arena.execute([&] {
    r = wide ? detail::kd_tree_build_wide(KdNode::leaf(std::move(idx)), pts, kXYZ, max_leaf)
             : kd_tree_build(KdNode::leaf(std::move(idx)), pts, kXYZ, max_leaf);
    if (all) {
      unlisted = wide ? detail::kd_tree_build_all_wide(pts, kXYZ, max_leaf) : kd_tree_build_all(pts, kXYZ, max_leaf);
      std::vector<Point> copy = pts;
      reusing = wide ? detail::kd_tree_build_all_reusing_wide(copy, kXYZ, max_leaf)
                     : kd_tree_build_all_reusing(copy, kXYZ, max_leaf);
      copy = pts;
      remaking = wide ? detail::kd_tree_build_all_reusing_wide(copy, kXYZ, max_leaf, point_of)
                      : kd_tree_build_all_reusing(copy, kXYZ, max_leaf, point_of);
      copy = pts;
      KdPointSurvey survey(pts.size());
      using Blocks = tbb::blocked_range<std::size_t>;
      tbb::parallel_for(Blocks(0, copy.size(), 777),
                        [&](const Blocks& b) { survey.add({copy.data() + b.begin(), b.size()}); });
      surveyed = wide ? detail::kd_tree_build_all_reusing_wide(copy, kXYZ, max_leaf, point_of, &survey)
                      : kd_tree_build_all_reusing(copy, kXYZ, max_leaf, point_of, &survey);
      // Twice the records' bytes past the points: room for both buffers however wide they are.
      const std::size_t spare = pts.size() + 1;
      std::vector<Point> roomy(pts.size() + spare, Point{-1, -2, -3});
      std::copy(pts.begin(), pts.end(), roomy.begin());
      const std::span<Point> front(roomy.data(), pts.size());
      spared = wide ? detail::kd_tree_build_all_reusing_wide(front, kXYZ, max_leaf, point_of, nullptr, spare)
                    : kd_tree_build_all_reusing(front, kXYZ, max_leaf, point_of, nullptr, spare);
    }
  });
  if (made_again != nullptr) *made_again = made.load();
  EXPECT_TRUE(r);
  if (all) {
    EXPECT_TRUE(unlisted);
    EXPECT_TRUE(reusing);
    if (r && unlisted) {
      EXPECT_TRUE(leaves_of(*unlisted) == leaves_of(*r)) << "the build over all points differs";
    }
    if (r && reusing) {
      EXPECT_TRUE(leaves_of(*reusing) == leaves_of(*r)) << "the build reusing the points differs";
    }
    EXPECT_TRUE(remaking);
    if (r && remaking) {
      EXPECT_TRUE(leaves_of(*remaking) == leaves_of(*r)) << "the build making the points again differs";
    }
    EXPECT_TRUE(surveyed);
    if (r && surveyed) {
      EXPECT_TRUE(leaves_of(*surveyed) == leaves_of(*r)) << "the build from a survey differs";
    }
    EXPECT_TRUE(spared);
    if (r && spared) {
      EXPECT_TRUE(leaves_of(*spared) == leaves_of(*r)) << "the build given spare memory differs";
    }
  }
  return r ? leaves_of(*r) : std::vector<std::vector<std::uint64_t>>{};
}

TEST(KdTree, SmallLeafComesBackUnchanged) {
  std::vector<Point> pts{{3, 0, 0}, {1, 0, 0}};
  auto t = kd_tree_build(KdNode::leaf({1, 0}), pts, kXYZ, 2);
  ASSERT_TRUE(t);
  EXPECT_EQ(kd_leaf_count(*t), 1u);
  EXPECT_EQ(leaves_of(*t), (std::vector<std::vector<std::uint64_t>>{{1, 0}}));
}

TEST(KdTree, FivePointsSplitAtMedianThenAlongNextAxis) {
  std::vector<Point> pts{{1, 5, 0}, {2, 4, 0}, {3, 3, 0}, {4, 2, 0}, {5, 1, 0}};
  auto t = kd_tree_build(KdNode::leaf(iota(5)), pts, kXYZ, 2);
  ASSERT_TRUE(t);
  auto leaves = leaves_of(*t);
  ASSERT_EQ(leaves.size(), 3u);
  // Left {x=1,2,3} is split along Y (y=5,4,3: pivot y=4): {1,2} (y 4,3) left, {0} (y 5) right.
  std::vector<std::uint64_t> all;
  for (auto& l : leaves) {
    EXPECT_LE(l.size(), 2u);
    std::sort(l.begin(), l.end());
    all.insert(all.end(), l.begin(), l.end());
  }
  EXPECT_EQ(leaves[2], (std::vector<std::uint64_t>{3, 4}));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, iota(5));
}

TEST(KdTree, EqualCoordinatesFallBackToSortedHalves) {
  std::vector<Point> pts(7, Point{1, 1, 1});
  const Dim x[] = {Dim::X};
  auto t = kd_tree_build(KdNode::leaf(iota(7)), pts, x, 6);
  ASSERT_TRUE(t);
  auto leaves = leaves_of(*t);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].size(), 3u);
  EXPECT_EQ(leaves[1].size(), 4u);
}

TEST(KdTree, NaNPivotStillMakesProgress) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Point> pts{{nan, 0, 0}, {nan, 0, 0}, {nan, 0, 0}, {nan, 0, 0}, {2, 0, 0}};
  const Dim x[] = {Dim::X};
  auto t = kd_tree_build(KdNode::leaf(iota(5)), pts, x, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(kd_leaf_count(*t), 5u);
}

TEST(KdTree, RefusesBadArguments) {
  std::vector<Point> pts{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  EXPECT_EQ(kd_tree_build(KdNode::leaf(iota(3)), pts, {}, 1).error().display(), "Dim should be a endless iterator");
  EXPECT_FALSE(kd_tree_build(KdNode::leaf(iota(3)), pts, kXYZ, 0));
  EXPECT_FALSE(kd_tree_build(KdNode::leaf({0, 7}), pts, kXYZ, 1));
}

// The build over all points without a list: no points or no more than a leaf give one leaf of
// them in order, and the arguments are refused as with a list. (Larger sets: leaves_with.)
TEST(KdTree, BuildOverAllPointsWithoutAList) {
  std::vector<Point> pts{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
  for (const auto& [points, max_leaf] : {std::pair{std::vector<Point>{}, 1}, std::pair{pts, 3}}) {
    auto t = kd_tree_build_all(points, kXYZ, max_leaf);
    ASSERT_TRUE(t);
    EXPECT_EQ(leaves_of(*t), (std::vector<std::vector<std::uint64_t>>{iota(points.size())}));
  }
  EXPECT_EQ(kd_tree_build_all(pts, {}, 1).error().display(), "Dim should be a endless iterator");
  EXPECT_EQ(kd_tree_build_all(pts, kXYZ, 0).error().display(),
            kd_tree_build(KdNode::leaf(iota(3)), pts, kXYZ, 0).error().display());
  EXPECT_TRUE(leaves_of(*kd_tree_build_all(pts, kXYZ, 1)) == leaves_of(*kd_tree_build(KdNode::leaf(iota(3)), pts, kXYZ, 1)));
}

// An index past the point list fails the build and is named, whether it sits in a leaf too small
// to split, in a large list checked in parallel, or in a leaf of a tree that is split already.
TEST(KdTree, NamesTheFirstIndexPastThePoints) {
  std::vector<Point> pts(50'000);
  for (std::size_t i = 0; i < pts.size(); ++i) pts[i] = Point{double(i % 97), double(i % 89), double(i % 83)};
  auto with_bad = [](std::vector<std::uint64_t> idx, std::size_t at, std::uint64_t bad) {
    idx[at] = bad;
    return idx;
  };
  auto tree = [&](std::vector<std::uint64_t> left, std::vector<std::uint64_t> right) {
    return KdNode{KdNode::Split{std::make_unique<KdNode>(KdNode::leaf(std::move(left))),
                                std::make_unique<KdNode>(KdNode::leaf(std::move(right)))}};
  };
  struct Case {
    const char* name;
    std::function<KdNode()> node;
    std::uint64_t max_leaf;
    std::uint64_t bad;
  };
  const Case cases[] = {
      {"small leaf", [&] { return KdNode::leaf(with_bad(iota(10), 3, 60'000)); }, 100, 60'000},
      {"large leaf", [&] { return KdNode::leaf(with_bad(with_bad(iota(50'000), 31'000, 50'000), 40'000, 70'000)); }, 100,
       50'000},
      {"leaf of a tree", [&] { return tree(iota(20'000), with_bad(iota(30'000), 29'999, 123'456)); }, 100, 123'456},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int threads : {1, 8}) {
      tbb::task_arena arena(threads);
      kyr_helper::Result<KdNode> r = kyr_helper::fail_message("unset");
      arena.execute([&] { r = kd_tree_build(c.node(), pts, kXYZ, c.max_leaf); });
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), fmt::format("Kd-tree index {} is past the 50000 points", c.bad));
    }
  }
}

TEST(KdTree, LargeTreeIsAPartitionAndIndependentOfThreads) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1000, 1000);
  const std::size_t n = 60'000;
  std::vector<Point> pts(n);
  for (auto& p : pts) p = Point{u(rng), u(rng), std::floor(u(rng) / 100)}; // many equal z values
  const std::uint64_t max_leaf = 500;

  auto build_with = [&](int threads) {
    tbb::task_arena arena(threads);
    kyr_helper::Result<KdNode> r = kyr_helper::fail_message("unset");
    arena.execute([&] { r = kd_tree_build(KdNode::leaf(iota(n)), pts, kXYZ, max_leaf); });
    return r;
  };
  auto one = build_with(1);
  auto eight = build_with(8);
  ASSERT_TRUE(one && eight);
  const auto a = leaves_of(*one), b = leaves_of(*eight);
  EXPECT_EQ(a, b);
  std::vector<int> seen(n, 0);
  for (const auto& leaf : a) {
    EXPECT_LE(leaf.size(), max_leaf);
    EXPECT_FALSE(leaf.empty());
    for (auto i : leaf) ++seen[i];
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int c) { return c == 1; }));
}

// Splits of many indices read, sort and partition in parallel when the arena has several
// threads; every leaf, on one thread and on eight, must be the reference's. The sizes leave each
// possible trailing group (none, 1..4 indices); the point sets bring ties, a constant axis, NaN,
// zeros of both signs, which compare equal, a cluster whose keys crowd a small part of the range,
// and one at the very top of the range beside NaN (the pivot's key among the largest).
TEST(KdTree, ParallelSplitsMatchTheReference) {
  struct Case {
    const char* name;
    std::size_t n;
    int kind; // 0 random, 1 few distinct x, 2 constant x, 3 NaN every 7th x, 4 half the x -0 or +0,
              // 5 most x in a cluster amid far ones (its keys crowd a few of the range's),
              // 6 most x in a cluster at the top of the range, a few far below, NaN every 9th
  };
  const Case cases[] = {
      {"random, groups of five", 100'000, 0}, {"random, trailing one", 100'001, 0},
      {"random, trailing two", 90'002, 0},    {"random, trailing three", 70'003, 0},
      {"random, trailing four", 400'004, 0},  {"few distinct x", 50'003, 1},
      {"constant x", 40'001, 2},              {"NaN x", 60'002, 3},
      {"signed zeros", 80'003, 4},            {"cluster amid far x", 300'001, 5},
      {"cluster at the top beside NaN", 200'003, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(c.n);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<Point> pts(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      double x = u(rng);
      if (c.kind == 1) x = std::floor(x / 250);
      if (c.kind == 2) x = 3;
      if (c.kind == 3 && i % 7 == 0) x = std::numeric_limits<double>::quiet_NaN();
      if (c.kind == 4 && i % 4 < 2) x = i % 4 == 0 ? -0.0 : 0.0;
      if (c.kind == 5 && i % 10 < 3) x *= 1e6;
      if (c.kind == 6) x = i % 9 == 0 ? std::numeric_limits<double>::quiet_NaN() : i % 50 == 0 ? -x * 1e3 - 2e6 : 1000 + x * 1e-4;
      pts[i] = Point{x, u(rng), u(rng)};
    }
    const auto expected = reference_leaves(pts, 700);
    EXPECT_TRUE(leaves_with(pts, 700, 1) == expected);
    EXPECT_TRUE(leaves_with(pts, 700, 8) == expected);
  }
}

// A caller's index list need not be 0 .. n-1: a shuffled subset of the points, with a trailing
// index outside the groups, builds the reference's tree on one thread and on eight.
TEST(KdTree, ShuffledSubsetMatchesTheReference) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1000, 1000);
  std::vector<Point> pts(150'000);
  for (auto& p : pts) p = Point{u(rng), u(rng), std::floor(u(rng) / 50)};
  std::vector<std::uint64_t> idx = iota(pts.size());
  std::shuffle(idx.begin(), idx.end(), rng);
  idx.resize(100'001);
  std::vector<std::vector<std::uint64_t>> expected;
  reference_leaves(idx, pts, kXYZ, 600, 0, expected);
  for (int threads : {1, 8}) EXPECT_TRUE(leaves_with(pts, 600, threads, idx) == expected) << threads << " threads";
}

// Splits compare keys spread over each axis's finite range, and only equal keys compare the
// coordinates. Coordinates that share keys (a cluster far narrower than the range, infinities, the
// smallest subnormals, one number beside infinities) still build the reference's tree, with 32-bit
// and with 64-bit indices, on one thread and on eight.
TEST(KdTree, CoordinatesSharingKeysMatchTheReference) {
  struct Case {
    const char* name;
    int kind; // 0 cluster between two huge values, 1 infinities, 2 subnormals, 3 one number and +inf
  };
  const Case cases[] = {{"narrow cluster, huge range", 0}, {"infinities", 1}, {"subnormals", 2}, {"one number and +inf", 3}};
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = 60'003;
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.kind) + 99);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<Point> pts(n);
    for (std::size_t i = 0; i < n; ++i) {
      double x = u(rng);
      if (c.kind == 0) x = i == 0 ? -1e300 : i == 1 ? 1e300 : 6e6 + x * 1e-9;
      if (c.kind == 1 && i % 13 == 0) x = i % 26 == 0 ? inf : -inf;
      if (c.kind == 2) x = std::numeric_limits<double>::denorm_min() * static_cast<double>(i % 4);
      if (c.kind == 3) x = i % 17 == 0 ? inf : 5;
      pts[i] = Point{x, u(rng), u(rng)};
    }
    const auto expected = reference_leaves(pts, 700);
    for (bool wide : {false, true})
      for (int threads : {1, 8}) {
        std::size_t made_again = 0;
        EXPECT_TRUE(leaves_with(pts, 700, threads, {}, wide, &made_again) == expected)
            << threads << " threads, wide " << wide;
        // The cluster's keys are shared: the build that overwrote the points compared their
        // coordinates made again.
        if (c.kind == 0) {
          EXPECT_GT(made_again, 0u) << threads << " threads, wide " << wide;
        }
      }
  }
}

// Every split size from two up, with each trailing group, ties and NaN, down to leaves of one:
// the small splits keep their order, the groups are cut from each split's own start.
TEST(KdTree, SmallSplitsMatchTheReference) {
  for (std::size_t n = 2; n <= 64; ++n) {
    for (int kind = 0; kind < 3; ++kind) { // 0 random, 1 few distinct values, 2 NaN every 3rd x
      SCOPED_TRACE(testing::Message() << n << " points, kind " << kind);
      std::mt19937_64 rng(n * 3 + static_cast<std::size_t>(kind));
      std::uniform_real_distribution<double> u(-10, 10);
      std::vector<Point> pts(n);
      for (std::size_t i = 0; i < n; ++i) {
        Point p{u(rng), u(rng), u(rng)};
        if (kind == 1) p = Point{std::floor(p.x / 7), std::floor(p.y / 9), std::floor(p.z / 5)};
        if (kind == 2 && i % 3 == 0) p.x = std::numeric_limits<double>::quiet_NaN();
        pts[i] = p;
      }
      for (std::uint64_t max_leaf : {1, 2, 4}) EXPECT_TRUE(leaves_with(pts, max_leaf, 1) == reference_leaves(pts, max_leaf));
    }
  }
}

// Large splits count on their keys and stream their output; below a size that
// depends on the thread count the subtrees are built on one thread each. Every leaf, in order,
// must be the reference's, whatever the thread count: sizes past the streaming split, ties, a
// constant axis, NaN and tiny leaves, at 1, 8 and 32 threads.
TEST(KdTree, SplitsMatchTheReferenceAtEveryThreadCount) {
  struct Case {
    const char* name;
    std::size_t n;
    int kind; // 0 random, 1 few distinct values on every axis, 2 constant x, 3 NaN every 7th x and 11th y
    std::uint64_t max_leaf;
  };
  const Case cases[] = {
      {"random, streamed splits", 700'001, 0, 4'000},
      {"few distinct values, streamed splits", 600'003, 1, 2'500},
      {"constant x", 120'004, 2, 300},
      {"NaN x and y", 150'002, 3, 1'000},
      {"few distinct values, leaves of two", 40'001, 1, 2},
      {"random, leaves of one", 33'000, 0, 1},
      {"leaves out of parallel splits", 70'003, 0, 20'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(c.n + 5);
    std::uniform_real_distribution<double> u(-1000, 1000);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Point> pts(c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      Point p{u(rng), u(rng), u(rng)};
      if (c.kind == 1) p = Point{std::floor(p.x / 300), std::floor(p.y / 500), std::floor(p.z / 700)};
      if (c.kind == 2) p.x = -2;
      if (c.kind == 3 && i % 7 == 0) p.x = nan;
      if (c.kind == 3 && i % 11 == 0) p.y = nan;
      pts[i] = p;
    }
    const auto expected = reference_leaves(pts, c.max_leaf);
    for (int threads : {1, 8, 32}) EXPECT_TRUE(leaves_with(pts, c.max_leaf, threads) == expected) << threads << " threads";
  }
}

// Coordinates that repeat across many points, as the triangle centroids of a regular grid do, let
// splits compare keys alone once equal keys mean equal coordinates: spread keys where they tell the
// coordinates apart, each coordinate's place among them where they do not. The tree stays the
// reference's: on the grid's centroids (x and y repeat, z differs in its last bits), on a lattice
// where some values have a neighbour a hair away that shares their key, on more distinct values
// than the check holds, on a lattice with +inf beside its largest value, and on one with near
// twins where 0.0 and -0.0 (one coordinate) both occur.
TEST(KdTree, RepeatedCoordinatesMatchTheReference) {
  struct Case {
    const char* name;
    int kind; // 0 grid centroids, 1 lattice with near twins, 2 many distinct values, 3 lattice and +inf,
              // 4 near twins and both zeros, 5 axes of one value (with NaN, with -inf) and of NaN alone
  };
  const Case cases[] = {{"grid centroids", 0},           {"lattice with near twins", 1},
                        {"many distinct values", 2},     {"lattice and +inf", 3},
                        {"near twins and both zeros", 4}, {"axes of one value and of NaN alone", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point> pts;
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.kind) + 41);
    if (c.kind == 0) {
      const std::size_t side = 240;
      std::vector<Point> grid;
      for (std::size_t j = 0; j < side; ++j)
        for (std::size_t i = 0; i < side; ++i)
          grid.push_back({450000.0 + 2.5 * double(i), 6700000.0 + 2.5 * double(j), 100.0 + double((i * 7 + j * 3) % 50)});
      const auto centroid = [&](std::size_t a, std::size_t b, std::size_t d) {
        Point m{0, 0, 0};
        for (std::size_t v : {a, b, d}) m = {m.x + grid[v].x / 3.0, m.y + grid[v].y / 3.0, m.z + grid[v].z / 3.0};
        return m;
      };
      for (std::size_t j = 0; j + 1 < side; ++j)
        for (std::size_t i = 0; i + 1 < side; ++i) {
          const std::size_t a = j * side + i, b = a + 1, cc = a + side, d = cc + 1;
          pts.push_back(centroid(a, b, d));
          pts.push_back(centroid(a, d, cc));
        }
    } else if (c.kind == 5) {
      constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
      for (std::size_t i = 0; i < 90'001; ++i)
        pts.push_back({i % 13 == 0 ? kNan : 4.5, kNan, i % 101 == 0 ? -std::numeric_limits<double>::infinity() : 7.0});
    } else {
      const std::size_t n = c.kind == 2 ? 200'003 : 90'001;
      std::uniform_int_distribution<int> cell(0, c.kind == 2 ? 99'999 : 399);
      for (std::size_t i = 0; i < n; ++i) {
        const int k = cell(rng);
        double x = 2.5 * (c.kind == 4 ? k - 200 : k);
        if ((c.kind == 1 || c.kind == 4) && k % 10 == 0 && i % 2 == 0) x += 1e-10; // a different value, the same key
        if (c.kind == 3 && i % 97 == 0) x = std::numeric_limits<double>::infinity();
        if (c.kind == 4 && k % 40 == 0) x = i % 3 == 0 ? -0.0 : 0.0;
        pts.push_back({x, 1.5 * cell(rng), double(cell(rng) % 7)});
      }
    }
    const auto expected = reference_leaves(pts, 700);
    for (int threads : {1, 8}) EXPECT_TRUE(leaves_with(pts, 700, threads) == expected) << threads << " threads";
  }
}

// A survey that does not cover exactly the points built over (of another count, partly filled,
// or taken by a build before) is passed over: the build takes its findings itself.
TEST(KdTree, ASurveyNotOfTheBuildsPointsIsPassedOver) {
  const std::size_t n = 60'003;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> cell(0, 399);
  std::vector<Point> pts(n);
  for (auto& p : pts) p = Point{2.5 * cell(rng), 1.5 * cell(rng), double(cell(rng) % 7)};
  const auto expected = reference_leaves(pts, 700);
  // An outlier far out on every axis, which a survey missing it would not know of.
  std::vector<Point> other = pts;
  other[n - 1] = Point{1e9, -1e9, 1e9};
  const auto expected_other = reference_leaves(other, 700);
  struct Case {
    const char* name;
    std::size_t count; // the survey's point count
    std::size_t added; // how many of the points it was shown
  };
  const Case cases[] = {{"of another count", n + 1, n}, {"partly filled", n, n - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KdPointSurvey survey(c.count);
    survey.add({pts.data(), c.added});
    std::vector<Point> copy = other;
    auto r = kd_tree_build_all_reusing(copy, kXYZ, 700, {}, &survey);
    ASSERT_TRUE(r);
    EXPECT_TRUE(leaves_of(*r) == expected_other);
  }
  SCOPED_TRACE("taken before");
  KdPointSurvey survey(n);
  survey.add(pts);
  std::vector<Point> copy = pts;
  auto first = kd_tree_build_all_reusing(copy, kXYZ, 700, {}, &survey);
  ASSERT_TRUE(first);
  EXPECT_TRUE(leaves_of(*first) == expected);
  copy = other;
  auto second = kd_tree_build_all_reusing(copy, kXYZ, 700, {}, &survey);
  ASSERT_TRUE(second);
  EXPECT_TRUE(leaves_of(*second) == expected_other);
}

// A build of more than 2^22 points, whose records pass the caches, leaves its level splits
// earlier for subtrees split on one thread each (some larger than the ranges that give their
// pages back themselves): over lattice coordinates that repeat, as a large mesh's centroids do,
// it makes the one-thread tree on 8 and 32 threads, also where it overwrites the points and makes
// them again.
TEST(KdTree, ABuildOfRecordsPastTheCachesMakesTheOneThreadTree) {
  const std::size_t n = (std::size_t{1} << 22) + 3;
  std::mt19937_64 rng(23);
  std::uniform_int_distribution<int> cell(0, 3'999);
  std::uniform_real_distribution<double> u(-1000, 1000);
  std::vector<Point> pts(n);
  for (auto& p : pts) p = Point{2.5 * cell(rng), 2.5 * cell(rng), u(rng)};
  const auto build_with = [&](int threads, bool remaking) {
    tbb::task_arena arena(threads);
    kyr_helper::Result<KdNode> r = kyr_helper::fail_message("unset");
    std::vector<Point> copy;
    if (remaking) copy = pts;
    const PointOf point_of = [&](std::size_t i) { return pts[i]; };
    arena.execute([&] {
      r = remaking ? kd_tree_build_all_reusing(copy, kXYZ, 20'000, point_of) : kd_tree_build_all(pts, kXYZ, 20'000);
    });
    EXPECT_TRUE(r) << threads << " threads";
    return r ? leaves_of(*r) : std::vector<std::vector<std::uint64_t>>{};
  };
  const auto expected = build_with(1, false);
  EXPECT_EQ(expected.size(), 256u);
  for (int threads : {8, 32})
    for (bool remaking : {false, true})
      EXPECT_TRUE(build_with(threads, remaking) == expected) << threads << " threads, remaking " << remaking;
}

// A parallel build gives back what its threads held for it: the pool's threads outlive every
// build, so room kept on them would stay for the life of the program. Every thread of the arena
// has run a task before the heap is read, so that what a thread keeps for itself on joining is
// counted before; a thread keeping one block's room (256 kB) would show.
TEST(KdTree, AParallelBuildKeepsNothingOnThePoolsThreads) {
  constexpr int kThreads = 8;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1000, 1000);
  std::vector<Point> pts(400'000);
  for (auto& p : pts) p = Point{u(rng), u(rng), u(rng)};
  tbb::task_arena arena(kThreads);
  arena.execute([&] {
    std::atomic<int> joined{0};
    tbb::parallel_for(0, kThreads, [&](int) {
      joined.fetch_add(1);
      while (joined.load() < kThreads) std::this_thread::yield();
    });
  });
  const std::size_t before = kyr_testing::heap_in_use();
  arena.execute([&] { ASSERT_TRUE(kd_tree_build_all(pts, kXYZ, 64)); });
  const std::size_t after = kyr_testing::heap_in_use();
  EXPECT_LT(after, before + (std::size_t{64} << 10)) << before << " -> " << after;
}

} // namespace
} // namespace kyr_geometry
