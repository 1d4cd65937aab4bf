// Uploads that do not go through: server refusals, abandoned uploads, faulty input from a
// reader, what the hull stream cannot carry; and the property-id pool.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "kyr_network/sending_geometry/upload_sink.hpp"
#include "kyr_network/status.hpp"
#include "sending_geometry/geometry_builders.hpp"
#include "kyr_testing/upload_fixture.hpp"

namespace upload_test {
namespace {

using kyr_storage_server::CallScript;
using kyr_storage_server::Refusal;
using kyr_storage_server::testing::well_formed_upload;
using S = sg::CreateStream;

// The fixture gives the tests a storage server that records its calls and can be scripted, and
// requests whose sender opens calls. The usual path is to push through a sink or a collection,
// take the call's handle from request.calls, finish it, and compare the result with what the
// server recorded. The push and the call fail separately, so many tests check both sides.
class UploadFailure : public ::testing::Test, public UploadFixture {};

TEST_F(UploadFailure, ServerRefusalSurfacesTheServerStatus) {
  // The first round refuses before a single message is read, the second after three, so the
  // refusal is tried both at the very start and in the middle of a stream.
  for (std::size_t after : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(after);
    // Code 9 is gRPC's FAILED_PRECONDITION, the status expected below. Message and details must
    // come through unchanged, as the details hold the JSON that tells the caller which refusal it
    // was.
    server.state().set_script(kCreatePath,
                              CallScript{Refusal{9, "area is locked", R"({"AreaAlreadyLocked":{}})", after},
                                         {}, {}});
    auto request = this->request<S>();
    kyr_helper::Status pushed;
    {
      // The block ends the sink before the call is finished, so no producer is still writing when
      // the result is awaited.
      sg::UploadGeometrySink<S> sink(request.sender);
      pushed = sink.push_geometry(tin(60000));
      // Either the refusal reached the producer as a closed channel, or everything was queued
      // before it came; the call's result is the server's status either way.
      if (!pushed) {
        EXPECT_TRUE(pushed.error().holds<kyr_helper::ChannelError>()) << pushed.error().full();
      }
    }
    auto call = request.calls.receive();
    ASSERT_TRUE(call);
    // The push's own outcome is handed to finish. When it is a channel error, that is just the
    // echo of the refusal, and the server's status has to win over it.
    auto result = call->finish(pushed);
    ASSERT_FALSE(result);
    const auto* status = result.error().get<kyr_network::GrpcStatus>();
    ASSERT_NE(status, nullptr) << result.error().full();
    EXPECT_EQ(status->code, kyr_network::StatusCode::FailedPrecondition);
    EXPECT_EQ(status->message, "area is locked");
    EXPECT_EQ(status->details, R"({"AreaAlreadyLocked":{}})");
    // Both rounds use the same server, whose record keeps growing: the round with 0 is its first
    // call, the round with 3 its second.
    auto recorded = ended_call<S>(after == 0 ? 1 : 2);
    EXPECT_EQ(recorded.end, CallEnd::Refused);
    EXPECT_EQ(recorded.messages.size(), after);
  }
  EXPECT_TRUE(server.state().features().empty());
}

TEST_F(UploadFailure, AbandonedUploadIsCancelledAndStoresNothing) {
  auto request = this->request<S>();
  // The sink lives only inside this lambda while the handle is returned from it, so the upload is
  // abandoned at the closing brace and its call can still be finished afterwards.
  auto call = [&] {
    sg::UploadGeometrySink<S> sink(request.sender);
    auto g = tin(10);
    EXPECT_TRUE(sink.begin_geometry(g));
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(sink.push_point({double(i), 0, 0}));
    auto handle = request.calls.receive();
    // Waiting until the server has read two messages makes sure the call is under way. Without it
    // the sink could be dropped before the server saw anything, and there might be no cancelled
    // call to find in the record.
    EXPECT_TRUE(server.recorder().wait_until(
        [](const auto& calls) { return !calls.empty() && calls[0].messages.size() >= 2; }));
    return handle;
  }(); // the sink is dropped without end_geometry
  ASSERT_TRUE(call);
  // No producer error is passed here, so the result is the plain Cancelled status. With an error
  // of the producer, as in the next test, that error is returned instead.
  auto result = call->finish();
  ASSERT_FALSE(result);
  ASSERT_NE(result.error().get<kyr_network::GrpcStatus>(), nullptr) << result.error().full();
  EXPECT_EQ(result.error().get<kyr_network::GrpcStatus>()->code, kyr_network::StatusCode::Cancelled);
  auto recorded = ended_call<S>();
  EXPECT_EQ(recorded.end, CallEnd::Cancelled);
  EXPECT_TRUE(server.state().features().empty());
}

TEST_F(UploadFailure, ReaderErrorCancelsTheCall) {
  auto request = this->request<S>();
  kyr_helper::Status failed;
  {
    sg::UploadGeometrySink<S> sink(request.sender);
    // The point set starts without points but has a property 0 whose type is not Int64; the two
    // faulty pushes below rely on that.
    ASSERT_TRUE(sink.begin_geometry(point_set(0)));
    ASSERT_TRUE(sink.push_point({0, 0, 0}));
    ASSERT_TRUE(server.recorder().wait_until(
        [](const auto& calls) { return !calls.empty() && calls[0].messages.size() >= 2; }));
    // A property number the part does not have, then one of another type: errors, not stops.
    auto ints = kyr_geometry::PropertyValues::empty(kyr_geometry::PropertyValueType::Int64);
    auto beyond = sink.push_values(5, ints);
    ASSERT_FALSE(beyond);
    // This error is kept beyond the block, because it is the one the call is finished with.
    failed = sink.push_values(0, ints);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Property type mismatch");
  } // the reader gives up
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  // The server only sees a cancelled call, but the caller gets the reader's error back, so the
  // cause is not hidden behind a Cancelled status.
  auto result = call->finish(failed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Property type mismatch");
  EXPECT_EQ(ended_call<S>().end, CallEnd::Cancelled);
}

TEST_F(UploadFailure, SGridFaultsAreErrors) {
  auto request = this->request<S>();
  // Unlike in the tests above, the sink stays open through all the faults: each refused push has
  // to leave it able to take the next one.
  sg::UploadGeometrySink<S> sink(request.sender);
  auto empty = kyr_geometry::sgrid_new(common("s"), bound(1, 1, 1), {}, std::nullopt, true, {}, {},
                                       kyr_geometry::SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(empty);
  ASSERT_TRUE(sink.begin_geometry(kyr_geometry::BufferedGeometry::sgrid(std::move(*empty))));
  // Asking for a split face by name registers it as long as the header has not been sent. The
  // first name gets index 0.
  auto fault = sink.face_set_index("fault", false, 4);
  ASSERT_TRUE(fault);
  EXPECT_EQ(*fault, 0u);
  ASSERT_TRUE(sink.push_point({0, 0, 0})); // the header goes out with one split face

  // The header has already told the server how many split faces there are, so a new name can no
  // longer be added. A known name is still found, and gives 0 again.
  auto unknown = sink.face_set_index("other", false, 4);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Split face 'other' is not one of the s-grid's split faces");
  // The fallback 99 keeps an error from passing as the valid index 0.
  EXPECT_EQ(sink.face_set_index("fault", false, 4).value_or(99), 0u);

  // With one split face, 0 is the only valid number, so 1 is the first one out of range.
  auto out_of_range = sink.add_split_face(1, 0, 2);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().display(),
            "Cell face number 1 is out of range: the s-grid has 1 split faces");
  EXPECT_TRUE(sink.add_split_face(0, 0, 2));

  const std::uint8_t three[3] = {1, 2, 3};
  // Three bytes are refused for their size, while the four pushed next are accepted.
  auto wrong = sink.add_node_flag_bytes(three);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Wrong size of flag data");
  const std::uint8_t four[4] = {1, 2, 3, 4};
  EXPECT_TRUE(sink.add_node_flag_bytes(four));

  // The s-grid is still usable after the refused pushes.
  ASSERT_TRUE(sink.end_geometry());
  auto call = request.calls.receive();
  ASSERT_TRUE(call && call->finish());
  auto recorded = ended_call<S>();
  EXPECT_TRUE(well_formed_upload(recorded));
  // Message 0 is the collection's header and message 1 the s-grid's own. One split face in it
  // shows that only "fault" was declared and the refused "other" left no trace.
  EXPECT_EQ(messages<S>(recorded)[1].header().grid_extras().split_faces_metadata_size(), 1);
}

TEST_F(UploadFailure, AlignmentMismatchFailsBeforeTheHeaderIsSent) {
  auto request = this->request<S>();
  auto collection = sg::open_collection<S>(request.sender, metadata(), {});
  ASSERT_TRUE(collection);
  // The s-grid is described as carrying its properties on nodes, while the property given below is
  // cell-aligned. That contradiction is what create_sgrid refuses.
  sg::SGridDescription point_aligned{bound(2, 2, 2), std::nullopt, false, {},
                                     kyr_geometry::SGRID_NODE_PROPERTIES};
  auto refused = collection->create_sgrid(
      point_aligned, {},
      std::vector{property("cells", kyr_geometry::PropertyValueType::Float64,
                           kyr_geometry::PropertyAlignment::CellAligned)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), sg::kAlignmentMismatch);
  // A refused s-grid must not count as a part, as nothing was opened for it.
  EXPECT_EQ(collection->part_count(), 0u);
  // Without properties the same s-grid is accepted.
  ASSERT_TRUE(collection->create_sgrid(point_aligned, {}, std::vector<sg::PropertyDescription>{}));
  auto call = request.calls.receive();
  // flush consumes the collection, which must not be used afterwards. It comes before finish
  // because the server can only answer once the stream has been ended.
  ASSERT_TRUE(std::move(*collection).flush());
  ASSERT_TRUE(call && call->finish());
  auto recorded = ended_call<S>();
  EXPECT_TRUE(well_formed_upload(recorded));
  // A header sent for the refused s-grid would make this five.
  EXPECT_EQ(recorded.messages.size(), 4u); // collection header, one s-grid header, two footers
}

TEST_F(UploadFailure, AnSGridThatCannotOpenTakesNoPushes) {
  auto request = this->request<S>();
  sg::UploadGeometrySink<S> sink(request.sender);
  ASSERT_TRUE(sink.begin_geometry(
      kyr_geometry::BufferedGeometry::collection(kyr_geometry::SubdividedGeometry{common("c"), {}})));
  kyr_geometry::SGridPartLayout layout;
  layout.bounds = bound(1, 1, 1);
  layout.prop_alignment = kyr_geometry::SGRID_NODE_PROPERTIES;
  // The same alignment mismatch as in the test above, but begin_part still succeeds: the part is
  // only opened at its first push, so the error appears there.
  ASSERT_TRUE(sink.begin_part(kyr_geometry::GeometryTag::SGrid, {},
                              kyr_geometry::PropertyList{f64_property("cells", 0, kyr_geometry::PropertyAlignment::CellAligned)},
                              layout, std::nullopt));
  // The first push reports the real cause. Later pushes into the same part get a general message,
  // so a caller that drops the first error loses the reason.
  auto first = sink.push_point({0, 0, 0});
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), sg::kAlignmentMismatch);
  auto second = sink.push_point({0, 0, 0}); // never into another part
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "The open part could not be opened");
  // Ending the part succeeds although it never opened, which keeps begin and end paired and lets
  // the next part start normally.
  ASSERT_TRUE(sink.end_part());
  ASSERT_TRUE(sink.begin_part(kyr_geometry::GeometryTag::PointSet, {}, kyr_geometry::PropertyList{}, {},
                              std::nullopt));
  ASSERT_TRUE(sink.push_point({1, 1, 1}));
  ASSERT_TRUE(sink.end_part());
  ASSERT_TRUE(sink.end_geometry());
  auto call = request.calls.receive();
  ASSERT_TRUE(call && call->finish());
  auto recorded = ended_call<S>();
  EXPECT_TRUE(well_formed_upload(recorded));
  // The s-grid that failed to open adds neither a header nor a footer to these five.
  EXPECT_EQ(recorded.messages.size(), 5u); // collection header, point set header, points, 2 footers
}

