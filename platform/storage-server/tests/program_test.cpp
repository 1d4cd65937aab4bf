// The kyr-storage-server program: listens on 127.0.0.1 over TLS, prints its port, answers an
// upload, and refuses to start without its certificate.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "kyr_feature.grpc.pb.h"
#include "support/storage_server_tls.hpp"

// Runs the server as a separate process and checks it from outside, through its standard output,
// its exit code and a TLS client. Each test calls spawn, which hands back the process id and the
// read end of a pipe on the child's output. The serving test reads the port from that pipe before
// it connects, then stops the child and collects its exit code.
extern char** environ;

namespace {

struct Spawned {
  pid_t pid = -1;
  int out = -1;
};

// A pid of -1 means that the pipe or the process could not be made. The caller reaps the child and
// closes out.
Spawned spawn(std::vector<std::string> args) {
  args.insert(args.begin(), KYR_STORAGE_SERVER_PROGRAM);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Spawned s;
  if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Drops the parent's copy of the write end; while it stayed open, first_line could not see end
  // of file from a child that exits without printing.
  close(pipe_fds[1]);
  s.out = pipe_fds[0];
  return s;
}

std::string first_line(int fd) {
  std::string line;
  char c = 0;
  while (read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Blocks until the child ends; death by a signal gives -1.
int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StorageServerProgram, ServesOverTlsOnThePortItPrints) {
  const auto& tls = kyr_storage_server::testing::test_tls();
  Spawned s = spawn({"--port", "0", "--cert", (tls.dir / "server.pem").string(), "--key",
                     (tls.dir / "server.key").string()});
  ASSERT_GT(s.pid, 0);
  const std::string port = first_line(s.out);
  ASSERT_FALSE(port.empty());
  ASSERT_GT(std::stoi(port), 0);

  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = tls.ca_pem;
  auto stub = KyrFeatureApi::NewStub(
      grpc::CreateChannel("127.0.0.1:" + port, grpc::SslCredentials(ssl)));
  grpc::ClientContext context;
  FeatureDescription reply;
  auto writer = stub->create_feature2(&context, &reply);
  CreateFeatureStream m;
  m.mutable_header()->set_name("from the program");
  ASSERT_TRUE(writer->Write(m));
  writer->WritesDone();
  ASSERT_TRUE(writer->Finish().ok());
  EXPECT_EQ(reply.name(), "from the program");
  EXPECT_EQ(reply.id(), 1);

  kill(s.pid, SIGTERM);
  // Exit code 0 requires the program to handle SIGTERM and return normally, as the signal's
  // default action would give -1.
  EXPECT_EQ(wait_exit(s.pid), 0);
  close(s.out);
}

TEST(StorageServerProgram, RefusesToStartWithoutCertificateAndKey) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--port", "0"}, {"--cert", "/nonexistent.pem", "--key", "/nonexistent.key"}, {"--port"}}) {
    Spawned s = spawn(args);
    ASSERT_GT(s.pid, 0);
    EXPECT_NE(wait_exit(s.pid), 0);
    close(s.out);
  }
}

} // namespace
