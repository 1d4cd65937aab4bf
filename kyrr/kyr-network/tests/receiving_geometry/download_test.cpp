// Downloads over TLS from the in-process stand-in: every geometry kind stored as upload messages
// and downloaded equal, and scripted streams for the failures of the stream and of its buffers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/side_by_side.hpp"
#include "kyr_network/call.hpp"
#include "kyr_network/receiving_geometry/assembly.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "receiving_geometry/fixtures.hpp"
#include "receiving_geometry/stream_builder.hpp"
#include "support/storage_server_tls.hpp"

namespace {

namespace rg = kyr_network::receiving_geometry;
using kyr_geometry::BufferedGeometry;
using kyr_geometry::GeometryTag;
using kyr_geometry::SubdividedGeometry;
using kyr_storage_server::ScriptedStream;

// GoogleTest builds a new object of this class for each test, so server, channel, stored features
// and scripts start afresh and the same feature ids can be used again from test to test.
class Download : public ::testing::Test {
protected:
  kyr_storage_server::testing::TestServer server;
  // Has to stay below the server: members are initialised in the order they are declared and this
  // one calls into the server. It is also destroyed first, so the channel member goes before the
  // server it leads to.
  std::shared_ptr<grpc::Channel> channel = server.channel(kyr_network::channel_arguments());

  ::LoadFeature2Request request(std::int64_t id) {
    ::LoadFeature2Request r;
    r.set_feature_id(id);
    return r;
  }
  // With the default code 0, gRPC's OK, the stream ends cleanly after the last message. Another
  // code ends it with that status and text once the messages are sent. Loops script the same id
  // again and count on the newest stream being the one served.
  void script(std::int64_t id, std::vector<::LoadFeatureStream> messages, int code = 0,
              std::string text = {}) {
    server.server().downloads().script_download(id, ScriptedStream<::LoadFeatureStream>{std::move(messages), code, std::move(text)});
  }
  // Starts the download of a scripted stream, buffers everything and gives the stream's outcome.
  std::string outcome_of(std::vector<::LoadFeatureStream> messages) {
    // The script has to be in place before the call. The id is the same for every case, which
    // works because this helper waits for the stream's end before it returns from a download that
    // started.
    script(7, std::move(messages));
    // The front of the text tells who failed: "load: " for a download that never started, "buffer:
    // " for the consumer, and no prefix for the stream itself. The consumer's failure is looked at
    // first, because giving up early can make the stream end with a mere "channel closed", which
    // would hide the real cause.
    auto d = rg::load_feature2(channel, request(7));
    if (!d) return "load: " + d.error().display();
    auto buffered = rg::buffer_collection(std::move(d->receiver));
    auto done = d->completion.wait(); // after a failed buffer: "channel closed" or the footer
    if (!buffered) return "buffer: " + buffered.error().display();
    if (!done) return done.error().display();
    return "ok";
  }
};

// The debug texts are built only when the comparison fails, so equal geometries cost no more than
// the comparison, even large ones. A difference does not stop the calling test.
void expect_same(const BufferedGeometry& got, const BufferedGeometry& want) {
  EXPECT_TRUE(got == want) << "got:  " << kyr_helper::debug_text(got) << "\nwant: " << kyr_helper::debug_text(want);
}

// Holds a function rather than a finished geometry, so the geometry is built inside the test that
// needs it and not while the tests are being registered.
struct Kind {
  const char* name;
  BufferedGeometry (*make)();
};

// Adds the parameter through WithParamInterface because Download is already a Test; TestWithParam
// would bring in that base a second time.
class RoundTrip : public Download, public ::testing::WithParamInterface<Kind> {};

// Here the server side turns stored upload messages into a download, unlike the scripted tests,
// which dictate each downloaded message. The comparison therefore covers the way there and the way
// back.
TEST_P(RoundTrip, StoredUploadDownloadsEqual) {
  const BufferedGeometry original = GetParam().make();
  server.server().downloads().put_feature(41, stream_builder::upload_of(original, 4));
  auto loaded = rg::load_feature_geometry(channel, request(41));
  ASSERT_TRUE(loaded) << loaded.error().full();
  const BufferedGeometry& g = loaded->second;
  EXPECT_EQ(loaded->first.name(), original.common().name);
  // A geometry that is already subdivided comes back as it was. Another kind comes back wrapped in
  // a collection of one part: a tin, for example, arrives as a collection whose parts[0] is the
  // tin, so the part is compared and not the whole.
  if (original.is_subdivided()) {
    expect_same(g, original);
  } else {
    ASSERT_EQ(g.tag(), GeometryTag::Collection);
    const auto& parts = g.get_if<kyr_geometry::SubdividedGeometry>()->parts;
    ASSERT_EQ(parts.size(), 1u);
    expect_same(parts[0], original);
  }
}

// The names become the tail of the test names, as in
// EveryKind/RoundTrip.StoredUploadDownloadsEqual/Tin. They must be unique and made of letters,
// digits and underscores, or GoogleTest refuses them.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, RoundTrip,
    ::testing::Values(Kind{"PointSetAllValueTypes", &fixtures::point_set}, Kind{"Tin", &fixtures::tin},
                      Kind{"MultiLine", &fixtures::multi_line}, Kind{"Tetrahedral", &fixtures::tetrahedral},
                      Kind{"Voxet", &fixtures::voxet}, Kind{"ElevationGrid", &fixtures::elevation_grid},
                      Kind{"SGrid", &fixtures::sgrid}, Kind{"Segy2D", &fixtures::segy2d},
                      Kind{"Segy3D", &fixtures::segy3d}, Kind{"Profile", &fixtures::profile},
                      Kind{"Collection", &fixtures::collection}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Download, WritersDrainPartStreamsWhileTheStreamArrives) {
  server.server().downloads().put_feature(5, stream_builder::upload_of(fixtures::tin(), 1));
  auto d = rg::load_feature2(channel, request(5));
  ASSERT_TRUE(d) << d.error().full();
  auto parts = rg::receive_collection(std::move(d->receiver));
  ASSERT_TRUE(parts) << parts.error().full();
  ASSERT_EQ(parts->parts.size(), 1u);
  auto& mesh = *parts->parts[0].get_if<rg::MeshReceiver>();
  // The copy is made while the point stream is still in its slot. That the copy finds the slot
  // empty afterwards shows that the slot is shared and not duplicated, so two writers can't both
  // get the same stream.
  auto copy = parts->parts[0]; // copies share the slots
  auto points = rg::take_point_stream(mesh.points);
  ASSERT_TRUE(points);
  EXPECT_FALSE(rg::take_point_stream(copy.get_if<rg::MeshReceiver>()->points));
  std::size_t n = 0;
  // Two layers are checked: an empty result of next() is the end of the stream and leaves the
  // loop, while a result that holds an error fails the assertion inside it.
  while (auto p = points->next()) {
    ASSERT_TRUE(*p);
    ++n;
  }
  EXPECT_EQ(n, 6u);
  // Buffering needs the points too, and their stream has gone to the loop above. It must report
  // that instead of returning a mesh without points.
  auto buffered = rg::buffer_geometry(std::move(copy));
  ASSERT_FALSE(buffered);
  EXPECT_EQ(buffered.error().display(), "Try to pull an already exhausted stream again");
  // The buffer above dropped the remaining channels; the stream still ends, with that failure
  // or with its footer when everything had been routed already.
  (void)d->completion.wait();
}

// These failures come back from load_feature2 itself, because it looks at the first message before
// it hands out a receiver. No completion handle exists in these cases.
TEST_F(Download, StartFailures) {
  script(1, {});
  auto empty = rg::load_feature2(channel, request(1));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "Invalid state: Empty stream");

