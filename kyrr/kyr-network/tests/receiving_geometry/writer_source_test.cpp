// A download handed to a writer as its GeometrySource: the kind and name from the header, parts
// or the whole geometry rebuilt as they arrive, and a stream cut short failing the read.

#include <gtest/gtest.h>

#include <fmt/format.h>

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

  // The script is registered before the request is made, and under the same feature id, 3, that
  // the request asks for.
  std::unique_ptr<kyr_geometry::GeometrySource> source(std::vector<::LoadFeatureStream> messages) {
    server.server().downloads().script_download(3, ScriptedStream<::LoadFeatureStream>{std::move(messages), 0, {}});
    ::LoadFeature2Request request;
    request.set_feature_id(3);
    auto d = rg::load_feature2(channel, request);
    EXPECT_TRUE(d) << d.error().full();
    return std::make_unique<rg::DownloadSource>(std::move(*d));
  }
};

// A single geometry has no parts: next_part() succeeds with an empty value and leaves the geometry
// for load(). It can be loaded once; the second load() fails.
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
    // Two levels are checked: the result itself, which is false on an error, and the optional in
    // it, which is empty at the end. The message tells the two apart.
    ASSERT_TRUE(part && *part) << (part ? "ended early" : part.error().full());
    EXPECT_TRUE(**part == w);
  }
  // The end is a success with an empty value, not an error.
  auto end = s->next_part();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

// load() has to return a profile equal to the original with its own tag, though the reader's other
// way in is part by part.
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
    // Adds the tag number to any failure in this round of the loop, to show which geometry it was.
    SCOPED_TRACE(static_cast<int>(g.tag()));
    // Worked out from the geometry in memory, so it doesn't depend on the download being tested.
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
  // Without this, the comparisons above would also pass if every list were empty on both sides.
  bool some_listed = false;
  for (const auto& g : {fixtures::tin(), fixtures::collection(), fixtures::point_set()})
    some_listed |= !kyr_geometry::geometry_property_descriptors(g).empty();
  EXPECT_TRUE(some_listed) << "the fixtures carry properties";
}

/// Everything a streamed geometry holds, drained stream by stream.
struct Drained {
  kyr_geometry::StreamedGeometryHeader header;
  std::vector<kyr_geometry::Point> points;
  std::vector<kyr_geometry::ElementIndices> elements;
  // The outer index is the property number, in the order of the header's list.
  std::vector<std::vector<kyr_geometry::PropertyValueItem>> properties;
  // An empty optional is a position without a value, which keeps later values in place.
  std::vector<std::optional<double>> elevations;
  std::optional<kyr_geometry::RegionFlags> region_flags;
  std::vector<std::uint8_t> node_flags;
  std::vector<kyr_geometry::FullSplitNode> split_nodes;
  // The outer index is the face set, in the order of the header's face_sets.
  std::vector<std::vector<kyr_geometry::CellFace>> faces;
};

// Reads a stream to its end. A stream that isn't there gives an empty vector, just as one without
// items does, so that difference has to show in the header comparison.
template <typename T>
std::vector<T> drain_stream(std::optional<kyr_geometry::ItemStreamPtr<T>> stream) {
  std::vector<T> out;
  if (!stream) return out;
  while (auto item = (*stream)->next()) {
    EXPECT_TRUE(*item) << item->error().full();
    // An error ends the reading: there is no item to take, and what came before it is returned.
    if (!*item) break;
    out.push_back(std::move(**item));
  }
  return out;
}

// Uses the geometry up, since its streams can't be taken a second time. The header is copied first
// because it tells how many property and face streams to ask for.
Drained drain(kyr_geometry::StreamedGeometry& g) {
  Drained d;
  d.header = g.header();
  auto flags = g.collect_region_flag_data();
  EXPECT_TRUE(flags);
  // On failure the field stays empty, and the check above has already recorded it.
  if (flags) d.region_flags = std::move(*flags);
  d.points = drain_stream(g.take_points());
  d.elements = drain_stream(g.take_elements());
  for (std::size_t i = 0; i < d.header.properties.size(); ++i) d.properties.push_back(drain_stream(g.take_property(i)));
  d.elevations = drain_stream(g.take_elevation_source());
  d.node_flags = drain_stream(g.take_node_flags());
  d.split_nodes = drain_stream(g.take_split_nodes());
  for (std::size_t i = 0; i < d.header.face_sets.size(); ++i) d.faces.push_back(drain_stream(g.take_faces(i)));
  // Every stream is taken once.
  EXPECT_FALSE(g.take_points());
  for (std::size_t i = 0; i < d.header.properties.size(); ++i) EXPECT_FALSE(g.take_property(i));
  return d;
}

