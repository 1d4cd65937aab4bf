#include "kyr_geometry/kd_tree.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "kyr_geometry/page_release.hpp"
#include "kyr_helper/huge_pages.hpp"
#include "kyr_helper/tracing.hpp"

namespace kyr_geometry {

namespace {

constexpr std::size_t kParallelThreshold = 1000;
/// The smallest split that runs its pivot choice and partitioning in parallel (when the arena
/// has more than one thread, and see Ctx::parallel_min); the result is the same as one thread's.
constexpr std::size_t kParallelSplit = std::size_t{1} << 14;
/// Indices per parallel task of a split.
constexpr std::size_t kSplitGrain = std::size_t{1} << 13;
/// Ranges built on one thread below a parallel split give their pages back once built when they
/// hold fewer records than this (16 MB of 16-byte records), and leave it to their halves otherwise.
constexpr std::size_t kGivenBackRecords = std::size_t{1} << 20;
/// A split of at least this many records (8 MB) writes its output in plain order with streaming stores.
constexpr std::size_t kStreamingSplit = std::size_t{1} << 19;
/// A build of at least this many records (64 MB of 16-byte records) stops its level splits
/// early (see build_leaf).
constexpr std::size_t kLargeBuild = std::size_t{1} << 22;
/// A split on one thread of at least this many records (4 MB of 16-byte records) sorts its groups
/// of five in parallel (see choose_pivot).
constexpr std::size_t kParallelGroupSort = std::size_t{1} << 18;

// A strict weak order on coordinates: numbers ascending, NaN after every number. (Treating NaN as
// equal to everything is not an order the standard algorithms may be given.)
bool less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

double coord(const Point& p, int d) { return d == 0 ? p.x : d == 1 ? p.y : p.z; }

// Records carry 32-bit keys of their coordinates instead of the coordinates: half the bytes that
// every split reads and writes. A key is monotone in the coordinate (v <= w gives key(v) <=
// key(w)), so different keys order their coordinates, and only equal keys compare the
// coordinates themselves, read from the point list. The numbers of an axis are spread over the
// keys from its smallest to its largest finite value, so equal keys are rare unless the
// coordinates are equal; NaN has a key of its own.
using Key = std::uint32_t;
/// The key of NaN, after every number's.
constexpr Key kNoKey = ~Key{0};
constexpr Key kTopKey = kNoKey - 1;

// The bits of a coordinate as one of an axis's distinct values: 0.0 and -0.0 are one value.
std::uint64_t coordinate_bits(double v) { return std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v); }

// The distinct coordinates of an axis, in an open-addressing table of their bits that gives up
// once half of 2^max_bits slots are taken. The table starts small and doubles as it fills: most
// axes take a few thousand values, and every thread of a build keeps a table per axis.
class CoordinateSet {
 public:
  explicit CoordinateSet(int max_bits) : most_(std::size_t{1} << max_bits) {
    resize(std::min<std::size_t>(most_, std::size_t{1} << 10));
  }

  // Adds v (not NaN); false when the table is full. A value already there (most are) is found
  // without leaving the loop.
  bool add(double v) {
    const std::uint64_t b = coordinate_bits(v);
    for (std::size_t at = home(b);; at = (at + 1) & mask_) {
      const std::uint64_t s = slots_[at];
      if (s == b) [[likely]] return true;
      if (s == kEmpty) return insert(at, b);
    }
  }

  std::size_t size() const { return count_; }

  // Adds every value of `o`; false as add is.
  bool add_all(const CoordinateSet& o) {
    for (const std::uint64_t b : o.slots_)
      if (b != kEmpty && !add(std::bit_cast<double>(b))) return false;
    return true;
  }

  // The slot of v (not NaN), or none.
  std::optional<std::size_t> find(double v) const {
    const std::uint64_t b = coordinate_bits(v);
    for (std::size_t at = home(b);; at = (at + 1) & mask_) {
      if (slots_[at] == b) return at;
      if (slots_[at] == kEmpty) return std::nullopt;
    }
  }
  std::size_t slot_count() const { return slots_.size(); }

  // The values, ascending.
  std::vector<double> sorted() const {
    std::vector<double> out;
    out.reserve(count_);
    for (const std::uint64_t b : slots_)
      if (b != kEmpty) out.push_back(std::bit_cast<double>(b));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0}; // a NaN's bits: never added
  std::size_t home(std::uint64_t b) const { return static_cast<std::size_t>((b * 0x9E3779B97F4A7C15ull) >> shift_); }
  // Puts b in the empty slot `at` of its probe, the table grown first when half full.
  [[gnu::noinline]] bool insert(std::size_t at, std::uint64_t b) {
    if (count_ >= slots_.size() / 2) {
      if (slots_.size() >= most_) return false;
      grow();
      at = empty_slot(b);
    }
    slots_[at] = b;
    ++count_;
    return true;
  }
  void resize(std::size_t slots) {
    slots_.assign(slots, kEmpty);
    mask_ = slots - 1;
    shift_ = 64 - std::countr_zero(slots);
  }
  // The first empty slot of b's probe (b is not in the table).
  std::size_t empty_slot(std::uint64_t b) const {
    std::size_t at = home(b);
    while (slots_[at] != kEmpty) at = (at + 1) & mask_;
    return at;
  }
  // Twice the slots, every value moved over (they are all different).
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    resize(2 * old.size());
    for (const std::uint64_t b : old)
      if (b != kEmpty) slots_[empty_slot(b)] = b;
  }

  std::size_t most_;
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
  int shift_ = 64;
  std::size_t count_ = 0;
};

// The distinct coordinates of an axis in order, each with its place among them as its key: keys
// that tell every two different coordinates apart, where a spread over the axis's range gives
// coordinates a hair apart (sums rounded differently) the same key. A coordinate's place is kept
// beside its slot of the axis's CoordinateSet.
class CoordinateRanks {
 public:
  /// `sorted`: the values of `values`, ascending; fewer than kTopKey.
  CoordinateRanks(CoordinateSet values, std::vector<double> sorted)
      : values_(std::move(values)), sorted_(std::move(sorted)), rank_(values_.slot_count()) {
    for (std::size_t r = 0; r < sorted_.size(); ++r) rank_[*values_.find(sorted_[r])] = static_cast<Key>(r);
  }

  /// The place of v (not NaN) among the values; a coordinate that is not one of them (none is
  /// asked for) gets the place of the first value above it, which keeps the keys in order.
  Key key(double v) const {
    if (const auto at = values_.find(v)) return rank_[*at];
    return static_cast<Key>(std::lower_bound(sorted_.begin(), sorted_.end(), v) - sorted_.begin());
  }
  /// The largest key.
  Key top() const { return static_cast<Key>(sorted_.size()); }

 private:
  CoordinateSet values_;
  std::vector<double> sorted_;
  std::vector<Key> rank_; // per slot of values_
};

struct Quantiser {
  double lo = 0;    // half the smallest finite value
  double scale = 0; // keys per unit of a half value
  /// Equal keys mean equal coordinates: the axis holds one number and nothing else but NaN, or
  /// no two of its coordinates share a key (see mark_exact_axes).
  bool exact = true;
  /// When set, a coordinate's key is its place among the axis's distinct coordinates.
  const CoordinateRanks* ranks = nullptr;

  /// The largest key of a number.
  Key top() const { return ranks != nullptr ? ranks->top() : scale > 0 ? kTopKey : 0; }

  Key key(double v) const {
    if (std::isnan(v)) return kNoKey;
    if (ranks != nullptr) return ranks->key(v);
    // Halves: the difference of two finite halves is finite. Every step is monotone.
    const double t = (v * 0.5 - lo) * scale;
    if (!(t > 0)) return 0;
    if (t >= static_cast<double>(kTopKey)) return kTopKey;
    return static_cast<Key>(t);
  }
};

// The finite range of an axis, and whether it holds an infinity.
struct Range {
  double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
  bool infinite = false;
  void add(double v) {
    if (std::isfinite(v)) {
      min = std::min(min, v);
      max = std::max(max, v);
    } else if (!std::isnan(v)) {
      infinite = true;
    }
  }
  void join(const Range& o) {
    min = std::min(min, o.min);
    max = std::max(max, o.max);
    infinite |= o.infinite;
  }
  Quantiser quantiser() const {
    Quantiser q;
    if (min > max) { // no finite value
      q.exact = !infinite;
      return q;
    }
    q.lo = min * 0.5;
    const double span = max * 0.5 - q.lo;
    q.scale = span > 0 ? static_cast<double>(kTopKey) / span : 0;
    q.exact = span == 0 && !infinite;
    return q;
  }
};

// A split's pivot: points with `value >= x` go left (none when it is NaN).
struct Pivot {
  Key key;
  double value;
};

struct Ctx {
  std::span<const Point> points;
  std::span<const Dim> axes;
  std::uint64_t max_leaf;
  /// Splits of fewer records than this run on one thread each.
  std::size_t parallel_min;
  Quantiser q[3];
  /// The points' own memory when the build may overwrite it, and any spare memory after them
  /// (see kd_tree_build_all_reusing).
  std::span<Point> reusable = {};
  /// Where a build overwrites the points although it may still compare coordinates, the points
  /// made again; null otherwise.
  const PointOf* point_of = nullptr;
  /// A survey of all the points, for a build over all of them; null otherwise.
  KdPointSurvey::State* survey = nullptr;
  /// Per axis, the shift that makes a key's digit (see KeyArrays) of its largest number's key at most 255.
  int digit_shift[3] = {0, 0, 0};
};