  auto msgs = stream_builder::download_of(fixtures::point_set());
  // Leaves out the header, so the stream starts with what would have been its second message.
  script(2, {msgs.begin() + 1, msgs.end()});
  auto wrong = rg::load_feature2(channel, request(2));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Invalid state: Expected header message as first message");

  ::LoadFeatureStream voxet;
  voxet.mutable_header()->set_feature_type(::FeatureClassType_Voxet);
  script(3, {voxet});
  auto no_extras = rg::load_feature2(channel, request(3));
  ASSERT_FALSE(no_extras);
  EXPECT_EQ(no_extras.error().display(), "Invalid state: Tried to create a voxet without grid extras");

  // An unknown feature: the error names it.
  auto missing = rg::load_feature2(channel, request(404));
  ASSERT_FALSE(missing);
  // The kind of error is asserted before get() is used, since the pointer is dereferenced right
  // after.
  ASSERT_TRUE(missing.error().holds<kyr_network::GrpcStatus>());
  const auto* status = missing.error().get<kyr_network::GrpcStatus>();
  EXPECT_EQ(status->code, kyr_network::StatusCode::NotFound);
  EXPECT_TRUE(status->message.starts_with("feature 404 not found")) << status->message;
}

// A download whose SRS text holds a NUL byte is refused before its request leaves.
TEST_F(Download, AnSrsTextWithANulByteIsNotSent) {
  auto msgs = stream_builder::download_of(fixtures::point_set());
  script(5, msgs);
  auto r = request(5);
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and hold
  // just "a". With it the NUL sits at index 1 of 3 bytes, the numbers the message names.
  r.mutable_srs()->mutable_params()->mutable_wkt()->set_format(std::string("a\0b", 3));
  auto refused = rg::load_feature2(channel, r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "The text `srs.params.wkt.format` of LoadFeature2Request holds a NUL byte at index 1 of its 3 bytes; a "
            "name or text sent to the server may not hold one");
  // Has to come before the next download, which does reach the server and would be recorded under
  // the same path.
  EXPECT_TRUE(server.recorder().calls("/KyrFeatureApi/load_feature2").empty()) << "the server saw the call";
  EXPECT_TRUE(rg::load_feature2(channel, request(5))) << "the same download without the text goes out";
}

