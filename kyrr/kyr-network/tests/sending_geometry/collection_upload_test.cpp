// Uploads through the collection sender to the in-process stand-in over TLS, on the three
// streams; every recorded stream passes the structural check.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_network/status.hpp"
#include "kyr_testing/upload_fixture.hpp"
#include "sending_geometry/geometry_builders.hpp"

namespace upload_test {
namespace {

using kyr_geometry::PropertyValueType;

// The stream type is used only by the test body, which reads it as TypeParam. The class itself
// just joins gtest's fixture with UploadFixture, so each test body is compiled and run once for
// every stream in the list below.
template <typename S>
class CollectionUpload : public ::testing::Test, public UploadFixture {};
using Streams = ::testing::Types<sg::CreateStream, sg::UpdateStream, sg::HullStream>;
TYPED_TEST_SUITE(CollectionUpload, Streams);

TYPED_TEST(CollectionUpload, PointSetWithAPropertyReachesTheServerWellFormed) {
  using S = TypeParam;
  // The base class depends on the type parameter, so the call needs this-> to be looked up there
  // and the word template for the < to open an argument list.
  auto request = this->template request<S>();
  auto collection = sg::open_collection<S>(request.sender, metadata(), {});
  ASSERT_TRUE(collection) << collection.error().full();
  auto points = collection->create_pointset({}, std::vector{property("f", PropertyValueType::Float64)});
  ASSERT_TRUE(points) << points.error().full();
  for (int i = 0; i < 5000; ++i) {
    ASSERT_TRUE((*points)->push_point({double(i), 0, 0}));
    // One value goes with each point, 5000 of each. A flush refuses a property whose count differs
    // from the number of points.
    ASSERT_TRUE((*points)->property(0).push_f64_value(i * 0.5));
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  ASSERT_TRUE(std::move(*collection).flush());
  // The reply is asked for only after the flush, which sends the footers that complete the upload.
  auto reply = call->finish();
  ASSERT_TRUE(reply) << reply.error().full();
  const RecordedCall recorded = this->template ended_call<S>();
  EXPECT_EQ(recorded.end, CallEnd::Completed);
  EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(recorded));
  // header, part header, 2 point batches, property batches (none on the hull stream), 2 footers
  std::size_t point_messages = 0, property_messages = 0;
  for (const auto& m : messages<S>(recorded)) {
    point_messages += m.has_point_buffer();
    // The call is compiled only for streams that are not the hull stream, so the hull's message
    // type need not have a property buffer. There the count keeps its initial 0.
    if constexpr (!S::kIsHull) property_messages += m.has_property_buffer();
  }
  // Points go out in messages of at most 4096. 5000 points make one full message while pushing and
  // one of 904 at the flush.
  EXPECT_EQ(point_messages, 2u);
  if constexpr (S::kIsHull) EXPECT_EQ(property_messages, 0u);
  else EXPECT_GT(property_messages, 0u);
}

// The SEG-Y adders exist on the feature streams only.
template <typename C>
concept HasSegyAdders = requires(C& c) {
  // A requires-expression only checks that the calls would compile and runs nothing. If one of
  // them is ill-formed for C, the concept is false instead of stopping the build.
  c.create_segy_2d(kyr_geometry::AttributeList{}, std::nullopt);
  c.create_segy_3d(kyr_geometry::GridBound{}, kyr_geometry::GridOrientation{}, std::nullopt,
                   kyr_geometry::AttributeList{}, std::nullopt);
};
static_assert(HasSegyAdders<sg::CollectionSender<sg::CreateStream>>);
static_assert(HasSegyAdders<sg::CollectionSender<sg::UpdateStream>>);
static_assert(!HasSegyAdders<sg::CollectionSender<sg::HullStream>>);

// Not typed by stream: each test names the stream it uploads on.
class CollectionAdders : public ::testing::Test, public UploadFixture {};

TEST_F(CollectionAdders, EveryKindOfPartInOneCollection) {
  using S = sg::CreateStream;
  auto request = this->request<S>();
  auto c = sg::open_collection<S>(request.sender, metadata(), {}, sg::feature_type::kProfile);
  ASSERT_TRUE(c);
  auto tet = c->create_tetrahedral({}, std::nullopt);
  ASSERT_TRUE(tet);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE((*tet)->push_point({double(i), 0, 0}));
  ASSERT_TRUE((*tet)->push_primitive(kyr_geometry::Tetrahedron{{0, 1, 2, 3}}));
  c->metadata().name = "line"; // a reader may rename the collection between parts
  auto line = c->create_segy_2d({}, std::nullopt);
  ASSERT_TRUE(line);
  kyr_geometry::GridBound b;
  b.upper = {3, 3, 3};
  auto cube = c->create_segy_3d(b, {}, std::nullopt, {}, std::nullopt);
  ASSERT_TRUE(cube);
  auto vox = c->create_voxet(b, {}, std::nullopt, true, {}, std::nullopt);
  ASSERT_TRUE(vox);
  ASSERT_TRUE((*vox)->push_elevation(1.5));
  EXPECT_EQ(c->part_count(), 4u);
  // Parts are counted from 0 in the order they were created, so index 1 is the 2D line that
  // follows the tetrahedral part.
  EXPECT_EQ(c->part_kind(1), sg::PartKind::Segy2D);
  auto call = request.calls.receive();
  ASSERT_TRUE(std::move(*c).flush());
  ASSERT_TRUE(call && call->finish());
  auto recorded = ended_call<S>();
  EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(recorded));
  std::vector<int> types;
  std::vector<std::string> names;
  const auto ms = messages<S>(recorded);
  for (const auto& m : ms) {
    if (!m.has_header()) continue;
    types.push_back(m.header().feature_type());
    names.push_back(m.header().name());
  }
  // One entry for the collection's own header, then one for each of the four parts in the order of
  // creation.
  EXPECT_EQ(types, (std::vector<int>{7, 3, 9, 10, 4}));
  // Index 3 is the cube's header: the collection's comes first, then the tetrahedral part's, the
  // line's and the cube's. This relies on headers being sent at creation while the few points
  // pushed in between stay buffered until the flush. A part with 4096 points or more would shift
  // the index.
  EXPECT_FALSE(ms[3].header().grid_extras().has_elevation()); // the SEG-Y volume never has heights
}

// The faulty part sits between two sound ones. Its points and its value are only compared at the
// flush, so every push before that succeeds.
TEST_F(CollectionAdders, APartThatFailsToFlushEndsTheCollectionAndCancelsTheCall) {
  using S = sg::CreateStream;
  auto request = this->request<S>();
  auto c = sg::open_collection<S>(request.sender, metadata(), {});
  ASSERT_TRUE(c);
  auto first = c->create_pointset({}, std::vector<sg::PropertyDescription>{});
  ASSERT_TRUE(first);
  auto second = c->create_pointset({}, std::vector{property("v", kyr_geometry::PropertyValueType::Int64)});
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->push_point({0, 0, 0}));
  ASSERT_TRUE((*second)->push_point({1, 0, 0}));
  ASSERT_TRUE((*second)->property(0).push_i64_value(1)); // one value for two points
  auto third = c->create_pointset({}, std::nullopt);
  ASSERT_TRUE(third);
  auto call = request.calls.receive();
  // Four messages are the collection's header and the three part headers. Waiting for them makes
  // sure the server has the call on record before the flush fails; otherwise the cancellation
  // could overtake them.
  ASSERT_TRUE(server.recorder().wait_until(
      [](const auto& calls) { return !calls.empty() && calls[0].messages.size() >= 4; }));
  auto flushed = std::move(*c).flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().display(), "Property 'v' has 1 values but the geometry has 2 vertices");
  // The failed flush is handed to finish, so the call ends with an error and not with a reply.
  auto result = call->finish(flushed);
  ASSERT_FALSE(result);
  auto recorded = ended_call<S>();
  EXPECT_EQ(recorded.end, CallEnd::Cancelled);
  // The headers had already arrived, yet a cancelled call leaves no feature behind.
  EXPECT_TRUE(server.state().features().empty());
}

