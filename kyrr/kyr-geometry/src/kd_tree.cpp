#include "kyr_geometry/kd_tree.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <cmath>
#include <memory>
#include <optional>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::size_t kParallelThreshold = 1000;
/// The smallest split that runs its pivot choice and partitioning in parallel (when the arena
/// has more than one thread, and see Ctx::parallel_min); the result is the same as one thread's.
constexpr std::size_t kParallelSplit = std::size_t{1} << 14;
/// Indices per parallel task of a split.
constexpr std::size_t kSplitGrain = std::size_t{1} << 13;
/// Splits run in parallel down to about this many subtrees per thread.
constexpr std::size_t kSubtreesPerThread = 4;
/// A split of at least this many records (16 MB) writes its output with streaming stores.
constexpr std::size_t kStreamingSplit = std::size_t{1} << 19;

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
  /// Splits of fewer records than this run on one thread each: by then there are enough
  /// subtrees to keep every thread busy, and one thread keeps a subtree in its own cache.
  std::size_t parallel_min;
};

// An index with its point's coordinates. A leaf being split holds its points as records in the
// order of its index list, so every split reads and writes contiguous memory instead of
// gathering coordinates from the point list; each split moves its records into the same range
// of a second buffer. Not value-initialised: every record is written before it is read.
struct Rec {
  double c[3];
  std::uint64_t i;
};

// Runs body(first, last) over [0, n): in blocks of `grain` on the arena when `parallel`.
template <typename Body>
void for_blocks(std::size_t n, std::size_t grain, bool parallel, Body body) {
  if (!parallel) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Sorts a small range in place along axis d (stable insertion sort).
void sort_small(std::span<Rec> r, int d) {
  for (std::size_t k = 1; k < r.size(); ++k) {
    const Rec v = r[k];
    std::size_t j = k;
    while (j > 0 && less(v.c[d], r[j - 1].c[d])) {
      r[j] = r[j - 1];
      --j;
    }
    r[j] = v;
  }
}

// Sorts a group of five records in place along axis d, stably, as sort_small does: every record's
// place is the number of records before it in the order (smaller, or equal and earlier), found
// without branches; then each record is written once to its place.
void sort_five(Rec* r, int d) {
  double k[5];
  bool nan[5];
  for (int a = 0; a < 5; ++a) {
    k[a] = r[a].c[d];
    nan[a] = std::isnan(k[a]);
  }
  // less(x, y): x is a number and y is NaN or larger.
  auto lt = [&](int a, int b) { return !nan[a] && (nan[b] | (k[a] < k[b])); };
  int place[5] = {0, 0, 0, 0, 0};
  for (int a = 0; a < 5; ++a)
    for (int b = a + 1; b < 5; ++b) {
      // b goes after a unless b is strictly smaller.
      const int b_first = lt(b, a) ? 1 : 0;
      place[a] += b_first;
      place[b] += 1 - b_first;
    }
  const Rec t[5] = {r[0], r[1], r[2], r[3], r[4]};
  for (int a = 0; a < 5; ++a) r[place[a]] = t[a];
}

// Sorts the records of a group (at most five) along axis d.
inline void sort_group(std::span<Rec> r, int d) {
  if (r.size() == 5) sort_five(r.data(), d);
  else sort_small(r, d);
}

// The value of `rank` in the order `less`; reorders `recs`. A sorted sample brackets the rank,
// one parallel count checks the bracket, and only the values inside it are selected from. Falls
// back to a plain selection when the bracket misses.
double select_parallel(std::span<double> recs, std::size_t rank) {
  auto cmp = [](double a, double b) { return less(a, b); };
  const std::size_t n = recs.size();
  constexpr std::size_t kSample = 4096;
  auto plain = [&] {
    std::nth_element(recs.begin(), recs.begin() + static_cast<std::ptrdiff_t>(rank), recs.end(), cmp);
    return recs[rank];
  };
  if (n < 16 * kSample) return plain();
  std::vector<double> sample(kSample);
  for (std::size_t k = 0; k < kSample; ++k) sample[k] = recs[k * (n / kSample)];
  std::sort(sample.begin(), sample.end(), cmp);
  const std::size_t at = rank * kSample / n;
  constexpr std::size_t kMargin = 64;
  const double lo = sample[at > kMargin ? at - kMargin : 0];
  const double hi = sample[std::min(kSample - 1, at + kMargin)];
  const std::size_t blocks = (n + kSplitGrain - 1) / kSplitGrain;
  auto block = [&](std::size_t b) { return recs.subspan(b * kSplitGrain, std::min(kSplitGrain, n - b * kSplitGrain)); };
  std::vector<std::size_t> below(blocks), within(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t under = 0, in = 0;
    for (double r : block(b)) {
      if (cmp(r, lo)) ++under;
      else if (!cmp(hi, r)) ++in;
    }
    below[b] = under;
    within[b + 1] = in;
  });
  std::size_t under = 0;
  for (std::size_t b = 0; b < blocks; ++b) under += below[b], within[b + 1] += within[b];
  const std::size_t in = within[blocks];
  if (rank < under || rank >= under + in) return plain();
  std::vector<double> bracket(in);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t out = within[b];
    for (double r : block(b))
      if (!cmp(r, lo) && !cmp(hi, r)) bracket[out++] = r;
  });
  const std::size_t k = rank - under;
  std::nth_element(bracket.begin(), bracket.begin() + static_cast<std::ptrdiff_t>(k), bracket.end(), cmp);
  return bracket[k];
}

