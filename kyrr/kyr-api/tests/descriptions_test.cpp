// The identifier readers and the shared writers, the written-file-name texts and the
// collection of reply streams.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "collectors.hpp"
#include "connection/requests.hpp"
#include "kyr3_api/connection/ffi.hpp"
#include "kyr3_api/descriptions.hpp"
#include "kyr3_api/helpers.hpp"
#include "kyr_common.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature.grpc.pb.h"
#include "support/connection_support.hpp"

namespace {

using namespace kyr3_api;
using Bytes = std::vector<std::uint8_t>;
namespace codec = kyr_helper::codec;

std::string panic_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const kyr_helper::Panic& p) {
    return p.what();
  }
  return "<no panic>";
}

TEST(IdentifierReaders, ConsumeTheirRecordOrFailWithTheReason) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<codec::DecodeStatus(codec::Reader&)> read;
    std::optional<codec::DecodeError> error; // none: decodes
    std::size_t consumed = 0;
  };
  auto attr = [](codec::Reader& r) -> codec::DecodeStatus {
    auto v = feature_attribute_identifier_abi_deserialize(r);
    if (!v) return std::unexpected(v.error());
    return {};
  };
  auto prop = [](codec::Reader& r) -> codec::DecodeStatus {
    auto v = feature_property_identifier_abi_deserialize(r);
    if (!v) return std::unexpected(v.error());
    return {};
  };
  auto type = [](codec::Reader& r) -> codec::DecodeStatus {
    auto v = feature_type_abi_deserialize(r);
    if (!v) return std::unexpected(v.error());
    return {};
  };
  // AttributeNameAndId "n", class 2, then an option tag.
  auto named = [](std::uint8_t tag) {
    Bytes b = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'n', 2, 0, 0, 0, 0, 0, 0, 0, tag};
    return b;
  };
  const std::vector<Case> cases = {
      {"id index only", {0, 0, 0, 0}, attr, codec::DecodeError::ended_early(8)},
      {"id", {0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0xEE}, attr, std::nullopt, 12},
      {"option tag 2", named(2), attr, codec::DecodeError::invalid_option_tag(2)},
      {"no subfeature kind", named(0), attr, std::nullopt, 22},
      {"attribute index 2", {2, 0, 0, 0}, attr, codec::DecodeError::invalid_variant(2, 2)},
      {"property by name", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'p', 3, 0, 0, 0, 0, 0, 0, 0}, prop, std::nullopt, 21},
      {"property cut short", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'p', 3}, prop, codec::DecodeError::ended_early(7)},
      {"type 11", {11, 0, 0, 0}, type, std::nullopt, 4},
      {"type 12", {12, 0, 0, 0}, type, codec::DecodeError::invalid_variant(12, 12)},
      {"type short", {1, 0}, type, codec::DecodeError::ended_early(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    codec::Reader r(c.bytes.data(), c.bytes.size());
    const auto status = c.read(r);
    if (c.error) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), *c.error);
    } else {
      ASSERT_TRUE(status);
      EXPECT_EQ(r.position(), c.consumed);
    }
  }
  EXPECT_EQ(codec::error_message(codec::DecodeError::invalid_variant(12, 12)),
            "invalid value: integer `12`, expected variant index 0 <= i < 12");
}

