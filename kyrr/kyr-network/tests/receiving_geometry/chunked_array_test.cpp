// The chunked arrays a download gathers its vertices and primitives in: whatever the sizes of
// the appends, the joined array holds every element once, in order, after what it held before.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kyr_network/receiving_geometry/chunked_array.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;
using Triple = std::array<std::uint64_t, 3>;

Triple triple(std::uint64_t i) { return {i, i * 7 + 1, ~i}; }

TEST(ChunkedArray, JoinsEveryAppendInOrder) {
  constexpr std::size_t kChunk = rg::ChunkedArray<Triple>::kLargestChunk;
  struct Case {
    const char* what;
    std::vector<std::size_t> appends;
    std::size_t held_before = 0;
    bool room = false; // the array has room for every element before the join
  };
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"nothing after earlier elements", {}, 5},
      {"one small append", {3}},
      {"empty appends between others", {0, 2, 0, 0, 1}},
      {"appends across the first chunks", {4000, 200, 4096, 1, 9000}},
      {"one append larger than a chunk", {kChunk + 3}},
      // Chunks in pages of their own, freed one by one while they are joined.
      {"many chunks after earlier elements", {kChunk / 2, kChunk, kChunk - 1, 77, kChunk}, 11},
      {"chunks into room after earlier elements", {4000, 5000, 300}, 7, true},
      {"many chunks into room", {kChunk, kChunk / 3, kChunk}, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Triple> out;
    std::size_t total = 0;
    for (const std::size_t n : c.appends) total += n;
    if (c.room) out.reserve(c.held_before + total);
    for (std::size_t i = 0; i < c.held_before; ++i) out.push_back({9, 9, i});
    const Triple* block = out.data();
    rg::ChunkedArray<Triple> chunks;
    std::uint64_t next = 0;
    for (const std::size_t n : c.appends) {
      auto room = chunks.append(n);
      ASSERT_EQ(room.size(), n);
      for (auto& t : room) t = triple(next++);
    }
    EXPECT_EQ(chunks.size(), next);
    chunks.move_into(out);
    EXPECT_EQ(chunks.size(), 0u);
    ASSERT_EQ(out.size(), c.held_before + next);
    if (c.room) {
      EXPECT_EQ(out.data(), block); // joined in place
    }
    for (std::size_t i = 0; i < c.held_before; ++i) ASSERT_EQ(out[i], (Triple{9, 9, i})) << i;
    for (std::uint64_t i = 0; i < next; ++i) ASSERT_EQ(out[c.held_before + i], triple(i)) << i;
  }
}

TEST(ChunkedArray, GathersAgainAfterAJoin) {
  rg::ChunkedArray<Triple> chunks;
  std::vector<Triple> out;
  for (std::uint64_t round = 0; round < 3; ++round) {
    auto room = chunks.append(5000);
    for (std::size_t i = 0; i < room.size(); ++i) room[i] = triple(round * 5000 + i);
    chunks.move_into(out);
  }
  ASSERT_EQ(out.size(), 15000u);
  for (std::uint64_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], triple(i)) << i;
}

} // namespace