// The indices of a leaf being split: its list, or every point in order (a build over all points
// needs no list).
struct ListedIndices {
  const std::vector<std::uint64_t>* list;
  std::size_t size() const { return list->size(); }
  std::uint64_t operator[](std::size_t k) const { return (*list)[k]; }
};
struct AllIndices {
  std::size_t n;
  std::size_t size() const { return n; }
  std::uint64_t operator[](std::size_t k) const { return k; }
};

// Both loop helpers run their loop in isolation: a thread waiting for the rest of its loop then
// takes only that loop's tasks, never a whole subtree from elsewhere that would hold up the split
// and so everything below it.

// Runs body(b) for every b in [0, blocks) on the arena.
template <typename Body>
void each_block(std::size_t blocks, Body body) {
  tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, blocks, body); });
}

// Runs body(first, last) over [0, n): in blocks of `grain` on the arena when `parallel`.
template <typename Body>
void for_blocks(std::size_t n, std::size_t grain, bool parallel, Body body) {
  if (!parallel) {
    body(std::size_t{0}, n);
    return;
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  });
}

// The groups of five of a split of n > 4 records, and the order the pivot choice leaves them in
// (see choose_pivot): every group sorted, then group g's median swapped with position g, in group
// order. A parallel split never makes that order: it reads it from the sorted groups s, where
// position j < count is s[mid(j)], a median's place t = mid(g) >= count is s[chain(g)], and any
// other position j is s[j].
//
// What a split counts and selects from is kept in that order too (see KeyArrays), except where reading
// it is not one load: position j < count holds group j's median, the key at s[mid(j)]; a median's
// place t >= count holds the record the swaps carried there, which is s[chain(g)]; its digit is
// kMarked, and a count reads that record.
struct Groups {
  std::size_t n, count, end; // records, groups, positions the groups cover

  Groups() : Groups(0) {}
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

// What a parallel split of a range selects its pivot from and counts its left records with, in the
// order of Groups: the full keys of the group medians (positions j < count), and for every other
// position a digit, the key's top bits (clamped to kTopDigit). A digit below the pivot's is a key
// below it, one above a key above it; only a record whose digit equals the pivot's is read to
// decide. A key is 4 bytes a record, a digit one: the digits spare memory at the top of the tree,
// where every record is held twice, and the bytes the count reads. (A byte of its own type: stores
// of a character type could alias anything, and each would make the compiler read the split's
// state back from memory.)
enum class Digit : std::uint8_t {};
constexpr Digit kTopDigit{254};
/// The digit of a median's place past the front, read from elsewhere (see Groups): never a pivot's.
constexpr Digit kMarked{255};

// The key arrays of a build: the medians of a range at offset s start at median_slot(s); every
// range that splits in parallel holds at least kParallelSplit records, so the slots of ranges side
// by side never overlap (count(c) <= c / 5 + 1).
struct KeyArrays {
  Key* medians;
  Digit* digits;
  static std::size_t median_slot(std::size_t s) { return s / 5 + s / kParallelSplit; }
  static std::size_t median_slots(std::size_t n) { return median_slot(n) + 2; }
  struct View {
    Key* medians;
    Digit* digits;
  };
  View at(std::size_t s) const { return View{medians + median_slot(s), digits + s}; }
};

// A leaf being split holds its points as records in the order of its index list: the index and
// its three keys. Every split reads and writes contiguous memory instead of gathering from the
// point list, and moves its records into the same range of a second buffer. `I` is the index
// type: 32 bits wherever the point list allows, making a record 16 bytes.
template <typename I>
class Builder {
 public:
  explicit Builder(const Ctx& ctx) : ctx_(ctx) {}

  // The tree of the indexed points. A listed leaf's list is given back on the way (emptied).
  template <typename Indices>
  KdNode build(const Indices& indices, std::vector<std::uint64_t>* list, bool parallel) const;

 private:
  struct Rec {
    Key k[3];
    I i;
  };

  // The two record buffers of a build, and the keys of its parallel splits (none on one thread).
  struct Work {
    Rec* src;
    Rec* dst;
    KeyArrays keys;
    bool keyed() const { return keys.digits != nullptr; }
  };
  using Keys = KeyArrays::View;

  // One side of a parallel split: the child's records, and, when the child splits in parallel
  // too, its axis and keys, so that its groups are sorted and keyed as they are written.
  struct Side {
    Rec* out = nullptr;
    Keys keys{}; // no digits: written in order
    Groups groups;
    int d = 0;
    bool streaming = false; // written in plain order by a split large enough to write past the caches
  };

  // A range that splits in parallel, at its level of the tree, and the node its subtree goes to.
  struct Task {
    std::size_t at, n, axis_pos;
    bool prepared;
    KdNode* node;
  };
  // What a level's split of a task chose and counted, and the sides it writes.
  struct TaskSplit {
    Pivot p{};
    bool none_left = false;
    Digit pd{};
    int d = 0;
    Groups G;
    std::size_t first_unit = 0, units = 0, front_left = 0, total_left = 0;
    bool one_sided = false;
    Side left, right;
  };
  // A share of a task's split: the groups [a, b), whose medians are the chosen order's positions
  // [a, b), and the positions [lo, hi) past the medians that lie among the same groups' records.
  // A unit reads the records of its groups once for both, and those of their chained medians.
  struct Unit {
    std::size_t task, a, b, lo, hi;
  };
  // Where a unit's four runs go on the sides: the left and right ones of its medians, and of its
  // other positions.
  struct Runs {
    std::size_t front_left, front_left_n, front_right, front_right_n;
    std::size_t rest_left, rest_left_n, rest_right, rest_right_n;
  };
  // Groups per unit: a unit's records fit one block's room for its sides.
  static constexpr std::size_t kUnitGroups = kSplitGrain / 5;

  class SideWriter;

  double value(const Rec& r, int d) const {
    if (ctx_.point_of != nullptr) [[unlikely]]
      return coord((*ctx_.point_of)(r.i), d);
    return coord(ctx_.points[r.i], d);
  }

  // `less` on the coordinates along d, from the keys wherever they differ.
  bool before(const Rec& a, const Rec& b, int d) const {
    if (a.k[d] != b.k[d]) return a.k[d] < b.k[d];
    return a.k[d] != kNoKey && !ctx_.q[d].exact && less(value(a, d), value(b, d));
  }

  // On an exact axis the key says all a split asks of the pivot's coordinate (whether it is NaN),
  // and the coordinate is not read.
  Pivot pivot_of(const Rec& r, int d) const {
    if (ctx_.q[d].exact) return Pivot{r.k[d], r.k[d] == kNoKey ? std::numeric_limits<double>::quiet_NaN() : 0.0};
    return Pivot{r.k[d], value(r, d)};
  }

  // Whether x goes left of a pivot that is not NaN.
  bool goes_left(const Rec& x, int d, const Pivot& p) const {
    const Key k = x.k[d];
    if (k != p.key) [[likely]]
      return k < p.key;
    return ctx_.q[d].exact || p.value >= value(x, d);
  }

  int axis_at(std::size_t axis_pos) const { return static_cast<int>(ctx_.axes[axis_pos % ctx_.axes.size()]); }
  bool splits_in_parallel(std::size_t n) const { return n > ctx_.max_leaf && n >= ctx_.parallel_min; }

  // Sorts a small range in place along axis d (stable insertion sort).
  void sort_small(Rec* r, std::size_t n, int d) const {
    for (std::size_t k = 1; k < n; ++k) {
      const Rec v = r[k];
      std::size_t j = k;
      while (j > 0 && before(v, r[j - 1], d)) {
        r[j] = r[j - 1];
        --j;
      }
      r[j] = v;
    }
  }

  // The places of five records along axis d in their stable order, as sort_small orders them:
  // every record's place is the number of records before it (smaller, or equal and earlier),
  // found from their keys `k` without branches. False where two equal keys may hide different
  // coordinates, which only sort_small compares; an exact axis has none to look for.
  bool places_of_five(const Key (&k)[5], int d, int (&place)[5]) const {
    const auto count = [&](auto with_ties) {
      bool tie = false;
      // Unrolled whole, the places stay in registers.
#pragma GCC unroll 5
      for (int a = 0; a < 5; ++a) place[a] = 0;
#pragma GCC unroll 5
      for (int a = 0; a < 5; ++a)
#pragma GCC unroll 5
        for (int b = a + 1; b < 5; ++b) {
          // b goes after a unless b is strictly smaller.
          const int b_first = k[b] < k[a] ? 1 : 0;
          if constexpr (decltype(with_ties)::value) tie |= (k[a] == k[b]) & (k[a] != kNoKey);
          place[a] += b_first;
          place[b] += 1 - b_first;
        }
      return !tie;
    };
    return ctx_.q[d].exact ? count(std::false_type{}) : count(std::true_type{});
  }

  // Sorts a group of five records in place along axis d, stably, as sort_small does: each record
  // is written once to its place (see places_of_five).
  // The records are held in registers and stored straight from them (a copy of the group on the
  // stack, read back record by record, held each store up behind the loads of the copy).
  void sort_five(Rec* r, int d) const {
    const Key k[5] = {r[0].k[d], r[1].k[d], r[2].k[d], r[3].k[d], r[4].k[d]};
    const Rec t0 = r[0], t1 = r[1], t2 = r[2], t3 = r[3], t4 = r[4];
    int place[5];
    if (!places_of_five(k, d, place)) [[unlikely]] {
      sort_small(r, 5, d);
      return;
    }
    r[place[0]] = t0;
    r[place[1]] = t1;
    r[place[2]] = t2;
    r[place[3]] = t3;
    r[place[4]] = t4;
  }

  void sort_group(Rec* r, std::size_t n, int d) const {
    if (n == 5) sort_five(r, d);
    else sort_small(r, n, d);
  }

