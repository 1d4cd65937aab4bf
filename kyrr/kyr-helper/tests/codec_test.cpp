/*
 * Checks the record codec against expected bytes, round trips and exact errors. The codec macros
 * register the record and enum types at global scope, before the tests encode or decode them.
 * Helpers assemble raw input by hand, which allows malformed and oversized messages that encoding
 * would not produce. Later tests cover UTF-8 checking, memory reserved for an announced count,
 * nesting depth and types that take no bytes. The allocation test resets the shared
 * g_largest_allocation before each decode it measures.
 */
#include "kyr_helper/codec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace codec_test {

struct Xyz {
  double x = 0, y = 0, z = 0;
  friend bool operator==(const Xyz&, const Xyz&) = default;
};

// 72 bytes on the wire and in memory.
struct Wide {
  Xyz a, b, c;
  friend bool operator==(const Wide&, const Wide&) = default;
};

struct Mixed {
  std::int16_t small = 0;
  std::string name;
  std::optional<std::uint32_t> count;
  std::vector<Xyz> points;
  bool flag = false;
  std::variant<std::monostate, std::int64_t, Xyz> choice;
  std::array<std::uint64_t, 3> triple{};
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Mixed&, const Mixed&) = default;
};

// A record that holds an optional copy of itself.
struct Chain {
  std::int32_t value = 0;
  // The optional's tag ends the chain, and the pointer gives the indirection a type needs to hold
  // another of its own kind.
  std::optional<std::unique_ptr<Chain>> next;
};

// Records that take no bytes on the wire, and one that does.
struct OnlyUnits {
  std::monostate a;
  std::array<std::int64_t, 0> none;
};
struct UnitsAndAByte {
  std::monostate a;
  bool b = false;
};

enum class Color : std::uint8_t { Red, Green, Blue };
enum class Numbered : int { A = 0, B = 4, C = 7 };

} // namespace codec_test

KYR_CODEC_RECORD(codec_test::Xyz, x, y, z);
KYR_CODEC_RECORD(codec_test::Wide, a, b, c);
KYR_CODEC_RECORD(codec_test::Mixed, small, name, count, points, flag, choice, triple, bytes);
KYR_CODEC_RECORD(codec_test::Chain, value, next);
KYR_CODEC_RECORD(codec_test::OnlyUnits, a, none);
KYR_CODEC_RECORD(codec_test::UnitsAndAByte, a, b);
KYR_CODEC_ENUM(codec_test::Color, 3);
// The values 0, 4 and 7 have gaps, so the wire carries the place in this table. Reordering the
// entries would change the encoding.
KYR_CODEC_ENUM_TABLE(codec_test::Numbered, codec_test::Numbered::A, codec_test::Numbered::B,
                     codec_test::Numbered::C);