// Compares field by field with checks that don't stop, so one run shows every field that differs.
// The text names the geometry and part in each failure.
void expect_same(const Drained& got, const Drained& want, const std::string& what) {
  EXPECT_EQ(got.header.tag, want.header.tag) << what;
  EXPECT_EQ(got.header.name, want.header.name) << what;
  EXPECT_EQ(got.header.attributes, want.header.attributes) << what;
  EXPECT_EQ(got.header.temporal_z_axis, want.header.temporal_z_axis) << what;
  EXPECT_EQ(got.header.properties, want.header.properties) << what;
  EXPECT_EQ(got.header.bounds, want.header.bounds) << what;
  EXPECT_EQ(got.header.orientation, want.header.orientation) << what;
  EXPECT_EQ(got.header.has_elevation, want.header.has_elevation) << what;
  EXPECT_EQ(got.header.region_flags, want.header.region_flags) << what;
  EXPECT_EQ(got.header.prop_alignment, want.header.prop_alignment) << what;
  EXPECT_EQ(got.header.node_flags_esize, want.header.node_flags_esize) << what;
  EXPECT_EQ(got.header.face_sets, want.header.face_sets) << what;
  EXPECT_EQ(got.points, want.points) << what;
  EXPECT_EQ(got.elements, want.elements) << what;
  EXPECT_EQ(got.properties, want.properties) << what;
  EXPECT_EQ(got.elevations, want.elevations) << what;
  EXPECT_EQ(got.region_flags, want.region_flags) << what;
  EXPECT_EQ(got.node_flags, want.node_flags) << what;
  EXPECT_EQ(got.split_nodes, want.split_nodes) << what;
  EXPECT_EQ(got.faces, want.faces) << what;
}

// A download streamed part by part gives the same items as the same geometry held in memory.
TEST_F(WriterSource, StreamedPartsEqualTheGeometryInMemory) {
  const std::pair<const char*, kyr_geometry::BufferedGeometry> cases[] = {
      {"point set", fixtures::point_set()}, {"tin", fixtures::tin()},
      {"lines", fixtures::multi_line()},    {"tetrahedral", fixtures::tetrahedral()},
      {"voxet", fixtures::voxet()},         {"elevation grid", fixtures::elevation_grid()},
      {"sgrid", fixtures::sgrid()},         {"collection", fixtures::collection()},
      {"profile", fixtures::profile()}};
  for (const auto& [what, geometry] : cases) {
    // The same geometry is read from the scripted download and from memory, in step, so the memory
    // source supplies the expected parts.
    auto s = source(stream_builder::download_of(geometry));
    kyr_geometry::InMemorySource memory(geometry);
    // No upper bound is needed: the loop leaves when both sources have ended, and k serves only to
    // name the part.
    for (std::size_t k = 0;; ++k) {
      auto got = s->next_streamed();
      auto want = memory.next_streamed();
      ASSERT_TRUE(got && want) << what << ": " << (got ? want.error().full() : got.error().full());
      // Both sources must end at the same part. This has to stop the test, because the lines below
      // dereference both values.
      ASSERT_EQ(got->has_value(), want->has_value()) << what << " part " << k;
      if (!*got) break;
      // The three stars go through the result, the optional in it and the pointer that holds the
      // streamed geometry.
      expect_same(drain(***got), drain(***want), fmt::format("{} part {}", what, k));
    }
  }
}

TEST_F(WriterSource, StreamedWithoutFooterFailsAtTheEnd) {
  auto msgs = stream_builder::download_of(fixtures::tin());
  // The footer is the last message the builder writes, so removing one message cuts off exactly
  // that.
  msgs.pop_back();
  auto s = source(msgs);
  auto part = s->next_streamed();
  ASSERT_TRUE(part && *part);
  (void)drain(***part);
  // The part itself reads without an error; the missing footer is noticed only when the source
  // looks for what follows it.
  auto end = s->next_streamed();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().display(), "Invalid state: Expected footer as last message");
}

// load() reads to the end in one go, so here the same error takes the place of the geometry, even
// though all of its data arrived.
TEST_F(WriterSource, StreamWithoutFooterFailsTheRead) {
  auto msgs = stream_builder::download_of(fixtures::point_set());
  msgs.pop_back();
  auto s = source(msgs);
  auto g = s->load();
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().display(), "Invalid state: Expected footer as last message");
}

} // namespace