  // Median-of-medians pivot along axis d; reorders `recs` (each group of five sorted, group
  // medians moved to the front). `scratch` holds at least n records and is overwritten.
  Pivot choose_pivot(Rec* recs, std::size_t n, int d, Rec* scratch) const {
    if (n <= 4) {
      Rec tmp[4];
      std::copy(recs, recs + n, tmp);
      sort_small(tmp, n, d);
      return pivot_of(tmp[n / 2], d);
    }
    // One pass: swap g touches only group g, sorted just before, and position g, in a group sorted
    // earlier and never again, so this is the order of sorting every group first. The medians are
    // copied for the selection (which reorders them); the rank's value is the same under any tie order.
    // A range past the caches has its groups sorted first, in parallel: at the top of the subtrees
    // built on one thread each, most threads are idle meanwhile.
    const Groups G(n); // a trailing single index is left out
    const bool sorted_first = n >= kParallelGroupSort;
    if (sorted_first)
      for_blocks(G.count, kSplitGrain / 5, true, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g < last; ++g) sort_group(recs + 5 * g, G.size(g), d);
      });
    // The medians go to the selection as their keys and places, their keys' range taken on the way.
    KeyAt* const medians = reinterpret_cast<KeyAt*>(scratch);
    static_assert(sizeof(KeyAt) <= sizeof(Rec) && alignof(KeyAt) <= alignof(Rec));
    Key lo = kNoKey, hi = 0;
    for (std::size_t g = 0; g < G.count; ++g) {
      if (!sorted_first) sort_group(recs + 5 * g, G.size(g), d);
      std::swap(recs[g], recs[G.mid(g)]);
      const Key k = recs[g].k[d];
      ::new (static_cast<void*>(medians + g)) KeyAt{k, static_cast<I>(g)};
      lo = std::min(lo, k);
      hi = std::max(hi, k);
    }
    return select_rank(recs, medians, G.count, std::min((n - 1) / 10, G.count - 1), d, lo, hi);
  }

  // A group median's key and its place among the records: the selection moves these instead of
  // the records, half the bytes in every pass over them.
  struct KeyAt {
    Key key;
    I at;
  };

  // The pivot of the record of `rank` along d among the m records recs[v[k].at]; v is reordered.
  // The keys narrow the range that holds the rank, a digit at a time without a branch on the
  // keys: a count of each digit, then the entries of the digit that holds it moved to the front.
  // Keys order the records as `before` does, so the record of the rank among the few left, in
  // that order, is the one among all. [lo, hi] is the range of the m keys.
  Pivot select_rank(const Rec* recs, KeyAt* v, std::size_t m, std::size_t rank, int d, Key lo, Key hi) const {
    constexpr int kDigit = 11;
    constexpr std::size_t kFew = 64;
    for (bool first = true; m > kFew; first = false) {
      if (!first) {
        lo = hi = v[0].key;
        for (std::size_t k = 1; k < m; ++k) {
          lo = std::min(lo, v[k].key);
          hi = std::max(hi, v[k].key);
        }
      }
      if (lo == hi) {
        if (ctx_.q[d].exact) return pivot_of(recs[v[0].at], d); // equal keys, equal coordinates
        break;
      }
      const int shift = std::max(0, static_cast<int>(std::bit_width(static_cast<Key>(hi - lo))) - kDigit);
      std::array<std::uint32_t, std::size_t{1} << kDigit> count{};
      for (std::size_t k = 0; k < m; ++k) ++count[(v[k].key - lo) >> shift];
      std::size_t bin = 0, under = 0;
      while (under + count[bin] <= rank) under += count[bin++];
      std::size_t kept = 0;
      for (std::size_t k = 0; k < m; ++k) {
        const KeyAt x = v[k];
        v[kept] = x;
        kept += ((x.key - lo) >> shift) == bin ? 1 : 0;
      }
      m = kept;
      rank -= under;
    }
    std::nth_element(v, v + rank, v + m,
                     [&](const KeyAt& a, const KeyAt& b) { return before(recs[a.at], recs[b.at], d); });
    return pivot_of(recs[v[rank].at], d);
  }

  // Copies one record to `dst` past the caches: a large split's output is not read again before
  // it would have been evicted, and streaming stores save reading each destination line first.
  static void store_streaming(Rec* dst, const Rec& x) {
#if defined(__SSE2__)
    if constexpr (sizeof(Rec) == 16) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst), _mm_loadu_si128(reinterpret_cast<const __m128i*>(&x)));
      return;
    }
#endif
    *dst = x;
  }

  static void fence() {
#if defined(__SSE2__)
    if constexpr (sizeof(Rec) == 16) _mm_sfence(); // a fence orders only its own thread's streaming stores
#endif
  }

  // Stable partition of the n records at `src` by `p >= x` (false for NaN on either side) on one
  // thread, in one pass: each record is stored both at the next left place of `dst` and at the next
  // right place at the front of `src` (never past the record being read), and only its own side's
  // place moves on; the right records then follow the left ones into `dst`. Returns the number of
  // left records. When all go left they are in `dst` in their order; when none does, in `src`.
  // (Two stores and no branch on the side, which is as good as random, spare the pass that counts
  // the sides first.)
  std::size_t partition(Rec* src, std::size_t n, int d, const Pivot& p, Rec* dst) const {
    if (std::isnan(p.value)) return 0;
    std::size_t l = 0, r = 0;
    const auto run = [&](auto store_left) {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t left = goes_left(src[k], d, p) ? 1 : 0;
        const Rec x = src[k];
        store_left(dst + l, x);
        src[r] = x;
        l += left;
        r += 1 - left;
      }
    };
    if (n >= kStreamingSplit) {
      run([](Rec* to, const Rec& x) { store_streaming(to, x); });
      fence(); // the streamed stores land before the right records are copied after them
    } else {
      run([](Rec* to, const Rec& x) { *to = x; });
    }
    if (l != 0 && r != 0) std::memcpy(dst + l, src, r * sizeof(Rec));
    return l;
  }

  Digit digit(Key k, int d) const {
    return static_cast<Digit>(std::min<Key>(k >> ctx_.digit_shift[d], static_cast<Key>(kTopDigit)));
  }

  // Writes the keys of group g (its s records at 5g, sorted along d) into `keys`, as Groups keeps them.
  void key_group(const Rec* sorted, std::size_t g, std::size_t s, const Groups& G, int d, const Keys& keys) const {
    for (std::size_t r = 0; r < s; ++r) {
      const std::size_t at = 5 * g + r;
      if (at >= G.count) keys.digits[at] = r == s / 2 ? kMarked : digit(sorted[r].k[d], d);
    }
    keys.medians[g] = sorted[s / 2].k[d];
  }

  // Sorts group g of `recs` (5g on) along d in place and writes its keys.
  void sort_and_key(Rec* recs, std::size_t g, const Groups& G, int d, const Keys& keys) const {
    const std::size_t s = G.size(g);
    sort_group(recs + 5 * g, s, d);
    key_group(recs + 5 * g, g, s, G, d, keys);
  }

  // Sorts the groups of n records along d in place and writes their keys, in parallel.
  void prepare(Rec* recs, std::size_t n, int d, const Keys& keys) const {
    const Groups G(n);
    for_blocks(G.count, kSplitGrain / 5, true, [&](std::size_t first, std::size_t last) {
      for (std::size_t g = first; g < last; ++g) sort_and_key(recs, g, G, d, keys);
    });
    if (G.end < n) keys.digits[n - 1] = digit(recs[n - 1].k[d], d);
  }

  Pivot select_pivot(const Rec* src, const Key* medians, const Groups& G, std::size_t rank, int d) const;

  // After every block has written: sorts and keys the group that starts in the block's range
  // [q, end) of a side but ends past it (groups are cut only there).
  void finish_cut_group(const Side& side, std::size_t q, std::size_t end) const {
    if (side.keys.digits == nullptr || end == q) return;
    const std::size_t start = (end - 1) / 5 * 5;
    if (start < q || start >= side.groups.end) return;
    if (start + side.groups.size(start / 5) <= end) return;
    sort_and_key(side.out, start / 5, side.groups, side.d, side.keys);
  }

  // When a split puts everything on one side, its records are sorted stably along the axis and cut
  // into halves instead.
  void sort_along(Rec* recs, std::size_t n, int d) const {
    std::stable_sort(recs, recs + n, [&](const Rec& a, const Rec& b) { return before(a, b, d); });
  }

  // Gives back the whole huge pages of the records, scratch and keys at [at, at + n): a huge page
  // that the range shares with a neighbour is left to the buffer's release.
  static void give_back_pages(const Work& w, std::size_t at, std::size_t n) {
    drop_whole_huge_pages(w.src + at, n * sizeof(Rec));
    drop_whole_huge_pages(w.dst + at, n * sizeof(Rec));
    if (!w.keyed()) return;
    drop_whole_huge_pages(w.keys.digits + at, n * sizeof(Digit));
    const std::size_t m = KeyArrays::median_slot(at);
    drop_whole_huge_pages(w.keys.medians + m, (KeyArrays::median_slot(at + n) - m) * sizeof(Key));
  }

  // The list made from the records at once, its memory never cleared first.
  static KdNode leaf_of(const Rec* recs, std::size_t n) {
    std::vector<std::uint64_t> indices;
    indices.reserve(n);
    for (std::size_t k = 0; k < n; ++k) indices.push_back(recs[k].i);
    return KdNode::leaf(std::move(indices));
  }

  KdNode build_range(const Work& w, std::size_t at, std::size_t n, std::size_t axis_pos) const;
  KdNode build_halves(const Work& next, std::size_t at, std::size_t n, std::size_t half, std::size_t axis_pos) const;
  // A level's tasks and their splits as they are chosen, counted and placed (see split_level).
  struct Level {
    const Work& w;
    const std::vector<Task>& tasks;
    std::vector<TaskSplit> sp;
    std::vector<Unit> units;
    std::vector<std::size_t> front, rest, front_at, rest_at; // per unit: left counts, their places
  };
  void split_level(const Work& w, std::vector<Task>& tasks, std::vector<Task>& next,
                   std::vector<std::pair<Task, bool>>& singles, bool in_dst) const;
  Level plan_level(const Work& w, const std::vector<Task>& tasks) const;
  void choose_pivots(Level& lv) const;
  void count_left(Level& lv) const;
  void place_sides(Level& lv) const;
  Runs runs_of(const Level& lv, std::size_t u) const;
  void write_unit(const Level& lv, std::size_t u) const;
  void make_children(const Level& lv, std::vector<Task>& next, std::vector<std::pair<Task, bool>>& singles,
                     bool in_dst) const;
  KdNode build_levels(const Work& w, std::size_t n) const;

  // Each thread's room for one block's records sorted to their sides, kept from split to split
  // of this build and given back with it (the pool's threads outlive the build).
  std::vector<Rec>& block_sides() const {
    std::vector<Rec>& sides = block_sides_.local();
    if (sides.empty()) sides.resize(2 * kSplitGrain);
    return sides;
  }

  const Ctx& ctx_;
  mutable tbb::enumerable_thread_specific<std::vector<Rec>> block_sides_;
};

