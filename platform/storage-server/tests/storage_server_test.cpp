// The stand-in server on its own, driven through the generated stubs: recording, replies,
// scripted refusals, a paused reader and client cancellation; and the stream checker.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <grpcpp/client_context.h>

#include "kyr_feature.grpc.pb.h"
#include "kyr_feature_class.grpc.pb.h"
#include "kyr_geometry_hull.grpc.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_server_info.grpc.pb.h"
#include "kyr_stable_feature.grpc.pb.h"
#include "kyr_testing/heap.hpp"
#include "support/storage_server_tls.hpp"
#include "support/upload_stream_check.hpp"

namespace kyr_storage_server {
namespace {

using testing::TestServer;
using testing::well_formed_upload;

const std::string kCreate = "/KyrFeatureApi/create_feature2";
const std::string kUpdate = "/KyrFeatureApi/update_feature2";
const std::string kHull = "/KyrGeometryHullApi/upload_hull_for_latest_geometry";

std::string id(std::uint8_t n) {
  std::string s(16, '\0');
  s[0] = static_cast<char>(n);
  s[6] = 0x40;
  s[8] = static_cast<char>(0x80);
  return s;
}

// A collection with one point-set part of `points` points.
std::vector<CreateFeatureStream> create_stream(std::size_t points = 3) {
  std::vector<CreateFeatureStream> out;
  CreateFeatureStream m;
  m.mutable_header()->set_name("feature");
  m.mutable_header()->set_feature_type(FeatureClassType_SubdividedGeometry);
  m.mutable_header()->set_feature_class_id(42);
  m.mutable_header()->set_id(id(1));
  out.push_back(m);
  m.Clear();
  m.mutable_header()->set_feature_type(FeatureClassType_PointSet);
  m.mutable_header()->set_id(id(2));
  m.mutable_header()->set_belongs_to(id(1));
  out.push_back(m);
  for (std::size_t done = 0; done < points;) {
    m.Clear();
    m.mutable_point_buffer()->set_id(id(2));
    for (std::size_t k = 0; k < 4096 && done < points; ++k, ++done) {
      auto* p = m.mutable_point_buffer()->add_points();
      p->set_x(static_cast<double>(done));
    }
    out.push_back(m);
  }
  m.Clear();
  m.mutable_footer()->set_id(id(2));
  out.push_back(m);
  m.Clear();
  m.mutable_footer()->set_id(id(1));
  out.push_back(m);
  return out;
}

struct Outcome {
  grpc::Status status;
  FeatureDescription reply;
  std::size_t written = 0;
};

Outcome upload(TestServer& server, const std::vector<CreateFeatureStream>& messages) {
  auto stub = KyrFeatureApi::NewStub(server.channel());
  grpc::ClientContext context;
  context.AddMetadata("x-test", "one");
  Outcome out;
  auto writer = stub->create_feature2(&context, &out.reply);
  for (const auto& m : messages) {
    if (!writer->Write(m)) break;
    ++out.written;
  }
  writer->WritesDone();
  out.status = writer->Finish();
  return out;
}

/// A new class of that name in WGS 84 (EPSG:4326); an empty description where the server refused.
::FeatureClassDescription create_class(TestServer& server, const std::string& name) {
  auto classes = KyrFeatureClassApi::NewStub(server.channel());
  grpc::ClientContext context;
  ::CreateFeatureClassRequest request;
  request.set_name(name);
  request.set_number_5(4326);
  ::FeatureClassDescription fc;
  const auto status = classes->create_feature_class(&context, request, &fc);
  EXPECT_TRUE(status.ok()) << status.error_message();
  return fc;
}

/// The stored feature of three points that an upload put into a new class of that name; a failed
/// outcome where the class or the upload was refused.
Outcome feature_in_new_class(TestServer& server, const std::string& name) {
  const ::FeatureClassDescription fc = create_class(server, name);
  auto messages = create_stream(3);
  messages.front().mutable_header()->set_feature_class_id(fc.id());
  return upload(server, messages);
}

TEST(StorageServer, RecordsACreateStreamOverTlsAndStoresTheFeature) {
  TestServer server;
  ASSERT_TRUE(server.server().uses_tls());
  const auto messages = create_stream(5000);
  auto out = upload(server, messages);
  ASSERT_TRUE(out.status.ok()) << out.status.error_message();
  EXPECT_EQ(out.reply.id(), 1);
  EXPECT_EQ(out.reply.name(), "feature");
  EXPECT_EQ(out.reply.feature_class_id(), 42);
  EXPECT_EQ(out.reply.type(), FeatureClassType_SubdividedGeometry);

  auto calls = server.recorder().wait_for_ended(kCreate, 1);
  ASSERT_EQ(calls.size(), 1u);
  const RecordedCall& call = calls[0];
  EXPECT_EQ(call.end, CallEnd::Completed);
  EXPECT_EQ(call.metadata_values("x-test"), std::vector<std::string>{"one"});
  auto recorded = call.messages_as<CreateFeatureStream>();
  ASSERT_EQ(recorded.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(recorded[i].SerializeAsString(), messages[i].SerializeAsString()) << i;
  }
  EXPECT_TRUE(well_formed_upload(call));
  ASSERT_EQ(server.state().features().size(), 1u);
  EXPECT_EQ(server.state().features()[0].call, call.number);

  // A second create gets the next id.
  EXPECT_EQ(upload(server, messages).reply.id(), 2);
}

TEST(StorageServer, UpdateAndHullStreamsAreRecordedAndAnswered) {
  TestServer server;
  {
    auto stub = KyrFeatureApi::NewStub(server.channel());
    grpc::ClientContext context;
    Void reply;
    auto writer = stub->update_feature2(&context, &reply);
    UpdateFeatureStream m;
    m.mutable_header()->set_geometry_id(77);
    ASSERT_TRUE(writer->Write(m));
    writer->WritesDone();
    ASSERT_TRUE(writer->Finish().ok());
  }
  {
    auto stub = KyrGeometryHullApi::NewStub(server.channel());
    grpc::ClientContext context;
    GeometryHull reply;
    auto writer = stub->upload_hull_for_latest_geometry(&context, &reply);
    UploadHullStream m;
    m.mutable_header()->set_geometry_id(78);
    ASSERT_TRUE(writer->Write(m));
    writer->WritesDone();
    ASSERT_TRUE(writer->Finish().ok());
    EXPECT_EQ(reply.geometry_id(), 78);
    EXPECT_EQ(reply.version_id(), 1);
  }
  ASSERT_EQ(server.state().updates().size(), 1u);
  EXPECT_EQ(server.state().updates()[0].geometry_id, 77u);
  EXPECT_EQ(server.recorder().calls(kUpdate).size(), 1u);
  EXPECT_EQ(server.recorder().calls(kHull).size(), 1u);
}

TEST(StorageServer, ScriptedRefusalsEndTheCallWithTheirStatus) {
  struct Case {
    std::size_t after;
  };
  for (Case c : {Case{0}, Case{2}}) {
    TestServer server;
    server.state().set_script(kCreate, CallScript{Refusal{9, "area is locked", "{\"x\":1}", c.after}, {}, {}});
    auto out = upload(server, create_stream(10));
    EXPECT_EQ(out.status.error_code(), grpc::StatusCode::FAILED_PRECONDITION);
    EXPECT_EQ(out.status.error_message(), "area is locked");
    EXPECT_EQ(out.status.error_details(), "{\"x\":1}");
    auto calls = server.recorder().wait_for_ended(kCreate, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].end, CallEnd::Refused);
    EXPECT_EQ(calls[0].messages.size(), c.after);
    EXPECT_TRUE(server.state().features().empty());
  }
}

TEST(StorageServer, PausedReaderSeesTheClientCancelAndStoresNothing) {
  TestServer server;
  server.state().set_script(kCreate, CallScript{std::nullopt, {}, 1});
  auto stub = KyrFeatureApi::NewStub(server.channel());
  grpc::ClientContext context;
  FeatureDescription reply;
  auto writer = stub->create_feature2(&context, &reply);
  const auto messages = create_stream(3);
  ASSERT_TRUE(writer->Write(messages[0]));
  ASSERT_TRUE(server.recorder().wait_until(
      [](const auto& calls) { return !calls.empty() && calls[0].messages.size() == 1; }));
  context.TryCancel();
  EXPECT_EQ(writer->Finish().error_code(), grpc::StatusCode::CANCELLED);
  auto ended = server.recorder().wait_for_end(0);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->end, CallEnd::Cancelled);
  EXPECT_TRUE(server.state().features().empty());
}

