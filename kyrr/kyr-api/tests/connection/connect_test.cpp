// Connecting through the exported functions against the in-process stand-in, and what the
// server sees of every request: client headers, authorisation, sessions and the one retry.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <utility>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "kyr3_api/connection/ffi.hpp"
#include "kyr3_api/handles.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/connection/runtime.hpp"
#include "kyr_feature.grpc.pb.h"
#include "kyr_server_info.grpc.pb.h"
#include "connection/requests.hpp"
#include "kyr_network/replay_body.hpp"

#include <google/protobuf/unknown_field_set.h>
#include "support/connection_support.hpp"
#include "kyr_storage_server/server.hpp"
#include "kyr_testing/temp_dir.hpp"

namespace {

// The exports' bodies, as a C caller reaches them.
using kyr3_api::connection::ffi_connect;
using kyr3_api::connection::ffi_get_buildinfo2;
using kyr3_api::connection::ffi_get_server_version2;
using kyr3_api::connection::ffi_stable_connect;
void kyrr_free_kyr_client(KyrClient* c) { kyr3_api::connection::ffi_free_client(c); }
void kyrr_free_kyr_stable_client(KyrStableClient* c) { kyr3_api::connection::ffi_free_stable_client(c); }
void kyrr_free_kyr_string(char* s) { std::free(s); }
void zelo_free_byte_buffer(std::uint8_t* b, std::size_t n) {
  if (b && n) std::free(b);
}

using kyr_api_testing::AuthServer;
using kyr_api_testing::ca_files;
using kyr_api_testing::FaultProxy;
using kyr_api_testing::kPassword;
using kyr_api_testing::kUser;
using kyr_storage_server::RecordedCall;

const std::string kVersionPath = "/KyrNetworkApi/get_version";

// A connect attempt's outcome: a handle or the error text.
struct Connected {
  KyrClient* client = nullptr;
  std::string error;
  ~Connected() { kyrr_free_kyr_client(client); }
};

void take_error(char* error, std::string& out) {
  if (error) out = error;
  kyrr_free_kyr_string(error);
}

std::string connect_full(const char* host, std::uint16_t port, const char* user, const char* password,
                         const char* ca, KyrClient** client = nullptr) {
  char* error = reinterpret_cast<char*>(1); // a successful connect sets it to null
  KyrClient* c = ffi_connect(host, port, user, password, ca, &error);
  std::string text;
  if (c) {
    EXPECT_EQ(error, nullptr);
    if (client) *client = c;
    else kyrr_free_kyr_client(c);
    return "";
  }
  take_error(error, text);
  EXPECT_FALSE(text.empty());
  return text;
}

std::string connect_stable(const char* host, std::uint16_t port, const char* ca) {
  char* error = nullptr;
  KyrStableClient* c = ffi_stable_connect(host, port, kUser, kPassword, ca, &error);
  if (c) {
    kyrr_free_kyr_stable_client(c);
    return "";
  }
  std::string text;
  take_error(error, text);
  return text;
}

std::vector<std::string> values(const RecordedCall& call, const std::string& key) {
  return call.metadata_values(key);
}

std::string server_version_of(KyrClient* client, bool* ok = nullptr) {
  std::uint8_t* buffer = nullptr;
  const std::size_t n = ffi_get_server_version2(client, &buffer);
  auto env = kyr_api_testing::decode_text_envelope(buffer, n);
  zelo_free_byte_buffer(buffer, n);
  if (ok) *ok = env.ok;
  return env.text;
}

TEST(ConnectExport, CertificateFilesAndHosts) {
  AuthServer server;
  const auto& ca = ca_files();
  const auto port = server.port();
  struct Case {
    const char* name;
    std::string host;
    std::optional<std::string> ca;
    std::string error_start; // empty: connects
  };
  const std::vector<Case> cases = {
      {"right CA as PEM", "127.0.0.1", ca.pem.string(), ""},
      {"right CA as DER", "127.0.0.1", ca.der.string(), ""},
      {"right CA as .Der", "127.0.0.1", ca.der_mixed_case.string(), ""},
      {"right CA as CRT", "localhost", ca.crt.string(), ""},
      {"wrong CA", "127.0.0.1", ca.other_ca.string(), "failed to connect to all addresses"},
      {"system roots against a private CA", "127.0.0.1", std::nullopt, "failed to connect to all addresses"},
      {"no extension", "127.0.0.1", ca.no_extension.string(), "No extension"},
      {"unknown extension", "127.0.0.1", ca.unknown_extension.string(), "Unknown extension"},
      {"missing file", "127.0.0.1", ca.missing.string(), "Could not read certificate: " + ca.missing.string()},
      {"no certificate in the file", "127.0.0.1", ca.garbage_crt.string(), "invalid CA certificate"},
      {"IPv6 without brackets", "::1", ca.pem.string(), "invalid authority"},
      {"blank in host", "bad host", ca.pem.string(), "invalid uri character"},
      {"empty host", "", ca.pem.string(), "invalid authority"},
  };
  for (const auto& c : cases) {
    const std::string error =
        connect_full(c.host.c_str(), port, kUser, kPassword, c.ca ? c.ca->c_str() : nullptr);
    if (c.error_start.empty()) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_TRUE(error.starts_with(c.error_start)) << c.name << ": " << error;
    }
  }
}