// Writes one block's share of a side: the child's positions [q, end), in order. Groups that lie
// wholly in the range are sorted and keyed here; the others are written as they come and left to
// finish_cut_group.
template <typename I>
class Builder<I>::SideWriter {
 public:
  SideWriter(const Builder& b, const Side& side, std::size_t q, std::size_t end)
      : b_(b), s_(side), q_(q), whole_(q), past_(q) {
    if (side.keys.digits == nullptr) return;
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
      if (s_.keys.digits != nullptr && q_ >= s_.groups.count) s_.keys.digits[q_] = b_.digit(x.k[s_.d], s_.d);
      ++q_;
      return;
    }
    buf_[k_++] = x;
    ++q_;
    if (k_ < size_) return;
    write_group(buf_, q_ - k_, k_);
    k_ = 0;
  }

  // put for each of the `m` records at x, in order. Whole groups of five are sorted and written
  // from the run itself, without a branch per record.
  void put_run(const Rec* x, std::size_t m) {
    std::size_t k = 0;
    if (s_.keys.digits == nullptr) {
      for (; k < m; ++k) store(s_.out + q_ + k, x[k]);
      q_ += m;
      return;
    }
    while (k < m) {
      if (k_ == 0 && q_ >= whole_ && q_ + 5 <= past_ && m - k >= 5) {
        write_five(x + k, q_);
        q_ += 5;
        k += 5;
        continue;
      }
      put(x[k++]);
    }
  }

 private:
  void store(Rec* to, const Rec& x) const {
    if (s_.streaming) store_streaming(to, x);
    else *to = x;
  }

  // Sorts the whole group of s records at g, whose first position is `start`, and writes it and
  // its keys; the next group takes up to five positions more.
  void write_group(Rec* g, std::size_t start, std::size_t s) {
    b_.sort_group(g, s, s_.d);
    for (std::size_t r = 0; r < s; ++r) store(s_.out + start + r, g[r]);
    b_.key_group(g, start / 5, s, s_.groups, s_.d, s_.keys);
    size_ = std::min<std::size_t>(5, past_ - (start + s));
  }

  // Writes the whole group of the five records at x, whose first position is `start`, sorted:
  // each record goes once from the run to its place in the group (see places_of_five), its key
  // beside it, as write_group writes them.
  void write_five(const Rec* x, std::size_t start) {
    const int d = s_.d;
    Key k[5];
    for (int a = 0; a < 5; ++a) k[a] = x[a].k[d];
    int place[5];
    if (!b_.places_of_five(k, d, place)) [[unlikely]] {
      Rec t[5] = {x[0], x[1], x[2], x[3], x[4]};
      write_group(t, start, 5);
      return;
    }
    Rec* const out = s_.out + start;
    Key median = 0;
    for (int a = 0; a < 5; ++a) {
      store(out + place[a], x[a]);
      median = place[a] == 2 ? k[a] : median;
    }
    if (s_.keys.digits != nullptr)
      for (int a = 0; a < 5; ++a) {
        const std::size_t at = start + static_cast<std::size_t>(place[a]);
        if (at >= s_.groups.count) s_.keys.digits[at] = place[a] == 2 ? kMarked : b_.digit(k[a], d);
      }
    s_.keys.medians[start / 5] = median;
    size_ = std::min<std::size_t>(5, past_ - (start + 5));
  }

  const Builder& b_;
  const Side& s_;
  std::size_t q_, whole_, past_, size_ = 0, k_ = 0;
  Rec buf_[5];
};

// Where the key of `rank` lies among n keys: the key, how many keys are smaller, and the places
// of the keys equal to it, in order (only the first unless all are asked for).
struct KeyRank {
  Key key;
  std::size_t under;
  std::vector<std::size_t> tied;
};

// Radix selection over keys that stay in place. Each pass counts, in parallel blocks, one digit
// of the keys still in the range that holds the rank, and narrows the range to the digit's bin;
// once the bin holds few keys they are copied out in order and selected from, and a bin of one
// key value is the answer itself. Uniform keys take two passes, any keys at most four.
KeyRank rank_key(const Key* v, std::size_t n, std::size_t rank, bool all_tied) {
  constexpr int kDigit = 11;
  constexpr std::size_t kBins = std::size_t{1} << kDigit;
  constexpr std::size_t kFew = std::size_t{1} << 14;
  // Two blocks a thread, and never more keys in a block than its 32-bit counts hold.
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  const std::size_t blocks = std::max(std::min((n + kSplitGrain - 1) / kSplitGrain, 2 * threads), (n >> 31) + 1);
  const std::size_t per = (n + blocks - 1) / blocks;
  const auto hist = std::make_unique_for_overwrite<std::uint32_t[]>(blocks * kBins); // a block clears its own
  std::vector<std::size_t> totals(kBins);
  std::uint64_t lo = 0, hi = kNoKey; // the range of keys that holds the rank, inclusive
  std::size_t under = 0, in = n, bin = 0;
  // The places of the keys in [lo, hi] in order, `limit` at most; block b's first place in the
  // list is the count of its bin in the blocks before it.
  auto places = [&](std::size_t limit) {
    std::vector<std::size_t> offset(blocks + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b) offset[b + 1] = offset[b] + hist[b * kBins + bin];
    std::vector<std::size_t> at(std::min(limit, in));
    each_block(blocks, [&](std::size_t b) {
      std::size_t out = offset[b];
      if (out >= at.size()) return;
      for (std::size_t k = b * per, e = std::min(n, k + per); k < e; ++k)
        if (v[k] >= lo && v[k] <= hi) {
          at[out++] = k;
          if (out == at.size()) return;
        }
    });
    return at;
  };
  while (true) {
    const int shift = std::max(0, static_cast<int>(std::bit_width(hi - lo)) - kDigit);
    each_block(blocks, [&](std::size_t b) {
      std::uint32_t* h = hist.get() + b * kBins;
      std::fill(h, h + kBins, 0);
      for (std::size_t k = b * per, e = std::min(n, k + per); k < e; ++k) {
        const Key x = v[k];
        if (x >= lo && x <= hi) ++h[(x - lo) >> shift];
      }
    });
    std::fill(totals.begin(), totals.end(), 0);
    for (std::size_t b = 0; b < blocks; ++b)
      for (std::size_t j = 0; j < kBins; ++j) totals[j] += hist[b * kBins + j];
    std::size_t before = under;
    for (bin = 0; before + totals[bin] <= rank; ++bin) before += totals[bin];
    under = before;
    in = totals[bin];
    lo += std::uint64_t{bin} << shift;
    hi = std::min(hi, lo + ((std::uint64_t{1} << shift) - 1));
    if (shift == 0) // one key value
      return KeyRank{static_cast<Key>(lo), under, places(all_tied ? in : 1)};
    if (in <= kFew) break;
  }
  const std::vector<std::size_t> at = places(in);
  std::vector<Key> few(at.size());
  for (std::size_t k = 0; k < at.size(); ++k) few[k] = v[at[k]];
  const std::size_t r = rank - under;
  std::nth_element(few.begin(), few.begin() + static_cast<std::ptrdiff_t>(r), few.end());
  KeyRank out{few[r], under, {}};
  for (const std::size_t k : at) {
    out.under += v[k] < out.key ? 1 : 0;
    if (v[k] == out.key && (all_tied || out.tied.empty())) out.tied.push_back(k);
  }
  return out;
}

// The pivot of a parallel split: the group median of `rank` in the order of the coordinates. Its
// key comes from the medians' keys; when other medians share that key, their coordinates are
// ranked.
template <typename I>
Pivot Builder<I>::select_pivot(const Rec* src, const Key* medians, const Groups& G, std::size_t rank, int d) const {
  // On an axis of one number the medians sharing the key share the coordinate: the first will do.
  const KeyRank s = rank_key(medians, G.count, rank, !ctx_.q[d].exact);
  if (s.key == kNoKey) return Pivot{s.key, std::numeric_limits<double>::quiet_NaN()};
  if (s.tied.size() == 1) return pivot_of(src[G.mid(s.tied.front())], d);
  std::vector<Rec> tied(s.tied.size());
  for_blocks(tied.size(), kSplitGrain, tied.size() >= kSplitGrain, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) tied[k] = src[G.mid(s.tied[k])];
  });
  const std::size_t at = rank - s.under;
  std::nth_element(tied.begin(), tied.begin() + static_cast<std::ptrdiff_t>(at), tied.end(),
                   [&](const Rec& a, const Rec& b) { return before(a, b, d); });
  return pivot_of(tied[at], d);
}

