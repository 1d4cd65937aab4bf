/*
 * Runs the same operations on a property container and on a plain vector of optionals, then
 * compares them slot by slot. The typed suite repeats this for the tags in AllTags: samples()
 * supplies the values, and expect_matches() reads the container back both by index and by
 * iteration. The plain tests after it check what such a model can't show, such as the stored zero
 * and null bit of a missing slot, packed text bytes, milliseconds behind date-times and debug
 * text. Broken contracts are expected to throw kyr_helper::Panic. Tests build their own
 * containers, so they don't depend on each other's order.
 */
#include "kyr_geometry/property_container.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>

namespace kyr_geometry {
namespace {

using V = PropertyValueType;

// The result of from_civil is dereferenced unchecked, so the arguments must name a date and time
// that exist. The last argument counts nanoseconds: 999'000'000 is 999 ms.
DateTime dt(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 0,
            std::uint32_t mi = 0, std::uint32_t s = 0, std::uint32_t ns = 0) {
  return *DateTime::from_civil(y, mo, d, h, mi, s, ns);
}

// Sample values per type: all distinct and all representable exactly by the container.
template <V Tag>
std::vector<element_t<Tag>> samples();
// OperationsMatchReferenceModel reads s[0] to s[4], so every specialization has to return at least
// five values. The two limits check that no bit pattern of the integer is taken as a sign for a
// missing value.
template <> std::vector<std::int64_t> samples<V::Int64>() {
  return {0, -1, 7, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
}
// -0.0 equals 0.0 under ==, so the comparisons here don't show whether the sign is kept.
template <> std::vector<double> samples<V::Float64>() { return {0.0, -2.5, 1e300, 3.25, -0.0}; }
template <> std::vector<float> samples<V::Float32>() { return {0.0f, 1.5f, -3e30f, 7.0f, 0.25f}; }
template <> std::vector<bool> samples<V::Bool>() { return {false, true, true, false, true}; }
// The explicit length 3 keeps the text after the embedded zero byte; without it the constructor
// would stop there and yield just "x". The first sample is a present empty text, which must stay
// distinct from a missing one.
template <> std::vector<std::string> samples<V::String>() { return {"", "a", "bé", std::string("x\0y", 3), "long text"}; }
// The empty list comes first for the same reason as the empty text: it is a value with no
// elements, not a missing value.
template <> std::vector<std::vector<std::int64_t>> samples<V::VecInt64>() { return {{}, {1}, {-1, 2, 3}, {0}, {9, 9}}; }
template <> std::vector<std::vector<double>> samples<V::VecFloat64>() { return {{}, {1.5}, {-1, 2}, {0.0}, {1e-300}}; }
template <> std::vector<std::vector<float>> samples<V::VecFloat32>() { return {{}, {1.5f}, {-1, 2}, {0.0f}, {3.0f}}; }
template <> std::vector<std::vector<bool>> samples<V::VecBool>() { return {{}, {true}, {false, true}, {false}, {true, true, false}}; }
template <> std::vector<DateTime> samples<V::Timestamp>() {
  // These samples carry whole milliseconds because the container stores milliseconds. A sample
  // with 1'500'000 ns would read back as 1'000'000 ns and no longer match the model. Dates before
  // 1970 cover negative counts.
  return {dt(1970, 1, 1), dt(1969, 12, 31, 23, 59, 59, 999'000'000), dt(2024, 5, 1, 12),
          dt(1600, 2, 29, 1, 2, 3, 4'000'000), dt(9999, 12, 31, 23, 59, 59, 123'000'000)};
}

template <V Tag>
struct TagT {
  // Typed tests are parameterized by types, so the enum value is wrapped in a type and read back
  // through this constant.
  static constexpr V tag = Tag;
  using T = element_t<Tag>;
};
using AllTags = ::testing::Types<TagT<V::Int64>, TagT<V::Float64>, TagT<V::Float32>, TagT<V::Bool>,
                                 TagT<V::String>, TagT<V::VecInt64>, TagT<V::VecFloat64>,
                                 TagT<V::VecFloat32>, TagT<V::VecBool>, TagT<V::Timestamp>>;

template <typename P>
class ContainerModel : public ::testing::Test {};
TYPED_TEST_SUITE(ContainerModel, AllTags);

template <typename T>
using Model = std::vector<std::optional<T>>;

template <typename T>
void expect_matches(const PropertyContainer<T>& c, const Model<T>& m) {
  // A failed ASSERT returns from this helper but not from the test that called it. Stopping here
  // matters because the loops below index the container and the model with the same i.
  ASSERT_EQ(c.len(), m.size());
  EXPECT_EQ(c.is_empty(), m.empty());
  for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(c.get_owned(i), m[i]) << "slot " << i;
  std::size_t i = 0;
  for (auto s : c.iter()) {
    EXPECT_EQ(to_owned<T>(s), m[i]) << "iterated slot " << i;
    ++i;
  }
  // An iterator that ends early would pass the loop above with no failed comparison; the final
  // count catches it.
  EXPECT_EQ(i, m.size());
}

// Push, set, append, clone and retain against a plain vector of optionals.
TYPED_TEST(ContainerModel, OperationsMatchReferenceModel) {
  using T = typename TypeParam::T;
  constexpr V tag = TypeParam::tag;
  const auto s = samples<tag>();

  PropertyValues pv = PropertyValues::empty(tag);
  ASSERT_EQ(pv.type(), tag);
  // c refers to the container inside pv, so later changes through pv, such as pv.append(), show up
  // in c and are checked through it.
  auto& c = pv.template as<tag>();
  Model<T> m;
  expect_matches(c, m);

  c.reserve(3);
  for (std::size_t i = 0; i < s.size(); ++i) {
    c.push(s[i]);
    m.push_back(s[i]);
    // A missing slot follows each odd sample index. Five samples give seven slots: s[0], s[1],
    // none, s[2], s[3], none, s[4].
    if (i % 2 == 1) {
      c.push(std::nullopt);
      m.push_back(std::nullopt);
    }
  }
  expect_matches(c, m);

  // set: value over no value, no value over value, value over value.
  c.set(1, s[4]);
  m[1] = s[4];
  c.set(0, std::nullopt);
  m[0] = std::nullopt;
  c.set(3, s[2]);
  m[3] = s[2];
  expect_matches(c, m);

  // clone is deep and of the same type.
  PropertyValues copy = pv;
  EXPECT_EQ(copy.type(), tag);
  EXPECT_TRUE(copy == pv);
  // Changing the copy and then checking c against the model proves that the two share no storage.
  copy.template as<tag>().push(s[0]);
  expect_matches(c, m);
  EXPECT_FALSE(copy == pv);

  // append moves every slot and leaves the source empty.
  PropertyValues other = PropertyValues::empty(tag);
  auto& oc = other.template as<tag>();
  oc.push(std::nullopt);
  oc.push(s[3]);
  oc.push(s[1]);
  // The source must have the same tag as pv. The reference oc stays usable afterwards, and the
  // model grows from 7 to 10 slots.
  pv.append(other);
  m.push_back(std::nullopt);
  m.push_back(s[3]);
  m.push_back(s[1]);
  expect_matches(c, m);
  EXPECT_EQ(oc.len(), 0u);
  EXPECT_TRUE(oc.is_empty());
  oc.push(s[2]); // refillable
  EXPECT_EQ(oc.get_owned(0), s[2]);

  // retain_by_mask keeps the marked slots in order.
  std::vector<std::uint8_t> mask(m.size());
  Model<T> kept;
  for (std::size_t i = 0; i < m.size(); ++i) {
    // Any nonzero byte marks a slot, not just 1. With 10 slots the mask is 1, 0, 3, 4, 0, 6, 7, 0,
    // 9, 10, so slots 1, 4 and 7 drop out and seven remain.
    mask[i] = (i % 3 != 1) ? static_cast<std::uint8_t>(i + 1) : 0;
    if (mask[i]) kept.push_back(m[i]);
  }
  PropertyValues r = retain_by_mask(pv, mask);
  EXPECT_EQ(r.type(), tag);
  expect_matches(r.template as<tag>(), kept);
  EXPECT_TRUE(retain_by_mask(pv, std::vector<std::uint8_t>(m.size(), 0)).is_empty());
  EXPECT_TRUE(retain_by_mask(pv, std::vector<std::uint8_t>(m.size(), 1)) == pv);

  // collect gives the same slots in a standard container.
  PropertyValues collected = property_values_collect(PropertyValues(pv));
  EXPECT_EQ(collected.type(), tag);
  expect_matches(collected.template as<tag>(), m);

  // clone_box then shrink keeps every slot.
  auto boxed = c.clone_box();
  boxed->shrink_to_fit();
  expect_matches(*boxed, m);
}

TYPED_TEST(ContainerModel, ContractViolationsPanic) {
  constexpr V tag = TypeParam::tag;
  PropertyValues pv = PropertyValues::empty(tag);
  auto& c = pv.template as<tag>();
  c.push(std::nullopt);
  // The container holds one slot, so index 1, equal to the length, is the first invalid one.
  EXPECT_THROW((void)c.get(1), kyr_helper::Panic);
  EXPECT_THROW(c.set(5, std::nullopt), kyr_helper::Panic);
  // append() empties its source, so a container can't be its own source.
  EXPECT_THROW(c.append(c), kyr_helper::Panic);
  // Picks a tag that differs from the tested one in every instantiation: Float64 for Int64, and
  // Int64 for the rest.
  constexpr V other_tag = tag == V::Int64 ? V::Float64 : V::Int64;
  PropertyValues other = PropertyValues::empty(other_tag);
  EXPECT_THROW(pv.append(other), kyr_helper::Panic);
  EXPECT_THROW((void)pv.template as<other_tag>(), kyr_helper::Panic);
  // A mask longer than the values stops at the last slot; a shorter one at its own end.
  EXPECT_EQ(retain_by_mask(pv, std::vector<std::uint8_t>(3, 1)).len(), 1u);
  // The second slot makes the one-byte mask in the next check shorter than the values; slots
  // without a mask byte are dropped.
  c.push(std::nullopt);
  EXPECT_EQ(retain_by_mask(pv, std::vector<std::uint8_t>(1, 1)).len(), 1u);
}

TEST(PropertyContainer, LargeDeclaredReservationsAreCapped) {
  PropertyValues pv = PropertyValues::empty(V::String);
  // A reservation is a hint about size, and such a count may come from declared rather than real
  // data. Passing it straight to a standard container would throw, so these calls have to return
  // normally.
  pv.reserve(std::numeric_limits<std::size_t>::max());
  NullableValues<double> n;
  n.reserve(std::numeric_limits<std::size_t>::max() / 2);
  EXPECT_TRUE(n.is_empty());
  ElevationValues e = NullableValues<double>();
  elevation_values_reserve(e, std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(elevation_values_push(e, 1.0), 0u);
  PropertyValues moved = std::move(pv);
  // Moving out leaves pv without a container, and using it then panics instead of reading as
  // empty.
  EXPECT_THROW((void)pv.len(), kyr_helper::Panic); // NOLINT: use after move is the point
  EXPECT_TRUE(moved.is_empty());
}

TEST(PropertyContainer, TypeNames) {
  const std::pair<V, const char*> cases[] = {
      {V::Int64, "Integer"},          {V::Float64, "Float (64-bit)"},
      {V::Float32, "Float (32-bit)"}, {V::Bool, "Boolean"},
      {V::String, "String"},          {V::VecInt64, "List of Integer"},
      {V::VecFloat64, "List of Float (64-bit)"}, {V::VecFloat32, "List of Float (32-bit)"},
      {V::VecBool, "List of Boolean"}, {V::Timestamp, "Timestamp"},
  };
  for (auto [t, name] : cases) EXPECT_EQ(type_name(t), name);
  // Tag 9 is the last known type. Tag 10 has to give no value, so that an unknown number never
  // becomes an enum value.
  EXPECT_EQ(property_value_type_from_tag(9), V::Timestamp);
  EXPECT_EQ(property_value_type_from_tag(10), std::nullopt);
}

TEST(PropertyContainer, NullableStorageHoldsZeroForMissing) {
  NullableValues<double> c;
  c.push(1.5);
  c.push(std::nullopt);
  EXPECT_EQ(c.len(), 2u);
  EXPECT_EQ(c.get(1), std::nullopt);
  // A missing slot still occupies a place in values(), holding 0, so value and null bit share one
  // index. Readers of the raw values must consult nulls() to tell a missing slot from a real 0.
  EXPECT_EQ(c.values()[1], 0.0);
  EXPECT_TRUE(c.nulls().test(1));
  EXPECT_EQ(c.get_ref(1), nullptr);
  c.set(1, 2.0);
  EXPECT_FALSE(c.nulls().test(1));
  // Removing a value also overwrites the stored 1.5 with 0, besides setting the null bit.
  c.set(0, std::nullopt);
  EXPECT_EQ(c.values()[0], 0.0);
  EXPECT_TRUE(c.nulls().test(0));
  // A null pointer means a missing slot within the range; an index past the end panics instead.
  EXPECT_THROW((void)c.get_ref(2), kyr_helper::Panic);
}

// Appends across word boundaries keep every null bit in place.
TEST(PropertyContainer, AppendNullBitsAcrossWords) {
  // The lengths sit around the 64-bit word limit: one bit short of a full word, exactly full, and
  // one bit into the next. An unaligned start makes the appended null bits straddle two words.
  for (std::size_t a : {0u, 1u, 63u, 64u, 65u, 130u}) {
    for (std::size_t b : {0u, 1u, 64u, 70u}) {
      NullableValues<std::int64_t> x, y;
      std::vector<std::optional<std::int64_t>> m;
      for (std::size_t i = 0; i < a; ++i) {
        std::optional<std::int64_t> v = (i % 3 == 0) ? std::nullopt : std::optional<std::int64_t>(i);
        x.push(v);
        m.push_back(v);
      }
      for (std::size_t i = 0; i < b; ++i) {
        // The second container uses another null pattern and values from 1000 up, so a slot taken
        // from the wrong side or shifted by one shows up.
        std::optional<std::int64_t> v = (i % 5 == 1) ? std::nullopt : std::optional<std::int64_t>(1000 + i);
        y.push(v);
        m.push_back(v);
      }
      x.append(y);
      ASSERT_EQ(x.len(), a + b);
      for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(x.get(i), m[i]) << a << "+" << b << " @" << i;
      // Counting over the whole bit set also catches stray bits that belong to no slot, which
      // reading slot by slot would miss.
      EXPECT_EQ(x.nulls().count(), static_cast<std::size_t>(std::count(m.begin(), m.end(), std::nullopt)));
      EXPECT_TRUE(y.is_empty());
    }
  }
}

// Blocks pushed at once (with packed null words) and large appends, which copy with several
// threads, give what pushing value by value gives.
TEST(PropertyContainer, BlocksAndLargeAppendsMatchSingleValues) {
  struct Case {
    std::size_t before; // slots pushed one by one first
    std::size_t count;  // slots of the block
    bool nulls;         // the block has slots without a value
  };
  // 8 MiB of floats are 2'097'152 slots; the extra 77 leave a partly filled last word, since 77 =
  // 64 + 13.
  const std::size_t big = (std::size_t{8} << 20) / sizeof(float) + 77; // past the parallel threshold
  for (const Case c : {Case{0, 0, true}, Case{0, 1, false}, Case{0, 64, true}, Case{3, 61, true}, Case{63, 2, true},
                       Case{64, 130, true}, Case{5, 200, false}, Case{1, big, true}, Case{0, big, false}}) {
    SCOPED_TRACE(std::to_string(c.before) + "+" + std::to_string(c.count));
    // Takes an index into the whole container, not the block. Slots before the block always have a
    // value; within it, multiples of 5 are missing, as 7 and 5 share no factor. Values end in .5,
    // so none equals the 0 of an unwritten slot.
    const auto want_value = [&](std::size_t i) -> std::optional<float> {
      if (i >= c.before && c.nulls && (i * 7) % 5 == 0) return std::nullopt;
      return static_cast<float>(i % 1000) + 0.5f;
    };
    NullableValues<float> by_value, by_block;
    for (std::size_t i = 0; i < c.before + c.count; ++i) by_value.push(want_value(i));
    for (std::size_t i = 0; i < c.before; ++i) by_block.push(want_value(i));
    // An empty word list tells push_block() that no slot of the block is missing.
    std::vector<std::uint64_t> words;
    if (c.nulls) {
      // Rounds up to whole words: 130 slots need (130 + 63) / 64 = 3. All bits start as missing,
      // and the loop clears the bit of each slot that has a value, lowest bit first. Slot 70 is
      // bit 6 of word 1.
      words.assign((c.count + 63) / 64, ~std::uint64_t{0}); // bits past the count are set and ignored
      for (std::size_t k = 0; k < c.count; ++k)
        if (want_value(c.before + k)) words[k / 64] &= ~(std::uint64_t{1} << (k % 64));
    }
    // The span is a view into by_block's own storage, so the values written through it below
    // become the container's values. Slots marked missing are left at 0.
    const std::span<float> block = by_block.push_block(c.count, words);
    ASSERT_EQ(block.size(), c.count);
    for (std::size_t k = 0; k < c.count; ++k) {
      EXPECT_EQ(block[k], 0.0f) << "a new block starts at 0";
      if (const auto v = want_value(c.before + k)) block[k] = *v;
    }
    EXPECT_TRUE(by_block == by_value);
    // Appending the block to a container with some slots gives the concatenation.
    NullableValues<float> head, expected;
    head.reserve_exact(5 + c.before + c.count);
    // Five head slots make the appended null bits start at bit 5 rather than on a word boundary.
    // Slot 2 is missing, so the head's own bits must survive the append too.
    for (int i = 0; i < 5; ++i) {
      head.push(i == 2 ? std::nullopt : std::optional<float>(static_cast<float>(-i)));
      expected.push(i == 2 ? std::nullopt : std::optional<float>(static_cast<float>(-i)));
    }
    for (std::size_t i = 0; i < c.before + c.count; ++i) expected.push(want_value(i));
    head.append(by_block);
    EXPECT_TRUE(head == expected);
    EXPECT_TRUE(by_block.is_empty());
  }
  NullableValues<float> c;
  // One word describes 64 slots, so a block of 65 is refused. The container must still be empty
  // afterwards, with no half-added block.
  const std::uint64_t one_word[1] = {0};
  EXPECT_THROW((void)c.push_block(65, one_word), kyr_helper::Panic);
  EXPECT_TRUE(c.is_empty());
}

TEST(PropertyContainer, BoolAndStringKeepMissingApart) {
  OptionalValues<bool> b;
  b.push(false);
  b.push(true);
  b.push(std::nullopt);
  EXPECT_EQ(b.get(0), std::optional<bool>(false));
  EXPECT_EQ(b.get(1), std::optional<bool>(true));
  EXPECT_EQ(b.get(2), std::nullopt);
  OptionalValues<std::string> s;
  s.push(std::string());
  s.push(std::nullopt);
  // For texts, get() returns something like a pointer: null for a missing slot, and non-null,
  // pointing at an empty text, for a present one.
  ASSERT_NE(s.get(0), nullptr);
  EXPECT_EQ(*s.get(0), "");
  EXPECT_EQ(s.get(1), nullptr);
}

// Packed texts: a slot rewritten longer or shorter moves the bytes of the slots behind it, and
// an append shifts the appended ends by the bytes already held.
TEST(PropertyContainer, PackedTextsKeepSlotsApartThroughSetAndAppend) {
  PropertyValues pv = PropertyValues::empty(V::String);
  // as() gives the general container interface; emplace(), bytes() and is_missing() need the
  // packed type.
  auto* t = dynamic_cast<TextValues*>(&pv.as<V::String>());
  ASSERT_NE(t, nullptr) << "the standard text container is the packed one";
  t->emplace("alpha");
  t->push_missing();
  t->emplace("");
  t->emplace("gamma");
  EXPECT_EQ(t->bytes(), "alphagamma");
  // The bytes go from "alphagamma" to "agamma", "abeta-longgamma", "abeta-long" and finally
  // "abeta-longc". Slots 2 and 3 swap roles on the way, so an end left unadjusted by one call
  // would corrupt a later slot.
  t->set(0, std::string("a"));         // shorter
  t->set(1, std::string("beta-long")); // missing becomes a value
  t->set(3, std::nullopt);             // a value becomes missing, its bytes go
  t->set(2, std::string("c"));         // empty becomes a value
  EXPECT_EQ(t->bytes(), "abeta-longc");
  const std::vector<std::optional<std::string>> want = {"a", "beta-long", "c", std::nullopt};
  ASSERT_EQ(t->len(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(t->get_owned(i), want[i]) << i;
  EXPECT_TRUE(t->is_missing(3));

  TextValues more;
  more.emplace("x");
  more.push_missing();
  more.emplace("yz");
  // 11 bytes are already held, so the end of "x" moves from 1 to 12 and that of "yz" from 3 to 14.
  // The missing slot between them adds no bytes.
  t->append(more);
  EXPECT_EQ(more.len(), 0u);
  EXPECT_TRUE(more.bytes().empty());
  EXPECT_EQ(t->bytes(), "abeta-longcxyz");
  EXPECT_EQ(*t->get(4), "x");
  EXPECT_EQ(t->get(5), nullptr);
  EXPECT_EQ(*t->get(6), "yz");
  // A read slot converts to an owned text and compares as one.
  const std::string owned = *t->get(1);
  EXPECT_EQ(owned, "beta-long");
  EXPECT_EQ(t->get(1)->size(), 9u);

  // Texts stored another way do not append to the packed storage.
  OptionalValues<std::string> loose;
  loose.push(std::string("q"));
  // Both types share the container interface, so the mismatch is found at run time. The length
  // stays 7, four slots plus three, because nothing is added.
  EXPECT_THROW(t->append(loose), kyr_helper::Panic);
  EXPECT_EQ(t->len(), 7u);
}

TEST(PropertyContainer, TimestampMillis) {
  struct Case {
    DateTime in;
    std::int64_t stored;
    DateTime out;
  };
  // Counts round down, not toward zero. One nanosecond before 1970 is stored as -1 and reads back
  // as 23:59:59.999; truncation would give 0 and move it into 1970. A day has 86'400'000 ms, so
  // -86'400'001 is the last millisecond of 1969-12-30.
  const Case cases[] = {
      {dt(1969, 12, 31, 23, 59, 59, 999'000'000), -1, dt(1969, 12, 31, 23, 59, 59, 999'000'000)},
      {dt(1970, 1, 1, 0, 0, 0, 1'500'000), 1, dt(1970, 1, 1, 0, 0, 0, 1'000'000)},
      {dt(1969, 12, 31, 23, 59, 59, 999'999'999), -1, dt(1969, 12, 31, 23, 59, 59, 999'000'000)},
      {dt(2024, 5, 1, 12), 1'714'564'800'000, dt(2024, 5, 1, 12)},
      {dt(1969, 12, 30, 23, 59, 59, 999'000'000), -86'400'001, dt(1969, 12, 30, 23, 59, 59, 999'000'000)},
  };
  for (const auto& c : cases) {
    TimestampValues t;
    t.push(c.in);
    EXPECT_EQ(t.storage().values()[0], c.stored);
    EXPECT_EQ(t.get(0), c.out);
    t.set(0, c.in);
    EXPECT_EQ(t.storage().values()[0], c.stored);
  }
  // clone_box of a timestamp container reads date-times again.
  TimestampValues t;
  t.push(dt(2000, 1, 1));
  auto clone = t.clone_box();
  // The clone must keep the timestamp type; a copy of the bare integer storage would have no
  // date-time reading.
  EXPECT_NE(dynamic_cast<TimestampValues*>(clone.get()), nullptr);
  EXPECT_EQ(clone->get_owned(0), dt(2000, 1, 1));
  // Any int64 nullable storage appends to a timestamp container.
  NullableValues<std::int64_t> raw;
  raw.push(86'400'000);
  raw.push(std::nullopt);
  t.append_storage(raw);
  EXPECT_EQ(t.len(), 3u);
  EXPECT_EQ(t.get_owned(1), dt(1970, 1, 2));
  EXPECT_EQ(t.get_owned(2), std::nullopt);
  EXPECT_TRUE(raw.is_empty());
  // A stored count outside the date-time range reads as no value and is kept as stored.
  NullableValues<std::int64_t> wild;
  wild.push(std::numeric_limits<std::int64_t>::max());
  TimestampValues w(wild);
  // Such a slot reads as missing although its stored count is untouched, so code that needs the
  // original number has to go through storage().
  EXPECT_EQ(w.get(0), std::nullopt);
  EXPECT_EQ(w.storage().values()[0], std::numeric_limits<std::int64_t>::max());
  // Three slots are held already, so the repeated date fills slots 3 to 5 and the missing one is
  // slot 6.
  timestamp_extend_repeat(t, dt(1999, 1, 1), 3);
  timestamp_extend_repeat(t, std::nullopt, 1);
  EXPECT_EQ(t.len(), 7u);
  EXPECT_EQ(t.get_owned(5), dt(1999, 1, 1));
  EXPECT_EQ(t.get_owned(6), std::nullopt);
}

TEST(PropertyContainer, ElevationValues) {
  ElevationValues none;
  // With no elevation storage, push drops the value and still returns 0. The return value alone
  // doesn't show that something was stored, and neither push nor reserve creates the storage.
  EXPECT_EQ(elevation_values_push(none, 1.0), 0u);
  elevation_values_reserve(none, 10);
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(elevation_values_iter(none).has_value());

  ElevationValues some = NullableValues<double>();
  EXPECT_EQ(elevation_values_push(some, 1.0), 0u);
  EXPECT_EQ(elevation_values_push(some, std::nullopt), 1u);
  auto it = elevation_values_iter(some);
  ASSERT_TRUE(it.has_value());
  std::vector<std::optional<double>> got;
  for (auto v : *it) got.push_back(v);
  EXPECT_EQ(got, (std::vector<std::optional<double>>{1.0, std::nullopt}));
}

TEST(PropertyContainer, DebugText) {
  PropertyValues pv = PropertyValues::empty(V::Float64);
  pv.as<V::Float64>().push(1.0);
  pv.as<V::Float64>().push(std::nullopt);
  EXPECT_EQ(kyr_helper::debug_text(pv), "Float64([Some(1.0), None])");
  PropertyValues ps = PropertyValues::empty(V::String);
  ps.as<V::String>().push(std::string("a\"b"));
  EXPECT_EQ(kyr_helper::debug_text(NamedPropertyValues{ps, "n"}),
            "NamedPropertyValues { values: String([Some(\"a\\\"b\")]), name: \"n\" }");
  PropertyValues pt = PropertyValues::empty(V::Timestamp);
  pt.as<V::Timestamp>().push(dt(2024, 5, 1, 12));
  EXPECT_EQ(kyr_helper::debug_text(pt), "Timestamp([Some(2024-05-01T12:00:00Z)])");
}

TEST(PropertyContainer, SetBitsOfARangeInOrder) {
  BitVec bits;
  // Listed in ascending order because the results are compared as sequences. The positions include
  // the first and last bit of 64-bit words, and a missing visit, a repeated one or a wrong order
  // fails.
  const std::vector<std::size_t> set{0, 5, 63, 64, 127, 130, 191};
  for (std::size_t i = 0; i < 192; ++i) bits.push_back(std::find(set.begin(), set.end(), i) != set.end());
  struct Case {
    std::size_t first, end;
    std::vector<std::size_t> want;
  };
  // Ranges include first and exclude end: 5..64 yields 5 and 63 but not 64, and 64..64 yields
  // nothing. 63..65 crosses a word boundary with both bits set.
  const Case cases[] = {
      {0, 192, set}, {5, 64, {5, 63}}, {6, 63, {}}, {64, 64, {}}, {63, 65, {63, 64}}, {128, 131, {130}}, {130, 192, {130, 191}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> got;
    bits.each_set(c.first, c.end, [&](std::size_t i) { got.push_back(i); });
    EXPECT_EQ(got, c.want) << c.first << ".." << c.end;
  }
}

} // namespace
} // namespace kyr_geometry
