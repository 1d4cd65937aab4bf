/*
 * Checks how single values enter a property and how receive_properties() gathers one stream per
 * property into a finished list. push_value() is tried on real containers and on FakeUpload, which
 * records the calls it gets. For the receive tests, ChannelSource hands out a ChannelStream by
 * property name; the test sends items into the channel, and receive_into() takes one at a time and
 * pushes it into the target. Releasing a sender ends its stream, and a stream can be taken once.
 */
#include "kyr_geometry/property_streaming.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "kyr_geometry/errors.hpp"
#include "kyr_helper/channel.hpp"

namespace kyr_geometry {
namespace {

// The alternative is chosen by index because a bare nullopt would fit several of them. The index
// therefore carries the type even when there is no value.
SinglePropertyValue i64(std::optional<std::int64_t> v) { return {SinglePropertyValue::Variant(std::in_place_index<0>, v)}; }
SinglePropertyValue f64(std::optional<double> v) { return {SinglePropertyValue::Variant(std::in_place_index<1>, v)}; }
SinglePropertyValue f32(std::optional<float> v) { return {SinglePropertyValue::Variant(std::in_place_index<2>, v)}; }

TEST(PushValue, IntoContainers) {
  PropertyValues ints = PropertyValues::empty(PropertyValueType::Int64);
  // The result is the index of the slot just added, for missing values as well.
  EXPECT_EQ(push_value(ints, i64(5)).value(), 0u);
  EXPECT_EQ(push_value(ints, i64(std::nullopt)).value(), 1u);
  EXPECT_EQ(ints.len(), 2u);
  EXPECT_FALSE(ints.as<PropertyValueType::Int64>().get(1).has_value());

  PropertyValues doubles = PropertyValues::empty(PropertyValueType::Float64);
  // A float isn't widened to fit a Float64 property: the types must match exactly, and a refused
  // value leaves the container unchanged.
  auto mismatch = push_value(doubles, f32(1.0f));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(), "Property type mismatch");
  EXPECT_EQ(doubles.len(), 0u);

  PropertyValues vec = PropertyValues::empty(PropertyValueType::VecBool);
  SinglePropertyValue bools{SinglePropertyValue::Variant(std::in_place_index<8>, std::vector<bool>{true, false})};
  EXPECT_EQ(push_value(vec, bools).value(), 0u);
  EXPECT_EQ(*vec.as<PropertyValueType::VecBool>().get(0), (std::vector<bool>{true, false}));

