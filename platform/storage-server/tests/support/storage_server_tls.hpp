#pragma once
// Test support: TLS material made at test time with the `openssl` command line, and an
// in-process stand-in server on 127.0.0.1 with a client channel to it.

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include "kyr_storage_server/server.hpp"

namespace kyr_storage_server::testing {

/// Runs the `openssl` command line with `args` in `dir` (no shell, output discarded); throws
/// std::runtime_error when it cannot start or fails.
void run_openssl(const std::filesystem::path& dir, std::vector<std::string> args);

/// A CA and a server certificate for 127.0.0.1 and localhost signed by it, in PEM.
struct TestTls {
  std::filesystem::path dir; // where the files are
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
};

/// Makes the material once per process in a fresh temporary directory (removed at exit).
/// Throws std::runtime_error when openssl fails.
const TestTls& test_tls();

/// A stand-in server for one test: TLS by default, plaintext only when asked.
class TestServer {
public:
  enum class Transport { Tls, Plaintext };
  /// `growing_windows` and `users` (the admins, by name and password): see ServerOptions.
  explicit TestServer(Transport transport = Transport::Tls, bool growing_windows = true,
                      std::vector<std::pair<std::string, std::string>> users = {});

  StorageServer& server() { return *server_; }
  ServerState& state() { return server_->state(); }
  Recorder& recorder() { return server_->recorder(); }

  /// A new client channel to the server (TLS trusting the test CA, or plaintext).
  std::shared_ptr<grpc::Channel> channel(const grpc::ChannelArguments& args = {}) const;

private:
  Transport transport_;
  std::unique_ptr<StorageServer> server_;
};

} // namespace kyr_storage_server::testing