// Builds both halves of a split on one thread, in parallel when both are large. In a parallel
// build (keyed), a range of at least kGivenBackRecords leaves the giving back of its pages to its
// halves (see build_levels), so that a thread's pages go back as it goes rather than all at its
// end; each range is given back once, by the first range on its path from the root that is
// built on one thread and holds fewer (its halves gave back all but the huge pages they share,
// and each call interrupts every core to flush its address cache).
template <typename I>
KdNode Builder<I>::build_halves(const Work& next, std::size_t at, std::size_t n, std::size_t half,
                                std::size_t axis_pos) const {
  auto l = std::make_unique<KdNode>(), r = std::make_unique<KdNode>();
  const bool give_back = next.keyed() && n >= kGivenBackRecords;
  const auto gives_back = [&](std::size_t h) { return give_back && h < kGivenBackRecords; };
  auto build_left = [&] {
    *l = build_range(next, at, half, axis_pos + 1);
    if (gives_back(half)) give_back_pages(next, at, half);
  };
  auto build_right = [&] {
    *r = build_range(next, at + half, n - half, axis_pos + 1);
    if (gives_back(n - half)) give_back_pages(next, at + half, n - half);
  };
  if (half > kParallelThreshold && n - half > kParallelThreshold) {
    tbb::parallel_invoke(build_left, build_right);
  } else {
    build_left();
    build_right();
  }
  return KdNode{KdNode::Split{std::move(l), std::move(r)}};
}

// One level of the tree's parallel splits, all at once: the pivot of every task is selected from
// its group medians' keys, each unit counts its left records, then every unit reads its records in
// the chosen order and writes them at its places of the sides. A child that splits in parallel
// too gets its groups sorted and keyed on the way and is a task of the next level; a smaller one
// is left to a thread of its own (`singles`, with whether its records are in w.dst), and a leaf
// is made here. Each phase runs over the units of every task of the level: no split waits for
// threads held by smaller work elsewhere.
template <typename I>
void Builder<I>::split_level(const Work& w, std::vector<Task>& tasks, std::vector<Task>& next,
                             std::vector<std::pair<Task, bool>>& singles, bool in_dst) const {
  Level lv = plan_level(w, tasks);
  choose_pivots(lv);
  count_left(lv);
  place_sides(lv);
  each_block(lv.units.size(), [&](std::size_t u) { write_unit(lv, u); });
  each_block(lv.units.size(), [&](std::size_t u) {
    const TaskSplit& s = lv.sp[lv.units[u].task];
    if (s.left.keys.digits == nullptr && s.right.keys.digits == nullptr) return;
    const Runs r = runs_of(lv, u);
    finish_cut_group(s.left, r.front_left, r.front_left + r.front_left_n);
    finish_cut_group(s.right, r.front_right, r.front_right + r.front_right_n);
    finish_cut_group(s.left, r.rest_left, r.rest_left + r.rest_left_n);
    finish_cut_group(s.right, r.rest_right, r.rest_right + r.rest_right_n);
  });
  make_children(lv, next, singles, in_dst);
}

// Cuts every task of a level into units of kUnitGroups groups.
template <typename I>
auto Builder<I>::plan_level(const Work& w, const std::vector<Task>& tasks) const -> Level {
  Level lv{w, tasks, std::vector<TaskSplit>(tasks.size()), {}, {}, {}, {}, {}};
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    TaskSplit& s = lv.sp[t];
    const std::size_t n = tasks[t].n;
    s.d = axis_at(tasks[t].axis_pos);
    s.G = Groups(n);
    s.first_unit = lv.units.size();
    const std::size_t count = s.G.count;
    for (std::size_t a = 0; a < count; a += kUnitGroups) {
      const std::size_t b = std::min(count, a + kUnitGroups);
      const std::size_t lo = std::max(5 * a, count);
      lv.units.push_back(Unit{t, a, b, lo, b == count ? n : std::max(lo, 5 * b)});
    }
    s.units = lv.units.size() - s.first_unit;
  }
  const std::size_t units = lv.units.size();
  lv.front.assign(units, 0);
  lv.rest.assign(units, 0);
  lv.front_at.resize(units);
  lv.rest_at.resize(units);
  return lv;
}

// Each task's pivot, from its group medians' keys (its groups sorted and keyed first where the
// split before did not do so on the way).
template <typename I>
void Builder<I>::choose_pivots(Level& lv) const {
  tbb::parallel_for(std::size_t{0}, lv.tasks.size(), [&](std::size_t t) {
    const Task& k = lv.tasks[t];
    TaskSplit& s = lv.sp[t];
    Rec* const src = lv.w.src + k.at;
    const Keys keys = lv.w.keys.at(k.at);
    if (!k.prepared) prepare(src, k.n, s.d, keys);
    s.p = select_pivot(src, keys.medians, s.G, std::min((k.n - 1) / 10, s.G.count - 1), s.d);
    s.none_left = std::isnan(s.p.value);
    s.pd = digit(s.p.key, s.d); // never kMarked
  });
}

// Each unit's left records among its medians (`front`) and among its other positions (`rest`).
template <typename I>
void Builder<I>::count_left(Level& lv) const {
  each_block(lv.units.size(), [&](std::size_t u) {
    const Unit& un = lv.units[u];
    const TaskSplit& s = lv.sp[un.task];
    if (s.none_left) return;
    const Rec* const src = lv.w.src + lv.tasks[un.task].at;
    const Keys keys = lv.w.keys.at(lv.tasks[un.task].at);
    const Pivot& p = s.p;
    std::size_t c = 0;
    bool tie = false;
    for (std::size_t g = un.a; g < un.b; ++g) {
      c += keys.medians[g] < p.key ? 1 : 0;
      tie |= keys.medians[g] == p.key;
    }
    if (tie) // keys equal to the pivot's: the records decide
      for (std::size_t g = un.a; g < un.b; ++g)
        if (keys.medians[g] == p.key) c += goes_left(src[s.G.mid(g)], s.d, p) ? 1 : 0;
    lv.front[u] = c;
    c = 0;
    tie = false;
    for (std::size_t j = un.lo; j < un.hi; ++j) {
      c += keys.digits[j] < s.pd ? 1 : 0;
      tie |= keys.digits[j] == s.pd;
    }
    if (tie) // digits equal to the pivot's
      for (std::size_t j = un.lo; j < un.hi; ++j)
        if (keys.digits[j] == s.pd) c += goes_left(src[j], s.d, p) ? 1 : 0;
    // The medians' places among the positions hold records read from elsewhere.
    for (std::size_t g = un.a; g < un.b; ++g) {
      const std::size_t t = s.G.mid(g);
      if (t >= un.lo && t < un.hi) c += goes_left(src[s.G.chain(g)], s.d, p) ? 1 : 0;
    }
    lv.rest[u] = c;
  });
}

// On each side, the medians' runs of the units in order, then their other runs.
template <typename I>
void Builder<I>::place_sides(Level& lv) const {
  for (std::size_t t = 0; t < lv.tasks.size(); ++t) {
    TaskSplit& s = lv.sp[t];
    const Task& k = lv.tasks[t];
    std::size_t f = 0, r = 0;
    for (std::size_t u = s.first_unit; u < s.first_unit + s.units; ++u) {
      lv.front_at[u] = f;
      f += lv.front[u];
    }
    for (std::size_t u = s.first_unit; u < s.first_unit + s.units; ++u) {
      lv.rest_at[u] = r;
      r += lv.rest[u];
    }
    s.front_left = f;
    s.total_left = f + r;
    s.one_sided = s.total_left == 0 || s.total_left == k.n;
    const int next_d = axis_at(k.axis_pos + 1);
    auto side = [&](std::size_t offset, std::size_t count) {
      // A side sorted in groups as it is written takes plain stores: its cores then spend less on
      // the stores than on streaming ones, which only pay where records go out in plain order.
      const bool keyed = !s.one_sided && splits_in_parallel(count);
      return Side{lv.w.dst + k.at + offset, keyed ? lv.w.keys.at(k.at + offset) : Keys{}, Groups(count),
                  next_d, !keyed && k.n >= kStreamingSplit};
    };
    s.left = side(0, s.total_left);
    s.right = side(s.total_left, k.n - s.total_left);
  }
}

template <typename I>
auto Builder<I>::runs_of(const Level& lv, std::size_t u) const -> Runs {
  const Unit& un = lv.units[u];
  const TaskSplit& s = lv.sp[un.task];
  const std::size_t rest_before = un.lo - s.G.count; // the unit's task's other positions before it
  return Runs{lv.front_at[u],
              lv.front[u],
              un.a - lv.front_at[u],
              un.b - un.a - lv.front[u],
              s.front_left + lv.rest_at[u],
              lv.rest[u],
              s.G.count - s.front_left + rest_before - lv.rest_at[u],
              un.hi - un.lo - lv.rest[u]};
}