TEST_F(Download, UnknownFeatureTypeIsAPointSet) {
  auto msgs = stream_builder::download_of(fixtures::point_set());
  // Only the type in the header is changed. The buffers and the footer behind it are those of a
  // real point set, so the download can go through to its end once the header is accepted as one.
  msgs[0].mutable_header()->set_feature_type(static_cast<::FeatureClassType>(42));
  script(9, msgs);
  auto d = rg::load_feature2(channel, request(9));
  ASSERT_TRUE(d) << d.error().full();
  auto g = rg::buffer_collection(std::move(d->receiver));
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).tag(), GeometryTag::PointSet);
  EXPECT_TRUE(d->completion.wait());
}

::LoadFeatureStream header_of(int type, const std::string& id) {
  ::LoadFeatureStream m;
  // The type is a plain number so that tests can choose it freely. In the streams below, 5 and 7
  // open a collection and 0 opens a part inside one.
  m.mutable_header()->set_feature_type(static_cast<::FeatureClassType>(type));
  m.mutable_header()->set_id(id);
  return m;
}

// Stream failures found by the stream thread: the completion handle reports them.
TEST_F(Download, StreamFailures) {
  using stream_builder::uuid;
  const auto ps = stream_builder::download_of(fixtures::point_set());
  const auto tin = stream_builder::download_of(fixtures::tin());
  ::LoadFeatureStream primitive;
  // Carries no geometry id, and the case that sends it still gets as far as the complaint about
  // the kind. In the download of a single geometry a buffer needs no id to find its target.
  primitive.mutable_primitive_buffer()->add_primitives()->add_indices(0);
  ::LoadFeatureStream flags3;
  flags3.mutable_flags_buffer()->set_flag_kind(3);
  ::LoadFeatureStream empty_message;
  ::LoadFeatureStream prop_out;
  prop_out.mutable_property_buffer()->set_property_number(10);
  ::LoadFeatureStream elevation;
  elevation.mutable_elevation_buffer();
  ::LoadFeatureStream footer_c;
  // The ids decide which failure is met: uuid(1) belongs to the collection and uuid(2) to its
  // part, while uuid(77) and uuid(50) have no header in any of these streams.
  footer_c.mutable_footer()->set_id(uuid(1));
  ::LoadFeatureStream footer_x;
  footer_x.mutable_footer()->set_id(uuid(77));
  ::LoadFeatureStream buffer_unknown;
  buffer_unknown.mutable_point_buffer()->set_id(uuid(50));
  ::LoadFeatureStream buffer_short_id;
  // An id has to be 16 bytes long. Eight bytes fail on their length, before it matters whether a
  // geometry has that id.
  buffer_short_id.mutable_point_buffer()->set_id("12345678");
  auto coll = header_of(5, uuid(1));
  // Announces one part, so that the collection's own header is complete and each case fails on the
  // message it is named after.
  coll.mutable_header()->set_subgeometry_count(1);
  auto nested = header_of(5, uuid(2));
  auto part = header_of(0, uuid(2));
  ::LoadFeatureStream part_footer;
  part_footer.mutable_footer()->set_id(uuid(2));
  ::LoadFeatureStream part_points;
  part_points.mutable_point_buffer()->set_id(uuid(2));

  struct Case {
    const char* what;
    std::vector<::LoadFeatureStream> messages;
    std::string error;
  };
  // Copies everything but the last message, which is the footer.
  std::vector<::LoadFeatureStream> no_footer(ps.begin(), ps.end() - 1);
  // None of the expected texts has a "load: " or "buffer: " in front, so a case passes only when
  // the completion handle gives the error. A closed part stays known by its id: a second footer or
  // a late buffer for uuid(2) is told that there was already a footer, not that its id fits
  // nothing. A part's footer does not close the collection either, which still needs the one with
  // uuid(1).
  std::vector<Case> cases = {
      {"missing footer", no_footer, "Invalid state: Expected footer as last message"},
      {"primitives for a point set", {ps[0], primitive, ps.back()},
       "Invalid state: Expect a point set, but got a primitvie buffer"},
      {"property out of bound", {ps[0], prop_out, ps.back()}, "Invalid state: Got out of bound property message"},
      {"elevation for a mesh", {tin[0], elevation, tin.back()},
       "Invalid state: Expected a voxet but got a pointset, mesh or sgrid."},
      {"unknown flag kind", {ps[0], flags3, ps.back()},
       "internal error: entered unreachable code: Other u8 buffers not used"},
      {"message without payload", {ps[0], empty_message, ps.back()}, "internal error: entered unreachable code"},
      {"buffer after the footer", {ps[0], ps.back(), ps[1]},
       "Invalid state: Stream should be closed, because there was already an footer"},
      {"second header of a single geometry", {ps[0], ps[0], ps.back()}, "have no collection, but got another header"},
      {"buffer before its header", {coll, buffer_unknown, footer_c}, "Invalid state: Received a buffer before a header"},
      {"buffer id of 8 bytes", {coll, buffer_short_id, footer_c}, "invalid length: expected 16 bytes, found 8"},
      {"nested collection", {coll, nested, footer_c}, "Invalid state: nested collections not supported"},
      {"footer of nothing", {coll, footer_x}, "Invalid state: Neither the collection nor a geometry fits the provided footer id."},
      {"second footer of a part", {coll, part, part_footer, part_footer, footer_c},
       "Invalid state: Stream should be closed, because there was already an footer"},
      {"buffer of a closed part", {coll, part, part_footer, part_points, footer_c},
       "Invalid state: Stream should be closed, because there was already an footer"},
      {"collection without its own footer", {coll, part, part_footer},
       "Invalid state: Expected footer as last message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome_of(c.messages), c.error);
  }
}

TEST_F(Download, TransportErrorAfterSomeBuffersEndsTheDownload) {
  auto msgs = stream_builder::download_of(fixtures::point_set());
  // The header is among the three messages, so the download starts well and breaks off later. Code
  // 14 is gRPC's UNAVAILABLE.
  script(8, {msgs.begin(), msgs.begin() + 3}, 14, "connection reset");
  auto d = rg::load_feature2(channel, request(8));
  ASSERT_TRUE(d) << d.error().full();
  (void)rg::buffer_collection(std::move(d->receiver));
  auto done = d->completion.wait();
  ASSERT_FALSE(done);
  ASSERT_TRUE(done.error().holds<kyr_network::GrpcStatus>());
  // The status names the download it ended, with the transport's cause.
  EXPECT_EQ(done.error().get<kyr_network::GrpcStatus>()->message,
            "the download of feature 8 was interrupted: connection reset");
}

TEST_F(Download, DroppedConsumerFailsTheNextSendWithChannelClosed) {
  // Buffers of size 1 spread the points over many messages, so that some are still to come when
  // the server pauses.
  script(6, stream_builder::download_of(fixtures::point_set(), 1));
  // The server holds the rest of the stream back until the consumer is gone, so the next send
  // always meets a closed channel, however fast the reader is.
  kyr_storage_server::CallScript hold;
  hold.pause_after = 4;
  // Must be set before the call starts, or the stream could run through without a pause.
  server.server().state().set_script("/KyrFeatureApi/load_feature2", hold);
  auto d = rg::load_feature2(channel, request(6));
  ASSERT_TRUE(d) << d.error().full();
  {
    auto parts = rg::receive_collection(std::move(d->receiver));
    ASSERT_TRUE(parts);
    auto& ps = *parts->parts[0].get_if<rg::PointSetReceiver>();
    auto points = rg::take_point_stream(ps.points);
    ASSERT_TRUE(points);
  } // the receiver and the taken point stream are dropped here
  // Resuming any earlier would let the remaining messages be sent while the receivers still exist,
  // and the stream could then end with its footer.
  server.server().state().resume_reading();
  auto done = d->completion.wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "channel closed");
}