TEST_F(UploadFailure, HullStreamRefusesWhatItCannotCarry) {
  using H = sg::HullStream;
  auto request = this->request<H>();
  {
    sg::UploadGeometrySink<H> sink(request.sender);
    // This s-grid has split nodes, which the hull stream refuses with an error instead of leaving
    // them out silently.
    auto pushed = sink.push_geometry(sgrid(10));
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error().display(), "not implemented: Hulls do not have split nodes.");
  }
  auto first = request.calls.receive();
  ASSERT_TRUE(first);
  // The refused push had already opened a call. Dropping the sink cancels it, so finishing it
  // fails even without being given the push's error.
  EXPECT_FALSE(first->finish());
  EXPECT_EQ(ended_call<H>().end, CallEnd::Cancelled);

  // An s-grid without split nodes, cell faces and flags, and a TIN, pass; no property values.
  auto plain = kyr_geometry::sgrid_new(common("plain"), bound(1, 1, 1), {{0, 0, 0}, {1, 0, 0}},
                                       std::nullopt, false, {}, {}, kyr_geometry::SGRID_CELL_PROPERTIES);
  ASSERT_TRUE(plain);
  kyr_geometry::SubdividedGeometry whole{common("hull"), {}};
  whole.parts.push_back(kyr_geometry::BufferedGeometry::sgrid(std::move(*plain)));
  whole.parts.push_back(tin(100));
  {
    // A second sink on the same sender opens a second call, with a handle of its own in
    // request.calls and a second entry in the server's record.
    sg::UploadGeometrySink<H> sink(request.sender);
    auto pushed = sink.push_geometry(kyr_geometry::BufferedGeometry::collection(std::move(whole)));
    ASSERT_TRUE(pushed) << pushed.error().full();
  }
  auto second = request.calls.receive();
  ASSERT_TRUE(second);
  auto reply = second->finish();
  ASSERT_TRUE(reply) << reply.error().full();
  EXPECT_EQ(reply->geometry_id(), 77);
  auto recorded = ended_call<H>(2);
  EXPECT_TRUE(well_formed_upload(recorded));
  // Neither hull upload drew a property id from the pool. On the create stream, the next test's
  // three declared properties move the cursor to 3.
  EXPECT_EQ(request.sender.pool().cursor(), 0u);
}