// Writes one unit's records at its places of the sides. They are first copied to their sides,
// without a branch on the side (which is as good as random), then each side is written in one run.
template <typename I>
void Builder<I>::write_unit(const Level& lv, std::size_t u) const {
  const Unit& un = lv.units[u];
  const TaskSplit& s = lv.sp[un.task];
  const Rec* const src = lv.w.src + lv.tasks[un.task].at;
  const Runs r = runs_of(lv, u);
  Rec* const to_left = block_sides().data();
  Rec* const to_right = to_left + kSplitGrain;
  std::size_t nl = 0, nr = 0;
  auto sort_to_side = [&](const Rec& x) {
    const bool goes = !s.none_left && goes_left(x, s.d, s.p);
    to_left[nl] = x;
    to_right[nr] = x;
    nl += goes ? 1 : 0;
    nr += goes ? 0 : 1;
  };
  for (std::size_t g = un.a; g < un.b; ++g) sort_to_side(src[s.G.mid(g)]);
  {
    SideWriter l(*this, s.left, r.front_left, r.front_left + r.front_left_n);
    SideWriter rw(*this, s.right, r.front_right, r.front_right + r.front_right_n);
    l.put_run(to_left, nl);
    rw.put_run(to_right, nr);
  }
  nl = nr = 0;
  // The unit's other positions of the chosen order, read from the sorted groups (see Groups).
  for (std::size_t j = un.lo; j < un.hi;) {
    const std::size_t g = j / 5;
    if (g >= s.G.count) { // the trailing index outside the groups
      sort_to_side(src[j++]);
      continue;
    }
    const std::size_t t = s.G.mid(g), end = std::min(un.hi, 5 * g + s.G.size(g));
    for (; j < end; ++j) sort_to_side(j == t ? src[s.G.chain(g)] : src[j]);
  }
  SideWriter l(*this, s.left, r.rest_left, r.rest_left + r.rest_left_n);
  SideWriter rw(*this, s.right, r.rest_right, r.rest_right + r.rest_right_n);
  l.put_run(to_left, nl);
  rw.put_run(to_right, nr);
  if (s.left.streaming || s.right.streaming) fence();
}

// Gives every task of the level its two children: a task of the next level, a range for a thread
// of its own, or a leaf made here.
template <typename I>
void Builder<I>::make_children(const Level& lv, std::vector<Task>& next, std::vector<std::pair<Task, bool>>& singles,
                               bool in_dst) const {
  const Rec* const out = lv.w.dst;
  std::vector<std::pair<KdNode*, Task>> leaves;
  for (std::size_t t = 0; t < lv.tasks.size(); ++t) {
    const Task& k = lv.tasks[t];
    const TaskSplit& s = lv.sp[t];
    std::size_t half = s.total_left;
    bool left_prepared = s.left.keys.digits != nullptr, right_prepared = s.right.keys.digits != nullptr;
    if (s.one_sided) {
      // Everything fell on one side: the records were written in the chosen order.
      sort_along(lv.w.dst + k.at, k.n, s.d);
      half = k.n / 2;
      left_prepared = right_prepared = false;
    }
    auto l = std::make_unique<KdNode>(), r = std::make_unique<KdNode>();
    const auto place = [&](KdNode* node, std::size_t at, std::size_t n, bool prepared) {
      const Task c{at, n, k.axis_pos + 1, prepared, node};
      if (n <= ctx_.max_leaf) leaves.emplace_back(node, c);
      else if (splits_in_parallel(n)) next.push_back(c);
      else singles.emplace_back(c, !in_dst);
    };
    place(l.get(), k.at, half, left_prepared);
    place(r.get(), k.at + half, k.n - half, right_prepared);
    *k.node = KdNode{KdNode::Split{std::move(l), std::move(r)}};
  }
  tbb::parallel_for(std::size_t{0}, leaves.size(), [&](std::size_t i) {
    *leaves[i].first = leaf_of(out + leaves[i].second.at, leaves[i].second.n);
  });
}

// The tree of the n records of w.src, whose root splits in parallel: the splits that run in
// parallel level by level, then each smaller range on a thread of its own, the largest first.
template <typename I>
KdNode Builder<I>::build_levels(const Work& w, std::size_t n) const {
  KdNode root;
  std::vector<Task> level{Task{0, n, 0, true, &root}}, next;
  std::vector<std::pair<Task, bool>> singles; // and whether its records are in w.dst
  const Work swapped{w.dst, w.src, w.keys};
  for (bool in_dst = false; !level.empty(); in_dst = !in_dst) {
    split_level(in_dst ? swapped : w, level, next, singles, in_dst);
    level.swap(next);
    next.clear();
  }
  std::stable_sort(singles.begin(), singles.end(), [](const auto& a, const auto& b) { return a.first.n > b.first.n; });
  // Below a parallel split, a range built on one thread has its records, scratch and keys read no
  // more: their pages go back at once, on that thread, while other ranges are still being split
  // (and while its leaves' lists take memory of their own). A range of more than
  // kGivenBackRecords leaves that to its own halves (see build_halves).
  tbb::parallel_for(
      std::size_t{0}, singles.size(),
      [&](std::size_t i) {
        const Task& k = singles[i].first;
        const Work& sw = singles[i].second ? swapped : w;
        *k.node = build_range(sw, k.at, k.n, k.axis_pos);
        if (k.n < kGivenBackRecords) give_back_pages(sw, k.at, k.n);
      },
      tbb::simple_partitioner{});
  return root;
}

// The subtree of the n records at offset `at` of w.src, split on one thread; the same range of
// w.dst is scratch.
template <typename I>
KdNode Builder<I>::build_range(const Work& w, std::size_t at, std::size_t n, std::size_t axis_pos) const {
  Rec* const src = w.src + at;
  Rec* const dst = w.dst + at;
  if (n <= ctx_.max_leaf) return leaf_of(src, n);
  const int d = axis_at(axis_pos);
  const Pivot p = choose_pivot(src, n, d, dst);
  const std::size_t left = partition(src, n, d, p, dst);
  if (left == 0) {
    // Everything fell on one side: the records are in the order the pivot choice left them.
    sort_along(src, n, d);
    return build_halves(w, at, n, n / 2, axis_pos);
  }
  if (left == n) { // the same, the records in dst
    sort_along(dst, n, d);
    return build_halves(Work{w.dst, w.src, w.keys}, at, n, n / 2, axis_pos);
  }
  return build_halves(Work{w.dst, w.src, w.keys}, at, n, left, axis_pos);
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
  /// A buffer over memory that its owner frees.
  static Buffer over(T* p) { return Buffer(p); }
  T* get() const { return data.get(); }
  // Frees the buffer, its pages given back in parallel first.
  void release(std::size_t n) {
    drop_pages_in_parallel(data.get(), n * sizeof(T));
    data.reset();
  }
  struct Free {
    bool owned = true;
    void operator()(T* p) const {
      if (owned) std::free(p);
    }
  };
  std::unique_ptr<T, Free> data;

 private:
  explicit Buffer(T* borrowed) : data(borrowed, Free{false}) {}
};

struct Ranges {
  std::array<Range, 3> axis;
  bool past = false; // an index is past the point list
  void add(const Point& pt) {
    axis[0].add(pt.x);
    axis[1].add(pt.y);
    axis[2].add(pt.z);
  }
  void join(const Ranges& o) {
    for (int d = 0; d < 3; ++d) axis[d].join(o.axis[d]);
    past |= o.past;
  }
};

// The ranges of the three axes over the listed points, and whether every index has a point.
template <typename Indices>
Ranges ranges_of(const Indices& indices, std::span<const Point> points, bool parallel) {
  auto add = [&](std::size_t first, std::size_t last, Ranges r) {
    for (std::size_t k = first; k < last; ++k) {
      const std::uint64_t i = indices[k];
      if (i >= points.size()) [[unlikely]] {
        r.past = true;
        continue;
      }
      r.add(points[i]);
    }
    return r;
  };
  if (!parallel) return add(0, indices.size(), Ranges{});
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, indices.size(), kSplitGrain), Ranges{},
      [&](const tbb::blocked_range<std::size_t>& r, Ranges acc) { return add(r.begin(), r.end(), acc); },
      [](Ranges a, const Ranges& b) {
        a.join(b);
        return a;
      });
}

using AxisRanks = std::array<std::unique_ptr<CoordinateRanks>, 3>;
using Tables = std::array<std::optional<CoordinateSet>, 3>;

// The size of the tables of distinct coordinates for n points, as a power of two.
int table_bits(std::size_t n) {
  constexpr int kMaxBits = 16;
  return std::min(kMaxBits, std::max(6, static_cast<int>(std::bit_width(2 * n))));
}

// Adds the coordinates of points at(first) .. at(last - 1) of each axis still open to that axis's
// table of the thread, and closes an axis whose table is full.
template <typename At>
void add_to_tables(Tables& t, std::atomic<bool> (&open)[3], int bits, std::size_t first, std::size_t last,
                   const At& at) {
  for (int d = 0; d < 3; ++d) {
    if (!open[d].load(std::memory_order_relaxed)) continue;
    if (!t[d]) t[d].emplace(bits);
    // A coordinate equal to the one before it adds nothing: runs of one value (a row of a
    // lattice) skip the table.
    double before = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = first; k < last; ++k) {
      const double v = coord(at(k), d);
      if (v == before || std::isnan(v)) continue;
      before = v;
      if (!t[d]->add(v)) {
        open[d].store(false, std::memory_order_relaxed);
        break;
      }
    }
  }
}

