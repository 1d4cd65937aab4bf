#include "kyr_geometry/kd_tree.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <new>
#include <cmath>
#include <memory>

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

// Median-of-medians pivot coordinate along axis d; reorders `recs` (each group of five sorted,
// group medians moved to the front). `scratch` holds at least recs.size() records and is
// overwritten.
double choose_pivot(std::span<Rec> recs, int d, Rec* scratch) {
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

// Stable partition of `src` by `p >= c` (false for NaN on either side) into `dst` on one thread:
// the left records first, then the right ones. Returns the number of left records.
std::size_t partition(std::span<const Rec> src, int d, double p, Rec* dst) {
  std::size_t total_left = 0;
  for (const Rec& r : src) total_left += p >= r.c[d] ? 1 : 0;
  std::size_t l = 0, r = total_left;
  if (src.size() >= kStreamingSplit) {
    for (const Rec& x : src) store_streaming(p >= x.c[d] ? dst + l++ : dst + r++, x);
#if defined(__SSE2__)
    _mm_sfence();
#endif
    return total_left;
  }
  for (const Rec& x : src) {
    if (p >= x.c[d]) dst[l++] = x;
    else dst[r++] = x;
  }
  return total_left;
}

// A split run in parallel keeps one key per record in a buffer beside its records: an unsigned
// integer in the order `less` gives the coordinates (0 and -0 equal, NaN last), so counts and
// the selection compare integers.
using Key = std::uint64_t;
/// The key of NaN; also marks the places a count skips (see Groups).
constexpr Key kNoKey = ~Key{0};
constexpr Key kSignBit = Key{1} << 63;

inline Key key_of(double v) {
  if (std::isnan(v)) return kNoKey;
  const auto b = std::bit_cast<Key>(v == 0 ? 0.0 : v);
  return (b & kSignBit) != 0 ? ~b : b | kSignBit;
}

inline double value_of(Key k) {
  if (k == kNoKey) return std::numeric_limits<double>::quiet_NaN();
  return std::bit_cast<double>((k & kSignBit) != 0 ? k & ~kSignBit : ~k);
}

// The groups of five of a split of n > 4 records, and the order the pivot choice leaves them in
// (see choose_pivot): every group sorted, then group g's median swapped with position g, in group
// order. A parallel split never makes that order: it reads it from the sorted groups s, where
// position j < count is s[mid(j)], a median's place t = mid(g) >= count is s[chain(g)], and any
// other position j is s[j].
//
// Its keys are kept in that order too, except where reading it is not one load: position j < count
// holds group j's median, the key at s[mid(j)]; a median's place t >= count holds the record the
// swaps carried there, which is s[chain(g)]; its key is kNoKey, and a count reads that record.
struct Groups {
  std::size_t n, count, end; // records, groups, positions the groups cover

  explicit Groups(std::size_t n) : n(n), count(n / 5 + (n % 5 >= 2 ? 1 : 0)), end(n % 5 == 1 ? n - 1 : n) {}
  std::size_t size(std::size_t g) const { return std::min<std::size_t>(5, n - 5 * g); }
  std::size_t mid(std::size_t g) const { return 5 * g + size(g) / 2; }
  bool is_mid(std::size_t x) const { return x / 5 < count && mid(x / 5) == x; }
  // Where the record that swap g takes from position g was before any swap: position g itself,
  // unless an earlier swap had put its own predecessor there, and so on down.
  std::size_t chain(std::size_t g) const {
    while (is_mid(g)) g /= 5;
    return g;
  }
};

// Writes the keys of group g (its s records at 5g, sorted along d) into `keys`, as Groups keeps them.
inline void key_group(const Rec* sorted, std::size_t g, std::size_t s, const Groups& G, int d, Key* keys) {
  for (std::size_t r = 0; r < s; ++r) {
    const std::size_t at = 5 * g + r;
    if (at >= G.count) keys[at] = r == s / 2 ? kNoKey : key_of(sorted[r].c[d]);
  }
  keys[g] = key_of(sorted[s / 2].c[d]);
}

// Sorts the groups of n records along d in place and writes their keys, in parallel.
void prepare(Rec* recs, std::size_t n, int d, Key* keys) {
  const Groups G(n);
  for_blocks(G.count, kSplitGrain / 5, true, [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) {
      const std::size_t s = G.size(g);
      sort_group({recs + 5 * g, s}, d);
      key_group(recs + 5 * g, g, s, G, d, keys);
    }
  });
  if (G.end < n) keys[n - 1] = key_of(recs[n - 1].c[d]);
}