TEST(SharedWriters, ExactBytes) {
  auto bytes = [](auto write) {
    Bytes out;
    codec::Writer w(out);
    write(w);
    return out;
  };
  EXPECT_EQ(bytes([](auto& w) { encode_feature_type(w, FeatureTypeAbi::Unknown); }), (Bytes{11, 0, 0, 0}));
  EXPECT_EQ(bytes([](auto& w) { encode_additional_metadata(w, {-2, true, 3}); }),
            (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytes([](auto& w) { encode_vec3(w, kyr3_api::Point{1.0, -0.0, -2.5}); }),
            (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
  EXPECT_EQ(bytes([](auto& w) { encode_geometry_hull(w, {1, 2, 3}); }),
            (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  // Color: a, r, g, b as 32-bit floats.
  EXPECT_EQ(bytes([](auto& w) { encode_four_32bit_values(w, kyr3_api::Color{1.0f, 0.0f, 0.5f, -2.0f}); }),
            (Bytes{0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0, 0, 0, 0xC0}));
}

TEST(WrittenFileNames, TextsInOrderOrTheWholeListFails) {
  auto empty = written_file_names_to_text({});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto names = written_file_names_to_text({"/out/a.shp", "/out/\xc3\xa9t\xc3\xa9.dbf", "b"});
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"/out/a.shp", "/out/\xc3\xa9t\xc3\xa9.dbf", "b"}));

  auto bad = written_file_names_to_text({"/out/a.shp", "/out/\xff.dbf", "c"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "filewriters should not be able to return filenames with invalid utf8");
}

// A reply stream made of messages and an optional failure after them.
template <typename M>
struct ListStream {
  std::deque<M> messages;
  std::optional<std::string> failure;
  int pulls = 0;
  kyr_helper::Result<std::optional<M>> next() {
    ++pulls;
    if (!messages.empty()) {
      M m = std::move(messages.front());
      messages.pop_front();
      return std::optional<M>(std::move(m));
    }
    if (failure) return kyr_helper::fail_message(*failure);
    return std::optional<M>{};
  }
};

::DivaElement element(std::int64_t id, std::optional<std::string> label, std::int32_t owner = 0) {
  ::DivaElement e;
  e.set_id(id);
  if (label) {
    e.mutable_body()->set_label(*label);
    e.mutable_body()->set_owner_id(owner);
  }
  return e;
}

::CommitDesc commit(std::int64_t id, bool with_time) {
  ::CommitDesc c;
  c.set_id(id);
  c.set_commit_message("m" + std::to_string(id));
  if (with_time) c.mutable_created_at()->set_seconds(id);
  return c;
}

TEST(StreamCollectors, ListsInArrivalOrderAndNothingOnFailure) {
  ListStream<::DivaElement> none;
  auto empty = collect_diva_elements(none);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  ListStream<::DivaElement> three{{element(3, "c", 30), element(1, "a", 10), element(2, "b", 20)}, {}};
  auto elements = collect_diva_elements(three);
  ASSERT_TRUE(elements);
  EXPECT_EQ(*elements, (std::vector<DivaElementAbi>{{3, "c", 30}, {1, "a", 10}, {2, "b", 20}}));

  // Two good messages, then the stream fails: its failure, no records, nothing read after it.
  ListStream<::DivaElement> failing{{element(1, "a"), element(2, "b")}, "stream broke"};
  auto failed = collect_diva_elements(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "stream broke");
  EXPECT_EQ(failing.pulls, 3);

  // The second message lacks its body: the whole call aborts although the first was valid.
  ListStream<::DivaElement> bodiless{{element(1, "a"), element(2, std::nullopt), element(3, "c")}, {}};
  EXPECT_EQ(panic_text([&] { (void)collect_diva_elements(bodiless); }), "Field `body` is set.");

  ListStream<::CommitDesc> commits{{commit(2, true), commit(1, true)}, {}};
  auto list = collect_commits(commits);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, 2);
  EXPECT_EQ((*list)[0].created_at, "1970-01-01T00:00:02");
  EXPECT_EQ((*list)[1].commit_message, "m1");
  ListStream<::CommitDesc> timeless{{commit(1, true), commit(2, false)}, {}};
  EXPECT_EQ(panic_text([&] { (void)collect_commits(timeless); }), "Timestamp field is set");
}

::SimpleFeatureClassDescriptionWithFeatureCount listed_class(std::int64_t id, std::int64_t count, bool described) {
  ::SimpleFeatureClassDescriptionWithFeatureCount m;
  m.set_feature_count(count);
  if (described) {
    auto& d = *m.mutable_feature_class_description();
    d.set_id(id);
    d.set_name("class" + std::to_string(id));
    d.set_type(::FeatureClassType_Tin);
    d.mutable_owner()->set_id(4);
    d.mutable_srs()->set_id(5);
  }
  return m;
}

::ElementWithParentCount listed_element(std::int64_t id, std::int64_t parents, bool with_element, bool with_body) {
  ::ElementWithParentCount m;
  m.set_parent_count(parents);
  if (with_element) *m.mutable_element() = element(id, with_body ? std::optional<std::string>("e") : std::nullopt, 9);
  return m;
}

TEST(StreamCollectors, FeatureClassesAndLinkedElements) {
  ListStream<::SimpleFeatureClassDescriptionWithFeatureCount> classes{
      {listed_class(2, 7, true), listed_class(1, 0, true)}, {}};
  auto listed = collect_feature_class_descriptions(classes);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].feature_class_description.id, 2);
  EXPECT_EQ((*listed)[0].feature_class_description.name, "class2");
  EXPECT_EQ((*listed)[0].feature_count, 7);
  EXPECT_EQ((*listed)[1].feature_class_description.id, 1);

  ListStream<::SimpleFeatureClassDescriptionWithFeatureCount> broken{{listed_class(1, 3, true)}, "gone"};
  auto failed = collect_feature_class_descriptions(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "gone");
  ListStream<::SimpleFeatureClassDescriptionWithFeatureCount> bare{{listed_class(1, 3, true), listed_class(2, 1, false)},
                                                                   {}};
  EXPECT_EQ(panic_text([&] { (void)collect_feature_class_descriptions(bare); }),
            "feature_class_description field is set");

  ListStream<::ElementWithParentCount> elements{{listed_element(5, 2, true, true), listed_element(3, 0, true, true)}, {}};
  auto linked = collect_linked_elements(elements);
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, (std::vector<ElementWithParentCountAbi>{{{5, "e", 9}, 2}, {{3, "e", 9}, 0}}));
  ListStream<::ElementWithParentCount> failing{{listed_element(5, 2, true, true)}, "cut"};
  auto cut = collect_linked_elements(failing);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "cut");
  ListStream<::ElementWithParentCount> no_element{{listed_element(5, 2, false, false)}, {}};
  EXPECT_EQ(panic_text([&] { (void)collect_linked_elements(no_element); }), "element field is set");
  ListStream<::ElementWithParentCount> no_body{{listed_element(5, 2, true, false)}, {}};
  EXPECT_EQ(panic_text([&] { (void)collect_linked_elements(no_body); }), "Field `body` is set.");
}