// Joins the threads' tables of each open axis, the axes at once, and makes the axis exact when
// they hold all its coordinates (ranked where their keys under `q` do not tell them apart).
void join_tables(tbb::enumerable_thread_specific<Tables>& tables, const std::atomic<bool> (&open)[3],
                 Quantiser (&q)[3], AxisRanks& ranks, bool parallel) {
  const auto join = [&](int d) {
    if (!open[d]) return;
    std::optional<CoordinateSet> all;
    for (Tables& t : tables) {
      if (!t[d]) continue;
      if (!all) all.emplace(std::move(*t[d]));
      else if (!all->add_all(*t[d])) return;
    }
    if (all) {
      std::vector<double> values = all->sorted();
      for (std::size_t k = 1; k < values.size(); ++k)
        if (q[d].key(values[k - 1]) == q[d].key(values[k])) {
          ranks[d] = std::make_unique<CoordinateRanks>(std::move(*all), std::move(values));
          q[d].ranks = ranks[d].get();
          break;
        }
    }
    q[d].exact = true;
  };
  if (parallel) tbb::parallel_invoke([&] { join(0); }, [&] { join(1); }, [&] { join(2); });
  else for (int d = 0; d < 3; ++d) join(d);
}

// Makes the axes exact whose coordinates are few: equal keys then mean equal coordinates. Keys
// order such an axis exactly as its coordinates do, so its splits compare keys only, and never read
// a coordinate back for equal keys (a regular lattice repeats each of its coordinates across
// thousands of points). Where the spread keys already tell the axis's distinct coordinates apart
// they stay; otherwise each coordinate's key becomes its place among them (`ranks`, which must
// outlive the build). An axis with more distinct coordinates than the tables hold keeps comparing
// coordinates where keys are equal; the tree is the same either way.
//
// With `quantise`, `q` is made here from the axes' ranges, which the pass over the points that fills
// the tables takes too: that spares a pass of their own (every axis is sampled then, an axis of
// one value coming out exact as it would have been). Every index must have a point.
template <typename Indices>
void mark_exact_axes(const Indices& indices, std::span<const Point> points, Quantiser (&q)[3], AxisRanks& ranks,
                     bool parallel, bool quantise = false) {
  const std::size_t n = indices.size();
  const int bits = table_bits(n);
  // A sample of points first, spread by a hash of the sample's number (an even spacing could walk
  // a lattice without ever meeting a repeat): too few repeated values among them foretell more
  // distinct values than the tables hold (m samples of D equally likely values repeat about
  // m^2 / 2D times).
  constexpr std::size_t kSample = 4096;
  const std::size_t cap = (std::size_t{1} << bits) / 2;
  const auto set_quantisers = [&](const Ranges& r) {
    for (int d = 0; d < 3; ++d) q[d] = r.axis[d].quantiser();
  };
  bool o[3] = {quantise || !q[0].exact, quantise || !q[1].exact, quantise || !q[2].exact};
  if (n > 2 * kSample && (o[0] || o[1] || o[2])) {
    // Each sampled point is read once for all three axes.
    std::optional<CoordinateSet> sample[3];
    std::size_t taken[3] = {0, 0, 0};
    for (int d = 0; d < 3; ++d)
      if (o[d]) sample[d].emplace(14);
    for (std::size_t k = 0; k < kSample; ++k) {
      const Point& pt = points[indices[((k + 1) * 0x9E3779B97F4A7C15ull >> 16) % n]];
      for (int d = 0; d < 3; ++d) {
        const double v = coord(pt, d);
        if (!o[d] || std::isnan(v)) continue;
        ++taken[d];
        o[d] = sample[d]->add(v);
      }
    }
    for (int d = 0; d < 3; ++d)
      o[d] = o[d] && (taken[d] - sample[d]->size()) * 4 * cap >= taken[d] * taken[d];
  }
  std::atomic<bool> open[3];
  bool any = false;
  for (int d = 0; d < 3; ++d) {
    open[d] = o[d];
    any |= o[d];
  }
  if (!any) {
    if (quantise) set_quantisers(ranges_of(indices, points, parallel));
    return;
  }
  tbb::enumerable_thread_specific<Tables> tables;
  tbb::enumerable_thread_specific<Ranges> block_ranges;
  auto add = [&](std::size_t first, std::size_t last) {
    if (quantise) { // the block's points first, read from memory; the tables then find them cached
      Ranges r = block_ranges.local(); // a copy, for the reason KdPointSurvey::add takes one
      for (std::size_t k = first; k < last; ++k) r.add(points[indices[k]]);
      block_ranges.local() = r;
    }
    const auto at = [&](std::size_t k) -> const Point& { return points[indices[k]]; };
    add_to_tables(tables.local(), open, bits, first, last, at);
  };
  for_blocks(n, kSplitGrain, parallel, add);
  if (quantise) {
    Ranges all;
    for (const Ranges& r : block_ranges) all.join(r);
    set_quantisers(all);
  }
  join_tables(tables, open, q, ranks, parallel);
}

} // namespace

// A survey's tables and ranges per thread, as mark_exact_axes with `quantise` gathers them (without
// its sample: an axis of many coordinates closes once a thread's table is full).
struct KdPointSurvey::State {
  std::size_t n;
  int bits;
  std::atomic<bool> open[3] = {true, true, true};
  std::atomic<std::size_t> added{0};
  tbb::enumerable_thread_specific<Tables> tables;
  tbb::enumerable_thread_specific<Ranges> ranges;
};

KdPointSurvey::KdPointSurvey(std::size_t n) : state_(std::make_unique<State>()) {
  state_->n = n;
  state_->bits = table_bits(n);
}

KdPointSurvey::~KdPointSurvey() = default;

void KdPointSurvey::add(std::span<const Point> block) {
  State& s = *state_;
  // Taken in a copy and stored once: the thread's ranges, in memory the points could share as
  // far as the compiler knows, would be read and written back for every coordinate.
  Ranges r = s.ranges.local();
  for (const Point& p : block) r.add(p);
  s.ranges.local() = r;
  const auto at = [&](std::size_t k) -> const Point& { return block[k]; };
  add_to_tables(s.tables.local(), s.open, s.bits, 0, block.size(), at);
  s.added.fetch_add(block.size(), std::memory_order_relaxed);
}

namespace {

// mark_exact_axes with `quantise` over all n points, from a survey of exactly those points; false
// (nothing changed) for a survey of another number of points, or one taken already (its tables
// are joined into the first build's).
bool take_survey(KdPointSurvey::State& s, std::size_t n, Quantiser (&q)[3], AxisRanks& ranks, bool parallel) {
  if (s.n != n || s.added.exchange(0) != n) return false;
  Ranges all;
  for (const Ranges& r : s.ranges) all.join(r);
  for (int d = 0; d < 3; ++d) q[d] = all.axis[d].quantiser();
  join_tables(s.tables, s.open, q, ranks, parallel);
  return true;
}

template <typename I>
template <typename Indices>
KdNode Builder<I>::build(const Indices& indices, std::vector<std::uint64_t>* listed, bool parallel) const {
  const std::size_t n = indices.size();
  // Once the records are gathered, a build whose axes are all exact reads no coordinate again, and
  // one that makes its points again reads none of their memory: the points' memory, where the
  // caller gives it up, then serves as the second buffer, whose pages are in place already. Where
  // it holds both buffers (the points and the spare memory after them), the first buffer follows
  // the second, and a parallel build over all the points gathers its records without fresh pages
  // but those past the points (see the gathering below).
  const bool reuse = ((ctx_.q[0].exact && ctx_.q[1].exact && ctx_.q[2].exact) || ctx_.point_of != nullptr) &&
                     ctx_.reusable.size_bytes() >= n * sizeof(Rec) &&
                     reinterpret_cast<std::uintptr_t>(ctx_.reusable.data()) % alignof(Rec) == 0;
  const bool both = reuse && parallel && std::is_same_v<Indices, AllIndices> &&
                    ctx_.reusable.size_bytes() >= 2 * n * sizeof(Rec);
  Rec* const room = reinterpret_cast<Rec*>(ctx_.reusable.data());
  Buffer<Rec> a = both ? Buffer<Rec>::over(room + n) : Buffer<Rec>(n);
  Buffer<Rec> b = reuse ? Buffer<Rec>::over(room) : Buffer<Rec>(n);
  auto record = [&](std::size_t k) {
    const std::uint64_t i = indices[k];
    const Point& pt = ctx_.points[i];
    return Rec{{ctx_.q[0].key(pt.x), ctx_.q[1].key(pt.y), ctx_.q[2].key(pt.z)}, static_cast<I>(i)};
  };
  std::unique_ptr<Buffer<Key>> medians;
  std::unique_ptr<Buffer<Digit>> digits;
  KeyArrays keys{nullptr, nullptr};
  if (!parallel) {
    for (std::size_t k = 0; k < n; ++k) a.get()[k] = record(k);
  } else {
    // The root splits in parallel: its groups of five are sorted and keyed as they are gathered,
    // which spares the split a pass over the records of its own.
    medians = std::make_unique<Buffer<Key>>(KeyArrays::median_slots(n));
    digits = std::make_unique<Buffer<Digit>>(n);
    keys = KeyArrays{medians->get(), digits->get()};
    const Keys root = keys.at(0);
    const Groups G(n);
    const int d = axis_at(0);
    const auto gather = [&](std::size_t from, std::size_t to) {
      for_blocks(to - from, kSplitGrain / 5, true, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = from + first; g < from + last; ++g) {
          for (std::size_t k = 5 * g, e = k + G.size(g); k < e; ++k) a.get()[k] = record(k);
          sort_and_key(a.get(), g, G, d, root);
        }
        // The first touch of the second buffer, spread over the same tasks (never of the points
        // being read).
        if (!reuse)
          for (std::size_t k = 5 * (from + first), e = std::min(n, 5 * (from + last)); k < e; k += 4096 / sizeof(Rec))
            b.get()[k].i = 0;
      });
    };
    // Where the points' memory serves as the second buffer, its part past that buffer is read
    // no more once the points it holds are gathered: those are gathered first, and then either
    // their pages are given back before the others are gathered, so that the points, the records
    // and the keys are never all held at once, or that part holds the first buffer (n records in).
    // No record then overwrites a point still to be read: those of the points gathered first land
    // past the points' end (16n + 16 * 2n/3 > 24n bytes for 16-byte records of 24-byte points),
    // the others on the points gathered first.
    std::size_t tail_group = G.count;
    if (reuse && std::is_same_v<Indices, AllIndices>)
      tail_group = std::min(G.count, n * sizeof(Rec) / sizeof(Point) / 5);
    gather(tail_group, G.count);
    if (G.end < n) {
      a.get()[n - 1] = record(n - 1);
      root.digits[n - 1] = digit(a.get()[n - 1].k[d], d);
    }
    if (tail_group < G.count && !both)
      drop_pages_in_parallel(reinterpret_cast<const std::uint8_t*>(ctx_.reusable.data()) + n * sizeof(Rec),
                             ctx_.reusable.size_bytes() - n * sizeof(Rec));
    gather(0, tail_group);
  }
  // The index list is in the records now: give it back before the splits (assigning an empty
  // list would keep the capacity). The kernel takes milliseconds to take back a large list's
  // pages, so a parallel build has a worker drop them while the others split, and frees the
  // emptied list at the end. Freeing it on the worker would unmap it, which holds up the other
  // threads' own mappings (their allocations) for as long.
  std::vector<std::uint64_t> list;
  if (listed != nullptr) list.swap(*listed);
  tbb::task_group release; // destroyed before the list: it waits for the task
  if (parallel && !list.empty())
    release.run([&list] { kyr_helper::drop_pages(list.data(), list.size() * sizeof(std::uint64_t)); });
  else std::vector<std::uint64_t>().swap(list);
  const Work work{a.get(), b.get(), keys};
  KdNode tree = parallel && splits_in_parallel(n) ? build_levels(work, n) : build_range(work, 0, n, 0);
  if (parallel) {
    a.release(n);
    b.release(n);
    medians->release(KeyArrays::median_slots(n));
    digits->release(n);
  }
  release.wait();
  return tree;
}