TEST_F(UploadFailure, PropertyIdsComeFromThePoolInDeclarationOrder) {
  // The pool holds two ids for three properties: "a" gets 201, "b" gets 202 and "c" goes without.
  auto request = this->request<S>({201, 202});
  auto collection = sg::open_collection<S>(
      request.sender, metadata(),
      {property("a", kyr_geometry::PropertyValueType::Int64),
       property("b", kyr_geometry::PropertyValueType::Int64),
       property("c", kyr_geometry::PropertyValueType::Int64)});
  ASSERT_TRUE(collection);
  // The cursor also moves for the property that found no id left, so it counts the properties
  // asked for, not the ids given out.
  EXPECT_EQ(request.sender.pool().cursor(), 3u);
  auto part = collection->create_pointset({}, std::nullopt); // reuses the collection's ids
  ASSERT_TRUE(part);
  ASSERT_TRUE((*part)->push_point({0, 0, 0}));
  // Values for "c" are accepted like the others although they are never sent, so a producer need
  // not know which properties got an id.
  for (std::size_t p = 0; p < 3; ++p) ASSERT_TRUE((*part)->property(p).push_i64_value(7));
  EXPECT_EQ(request.sender.pool().cursor(), 3u);
  auto call = request.calls.receive();
  ASSERT_TRUE(std::move(*collection).flush());
  ASSERT_TRUE(call && call->finish());
  auto recorded = ended_call<S>();
  EXPECT_TRUE(well_formed_upload(recorded));
  auto ms = messages<S>(recorded);
  const auto& part_header = ms[1].header();
  ASSERT_EQ(part_header.properties_size(), 2);
  EXPECT_EQ(part_header.properties(0).feature_property_id(), 201);
  EXPECT_EQ(part_header.properties(1).feature_property_id(), 202);
  std::size_t property_buffers = 0;
  // Each message adds 0 or 1. One value was pushed for each property, so "a" and "b" give one
  // buffer each.
  for (const auto& m : ms) property_buffers += m.has_property_buffer();
  EXPECT_EQ(property_buffers, 2u); // the property without an id sends nothing
}