  PropertyValues times = PropertyValues::empty(PropertyValueType::Timestamp);
  // Timestamp properties refuse plain integers even though they store counts of milliseconds. The
  // missing float is refused too, since the type is checked whether or not a value is present.
  for (const auto& v : {i64(1), f64(1.0), f32(std::nullopt)}) {
    auto r = push_value(times, v);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Property type mismatch");
  }
  EXPECT_EQ(times.len(), 0u);
}

// An upload property as the upload buffers offer it.
struct FakeUpload {
  PropertyValueType type;
  std::vector<std::string> calls;
  // The index the next push reports. Tests may start it above 0 to see that push_value() passes on
  // the sink's own result.
  std::uint64_t next = 0;
  PropertyValueType value_type() const { return type; }
  kyr_helper::Result<std::uint64_t> record(std::string what) {
    calls.push_back(std::move(what));
    return next++;
  }
  kyr_helper::Result<std::uint64_t> push_i64_value(std::optional<std::int64_t> v) { return record(v ? "i64" : "i64 none"); }
  kyr_helper::Result<std::uint64_t> push_f64_value(std::optional<double>) { return record("f64"); }
  kyr_helper::Result<std::uint64_t> push_f32_value(std::optional<float>) { return record("f32"); }
  kyr_helper::Result<std::uint64_t> push_bool_value(std::optional<bool> v) { return record(v ? "bool" : "bool none"); }
  // Dereferences v unconditionally, so this fake accepts present texts only, unlike the integer
  // and bool pushes.
  kyr_helper::Result<std::uint64_t> push_string_value(std::optional<std::string> v) { return record("string " + *v); }
  kyr_helper::Result<std::uint64_t> push_vec_i64_value(std::optional<std::vector<std::int64_t>>) { return record("vi64"); }
  kyr_helper::Result<std::uint64_t> push_vec_f64_value(std::optional<std::vector<double>>) { return record("vf64"); }
  kyr_helper::Result<std::uint64_t> push_vec_f32_value(std::optional<std::vector<float>>) { return record("vf32"); }
  kyr_helper::Result<std::uint64_t> push_vec_bool_value(std::optional<std::vector<bool>>) { return record("vbool"); }
};
// Fails at compile time if the fake stops meeting the interface push_value() needs, rather than
// deep inside that template.
static_assert(PropertyPushSink<FakeUpload>);

TEST(PushValue, IntoUploadPropertiesByTag) {
  FakeUpload s{PropertyValueType::String, {}, 7};
  EXPECT_EQ(push_value(s, {SinglePropertyValue::Variant(std::in_place_index<4>, std::string("a"))}).value(), 7u);
  // The type is compared before any push, so calls still holds just the one text.
  EXPECT_FALSE(push_value(s, i64(1)));
  EXPECT_EQ(s.calls, (std::vector<std::string>{"string a"}));
  FakeUpload b{PropertyValueType::Bool, {}, 0};
  // A missing value still reaches the push method of its type, because the sink has to add a slot
  // for it.
  EXPECT_EQ(push_value(b, {SinglePropertyValue::Variant(std::in_place_index<3>, std::nullopt)}).value(), 0u);
  EXPECT_EQ(b.calls, (std::vector<std::string>{"bool none"}));
  FakeUpload t{PropertyValueType::Timestamp, {}, 0};
  EXPECT_FALSE(push_value(t, i64(1)));
  EXPECT_TRUE(t.calls.empty());
}

TEST(EmptyLike, KeepsNameAlignmentAndType) {
  GeometryProperty p("depth", PropertyAlignment::CellAligned, PropertyValues::empty(PropertyValueType::VecFloat32));
  p.values.as<PropertyValueType::VecFloat32>().push(std::vector<float>{1.0f});
  const GeometryProperty e = empty_like(p);
  EXPECT_EQ(e.name, "depth");
  EXPECT_EQ(e.alignment, PropertyAlignment::CellAligned);
  EXPECT_EQ(e.type(), PropertyValueType::VecFloat32);
  EXPECT_EQ(e.len(), 0u);
  // The source keeps its value: empty_like() builds a new property and doesn't clear the given
  // one.
  EXPECT_EQ(p.len(), 1u);
}

TEST(SinglePropertyValueText, DebugForm) {
  EXPECT_EQ(kyr_helper::debug_text(i64(5)), "Int64(Some(5))");
  EXPECT_EQ(kyr_helper::debug_text(f64(std::nullopt)), "Float64(None)");
  EXPECT_EQ(kyr_helper::debug_text(SinglePropertyValue{SinglePropertyValue::Variant(
                std::in_place_index<4>, std::string("a\"b"))}),
            "String(Some(\"a\\\"b\"))");
  EXPECT_EQ(kyr_helper::debug_text(PropertyDefinition{"x", PropertyAlignment::CellAligned, PropertyValueType::VecBool}),
            "PropertyDefinition { name: \"x\", alignment: CellAligned, type: VecBool }");
}

// Streams fed through channels by the test, one per property.
using Item = kyr_helper::Result<SinglePropertyValue>;

class ChannelStream final : public PropertyValueStream {
public:
  explicit ChannelStream(kyr_helper::Receiver<Item> rx) : rx_(std::move(rx)) {}
  // Takes one item per call. True means a value was added, so the caller should ask again; false
  // means no further item came; an error is either one sent through the channel or a type
  // mismatch. Passing stop on lets a wait on a silent channel end.
  kyr_helper::Result<bool> receive_into(PropertyValues& target, std::stop_token stop) override {
    auto item = rx_.receive(stop);
    if (!item) return false;
    // Two layers are checked: the outer one tells whether an item arrived, the inner one whether
    // that item is a value or an error.
    if (!*item) return std::unexpected(std::move(item->error()));
    KYR_TRY(std::uint64_t index, push_value(target, std::move(**item)));
    (void)index;
    return true;
  }

private:
  kyr_helper::Receiver<Item> rx_;
};

class ChannelSource final : public PropertyValueSource {
public:
  kyr_helper::Sender<Item> add(const std::string& name) {
    // The channel has to buffer, since some tests send on their own thread before
    // receive_properties() starts to read.
    auto [tx, rx] = kyr_helper::channel<Item>(4);
    std::lock_guard lock(mutex_);
    streams_.emplace(name, std::make_unique<ChannelStream>(std::move(rx)));
    return std::move(tx);
  }
  // Just an estimate: the tests send two values or fewer per property and still succeed.
  std::optional<std::size_t> expected_value_count(const PropertyDefinition&) const override { return 3; }
  kyr_helper::Result<std::unique_ptr<PropertyValueStream>> take_property_stream(const PropertyDefinition& d) override {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(d.name);
    if (it == streams_.end() || it->second == nullptr) return geometry_fail(geometry_error::StreamExhausted{});
    // Moving the pointer out leaves a null entry under the name. A second take finds that entry
    // and fails the same way as an unknown name.
    return std::move(it->second);
  }

private:
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<PropertyValueStream>> streams_;
};

const std::vector<PropertyDefinition> kDefs = {
    {"first", PropertyAlignment::PointAligned, PropertyValueType::Int64},
    {"second", PropertyAlignment::CellAligned, PropertyValueType::Float64},
    {"third", PropertyAlignment::PointAligned, PropertyValueType::Int64},
};

TEST(ReceiveProperties, DefinitionOrderWhateverOrderTheStreamsEnd) {
  ChannelSource source;
  auto a = source.add("first");
  auto b = source.add("second");
  auto c = source.add("third");
  std::thread feeder([&] {
    // Interleaved values; the third stream ends first, then the first, then the second.
    ASSERT_TRUE(c.send(i64(30)));
    ASSERT_TRUE(a.send(i64(10)));
    ASSERT_TRUE(b.send(f64(2.5)));
    ASSERT_TRUE(c.send(i64(std::nullopt)));
    // Releasing the sender closes the channel, and that is what ends the stream; without it
    // receive_properties() would keep waiting for this property.
    c.release();
    ASSERT_TRUE(a.send(i64(11)));
    a.release();
    ASSERT_TRUE(b.send(f64(std::nullopt)));
    b.release();
  });
  auto r = receive_properties(kDefs, source);
  // The thread uses a, b and c by reference, so it must be joined before they go out of scope, and
  // before a failed ASSERT can leave the test.
  feeder.join();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].name, "first");
  EXPECT_EQ((*r)[1].name, "second");
  EXPECT_EQ((*r)[1].alignment, PropertyAlignment::CellAligned);
  EXPECT_EQ((*r)[2].name, "third");
  EXPECT_EQ((*r)[0].values.as<PropertyValueType::Int64>().get_owned(1), 11);
  EXPECT_EQ((*r)[1].values.as<PropertyValueType::Float64>().get_owned(0), 2.5);
  EXPECT_EQ((*r)[2].len(), 2u);
  EXPECT_FALSE((*r)[2].values.as<PropertyValueType::Int64>().get_owned(1).has_value());
}

