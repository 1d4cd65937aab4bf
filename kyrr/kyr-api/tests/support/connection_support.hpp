#pragma once
// Test support of the connection: TLS files in every form a caller may name, an in-process
// stand-in server with users, and a loopback TCP proxy that breaks connections on request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/storage_server_tls.hpp"

namespace kyr_api_testing {

/// CA files made at test time with openssl: the stand-in's CA as PEM, DER (".der" and ".Der") and
/// CRT, an unrelated second CA, a file that holds no certificate, and a missing file.
struct CaFiles {
  std::filesystem::path pem;
  std::filesystem::path der;
  std::filesystem::path der_mixed_case;
  std::filesystem::path crt;
  std::filesystem::path other_ca;
  std::filesystem::path garbage_crt;
  std::filesystem::path no_extension;
  std::filesystem::path unknown_extension;
  std::filesystem::path missing;
};
const CaFiles& ca_files();

/// The user every test server knows.
inline constexpr const char* kUser = "geo user";
inline constexpr const char* kPassword = "p4ss:w0rd-\xc3\xa9t\xc3\xa9";

/// A TLS stand-in server that knows kUser with kPassword.
class AuthServer {
public:
  AuthServer();
  /// The windows of the next AuthServer made grow with the bandwidth (see ServerOptions); a
  /// fixture sets it for its tests in SetUpTestSuite.
  static inline bool next_growing_windows = true;
  kyr_storage_server::StorageServer& server() { return inner_.server(); }
  kyr_storage_server::ServerState& state() { return inner_.state(); }
  kyr_storage_server::Recorder& recorder() { return inner_.recorder(); }
  std::uint16_t port() const { return static_cast<std::uint16_t>(inner_.server().port()); }

private:
  mutable kyr_storage_server::testing::TestServer inner_;
};

/// A TCP proxy on 127.0.0.1 to another local port. It can refuse new connections and cut the
/// live ones the moment the client next sends something (in the middle of a call).
class FaultProxy {
public:
  explicit FaultProxy(std::uint16_t target_port);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::uint16_t port() const { return port_; }
  /// The next `n` connections are closed as soon as they are accepted.
  void cut_new_connections(int n) { cut_new_ += n; }
  /// New connections are passed on again, however many were still to be closed.
  void pass_new_connections() { cut_new_ = 0; }
  /// Every live connection is closed when its client next sends data; that data is dropped.
  void cut_on_next_send() { cut_on_send_ = true; }
  /// Every live connection is closed whenever its client sends data, until pass_sends(): with
  /// cut_new_connections, a server that has gone away. (A cut on the next send alone can be taken
  /// by another handle's late frame, and leave the connection of the call under test alive.)
  void cut_every_send() { cut_every_send_ = true; }
  /// A cut on the next send that no client has taken yet, or on every send, is dropped.
  void pass_sends() {
    cut_on_send_ = false;
    cut_every_send_ = false;
  }
  /// Returns once no byte has moved for `quiet` and the proxy's loop has read nothing in two turns
  /// after it (at most after `bound`; both count the time the process could run): a client's late
  /// frames of a call that ended (flow control, pings) would otherwise take a cut meant for its
  /// next call.
  void wait_until_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(200),
                        std::chrono::milliseconds bound = std::chrono::seconds(2));
  /// Frozen, the proxy neither accepts nor moves a byte: its connections stay open, new ones
  /// wait in the listen queue, and nothing answers, as with a server process that was stopped.
  /// Returns once nothing more moves.
  void freeze();
  void thaw() { frozen_ = false; }
  /// Closes every live connection now (also while frozen); what is in flight is dropped.
  /// Returns once they are closed.
  void cut_live_connections();
  /// Holding, the proxy passes what clients send but keeps what the server sends back from
  /// them: the server acts on a request while its reply waits, as on a link that dies one way.
  /// Returns once nothing more of the server's reaches a client.
  void hold_replies();
  void pass_replies() { holding_ = false; }
  /// The server is away: every live connection is closed now, and every new one as soon as it is
  /// accepted, until pass_new_connections().
  void go_away() {
    cut_new_connections(1 << 20);
    cut_live_connections();
  }
  /// Everything passes again: thawed, no cut armed, replies passed, new connections taken.
  void pass_everything() {
    thaw();
    pass_sends();
    pass_replies();
    pass_new_connections();
  }
  /// Connections accepted so far.
  int accepted() const { return accepted_; }
  /// Bytes that clients sent and the proxy passed on to the server so far.
  std::uint64_t bytes_up() const { return bytes_up_; }

private:
  void run(std::stop_token stop);
  // Waits until the loop has begun a turn after the call, which sees the flags set before it.
  void settle(const char* what);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t target_port_;
  std::atomic<int> cut_new_{0};
  std::atomic<bool> cut_on_send_{false};
  std::atomic<bool> cut_every_send_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<bool> holding_{false};
  std::atomic<int> cuts_asked_{0};
  std::atomic<int> cuts_done_{0};
  std::atomic<std::uint64_t> rounds_{0}; // turns of the proxy's loop begun
  std::atomic<int> accepted_{0};
  std::atomic<std::uint64_t> bytes_up_{0};
  std::atomic<std::chrono::steady_clock::rep> last_moved_{0}; // when a byte last moved, steady clock
  std::jthread thread_;
};

/// The body of a result envelope of one text: the text, or the error envelope's message.
struct TextEnvelope {
  bool ok = false;
  std::string text;
};
TextEnvelope decode_text_envelope(const std::uint8_t* data, std::size_t size);

/// Runs a C caller program with the stand-in's `port`, its CA file and kUser's login, followed by
/// `extra` arguments; the program's exit code, or -1 when it could not be started or did not exit.
int run_c_caller(const std::string& program, std::uint16_t port, const std::vector<std::string>& extra = {});

} // namespace kyr_api_testing
