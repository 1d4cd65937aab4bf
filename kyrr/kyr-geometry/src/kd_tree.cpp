#include "kyr_geometry/kd_tree.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::size_t kParallelThreshold = 1000;
/// A split of at least this many indices runs its key reading, group sorting and partitioning
/// in parallel (when the arena has more than one thread); the result is the same as one thread's.
constexpr std::size_t kParallelSplit = std::size_t{1} << 14;
/// Indices per parallel task of a split.
constexpr std::size_t kSplitGrain = std::size_t{1} << 13;

double coord(const Point& p, Dim d) {
  switch (d) {
  case Dim::X: return p.x;
  case Dim::Y: return p.y;
  case Dim::Z: return p.z;
  }
  return p.x;
}

// A strict weak order on coordinates: numbers ascending, NaN after every number. (Treating NaN as
// equal to everything is not an order the standard algorithms may be given.)
bool less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

struct Ctx {
  std::span<const Point> points;
  std::span<const Dim> axes;
  std::uint64_t max_leaf;
  double c(std::uint64_t i, Dim d) const { return coord(points[i], d); }
};

// An index with its coordinate along the split axis, read once per split: the point list is
// touched once per index and level, and the selection works on contiguous memory.
struct Key {
  double c;
  std::uint64_t i;
};

// Sorts a small range in place (stable insertion sort).
void sort_small(std::span<Key> r) {
  for (std::size_t k = 1; k < r.size(); ++k) {
    const Key v = r[k];
    std::size_t j = k;
    while (j > 0 && less(v.c, r[j - 1].c)) {
      r[j] = r[j - 1];
      --j;
    }
    r[j] = v;
  }
}

// The key of `rank` in the order `cmp` (a total order), found in parallel: a sorted sample
// brackets the rank, one parallel count checks the bracket, and only the keys inside it are
// selected from. Falls back to a plain selection when the bracket misses.
template <typename Cmp>
double select_parallel(std::span<const Key> keys, std::size_t rank, Cmp cmp) {
  const std::size_t n = keys.size();
  constexpr std::size_t kSample = 4096;
  auto plain = [&] {
    std::vector<Key> copy(keys.begin(), keys.end());
    std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(rank), copy.end(), cmp);
    return copy[rank].c;
  };
  if (n < 16 * kSample) return plain();
  std::vector<Key> sample(kSample);
  for (std::size_t k = 0; k < kSample; ++k) sample[k] = keys[k * (n / kSample)];
  std::sort(sample.begin(), sample.end(), cmp);
  const std::size_t at = rank * kSample / n;
  constexpr std::size_t kMargin = 64;
  const Key lo = sample[at > kMargin ? at - kMargin : 0];
  const Key hi = sample[std::min(kSample - 1, at + kMargin)];
  const std::size_t blocks = (n + kSplitGrain - 1) / kSplitGrain;
  std::vector<std::size_t> below(blocks), inside(blocks);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t under = 0, in = 0;
    for (std::size_t k = b * kSplitGrain; k < std::min(n, (b + 1) * kSplitGrain); ++k) {
      if (cmp(keys[k], lo)) ++under;
      else if (!cmp(hi, keys[k])) ++in;
    }
    below[b] = under;
    inside[b] = in;
  });
  std::size_t under = 0, in = 0;
  for (std::size_t b = 0; b < blocks; ++b) under += below[b], in += inside[b];
  if (rank < under || rank >= under + in) return plain();
  std::vector<Key> bracket;
  bracket.reserve(in);
  for (const Key& k : keys)
    if (!cmp(k, lo) && !cmp(hi, k)) bracket.push_back(k);
  const std::size_t r = rank - under;
  std::nth_element(bracket.begin(), bracket.begin() + static_cast<std::ptrdiff_t>(r), bracket.end(), cmp);
  return bracket[r].c;
}