TEST(StorageServer, SlowReaderStillReceivesEverythingInOrder) {
  TestServer server;
  server.state().set_script(kCreate, CallScript{std::nullopt, std::chrono::milliseconds(2), {}});
  const auto messages = create_stream(4096 * 5);
  auto out = upload(server, messages);
  ASSERT_TRUE(out.status.ok());
  EXPECT_EQ(server.recorder().calls(kCreate).at(0).messages.size(), messages.size());
}

TEST(StorageServer, PlaintextOnlyWhenAsked) {
  TestServer server(TestServer::Transport::Plaintext);
  EXPECT_FALSE(server.server().uses_tls());
  EXPECT_TRUE(upload(server, create_stream(1)).status.ok());
}

// The checker must find each of these faults.
// Recording is bounded: the latest calls are kept, the oldest dropped, and a limit of 0 keeps
// nothing; call numbers go on either way.
TEST(Recorder, KeepsAtMostTheLatestCallsAndNothingWhenOff) {
  Recorder r;
  r.set_limit(2);
  for (int i = 0; i < 3; ++i) {
    const std::size_t n = r.begin("/S/m" + std::to_string(i), {});
    EXPECT_EQ(n, static_cast<std::size_t>(i));
    r.add_message(n, std::make_shared<::Empty>());
    r.end(n, CallEnd::Completed);
  }
  auto kept = r.calls();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, "/S/m1");
  EXPECT_EQ(kept[1].number, 2u);
  EXPECT_EQ(kept[1].messages.size(), 1u);
  EXPECT_FALSE(r.wait_for_end(0, std::chrono::milliseconds(1)));
  EXPECT_TRUE(r.wait_for_end(2, std::chrono::milliseconds(1)));

  r.set_limit(0);
  EXPECT_TRUE(r.calls().empty());
  const std::size_t n = r.begin("/S/off", {});
  EXPECT_EQ(n, 3u);
  r.add_message(n, std::make_shared<::Empty>());
  r.end(n, CallEnd::Completed);
  EXPECT_TRUE(r.calls().empty());
}

