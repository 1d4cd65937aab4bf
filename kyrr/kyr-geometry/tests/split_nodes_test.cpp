/*
 * Pushes small hand-made entries into the split node containers and reads them back by node, by
 * cell and in bulk, so that a change in entry order or in the index over the entries shows up. The
 * other tests cover face text parsing, face sets and the packing of node flag bytes into words.
 * Error texts are compared in full, so rewording an error breaks a test.
 */
#include "kyr_geometry/split_nodes.hpp"

#include <gtest/gtest.h>

#include "kyr_geometry/errors.hpp"

namespace kyr_geometry {
namespace {

// Turns a list of corner numbers into a mask: corners({0, 1}) gives two trues and six falses. Each
// number is used directly as an array index, so it must lie in 0 to 7.
std::array<bool, 8> corners(std::initializer_list<int> shifted) {
  std::array<bool, 8> out{};
  for (int k : shifted) out[k] = true;
  return out;
}

TEST(SplitNodes, FindAndEntriesOf) {
  SplitNodes s;
  // Node 7 is pushed first and third with node 2 between, so entries_of(7) has to gather entries
  // that are not neighbours, in push order.
  s.push({corners({0, 1}), 7, {1, 1, 1}});
  s.push({corners({3}), 2, {5, 5, 5}});
  s.push({corners({1}), 7, {2, 2, 2}});
  EXPECT_EQ(s.len(), 3u);
  ASSERT_NE(s.find(7, 1), nullptr);
  EXPECT_EQ(s.find(7, 1)->destination, (Point{1, 1, 1}));
  EXPECT_EQ(s.find(7, 2), nullptr);
  EXPECT_EQ(s.find(99, 9), nullptr); // no entries: nothing to check the corner against
  // Node 7 has entries, so here the corner is checked, and 8 is past the last corner, 7. An unused
  // but valid corner such as 2 just gives null.
  EXPECT_THROW((void)s.find(7, 8), kyr_helper::Panic);
  const auto of7 = s.entries_of(7);
  ASSERT_EQ(of7.size(), 2u);
  EXPECT_EQ(of7[0]->destination, (Point{1, 1, 1}));
  EXPECT_EQ(of7[1]->destination, (Point{2, 2, 2}));
  EXPECT_TRUE(s.entries_of(3).empty());
}

TEST(SplitNodes, ManyEntriesOfOneNodeMoveToTheHeap) {
  SplitNodes s;
  for (int i = 0; i < 7; ++i) s.push({corners({i}), 4, {double(i), 0, 0}});
  const auto all = s.entries_of(4);
  ASSERT_EQ(all.size(), 7u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(all[i]->destination.x, i);
  EXPECT_EQ(s.find(4, 6)->destination.x, 6);
  auto taken = s.take_entries();
  EXPECT_EQ(taken.size(), 7u);
  EXPECT_EQ(s.len(), 0u);
  EXPECT_TRUE(s.entries_of(4).empty());
}

TEST(SplitNodes, GridSplitNodes) {
  GridSplitNodes g;
  g.push({corners({0}), {1, 0, 0}, {1, 0, 0}});
  g.push({corners({1}), {0, 1, 0}, {0, 1, 0}});
  g.push({corners({2}), {1, 0, 0}, {9, 0, 0}});
  // begin() and end() come from two separate calls, so entries_at must return a view of one stored
  // list; a fresh container per call would make the iterator pair invalid. The values are push
  // positions, hence 0 and 2.
  EXPECT_EQ(std::vector<std::uint64_t>(g.entries_at({1, 0, 0}).begin(), g.entries_at({1, 0, 0}).end()),
            (std::vector<std::uint64_t>{0, 2}));
  EXPECT_TRUE(g.entries_at({5, 5, 5}).empty());
  const GridBound bounds{{0, 0, 0}, {2, 2, 2}};
  // The upper bound is exclusive: with 2 nodes per axis, (1, 1, 1) gets index 1 + 1*2 + 1*4 = 7,
  // and (2, 0, 0) below gets none.
  auto full = grid_split_node_to_full({corners({4}), {1, 1, 1}, {3, 3, 3}}, bounds);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->vertex_index, 7u);
  EXPECT_EQ(full->shifted_cells, corners({4}));
  EXPECT_FALSE(grid_split_node_to_full({corners({4}), {2, 0, 0}, {3, 3, 3}}, bounds));
  auto entries = g.take_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].destination.x, 9);
  EXPECT_EQ(g.len(), 0u);
}