namespace {

using namespace kyr_helper::codec;
using namespace codec_test;
using Bytes = std::vector<std::uint8_t>;

Bytes u64le(std::uint64_t v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes xyz_bytes(double x, double y, double z) { return encode_to_vector(Xyz{x, y, z}); }

TEST(RecordCodec, ScalarsAreFixedWidthLittleEndian) {
  EXPECT_EQ(encode_to_vector(std::uint16_t{0x0102}), (Bytes{0x02, 0x01}));
  EXPECT_EQ(encode_to_vector(std::int32_t{-2}), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encode_to_vector(std::int64_t{1}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(encode_to_vector(1.0f), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(encode_to_vector(-2.0), (Bytes{0, 0, 0, 0, 0, 0, 0x00, 0xC0}));
  EXPECT_EQ(encode_to_vector(true), (Bytes{1}));
  EXPECT_EQ(encode_to_vector(std::string("ab")), cat({u64le(2), Bytes{'a', 'b'}}));
  EXPECT_EQ(encode_to_vector(std::optional<std::uint8_t>{}), (Bytes{0}));
  EXPECT_EQ(encode_to_vector(std::optional<std::uint8_t>{9}), (Bytes{1, 9}));
  // The index takes four bytes on the wire even though Color is stored in one.
  EXPECT_EQ(encode_to_vector(Color::Blue), (Bytes{2, 0, 0, 0}));
  EXPECT_EQ(encode_to_vector(std::variant<std::monostate, std::int8_t>{std::int8_t{5}}),
            (Bytes{1, 0, 0, 0, 5}));
}

TEST(RecordCodec, RecordRoundTrips) {
  // Every field gets a value other than its default, so one that is lost in encoding or decoding
  // makes the final comparison fail.
  Mixed m;
  m.small = -3;
  m.name = "Grüße";
  m.count = 7;
  m.points = {{1, 2, 3}, {-0.5, 0, 1e300}};
  m.flag = true;
  m.choice = Xyz{4, 5, 6};
  m.triple = {1, 2, std::numeric_limits<std::uint64_t>::max()};
  m.bytes = {0, 255, 7};
  Bytes enc = encode_to_vector(m);
  // 2 + (8+7) + (1+4) + (8+48) + 1 + (4+24) + 24 + (8+3)
  EXPECT_EQ(enc.size(), 142u);
  auto back = decode<Mixed>(enc);
  ASSERT_TRUE(back.has_value()) << error_message(back.error());
  EXPECT_EQ(*back, m);
}

TEST(RecordCodec, TrailingBytesAreIgnoredAndNullIsEmpty) {
  Bytes b = xyz_bytes(1, 2, 3);
  b.resize(30, 0xAB);
  auto p = decode<Xyz>(b);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (Xyz{1, 2, 3}));

  // A null pointer counts as no input even with a length of 8, so all eight bytes of the integer
  // are missing.
  auto id = decode<std::int64_t>(nullptr, 8);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), DecodeError::ended_early(8));
}

struct FailureCase {
  const char* name;
  Bytes input;
  DecodeError expected;
};

// T must be named by the caller, since no argument mentions it. A failed ASSERT_FALSE leaves this
// helper only, so the remaining cases still run.
template <typename T>
void expect_failure(const FailureCase& c) {
  auto r = decode<T>(c.input);
  ASSERT_FALSE(r.has_value()) << c.name;
  EXPECT_EQ(r.error(), c.expected) << c.name << ": " << error_message(r.error());
}

TEST(RecordCodec, FailuresSayWhatWasWrong) {
  Bytes short_xyz = xyz_bytes(1, 2, 3);
  // x and y use 16 of the 20 bytes, leaving 4 of the 8 that z needs, so 4 are missing.
  short_xyz.resize(20);
  expect_failure<Xyz>({"20-byte point", short_xyz, DecodeError::ended_early(4)});
  expect_failure<std::optional<std::int64_t>>(
      {"option tag 2", Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0}, DecodeError::invalid_option_tag(2)});
  expect_failure<bool>({"boolean 2", Bytes{2}, DecodeError::invalid_bool(2)});
  expect_failure<Color>({"enum index 3", Bytes{3, 0, 0, 0}, DecodeError::invalid_variant(3, 3)});
  expect_failure<Numbered>({"table index 3", Bytes{3, 0, 0, 0}, DecodeError::invalid_variant(3, 3)});
  expect_failure<std::string>(
      {"text 5 with 3 left", cat({u64le(5), Bytes{'a', 'b', 'c'}}), DecodeError::ended_early(2)});
  // The shortfall is the announced 2^62 less the one byte present. It must be found before
  // anything of that size is allocated, and reported without narrowing.
  expect_failure<std::string>({"text 2^62", cat({u64le(std::uint64_t{1} << 62), Bytes{'a'}}),
                               DecodeError::ended_early((std::uint64_t{1} << 62) - 1)});
  expect_failure<std::string>(
      {"single 0xFF", cat({u64le(1), Bytes{0xFF}}), DecodeError::invalid_text(0, 1)});
  // Text reports its whole shortfall, but a byte list reports as if read item by item: four
  // succeed and the fifth lacks one byte, so the answer is 1, not 6.
  expect_failure<std::vector<std::uint8_t>>(
      {"byte list 10 holding 4", cat({u64le(10), Bytes{1, 2, 3, 4}}), DecodeError::ended_early(1)});
  expect_failure<std::variant<std::int8_t, bool>>(
      {"variant 2 of 2", Bytes{2, 0, 0, 0, 1}, DecodeError::invalid_variant(2, 2)});
  expect_failure<std::variant<std::int8_t, bool>>(
      {"variant payload", Bytes{1, 0, 0, 0, 7}, DecodeError::invalid_bool(7)});
  expect_failure<std::uint32_t>({"empty", Bytes{}, DecodeError::ended_early(4)});
}

TEST(RecordCodec, DescriptionsCarryTheirNumbers) {
  EXPECT_EQ(error_message(DecodeError::invalid_variant(34, 34)),
            "invalid value: integer `34`, expected variant index 0 <= i < 34");
  EXPECT_NE(error_message(DecodeError::ended_early(4)).find("4 more bytes"), std::string::npos);
  EXPECT_NE(error_message(DecodeError::invalid_option_tag(2)).find("`2`"), std::string::npos);
  EXPECT_NE(error_message(DecodeError::invalid_bool(2)).find("2"), std::string::npos);
  EXPECT_NE(error_message(DecodeError::invalid_text(0, 1)).find("index 0"), std::string::npos);
}

TEST(RecordCodec, Utf8Validation) {
  struct Case {
    Bytes text;
    // No value means well-formed text. Otherwise the pair holds the offset of the first bad
    // sequence and its length in bytes; an empty second part means the input ended inside a
    // character that more bytes could complete.
    std::optional<std::pair<std::size_t, std::optional<std::uint8_t>>> error;
  };
  using E = std::pair<std::size_t, std::optional<std::uint8_t>>;
  // Overlong, surrogate and out-of-range forms have length 1, as no valid character starts with
  // their first two bytes. In E2 82 'x' the first two are a proper start, so the length is 2.
  const std::vector<Case> cases = {
      {{'o', 'k'}, std::nullopt},
      {{0xC3, 0xA4, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, std::nullopt}, // ä € 😀
      {{0xFF}, E{0, 1}},
      {{'a', 0x80}, E{1, 1}},
      {{0xC0, 0x80}, E{0, 1}},             // overlong
      {{0xE0, 0x80, 0x80}, E{0, 1}},       // overlong
      {{0xED, 0xA0, 0x80}, E{0, 1}},       // surrogate
      {{0xF4, 0x90, 0x80, 0x80}, E{0, 1}}, // above U+10FFFF
      {{0xF0, 0x80, 0x80, 0x80}, E{0, 1}}, // overlong four-byte forms
      {{0xF0, 0x8F, 0xBF, 0xBF}, E{0, 1}},
      {{0xF0, 0x90, 0x80, 0x80}, std::nullopt}, // U+10000, the first four-byte character
      {{0xF4, 0x8F, 0xBF, 0xBF}, std::nullopt}, // U+10FFFF
      {{0xE2, 0x82, 'x'}, E{0, 2}},
      {{0xF0, 0x9F, 0x98, 'x'}, E{0, 3}},
      {{'a', 0xE2, 0x82}, E{1, std::nullopt}}, // ends inside a character
      {{0xC3}, E{0, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.text), c.error);
}

// Long ASCII runs are checked a word at a time: a fault just before, on and after a word
// boundary, and characters that straddle one, must be found where byte-wise checking finds them.
TEST(RecordCodec, Utf8ValidationAcrossAsciiRuns) {
  using E = std::pair<std::size_t, std::optional<std::uint8_t>>;
  // Puts tail at offset run, so the expected offset in a case equals its run length. The after
  // bytes continue the input; without them, a tail that stops inside a character ends it.
  auto ascii_then = [](std::size_t run, Bytes tail, std::size_t after = 0) {
    Bytes b(run, 'x');
    b.insert(b.end(), tail.begin(), tail.end());
    b.insert(b.end(), after, 'y');
    return b;
  };
  struct Case {
    Bytes text;
    std::optional<E> error;
  };
  // Counting in eight-byte words, runs of 7, 8 and 9 put the bad byte at the end of the first
  // word, at the start of the second and one further on. A four-byte character after a run of 6
  // occupies offsets 6 to 9 and crosses the boundary.
  const std::vector<Case> cases = {
      {ascii_then(64, {}), std::nullopt},
      {ascii_then(7, {0xFF}, 20), E{7, 1}},
      {ascii_then(8, {0xFF}, 20), E{8, 1}},
      {ascii_then(9, {0x80}, 20), E{9, 1}},
      {ascii_then(23, {0xED, 0xA0, 0x80}, 9), E{23, 1}},
      {ascii_then(6, {0xF0, 0x9F, 0x98, 0x80}, 30), std::nullopt}, // straddles the first word
      {ascii_then(7, {0xE2, 0x82, 0xAC}, 17), std::nullopt},
      {ascii_then(15, {0xE2, 0x82, 'x'}, 16), E{15, 2}},
      {ascii_then(16, {0xE2, 0x82}), E{16, std::nullopt}},
      {ascii_then(31, {0xC3}), E{31, std::nullopt}},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(utf8_error(cases[k].text), cases[k].error);
  }
}

// Records the largest single allocation of the lists that use it.
inline std::size_t g_largest_allocation = 0;
template <typename T>
struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <typename U>
  CountingAllocator(const CountingAllocator<U>&) {}
  T* allocate(std::size_t n) {
    // Measured in bytes rather than items, so that it can be compared with kMaxReserveBytes
    // whatever T is.
    g_largest_allocation = std::max(g_largest_allocation, n * sizeof(T));
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>{}.deallocate(p, n); }
  friend bool operator==(const CountingAllocator&, const CountingAllocator&) = default;
};

TEST(RecordCodec, HugeListCountReservesAtMostOneMebibyte) {
  static_assert(sizeof(Wide) == 72);
  // Announces 1,000,000 items of 72 bytes, or 72 MB, but supplies only two, or 144 bytes.
  // Reserving by the announced count would break the upper limit below.
  Bytes in = u64le(1'000'000);
  for (int i = 0; i < 2; ++i) {
    Bytes item = encode_to_vector(Wide{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    in.insert(in.end(), item.begin(), item.end());
  }
  g_largest_allocation = 0;
  auto r = decode<std::vector<Wide, CountingAllocator<Wide>>>(in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DecodeError::ended_early(8)); // the first field of the third item
  // Shows that the counting allocator was really used; otherwise the upper limit would hold
  // trivially at 0.
  EXPECT_GT(g_largest_allocation, 0u);
  EXPECT_LE(g_largest_allocation, kMaxReserveBytes);

  // A byte list and a text announcing far more than they hold allocate nothing large.
  g_largest_allocation = 0;
  auto b = decode<std::vector<std::uint8_t, CountingAllocator<std::uint8_t>>>(
      cat({u64le(std::numeric_limits<std::uint64_t>::max()), Bytes{1, 2}}));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), DecodeError::ended_early(1));
  EXPECT_LE(g_largest_allocation, kMaxReserveBytes);
}

TEST(RecordCodec, ListsLargerThanTheReservationStillDecode) {
  // 20,000 items of 72 bytes make 1,440,000 bytes, more than a mebibyte (1,048,576), so the list
  // has to grow past its first reservation and keep its items.
  std::vector<Wide> many(20'000, Wide{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  auto back = decode<std::vector<Wide>>(encode_to_vector(many));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, many);
}

// Writes five bytes per link in a loop: a four-byte value and a tag saying whether another link
// follows. Two links give 0 0 0 0 1, then 1 0 0 0 0. No nested Chain is built, so long chains need
// no recursion here.
Bytes chain_bytes(int links) {
  Bytes out;
  for (int i = 0; i < links; ++i) {
    Bytes v = encode_to_vector(std::int32_t{i});
    out.insert(out.end(), v.begin(), v.end());
    out.push_back(i + 1 < links ? 1 : 0);
  }
  return out;
}

TEST(RecordCodec, NestingDepthIsCapped) {
  auto ok = decode<Chain>(chain_bytes(static_cast<int>(kMaxDepth)));
  ASSERT_TRUE(ok);
  // Starts at 1 because the outermost record counts as a level too.
  int depth = 1;
  for (const Chain* c = &*ok; c->next; c = c->next->get()) ++depth;
  EXPECT_EQ(depth, static_cast<int>(kMaxDepth));

  auto one_more = decode<Chain>(chain_bytes(static_cast<int>(kMaxDepth) + 1));
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error(), DecodeError::nested_too_deep());

  // With 500,000 bytes of input, the decoder must give up at the limit instead of recursing once
  // per link and using up the stack.
  auto deep = decode<Chain>(chain_bytes(100'000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), DecodeError::nested_too_deep());
}

TEST(RecordCodec, ItemsThatTakeNoBytesAreKnownAtCompileTime) {
  // Lists refuse such items at compile time (static_assert in the list codec).
  static_assert(encodes_to_nothing<std::monostate>);
  static_assert(encodes_to_nothing<std::array<std::int64_t, 0>>);
  static_assert(encodes_to_nothing<std::array<std::monostate, 4>>);
  static_assert(encodes_to_nothing<std::tuple<std::monostate, std::array<double, 0>>>);
  static_assert(encodes_to_nothing<std::pair<std::monostate, std::monostate>>);
  static_assert(encodes_to_nothing<OnlyUnits>);
  static_assert(encodes_to_nothing<std::unique_ptr<OnlyUnits>>);
  static_assert(!encodes_to_nothing<UnitsAndAByte>);
  static_assert(!encodes_to_nothing<std::array<std::uint8_t, 1>>);
  // A tag or count takes room even when the payload does not: one byte for an optional, four for a
  // variant index, eight for a list count.
  static_assert(!encodes_to_nothing<std::optional<std::monostate>>);
  static_assert(!encodes_to_nothing<std::variant<std::monostate>>);
  static_assert(!encodes_to_nothing<std::vector<std::monostate>>);
  static_assert(!encodes_to_nothing<std::string>);
  static_assert(!encodes_to_nothing<Chain>);
  static_assert(!encodes_to_nothing<Mixed>);
  // The records themselves still travel.
  EXPECT_TRUE(encode_to_vector(OnlyUnits{}).empty());
  EXPECT_TRUE(decode<OnlyUnits>(Bytes{}));
}

TEST(RecordCodec, TabledEnumEncodesPositionNotValue) {
  EXPECT_EQ(encode_to_vector(Numbered::B), (Bytes{1, 0, 0, 0}));
  auto c = decode<Numbered>(Bytes{2, 0, 0, 0});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, Numbered::C);
  // 5 is not in the table and has no position to write, so encoding throws instead of emitting an
  // index.
  EXPECT_THROW(encode_to_vector(static_cast<Numbered>(5)), kyr_helper::Panic);
}

} // namespace
