// Property send buffers on a real bounded channel: the 4095-unit budget per value type, the
// missing-value bytes, the typed buffers, date-times, texts beyond the budget and the message
// limit, the hull stream and closed channels; properties, their copies, opening and closing.

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kyr_helper/tracing.hpp"
#include "kyr_network/sending_geometry/property.hpp"
#include "sending_geometry/collector.hpp"

namespace {

using namespace sending_test;
using kyr_geometry::PropertyAlignment;
using kyr_geometry::PropertyValueType;
using sg::CreateStream;
using sg::HullStream;
using sg::PropertySendBuffer;
using sg::UpdateStream;

template <PropertyValueType V, typename S = CreateStream>
PropertySendBuffer<S, V> opened(const kyr_helper::Sender<typename S::Envelope>& sender,
                                std::uint32_t number = 0, std::uint8_t seed = 1) {
  PropertySendBuffer<S, V> b;
  b.open(sender, test_id(seed), number);
  return b;
}

template <typename T>
std::vector<T> decode(const std::string& bytes) {
  std::vector<T> out(bytes.size() / sizeof(T));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
  return out;
}

// Pushes `count` values (present or not) and returns the message sizes (validity bits) sent
// by the pushes, checking every index.
template <PropertyValueType V, typename Make>
std::vector<std::uint64_t> push_counts(std::uint64_t count, Make make) {
  Collector<CreateFeatureStream> collector;
  auto b = opened<V>(collector.sender());
  for (std::uint64_t i = 0; i < count; ++i) {
    auto index = b.push(make(i));
    EXPECT_TRUE(index);
    if (!index) break;
    EXPECT_EQ(*index, i);
  }
  std::vector<std::uint64_t> sizes;
  const std::size_t left = b.pending();
  b = PropertySendBuffer<CreateStream, V>(); // closes without the final flush
  for (const auto& m : collector.finish()) {
    const auto& p = m.property_buffer();
    switch (p.buffer_case()) {
    case ::PropertyBuffer::kBinaryEncodedBuffer: sizes.push_back(p.binary_encoded_buffer().missing_length()); break;
    case ::PropertyBuffer::kBoolBuffer: sizes.push_back(p.bool_buffer().missing_length()); break;
    case ::PropertyBuffer::kStringBuffer: sizes.push_back(p.string_buffer().missing_length()); break;
    case ::PropertyBuffer::kVecBoolBuffer: sizes.push_back(p.vec_bool_buffer().missing_length()); break;
    default: ADD_FAILURE() << "unexpected buffer"; break;
    }
  }
  sizes.push_back(left); // what the final flush would send
  return sizes;
}

// The budget: every present value counts its bytes plus one unit for its validity bit; the push
// that brings the batch past 4095 units sends it.
TEST(SendingProperties, BatchesCloseAtTheUnitBudget) {
  using V = PropertyValueType;
  struct Case {
    const char* what;
    std::vector<std::uint64_t> got;
    std::vector<std::uint64_t> want; // messages sent by pushes, then the rest
  };
  const std::vector<Case> cases = {
      {"455 f64", push_counts<V::Float64>(455, [](auto i) { return double(i); }), {455}},
      {"456 f64", push_counts<V::Float64>(456, [](auto i) { return double(i); }), {456, 0}},
      {"457 i64", push_counts<V::Int64>(457, [](auto i) { return std::int64_t(i); }), {456, 1}},
      {"819 f32", push_counts<V::Float32>(819, [](auto i) { return float(i); }), {819}},
      {"820 f32", push_counts<V::Float32>(820, [](auto i) { return float(i); }), {820, 0}},
      {"2047 bool", push_counts<V::Bool>(2047, [](auto i) { return i % 2 == 0; }), {2047}},
      {"2048 bool", push_counts<V::Bool>(2048, [](auto i) { return i % 2 == 0; }), {2048, 0}},
      {"456 dates",
       push_counts<V::Timestamp>(456, [](auto i) { return kyr_helper::DateTime{std::int64_t(i), 0}; }),
       {456, 0}},
      {"4095 missing", push_counts<V::Float64>(4095, [](auto) { return std::optional<double>{}; }), {4095}},
      {"4096 missing", push_counts<V::Float64>(4096, [](auto) { return std::optional<double>{}; }), {4096, 0}},
      {"4096 missing texts",
       push_counts<V::String>(4096, [](auto) { return std::optional<std::string>{}; }), {4096, 0}},
      // 8-byte texts: 9 units each, like 64-bit numbers.
      {"456 texts", push_counts<V::String>(456, [](auto) { return std::string("abcdefgh"); }), {456, 0}},
      // Lists of two bools: 3 units each, 1365 x 3 = 4095.
      {"1366 bool lists",
       push_counts<V::VecBool>(1366, [](auto) { return std::vector<bool>{true, false}; }), {1366, 0}},
      // Every batch starts from an empty budget, texts and lists too.
      {"1000 texts", push_counts<V::String>(1000, [](auto) { return std::string("abcdefgh"); }), {456, 456, 88}},
      {"3000 bool lists",
       push_counts<V::VecBool>(3000, [](auto) { return std::vector<bool>{true, false}; }), {1366, 1366, 268}},
      {"1000 f64", push_counts<V::Float64>(1000, [](auto i) { return double(i); }), {456, 456, 88}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(SendingProperties, FullF64BatchMessage) {
  Collector<CreateFeatureStream> collector;
  const auto id = test_id(11);
  PropertySendBuffer<CreateStream, PropertyValueType::Float64> b;
  b.open(collector.sender(), id, 7);
  for (int i = 0; i < 456; ++i) ASSERT_TRUE(b.push(i * 0.25));
  auto next = b.push(1.0);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 456u); // the next value opens an empty batch; the index runs on
  EXPECT_EQ(b.pending(), 1u);
  b = {};
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  const auto& p = messages[0].property_buffer();
  EXPECT_EQ(p.property_number(), 7u);
  EXPECT_EQ(p.id(), id_bytes(id));
  ASSERT_TRUE(p.has_binary_encoded_buffer());
  const auto& bin = p.binary_encoded_buffer();
  EXPECT_EQ(bin.data().size(), 3648u);
  EXPECT_EQ(bin.data_length(), 456u);
  EXPECT_EQ(bin.missing(), std::string(57, '\0'));
  EXPECT_EQ(bin.missing_length(), 456u);
  EXPECT_EQ(bin.tpe(), 2);
  const auto values = decode<double>(bin.data());
  EXPECT_EQ(values[0], 0.0);
  EXPECT_EQ(values[455], 455 * 0.25);
}

// 4096 missing values make one message with 512 bytes 0xFF and no values, for every type.
TEST(SendingProperties, AllMissingBatches) {
  Collector<UpdateFeatureStream> collector;
  auto ints = opened<PropertyValueType::Int64, UpdateStream>(collector.sender(), 0);
  auto texts = opened<PropertyValueType::String, UpdateStream>(collector.sender(), 1);
  auto lists = opened<PropertyValueType::VecFloat32, UpdateStream>(collector.sender(), 2);
  for (int i = 0; i < 4096; ++i) {
    ASSERT_TRUE(ints.push(std::nullopt));
    ASSERT_TRUE(texts.push(std::nullopt));
    ASSERT_TRUE(lists.push(std::nullopt));
  }
  ASSERT_TRUE(ints.flush_prop());
  ASSERT_TRUE(texts.flush_prop());
  ASSERT_TRUE(lists.flush_prop());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 3u); // the final flushes found nothing left
  const std::string all(512, '\xFF');
  const auto& bin = messages[0].property_buffer().binary_encoded_buffer();
  EXPECT_EQ(bin.missing(), all);
  EXPECT_EQ(bin.missing_length(), 4096u);
  EXPECT_EQ(bin.data_length(), 0u);
  EXPECT_TRUE(bin.data().empty());
  EXPECT_EQ(bin.tpe(), 0);
  const auto& str = messages[1].property_buffer().string_buffer();
  EXPECT_EQ(str.missing(), all);
  EXPECT_EQ(str.strings_size(), 0);
  const auto& vec = messages[2].property_buffer().vec_float32_buffer();
  EXPECT_EQ(vec.missing(), all);
  EXPECT_EQ(vec.missing_length(), 4096u);
  EXPECT_EQ(vec.floats_size(), 0);
}

TEST(SendingProperties, FinalFlushSendsTheRestWithItsMissingBits) {
  Collector<CreateFeatureStream> collector;
  auto b = opened<PropertyValueType::Float64>(collector.sender(), 2);
  ASSERT_EQ(*b.push(1.5), 0u);
  ASSERT_EQ(*b.push(std::nullopt), 1u);
  ASSERT_EQ(*b.push(2.0), 2u);
  ASSERT_TRUE(b.flush_prop());
  EXPECT_FALSE(b.is_open());
  // A push after the final flush is ignored.
  auto after = b.push(3.0);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 0u);
  ASSERT_TRUE(b.flush_prop());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  const auto& bin = messages[0].property_buffer().binary_encoded_buffer();
  EXPECT_EQ(decode<double>(bin.data()), (std::vector<double>{1.5, 2.0}));
  EXPECT_EQ(bin.data_length(), 2u);
  EXPECT_EQ(bin.missing(), std::string("\x02", 1));
  EXPECT_EQ(bin.missing_length(), 3u);
}

TEST(SendingProperties, TypedBuffersOfEveryValueType) {
  using V = PropertyValueType;
  Collector<CreateFeatureStream> collector;
  const auto s = [&] { return collector.sender(); };
  auto i64 = opened<V::Int64>(s(), 0);
  auto f32 = opened<V::Float32>(s(), 1);
  auto bools = opened<V::Bool>(s(), 2);
  auto texts = opened<V::String>(s(), 3);
  auto vi = opened<V::VecInt64>(s(), 4);
  auto vf64 = opened<V::VecFloat64>(s(), 5);
  auto vf32 = opened<V::VecFloat32>(s(), 6);
  auto vb = opened<V::VecBool>(s(), 7);
  ASSERT_TRUE(i64.push(-5));
  ASSERT_TRUE(i64.push(std::nullopt));
  ASSERT_TRUE(f32.push(0.5f));
  ASSERT_TRUE(bools.push(true));
  ASSERT_TRUE(bools.push(std::nullopt));
  ASSERT_TRUE(bools.push(false));
  ASSERT_TRUE(texts.push(std::string("äb")));
  ASSERT_TRUE(texts.push(std::string()));
  ASSERT_TRUE(vi.push(std::vector<std::int64_t>{-1, 1LL << 40}));
  ASSERT_TRUE(vi.push(std::vector<std::int64_t>{}));
  ASSERT_TRUE(vf64.push(std::nullopt));
  ASSERT_TRUE(vf64.push(std::vector<double>{2.5}));
  ASSERT_TRUE(vf32.push(std::vector<float>{1.0f, 2.0f}));
  ASSERT_TRUE(vb.push(std::vector<bool>{false, true, true}));
  ASSERT_TRUE(i64.flush_prop());
  ASSERT_TRUE(f32.flush_prop());
  ASSERT_TRUE(bools.flush_prop());
  ASSERT_TRUE(texts.flush_prop());
  ASSERT_TRUE(vi.flush_prop());
  ASSERT_TRUE(vf64.flush_prop());
  ASSERT_TRUE(vf32.flush_prop());
  ASSERT_TRUE(vb.flush_prop());
  const auto m = collector.finish();
  ASSERT_EQ(m.size(), 8u);
  for (std::size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i].property_buffer().property_number(), i);