// Fails naming a leaf's first index past the n points.
kyr_helper::Result<void> check_indices(const std::vector<std::uint64_t>& indices, std::size_t n) {
  for (const auto i : indices)
    if (i >= n) return kyr_helper::fail_message(fmt::format("Kd-tree index {} is past the {} points", i, n));
  return {};
}

// The tree of a leaf of n > max_leaf indexed points, every index below the point count; without
// `ranges`, the axes' ranges are taken with the exact axes.
template <typename Indices>
KdNode build_leaf(const Indices& indices, std::vector<std::uint64_t>* list, const Ctx& ctx, const Ranges* ranges,
                  bool parallel, bool wide) {
  const std::size_t n = indices.size();
  const int threads = tbb::this_task_arena::max_concurrency();
  Ctx sub = ctx;
  // Splits run in parallel until there are about as many subtrees as threads; a split on one
  // thread does less work per record, and its subtree soon fits that thread's caches. A build of
  // records far past the caches stops at a quarter as many subtrees: its level splits pass over
  // memory twice per level and wait for their slowest unit at each step, and two levels fewer
  // over 10^7 records take about a tenth less processor time (each subtree's halves are still
  // built in parallel in turn).
  const auto t = static_cast<std::size_t>(threads);
  const std::size_t least = n >= kLargeBuild ? 6 * n / t : 3 * n / (2 * t);
  sub.parallel_min = parallel ? std::max(kParallelSplit, least) : std::numeric_limits<std::size_t>::max();
  AxisRanks ranks;
  if (ranges != nullptr)
    for (int d = 0; d < 3; ++d) sub.q[d] = ranges->axis[d].quantiser();
  const bool surveyed =
      ranges == nullptr && ctx.survey != nullptr && take_survey(*ctx.survey, n, sub.q, ranks, parallel);
  if (!surveyed) mark_exact_axes(indices, ctx.points, sub.q, ranks, parallel, ranges == nullptr);
  for (int d = 0; d < 3; ++d)
    sub.digit_shift[d] = std::max(0, static_cast<int>(std::bit_width(sub.q[d].top())) - 8);
  // Exact axes never read a coordinate: their build needs no points made again.
  if (sub.q[0].exact && sub.q[1].exact && sub.q[2].exact) sub.point_of = nullptr;
  // 32-bit indices wherever every point has one.
  if (!wide && ctx.points.size() <= std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1)
    return Builder<std::uint32_t>(sub).build(indices, list, parallel);
  return Builder<std::uint64_t>(sub).build(indices, list, parallel);
}

bool builds_in_parallel(std::size_t n) { return n >= kParallelSplit && tbb::this_task_arena::max_concurrency() > 1; }

// Fails when an index is past the point list, which the pass that takes a leaf's ranges checks on
// the way; a tree's first fault in leaf order is the one named.
kyr_helper::Result<KdNode> build(KdNode node, const Ctx& ctx, bool wide) {
  if (auto* leaf = std::get_if<KdNode::Leaf>(&node.node)) {
    const std::size_t n = leaf->indices.size();
    if (n <= ctx.max_leaf) {
      KYR_TRY_VOID(check_indices(leaf->indices, ctx.points.size()));
      return node;
    }
    const bool parallel = builds_in_parallel(n);
    const ListedIndices indices{&leaf->indices};
    const Ranges ranges = ranges_of(indices, ctx.points, parallel);
    if (ranges.past) KYR_TRY_VOID(check_indices(leaf->indices, ctx.points.size()));
    return build_leaf(indices, &leaf->indices, ctx, &ranges, parallel, wide);
  }
  auto& split = std::get<KdNode::Split>(node.node);
  kyr_helper::Result<KdNode> l, r;
  tbb::parallel_invoke([&] { l = build(std::move(*split.left), ctx, wide); },
                       [&] { r = build(std::move(*split.right), ctx, wide); });
  KYR_TRY(*split.left, std::move(l));
  KYR_TRY(*split.right, std::move(r));
  return node;
}

kyr_helper::Status check_arguments(std::span<const Dim> axes, std::uint64_t max_leaf) {
  if (axes.empty()) return kyr_helper::fail_message("Dim should be a endless iterator");
  if (max_leaf == 0) return kyr_helper::fail_message("A kd-tree leaf must be allowed at least one index");
  return {};
}

kyr_helper::Result<KdNode> build_checked(KdNode node, std::span<const Point> points, std::span<const Dim> axes,
                                         std::uint64_t max_leaf, bool wide) {
  KYR_SPAN(span, "kyr_geometry::kd_tree", "kd_tree_build");
  KYR_TRY_VOID(check_arguments(axes, max_leaf));
  return build(std::move(node), Ctx{points, axes, max_leaf, 0, {}}, wide);
}

kyr_helper::Result<KdNode> build_all_checked(std::span<const Point> points, std::span<const Dim> axes,
                                             std::uint64_t max_leaf, bool wide, std::span<Point> reusable = {},
                                             const PointOf* point_of = nullptr,
                                             const KdPointSurvey* survey = nullptr) {
  KYR_SPAN(span, "kyr_geometry::kd_tree", "kd_tree_build");
  KYR_TRY_VOID(check_arguments(axes, max_leaf));
  const std::size_t n = points.size();
  if (n <= max_leaf) {
    std::vector<std::uint64_t> all(n);
    for (std::size_t k = 0; k < n; ++k) all[k] = k;
    return KdNode::leaf(std::move(all));
  }
  const Ctx ctx{points,   axes, max_leaf, 0, {}, reusable, point_of != nullptr && *point_of ? point_of : nullptr,
                survey != nullptr ? &survey->state() : nullptr};
  const bool parallel = builds_in_parallel(n);
  const AllIndices indices{n};
  return build_leaf(indices, nullptr, ctx, nullptr, parallel, wide);
}

} // namespace

void debug_write(kyr_helper::DebugWriter& w, Dim d) {
  w.raw(d == Dim::X ? "X" : d == Dim::Y ? "Y" : "Z");
}

kyr_helper::Result<KdNode> kd_tree_build(KdNode node, std::span<const Point> points,
                                         std::span<const Dim> axes, std::uint64_t max_leaf) {
  return build_checked(std::move(node), points, axes, max_leaf, false);
}

kyr_helper::Result<KdNode> kd_tree_build_all(std::span<const Point> points, std::span<const Dim> axes,
                                             std::uint64_t max_leaf) {
  return build_all_checked(points, axes, max_leaf, false);
}

kyr_helper::Result<KdNode> kd_tree_build_all_reusing(std::span<Point> points, std::span<const Dim> axes,
                                                     std::uint64_t max_leaf, const PointOf& point_of,
                                                     const KdPointSurvey* survey, std::size_t spare) {
  return build_all_checked(points, axes, max_leaf, false, {points.data(), points.size() + spare}, &point_of, survey);
}

namespace detail {
kyr_helper::Result<KdNode> kd_tree_build_all_reusing_wide(std::span<Point> points, std::span<const Dim> axes,
                                                          std::uint64_t max_leaf, const PointOf& point_of,
                                                          const KdPointSurvey* survey, std::size_t spare) {
  return build_all_checked(points, axes, max_leaf, true, {points.data(), points.size() + spare}, &point_of, survey);
}

kyr_helper::Result<KdNode> kd_tree_build_wide(KdNode node, std::span<const Point> points, std::span<const Dim> axes,
                                              std::uint64_t max_leaf) {
  return build_checked(std::move(node), points, axes, max_leaf, true);
}

kyr_helper::Result<KdNode> kd_tree_build_all_wide(std::span<const Point> points, std::span<const Dim> axes,
                                                  std::uint64_t max_leaf) {
  return build_all_checked(points, axes, max_leaf, true);
}
} // namespace detail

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
