// Calls that the network layer runs itself, through a handle's per-request layer: uploads on a
// thread of their own and the download streams of features and textures (and, beside them, a
// reply stream of the handle's own). Client headers and
// authorisation on every attempt, the session kept, and one retry (an upload's kept messages
// sent again within the replay bound; a download only before its first message).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "connection/requests.hpp"
#include "feature_api/pipeline.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/connection/ffi.hpp"
#include "kyr_geometry_hull.grpc.pb.h"
#include "kyr_feature.grpc.pb.h"
#include "kyr_helper/channel.hpp"
#include "kyr_network/texture/texture.hpp"
#include "kyr_testing/temp_dir.hpp"
#include "support/connection_support.hpp"

namespace {

using kyr_api_testing::AuthServer;
using kyr_api_testing::ca_files;
using kyr_api_testing::kPassword;
using kyr_api_testing::kUser;
using kyr_storage_server::RecordedCall;

const std::string kHullPath = "/KyrGeometryHullApi/upload_hull_for_latest_geometry";
const std::string kBasic =
    "Basic " + kyr3_api::connection::base64_encode(std::string(kUser) + ":" + kPassword);

struct Client {
  KyrClient* handle = nullptr;
  explicit Client(const AuthServer& server) {
    char* error = nullptr;
    const std::string ca = ca_files().pem.string();
    handle = kyr3_api::connection::ffi_connect("127.0.0.1", server.port(), kUser,
                                               kPassword, ca.c_str(), &error);
    if (error) ADD_FAILURE() << error;
    std::free(error);
  }
  ~Client() { kyr3_api::connection::ffi_free_client(handle); }
};

// Message `i` of an upload whose buffers carry `bytes` bytes each.
::UploadHullStream message(std::size_t i, std::size_t bytes) {
  ::UploadHullStream m;
  if (i == 0) {
    m.mutable_header()->set_geometry_id(77);
  } else {
    std::string payload(bytes, static_cast<char>('a' + i % 26));
    payload.replace(0, std::to_string(i).size(), std::to_string(i));
    m.mutable_point_buffer()->set_id(std::move(payload));
  }
  return m;
}

// Uploads `count` messages through the layer of `client`; the call's result.
kyr_helper::Result<::GeometryHull> upload(const KyrClient& client, std::size_t count, std::size_t bytes) {
  auto [tx, rx] = kyr_helper::channel<::UploadHullStream>(4);
  auto call = kyr_network::UploadCall<::GeometryHull>::start(
      client.channel.channel(), &::KyrGeometryHullApi::Stub::PrepareAsyncupload_hull_for_latest_geometry,
      std::move(rx), kyr3_api::connection::layered_options(client.channel));
  kyr_helper::Status sent;
  for (std::size_t i = 0; i < count && sent; ++i) sent = tx.send(message(i, bytes));
  tx.release();
  return call.finish(sent);
}

std::vector<RecordedCall> calls_since(kyr_storage_server::Recorder& r, std::size_t from) {
  std::vector<RecordedCall> out;
  for (auto& c : r.calls())
    if (c.number >= from && c.path == kHullPath) out.push_back(std::move(c));
  return out;
}

std::vector<std::string> values(const RecordedCall& c, const std::string& key) { return c.metadata_values(key); }

// The messages a call received, as their wire bytes.
std::vector<std::string> bodies(const RecordedCall& c) {
  std::vector<std::string> out;
  for (const auto& m : c.messages) out.push_back(m->SerializeAsString());
  return out;
}
std::vector<std::string> expected_bodies(std::size_t count, std::size_t bytes) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(message(i, bytes).SerializeAsString());
  return out;
}