TEST_F(Download, ReadToFooterSkipsWhatNoConsumerTakesAndEndsWithTheFooter) {
  // The same consumer that gives up after the first points, once with the stream read on to its
  // footer and once without: only the first learns the closing footer (and its message).
  for (const bool read_on : {true, false}) {
    SCOPED_TRACE(read_on);
    auto messages = stream_builder::download_of(fixtures::point_set(), 1);
    ASSERT_TRUE(messages.back().has_footer());
    // A mark to recognise the footer by: finding this text in the result of wait() shows that the
    // real closing message was read and handed over.
    messages.back().mutable_footer()->set_msg("lock-key");
    script(6, messages);
    kyr_storage_server::CallScript hold;
    hold.pause_after = 4;
    server.server().state().set_script("/KyrFeatureApi/load_feature2", hold);
    auto d = rg::load_feature2(channel, request(6));
    ASSERT_TRUE(d) << d.error().full();
    {
      auto parts = rg::receive_collection(std::move(d->receiver));
      ASSERT_TRUE(parts);
      auto& ps = *parts->parts[0].get_if<rg::PointSetReceiver>();
      ASSERT_TRUE(rg::take_point_stream(ps.points));
      // Asked for while the receivers are still there and the server is still paused. After the
      // receivers are gone, the next send could already have ended the stream with "channel
      // closed".
      if (read_on) d->completion.read_to_footer();
    }
    server.server().state().resume_reading();
    auto done = d->completion.wait();
    if (read_on) {
      ASSERT_TRUE(done) << done.error().display();
      EXPECT_EQ(done->msg(), "lock-key");
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().display(), "channel closed");
    }
  }

  // Read on, a stream that ends without its footer still fails.
  auto cut = stream_builder::download_of(fixtures::point_set(), 1);
  cut.pop_back();
  script(7, cut);
  // Takes away the pause left over from the loop. Nothing resumes the server from here on, so with
  // the pause still set the stream might never reach its end.
  server.server().state().clear_scripts();
  auto d = rg::load_feature2(channel, request(7));
  ASSERT_TRUE(d) << d.error().full();
  d->completion.read_to_footer();
  // Drops the consumer before it has taken a single part. Reading on was requested first, so the
  // missing footer is reported and not the closed channel.
  d->receiver = {};
  auto done = d->completion.wait();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().display(), "Invalid state: Expected footer as last message");
}