  const auto& a = m[0].property_buffer().binary_encoded_buffer();
  EXPECT_EQ(decode<std::int64_t>(a.data()), std::vector<std::int64_t>{-5});
  EXPECT_EQ(a.missing(), std::string("\x02", 1));
  EXPECT_EQ(a.tpe(), 0);
  const auto& b = m[1].property_buffer().binary_encoded_buffer();
  EXPECT_EQ(decode<float>(b.data()), std::vector<float>{0.5f});
  EXPECT_EQ(b.tpe(), 1);
  const auto& c = m[2].property_buffer().bool_buffer();
  EXPECT_EQ(std::vector<bool>(c.bools().begin(), c.bools().end()), (std::vector<bool>{true, false}));
  EXPECT_EQ(c.missing(), std::string("\x02", 1));
  EXPECT_EQ(c.missing_length(), 3u);
  const auto& d = m[3].property_buffer().string_buffer();
  ASSERT_EQ(d.strings_size(), 2);
  EXPECT_EQ(d.strings(0), "äb");
  EXPECT_EQ(d.strings(1), "");
  EXPECT_EQ(d.missing(), std::string("\x00", 1));
  const auto& e = m[4].property_buffer().vec_int_buffer();
  ASSERT_EQ(e.ints_size(), 2);
  EXPECT_EQ(e.ints(0).vec(1), 1LL << 40);
  EXPECT_EQ(e.ints(1).vec_size(), 0); // an empty list is a list message with no elements
  const auto& f = m[5].property_buffer().vec_float64_buffer();
  ASSERT_EQ(f.floats_size(), 1);
  EXPECT_EQ(f.floats(0).vec(0), 2.5);
  EXPECT_EQ(f.missing(), std::string("\x01", 1));
  EXPECT_EQ(f.missing_length(), 2u);
  const auto& g = m[6].property_buffer().vec_float32_buffer();
  EXPECT_EQ(g.floats(0).vec_size(), 2);
  const auto& h = m[7].property_buffer().vec_bool_buffer();
  ASSERT_EQ(h.bools_size(), 1);
  EXPECT_EQ(std::vector<bool>(h.bools(0).vec().begin(), h.bools(0).vec().end()),
            (std::vector<bool>{false, true, true}));
}