// Median-of-medians pivot coordinate along axis d; reorders `recs` (each group of five sorted,
// group medians moved to the front). `scratch` holds at least recs.size() records and is
// overwritten.
// Group g's median is swapped to position g once the group is sorted. Those swaps only touch
// groups sorted before, so sorting every group first and then swapping in group order gives the
// same order as the one-pass walk; a large split does both in parallel.
// A parallel split also writes `keys` (recs.size() values): the coordinate of every record in the
// order the pivot choice leaves them, which the partition counts on instead of the records; and
// `meds` (one value per group), the selection's working copy of the group medians.
double choose_pivot(std::span<Rec> recs, int d, bool parallel, Rec* scratch, double* keys, double* meds) {
  const std::size_t n = recs.size();
  if (n <= 4) {
    std::vector<Rec> tmp(recs.begin(), recs.end());
    sort_small(tmp, d);
    return tmp[n / 2].c[d];
  }
  // A trailing single index is left out.
  const std::size_t groups = n / 5 + (n % 5 >= 2 ? 1 : 0);
  auto sort_groups = [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) {
      const std::size_t start = 5 * g;
      sort_group(recs.subspan(start, std::min<std::size_t>(5, n - start)), d);
    }
  };
  // The position of group g's median.
  auto median_at = [n](std::size_t g) { return 5 * g + std::min<std::size_t>(5, n - 5 * g) / 2; };
  if (parallel) {
    // The groups that hold a position below `groups` are sorted first and those positions copied
    // to `front`. One parallel pass then sorts every other group and does all swaps: position
    // g < groups ends with group g's median. The median's position t receives what position g held
    // before swap g: the original record at g, unless an earlier swap g' had put its own
    // predecessor there (g = median_at(g')), and so on down. Positions below `groups` that are
    // medians get their final record from their own swap. Groups sorted in the second pass lie
    // wholly at or above `groups`, so no task reads what another writes.
    const std::size_t first_sorted = std::min(groups, groups / 5 + 1);
    Rec* const front = scratch;
    for_blocks(first_sorted, kSplitGrain / 5, true, sort_groups);
    for_blocks(groups, kSplitGrain, true, [&](std::size_t first, std::size_t last) {
      std::copy(recs.begin() + static_cast<std::ptrdiff_t>(first), recs.begin() + static_cast<std::ptrdiff_t>(last),
                front + first);
    });
    auto median_of = [&](std::size_t x) -> std::optional<std::size_t> { // g' with median_at(g') == x
      for (std::size_t m : {std::size_t{2}, std::size_t{1}}) {
        if (x < m || (x - m) % 5 != 0) continue;
        const std::size_t g = (x - m) / 5;
        if (g < x && g < groups && median_at(g) == x) return g;
      }
      return std::nullopt;
    };
    for_blocks(groups, kSplitGrain / 5, true, [&](std::size_t first, std::size_t last) {
      sort_groups(std::max(first, first_sorted), std::max(last, first_sorted));
      for (std::size_t g = first; g < last; ++g) {
        const std::size_t t = median_at(g);
        const Rec median = t < groups ? front[t] : recs[t];
        if (t >= groups) {
          std::size_t x = g;
          while (auto earlier = median_of(x)) x = *earlier;
          recs[t] = front[x];
        }
        recs[g] = median;
        keys[g] = median.c[d];
        meds[g] = median.c[d];
        // Group g's positions at or past `groups` are final now.
        for (std::size_t j = std::max(5 * g, groups); j < std::min(5 * g + 5, n); ++j) keys[j] = recs[j].c[d];
      }
    });
    if (n % 5 == 1) keys[n - 1] = recs[n - 1].c[d]; // the trailing index outside the groups
    // The rank's value is the same under any tie order: select on the coordinates alone.
    const std::size_t rank = std::min((n - 1) / 10, groups - 1);
    return select_parallel(std::span<double>(meds, groups), rank);
  }
  sort_groups(0, groups);
  for (std::size_t g = 0; g < groups; ++g) std::swap(recs[g], recs[median_at(g)]);
  // The medians' coordinates, copied into the scratch records for the selection (which reorders
  // them); the rank's value is the same under any tie order.
  double* const sel = reinterpret_cast<double*>(scratch);
  for (std::size_t g = 0; g < groups; ++g) sel[g] = recs[g].c[d];
  const std::size_t rank = std::min((n - 1) / 10, groups - 1);
  std::nth_element(sel, sel + rank, sel + groups, [](double a, double b) { return less(a, b); });
  return sel[rank];
}