// A server whose certificate has expired: the refusal says so, and since when.
TEST(ConnectExport, AnExpiredServerCertificateIsNamedWithItsEnd) {
  namespace ts = kyr_storage_server::testing;
  const auto& tls = ts::test_tls();
  kyr_testing::TempDir dir;
  {
    std::ofstream cnf(dir.path() / "ca.cnf");
    cnf << "[ca]\ndefault_ca = own\n[own]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
           "default_md = sha256\npolicy = any\n[any]\ncommonName = supplied\n";
    std::ofstream(dir.path() / "index.txt");
    std::ofstream(dir.path() / "serial") << "1000\n";
  }
  ts::run_openssl(dir.path(), {"ca", "-batch", "-config", "ca.cnf", "-cert", (tls.dir / "ca.pem").string(), "-keyfile",
                               (tls.dir / "ca.key").string(), "-in", (tls.dir / "server.csr").string(), "-out",
                               "expired.pem", "-startdate", "20200101000000Z", "-enddate", "20200102030405Z",
                               "-extfile", (tls.dir / "server.ext").string(), "-notext"});
  kyr_storage_server::ServerOptions options;
  std::ifstream in(dir.path() / "expired.pem");
  options.cert_pem.assign(std::istreambuf_iterator<char>(in), {});
  options.key_pem = tls.key_pem;
  auto server = kyr_storage_server::StorageServer::start(options);
  ASSERT_TRUE(server);
  const std::string ca = ca_files().pem.string();
  const std::string error =
      connect_full("127.0.0.1", static_cast<std::uint16_t>(server->port()), kUser, kPassword, ca.c_str());
  EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with(": the server's certificate expired on 2020-01-02 03:04:05 UTC")) << error;
}