TEST_F(Download, CollectionCountMismatch) {
  using stream_builder::uuid;
  auto coll = header_of(5, uuid(1));
  // Three parts are announced but one header follows. The start of the download does not notice;
  // the count matters when the parts are collected and the stream ends after the first.
  coll.mutable_header()->set_subgeometry_count(3);
  ::LoadFeatureStream footer_c;
  footer_c.mutable_footer()->set_id(uuid(1));
  script(11, {coll, header_of(0, uuid(2)), footer_c});
  auto d = rg::load_feature2(channel, request(11));
  ASSERT_TRUE(d);
  auto parts = rg::receive_collection(std::move(d->receiver));
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().display(), "Stream ended before we received all subparts");

  // A collection header that never sets its count. Without it the receiver can't know how many
  // parts to wait for, so this is an error of its own and not read as zero parts.
  auto no_count = header_of(7, uuid(1));
  script(12, {no_count, footer_c});
  auto loaded = rg::load_feature_geometry(channel, request(12));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "Expected to receive subgeometry count");
}

// Malformed buffers: the part that reads them fails with a message naming what was wrong.
TEST_F(Download, MalformedBuffersAreErrorsNotReads) {
  // With a buffer size of 100 the small mesh fits its points and its primitives into one message
  // each, so the positions and counts in the expected texts are those of the whole mesh.
  auto tin = stream_builder::download_of(fixtures::tin(), 100);
  // Changes one message in a copy of the stream, so the cases don't influence each other.
  auto with = [&](std::size_t at, auto change) {
    auto copy = tin;
    change(copy[at]);
    return copy;
  };
  auto find = [&](auto pred) {
    for (std::size_t i = 0; i < tin.size(); ++i) {
      if (pred(tin[i])) return i;
    }
    // The size stands for "not found". The assertions below rule it out before the position is
    // used as an index, which is not checked.
    return tin.size();
  };
  const auto prim_at = find([](const auto& m) { return m.has_primitive_buffer(); });
  const auto prop_at = find([](const auto& m) { return m.has_property_buffer(); });
  ASSERT_LT(prim_at, tin.size());
  ASSERT_LT(prop_at, tin.size());

  struct Case {
    const char* what;
    std::vector<::LoadFeatureStream> messages;
    std::string error;
  };
  std::vector<Case> cases = {
      {"primitive of two indices", with(prim_at, [](auto& m) {
         m.mutable_primitive_buffer()->mutable_primitives(0)->mutable_indices()->RemoveLast();
       }), "buffer: "},
      {"every primitive of two indices", with(prim_at, [](auto& m) {
         for (auto& p : *m.mutable_primitive_buffer()->mutable_primitives()) p.mutable_indices()->RemoveLast();
       }), "buffer: A triangle needs 3 vertex indices, the server sent 2"},
      {"a later primitive of four indices", with(prim_at, [](auto& m) {
         // The first two primitives stay right, so a check of the first one alone would not catch
         // this.
         m.mutable_primitive_buffer()->mutable_primitives(2)->add_indices(0);
       }), "buffer: A triangle needs 3 vertex indices, the server sent 4"},
      {"primitive index past the vertices", with(prim_at, [](auto& m) {
         // The mesh has 6 points, numbered 0 to 5, so 6 is the smallest index that is out of
         // range.
         m.mutable_primitive_buffer()->mutable_primitives(1)->set_indices(2, 6);
       }), "buffer: Primitive 1 refers to vertex 6 of a mesh with 6 points"},
      {"missing bits shorter than their length", with(prop_at, [](auto& m) {
         // One byte holds the bits of 8 positions; the ninth would need a second byte.
         m.mutable_property_buffer()->mutable_binary_encoded_buffer()->set_missing_length(9);
       }), "buffer: Missing-value vector of 1 bytes is too short for 9 positions"},
      {"data not a whole number of values", with(prop_at, [](auto& m) {
         // The values are 8 bytes each, so one byte less leaves a length that is no multiple of 8.
         m.mutable_property_buffer()->mutable_binary_encoded_buffer()->mutable_data()->pop_back();
       }), "buffer: Failed to convert property data to bytes: The conversion failed because the source was "
           "incorrectly sized to complete the conversion into the destination type."},
      {"fewer values than clear bits", with(prop_at, [](auto& m) {
         auto& b = *m.mutable_property_buffer()->mutable_binary_encoded_buffer();
         // Removes exactly one 8-byte value. The length still divides evenly, so what gives it
         // away is the count: one value fewer than the bits say are present. The text is the same
         // as for a wrong value type.
         b.mutable_data()->resize(b.data().size() - 8);
       }), "buffer: Expected float (64-bit) property but got something other"},
      {"value type of the wrong kind", with(prop_at, [](auto& m) {
         m.mutable_property_buffer()->mutable_binary_encoded_buffer()->set_tpe(1);
       }), "buffer: Expected float (64-bit) property but got something other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = outcome_of(c.messages);
    // This case is picked by its name in the table, and only the prefix and the count 2 are looked
    // for. If it is renamed there, it must be renamed here too, or it would be compared with the
    // bare prefix and fail.
    if (std::string(c.what) == "primitive of two indices") {
      EXPECT_EQ(got.rfind("buffer: ", 0), 0u) << got;
      EXPECT_NE(got.find('2'), std::string::npos) << got;
    } else {
      EXPECT_EQ(got, c.error);
    }
  }
}

// Point and primitive buffers are parsed into messages reused from earlier buffers, and the
// numbers of a property buffer are taken as one block: downloads with ever other buffer sizes
// (across 64-value words of the missing bits), values and index counts get exactly their own.
TEST_F(Download, ReusedBufferMessagesHoldOnlyTheirOwnElements) {
  using fixtures::PVT;
  // Triangle i uses the points i, i + 1 and i + 2, so n triangles need n + 2 points and the last
  // index is n + 1. The point properties follow that count, the cell property has n values. For n
  // = 0 two points remain without a triangle. The shift gives each mesh other coordinates, so
  // points left over from another one would show.
  auto mesh_of = [](std::size_t n, double shift) {
    kyr_geometry::TriangleMesh m;
    m.common = kyr_geometry::geometry_common_new(
        "grown", {},
        {fixtures::property<PVT::Float64>("h", n + 2), fixtures::property<PVT::Float32>("f", n + 2),
         fixtures::property<PVT::Int64>("cell", n, kyr_geometry::PropertyAlignment::CellAligned)},
        {}, false);
    for (std::size_t i = 0; i < n + 2; ++i) m.points.push_back({shift + double(i), double(i % 5), -double(i)});
    for (std::uint64_t i = 0; i < n; ++i) m.primitives.push_back(kyr_geometry::Triangle{{i, i + 1, i + 2}});
    return BufferedGeometry::tin(std::move(m));
  };
  // Properties of other lengths than their elements: value arrays sized by the element counts
  // still take every value, however many.
  auto uneven_of = [](std::size_t n) {
    // With n = 9000 there are 9002 points and 9000 triangles, but 27007 values in "long", 3000 in
    // "short" and 18001 in "cells". Space reserved by element count is too small for two of them
    // and too large for the third.
    kyr_geometry::TriangleMesh m;
    m.common = kyr_geometry::geometry_common_new(
        "uneven", {},
        {fixtures::property<PVT::Float64>("long", 3 * n + 7), fixtures::property<PVT::Int64>("short", n / 3),
         fixtures::property<PVT::Int64>("cells", 2 * n + 1, kyr_geometry::PropertyAlignment::CellAligned)},
        {}, false);
    for (std::size_t i = 0; i < n + 2; ++i) m.points.push_back({double(i), 0, 1});
    for (std::uint64_t i = 0; i < n; ++i) m.primitives.push_back(kyr_geometry::Triangle{{i + 2, i + 1, i}});
    return BufferedGeometry::tin(std::move(m));
  };
  // Segments have two indices where triangles have three, so an index left in a reused primitive
  // would make a line differ.
  auto lines_of = [](std::size_t n) {
    kyr_geometry::LineMesh m;
    m.common = kyr_geometry::geometry_common_new("lines", {}, {}, {}, false);
    for (std::size_t i = 0; i < n + 1; ++i) m.points.push_back({double(i), 1, 2});
    for (std::uint64_t i = 0; i < n; ++i) m.primitives.push_back(kyr_geometry::Segment{{i, i + 1}});
    return BufferedGeometry::multi_line(std::move(m));
  };
  struct Case {
    BufferedGeometry geometry;
    std::size_t chunk;
  };
  std::vector<Case> cases;
  // The last buffer is often a short one: 302 points in buffers of 100 end with a buffer of 2, and
  // the 98 points before them in a reused message must not come along. The sizes below go up and
  // down between cases for the same reason.
  cases.push_back({mesh_of(300, 0), 100});
  cases.push_back({mesh_of(40, 7), 3});
  cases.push_back({lines_of(250), 100});
  cases.push_back({mesh_of(5, -2), 1});
  cases.push_back({mesh_of(0, 0), 100});
  cases.push_back({mesh_of(120, 1), 50});
  // Vertices and triangles over several of the chunks they are gathered in.
  cases.push_back({mesh_of(20000, 3), 700});
  cases.push_back({uneven_of(9000), 400});
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    script(9, stream_builder::download_of(cases[k].geometry, cases[k].chunk));
    auto loaded = rg::load_feature_geometry(channel, request(9));
    ASSERT_TRUE(loaded) << loaded.error().full();
    const auto& parts = loaded->second.get_if<kyr_geometry::SubdividedGeometry>()->parts;
    ASSERT_EQ(parts.size(), 1u);
    expect_same(parts[0], cases[k].geometry);
  }
}