// A feature's geometry is stored apart from the recording: it is served with recording off, and
// deleting the feature frees it.
TEST(StorageServer, StoresUploadsWithoutRecordingAndFreesThemOnDelete) {
  TestServer server;
  server.recorder().set_limit(0);
  const auto out = upload(server, create_stream(100));
  ASSERT_TRUE(out.status.ok()) << out.status.error_message();
  EXPECT_TRUE(server.recorder().calls().empty());

  auto stored = server.state().feature_messages(out.reply.id());
  ASSERT_TRUE(stored);
  std::weak_ptr<const kyr_storage_server::StoredStream> watch = stored;
  EXPECT_EQ(stored->size(), create_stream(100).size());

  auto download = [&] {
    auto stub = KyrFeatureApi::NewStub(server.channel());
    grpc::ClientContext context;
    ::LoadFeature2Request request;
    request.set_feature_id(out.reply.id());
    auto reader = stub->load_feature2(&context, request);
    std::size_t points = 0;
    for (::LoadFeatureStream m; reader->Read(&m);) points += m.has_point_buffer() ? m.point_buffer().points_size() : 0;
    return std::make_pair(reader->Finish(), points);
  };
  const auto [loaded, points] = download();
  ASSERT_TRUE(loaded.ok()) << loaded.error_message();
  EXPECT_EQ(points, 100u);

  auto stable = KyrStableFeatureApi::NewStub(server.channel());
  grpc::ClientContext context;
  ::ObjectIdRequest request;
  request.set_id(out.reply.id());
  ::Empty reply;
  ASSERT_TRUE(stable->DeleteFeature(&context, request, &reply).ok());
  EXPECT_FALSE(server.state().feature_messages(out.reply.id()));
  EXPECT_TRUE(server.state().features().empty());
  stored.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(download().first.ok());
}