TEST_F(CollectionAdders, AHeaderAfterTheServerEndedTheCallFails) {
  using S = sg::CreateStream;
  // The script must be in place before the collection is opened, since opening it starts the call
  // that is to be refused.
  server.state().set_script(kCreatePath, kyr_storage_server::CallScript{
                                             kyr_storage_server::Refusal{13, "no", "", 0}, {}, {}});
  auto request = this->request<S>();
  auto c = sg::open_collection<S>(request.sender, metadata(), {});
  ASSERT_TRUE(c); // the collection header is queued before the refusal arrives
  auto points = c->create_pointset({}, std::nullopt);
  ASSERT_TRUE(points);
  // The producer learns of the refusal when its sends fail.
  kyr_helper::Result<std::uint64_t> pushed = 0;
  // The loop tests whether the last push succeeded, not the index it returned, so index 0 does not
  // end it. Only a push that fills a message of 4096 points sends anything, so the refusal can
  // show up many pushes after it happened. The upper limit keeps the loop finite if no send ever
  // fails.
  for (int i = 0; pushed && i < 100000000; ++i) pushed = (*points)->push_point({0, 0, 0});
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error().display(), "send failed because receiver is gone");
  auto part = c->create_pointset({}, std::nullopt);
  ASSERT_FALSE(part);
  EXPECT_EQ(part.error().display(), "Channel should be open");
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  // The producer knows only that its channel closed. Given that error, finish returns the server's
  // status instead, which names the real cause.
  auto result = call->finish(kyr_helper::Status(std::unexpected(pushed.error())));
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().get<kyr_network::GrpcStatus>(), nullptr);
  EXPECT_EQ(result.error().get<kyr_network::GrpcStatus>()->message, "no");
}

