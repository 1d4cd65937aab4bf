// A download handed to a writer as its GeometrySource: the kind and name from the header, parts
// or the whole geometry rebuilt as they arrive, and a stream cut short failing the read.

#include <gtest/gtest.h>

#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/download_source.hpp"
#include "receiving_geometry/fixtures.hpp"
#include "receiving_geometry/stream_builder.hpp"
#include "support/storage_server_tls.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;
using kyr_geometry::GeometryTag;
using kyr_storage_server::ScriptedStream;

class WriterSource : public ::testing::Test {
protected:
  kyr_storage_server::testing::TestServer server;
  std::shared_ptr<grpc::Channel> channel = server.channel(kyr_network::channel_arguments());

  std::unique_ptr<kyr_geometry::GeometrySource> source(std::vector<::LoadFeatureStream> messages) {
    server.server().downloads().script_download(3, ScriptedStream<::LoadFeatureStream>{std::move(messages), 0, {}});
    ::LoadFeature2Request request;
    request.set_feature_id(3);
    auto d = rg::load_feature2(channel, request);
    EXPECT_TRUE(d) << d.error().full();
    return std::make_unique<rg::DownloadSource>(std::move(*d));
  }
};

TEST_F(WriterSource, SingleGeometryLoadsAsItself) {
  const auto tin = fixtures::tin();
  auto s = source(stream_builder::download_of(tin));
  EXPECT_EQ(s->tag(), GeometryTag::Tin);
  EXPECT_EQ(s->name(), "tin");
  auto none = s->next_part();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto g = s->load();
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_TRUE(*g == tin);
  EXPECT_FALSE(s->load());
}

TEST_F(WriterSource, CollectionPartsOneByOne) {
  const auto c = fixtures::collection();
  auto s = source(stream_builder::download_of(c));
  EXPECT_EQ(s->tag(), GeometryTag::Collection);
  const auto& want = c.get_if<kyr_geometry::SubdividedGeometry>()->parts;
  for (const auto& w : want) {
    auto part = s->next_part();
    ASSERT_TRUE(part && *part) << (part ? "ended early" : part.error().full());
    EXPECT_TRUE(**part == w);
  }
  auto end = s->next_part();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_F(WriterSource, ProfileLoadsWhole) {
  const auto p = fixtures::profile();
  auto s = source(stream_builder::download_of(p));
  EXPECT_EQ(s->tag(), GeometryTag::Profile);
  auto g = s->load();
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_TRUE(*g == p);
}

// The property list is known from the first part's header; the part asked for it stays for the
// read that follows, which gives the whole geometry.
TEST_F(WriterSource, PropertyListBeforeTheValues) {
  for (const auto& g : {fixtures::tin(), fixtures::collection(), fixtures::profile(), fixtures::point_set()}) {
    SCOPED_TRACE(static_cast<int>(g.tag()));
    const auto expected = kyr_geometry::geometry_property_descriptors(g);
    auto s = source(stream_builder::download_of(g));
    auto list = s->properties();
    ASSERT_TRUE(list) << list.error().full();
    EXPECT_EQ(*list, expected);
    EXPECT_EQ(*s->properties(), expected); // asked again: the same
    auto whole = s->load();
    ASSERT_TRUE(whole) << whole.error().full();
    EXPECT_TRUE(*whole == g);
    EXPECT_EQ(*s->properties(), expected); // and after the read
  }
  bool some_listed = false;
  for (const auto& g : {fixtures::tin(), fixtures::collection(), fixtures::point_set()})
    some_listed |= !kyr_geometry::geometry_property_descriptors(g).empty();
  EXPECT_TRUE(some_listed) << "the fixtures carry properties";
}

TEST_F(WriterSource, StreamWithoutFooterFailsTheRead) {
  auto msgs = stream_builder::download_of(fixtures::point_set());
  msgs.pop_back();
  auto s = source(msgs);
  auto g = s->load();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().display(), "Invalid state: Expected footer as last message");
}

} // namespace