// Date-times travel as milliseconds since 1970-01-01T00:00:00 UTC, rounded down.
TEST(SendingProperties, DateTimesAsMilliseconds) {
  Collector<CreateFeatureStream> collector;
  auto b = opened<PropertyValueType::Timestamp>(collector.sender());
  const std::vector<std::pair<kyr_helper::DateTime, std::int64_t>> cases = {
      {*kyr_helper::DateTime::from_civil(1970, 1, 1, 0, 0, 1, 500'000'000), 1500},
      {*kyr_helper::DateTime::from_civil(1969, 12, 31, 23, 59, 59, 500'000'000), -500},
      {*kyr_helper::DateTime::from_civil(1969, 12, 31, 23, 59, 59, 999'999), -1000},
      {*kyr_helper::DateTime::from_civil(1900, 1, 1), -2'208'988'800'000},
      {*kyr_helper::DateTime::from_civil(2024, 2, 29, 12, 0, 0, 1'999'999), 1'709'208'000'001},
  };
  for (const auto& [t, _] : cases) ASSERT_TRUE(b.push(t));
  // A date-time whose milliseconds overflow 64 bits is refused, not wrapped.
  auto far = b.push(kyr_helper::DateTime{INT64_MAX / 100, 0});
  ASSERT_FALSE(far);
  EXPECT_TRUE(far.error().holds<sg::UploadBufferError>());
  EXPECT_EQ(b.next_index(), cases.size());
  ASSERT_TRUE(b.flush_prop());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  const auto& bin = messages[0].property_buffer().binary_encoded_buffer();
  EXPECT_EQ(bin.tpe(), 0);
  const auto got = decode<std::int64_t>(bin.data());
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].second) << i;
}