// A stored upload keeps its messages encoded: held parsed, a message takes several times its
// encoded size (a small part of a collection a kilobyte and more), and a feature of many small
// parts would cost the server far more than the client sent.
TEST(StorageServer, AStoredUploadTakesAboutItsEncodedBytes) {
  TestServer server;
  server.recorder().set_limit(0);
  const auto part_id = [](std::uint32_t k) {
    std::string s = id(2);
    s[1] = static_cast<char>(k >> 8);
    s[2] = static_cast<char>(k & 0xff);
    return s;
  };
  constexpr std::uint32_t kParts = 20000;
  std::vector<CreateFeatureStream> messages = {create_stream().front()};
  for (std::uint32_t k = 0; k < kParts; ++k) {
    CreateFeatureStream m;
    m.mutable_header()->set_feature_type(FeatureClassType_Tin);
    m.mutable_header()->set_id(part_id(k));
    m.mutable_header()->set_belongs_to(id(1));
    messages.push_back(m);
    m.Clear();
    for (int i = 0; i < 3; ++i) m.mutable_point_buffer()->add_points()->set_x(k + i);
    m.mutable_point_buffer()->set_id(part_id(k));
    messages.push_back(m);
    m.Clear();
    for (std::uint64_t i : {0, 1, 2}) m.mutable_primitive_buffer()->add_primitives()->add_indices(i);
    m.mutable_primitive_buffer()->set_id(part_id(k));
    messages.push_back(m);
    m.Clear();
    m.mutable_footer()->set_id(part_id(k));
    messages.push_back(m);
  }
  messages.push_back(create_stream().back());
  std::size_t encoded = 0;
  for (const auto& m : messages) encoded += m.ByteSizeLong();
  const std::size_t before = kyr_testing::heap_in_use();
  const auto out = upload(server, messages);
  ASSERT_TRUE(out.status.ok()) << out.status.error_message();
  // The server's side of the call may still be freeing what it read with when the client has its
  // answer: what it keeps is looked at until that is done (a few seconds at most).
  const std::size_t bound = 2 * encoded + (std::size_t{2} << 20);
  const auto kept_now = [&] {
    const std::size_t now = kyr_testing::heap_in_use();
    return now > before ? now - before : 0;
  };
  std::size_t kept = kept_now();
  for (int i = 0; i < 300 && kept >= bound; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kept = kept_now();
  }
  EXPECT_LT(kept, bound) << kept << " bytes kept of " << encoded << " sent";
  auto stored = server.state().feature_messages(out.reply.id());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), messages.size());
  const auto parsed = typed_messages<CreateFeatureStream>(*stored);
  ASSERT_EQ(parsed.size(), messages.size());
  EXPECT_EQ(parsed[6].point_buffer().points(2).x(), 3);
}

// While a create stream arrives, the server holds what it read encoded as well: held parsed until
// the end, a stream of many small parts took the server several times what the client sent. The
// client writes messages made on the fly (it holds none); the server pauses before the last one.
TEST(StorageServer, AStreamBeingReadTakesAboutItsEncodedBytes) {
  TestServer server;
  server.recorder().set_limit(0);
  constexpr std::uint32_t kParts = 20000;
  const auto part_id = [](std::uint32_t k) {
    std::string s = id(2);
    s[1] = static_cast<char>(k >> 8);
    s[2] = static_cast<char>(k & 0xff);
    return s;
  };
  // Message `n` of the stream: the collection's header, four messages per part, its footer.
  const auto message = [&](std::size_t n) {
    if (n == 0) return create_stream().front();
    if (n == 1 + 4 * std::size_t{kParts}) return create_stream().back();
    const auto k = static_cast<std::uint32_t>((n - 1) / 4);
    CreateFeatureStream m;
    switch ((n - 1) % 4) {
    case 0:
      m.mutable_header()->set_name("part");
      m.mutable_header()->set_feature_type(FeatureClassType_Tin);
      m.mutable_header()->mutable_origin()->set_x(1);
      m.mutable_header()->set_id(part_id(k));
      m.mutable_header()->set_belongs_to(id(1));
      break;
    case 1:
      for (int i = 0; i < 3; ++i) m.mutable_point_buffer()->add_points()->set_x(k + i);
      m.mutable_point_buffer()->set_id(part_id(k));
      break;
    case 2:
      for (std::uint64_t i : {0, 1, 2}) m.mutable_primitive_buffer()->add_primitives()->add_indices(i);
      m.mutable_primitive_buffer()->set_id(part_id(k));
      break;
    default: m.mutable_footer()->set_id(part_id(k));
    }
    return m;
  };
  const std::size_t total = 2 + 4 * std::size_t{kParts};
  std::size_t encoded = 0;
  for (std::size_t n = 0; n + 1 < total; ++n) encoded += message(n).ByteSizeLong();
  CallScript pause;
  pause.pause_after = total - 1;
  server.state().set_script(kCreate, pause);
  const std::size_t before = kyr_testing::heap_in_use();
  Outcome out;
  std::thread client([&] {
    auto stub = KyrFeatureApi::NewStub(server.channel());
    grpc::ClientContext context;
    auto writer = stub->create_feature2(&context, &out.reply);
    for (std::size_t n = 0; n < total && writer->Write(message(n)); ++n) ++out.written;
    writer->WritesDone();
    out.status = writer->Finish();
  });
  for (int i = 0; i < 6000 && server.state().paused_readers() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::size_t held = kyr_testing::heap_in_use() - before;
  server.state().resume_reading();
  client.join();
  ASSERT_TRUE(out.status.ok()) << out.status.error_message();
  EXPECT_EQ(out.written, total);
  // The stored bytes grow by doubling; held parsed, the same stream took more than 12 times its bytes.
  EXPECT_LT(held, 4 * encoded + (std::size_t{4} << 20)) << held << " bytes held of " << encoded << " read";
  auto stored = server.state().feature_messages(out.reply.id());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), total);
}