TEST(ConnectExport, ClosedPortAndArguments) {
  const std::string ca = ca_files().pem.string();
  // A port nobody listens on: bind one, note it, close it.
  std::uint16_t closed = 0;
  {
    AuthServer gone;
    closed = gone.port();
  }
  EXPECT_TRUE(connect_full("127.0.0.1", closed, kUser, kPassword, ca.c_str()).starts_with("failed to connect"));
  EXPECT_TRUE(connect_full("127.0.0.1", 0, kUser, kPassword, ca.c_str()).starts_with("failed to connect"));

  struct Case {
    const char* host;
    const char* user;
    const char* password;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, nullptr, "p", "host is null"},
      {"127.0.0.1", nullptr, "p", "user is null"},
      {"127.0.0.1", "u", nullptr, "password is null"},
      {"127.0.0.1", "\xff", "p", "user is not valid UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(connect_full(c.host, 1, c.user, c.password, ca.c_str()), c.error);

  // No error pointer: nothing is returned and nothing written.
  EXPECT_EQ(ffi_connect("127.0.0.1", 1, "u", "p", nullptr, nullptr), nullptr);
  EXPECT_EQ(ffi_stable_connect(nullptr, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  kyrr_free_kyr_client(nullptr);
  kyrr_free_kyr_stable_client(nullptr);
  kyrr_free_kyr_string(nullptr);
}

TEST(ConnectExport, FeatureLevelOfTheServer) {
  AuthServer server;
  const std::string ca = ca_files().pem.string();
  const std::string sentence = "Kyr-Api requires feature level 3.16.0 but server only supports level ";
  struct Case {
    std::string version;
    std::string error; // full client; the stable client always connects
  };
  const std::vector<Case> cases = {
      {"3.16.0", ""},
      {"3.16.7", ""},
      {"3.15.9", sentence + "3.15.9"},
      {"4.0.0", sentence + "4.0.0"},
      {"3.16.0-rc.1", sentence + "3.16.0-rc.1"},
      {"v3.16.0", "unexpected character 'v' while parsing major version number"},
      {"", "empty string, expected a semver version"},
  };
  for (const auto& c : cases) {
    server.state().set_server_version(c.version);
    EXPECT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str()), c.error) << c.version;
    EXPECT_EQ(connect_stable("127.0.0.1", server.port(), ca.c_str()), "") << c.version;
  }

  // The version export returns the text unchanged, without checking it.
  server.state().set_server_version("3.16.0");
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  server.state().set_server_version("3.15.9");
  bool ok = false;
  EXPECT_EQ(server_version_of(client, &ok), "3.15.9");
  EXPECT_TRUE(ok);
  kyrr_free_kyr_client(client);

  // A refused version call fails the connect with the status's text; so does a wrong password.
  server.state().set_script(kVersionPath, {kyr_storage_server::Refusal{12, "not here", "", 0}, {}, {}});
  EXPECT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str()), "not here");
  server.state().clear_scripts();
  EXPECT_EQ(connect_full("127.0.0.1", server.port(), kUser, "wrong", ca.c_str()), "Invalid login");
}

TEST(ConnectExport, BuildInformationAndNullHandles) {
  AuthServer server;
  server.state().set_build_info("1.2.3", "abc");
  const std::string ca = ca_files().pem.string();
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  std::uint8_t* buffer = nullptr;
  std::size_t n = ffi_get_buildinfo2(client, &buffer);
  auto env = kyr_api_testing::decode_text_envelope(buffer, n);
  zelo_free_byte_buffer(buffer, n);
  EXPECT_TRUE(env.ok);
  EXPECT_TRUE(env.text.starts_with("kyr-server(version: 1.2.3, git: abc), kyr-api(version: 3.16.2, git: ")) << env.text;
  kyrr_free_kyr_client(client);

  for (auto* fn : {&ffi_get_buildinfo2, &ffi_get_server_version2}) {
    n = fn(nullptr, &buffer);
    env = kyr_api_testing::decode_text_envelope(buffer, n);
    zelo_free_byte_buffer(buffer, n);
    EXPECT_FALSE(env.ok);
    EXPECT_EQ(env.text, "This pointer is null");
  }
}

// The recorded calls of one path from `from` on.
std::vector<RecordedCall> calls_since(kyr_storage_server::Recorder& r, const std::string& path, std::size_t from) {
  std::vector<RecordedCall> out;
  for (auto& c : r.calls())
    if (c.number >= from && c.path == path) out.push_back(std::move(c));
  return out;
}

const std::string kBasic = "Basic " + kyr3_api::connection::base64_encode(std::string(kUser) + ":" + kPassword);

TEST(ConnectSession, BasicThenSessionAndOneRetryAfterExpiry) {
  AuthServer server;
  const std::string ca = ca_files().pem.string();
  server.state().set_next_session_id("first-session");
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  ASSERT_EQ(server_version_of(client), "3.16.0");

  auto calls = server.recorder().calls(kVersionPath);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(values(calls[0], "authorization"), std::vector<std::string>{kBasic});
  EXPECT_EQ(values(calls[1], "authorization"), std::vector<std::string>{"Session first-session"});
  for (const auto& c : calls) {
    EXPECT_EQ(values(c, "kyr-client"), std::vector<std::string>{"kyr-internal-client"});
    EXPECT_EQ(values(c, "kyr-client-version"), std::vector<std::string>{"3.16.2"});
  }

  // The session expires: one retry with Basic; the session id of the retry's reply is not kept.
  server.state().expire_sessions();
  server.state().set_next_session_id("retry-session");
  const std::size_t mark = server.recorder().calls().size();
  bool ok = false;
  EXPECT_EQ(server_version_of(client, &ok), "3.16.0");
  EXPECT_TRUE(ok);
  calls = calls_since(server.recorder(), kVersionPath, mark);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(values(calls[0], "authorization"), std::vector<std::string>{"Session first-session"});
  EXPECT_EQ(values(calls[1], "authorization"), std::vector<std::string>{kBasic});

  // So the next request authenticates with Basic again and keeps the new id.
  server.state().set_next_session_id("third-session");
  server_version_of(client);
  server_version_of(client);
  calls = calls_since(server.recorder(), kVersionPath, mark);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(values(calls[2], "authorization"), std::vector<std::string>{kBasic});
  EXPECT_EQ(values(calls[3], "authorization"), std::vector<std::string>{"Session third-session"});
  kyrr_free_kyr_client(client);
}