TEST(SplitNodes, FaceParse) {
  struct Case {
    std::string text;
    std::optional<SplitFace> face;
  };
  const Case cases[] = {
      {"0", SplitFace::UPlus},   {"0+", SplitFace::UPlus},  {"0-", SplitFace::UMinus}, {"1", SplitFace::VPlus},
      {"1-", SplitFace::VMinus}, {"2", SplitFace::WPlus},   {"2-", SplitFace::WMinus}, {"2+", SplitFace::WPlus},
      {"3+", std::nullopt},      {"+0", std::nullopt},      {"0+ ", std::nullopt},     {"", std::nullopt},
      {"0*", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = split_face_parse(c.text);
    if (c.face) {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, *c.face) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), "Invalid Face number: " + c.text);
    }
  }
  EXPECT_EQ(kyr_helper::debug_text(SplitFace::VMinus), "VMinus");
}

TEST(SplitNodes, FaceSets) {
  FaceSet set = FaceSet::with_capacity("F1", true, std::uint64_t{1} << 60); // declared, not reserved
  // push returns the number of pairs held afterwards. Duplicates are kept, so the second (4, 2)
  // returns 2.
  EXPECT_EQ(set.push(4, 2), 1u);
  EXPECT_EQ(set.push(4, 2), 2u);
  EXPECT_EQ(set.push(5, 0), 3u);
  EXPECT_EQ(set.pairs(), (std::vector<std::pair<std::uint64_t, std::uint8_t>>{{4, 2}, {4, 2}, {5, 0}}));
  EXPECT_EQ(kyr_helper::debug_text(set), "FaceSet { name: \"F1\", cells: [4, 4, 5], faces: [2, 2, 0], sided: true }");
}

TEST(SplitNodes, NodeFlagWords) {
  // Words are little-endian: 0x80 in byte 1 is bit 8 + 7 = 23. The fifth byte does not fill a word
  // and is dropped.
  const std::vector<std::uint8_t> five{0x00, 0x80, 0x00, 0x00, 0x01};
  const auto words = NodeFlags::words_from_bytes(five);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], std::uint32_t{1} << 23);
  const std::vector<std::uint8_t> eight{1, 2, 3, 4, 0xff, 0, 0x10, 0x20};
  EXPECT_EQ(NodeFlags::bytes_from_words(NodeFlags::words_from_bytes(eight)), eight);

  NodeFlags f{std::vector<std::uint8_t>(12, 0), 4};
  EXPECT_EQ(f.node_count(), 3u);
  // 12 bytes hold one whole element of 8; the 4 left over are not counted.
  f.flag_esize = 8;
  EXPECT_EQ(f.node_count(), 1u);
  f.flag_esize = 0; // never divided by
  EXPECT_EQ(f.node_count(), 0u);

  auto zero = NodeFlags::with_capacity(10, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().display(), "Invalid SGrid: node flag element size is 0");
  // 2^62 elements of 8 bytes would overflow a 64-bit size, so the declared count must not drive
  // the reservation, which stays within the cap.
  auto ok = NodeFlags::with_capacity(std::uint64_t{1} << 62, 8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->flag_esize, 8u);
  EXPECT_LE(ok->flag_data.capacity(), kMaxDeclaredReserve);
}

} // namespace
} // namespace kyr_geometry