// A class whose description no listing reply could carry is refused, and the listing keeps working.
TEST(StorageServer, RefusesAClassThatTheListingCouldNotCarry) {
  TestServer server;
  auto stub = KyrFeatureClassApi::NewStub(server.channel());
  auto create = [&](const std::string& name) {
    grpc::ClientContext context;
    ::CreateFeatureClassRequest request;
    request.set_name(name);
    request.set_number_5(4326);
    ::FeatureClassDescription reply;
    return stub->create_feature_class(&context, request, &reply);
  };
  ASSERT_TRUE(create("small").ok());
  const auto refused = create(std::string(5u << 20, 'n'));
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  EXPECT_EQ(refused.error_details(), "\"Internal\"");

  grpc::ClientContext context;
  auto reader = stub->reset_full_model(&context, ::Empty());
  std::size_t classes = 0;
  for (::FeatureClassData m; reader->Read(&m);) ++classes;
  EXPECT_TRUE(reader->Finish().ok());
  EXPECT_EQ(classes, 1u);
}

// Two creates at once, each of which would fit the listing alone but not both together: one is
// refused, whatever the order in which they pass the check.
TEST(StorageServer, TwoCreatesAtOnceCannotBothTakeTheLastRoomOfTheListing) {
  const std::size_t name_bytes = 3u << 19; // 1.5 MiB: three of them exceed 4 MiB, two do not
  for (int round = 0; round < 4; ++round) {
    TestServer server;
    auto stub = KyrFeatureClassApi::NewStub(server.channel());
    auto create = [&](char c) {
      grpc::ClientContext context;
      ::CreateFeatureClassRequest request;
      request.set_name(std::string(name_bytes, c));
      request.set_number_5(4326);
      ::FeatureClassDescription reply;
      return stub->create_feature_class(&context, request, &reply);
    };
    ASSERT_TRUE(create('a').ok());
    grpc::Status first, second;
    {
      std::atomic<int> ready{0};
      auto together = [&](grpc::Status& out, char c) {
        ++ready;
        while (ready < 2) std::this_thread::yield();
        out = create(c);
      };
      std::jthread one(together, std::ref(first), 'b');
      std::jthread two(together, std::ref(second), 'c');
    }
    EXPECT_NE(first.ok(), second.ok()) << "round " << round << ": " << first.error_message() << " / "
                                       << second.error_message();
    const auto& refused = first.ok() ? second : first;
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::INVALID_ARGUMENT) << refused.error_message();

    grpc::ClientContext context;
    auto reader = stub->reset_full_model(&context, ::Empty());
    std::size_t classes = 0;
    for (::FeatureClassData m; reader->Read(&m);) ++classes;
    EXPECT_TRUE(reader->Finish().ok());
    EXPECT_EQ(classes, 2u) << "round " << round;
  }
}

// Clients that log in on every call open a session each time: the oldest are ended beyond the
// bound, so the table stays bounded, and an ended session's client is told to log in again.
TEST(StorageServer, SessionsAreBoundedOldestFirst) {
  ServerState state;
  state.add_user("u", "p");
  const std::string basic = "Basic dTpw"; // u:p
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < ServerState::kMaxSessions + 2; ++i) {
    const auto a = state.admit(basic);
    ASSERT_TRUE(a.admitted && a.new_session);
    ids.push_back(*a.new_session);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto a = state.admit("Session " + ids[i]);
    if (i < 2) {
      EXPECT_FALSE(a.admitted) << i;
      EXPECT_EQ(a.refusal, "Invalid session") << i;
    } else {
      EXPECT_TRUE(a.admitted) << i;
    }
  }
}