TEST(ConnectSession, OnlyTheExactInvalidSessionStatusIsRetried) {
  AuthServer server;
  const std::string ca = ca_files().pem.string();
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  struct Case {
    int code;
    std::string message;
    std::size_t attempts;
  };
  const std::vector<Case> cases = {
      {16, "Invalid session", 2}, {16, "invalid session", 1}, {16, "Invalid session.", 1},
      {5, "Invalid session", 1},  {5, "not found", 1},        {14, "down", 1},
  };
  for (const auto& c : cases) {
    kyr_storage_server::Refusal refusal{c.code, c.message, "{}", 0};
    server.state().set_refusal_session_id(kVersionPath, "beside-the-error");
    server.state().set_script(kVersionPath, {refusal, {}, {}});
    const std::size_t mark = server.recorder().calls().size();
    bool ok = true;
    EXPECT_EQ(server_version_of(client, &ok), c.message);
    EXPECT_FALSE(ok);
    const auto calls = calls_since(server.recorder(), kVersionPath, mark);
    ASSERT_EQ(calls.size(), c.attempts) << c.code << " " << c.message;
    if (c.attempts == 2) {
      EXPECT_EQ(values(calls[1], "authorization"), std::vector<std::string>{kBasic});
    }
    // A session id beside an error status is never kept.
    server.state().clear_scripts();
    const std::size_t after = server.recorder().calls().size();
    server_version_of(client);
    const auto next = calls_since(server.recorder(), kVersionPath, after);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(values(next[0], "authorization"), std::vector<std::string>{"Session beside-the-error"});
  }
  kyrr_free_kyr_client(client);
}

// A unary request is kept whole for its one retry when its body fits the replay bound: one of
// exactly the bound's size is sent again, one byte more is sent once and ends with the bound's
// failure.
TEST(ConnectSession, UnaryRequestsUpToTheReplayBoundAreRetried) {
  AuthServer server;
  const std::string ca = ca_files().pem.string();
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  KyrNetworkApi::Stub stub(client->channel.channel());
  for (const std::uint64_t framed : {kyr_network::kReplayLimitBytes, kyr_network::kReplayLimitBytes + 1}) {
    SCOPED_TRACE(framed);
    // An empty request grown by an unknown field (which the server skips) to the framed size.
    ::Empty request;
    std::string payload(framed - 11, 'p');
    request.GetReflection()->MutableUnknownFields(&request)->AddLengthDelimited(1000, payload);
    ASSERT_EQ(kyr_network::framed_size(request), framed);
    server.state().set_script(kVersionPath, {kyr_storage_server::Refusal{16, "Invalid session", "{}", 0}, {}, {}});
    const std::size_t mark = server.recorder().calls().size();
    auto r = kyr3_api::connection::unary(client->channel, stub, &KyrNetworkApi::Stub::PrepareAsyncget_version, request);
    ASSERT_FALSE(r);
    const bool within = framed <= kyr_network::kReplayLimitBytes;
    EXPECT_EQ(calls_since(server.recorder(), kVersionPath, mark).size(), within ? 2u : 1u);
    EXPECT_NE(r.error().display().find(within ? "Invalid session" : kyr_network::kReplayExhausted), std::string::npos)
        << r.error().display();
    server.state().clear_scripts();
  }
  kyrr_free_kyr_client(client);
}