// Copies one record to `dst` past the caches: a large split's output is not read again before
// it would have been evicted, and streaming stores save reading each destination line first.
inline void store_streaming(Rec* dst, const Rec& x) {
#if defined(__SSE2__)
  const auto* from = reinterpret_cast<const __m128i*>(&x);
  auto* to = reinterpret_cast<__m128i*>(dst);
  _mm_stream_si128(to, _mm_loadu_si128(from));
  _mm_stream_si128(to + 1, _mm_loadu_si128(from + 1));
#else
  *dst = x;
#endif
}

// Stable partition of `src` by `p >= c` (false for NaN on either side) into `dst`: the left
// records first, then the right ones. Each block counts its left records (from `keys`, the
// records' coordinates, when given), then every block writes at its offsets. Returns the number
// of left records.
std::size_t partition(std::span<const Rec> src, int d, double p, Rec* dst, bool parallel, const double* keys) {
  const std::size_t n = src.size();
  const std::size_t grain = parallel ? kSplitGrain : std::max<std::size_t>(n, 1);
  const std::size_t blocks = (n + grain - 1) / grain;
  auto block = [&](std::size_t b) { return src.subspan(b * grain, std::min(grain, n - b * grain)); };
  std::vector<std::size_t> lefts(blocks + 1, 0);
  auto count = [&](std::size_t b) {
    std::size_t c = 0;
    if (keys != nullptr) {
      const std::size_t first = b * grain, last = std::min(n, first + grain);
      for (std::size_t k = first; k < last; ++k) c += p >= keys[k] ? 1 : 0;
    } else {
      for (const Rec& r : block(b)) c += p >= r.c[d] ? 1 : 0;
    }
    lefts[b + 1] = c;
  };
  if (parallel) tbb::parallel_for(std::size_t{0}, blocks, count);
  else if (blocks == 1) count(0);
  for (std::size_t b = 0; b < blocks; ++b) lefts[b + 1] += lefts[b];
  const std::size_t total_left = lefts[blocks];
  const bool streaming = n >= kStreamingSplit;
  auto write = [&](std::size_t b) {
    std::size_t l = lefts[b], r = total_left + b * grain - lefts[b];
    if (streaming) {
      for (const Rec& x : block(b)) store_streaming(p >= x.c[d] ? dst + l++ : dst + r++, x);
#if defined(__SSE2__)
      _mm_sfence(); // a fence orders only its own thread's streaming stores
#endif
      return;
    }
    for (const Rec& x : block(b)) {
      if (p >= x.c[d]) dst[l++] = x;
      else dst[r++] = x;
    }
  };
  if (parallel) tbb::parallel_for(std::size_t{0}, blocks, write);
  else if (blocks == 1) write(0);
  return total_left;
}

KdNode leaf_of(const Rec* recs, std::size_t n) {
  std::vector<std::uint64_t> indices;
  indices.reserve(n);
  for (std::size_t k = 0; k < n; ++k) indices.push_back(recs[k].i);
  return KdNode::leaf(std::move(indices));
}

// The two record buffers of a build.
struct Work {
  Rec* src;
  Rec* dst;
};