TEST_F(CollectionAdders, EachCollectionIsACallOfItsOwn) {
  using S = sg::UpdateStream;
  auto request = this->request<S>();
  std::vector<sg::GeometrySender<S>::CallHandle> handles;
  // The handles are taken on a second thread while the loop below opens collections, because an
  // opening can wait until the handle before it is taken. The vector has no lock: it is read only
  // after the join.
  std::jthread taker([&] {
    for (int i = 0; i < 3; ++i) {
      auto h = request.calls.receive();
      if (h) handles.push_back(std::move(*h));
    }
  });
  for (int i = 0; i < 3; ++i) {
    auto c = sg::open_collection<S>(request.sender, metadata("c" + std::to_string(i)), {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->create_pointset({}, std::nullopt));
    ASSERT_TRUE(std::move(*c).flush());
  }
  taker.join();
  ASSERT_EQ(handles.size(), 3u);
  for (auto& h : handles) EXPECT_TRUE(h.finish());
  auto calls = server.recorder().wait_for_ended(kUpdatePath, 3);
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(call));
}

// A reader that pushes two geometries opens two streams: the call-handle channel holds one
// handle, so the second opening waits until the first handle is taken. Taken while the reader runs,
// neither waits; the upload's answer is the first call's reply.
TEST_F(CollectionAdders, AReaderOpeningTwoStreamsIsNotHeldByTheHandOver) {
  using S = sg::CreateStream;
  auto request = this->request<S>();
  sg::CallTaker<sg::GeometrySender<S>::CallHandle> taker(std::move(request.calls));
  auto read = std::async(std::launch::async, [sender = std::move(request.sender)]() mutable -> kyr_helper::Status {
    // A captured sender may live as long as the callable that std::async stores. Moved into a
    // local, it is destroyed when the lambda returns, after the sink that was built on it.
    auto own = std::move(sender); // gone with the reader: the channel of handles ends then
    sg::UploadGeometrySink<S> sink(own);
    KYR_TRY_VOID(sink.push_geometry(tin(10)));
    return sink.push_geometry(point_set(20));
  });
  // Far past what two small uploads take: a reader held by the hand-over waits for ever.
  const bool held = read.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  // The result of the wait is asserted only after the handles are taken. Leaving the test earlier
  // would run the destructor of the std::async future, which blocks until the reader is done.
  auto calls = taker.take();
  ASSERT_FALSE(held) << "the reader was held by the hand-over";
  const auto pushed = read.get();
  ASSERT_TRUE(pushed) << pushed.error().full();
  ASSERT_EQ(calls.size(), 2u);
  auto outcome = sg::finish_calls(calls, pushed);
  // There are two layers to check: the outer one is empty when there was no call, the inner one
  // holds the reply or the error.
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error().full() : "no call");
  // The server numbers the features as it stores them, in either order: the first call's is the TIN.
  const auto stored = server.state().features();
  ASSERT_EQ(stored.size(), 2u);
  // Only the TIN has primitives, so a stored feature with a primitive message is the TIN and one
  // without is the point set.
  const auto holds_triangles = [](const kyr_storage_server::StoredFeature& f) {
    for (const auto& m : kyr_storage_server::typed_messages<::CreateFeatureStream>(*f.messages))
      if (m.has_primitive_buffer()) return true;
    return false;
  };
  const auto& first = holds_triangles(stored[0]) ? stored[0] : stored[1];
  // If the first feature has no triangles, the second was picked without a look, so the choice is
  // confirmed here.
  ASSERT_TRUE(holds_triangles(first));
  EXPECT_EQ((*outcome)->id(), first.id) << "the first call's reply";
  for (const auto& call : server.recorder().wait_for_ended(kCreatePath, 2))
    EXPECT_TRUE(kyr_storage_server::testing::well_formed_upload(call));
}

} // namespace
} // namespace upload_test