// Median-of-medians pivot coordinate; reorders `keys` (group medians move to the front).
// Group g's median is swapped to position g once the group is sorted. Those swaps only touch
// groups sorted before, so sorting every group first (in parallel for a large split) and then
// swapping in group order gives the same order as the one-pass walk.
double choose_pivot(std::span<Key> keys, bool parallel) {
  const std::size_t n = keys.size();
  if (n <= 4) {
    std::vector<Key> tmp(keys.begin(), keys.end());
    sort_small(tmp);
    return tmp[n / 2].c;
  }
  // A trailing single index is left out.
  const std::size_t groups = n / 5 + (n % 5 >= 2 ? 1 : 0);
  auto sort_groups = [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) {
      const std::size_t start = 5 * g;
      sort_small(keys.subspan(start, std::min<std::size_t>(5, n - start)));
    }
  };
  if (parallel) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, kSplitGrain / 5),
                      [&](const tbb::blocked_range<std::size_t>& r) { sort_groups(r.begin(), r.end()); });
  } else {
    sort_groups(0, groups);
  }
  // The position of group g's median.
  auto median_at = [n](std::size_t g) { return 5 * g + std::min<std::size_t>(5, n - 5 * g) / 2; };
  if (parallel) {
    // The swaps in one parallel pass. Position g < groups ends with group g's median. The median's
    // position t receives what position g held before swap g: the original key at g, unless an
    // earlier swap g' had put its own predecessor there (g = median_at(g')), and so on down.
    // Positions below `groups` that are medians get their final key from their own swap.
    const std::unique_ptr<Key[]> front(new Key[groups]); // not value-initialised: copied below
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, kSplitGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        std::copy(keys.begin() + static_cast<std::ptrdiff_t>(r.begin()),
                                  keys.begin() + static_cast<std::ptrdiff_t>(r.end()), front.get() + r.begin());
                      });
    auto median_of = [&](std::size_t x) -> std::optional<std::size_t> { // g' with median_at(g') == x
      for (std::size_t m : {std::size_t{2}, std::size_t{1}}) {
        if (x < m || (x - m) % 5 != 0) continue;
        const std::size_t g = (x - m) / 5;
        if (g < x && g < groups && median_at(g) == x) return g;
      }
      return std::nullopt;
    };
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups, kSplitGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t g = r.begin(); g < r.end(); ++g) {
                          const std::size_t t = median_at(g);
                          const Key median = t < groups ? front[t] : keys[t];
                          if (t >= groups) {
                            std::size_t x = g;
                            while (auto earlier = median_of(x)) x = *earlier;
                            keys[t] = front[x];
                          }
                          keys[g] = median;
                        }
                      });
  } else {
    for (std::size_t g = 0; g < groups; ++g) std::swap(keys[g], keys[median_at(g)]);
  }
  const std::size_t medians = groups;
  const std::size_t rank = std::min((n - 1) / 10, medians - 1);
  auto cmp = [](const Key& a, const Key& b) {
    if (less(a.c, b.c)) return true;
    if (less(b.c, a.c)) return false;
    return a.i < b.i; // ties by index, so the choice is reproducible
  };
  if (parallel) return select_parallel(keys.first(medians), rank, cmp);
  std::vector<Key> meds(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(medians));
  std::nth_element(meds.begin(), meds.begin() + static_cast<std::ptrdiff_t>(rank), meds.end(), cmp);
  return meds[rank].c;
}

KdNode split_node(std::vector<std::uint64_t> left, std::vector<std::uint64_t> right) {
  return KdNode{KdNode::Split{std::make_unique<KdNode>(KdNode::leaf(std::move(left))),
                              std::make_unique<KdNode>(KdNode::leaf(std::move(right)))}};
}

KdNode split_sorted_halves(std::span<Key> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return less(a.c, b.c); });
  const std::size_t half = keys.size() / 2;
  std::vector<std::uint64_t> left, right;
  left.reserve(half);
  right.reserve(keys.size() - half);
  for (std::size_t k = 0; k < keys.size(); ++k) (k < half ? left : right).push_back(keys[k].i);
  return split_node(std::move(left), std::move(right));
}

// Stable partition of `keys` by `p >= c` (false for NaN on either side) into index lists: each
// block counts its left keys, then every block writes at its offsets.
void partition_parallel(std::span<const Key> keys, double p, std::vector<std::uint64_t>& left,
                        std::vector<std::uint64_t>& right) {
  const std::size_t blocks = (keys.size() + kSplitGrain - 1) / kSplitGrain;
  std::vector<std::size_t> lefts(blocks + 1, 0);
  auto block = [&](std::size_t b) { return keys.subspan(b * kSplitGrain, std::min(kSplitGrain, keys.size() - b * kSplitGrain)); };
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t count = 0;
    for (const Key& k : block(b)) count += p >= k.c ? 1 : 0;
    lefts[b + 1] = count;
  });
  for (std::size_t b = 0; b < blocks; ++b) lefts[b + 1] += lefts[b];
  left.resize(lefts[blocks]);
  right.resize(keys.size() - lefts[blocks]);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t l = lefts[b], r = b * kSplitGrain - lefts[b];
    for (const Key& k : block(b)) {
      if (p >= k.c) left[l++] = k.i;
      else right[r++] = k.i;
    }
  });
}