TEST(UploadThroughLayer, ClientHeadersOnceAndBasicThenSession) {
  AuthServer server;
  server.state().set_next_session_id("upload-session");
  Client client(server);
  ASSERT_NE(client.handle, nullptr);
  server.state().expire_sessions(); // the connect's session is gone: the handle does not know yet
  const std::size_t mark = server.recorder().calls().size();

  // First upload: "Invalid session" before any message was read, one retry with Basic that
  // sends everything; the retry's session id is not kept, so the next upload uses Basic and keeps
  // the one it gets.
  server.state().set_next_session_id("second");
  ASSERT_TRUE(upload(*client.handle, 5, 1000));
  server.state().set_next_session_id("third");
  ASSERT_TRUE(upload(*client.handle, 5, 1000));
  ASSERT_TRUE(upload(*client.handle, 5, 1000));

  const auto calls = calls_since(server.recorder(), mark);
  ASSERT_EQ(calls.size(), 4u);
  const std::vector<std::string> auth[] = {{"Session upload-session"}, {kBasic}, {kBasic}, {"Session third"}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(values(calls[i], "authorization"), auth[i]) << i;
    EXPECT_EQ(values(calls[i], "kyr-client"), std::vector<std::string>{"kyr-internal-client"});
    EXPECT_EQ(values(calls[i], "kyr-client-version"), std::vector<std::string>{"3.16.2"});
  }
  for (std::size_t i = 1; i < calls.size(); ++i) EXPECT_EQ(bodies(calls[i]), expected_bodies(5, 1000)) << i;
  EXPECT_EQ(server.state().hulls().size(), 3u);
}

