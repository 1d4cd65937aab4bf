// The vertex id map of the GOCAD mesh reading: ids that share their low bits, or that collide
// under a fixed hash, still cost a few probes each.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "../src/gocad/vertex_map.hpp"

namespace kyr_parsers::gocad::detail {
namespace {

TEST(GocadVertexMap, IdsSharingTheirLowBitsSpreadOverTheTable) {
  constexpr std::int64_t n = 100000;
  // Ids that differ only above bit 24, negative ids, and ids one stride apart beyond the dense
  // array: every family goes to the table.
  const std::vector<std::int64_t (*)(std::int64_t)> families = {
      [](std::int64_t k) { return (k + 1) << 24; },
      [](std::int64_t k) { return -((k + 1) << 32); },
      [](std::int64_t k) { return std::int64_t{1} << 40 | (k << 16); },
  };
  for (auto id : families) {
    VertexMap map;
    for (std::int64_t k = 0; k < n; ++k) map.insert_or_assign(id(k), VertexEntry{std::uint64_t(k), {double(k), 0, 0}});
    for (std::int64_t k = 0; k < n; ++k) {
      const VertexEntry* e = map.find(id(k));
      ASSERT_NE(e, nullptr) << k;
      ASSERT_EQ(e->index, std::uint64_t(k));
    }
    EXPECT_EQ(map.find(id(n)), nullptr);
    EXPECT_EQ(map.size(), std::size_t(n));
    // 2n operations plus the moves of the table's growth: linear probing with a sound hash at a
    // load of at most 3/4 stays far below 10 probes per operation on average.
    EXPECT_LT(map.probes(), std::uint64_t(10 * 3 * n)) << map.probes();
  }
}

/// Ids whose FNV-1a hashes (over the id's eight little-endian bytes) agree in their low 16
/// bits: a file can be made of them, and a table indexed by those bits puts them all in one run.
std::vector<std::int64_t> fnv_colliding_ids(std::size_t count) {
  constexpr std::uint32_t kPrime = 0x01b3; // the FNV-1a 64-bit prime modulo 2^16
  std::uint32_t inverse = 1;               // kPrime^-1 modulo 2^16, by Newton's iteration
  for (int i = 0; i < 5; ++i) inverse = (inverse * (2 - kPrime * inverse)) & 0xFFFF;
  const std::uint32_t wanted = (0x1234 * inverse) & 0xFFFF; // the state before the last multiply
  std::vector<std::int64_t> out;
  std::uint64_t seed = 0x243F6A8885A308D3ull;
  while (out.size() < count) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Seven free bytes (the upper four never zero, so the id lies beyond the dense array) ...
    std::uint64_t id = (seed >> 8) | (std::uint64_t{1} << 40);
    id &= 0x00FFFFFFFFFFFFFFull;
    std::uint32_t h = 0x2325; // the FNV-1a 64-bit offset basis modulo 2^16
    for (int i = 0; i < 7; ++i) h = ((h ^ ((id >> (8 * i)) & 0xFF)) * kPrime) & 0xFFFF;
    // ... and the last byte chosen to land on the wanted state, where it can.
    if ((h & 0xFF00) != (wanted & 0xFF00)) continue;
    id |= std::uint64_t((h ^ wanted) & 0xFF) << 56;
    out.push_back(static_cast<std::int64_t>(id));
  }
  return out;
}

TEST(GocadVertexMap, IdsCollidingUnderAFixedHashCostAFewProbesEach) {
  const std::vector<std::int64_t> ids = fnv_colliding_ids(20000);
  VertexMap map;
  for (std::size_t k = 0; k < ids.size(); ++k) map.insert_or_assign(ids[k], VertexEntry{k, {}});
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const VertexEntry* e = map.find(ids[k]);
    ASSERT_NE(e, nullptr) << k;
    ASSERT_EQ(e->index, k);
  }
  // In one run these would take about n^2 / 2 = 2 * 10^8 probes.
  EXPECT_LT(map.probes(), std::uint64_t(10 * 3 * ids.size())) << map.probes();
}

// A map makes room by its entries, however their ids run: an object of one vertex (a file may
// hold thousands, each read with a map of its own) takes a few kilobytes, not a block of the
// array sized for a large model.
TEST(GocadVertexMap, RoomFollowsTheEntries) {
  const auto run = [](std::int64_t first, std::int64_t step, std::int64_t n) {
    std::vector<std::int64_t> ids;
    for (std::int64_t k = 0; k < n; ++k) ids.push_back(first + step * k);
    return ids;
  };
  struct Case {
    const char* label;
    std::vector<std::int64_t> ids;
  };
  const std::vector<Case> cases = {
      {"one vertex", {1}},
      {"one vertex of a large id", {5000}},
      {"ids from 1", run(1, 1, 100000)},
      {"ids from a million", run(1000000, 1, 100000)},
      {"descending ids", run(100000, -1, 100000)},
      {"every thousandth id", run(0, 1000, 10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VertexMap map;
    for (std::size_t k = 0; k < c.ids.size(); ++k) map.insert_or_assign(c.ids[k], VertexEntry{k, {}});
    for (std::size_t k = 0; k < c.ids.size(); ++k) ASSERT_EQ(map.find(c.ids[k])->index, k);
    EXPECT_LT(map.footprint_bytes(), 8192 + 320 * c.ids.size());
  }
}

TEST(GocadVertexMap, ReplacesEntriesInTheArrayAndInTheTable) {
  VertexMap map;
  for (std::int64_t id : {std::int64_t{7}, std::int64_t{-7}, std::int64_t{1} << 50}) {
    map.insert_or_assign(id, VertexEntry{1, {1, 1, 1}});
    map.insert_or_assign(id, VertexEntry{2, {2, 2, 2}});
    ASSERT_NE(map.find(id), nullptr);
    EXPECT_EQ(map.find(id)->index, 2u);
  }
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map.find(8), nullptr);
}

} // namespace
} // namespace kyr_parsers::gocad::detail
