#include "kyr_geometry/kd_tree.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_invoke.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::size_t kParallelThreshold = 1000;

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

// Median-of-medians pivot coordinate; reorders `keys` (group medians move to the front).
double choose_pivot(std::vector<Key>& keys) {
  const std::size_t n = keys.size();
  if (n <= 4) {
    std::vector<Key> tmp(keys);
    sort_small(tmp);
    return tmp[n / 2].c;
  }
  std::size_t medians = 0;
  for (std::size_t start = 0; start < n; start += 5) {
    const std::size_t size = std::min<std::size_t>(5, n - start);
    if (size == 1) break; // a trailing single index is left out
    sort_small(std::span<Key>(keys.data() + start, size));
    std::swap(keys[medians], keys[start + size / 2]);
    ++medians;
  }
  const std::size_t rank = std::min((n - 1) / 10, medians - 1);
  std::vector<Key> meds(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(medians));
  auto cmp = [](const Key& a, const Key& b) {
    if (less(a.c, b.c)) return true;
    if (less(b.c, a.c)) return false;
    return a.i < b.i; // ties by index, so the choice is reproducible
  };
  std::nth_element(meds.begin(), meds.begin() + static_cast<std::ptrdiff_t>(rank), meds.end(), cmp);
  return meds[rank].c;
}

KdNode split_node(std::vector<std::uint64_t> left, std::vector<std::uint64_t> right) {
  return KdNode{KdNode::Split{std::make_unique<KdNode>(KdNode::leaf(std::move(left))),
                              std::make_unique<KdNode>(KdNode::leaf(std::move(right)))}};
}

KdNode split_sorted_halves(std::vector<Key> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return less(a.c, b.c); });
  const std::size_t half = keys.size() / 2;
  std::vector<std::uint64_t> left, right;
  left.reserve(half);
  right.reserve(keys.size() - half);
  for (std::size_t k = 0; k < keys.size(); ++k) (k < half ? left : right).push_back(keys[k].i);
  return split_node(std::move(left), std::move(right));
}

KdNode split_leaf(std::vector<std::uint64_t> idx, const Ctx& ctx, Dim d) {
  std::vector<Key> keys(idx.size());
  for (std::size_t k = 0; k < idx.size(); ++k) keys[k] = Key{ctx.c(idx[k], d), idx[k]};
  idx = {};
  const double p = choose_pivot(keys);
  std::vector<std::uint64_t> left, right;
  for (const Key& k : keys) {
    if (p >= k.c) left.push_back(k.i); // false for NaN on either side
    else right.push_back(k.i);
  }
  if (!left.empty() && !right.empty()) return split_node(std::move(left), std::move(right));
  auto& rest = left.empty() ? right : left;
  if (rest.size() == 1) return KdNode::leaf(std::move(rest));
  // Everything fell on one side: keys still holds them all, in walk order.
  return split_sorted_halves(std::move(keys));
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