TEST(ConnectSession, StableClientHasItsOwnIdentityAndSession) {
  AuthServer server;
  const std::string ca = ca_files().pem.string();
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  // A stable service reached from the full client: its own headers and its own (empty) session.
  const auto& stable = client->stable.channel;
  KyrNetworkApi::Stub stub(stable.channel());
  const std::size_t mark = server.recorder().calls().size();
  ASSERT_TRUE(kyr3_api::connection::unary(stable, stub, &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty()));
  const auto calls = calls_since(server.recorder(), kVersionPath, mark);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(values(calls[0], "kyr-client"), std::vector<std::string>{"kyr-stable-client"});
  EXPECT_EQ(values(calls[0], "authorization"), std::vector<std::string>{kBasic});
  kyrr_free_kyr_client(client);
}

TEST(ConnectSession, SeveralThreadsShareOneHandle) {
  AuthServer server;
  const std::string ca = ca_files().pem.string();
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  std::vector<std::jthread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i)
        if (server_version_of(client) == "3.16.0") ++good;
    });
  }
  threads.clear();
  EXPECT_EQ(good, 40);
  kyrr_free_kyr_client(client);
}

// A client connected to a stand-in through a FaultProxy, released with the test.
class ConnectRetryThroughProxy : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(connect_full("127.0.0.1", proxy.port(), kUser, kPassword, ca_files().pem.string().c_str(), &client), "");
  }
  ~ConnectRetryThroughProxy() override { kyrr_free_kyr_client(client); }

  AuthServer server;
  FaultProxy proxy{server.port()};
  KyrClient* client = nullptr;
};

TEST_F(ConnectRetryThroughProxy, TransportFailureIsSentOnceMore) {
  const int connections = proxy.accepted();

  // Cut in the middle of the call: the request never reaches the server; the retry on a new
  // connection does, with Basic.
  const std::size_t mark = server.recorder().calls().size();
  proxy.wait_until_quiet();
  proxy.cut_on_next_send();
  bool ok = false;
  EXPECT_EQ(server_version_of(client, &ok), "3.16.0");
  EXPECT_TRUE(ok);
  EXPECT_EQ(proxy.accepted(), connections + 1);
  auto calls = calls_since(server.recorder(), kVersionPath, mark);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(values(calls[0], "authorization"), std::vector<std::string>{kBasic});

  // The retry's connection is cut too: the transport failure is the outcome, no third attempt.
  const std::size_t mark2 = server.recorder().calls().size();
  proxy.wait_until_quiet();
  proxy.cut_on_next_send();
  proxy.cut_new_connections(1);
  const std::string text = server_version_of(client, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(text.empty());
  EXPECT_TRUE(calls_since(server.recorder(), kVersionPath, mark2).empty());
}

// A server that was away: the channel failed to connect again, and waits a while (longer after
// each failure) before its next attempt. A call once the server is back connects at once instead
// of failing until that wait is over.
TEST_F(ConnectRetryThroughProxy, AChannelUsedAgainAfterAnOutageConnectsAtOnce) {
  // Away: the live connection breaks and every new one is closed as soon as it is accepted.
  proxy.cut_new_connections(1 << 20);
  proxy.wait_until_quiet();
  proxy.cut_on_next_send();
  bool ok = true;
  server_version_of(client, &ok);
  EXPECT_FALSE(ok);

  // Back: the next call reaches the server.
  proxy.pass_new_connections();
  const std::size_t mark = server.recorder().calls().size();
  EXPECT_EQ(server_version_of(client, &ok), "3.16.0");
  EXPECT_TRUE(ok);
  EXPECT_EQ(calls_since(server.recorder(), kVersionPath, mark).size(), 1u);
}

// A handle's runtime is shared by the handle, the stable layer inside it and its running calls:
// a handle released while a call on it still waits for its answer keeps its runtime until the
// last call holding it has returned, and then the runtime goes with the last reference. The
// release cancels the waiting call: it returns CANCELLED at once instead of with the answer.
TEST_F(ConnectRetryThroughProxy, AHandlesRuntimeLivesUntilItsLastCallHasReturned) {
  const std::weak_ptr<kyr3_api::connection::ClientRuntime> runtime = client->runtime;
  EXPECT_EQ(client->stable.runtime, client->runtime);
  const std::size_t mark = server.recorder().calls().size();
  proxy.hold_replies();
  KyrClient* const handle = client;
  bool ok = false;
  std::string version;
  std::jthread call([&] { version = server_version_of(handle, &ok); });
  const bool started = server.recorder().wait_until(
      [&](const std::vector<RecordedCall>& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [&](const RecordedCall& c) { return c.number >= mark && c.path == kVersionPath; });
      },
      std::chrono::seconds(20));
  // Held as an export that is still running holds it.
  auto running = kyr3_api::handles::acquire(handle);
  ASSERT_NE(running, nullptr);
  kyrr_free_kyr_client(std::exchange(client, nullptr));
  call.join();
  ASSERT_TRUE(started);
  EXPECT_FALSE(ok);
  EXPECT_EQ(version, "CANCELLED");
  EXPECT_FALSE(runtime.expired());
  running.reset();
  EXPECT_TRUE(runtime.expired());
  proxy.pass_replies();
}

