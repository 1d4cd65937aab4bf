#pragma once
// Kd-tree partitioning of point indices into spatially compact leaves of bounded size.
// The tree keeps only the partition (no split values); users walk the leaves.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_geometry {

/// The axis of a split.
enum class Dim : std::uint8_t { X = 0, Y = 1, Z = 2 };
void debug_write(kyr_helper::DebugWriter& w, Dim d);

struct KdNode {
  struct Leaf {
    std::vector<std::uint64_t> indices;
  };
  struct Split {
    std::unique_ptr<KdNode> left, right;
  };
  std::variant<Leaf, Split> node;

  static KdNode leaf(std::vector<std::uint64_t> indices) { return KdNode{Leaf{std::move(indices)}}; }
  bool is_leaf() const { return std::holds_alternative<Leaf>(node); }
};

/// Partitions `node` until every leaf holds at most `max_leaf` indices. The axes repeat endlessly,
/// one per tree level. Large splits and halves run in parallel; the tree does not depend on the number
/// of threads. Fails for an empty axis list, `max_leaf` 0, or an index past the point list.
kyr_helper::Result<KdNode> kd_tree_build(KdNode node, std::span<const Point> points,
                                         std::span<const Dim> axes, std::uint64_t max_leaf);

/// kd_tree_build over every point, as if from the leaf of the indices 0..n-1 in order, without
/// the list: the same tree, for less memory and time.
kyr_helper::Result<KdNode> kd_tree_build_all(std::span<const Point> points, std::span<const Dim> axes,
                                             std::uint64_t max_leaf);

/// Point i made again exactly as it was given (bit for bit).
using PointOf = std::function<Point(std::size_t)>;

/// What a build over all of n points first learns of them (their axes' ranges, and which axes
/// hold few distinct coordinates), taken by the pass that makes the points instead, block by block
/// while each block is in the caches: the build then spares a pass over the points of its own.
class KdPointSurvey {
 public:
  explicit KdPointSurvey(std::size_t n);
  ~KdPointSurvey();
  KdPointSurvey(const KdPointSurvey&) = delete;
  KdPointSurvey& operator=(const KdPointSurvey&) = delete;
  /// Takes in a block of the points, from any thread; every point once, in any order of blocks.
  void add(std::span<const Point> block);
  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

/// kd_tree_build_all over points the build may overwrite: where no split needs a coordinate once
/// the build has taken what it needs of them, their memory serves as its scratch, which spares it
/// fresh pages. With `point_of`, every build does so, and a split that compares coordinates its
/// keys do not tell apart takes them from `point_of`. The same tree; the points' values are
/// unspecified afterwards.
/// With `survey` over these very points (and all of them), the build takes its first findings from it.
/// `spare`: the points' memory runs on for that many points more, which the build may overwrite
/// too; with a third as many as the points, its records need no fresh memory but the spare part.
kyr_helper::Result<KdNode> kd_tree_build_all_reusing(std::span<Point> points, std::span<const Dim> axes,
                                                     std::uint64_t max_leaf, const PointOf& point_of = {},
                                                     const KdPointSurvey* survey = nullptr, std::size_t spare = 0);

namespace detail {
/// kd_tree_build_all_reusing with 64-bit indices in its records; for tests.
kyr_helper::Result<KdNode> kd_tree_build_all_reusing_wide(std::span<Point> points, std::span<const Dim> axes,
                                                          std::uint64_t max_leaf, const PointOf& point_of = {},
                                                          const KdPointSurvey* survey = nullptr,
                                                          std::size_t spare = 0);
/// kd_tree_build with 64-bit indices in its records whatever the number of points, as a build over
/// more than 2^32 points runs; for tests.
kyr_helper::Result<KdNode> kd_tree_build_wide(KdNode node, std::span<const Point> points, std::span<const Dim> axes,
                                              std::uint64_t max_leaf);
/// kd_tree_build_all with 64-bit indices in its records; for tests.
kyr_helper::Result<KdNode> kd_tree_build_all_wide(std::span<const Point> points, std::span<const Dim> axes,
                                                  std::uint64_t max_leaf);
} // namespace detail

/// Number of leaves.
std::uint64_t kd_leaf_count(const KdNode& node);

/// The leaves' index lists, left to right.
std::vector<const std::vector<std::uint64_t>*> kd_leaves(const KdNode& node);

} // namespace kyr_geometry
