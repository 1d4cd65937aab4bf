// Calls through a client handle's layer on a server that stops answering: the loopback proxy in
// front of the stand-in freezes (its connections stay open, nothing is answered, new connections
// wait in its listen queue), as a stopped server process does. With the dead-peer bound lowered,
// a unary call, an upload, a download and a connect end within the bound; the retry after the
// lost connection never spends a second bound on a handshake that nobody answers.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "connection/requests.hpp"
#include "feature_api/pipeline.hpp"
#include "kyr3_api/connection/client.hpp"
#include "kyr3_api/connection/ffi.hpp"
#include "kyr_feature.grpc.pb.h"
#include "kyr_helper/channel.hpp"
#include "kyr_network/call.hpp"
#include "kyr_server_info.grpc.pb.h"
#include "kyr_colors.grpc.pb.h"
#include "kyr3_api/handles.hpp"
#include "kyr_testing/running_clock.hpp"
#include "support/connection_support.hpp"

extern char** environ;

namespace {

using kyr_api_testing::AuthServer;
using kyr_api_testing::ca_files;
using kyr_api_testing::FaultProxy;
using kyr_api_testing::kPassword;
using kyr_api_testing::kUser;
using kyr_testing::RunningClock;
using Clock = RunningClock::Clock;

constexpr auto kBound = std::chrono::seconds(3);
// A call ends within the bound (keepalive finds the silent peer, and the retry's wait for a new
// connection ends with the bound); the margin covers the hand-overs between threads after the
// bound has passed. Both are measured on a RunningClock: what a loaded machine holds the test
// back does not count against the call.
constexpr auto kMargin = std::chrono::milliseconds(300);
constexpr auto kLimit = kBound + kMargin;

// The time a call took goes into the test report (--gtest_output=xml).
void record_elapsed(Clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  ::testing::Test::RecordProperty("elapsed_ms", static_cast<int>(ms));
}

const kyr_network::GrpcStatus& status_of(const kyr_helper::ErrorReport& e) {
  const auto* s = e.get<kyr_network::GrpcStatus>();
  if (!s) throw std::runtime_error("not a status: " + e.full());
  return *s;
}

// Each call's failure text; empty when it succeeded.
template <typename Result>
std::string failure(const Result& result) {
  return result ? std::string() : result.error().display();
}

// The kinds of call a test on the silent server makes, each giving its failure text.
std::string export_call(KyrClient& c) {
  std::uint8_t* out = nullptr;
  const std::size_t length = kyr3_api::connection::ffi_get_server_version2(&c, &out);
  const auto envelope = kyr_api_testing::decode_text_envelope(out, length);
  std::free(out); // a buffer of the frame, as zelo_free_byte_buffer releases it
  return envelope.ok ? std::string() : envelope.text;
}

std::string upload_call(KyrClient& c) {
  auto [tx, rx] = kyr_helper::channel<::CreateFeatureStream>(4);
  auto call = kyr_network::UploadCall<::FeatureDescription>::start(
      c.channel.channel(), &KyrFeatureApi::Stub::PrepareAsynccreate_feature2, std::move(rx),
      kyr3_api::connection::layered_options(c.channel));
  ::CreateFeatureStream header;
  header.mutable_header()->set_name("held");
  kyr_helper::Status sent = tx.send(std::move(header));
  { auto closed = std::move(tx); } // the whole stream is sent; the answer never comes
  return failure(call.finish(sent));
}

std::string download_call(KyrClient& c) {
  ::LoadFeature2Request request;
  request.set_feature_id(41);
  return failure(kyr3_api::feature_api::receive_whole_feature(c, request));
}

class FrozenServer : public ::testing::Test {
protected:
  void SetUp() override {
    // The channel takes the bound when it is made.
    setenv(kyr_network::kDeadPeerTimeoutVariable, std::to_string(kBound.count()).c_str(), 1);
    char* error = nullptr;
    const std::string ca = ca_files().pem.string();
    client_ = kyr3_api::connection::ffi_connect("127.0.0.1", proxy_.port(), kUser, kPassword, ca.c_str(), &error);
    ASSERT_NE(client_, nullptr) << (error ? error : "");
    std::free(error);
    // The connection is up and answers before the proxy freezes.
    KyrNetworkApi::Stub stub(client_->channel.channel());
    auto version = kyr3_api::connection::unary(client_->channel, stub, &KyrNetworkApi::Stub::PrepareAsyncget_version,
                                               ::Empty());
    ASSERT_TRUE(version) << version.error().display();
  }
  void TearDown() override {
    proxy_.thaw();
    kyr3_api::connection::ffi_free_client(client_);
    unsetenv(kyr_network::kDeadPeerTimeoutVariable);
  }