TEST(ConnectRetry, ServerStreamIsSentAgainOnlyBeforeItsFirstMessage) {
  AuthServer server;
  const std::string ca = ca_files().pem.string();
  KyrClient* client = nullptr;
  ASSERT_EQ(connect_full("127.0.0.1", server.port(), kUser, kPassword, ca.c_str(), &client), "");
  const std::string path = "/KyrFeatureApi/download_texture";
  struct Case {
    std::size_t messages_first;
    std::size_t attempts;
  };
  for (const Case c : {Case{0, 2}, Case{1, 1}}) {
    kyr_storage_server::ScriptedStream<::DownloadTextureForTinResponse> script;
    for (std::size_t i = 0; i < c.messages_first; ++i) script.messages.emplace_back().mutable_header()->set_size(i);
    script.end_code = 16;
    script.end_message = "Invalid session";
    server.server().downloads().script_texture(7, script);
    const std::size_t mark = server.recorder().calls().size();

    KyrFeatureApi::Stub stub(client->channel.channel());
    ::IdRequest request;
    request.set_id(7);
    auto stream = kyr3_api::connection::server_stream(client->channel, stub, &KyrFeatureApi::Stub::download_texture, request);
    std::size_t received = 0;
    std::string failure;
    for (;;) {
      auto m = stream.next();
      if (!m) {
        failure = m.error().display();
        break;
      }
      if (!*m) break;
      ++received;
    }
    EXPECT_EQ(received, c.messages_first);
    EXPECT_EQ(failure, "Invalid session");
    EXPECT_EQ(calls_since(server.recorder(), path, mark).size(), c.attempts) << c.messages_first;
  }
  kyrr_free_kyr_client(client);
}


// A program that used the library exits while a thread that used OpenSSL (a pool thread whose
// task made a call, a gRPC thread) is still ending: the thread frees its own OpenSSL state, once,
// and the program ends normally. The thread here ends only once the exit has begun, after every
// exit handler registered after its own: OpenSSL's clean-up at exit, where it runs, takes the
// state away under the living thread (left unfreed, or freed twice where the thread was already
// freeing it: the abort as a test program ended).
std::thread g_ending;
std::atomic<bool> g_exiting{false};

[[noreturn]] void exit_beside_a_thread_that_ends_late() {
  std::atexit([] {
    g_exiting = true;
    g_ending.join();
  });
  if (!kyr3_api::connection::client_runtime()) std::exit(2);
  std::atomic<bool> used{false};
  g_ending = std::thread([&used] {
    unsigned char bytes[16];
    (void)RAND_bytes(bytes, sizeof bytes);
    ERR_clear_error();
    used = true;
    while (!g_exiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!used) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::exit(0);
}

TEST(ClientRuntimeAtExit, AThreadStillEndingWhenTheProgramExitsFreesItsOwnOpenSslState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is started anew: without the suppressions of OpenSSL's state that the test
  // programs run with, its leak check sees a thread's state left unfreed.
  const char* given = std::getenv("LSAN_OPTIONS");
  const std::string kept = given != nullptr ? given : "";
  ::unsetenv("LSAN_OPTIONS");
  EXPECT_EXIT(exit_beside_a_thread_that_ends_late(), ::testing::ExitedWithCode(0), "");
  if (given != nullptr) ::setenv("LSAN_OPTIONS", kept.c_str(), 1);
}

} // namespace