// A text beyond the budget is not split: it goes out at once, alone or with the values before it.
TEST(SendingProperties, LongTextsGoOutWhole) {
  Collector<CreateFeatureStream> collector;
  auto alone = opened<PropertyValueType::String>(collector.sender(), 0);
  ASSERT_TRUE(alone.push(std::string(5000, 'x')));
  EXPECT_EQ(alone.pending(), 0u);
  auto after = opened<PropertyValueType::String>(collector.sender(), 1);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(after.push(std::string("ab")));
  ASSERT_TRUE(after.push(std::string(5000, 'y')));
  ASSERT_TRUE(alone.flush_prop());
  ASSERT_TRUE(after.flush_prop());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].property_buffer().string_buffer().strings_size(), 1);
  EXPECT_GT(messages[0].ByteSizeLong(), 5000u);
  EXPECT_EQ(messages[1].property_buffer().string_buffer().strings_size(), 101);
  EXPECT_EQ(messages[1].property_buffer().string_buffer().missing_length(), 101u);
}

// No message may exceed the server's 4 MiB limit: one text or list that cannot fit is refused
// at its push, and a large one that fits only alone sends the values before it first.
TEST(SendingProperties, ValuesBeyondTheMessageLimit) {
  Collector<CreateFeatureStream> collector;
  auto texts = opened<PropertyValueType::String>(collector.sender(), 0);
  auto too_long = texts.push(std::string(sg::kMaxUploadMessageBytes, 'z'));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().holds<sg::UploadBufferError>());
  EXPECT_NE(too_long.error().display().find("4194304"), std::string::npos);
  EXPECT_EQ(texts.next_index(), 0u); // refused before anything was stored

  auto lists = opened<PropertyValueType::VecInt64>(collector.sender(), 1);
  auto too_many = lists.push(std::vector<std::int64_t>(sg::kMaxUploadMessageBytes / 9, -1));
  ASSERT_FALSE(too_many); // 10 bytes per negative number on the wire
  EXPECT_TRUE(too_many.error().holds<sg::UploadBufferError>());

  ASSERT_TRUE(texts.push(std::string("short")));
  // Fits into a message alone, not together with "short".
  const std::size_t big = sg::kMaxUploadMessageBytes - 136;
  auto index = texts.push(std::string(big, 'b'));
  ASSERT_TRUE(index) << index.error().display();
  EXPECT_EQ(*index, 1u);
  ASSERT_TRUE(texts.flush_prop());
  ASSERT_TRUE(lists.flush_prop());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].property_buffer().string_buffer().strings(0), "short");
  EXPECT_EQ(messages[1].property_buffer().string_buffer().strings(0).size(), big);
  for (const auto& m : messages) EXPECT_LE(m.ByteSizeLong(), sg::kMaxUploadMessageBytes);
}