TEST_F(UploadFailure, SlowServerStillGetsEverythingInOrder) {
  // The script has no refusal, only a delay of one millisecond, which makes the server slower than
  // the producer.
  server.state().set_script(kCreatePath, CallScript{std::nullopt, std::chrono::milliseconds(1), {}});
  auto request = this->request<S>();
  {
    sg::UploadGeometrySink<S> sink(request.sender);
    ASSERT_TRUE(sink.push_geometry(tin(300000)));
  }
  auto call = request.calls.receive();
  ASSERT_TRUE(call && call->finish());
  auto recorded = ended_call<S>();
  EXPECT_TRUE(well_formed_upload(recorded));
  EXPECT_GT(recorded.messages.size(), 200u); // more than the channel holds
}

TEST_F(UploadFailure, PausedServerHoldsTheProducerBackWithoutLosingAnything) {
  // The server reads one message and then pauses until resume_reading is called.
  server.state().set_script(kCreatePath, CallScript{std::nullopt, {}, 1});
  auto request = this->request<S>();
  kyr_helper::Status pushed;
  // The push blocks while the server is paused, so it needs its own thread; on this one,
  // resume_reading would never be reached. The thread writes pushed, which is therefore declared
  // before it and read only after the join.
  std::jthread producer([&] {
    sg::UploadGeometrySink<S> sink(request.sender);
    pushed = sink.push_geometry(tin(200000)); // far more than the channel and the transport hold
  });
  auto call = request.calls.receive();
  ASSERT_TRUE(call);
  // Seeing exactly one message read shows that the pause has taken effect before reading is
  // resumed.
  ASSERT_TRUE(server.recorder().wait_until(
      [](const auto& calls) { return !calls.empty() && calls[0].messages.size() == 1; }));
  server.state().resume_reading();
  producer.join();
  ASSERT_TRUE(pushed) << pushed.error().full();
  ASSERT_TRUE(call->finish());
  auto recorded = ended_call<S>();
  EXPECT_TRUE(well_formed_upload(recorded));
  std::size_t triangles = 0;
  for (const auto& m : messages<S>(recorded)) {
    if (m.has_primitive_buffer()) triangles += m.primitive_buffer().primitives_size();
  }
  // The sum over all primitive buffers equals the size of the TIN, so no triangle was lost or sent
  // twice while the producer was held back.
  EXPECT_EQ(triangles, 200000u);
}

