// Geometries of every kind uploaded through the upload sink (the path readers use) to the
// in-process stand-in over TLS, on the create and the update stream; the recorded streams pass
// the structural check and carry exactly what was pushed.

#include <map>
#include <set>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "kyr_network/message_pool.hpp"
#include "kyr_network/request_layer.hpp"
#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "sending_geometry/geometry_builders.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace upload_test {
namespace {

using kyr_storage_server::testing::well_formed_upload;

// What a recorded stream carried, counted per kind of content.
struct Tally {
  std::size_t headers = 0, footers = 0, points = 0, primitives = 0, split_nodes = 0,
              elevations = 0, node_flag_bytes = 0, region_flag_bytes = 0;
  std::map<std::uint32_t, std::size_t> property_values; // by property number, all parts
  std::map<std::uint64_t, std::size_t> cell_faces;      // by face number
  // Feature types of the headers after the first, in stream order; the first header stands for the
  // whole geometry.
  std::vector<int> part_types;
  std::set<std::size_t> primitive_widths;
};

// Counts by missing_length, which covers missing values as well as present ones; a buffer of
// another kind counts as 0.
std::size_t property_value_count(const ::PropertyBuffer& b) {
  switch (b.buffer_case()) {
  case ::PropertyBuffer::kBinaryEncodedBuffer: return b.binary_encoded_buffer().missing_length();
  case ::PropertyBuffer::kBoolBuffer: return b.bool_buffer().missing_length();
  case ::PropertyBuffer::kStringBuffer: return b.string_buffer().missing_length();
  default: return 0;
  }
}

// Walks the recorded messages once and adds up their contents, so the totals do not depend on how
// the sink split them into messages.
template <typename S>
Tally tally(const RecordedCall& call) {
  Tally t;
  for (const auto& m : messages<S>(call)) {
    if (m.has_header()) {
      ++t.headers;
      if (t.headers > 1) t.part_types.push_back(m.header().feature_type());
    }
    t.footers += m.has_footer();
    if (m.has_point_buffer()) t.points += m.point_buffer().points_size();
    if (m.has_primitive_buffer()) {
      t.primitives += m.primitive_buffer().primitives_size();
      for (const auto& p : m.primitive_buffer().primitives()) t.primitive_widths.insert(p.indices_size());
    }
    // For a hull stream this block is discarded at compile time, so its message type need not have
    // the accessors used here.
    if constexpr (!S::kIsHull) {
      if (m.has_property_buffer()) {
        t.property_values[m.property_buffer().property_number()] += property_value_count(m.property_buffer());
      }
      if (m.has_split_node_buffer()) t.split_nodes += m.split_node_buffer().split_nodes_size();
      if (m.has_elevation_buffer()) t.elevations += m.elevation_buffer().data().missing_length();
      if (m.has_flags_buffer()) {
        (m.flags_buffer().flag_kind() == 2 ? t.node_flag_bytes : t.region_flag_bytes) +=
            m.flags_buffer().flag_data().size();
      }
      if (m.has_cell_face_buffer()) {
        t.cell_faces[m.cell_face_buffer().face_number()] += m.cell_face_buffer().cell_faces_size();
      }
    }
  }
  return t;
}

// Takes one geometry from the sink to the recorded call for the typed tests below, which then only
// have to compare contents: completion and the structural check are already covered here.
template <typename S>
class GeometryUpload : public ::testing::Test, public UploadFixture {
protected:
  // Uploads one geometry through the sink; the recorded call of the stream.
  RecordedCall upload(kyr_geometry::BufferedGeometry g) {
    auto request = this->template request<S>();
    sg::UploadGeometrySink<S> sink(request.sender);
    auto pushed = sink.push_geometry(std::move(g));
    EXPECT_TRUE(pushed) << pushed.error().full();
    auto call = request.calls.receive();
    EXPECT_TRUE(call);
    if (call) {
      // finish() gets the result of the push; given a failed one it fails as well, which the last
      // test of these relies on.
      auto reply = call->finish(pushed);
      EXPECT_TRUE(reply) << reply.error().full();
    }
    auto recorded = this->template ended_call<S>();
    EXPECT_EQ(recorded.end, CallEnd::Completed);
    EXPECT_TRUE(well_formed_upload(recorded));
    return recorded;
  }
};
using FeatureStreams = ::testing::Types<sg::CreateStream, sg::UpdateStream>;
// Each typed test runs once per stream type. In the test bodies the fixture's members need this->,
// because the base class depends on the type parameter.
TYPED_TEST_SUITE(GeometryUpload, FeatureStreams);

TYPED_TEST(GeometryUpload, PointSet) {
  auto t = tally<TypeParam>(this->upload(point_set(9000)));
  // One header and footer for the geometry and one pair for its single part.
  EXPECT_EQ(t.headers, 2u);
  EXPECT_EQ(t.footers, 2u);
  EXPECT_EQ(t.points, 9000u);
  // operator[] adds a zero for a property that did not arrive, so an absent one shows as a wrong
  // count. The 9000 include the missing values.
  EXPECT_EQ(t.property_values[0], 9000u);
  EXPECT_EQ(t.part_types, std::vector<int>{0});
}

TYPED_TEST(GeometryUpload, TinWithPointAndCellProperties) {
  auto t = tally<TypeParam>(this->upload(tin(10000)));
  // A strip of 10000 triangles has 10002 points; the point property follows the points and the
  // cell property the triangles.
  EXPECT_EQ(t.points, 10002u);
  EXPECT_EQ(t.primitives, 10000u);
  EXPECT_EQ(t.primitive_widths, std::set<std::size_t>{3});
  EXPECT_EQ(t.property_values[0], 10002u);
  EXPECT_EQ(t.property_values[1], 10000u);
  EXPECT_EQ(t.part_types, std::vector<int>{1});
}

TYPED_TEST(GeometryUpload, MultiLine) {
  // One segment more than a 4096-element message holds, so the primitives have to spill into a
  // second message.
  auto t = tally<TypeParam>(this->upload(multi_line(4097)));
  EXPECT_EQ(t.primitives, 4097u);
  EXPECT_EQ(t.primitive_widths, std::set<std::size_t>{2});
  EXPECT_EQ(t.part_types, std::vector<int>{2});
}

TYPED_TEST(GeometryUpload, VoxetWithRegionFlags) {
  auto recorded = this->upload(voxet());
  auto t = tally<TypeParam>(recorded);
  // The nodes of a regular grid follow from its box and axes, so no points are sent.
  EXPECT_EQ(t.points, 0u);
  EXPECT_EQ(t.property_values[0], 1000u);
  EXPECT_EQ(t.region_flag_bytes, 5000u);
  EXPECT_EQ(t.part_types, std::vector<int>{4});
  const auto ms = messages<TypeParam>(recorded);
  // ms[0] is the header of the whole geometry, ms[1] that of the part, which carries the grid's
  // details.
  const auto& part = ms[1].header();
  ASSERT_TRUE(part.has_grid_extras());
  EXPECT_EQ(part.grid_extras().bounds().upper().u(), 10u);
  EXPECT_EQ(part.grid_extras().region_flags_header().regions_size(), 2);
  EXPECT_FALSE(part.grid_extras().has_elevation());
}

TYPED_TEST(GeometryUpload, ElevationGridWithHeights) {
  auto recorded = this->upload(elevation_grid());
  auto t = tally<TypeParam>(recorded);
  // Covers all 40 x 30 nodes, the 110 missing heights among them.
  EXPECT_EQ(t.elevations, 1200u);
  EXPECT_EQ(t.part_types, std::vector<int>{8});
  const auto ms = messages<TypeParam>(recorded);
  EXPECT_TRUE(ms[1].header().grid_extras().has_elevation());
}

TYPED_TEST(GeometryUpload, SGridWithSplitNodesFacesAndFlags) {
  auto recorded = this->upload(sgrid(5000));
  auto t = tally<TypeParam>(recorded);
  EXPECT_EQ(t.points, 125u);
  EXPECT_EQ(t.split_nodes, 5000u);
  // 125 nodes with 4 bytes each; the region flags below are 64 cells with 4 bytes each.
  EXPECT_EQ(t.node_flag_bytes, 500u);
  EXPECT_EQ(t.region_flag_bytes, 256u);
  EXPECT_EQ(t.property_values[0], 64u);
  // The empty second face sends no cell faces and so has no entry here, though its name still
  // stands in the header's metadata below. The outer parentheses keep the commas of the map type
  // inside one macro argument.
  EXPECT_EQ((t.cell_faces), (std::map<std::uint64_t, std::size_t>{{0, 10}}));
  const auto ms = messages<TypeParam>(recorded);
  const auto& extras = ms[1].header().grid_extras();
  EXPECT_EQ(extras.node_flags_esize(), 4u);
  EXPECT_EQ(extras.sgrid_prop_alignment(), PropertyAlignment_CellAligned);
  ASSERT_EQ(extras.split_faces_metadata_size(), 2);
  EXPECT_EQ(extras.split_faces_metadata(0).face_name(), "fault");
  EXPECT_TRUE(extras.split_faces_metadata(0).sided());
  EXPECT_EQ(extras.split_faces_metadata(1).face_name(), "unused");
}

TYPED_TEST(GeometryUpload, CollectionOfSeveralParts) {
  auto recorded = this->upload(collection());
  auto t = tally<TypeParam>(recorded);
  EXPECT_EQ(t.headers, 4u);
  EXPECT_EQ(t.footers, 4u);
  EXPECT_EQ(t.part_types, (std::vector<int>{0, 1, 2}));
  // Point set, TIN and line in turn: 50 triangles need 52 points and 10 segments need 11.
  EXPECT_EQ(t.points, 100u + 52u + 11u);
  EXPECT_EQ(t.primitive_widths, (std::set<std::size_t>{2, 3}));
  // Parts are flushed in opening order: each part's footer precedes the next part's rest.
  const auto ms = messages<TypeParam>(recorded);
  // The whole geometry's header opens the stream and its footer, with the same id, closes it
  // around the parts.
  EXPECT_EQ(ms.front().header().feature_type(), FeatureClassType_SubdividedGeometry);
  EXPECT_EQ(ms.back().footer().id(), ms.front().header().id());
}

// A reader's runs (points in blocks, triangles as flat vertex indices, runs crossing the
// 4096-element messages) reach the server as the same points and triangles in the same order.
TEST(UploadRuns, RunsCarryThePointsAndTrianglesInOrder) {
  UploadFixture f;
  auto request = f.request<sg::CreateStream>();
  std::vector<kg::Point> points;
  std::vector<std::uint64_t> indices;
  for (std::size_t i = 0; i < 9001; ++i) points.push_back({double(i), double(i % 3), -double(i)});
  // 9001 points give 8999 triangles. The order i, i + 2, i + 1 is not ascending, so vertices
  // sorted on the way would be noticed.
  for (std::uint64_t i = 0; i + 2 < points.size(); ++i) indices.insert(indices.end(), {i, i + 2, i + 1});
  // Declared outside the block because finish() needs it after the sink is gone.
  kyr_helper::Status pushed;
  {
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    kg::SubdividedGeometry whole{common("runs"), {}};
    ASSERT_TRUE(sink.begin_geometry(kg::BufferedGeometry::collection(std::move(whole))));
    ASSERT_TRUE(sink.begin_part(kg::GeometryTag::Tin, {}, std::nullopt, std::monostate{}, std::nullopt));
    const std::span<const kg::Point> p(points);
    // Runs and single pushes are mixed: 100 points, then one, then 8900. The last run starts with
    // 101 points already taken, so the 4096-element boundaries fall inside it.
    ASSERT_TRUE(sink.push_points(p.first(100)));
    // The sink numbers the points in order, runs included, as readers that count them rely on.
    EXPECT_TRUE(sink.numbers_points_in_order());
    const auto index = sink.push_point(p[100]);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, 100u);
    ASSERT_TRUE(sink.push_points(p.subspan(101)));
    const std::span<const std::uint64_t> v(indices);
    // Lengths count vertex indices, not triangles, hence the factor 3: 4000 triangles, then 1,
    // then 4998.
    ASSERT_TRUE(sink.push_primitives(v.first(3 * 4000), 3));
    ASSERT_TRUE(sink.push_primitive(v.subspan(3 * 4000, 3)));
    ASSERT_TRUE(sink.push_primitives(v.subspan(3 * 4001), 3));
    ASSERT_TRUE(sink.end_part());
    pushed = sink.end_geometry();
    ASSERT_TRUE(pushed) << pushed.error().full();
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->finish(pushed));
  const auto recorded = f.ended_call<sg::CreateStream>();
  EXPECT_TRUE(well_formed_upload(recorded));
  std::vector<kg::Point> got_points;
  std::vector<std::uint64_t> got_indices;
  for (const auto& m : messages<sg::CreateStream>(recorded)) {
    if (m.has_point_buffer())
      for (const auto& q : m.point_buffer().points()) got_points.push_back({q.x(), q.y(), q.z()});
    if (m.has_primitive_buffer())
      for (const auto& t : m.primitive_buffer().primitives())
        got_indices.insert(got_indices.end(), t.indices().begin(), t.indices().end());
  }
  // Compared as a boolean, so a mismatch does not print thousands of elements.
  EXPECT_TRUE(got_points == points);
  EXPECT_TRUE(got_indices == indices);
}