TEST(SendingProperties, ClosedBufferKeepsNothing) {
  Collector<CreateFeatureStream> collector;
  PropertySendBuffer<CreateStream, PropertyValueType::Int64> closed;
  for (int i = 0; i < 5000; ++i) {
    auto index = closed.push(i);
    ASSERT_TRUE(index);
    ASSERT_EQ(*index, 0u);
  }
  ASSERT_TRUE(closed.flush_prop());
  EXPECT_TRUE(collector.finish().empty());
}

// The hull stream carries no property values: a push into an open buffer fails at once, a
// closed one ignores pushes as on every stream, and an opened buffer without values closes
// silently.
TEST(SendingProperties, HullStreamRefusesValues) {
  Collector<UploadHullStream> collector;
  auto open = opened<PropertyValueType::Float64, HullStream>(collector.sender());
  auto pushed = open.push(1.0);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().display(), "not implemented: Hulls do not have property values.");
  EXPECT_EQ(open.pending(), 0u);
  auto missing = open.push(std::nullopt);
  ASSERT_FALSE(missing);
  PropertySendBuffer<HullStream, PropertyValueType::String> closed;
  EXPECT_EQ(*closed.push(std::string("x")), 0u);
  EXPECT_TRUE(open.flush_prop());
  EXPECT_TRUE(collector.finish().empty());
}

TEST(SendingProperties, ClosedChannelFailsAtTheFirstSend) {
  auto b = opened<PropertyValueType::Float64>(closed_sender<CreateFeatureStream>());
  for (int i = 0; i < 455; ++i) ASSERT_TRUE(b.push(1.0));
  auto full = b.push(1.0);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().display(), "send failed because receiver is gone");
  EXPECT_TRUE(full.error().holds<kyr_helper::ChannelError>());

  auto last = opened<PropertyValueType::Bool>(closed_sender<CreateFeatureStream>());
  ASSERT_TRUE(last.push(true));
  auto flushed = last.flush_prop();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().display(), "Failed to send to channel");
}

// ---- properties ------------------------------------------------------------------------------

using Property = sg::SendingProperty<CreateStream>;
using Entry = sg::PropertyEntry<CreateStream>;

TEST(SendingProperties, PushesOfAnotherTypeAreRefused) {
  Collector<CreateFeatureStream> collector;
  Property p(PropertyValueType::Float64, "depth");
  p.open(collector.sender(), test_id(1), 0);
  sg::PropertyPushTarget& target = p;
  EXPECT_EQ(target.value_type(), PropertyValueType::Float64);
  EXPECT_TRUE(target.has_buffer());
  auto wrong = target.push_f32_value(1.0f);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Property type mismatch");
  EXPECT_FALSE(target.push_timestamp_value(std::nullopt));
  EXPECT_EQ(p.next_index(), 0u);
  EXPECT_EQ(*target.push_f64_value(2.0), 0u);
  EXPECT_EQ(*target.push_f64_value(std::nullopt), 1u);
  ASSERT_TRUE(p.flush());
  EXPECT_FALSE(target.has_buffer());
  EXPECT_EQ(collector.finish().size(), 1u);
}

