// A server that stops answering in the middle of a call: kyr-storage-server runs as a child
// process and is stopped with SIGSTOP, so its connections stay open but nothing answers. With
// the silent-peer bound lowered to 2 s, an upload and a download fail as interrupted long before
// the default bound would end them, and once the server runs again a new call on the same
// channel succeeds.

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_feature.grpc.pb.h"
#include "kyr_network/call.hpp"
#include "kyr_network/replay_body.hpp"
#include "kyr_network/request_layer.hpp"
#include "kyr_network/receiving_geometry/download.hpp"
#include "kyr_server_info.grpc.pb.h"
#include "kyr_testing/running_clock.hpp"
#include "support/storage_server_tls.hpp"

extern char** environ;

namespace {

using kyr_testing::RunningClock;
constexpr auto kBound = std::chrono::seconds(2);
// What a call may take here: half the default bound, so a call that the lowered bound did not
// end fails the test. It is measured on a RunningClock, so a loaded machine that holds the test
// back does not count against the call. A call that waits for ever fails through ctest's
// time-out instead.
constexpr auto kLimit = kyr_network::kDefaultDeadPeerTimeout / 2;

// kyr-storage-server as a child process; stopped, continued and ended by the test.
class ServerProcess {
public:
  ServerProcess() {
    const auto& tls = kyr_storage_server::testing::test_tls();
    std::vector<std::string> args{KYR_STORAGE_SERVER_PROGRAM, "--port", "0", "--cert",
                                  (tls.dir / "server.pem").string(), "--key", (tls.dir / "server.key").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string line;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    port_ = line.empty() ? 0 : std::stoi(line);
  }
  ~ServerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  // Returns once the server has stopped: a signal only asks, and a busy machine may let the
  // server answer one more request in between.
  void stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) == -1 && errno == EINTR) {
    }
  }
  void resume() { kill(pid_, SIGCONT); }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class StalledServer : public ::testing::Test {
protected:
  void SetUp() override {
    setenv(kyr_network::kDeadPeerTimeoutVariable, "2", 1);
    ASSERT_EQ(kyr_network::dead_peer_timeout(), kBound);
    ASSERT_GT(server_.port(), 0);
    grpc::SslCredentialsOptions ssl;
    ssl.pem_root_certs = kyr_storage_server::testing::test_tls().ca_pem;
    channel_ = grpc::CreateCustomChannel("127.0.0.1:" + std::to_string(server_.port()),
                                         grpc::SslCredentials(ssl), kyr_network::channel_arguments());
  }
  void TearDown() override { unsetenv(kyr_network::kDeadPeerTimeoutVariable); }

  // After SIGCONT the channel connects again (it may be waiting out the back-off of a connection
  // attempt that the stopped server never answered) and serves a new call. The bound is short, so
  // a resumed server that a loaded machine keeps from answering a ping within it loses that
  // connection too: a call may fail so (unavailable) before one is served, within 20 seconds
  // that the test could run.
  void expect_new_call_succeeds() {
    server_.resume();
    const RunningClock resumed;
    KyrNetworkApi::Stub stub(channel_);
    for (;;) {
      while (!channel_->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(1)))
        ASSERT_LT(resumed.elapsed(), std::chrono::seconds(20)) << "the channel did not connect again";
      auto version = kyr_network::unary_call(stub, &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty());
      if (version) {
        EXPECT_FALSE(version->semver().empty());
        return;
      }
      const auto* status = version.error().get<kyr_network::GrpcStatus>();
      ASSERT_TRUE(status != nullptr && status->code == kyr_network::StatusCode::Unavailable)
          << version.error().display();
      ASSERT_LT(resumed.elapsed(), std::chrono::seconds(20)) << version.error().display();
    }
  }

  ServerProcess server_;
  std::shared_ptr<grpc::Channel> channel_;
};