// A run that does not fit the open part fails as the primitive one by one would, and an empty
// run is no push at all.
TEST(UploadRuns, RunsThatDoNotFitThePartFail) {
  struct Case {
    const char* name;
    kg::GeometryTag part;
    std::vector<std::uint64_t> vertices;
    std::size_t per;
    const char* message;
  };
  // The first case is a whole number of primitives and fails on the vertex count alone; the second
  // leaves one index over. With 0 vertices per primitive the check has to come before any division
  // by that number. The last run is well formed, but its part takes no primitives.
  const Case cases[] = {
      {"tetrahedra into a TIN", kg::GeometryTag::Tin, {0, 1, 2, 3}, 4, "A primitive of 4 vertices does not fit the mesh"},
      {"a ragged run", kg::GeometryTag::Tin, {0, 1, 2, 3}, 3,
       "4 vertex indices are no whole number of primitives of 3 vertices"},
      {"no vertices per primitive", kg::GeometryTag::Tin, {0, 1}, 0,
       "2 vertex indices are no whole number of primitives of 0 vertices"},
      {"triangles into a point set", kg::GeometryTag::PointSet, {0, 1, 2}, 3,
       "Cannot push primitives into a part that is no mesh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploadFixture f;
    auto request = f.request<sg::CreateStream>();
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    kg::SubdividedGeometry whole{common("runs"), {}};
    ASSERT_TRUE(sink.begin_geometry(kg::BufferedGeometry::collection(std::move(whole))));
    ASSERT_TRUE(sink.begin_part(c.part, {}, std::nullopt, std::monostate{}, std::nullopt));
    // Succeeds in the point set part too, although that part refuses a run of triangles.
    EXPECT_TRUE(sink.push_primitives({}, 3));
    auto pushed = sink.push_primitives(c.vertices, c.per);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().display(), c.message);
  }
}