// A copy has its own values and its own sending handle: neither sees the other's pushes, and
// the channel stays open until both are gone.
TEST(SendingProperties, CopiesStayIndependent) {
  Collector<CreateFeatureStream> collector;
  std::optional<Property> original(std::in_place, PropertyValueType::String, "name");
  original->open(collector.sender(), test_id(1), 4);
  ASSERT_TRUE(original->push_string_value("a"));
  ASSERT_TRUE(original->push_string_value(std::nullopt));
  Property copy = *original;
  EXPECT_EQ(copy.name(), "name");
  EXPECT_EQ(copy.next_index(), 2u);
  ASSERT_TRUE(copy.push_string_value("c"));
  EXPECT_EQ(original->pending(), 2u);
  EXPECT_EQ(copy.pending(), 3u);
  ASSERT_TRUE(original->push_string_value("b"));
  ASSERT_TRUE(original->flush());
  original.reset();
  collector.release();
  ASSERT_TRUE(copy.push_string_value("d")); // the copy's handle keeps the channel open
  ASSERT_TRUE(copy.flush());
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 2u);
  const auto strings = [](const CreateFeatureStream& m) {
    const auto& s = m.property_buffer().string_buffer().strings();
    return std::vector<std::string>(s.begin(), s.end());
  };
  EXPECT_EQ(strings(messages[0]), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(strings(messages[1]), (std::vector<std::string>{"a", "c", "d"}));
  EXPECT_EQ(messages[1].property_buffer().string_buffer().missing(), std::string("\x02", 1));
  EXPECT_EQ(messages[1].property_buffer().property_number(), 4u);
}

TEST(SendingProperties, OpeningABuffer) {
  Collector<CreateFeatureStream> collector;
  const auto id = test_id(40);
  Entry entry{PropertyAlignment::CellAligned, Property(PropertyValueType::Float32, "porosity")};
  EXPECT_EQ(*entry.property.push_f32_value(1.0f), 0u); // closed: ignored
  ASSERT_TRUE(sg::initialize_buffer(entry, collector.sender(), 3, id));
  EXPECT_EQ(*entry.property.push_f32_value(2.0f), 0u);
  EXPECT_EQ(*entry.property.push_f32_value(3.0f), 1u);

  // Values that were never sent are not dropped by a second opening: it is refused.
  auto again = sg::initialize_buffer(entry, collector.sender(), 5, id);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().holds<sg::UploadBufferError>());
  EXPECT_EQ(entry.property.pending(), 2u);
  EXPECT_EQ(entry.property.property_number(), 3u);

  ASSERT_TRUE(sg::flush_property_entry(std::move(entry), {}));
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  const auto& p = messages[0].property_buffer();
  EXPECT_EQ(p.property_number(), 3u);
  EXPECT_EQ(p.id(), id_bytes(id));
  EXPECT_EQ(decode<float>(p.binary_encoded_buffer().data()), (std::vector<float>{2.0f, 3.0f}));
}

TEST(SendingProperties, ReopeningAnEmptyBufferStartsOver) {
  Collector<CreateFeatureStream> collector;
  Entry entry{PropertyAlignment::PointAligned, Property(PropertyValueType::Int64, "n")};
  ASSERT_TRUE(sg::initialize_buffer(entry, collector.sender(), 0, test_id(1)));
  ASSERT_TRUE(sg::initialize_buffer(entry, collector.sender(), 1, test_id(2)));
  EXPECT_EQ(*entry.property.push_i64_value(9), 0u);
  ASSERT_TRUE(sg::flush_property_entry(std::move(entry), {}));
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].property_buffer().property_number(), 1u);
  EXPECT_EQ(messages[0].property_buffer().id(), id_bytes(test_id(2)));
}

// The flush checks an open property's value count against the vertices or cells its alignment
// names; a mismatch sends nothing more of it. A property without any value is not checked.
TEST(SendingProperties, ValueCountIsCheckedAtTheFlush) {
  struct Case {
    PropertyAlignment alignment;
    int values;
    sg::ElementCounts counts;
    bool ok;
  };
  const std::vector<Case> cases = {
      {PropertyAlignment::PointAligned, 3, {3, 5}, true},
      {PropertyAlignment::PointAligned, 5, {3, 5}, false},
      {PropertyAlignment::CellAligned, 5, {3, 5}, true},
      {PropertyAlignment::CellAligned, 3, {3, 5}, false},
      {PropertyAlignment::CellAligned, 0, {3, 5}, true}, // no value at all: the part carries none
      {PropertyAlignment::CellAligned, 4, {3, std::nullopt}, true}, // no count: not checked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    Collector<CreateFeatureStream> collector;
    Entry entry{c.alignment, Property(PropertyValueType::Int64, "k")};
    ASSERT_TRUE(sg::initialize_buffer(entry, collector.sender(), 0, test_id(1)));
    for (int i = 0; i < c.values; ++i) ASSERT_TRUE(entry.property.push_i64_value(i));
    auto flushed = sg::flush_property_entry(std::move(entry), c.counts);
    EXPECT_EQ(flushed.has_value(), c.ok);
    const auto messages = collector.finish();
    if (c.ok) {
      EXPECT_EQ(messages.size(), c.values == 0 ? 0u : 1u);
    } else {
      EXPECT_TRUE(flushed.error().holds<sg::UploadBufferError>());
      EXPECT_NE(flushed.error().display().find("'k'"), std::string::npos);
      EXPECT_TRUE(messages.empty());
    }
  }
  // A property that is not uploaded is not checked.
  Collector<CreateFeatureStream> collector;
  Entry closed{PropertyAlignment::PointAligned, Property(PropertyValueType::Int64, "k")};
  EXPECT_TRUE(sg::flush_property_entry(std::move(closed), {10, 10}));
  EXPECT_TRUE(collector.finish().empty());
}