TEST(StorageServer, AProtectedClassRefusesNewAndUpdatedFeaturesUntilItIsDeprotected) {
  TestServer server;
  auto classes = KyrFeatureClassApi::NewStub(server.channel());
  const ::FeatureClassDescription fc = create_class(server, "guarded");
  ASSERT_NE(fc.id(), 0);
  auto set_protected = [&](bool on) {
    grpc::ClientContext context;
    ::IdRequest request;
    request.set_id(fc.id());
    ::Empty reply;
    return on ? classes->protect_feature_class(&context, request, &reply)
              : classes->deprotect_feature_class(&context, request, &reply);
  };
  auto messages = create_stream();
  messages.front().mutable_header()->set_feature_class_id(fc.id());
  const auto first = upload(server, messages);
  ASSERT_TRUE(first.status.ok()) << first.status.error_message();
  auto update = [&] {
    auto stub = KyrFeatureApi::NewStub(server.channel());
    grpc::ClientContext context;
    Void reply;
    auto writer = stub->update_feature2(&context, &reply);
    UpdateFeatureStream m;
    m.mutable_header()->set_geometry_id(static_cast<std::uint64_t>(first.reply.id()));
    writer->Write(m);
    writer->WritesDone();
    return writer->Finish();
  };

  ASSERT_TRUE(set_protected(true).ok());
  for (const grpc::Status& refused : {upload(server, messages).status, update()}) {
    EXPECT_EQ(refused.error_code(), grpc::StatusCode::PERMISSION_DENIED);
    EXPECT_EQ(refused.error_message(), "feature class is protected");
  }
  EXPECT_EQ(server.state().features().size(), 1u) << "nothing is stored in a protected class";

  ASSERT_TRUE(set_protected(false).ok());
  EXPECT_TRUE(upload(server, messages).status.ok());
  // An update without a lock key is refused for its lock, no longer for the protection.
  EXPECT_NE(update().error_message(), "feature class is protected");
}

TEST(UploadStreamCheck, FindsEachStructuralFault) {
  struct Case {
    const char* name;
    std::function<void(std::vector<CreateFeatureStream>&)> spoil;
  };
  const std::vector<Case> cases = {
      {"footer missing", [](auto& m) { m.pop_back(); }},
      {"part footer missing", [](auto& m) { m.erase(m.end() - 2); }},
      {"data before header", [](auto& m) { std::swap(m[1], m[2]); }},
      {"wrong belongs_to", [](auto& m) { m[1].mutable_header()->set_belongs_to(id(9)); }},
      {"short id", [](auto& m) { m[2].mutable_point_buffer()->set_id("abc"); }},
      {"not version 4", [](auto& m) {
         std::string bad = id(2);
         bad[6] = 0x10;
         m[1].mutable_header()->set_id(bad);
       }},
      {"batch too big", [](auto& m) {
         for (int i = 0; i < 4097; ++i) m[2].mutable_point_buffer()->add_points();
       }},
      {"property number", [](auto& m) {
         CreateFeatureStream p;
         p.mutable_property_buffer()->set_id(id(2));
         p.mutable_property_buffer()->set_property_number(0);
         p.mutable_property_buffer()->mutable_bool_buffer()->add_bools(true);
         m.insert(m.begin() + 3, p);
       }},
      {"split nodes on a point set", [](auto& m) {
         CreateFeatureStream s;
         s.mutable_split_node_buffer()->set_id(id(2));
         s.mutable_split_node_buffer()->add_split_nodes();
         m.insert(m.begin() + 3, s);
       }},
      {"data after footer", [](auto& m) { m.insert(m.end() - 1, m[2]); }},
      {"empty message", [](auto& m) { m.insert(m.begin() + 2, CreateFeatureStream()); }},
  };
  RecordedCall good;
  good.path = kCreate;
  for (const auto& m : create_stream(5)) good.messages.push_back(std::make_shared<CreateFeatureStream>(m));
  EXPECT_TRUE(well_formed_upload(good));
  for (const auto& c : cases) {
    auto messages = create_stream(5);
    c.spoil(messages);
    RecordedCall call;
    call.path = kCreate;
    for (const auto& m : messages) call.messages.push_back(std::make_shared<CreateFeatureStream>(m));
    EXPECT_FALSE(well_formed_upload(call)) << c.name;
  }
}

} // namespace
} // namespace kyr_storage_server

namespace kyr_storage_server {
namespace {

// A download with lock that the client cancels before the footer with the lock's key reached it
// gives the lock back: the client never learnt the key, and nobody could release it.
TEST(StorageServer, ALockedDownloadCancelledBeforeItsKeyGivesTheLockBack) {
  TestServer server;
  const auto uploaded = feature_in_new_class(server, "locked");
  ASSERT_TRUE(uploaded.status.ok()) << uploaded.status.error_message();

  const std::string path = "/KyrFeatureApi/load_feature2";
  server.state().set_script(path, CallScript{std::nullopt, {}, 1}); // stops after the first message
  auto stub = KyrFeatureApi::NewStub(server.channel());
  grpc::ClientContext context;
  ::LoadFeature2Request request;
  request.set_feature_id(uploaded.reply.id());
  request.set_with_lock(true);
  auto reader = stub->load_feature2(&context, request);
  ::LoadFeatureStream first;
  ASSERT_TRUE(reader->Read(&first));
  EXPECT_FALSE(first.has_footer());
  ASSERT_EQ(server.server().stable().locks().size(), 1u) << "the download holds its lock";
  context.TryCancel();
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::CANCELLED);
  const auto ended = server.recorder().wait_for_ended(path, 1);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].end, CallEnd::Cancelled);
  EXPECT_TRUE(server.server().stable().locks().empty());

  // Read to its end, the download hands the lock over with its key.
  server.state().clear_scripts();
  grpc::ClientContext whole;
  auto again = stub->load_feature2(&whole, request);
  std::string key;
  for (::LoadFeatureStream m; again->Read(&m);)
    if (m.has_footer() && !m.footer().msg().empty()) key = m.footer().msg();
  ASSERT_TRUE(again->Finish().ok());
  const auto locks = server.server().stable().locks();
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].key, key);
}