// A layer that keeps the first attempt's messages for a second one, which it never asks for.
class KeepForRetry final : public kyr_network::RequestLayer {
public:
  kyr_network::Metadata attempt_headers() const override { return {}; }
  // Answers false for every outcome, so the stream is tried once although its messages are kept.
  bool retry_after(const kyr_network::AttemptOutcome&) const override { return false; }
};

// The encoded bytes of written point and primitive buffers go back for reuse also when a
// per-request layer shares them with the frames kept for a second attempt (once neither holds
// them), instead of being freed; the stream still carries everything.
TEST(UploadRuns, MessagesKeptForASecondAttemptAreReusedOnceWritten) {
  // The pool is shared by the whole process; bytes left by earlier tests could make kept()
  // positive without this upload.
  kyr_network::EncodedBytesPool::instance().drain();
  UploadFixture f;
  kyr_network::CallOptions options;
  options.layer = std::make_shared<KeepForRetry>();
  auto request = sg::make_upload_request<sg::CreateStream>(f.server.channel(kyr_network::channel_arguments()),
                                                           params<sg::CreateStream>(), {101, 102, 103}, options);
  kyr_helper::Status pushed;
  {
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    // 50002 points and 50000 triangles need at least 13 messages each at 4096 elements, so there
    // are many buffers to give back.
    pushed = sink.push_geometry(tin(50000));
    ASSERT_TRUE(pushed) << pushed.error().full();
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  ASSERT_TRUE(call->finish(pushed));
  const auto t = tally<sg::CreateStream>(f.ended_call<sg::CreateStream>());
  EXPECT_EQ(t.points, 50002u);
  EXPECT_EQ(t.primitives, 50000u);
  // Checked after the call has ended, since the bytes go back only once they are written and the
  // kept frames have let go of them. The exact number is left open.
  EXPECT_GT(kyr_network::EncodedBytesPool::instance().kept(), 0u);
}

// Grid parts count their properties: a regular grid holds one value per point of its box whatever
// the alignment; an s-grid's box counts nodes, its cells are one fewer along each axis.
TEST(GridValueCounts, PropertiesOfTheWrongLengthAreRefusedAtTheFlush) {
  struct Case {
    const char* name;
    kg::BufferedGeometry geometry;
    const char* message;
  };
  // A box of 9 x 9 x 9 gives 729, the number both cases below miss.
  auto voxet_with = [](kg::GeometryProperty p) {
    return kg::BufferedGeometry::voxet(kg::regular_grid_new("voxet", {std::move(p)}, {}, {0, 0, 0}, false,
                                                            std::nullopt, std::nullopt, bound(9, 9, 9), axes()));
  };
  // Not const, since the geometries are moved out of the cases. 1000 would be the 10 x 10 x 10
  // corners around 9 cells per axis and is still refused; 730 is one too many. Between the two the
  // alignment changes only the noun in the message.
  Case cases[] = {
      {"nodes", voxet_with(f64_property("porosity", 1000)),
       "Property 'porosity' has 1000 values but the geometry has 729 vertices"},
      {"cells", voxet_with(f64_property("facies", 730, kg::PropertyAlignment::CellAligned)),
       "Property 'facies' has 730 values but the geometry has 729 cells"},
  };
  for (auto& c : cases) {
    UploadFixture f;
    auto request = f.request<sg::CreateStream>();
    sg::UploadGeometrySink<sg::CreateStream> sink(request.sender);
    auto pushed = sink.push_geometry(std::move(c.geometry));
    ASSERT_FALSE(pushed) << c.name;
    EXPECT_EQ(pushed.error().display(), c.message);
    // No call need exist after a refusal, so its absence is accepted; if there is one, finishing
    // it with the failed push has to fail as well.
    if (auto call = request.calls.receive()) {
      EXPECT_FALSE(call->finish(pushed)) << c.name;
    }
    // A refused geometry must leave no feature on the server, not even a partial one.
    EXPECT_TRUE(f.server.state().features().empty()) << c.name;
  }
}

} // namespace
} // namespace upload_test