TEST_F(StalledServer, UploadFailsWithinTheBound) {
  auto [tx, rx] = kyr_helper::channel<::CreateFeatureStream>(4);
  kyr_network::CallOptions options;
  options.operation = "the upload of feature 'stalled upload'";
  auto call = kyr_network::UploadCall<::FeatureDescription>::start(
      channel_, &KyrFeatureApi::Stub::PrepareAsynccreate_feature2, std::move(rx), options);
  ::CreateFeatureStream header;
  header.mutable_header()->set_name("stalled upload");
  ASSERT_TRUE(tx.send(std::move(header)));

  server_.stop();
  RunningClock stopped;
  // Messages of 1 MiB fill the flow-control windows at once; then the writer waits on the peer.
  kyr_helper::Status sent;
  while (sent && stopped.elapsed() < kLimit) {
    ::CreateFeatureStream m;
    m.mutable_point_buffer()->set_id(std::string(1 << 20, 'x'));
    sent = tx.send(std::move(m));
  }
  ASSERT_FALSE(sent) << "the upload kept taking messages from a stopped server";
  auto result = call.finish(sent);
  const auto elapsed = stopped.stop();
  ASSERT_FALSE(result);
  const auto* status = result.error().get<kyr_network::GrpcStatus>();
  ASSERT_NE(status, nullptr) << result.error().display();
  EXPECT_EQ(status->code, kyr_network::StatusCode::Unavailable) << result.error().display();
  EXPECT_TRUE(status->message.starts_with("the upload of feature 'stalled upload' was interrupted: "))
      << status->message;
  EXPECT_LT(elapsed, kLimit);

  expect_new_call_succeeds();
}

TEST_F(StalledServer, DownloadFailsWithinTheBound) {
  // The connection is up before the server stops.
  auto version = kyr_network::unary_call(*KyrNetworkApi::NewStub(channel_),
                                         &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty());
  ASSERT_TRUE(version) << version.error().display();

  server_.stop();
  RunningClock stopped;
  ::LoadFeature2Request request;
  request.set_feature_id(1);
  auto download = kyr_network::receiving_geometry::load_feature2(channel_, request);
  const auto elapsed = stopped.stop();
  ASSERT_FALSE(download);
  const auto* status = download.error().get<kyr_network::GrpcStatus>();
  ASSERT_NE(status, nullptr) << download.error().display();
  EXPECT_EQ(status->code, kyr_network::StatusCode::Unavailable) << download.error().display();
  EXPECT_TRUE(status->message.starts_with("the download of feature 1 was interrupted: ")) << status->message;
  EXPECT_LT(elapsed, kLimit);

  expect_new_call_succeeds();
}

// A layer that always sends a failed upload once more, at once.
class RetryAlways final : public kyr_network::RequestLayer {
public:
  kyr_network::Metadata attempt_headers() const override { return {}; }
  bool retry_after(const kyr_network::AttemptOutcome&) const override { return true; }
};

TEST_F(StalledServer, UploadPastTheReplayLimitFailsAsInterrupted) {
  // More than the replay limit goes out while the server runs; then it stops. The lost
  // connection cannot be made good by sending the body again: the upload fails as interrupted,
  // with the cause, and no second attempt fails for the body's size.
  auto [tx, rx] = kyr_helper::channel<::CreateFeatureStream>(4);
  kyr_network::CallOptions options;
  options.operation = "the upload of feature 'long upload'";
  options.layer = std::make_shared<RetryAlways>();
  auto call = kyr_network::UploadCall<::FeatureDescription>::start(
      channel_, &KyrFeatureApi::Stub::PrepareAsynccreate_feature2, std::move(rx), options);
  ::CreateFeatureStream header;
  header.mutable_header()->set_name("long upload");
  ASSERT_TRUE(tx.send(std::move(header)));
  auto chunk = [] {
    ::CreateFeatureStream m;
    m.mutable_point_buffer()->set_id(std::string(1 << 20, 'x'));
    return m;
  };
  kyr_helper::Status sent;
  // The call has taken all but what the channel and one write hold (five messages) before the
  // server stops: more than the limit.
  for (std::uint64_t bytes = 0; sent && bytes <= kyr_network::kReplayLimitBytes + (6u << 20); bytes += 1 << 20)
    sent = tx.send(chunk());
  ASSERT_TRUE(sent) << sent.error().display();
  // The server answers before it stops.
  auto version = kyr_network::unary_call(*KyrNetworkApi::NewStub(channel_),
                                         &KyrNetworkApi::Stub::PrepareAsyncget_version, ::Empty());
  ASSERT_TRUE(version) << version.error().display();

  server_.stop();
  const RunningClock stopped;
  while (sent && stopped.elapsed() < kLimit) sent = tx.send(chunk());
  ASSERT_FALSE(sent) << "the upload kept taking messages from a stopped server";
  auto result = call.finish(sent);
  ASSERT_FALSE(result);
  const auto* status = result.error().get<kyr_network::GrpcStatus>();
  ASSERT_NE(status, nullptr) << result.error().display();
  EXPECT_EQ(status->code, kyr_network::StatusCode::Unavailable) << result.error().display();
  EXPECT_TRUE(status->message.starts_with("the upload of feature 'long upload' was interrupted: "))
      << status->message;
  EXPECT_EQ(status->message.find(kyr_network::kReplayExhausted), std::string::npos) << status->message;
}

} // namespace