// What the server holds for the features it stores goes with them: rounds of upload, download
// and delete leave the held records where the first round left them (each deleted feature left
// its vertex count and its commits behind).
TEST(StorageServer, UploadsThatAreDeletedLeaveNoRecordsBehind) {
  TestServer server;
  auto features = KyrFeatureApi::NewStub(server.channel());
  auto stable = KyrStableFeatureApi::NewStub(server.channel());
  const auto messages = create_stream(10);
  const auto round = [&] {
    const auto up = upload(server, messages);
    ASSERT_TRUE(up.status.ok()) << up.status.error_message();
    grpc::ClientContext down;
    ::LoadFeature2Request load;
    load.set_feature_id(up.reply.id());
    auto reader = features->load_feature2(&down, load);
    for (::LoadFeatureStream m; reader->Read(&m);) {
    }
    ASSERT_TRUE(reader->Finish().ok());
    grpc::ClientContext del;
    ::ObjectIdRequest gone;
    gone.set_id(up.reply.id());
    ::Empty empty;
    ASSERT_TRUE(stable->DeleteFeature(&del, gone, &empty).ok());
  };
  round();
  const std::size_t held = server.server().held_records();
  for (int i = 0; i < 60; ++i) round();
  EXPECT_EQ(server.server().held_records(), held);
  EXPECT_TRUE(server.state().features().empty());
}

// A unary call and a server stream about feature (class) 7, each giving its status.
grpc::Status describe_feature_7(KyrStableFeatureApi::Stub& features) {
  grpc::ClientContext context;
  ::ObjectIdRequest request;
  request.set_id(7);
  ::FeatureDescription reply;
  return features.GetFeatureDescription(&context, request, &reply);
}

grpc::Status list_class_7(KyrStableFeatureApi::Stub& features) {
  grpc::ClientContext context;
  ::ObjectIdRequest request;
  request.set_id(7);
  auto reader = features.GetFeatureDescriptionsOfFeatureClass(&context, request);
  ::FeatureDescription item;
  while (reader->Read(&item)) {
  }
  return reader->Finish();
}