TEST_F(Download, MalformedSGridBuffers) {
  auto sg = stream_builder::download_of(fixtures::sgrid(), 100);
  // Changes the first message that matches and leaves later ones alone. If none matched, the
  // stream would stay whole and its outcome would be "ok", which the comparisons with an error
  // text below would catch.
  auto with = [&](auto pred, auto change) {
    auto copy = sg;
    for (auto& m : copy) {
      if (pred(m)) {
        change(m);
        break;
      }
    }
    return copy;
  };
  auto split = [](const auto& m) { return m.has_split_node_buffer(); };
  auto face = [](const auto& m) { return m.has_cell_face_buffer(); };
  EXPECT_EQ(outcome_of(with(split, [](auto& m) {
              m.mutable_split_node_buffer()->mutable_split_nodes(0)->mutable_shifted_cells()->RemoveLast();
            })),
            "buffer: A split node needs eight shifted-cell flags, the server sent 7");
  // Nodes are numbered from 0, so with 12 nodes the index 12 is the first one past the end.
  EXPECT_EQ(outcome_of(with(split, [](auto& m) {
              m.mutable_split_node_buffer()->mutable_split_nodes(0)->set_vertex_index(12);
            })),
            "buffer: Split node refers to node 12 of an s-grid with 12 nodes");
  // Faces 0 and 1 exist, so 2 is the first number out of range. The text has no "buffer: " prefix:
  // this error comes from the stream and not from the part being read.
  EXPECT_EQ(outcome_of(with(face, [](auto& m) { m.mutable_cell_face_buffer()->set_face_number(2); })),
            "Invalid state: Got out of bound split face (no=2, max=2) message");
  // A face orientation outside 0 to 5 reads as the first one.
  auto odd = with(face, [](auto& m) { m.mutable_cell_face_buffer()->mutable_cell_faces(0)->set_face_orientation(9); });
  script(21, odd);
  auto loaded = rg::load_feature_geometry(channel, request(21));
  ASSERT_TRUE(loaded) << loaded.error().full();
  const auto& s = *loaded->second.get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0).get_if<kyr_geometry::SGrid>();
  EXPECT_EQ(s.split_faces.at(0).faces.at(0), 0u);
}

} // namespace