TEST(ReceiveProperties, FirstErrorInDefinitionOrderWins) {
  ChannelSource source;
  auto a = source.add("first");
  auto b = source.add("second");
  auto c = source.add("third");
  // The third fails at once; the second fails later with its own error; the first ends well.
  ASSERT_TRUE(c.send(kyr_helper::fail_message("third broke")));
  std::thread feeder([&] {
    // The delay lets the third stream fail first in time. The expected error is still that of the
    // second, because definition order decides, not arrival.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(a.send(i64(1)));
    a.release();
    ASSERT_TRUE(b.send(f32(1.0f))); // wrong type for a Float64 property
  });
  auto r = receive_properties(kDefs, source);
  feeder.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Property type mismatch");
}

TEST(ReceiveProperties, AnErrorStopsTheLaterTasks) {
  ChannelSource source;
  // Neither b nor c is ever released, so both streams stay open. The call can return only if the
  // failure of "first" stops the waits on them.
  auto b = source.add("second");
  auto c = source.add("third"); // never ends: its task must be stopped
  ASSERT_TRUE(c.send(i64(1)));
  // "first" has no stream: StreamExhausted.
  auto r = receive_properties(kDefs, source);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().holds<GeometryError>());
  EXPECT_EQ(r.error().display(), "Try to pull an already exhausted stream again");
}

TEST(ReceiveProperties, AStreamTakenTwiceFails) {
  ChannelSource source;
  auto a = source.add("first");
  a.release();
  // Both entries ask for the same stream. Whichever comes second finds it gone, so the whole call
  // fails although the stream itself ended well with no values.
  const std::vector<PropertyDefinition> twice = {kDefs[0], kDefs[0]};
  auto r = receive_properties(twice, source);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Try to pull an already exhausted stream again");
  EXPECT_TRUE(receive_properties({}, source).value().empty());
}

} // namespace
} // namespace kyr_geometry