// The property list of a sender: the uploaded entries are numbered in list order; closing them
// sends their last messages in that order.
TEST(SendingProperties, EntriesCloseInListOrder) {
  Collector<CreateFeatureStream> collector;
  const std::vector<sg::PropertyDescription> descriptions = {
      {"a", PropertyValueType::Float64, PropertyAlignment::PointAligned, true},
      {"skipped", PropertyValueType::Int64, PropertyAlignment::PointAligned, false},
      {"b", PropertyValueType::String, PropertyAlignment::PointAligned, true},
      {"c", PropertyValueType::Timestamp, PropertyAlignment::PointAligned, true},
  };
  auto entries = sg::make_property_buffers<CreateStream>(descriptions, collector.sender(), test_id(1));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[1].property.has_buffer());
  ASSERT_TRUE(entries[0].property.push_f64_value(1.0));
  ASSERT_TRUE(entries[1].property.push_i64_value(1));
  ASSERT_TRUE(entries[2].property.push_string_value("x"));
  ASSERT_TRUE(entries[3].property.push_timestamp_value(kyr_helper::DateTime{}));
  ASSERT_TRUE(sg::flush_property_entries(std::move(entries), {1, std::nullopt}));
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(messages[i].property_buffer().property_number(), i);
  EXPECT_TRUE(messages[1].property_buffer().has_string_buffer());
}

TEST(SendingProperties, FlushSpans) {
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::add_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("info"));
  {
    Collector<CreateFeatureStream> collector;
    Property closed(PropertyValueType::Int64, "closed");
    Property open(PropertyValueType::Int64, "open");
    open.open(collector.sender(), test_id(1), 0);
    sink->clear();
    ASSERT_TRUE(closed.flush());
    ASSERT_TRUE(open.flush());
    collector.finish();
  }
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  kyr_helper::tracing::remove_sink(sink);
  std::vector<std::pair<std::string, std::string>> spans;
  for (const auto& s : sink->spans()) spans.emplace_back(s.name, s.target);
  const std::string prop = "kyr_network::sending_geometry::property";
  const std::string buffer = "kyr_network::sending_geometry::buffer::property_buffer";
  // Spans are reported as they end: the inner flush_prop before its flush.
  EXPECT_EQ(spans, (std::vector<std::pair<std::string, std::string>>{
                       {"flush_prop", buffer}, {"flush", prop}, {"flush_prop", buffer}, {"flush", prop}}));
}


// ---- blocks of numbers -----------------------------------------------------------------------