TEST(UploadThroughLayer, RetryReplaysWithinTheBoundOnly) {
  struct Case {
    const char* name;
    int code;
    const char* message;
    std::size_t refuse_after; // messages read before the refusal
    std::size_t count;        // messages the producer has
    std::size_t bytes;        // bytes per buffer message
    std::size_t attempts;     // calls the server sees at least
    const char* outcome;      // the failure's text; empty: success
  };
  const Case cases[] = {
      // 10 x 100 kB read, then "Invalid session": the second attempt sends what was kept and
      // reads on; it is refused the same way, and that is the outcome (no third attempt).
      {"within bound", 16, "Invalid session", 10, 12, 100'000, 2, "Invalid session"},
      // More than 5,000,000 bytes were read: the request went out once; its retry cannot replay.
      {"beyond bound", 16, "Invalid session", 55, 60, 100'000, 1, "Buffer contains too many items"},
      // Another text is no reason to retry.
      {"other text", 16, "invalid session", 3, 5, 1000, 1, "invalid session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthServer server;
    Client client(server);
    ASSERT_NE(client.handle, nullptr);
    ASSERT_TRUE(upload(*client.handle, 1, 10)); // the handle now holds a session
    server.state().set_script(kHullPath, {kyr_storage_server::Refusal{c.code, c.message, "", c.refuse_after}, {}, {}});
    const std::size_t mark = server.recorder().calls().size();

    auto result = upload(*client.handle, c.count, c.bytes);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find(c.outcome), std::string::npos) << result.error().display();

    const auto calls = server.recorder().wait_until(
                           [&](const auto& all) {
                             std::size_t n = 0;
                             for (const auto& r : all)
                               if (r.number >= mark && r.path == kHullPath && r.end != kyr_storage_server::CallEnd::Open) ++n;
                             return n >= c.attempts;
                           })
                           ? calls_since(server.recorder(), mark)
                           : std::vector<RecordedCall>{};
    ASSERT_GE(calls.size(), c.attempts);
    ASSERT_LE(calls.size(), 2u);
    EXPECT_EQ(bodies(calls[0]), expected_bodies(c.refuse_after, c.bytes));
    if (std::string(c.name) == "within bound") {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(values(calls[1], "authorization"), std::vector<std::string>{kBasic});
      EXPECT_EQ(bodies(calls[1]), expected_bodies(c.refuse_after, c.bytes));
    }
    if (std::string(c.name) == "other text") {
      EXPECT_EQ(calls.size(), 1u);
    }
  }
}

TEST(UploadThroughLayer, TextureUploadsCarryTheLayerAndItsRetry) {
  AuthServer server;
  server.state().set_next_session_id("texture-session");
  Client client(server);
  ASSERT_NE(client.handle, nullptr);
  kyr_testing::TempDir dir("kyr-texture-layer");
  const auto file = dir / "rock.png";
  const std::string data(120'000, 'x'); // three chunks and the closing empty one
  std::ofstream(file, std::ios::binary) << data;
  server.state().expire_sessions();
  const std::size_t mark = server.recorder().calls().size();

  namespace tx = kyr_network::texture;
  const auto layer = kyr3_api::connection::layered_options(client.handle->channel).layer;
  ASSERT_TRUE(tx::upload_texture(client.handle->channel.channel(), file.string(), 42, tx::TextureCall::Upload, layer));
  ASSERT_TRUE(tx::upload_texture(client.handle->channel.channel(), file.string(), 43, tx::TextureCall::Update, layer));

  std::vector<RecordedCall> calls;
  for (auto& c : server.recorder().calls())
    if (c.number >= mark && c.path.starts_with("/KyrFeatureApi/stream_texture_")) calls.push_back(std::move(c));
  // "Invalid session" on the first; the retry with Basic sends the whole file again and its
  // session is not kept; the update authorises with Basic once more.
  ASSERT_EQ(calls.size(), 3u);
  const std::vector<std::string> auth[] = {{"Session texture-session"}, {kBasic}, {kBasic}};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(values(calls[i], "authorization"), auth[i]) << i;
    EXPECT_EQ(values(calls[i], "kyr-client"), std::vector<std::string>{"kyr-internal-client"}) << i;
  }
  EXPECT_EQ(calls[2].path, "/KyrFeatureApi/stream_texture_update");
  for (std::uint64_t id : {42u, 43u}) {
    auto stored = server.server().downloads().texture(id);
    ASSERT_TRUE(stored) << id;
    EXPECT_EQ(stored->data, data);
  }
}

TEST(DownloadThroughLayer, FeatureAndTextureDownloadsCarryTheLayerAndItsRetry) {
  AuthServer server;
  server.state().set_next_session_id("download-session");
  Client client(server);
  ASSERT_NE(client.handle, nullptr);
  // A point set of two points, and a texture beside it.
  std::vector<::LoadFeatureStream> messages(3);
  const std::string id(16, 'w');
  messages[0].mutable_header()->set_id(id);
  messages[0].mutable_header()->set_name("wells");
  messages[0].mutable_header()->set_feature_type(::FeatureClassType_PointSet);
  messages[1].mutable_point_buffer()->set_id(id);
  for (double x : {1.0, 2.0}) messages[1].mutable_point_buffer()->add_points()->set_x(x);
  messages[2].mutable_footer()->set_id(id);
  server.server().downloads().script_download(5, {messages, 0, ""});
  const std::string texture(70'000, 't');
  server.server().downloads().put_texture(5, {"rock.png", texture});
  kyr_testing::TempDir dir("kyr-download-layer");

  struct Kind {
    const char* path;
    std::function<bool()> run;
  };
  const Kind kinds[] = {
      {"/KyrFeatureApi/load_feature2",
       [&] {
         ::LoadFeature2Request load;
         load.set_feature_id(5);
         auto got = kyr3_api::feature_api::receive_whole_feature(*client.handle, load);
         EXPECT_TRUE(got) << got.error().display();
         return got.has_value();
       }},
      {"/KyrFeatureApi/download_texture",
       [&] {
         const auto layer = kyr3_api::connection::layered_options(client.handle->channel).layer;
         auto got = kyr_network::texture::download_texture(client.handle->channel.channel(), 5, dir.path(), layer);
         EXPECT_TRUE(got) << got.error().display();
         if (!got || !*got) return false;
         std::ifstream in(**got, std::ios::binary);
         EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), texture);
         return true;
       }},
      // The same stream through the handle's own reply streams, as the listings and the SFS
      // download of the exports read theirs.
      {"/KyrFeatureApi/download_texture",
       [&] {
         KyrFeatureApi::Stub stub(client.handle->channel.channel());
         ::IdRequest request;
         request.set_id(5);
         auto stream = kyr3_api::connection::server_stream(client.handle->channel, stub,
                                                           &KyrFeatureApi::Stub::download_texture, request);
         std::size_t messages = 0;
         for (;;) {
           auto m = stream.next();
           EXPECT_TRUE(m) << m.error().display();
           if (!m || !*m) return m.has_value() && messages > 0;
           ++messages;
         }
       }},
  };
  std::string held = "download-session"; // the handle's session, which the server forgets
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.path);
    server.state().expire_sessions();
    const std::size_t mark = server.recorder().calls().size();
    // "Invalid session" before the first message: one retry with Basic, whose session is not
    // kept; the next download authorises with Basic again and keeps the one it gets.
    server.state().set_next_session_id("not kept");
    ASSERT_TRUE(k.run());
    server.state().set_next_session_id("kept");
    ASSERT_TRUE(k.run());
    ASSERT_TRUE(k.run());

    std::vector<RecordedCall> calls;
    for (auto& c : server.recorder().calls())
      if (c.number >= mark && c.path == k.path) calls.push_back(std::move(c));
    ASSERT_EQ(calls.size(), 4u);
    const std::vector<std::string> auth[] = {{"Session " + held}, {kBasic}, {kBasic}, {"Session kept"}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(values(calls[i], "authorization"), auth[i]) << i;
      EXPECT_EQ(values(calls[i], "kyr-client"), std::vector<std::string>{"kyr-internal-client"}) << i;
      EXPECT_EQ(values(calls[i], "kyr-client-version"), std::vector<std::string>{"3.16.2"}) << i;
    }
    held = "kept";
  }
}