namespace {

// An s-grid without node flags or region flags downloads without them (the header's node-flag
// element size 0 means "none").
TEST_F(Download, SGridWithoutFlags) {
  auto g = fixtures::sgrid();
  // A reference into g, so resetting the flags changes the geometry that is both sent and compared
  // with at the end.
  auto& s = *g.get_if<kyr_geometry::SGrid>();
  s.node_flags.reset();
  s.region_flags.reset();
  script(31, stream_builder::download_of(g));
  auto loaded = rg::load_feature_geometry(channel, request(31));
  ASSERT_TRUE(loaded) << loaded.error().full();
  expect_same(loaded->second.get_if<kyr_geometry::SubdividedGeometry>()->parts.at(0), g);
}

TEST_F(Download, GridPartsTakenByAWriterFirst) {
  script(32, stream_builder::download_of(fixtures::elevation_grid()));
  auto d = rg::load_feature2(channel, request(32));
  ASSERT_TRUE(d);
  auto parts = rg::receive_collection(std::move(d->receiver));
  ASSERT_TRUE(parts);
  auto& grid = *parts->parts[0].get_if<rg::GridReceiver>();
  auto heights = rg::take_elevation_stream(grid);
  ASSERT_TRUE(heights);
  EXPECT_FALSE(rg::take_elevation_stream(grid));
  std::vector<std::optional<double>> values;
  // Reads the stream to its end. A height that is missing keeps its place as an empty value, as
  // the one at index 2 does, so positions still match the grid's nodes.
  ASSERT_TRUE(heights->drain_into(values));
  EXPECT_EQ(values.size(), 12u);
  EXPECT_EQ(values[2], std::nullopt);
  auto flags = rg::receive_region_flags(grid.region_flags, grid.region_flag_slot);
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->flag_data.size(), 96u);
  // Receiving the flags has emptied the field, so later code can't take them for flags still to be
  // read.
  EXPECT_FALSE(grid.region_flags);
  auto buffered = rg::buffer_grid(std::move(grid));
  ASSERT_FALSE(buffered);
  EXPECT_EQ(buffered.error().display(), "Try to pull an already exhausted stream again");
  // The failed buffering concerns the consumer alone; the download itself still ends with its
  // footer.
  EXPECT_TRUE(d->completion.wait());
}

