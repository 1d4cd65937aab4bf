#pragma once
// The map from GOCAD vertex ids to the vertices the reading pushed.

#include <algorithm>
#include <array>
#include <bitset>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kyr_geometry/types.hpp"

namespace kyr_parsers::gocad::detail {

struct VertexEntry {
  std::uint64_t index = 0;
  kyr_geometry::Point p;
};

/// GOCAD vertex id -> vertex entry. Ids are mostly dense and ascending: ids below a bound that
/// grows with the number of entries live in an array indexed by id, kept in blocks of equal size
/// that are made when an id first falls into them (a growing model is never copied, and ids far
/// apart cost only their own blocks). The others go to an open
/// addressing table with linear probing. Its hash mixes every bit of the id into every bit of the
/// slot number and is keyed per map, so ids a file chose to share bits (or to collide under a
/// fixed hash) still spread over the table: probes stay a few per operation.
class VertexMap {
public:
  VertexMap() : key_(next_key()) {}

  void insert_or_assign(std::int64_t id, const VertexEntry& e) {
    if (id >= 0 && static_cast<std::uint64_t>(id) < dense_bound()) {
      const auto i = static_cast<std::size_t>(id);
      const std::size_t b = i / kBlock;
      if (b >= blocks_.size()) blocks_.resize(b + 1);
      if (!blocks_[b]) blocks_[b] = std::make_unique<Block>();
      Block& block = *blocks_[b];
      const std::size_t k = i % kBlock;
      if (!block.used[k]) {
        block.used[k] = true;
        ++size_;
      }
      block.entries[k] = e;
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
    if (id >= 0 && static_cast<std::uint64_t>(id) / kBlock < blocks_.size()) {
      const auto i = static_cast<std::size_t>(id);
      const Block* block = blocks_[i / kBlock].get();
      if (block != nullptr && block->used[i % kBlock]) return &block->entries[i % kBlock];
    }
    if (slots_.empty()) return nullptr;
    const Slot& s = find_slot(const_cast<std::vector<Slot>&>(slots_), id);
    return s.used ? &s.entry : nullptr;
  }

  std::size_t size() const { return size_; }
  /// Slots looked at by the table so far (for tests of the probe lengths).
  std::uint64_t probes() const { return probes_; }

private:
  struct Slot {
    std::int64_t id = 0;
    VertexEntry entry;
    bool used = false;
  };
  /// Ids per block of the array.
  static constexpr std::size_t kBlock = std::size_t{1} << 16;
  struct Block {
    std::array<VertexEntry, kBlock> entries;
    std::bitset<kBlock> used;
  };

  static std::uint64_t next_key() {
    // Different per map and per run without a system call: a counter and the address of a
    // static (which varies from run to run) through the mixer.
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed);
    return mix(n ^ reinterpret_cast<std::uintptr_t>(&counter));
  }
  /// The finaliser of SplitMix64: a bijection in which each input bit flips each output bit
  /// with probability about one half.
  static std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t hash(std::int64_t id) const {
    return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(id) ^ key_) + key_);
  }
  Slot& find_slot(std::vector<Slot>& slots, std::int64_t id) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash(id) & mask;; i = (i + 1) & mask) {
      ++probes_;
      if (!slots[i].used || slots[i].id == id) return slots[i];
    }
  }
  void grow() {
    std::vector<Slot> next(slots_.empty() ? 1024 : slots_.size() * 2);
    for (const auto& s : slots_) {
      if (s.used) find_slot(next, s.id) = s;
    }
    slots_ = std::move(next);
  }
  /// Ids below this go to the array: it never holds more than a few slots per entry.
  std::uint64_t dense_bound() const { return 4 * static_cast<std::uint64_t>(size_) + (std::uint64_t{1} << 16); }

  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<Slot> slots_;
  std::size_t size_ = 0;       // entries in both
  std::size_t table_size_ = 0; // entries in the table
  std::uint64_t key_;
  mutable std::uint64_t probes_ = 0;
};

} // namespace kyr_parsers::gocad::detail