// A channel that cannot connect is not ready: every kind of call ends with UNKNOWN and "Service
// was not ready: " before anything is sent.
TEST(CallReadiness, ServerDownEndsEveryCallBeforeSending) {
  auto server = std::make_unique<AuthServer>();
  Client client(*server);
  ASSERT_NE(client.handle, nullptr);
  server.reset();

  auto not_ready = [](const kyr_helper::ErrorReport& e, const char* what) {
    const auto* status = e.get<kyr_network::GrpcStatus>();
    ASSERT_NE(status, nullptr) << what;
    EXPECT_EQ(status->code, kyr_network::StatusCode::Unknown) << what;
    const std::string prefix = "Service was not ready: ";
    EXPECT_TRUE(status->message.starts_with(prefix)) << what << ": " << status->message;
    EXPECT_GT(status->message.size(), prefix.size()) << what;
    EXPECT_EQ(e.display(), status->message) << what;
  };
  const KyrClient& c = *client.handle;
  auto version = kyr3_api::connection::get_server_version(c);
  ASSERT_FALSE(version);
  not_ready(version.error(), "unary");

  KyrFeatureApi::Stub stub(c.channel.channel());
  ::IdRequest request;
  request.set_id(1);
  auto stream = kyr3_api::connection::server_stream(c.channel, stub, &KyrFeatureApi::Stub::download_texture, request);
  auto first = stream.next();
  ASSERT_FALSE(first);
  not_ready(first.error(), "server stream");
  auto after = stream.next();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  auto hull = upload(c, 3, 10);
  ASSERT_FALSE(hull);
  not_ready(hull.error(), "upload");

  ::LoadFeature2Request load;
  load.set_feature_id(1);
  auto download = kyr3_api::feature_api::start_feature_download(*client.handle, load);
  ASSERT_FALSE(download);
  not_ready(download.error(), "feature download");

  kyr_testing::TempDir dir("kyr-texture-not-ready");
  const auto layer = kyr3_api::connection::layered_options(c.channel).layer;
  auto texture = kyr_network::texture::download_texture(c.channel.channel(), 1, dir.path(), layer);
  ASSERT_FALSE(texture);
  not_ready(texture.error(), "texture download");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

} // namespace