// The key of `rank` among n keys, which stay in place. A sorted sample brackets the rank, one
// parallel count checks the bracket, and only the keys inside it are selected from; a selection
// from a copy of all keys when the bracket misses.
Key select_key(const Key* v, std::size_t n, std::size_t rank) {
  constexpr std::size_t kSample = 4096;
  auto plain = [&] {
    std::vector<Key> all(v, v + n);
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rank), all.end());
    return all[rank];
  };
  if (n < 16 * kSample) return plain();
  std::vector<Key> sample(kSample);
  for (std::size_t k = 0; k < kSample; ++k) sample[k] = v[k * (n / kSample)];
  std::sort(sample.begin(), sample.end());
  const std::size_t at = rank * kSample / n;
  constexpr std::size_t kMargin = 64;
  const Key lo = sample[at > kMargin ? at - kMargin : 0];
  const Key hi = sample[std::min(kSample - 1, at + kMargin)];
  const std::size_t blocks = (n + kSplitGrain - 1) / kSplitGrain;
  std::vector<std::size_t> below(blocks), within(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t under = 0, in = 0;
    for (std::size_t k = b * kSplitGrain, e = std::min(n, k + kSplitGrain); k < e; ++k) {
      under += v[k] < lo ? 1 : 0;
      in += (v[k] >= lo) & (v[k] <= hi) ? 1 : 0;
    }
    below[b] = under;
    within[b + 1] = in;
  });
  std::size_t under = 0;
  for (std::size_t b = 0; b < blocks; ++b) under += below[b], within[b + 1] += within[b];
  const std::size_t in = within[blocks];
  if (rank < under || rank >= under + in) return plain();
  std::vector<Key> bracket(in);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    std::size_t out = within[b];
    for (std::size_t k = b * kSplitGrain, e = std::min(n, k + kSplitGrain); k < e; ++k)
      if (v[k] >= lo && v[k] <= hi) bracket[out++] = v[k];
  });
  const std::size_t k = rank - under;
  std::nth_element(bracket.begin(), bracket.begin() + static_cast<std::ptrdiff_t>(k), bracket.end());
  return bracket[k];
}

// One side of a parallel split: the child's records, and, when the child splits in parallel
// too, its axis and keys, so that its groups are sorted and keyed as they are written.
struct Side {
  Rec* out;
  Key* keys; // null: written in order
  Groups groups;
  int d;
  bool streaming; // the split is large enough to write past the caches
};

// Writes one block's share of a side: the child's positions [q, end), in order. Groups that lie
// wholly in the range are sorted and keyed here; the others are written as they come and left to
// finish_cut_group.
class SideWriter {
 public:
  SideWriter(const Side& side, std::size_t q, std::size_t end) : s_(side), q_(q), whole_(q), past_(q) {
    if (side.keys == nullptr) return;
    const std::size_t first = (q + 4) / 5 * 5;
    const std::size_t last = end >= side.groups.end ? side.groups.end : end / 5 * 5;
    if (first < last) {
      whole_ = first;
      past_ = last;
      size_ = std::min<std::size_t>(5, last - first);
    }
  }
  void put(const Rec& x) {
    if (q_ < whole_ || q_ >= past_) {
      store(s_.out + q_, x);
      if (s_.keys != nullptr && q_ >= s_.groups.count) s_.keys[q_] = key_of(x.c[s_.d]);
      ++q_;
      return;
    }
    buf_[k_++] = x;
    ++q_;
    if (k_ < size_) return;
    const std::size_t start = q_ - k_;
    sort_group({buf_, k_}, s_.d);
    for (std::size_t r = 0; r < k_; ++r) store(s_.out + start + r, buf_[r]);
    key_group(buf_, start / 5, k_, s_.groups, s_.d, s_.keys);
    k_ = 0;
    size_ = std::min<std::size_t>(5, past_ - q_);
  }

 private:
  void store(Rec* to, const Rec& x) const {
    if (s_.streaming) store_streaming(to, x);
    else *to = x;
  }

  const Side& s_;
  std::size_t q_, whole_, past_, size_ = 0, k_ = 0;
  Rec buf_[5];
};

