/*
 * Gives connection tests their surroundings: CA files made from the test server's CA, a TLS server
 * with one login, a loopback proxy that drops, stalls or holds traffic, and a launcher for C
 * programs. The proxy's own thread owns the socket pairs; a test thread sets atomic flags and
 * reads counters. Where a test must know that a flag has taken effect, it waits on the loop's turn
 * counter or on the counter of finished cuts, for at most 10 seconds before it throws.
 */
#include "support/connection_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "kyr3_api/api_error.hpp"
#include "kyr_helper/codec.hpp"
#include "kyr_testing/temp_dir.hpp"

extern char** environ;


namespace kyr_api_testing {

namespace {

// Host names resolve through the system's resolver in tests: gRPC's c-ares resolver keeps a small
// allocation until exit that the leak checker reports. Set before gRPC starts.
[[maybe_unused]] const bool kNativeResolver = (::setenv("GRPC_DNS_RESOLVER", "native", 0), true);

using kyr_storage_server::testing::run_openssl;

// The paths in files point into dir, so one object holds both, and the static in ca_files() keeps
// it until the process exits.
struct CaHolder {
  kyr_testing::TempDir dir{"kyr-ca-files"};
  CaFiles files;
  CaHolder() {
    const auto& tls = kyr_storage_server::testing::test_tls();
    const auto d = dir.path();
    files.pem = d / "ca.pem";
    std::filesystem::copy_file(tls.dir / "ca.pem", files.pem);
    files.crt = d / "ca.crt";
    std::filesystem::copy_file(tls.dir / "ca.pem", files.crt);
    // The relative names resolve in d, where ca.pem was copied above; the step must come before
    // ca.der is copied to its second spelling.
    run_openssl(d, {"x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der"});
    files.der = d / "ca.der";
    files.der_mixed_case = d / "ca-copy.Der";
    std::filesystem::copy_file(files.der, files.der_mixed_case);
    // This CA signs itself with a fresh key, so the test server's certificate does not chain to it
    // and a client that trusts it alone must refuse the server.
    run_openssl(d, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", "other.key", "-out", "other.pem", "-days", "2", "-subj",
                "/CN=Unrelated test CA", "-addext", "basicConstraints=critical,CA:TRUE"});
    files.other_ca = d / "other.pem";
    files.garbage_crt = d / "garbage.crt";
    std::ofstream(files.garbage_crt) << "this is not a certificate\n";
    files.no_extension = d / "ca";
    std::filesystem::copy_file(files.pem, files.no_extension);
    files.unknown_extension = d / "ca.cer";
    std::filesystem::copy_file(files.pem, files.unknown_extension);
    // Only the path is set; nothing creates the file.
    files.missing = d / "missing.pem";
  }
};

} // namespace

const CaFiles& ca_files() {
  static CaHolder holder;
  return holder.files;
}

AuthServer::AuthServer()
    : inner_(kyr_storage_server::testing::TestServer::Transport::Tls, next_growing_windows, {{kUser, kPassword}}) {}