// The subtree of the n records at offset `at` of w.src; the same range of w.dst is scratch.
KdNode build_range(const Work& w, std::size_t at, std::size_t n, const Ctx& ctx, std::size_t axis_pos) {
  Rec* const src = w.src + at;
  Rec* const dst = w.dst + at;
  if (n <= ctx.max_leaf) return leaf_of(src, n);
  const int d = static_cast<int>(ctx.axes[axis_pos % ctx.axes.size()]);
  const bool parallel = n >= ctx.parallel_min;
  // A parallel split keeps its coordinates in the scratch range, past the records the pivot choice
  // copies there (a fifth of it) and dead before the partition writes the range.
  double* const keys = parallel ? reinterpret_cast<double*>(dst) + n : nullptr;
  double* const meds = parallel ? keys + n : nullptr;
  const double p = choose_pivot({src, n}, d, parallel, dst, keys, meds);
  const std::size_t left = partition({src, n}, d, p, dst, parallel, keys);
  Work next{w.dst, w.src};
  std::size_t half = left;
  if (left == 0 || left == n) {
    // Everything fell on one side: split the records, in the order the pivot choice left them,
    // sorted along the axis into halves.
    std::stable_sort(src, src + n, [d](const Rec& a, const Rec& b) { return less(a.c[d], b.c[d]); });
    next = w;
    half = n / 2;
  }
  auto l = std::make_unique<KdNode>(), r = std::make_unique<KdNode>();
  auto build_left = [&] { *l = build_range(next, at, half, ctx, axis_pos + 1); };
  auto build_right = [&] { *r = build_range(next, at + half, n - half, ctx, axis_pos + 1); };
  if (half > kParallelThreshold && n - half > kParallelThreshold) {
    tbb::parallel_invoke(build_left, build_right);
  } else {
    build_left();
    build_right();
  }
  return KdNode{KdNode::Split{std::move(l), std::move(r)}};
}

// A buffer of n values. Large ones are asked for in huge pages: the first touch of a few
// hundred megabytes then costs hundreds of faults instead of a hundred thousand, which would
// otherwise serialise the parallel partitioning in the kernel.
template <typename T>
struct Buffer {
  static constexpr std::size_t kHuge = std::size_t{2} << 20;
  explicit Buffer(std::size_t n) {
    const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(T);
    void* p = nullptr;
    if (bytes >= kHuge) {
      const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
      p = std::aligned_alloc(kHuge, rounded);
      if (p != nullptr) (void)madvise(p, rounded, MADV_HUGEPAGE); // a refusal only costs speed
    } else {
      p = std::malloc(bytes);
    }
    if (p == nullptr) throw std::bad_alloc();
    data.reset(static_cast<T*>(p));
  }
  T* get() const { return data.get(); }
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> data;
};

KdNode build(KdNode node, const Ctx& ctx) {
  if (auto* leaf = std::get_if<KdNode::Leaf>(&node.node)) {
    const std::size_t n = leaf->indices.size();
    if (n <= ctx.max_leaf) return node;
    const int threads = tbb::this_task_arena::max_concurrency();
    const bool parallel = n >= kParallelSplit && threads > 1;
    Ctx sub = ctx;
    sub.parallel_min = parallel ? std::max(kParallelSplit, n / (kSubtreesPerThread * static_cast<std::size_t>(threads)))
                                : std::numeric_limits<std::size_t>::max();
    const Buffer<Rec> a(n), b(n);
    for_blocks(n, kSplitGrain, parallel, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        const std::uint64_t i = leaf->indices[k];
        const Point& pt = ctx.points[i];
        a.get()[k] = Rec{{pt.x, pt.y, pt.z}, i};
      }
      // The first touch of the second buffer, spread over the same tasks.
      for (std::size_t k = first; k < last; k += 4096 / sizeof(Rec)) b.get()[k].i = 0;
    });
    // The index list is in the records now: give its memory back before the splits (assigning an
    // empty list would keep the capacity).
    std::vector<std::uint64_t>().swap(leaf->indices);
    return build_range(Work{a.get(), b.get()}, 0, n, sub, 0);
  }
  auto& split = std::get<KdNode::Split>(node.node);
  tbb::parallel_invoke([&] { *split.left = build(std::move(*split.left), ctx); },
                       [&] { *split.right = build(std::move(*split.right), ctx); });
  return node;
}

kyr_helper::Result<void> check_indices(const KdNode& node, std::size_t n) {
  if (const auto* leaf = std::get_if<KdNode::Leaf>(&node.node)) {
    // A large list is first checked in parallel; the serial walk below then names the first fault.
    const auto& idx = leaf->indices;
    if (idx.size() >= kParallelSplit && tbb::this_task_arena::max_concurrency() > 1) {
      const bool ok = tbb::parallel_reduce(
          tbb::blocked_range<std::size_t>(0, idx.size(), kSplitGrain), true,
          [&](const tbb::blocked_range<std::size_t>& r, bool good) {
            for (std::size_t k = r.begin(); k < r.end(); ++k) good &= idx[k] < n;
            return good;
          },
          [](bool a, bool b) { return a && b; });
      if (ok) return {};
    }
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
  return build(std::move(node), Ctx{points, axes, max_leaf, 0});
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