// A server that takes the stream and never answers: once the stream is out whole, the answer is
// awaited for the call's answer bound, then the call is cancelled and told as one the server may
// have stored (never as a plain cancel, never as a success).
TEST_F(UploadFailure, AnAnswerThatNeverComesEndsTheCallAtItsBound) {
  CallScript never;
  never.pause_after = 1; // the header is read, then nothing more, and no answer
  server.state().set_script(kCreatePath, never);
  kyr_network::CallOptions options;
  // The expected message below tells this bound as 0.3 s, so the two must be changed together.
  options.answer_timeout = std::chrono::milliseconds(300);
  auto request = sg::make_upload_request<S>(server.channel(kyr_network::channel_arguments()), params<S>(),
                                            property_ids(), options);
  sg::CallTaker<sg::GeometrySender<S>::CallHandle> taker(std::move(request.calls));
  kyr_helper::Status pushed;
  {
    // The sender is moved into the block so that it ends together with the sink. After that
    // nothing is left that could open another call while the handles are being taken.
    auto sender = std::move(request.sender);
    sg::UploadGeometrySink<S> sink(sender);
    pushed = sink.push_geometry(tin(10));
  }
  // The push itself succeeds: ten triangles find room on the way although the server reads only
  // the header. The failure shows up solely in the call's result.
  ASSERT_TRUE(pushed) << pushed.error().full();
  auto calls = taker.take();
  ASSERT_EQ(calls.size(), 1u);
  // Far past the bound: without one the wait never ends, and the server is let go to fail it.
  auto answer = std::async(std::launch::async, [&] { return calls[0].finish(pushed); });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) server.state().resume_reading();
  auto result = answer.get();
  ASSERT_FALSE(result) << "an upload without an answer was told stored";
  const auto* status = result.error().get<kyr_network::GrpcStatus>();
  ASSERT_NE(status, nullptr) << result.error().full();
  // The caller is told DeadlineExceeded, while the server's record shows the same call as
  // cancelled.
  EXPECT_EQ(status->code, kyr_network::StatusCode::DeadlineExceeded);
  EXPECT_EQ(status->message, "the upload of feature 'created' was given up after it was sent whole, as the server's "
                             "answer had not come within 0.3 s, so the server may have stored it: the server did "
                             "not answer");
  // The check works on the message text, so a new wording has to remain recognisable to
  // may_have_been_done.
  EXPECT_TRUE(kyr_network::may_have_been_done(status->message));
  EXPECT_EQ(ended_call<S>().end, CallEnd::Cancelled);
  EXPECT_TRUE(server.state().features().empty());
}

TEST_F(UploadFailure, NobodyTakingCallHandlesFailsTheOpening) {
  auto request = this->request<S>();
  request.calls = {}; // the receiving end is gone
  // Opening a collection has to hand over the handle of its call. With no receiver left it fails
  // right here, not at a later push.
  auto collection = sg::open_collection<S>(request.sender, metadata(), {});
  ASSERT_FALSE(collection);
  EXPECT_EQ(collection.error().display(), "Could send to channel");
}

} // namespace
} // namespace upload_test