FaultProxy::FaultProxy(std::uint16_t target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("proxy: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back, so port_ holds the real
  // number.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
    throw std::runtime_error("proxy: bind");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses listener_ at once. Clients that connect earlier wait in
  // the listen queue.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

// The loop polls listener_ until it ends, so the descriptor is closed only after the join. The
// stop is noticed within the 50 ms poll or the 20 ms frozen sleep.
FaultProxy::~FaultProxy() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

// Each turn is counted first, then carries out cuts, then, unless frozen, accepts at most one
// connection and moves at most one buffer each way per pair. Because flags are read after the
// count, settle() can tell from the count which turns saw them.
void FaultProxy::run(std::stop_token stop) {
  struct Pair {
    int client;
    int server;
  };
  std::vector<Pair> pairs;
  auto close_pair = [](Pair& p) {
    ::close(p.client);
    ::close(p.server);
    p.client = p.server = -1;
  };
  char buf[16384];
  while (!stop.stop_requested()) {
    ++rounds_;
    // The request number is copied once, so a cut asked for during the closing is not marked done:
    // with asked 3, a fourth request leaves cuts_done_ at 3 and the next turn cuts again. Standing
    // before the frozen check, this also works while frozen.
    if (const int asked = cuts_asked_; asked != cuts_done_) {
      for (auto& p : pairs) close_pair(p);
      pairs.clear();
      cuts_done_ = asked;
    }
    if (frozen_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::vector<pollfd> fds;
    fds.push_back({listener_, POLLIN, 0});
    // Read once per turn, so the events polled for and the read further down agree even if the
    // flag changes in between.
    const bool holding = holding_;
    for (const auto& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      // Held replies stay unread in the socket.
      fds.push_back({p.server, static_cast<short>(holding ? 0 : POLLIN), 0});
    }
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    const std::size_t polled = pairs.size(); // pairs accepted below were not polled yet
    if (fds[0].revents & POLLIN) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        // Counted before its fate is decided, so connections closed at once are included.
        ++accepted_;
        if (cut_new_ > 0) {
          --cut_new_;
          ::close(c);
        } else {
          const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in addr{};
          addr.sin_family = AF_INET;
          addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          addr.sin_port = htons(target_port_);
          if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            pairs.push_back({c, s});
          } else {
            if (s >= 0) ::close(s);
            ::close(c);
          }
        }
      }
    }
    // One value serves the whole turn: if two clients have sent when a single cut is armed, both
    // pairs are closed, although the first clears the flag.
    const bool cut = cut_on_send_ || cut_every_send_;
    // Entry 0 is the listener, so pair i sits at 1 + 2i and 2 + 2i. With two pairs fds has 5
    // entries, and a pair accepted this turn would index entry 5, past the end.
    for (std::size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      const pollfd& fc = fds[1 + 2 * i];
      const pollfd& fs = fds[2 + 2 * i];
      if (p.client < 0) continue;
      if (fc.revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
        if (n > 0) last_moved_ = std::chrono::steady_clock::now().time_since_epoch().count();
        if (n <= 0 || cut) {
          // Only data uses up the armed cut; a client that merely hangs up (n is 0 or less) leaves
          // it for the next sender.
          if (cut && n > 0) cut_on_send_ = false;
          close_pair(p);
          continue;
        }
        if (::send(p.server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
          close_pair(p);
          continue;
        }
        // Counted after the send, so data dropped by a cut is not included, whereas last_moved_
        // changes as soon as bytes are read.
        bytes_up_ += static_cast<std::uint64_t>(n);
      }
      if (!holding && (fs.revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
        if (n > 0) last_moved_ = std::chrono::steady_clock::now().time_since_epoch().count();
        if (n <= 0 || ::send(p.client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) close_pair(p);
      }
    }
    std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
  }
  for (auto& p : pairs) close_pair(p);
}

void FaultProxy::cut_live_connections() {
  const int asked = ++cuts_asked_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (cuts_done_ < asked && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (cuts_done_ < asked) throw std::runtime_error("proxy: the connections were not cut");
}

void FaultProxy::settle(const char* what) {
  // The turn under way may still pass data on; the one after it sees the flags.
  const std::uint64_t now = rounds_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // If turn 7 is under way, this waits for turn 9 to begin: turn 8 started after the flags were
  // set and is then complete. A frozen loop still counts its turns.
  while (rounds_ < now + 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (rounds_ < now + 2) throw std::runtime_error(std::string("proxy: not ") + what);
}

void FaultProxy::wait_until_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  constexpr auto step = std::chrono::milliseconds(5);
  // The quiet and the bound count the time the process could run: on a loaded machine a late
  // frame is held back as long as this thread is, and a stall must not pass for quiet.
  Clock::duration stalled{};       // since the wait began
  Clock::duration stalled_quiet{}; // since a byte last moved
  auto seen_moved = last_moved_.load();
  const auto began = Clock::now();
  for (;;) {
    const auto now = Clock::now();
    if (const auto m = last_moved_.load(); m != seen_moved) {
      seen_moved = m;
      stalled_quiet = {};
    }
    const Clock::time_point moved{Clock::duration(seen_moved)};
    // Tested before the quiet, so the bound ends the wait without an error even if bytes still
    // move.
    if (now - began - stalled >= bound) return;
    if (now - moved - stalled_quiet >= quiet) {
      // A frame sent meanwhile may still wait in a socket that the proxy's loop, held back on a
      // loaded machine, has not read: the quiet holds once two more turns have read nothing.
      settle("quiet");
      if (last_moved_.load() == seen_moved) return;
      continue;
    }
    std::this_thread::sleep_for(step);
    // A 5 ms sleep that took 45 ms adds 40 ms to both stalls, so a quiet of 200 ms then needs 240
    // ms on the clock.
    const auto over = std::max(Clock::duration::zero(), Clock::now() - now - step);
    stalled += over;
    stalled_quiet += over;
  }
}

void FaultProxy::freeze() {
  // The flag must be set before settle() samples the turn counter, or the turn it waits for might
  // not have seen it.
  frozen_ = true;
  settle("frozen");
}

void FaultProxy::hold_replies() {
  holding_ = true;
  settle("holding the replies");
}

TextEnvelope decode_text_envelope(const std::uint8_t* data, std::size_t size) {
  kyr_helper::codec::Reader r(data, size);
  std::uint32_t tag = 0;
  if (!kyr_helper::codec::decode_into(r, tag)) throw std::runtime_error("envelope: no tag");
  if (tag == 0) {
    std::string text;
    if (!kyr_helper::codec::decode_into(r, text)) throw std::runtime_error("envelope: no text");
    return {true, text};
  }
  kyr3_api::ApiError e;
  if (!kyr_helper::codec::decode_into(r, e)) throw std::runtime_error("envelope: no error");
  return {false, e.message};
}

int run_c_caller(const std::string& program, std::uint16_t port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {program, std::to_string(port), ca_files().pem.string(), kUser, kPassword};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete by now; a later insertion could
  // move them. The same holds for env_text and envp.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The callers' environment, with the leak suppressions of what OpenSSL holds at exit.
  std::vector<std::string> env_text;
  // An inherited LSAN_OPTIONS is left out, so the child sees only the value added below.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0) env_text.emplace_back(*e);
  env_text.emplace_back("LSAN_OPTIONS=suppressions=" KYR_C_CALLER_SUPPRESSIONS);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  // A program ended by a signal counts as -1, so a crash cannot pass for an exit code.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

} // namespace kyr_api_testing