KdNode split_leaf(std::vector<std::uint64_t> idx, const Ctx& ctx, Dim d) {
  const std::size_t n = idx.size();
  const bool parallel = n >= kParallelSplit && tbb::this_task_arena::max_concurrency() > 1;
  // Not value-initialised: every key is written below.
  std::unique_ptr<Key[]> storage(new Key[n]);
  const std::span<Key> keys(storage.get(), n);
  auto read_keys = [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) keys[k] = Key{ctx.c(idx[k], d), idx[k]};
  };
  if (parallel) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kSplitGrain),
                      [&](const tbb::blocked_range<std::size_t>& r) { read_keys(r.begin(), r.end()); });
  } else {
    read_keys(0, n);
  }
  idx = {};
  const double p = choose_pivot(keys, parallel);
  std::vector<std::uint64_t> left, right;
  if (parallel) {
    partition_parallel(keys, p, left, right);
  } else {
    for (const Key& k : keys) {
      if (p >= k.c) left.push_back(k.i); // false for NaN on either side
      else right.push_back(k.i);
    }
  }
  if (!left.empty() && !right.empty()) return split_node(std::move(left), std::move(right));
  auto& rest = left.empty() ? right : left;
  if (rest.size() == 1) return KdNode::leaf(std::move(rest));
  // Everything fell on one side: keys still holds them all, in walk order.
  return split_sorted_halves(keys);
}

KdNode build(KdNode node, const Ctx& ctx, std::size_t axis_pos) {
  if (auto* leaf = std::get_if<KdNode::Leaf>(&node.node)) {
    if (leaf->indices.size() <= ctx.max_leaf) return node;
    const Dim d = ctx.axes[axis_pos % ctx.axes.size()];
    node = split_leaf(std::move(leaf->indices), ctx, d);
    ++axis_pos;
    if (node.is_leaf()) return build(std::move(node), ctx, axis_pos);
  }
  auto& split = std::get<KdNode::Split>(node.node);
  auto big = [](const KdNode& n) {
    const auto* l = std::get_if<KdNode::Leaf>(&n.node);
    return l == nullptr || l->indices.size() > kParallelThreshold;
  };
  const bool any_leaf = split.left->is_leaf() || split.right->is_leaf();
  if (any_leaf && big(*split.left) && big(*split.right)) {
    tbb::parallel_invoke([&] { *split.left = build(std::move(*split.left), ctx, axis_pos); },
                         [&] { *split.right = build(std::move(*split.right), ctx, axis_pos); });
  } else {
    *split.left = build(std::move(*split.left), ctx, axis_pos);
    *split.right = build(std::move(*split.right), ctx, axis_pos);
  }
  return node;
}

kyr_helper::Result<void> check_indices(const KdNode& node, std::size_t n) {
  if (const auto* leaf = std::get_if<KdNode::Leaf>(&node.node)) {
    for (auto i : leaf->indices)
      if (i >= n) return kyr_helper::fail_message(fmt::format("Kd-tree index {} is past the {} points", i, n));
    return {};
  }
  const auto& s = std::get<KdNode::Split>(node.node);
  KYR_TRY_VOID(check_indices(*s.left, n));
  return check_indices(*s.right, n);
}

} // namespace

void debug_write(kyr_helper::DebugWriter& w, Dim d) {
  w.raw(d == Dim::X ? "X" : d == Dim::Y ? "Y" : "Z");
}

kyr_helper::Result<KdNode> kd_tree_build(KdNode node, std::span<const Point> points,
                                         std::span<const Dim> axes, std::uint64_t max_leaf) {
  KYR_SPAN(span, "kyr_geometry::kd_tree", "kd_tree_build");
  if (axes.empty()) return kyr_helper::fail_message("Dim should be a endless iterator");
  if (max_leaf == 0) return kyr_helper::fail_message("A kd-tree leaf must be allowed at least one index");
  KYR_TRY_VOID(check_indices(node, points.size()));
  return build(std::move(node), Ctx{points, axes, max_leaf}, 0);
}

std::uint64_t kd_leaf_count(const KdNode& node) {
  if (node.is_leaf()) return 1;
  const auto& s = std::get<KdNode::Split>(node.node);
  return kd_leaf_count(*s.left) + kd_leaf_count(*s.right);
}

std::vector<const std::vector<std::uint64_t>*> kd_leaves(const KdNode& node) {
  std::vector<const std::vector<std::uint64_t>*> out;
  std::vector<const KdNode*> stack{&node};
  while (!stack.empty()) {
    const KdNode* n = stack.back();
    stack.pop_back();
    if (const auto* l = std::get_if<KdNode::Leaf>(&n->node)) {
      out.push_back(&l->indices);
    } else {
      const auto& s = std::get<KdNode::Split>(n->node);
      stack.push_back(s.right.get());
      stack.push_back(s.left.get());
    }
  }
  return out;
}

} // namespace kyr_geometry