// A block of numbers makes byte for byte the messages of its slots pushed one by one, with the
// same indices and pending values after it: blocks after single pushes, across the unit budget,
// with values missing here and there, everywhere, or nowhere, and null bits that end before
// the values do.
template <PropertyValueType V>
void expect_blocks_push_as_one_by_one() {
  using E = kyr_geometry::element_t<V>;
  struct Case {
    const char* what;
    std::size_t single; // slots pushed one by one before the blocks
    std::vector<std::size_t> blocks;
    std::size_t missing_every; // 0: none missing
    std::size_t flagged;       // null bits given (at most the slots)
  };
  const Case cases[] = {
      {"nothing", 0, {0}, 0, 0},
      {"short", 0, {5}, 0, 0},
      {"past the budget", 0, {10000}, 0, 0},
      {"after single pushes", 7, {819, 1, 3000}, 0, 0},
      {"some missing", 3, {5000, 4}, 3, 9000},
      {"all missing", 0, {6000}, 1, 6000},
      {"null bits end early", 0, {2000}, 2, 130},
      {"one missing in each 64-bit batch", 0, {9000}, 456, 9000},
      {"one missing in each 32-bit batch", 0, {9000}, 820, 9000},
      {"blocks cut inside runs of present values", 2, {453, 1, 820, 2000}, 7, 3276},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t total = c.single;
    for (auto n : c.blocks) total += n;
    std::vector<E> values(total);
    kyr_geometry::BitVec nulls;
    for (std::size_t i = 0; i < total; ++i) {
      const bool missing = i < c.flagged && c.missing_every != 0 && i % c.missing_every == 0;
      values[i] = missing ? E{0} : static_cast<E>(static_cast<double>(i) * 1.5 - 700);
      if (i < c.flagged) nulls.push_back(missing);
    }
    Collector<CreateFeatureStream> one_by_one, in_blocks;
    auto single = opened<V>(one_by_one.sender(), 3);
    sg::SendingProperty<CreateStream> blocked(V, "p");
    blocked.open(in_blocks.sender(), test_id(1), 3);
    for (std::size_t i = 0; i < total; ++i) {
      const bool missing = i < nulls.size() && nulls.test(i);
      ASSERT_TRUE(single.push(missing ? std::nullopt : std::optional<E>(values[i])));
    }
    for (std::size_t i = 0; i < c.single; ++i) ASSERT_TRUE(blocked.push_block<V>(std::span(values).subspan(i, 1), [&] {
      kyr_geometry::BitVec one;
      one.push_back(i < nulls.size() && nulls.test(i));
      return one;
    }()));
    std::size_t at = c.single;
    for (auto n : c.blocks) {
      kyr_geometry::BitVec part;
      for (std::size_t i = at; i < at + n && i < nulls.size(); ++i) part.push_back(nulls.test(i));
      ASSERT_TRUE(blocked.push_block<V>(std::span<const E>(values).subspan(at, n), part));
      at += n;
    }
    EXPECT_EQ(blocked.next_index(), single.next_index());
    EXPECT_EQ(blocked.pending(), single.pending());
    ASSERT_TRUE(single.flush_prop());
    ASSERT_TRUE(blocked.flush());
    std::vector<std::string> want, got;
    for (const auto& m : one_by_one.finish()) want.push_back(m.SerializeAsString());
    for (const auto& m : in_blocks.finish()) got.push_back(m.SerializeAsString());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

TEST(SendingProperties, BlocksOfNumbersSendTheMessagesOfPushesOneByOne) {
  expect_blocks_push_as_one_by_one<PropertyValueType::Int64>();
  expect_blocks_push_as_one_by_one<PropertyValueType::Float64>();
  expect_blocks_push_as_one_by_one<PropertyValueType::Float32>();
}

// Blocks fail as pushes one by one: another value type is refused, the hull stream refuses
// values, a closed buffer keeps nothing, and a send that fails ends the block with its cause.
TEST(SendingProperties, BlocksFailAsPushesOneByOne) {
  const std::vector<double> values(1000, 2.5);
  const kyr_geometry::BitVec none;
  sg::SendingProperty<CreateStream> ints(PropertyValueType::Int64, "i");
  auto refused = ints.push_block<PropertyValueType::Float64>(values, none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), std::string(sg::kPropertyTypeMismatch));

  Collector<UploadHullStream> hull;
  auto on_hull = opened<PropertyValueType::Float64, HullStream>(hull.sender());
  auto hull_block = on_hull.push_block(values, none);
  ASSERT_FALSE(hull_block);
  EXPECT_EQ(hull_block.error().display(), "not implemented: Hulls do not have property values.");
  EXPECT_TRUE(on_hull.push_block({}, none));
  EXPECT_TRUE(on_hull.flush_prop());
  EXPECT_TRUE(hull.finish().empty());

  PropertySendBuffer<CreateStream, PropertyValueType::Float64> closed;
  EXPECT_TRUE(closed.push_block(values, none));
  EXPECT_EQ(closed.next_index(), 0u);

  auto b = opened<PropertyValueType::Float64>(closed_sender<CreateFeatureStream>());
  auto failed = b.push_block(values, none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "send failed because receiver is gone");
  EXPECT_TRUE(failed.error().holds<kyr_helper::ChannelError>());
  EXPECT_EQ(b.next_index(), 456u); // as one by one: the value whose push sent the batch counted
}

} // namespace
