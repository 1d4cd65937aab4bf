#pragma once
// The map from GOCAD vertex ids to the vertices the reading pushed.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kyr_geometry/types.hpp"
#include "kyr_helper/mix64.hpp"

namespace kyr_parsers::gocad::detail {

struct VertexEntry {
  std::uint64_t index = 0;
  kyr_geometry::Point p;
  std::uint64_t row = 0; ///< the vertex's row of property values in its object
};

/// GOCAD vertex id -> vertex entry. Ids are mostly dense and ascending: ids below a bound that
/// grows with the number of entries live in an array indexed by id. The array is kept in segments
/// that double in size (ids [0, 64), [64, 192), [192, 448), ...), each made when an id first falls
/// into it: a growing model is never copied, the array holds no more than a few slots per entry,
/// and an object of a few vertices (a file may hold thousands of them, each with a map of its own)
/// takes a few kilobytes. The other ids go to an open addressing table with linear probing. Its
/// hash mixes every bit of the id into every bit of the slot number and is keyed per map, so ids a
/// file chose to share bits (or to collide under a fixed hash) still spread over the table: probes
/// stay a few per operation.
class VertexMap {
public:
  VertexMap() : key_(next_key()) {}

  void insert_or_assign(std::int64_t id, const VertexEntry& e) {
    if (id >= 0 && static_cast<std::uint64_t>(id) < dense_bound()) {
      const auto [k, at] = place(static_cast<std::uint64_t>(id));
      Segment& segment = segment_of(k);
      std::uint64_t& word = segment.used[at / 64];
      const std::uint64_t bit = std::uint64_t{1} << (at % 64);
      if ((word & bit) == 0) {
        word |= bit;
        ++size_;
      }
      segment.entries[at] = e;
      return;
    }
    if ((table_size_ + 1) * 4 > slots_.size() * 3) grow();
    Slot& s = find_slot(slots_, id);
    if (!s.used) {
      s.used = true;
      s.id = id;
      ++size_;
      ++table_size_;
    }
    s.entry = e;
  }

  const VertexEntry* find(std::int64_t id) const {
    if (id >= 0) {
      const auto [k, at] = place(static_cast<std::uint64_t>(id));
      if (k < segments_.size() && segments_[k].entries) {
        const Segment& segment = segments_[k];
        if ((segment.used[at / 64] >> (at % 64)) & 1) return &segment.entries[at];
      }
    }
    if (slots_.empty()) return nullptr;
    const Slot& s = find_slot(const_cast<std::vector<Slot>&>(slots_), id);
    return s.used ? &s.entry : nullptr;
  }

  /// Empties the map for the next object, with a fresh key. The first segment of the array is
  /// kept for it (its bits cleared): a file of many small objects then makes no array per object.
  /// The rest is given back, so that a large object before many small ones leaves them no clearing
  /// of its array to pay for.
  void reset() {
    segments_.resize(std::min<std::size_t>(segments_.size(), 1));
    if (!segments_.empty() && segments_[0].entries) std::fill_n(segments_[0].used.get(), kFirst / 64, 0);
    slots_ = {};
    size_ = 0;
    table_size_ = 0;
    key_ = next_key();
  }

  std::size_t size() const { return size_; }
  /// Slots looked at by the table so far (for tests of the probe lengths).
  std::uint64_t probes() const { return probes_; }
  /// The bytes the map has made for its entries (the array's segments and the table).
  std::size_t footprint_bytes() const {
    std::size_t bytes = slots_.capacity() * sizeof(Slot);
    for (std::size_t k = 0; k < segments_.size(); ++k)
      if (segments_[k].entries) bytes += segment_ids(k) * sizeof(VertexEntry) + segment_ids(k) / 8;
    return bytes;
  }

private:
  struct Slot {
    std::int64_t id = 0;
    VertexEntry entry;
    bool used = false;
  };
  /// Ids of the first segment of the array; segment k holds kFirst * 2^k ids.
  static constexpr std::uint64_t kFirst = 64;
  struct Segment {
    std::unique_ptr<VertexEntry[]> entries;
    std::unique_ptr<std::uint64_t[]> used; // one bit per id
  };

  static std::size_t segment_ids(std::size_t k) { return static_cast<std::size_t>(kFirst << k); }
  /// The segment of an id and the id's place in it.
  static std::pair<std::size_t, std::size_t> place(std::uint64_t id) {
    const std::uint64_t q = id / kFirst + 1;
    const auto k = static_cast<std::size_t>(std::bit_width(q) - 1);
    return {k, static_cast<std::size_t>(id - kFirst * ((std::uint64_t{1} << k) - 1))};
  }
  Segment& segment_of(std::size_t k) {
    if (k >= segments_.size()) segments_.resize(k + 1);
    Segment& segment = segments_[k];
    if (!segment.entries) {
      segment.entries = std::make_unique<VertexEntry[]>(segment_ids(k));
      segment.used = std::make_unique<std::uint64_t[]>(segment_ids(k) / 64);
    }
    return segment;
  }

  static std::uint64_t next_key() {
    // Different per map and per run without a system call: a counter and the address of a
    // static (which varies from run to run) through the mixer.
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed);
    return kyr_helper::mix64(n ^ reinterpret_cast<std::uintptr_t>(&counter));
  }
  std::size_t hash(std::int64_t id) const {
    return static_cast<std::size_t>(kyr_helper::mix64(static_cast<std::uint64_t>(id) ^ key_) + key_);
  }
  Slot& find_slot(std::vector<Slot>& slots, std::int64_t id) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash(id) & mask;; i = (i + 1) & mask) {
      ++probes_;
      if (!slots[i].used || slots[i].id == id) return slots[i];
    }
  }
  void grow() {
    std::vector<Slot> next(slots_.empty() ? 16 : slots_.size() * 2);
    for (const auto& s : slots_) {
      if (s.used) find_slot(next, s.id) = s;
    }
    slots_ = std::move(next);
  }
  /// Ids below this go to the array: with the segments they fall in, it never holds more than a
  /// few slots per entry.
  std::uint64_t dense_bound() const { return 4 * static_cast<std::uint64_t>(size_) + kFirst; }

  std::vector<Segment> segments_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;       // entries in both
  std::size_t table_size_ = 0; // entries in the table
  std::uint64_t key_;
  mutable std::uint64_t probes_ = 0;
};

} // namespace kyr_parsers::gocad::detail
