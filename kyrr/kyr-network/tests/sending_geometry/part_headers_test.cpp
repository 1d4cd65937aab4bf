// The headers of a collection's parts, footers in their encoded form, and the geometry ids: parts
// whose headers differ only in their ids send copies of one encoded header, which must be byte
// for byte the header built for each part; any other difference (type, attributes to the bit,
// origin, properties, a renamed collection) gets a header of its own.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "kyr_network/sending_geometry/collection_sender.hpp"
#include "sending_geometry/collector.hpp"

namespace {

namespace sg = kyr_network::sending_geometry;
namespace kg = kyr_geometry;
using sending_test::Collector;

sg::GeometryId id_of(const std::string& bytes) {
  sg::GeometryId id{};
  EXPECT_EQ(bytes.size(), id.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), id.size()), id.begin());
  return id;
}

kg::AttributeList float_attribute(double v) {
  return {{kg::ObjectAttributeKey::custom("depth"), kg::ObjectAttributeValue::float64(v)}};
}

// One part as the test opens it: its type, its own attributes and properties, and the
// collection's origin at its opening.
struct PartCase {
  const char* name;
  bool points = false;
  kg::AttributeList attributes;
  std::optional<std::vector<sg::PropertyDescription>> properties;
  kg::Point origin{0, 0, 0};
};

template <typename S>
void check_part_headers(const typename sg::UploadTraits<S>::Params& params) {
  using Envelope = typename S::Envelope;
  const std::vector<sg::PropertyDescription> one_property = {
      {"porosity", kg::PropertyValueType::Float64, kg::PropertyAlignment::PointAligned, true}};
  const auto none = std::optional<std::vector<sg::PropertyDescription>>{};
  const kg::Point zero{0, 0, 0}, negative_zero{-0.0, 0, 0};
  const PartCase cases[] = {
      {"first", false, {}, none, zero},
      {"same as the first", false, {}, none, zero},
      {"same again", false, {}, none, zero},
      {"a point set", true, {}, none, zero},
      {"attribute 0.0", false, float_attribute(0.0), none, zero},
      {"attribute -0.0", false, float_attribute(-0.0), none, zero},
      {"attribute -0.0 again", false, float_attribute(-0.0), none, zero},
      {"origin -0.0", false, {}, none, negative_zero},
      {"origin 0.0", false, {}, none, zero},
      {"own properties", false, {}, one_property, zero},
      {"own properties again (other ids)", false, {}, one_property, zero},
      {"renamed", false, {}, none, zero},
  };
  Collector<Envelope> collector(64);
  sg::UploadMetadata collection_metadata{"collection", {{kg::ObjectAttributeKey::custom("kind"),
                                                         kg::ObjectAttributeValue::string("fault")}},
                                         {0, 0, 0}, false};
  const std::vector<sg::PropertyIdEntry> defaults = {{one_property.front(), 7}};
  auto collection = sg::CollectionSender<S>::new_with_existing_sink(
      sg::PropertyIdPool({21, 22, 23, 24}), params, collection_metadata, defaults,
      sg::OpenStream<S>{collector.sender(), std::stop_source{}}, sg::feature_type::kSubdividedGeometry);
  ASSERT_TRUE(collection);
  // What each part's header is made of, as the collection makes it.
  std::vector<std::pair<sg::UploadMetadata, std::vector<sg::PropertyIdEntry>>> inputs;
  std::int64_t next_id = 21;
  for (const auto& c : cases) {
    collection->metadata().origin = c.origin;
    if (std::string(c.name) == "renamed") collection->metadata().name = "renamed collection";
    const auto& m = collection->metadata();
    std::vector<sg::PropertyIdEntry> entries = defaults;
    if (c.properties) {
      entries.clear();
      for (const auto& d : *c.properties) entries.push_back({d, next_id++});
    }
    inputs.push_back({sg::UploadMetadata{m.name, kg::attributes_merge(c.attributes, m.attributes), m.origin,
                                         m.temporal_z_axis},
                      entries});
    if (c.points) ASSERT_TRUE(collection->create_pointset(c.attributes, c.properties));
    else ASSERT_TRUE(collection->create_tin(c.attributes, c.properties));
  }
  const sg::GeometryId parent = collection->id();
  ASSERT_TRUE(std::move(*collection).flush());
  const auto messages = collector.finish();
  std::vector<const typename S::Header*> headers;
  for (const auto& m : messages)
    if (m.has_header() && m.header().has_belongs_to()) headers.push_back(&m.header());
  ASSERT_EQ(headers.size(), std::size(cases));
  std::set<std::string> ids;
  for (std::size_t i = 0; i < headers.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const sg::GeometryId id = id_of(headers[i]->id());
    EXPECT_TRUE(ids.insert(headers[i]->id()).second);
    EXPECT_EQ(id[6] >> 4, 4);        // version 4
    EXPECT_EQ(id[8] & 0xC0, 0x80);   // variant 10
    const sg::HeaderInput in{.metadata = &inputs[i].first,
                             .feature_type = cases[i].points ? sg::feature_type::kPointSet : sg::feature_type::kTin,
                             .properties = inputs[i].second,
                             .grid_extras = nullptr,
                             .id = id,
                             .belongs_to = parent};
    auto built = sg::UploadTraits<S>::header(params, in);
    ASSERT_TRUE(built);
    EXPECT_EQ(headers[i]->SerializeAsString(), built->SerializeAsString());
  }
}

TEST(PartHeaders, CopiedHeadersAreTheHeadersBuiltForTheirParts) {
  sg::CreateParams create;
  create.name = "feature";
  create.feature_class_id = 5;
  create.commit_id = 9;
  create.srs.set_srs_id(25832);
  check_part_headers<sg::CreateStream>(create);
  sg::UpdateParams update; // its headers carry the metadata's name
  update.text = "lock";
  update.geometry_id = 77;
  check_part_headers<sg::UpdateStream>(update);
}

// A footer and the element buffers in their encoded form serialise as the messages themselves.
TEST(PartHeaders, EncodedFootersAreTheFootersBytes) {
  sg::GeometryId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xF0 + i);
  ::UploadFooter footer;
  sg::set_id(footer.mutable_id(), id);
  std::string bytes;
  sg::encode_footer(bytes, id);
  EXPECT_EQ(bytes, footer.SerializeAsString());
  Collector<::CreateFeatureStream> collector;
  auto sender = collector.sender();
  ASSERT_TRUE(sg::send_footer<sg::CreateStream>(sender, id));
  sender.release();
  const auto messages = collector.finish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].SerializeAsString(), sg::envelope<sg::CreateStream>(std::move(footer)).SerializeAsString());
}

// Geometry ids are random version-4 UUIDs, never twice the same; a forked child draws its own
// (it does not hand out the ids its parent drew for itself before the fork).
TEST(GeometryIds, AreDistinctVersion4UuidsAlsoAcrossAFork) {
  std::set<sg::GeometryId> seen;
  for (int i = 0; i < 10000; ++i) {
    const auto id = sg::new_geometry_id();
    EXPECT_EQ(id[6] >> 4, 4);
    EXPECT_EQ(id[8] & 0xC0, 0x80);
    EXPECT_TRUE(seen.insert(id).second);
  }
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto id = sg::new_geometry_id();
    const bool written = ::write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  ::close(pipe_ends[1]);
  sg::GeometryId child{};
  ASSERT_EQ(::read(pipe_ends[0], child.data(), child.size()), static_cast<ssize_t>(child.size()));
  ::close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto parent = sg::new_geometry_id();
  EXPECT_NE(child, parent);
  EXPECT_FALSE(seen.count(child));
}

} // namespace
