// Stable records and conversions without a server: the bytes of the result records, the sorting
// of an SFS download's messages into parts, the chunks of an upload, data-table cells by meaning
// and the model tree's mandatory parts.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kyr3_api/stable_api/operations.hpp"
#include "kyr3_api/stable_api/records.hpp"
#include "kyr_helper/tracing.hpp"
#include "stable_api/convert.hpp"
#include "support/wire_bytes.hpp"

namespace {

using namespace kyr3_api;
using namespace kyr3_api::stable_api;
using kyr_api_testing::Bytes;
using kyr_api_testing::le;
using kyr_api_testing::text;
using kyr_api_testing::cat;
using kyr_api_testing::enc;


// Field order and widths are the contract here: the expected bytes are built by hand with no
// padding, so reordering a record's fields or widening an enum fails the comparison.
TEST(StableRecords, ResultRecordsEncodeFieldByField) {
  EXPECT_EQ(enc(LockInfoAbi{"ab", "c", "", FeatureLockStateAbi::State2}),
            cat({text("ab"), text("c"), text(""), le(2, 4)}));
  // The size pins the layout independently of the helpers: each string costs an eight-byte length
  // plus its characters, so 10 + 9 + 8, and the enum adds 4, which makes 31.
  EXPECT_EQ(enc(LockInfoAbi{"ab", "c", "", FeatureLockStateAbi::State2}).size(), 31u);
  EXPECT_EQ(enc(UserAbi{7, "abc", AccessLevelAbi::Read}), cat({le(7, 4), text("abc"), le(1, 4)}));
  // An absent optional is a single zero byte with nothing after it; a present one is a one byte
  // followed by the value, as the lock of the download below shows.
  EXPECT_EQ(enc(CommitAbi{5, "m", "t", std::nullopt}), cat({le(5, 8), text("m"), text("t"), Bytes{0}}));
  // The nested element is written inline, without a length or marker of its own. Its -2 is a
  // four-byte two's complement number, hence 0xfffffffe, while the parent count takes eight bytes.
  EXPECT_EQ(enc(ElementWithParentCountAbi{{1, "e", -2}, 3}), cat({le(1, 8), text("e"), le(0xfffffffe, 4), le(3, 8)}));
  // A download: geometry, properties, images (absent, present), lock, values, sub-features.
  DownloadSfsResultAbi d;
  d.geometry = {Bytes{1, 2}};
  d.attached_image_data = {std::nullopt, Bytes{9}};
  d.lock = "k";
  // Lists start with an eight-byte count even when empty, so properties, values and sub-features
  // each contribute eight zero bytes. The image list counts two entries although only the second
  // has data: a lone 0 for the absent one, then 1, the length 1 and the byte 9.
  EXPECT_EQ(enc(d), cat({le(1, 8), le(2, 8), Bytes{1, 2}, le(0, 8), le(2, 8), Bytes{0}, Bytes{1}, le(1, 8), Bytes{9},
                         Bytes{1}, text("k"), le(0, 8), le(0, 8)}));
  // The variant is written as its four-byte alternative index. The unset alternative has index 4
  // and no payload, so reordering the alternatives would change these bytes.
  EXPECT_EQ(enc(DivaAttributeValueAbi(DivaValueNotSet{})), le(4, 4));
}

// ---- the download's parts ------------------------------------------------------------------

struct Msg {
  // The arguments are ordered so that the short brace lists in the tables read as type, id, bytes,
  // kind, lock. An id of {} leaves the chunk id unset, which differs from sending 0 even though
  // both end up at index 0.
  Msg(int type_, std::optional<std::int64_t> id_, std::string bytes_, std::optional<std::string> kind_ = {},
      std::optional<std::string> lock_ = {}, bool attributes_ = false, bool buffer_ = true)
      : type(type_), id(id_), bytes(std::move(bytes_)), kind(std::move(kind_)), lock(std::move(lock_)),
        attributes(attributes_), buffer(buffer_) {}
  int type = 0;
  std::optional<std::int64_t> id;
  std::string bytes;
  std::optional<std::string> kind;
  std::optional<std::string> lock;
  bool attributes = false; // carries one attribute value
  bool buffer = true;
};

::DownloadFeatureAsSfsResponse message(const Msg& m) {
  ::DownloadFeatureAsSfsResponse out;
  // Without a buffer the type and id are dropped, but kind, lock and attribute values are still
  // sent. That allows a message that carries nothing but a lock.
  if (m.buffer) {
    auto* b = out.mutable_buffer();
    b->set_buffer(m.bytes);
    b->set_chunk_type(m.type);
    if (m.id) b->set_chunk_id(*m.id);
  }
  if (m.kind) out.set_subfeature_kind(*m.kind);
  if (m.lock) out.set_lock(*m.lock);
  if (m.attributes) {
    // The value is labelled with the message's own bytes, so a test can tell which message it was
    // taken from: bytes "one" give the name "one" and the id 3.
    auto* v = out.add_feature_attribute_values();
    v->mutable_description()->set_id(m.bytes.size());
    v->mutable_description()->set_name(m.bytes);
    v->mutable_value()->set_int_value(1);
  }
  return out;
}

// For streams in which each message must be accepted. finish() is called on an rvalue and uses the
// collector up, so nothing may be added afterwards.
DownloadSfsResultAbi collect(const std::vector<Msg>& messages) {
  SfsDownloadCollector c;
  for (const auto& m : messages) EXPECT_TRUE(c.add(message(m)).has_value());
  return std::move(c).finish();
}

Bytes b(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(StableSfsDownload, MessagesAreSortedIntoParts) {
  struct Case {
    const char* name;
    std::vector<Msg> messages;
    std::vector<Bytes> geometry;
    std::vector<Bytes> properties;
    std::vector<std::optional<Bytes>> images;
    std::vector<std::string> kinds;
  };
  // Traced for the late lower index: "c" at index 2 opens a part, grows the geometry list to three
  // entries and records kind k2. Indexes 1 and 0 already exist by then, so "b" and "a" are
  // continuations and their kinds are ignored. One recorded kind means one part is kept, and that
  // is index 0, "a". With no kinds at all, one part is still kept if any geometry arrived.
  const std::vector<Case> cases{
      {"no chunk at all", {}, {}, {}, {}, {}},
      {"chunks without id go to index 0", {{0, {}, "ab"}, {0, {}, "cd"}, {1, {}, "p"}}, {b("abcd")}, {b("p")}, {std::nullopt}, {}},
      {"a first geometry chunk at index 3 without sub-features keeps one part",
       {{0, 3, "x"}}, {Bytes{}}, {}, {std::nullopt}, {}},
      {"unknown chunk types are geometry", {{7, 0, "a"}, {-1, 0, "b"}}, {b("ab")}, {}, {std::nullopt}, {}},
      {"two sub-features keep two parts, images by index",
       {{0, 0, "g0", "left"}, {0, 1, "g1", "right"}, {2, 1, "img"}, {1, 0, "p0"}},
       {b("g0"), b("g1")}, {b("p0")}, {std::nullopt, b("img")}, {"left", "right"}},
      {"a late first chunk of a lower index continues that part",
       {{0, 2, "c", "k2"}, {0, 1, "b", "k1"}, {0, 0, "a", "k0"}}, {b("a")}, {}, {std::nullopt}, {"k2"}},
      {"images beyond the parts are dropped", {{0, 0, "g"}, {2, 4, "i"}}, {b("g")}, {}, {std::nullopt}, {}},
      {"property lists are neither cut nor padded", {{0, 0, "g"}, {1, 3, "p"}}, {b("g")}, {{}, {}, {}, b("p")}, {std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = collect(c.messages);
    EXPECT_EQ(r.geometry, c.geometry);
    EXPECT_EQ(r.property_values, c.properties);
    // Images are fitted to the geometry parts that remain: missing ones are filled with nullopt
    // and surplus ones cut. With parts g0 and g1 and one image at index 1, the list becomes
    // nullopt, "img".
    EXPECT_EQ(r.attached_image_data, c.images);
    std::vector<std::string> kinds;
    for (const auto& s : r.subfeature_information) kinds.push_back(s.subfeature_kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(StableSfsDownload, LastLockWinsAndAttributeValuesComeFromFirstChunksWithoutKind) {
  const auto r = collect({
      {0, 0, "one", {}, "first", true},
      {0, 0, "more", {}, std::nullopt, true}, // continuation: its values are not used
      {0, 1, "", {}, std::nullopt, false},    // a new part without values leaves them
      {0, 0, "", {}, "second", false, false}, // a message without a buffer still brings its lock
  });
  // A message without a lock leaves the earlier one in place; only a new lock replaces it. Here
  // "first" survives two messages and is then overwritten by "second".
  EXPECT_EQ(r.lock, std::optional<std::string>("second"));
  ASSERT_EQ(r.attribute_values.size(), 1u);
  EXPECT_EQ(r.attribute_values[0].description.name, "one");

  // Both messages open a new part, so the second set of values replaces the first instead of being
  // appended: one value remains, named "bb".
  const auto replaced = collect({{0, 0, "a", {}, {}, true}, {0, 1, "bb", {}, {}, true}});
  ASSERT_EQ(replaced.attribute_values.size(), 1u);
  EXPECT_EQ(replaced.attribute_values[0].description.name, "bb");
}

TEST(StableSfsDownload, ChunkIdsBeyondTheBoundFailAndDroppedPartsAreReported) {
  // The ids just above the bound, below zero and at the top of the type must be refused as errors
  // before they are used as a list index or size; INT64_MAX + 1 would overflow.
  for (std::int64_t id : {static_cast<std::int64_t>(kMaxSfsPartIndex) + 1, std::int64_t{-1}, INT64_MAX}) {
    SfsDownloadCollector c;
    const auto s = c.add(message({0, id, "x"}));
    ASSERT_FALSE(s.has_value()) << id;
    EXPECT_NE(s.error().display().find("chunk id"), std::string::npos);
  }
  SfsDownloadCollector c;
  // The bound is inclusive: the highest index itself is accepted.
  EXPECT_TRUE(c.add(message({1, static_cast<std::int64_t>(kMaxSfsPartIndex), "p"})).has_value());

  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("kyr3_api::stable_api=warn"));
  kyr_helper::tracing::add_sink(sink);
  // Neither message has a kind, so only part 0 is kept. Part 1 with its three bytes "bcd" is
  // dropped, and the single warning has to name that size.
  const auto r = collect({{0, 0, "a"}, {0, 1, "bcd"}});
  // Sink and filter are shared tracing state, so both are put back before the assertions; an
  // ASSERT that returns early then can't leave them set for later tests.
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  EXPECT_EQ(r.geometry, (std::vector<Bytes>{b("a")}));
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].message.find("3 bytes"), std::string::npos) << events[0].message;
}

TEST(StableSfsDownload, TheGatheredBytesAreCappedOverEveryList) {
  // A cap of 8 bytes: geometry, properties and images count together, a message that would pass
  // the cap fails whole, and exactly the cap is still accepted.
  struct Case {
    const char* name;
    std::vector<Msg> messages;
    bool last_accepted;
  };
  // The sums decide: 5 + 3 reaches 8 and passes, 5 + 4 is refused. Across lists, 3 + 3 is accepted
  // and the third 3 would make 9. Across parts, 4 + 4 fills the cap and one more byte fails. An
  // empty chunk adds 0, so it passes even when the cap is already reached.
  const std::vector<Case> cases{
      {"one part up to the cap", {{0, 0, "abcde"}, {0, 0, "fgh"}}, true},
      {"one part beyond the cap", {{0, 0, "abcde"}, {0, 0, "fghi"}}, false},
      {"every list counts", {{0, 0, "abc"}, {1, 0, "def"}, {2, 0, "ghi"}}, false},
      {"parts count together", {{0, 0, "abcd", "k0"}, {0, 1, "efgh", "k1"}, {0, 1, "i"}}, false},
      {"one message beyond the cap", {{1, 5, "abcdefghi"}}, false},
      {"empty chunks cost nothing", {{0, 0, "abcdefgh"}, {2, 3, ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SfsDownloadCollector collector(8);
    // All messages but the last must be accepted, so a refusal that comes too early fails the test
    // as well. Each case needs at least one message because of the back() below.
    for (std::size_t i = 0; i + 1 < c.messages.size(); ++i)
      ASSERT_TRUE(collector.add(message(c.messages[i])).has_value());
    const auto last = collector.add(message(c.messages.back()));
    ASSERT_EQ(last.has_value(), c.last_accepted);
    if (!last) {
      EXPECT_NE(last.error().display().find("more than 8 bytes"), std::string::npos) << last.error().display();
    }
  }
}

// A download that fails after the server granted its lock gives the lock back, and only then.
TEST(StableSfsDownload, AFailureAfterTheLockWasGrantedGivesItBack) {
  // A stream of scripted messages that ends in a break when `broken` is set.
  struct Stream {
    std::vector<Msg> messages;
    bool broken = false;
    std::size_t next_index = 0;
    bool abandoned = false;
    // Three outcomes are kept apart: a message, an error for a broken stream, and an empty
    // optional for a regular end. Scripted messages are delivered before the break, so a lock can
    // arrive first.
    kyr_helper::Result<std::optional<::DownloadFeatureAsSfsResponse>> next() {
      if (next_index < messages.size()) return message(messages[next_index++]);
      if (broken) return kyr_helper::fail_message("The stream broke");
      return std::nullopt;
    }
    void abandon() { abandoned = true; }
  };
  const Msg lock_message{0, 0, "abc", {}, "key-1"};
  const Msg bad_id{0, 1'000'000'000'000, "d"};
  struct Case {
    const char* name;
    std::vector<Msg> messages;
    bool broken;
    bool release_works;
    bool ok;
    std::vector<std::string> released;
    const char* error_part;
  };
  // What counts is whether the lock was seen before the failure. With bad_id first, collecting
  // stops before lock_message is read, so there is no key to release. With the lock first, key-1
  // is released exactly once.
  const Case cases[] = {
      {"success keeps the lock for the caller", {lock_message, {0, 0, "de"}}, false, true, true, {}, ""},
      {"a refused message after the lock", {lock_message, bad_id}, false, true, false, {"key-1"}, "chunk id"},
      {"a broken stream after the lock", {lock_message}, true, true, false, {"key-1"}, "The stream broke"},
      {"a refused message before any lock", {bad_id, lock_message}, false, true, false, {}, "chunk id"},
      {"a release that fails is reported", {lock_message, bad_id}, false, false, false, {"key-1"},
       "The lock key-1 granted for the download could not be released"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream{c.messages, c.broken};
    std::vector<std::string> released;
    const auto got = collect_sfs_download(stream, [&](const std::string& key) -> kyr_helper::Status {
      // The key is recorded before the scripted failure, so `released` lists attempts: a release
      // that fails still shows up as key-1.
      released.push_back(key);
      if (!c.release_works) return kyr_helper::fail_message("no connection");
      return {};
    });
    EXPECT_EQ(got.has_value(), c.ok);
    EXPECT_EQ(released, c.released);
    if (got) {
      EXPECT_EQ(got->lock, std::optional<std::string>("key-1"));
    } else {
      EXPECT_NE(got.error().display().find(c.error_part), std::string::npos) << got.error().display();
    }
  }
}

TEST(StableSfsDownload, AnAttributeValueWithoutDescriptionAborts) {
  ::DownloadFeatureAsSfsResponse m = message({0, 0, "g"});
  m.add_feature_attribute_values()->mutable_value()->set_int_value(1);
  SfsDownloadCollector c;
  // The panic comes out of add() itself, not finish(). Unlike a bad chunk id, which is returned as
  // an error, a missing mandatory part is thrown.
  EXPECT_THROW((void)c.add(std::move(m)), kyr_helper::Panic);
}

// ---- the upload's chunks -------------------------------------------------------------------

TEST(StableSfsUpload, BuffersAreCutIntoMillionByteChunksInListOrder) {
  using Cut = std::tuple<int, std::int64_t, std::size_t>;
  auto cuts = [](std::vector<ByteList> g, std::vector<ByteList> p, std::vector<std::optional<ByteList>> i) {
    auto s = sfs_chunk_sequence(g, p, i);
    std::vector<Cut> out;
    std::size_t offset_check = 0;
    while (auto c = next_sfs_chunk(s)) {
      out.emplace_back(c->chunk_type, c->chunk_id, c->bytes.size());
      offset_check += c->bytes.size();
    }
    return out;
  };
  // Types follow the lists: 0 geometry, 1 properties, 2 images. The 2,500,000 bytes become two
  // full chunks and a rest of 500,000, all with id 0. The empty second geometry and the absent
  // image yield no chunk, yet the image after it keeps its list position 1 as id.
  EXPECT_EQ(cuts({ByteList(2'500'000), ByteList{}}, {ByteList(10)}, {std::nullopt, ByteList(5)}),
            (std::vector<Cut>{{0, 0, 1'000'000}, {0, 0, 1'000'000}, {0, 0, 500'000}, {1, 0, 10}, {2, 1, 5}}));
  // An exact multiple of the chunk size must not produce an empty chunk at the end; one byte more
  // gives a second chunk of size 1.
  EXPECT_EQ(cuts({ByteList(1'000'000)}, {}, {}), (std::vector<Cut>{{0, 0, 1'000'000}}));
  EXPECT_EQ(cuts({ByteList(1'000'001)}, {}, {}), (std::vector<Cut>{{0, 0, 1'000'000}, {0, 0, 1}}));
  EXPECT_EQ(cuts({ByteList{}, ByteList{}, ByteList(3)}, {}, {}), (std::vector<Cut>{{0, 2, 3}}));
  EXPECT_TRUE(cuts({ByteList{}}, {}, {}).empty());

  // The chunks put back together are the buffer.
  ByteList big(2'000'001);
  // 253 does not divide the chunk size, so the pattern is shifted from chunk to chunk: they start
  // with 0, 144 and 35. Swapped or repeated chunks would therefore show, which a period dividing
  // 1,000,000 would hide.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 253);
  std::vector<ByteList> g{big};
  std::vector<ByteList> none;
  std::vector<std::optional<ByteList>> no_images;
  auto s = sfs_chunk_sequence(g, none, no_images);
  ByteList back;
  while (auto c = next_sfs_chunk(s)) back.insert(back.end(), c->bytes.begin(), c->bytes.end());
  EXPECT_TRUE(back == big);
}

// ---- data tables and the model tree --------------------------------------------------------

TEST(StableConversions, DataTableCellsTravelByMeaning) {
  struct Case {
    DataTableValueAbi value;
    ::DataTableValue::ValueCase wire;
  };
  // Each value is the empty or zero one of its type. It must still select its own wire case, since
  // otherwise 0, false or "" would come back as null.
  const std::vector<Case> cases{
      {std::string(), ::DataTableValue::kStringValue}, {std::int64_t{0}, ::DataTableValue::kIntValue},
      {0.0, ::DataTableValue::kDoubleValue},           {0.0f, ::DataTableValue::kFloatValue},
      {false, ::DataTableValue::kBoolValue},          {DataTableNull{}, ::DataTableValue::VALUE_NOT_SET},
  };
  for (const auto& c : cases) {
    const auto wire = data_table_value_to_proto(c.value);
    EXPECT_EQ(wire.value_case(), c.wire);
    EXPECT_EQ(data_table_value_from_proto(wire), c.value);
  }
  // Sending a column of Unknown type panics, whether it follows a valid column, belongs to the
  // record key or holds only null. Reading is more lenient, as the column type 17 further down
  // shows.
  for (const auto& convert : std::vector<std::function<void()>>{
           [] { table_values_to_proto({{"c", DbPropertyDataTypeAbi::Int}, {"d", DbPropertyDataTypeAbi::Unknown}}); },
           [] { record_key_to_proto({{"k", DbPropertyDataTypeAbi::Unknown}, std::int64_t{1}}); },
           [] { record_values_to_proto({{{"c", DbPropertyDataTypeAbi::Unknown}, DataTableNull{}}}); },
       })
    EXPECT_THROW(convert(), kyr_helper::Panic);

  ::DataTable table;
  try {
    // A copy is passed so that the same table can be completed step by step; each step must reveal
    // the next missing part, first the table and then the key column.
    table_values_from_proto(::DataTable(table));
    ADD_FAILURE();
  } catch (const kyr_helper::Panic& p) {
    EXPECT_STREQ(p.what(), "table field is set");
  }
  // Presence is what counts: an empty sub-message satisfies the check.
  table.mutable_table();
  try {
    table_values_from_proto(::DataTable(table));
    ADD_FAILURE();
  } catch (const kyr_helper::Panic& p) {
    EXPECT_STREQ(p.what(), "primary_key_column field is set");
  }
  table.mutable_primary_key_column()->set_column_type(17);
  table.add_values()->set_float_value(1.5f);
  // -1 has all 64 bits set, so a conversion that narrowed or clamped the count would be noticed.
  table.set_row_count(-1);
  const auto converted = table_values_from_proto(std::move(table));
  EXPECT_EQ(converted.primary_key_column.column_type, DbPropertyDataTypeAbi::Unknown);
  EXPECT_EQ(converted.values, (std::vector<DataTableValueAbi>{1.5f}));
  EXPECT_EQ(converted.row_count, UINT64_MAX); // all 64 bits kept
}

TEST(StableConversions, ModelTreeRepliesNeedTheirPartsInOrder) {
  // Returning a marker text instead of an empty string makes a conversion that wrongly succeeds
  // fail with a readable mismatch.
  auto panic_text = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const kyr_helper::Panic& p) {
      return p.what();
    }
    return "(no panic)";
  };
  ::LinkedElement e;
  // Parts are checked in a fixed order: the element, its body, then the link. Several are missing
  // at first, and the text names the earliest one.
  EXPECT_EQ(panic_text([&] { linked_element_from_proto(::LinkedElement(e)); }), "element field is set");
  e.mutable_element();
  EXPECT_EQ(panic_text([&] { linked_element_from_proto(::LinkedElement(e)); }), "Field `body` is set.");
  e.mutable_element()->mutable_body()->set_label("x");
  EXPECT_EQ(panic_text([&] { linked_element_from_proto(::LinkedElement(e)); }), "node_link field is set");
  // A target type without a counterpart is read as Unknown and does not abort; only missing parts
  // do.
  e.mutable_node_link()->set_target_type(static_cast<::TargetType>(5));
  e.set_child_count(4);
  const auto ok = linked_element_from_proto(std::move(e));
  EXPECT_EQ(ok.node_link.target_type, TargetTypeAbi::Unknown);
  EXPECT_EQ(ok.child_count, 4);

  ::LinkedFeatureInfo f;
  EXPECT_EQ(panic_text([&] { linked_feature_info_from_proto(::LinkedFeatureInfo(f)); }),
            "simple_feature_class_description field is set");

  ::DivaPropertyValue v;
  EXPECT_EQ(panic_text([&] { (void)diva_property_value_from_proto(::DivaPropertyValue(v)); }), "element_link field is set");
  // An empty body and an empty link are enough for the nested element to convert, so the next
  // panic comes from the value's own missing property.
  v.mutable_element_link()->mutable_element()->mutable_body();
  v.mutable_element_link()->mutable_node_link();
  EXPECT_EQ(panic_text([&] { (void)diva_property_value_from_proto(::DivaPropertyValue(v)); }), "property field is set");
}

} // namespace