// After every block has written: sorts and keys the group that starts in the block's range
// [q, end) of a side but ends past it (groups are cut only there).
void finish_cut_group(const Side& side, std::size_t q, std::size_t end) {
  if (side.keys == nullptr || end == q) return;
  const std::size_t start = (end - 1) / 5 * 5;
  if (start < q || start >= side.groups.end) return;
  const std::size_t s = side.groups.size(start / 5);
  if (start + s <= end) return;
  sort_group({side.out + start, s}, side.d);
  key_group(side.out + start, start / 5, s, side.groups, side.d, side.keys);
}

// When a split puts everything on one side, its records are sorted stably along the axis and cut
// into halves instead.
void sort_along(Rec* recs, std::size_t n, int d) {
  std::stable_sort(recs, recs + n, [d](const Rec& a, const Rec& b) { return less(a.c[d], b.c[d]); });
}

KdNode leaf_of(const Rec* recs, std::size_t n) {
  std::vector<std::uint64_t> indices;
  indices.reserve(n);
  for (std::size_t k = 0; k < n; ++k) indices.push_back(recs[k].i);
  return KdNode::leaf(std::move(indices));
}

// The two record buffers of a build, and the keys of its parallel splits.
struct Work {
  Rec* src;
  Rec* dst;
  Key* keys;
};

int axis_at(const Ctx& ctx, std::size_t axis_pos) { return static_cast<int>(ctx.axes[axis_pos % ctx.axes.size()]); }

bool splits_in_parallel(std::size_t n, const Ctx& ctx) { return n > ctx.max_leaf && n >= ctx.parallel_min; }

KdNode build_range(const Work& w, std::size_t at, std::size_t n, const Ctx& ctx, std::size_t axis_pos, bool prepared);

// Builds both halves of a split, in parallel when both are large.
KdNode build_halves(const Work& next, std::size_t at, std::size_t n, std::size_t half, const Ctx& ctx,
                    std::size_t axis_pos, bool left_prepared = false, bool right_prepared = false) {
  auto l = std::make_unique<KdNode>(), r = std::make_unique<KdNode>();
  auto build_left = [&] { *l = build_range(next, at, half, ctx, axis_pos + 1, left_prepared); };
  auto build_right = [&] { *r = build_range(next, at + half, n - half, ctx, axis_pos + 1, right_prepared); };
  if (half > kParallelThreshold && n - half > kParallelThreshold) {
    tbb::parallel_invoke(build_left, build_right);
  } else {
    build_left();
    build_right();
  }
  return KdNode{KdNode::Split{std::move(l), std::move(r)}};
}