TEST(StreamCollectors, OverTheServersStream) {
  kyr_api_testing::AuthServer server;
  char* error = nullptr;
  const std::string ca = kyr_api_testing::ca_files().pem.string();
  KyrClient* client = kyr3_api::connection::ffi_connect("127.0.0.1", server.port(), kyr_api_testing::kUser,
                                                        kyr_api_testing::kPassword, ca.c_str(), &error);
  ASSERT_NE(client, nullptr) << (error ? error : "");
  struct Case {
    std::size_t messages;
    int end_code;
    std::string outcome; // empty: success
  };
  for (const Case& c : {Case{0, 0, ""}, Case{3, 0, ""}, Case{2, 5, "gone"}}) {
    kyr_storage_server::ScriptedStream<::DownloadTextureForTinResponse> script;
    for (std::size_t i = 0; i < c.messages; ++i) script.messages.emplace_back().mutable_header()->set_size(i + 1);
    script.end_code = c.end_code;
    script.end_message = c.outcome;
    server.server().downloads().script_texture(7, script);
    KyrFeatureApi::Stub stub(client->channel.channel());
    ::IdRequest request;
    request.set_id(7);

    auto stream = kyr3_api::connection::server_stream(client->channel, stub, &KyrFeatureApi::Stub::download_texture, request);
    auto sizes = collect_stream(stream, [](::DownloadTextureForTinResponse&& m) { return m.header().size(); });
    auto again = kyr3_api::connection::server_stream(client->channel, stub, &KyrFeatureApi::Stub::download_texture, request);
    auto drained = drain_stream(again);
    if (c.outcome.empty()) {
      ASSERT_TRUE(sizes) << sizes.error().display();
      std::vector<std::uint64_t> expected;
      for (std::size_t i = 0; i < c.messages; ++i) expected.push_back(i + 1);
      EXPECT_EQ(std::vector<std::uint64_t>(sizes->begin(), sizes->end()), expected);
      EXPECT_TRUE(drained);
    } else {
      ASSERT_FALSE(sizes);
      EXPECT_EQ(sizes.error().display(), c.outcome);
      ASSERT_FALSE(drained);
      EXPECT_EQ(drained.error().display(), c.outcome);
    }
  }
  kyr3_api::connection::ffi_free_client(client);
}

} // namespace