TEST_F(Download, ElevationTakenBeforeBuffering) {
  script(33, stream_builder::download_of(fixtures::elevation_grid()));
  auto d = rg::load_feature2(channel, request(33));
  ASSERT_TRUE(d);
  auto parts = rg::receive_collection(std::move(d->receiver));
  ASSERT_TRUE(parts);
  auto& grid = *parts->parts[0].get_if<rg::GridReceiver>();
  {
    auto heights = rg::take_elevation_stream(grid);
    ASSERT_TRUE(heights);
    std::vector<std::optional<double>> values;
    ASSERT_TRUE(heights->drain_into(values));
  }
  // Unlike in the test before, the region flags are left for the buffering and the drained height
  // stream is already gone. The error then names the elevation.
  auto buffered = rg::buffer_grid(std::move(grid));
  ASSERT_FALSE(buffered);
  EXPECT_EQ(buffered.error().display(), "No values found for elevation.");
  (void)d->completion.wait();
}

// The threads of this process, as the kernel lists them.
std::size_t thread_count() {
  // The error code keeps the iteration from throwing, which in the sampling thread would end the
  // process. On an error the count reached so far is returned, 0 when the directory can't be
  // opened.
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// The largest thread count seen while it runs.
class ThreadPeak {
public:
  // The sampling thread is one of the threads it counts. It runs during both measurements, so it
  // drops out of their difference.
  ThreadPeak()
      : sampler_([this](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const std::size_t n = thread_count();
            std::size_t seen = peak_.load();
            // Raises the peak and never lowers it. When the exchange fails, seen is loaded with
            // the current value and compared again: with n = 15 and a peak reset from 12 to 0 in
            // between, the second attempt stores 15.
            while (n > seen && !peak_.compare_exchange_weak(seen, n)) {}
            // A thread that lives for less than this pause can be missed, so the peak is the
            // largest count sampled and possibly not the largest there was.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  std::size_t peak() const { return peak_.load(); }
  void reset() { peak_.store(0); }

private:
  // Must be declared before the sampler. It is then ready when the thread starts, and it outlives
  // the thread, which is stopped and joined by the destructor of std::jthread.
  std::atomic<std::size_t> peak_{0};
  std::jthread sampler_;
};

// A collection of many parts with many properties each downloads on a bounded number of
// threads: the stream thread and a few drains, however many parts and properties there are.
TEST_F(Download, ManyPartsAndPropertiesUseBoundedThreads) {
  SubdividedGeometry whole{fixtures::common("many"), {}};
  // 200 parts with 10 properties each make 2000 property streams, so one thread per stream would
  // exceed the bound by far.
  for (int i = 0; i < 200; ++i) {
    auto tin = fixtures::tin();
    auto& mesh = std::get<kyr_geometry::TriangleMesh>(tin.record());
    // Different names make parts that arrive in another order unequal to the original.
    mesh.common.name = "tin " + std::to_string(i);
    mesh.common.properties = fixtures::all_types(6);
    whole.parts.push_back(std::move(tin));
  }
  const BufferedGeometry original = BufferedGeometry::collection(std::move(whole));
  // Guards the size of the load: with fewer properties the bound could be kept without proving
  // much.
  ASSERT_EQ(original.get_if<SubdividedGeometry>()->parts.front().common().properties.size(), 10u);

  // A first download sets up the channel's and the server's own threads.
  script(40, stream_builder::download_of(fixtures::collection()));
  ASSERT_TRUE(rg::load_feature_geometry(channel, request(40)));

  script(41, stream_builder::download_of(original));
  ThreadPeak peak;
  // Gives the sampler time for a number of samples before the count at rest is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::size_t at_rest = peak.peak();
  peak.reset();
  auto loaded = rg::load_feature_geometry(channel, request(41));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The larger of the two keeps the subtraction below from going under zero, which would wrap
  // around to a huge unsigned number if threads had ended since the rest was measured.
  const std::size_t busiest = std::max(peak.peak(), at_rest);
  ASSERT_TRUE(loaded) << loaded.error().full();
  expect_same(loaded->second, original);
  // The stream thread, the drains of a part (points, primitives and properties) and the drains
  // of its properties, each run bounded by kSideBySideThreads; two more for the call's own.
  const std::size_t bound = 1 + 2 * (kyr_helper::kSideBySideThreads - 1) + 2;
  EXPECT_LE(busiest - at_rest, bound) << "threads at rest " << at_rest << ", at most " << busiest;
}

} // namespace