// A split of many records, in parallel: the pivot is selected from the group medians' keys, each
// block of the chosen order counts its left records, then every block reads its records in that
// order and writes them at its offsets. A child that splits in parallel too gets its groups
// sorted and keyed on the way (`prepared`); otherwise the records arrive in plain order.
KdNode split_parallel(const Work& w, std::size_t at, std::size_t n, const Ctx& ctx, std::size_t axis_pos,
                      bool prepared) {
  Rec* const src = w.src + at;
  Rec* const dst = w.dst + at;
  Key* const keys = w.keys + at;
  const int d = axis_at(ctx, axis_pos);
  if (!prepared) prepare(src, n, d, keys);
  const Groups G(n);
  const double p = value_of(select_key(keys, G.count, std::min((n - 1) / 10, G.count - 1)));
  const Key kp = key_of(p);
  const bool none_left = std::isnan(p);
  const std::size_t blocks = (n + kSplitGrain - 1) / kSplitGrain;
  std::vector<std::size_t> lefts(blocks + 1, 0);
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    if (none_left) return;
    const std::size_t first = b * kSplitGrain, last = std::min(n, first + kSplitGrain);
    std::size_t c = 0;
    for (std::size_t j = first; j < last; ++j) c += keys[j] <= kp ? 1 : 0;
    // The medians' places past the front hold records read from elsewhere.
    const std::size_t from = std::max(first, G.count);
    for (std::size_t g = from / 5; g < G.count && 5 * g < last; ++g) {
      const std::size_t t = G.mid(g);
      if (t >= from && t < last) c += p >= src[G.chain(g)].c[d] ? 1 : 0;
    }
    lefts[b + 1] = c;
  });
  for (std::size_t b = 0; b < blocks; ++b) lefts[b + 1] += lefts[b];
  const std::size_t total_left = lefts[blocks];
  const bool one_sided = total_left == 0 || total_left == n;
  const int next_d = axis_at(ctx, axis_pos + 1);
  auto side = [&](std::size_t offset, std::size_t count) {
    const bool keyed = !one_sided && splits_in_parallel(count, ctx);
    return Side{dst + offset, keyed ? w.keys + at + offset : nullptr, Groups(count), next_d, n >= kStreamingSplit};
  };
  const Side left = side(0, total_left), right = side(total_left, n - total_left);
  auto right_at = [&](std::size_t b) { return std::min(n, b * kSplitGrain) - lefts[b]; };
  tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
    const std::size_t first = b * kSplitGrain, last = std::min(n, first + kSplitGrain);
    // The block's records are first sorted to their sides as pointers, without a branch on the
    // side (which is as good as random), then each side is written in one run.
    thread_local std::vector<const Rec*> sides(2 * kSplitGrain);
    const Rec** const to_left = sides.data();
    const Rec** const to_right = to_left + kSplitGrain;
    std::size_t nl = 0, nr = 0;
    auto sort_to_side = [&](const Rec& x) {
      const bool goes_left = p >= x.c[d];
      to_left[nl] = &x;
      to_right[nr] = &x;
      nl += goes_left ? 1 : 0;
      nr += goes_left ? 0 : 1;
    };
    // The block's positions of the chosen order, read from the sorted groups (see Groups).
    std::size_t j = first;
    for (const std::size_t front = std::min(last, G.count); j < front; ++j) sort_to_side(src[G.mid(j)]);
    while (j < last) {
      const std::size_t g = j / 5;
      if (g >= G.count) { // the trailing index outside the groups
        sort_to_side(src[j++]);
        continue;
      }
      const std::size_t t = G.mid(g), end = std::min(last, 5 * g + G.size(g));
      for (; j < end; ++j) sort_to_side(j == t ? src[G.chain(g)] : src[j]);
    }
    SideWriter l(left, lefts[b], lefts[b + 1]), r(right, right_at(b), right_at(b + 1));
    for (std::size_t k = 0; k < nl; ++k) l.put(*to_left[k]);
    for (std::size_t k = 0; k < nr; ++k) r.put(*to_right[k]);
#if defined(__SSE2__)
    _mm_sfence(); // a fence orders only its own thread's streaming stores
#endif
  });
  const Work next{w.dst, w.src, w.keys};
  if (one_sided) {
    // Everything fell on one side: the records were written in the chosen order.
    sort_along(dst, n, d);
    return build_halves(next, at, n, n / 2, ctx, axis_pos);
  }
  if (left.keys != nullptr || right.keys != nullptr) {
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
      finish_cut_group(left, lefts[b], lefts[b + 1]);
      finish_cut_group(right, right_at(b), right_at(b + 1));
    });
  }
  return build_halves(next, at, n, total_left, ctx, axis_pos, left.keys != nullptr, right.keys != nullptr);
}

// The subtree of the n records at offset `at` of w.src; the same range of w.dst is scratch. When
// `prepared`, a split that runs in parallel finds its groups sorted and keyed.
KdNode build_range(const Work& w, std::size_t at, std::size_t n, const Ctx& ctx, std::size_t axis_pos, bool prepared) {
  Rec* const src = w.src + at;
  Rec* const dst = w.dst + at;
  if (n <= ctx.max_leaf) return leaf_of(src, n);
  if (splits_in_parallel(n, ctx)) return split_parallel(w, at, n, ctx, axis_pos, prepared);
  const int d = axis_at(ctx, axis_pos);
  const double p = choose_pivot({src, n}, d, dst);
  const std::size_t left = partition({src, n}, d, p, dst);
  if (left == 0 || left == n) {
    // Everything fell on one side: the records are in the order the pivot choice left them.
    sort_along(src, n, d);
    return build_halves(w, at, n, n / 2, ctx, axis_pos);
  }
  return build_halves(Work{w.dst, w.src, w.keys}, at, n, left, ctx, axis_pos);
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
    // The index list is in the records now. A parallel build keeps its splits' keys in its memory;
    // any other gives it back before the splits (assigning an empty list would keep the capacity).
    if (!parallel) std::vector<std::uint64_t>().swap(leaf->indices);
    return build_range(Work{a.get(), b.get(), leaf->indices.data()}, 0, n, sub, 0, false);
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