// A held method answers nothing until the test lets the calls go, whether it is unary (either
// start of a call: admitted alone, or recorded with its request) or server-streaming, and a
// client that gives up meanwhile ends its call's hold.
TEST(StorageServer, HeldCallsAnswerOnlyOnceLetGoAndEndWhenTheirClientGivesUp) {
  TestServer server;
  const std::string kVersion = "/KyrNetworkApi/get_version";
  const std::string kDescription = "/KyrStableFeatureApi/GetFeatureDescription";
  const std::string kListing = "/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass";
  CallScript hold;
  hold.hold = true;
  for (const auto& path : {kVersion, kDescription, kListing}) server.state().set_script(path, hold);
  auto info = KyrNetworkApi::NewStub(server.channel());
  auto features = KyrStableFeatureApi::NewStub(server.channel());
  std::atomic<int> answered{0};
  grpc::Status version, description, listing;
  std::string semver;
  std::thread calls[] = {
      std::thread([&] {
        grpc::ClientContext context;
        ::GetVersionResponse reply;
        version = info->get_version(&context, ::Empty(), &reply);
        semver = reply.semver();
        ++answered;
      }),
      std::thread([&] {
        description = describe_feature_7(*features);
        ++answered;
      }),
      std::thread([&] {
        listing = list_class_7(*features);
        ++answered;
      }),
  };
  for (int i = 0; i < 6000 && server.state().paused_readers() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.state().paused_readers(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(answered.load(), 0);
  server.state().resume_reading();
  for (auto& t : calls) t.join();
  EXPECT_TRUE(version.ok()) << version.error_message();
  EXPECT_EQ(semver, "3.16.0");
  EXPECT_EQ(description.error_code(), grpc::StatusCode::NOT_FOUND) << description.error_message();
  EXPECT_EQ(listing.error_code(), grpc::StatusCode::NOT_FOUND) << listing.error_message();

  // Held again, a call whose client stops waiting ends its hold; the others' are not let go.
  server.state().set_script(kVersion, hold);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
  ::GetVersionResponse reply;
  EXPECT_EQ(info->get_version(&context, ::Empty(), &reply).error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  for (int i = 0; i < 6000 && server.state().paused_readers() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.state().paused_readers(), 0u);
}

// A held download sends nothing until it is let go, then the whole stream; held again, a download
// whose client cancels meanwhile ends as cancelled without taking its lock.
TEST(StorageServer, AHeldDownloadAnswersOnlyOnceLetGoAndTakesNoLockWhenCancelled) {
  TestServer server;
  const auto uploaded = feature_in_new_class(server, "held");
  ASSERT_TRUE(uploaded.status.ok()) << uploaded.status.error_message();
  const std::string path = "/KyrFeatureApi/load_feature2";
  CallScript hold;
  hold.hold = true;
  server.state().set_script(path, hold);
  auto stub = KyrFeatureApi::NewStub(server.channel());
  ::LoadFeature2Request request;
  request.set_feature_id(uploaded.reply.id());
  const auto wait_held = [&] {
    for (int i = 0; i < 6000 && server.state().paused_readers() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return server.state().paused_readers() == 1;
  };

  std::atomic<bool> answered{false};
  std::size_t points = 0;
  grpc::Status loaded;
  std::thread call([&] {
    grpc::ClientContext context;
    auto reader = stub->load_feature2(&context, request);
    for (::LoadFeatureStream m; reader->Read(&m);) {
      answered = true;
      points += m.has_point_buffer() ? m.point_buffer().points_size() : 0;
    }
    loaded = reader->Finish();
  });
  EXPECT_TRUE(wait_held());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(answered.load());
  server.state().resume_reading();
  call.join();
  EXPECT_TRUE(loaded.ok()) << loaded.error_message();
  EXPECT_EQ(points, 3u);

  server.state().set_script(path, hold);
  request.set_with_lock(true);
  grpc::ClientContext cancelled;
  cancelled.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(300));
  auto reader = stub->load_feature2(&cancelled, request);
  ::LoadFeatureStream m;
  EXPECT_FALSE(reader->Read(&m));
  EXPECT_EQ(reader->Finish().error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
  const auto ended = server.recorder().wait_for_ended(path, 2);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[1].end, CallEnd::Cancelled);
  EXPECT_TRUE(server.server().stable().locks().empty());
}

// The hold of every method holds each kind of call, a client stream included, until the calls
// are let go; a method's own script (a read delay) still applies beside it.
TEST(StorageServer, TheHoldOfEveryMethodHoldsEachKindOfCallUntilLetGo) {
  TestServer server;
  CallScript hold;
  hold.hold = true;
  server.state().set_script(ServerState::kEveryMethod, hold);
  server.state().set_script(kCreate, CallScript{std::nullopt, std::chrono::milliseconds(1), {}});
  auto info = KyrNetworkApi::NewStub(server.channel());
  auto features = KyrStableFeatureApi::NewStub(server.channel());
  std::atomic<int> answered{0};
  grpc::Status version, description, listing;
  Outcome created;
  std::thread calls[] = {
      std::thread([&] {
        grpc::ClientContext context;
        ::GetVersionResponse reply;
        version = info->get_version(&context, ::Empty(), &reply);
        ++answered;
      }),
      std::thread([&] {
        description = describe_feature_7(*features);
        ++answered;
      }),
      std::thread([&] {
        listing = list_class_7(*features);
        ++answered;
      }),
      std::thread([&] {
        created = upload(server, create_stream(3));
        ++answered;
      }),
  };
  for (int i = 0; i < 6000 && server.state().paused_readers() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.state().paused_readers(), 4u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(answered.load(), 0);
  EXPECT_TRUE(server.state().features().empty()) << "the held upload was stored";
  server.state().resume_reading();
  for (auto& t : calls) t.join();
  EXPECT_TRUE(version.ok()) << version.error_message();
  EXPECT_EQ(description.error_code(), grpc::StatusCode::NOT_FOUND) << description.error_message();
  EXPECT_EQ(listing.error_code(), grpc::StatusCode::NOT_FOUND) << listing.error_message();
  EXPECT_TRUE(created.status.ok()) << created.status.error_message();
  EXPECT_EQ(server.state().features().size(), 1u);
  EXPECT_EQ(server.state().script(kCreate).read_delay, std::chrono::milliseconds(1));
}

} // namespace
} // namespace kyr_storage_server