  AuthServer server_;
  FaultProxy proxy_{server_.port()};
  KyrClient* client_ = nullptr;
};

TEST_F(FrozenServer, UnaryCallEndsWithinTheBound) {
  KyrNetworkApi::Stub stub(client_->channel.channel());
  proxy_.freeze();
  RunningClock clock;
  auto version =
      kyr3_api::connection::unary(client_->channel, stub, &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty());
  const auto elapsed = clock.stop();
  ASSERT_FALSE(version);
  EXPECT_EQ(status_of(version.error()).code, kyr_network::StatusCode::Unavailable) << version.error().display();
  record_elapsed(elapsed);
  EXPECT_LT(elapsed, kLimit);
}

TEST_F(FrozenServer, UploadEndsWithinTheBoundAsInterrupted) {
  auto [tx, rx] = kyr_helper::channel<::CreateFeatureStream>(4);
  auto options = kyr3_api::connection::layered_options(client_->channel);
  options.operation = "the upload of feature 'frozen'";
  auto call = kyr_network::UploadCall<::FeatureDescription>::start(
      client_->channel.channel(), &KyrFeatureApi::Stub::PrepareAsynccreate_feature2, std::move(rx), options);
  ::CreateFeatureStream header;
  header.mutable_header()->set_name("frozen");
  ASSERT_TRUE(tx.send(std::move(header)));

  proxy_.freeze();
  RunningClock clock;
  // Small messages: the body stays within the replay limit, so the layer considers a retry.
  kyr_helper::Status sent;
  while (sent && clock.elapsed() < 2 * kLimit) {
    ::CreateFeatureStream m;
    m.mutable_point_buffer()->set_id(std::string(64 << 10, 'x'));
    sent = tx.send(std::move(m));
  }
  ASSERT_FALSE(sent) << "the upload kept taking messages through a frozen connection";
  auto result = call.finish(sent);
  const auto elapsed = clock.stop();
  ASSERT_FALSE(result);
  const auto& status = status_of(result.error());
  EXPECT_EQ(status.code, kyr_network::StatusCode::Unavailable) << result.error().display();
  EXPECT_TRUE(status.message.starts_with("the upload of feature 'frozen' was interrupted: ")) << status.message;
  record_elapsed(elapsed);
  EXPECT_LT(elapsed, kLimit);
}

TEST_F(FrozenServer, DownloadEndsWithinTheBoundNamingTheFeature) {
  proxy_.freeze();
  RunningClock clock;
  ::LoadFeature2Request request;
  request.set_feature_id(41);
  auto geometry = kyr3_api::feature_api::receive_whole_feature(*client_, request);
  const auto elapsed = clock.stop();
  ASSERT_FALSE(geometry);
  const auto& status = status_of(geometry.error());
  EXPECT_EQ(status.code, kyr_network::StatusCode::Unavailable) << geometry.error().display();
  EXPECT_TRUE(status.message.starts_with("the download of feature 41 was interrupted: ")) << status.message;
  record_elapsed(elapsed);
  EXPECT_LT(elapsed, kLimit);
}

TEST_F(FrozenServer, ConnectEndsWithinTheBound) {
  proxy_.freeze();
  char* error = nullptr;
  const std::string ca = ca_files().pem.string();
  RunningClock clock;
  KyrClient* client = kyr3_api::connection::ffi_connect("127.0.0.1", proxy_.port(), kUser, kPassword, ca.c_str(), &error);
  const auto elapsed = clock.stop();
  EXPECT_EQ(client, nullptr);
  EXPECT_NE(error, nullptr);
  std::free(error);
  kyr3_api::connection::ffi_free_client(client);
  record_elapsed(elapsed);
  EXPECT_LT(elapsed, kLimit);
}

// Releasing a client ends the calls still running on it at once, each kind of call: an export
// (a unary call as a C caller makes it), a server stream, an upload and a download. They hold
// the handle as an export does; the release comes while the server is silent, long before the
// bound would end them. A call that starts on the released handle fails at once too.
TEST_F(FrozenServer, ReleasingTheClientEndsItsRunningCallsAtOnce) {
  using Call = std::function<std::string(KyrClient&)>;
  const std::vector<std::pair<std::string, Call>> calls = {
      {"export", export_call},
      {"server stream", [](KyrClient& c) {
         KyrColormaps::Stub stub(c.channel.channel());
         auto stream = kyr3_api::connection::server_stream(c.channel, stub, &KyrColormaps::Stub::ListColormaps, ::Empty());
         for (;;) {
           auto next = stream.next();
           if (!next || !*next) return failure(next);
         }
       }},
      {"upload", upload_call},
      {"download", download_call},
  };
  proxy_.freeze();
  std::vector<std::future<std::string>> running;
  for (const auto& [name, call] : calls) {
    auto held = kyr3_api::handles::acquire(client_);
    ASSERT_NE(held, nullptr);
    running.push_back(std::async(std::launch::async, [held, call = call] { return call(*held); }));
  }
  // The calls are out and waiting for the silent server.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t i = 0; i < running.size(); ++i)
    ASSERT_EQ(running[i].wait_for(std::chrono::seconds(0)), std::future_status::timeout) << calls[i].first;
  RunningClock clock;
  kyr3_api::connection::ffi_free_client(std::exchange(client_, nullptr));
  for (std::size_t i = 0; i < running.size(); ++i) {
    running[i].wait();
    const auto elapsed = clock.elapsed();
    EXPECT_LT(elapsed, std::chrono::milliseconds(500)) << calls[i].first << " ended only with the bound";
    EXPECT_NE(running[i].get(), "") << calls[i].first << " succeeded";
  }
  record_elapsed(clock.stop());
}

// Calls made on threads that have a call group, on the silent server: cancelling the group ends
// each of them at once (none is sent again, which would wait for the silent server), a call of
// the group started afterwards ends at once too, and a call of the same client outside the group
// goes on waiting.
TEST_F(FrozenServer, CancellingACallGroupEndsItsCallsAtOnceAndNoOtherCall) {
  using Call = std::function<std::string(KyrClient&)>;
  const Call version = export_call;
  const std::vector<std::pair<std::string, Call>> calls = {
      {"export", version},
      {"upload", upload_call},
      {"download", download_call},
  };
  KyrCallGroup* group = kyr3_api::connection::ffi_new_call_group();
  ASSERT_NE(group, nullptr);
  const auto in_group = [](KyrCallGroup* g, const Call& call, KyrClient& c) {
    kyr3_api::connection::ffi_set_thread_call_group(g);
    std::string result = call(c);
    kyr3_api::connection::ffi_set_thread_call_group(nullptr);
    return result;
  };
  proxy_.freeze();
  auto held = kyr3_api::handles::acquire(client_);
  ASSERT_NE(held, nullptr);
  std::vector<std::future<std::string>> running;
  for (const auto& [name, call] : calls)
    running.push_back(std::async(std::launch::async, [&, held, call = call] { return in_group(group, call, *held); }));
  auto apart = std::async(std::launch::async, [&, held] { return version(*held); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (std::size_t i = 0; i < running.size(); ++i)
    ASSERT_EQ(running[i].wait_for(std::chrono::seconds(0)), std::future_status::timeout) << calls[i].first;

  RunningClock clock;
  kyr3_api::connection::ffi_cancel_call_group(group);
  for (std::size_t i = 0; i < running.size(); ++i) {
    running[i].wait();
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(500)) << calls[i].first << " ended only with the bound";
    EXPECT_NE(running[i].get(), "") << calls[i].first << " succeeded";
  }
  const RunningClock later;
  EXPECT_NE(in_group(group, version, *held), "") << "a call of the cancelled group succeeded";
  EXPECT_LT(later.elapsed(), std::chrono::milliseconds(200)) << "a call of the cancelled group waited for the server";
  EXPECT_EQ(apart.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a call outside the group ended";
  record_elapsed(clock.stop());
  kyr3_api::connection::ffi_free_call_group(group);
  // Releasing the client ends the call outside the group.
  kyr3_api::connection::ffi_free_client(std::exchange(client_, nullptr));
  held.reset();
  EXPECT_NE(apart.get(), "");
}

// A C program connects, the server goes silent, its call fails, it frees the client and returns
// from main while gRPC is still trying to connect again: the release of the last client waits
// for gRPC, and no run crashes at exit.
class SilentAtExit {
public:
  SilentAtExit(std::uint16_t port, int count) {
    const std::string ca = ca_files().pem.string();
    std::vector<std::string> args = {KYR3_API_C_FROZEN_EXIT, std::to_string(port), ca, kUser, kPassword};
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0 && std::strncmp(*e, "KYR_DEAD_PEER_TIMEOUT=", 22) != 0)
        env_text.emplace_back(*e);
    env_text.emplace_back("LSAN_OPTIONS=suppressions=" KYR_C_CALLER_SUPPRESSIONS);
    env_text.emplace_back(std::string(kyr_network::kDeadPeerTimeoutVariable) + "=1");
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (int i = 0; i < count; ++i) {
      Child c;
      int in[2], out[2];
      if (pipe(in) != 0 || pipe(out) != 0) break;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addclose(&actions, in[1]);
      posix_spawn_file_actions_addclose(&actions, out[0]);
      if (posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
      posix_spawn_file_actions_destroy(&actions);
      close(in[0]);
      close(out[1]);
      c.to = in[1];
      c.from = out[0];
      children_.push_back(c);
    }
  }
  ~SilentAtExit() {
    for (auto& c : children_) {
      if (c.to >= 0) close(c.to);
      if (c.from >= 0) close(c.from);
      if (c.pid > 0 && !c.reaped) {
        kill(c.pid, SIGKILL);
        waitpid(c.pid, nullptr, 0);
      }
    }
  }
  // Empty when every child has connected (each says so in a line); else what went wrong.
  std::string not_connected() {
    if (children_.empty()) return "no child started";
    std::string wrong;
    for (std::size_t i = 0; i < children_.size(); ++i) {
      auto& c = children_[i];
      if (c.pid <= 0) {
        wrong += "child " + std::to_string(i) + " did not start; ";
        continue;
      }
      std::string line;
      char ch = 0;
      while (read(c.from, &ch, 1) == 1 && ch != '\n') line += ch;
      if (line == "connected") continue;
      int status = 0;
      if (waitpid(c.pid, &status, 0) == c.pid) c.reaped = true;
      wrong += "child " + std::to_string(i) + " said \"" + line + "\" and " +
               (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                  : "ended by signal " + std::to_string(WTERMSIG(status))) +
               "; ";
    }
    return wrong;
  }
  // Lets every child make its call; the exit statuses, as waitpid gives them.
  std::vector<int> finish() {
    for (auto& c : children_) {
      if (write(c.to, "\n", 1) != 1) ADD_FAILURE() << "a child stopped reading";
      close(c.to);
      c.to = -1;
    }
    std::vector<int> statuses;
    for (auto& c : children_) {
      int status = 0;
      if (c.pid > 0 && waitpid(c.pid, &status, 0) == c.pid) c.reaped = true;
      statuses.push_back(status);
    }
    return statuses;
  }

private:
  struct Child {
    pid_t pid = -1;
    int to = -1;
    int from = -1;
    bool reaped = false;
  };
  std::vector<Child> children_;
};

TEST(FrozenServerAtExit, ReleasingTheLastClientLeavesNothingRunningIntoTheExit) {
  AuthServer server;
  FaultProxy proxy(server.port());
  // Fifty runs in rounds of ten at once.
  for (int round = 0; round < 5; ++round) {
    SilentAtExit children(proxy.port(), 10);
    ASSERT_EQ(children.not_connected(), "") << "round " << round;
    proxy.freeze();
    const auto statuses = children.finish();
    proxy.thaw();
    for (const int status : statuses) {
      EXPECT_TRUE(WIFEXITED(status)) << "round " << round << ": ended by signal "
                                     << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
      }
    }
  }
}

} // namespace
